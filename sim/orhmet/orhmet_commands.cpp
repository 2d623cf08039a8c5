// What the commands of the simulated Orhmet printer do, when it takes them, and how it reads their
// fields.
#include <cstdio>

#include "sim/orhmet/orhmet_internal.h"
#include "sim/orhmet/orhmet_simulator.h"

namespace sim {

namespace orhmet {

namespace {

// A command code and a numeric field both rely on this test, which takes only ASCII '0' to '9'.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits in [from, to) as a number; false when one is no digit or there are none.
bool Digits(std::string_view text, std::int64_t& value) {
    // Empty text fails, so a field of blanks alone or a missing whole part such as ".50" is
    // refused. More than 12 digits fails too, which keeps value below 10^12 so the multiply by 10
    // cannot overflow.
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Counts only spaces at the front: for "   7" it is 3, and a field of blanks alone gives its whole
// size.
std::size_t LeadingBlanks(std::string_view field) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') ++at;
    return at;
}

}  // namespace

// Example: the body "I1" becomes STX, 'I', '1', ETX; an empty body gives just STX ETX.
Bytes Framed(std::string_view body) {
    Bytes frame;
    frame.reserve(body.size() + 2);
    frame.push_back(kStx);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(kEtx);
    return frame;
}

// Only leading blanks are skipped, so trailing blanks make Digits fail. Example: "    12.50"
// strips to "12.50", the dot is at 2 and 5 − 2 = 3, so whole 12 and cents 50 give 1250; "12.5"
// fails the length test.
bool ReadRightAmount(std::string_view field, std::int64_t& hundredths) {
    const std::string_view number = field.substr(LeadingBlanks(field));
    const std::size_t dot = number.find('.');
    if (dot == std::string_view::npos || number.size() - dot != 3) return false;
    std::int64_t whole = 0;
    std::int64_t cents = 0;
    if (!Digits(number.substr(0, dot), whole) || !Digits(number.substr(dot + 1), cents)) return false;
    hundredths = whole * 100 + cents;
    return true;
}

// The number ends at the first blank and everything after it must be blanks, so a leading blank
// leaves an empty number and fails. Example: "2.500    " gives 2500 with decimals 3, "3        "
// gives 3000 with decimals 0, and "2.5      " fails because three digits must follow the dot.
bool ReadLeftQuantity(std::string_view field, std::int64_t& thousandths, int& decimals) {
    std::size_t end = field.find(' ');
    if (end == std::string_view::npos) end = field.size();
    if (LeadingBlanks(field.substr(end)) != field.size() - end) return false;
    const std::string_view number = field.substr(0, end);
    const std::size_t dot = number.find('.');
    std::int64_t whole = 0;
    if (dot == std::string_view::npos) {
        if (!Digits(number, whole)) return false;
        thousandths = whole * 1000;
        decimals = 0;
        return true;
    }
    std::int64_t fraction = 0;
    if (number.size() - dot != 4 || !Digits(number.substr(0, dot), whole) || !Digits(number.substr(dot + 1), fraction))
        return false;
    thousandths = whole * 1000 + fraction;
    decimals = 3;
    return true;
}

// Digits needs at least one digit after the blanks, so an all-blank field is refused rather than
// read as 0.
bool ReadRightWhole(std::string_view field, int& value) {
    std::int64_t v = 0;
    if (!Digits(field.substr(LeadingBlanks(field)), v)) return false;
    value = static_cast<int>(v);
    return true;
}

// Slots 0-5 are 'A'-'F' and 6 is 'Z'. Payment indexes the daily totals with the result unchecked,
// relying on SaleLine having refused any letter that gives -1.
int SlotOf(char letter) {
    if (letter >= 'A' && letter <= 'F') return letter - 'A';
    return letter == 'Z' ? 6 : -1;
}

}  // namespace orhmet

using namespace orhmet;

// An empty string allows the command in the receipt's present state; anything else is the reason
// it is refused. The order of the tests for P2 and PA decides which reason shows when several
// hold, and L4 and D3 pass in any state.
std::string OrhmetSimulator::Allowed(const std::string& code) const {
    if (code == "P1") return m_receiptOpen ? "a receipt is open" : "";
    if (code == "P2") {
        if (!m_receiptOpen) return "no receipt is open";
        if (m_receipt.linesEnded) return "the lines were ended by PA";
        if (m_receipt.lines.size() >= kMaxReceiptLines) return "the receipt holds no more lines";
        return "";
    }
    if (code == "PA") {
        if (!m_receiptOpen) return "no receipt is open";
        if (m_receipt.linesEnded) return "the lines were ended already";
        if (m_receipt.lines.empty()) return "the receipt has no line";
        return "";
    }
    if (code == "P3") return m_receiptOpen && m_receipt.linesEnded ? "" : "PA has not ended the lines of a receipt";
    if (code == "Z1") return m_receiptOpen ? "a receipt is open" : "";
    if (code == "L4" || code == "D3") return "";
    return "unknown command";
}

// data is empty for commands without a data frame; the result is empty on success or the reason
// for failure. before and after receive frames that the caller puts ahead of and behind the
// completion answer: D3 fills before with the VAT frame, PA fills after with the total.
std::string OrhmetSimulator::Execute(const std::string& code, const std::string& data, Bytes& before, Bytes& after) {
    if (code == "P1") {
        m_receipt = OrhmetReceipt{};
        m_receipt.end = OrhmetReceipt::End::Open;
        m_receiptOpen = true;
        return "";
    }
    if (code == "P2") return SaleLine(data);
    if (code == "PA") {
        m_receipt.linesEnded = true;
        after = Framed(TotalData());
        return "";
    }
    if (code == "P3") return Payment(data);
    // Cancelling with no receipt open is no error and changes nothing.
    if (code == "L4") {
        if (m_receiptOpen) {
            m_receipt.end = OrhmetReceipt::End::Cancelled;
            m_receiptOpen = false;
            if (m_receiptsCancelled < INT32_MAX) ++m_receiptsCancelled;
        }
        return "";
    }
    if (code == "D3") {
        before = Framed(VatData());
        return "";
    }
    // The report counter stops at INT32_MAX instead of overflowing, and all seven rate slots start
    // again from zero.
    if (code == "Z1") {
        if (m_dailyReports < INT32_MAX) ++m_dailyReports;
        m_dailyTotals.fill(0);
        return "";
    }
    return "unknown command";
}

// Field offsets: name 0-17, rate letter 18, price 19-27, quantity 28-36, discount 37-39. Any field
// that fails returns its reason before the receipt is touched.
std::string OrhmetSimulator::SaleLine(const std::string& data) {
    if (data.size() != kSaleLineLength)
        return "a sale line holds " + std::to_string(kSaleLineLength) + " bytes, not " + std::to_string(data.size());
    const std::string_view d(data);
    OrhmetSaleLine line;
    line.data = data;
    line.name = data.substr(0, kNameWidth);
    bool blank = true;
    for (const char c : line.name) {
        if (static_cast<unsigned char>(c) < 0x20) return "a control byte in the name";
        if (c != ' ') blank = false;
    }
    if (blank) return "the name is blank";
    line.rate = data[kNameWidth];
    if (SlotOf(line.rate) < 0) return "no rate letter A-F or Z";
    std::size_t at = kNameWidth + 1;
    if (!ReadRightAmount(d.substr(at, kNumberWidth), line.price))
        return "the price is no right-aligned amount with two decimals in 9 bytes";
    if (line.price <= 0) return "the price is not above 0";
    at += kNumberWidth;
    if (!ReadLeftQuantity(d.substr(at, kNumberWidth), line.quantity, line.quantityDecimals))
        return "the quantity is no left-aligned number with 0 or 3 decimals in 9 bytes";
    if (line.quantity <= 0) return "the quantity is not above 0";
    at += kNumberWidth;
    if (!ReadRightWhole(d.substr(at, kDiscountWidth), line.discount))
        return "the discount is no right-aligned whole number in 3 bytes";
    // Within the fields' widths neither product overflows: price < 10^9, quantity < 10^9, discount < 10^3.
    const std::int64_t value = (line.price * line.quantity + 500) / 1000;
    // value above is price in hundredths times quantity in thousandths, rounded half up to
    // hundredths: 1250 × 2500 = 3125000, and (3125000 + 500) / 1000 = 3125. This line takes the
    // discount as thousandths of that, also rounded: a discount of 10 takes (31250 + 500) / 1000 =
    // 31, leaving 3094.
    line.value = value - (value * line.discount + 500) / 1000;
    // The receipt total saturates instead of wrapping; TotalData caps what it shows.
    m_receipt.total = SaturatingAdd(m_receipt.total, line.value);
    m_receipt.lines.push_back(std::move(line));
    return "";
}

// The payment is a letter, then two right-aligned amounts at offsets 1 and 10.
std::string OrhmetSimulator::Payment(const std::string& data) {
    if (data.size() != kPaymentLength)
        return "a payment holds " + std::to_string(kPaymentLength) + " bytes, not " + std::to_string(data.size());
    const char form = data[0];
    if (form != 'G' && form != 'K' && form != 'C') return "no payment letter G, K or C";
    const std::string_view d(data);
    std::int64_t first = 0;
    std::int64_t second = 0;
    if (!ReadRightAmount(d.substr(1, kNumberWidth), first) ||
        !ReadRightAmount(d.substr(1 + kNumberWidth, kNumberWidth), second))
        return "an amount is no right-aligned amount with two decimals in 9 bytes";
    // Nothing changes unless every field was read. Then the receipt closes, and each line's value
    // goes into the daily total of its rate's slot.
    m_receipt.paymentForm = form;
    m_receipt.paid = first;
    m_receipt.secondAmount = second;
    m_receipt.paymentData = data;
    m_receipt.end = OrhmetReceipt::End::Closed;
    m_receiptOpen = false;
    if (m_receiptsClosed < INT32_MAX) ++m_receiptsClosed;
    for (const OrhmetSaleLine& l : m_receipt.lines) {
        std::int64_t& slot = m_dailyTotals[static_cast<std::size_t>(SlotOf(l.rate))];
        slot = SaturatingAdd(slot, l.value);
    }
    return "";
}

// Each rate becomes four zero-padded digits and a fixed four zeros follow. resize then pads with
// '0' or cuts to m_vatAnswerLength. Example: rates 2300 and 800 give "23000800" before the "0000".
std::string OrhmetSimulator::VatData() const {
    std::string body;
    char group[8];
    for (const int rate : m_rates) {
        std::snprintf(group, sizeof group, "%04d", rate);
        body += group;
    }
    body += "0000";  // Z, for the longer answer
    body.resize(m_vatAnswerLength, '0');
    return body;
}

// The whole part is right-aligned with blanks in kTotalWidth − 3 = 7 characters, then '.', then
// two digits, 10 characters in all. Example: 3094 becomes "     30.94", and any total above
// kLargestTotal shows as "9999999.99".
std::string OrhmetSimulator::TotalData() const {
    const std::int64_t total = m_receipt.total > kLargestTotal ? kLargestTotal : m_receipt.total;
    char text[32];
    std::snprintf(text, sizeof text, "%*lld.%02lld", static_cast<int>(kTotalWidth - 3),
                  static_cast<long long>(total / 100), static_cast<long long>(total % 100));
    return text;
}

}  // namespace sim
