/*
 * Simulates a register on a serial line. Feed buffers the host's bytes and takes from them
 * ten-byte polls, doubled 0x13 pairs, 0x06 acknowledgements and text lines ended by '\n'. Each
 * line is kept raw, then read as a key or a name that builds entries and K94…K93 sequences;
 * anything out of place becomes a refusal. A poll after new lines answers with a CRC-framed OK;n
 * frame, bent by the fault chosen with SetFault, and answers pass through m_line. Served links a
 * pseudo-terminal to Feed, and m_mutex guards what its thread and the test's queries share.
 */
#include "sim/datecs-register/datecs_register_simulator.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/clock.h"
#include "platform/serial_tap.h"
#include "sim/served_device.h"

namespace sim {

namespace {

using Bytes = DatecsRegisterSimulator::Bytes;

// A poll must match these ten bytes exactly. Feed spots one by its first 0xFF and waits when only
// a matching prefix has arrived.
const Bytes kPoll = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x11, 0x30, 0x31};

// The register's own CRC-16: polynomial 0x8001, initial 0, most significant bit first.
std::uint16_t RegisterCrc(const Bytes& data) {
    // Example: {0x01} starts as 0x0100, shifts up to 0x8000 in seven rounds and then overflows
    // into 0x8001. Empty data gives 0.
    unsigned crc = 0;
    for (const std::uint8_t b : data) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8001) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

// Each key line found here adds one character to the pending digits in TakeKey.
const std::map<std::string, char>& DigitKeys() {
    static const std::map<std::string, char> keys = {{"K25", '0'}, {"K26", '1'}, {"K38", '2'}, {"K50", '3'},
                                                     {"K27", '4'}, {"K39", '5'}, {"K51", '6'}, {"K28", '7'},
                                                     {"K40", '8'}, {"K52", '9'}, {"K49", '.'}};
    return keys;
}

// Function keys that take an entry (true: they need one) and what the register calls them.
struct FunctionKey {
    const char* entry;
    // A key that needs digits is refused when none are pending, but its entry is still recorded.
    bool needsDigits;
    bool takesDigits;
};
// K85 takes digits without needing them: K85 alone gives "cash", and K26 K85 gives "cash 1".
const std::map<std::string, FunctionKey>& FunctionKeys() {
    static const std::map<std::string, FunctionKey> keys = {
        {"K16", {"quantity", true, true}},      {"K14", {"price", true, true}},
        {"K88", {"article", true, true}},       {"K3", {"discount", true, true}},
        {"K15", {"markup", true, true}},        {"KKKK", {"amount discount", true, true}},
        {"K85", {"cash", false, true}},         {"K13", {"second payment", false, false}},
        {"K86", {"subtotal", false, false}},    {"K02", {"void", false, false}},
        {"K94", {nullptr, false, false}},       {"K93", {nullptr, false, false}}};
    return keys;
}

// Only "KKKK", or a K followed by at least one decimal digit, counts as a key. "K", "k12" and
// "K1a" are names.
bool LooksLikeKey(const std::string& line) {
    if (line == "KKKK") return true;
    if (line.size() < 2 || line[0] != 'K') return false;
    for (std::size_t i = 1; i < line.size(); ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return true;
}

}  // namespace

// Accepts "name" or "name:digits" with one to six digits: "late" gives 6000, "late:250" gives 250
// and "bad-crc" gives 0. "answers" without a count fails, as does "pieces:". A known name sets n
// before the digits are checked, so a failed call may have changed n; fault changes only on
// success.
bool ParseDatecsFault(const std::string& text, DatecsFault& fault, int& n) {
    static const std::map<std::string, DatecsFault> names = {
        {"silence", DatecsFault::Silence},   {"late", DatecsFault::Late},
        {"answers", DatecsFault::Answers},   {"one-line", DatecsFault::OneLineFirst},
        {"bad-crc", DatecsFault::BadCrc},    {"crc-without-cr", DatecsFault::CrcWithoutCr},
        {"long-text", DatecsFault::LongText}, {"pieces", DatecsFault::Pieces},
        {"joined", DatecsFault::Joined},     {"garbage", DatecsFault::Garbage},
        {"chatter", DatecsFault::Chatter},   {"cr-lead", DatecsFault::CrLead},
        {"hang-up", DatecsFault::HangUp}};
    const std::size_t colon = text.find(':');
    const auto it = names.find(text.substr(0, colon));
    if (it == names.end()) return false;
    n = it->second == DatecsFault::Late ? 6000 : 0;
    if (colon != std::string::npos) {
        const std::string number = text.substr(colon + 1);
        if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        n = std::atoi(number.c_str());
    } else if (it->second == DatecsFault::Answers) {
        return false;
    }
    fault = it->second;
    return true;
}

// The names are indexed by the event's kind, so their order must follow RegisterEvent::Kind. An
// event reads like "1200 key K25".
std::string DescribeRegisterEvent(const RegisterEvent& e) {
    static const char* const kKinds[] = {"poll", "pair", "ack", "key", "name", "frame", "refused"};
    std::string out = std::to_string(e.atMs) + " " + kKinds[e.kind];
    if (!e.text.empty()) out += " " + e.text;
    return out;
}

DatecsRegisterSimulator::DatecsRegisterSimulator() : RecordedFrames(kHistory) {}

DatecsRegisterSimulator::~DatecsRegisterSimulator() { StopServing(); }

// Its callers here all run inside Feed with m_mutex held. Every waiter on m_recorded is woken.
void DatecsRegisterSimulator::Record(RegisterEvent::Kind kind, std::string text) {
    m_frames.Add({kind, dl::platform::CurrentClock().NowMs(), std::move(text)});
    m_recorded.notify_all();
}

void DatecsRegisterSimulator::Refuse(const std::string& why) {
    m_refusals.push_back(why);
    Record(RegisterEvent::Refused, why);
}

// Drops a half-received unit, the acknowledgements owed and the bytes of a pieced answer. Keys,
// entries and the answer count are kept.
void DatecsRegisterSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    m_in.clear();
    m_acksDue = 0;
    m_pieces.clear();
}

// m_line is cleared first so an earlier fault's line effects don't carry over. Silence, delay and
// hang-up act on the line; the other faults act in OnPoll.
void DatecsRegisterSimulator::SetFault(DatecsFault fault, int n) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_faultN = n;
    m_line.Clear();
    if (fault == DatecsFault::Silence) m_line.SetSilent(true);
    if (fault == DatecsFault::Late) m_line.SetReplyDelay(std::chrono::milliseconds(n));
    if (fault == DatecsFault::HangUp) m_line.DropLine(static_cast<std::size_t>(n));
}

void DatecsRegisterSimulator::SetKeyFile(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_keyFile = path;
}

// Bytes of an unfinished poll, pair or line stay in m_in for the next call. The answers of all
// polls in this input are joined and pass through m_line once.
Bytes DatecsRegisterSimulator::Feed(const Bytes& in) {
    std::lock_guard lock(m_mutex);
    m_bytesFed += in.size();
    m_in.insert(m_in.end(), in.begin(), in.end());
    Bytes answer;
    std::size_t at = 0;
    // Any unit other than an acknowledgement, arriving while frames are unacknowledged, gives one
    // refusal and clears the debt. Example: an answer frame followed by a new poll instead of 0x06
    // refuses once.
    const auto missingAck = [&] {
        if (m_acksDue > 0) Refuse("missing acknowledgement");
        m_acksDue = 0;
    };
    while (at < m_in.size()) {
        const std::uint8_t b = m_in[at];
        if (b == 0xFF) {
            // Only the bytes present are compared. Example: FF FF 30 refuses twice as a broken
            // poll, dropping one byte each time, and then 30 starts a text line.
            const std::size_t have = std::min(kPoll.size(), m_in.size() - at);
            if (!std::equal(m_in.begin() + static_cast<std::ptrdiff_t>(at),
                            m_in.begin() + static_cast<std::ptrdiff_t>(at + have), kPoll.begin())) {
                Refuse("broken poll");
                ++at;
                continue;
            }
            if (have < kPoll.size()) break;  // the rest of the poll is on its way
            at += kPoll.size();
            missingAck();
            Record(RegisterEvent::Poll, {});
            const Bytes out = OnPoll();
            answer.insert(answer.end(), out.begin(), out.end());
        } else if (b == 0x13) {
            if (m_in.size() - at < 2) break;
            if (m_in[at + 1] != 0x13) {
                Refuse("half a pair");
                ++at;
                continue;
            }
            at += 2;
            missingAck();
            // A pair is allowed once after each taken line or one-line WAIT answer. A refused pair
            // also clears the permission.
            if (!m_pairAllowed) Refuse("pair with nothing pending");
            else Record(RegisterEvent::Pair, {});
            m_pairAllowed = false;
        } else if (b == 0x06) {
            ++at;
            if (m_acksDue == 0) {
                Refuse("stray acknowledgement");
            } else {
                --m_acksDue;
                Record(RegisterEvent::Ack, {});
            }
        } else if (b >= 0x20 && b != 0x7F) {
            std::size_t end = at;
            while (end < m_in.size() && m_in[end] != '\n') ++end;
            if (end == m_in.size()) {
                // More than 512 buffered bytes without '\n' are dropped with one refusal. Fewer
                // wait for the rest.
                if (end - at > 512) {
                    Refuse("line without end");
                    at = end;
                }
                break;
            }
            missingAck();
            TakeLine(std::string(m_in.begin() + static_cast<std::ptrdiff_t>(at), m_in.begin() + static_cast<std::ptrdiff_t>(end)));
            at = end + 1;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X", b);
            Refuse(std::string("stray byte ") + hex);
            ++at;
        }
    }
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(at));
    Bytes out = m_line.Pass(std::move(answer));
    m_bytesAnswered += out.size();
    return out;
}

void DatecsRegisterSimulator::TakeLine(const std::string& line) {
    // Every line, key or not, is kept raw and appended to the key file. The file is opened per
    // line and skipped when it can't be opened.
    m_keys.push_back(line);
    ++m_newLines;
    m_pairAllowed = true;
    if (!m_keyFile.empty()) {
        if (std::FILE* f = std::fopen(m_keyFile.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    if (!LooksLikeKey(line)) {
        Record(RegisterEvent::Name, line);
        if (!m_digits.empty()) Refuse("digits " + m_digits + " not taken before a name");
        m_digits.clear();
        m_entries.push_back("name " + line);
        // Inside a sequence, at any depth, an entry joins the sequence opened at depth 0. Nested
        // K94 and K93 only move the depth.
        if (m_depth > 0) m_sequences.back().push_back(m_entries.back());
        return;
    }
    Record(RegisterEvent::Key, line);
    TakeKey(line);
}

// Example: K26 K25 K16 gives the entry "quantity 10". K14 with nothing pending refuses but still
// records "price". An unknown key returns early and leaves pending digits in place.
void DatecsRegisterSimulator::TakeKey(const std::string& key) {
    if (const auto d = DigitKeys().find(key); d != DigitKeys().end()) {
        m_digits += d->second;
        return;
    }
    const auto f = FunctionKeys().find(key);
    if (f == FunctionKeys().end()) {
        Refuse("unknown key " + key);
        return;
    }
    const FunctionKey& function = f->second;
    if (function.needsDigits && m_digits.empty()) Refuse(key + " without an entry");
    if (!function.takesDigits && !m_digits.empty()) Refuse("digits " + m_digits + " not taken before " + key);
    if (key == "K94") {
        if (m_depth++ == 0) m_sequences.emplace_back();
    } else if (key == "K93") {
        if (m_depth == 0) Refuse("K93 outside a sequence");
        else --m_depth;
    } else {
        std::string entry = function.entry;
        if (function.takesDigits && !m_digits.empty()) entry += " " + m_digits;
        m_entries.push_back(entry);
        if (m_depth > 0) m_sequences.back().push_back(entry);
    }
    m_digits.clear();
}

// The frame is the lead byte, the text, CR, then the CRC high and low bytes: four bytes more than
// the text. The CRC covers the CR only when crcOverCr, and a wrong CRC differs in one bit of each
// byte.
Bytes DatecsRegisterSimulator::FrameOf(const std::string& text, std::uint8_t lead, bool rightCrc, bool crcOverCr) {
    Bytes covered(text.begin(), text.end());
    if (crcOverCr) covered.push_back(0x0D);
    std::uint16_t crc = RegisterCrc(covered);
    if (!rightCrc) crc ^= 0x0101;
    Bytes frame;
    frame.reserve(text.size() + 4);
    frame.push_back(lead);
    for (const char c : text) frame.push_back(static_cast<std::uint8_t>(c));
    frame.push_back(0x0D);
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

Bytes DatecsRegisterSimulator::Good(const std::string& text) {
    ++m_acksDue;
    Record(RegisterEvent::Frame, text);
    return FrameOf(text, 'P', true, true);
}

Bytes DatecsRegisterSimulator::OnPoll() {
    // Chatter answers every poll with 100 'z' bytes, before pieces, silence or new lines are
    // checked.
    if (m_fault == DatecsFault::Chatter) return Bytes(100, 'z');
    // A pieced answer hands out one byte per poll and owes its acknowledgement only once the last
    // byte is out.
    if (!m_pieces.empty()) {
        Bytes piece;
        piece.push_back(m_pieces.front());
        m_pieces.erase(m_pieces.begin());
        if (m_pieces.empty()) ++m_acksDue;
        return piece;
    }
    if (m_newLines == 0 || m_line.Silent()) return {};
    // With answers:n, polls after the n-th answer get nothing. The third answer's text is "OK;3".
    if (m_fault == DatecsFault::Answers && m_answers >= static_cast<std::size_t>(m_faultN)) return {};
    const std::string text = "OK;" + std::to_string(m_answers + 1);
    // The faults that send a broken form of the answer first: this poll gets it, the next the answer.
    if (!m_faultyGone) {
        Bytes faulty;
        switch (m_fault) {
            case DatecsFault::OneLineFirst:
                m_faultyGone = true;
                m_pairAllowed = true;  // a one-line answer leaves the host something pending
                return Good("WAIT");
            case DatecsFault::BadCrc: faulty = FrameOf(text, 'P', false, true); break;
            case DatecsFault::CrcWithoutCr: faulty = FrameOf(text, 'P', true, false); break;
            case DatecsFault::LongText: faulty = FrameOf(std::string(256, 'L'), 'P', true, true); break;
            case DatecsFault::CrLead: faulty = FrameOf(text, 0x0D, true, true); break;
            default: break;
        }
        if (!faulty.empty()) {
            m_faultyGone = true;
            Record(RegisterEvent::Frame, "broken");
            return faulty;
        }
    }
    m_faultyGone = false;
    m_newLines = 0;
    ++m_answers;
    Bytes out;
    if (m_fault == DatecsFault::Garbage) out = {0x55, 0x55, 0x0D, 0x12, 0x34};
    if (m_fault == DatecsFault::Joined) {
        // Joined sends a good WAIT frame and the answer frame together, so two acknowledgements
        // are owed.
        const Bytes one = Good("WAIT");
        out.insert(out.end(), one.begin(), one.end());
    }
    if (m_fault == DatecsFault::Pieces) {
        Record(RegisterEvent::Frame, text);
        // The answer is recorded once and stored whole. The call back into OnPoll hands out its
        // first byte on this same poll.
        m_pieces = FrameOf(text, 'P', true, true);
        return OnPoll();
    }
    const Bytes two = Good(text);
    out.insert(out.end(), two.begin(), two.end());
    return out;
}

std::vector<std::string> DatecsRegisterSimulator::Keys() const {
    std::lock_guard lock(m_mutex);
    return m_keys;
}

std::string DatecsRegisterSimulator::KeyText() const {
    std::string out;
    for (const std::string& k : Keys()) out += (out.empty() ? "" : " ") + k;
    return out;
}

std::vector<std::string> DatecsRegisterSimulator::Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::vector<std::vector<std::string>> DatecsRegisterSimulator::Sequences() const {
    std::lock_guard lock(m_mutex);
    return m_sequences;
}

std::vector<std::string> DatecsRegisterSimulator::Refusals() const {
    std::lock_guard lock(m_mutex);
    return m_refusals;
}

std::vector<RegisterEvent> DatecsRegisterSimulator::EventsOf(RegisterEvent::Kind kind) const {
    std::vector<RegisterEvent> out;
    for (const RegisterEvent& e : Frames())
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::size_t DatecsRegisterSimulator::AnswersSent() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

// ---- serving on a pseudo-terminal ----

struct DatecsRegisterSimulator::Served : StreamDevice {
    // Adapts the simulator to the pty server. Its bytes reach Feed, its line faults are the
    // simulator's m_line, and a line reset clears the half-received input.
    explicit Served(DatecsRegisterSimulator& simulator) : sim(simulator) {}
    Bytes Feed(const Bytes& in) override { return sim.Feed(in); }
    LineFaults* Faults() override { return &sim.m_line; }
    void LineReset() override { sim.ResetLine(); }
    std::vector<std::string> TakeReport() override { return {}; }

    DatecsRegisterSimulator& sim;
    std::unique_ptr<dl::platform::SerialTap> tap;
    std::string path;
    ServedDevice line;  // last: stops serving before the rest goes
};

// m_served is set only after the line has started, so a failed start leaves the simulator not
// serving and free to try again.
bool DatecsRegisterSimulator::StartOnPty(std::string& error, DelayWait wait) {
    if (m_served) {
        error = "already serving";
        return false;
    }
    auto pty = OpenPty(error);
    if (!pty) return false;
    auto served = std::make_unique<Served>(*this);
    served->tap = std::make_unique<dl::platform::SerialTap>(pty->path);
    served->path = pty->path;
    if (!served->line.Start(std::move(*pty), *served, error, wait)) return false;
    m_served = std::move(served);
    return true;
}

void DatecsRegisterSimulator::StopServing() {
    if (!m_served) return;
    m_served->line.Stop();
    m_served.reset();
}

std::string DatecsRegisterSimulator::PtyPath() const { return m_served ? m_served->path : std::string(); }

bool DatecsRegisterSimulator::Serving() const { return m_served && m_served->line.Running(); }

dl::platform::SerialTap* DatecsRegisterSimulator::HostLine() { return m_served ? m_served->tap.get() : nullptr; }

// True when every byte the host wrote has been fed and every answered byte has been read. With no
// pty there is nothing in flight.
bool DatecsRegisterSimulator::LineSettled() const {
    if (!m_served) return true;
    // The host's counts first: only the host's own thread moves them, and it asks from its waits.
    const std::uint64_t written = m_served->tap->BytesWritten();
    const std::uint64_t read = m_served->tap->BytesRead();
    std::lock_guard lock(m_mutex);
    return m_bytesFed == written && m_bytesAnswered == read;
}

bool DatecsRegisterSimulator::HostBytesTaken() const {
    if (!m_served) return true;
    const std::uint64_t written = m_served->tap->BytesWritten();
    std::lock_guard lock(m_mutex);
    return m_bytesFed == written;
}

}  // namespace sim
