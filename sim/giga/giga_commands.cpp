// The simulated printer's commands: the fixed-width fields each one takes, the receipt dialogue, the
// running total and the query replies.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "sim/giga/giga_simulator.h"

namespace sim {

namespace {

// n decimal digits at `at`, into value.
bool Digits(const std::string& s, std::size_t at, std::size_t n, std::int64_t& value) {
    // Fails when the field runs past the end of s; on a non-digit it also returns false, with
    // value holding only the digits read so far, so callers use value only on true. For example
    // the 10 bytes "0000012345" give 12345.
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Each byte is read as unsigned, so bytes of 0x80 and above pass and only bytes below 0x20 are
// refused.
bool Printable(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x20; });
}

// A name as the host trims it: not empty, no blank at either end, no control byte.
bool TrimmedName(const std::string& s, std::size_t widest) {
    // The length check and the empty check come before front() and back() are read; widest counts
    // bytes.
    return !s.empty() && s.size() <= widest && s.front() != ' ' && s.back() != ' ' && Printable(s);
}

// round(a × b / divisor) of non-negative numbers, halves up. The widest fields (9 and 10 digits)
// multiply beyond 64 bits, so the product is taken in 128.
std::int64_t Scaled(std::int64_t a, std::int64_t b, std::int64_t divisor) {
    // Worked: 2000 × 1999 / 1000 is 3998 with remainder 0, so 3998; 2500 / 1000 is 2 with
    // remainder 500, which is at least 500, so the result rounds up to 3.
    const __int128 p = static_cast<__int128>(a) * b;
    return static_cast<std::int64_t>(p / divisor + (p % divisor >= divisor / 2 ? 1 : 0));
}

// Treats the product as having three implied decimals: quantity 1500 at price 200 gives 300000 /
// 1000 = 300.
std::int64_t Thousandths(std::int64_t a, std::int64_t b) { return Scaled(a, b, 1000); }

// Zero-pads to width but never truncates, so Fixed(7, 2) is "07" while a value wider than width is
// printed with all its digits.
std::string Fixed(std::int64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

// Range checks only; a day of 31 passes in any month.
bool ValidDate(std::int64_t day, std::int64_t month) { return day >= 1 && day <= 31 && month >= 1 && month <= 12; }

// These are exactly the commands Query answers, and Execute keeps the window after a payment open
// across them.
bool IsQuery(int command) { return command == 41 || command == 47 || command == 91; }

}  // namespace

// Dispatches on the two-digit command. reply is written only by Query, and why carries the reason
// for a refusal; Payment also sets why on an accepted payment below the total.
bool GigaSimulator::Execute(const GigaFrame& f, std::string& reply, std::string& why) {
    const int c = f.command;
    // Anything but packaging and the queries ends the window after a payment.
    if (m_window != 0 && !IsQuery(c) && c != 84 && c != 85 && c != 96 && c != 97) m_window = 0;
    switch (c) {
        case 30:
        // The voided form shares the layout and checks; it only flips the sign of what the line
        // adds.
        case 31: return SaleLine(f, c == 31, why);
        case 32:
        case 38: return Discount(f, c == 38, why);
        case 33: return Payment(f, why);
        case 84:
        case 96: return Packaging(f, why);
        case 41:
        case 47:
        case 91: return Query(f, reply, why);
        default: return Service(f, why);
    }
}

// Field layout: quantity 9 digits at 0, unit 4 bytes at 9, price 10 digits at 13, VAT slot 2
// digits at 23, deposit flag 1 digit at 25, deposit 10 digits at 26, then a name of 1 to 32 bytes
// from 36. This gives the allowed length range of 37 to 68.
bool GigaSimulator::SaleLine(const GigaFrame& f, bool voided, std::string& why) {
    const std::string& d = f.data;
    std::int64_t quantity = 0, price = 0, slot = 0, flag = 0, deposit = 0;
    if (d.size() < 37 || d.size() > 36 + 32) {
        why = "sale line of " + std::to_string(d.size()) + " bytes";
        return false;
    }
    if (!Digits(d, 0, 9, quantity) || !Digits(d, 13, 10, price) || !Digits(d, 23, 2, slot) || !Digits(d, 25, 1, flag) ||
        !Digits(d, 26, 10, deposit)) {
        why = "a number field is not all digits";
        return false;
    }
    const std::string unit = d.substr(9, 4);
    const std::string name = d.substr(36);
    if (!Printable(unit)) {
        why = "bad unit";
        return false;
    }
    if (!TrimmedName(name, 32)) {
        why = "bad name";
        return false;
    }
    if (quantity == 0) {
        why = "quantity 0";
        return false;
    }
    // The slot bound is tested before m_rates is indexed, so slot 1–9 maps to m_rates[0–8]; a slot
    // whose rate is kRateUnused is refused.
    if (slot < 1 || slot > 9 || m_rates[static_cast<std::size_t>(slot - 1)] == kRateUnused) {
        why = "VAT slot " + std::to_string(slot) + " not in use";
        return false;
    }
    // The flag must be 0 or 1, and must be 1 exactly when the deposit is non-zero: flag 1 with
    // deposit 0, or flag 0 with deposit 5, are both refused.
    if (flag > 1 || (flag == 0) != (deposit == 0)) {
        why = "deposit flag and amount disagree";
        return false;
    }
    // A voided line never opens a receipt; it needs an open receipt that already has a line.
    if (voided && (!m_receiptOpen || m_receipt.lines.empty())) {
        why = "a voided line without an open receipt";
        return false;
    }
    // The first accepted line replaces the previous receipt record, whether it was paid or
    // cancelled, with a fresh open one.
    if (!m_receiptOpen) {
        m_receipt = GigaReceipt{};
        m_receipt.end = GigaReceipt::End::Open;
        m_receiptOpen = true;
    }
    GigaSaleLine line;
    line.name = name;
    line.quantity = quantity;
    line.unit = unit;
    line.price = price;
    line.slot = static_cast<int>(slot);
    line.deposit = deposit;
    line.value = Thousandths(quantity, price);
    line.voided = voided;
    // Value and deposit are rounded separately, then added together: quantity 2000, price 1500,
    // deposit 500 give 3000 + 1000 = 4000. That amount is added to the total, or subtracted for a
    // voided line.
    const std::int64_t moved = line.value + Thousandths(quantity, deposit);
    m_receipt.total += voided ? -moved : moved;
    m_receipt.lines.push_back(std::move(line));
    return true;
}

// Command 32 lowers the total and 38 raises it. Two shapes are taken: '2' followed by a 10-digit
// amount, or '0' followed by 4 digits of a percentage in hundredths. The shape is checked before
// the receipt state.
bool GigaSimulator::Discount(const GigaFrame& f, bool markup, std::string& why) {
    if (!m_farex) {
        why = "no discounts on this model";
        return false;
    }
    const std::string& d = f.data;
    GigaDiscount discount;
    discount.markup = markup;
    if (d.size() == 11 && d[0] == '2' && Digits(d, 1, 10, discount.raw)) {
        discount.amount = discount.raw;
    } else if (d.size() == 5 && d[0] == '0' && Digits(d, 1, 4, discount.raw)) {
        discount.percent = true;
    } else {
        why = "discount data of another shape";
        return false;
    }
    if (!m_receiptOpen || m_receipt.lines.empty()) {
        why = "a discount without a line";
        return false;
    }
    if (discount.percent) {
        // 10000 stands for 100.00%; only discounts are capped, markups are not.
        if (!markup && discount.raw > 10000) {
            why = "a discount above 100%";
            return false;
        }
        // The percentage applies to the last line's value only, with a negative value counted as
        // 0: a value of 3000 at raw 1250 gives 3000 × 1250 / 10000 = 375.
        discount.amount = Scaled(std::max<std::int64_t>(m_receipt.lines.back().value, 0), discount.raw, 10000);
    }
    // Only a raw value of 0 is refused, so a small percentage that rounds to an amount of 0 is
    // still accepted.
    if (discount.raw == 0) {
        why = "a discount of 0";
        return false;
    }
    m_receipt.total += markup ? discount.amount : -discount.amount;
    m_receipt.discounts.push_back(discount);
    return true;
}

// The 31 bytes are: the mode at 0, a 20-byte name padded with spaces on the right at 1, and a
// 10-digit amount at 21.
bool GigaSimulator::Payment(const GigaFrame& f, std::string& why) {
    const std::string& d = f.data;
    GigaPaymentSeen pay;
    if (d.size() != 31 || !Digits(d, 21, 10, pay.amount)) {
        why = "payment data of another shape";
        return false;
    }
    pay.mode = d[0];
    pay.name = d.substr(1, 20);
    // Trailing spaces are cut. An all-blank name becomes empty, which TrimmedName then refuses.
    const std::size_t end = pay.name.find_last_not_of(' ');
    const std::string trimmed = end == std::string::npos ? std::string() : pay.name.substr(0, end + 1);
    if (pay.mode != '0' && pay.mode != '1' && pay.mode != '2') {
        why = "payment mode " + std::string(1, pay.mode);
        return false;
    }
    // TrimmedName refuses a leading blank; find refuses a blank inside the name.
    if (!TrimmedName(trimmed, 20) || trimmed.find(' ') != std::string::npos) {
        why = "bad payment name";
        return false;
    }
    if (!m_receiptOpen || m_receipt.lines.empty()) {
        why = "a payment without an open receipt";
        return false;
    }
    // A payment below the total is still accepted and closes the receipt; the shortfall shows only
    // in why, which ends up as the frame's note.
    pay.total = m_receipt.total;
    pay.belowTotal = pay.amount < m_receipt.total;
    if (pay.belowTotal) why = "payment below the running total";
    m_receipt.payment = pay;
    m_receipt.end = GigaReceipt::End::Paid;
    m_receiptOpen = false;
    ++m_receiptsClosed;
    // A receipt whose total is negative adds nothing to the day's takings.
    m_takings += std::max<std::int64_t>(m_receipt.total, 0);
    // Window value 1 means right after a payment: either packaging command, 84 or 96, may start.
    m_window = 1;
    return true;
}

bool GigaSimulator::Packaging(const GigaFrame& f, std::string& why) {
    const std::string& d = f.data;
    GigaPackagingLine line;
    line.command = f.command;
    // Quantity is 9 digits at 0, unit 4 bytes at 9, price 10 digits at 13, then a name of 1 to 20
    // bytes from 23, so the data is 24 to 43 bytes long.
    if (d.size() < 24 || d.size() > 43 || !Digits(d, 0, 9, line.quantity) || !Digits(d, 13, 10, line.price)) {
        why = "packaging line of another shape";
        return false;
    }
    line.unit = d.substr(9, 4);
    line.name = d.substr(23);
    if (!Printable(line.unit) || !TrimmedName(line.name, 20)) {
        why = "bad packaging name or unit";
        return false;
    }
    if (line.quantity == 0) {
        why = "quantity 0";
        return false;
    }
    // Window 0 is closed, 1 is open for either command, and 84 or 96 means that command's lines
    // are running. So 84 may follow 84, but 96 after 84 is refused until 85 sets the window back
    // to 1.
    if (m_window == 0 || (m_window != 1 && m_window != f.command)) {
        why = "packaging line outside its place after a payment";
        return false;
    }
    m_window = f.command;
    // The lines go onto m_receipt, the receipt just paid, because a new one opens only with the
    // next sale line.
    m_receipt.packaging.push_back(std::move(line));
    return true;
}

bool GigaSimulator::Query(const GigaFrame& f, std::string& reply, std::string& why) {
    if (!f.data.empty()) {
        why = "a query takes no data";
        return false;
    }
    if (f.command == 47) {
        // SetPrinterState clamps the state to 0–9, so this reply is always a single digit.
        reply = std::string(1, static_cast<char>('0' + m_state));
        return true;
    }
    if (f.command == 91) {
        // Gives 4 characters for each of the 9 slots, 36 in all. A rate in use is sent as percent
        // × 100, rounded: 8.5 gives 850, sent as "0850".
        for (const double rate : m_rates) {
            if (rate == kRateUnused) reply += "9999";
            else if (rate == kRateExempt) reply += "1000";
            else reply += Fixed(static_cast<std::int64_t>(rate * 100 + 0.5), 4);
        }
        return true;
    }
    Clock c;
    // A clock set by SetClock wins; otherwise local wall time is used.
    if (m_clock) {
        c = *m_clock;
    } else {
        const time_t now = time(nullptr);
        tm t{};
        localtime_r(&now, &t);
        c = Clock{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    }
    // Takings are split at 100: 123456 becomes "000001234" "." "56". The receipt count keeps its
    // last 6 digits and the whole part its last 9.
    reply = Fixed(c.day, 2) + Fixed(c.month, 2) + Fixed(c.year, 4) + Fixed(c.hour, 2) + Fixed(c.minute, 2) +
            Fixed(c.second, 2) + Fixed(m_receiptsClosed % 1000000, 6) + Fixed(m_takings / 100 % 1000000000, 9) + "." +
            Fixed(m_takings % 100, 2) + std::string(9, '0') + Fixed(m_statusNumber, 2) + "00";
    return true;
}

bool GigaSimulator::Service(const GigaFrame& f, std::string& why) {
    const std::string& d = f.data;
    const int c = f.command;
    std::int64_t a = 0, b = 0, x = 0, y = 0;
    // shape and outside set why only on failure and return the test, so each case can chain them
    // with ||.
    const auto shape = [&why](bool ok) {
        if (!ok) why = "data of another shape";
        return ok;
    };
    const auto outside = [this, &why] {
        if (m_receiptOpen) why = "not inside a receipt";
        return !m_receiptOpen;
    };
    switch (c) {
        case 7:
            // Takes 18 printable bytes starting with '0'; the 17 bytes after it are stored.
            if (!shape(d.size() == 18 && d[0] == '0' && Printable(d))) return false;
            m_headers.push_back(d.substr(1));
            return true;
        case 37:
            if (!shape(d.empty())) return false;
            // A cancel with no open receipt is accepted and changes nothing.
            if (m_receiptOpen) {
                m_receipt.end = GigaReceipt::End::Cancelled;
                m_receiptOpen = false;
                ++m_receiptsCancelled;
            }
            return true;
        case 39:
            if (!shape(d.empty())) return false;
            ++m_subtotals;
            if (m_receiptOpen) ++m_receipt.subtotals;
            return true;
        case 82:
            if (!shape(d.empty())) return false;
            ++m_drawer;
            return true;
        case 85:
        case 97:
            if (!shape(d.empty())) return false;
            // 85 ends a run of 84 lines and 97 a run of 96 lines; the window goes back to 1, so
            // another run may start.
            if (m_window != (c == 85 ? 84 : 96)) {
                why = "no packaging lines to end";
                return false;
            }
            m_window = 1;
            m_receipt.packagingEnds.push_back(c);
            return true;
        case 86:
            // 86 with 17 bytes is a footer for the open receipt. Any other length falls through to
            // the report cases, which need empty data, so only empty 86 is recorded as a report.
            if (d.size() == 17) {
                if (!shape(Printable(d))) return false;
                if (!m_receiptOpen) {
                    why = "a footer without an open receipt";
                    return false;
                }
                m_receipt.footer = d;
                return true;
            }
            [[fallthrough]];
        case 20:
        case 87:
        case 88:
        case 90:
            if (!shape(d.empty()) || !outside()) return false;
            m_reports.push_back({c, d});
            return true;
        case 21:
            // Takes two 4-digit numbers with the first no greater than the second, followed by
            // '0'.
            if (!shape(d.size() == 9 && Digits(d, 0, 4, a) && Digits(d, 4, 4, b) && d[8] == '0' && a <= b))
                return false;
            if (!outside()) return false;
            m_reports.push_back({c, d});
            return true;
        case 22: {
            std::int64_t year = 0;
            // Both day–month pairs, at 0 and 6, must pass ValidDate, and the last byte must be '0'
            // or '1'.
            if (!shape(d.size() == 13 && Digits(d, 0, 2, a) && Digits(d, 2, 2, b) && Digits(d, 4, 2, year) &&
                       Digits(d, 6, 2, x) && Digits(d, 8, 2, y) && Digits(d, 10, 2, year) &&
                       (d[12] == '0' || d[12] == '1') && ValidDate(a, b) && ValidDate(x, y)))
                return false;
            if (!outside()) return false;
            m_reports.push_back({c, d});
            return true;
        }
        case 35:
        case 36:
            // Takes a 10-digit amount above zero, and only outside a receipt.
            if (!shape(d.size() == 10 && Digits(d, 0, 10, a) && a > 0) || !outside()) return false;
            m_cash.push_back({c, d});
            return true;
        case 98:
            if (!shape(d.size() == 18 && Digits(d, 0, 4, a) && Printable(d)) || !outside()) return false;
            m_programs.push_back({c, d});
            return true;
        case 99:
            if (!shape(d.size() == 4 && Digits(d, 0, 4, a)) || !outside()) return false;
            m_programs.push_back({c, d});
            return true;
        // The frame is still answered, with a refusal, and recorded with this reason.
        default: why = "unknown command " + std::to_string(c); return false;
    }
}

}  // namespace sim
