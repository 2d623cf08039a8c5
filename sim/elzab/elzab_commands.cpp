// What the simulated printer's commands do: each checks its fields and the printer's state, carries
// the command out and says why when it refuses.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/elzab/elzab_internal.h"

namespace sim {

using namespace elzab;

namespace {

// A byte counts as a name character when it is an ASCII letter or digit, one of the eighteen
// Polish letters in the code page 852 table, or '.', '/' or '%'. A space is not one, so NameOk's
// minimum of ten counts only these bytes.
bool IsNameChar(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || IsCp852PolishLetter(c) ||
           c == '.' || c == '/' || c == '%';
}

// Line codes of the Mera printouts: 0-9 and A-F.
bool IsLineCodeChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The year has two digits (0..99), so every multiple of four is leap, 00 included. For example, 24
// gives February 29 days.
bool IsLeap(int year) { return year % 4 == 0; }  // two-digit years of this century

// The month must already be 1..12, because it indexes kDays directly; Date checks the range before
// calling this.
int DaysIn(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Six digit values YY MM DD; the date as DD.MM.YY and a number that orders dates, or "" when the
// values are no date.
std::string Date(const Bytes& b, std::size_t at, int& order) {
    // The six bytes are digit values 0..9, not ASCII digits. The caller needs at+6 bytes in the
    // block, which the 12-byte Fixed rows of '(' and ')' give for both dates.
    for (std::size_t i = 0; i < 6; ++i)
        if (b[at + i] > 9) return "";
    const int year = b[at] * 10 + b[at + 1];
    const int month = b[at + 2] * 10 + b[at + 3];
    const int day = b[at + 4] * 10 + b[at + 5];
    if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year)) return "";
    // The order number is YYMMDD as one integer: 24 03 15 gives (2400+3)*100+15 = 240315. Dates
    // compare correctly only within one century.
    order = (year * 100 + month) * 100 + day;
    auto digit = [&](std::size_t i) { return static_cast<char>('0' + b[at + i]); };
    // The printed form swaps the fields, so the same example reads "15.03.24".
    const std::string text = {digit(4), digit(5), '.', digit(2), digit(3), '.', digit(0), digit(1)};
    return text;
}

}  // namespace

// Paper out is read from the paper-out bit of status byte 2, the same byte that ReadStatus answers
// for 'U'.
bool ElzabSimulator::PaperOut() const { return (StatusByteLocked(2) & kByte2PaperOut) != 0; }

// Slots 1..8 index the rates from 0. Any other slot gives -3.0, and callers read -3.0 as "no rate
// in this slot".
double ElzabSimulator::HostRateOf(int slot) const {
    if (slot < 1 || slot > 8) return -3.0;
    return HostRatesLocked()[static_cast<std::size_t>(slot - 1)];
}

// This overload is the same, but the caller chooses which rates table HostRatesLocked gives.
double ElzabSimulator::HostRateOf(int slot, bool mera) const {
    if (slot < 1 || slot > 8) return -3.0;
    return HostRatesLocked(mera)[static_cast<std::size_t>(slot - 1)];
}

// The name rule's result: a name character first, at least ten of them, nothing below 0x20.
bool ElzabSimulator::NameOk(std::string_view name, std::string& why) const {
    // The control-byte check runs first, so such a name gets that reason even when it is also too
    // short.
    if (HasControl(name)) {
        why = "control byte in the name";
        return false;
    }
    if (name.empty() || !IsNameChar(static_cast<std::uint8_t>(name[0]))) {
        why = "the name does not start with a name character";
        return false;
    }
    // Name characters are counted anywhere in the name, not in a run: "AB CD EF GH IJ" has ten and
    // passes. A name starting with a blank fails even when it has ten.
    const auto count =
        std::count_if(name.begin(), name.end(), [](char c) { return IsNameChar(static_cast<std::uint8_t>(c)); });
    if (count < 10) {
        why = "fewer than ten name characters";
        return false;
    }
    return true;
}

// The 0x06 layout: sign at 0, a 28-byte name at 1..28, the discount flag at 29, then the common
// tail from 30. 30+4+1+4+4+1+1+4 gives the 49 bytes of its Fixed row. No description is set.
std::string ElzabSimulator::SaleLine(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    SaleFields fields;
    fields.sign = a[0];
    fields.name = Text(a, 1, 28);
    fields.flag = a[29];
    fields.at = 30;
    return AddSaleLine(f, fields);
}

// A sale line's fields from its sign and name on (at: where the quantity starts), checked in the
// order the line holds them.
std::string ElzabSimulator::AddSaleLine(const ElzabFrame& f, const SaleFields& fields) {
    const Bytes& a = f.args;
    // The checks follow the line's field order after the receipt-state checks. The first failing
    // check gives the reason, and nothing is stored on any refusal.
    if (!m_receiptOpen) return "no receipt open";
    if (m_receipt.total) return "the total was sent already";
    // An invoice needs the buyer's tax number before its first sale line.
    if (m_receipt.invoice && m_receipt.buyerNip.empty()) return "the invoice has no buyer tax number yet";
    if (fields.sign != ' ' && fields.sign != '-') return "sign neither ' ' nor '-'";
    ElzabSaleLine line;
    line.command = f.command;
    line.negative = fields.sign == '-';
    line.name = fields.name;
    std::string why;
    if (!NameOk(line.name, why)) return why;
    // A missing flag is allowed. A present flag must be '1' or 0x00, and only '1' marks the line
    // as discounted.
    if (fields.flag && *fields.flag != '1' && *fields.flag != 0) return "discount flag neither '1' nor 0x00";
    line.discounted = fields.flag == '1';
    const std::size_t at = fields.at;
    // The quantity is in units of 10^-decimals: 1500 with 3 decimals means 1.5.
    line.quantity = U32(a, at);
    line.decimals = a[at + 4];
    if (line.quantity < 1 || line.quantity > 999999) return "quantity outside 1..999999";
    if (line.decimals > 4) return "more than 4 decimals";
    line.unit = Text(a, at + 5, 4);
    if (HasControl(line.unit)) return "control byte in the unit";
    line.price = U32(a, at + 9);
    if (a[at + 13] != kEsc) return "no 0x1B before the slot";
    line.slotByte = a[at + 14];
    // HostSlot remaps the slot bytes 5, 6 and 7 before the rates are looked up.
    line.slot = HostSlot(line.slotByte);
    // Only 0x06 sent to a model below 5 takes the non-Mera rates. Every other sale command, and
    // 0x06 on models 5 and up, takes the Mera rates.
    line.rate = HostRateOf(line.slot, f.command != 0x06 || m_model >= 5);
    // The reason quotes the slot byte as sent, not the remapped slot.
    if (line.rate == -3.0) return "no rate in slot " + std::to_string(line.slotByte);
    line.value = U32(a, at + 15);
    line.description = fields.description;
    if (m_strict) {
        static constexpr std::int64_t kScale[] = {1, 10, 100, 1000, 10000};
        const std::int64_t scale = kScale[line.decimals];
        const std::int64_t q = line.quantity;
        // Value times 10^decimals must be within quantity+scale of price times quantity. Example:
        // price 199, quantity 1500, 3 decimals gives 298500. A value of 299 gives 299000 and a
        // difference of 500, under 2500, so it is taken. A value of 295 gives a difference of 3500
        // and is refused.
        if (std::llabs(line.value * scale - line.price * q) > q + scale) return "value is not price x quantity";
    }
    m_receipt.lines.push_back(std::move(line));
    return "";
}

std::string ElzabSimulator::Total(const ElzabFrame& f, Bytes&) {
    if (!m_receiptOpen) return "no receipt open";
    const std::int64_t total = U32(f.args, 0);
    // The total must equal the lines' sum exactly. Once it is stored, further sale and packaging
    // lines are refused, and footers, payments and EndReceipt become possible.
    if (total != m_receipt.LinesTotal())
        return "total " + std::to_string(total) + " is not the lines' " + std::to_string(m_receipt.LinesTotal());
    m_receipt.total = total;
    return "";
}

std::string ElzabSimulator::FooterLine(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    // The block is a code byte, the text and the LF. The text's width is fixed by the code, e.g.
    // code '2' needs exactly 22 bytes, so 24 argument bytes.
    if (a.size() < 2 || a.back() != kLf) return "no code or no LF";
    const std::uint8_t code = a[0];
    static constexpr std::size_t kWidths[] = {28, 31, 22, 27, 30, 26, 26, 30,
                                              31, 25, 30, 26, 32, 24, 31, 22};     // '0'..'?'
    static constexpr std::size_t kLetterWidths[] = {16, 16, 33, 27, 350, 42, 21};  // 'A'..'G'
    const bool mera = m_model >= 5;
    std::size_t width = 0;
    if (code >= '0' && code <= '?') width = kWidths[code - '0'];
    else if (code >= 'A' && code <= 'G') width = kLetterWidths[code - 'A'];
    else return "footer code not served";
    // On models 5 and up, code 'A' allows up to 14 bytes instead of exactly 16.
    if (code == 'A' && mera) width = 14;
    const std::string text = Text(a, 1, a.size() - 2);
    if (HasControl(text)) return "control byte in the text";
    // Code 'A' of the networked family comes without its blank padding.
    if ((code == 'A' && mera) ? text.size() > width : text.size() != width)
        return "text of " + std::to_string(text.size()) + " bytes for width " + std::to_string(width);
    // The text and width checks come before the receipt state, so a malformed footer reports its
    // format even with no receipt open.
    if (!m_receiptOpen) return "no receipt open";
    if (!m_receipt.total) return "no total yet";
    m_receipt.footer.push_back({static_cast<char>(code), text});
    return "";
}

// The 10-byte block is sign, kind ('S' or 'Z'), article (U16), quantity (U16) and price (U32), all
// little-endian. It is allowed only before the total, and the name rule does not apply.
std::string ElzabSimulator::PackagingLine(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    if (!m_receiptOpen) return "no receipt open";
    if (m_receipt.total) return "the total was sent already";
    if (a[0] != ' ' && a[0] != '-') return "sign neither ' ' nor '-'";
    if (a[1] != 'S' && a[1] != 'Z') return "kind neither 'S' nor 'Z'";
    ElzabPackagingLine line;
    line.negative = a[0] == '-';
    line.kind = static_cast<char>(a[1]);
    line.article = static_cast<int>(U16(a, 2));
    line.quantity = static_cast<int>(U16(a, 4));
    line.price = U32(a, 6);
    if (line.article < 1) return "article number 0";
    if (line.quantity < 1) return "quantity 0";
    m_receipt.packaging.push_back(line);
    return "";
}

// This marks the end of the lines and nothing more; it does not need the total.
std::string ElzabSimulator::EndOfLines(const ElzabFrame&, Bytes&) {
    if (!m_receiptOpen) return "no receipt open";
    m_receipt.endOfLines = true;
    return "";
}

// Both 0x81 and 0x82 land here. The command byte is kept so the record tells them apart. The
// fields are checked before the receipt state.
std::string ElzabSimulator::PaymentLine(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    ElzabPayment payment;
    payment.command = f.command;
    payment.number = a[0];
    payment.name = Text(a, 1, 13);
    payment.amount = U32(a, 14);
    if (payment.number < 1 || payment.number > 4) return "payment number outside 1..4";
    if (HasControl(payment.name)) return "control byte in the payment name";
    if (!m_receiptOpen) return "no receipt open";
    if (!m_receipt.total) return "no total yet";
    m_receipt.payments.push_back(std::move(payment));
    return "";
}

std::string ElzabSimulator::BeginReceipt(const ElzabFrame&, Bytes&) {
    // The refusals come in this order: receipt already open, paper, customer display bit,
    // daily-report bit. Clearing the report bit takes a '%' report.
    if (m_receiptOpen) return "a receipt is open";
    if (PaperOut()) return "paper out";
    if (StatusByteLocked(1) & kByte1DisplayMissing) return "customer display missing";
    if (StatusByteLocked(1) & kByte1ReportMissing) return "daily report missing";
    m_receiptOpen = true;
    // The previous receipt is dropped only here, so after EndReceipt or CancelReceipt it stays
    // readable until the next begin.
    m_receipt = {};
    m_receipt.end = ElzabReceipt::End::Open;
    m_cancelShown = false;
    return "";
}

std::string ElzabSimulator::EndReceipt(const ElzabFrame&, Bytes&) {
    if (!m_receiptOpen) return "no receipt open";
    if (!m_receipt.total) return "no total yet";
    if (PaperOut()) return "paper out";
    m_receiptOpen = false;
    m_receipt.end = ElzabReceipt::End::Closed;
    ++m_receiptsClosed;
    // The counter stops at 65535 because ReadCounter sends it in two bytes. m_receiptsClosed has
    // no such cap.
    m_counter = std::min(m_counter + 1, 65535);
    return "";
}

std::string ElzabSimulator::CancelReceipt(const ElzabFrame&, Bytes&) {
    // Cancelling with no receipt open is accepted and changes nothing, not even the pending
    // refusal.
    if (!m_receiptOpen) return "";  // nothing to drop
    m_receiptOpen = false;
    m_receipt.end = ElzabReceipt::End::Cancelled;
    ++m_receiptsCancelled;
    m_cancelShown = true;
    m_refusalPending = false;  // what was refused went with the receipt
    return "";
}

std::string ElzabSimulator::Report(const ElzabFrame& f, Bytes&) {
    if (m_receiptOpen) return "a receipt is open";
    if (PaperOut()) return "paper out";
    // Only the daily report '%' clears both the report-missing flag and its status bit, which lets
    // BeginReceipt open receipts again. '"' and '&' are only recorded.
    if (f.command == '%') {
        m_reportMissing = false;
        m_statusBits[1] &= static_cast<std::uint8_t>(~kByte1ReportMissing);
    }
    m_reports.push_back({f.command, "", ""});
    return "";
}

std::string ElzabSimulator::PeriodicReport(const ElzabFrame& f, Bytes&) {
    int fromOrder = 0;
    int toOrder = 0;
    const std::string from = Date(f.args, 0, fromOrder);
    const std::string to = Date(f.args, 6, toOrder);
    // Both dates are checked before the printer's state. The dates may be equal: 240101 to 240101
    // passes, while 240131 to 240101 is refused.
    if (from.empty() || to.empty()) return "no date";
    if (fromOrder > toOrder) return "the first date after the second";
    if (m_receiptOpen) return "a receipt is open";
    if (PaperOut()) return "paper out";
    m_reports.push_back({f.command, from, to});
    return "";
}

// The service commands are accepted and do nothing beyond being recorded and acknowledged.
std::string ElzabSimulator::ServiceCommand(const ElzabFrame&, Bytes&) { return ""; }

std::string ElzabSimulator::ReadClock(const ElzabFrame&, Bytes& data) {
    const ElzabClock c = Now();
    // Ten digit values, YY MM DD hh mm, matching the row's dataLength of 10. For example, 14:05
    // sends 1,4,0,5 for the time.
    for (const int v : {c.year % 100, c.month, c.day, c.hour, c.minute}) {
        data.push_back(static_cast<std::uint8_t>(v / 10));
        data.push_back(static_cast<std::uint8_t>(v % 10));
    }
    return "";
}

std::string ElzabSimulator::ShiftClock(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    // a[0] = 1 moves the clock forward and 0 moves it back. The minutes are two digit values up to
    // 60 inclusive, and successive shifts add up in m_clockShift.
    if (a[0] > 1) return "sign byte neither 0 nor 1";
    if (a[1] > 9 || a[2] > 9) return "not digit values";
    const int minutes = a[1] * 10 + a[2];
    if (minutes > 60) return "more than 60 minutes";
    if (m_receiptOpen) return "a receipt is open";
    m_clockShift += a[0] == 1 ? minutes : -minutes;
    return "";
}

std::string ElzabSimulator::CheckNames(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    std::vector<ElzabNameEntry> entries;
    // Each entry is a slot byte and a 28-byte name (29 bytes). The trailing ESC 'Q' (2 bytes)
    // stops the loop, so ESC 'Q' alone gives an empty list, which is accepted and clears
    // m_nameCheck.
    for (std::size_t at = 0; at + 2 < a.size(); at += 29) {
        ElzabNameEntry entry;
        entry.slot = a[at];
        entry.name = Text(a, at + 1, 28);
        // Entry slots are looked up as sent, without HostSlot remapping. The first bad entry is
        // reported by its 1-based number.
        if (HostRateOf(entry.slot) == -3.0)
            return "entry " + std::to_string(entries.size() + 1) + ": no rate in slot " + std::to_string(entry.slot);
        std::string why;
        if (!NameOk(entry.name, why)) return "entry " + std::to_string(entries.size() + 1) + ": " + why;
        entries.push_back(std::move(entry));
    }
    // The stored list is replaced only when every entry passed.
    m_nameCheck = std::move(entries);
    return "";
}

std::string ElzabSimulator::RegisterAndCashier(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    // The register is two ASCII digits. The cashier code is any two bytes from 0x20 up. Both are
    // kept as text.
    if (a[0] < '0' || a[0] > '9' || a[1] < '0' || a[1] > '9') return "register number not two digits";
    if (a[2] < 0x20 || a[3] < 0x20) return "cashier code not printable";
    m_register = Text(a, 0, 2);
    m_cashier = Text(a, 2, 2);
    return "";
}

std::string ElzabSimulator::FeedPaper(const ElzabFrame& f, Bytes&) {
    const int lines = f.args[0];
    // Fed lines add up in m_fed across commands.
    if (lines < 1 || lines > 30) return "line count outside 1..30";
    if (PaperOut()) return "paper out";
    m_fed += lines;
    return "";
}

std::string ElzabSimulator::OpenDrawer(const ElzabFrame&, Bytes&) {
    ++m_drawer;
    return "";
}

std::string ElzabSimulator::ReadCounter(const ElzabFrame&, Bytes& data) {
    // Little-endian, low byte first: 300 sends 0x2C, 0x01.
    data = {static_cast<std::uint8_t>(m_counter & 0xFF), static_cast<std::uint8_t>(m_counter >> 8)};
    return "";
}

std::string ElzabSimulator::ReadVatPercent(const ElzabFrame&, Bytes& data) {
    for (std::size_t i = 0; i < 4; ++i)
        data.push_back(m_vat[i] < 0 ? 0xFF : static_cast<std::uint8_t>(std::min(m_vat[i] / 100, 254)));
    return "";
}

// Unlike the counter this is big-endian, high byte first: 2300 (0x08FC) sends 0x08, 0xFC, and a
// negative rate sends 0xFF, 0xFF.
std::string ElzabSimulator::ReadVatHundredths(const ElzabFrame&, Bytes& data) {
    for (const int rate : m_vat) {
        const int v = rate < 0 ? 0xFFFF : rate;
        data.push_back(static_cast<std::uint8_t>(v >> 8));
        data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return "";
}

std::string ElzabSimulator::ReadUniqueNumber(const ElzabFrame&, Bytes& data) {
    data.assign(m_unique.begin(), m_unique.end());
    return "";
}

std::string ElzabSimulator::PrintFormatted(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    // The block arrives ending with ESC 'Q', and those two bytes are cut off. An empty block is
    // accepted as a printout with no document code and no lines.
    const std::string block = Text(a, 0, a.size() - 2);  // without ESC 'Q'
    auto twoDigits = [&](std::size_t at) {
        return at + 2 <= block.size() && block[at] >= '0' && block[at] <= '9' && block[at + 1] >= '0' &&
               block[at + 1] <= '9';
    };
    ElzabPrintout printout;
    if (!block.empty()) {
        if (!twoDigits(0)) return "document code not two digits";
        printout.document = block.substr(0, 2);
        for (std::size_t at = 2; at < block.size();) {
            const std::size_t lf = block.find('\n', at);
            if (lf == std::string::npos) return "line without LF";
            const std::string line = block.substr(at, lf - at);
            // Mera models take line codes of two hex characters 0-9A-F, the others two decimal
            // digits. Each line is kept with its code and without its LF, e.g. "05Hello".
            const bool code = IsMeraModel(m_model)
                                  ? lf - at >= 2 && IsLineCodeChar(block[at]) && IsLineCodeChar(block[at + 1])
                                  : twoDigits(at) && lf - at >= 2;
            if (!code) return "line code not two digits";
            if (HasControl(line)) return "control byte in a line";
            printout.lines.push_back(line);
            at = lf + 1;
        }
    }
    // Paper is checked only after the whole block parsed, so a malformed block reports its format
    // first.
    if (PaperOut()) return "paper out";
    m_printouts.push_back(std::move(printout));
    return "";
}

std::string ElzabSimulator::SetRounding(const ElzabFrame& f, Bytes&) {
    const char place = static_cast<char>(f.args[0]);
    if (place < '0' || place > '2') return "rounding place outside '0'..'2'";
    // The place is kept as the ASCII character '0'..'2', not as a number.
    m_rounding = place;
    return "";
}

std::string ElzabSimulator::ReadModelCode(const ElzabFrame&, Bytes& data) {
    // Without a model code the command is refused, which its Data shape answers with a NAK.
    if (!m_modelCode) return "model code not served";
    data = {*m_modelCode, 0};
    return "";
}

std::string ElzabSimulator::ReadVersion(const ElzabFrame&, Bytes& data) {
    data = {static_cast<std::uint8_t>(m_family)};
    return "";
}

std::string ElzabSimulator::ReadStatus(const ElzabFrame& f, Bytes& data) {
    // '[' reads byte 0, and 'T', 'U', 'V' read bytes 1, 2, 3.
    const int n = f.command == '[' ? 0 : f.command - 'T' + 1;
    data = {StatusByteLocked(n)};
    return "";
}

}  // namespace sim
