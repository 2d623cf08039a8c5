/*
 * Emulates a printer behind a pseudo-terminal or a loopback TCP listener. Feed takes host bytes,
 * and Take's byte-at-a-time state machine splits them into queries (ESC '+' and one byte),
 * commands (ESC 0x80, body, ESC 0x83), stray bytes and broken frames. Finish answers each frame,
 * applying the injected NAKs, held-back ACKs and shortened or oversized answers around Query and
 * Command. Command tries ReceiptCommand first, then its own mnemonics, InvoiceCommand and
 * LogoCommand. Every answer is either one ACK/NAK byte or a block built by Data. All state sits
 * under m_mutex, which the getters and setters take and Feed holds for a whole chunk, so Take and
 * the handlers below it expect the lock to be held already.
 */
#include "sim/dravo/dravo_simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// ESC opens every frame and, inside a body, introduces the 0x81/0x82/0x83 markers. A bare ACK or
// NAK answer is one byte long, which Finish and DescribeFrame use to tell it apart from a data
// block.
constexpr std::uint8_t kEsc = 0x1B, kAck = 0x06, kNak = 0x15;

// The mnemonics the printer knows, longest first where one begins another. Those the native driver
// (the printer's own command set, without libquorra) uses beyond the library's: "LN" (the rate
// table), "LP" (the identification), "LG" (the clock), 'r' (a returned packaging line), 'e' (the end
// with returns), 'W' (the name transfer passes), 'Y', 'K' "G", "gP" ("P0"/"P1"), and the variants
// handled below: a void 'D' marked 'c', 'O' with a signed amount, 'T' 'c' without a total, 'X' with
// three bytes, the 'R' payment kinds and a totalled receipt before its end.
const char* const kMnemonics[] = {"(LB", "(LD", "(LA", "(E", "LJ2", "LJ3", "LJ4", "LO4", "LF", "LN", "LP", "LR", "LH",
                                  "LT", "LM", "LG", "Lc", "Ln", "L",  "gP",  "r",   "e",   "W",   "Y",  "%r",  "%s",  "%c",  "gCh", "gC", "g0", "g1", "sFB",
                                  "sC", "t1", "tS", "BF", "B",  "Hi",  "Hk",  "Hn",  "KD",  "A",  "h",  "J",  "I",
                                  "C",  "D",  "d",  "R",  "S",  "Q",   "F",   "f",   "T",   "O",  "j",  "i",  "q",
                                  "E",  "V",  "Z",  "N",  "G",  "X",  "K"};

// These are the exact model numbers that get the alternative first byte in the 0x09 answer and
// that KV64Profile reports. Any other number, including 0, does not match.
bool KV64Model(int model) {
    return model == 2 || model == 21 || model == 24 || model == 25 || model == 31 || model == 40 || model == 50;
}

// Supplies the family when the constructor is given none. The tests run in order: 31 gives "FY",
// 41 gives "88" and 55 gives "MI". Anything else, such as 2 or 63, falls back to "26".
std::string FamilyFor(int model) {
    if (model == 30 || model == 31) return "FY";
    if (model >= 40 && model <= 43) return "88";
    if (model >= 50 && model <= 59) return "MI";
    return "26";
}

// Copies every byte from index from to the end, NULs and bytes above 0x7F included. A from at or
// past the end yields an empty string instead of an out-of-range iterator.
std::string Text(const std::vector<std::uint8_t>& b, std::size_t from = 0) {
    return from < b.size() ? std::string(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()) : std::string();
}

}  // namespace

// An empty family is derived from the model. The three properties are what "%r" reads before any
// "%s"/"%c" pair. "cutter.option" starting at "1" lets "sC" succeed until a test sets it to "0".
DravoSimulator::DravoSimulator(int model, const std::string& family) : RecordedFrames(10000) {
    m_id.model = model;
    m_id.family = family.empty() ? FamilyFor(model) : family;
    m_properties["cutter.option"] = "1";
    m_properties["printer.paper"] = "1";
    m_properties["graph.bhead_nonfiscal"] = "0";
}

// Stop runs here so serving ends before the simulator, which Start was handed by reference, is
// destroyed.
DravoSimulator::~DravoSimulator() { Stop(); }

// Opens the pty, attaches a SerialTap to its path (the source of HostLineEvents), then gives the
// pty and this simulator to a new ServedDevice. If OpenPty fails, the call returns false with
// error set and creates neither object.
bool DravoSimulator::StartOnPty(std::string& error) {
    auto pty = OpenPty(error);
    if (!pty) return false;
    m_tap = std::make_unique<dl::platform::SerialTap>(pty->path);
    m_served = std::make_unique<ServedDevice>();
    return m_served->Start(std::move(*pty), *this, error);
}

// No tap is created for TCP, so HostLineEvents stays empty in this mode.
bool DravoSimulator::StartOnTcp(std::string& error, std::uint32_t address, int port) {
    auto listener = ListenLoopback(port, error, address);
    if (!listener) return false;
    m_served = std::make_unique<ServedDevice>();
    return m_served->Start(std::move(*listener), *this, error);
}

// A second call finds both pointers null and does nothing more.
void DravoSimulator::Stop() {
    if (m_served) m_served->Stop();
    m_served.reset();
    m_tap.reset();
}

// Events exist only after StartOnPty; otherwise the list is empty.
std::vector<std::string> DravoSimulator::HostLineEvents() const {
    return m_tap ? m_tap->Events() : std::vector<std::string>();
}

// Before a start or after Stop these give an empty path and port 0.
std::string DravoSimulator::PtyPath() const { return m_served ? m_served->PtyPath() : std::string(); }
int DravoSimulator::TcpPort() const { return m_served ? m_served->TcpPort() : 0; }

// Drops any half-parsed frame so the next byte is read from Idle again; each call is counted for
// LineResets. Bytes already gathered in m_stray are kept.
void DravoSimulator::LineReset() {
    std::lock_guard lock(m_mutex);
    m_parse = Parse::Idle;
    m_raw.clear();
    m_body.clear();
    ++m_lineResets;
}

int DravoSimulator::Logos() const {
    std::lock_guard lock(m_mutex);
    return m_logos;
}
int DravoSimulator::LineResets() const {
    std::lock_guard lock(m_mutex);
    return m_lineResets;
}

// Turns the frames FramesSince yields for the m_reported mark into DescribeFrame text, one line
// per frame.
std::vector<std::string> DravoSimulator::TakeReport() {
    std::vector<std::string> lines;
    for (const auto& f : FramesSince(m_reported)) lines.push_back(DescribeFrame(f));
    return lines;
}

DravoIdentity DravoSimulator::Identity() const {
    std::lock_guard lock(m_mutex);
    return m_id;
}
void DravoSimulator::SetIdentity(const DravoIdentity& identity) {
    std::lock_guard lock(m_mutex);
    m_id = identity;
}
// Evaluated against the current identity, so a SetIdentity with another model changes the result.
bool DravoSimulator::KV64Profile() const {
    std::lock_guard lock(m_mutex);
    return KV64Model(m_id.model);
}

// Each generated setter only flips its flag under the lock. None resets related state, so
// SetReceiptOpen(true) leaves m_sum and m_totalled as they were, unlike the "C" command.
#define DRAVO_SETTER(name, field)            \
    void DravoSimulator::name(bool value) {  \
        std::lock_guard lock(m_mutex);       \
        field = value;                       \
    }
DRAVO_SETTER(SetReceiptOpen, m_receipt)
DRAVO_SETTER(SetPrintoutOpen, m_printout)
DRAVO_SETTER(SetInvoiceOpen, m_invoice)
DRAVO_SETTER(SetDrawerOpen, m_drawer)
DRAVO_SETTER(SetDocumentOpen, m_document)
DRAVO_SETTER(SetPaperOut, m_paperOut)
DRAVO_SETTER(SetNotIdle, m_notIdle)
DRAVO_SETTER(SetCoverOpen, m_cover)
DRAVO_SETTER(SetSwitchedOff, m_off)
DRAVO_SETTER(SetWideFooter, m_wideFooter)
DRAVO_SETTER(SetAlphanumericDisplay, m_alnumDisplay)
#undef DRAVO_SETTER

void DravoSimulator::SetDayOpen(bool open) {
    std::lock_guard lock(m_mutex);
    m_day = open;
}
bool DravoSimulator::DayOpen() const {
    std::lock_guard lock(m_mutex);
    return m_day;
}
// The sum is kept in the amount's digits with the separator dropped, so "12,50" adds 1250.
long DravoSimulator::ReceiptSum() const {
    std::lock_guard lock(m_mutex);
    return m_sum;
}
int DravoSimulator::ReceiptsEnded() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsEnded;
}
int DravoSimulator::DaysClosed() const {
    std::lock_guard lock(m_mutex);
    return m_daysClosed;
}
std::string DravoSimulator::Header() const {
    std::lock_guard lock(m_mutex);
    return m_header;
}
std::string DravoSimulator::Footers() const {
    std::lock_guard lock(m_mutex);
    return m_footers;
}
std::string DravoSimulator::Rates() const {
    std::lock_guard lock(m_mutex);
    return m_rates;
}
void DravoSimulator::SetRates(const std::string& twentyEight) {
    std::lock_guard lock(m_mutex);
    m_rates = twentyEight;
}
// Minutes of the day, hours * 60 + minutes, the way "I" sets the value and 0x0A and the day record
// split it.
int DravoSimulator::ClockMinutes() const {
    std::lock_guard lock(m_mutex);
    return m_clock;
}
void DravoSimulator::SetClockMinutes(int minutes) {
    std::lock_guard lock(m_mutex);
    m_clock = minutes;
}
// Record n's first 24 bytes are written counting down from offset 1000. n = 0 fills 1000..1023 and
// n = 1 fills 976..999. Bytes landing outside 0..1023 are skipped, so n = 42 starts at -8 and only
// its last 16 bytes are written.
void DravoSimulator::SetTaxRecord(int n, const Bytes& record) {
    std::lock_guard lock(m_mutex);
    const int at = 1000 - 24 * n;
    for (std::size_t i = 0; i < record.size() && i < 24; ++i)
        if (at + static_cast<int>(i) >= 0 && at + static_cast<int>(i) < 1024)
            m_taxArea[static_cast<std::size_t>(at) + i] = record[i];
}
// The record is padded with zeros or truncated to 96 bytes, the size "LH" answers with and
// "B"/"BF" write.
void DravoSimulator::AddFiscalRecord(const Bytes& record) {
    std::lock_guard lock(m_mutex);
    m_fiscalRecords.push_back(record);
    m_fiscalRecords.back().resize(96, 0);
}

bool DravoSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}
void DravoSimulator::InsertSheet() {
    std::lock_guard lock(m_mutex);
    m_sheet = true;
}
bool DravoSimulator::SheetInserted() const {
    std::lock_guard lock(m_mutex);
    return m_sheet;
}
bool DravoSimulator::InvoiceOpen() const {
    std::lock_guard lock(m_mutex);
    return m_invoice;
}
int DravoSimulator::InvoicesEnded() const {
    std::lock_guard lock(m_mutex);
    return m_invoicesEnded;
}
std::vector<std::string> DravoSimulator::InvoicePayments() const {
    std::lock_guard lock(m_mutex);
    return m_invoicePayments;
}
bool DravoSimulator::DrawerOpen() const {
    std::lock_guard lock(m_mutex);
    return m_drawer;
}
int DravoSimulator::DrawerPulses() const {
    std::lock_guard lock(m_mutex);
    return m_drawerPulses;
}
bool DravoSimulator::PrintoutOpen() const {
    std::lock_guard lock(m_mutex);
    return m_printout;
}
// Shows up as bit 0x02 of byte 0 in the 0x0A answer.
void DravoSimulator::SetModeBit(bool set) {
    std::lock_guard lock(m_mutex);
    m_modeBit = set;
}
// Sets 0x20 in byte 0 of the 0x0C status even when no receipt is open.
void DravoSimulator::SetReceiptPrinting(bool printing) {
    std::lock_guard lock(m_mutex);
    m_receiptPrinting = printing;
}
// Appear as byte 0 (0x20) and byte 19 (0x02) of the 'f' answer.
void DravoSimulator::SetPowerFlags(bool power, bool battery) {
    std::lock_guard lock(m_mutex);
    m_power = power;
    m_battery = battery;
}
void DravoSimulator::SetProperty(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_properties[name] = value;
}
std::string DravoSimulator::Property(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_properties.find(name);
    return it == m_properties.end() ? std::string() : it->second;
}
std::map<char, std::string> DravoSimulator::Display() const {
    std::lock_guard lock(m_mutex);
    return m_display;
}
std::vector<long> DravoSimulator::Deposits() const {
    std::lock_guard lock(m_mutex);
    return m_deposits;
}

// A compact form of the frames. Queries are written as '+' and two lowercase hex digits (0x0C
// gives "+0c"), commands by mnemonic (empty for an unknown one), and answers are left out.
std::vector<std::string> DravoSimulator::Trace() const {
    std::vector<std::string> out;
    for (const DravoFrame& f : Frames()) {
        char q[8];
        switch (f.kind) {
        case DravoFrame::Kind::Query:
            std::snprintf(q, sizeof q, "+%02x", f.query);
            out.push_back(q);
            break;
        case DravoFrame::Kind::Command: out.push_back(f.mnemonic); break;
        case DravoFrame::Kind::Stray: out.push_back("stray"); break;
        case DravoFrame::Kind::Broken: out.push_back("broken"); break;
        }
    }
    return out;
}

// The next `times` command frames are refused with `error` whatever their mnemonic, while queries
// pass. Finish checks the nth rule and the mnemonic rule first, so a frame they refuse does not
// use up this count.
void DravoSimulator::NakNext(int times, int error) {
    std::lock_guard lock(m_mutex);
    m_nakTimes = times;
    m_nakError = error;
}
// Every command with this mnemonic is refused for as long as it is set. An empty mnemonic turns
// the rule off.
void DravoSimulator::NakCommand(const std::string& mnemonic, int error) {
    std::lock_guard lock(m_mutex);
    m_nakMnemonic = mnemonic;
    m_nakMnemonicError = error;
}
// Counts only frames carrying this mnemonic. With nth = 3 the first two pass, the third is
// refused, and after that the rule is spent.
void DravoSimulator::NakNthCommand(const std::string& mnemonic, int nth, int error) {
    std::lock_guard lock(m_mutex);
    m_nakNthMnemonic = mnemonic;
    m_nakNthLeft = nth;
    m_nakNthError = error;
}
// The next command that would be answered with a bare ACK keeps the ACK back. The following
// `polls` 0x0C queries get a status answer and the one after them gets the ACK; with 0 the very
// first poll receives it. A negative value leaves the rule disarmed.
void DravoSimulator::LateAckAfterPolls(int polls) {
    std::lock_guard lock(m_mutex);
    m_lateAckPolls = polls;
}
// Cuts `missing` bytes off the next answer longer than 4 bytes, but never into the 4-byte header.
void DravoSimulator::ShortNextAnswer(int missing) {
    std::lock_guard lock(m_mutex);
    m_shortBy = missing;
}
// Replaces the next multi-byte answer with a data block of `length` 'x' bytes.
void DravoSimulator::OversizeNextAnswer(int length) {
    std::lock_guard lock(m_mutex);
    m_oversize = length;
}

// The whole chunk is parsed under one lock. Stray bytes before and after a frame in the same chunk
// pile up in m_stray and become a single Stray frame, recorded after that frame. If the chunk ends
// mid-frame, they wait for a later Feed that ends in Idle.
DravoSimulator::Bytes DravoSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        for (const std::uint8_t b : in) Take(b, out);
        if (!m_stray.empty() && m_parse == Parse::Idle) {
            DravoFrame f;
            f.kind = DravoFrame::Kind::Stray;
            f.raw = std::move(m_stray);
            // A moved-from vector is only valid but unspecified, so clearing it makes the next
            // chunk start from empty.
            m_stray.clear();
            m_frames.Add(std::move(f));
        }
    }
    // Waiters are woken only after the lock has been released.
    m_recorded.notify_all();
    return m_line.Pass(std::move(out));
}

// Take handles one byte. ESC '+' q is a query, and ESC 0x80 ... ESC 0x83 is a command. ESC
// followed by any other byte is Broken. Inside a body, ESC followed by anything but 0x83 keeps
// both bytes, which is how the ESC 0x81/0x82 separators reach the handlers. Bodies starting "(LD"
// switch to counted mode so that row data may contain ESC 0x83 without ending the frame.
void DravoSimulator::Take(std::uint8_t b, Bytes& out) {
    switch (m_parse) {
    case Parse::Idle:
        if (b == kEsc) {
            // m_raw restarts with this ESC, so it holds exactly the bytes of the frame being read.
            m_raw.assign(1, b);
            m_parse = Parse::Esc;
        } else {
            m_stray.push_back(b);
        }
        return;
    case Parse::Esc:
        m_raw.push_back(b);
        if (b == '+') {
            m_parse = Parse::Query;
        } else if (b == 0x80) {
            m_body.clear();
            m_parse = Parse::Body;
        } else {
            // The byte after ESC is swallowed rather than parsed again. In ESC ESC '+' 0x0C, the
            // second ESC is lost as Broken and '+' and 0x0C become stray bytes.
            DravoFrame f;
            f.kind = DravoFrame::Kind::Broken;
            f.raw = m_raw;
            m_frames.Add(std::move(f));
            m_parse = Parse::Idle;
        }
        return;
    case Parse::Query: {
        m_raw.push_back(b);
        DravoFrame f;
        f.kind = DravoFrame::Kind::Query;
        f.query = b;
        f.raw = m_raw;
        m_parse = Parse::Idle;
        // The parser is already back in Idle when Finish runs, so the byte after the query starts
        // a new frame.
        Finish(std::move(f), out);
        return;
    }
    case Parse::Body:
        m_raw.push_back(b);
        if (b == kEsc) {
            m_parse = Parse::BodyEsc;
            return;
        }
        m_body.push_back(b);
        // Checked only at the moment the body reaches three bytes, so only a body beginning with
        // "(LD" enters counted mode.
        if (m_body.size() == 3 && m_body[0] == '(' && m_body[1] == 'L' && m_body[2] == 'D') {
            // -2 and then -1 mark the two length bytes that still have to arrive.
            m_ldLeft = -2;
            m_parse = Parse::LdLength;
        }
        return;
    case Parse::BodyEsc:
        m_raw.push_back(b);
        if (b == 0x83) {
            DravoFrame f;
            f.kind = DravoFrame::Kind::Command;
            std::size_t length = 0;
            f.mnemonic = MnemonicOf(m_body, length);
            f.fields.assign(m_body.begin() + static_cast<std::ptrdiff_t>(length), m_body.end());
            f.raw = m_raw;
            m_parse = Parse::Idle;
            Finish(std::move(f), out);
            return;
        }
        m_body.push_back(kEsc);
        m_body.push_back(b);
        m_parse = Parse::Body;
        return;
    case Parse::LdLength:
        m_raw.push_back(b);
        m_body.push_back(b);
        if (m_ldLeft == -2) {
            m_ldLeft = -1;
        } else {
            // The length is big-endian in body bytes 3 and 4: 0x00 0x05 means five data bytes. A
            // length of 0 goes straight back to Body.
            m_ldLeft = m_body[3] * 256 + m_body[4];
            m_parse = m_ldLeft ? Parse::LdData : Parse::Body;
        }
        return;
    case Parse::LdData:
        m_raw.push_back(b);
        m_body.push_back(b);
        // Data bytes are counted, not scanned for ESC. After the last one, Body resumes and a
        // following ESC 0x83 ends the frame.
        if (--m_ldLeft == 0) m_parse = Parse::Body;
        return;
    }
}

// The first entry of kMnemonics that prefixes the body wins, so the table's order decides. "BF" is
// found before "B", and "LJ31" reads as "LJ3" with field "1". A body matching nothing gets an
// empty mnemonic with length 0, making every byte a field, and Command refuses it.
std::string DravoSimulator::MnemonicOf(const Bytes& body, std::size_t& length) const {
    const std::string text = Text(body);
    for (const char* m : kMnemonics) {
        const std::string mn = m;
        if (text.compare(0, mn.size(), mn) == 0) {
            length = mn.size();
            return mn;
        }
    }
    length = 0;
    return {};
}

// Builds ESC 'r', the big-endian two-byte length, then the data. Three bytes become 1B 72 00 03
// followed by the data. DescribeFrame subtracts this 4-byte header when counting.
DravoSimulator::Bytes DravoSimulator::Data(const Bytes& data) {
    Bytes out;
    out.reserve(4 + data.size());
    out.push_back(kEsc);
    out.push_back('r');
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    for (const std::uint8_t b : data) out.push_back(b);
    return out;
}

// Finish answers one frame. When switched off, the frame is recorded with no answer and nothing is
// sent. Otherwise the rules are tried in order: a held ACK, the nth-command NAK, the mnemonic NAK,
// the NAK counter, then the real handler. An error from any of them turns the answer into a single
// NAK and is stored for the 0x09 and 'e' queries.
void DravoSimulator::Finish(DravoFrame&& frame, Bytes& out) {
    if (m_off) {
        m_frames.Add(std::move(frame));
        return;
    }
    Bytes answer;
    int error = 0;
    // Only 0x0C counts as a poll while an ACK is held. Other queries are answered normally and use
    // up nothing.
    const bool statusPoll = frame.kind == DravoFrame::Kind::Query && frame.query == 0x0C;
    if (statusPoll && m_pollsLeft >= 0) {
        // A command's ACK held back: the status answers while the printer "works", then the ACK.
        if (m_pollsLeft == 0) {
            answer = {kAck};
            m_pollsLeft = -1;
        } else {
            --m_pollsLeft;
            answer = Query(0x0C, error);
        }
    } else if (frame.kind == DravoFrame::Kind::Command && m_nakNthLeft > 0 && frame.mnemonic == m_nakNthMnemonic &&
               --m_nakNthLeft == 0) {
        error = m_nakNthError;
        answer = {kNak};
    } else if (frame.kind == DravoFrame::Kind::Command && !m_nakMnemonic.empty() &&
               frame.mnemonic == m_nakMnemonic) {
        error = m_nakMnemonicError;
        answer = {kNak};
    } else if (frame.kind == DravoFrame::Kind::Command && m_nakTimes > 0) {
        --m_nakTimes;
        error = m_nakError;
        answer = {kNak};
    } else if (frame.kind == DravoFrame::Kind::Command) {
        answer = Command(frame.mnemonic, frame.fields, error);
        // Only a bare ACK is held; data answers and NAKs are sent at once. The frame records the
        // ACK, but nothing goes out now.
        if (m_lateAckPolls >= 0 && answer == Bytes{kAck}) {
            m_pollsLeft = m_lateAckPolls;
            m_lateAckPolls = -1;
            frame.answer = answer;
            m_frames.Add(std::move(frame));
            return;
        }
    } else {
        answer = Query(frame.query, error);
    }
    // A NAK carries no code. The host learns the code through the 0x09 or 'e' query.
    if (error) {
        m_lastError = error;
        answer = {kNak};
    }
    // Size above 1 means a data block, since ACK and NAK are one byte long.
    if (answer.size() > 1 && m_oversize > 0) {
        Bytes data(static_cast<std::size_t>(m_oversize), 'x');
        answer = Data(data);
        m_oversize = 0;
    }
    if (answer.size() > 4 && m_shortBy > 0) {
        // For a 10-byte answer with 20 bytes to drop, min(6, 20) = 6 bytes go, leaving only the
        // header, whose length still claims 6.
        answer.resize(answer.size() - std::min<std::size_t>(answer.size() - 4, static_cast<std::size_t>(m_shortBy)));
        m_shortBy = 0;
    }
    frame.answer = answer;
    frame.error = error;
    m_frames.Add(std::move(frame));
    out.insert(out.end(), answer.begin(), answer.end());
}

// Answers one-byte queries. An unknown one sets kErrUnknown and returns nothing, which Finish
// turns into a NAK.
DravoSimulator::Bytes DravoSimulator::Query(std::uint8_t q, int& error) {
    const bool kv64 = KV64Model(m_id.model);
    switch (q) {
    case 0x09: {
        // For a KV64Model with no sheet, not idle and out of paper: 0x60 | 0x80 = 0xE0, then (0xE0
        // & ~0x60) | 0x0F = 0x8F.
        std::uint8_t b0 = kv64 ? (m_sheet ? 0x40 : 0x60) : 0x00;
        if (m_notIdle) b0 = static_cast<std::uint8_t>(b0 | (kv64 ? 0x80 : 0x20));
        if (m_paperOut) b0 = static_cast<std::uint8_t>((b0 & ~0x60) | 0x0F);
        const Bytes a = Data({b0, static_cast<std::uint8_t>(m_lastError)});
        // Reading 0x09 clears the stored error; the 'e' query reports it without clearing it.
        m_lastError = 0;
        return a;
    }
    case 0x0A: {
        // 74 bytes. Byte 0 holds the document flags, byte 1 display options, 2..19 the digits
        // below, 20..25 stay '0', and 26..29 hold the closed-day count.
        Bytes r(74, 0);
        r[0] =
            static_cast<std::uint8_t>((m_receipt ? 0x08 : 0) | (m_document ? 0x20 : 0) | (m_printout ? 0x80 : 0));
        r[1] = static_cast<std::uint8_t>((m_wideFooter ? 0x10 : 0) | (m_alnumDisplay ? 0x02 : 0));
        for (int i = 2; i < 26; ++i) r[static_cast<std::size_t>(i)] = '0';
        if (m_day) r[0] |= 0x04;
        if (m_modeBit) r[0] |= 0x02;
        char digits[32];
        // Minutes come before hours. A clock of 605 with 42 receipts ended gives "00" "05" "10"
        // "151226" "000042", exactly 18 characters.
        std::snprintf(digits, sizeof digits, "00%02d%02d151226%06d", m_clock % 60, m_clock / 60,
                      m_receiptsEnded % 1000000);
        for (int i = 0; i < 18; ++i) r[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(digits[i]);
        std::snprintf(digits, sizeof digits, "%04d", m_daysClosed % 10000);
        for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(26 + i)] = static_cast<std::uint8_t>(digits[i]);
        return Data(r);
    }
    case 0x0B: return Data({static_cast<std::uint8_t>(m_drawer ? 1 : 0)});
    // Also the answer that held-ACK polls receive before the ACK.
    case 0x0C: {
        Bytes s(8, 0);
        s[0] = m_receipt || m_receiptPrinting ? 0x20 : 0;
        s[4] = static_cast<std::uint8_t>((m_cover ? 0x20 : 0) | (m_drawer ? 0x04 : 0));
        s[6] = m_paperOut ? 0x0C : 0;
        return Data(s);
    }
    case 0x07: return Data({static_cast<std::uint8_t>(m_invoice ? 1 : 0), 0, 0, 0, 0, 0, 0});
    // Four identity fields, each followed by ';', so empty fields give ";;".
    case 'v': {
        const std::string t = m_id.family + ";" + m_id.variant + ";" + m_id.edition + ";" + m_id.firmware + ";";
        return Data(Bytes(t.begin(), t.end()));
    }
    case '6': return Data({0, 0, 2, 4});
    case 'e': return Data({0, static_cast<std::uint8_t>(m_lastError)});
    case 'o': return Data({'o', 'k'});
    case 'f': {
        Bytes p(20, 0);
        p[0] = m_power ? 0x20 : 0;
        p[19] = m_battery ? 0x02 : 0;
        return Data(p);
    }
    default: error = kErrUnknown; return {};
    }
}

// With model 31, only "12.50" passes. Other models take both "12,50" and "12.50". "1250" has no
// separator, ",50" has it at position 0, "1,2,50" has four characters after the first ',', and
// "-1.00" contains a non-digit, so all three fail.
bool DravoSimulator::AmountOk(const std::string& text) const {
    // Digits, one separator (the model's, or '.') and two decimals.
    const char own = m_id.model == 30 || m_id.model == 31 ? '.' : ',';
    const auto sep = text.find_first_of(std::string(1, own) + ".");
    if (sep == std::string::npos || sep == 0 || text.size() - sep != 3) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != sep && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// Adds up the digits only, skipping separators and signs: "12,50" gives 1250 and "-3.00" gives
// 300. Callers apply any sign themselves.
long DravoSimulator::AmountOf(const std::string& text) const {
    long v = 0;
    for (const char c : text)
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    return v;
}

// The fiscal receipt and day: begin, lines with the running sum, subtotal, total, closing lines, end,
// cancel, day closing, header, footers, rates and clock. An empty answer with no error: not handled.
DravoSimulator::Bytes DravoSimulator::ReceiptCommand(const std::string& m, const std::string& f, int& error) {
    const Bytes ack = {kAck};
    const auto refuse = [&](int e) {
        error = e;
        return Bytes{};
    };
    // Being newer decides the "R" line limit, the 28-character rates for "KD" and whether "LN" is
    // served.
    const bool newer = (m_id.model >= 50 && m_id.model <= 59) || m_id.model == 63 || m_id.model == 64 ||
                       m_id.model == 67 || (m_id.model >= 69 && m_id.model <= 74);
    // Opening a receipt also opens the day and zeroes the sum, the per-letter totals and the "R"
    // count.
    if (m == "C") {
        if (m_receipt) return refuse(kErrOrder);
        m_receipt = true;
        m_day = true;
        m_totalled = false;
        m_sum = 0;
        for (long& l : m_letters) l = 0;
        m_rLines = 0;
        m_nativeLines = false;
        return ack;
    }
    // Fields: text, a NUL, ESC 0x81, the amount block, ESC 0x82 and the tax letter as the very
    // last byte. The letter indexes m_letters.
    if (m == "D" || m == "d") {
        if (!m_receipt || m_totalled) return refuse(kErrOrder);
        const auto nul = f.find('\0');
        const auto open = f.find("\x1B\x81");
        const auto marker = f.rfind("\x1B\x82");
        if (nul == std::string::npos || open == std::string::npos || marker == std::string::npos || open < nul ||
            marker < open || f.size() != marker + 3)
            return refuse(kErrRange);
        const char letter = f[marker + 2];
        if (letter < 'A' || letter > 'G') return refuse(kErrTaxLetter);
        std::string block = f.substr(open + 2, marker - open - 2);
        long sign;
        if (m == "D") {
            // libquorra voids a line with "c-", the native set with a bare 'c'.
            if (block.compare(0, 2, "c-") == 0) sign = -1, block = block.substr(2);
            else if (block.compare(0, 1, "c") == 0) sign = -1, block = block.substr(1);
            else if (block.compare(0, 1, "a") == 0) sign = 1, block = block.substr(1);
            else return refuse(kErrRange);
        } else {
            // For 'd', the mark between the NUL and ESC 0x81 combines with the block's first
            // letter. ('A', "a") and ('U', "c") subtract, while ('U', "a") and ('A', "c") add.
            const std::string kindMark = f.substr(nul + 1, open - nul - 1);
            if ((kindMark != "a" && kindMark != "c") || block.empty() || (block[0] != 'A' && block[0] != 'U'))
                return refuse(kErrRange);
            const bool applied = kindMark == "a";
            sign = (block[0] == 'A') == applied ? -1 : 1;
            block = block.substr(1);
        }
        if (!AmountOk(block)) return refuse(kErrRange);
        // The native driver's sale line: the quantity right after the name's NUL and CR LF (libquorra
        // pads its calculation with spaces, or ends the name there).
        if (m == "D" && f.size() > nul + 3 && f.compare(nul + 1, 2, "\n\r") == 0 && f[nul + 3] >= '0' &&
            f[nul + 3] <= '9')
            m_nativeLines = true;
        const long v = sign * AmountOf(block);
        // The sum may never go below zero. Subtracting 5,00 from a sum of 3,00 is refused and
        // changes nothing.
        if (m_sum + v < 0) return refuse(kErrRange);
        m_sum += v;
        m_letters[letter - 'A'] += v;
        return ack;
    }
    // Only the format is checked; "Q" changes no state.
    if (m == "Q") {
        if (!m_receipt) return refuse(kErrOrder);
        if (f.size() < 3 || f.compare(0, 2, "\x1B\x81") != 0 || !AmountOk(f.substr(2))) return refuse(kErrRange);
        return ack;
    }
    if (m == "F") {
        if (!m_receipt || m_totalled) return refuse(kErrOrder);
        if (f.size() < 4 || f.compare(0, 2, "\x1B\x81") != 0 || f.back() != '%' || !AmountOk(f.substr(2, f.size() - 3)))
            return refuse(kErrRange);
        // AmountOf ignores the '%', so "10,00%" gives 1000. Anything above 10000 is refused.
        const long pct = AmountOf(f.substr(2));
        if (pct > 10000) return refuse(kErrRange);
        m_sum = 0;
        for (long& l : m_letters) {
            // The cut is rounded half away from zero: a letter total of 1234 at 1000 gives
            // (1234000 + 5000) / 10000 = 123, leaving 1111. The sum is then rebuilt from the
            // letters.
            const long cut = (l * pct + (l >= 0 ? 5000 : -5000)) / 10000;
            l -= cut;
            m_sum += l;
        }
        return ack;
    }
    if (m == "T") {
        // The format is checked before the order, so a malformed "T" reports kErrRange even with
        // no receipt open.
        if (f.size() < 3 || f.compare(0, 2, "\x1B\x81") != 0 || (f[2] != 'c' && f[2] != 'a')) return refuse(kErrRange);
        if (!m_receipt) return refuse(kErrOrder);
        // A cancel needs no total (the native set sends 'c' alone).
        if (f[2] == 'c' && f.size() == 3) {
            m_receipt = false;
            m_totalled = false;
            return ack;
        }
        if (!AmountOk(f.substr(3))) return refuse(kErrRange);
        if (f[2] == 'c') {
            m_receipt = false;
            m_totalled = false;
            return ack;
        }
        // A second total on the same receipt is refused.
        if (m_totalled) return refuse(kErrOrder);
        // The native driver sends the host's total, not one the printer can check against its lines.
        if (!m_nativeLines && AmountOf(f.substr(3)) != m_sum) return refuse(kErrRange);
        m_totalled = true;
        return ack;
    }
    // Newer models allow 15 lines per receipt, or 35 from model 69 on. Model 63 therefore gets 15
    // and model 70 gets 35.
    if (m == "R") {
        if (!m_receipt || !m_totalled) return refuse(kErrOrder);
        if (newer) {
            const int limit = m_id.model >= 69 ? 35 : 15;
            if (m_rLines >= limit) return refuse(kErrRange);
        }
        if (f.empty()) return refuse(kErrRange);
        ++m_rLines;
        return ack;
    }
    // Only this path counts a receipt as ended; cancels and the native "e" do not.
    if (m == "E") {
        if (!m_receipt || !m_totalled) return refuse(kErrOrder);
        m_receipt = false;
        m_totalled = false;
        ++m_receiptsEnded;
        return ack;
    }
    // "B" needs an open day, while "BF" also closes when none is open. Both refuse during a
    // receipt.
    if (m == "B" || m == "BF") {
        if (m_receipt) return refuse(kErrOrder);
        if (!m_day && m == "B") return refuse(kErrOrder);
        m_day = false;
        ++m_daysClosed;
        // The day record: written, type 'P', the day number and date in BCD, the XOR check byte.
        const auto bcd = [](int v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
        Bytes rec(96, 0);
        rec[0] = 0x80;
        rec[1] = 'P';
        rec[2] = bcd(m_daysClosed / 100);
        rec[3] = bcd(m_daysClosed % 100);
        rec[4] = bcd(m_clock / 60);
        rec[5] = bcd(m_clock % 60);
        rec[6] = bcd(15);
        rec[7] = bcd(12);
        rec[8] = bcd(126 % 100);
        // Bytes 0 and 1 are left out of the check byte.
        for (int i = 2; i <= 94; ++i) rec[95] ^= rec[static_cast<std::size_t>(i)];
        m_fiscalRecords.push_back(rec);
        return ack;
    }
    // The header can only be replaced while the day is closed.
    if (m == "h" || m == "A") {
        if (m_day) return refuse(kErrOrder);
        m_header = f;
        return ack;
    }
    if (m == "tS") {
        m_footers = f;
        return ack;
    }
    if (m == "KD") {
        if (m_day || m_receipt) return refuse(kErrOrder);
        const std::size_t count = newer ? 28 : 24;
        if (f.size() != count) return refuse(kErrRange);
        for (std::size_t i = 0; i < count; i += 4) {
            const std::string r = f.substr(i, 4);
            const bool digits = std::all_of(r.begin(), r.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits && r != "====" && r != "????") return refuse(kErrRange);
        }
        m_rates = f + (newer ? "" : "====");
        return ack;
    }
    if (m == "LN") {
        if (!newer) return refuse(kErrUnknown);
        int defined = 0;
        for (int k = 0; k < 7; ++k)
            if (m_rates.compare(static_cast<std::size_t>(4 * k), 4, "????") != 0) defined = k + 1;
        std::string t = std::string(1, static_cast<char>('0' + defined)) + m_rates;
        return Data(Bytes(t.begin(), t.end()));
    }
    // "L" 'J' and a record number; records 2-4 read as the mnemonics "LJ2" to "LJ4" do.
    // "L" 'J' and a block number of the tax area; blocks 2-4 read as the mnemonics "LJ2" to "LJ4" do.
    const auto blockOf = [&](int n) { return Bytes(m_taxArea.begin() + 32 * n, m_taxArea.begin() + 32 * n + 32); };
    // Only a bare "LJ2"..."LJ4" with no further fields takes this path. A stored block is returned
    // if any of its bytes is non-zero.
    const bool numberRead = (m == "LJ2" || m == "LJ3" || m == "LJ4") && f.empty();
    if (numberRead) {
        const Bytes block = blockOf(m[2] - '0');
        if (std::any_of(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; })) return Data(block);
        // The serial number ("LJ2") or the taxpayer number ("LJ3", "LJ4"): byte 1 names the record.
        std::string t = std::string(1, '\0') + m[2] + (m == "LJ2" ? "ABC12345678" : "123-456-78-90");
        // The text is padded with spaces to a full 32-byte block.
        t.resize(32, ' ');
        return Data(Bytes(t.begin(), t.end()));
    }
    const bool lj = m == "LJ2" || m == "LJ3" || m == "LJ4";
    if (m == "L" || lj) {
        const std::string number = lj ? "J" + m.substr(2) + f : f;  // "LJ31" is block 31
        if (number.size() < 2 || number[0] != 'J' || number.find_first_not_of("0123456789", 1) != std::string::npos)
            return refuse(kErrRange);
        // "L" with "J7" reads block 7. "LJ2" with "x" becomes "J2x" and fails the digit test.
        // Numbers above 31 are refused.
        const int n = std::atoi(number.c_str() + 1);
        if (n > 31) return refuse(kErrRange);
        return Data(blockOf(n));
    }
    // An index past the stored records yields 96 zero bytes, not an error.
    if (m == "LH") {
        if (f.empty() || f.find_first_not_of("0123456789") != std::string::npos) return refuse(kErrRange);
        const auto n = static_cast<std::size_t>(std::atoi(f.c_str()));
        return Data(n < m_fiscalRecords.size() ? m_fiscalRecords[n] : Bytes(96, 0));
    }
    if (m == "I") {
        // Seconds, minutes, hours; day, month, year. Refused while a day is open or more than an hour away.
        int sec = 0, mi = 0, ho = 0, d = 0, mo = 0, y = 0;
        // Only minutes and hours are range-checked and used; seconds and the date are parsed but
        // ignored.
        if (std::sscanf(f.c_str(), "%2d,%2d,%2d;%2d,%2d,%2d", &sec, &mi, &ho, &d, &mo, &y) != 6 || mi > 59 || ho > 23)
            return refuse(kErrRange);
        if (m_day) return refuse(kErrOrder);
        const int wanted = ho * 60 + mi;
        int diff = wanted - m_clock;
        if (diff < 0) diff = -diff;
        // With the clock at 600, a request for 11:30 (690) differs by 90 and is refused. The
        // difference does not wrap, so 23:50 to 00:10 is 1420 apart.
        if (diff > 60) return refuse(kErrRange);
        m_clock = wanted;
        return ack;
    }
    // An empty answer with no error tells Command to keep looking.
    return {};
}

// The invoice the printer keeps ("V" and a sub-command), and the invoice payment record ("V", two texts
// each ended by LF, then 'c' or 'a') outside an invoice.
DravoSimulator::Bytes DravoSimulator::InvoiceCommand(const std::string& f, const Bytes& fields, int& error) {
    const Bytes ack = {kAck};
    const auto refuse = [&](int e) {
        error = e;
        return Bytes{};
    };
    if (f.empty()) return refuse(kErrRange);
    const char sub = f[0];
    const std::string text = f.substr(1);
    // Example: "12\n34\nc" has exactly two LFs, an LF before the last byte and ends in 'c', so it
    // counts as a payment record.
    const bool payment = std::count(f.begin(), f.end(), '\n') == 2 && f.size() >= 3 && f[f.size() - 2] == '\n' &&
                         (f.back() == 'c' || f.back() == 'a');
    // A payment record is taken only outside an invoice; inside one, the same bytes go through the
    // sub-command switch.
    if (!m_invoice && sub != 'C' && payment) {
        m_invoicePayments.push_back(f);
        return ack;
    }
    if (sub == 'C') {
        if (!text.empty()) return refuse(kErrRange);
        // An invoice cannot open while another invoice or a receipt is open.
        if (m_invoice || m_receipt) return refuse(kErrOrder);
        m_invoice = true;
        m_invoiceLines = 0;
        m_invoiceTotalled = false;
        return ack;
    }
    if (!m_invoice) return refuse(kErrOrder);
    switch (sub) {
    case 'n':
    case 'j':
    case 't':
        return text.empty() ? refuse(kErrRange) : ack;
    case 'i': {
        // At most 6 lines of 40, 300 characters.
        if (text.empty() || text.size() > 300 || std::count(text.begin(), text.end(), '\n') > 5) return refuse(kErrRange);
        std::size_t at = 0;
        for (;;) {
            const auto lf = text.find('\n', at);
            // Each LF-separated segment may hold 40 characters; a 41-character segment anywhere is
            // refused.
            if ((lf == std::string::npos ? text.size() : lf) - at > 40) return refuse(kErrRange);
            if (lf == std::string::npos) break;
            at = lf + 1;
        }
        return ack;
    }
    case 'D': {
        // Name (up to 20) [LF code], ESC 0x81, unit LF quantity LF price, ESC 0x82, 'a', value, tax letter.
        const auto p1 = f.find("\x1B\x81"), p2 = f.find("\x1B\x82");
        if (m_invoiceTotalled || p1 == std::string::npos || p2 == std::string::npos || p2 < p1) return refuse(kErrRange);
        // The name runs from after the sub-command to the first LF or ESC 0x81, whichever comes
        // first. With no LF, min picks p1.
        const std::string name = f.substr(1, std::min(f.find('\n'), p1) - 1);
        const std::string tail = f.substr(p2 + 2);
        // The tail after ESC 0x82 must be 'a', a value and the tax letter. The value itself is not
        // checked.
        if (name.empty() || name.size() > 20 || tail.size() < 3 || tail[0] != 'a') return refuse(kErrRange);
        if (tail.back() < 'A' || tail.back() > 'G') return refuse(kErrTaxLetter);
        ++m_invoiceLines;
        return ack;
    }
    case 'T':
        // A total needs at least one accepted "D" line.
        if (m_invoiceLines == 0) return refuse(kErrOrder);
        if (text.empty()) return refuse(kErrRange);
        m_invoiceTotalled = true;
        return ack;
    case 'o':
        if (!m_invoiceTotalled) return refuse(kErrOrder);
        return ack;
    case 'R':
        if (!m_invoiceTotalled) return refuse(kErrOrder);
        return text.size() >= 2 && (text[0] == 'N' || text[0] == 'a') ? ack : refuse(kErrRange);
    // Ending an invoice also takes the sheet out, so SheetInserted turns false.
    case 'E':
        if (!text.empty()) return refuse(kErrRange);
        if (!m_invoiceTotalled) return refuse(kErrOrder);
        m_invoice = false;
        m_sheet = false;
        ++m_invoicesEnded;
        return ack;
    // Abandoning clears only the open flag; no count changes and the sheet stays in.
    case 'a':
        if (!text.empty()) return refuse(kErrRange);
        m_invoice = false;
        return ack;
    default: (void)fields; return refuse(kErrUnknown);
    }
}

DravoSimulator::Bytes DravoSimulator::Command(const std::string& m, const Bytes& fields, int& error) {
    const Bytes ack = {kAck};
    // f is the text view. The raw fields are compared wherever a byte above 0x7F matters, because
    // char may be signed.
    const std::string f = Text(fields);
    // Mnemonics ReceiptCommand handles never reach the checks below; only its empty, error-free
    // answer falls through.
    if (Bytes b = ReceiptCommand(m, f, error); !b.empty() || error) return b;
    if (m.empty()) {
        error = kErrUnknown;
        return {};
    }
    // The model and sub-model are each sent as a single byte.
    if (m == "LF") return Data({0, 0, static_cast<std::uint8_t>(m_id.model), 0, static_cast<std::uint8_t>(m_id.subModel)});
    // The native driver's reads and commands.
    if (m == "LN") {
        // Byte 0, then slots A-G as four characters each: a rate in hundredths, "????" unused,
        // "====" the slot lines select with the rate -1.
        const std::string t = std::string("N2300080005000000") + "????" + "????" + "====";
        return Data(Bytes(t.begin(), t.end()));
    }
    if (m == "LP") {
        const std::string t = "ABC12345678";
        return Data(Bytes(t.begin(), t.end()));
    }
    if (m == "LG") {
        // Hours, minutes, day, month, year, then the weekday.
        const std::string t = "14301512263";
        return Data(Bytes(t.begin(), t.end()));
    }
    // Accepted while a receipt is open or totalled. The fields must start 'c', ESC 0x81 and
    // contain ESC 0x82. Nothing changes.
    if (m == "r") {
        if (!m_receipt && !m_totalled) {
            error = kErrOrder;
            return {};
        }
        if (f.size() < 3 || f[0] != 'c' || fields[1] != kEsc || fields[2] != 0x81 ||
            f.find("\x1B\x82") == std::string::npos) {
            error = kErrRange;
            return {};
        }
        return ack;
    }
    // Closes the receipt after checking only the amount. It needs no total and does not count a
    // receipt as ended, unlike "E".
    if (m == "e") {
        if (!m_receipt && !m_totalled) {
            error = kErrOrder;
            return {};
        }
        if (!AmountOk(f)) {
            error = kErrRange;
            return {};
        }
        m_receipt = false;
        m_totalled = false;
        return ack;
    }
    if (m == "W") {
        // Accepts "a1" through "a8", anything starting with 'b', or exactly "c".
        const bool pass = f.size() == 2 && f[0] == 'a' && f[1] >= '1' && f[1] <= '8';
        if (!pass && (f.empty() || (f[0] != 'b' && f != "c"))) {
            error = kErrRange;
            return {};
        }
        return ack;
    }
    if (m == "gP" || m == "K") {
        if (m == "gP" ? f != "0" && f != "1" : f != "G") {
            error = kErrRange;
            return {};
        }
        return ack;
    }
    if (m == "Lc") {
        const std::string t = "software.product\nKV-" + m_id.family + "\n";
        return Data(Bytes(t.begin(), t.end()));
    }
    if (m == "Ln") {
        const std::string t = "SKLEP\nUL. PROSTA 1\n";
        return Data(Bytes(t.begin(), t.end()));
    }
    // ESC 0x81 and the property name. An unknown name gives an empty data block, not an error.
    if (m == "%r") {
        if (f.size() < 3 || fields[0] != kEsc || fields[1] != 0x81) {
            error = kErrRange;
            return {};
        }
        const auto it = m_properties.find(f.substr(2));
        const std::string v = it == m_properties.end() ? std::string() : it->second;
        return Data(Bytes(v.begin(), v.end()));
    }
    if (m == "%s") {
        const auto lf = f.find('\n');
        if (f.size() < 3 || fields[0] != kEsc || fields[1] != 0x81 || lf == std::string::npos) {
            error = kErrRange;
            return {};
        }
        // Staged values stay invisible to "%r" and Property until "%c". A later "%s" for the same
        // name replaces the staged value.
        m_pendingProperties[f.substr(2, lf - 2)] = f.substr(lf + 1);
        return Data({});
    }
    if (m == "%c") {
        // Commits every staged value at once and empties the stage.
        for (const auto& [k, v] : m_pendingProperties) m_properties[k] = v;
        m_pendingProperties.clear();
        return Data({});
    }
    if (m == "V") return InvoiceCommand(f, fields, error);
    if (m == "Z") {
        if (f.size() < 4) {
            error = kErrRange;
            return {};
        }
        const std::string form = f.substr(0, 2), line = f.substr(2, 2);
        // Form "00" with line "FF" closes any printout.
        if (form == "00" && line == "FF") {
            m_printout = false;
            m_form.clear();
            return ack;
        }
        // Line "01" starts a form only when no printout is open; any other line needs that same
        // form open. "0101" opens form 01, "0102" continues it, and "0201" meanwhile is refused.
        if (line == "01" ? m_printout : !m_printout || form != m_form) {
            error = kErrOrder;
            return {};
        }
        m_printout = true;
        m_form = form;
        return ack;
    }
    if (m == "N") {
        m_printout = false;
        m_sheet = false;
        m_form.clear();
        return ack;
    }
    if (m == "LT") {
        // A counter: two bytes, then ten digits.
        const std::string t = std::string(2, '\0') + std::string(9, '0') + (f == "day_n.inv_clos" ? "3" : "0");
        return Data(Bytes(t.begin(), t.end()));
    }
    if (m == "LO4") return Data({0, 0, 0, 4, 0, 0});
    if (m == "LR") {
        const std::string t = "123-456-78-90";
        return Data(Bytes(t.begin(), t.end()));
    }
    if (m == "LM") {
        // Seven fields of ten characters, signed decimals: 0, 11, 22, -33, 44, 55, 66.
        std::string t;
        for (int i = 0; i < 7; ++i) {
            char field[16];
            std::snprintf(field, sizeof field, "%10d", i == 3 ? -33 : 11 * i);
            t += field;
        }
        return Data(Bytes(t.begin(), t.end()));
    }
    if (m == "G") {
        if (f.size() < 3 || fields[0] != kEsc || fields[1] != 0x81 || f[2] < '0' || f[2] > '3') {
            error = kErrRange;
            return {};
        }
        m_display[f[2]] = f.substr(3);
        return ack;
    }
    if (m == "X") {
        // Only these three byte sequences are accepted. The drawer stays open until
        // SetDrawerOpen(false).
        if (fields != Bytes{30, 70} && fields != Bytes{1, 1, 1} && fields != Bytes{1, 2}) {
            error = kErrRange;
            return {};
        }
        m_drawer = true;
        ++m_drawerPulses;
        return ack;
    }
    if (m == "q") {
        // Type, symbology A-K, ':', type, a digit, ':', height 0-100, ':', width 0-100, ':', the data.
        const auto number = [](const std::string& t) {
            return !t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string::npos &&
                   std::atoi(t.c_str()) <= 100;
        };
        // c1 is searched from index 6, where the height starts.
        const auto c1 = f.find(':', 6), c2 = c1 == std::string::npos ? c1 : f.find(':', c1 + 1);
        const bool ok = f.size() > 6 && std::string("JRB01").find(f[0]) != std::string::npos && f[1] >= 'A' &&
                        f[1] <= 'K' && f[2] == ':' && std::string("NUDB").find(f[3]) != std::string::npos &&
                        f[4] >= '0' && f[4] <= '9' && f[5] == ':' && c2 != std::string::npos &&
                        number(f.substr(6, c1 - 6)) && number(f.substr(c1 + 1, c2 - c1 - 1)) && c2 + 1 < f.size();
        if (!ok) {
            error = kErrRange;
            return {};
        }
        return ack;
    }
    if (m == "sC") {
        const auto it = m_properties.find("cutter.option");
        // Refused only when the property is exactly "0"; a missing property accepts.
        if (it != m_properties.end() && it->second == "0") {
            error = kErrUnknown;
            return {};
        }
        return ack;
    }
    if (m == "j") {
        // Firmware strings are compared character by character, so "2.03.0001" passes the first
        // test and "2.02.9999" fails it.
        const bool takes = (m_id.family == "26" && m_id.firmware.compare("2.03.0000") >= 0) ||
                           (m_id.model >= 69 && m_id.model <= 74 && m_id.firmware.compare("2.04.0000") >= 0);
        if (!takes) {
            error = kErrUnknown;
            return {};
        }
        return ack;
    }
    if (m == "O") {
        // ESC 0x81, 'a' or 'c', ESC 0x82, [-]units '.' two digits.
        const bool framed = f.size() >= 9 && fields[0] == kEsc && fields[1] == 0x81 && (f[2] == 'a' || f[2] == 'c') &&
                            fields[3] == kEsc && fields[4] == 0x82;
        std::string amount = framed ? f.substr(5) : std::string();
        const bool minus = !amount.empty() && amount[0] == '-';
        if (minus) amount = amount.substr(1);
        const auto dot = amount.find('.');
        const bool ok = framed && dot != std::string::npos && dot > 0 && amount.size() == dot + 3 &&
                        amount.find_first_not_of("0123456789", 0) == dot &&
                        amount.find_first_not_of("0123456789", dot + 1) == std::string::npos;
        if (!ok) {
            error = kErrRange;
            return {};
        }
        const long value = AmountOf(amount);
        // Either 'c' or a leading '-' makes the deposit negative, and both together still give a
        // negative value: 'a' with "-12.50" records -1250. Only '.' is accepted as separator here.
        m_deposits.push_back(f[2] == 'c' || minus ? -value : value);
        return ack;
    }
    if (m == "sFB") {
        if (f.size() != 1 || f[0] < '0' || f[0] > '9') {
            error = kErrRange;
            return {};
        }
        return ack;
    }
    if (m == "(LB" || m == "(LD" || m == "(LA") {
        // A successful logo step answers with an empty data block (1B 72 00 00), not an ACK.
        if (!LogoCommand(m, fields)) {
            error = kErrRange;
            return {};
        }
        return Data({});
    }
    // Any other recognised mnemonic is accepted with ACK without checks.
    return ack;
}

// A logo: "(LB" announces slot, 1, width and height (and the slot again), then a "(LD" per row with
// its two-byte length, exactly the bytes of a row of that width, and "(LA" ends it once every row came.
bool DravoSimulator::LogoCommand(const std::string& m, const Bytes& fields) {
    if (m == "(LB") {
        // The fields are split at LF; exactly five parts are needed: slot, "1", width, height and
        // the slot again.
        std::vector<std::string> parts(1);
        for (const std::uint8_t b : fields) {
            if (b == '\n') parts.emplace_back();
            else parts.back().push_back(static_cast<char>(b));
        }
        // Up to four digits are accepted; anything else gives -1, which fails the checks below.
        const auto number = [](const std::string& t) {
            return !t.empty() && t.size() <= 4 && t.find_first_not_of("0123456789") == std::string::npos
                       ? std::atoi(t.c_str())
                       : -1;
        };
        const int width = parts.size() == 5 ? number(parts[2]) : -1;
        const int height = parts.size() == 5 ? number(parts[3]) : -1;
        // The printer stores logos of at most 1024 rows.
        if (width < 1 || height < 1 || height > 1024 || parts[1] != "1" || parts[0] != parts[4] ||
            number(parts[0]) < 0) {
            m_logoRowsLeft = -1;
            return false;
        }
        // One bit per pixel, rounded up to whole bytes: width 100 needs 13 bytes per row.
        m_logoRowBytes = (width + 7) / 8;
        m_logoRowsLeft = height;
        return true;
    }
    if (m == "(LD") {
        const std::size_t length = fields.size() >= 2 ? fields[0] * 256u + fields[1] : 0;
        // The two length bytes and the row must match the announced width exactly. Any mismatch
        // sets -1, so every later row and "(LA" fail until a new "(LB".
        const bool ok = m_logoRowsLeft > 0 && length == static_cast<std::size_t>(m_logoRowBytes) &&
                        fields.size() == length + 2;
        if (!ok) {
            m_logoRowsLeft = -1;
            return false;
        }
        --m_logoRowsLeft;
        return true;
    }
    // "(LA" succeeds only when every announced row arrived. Either way the count is reset, so a
    // second "(LA" fails.
    const bool whole = m_logoRowsLeft == 0;
    m_logoRowsLeft = -1;
    if (whole) ++m_logos;
    return whole;
}

// Builds one line per frame. Command fields show printable bytes as they are and others as \xNN:
// "T" with 1B 81 'a' "12,50" reads "command T \x1B\x81a12,50 -> ACK". Frames recorded while
// switched off have no answer, so no result is appended.
std::string DescribeFrame(const DravoFrame& frame) {
    std::string line;
    char hex[8];
    switch (frame.kind) {
    case DravoFrame::Kind::Query:
        std::snprintf(hex, sizeof hex, "%02X", frame.query);
        line = std::string("query ") + hex;
        break;
    case DravoFrame::Kind::Command: {
        line = "command " + frame.mnemonic;
        std::string fields;
        for (const std::uint8_t b : frame.fields) {
            if (b >= 0x20 && b < 0x7F) {
                fields += static_cast<char>(b);
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                fields += hex;
            }
        }
        if (!fields.empty()) line += " " + fields;
        break;
    }
    case DravoFrame::Kind::Stray: line = "stray bytes (" + std::to_string(frame.raw.size()) + ")"; break;
    case DravoFrame::Kind::Broken: line = "broken frame"; break;
    }
    // A stored error takes precedence over the answer. A held ACK shows as " -> ACK" even before
    // it is sent, and a shortened block reports its reduced size.
    if (frame.error) line += " -> NAK, error " + std::to_string(frame.error);
    else if (frame.answer.size() == 1) line += frame.answer[0] == kAck ? " -> ACK" : " -> NAK";
    else if (!frame.answer.empty()) line += " -> " + std::to_string(frame.answer.size() - 4) + " data bytes";
    return line;
}

}  // namespace sim
