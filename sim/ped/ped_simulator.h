// An Elavon PIN-entry device (PED), simulated for tests and for the demo. It is independent of the
// card-terminal library: it reads and writes the messages with its own small code (ped_message.h) and
// its own tag rules (ped_tag_rules.h), so that a misreading in the library cannot hide in a shared
// helper.
//
// It listens on one loopback address on three ports: 5188 (transactions, last-transaction data),
// 5189 (the PED's state) and 5191 (settlements). With TLS on, 5188 and 5191 speak TLS and 5189 stays
// plain. Each connection carries one exchange: one request, one answer, then the PED closes its side
// and waits for the host to close.
//
// How the simulated PED behaves (where the protocol leaves it open):
// - Requests are checked strictly: version 512; a type the port serves (5188: 0x0200 and 0x0500;
//   5189: 0x1C00; 5191: 0x0800); an announced length that is what arrives (no byte after it); the
//   queries with an empty body; every element within the body, with a tag the request carries, each
//   tag once and in the order the library sends them, the mandatory ones present, each value's
//   length and format as its tag admits. A transaction also needs amounts without a '-' (which the
//   digits class admits), a type 0-15, the flag 0 or 1, the label of every amount given, the 6-digit
//   number for types 2, 3 and 9, the 8-digit number for types 7, 13 and 15 and the authorisation code
//   for type 10. A refused request gets no answer: the PED closes the connection (the note in the
//   record says why).
// - A transaction walks the states card inserted (3), PIN entry (4), authorising (9) and completion
//   (10) and is back at idle (1) once the answer is out; HoldAt stops it at one of them until Release,
//   so that a test can ask for the state meanwhile. The answer echoes the request identifier and the
//   request's values of the tags the answer shares with it, reads authorised (status 0) and carries
//   every other field of the transaction result with a made-up value that fills the field (the
//   arrays 9/21 and 9/25 only when scripted).
// - The last transaction is kept even when its answer was lost (silence, close): the last-transaction
//   answer gives the request's amounts, labels, type, commercial code and flag next to the fields of
//   the transaction's answer. Before the first transaction that answer has an empty body.
// - Authorised transactions gather in the batch; a settlement lists them as its entries (2/80), gives
//   their sum as 2/60 and empties the batch.
// - The state query answers the state byte (8/4).
// - A script per kind of request shapes the answers (see PedAnswerScript): a delay, silence, a close
//   without answer, a reset, a wrong type or version, another announced length, fields left out, doubled,
//   replaced or added, arrays of any size, padding to a given size, and the answer written in pieces.
//   Scripts stay until replaced or cleared.
// - Every wait of the simulator (a delay, the gap between pieces) goes through the pause hook, so that
//   tests can note it or hold it instead of waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/line_server.h"
#include "sim/ped/ped_message.h"

namespace sim::ped {

enum class PedOperation { kTransaction, kLastTransaction, kSettlement, kState };

// The states the simulated PED passes through (values of the state byte).
enum class PedState : std::uint8_t {
    kIdle = 1,
    kCardInserted = 3,
    kPinEntry = 4,
    kAuthorising = 9,
    kCompletion = 10,
};

struct PedSimulatorConfig {
    std::string address = "127.0.0.1";  // a loopback IPv4 address
    bool tls = false;
    std::string certificateFile;  // PEM, the PED's certificate (TLS only)
    std::string keyFile;          // PEM, its private key
    std::uint16_t transactionPort = 5188;
    std::uint16_t statePort = 5189;
    std::uint16_t settlementPort = 5191;
};

// One connection the PED accepted.
struct PedConnection {
    std::uint16_t port = 0;
    bool tls = false;         // the port spoke TLS
    bool handshakeOk = true;  // false: the TLS handshake failed (note says why)
    std::string note;
};

// One request, as received.
struct PedRequest {
    std::uint16_t port = 0;
    bool tls = false;
    std::string raw;  // the header and the body (what arrived of them)
    PedHeader header;
    PedElements elements;   // the body's elements (empty when it did not parse)
    bool accepted = false;  // false: refused, closed without answer
    std::string note;       // why it was refused
    // The value of the first element with the tag, or nullptr.
    const std::string* Value(Tag tag) const;
};

// How the PED answers one kind of request.
struct PedAnswerScript {
    // kReset: the connection is reset (RST) after the request, without answer.
    enum class Reply { kAnswer, kSilence, kClose, kReset };
    enum class Pieces { kWhole, kHeaderApart, kByteByByte };

    Reply reply = Reply::kAnswer;          // silence: no answer, the connection stays until the host closes it
    std::chrono::milliseconds delay{0};    // before the answer goes out
    std::optional<std::uint16_t> type;     // instead of the request's type + 1
    std::optional<std::uint16_t> version;  // instead of 512
    std::optional<std::uint32_t> length;   // announced instead of the body's length (the body is sent as it is)
    bool mandatoryOnly = false;            // only the fields the answer must carry
    std::vector<Tag> omit;                 // fields left out
    std::vector<Tag> duplicate;            // fields sent twice, the copy right behind
    std::map<Tag, std::string> values;     // values instead of the PED's own, sent unchecked (added when absent)
    PedElements extra;                     // elements appended after the fields
    std::map<Tag, std::size_t> records;    // the records of an array (9/21, 9/25, 2/80)
    std::map<Tag, std::size_t> announced;  // the count an array announces instead of its records'
    std::size_t size = 0;  // pads the answer, header included, to this size with a filler element (9/47)
    Pieces pieces = Pieces::kWhole;
    std::chrono::milliseconds pieceGap{0};  // between the pieces
};

// The filler element's tag: a tag the answers' templates do not name.
constexpr Tag kFillerTag = PedTag(9, 47);

class PedSimulator {
public:
    PedSimulator();
    ~PedSimulator();
    PedSimulator(const PedSimulator&) = delete;
    PedSimulator& operator=(const PedSimulator&) = delete;

    // Listens on the three ports; false with the reason in error (nothing left listening then).
    bool Start(const PedSimulatorConfig& config, std::string& error);
    // Ends every connection and listener; waits for the serving threads. Start may follow.
    void Stop();

    // The answers of one kind of request follow the script until it is replaced or cleared.
    void SetScript(PedOperation operation, const PedAnswerScript& script);
    void ClearScripts();
    // How the PED waits (a delay, the gap between pieces): true when the time passed, false when it
    // is to stop. Empty: a real wait that ends early on Stop.
    void SetPauseHook(DelayWait hook);
    // A line about each connection and request, as it happens (devsim prints them).
    void SetReport(std::function<void(const std::string&)> report);

    // A transaction stops on reaching the state until Release (std::nullopt: never).
    void HoldAt(std::optional<PedState> state);
    void Release();
    PedState State() const;
    // Waits until the PED is in the state, at most guard; false when it was not reached.
    bool WaitForState(PedState state, std::chrono::milliseconds guard) const;

    std::vector<PedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until count requests were received, at most guard.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds guard) const;
    std::vector<PedConnection> Connections() const;
    // Forgets the requests and connections received so far.
    void ClearRecords();
    // The elements the last-transaction answer gives (std::nullopt before the first transaction).
    std::optional<PedElements> LastTransaction() const;
    // The authorised transactions since the last settlement.
    std::size_t BatchSize() const;

private:
    struct Listener;
    class Connection;

    void Serve(Listener& listener);
    void ServeConnection(Listener& listener, int fd);
    bool Pause(std::chrono::milliseconds delay);
    void SetState(PedState state);
    void Record(PedRequest request);
    void Report(const std::string& line);
    std::string Answer(PedOperation operation, const PedRequest& request, const PedAnswerScript& script);
    PedElements TransactionAnswer(const PedRequest& request, const PedAnswerScript& script);
    PedElements LastTransactionAnswer(const PedAnswerScript& script);
    PedElements SettlementAnswer(const PedRequest& request, const PedAnswerScript& script);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    PedSimulatorConfig m_config;
    std::map<PedOperation, PedAnswerScript> m_scripts;
    DelayWait m_pauseHook;
    std::function<void(const std::string&)> m_report;
    std::optional<PedState> m_holdAt;
    std::size_t m_releases = 0;  // counts the Release calls
    PedState m_state = PedState::kIdle;
    std::vector<PedRequest> m_requests;
    std::vector<PedConnection> m_connections;
    std::optional<std::map<Tag, std::string>> m_last;  // the last transaction's values by tag
    std::vector<std::map<Tag, std::string>> m_batch;
    std::size_t m_transactions = 0;  // numbers the transactions (2/10 of the settlement entries)

    bool m_stopping = false;
    UniqueFd m_stopEvent;         // readable once Stop was asked
    std::vector<int> m_active;    // connections being served, shut down by Stop
    std::shared_ptr<void> m_tls;  // the server's TLS context (SSL_CTX), when TLS is on
    std::vector<std::unique_ptr<Listener>> m_listeners;
};

// A readable line about a request ("5188 transaction 2/0=07 2/1=000000001250 ...").
std::string DescribeRequest(const PedRequest& request);

}  // namespace sim::ped
