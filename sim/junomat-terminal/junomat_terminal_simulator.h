// A multi-application payment terminal (the Junomat family), simulated for tests and for the demo,
// on a pseudo-terminal and on UDP. It reads and writes the frames with its own small code, so that a
// misreading in the library cannot hide in a shared helper.
//
// Frame: STX "UP" '0' app(2 digits) op(2 digits) FS text FS fields-as-hex ETX LRC, the LRC the XOR of
// every byte after the STX through the ETX; fields are tag-length-value items (tags of one byte, or
// two when the first byte's low five bits are all set; lengths of one byte, or 0x81/0x82 and one or
// two length bytes). Control bytes: ACK 06, NAK 15, EOT 04.
//
// How the simulated terminal behaves:
// - Every frame from the host is read strictly: the structure, the LRC, "UP0" (the host always
//   writes '0'), a known application (1, 2, 4-10), a two-digit operation, a text without control
//   bytes, the second FS, upper-case hexadecimal of whole items. A frame that fails is answered with
//   NAK and recorded with the reason. A control byte inside a frame breaks the frame (recorded so).
//   Bytes outside frames are counted as stray bytes. A good frame is acknowledged with ACK.
// - The payment application's requests are checked as well (refused with NAK and the reason): a
//   payment request (1, 1) has no text and DF01, DF02, DF0C, DF0A, DF0B, DF05, DF03, DF04 in this
//   order, DF0C only for type 8, DF03 only for types 2 and 6, DF04 only for 6, DF02 (packed, '!' in
//   front allowed) for all but the reports 70 and 71, DF0B 00 and bits 01/02/04; the currency answer
//   (1, 71) DF5B of 4 bytes and DF5D 1 or 2; a receipt copy (1, 7, 8, 9, 10 / 80) nothing at all.
//   The device-services, eVoucher and fleet-card requests likewise (device_voucher_requests.h).
// - The requests of the bill-payment, loyalty, coupon and gift-card applications (5, 8, 7, 9, 10)
//   are refused the same way when a field is out of its order or place (junomat_app_requests.h).
// - Operation 99 is answered with a frame of the same application and operation, text "00" and the
//   terminal id in DF08 as four packed-decimal bytes (no DF08 for applications 2 and 6). Other
//   requests are answered only as scripted (AnswerWith).
// - Every frame it sends (answers and frames sent with Send) goes with up to three attempts: each
//   waits for ACK up to the acknowledgement time-out; NAK or no answer repeats it, and after the third
//   the terminal writes EOT and drops the frame. One frame at a time, in order.
// - On UDP: discovery at broadcast_port: a 16-byte '?' request (byte 7 0x80, eight id digits) is
//   answered with ':' (byte 7 bit 0 set, the terminal's id) and makes its sender the holder, whose
//   comm_port and address (bytes 1-6) frames go to; while held, another host's request gets 'x'. A
//   '.' from the holder releases it and is answered with '.'. Frames are exchanged at comm_port with
//   the holder only; datagrams from anyone else are recorded and ignored.
// - Every unit both ways is recorded with its time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_server.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

enum class JunomatUnitKind { kFrame, kAck, kNak, kEot, kDiscovery, kRelease, kOther };
enum class JunomatLine { kPty, kUdp };

struct JunomatField {
    unsigned tag = 0;
    Bytes value;
};

struct JunomatUnit {
    bool fromHost = true;
    JunomatUnitKind kind = JunomatUnitKind::kOther;
    JunomatLine line = JunomatLine::kPty;
    Bytes raw;
    std::chrono::steady_clock::time_point time;
    // A frame from the host, as read.
    bool accepted = false;
    std::string note;  // why it was refused or ignored
    int app = -1;
    int op = -1;
    std::string text;
    std::vector<JunomatField> fields;
};

struct JunomatFrame {
    int app = 1;
    int op = 0;
    std::string text;  // bytes as they go (Windows-1250)
    std::vector<JunomatField> fields;
};

enum class JunomatFault {
    kNakNext,             // the next n good frames get NAK and are not carried out
    kNoAck,               // the next n good frames get nothing and are not carried out
    kLateAck,             // the next n good frames are acknowledged after argument ms
    kEotInsteadOfAnswer,  // the next n answers go as EOT
    kWrongLrc,            // the next n frames sent carry a wrong LRC (each attempt counts)
    kLowerCaseHex,        // the next n frames sent write their fields in lower-case hexadecimal
    kApp03,               // the next n frames sent carry application 03
    kByteWrites,          // the next n frames sent go one byte per write (per datagram on UDP)
    kNoiseBeforeStx,      // the next n frames sent have bytes of noise in front
    kLongDatagram,        // the next n frames sent are padded (text) to 1500 bytes
    kFrameAfterAck,       // the next n answers go in the same write as the ACK of their request
    kForeignSender,       // the next n frames sent on UDP go first from another address
    kDiscoveryByte7,      // the next n discovery answers have byte 7 clear
    kSilentDiscovery,     // the next n discovery requests get no answer
    kLateAnswer,          // the answers to the next n requests go argument ms after the request
    kProtocolOne,         // the next n frames sent carry the protocol character '1' (their LRC to match)
    kAgainBeforeAck,      // the next n good frames are acknowledged only after the frame the terminal
                          // sent last went once more, as when it missed the host's ACK of it
};

class JunomatTerminalSimulator : public RecordedFrames<JunomatUnit> {
public:
    explicit JunomatTerminalSimulator(std::uint32_t terminalId = 12345678);
    ~JunomatTerminalSimulator();
    JunomatTerminalSimulator(const JunomatTerminalSimulator&) = delete;
    JunomatTerminalSimulator& operator=(const JunomatTerminalSimulator&) = delete;

    static constexpr std::size_t kHistory = 10000;
    static constexpr int kAttempts = 3;
    static constexpr std::size_t kLongDatagramSize = 1500;

    // Serves on a pseudo-terminal of its own; false with the reason in error.
    bool StartPty(std::string& error);
    // Serves discovery on address:broadcastPort and frames on address:commPort.
    bool StartUdp(std::string& error, const std::string& address, int commPort, int broadcastPort);
    // Both lines may serve at once; Start* after the first runs once the serving stops: start both
    // before serving begins, or use one.
    void Stop();
    std::string PtyPath() const;

    // A line about each unit as it is recorded (devsim prints them).
    void SetReport(PrintLine report);
    void SetAckTimeout(std::chrono::milliseconds timeout);
    // Queues a frame to send (three attempts, then EOT).
    void Send(const JunomatFrame& frame);
    // Writes bytes as they are, at once, on the line last used (no frame, no attempts): a stray
    // control byte, or a frame that never ends. Recorded as one unit of the terminal's.
    void SendRaw(const Bytes& bytes);
    // Requests of (app, op) are answered with these frames from now on.
    void AnswerWith(int app, int op, const std::vector<JunomatFrame>& answers);
    void SetFault(JunomatFault fault, int count = 1, int argumentMs = 0);
    void ClearFaults();
    // Held by another host (its address, first octet most significant), or released.
    void HoldFor(std::optional<std::uint32_t> host);
    std::optional<std::uint32_t> Holder() const;

    std::uint64_t StrayBytes() const;
    // Units of a kind recorded in one direction so far.
    std::size_t Count(JunomatUnitKind kind, bool fromHost) const;
    // Waits (at most guard, against a hang) until Count reaches count.
    bool WaitFor(JunomatUnitKind kind, bool fromHost, std::size_t count, std::chrono::milliseconds guard) const;
    // Waits until nothing is left to send.
    bool WaitSent(std::chrono::milliseconds guard) const;

private:
    struct Parser;
    struct Outgoing;
    struct Impl;

    void Serve();
    void TakeBytes(JunomatLine line, const Bytes& bytes);
    void TakeFrame(JunomatLine line, Bytes frame, const std::string& broken);
    void TakeControl(JunomatLine line, std::uint8_t byte);
    void TakeDiscovery(const Bytes& datagram, std::uint32_t from, std::uint16_t port);
    void SendNext();
    // Writes a frame at once, with bytes in front of it in the same write, as its first attempt (the
    // out queue being empty), and waits for its ACK as for any frame sent.
    void SendOutOfTurn(JunomatLine line, const Bytes& before, const Bytes& frame, const char* note);
    void WriteOut(JunomatLine line, const Bytes& bytes, bool byteWrites, bool foreign);
    void Record(JunomatUnit unit);
    bool TakeFault(JunomatFault fault);
    Bytes Build(const JunomatFrame& frame);

    std::unique_ptr<Impl> m_impl;
};

// A whole frame as the terminal builds it.
Bytes JunomatFramed(const JunomatFrame& frame, bool lowerHex = false);
// The fields of a hexadecimal text; false with the reason when it is not exact upper-case items.
bool JunomatParseFields(const std::string& hex, std::vector<JunomatField>& fields, std::string& why,
                        bool upperOnly = true);
std::string DescribeUnit(const JunomatUnit& unit);

}  // namespace sim
