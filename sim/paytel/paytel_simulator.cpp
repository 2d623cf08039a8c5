/*
 * Simulates a card payment terminal for tests, served on loopback TCP or on a pseudo-terminal.
 * Feed gathers the POS's bytes into frames (STX, payload, ETX, check byte) and single ACK or NAK
 * bytes. TakeFrame checks a frame's line settings, check byte, numbering and shape before
 * acknowledging it, and Execute carries out the request. An S1 loads the script into m_ahead, and
 * NextStep sends one step per POS ACK, pausing while a T2 or K0 answer is awaited. State sits
 * under m_mutex, which Feed, Quiet, QuietGap and the accessors and setters take; anything the POS
 * does out of turn is appended to m_violations while the dialogue goes on.
 */
#include "sim/paytel/paytel_simulator.h"

#include <arpa/inet.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

constexpr std::uint8_t kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15, kEsc = 0x1B, kFs = 0x1C;
constexpr std::size_t kMaxFrame = 1024;
// The POS's identification, as its T2 and B1 must carry it.
const std::vector<std::string> kPosIdentification = {"160", "KorvanaGS", "ERP Stelvo", "Stelvo Depot"};

// Six uppercase hex digits, zero-padded: 99 gives "000063". Sequence numbers are parsed base 16
// and written back with this.
std::string Hex6(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(n));
    return text;
}

// A sequence field is exactly six characters of 0-9 or A-F; lowercase hex fails.
bool IsSequence(const std::string& s) {
    if (s.size() != 6) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// An empty string is not all digits, so a missing amount field fails the S1 checks.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits on FS and reports whether the text had the form PayTelPayload builds. For "01" FS "T1" FS
// FS the loop yields "01", "T1", "" with nothing left over, so wellFormed holds and the trailing
// empty field is dropped, giving {"01", "T1"}. A well-formed result therefore always has at least
// two fields, which callers index without checking.
std::vector<std::string> Split(const std::string& payload, bool& wellFormed) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : payload) {
        if (static_cast<std::uint8_t>(c) == kFs) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // Fields each ended by FS and an empty last one: the text ends with two FS.
    wellFormed = field.empty() && fields.size() >= 3 && fields.back().empty();
    if (wellFormed) fields.pop_back();
    return fields;
}

// Why a pseudo-terminal's settings are not the terminal's speed 8N1 ("" when they are, or cannot be
// read).
std::string LineSettingsNote(int fd, bool itcard) {
    // When no descriptor is held (fd below 0) or the settings cannot be read, the check passes.
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) return {};
    // The itcard mode expects 115200 baud and the other mode 19200; every mismatch found is named
    // in the note.
    const speed_t speed = itcard ? B115200 : B19200;
    std::string wrong;
    if (cfgetospeed(&t) != speed || cfgetispeed(&t) != speed) wrong += " speed";
    if ((t.c_cflag & CSIZE) != CS8) wrong += " data bits";
    if (t.c_cflag & PARENB) wrong += " parity";
    if (t.c_cflag & CSTOPB) wrong += " stop bits";
    return wrong.empty() ? std::string()
                         : std::string("line not set to ") + (itcard ? "115200" : "19200") + " 8N1:" + wrong;
}

}  // namespace

// Each byte is XORed with a fixed mask and written as two uppercase hex digits, so the coded text
// is twice as long. PayTelDecode reverses it.
std::string PayTelEncode(const std::string& plain) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string coded;
    for (const char c : plain) {
        const std::uint8_t b = static_cast<std::uint8_t>(c) ^ 0x5A;
        coded += kHex[b >> 4];
        coded += kHex[b & 0x0F];
    }
    return coded;
}

bool PayTelDecode(const std::string& coded, std::string& plain) {
    plain.clear();
    // An odd length or any character other than 0-9 and A-F fails, leaving a partial plain text
    // behind.
    if (coded.size() % 2 != 0) return false;
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (std::size_t i = 0; i < coded.size(); i += 2) {
        const int hi = value(coded[i]);
        const int lo = value(coded[i + 1]);
        if (hi < 0 || lo < 0) return false;
        plain += static_cast<char>(((hi << 4) | lo) ^ 0x5A);
    }
    return true;
}

void PayTelKeys(const std::string& keyText, const std::string& code, std::string& key1, std::string& key2) {
    // Only the first 512 bytes of the key text and the first 6 of the code count. key1 is 16 hex
    // digits of a 64-bit xor-then-multiply hash over the text, a zero byte, then the code. key2 is
    // the low 24 bits of a 32-bit hash of the same kind over the code alone, as 6 hex digits. B3
    // is checked against both.
    const std::string text = keyText.substr(0, 512);
    const std::string shortCode = code.substr(0, 6);
    std::uint64_t h64 = 0xcbf29ce484222325ULL;
    auto mix64 = [&](std::uint8_t b) {
        h64 ^= b;
        h64 *= 0x100000001b3ULL;
    };
    for (const char c : text) mix64(static_cast<std::uint8_t>(c));
    mix64(0);
    for (const char c : shortCode) mix64(static_cast<std::uint8_t>(c));
    std::uint32_t h32 = 0x811c9dc5U;
    for (const char c : shortCode) {
        h32 ^= static_cast<std::uint8_t>(c);
        h32 *= 0x01000193U;
    }
    char a[20];
    char b[10];
    std::snprintf(a, sizeof a, "%016llX", static_cast<unsigned long long>(h64));
    std::snprintf(b, sizeof b, "%06X", static_cast<unsigned>(h32 & 0xFFFFFFU));
    key1 = a;
    key2 = b;
}

std::string PayTelPayload(const std::vector<std::string>& fields) {
    std::string p;
    for (const std::string& f : fields) p += f + static_cast<char>(kFs);
    // Every field is followed by FS, and one more FS ends the payload; that makes the empty last
    // field Split requires.
    return p + static_cast<char>(kFs);
}

// The check byte is the XOR of every payload byte and the ETX, with STX left out. For the payload
// "A" (0x41) it is 0x41 ^ 0x03 = 0x42. TakeFrame recomputes it over the same bytes.
Bytes PayTelFrameBytes(const std::string& payload) {
    Bytes frame{kStx};
    std::uint8_t lrc = 0;
    for (const char c : payload) {
        frame.push_back(static_cast<std::uint8_t>(c));
        lrc ^= static_cast<std::uint8_t>(c);
    }
    frame.push_back(kEtx);
    lrc ^= kEtx;
    frame.push_back(lrc);
    return frame;
}

// Steps hold the fields after the sequence number, with the type first; NextStep prefixes the
// transaction's number.
PayTelStep PayTelStep::Progress(int state, const std::string& text) {
    return {{"I1", std::to_string(state), text, ""}};
}
PayTelStep PayTelStep::HostWait(int seconds, const std::string& text) {
    return {{"L1", std::to_string(seconds), text, ""}};
}
PayTelStep PayTelStep::Query() { return {{"T1"}}; }
PayTelStep PayTelStep::Result(int code, const std::string& text) {
    return {{"S2", std::to_string(code), "", "AUTH01", "REF0001", "CARD", "", "", "", text, ""}};
}
PayTelStep PayTelStep::Interaction(const std::string& text) { return {{"K3", "", "", text, ""}}; }
PayTelStep PayTelStep::Question(const std::string& question) { return {{"K4", "", question, "", "", ""}}; }

PayTelSimulator::PayTelSimulator(bool itcard) : m_itcard(itcard) {
    // The default script shows progress, asks the host to wait, then reports success. Only the
    // result is sent coded, and only in the non-itcard mode.
    m_script = {PayTelStep::Progress(20, "Prosze wlozyc karte"), PayTelStep::HostWait(60, "Laczenie"),
                PayTelStep::Result(0, "Zaakceptowana")};
    if (!itcard) m_script.back().coded = true;
}

PayTelSimulator::~PayTelSimulator() { Stop(); }

bool PayTelSimulator::StartTcp(std::string& error, const std::string& address, int port) {
    // A negative port picks the mode's default port.
    if (port < 0) port = m_itcard ? kItcardPort : kPayTelPort;
    auto listener = ListenLoopback(port, error, address);
    if (!listener) return false;
    // The delay wait given to the server returns true at once for every delay.
    return m_served.Start(std::move(*listener), *this, error, [](std::chrono::milliseconds, int) { return true; });
}

bool PayTelSimulator::StartPty(std::string& error) {
    auto pty = OpenPty(error);
    if (!pty) return false;
    // A duplicate of the slave descriptor is kept after the pty moves into the server, so
    // TakeFrame can read the line settings the host set on it.
    m_slave.Reset(dup(pty->slave.Get()));
    return m_served.Start(std::move(*pty), *this, error, [](std::chrono::milliseconds, int) { return true; });
}

void PayTelSimulator::Stop() { m_served.Stop(); }

// A new connection forgets partial input, held-back frame pieces, pending ACK and answer waits,
// and the running transaction with its remaining steps. Sequence numbers, records and counts stay.
void PayTelSimulator::LineReset() {
    std::lock_guard lock(m_mutex);
    m_pending.clear();
    m_rest.clear();
    m_awaitingAck = false;
    m_awaitingAnswer.clear();
    m_running = false;
    m_ahead.clear();
}

void PayTelSimulator::NoteNumber(const Bytes& raw) {
    // A frame refused before it is read still used its number up (the POS sends it again with the
    // same number); the number is read here, plain or coded, so the next request checks against it.
    std::string payload(raw.begin() + 1, raw.end() - 2);
    if (!payload.empty() && static_cast<std::uint8_t>(payload[0]) == kEsc) {
        std::string plain;
        if (!PayTelDecode(payload.substr(1), plain)) return;
        payload = plain;
    }
    bool wellFormed = false;
    const std::vector<std::string> fields = Split(payload, wellFormed);
    // T2 and K0 answer the terminal's own messages and carry its number, so they leave the POS's
    // numbering alone.
    if (!wellFormed || !IsSequence(fields[0]) || fields[1] == "T2" || fields[1] == "K0") return;
    m_pendingNumber = std::stoi(fields[0], nullptr, 16);
    m_pendingType = fields[1];
}

// Called whenever a noted request is refused. It marks the number as used but not carried out, so
// Execute neither flags a resend as misnumbered nor skips it as a repeat. Without a noted number
// (-1) it does nothing.
void PayTelSimulator::UseNumber() {
    if (m_pendingNumber < 0) return;
    // The number is used up, the request not carried out: its next copy is no repeat.
    m_lastSequence = m_pendingNumber;
    m_lastType = m_pendingType;
    m_lastRefused = true;
    m_pendingNumber = -1;
}

void PayTelSimulator::Answer(std::uint8_t control, Bytes& out) {
    out.push_back(control);
    PayTelFrame record;
    record.fromPos = false;
    // Only ACK and NAK are passed here; anything else would be recorded as "NAK".
    record.what = control == kAck ? "ACK" : "NAK";
    Record(std::move(record));
}

void PayTelSimulator::Violation(const std::string& what) { m_violations.push_back(what); }

void PayTelSimulator::Record(PayTelFrame frame) {
    std::string entry = frame.fromPos ? "P:" : "T:";
    // A wire entry is the direction and the message type, with "*" when coded (e.g. "T:S2*"), or
    // the record's kind otherwise.
    if (frame.what == "frame" && frame.fields.size() >= 2) entry += frame.fields[1] + (frame.coded ? "*" : "");
    else entry += frame.what;
    m_wire.push_back(entry);
    m_frames.push_back(std::move(frame));
}

// A fault strikes only while its count is above zero; the count is consumed and the entry erased
// on reaching zero.
bool PayTelSimulator::TakeFault(PayTelFault fault) {
    auto it = m_faults.find(fault);
    if (it == m_faults.end() || it->second <= 0) return false;
    if (--it->second == 0) m_faults.erase(it);
    return true;
}

Bytes PayTelSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        m_pending.insert(m_pending.end(), in.begin(), in.end());
        while (!m_pending.empty()) {
            const std::uint8_t first = m_pending.front();
            // A single byte before any STX is taken as a control byte. ACK and NAK count only
            // while the terminal awaits an ACK; otherwise they are recorded and flagged as stray,
            // like any other byte.
            if (first != kStx) {
                m_pending.erase(m_pending.begin());
                PayTelFrame control;
                control.what = first == kAck ? "ACK" : first == kNak ? "NAK" : "stray";
                if (first == kAck && m_awaitingAck) {
                    m_awaitingAck = false;
                    Record(control);
                    // The next script step goes out on this ACK unless a T2 or K0 answer is still
                    // awaited; that answer then advances the script.
                    if (m_awaitingAnswer.empty()) NextStep(out);
                } else if (first == kNak && m_awaitingAck) {
                    Record(control);
                    // A NAK resends the last frame whole, as SendMessage stored it, even if it was
                    // sent in pieces. The resend is not recorded again.
                    out.insert(out.end(), m_lastSent.begin(), m_lastSent.end());
                } else {
                    control.what = "stray";
                    Record(control);
                    Violation("a byte outside a frame: " + std::to_string(first));
                }
                continue;
            }
            const auto etx = std::find(m_pending.begin(), m_pending.end(), kEtx);
            if (etx == m_pending.end()) {
                // Without an ETX the bytes are kept for the next Feed, unless there are more than
                // kMaxFrame of them; then they are all dropped.
                if (m_pending.size() > kMaxFrame) {
                    Violation("a frame longer than 1024 bytes");
                    m_pending.clear();
                }
                break;
            }
            // The check byte after ETX must also have arrived before the frame is taken.
            if (etx + 1 == m_pending.end()) break;
            const Bytes raw(m_pending.begin(), etx + 2);
            m_pending.erase(m_pending.begin(), etx + 2);
            TakeFrame(raw, out);
        }
    }
    // The whole answer passes the line faults once, after the lock is released.
    return m_line.Pass(out);
}

void PayTelSimulator::TakeFrame(const Bytes& raw, Bytes& out) {
    PayTelFrame frame;
    // A wrong line setting refuses the frame before anything else and sends no answer at all.
    if (const std::string note = LineSettingsNote(m_slave.Get(), m_itcard); !note.empty()) {
        frame.what = "refused";
        frame.note = note;
        Record(frame);
        Violation(note);
        return;
    }
    if (m_awaitingAck) {
        Violation("a frame where the terminal waited for the POS's ACK");
        m_awaitingAck = false;
    }
    std::uint8_t lrc = 0;
    // The sum runs from the byte after STX through the ETX, as PayTelFrameBytes builds it.
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) lrc ^= raw[i];
    if (lrc != raw.back()) {
        frame.what = "refused";
        frame.note = "wrong LRC";
        Record(frame);
        Violation("a frame with a wrong LRC");
        Answer(kNak, out);
        return;
    }
    // The number is noted before the scripted faults, so a frame they refuse still uses its number
    // up.
    NoteNumber(raw);
    if (TakeFault(PayTelFault::kNoAck)) {
        frame.what = "refused";
        frame.note = "not acknowledged (fault)";
        Record(frame);
        UseNumber();
        return;
    }
    if (TakeFault(PayTelFault::kNak)) {
        frame.what = "refused";
        frame.note = "NAK (fault)";
        Record(frame);
        UseNumber();
        Answer(kNak, out);
        return;
    }
    std::string payload(raw.begin() + 1, raw.end() - 2);
    if (!payload.empty() && static_cast<std::uint8_t>(payload[0]) == kEsc) {
        frame.coded = true;
        std::string plain;
        // A coded payload starts with ESC and holds the coded text. The itcard mode refuses every
        // coded payload; the other mode refuses one that will not decode. Both get an ACK with
        // nothing carried out.
        if (m_itcard || !PayTelDecode(payload.substr(1), plain)) {
            frame.what = "refused";
            frame.note = m_itcard ? "coded payload to ITCARD" : "payload not in the published coding";
            Record(frame);
            Violation(frame.note);
            Answer(kAck, out);
            return;
        }
        payload = plain;
    }
    bool wellFormed = false;
    frame.fields = Split(payload, wellFormed);
    // The size check guards the type field, because the payload's shape is not checked until
    // below.
    if (frame.coded && !m_paired && !m_codedWithoutPairing && frame.fields.size() > 1 && frame.fields[1] == "T1") {
        // An unpaired terminal has no keys to read a coded query with.
        frame.what = "refused";
        frame.note = "a coded query to an unpaired terminal";
        Record(frame);
        UseNumber();
        Answer(kNak, out);
        return;
    }
    frame.what = "frame";
    // The payload must be well formed, with a six-digit hex number and a two-byte type; this holds
    // for every frame that reaches Execute.
    if (!wellFormed || !IsSequence(frame.fields[0]) || frame.fields[1].size() != 2) {
        frame.what = "refused";
        frame.note = "not a payload of fields";
        Record(frame);
        Violation("a payload that is not fields ended by FS with an empty last one");
        Answer(kAck, out);
        return;
    }
    const bool coded = frame.coded;
    const std::vector<std::string> fields = frame.fields;
    Record(std::move(frame));
    // With m_reportAck off, an M1 is carried out but gets no ACK.
    if (fields[1] == "M1" && !m_reportAck) {
        // The report request goes unanswered.
        Execute(fields, coded, out);
        return;
    }
    Answer(kAck, out);
    Execute(fields, coded, out);
}

void PayTelSimulator::Execute(const std::vector<std::string>& f, bool coded, Bytes& out) {
    const std::string& type = f[1];
    const int number = std::stoi(f[0], nullptr, 16);
    auto request = [&]() {
        // Requests number on from the last one: 1 ... 99, 0, 1 ...
        const bool again = m_lastRefused && number == m_lastSequence;
        m_lastRefused = false;
        if (m_lastSequence >= 0 && !again && number != (m_lastSequence >= 99 ? 0 : m_lastSequence + 1))
            Violation(type + " numbered " + f[0] + " after " + Hex6(m_lastSequence));
        if (number > 99) Violation(type + " numbered above 99: " + f[0]);
        m_lastSequence = number;
    };
    // The four identification fields must start at index from. T2 and B1 check from index 2, so
    // with number and type they need exactly six fields.
    auto identification = [&](std::size_t from) {
        for (std::size_t i = 0; i < kPosIdentification.size(); ++i)
            if (from + i >= f.size() || f[from + i] != kPosIdentification[i]) {
                Violation(type + " without the POS's identification");
                return false;
            }
        return true;
    };
    if (type == "T2" || type == "K0") {
        // An answer counts only if it is the awaited type and carries the number of the message it
        // answers. An unasked or misnumbered one is flagged and otherwise ignored.
        if (m_awaitingAnswer != type || f[0] != m_awaitingNumber) {
            Violation("an unasked " + type + " or one numbered " + f[0] + " for " + m_awaitingNumber);
            return;
        }
        if (type == "T2" && (f.size() != 6 || !identification(2))) return;
        if (type == "K0") {
            if (f.size() < 3 || f[2] != "0") Violation("K0 whose first field is not 0");
            // The K0's answer text (field 3, or "" without one) is collected for Answers().
            m_answers.push_back(f.size() > 3 ? f[3] : "");
        }
        m_awaitingAnswer.clear();
        NextStep(out);
        return;
    }
    // A request with the last number and type, and not refused before, was already carried out:
    // its ACK has gone out again and nothing more happens.
    if (number == m_lastSequence && type == m_lastType && !m_lastRefused) {
        // The same request again: the POS did not see our ACK. Acknowledged, not carried out twice.
        return;
    }
    request();
    m_lastType = type;
    if (type == "T1") {
        if (coded && !m_paired && !m_codedWithoutPairing) return;  // an unpaired terminal cannot read it
        std::vector<std::string> answer = {f[0], "T2", "1", m_running ? "1" : "0", "", m_identifier, ""};
        SendMessage(answer, coded, out, false);
        return;
    }
    if (type == "S1") {
        const bool refund = f.size() > 2 && f[2] == "Z";
        std::string why;
        // The checks run in order and only the first failure is reported. Both amount fields and
        // both cash-back fields must match, hold only digits and have at least 12 of them; a
        // refund is allowed only in the itcard mode and with zero cash-back.
        if (f.size() != 11) why = "S1 with " + std::to_string(f.size()) + " fields";
        else if (f[2] != "S" && f[2] != "Z") why = "S1 of type " + f[2];
        else if (refund && !m_itcard) why = "a refund to a PayTel terminal";
        else if (f[3] != "Stelvo Depot" || f[4] != "/") why = "S1 without the shop";
        else if (!AllDigits(f[5]) || f[5].size() < 12 || f[5] != f[6]) why = "S1 amounts " + f[5] + ", " + f[6];
        else if (f[7] != "000000000000" || f[8] != "PLN") why = "S1 without PLN";
        else if (!AllDigits(f[9]) || f[9].size() < 12 || f[9] != f[10]) why = "S1 cash-back " + f[9];
        else if (refund && f[9] != "000000000000") why = "a refund with cash-back";
        else if (!m_itcard && !coded) why = "a PayTel S1 sent plain";
        else if (m_running) why = "S1 while a transaction runs";
        if (!why.empty()) {
            Violation(why);
            return;
        }
        // The transaction is kept without its sequence number; its number becomes the number of
        // every script message.
        m_transactions.emplace_back(f.begin() + 1, f.end());
        m_transactionNumber = f[0];
        m_running = true;
        m_ahead.assign(m_script.begin(), m_script.end());
        // The first message follows the S1's acknowledgement at once.
        NextStep(out);
        return;
    }
    if (type == "M1") {
        if (f.size() != 3 || f[2].size() != 3 || !AllDigits(f[2])) Violation("M1 without a three-digit code");
        // The report code is kept even when it is out of shape ("" when absent).
        m_reports.push_back(f.size() > 2 ? f[2] : "");
        return;
    }
    // P1 ends the running transaction and drops its remaining steps and any awaited answer.
    if (type == "P1") {
        if (f.size() != 2) Violation("P1 with fields");
        ++m_cancels;
        m_running = false;
        m_ahead.clear();
        m_awaitingAnswer.clear();
        return;
    }
    if (type == "B1") {
        if (m_itcard) Violation("B1 to an ITCARD terminal");
        if (f.size() != 6 || !identification(2)) return;
        // Keys count as issued only when B2 reports code 0, so a failing B2 makes the following B3
        // a violation.
        m_pairingKeysSent = m_b2Code == 0;
        SendMessage({f[0], "B2", "", "", "", "", std::to_string(m_b2Code), m_keyText, m_code, ""}, false, out, false);
        return;
    }
    if (type == "B3") {
        std::string key1;
        std::string key2;
        PayTelKeys(m_keyText, m_code, key1, key2);
        if (!m_pairingKeysSent) {
            Violation("B3 without keys issued");
            return;
        }
        m_pairingKeysSent = false;
        // B3 is checked against the keys PayTelKeys derives from the configured key text and code.
        // Either way, the issued keys are used up and a new B1 is needed.
        if (f.size() != 4 || f[2] != key1 || f[3] != key2) {
            Violation("B3 with other keys than the derivation gives");
            return;
        }
        // Pairing takes effect only when B4 reports code 0, though B4 is sent either way.
        if (m_b4Code == 0) m_paired = true;
        SendMessage({f[0], "B4", std::to_string(m_b4Code), ""}, false, out, false);
        return;
    }
    Violation("a request of unknown type " + type);
}

void PayTelSimulator::SendMessage(const std::vector<std::string>& fields, bool coded, Bytes& out, bool awaitsAnswer) {
    std::vector<std::string> sent = fields;
    // The foreign-number fault shifts the number by 7 modulo 100 of its hex value, e.g. "000005"
    // becomes "00000C". The record below shows the shifted number, but an awaited answer is still
    // matched against it.
    if (TakeFault(PayTelFault::kForeignNumber)) sent[0] = Hex6((std::stoi(sent[0], nullptr, 16) + 7) % 100);
    std::string payload = PayTelPayload(sent);
    if (coded) payload = std::string(1, static_cast<char>(kEsc)) + PayTelEncode(payload);
    Bytes frame = PayTelFrameBytes(payload);
    if (TakeFault(PayTelFault::kWrongLrc)) frame.back() ^= 0x5A;
    if (TakeFault(PayTelFault::kMalformed)) frame.erase(frame.begin());
    // The stray byte goes out ahead of the frame and is not part of m_lastSent.
    if (TakeFault(PayTelFault::kStrayByte)) out.push_back(0x7F);
    m_lastSent = frame;
    // The pieces fault sends only STX and the first two payload bytes now. The rest waits in
    // m_rest for Quiet, after the 20 ms QuietGap reports.
    if (TakeFault(PayTelFault::kPieces) && frame.size() > 4) {
        m_rest.assign(frame.begin() + 3, frame.end());
        frame.resize(3);
    }
    out.insert(out.end(), frame.begin(), frame.end());
    m_awaitingAck = true;
    PayTelFrame record;
    record.fromPos = false;
    record.what = "frame";
    record.coded = coded;
    record.fields = sent;
    Record(std::move(record));
    if (awaitsAnswer) {
        // T1 is answered by T2, and K3 and K4 by K0. The awaited number is the one actually sent.
        m_awaitingAnswer = fields[1] == "T1" ? "T2" : "K0";
        m_awaitingNumber = sent[0];
    }
}

void PayTelSimulator::NextStep(Bytes& out) {
    // Nothing is sent outside a running transaction or once the script is exhausted.
    if (!m_running || m_ahead.empty()) return;
    PayTelStep step = m_ahead.front();
    m_ahead.pop_front();
    std::string number = m_transactionNumber;
    // A step marked foreignSequence carries the transaction number shifted by 50 modulo 100, for a
    // message the POS must reject.
    if (step.foreignSequence) number = Hex6((std::stoi(number, nullptr, 16) + 50) % 100);
    std::vector<std::string> fields{number};
    fields.insert(fields.end(), step.fields.begin(), step.fields.end());
    const std::string& type = step.fields[0];
    const bool answered = type == "T1" || type == "K3" || type == "K4";
    // S2 ends the transaction when it is sent, before the POS's ACK.
    if (type == "S2") m_running = false;
    SendMessage(fields, step.coded && !m_itcard, out, answered);
}

// A gap is reported only while a piece of a frame is held back.
std::optional<std::chrono::milliseconds> PayTelSimulator::QuietGap() {
    std::lock_guard lock(m_mutex);
    if (m_rest.empty()) return std::nullopt;
    return std::chrono::milliseconds(20);
}

Bytes PayTelSimulator::Quiet() {
    Bytes rest;
    {
        std::lock_guard lock(m_mutex);
        rest.swap(m_rest);
    }
    return m_line.Pass(rest);
}

std::vector<std::string> PayTelSimulator::TakeReport() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    // Returns only the frames recorded since the previous call; m_reported marks how far reporting
    // has got.
    for (; m_reported < m_frames.size(); ++m_reported) {
        const PayTelFrame& f = m_frames[m_reported];
        std::string line = std::string(f.fromPos ? "POS " : "terminal ") + f.what;
        for (const std::string& field : f.fields) line += " [" + field + "]";
        if (f.coded) line += " (coded)";
        if (!f.note.empty()) line += ": " + f.note;
        lines.push_back(line);
    }
    return lines;
}

std::vector<PayTelFrame> PayTelSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}
std::vector<std::string> PayTelSimulator::Wire() const {
    std::lock_guard lock(m_mutex);
    return m_wire;
}
void PayTelSimulator::ClearWire() {
    std::lock_guard lock(m_mutex);
    m_wire.clear();
}
std::vector<std::string> PayTelSimulator::Violations() const {
    std::lock_guard lock(m_mutex);
    return m_violations;
}
std::vector<std::vector<std::string>> PayTelSimulator::Transactions() const {
    std::lock_guard lock(m_mutex);
    return m_transactions;
}
std::vector<std::string> PayTelSimulator::Answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}
std::vector<std::string> PayTelSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}
int PayTelSimulator::Cancels() const {
    std::lock_guard lock(m_mutex);
    return m_cancels;
}
bool PayTelSimulator::Paired() const {
    std::lock_guard lock(m_mutex);
    return m_paired;
}
// Settled means no frame of the terminal waits for the POS's ACK.
bool PayTelSimulator::Settled() const {
    std::lock_guard lock(m_mutex);
    return !m_awaitingAck;
}
void PayTelSimulator::SetIdentifier(const std::string& tid) {
    std::lock_guard lock(m_mutex);
    m_identifier = tid;
}
void PayTelSimulator::SetPaired(bool paired) {
    std::lock_guard lock(m_mutex);
    m_paired = paired;
}
void PayTelSimulator::SetCodedWithoutPairing(bool yes) {
    std::lock_guard lock(m_mutex);
    m_codedWithoutPairing = yes;
}
void PayTelSimulator::SetPairing(int b2Code, const std::string& keyText, const std::string& code, int b4Code) {
    std::lock_guard lock(m_mutex);
    m_b2Code = b2Code;
    m_keyText = keyText;
    m_code = code;
    m_b4Code = b4Code;
}
void PayTelSimulator::SetScript(const std::vector<PayTelStep>& steps) {
    std::lock_guard lock(m_mutex);
    m_script = steps;
}
void PayTelSimulator::SetReportAcknowledged(bool yes) {
    std::lock_guard lock(m_mutex);
    m_reportAck = yes;
}
void PayTelSimulator::Fault(PayTelFault fault, int times) {
    std::lock_guard lock(m_mutex);
    // Counts add up, so two calls of 1 strike twice.
    m_faults[fault] += times;
}
void PayTelSimulator::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    // Clearing faults also clears the line faults.
    m_line.Clear();
}

}  // namespace sim
