// The simulated printer's line: splitting the unframed stream into commands by what each command
// byte says of its arguments, answering by exchange shape, the pending refusal, the requested
// misbehaviour, and the history of what it received.
#include <algorithm>
#include <utility>

#include "sim/elzab/elzab_internal.h"

namespace sim {

using namespace elzab;

// Each row's Fixed length must match what its handler reads. For 0x06 that is 49 bytes, and for
// the periodic reports 12 (two dates of six digit values).
const std::vector<CommandRow>& ElzabSimulator::Fp600Commands() {
    using S = ElzabSimulator;
    static const std::vector<CommandRow> table = {
        {0x06, "sale line", ArgForm::Fixed, 49, Reply::None, 0, &S::SaleLine},
        {0x07, "total", ArgForm::Fixed, 4, Reply::None, 0, &S::Total},
        {0x09, "footer line", ArgForm::ToLf, 0, Reply::None, 0, &S::FooterLine},
        {0x17, "packaging line", ArgForm::Fixed, 10, Reply::AfterArgs, 0, &S::PackagingLine},
        {0x80, "end of lines", ArgForm::None, 0, Reply::None, 0, &S::EndOfLines},
        {0x81, "payment line", ArgForm::Fixed, 18, Reply::None, 0, &S::PaymentLine},
        {0x82, "second payment line", ArgForm::Fixed, 18, Reply::None, 0, &S::PaymentLine},
        {'!', "begin receipt", ArgForm::None, 0, Reply::Ack, 0, &S::BeginReceipt},
        {'"', "report 8", ArgForm::None, 0, Reply::Ack, 0, &S::Report},
        {'#', "cancel receipt", ArgForm::None, 0, Reply::None, 0, &S::CancelReceipt},
        {'$', "end receipt", ArgForm::None, 0, Reply::Ack, 0, &S::EndReceipt},
        {'%', "daily report", ArgForm::None, 0, Reply::Ack, 0, &S::Report},
        {'&', "report 9", ArgForm::None, 0, Reply::Ack, 0, &S::Report},
        {'(', "periodic report 6", ArgForm::Fixed, 12, Reply::AfterArgs, 0, &S::PeriodicReport},
        {')', "periodic report 7", ArgForm::Fixed, 12, Reply::AfterArgs, 0, &S::PeriodicReport},
        {'*', "service command *", ArgForm::None, 0, Reply::Ack, 0, &S::ServiceCommand},
        {'5', "read clock", ArgForm::None, 0, Reply::Data, 10, &S::ReadClock},
        {'6', "shift clock", ArgForm::Fixed, 3, Reply::None, 0, &S::ShiftClock},
        {'?', "check item names", ArgForm::Entries, 29, Reply::None, 0, &S::CheckNames},
        {'C', "register and cashier", ArgForm::Fixed, 4, Reply::None, 0, &S::RegisterAndCashier},
        {'F', "feed paper", ArgForm::Fixed, 1, Reply::None, 0, &S::FeedPaper},
        {'W', "open drawer", ArgForm::None, 0, Reply::Ack, 0, &S::OpenDrawer},
        {'f', "read counter", ArgForm::None, 0, Reply::Data, 2, &S::ReadCounter},
        {'p', "read VAT percent", ArgForm::None, 0, Reply::Data, 4, &S::ReadVatPercent},
        {'q', "read unique number", ArgForm::None, 0, Reply::Data, 11, &S::ReadUniqueNumber},
        {'s', "formatted printout", ArgForm::ToEscQ, 0, Reply::None, 0, &S::PrintFormatted},
        {'t', "rounding place", ArgForm::Fixed, 1, Reply::None, 0, &S::SetRounding},
        {'u', "service command u", ArgForm::None, 0, Reply::Ack, 0, &S::ServiceCommand},
        {0xD0, "read VAT hundredths", ArgForm::None, 0, Reply::Data, 12, &S::ReadVatHundredths, false,
         kFamily17 | kFamily44},
        {0xF6, "read model code", ArgForm::None, 0, Reply::Data, 2, &S::ReadModelCode, false, kFamily44},
        {0xFF, "read version", ArgForm::None, 0, Reply::Data, 1, &S::ReadVersion},
        {'[', "status byte 0", ArgForm::None, 0, Reply::Data, 1, &S::ReadStatus, true},
        {'T', "status byte 1", ArgForm::None, 0, Reply::Data, 1, &S::ReadStatus, true},
        {'U', "status byte 2", ArgForm::None, 0, Reply::Data, 1, &S::ReadStatus, true},
        {'V', "status byte 3", ArgForm::None, 0, Reply::Data, 1, &S::ReadStatus, true},
    };
    return table;
}

const std::vector<CommandRow>& ElzabSimulator::MeraCommands() {
    using S = ElzabSimulator;
    // The Mera table is built once on first use: the FP600 rows followed by the Mera-only rows.
    // Find returns at the first row with a byte, so an FP600 row would shadow an appended row with
    // the same byte.
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> rows = Fp600Commands();
        const std::vector<CommandRow> mera = {
            {0x04, "sale line with description", ArgForm::DescriptionLines, 41, Reply::None, 0, &S::MeraSaleLine, false,
             kAllFamilies, 19},
            {0x05, "sale line of 40", ArgForm::Fixed, 61, Reply::None, 0, &S::MeraSaleLine},
            {0x1A, "discount line", ArgForm::Fixed, 69, Reply::None, 0, &S::DiscountLine},
            {0xD1, "read Mera VAT", ArgForm::None, 0, Reply::Data, 14, &S::ReadMeraVat},
            {'J', "open invoice (networked)", ArgForm::Fixed, 35, Reply::AckResult, 0, &S::OpenInvoice, false,
             kAllFamilies, 0, Models::Networked, &S::DocumentReady},
            {'M', "open invoice", ArgForm::Fixed, 20, Reply::AckResult, 0, &S::OpenInvoice, false, kAllFamilies, 0,
             Models::Local, &S::DocumentReady},
            {'L', "invoice buyer lines", ArgForm::Lines, 0, Reply::Result, 0, &S::InvoiceBuyerLines, false,
             kAllFamilies, 0, Models::Networked},
            {'N', "invoice buyer text", ArgForm::Fixed, 240, Reply::Result, 0, &S::InvoiceBuyerText, false,
             kAllFamilies, 0, Models::Local},
            {'O', "invoice buyer tax number", ArgForm::Fixed, 13, Reply::Result, 0, &S::InvoiceBuyerNip},
            {'K', "receipt buyer tax number", ArgForm::Fixed, 42, Reply::Result, 0, &S::ReceiptBuyerNip},
            {'.', "program header", ArgForm::Fixed, 126, Reply::AckResult, 0, &S::ProgramHeader, false, kAllFamilies, 0,
             Models::All, &S::HeaderReady},
            {'8', "read header line", ArgForm::Fixed, 1, Reply::AckResult, 0, &S::ReadHeaderLine},
            {0xDF, "read configuration", ArgForm::Fixed, 1, Reply::AckResult, 0, &S::ReadConfig},
            {0xDE, "write configuration", ArgForm::Fixed, 4, Reply::AckResult, 0, &S::WriteConfig},
        };
        rows.insert(rows.end(), mera.begin(), mera.end());
        return rows;
    }();
    return table;
}

const CommandRow* ElzabSimulator::Find(std::uint8_t command) const {
    for (const CommandRow& row : *m_table) {
        if (row.byte != command) continue;
        // Networked rows serve only networked models, and Local rows only the others. A mismatch
        // gives nullptr, and the byte is handled as an unknown command.
        if (row.models != Models::All && (row.models == Models::Networked) != IsNetworkedModel(m_model)) return nullptr;
        if (row.families == kAllFamilies) return &row;
        // A row limited to families serves only family 17 or 44 with the matching bit. 0xF6, for
        // example, serves family 44 only, and any other family gets nullptr.
        const unsigned mine = m_family == 17 ? kFamily17 : m_family == 44 ? kFamily44 : 0;
        return (row.families & mine) ? &row : nullptr;
    }
    return nullptr;
}

Bytes ElzabSimulator::Feed(const Bytes& in) {
    // Bytes are lexed one at a time, and every answer they cause collects in out. Stray bytes left
    // at the end of the chunk are recorded now, so strays split over two Feed calls become two
    // records.
    std::lock_guard lock(m_mutex);
    Bytes out;
    for (const std::uint8_t b : in) Take(b, out);
    FlushStray();
    return out;
}

void ElzabSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    // The partly received command is dropped without being recorded; only pending stray bytes are
    // recorded.
    FlushStray();
    m_lex = Lex::Idle;
    m_row = nullptr;
    m_current = {};
}

void ElzabSimulator::Take(std::uint8_t byte, Bytes& out) {
    switch (m_lex) {
        case Lex::Idle:
            // Only ESC starts a command. Anything else while idle is stray, collected until the
            // next ESC or the end of the chunk.
            if (byte == kEsc) {
                FlushStray();
                m_lex = Lex::Command;
            } else {
                m_stray.push_back(byte);
            }
            return;
        case Lex::Command:
            if (byte != kEsc) BeginCommand(byte, out);  // ESC ESC: the first one is dropped
            return;
        case Lex::Args: TakeArg(byte, out); return;
        // Skip ends at the next ESC, which starts a command, or at LF when m_skipToLf is set
        // (overlong footer lines only).
        case Lex::Skip:
            // The rest of an overlong block: dropped up to its end or the next command.
            if (byte == kEsc) m_lex = Lex::Command;
            else if (m_skipToLf && byte == kLf) m_lex = Lex::Idle;
            return;
    }
}

void ElzabSimulator::BeginCommand(std::uint8_t command, Bytes& out) {
    // Per-command lexing state is reset here, since the previous command may have ended broken or
    // part-way.
    m_current = {};
    m_current.command = command;
    m_current.raw = {kEsc, command};
    m_argCount = 0;
    m_escSeen = false;
    m_brokenWhy.clear();
    m_row = Find(command);
    // With no row the argument length is unknown: the command is NAKed and recorded at once, and
    // the lexer returns to Idle.
    if (m_row == nullptr) {
        // Its length unknown, what follows up to the next ESC is stray.
        m_current.name = "unknown command";
        m_current.note = "unknown command";
        Emit(out, command, {kNak});
        Record(std::move(m_current));
        m_lex = Lex::Idle;
        return;
    }
    m_current.name = m_row->name;
    m_lineCount = 0;
    m_lineLength = 0;
    // For the AckResult shape, refusals are decided at the command frame. The order is on-request
    // refusal, then a pending refusal, then the row's ready check.
    if (m_row->reply == Reply::AckResult) {
        // Shape E: the command frame is answered first; a NAK ends the command.
        Bytes none;
        std::string why;
        if (TakeRefusal(command)) why = "refused on request";
        else if (m_refusalPending) why = "an earlier command was refused";
        else if (m_row->ready) why = (this->*m_row->ready)(m_current, none);
        if (!why.empty()) {
            // The NAK itself reports the refusal, so the pending flag is cleared. The arguments
            // that follow are then taken as stray bytes.
            m_refusalPending = false;  // the NAK reports it
            m_current.note = why;
            Emit(out, command, {kNak});
            Record(std::move(m_current));
            // m_current was moved into the record, so it is reset before the next command.
            m_current = {};
            m_lex = Lex::Idle;
            return;
        }
        Emit(out, command, {kAck});
    }
    // A command without arguments completes at its frame.
    if (m_row->form == ArgForm::None) {
        Finish(out);
    } else {
        m_lex = Lex::Args;
    }
}

void ElzabSimulator::TakeArg(std::uint8_t byte, Bytes& out) {
    Bytes& args = m_current.args;
    const CommandRow& row = *m_row;
    auto brokenByEsc = [&](const char* why) { FinishBrokenByEsc(why, byte, out); };
    switch (row.form) {
        case ArgForm::None: return;
        case ArgForm::DescriptionLines: TakeDescriptionArg(byte, out); return;
        case ArgForm::Lines: TakeLinesArg(byte, out); return;
        // Fixed blocks count bytes only, so ESC and LF inside them are plain data.
        case ArgForm::Fixed:
            args.push_back(byte);
            if (args.size() == row.length) Finish(out);
            return;
        case ArgForm::ToLf:
            if (byte == kEsc) {
                m_brokenWhy = "ESC inside the line";
                // Finish sets Idle, so the state change must come after it; otherwise the ESC
                // would not start the next command.
                Finish(out);
                m_lex = Lex::Command;
                return;
            }
            args.push_back(byte);
            if (byte == kLf) {
                Finish(out);
            } else if (args.size() > 1 + kMaxFooterText) {
                m_brokenWhy = "line longer than any footer line";
                Finish(out);
                m_skipToLf = true;
                m_lex = Lex::Skip;
            }
            return;
        case ArgForm::Entries:
            if (m_escSeen) {
                m_escSeen = false;
                if (byte == 'Q') {
                    args.push_back(byte);
                    Finish(out);
                } else {
                    // The ESC is taken back out of the arguments, and the byte that followed it is
                    // lexed as the next command.
                    args.pop_back();
                    brokenByEsc("ESC at an entry boundary without 'Q'");
                }
                return;
            }
            // An ESC counts as a possible end only at an entry boundary (m_argCount a multiple of
            // 29). Elsewhere it is name data. m_argCount counts entry bytes only, not ESC or 'Q'.
            if (m_argCount % row.length == 0 && byte == kEsc) {
                m_escSeen = true;
                args.push_back(byte);
                return;
            }
            // Past the limit the entries are counted, not kept.
            if (++m_argCount > kMaxNameEntries * row.length) m_brokenWhy = "more than 400 entries";
            else args.push_back(byte);
            return;
        case ArgForm::ToEscQ:
            if (m_escSeen) {
                m_escSeen = false;
                if (byte == 'Q') {
                    args.push_back(byte);
                    Finish(out);
                } else {
                    args.pop_back();
                    brokenByEsc("ESC inside the block without 'Q'");
                }
                return;
            }
            args.push_back(byte);
            if (byte == kEsc) {
                m_escSeen = true;
            } else if (args.size() > kMaxFormattedBlock) {
                m_brokenWhy = "block too long";
                Finish(out);
                m_skipToLf = false;
                m_lex = Lex::Skip;
            }
            return;
    }
}

// An ESC that a block ended by ESC 'Q' does not end well starts the next command.
void ElzabSimulator::FinishBrokenByEsc(const char* why, std::uint8_t byte, Bytes& out) {
    m_brokenWhy = why;
    Finish(out);
    // After a broken block the byte following the ESC is taken as a command byte. A second ESC
    // keeps the lexer waiting for one, as ESC ESC does elsewhere.
    if (byte == kEsc) m_lex = Lex::Command;  // ESC ESC: one ESC
    else BeginCommand(byte, out);
}

// 0x04: the fixed head, three LF-ended lines, the fixed tail (which may hold any byte, LF and ESC
// included).
void ElzabSimulator::TakeDescriptionArg(std::uint8_t byte, Bytes& out) {
    const CommandRow& row = *m_row;
    Bytes& args = m_current.args;
    args.push_back(byte);
    // The first 41 bytes are the fixed head, and no LF or ESC in it is noticed.
    if (args.size() <= row.length) return;
    if (m_lineCount < 3) {
        if (byte == kLf) {
            ++m_lineCount;
            m_lineLength = 0;
        } else if (++m_lineLength > kMaxFooterText) {
            // No LF in sight: the block's end is lost.
            m_brokenWhy = "description line without LF";
            Finish(out);
            m_skipToLf = false;
            m_lex = Lex::Skip;
        }
        return;
    }
    // After the third LF, m_lineLength (reset there) counts the 19 tail bytes. Example: a 41-byte
    // head, then "a\n", "b\n", "c\n", then 19 bytes finishes at 66 bytes.
    if (++m_lineLength == row.tailLength) Finish(out);
}

// 'L': lines up to LF; 18 end the block, 14 and 16 wait for the quiet gap (or an ESC).
void ElzabSimulator::TakeLinesArg(std::uint8_t byte, Bytes& out) {
    Bytes& args = m_current.args;
    const bool atLineEnd = m_lineLength == 0;
    if (byte == kEsc) {
        // An ESC right after the 14th or 16th LF ends the block well and starts the next command;
        // an ESC anywhere else breaks it.
        if (atLineEnd && (m_lineCount == 14 || m_lineCount == 16)) {
            Finish(out);
            m_lex = Lex::Command;
        } else {
            FinishBrokenByEsc("ESC inside the buyer lines", byte, out);
        }
        return;
    }
    args.push_back(byte);
    if (byte != kLf) {
        if (++m_lineLength > kMaxFooterText) {
            m_brokenWhy = "buyer line without LF";
            Finish(out);
            m_skipToLf = false;
            m_lex = Lex::Skip;
        }
        return;
    }
    m_lineLength = 0;
    // The 18th LF finishes the block without waiting for the gap.
    if (++m_lineCount == kMaxBuyerLines) Finish(out);
}

std::optional<std::chrono::milliseconds> ElzabSimulator::QuietGapDue() const {
    std::lock_guard lock(m_mutex);
    // The gap counts from the block's first byte: the host sends the command and its lines apart.
    if (m_lex == Lex::Args && m_row != nullptr && m_row->form == ArgForm::Lines && !m_current.args.empty())
        return kQuietGap;
    return std::nullopt;
}

Bytes ElzabSimulator::QuietGapPassed() {
    std::lock_guard lock(m_mutex);
    Bytes out;
    // If the block already ended (by ESC, its 18th line or a break), the gap changes nothing.
    if (m_lex != Lex::Args || m_row == nullptr || m_row->form != ArgForm::Lines) return out;
    // The gap ends the block well only after exactly 14 or 16 whole lines. 15 lines gives "the
    // block ended after 15 lines", and 14 lines plus "abc" adds " and a part".
    if (m_lineLength != 0 || (m_lineCount != 14 && m_lineCount != 16))
        m_brokenWhy = "the block ended after " + std::to_string(m_lineCount) + " lines" +
                      (m_lineLength != 0 ? " and a part" : "");
    Finish(out);
    return out;
}

// The command is complete (or broken): carry it out or refuse it, answer by its shape, record it.
void ElzabSimulator::Finish(Bytes& out) {
    const CommandRow& row = *m_row;
    ElzabFrame& f = m_current;
    // The recorded raw frame is ESC, the command byte and the arguments as kept; bytes not kept
    // (past 400 entries, a dropped ESC) are missing from it.
    f.raw.insert(f.raw.end(), f.args.begin(), f.args.end());
    const bool answers = row.reply != Reply::None;
    const bool acked = row.reply == Reply::AckResult;  // refusals were taken at the frame
    Bytes data;
    std::string why;
    // Reasons are decided in order: broken block, on-request refusal, pending refusal, handler.
    // AckResult commands skip the two refusals because they were checked at the frame.
    if (!m_brokenWhy.empty()) {
        why = m_brokenWhy;
    } else if (!acked && TakeRefusal(row.byte)) {
        why = "refused on request";
    } else if (answers && !acked && !row.statusRead && m_refusalPending) {
        why = "an earlier command was refused";
    } else {
        why = (this->*row.handler)(f, data);
    }
    f.accepted = why.empty();
    f.note = why;
    Bytes answer;
    if (row.reply == Reply::AckResult || row.reply == Reply::Result) {
        // The result byte reports any pending refusal, so it is cleared whether this command
        // succeeded or not. Data follows a 0 result only.
        m_refusalPending = false;  // a refusal pending was reported by the result byte
        answer = {f.accepted ? kResultOk : kResultRefused};
        if (f.accepted) answer.insert(answer.end(), data.begin(), data.end());
    } else if (!answers) {
        // A silent command cannot say it refused, so the refusal stays pending until an answering
        // command NAKs or reports it.
        if (!f.accepted) m_refusalPending = true;
    } else if (!f.accepted) {
        answer = {kNak};
        // A status read's NAK leaves the pending refusal for the next command that counts.
        if (!row.statusRead) m_refusalPending = false;  // the NAK reports it
    } else {
        answer = {kAck};
        if (row.reply == Reply::Data) answer.insert(answer.end(), data.begin(), data.end());
    }
    // f is m_current, and Emit overwrites its answer with the result. The ACK saved from the frame
    // is put back in front, so the record shows ACK and result in order.
    const Bytes acknowledged = acked ? f.answer : Bytes{};  // the ACK to the frame
    Emit(out, row.byte, std::move(answer));
    if (acked) f.answer.insert(f.answer.begin(), acknowledged.begin(), acknowledged.end());
    Record(std::move(f));
    m_current = {};
    m_lex = Lex::Idle;
}

bool ElzabSimulator::TakeRefusal(std::uint8_t command) {
    // A command marked in m_refused is refused every time. m_refuseNext refuses a counted number:
    // a count of 2 refuses the next two, and then the entry is erased.
    if (const auto it = m_refused.find(command); it != m_refused.end() && it->second) return true;
    const auto it = m_refuseNext.find(command);
    if (it == m_refuseNext.end() || it->second <= 0) return false;
    if (--it->second == 0) m_refuseNext.erase(it);
    return true;
}

void ElzabSimulator::Emit(Bytes& out, std::uint8_t command, Bytes answer) {
    // A cut truncates the next non-empty answer of that command to the given length, once. Empty
    // answers leave it waiting.
    if (const auto it = m_cut.find(command); it != m_cut.end() && !answer.empty()) {
        answer.resize(std::min(answer.size(), it->second));
        m_cut.erase(it);
    }
    // The recorded answer is taken after the cut and before the appended bytes.
    m_current.answer = answer;
    // Appended bytes ride on the next non-empty answer of any command, once.
    if (!answer.empty() && !m_append.empty()) {
        answer.insert(answer.end(), m_append.begin(), m_append.end());
        m_append.clear();
    }
    // What m_line.Pass returns is what the host receives.
    const Bytes passed = m_line.Pass(std::move(answer));
    out.insert(out.end(), passed.begin(), passed.end());
}

void ElzabSimulator::FlushStray() {
    if (m_stray.empty()) return;
    ElzabFrame f;
    f.name = "stray bytes";
    f.stray = true;
    // The stray bytes become one frame and m_stray is left empty for the next run.
    f.raw = std::exchange(m_stray, {});
    f.args = f.raw;
    f.note = "outside any command";
    Record(std::move(f));
}

void ElzabSimulator::Record(ElzabFrame&& frame) {
    // Every caller holds m_mutex, and waiters on m_recorded are woken for each new frame.
    m_frames.Add(std::move(frame));
    m_recorded.notify_all();
}

}  // namespace sim
