// What the commands of the simulated Spark printer do and how their fields are read.
#include <cstdio>
#include <ctime>
#include <utility>

#include "sim/spark/spark_internal.h"
#include "sim/spark/spark_simulator.h"

namespace sim {

using namespace spark;

namespace spark {

// Accepts only a field of exactly width bytes, all ASCII digits, and writes value only on success;
// an empty field or a width of 0 fails. The cap of 18 digits keeps v*10 from overflowing int64.
// Example: "0042" with width 4 gives 42, while "42" with width 4 fails.
bool ReadDigits(std::string_view field, std::size_t width, std::int64_t& value) {
    if (field.size() != width || width == 0 || width > 18) return false;
    std::int64_t v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// An empty field passes. Bytes of 0x80 and above also pass, so the printer's high-byte letters
// count as text.
bool PrintableText(std::string_view field) {
    for (const char ch : field) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// An empty field counts as blank, as does a field of spaces only.
bool AllBlank(std::string_view field) { return field.find_first_not_of(' ') == std::string_view::npos; }

// Example: 0x22 gives slot 2 and 0x20 gives slot 7; 0x25, 0x26 and every other byte give 0, which
// callers refuse as a slot not in use.
int SlotOfByte(std::uint8_t byte) {
    if (byte >= 0x21 && byte <= 0x24) return byte - 0x20;
    if (byte == 0x20) return 7;
    return 0;
}

}  // namespace spark

namespace {

// Commands that print nothing of a receipt's and are taken at any time; their shapes.
bool NoData(const std::string& data) { return data.empty(); }

// Checks only the shape of the data; the effect of the command is in SparkSimulator::Other. Each
// case needs a match in IsOther or Execute never sends it here, and a command listed in IsOther
// but not here falls to the default and is always refused.
bool OtherShape(char command, const std::string& d) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    const std::string_view v(d);
    switch (command) {
        case 'a':
        case 'b':
        case 'e':
        case 'r':
        case '6':
        case 'D':
        case 'x': return NoData(d);
        // Only this exact two-byte data is taken.
        case 'I': return d == "\xE0Z";
        case 'p':
            // Hundredths of a percent up to 100 %: four digits, or five for 100 % itself.
            if (d.empty() || (d[0] != '+' && d[0] != '-')) return false;
            // Example: "+0550" passes through ReadDigits, "+10000" only through the literal
            // comparison, and "+10001" fails both.
            return ReadDigits(v.substr(1), 4, a) || v.substr(1) == "10000";
        // One byte 'L' or 'U', then 20 text bytes.
        case 'c': return d.size() == 21 && (d[0] == 'L' || d[0] == 'U') && PrintableText(v.substr(1));
        case '5': return ReadDigits(v, 5, a) || ReadDigits(v, 3, a);
        case 'z': return d == "z";
        // Seven digits, read as a two-digit number and then a five-digit number.
        case 'o': return d.size() == 7 && ReadDigits(v.substr(0, 2), 2, a) && ReadDigits(v.substr(2), 5, b);
        case '@': return d.size() == 20 && PrintableText(v);
        case 'P':
            if (d.empty()) return false;
            switch (d[0]) {
                case 'C':
                    // The total of 24 is the letter, 2 digits, 5 digits and 16 text bytes from
                    // offset 8.
                    return d.size() == 24 && ReadDigits(v.substr(1, 2), 2, a) && ReadDigits(v.substr(3, 5), 5, b) &&
                           PrintableText(v.substr(8));
                case 'D': return d.size() == 17 && ReadDigits(v.substr(1, 2), 2, a) && PrintableText(v.substr(3));
                // For 'H' the byte at offset 1 is not checked; the text runs from offset 2 for 50
                // bytes.
                case 'H': return d.size() == 52 && PrintableText(v.substr(2));
                case 'I': return d.size() == 51 && PrintableText(v.substr(1));
                default: return false;
            }
        default: return false;
    }
}

// These are the commands that Execute hands to Other, so this list must stay in step with the
// cases of OtherShape.
bool IsOther(char command) {
    switch (command) {
        case 'a':
        case 'b':
        case 'e':
        case 'r':
        case '6':
        case 'D':
        case 'x':
        case 'I':
        case 'p':
        case 'c':
        case '5':
        case 'z':
        case 'o':
        case '@':
        case 'P': return true;
        default: return false;
    }
}

// The commands a fiscal printer does not take in the middle of a receipt.
bool NotInReceipt(char command) {
    // Execute checks this before it dispatches, so while a receipt is open these six are refused
    // whatever their data.
    return command == 'I' || command == 'D' || command == 'x' || command == 'C' || command == '9' || command == 't';
}

// Example: 0x2A gives "0x2A".
std::string Hex(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

}  // namespace

// Payments are summed with SaturatingAdd, so the sum clamps at the int64 limits instead of
// wrapping; with no payments the result is 0.
std::int64_t SparkReceipt::Paid() const {
    std::int64_t paid = 0;
    for (const SparkPayment& p : payments) paid = SaturatingAdd(paid, p.amount);
    return paid;
}

// Returns "" when the command is accepted and a reason text when it is refused; only 'S' fills
// reply. EndFrame calls this only after the frame's length, check and terminator have passed.
std::string SparkSimulator::Execute(const SparkFrame& f, Bytes& reply) {
    const auto c = static_cast<char>(f.command);
    // A batch of names ends with its "1"; anything else meanwhile leaves it unfinished.
    if (c != 'C' && m_batchOpen) m_batchOpen = false;
    // A '9' waits for its 't' alone.
    std::optional<std::string> pendingCash;
    // These resets run before any refusal below, so even a refused command ends an open batch and
    // drops a waiting '9'; a 't' takes the stored data out instead, which leaves m_pendingCash
    // empty in both cases.
    if (c != 't') m_pendingCash.reset();
    else pendingCash = std::exchange(m_pendingCash, std::nullopt);

    if (m_receiptOpen && NotInReceipt(c)) return "not taken inside a receipt";
    // The rate-slot bytes 0x20-0x26 are sale lines; 0x25 and 0x26 reach SaleLine, but SlotOfByte
    // refuses them there.
    if ((f.command >= 0x20 && f.command <= 0x26)) return SaleLine(f);
    switch (c) {
        case '4': return EndLines(f);
        case '2': return Pay(f);
        case '7': return Cancel(f);
        case '0':
            if (!f.data.empty()) return "the drawer command carries no data";
            // Opening the drawer only raises this count.
            ++m_drawer;
            return "";
        case 'C': return Name(f);
        case '9': return Cash(f);
        case 't': {
            if (!pendingCash) return "'t' without an accepted '9' right before it";
            if (*pendingCash != f.data) return "'t' with other data than its '9'";
            SparkCashMove move;
            // pendingCash equals f.data and Cash checked that data, so bytes 0 and 1 exist and the
            // 9 digits read; '1' means money in, and the only other accepted value, '0', means
            // money out.
            move.in = f.data[0] == '1';
            move.form = f.data[1];
            ReadDigits(std::string_view(f.data).substr(2), 9, move.amount);
            m_cash.push_back(move);
            return "";
        }
        case 'S': return Info(f, reply);
        default: break;
    }
    if (IsOther(c)) return Other(f);
    return "unknown command " + Hex(f.command);
}

// The data is an 8-digit price, an 8-digit quantity, "01" and a 28-byte name. Every field is
// checked before the receipt state, and the first accepted line with no receipt open starts a new
// receipt in place of the previous m_receipt.
std::string SparkSimulator::SaleLine(const SparkFrame& f) {
    const int slot = SlotOfByte(f.command);
    if (slot == 0) return "rate slot " + Hex(f.command) + " is not in use";
    const std::string_view d(f.data);
    if (d.size() != 8 + 8 + 2 + kNameWidth)
        return "a sale line holds 46 data bytes, this one " + std::to_string(d.size());
    SparkSaleLine line;
    line.slot = slot;
    if (!ReadDigits(d.substr(0, 8), 8, line.price)) return "the price is not 8 digits";
    if (!ReadDigits(d.substr(8, 8), 8, line.quantity)) return "the quantity is not 8 digits";
    // Digits cannot be negative, so this refuses only a quantity of 0.
    if (line.quantity <= 0) return "the quantity is 0";
    if (d.substr(16, 2) != "01") return "\"01\" does not follow the quantity";
    const std::string_view name = d.substr(18);
    if (!PrintableText(name)) return "a control byte in the name";
    if (AllBlank(name)) return "the name is blank";
    // Once '4' has ended the lines, no more sales are taken until the receipt is closed or
    // cancelled.
    if (m_receiptOpen && m_receipt.linesEnded) return "the receipt's lines are ended";
    if (m_receiptOpen && m_receipt.lines.size() >= kMaxReceiptLines) return "the receipt is full";
    line.name = std::string(name);
    line.data = f.data;
    // Price in hundredths times quantity in thousandths, rounded half up to the grosz.
    line.value = (line.price * line.quantity + 500) / 1000;
    if (!m_receiptOpen) {
        m_receipt = SparkReceipt{};
        m_receipt.end = SparkReceipt::End::Open;
        m_receiptOpen = true;
    }
    // The running total saturates instead of wrapping.
    m_receipt.total = SaturatingAdd(m_receipt.total, line.value);
    m_receipt.lines.push_back(std::move(line));
    return "";
}

// Pay requires this '4' and SaleLine refuses lines after it; a second '4' is refused.
std::string SparkSimulator::EndLines(const SparkFrame& f) {
    if (!f.data.empty()) return "'4' carries no data";
    if (!m_receiptOpen) return "no receipt is open";
    if (m_receipt.linesEnded) return "the receipt's lines are ended already";
    m_receipt.linesEnded = true;
    return "";
}

std::string SparkSimulator::Pay(const SparkFrame& f) {
    const std::string_view d(f.data);
    // All shape checks come before the state checks, so a malformed payment is refused for its
    // shape even with no receipt open.
    if (d.size() != 10) return "a payment holds a form byte and 9 digits";
    if (d[0] != '6' && d[0] != '7' && d[0] != '8') return "form byte " + Hex(static_cast<std::uint8_t>(d[0]));
    SparkPayment payment;
    payment.form = d[0];
    if (!ReadDigits(d.substr(1), 9, payment.amount)) return "the amount is not 9 digits";
    if (!m_receiptOpen) return "no receipt is open";
    if (!m_receipt.linesEnded) return "the receipt's lines are not ended ('4')";
    m_receipt.payments.push_back(payment);
    // A payment that reaches or passes the total closes the receipt, so an overpayment is
    // accepted; while the sum falls short, further '2' frames add payments. A total of 0, from
    // price 00000000, closes on the first payment.
    if (m_receipt.Paid() >= m_receipt.total) CloseReceipt();
    return "";
}

// Only closed receipts add to m_dailyTotals, per slot; cancelled receipts add nothing.
void SparkSimulator::CloseReceipt() {
    m_receipt.end = SparkReceipt::End::Closed;
    m_receiptOpen = false;
    ++m_receiptsClosed;
    // The number stops at 99999, the largest value the five-digit field in InfoData holds.
    if (m_receiptNumber < 99999) ++m_receiptNumber;
    for (const SparkSaleLine& line : m_receipt.lines) {
        // Slots 1-7 map to indexes 0-6.
        auto& total = m_dailyTotals[static_cast<std::size_t>(line.slot - 1)];
        total = SaturatingAdd(total, line.value);
    }
}

std::string SparkSimulator::Cancel(const SparkFrame& f) {
    if (!f.data.empty()) return "'7' carries no data";
    // With no receipt open, '7' is still accepted and changes nothing.
    if (m_receiptOpen) {
        m_receipt.end = SparkReceipt::End::Cancelled;
        m_receiptOpen = false;
        ++m_receiptsCancelled;
    }
    return "";
}

std::string SparkSimulator::Name(const SparkFrame& f) {
    const std::string_view d(f.data);
    if (d.size() != 2 + kNameWidth) return "an article name holds 30 data bytes, this one " + std::to_string(d.size());
    // '0' means more names follow in this batch and '1' marks the last name.
    if (d[0] != '0' && d[0] != '1') return "the first byte is neither '0' nor '1'";
    SparkName name;
    name.slot = SlotOfByte(static_cast<std::uint8_t>(d[1]));
    if (name.slot == 0) return "rate slot " + Hex(static_cast<std::uint8_t>(d[1])) + " is not in use";
    const std::string_view text = d.substr(2);
    if (!PrintableText(text)) return "a control byte in the name";
    if (AllBlank(text)) return "the name is blank";
    // The full check applies only to an open batch; the first name after a finished or interrupted
    // batch starts a new one.
    if (m_batchOpen && m_batches.back().names.size() >= kMaxBatchNames) return "the batch is full";
    if (!m_batchOpen) m_batches.emplace_back();
    name.name = std::string(text);
    name.last = d[0] == '1';
    m_batches.back().names.push_back(std::move(name));
    m_batchOpen = d[0] == '0';
    // The batch is finished only by a '1'; a batch left open and then ended by another command
    // stays unfinished.
    m_batches.back().finished = !m_batchOpen;
    return "";
}

// A '9' changes nothing by itself. It stores its data for the 't' that must come next with the
// same data, as Execute checks.
std::string SparkSimulator::Cash(const SparkFrame& f) {
    const std::string_view d(f.data);
    if (d.size() != 11) return "a cash movement holds a direction, a form byte and 9 digits";
    if (d[0] != '0' && d[0] != '1') return "the direction is neither '0' nor '1'";
    if (d[1] != '8') return "form byte " + Hex(static_cast<std::uint8_t>(d[1]));
    std::int64_t amount = 0;
    if (!ReadDigits(d.substr(2), 9, amount)) return "the amount is not 9 digits";
    if (amount == 0) return "the amount is 0";
    // The data is kept whole so that Execute can compare it byte for byte with the 't'.
    m_pendingCash = f.data;
    return "";
}

std::string SparkSimulator::Info(const SparkFrame& f, Bytes& reply) {
    if (f.data != "1") return "'S' takes the data \"1\"";
    // EndFrame sends this reply in place of an ACK and then waits for the host's ACK.
    reply = ReplyFrame(InfoData(), 'S');
    return "";
}

std::string SparkSimulator::Other(const SparkFrame& f) {
    const auto c = static_cast<char>(f.command);
    // After the shape check, every accepted command here is kept in m_others.
    if (!OtherShape(c, f.data)) return std::string("the data of '") + c + "' is out of shape";
    if (c == 'I') {
        ++m_dailyReports;
        // 'I' counts a daily report and zeroes all the daily totals.
        m_dailyTotals = {};
    }
    m_others.push_back(SparkCommand{c, f.data});
    return "";
}

SparkClock SparkSimulator::Now() const {
    // A set m_clock overrides the time; otherwise local time comes from POSIX localtime_r.
    if (m_clock) return *m_clock;
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return SparkClock{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

// Lays out 70 bytes that default to '0': the receipt number at 25-29, the unique text at 45-55, a
// blank at 56, the time as hhmm at 57-60, blanks at 61-63 and the date as ddmmyy at 64-69.
std::string SparkSimulator::InfoData() const {
    std::string data(kInfoLength, '0');
    char number[16];
    std::snprintf(number, sizeof number, "%05d", m_receiptNumber);
    data.replace(25, 5, number);
    std::string unique = m_unique.substr(0, 11);
    // The text is cut or padded with spaces to exactly 11 bytes.
    unique.resize(11, ' ');
    data.replace(45, 11, unique);
    const SparkClock now = Now();
    char time[16];
    // Example: 9:07 gives "0907"; % 100 keeps each part to two digits.
    std::snprintf(time, sizeof time, "%02d%02d", now.hour % 100, now.minute % 100);
    char date[16];
    std::snprintf(date, sizeof date, "%02d%02d%02d", now.day % 100, now.month % 100, now.year % 100);
    data[56] = ' ';
    data.replace(57, 4, time);
    data.replace(61, 3, "   ");
    data.replace(64, 6, date);
    return data;
}

}  // namespace sim
