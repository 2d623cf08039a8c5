// A Datecs cash register keyed by a host over a serial line (keyboard emulation), on a
// pseudo-terminal. Written from the protocol's description, not from the driver.
//
// How the register reads the line (the reading this simulator holds the host to):
// - The host sends keys as text lines ended by a line feed: "K" and a key number per key, "KKKK" for
//   the amount-discount key, and free text (an item's name) as a line of its own. Digit keys
//   (K25 0, K26 1, K38 2, K50 3, K27 4, K39 5, K51 6, K28 7, K40 8, K52 9) and the decimal point K49
//   build an entry that the next function key takes: K16 quantity, K14 price, K88 article, K3
//   discount, K15 markup, KKKK amount discount (each needs digits), K85 cash payment (digits
//   optional). K13 second payment, K86 subtotal, K02 void, K94 and K93 (a sequence's start and end)
//   take none. Any other "K<number>" is an unknown key and is refused.
// - While idle the host polls with FF FF FF FF FF FF 11 11 30 31. A poll after new lines gets one
//   answer frame: a lead byte, the text (two lines joined by ';'), CR and the CRC-16 (polynomial
//   0x8001, initial 0, MSB first) of text and CR, high byte first. Other polls get nothing.
// - The host acknowledges every good frame with 06 before it sends anything else; the pair 13 13 is
//   sent only where something is pending (lines came, or a one-line answer was sent, since the last
//   pair). A missing or stray acknowledgement, a pair out of place, a broken poll and a byte that
//   starts nothing are refused (recorded, not answered).
// Everything received is recorded with the platform clock's time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace dl::platform {
class SerialTap;
}

namespace sim {

// What the register can be told to do wrong (devsim --fault NAME[:N]).
enum class DatecsFault {
    None,
    Silence,       // answers nothing
    Late,          // every answer 6 s late (N: milliseconds)
    Answers,       // only the first N answers, then silence
    OneLineFirst,  // each answer is a one-line frame first; the next poll gets the real one
    BadCrc,        // each answer first with a wrong CRC (the next poll gets it right)
    CrcWithoutCr,  // each answer first with the CRC of the text alone
    LongText,      // each answer first as a frame of 256 text bytes
    Pieces,        // frames go out one byte per poll
    Joined,        // a one-line and the two-line frame in one piece
    Garbage,       // a broken frame (bytes, CR, two bytes) in front of every answer
    Chatter,       // every poll answered with 100 bytes of noise and no CR
    CrLead,        // each answer first with CR as its lead byte
    HangUp         // hangs up after N answers
};
// "silence", "late[:ms]", "answers:N", "one-line", "bad-crc", "crc-without-cr", "long-text", "pieces",
// "joined", "garbage", "chatter", "cr-lead", "hang-up[:N]"; false for anything else.
bool ParseDatecsFault(const std::string& text, DatecsFault& fault, int& n);

struct RegisterEvent {
    enum Kind { Poll, Pair, Ack, Key, Name, Frame, Refused } kind;
    std::uint64_t atMs = 0;  // the platform clock's time
    std::string text;        // the key ("K14"), the name, the frame's text, or why it was refused
};
std::string DescribeRegisterEvent(const RegisterEvent& event);
inline std::string DescribeFrame(const RegisterEvent& event) { return DescribeRegisterEvent(event); }

class DatecsRegisterSimulator : public RecordedFrames<RegisterEvent> {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::size_t kHistory = 100000;

    DatecsRegisterSimulator();
    ~DatecsRegisterSimulator();

    // The host's bytes in, the register's out (through the line faults).
    Bytes Feed(const Bytes& in);
    LineFaults& Line() { return m_line; }
    void ResetLine();
    void SetFault(DatecsFault fault, int n = 0);
    // Appends every key line and name, one a line, to this file as it arrives.
    void SetKeyFile(const std::string& path);

    // The key lines and names received, in order ("K94", "K26", ..., "Chleb").
    std::vector<std::string> Keys() const;
    // The same joined by blanks.
    std::string KeyText() const;
    // Entries as the register took them: "quantity 1.500", "price 1250", "name Chleb", "article 0",
    // "discount 5", "markup 1.5", "amount discount 300", "cash 5000", "cash", "second payment",
    // "subtotal", "void".
    std::vector<std::string> Entries() const;
    // The entries of every outermost K94 ... K93 group, nested groups included in their place.
    std::vector<std::vector<std::string>> Sequences() const;
    std::vector<std::string> Refusals() const;
    std::vector<RegisterEvent> EventsOf(RegisterEvent::Kind kind) const;
    std::size_t AnswersSent() const;

    // Serving on a pseudo-terminal of its own; the host reaches it at PtyPath(). A tap on the path
    // records the host's line settings and its DTR and RTS with their times.
    bool StartOnPty(std::string& error, DelayWait wait = {});
    void StopServing();
    std::string PtyPath() const;
    bool Serving() const;
    dl::platform::SerialTap* HostLine();
    // Nothing under way on the line: the register took every byte the host wrote and the host read
    // every byte the register answered (true when not serving). A test clock holds its time while
    // this is false, so that a wait of the host cannot time out on bytes that are on their way.
    bool LineSettled() const;
    // The register took every byte the host wrote (true when not serving).
    bool HostBytesTaken() const;

private:
    struct Served;
    void Record(RegisterEvent::Kind kind, std::string text);
    void Refuse(const std::string& why);
    void TakeLine(const std::string& line);
    void TakeKey(const std::string& key);
    Bytes OnPoll();
    Bytes FrameOf(const std::string& text, std::uint8_t lead, bool rightCrc, bool crcOverCr);
    Bytes Good(const std::string& text);

    LineFaults m_line;
    DatecsFault m_fault = DatecsFault::None;
    int m_faultN = 0;
    Bytes m_in;
    std::size_t m_newLines = 0;
    bool m_pairAllowed = false;
    int m_acksDue = 0;
    std::size_t m_answers = 0;
    std::uint64_t m_bytesFed = 0;       // taken from the host
    std::uint64_t m_bytesAnswered = 0;  // given to the line (after its faults)
    bool m_faultyGone = false;  // this answer's faulty form already went out
    Bytes m_pieces;             // the rest of a frame going out piece by piece
    std::string m_digits;
    int m_depth = 0;
    std::vector<std::string> m_keys;
    std::vector<std::string> m_entries;
    std::vector<std::vector<std::string>> m_sequences;
    std::vector<std::string> m_refusals;
    std::string m_keyFile;
    std::unique_ptr<Served> m_served;
};

}  // namespace sim
