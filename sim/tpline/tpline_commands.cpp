// What the commands of the simulated TP-Line printer do, and how their fields are read.
#include <algorithm>
#include <ctime>

#include "sim/tpline/tpline_internal.h"
#include "sim/tpline/tpline_simulator.h"

namespace sim {

using namespace tpline;

namespace tpline {

// Splits the byte into two nibbles, with the high one as the tens digit. For example, 0x47 gives
// 4*10+7 = 47, while 0x4A gives -1 because its low nibble is 10.
int BcdByte(std::uint8_t b) {
    const int high = b >> 4;
    const int low = b & 0x0F;
    if (high > 9 || low > 9) return -1;
    return high * 10 + low;
}

// Values outside 0-99 are clamped first, so 123 becomes 0x99 and -5 becomes 0x00. An in-range
// value such as 47 gives (4<<4)|7 = 0x47.
std::uint8_t ToBcd(int value) {
    value = std::clamp(value, 0, 99);
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// Returns false without touching value when the bytes run past the end. Each byte then adds two
// decimal digits, so 0x00 0x12 0x34 reads as (0*100+12)*100+34 = 1234. A byte that fails stops the
// read with value holding only the digits read so far.
bool ReadBcd(const Bytes& data, std::size_t at, std::size_t count, std::int64_t& value) {
    if (at + count > data.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int pair = BcdByte(data[at + i]);
        if (pair < 0) return false;
        value = value * 100 + pair;
    }
    return true;
}

// A name length is one BCD byte, so it runs 0-99, and -1 comes back for a byte that is not BCD.
int NameLength(std::uint8_t b) { return BcdByte(b); }

int DaysIn(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // This is the Gregorian leap rule. 2024 and 2000 are leap years and 2100 is not, so February
    // gets 29 days only in the former.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Returns 1 for Monday through 7 for Sunday. SetDate checks the host's weekday byte against this,
// and the 'S' query reports it.
int Weekday(int day, int month, int year) {
    // Days since 1 March of year 0 (a Wednesday), by the civil-from-days reckoning.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yoe = y - era * 400;
    // Months are counted from March, so March is 0 and February is 11. This puts a leap day at the
    // very end of the counted year.
    const int mp = (month + 9) % 12;
    // (153*mp+2)/5 is the number of days before month mp in a March-based year. For May (mp 2) it
    // is 308/5 = 61, the 31+30 days of March and April.
    const int doy = (153 * mp + 2) / 5 + day - 1;
    // The year within the 400-year era times 365, plus the leap days that the 4/100 rule gives
    // within that era.
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;  // days since 1 January 1970 (Thursday)
    // Adding 7 keeps the remainder non-negative for days before 1970. Adding 3 shifts the count
    // because day 0 was a Thursday, three days after Monday. So 1 January 1970 gives 3 and the
    // function returns 4.
    const int fromMonday = static_cast<int>(((days % 7) + 7 + 3) % 7);
    return fromMonday + 1;
}

// Refuses only bytes below 0x20; bytes from 0x20 up pass, including those above 0x7F. The message
// starts with what, e.g. "the name is cut short".
std::string CheckText(const Bytes& data, std::size_t at, std::size_t width, const char* what) {
    if (at + width > data.size()) return std::string(what) + " is cut short";
    for (std::size_t i = at; i < at + width; ++i)
        if (data[i] < 0x20) return std::string(what) + " holds a control byte";
    return {};
}

}  // namespace tpline

namespace {

// value x pct / 10000, rounded half up; pct in hundredths of a percent.
std::int64_t PercentOf(std::int64_t value, std::int64_t pct) {
    // The 128-bit product keeps large values from overflowing before the division. Example: value
    // 1999 at pct 1250 (12.50%) gives (2498750+5000)/10000 = 250.
    return static_cast<std::int64_t>((static_cast<__int128>(value) * pct + 5000) / 10000);
}

// A month outside 1-12 has 0 days in DaysIn, so any day fails for it.
bool RealDate(int day, int month, int year) { return day >= 1 && day <= DaysIn(month, year); }

}  // namespace

// Commands that have a data answer go to Query; every other command changes the receipt, tally,
// settings or name list. The result is an empty string on success or the reason for refusal. An
// accepted sale sets m_lastWasSale and any other accepted non-query command clears it. Queries and
// refused commands leave it as it was, and Adjust relies on it.
std::string TpLineSimulator::Execute(std::uint8_t command, const Bytes& in, Bytes& data) {
    const bool query = DataAnswerLength(command).has_value();
    if (query) return Query(command, in, data);
    std::string why;
    switch (command) {
        case '0':
            if (m_receiptOpen) return "a receipt is open";
            // Resetting to an empty receipt drops the lines, payments and adjustment of the
            // previous one.
            m_receipt = {};
            m_receipt.end = TpLineReceipt::End::Open;
            m_receiptOpen = true;
            break;
        case '1':
        case '9':
            why = Sale(command, in);
            if (why.empty()) {
                m_lastWasSale = true;
                return {};
            }
            return why;
        case '7': {
            if (!m_receiptOpen) return "no receipt is open";
            if (m_receipt.subtotalled || !m_receipt.payments.empty()) return "the lines are ended";
            // Walks from the back to the newest line not yet voided, so each further void reaches
            // one line further back.
            auto it = std::find_if(m_receipt.lines.rbegin(), m_receipt.lines.rend(),
                                   [](const TpLineSaleLine& l) { return !l.voided; });
            if (it == m_receipt.lines.rend()) return "no sale line stands to be voided";
            it->voided = true;
            // Recount drops the voided line's value from the total.
            Recount();
            break;
        }
        case '2':
        case '3':
        case '4': why = Adjust(command, in); break;
        // A subtotal ends the sale lines. After it, sales and voids are refused and an adjustment
        // applies to the whole receipt.
        case '5':
            if (!m_receiptOpen) return "no receipt is open";
            if (m_receipt.lines.empty()) return "no line was sold";
            if (!m_receipt.payments.empty()) return "payment has begun";
            m_receipt.subtotalled = true;
            break;
        case 0x06:
        case 0x07:
        case 0x08: why = Pay(command, in); break;
        case '6': why = CloseReceipt(); break;
        case '8':
            if (!m_receiptOpen) return "no receipt is open";
            m_receipt.end = TpLineReceipt::End::Cancelled;
            m_receiptOpen = false;
            ++m_tally.receiptsCancelled;
            break;
        // Unlike '8', this is accepted with no receipt open; then it only clears the sale flag at
        // the end.
        case 0x13:
            if (m_receiptOpen) {
                m_receipt.end = TpLineReceipt::End::Abandoned;
                m_receiptOpen = false;
                ++m_tally.receiptsAbandoned;
            }
            break;
        case 0x83: ++m_tally.drawerOpenings; break;
        case 0x80: ++m_tally.command80; break;
        case 0x81: ++m_tally.command81; break;
        case 'h':
        case 'i': why = CashInOut(command, in); break;
        case '@':
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'E':
        case 'F': why = Report(command, in); break;
        case 0x10: why = SetDate(in); break;
        case 0x11: why = SetTime(in); break;
        case 0x14:
            if (m_receiptOpen) return "a receipt is open";
            // in holds exactly one byte here, since the frame reader gives this command a fixed
            // data length of 1.
            if (in[0] > 1) return "the switch is neither 0 nor 1";
            m_settings.switchValue = in[0];
            break;
        case 0x16: {
            if (m_receiptOpen) return "a receipt is open";
            std::int64_t value = 0;
            // Two BCD bytes, high pair first, give 0-9999.
            if (!ReadBcd(in, 0, 2, value)) return "the value is no BCD number";
            m_settings.value4 = static_cast<int>(value);
            break;
        }
        case 0x17: {
            if (m_receiptOpen) return "a receipt is open";
            const int value = BcdByte(in[0]);
            // BcdByte gives -1 for a non-BCD byte and 0 for 0x00, and both are refused here.
            if (value < 1) return "the value is not 1-99 in BCD";
            m_settings.value2 = value;
            break;
        }
        case 't': why = NameList(in); break;
        default: return "unknown command";
    }
    if (why.empty()) m_lastWasSale = false;
    return why;
}

// For '1' the data is the quantity (5 BCD bytes), the price (5), a slot byte, a zero byte, a name
// length byte and the name. '9' has no quantity field and sells 1000, one unit counted in
// thousandths.
std::string TpLineSimulator::Sale(std::uint8_t command, const Bytes& in) {
    if (!m_receiptOpen) return "no receipt is open";
    if (m_receipt.subtotalled || !m_receipt.payments.empty()) return "the lines are ended";
    if (m_receipt.lines.size() >= kMaxReceiptLines) return "the receipt is full";
    TpLineSaleLine line;
    line.command = command;
    std::size_t at = 0;
    if (command == '1') {
        if (!ReadBcd(in, 0, 5, line.quantity)) return "the quantity is no BCD number";
        at = 5;
    } else {
        line.quantity = 1000;
    }
    if (!ReadBcd(in, at, 5, line.price)) return "the price is no BCD number";
    // These bytes are read before the value checks below. The frame length, set from the name
    // length byte, guarantees they exist.
    const std::uint8_t slotByte = in[at + 5];
    if (in[at + 6] != 0x00) return "the byte after the slot is not 0";
    const std::size_t length = static_cast<std::size_t>(NameLength(in[at + 7]));
    if (line.quantity <= 0) return "the quantity is 0";
    if (line.price <= 0) return "the price is 0";
    if (slotByte > 6) return "the slot byte is above 6";
    // Slot byte 0 maps to slot 7, which needs no rate. Slots 1-6 need a rate in effect, and a
    // negative entry means that slot has none.
    line.slot = slotByte == 0 ? 7 : slotByte;
    if (line.slot <= 6 && RatesInEffect()[static_cast<std::size_t>(line.slot - 1)] < 0) return "the slot has no rate";
    if (length == 0) return "the name is empty";
    if (auto bad = CheckText(in, at + 8, length, "the name"); !bad.empty()) return bad;
    // The name runs to the end of the data, which the frame length makes exactly length bytes.
    line.name.assign(in.begin() + static_cast<std::ptrdiff_t>(at + 8), in.end());
    // The quantity is in thousandths, and the value is rounded half up. Price 250 at quantity 1500
    // gives (375000+500)/1000 = 375.
    const __int128 value = (static_cast<__int128>(line.price) * line.quantity + 500) / 1000;
    // Both the line value and the receipt total it would raise must stay within kMaxAmount.
    if (value > kMaxAmount || m_receipt.total + value > kMaxAmount) return "the value is too large";
    line.value = static_cast<std::int64_t>(value);
    m_receipt.lines.push_back(line);
    Recount();
    return {};
}

// '2' takes a percentage off, '4' adds one and '3' takes a fixed amount off. A percentage is 2 BCD
// bytes in hundredths of a percent, and an amount is 5 BCD bytes.
std::string TpLineSimulator::Adjust(std::uint8_t command, const Bytes& in) {
    if (!m_receiptOpen) return "no receipt is open";
    if (!m_receipt.payments.empty()) return "payment has begun";
    std::int64_t by = 0;
    if (command == '3') {
        if (!ReadBcd(in, 0, 5, by)) return "the amount is no BCD number";
        if (by <= 0) return "the amount is 0";
    } else {
        if (!ReadBcd(in, 0, 2, by)) return "the percentage is no BCD number";
        if (by <= 0) return "the percentage is 0";
    }
    const auto kind = command == '3'   ? TpLineSaleLine::Adjust::Amount
                      : command == '2' ? TpLineSaleLine::Adjust::PercentOff
                                       : TpLineSaleLine::Adjust::PercentOn;
    std::int64_t* base = nullptr;
    std::int64_t current = 0;
    // After a subtotal, the whole receipt can be adjusted once. Before one, only the line just
    // sold can be adjusted, and only while the last accepted command was that sale. An accepted
    // adjustment clears the sale flag, so a line is adjusted at most once.
    if (m_receipt.subtotalled) {
        if (m_receipt.adjust != TpLineSaleLine::Adjust::None) return "the receipt is already adjusted";
        current = m_receipt.total;
    } else if (m_lastWasSale && !m_receipt.lines.empty()) {
        base = &m_receipt.lines.back().value;
        current = *base;
    } else {
        return "neither a sale line nor a subtotal comes before it";
    }
    std::int64_t adjustment = 0;
    switch (kind) {
        case TpLineSaleLine::Adjust::Amount: adjustment = -by; break;
        // On a receipt, current is the total after voids and line adjustments. A total of 1000
        // with '2' at 1000 (10.00%) gives -100, leaving 900.
        case TpLineSaleLine::Adjust::PercentOff: adjustment = -PercentOf(current, by); break;
        default: adjustment = PercentOf(current, by); break;
    }
    if (current + adjustment < 0) return "the discount is above the value";
    if (current + adjustment > kMaxAmount) return "the value is too large";
    // base only marks that a line is the target; the line is written through back() below.
    if (base) {
        TpLineSaleLine& line = m_receipt.lines.back();
        line.adjust = kind;
        line.adjustBy = by;
        line.adjustment = adjustment;
        // A line adjustment goes into the line's value itself, so Recount picks it up with the
        // line and drops it if the line is later voided.
        line.value += adjustment;
    } else {
        m_receipt.adjust = kind;
        m_receipt.adjustBy = by;
        // A receipt adjustment is stored apart from the lines; Recount adds it to the sum.
        m_receipt.adjustment = adjustment;
    }
    Recount();
    return {};
}

// Command 0x07 has a 16-byte form text before the amount, and 0x08 has texts of 10 and 21 bytes.
// 0x06 has only the amount. The data fields are checked before the receipt state.
std::string TpLineSimulator::Pay(std::uint8_t command, const Bytes& in) {
    TpLinePayment payment;
    payment.command = command;
    std::size_t at = 0;
    if (command == 0x07) {
        if (auto bad = CheckText(in, 0, 16, "the form text"); !bad.empty()) return bad;
        payment.text1.assign(in.begin(), in.begin() + 16);
        at = 16;
    } else if (command == 0x08) {
        if (auto bad = CheckText(in, 0, 10, "the first form text"); !bad.empty()) return bad;
        if (auto bad = CheckText(in, 10, 21, "the second form text"); !bad.empty()) return bad;
        payment.text1.assign(in.begin(), in.begin() + 10);
        payment.text2.assign(in.begin() + 10, in.begin() + 31);
        at = 31;
    }
    if (!ReadBcd(in, at, 5, payment.amount)) return "the amount is no BCD number";
    if (!m_receiptOpen) return "no receipt is open";
    if (m_receipt.lines.empty()) return "no line was sold";
    if (payment.amount <= 0) return "the amount is 0";
    // Only cash (0x06) may go above what is still due, and the excess becomes change. With total
    // 900 and nothing paid, cash 1000 gives change 100 and closes the receipt.
    const std::int64_t rest = std::max<std::int64_t>(m_receipt.total - m_receipt.paid, 0);
    if (command != 0x06 && payment.amount > rest) return "a form other than cash above the rest due";
    if (m_receipt.paid + payment.amount > kMaxAmount) return "the payments are too large";
    m_receipt.payments.push_back(payment);
    m_receipt.paid += payment.amount;
    // Payment that reaches the total closes the receipt at once. A later '6' is then refused,
    // since no receipt is open.
    if (m_receipt.paid >= m_receipt.total) {
        m_receipt.change = m_receipt.paid - m_receipt.total;
        m_receipt.closedByPayment = true;
        Closed();
    }
    return {};
}

// Closes without looking at payments, so a receipt with sale lines closes even if nothing or only
// part was paid.
std::string TpLineSimulator::CloseReceipt() {
    if (!m_receiptOpen) return "no receipt is open";
    if (m_receipt.lines.empty()) return "no line was sold";
    Closed();
    return {};
}

// Called by CloseReceipt and by a full payment. The receipt stays in m_receipt, marked Closed, and
// its total and the clock's hour and minute go to the day tally, which the 'e' query reports.
void TpLineSimulator::Closed() {
    m_receipt.end = TpLineReceipt::End::Closed;
    m_receiptOpen = false;
    ++m_tally.receiptsClosed;
    ++m_tally.receiptsToday;
    m_tally.dayTotal += m_receipt.total;
    m_tally.lastReceiptHour = m_clock.hour;
    m_tally.lastReceiptMinute = m_clock.minute;
}

// Sums the lines not voided, adds any receipt adjustment and floors the total at 0. Line
// adjustments are already in each line's value.
void TpLineSimulator::Recount() {
    std::int64_t total = 0;
    for (const TpLineSaleLine& l : m_receipt.lines)
        if (!l.voided) total += l.value;
    if (m_receipt.adjust != TpLineSaleLine::Adjust::None) total += m_receipt.adjustment;
    m_receipt.total = std::max<std::int64_t>(total, 0);
}

// The data is a 5-byte BCD amount followed by two 24-byte texts. 'h' adds the amount to cashIn and
// 'i' adds it to cashOut.
std::string TpLineSimulator::CashInOut(std::uint8_t command, const Bytes& in) {
    std::int64_t amount = 0;
    if (!ReadBcd(in, 0, 5, amount)) return "the amount is no BCD number";
    if (auto bad = CheckText(in, 5, 24, "the first text"); !bad.empty()) return bad;
    if (auto bad = CheckText(in, 29, 24, "the second text"); !bad.empty()) return bad;
    if (m_receiptOpen) return "a receipt is open";
    if (amount <= 0) return "the amount is 0";
    if (command == 'h') m_tally.cashIn += amount;
    else m_tally.cashOut += amount;
    return {};
}

std::string TpLineSimulator::Report(std::uint8_t command, const Bytes& in) {
    if (m_receiptOpen) return "a receipt is open";
    // 'A' takes two dates as day, month and year BCD bytes, with years meaning 2000-2099. 'B' and
    // 'F' take two numbers of two BCD bytes each, low pair first, so 0x34 0x12 is 1234. Other
    // reports need no data check.
    if (command == 'A') {
        int d[6];
        for (std::size_t i = 0; i < 6; ++i)
            if ((d[i] = BcdByte(in[i])) < 0) return "a date is no BCD";
        if (!RealDate(d[0], d[1], 2000 + d[2]) || !RealDate(d[3], d[4], 2000 + d[5])) return "a date does not exist";
        // Dates compare as YYMMDD numbers, so 15 03 24 becomes 240315.
        const int from = d[2] * 10000 + d[1] * 100 + d[0];
        const int to = d[5] * 10000 + d[4] * 100 + d[3];
        if (from > to) return "the first date is after the second";
    } else if (command == 'B' || command == 'F') {
        int p[4];
        for (std::size_t i = 0; i < 4; ++i)
            if ((p[i] = BcdByte(in[i])) < 0) return "a number is no BCD";
        const int first = p[1] * 100 + p[0];
        const int last = p[3] * 100 + p[2];
        if (first < 1 || first > last) return "the numbers are not 1 <= first <= last";
    }
    // '@' is the daily report: it starts a new day count for the receipts and total that Closed
    // adds to and the 'e' query reports.
    if (command == '@') {
        ++m_tally.dailyReports;
        m_tally.receiptsToday = 0;
        m_tally.dayTotal = 0;
    } else {
        ++m_tally.otherReports;
    }
    // Each accepted report is kept with its command byte and raw data.
    m_reports.emplace_back(command, in);
    return {};
}

std::string TpLineSimulator::SetDate(const Bytes& in) {
    if (m_receiptOpen) return "a receipt is open";
    const int day = BcdByte(in[0]);
    const int month = BcdByte(in[1]);
    const int year = BcdByte(in[2]);
    if (day < 0 || month < 0 || year < 0) return "the date is no BCD";
    if (!RealDate(day, month, 2000 + year)) return "the date does not exist";
    // in[3] must equal the 1-7 weekday that Weekday gives. For example, 01 01 24 needs 1, because
    // 1 January 2024 is a Monday.
    if (in[3] != Weekday(day, month, 2000 + year)) return "the weekday does not match the date";
    m_clock.day = day;
    m_clock.month = month;
    m_clock.year = 2000 + year;
    return {};
}

std::string TpLineSimulator::SetTime(const Bytes& in) {
    if (m_receiptOpen) return "a receipt is open";
    const int hour = BcdByte(in[0]);
    const int minute = BcdByte(in[1]);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return "the time is not HH MM";
    if (in[2] != 0x00) return "the byte after the time is not 0";
    m_clock.hour = hour;
    m_clock.minute = minute;
    // Setting the time always zeroes the seconds.
    m_clock.second = 0;
    return {};
}

// Step 1 begins a transfer and each step 2 frame adds one name. Step 3 then replaces m_names with
// the names gathered. Names collect in m_namesPending until then, so an unfinished transfer leaves
// m_names as it was. A new step 1 starts the gathering over.
std::string TpLineSimulator::NameList(const Bytes& in) {
    if (m_receiptOpen) return "a receipt is open";
    const std::uint8_t step = in[0];
    if (step == 0x01 || step == 0x03) {
        if (in[1] != 0 || in[2] != 0) return "the transfer step is not followed by 00 00";
        if (step == 0x01) {
            m_namesPending.clear();
            m_namesOpen = true;
            return {};
        }
        if (!m_namesOpen) return "no name transfer was begun";
        m_names = std::move(m_namesPending);
        m_namesPending.clear();
        m_namesOpen = false;
        return {};
    }
    // Any step other than 1 or 3 is read as a name; the frame reader refuses steps other than 1, 2
    // and 3.
    if (!m_namesOpen) return "no name transfer was begun";
    const std::uint8_t slotByte = in[1];
    const int length = NameLength(in[2]);
    if (slotByte > 6) return "the slot byte is above 6";
    TpLineName name;
    name.slot = slotByte == 0 ? 7 : slotByte;
    if (name.slot <= 6 && RatesInEffect()[static_cast<std::size_t>(name.slot - 1)] < 0) return "the slot has no rate";
    // NameLength allows up to 99, but a list name must be 1-40 bytes.
    if (length < 1 || length > 40) return "the name is not 1-40 bytes";
    if (auto bad = CheckText(in, 3, static_cast<std::size_t>(length), "the name"); !bad.empty()) return bad;
    name.name.assign(in.begin() + 3, in.end());
    m_namesPending.push_back(name);
    return {};
}

// The answer starts with the command byte followed by its fields. Its length must match
// DataAnswerLength; for example, 'S' is 1+7 = 8 bytes.
std::string TpLineSimulator::Query(std::uint8_t command, const Bytes& in, Bytes& data) {
    // Cuts or space-pads the text to exactly 10 bytes.
    const auto pad = [](const std::string& text) {
        std::string out = text.substr(0, 10);
        out.resize(10, ' ');
        return Bytes(out.begin(), out.end());
    };
    data.assign(1, command);
    switch (command) {
        case 'S': {
            const int weekday = Weekday(m_clock.day, m_clock.month, m_clock.year);
            data.insert(data.end(), {ToBcd(m_clock.day), ToBcd(m_clock.month), ToBcd(m_clock.year % 100),
                                     static_cast<std::uint8_t>(weekday), ToBcd(m_clock.hour), ToBcd(m_clock.minute),
                                     ToBcd(m_clock.second)});
            break;
        }
        case 'P': data.push_back(m_info.p); break;
        case 'R': data.push_back(m_info.r); break;
        case 'X': data.push_back(static_cast<std::uint8_t>(m_vatRecord)); break;
        case 'Q': data.insert(data.end(), {m_info.q, ToBcd(m_info.qNumber / 100), ToBcd(m_info.qNumber % 100)}); break;
        case 'e': {
            // The counts are capped at 9999 to fit two BCD bytes, high pair first, so 1234 gives
            // 0x12 0x34.
            const int receipts = std::min(m_tally.receiptsToday, 9999);
            const int reports = std::min(m_tally.dailyReports, 9999);
            data.insert(data.end(),
                        {ToBcd(receipts / 100), ToBcd(receipts % 100), ToBcd(reports / 100), ToBcd(reports % 100), 0, 0,
                         0, ToBcd(m_tally.lastReceiptHour), ToBcd(m_tally.lastReceiptMinute), 0});
            break;
        }
        case 'U': {
            const Bytes text = pad(m_info.uniqueNumber);
            data.insert(data.end(), text.begin(), text.end());
            data.insert(data.end(),
                        {ToBcd(m_info.fiscalDay), ToBcd(m_info.fiscalMonth), ToBcd(m_info.fiscalYear % 100)});
            break;
        }
        case 'T': {
            const Bytes text = pad(m_info.taxNumber);
            data.insert(data.end(), text.begin(), text.end());
            break;
        }
        case 'f': data.insert(data.end(), {ToBcd(m_info.fNumber), m_info.f2, m_info.f3, 0, 0, 0}); break;
        case 'Y': {
            const int record = BcdByte(in[0]);
            if (record < 0) return "the record number is no BCD";
            // Only the record number in effect is answered. Each slot without a rate shows as
            // 0xFF.
            if (record != m_vatRecord) return "no such rate record";
            data.insert(data.end(), {ToBcd(record), 0, 0});
            for (const int rate : RatesInEffect()) data.push_back(rate < 0 ? 0xFF : ToBcd(rate));
            data.push_back(0);
            break;
        }
        default: return "unknown query";
    }
    return {};
}

}  // namespace sim
