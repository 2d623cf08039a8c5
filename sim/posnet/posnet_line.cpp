// The simulated printer's line: frames and their check byte, the status enquiries ENQ and DLE, CAN,
// and the history of what it received.
#include "sim/posnet/posnet_simulator.h"

#include <utility>

#include "sim/posnet/posnet_fields.h"
#include "sim/posnet/posnet_internal.h"
#include "sim/posnet/posnet_models.h"

namespace sim {

using namespace posnet;

namespace {

// Only the digits and the capitals A-F count, so a tail ending in lowercase "ab" is never taken
// for a check.
bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Assumes UpperHex has already passed: '0'-'9' give 0-9 and 'A'-'F' give 10-15, e.g. 'C' gives 12.
int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

// The check is the XOR of every byte, starting from 0xFF, so an empty body gives 0xFF and the body
// "a" (0x61) gives 0x9E. EndFrame passes parameters, mnemonic and data, without the ESC 'P', the
// two check digits or the closing ESC '\'.
std::uint8_t PosnetCheck(std::string_view body) {
    std::uint8_t check = 0xFF;
    for (const char c : body) check ^= static_cast<std::uint8_t>(c);
    return check;
}

// The mutex is held for the whole input, so the bytes of one call are lexed in one piece. Replies
// to every byte are gathered in out, then handed to m_line.Pass, and what it returns is the
// answer.
Bytes PosnetSimulator::Feed(const Bytes& in) {
    std::lock_guard lock(m_mutex);
    Bytes out;
    for (const std::uint8_t b : in) Take(b, out);
    return m_line.Pass(std::move(out));
}

// Drops a half-received frame and returns the lexer to Idle without recording anything, unlike
// RefuseBrokenFrame.
void PosnetSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    m_lex = Lex::Idle;
    m_frame.clear();
}

// A byte-at-a-time state machine: Idle waits for ESC, Escape waits for 'P', Frame collects the
// body, and FrameEscape waits for '\'. ENQ and DLE are answered at once in Idle and in Frame, and
// are never stored, so status enquiries may come between the bytes of a frame.
void PosnetSimulator::Take(std::uint8_t byte, Bytes& out) {
    switch (m_lex) {
        case Lex::Idle:
            // A lone ESC only moves to Escape; no frame buffer exists yet, so nothing needs to be
            // dropped.
            if (byte == kEsc) m_lex = Lex::Escape;
            else if (byte == kEnq) Answer(out, {EnqByte()});
            else if (byte == kDle) Answer(out, {DleByte()});
            // CAN and anything else: nothing to drop, nothing to say.
            return;
        // Repeated ESC bytes keep waiting for 'P'. Any other byte is fed again from Idle, so an
        // ENQ that follows a stray ESC still gets its status byte.
        case Lex::Escape:
            if (byte == 'P') {
                m_frame = {kEsc, 'P'};
                m_lex = Lex::Frame;
            } else if (byte != kEsc) {
                m_lex = Lex::Idle;
                Take(byte, out);
            }
            return;
        case Lex::Frame:
            if (byte == kEnq) {
                Answer(out, {EnqByte()});
            } else if (byte == kDle) {
                Answer(out, {DleByte()});
            } else if (byte == kCan) {
                // CAN throws the partial frame away without recording it, and leaves
                // m_lastAccepted as it was.
                m_frame.clear();
                m_lex = Lex::Idle;
            } else {
                m_frame.push_back(byte);
                // ESC is stored because the frame keeps its closing ESC '\'; EndFrame later cuts
                // off the last two bytes.
                if (byte == kEsc) {
                    m_lex = Lex::FrameEscape;
                } else if (m_frame.size() > kMaxFrame) {
                    RefuseBrokenFrame("frame too long");
                    m_lex = Lex::Idle;
                }
            }
            return;
        case Lex::FrameEscape:
            // The frame is complete. EndFrame copies m_frame, so the buffer is cleared only after
            // it returns.
            if (byte == '\\') {
                m_frame.push_back(byte);
                m_lex = Lex::Idle;
                EndFrame(out);
                m_frame.clear();
                return;
            }
            // Any other byte after an ESC inside a frame ends that frame as broken. ESC 'P' starts
            // a new frame at once; any other byte is fed again from Idle.
            RefuseBrokenFrame("frame broken by ESC without '\\'");
            if (byte == 'P') {
                m_frame = {kEsc, 'P'};
                m_lex = Lex::Frame;
            } else {
                m_lex = Lex::Idle;
                Take(byte, out);
            }
            return;
    }
}

// The bytes are moved into the record, and m_frame is cleared afterwards because a moved-from
// vector has no guaranteed contents. Clearing m_lastAccepted drops bit 0x04 from the next ENQ
// answer.
void PosnetSimulator::RefuseBrokenFrame(const char* why) {
    PosnetFrame f;
    f.raw = std::move(m_frame);
    f.note = why;
    Record(std::move(f));
    m_lastAccepted = false;
    m_frame.clear();
}

void PosnetSimulator::Answer(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// An override set in m_enqAnswer wins. Otherwise the base is 0x60, with 0x04 when the last frame
// was accepted and 0x08 while a receipt is open: both together give 0x6C.
std::uint8_t PosnetSimulator::EnqByte() const {
    if (m_enqAnswer) return *m_enqAnswer;
    std::uint8_t b = 0x60;
    if (m_lastAccepted) b |= 0x04;
    if (m_receiptOpen) b |= 0x08;
    return b;
}

// An override set in m_dleAnswer wins. Otherwise the base is 0x70, with 0x01 for a mechanism
// error, 0x02 for no paper and 0x04 when online: an online printer with paper and no error answers
// 0x74.
std::uint8_t PosnetSimulator::DleByte() const {
    if (m_dleAnswer) return *m_dleAnswer;
    std::uint8_t b = 0x70;
    if (m_mechanismError) b |= 0x01;
    if (m_paperOut) b |= 0x02;
    if (!m_offline) b |= 0x04;
    return b;
}

bool PosnetSimulator::Ready() const { return !m_offline && !m_paperOut && !m_mechanismError; }

// The queries "#s" and "#v" never carry a check, and every mnemonic other than "$d" always does.
// "$d" carries one with the parameters "6", and on checkedPackaging models also with any
// parameters starting with 6, 7, 10 or 11. starts_with('6') also matches "6;1".
bool PosnetSimulator::CheckExpected(std::string_view mnemonic, std::string_view parameters) const {
    if (mnemonic == "#s" || mnemonic == "#v") return false;
    if (mnemonic != "$d") return true;
    if (parameters == "6") return true;
    if (!m_rules->checkedPackaging) return false;
    return parameters.starts_with('6') || parameters.starts_with('7') || parameters.starts_with("10") ||
           parameters.starts_with("11");
}

bool PosnetSimulator::IsQuery(std::string_view mnemonic) const {
    return mnemonic == "#s" || mnemonic == "#u" || mnemonic == "#v" || mnemonic == "#c";
}

// Take calls this only after ESC 'P' ... ESC '\', so m_frame holds at least four bytes and both
// trims below stay in range.
void PosnetSimulator::EndFrame(Bytes& out) {
    PosnetFrame f;
    f.raw = m_frame;
    // Between ESC 'P' and ESC '\'.
    const std::string body(m_frame.begin() + 2, m_frame.end() - 2);
    std::string reason;
    // Only the first '$' or '#' is tried. If the byte after it is not a lowercase letter, the
    // frame has no mnemonic, even when a later '$' or '#' would fit.
    const std::size_t at = body.find_first_of("$#");
    if (at == std::string::npos || at + 1 >= body.size() || body[at + 1] < 'a' || body[at + 1] > 'z') {
        f.parameters = body;
        reason = "no mnemonic";
    } else {
        f.parameters = body.substr(0, at);
        f.mnemonic = body.substr(at, 2);
        std::string tail = body.substr(at + 2);
        const bool expected = CheckExpected(f.mnemonic, f.parameters);
        const std::size_t n = tail.size();
        const bool looksLikeCheck = n >= 2 && UpperHex(tail[n - 2]) && UpperHex(tail[n - 1]);
        // Where no check belongs, two trailing hex digits are a check only when they stand after the
        // mnemonic or after the end of a field; otherwise they are data.
        const bool isCheck = looksLikeCheck && (expected || n == 2 || tail[n - 3] == kCr || tail[n - 3] == '/');
        if (isCheck) {
            f.hasCheck = true;
            f.data = tail.substr(0, n - 2);
            const int sent = HexValue(tail[n - 2]) * 16 + HexValue(tail[n - 1]);
            // The check covers everything between ESC 'P' and the two digits, in frame order:
            // parameters, then mnemonic, then data.
            f.checkOk = sent == PosnetCheck(f.parameters + f.mnemonic + f.data);
        } else {
            f.data = tail;
        }
        // Parameters may hold only digits, ';' and blanks.
        bool parametersOk = true;
        for (const char c : f.parameters)
            if (!((c >= '0' && c <= '9') || c == ';' || c == ' ')) parametersOk = false;
        // The refusals are tested in a fixed order: parameters first, then whether a check is
        // present and right, then the refused-on-request list. Only a frame that passes them all
        // reaches Execute.
        if (!parametersOk) {
            reason = "bad parameters";
        } else if (expected && !f.hasCheck) {
            reason = "check missing";
        } else if (expected && !f.checkOk) {
            reason = "check wrong";
        } else if (!expected && f.hasCheck) {
            reason = "check where none belongs";
        } else if (m_refused.count(f.mnemonic)) {
            reason = "refused on request";
        } else {
            reason = Execute(f, out);
        }
    }
    // An empty reason means the frame was accepted. m_lastAccepted feeds bit 0x04 of the next ENQ
    // answer.
    f.accepted = reason.empty();
    f.note = reason;
    m_lastAccepted = f.accepted;
    Record(std::move(f));
}

void PosnetSimulator::Record(PosnetFrame&& frame) { m_frames.Add(std::move(frame)); }

std::string DescribeFrame(const PosnetFrame& frame) {
    auto show = [](std::string_view text) {
        std::string out;
        // Each CR is shown as the return symbol, and every other byte goes through MazoviaToUtf8
        // on its own.
        for (const char c : text) out += c == kCr ? std::string("\u23CE") : MazoviaToUtf8(std::string_view(&c, 1));
        return out;
    };
    std::string line = frame.mnemonic.empty() ? std::string("??") : frame.mnemonic;
    if (!frame.parameters.empty()) line += " " + show(frame.parameters);
    if (!frame.data.empty()) line += " \"" + show(frame.data) + "\"";
    // raw ends with the two check digits followed by ESC '\', so the digits sit at size - 4 and
    // size - 3. The guard of 6 bytes keeps both indices inside raw.
    if (frame.hasCheck && frame.raw.size() >= 6) {
        line += " check ";
        line += static_cast<char>(frame.raw[frame.raw.size() - 4]);
        line += static_cast<char>(frame.raw[frame.raw.size() - 3]);
        line += frame.checkOk ? " ok" : " wrong";
    }
    line += frame.accepted ? " -> accepted" : " -> refused (" + frame.note + ")";
    return line;
}

}  // namespace sim
