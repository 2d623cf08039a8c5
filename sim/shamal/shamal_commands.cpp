// What the simulated printer does with a readable request: the fields each command must carry, the
// dialogue order, the receipt it keeps and the query replies.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "sim/shamal/shamal_simulator.h"

namespace sim {

namespace {

// The printer's error numbers for what it refuses.
constexpr int kNameError = 102;
// Every handler returns 0 when it carries a command out, else one of these numbers, with the
// reason put into its why argument.
constexpr int kSlotError = 103;
constexpr int kPriceError = 109;
constexpr int kUnitError = 111;
constexpr int kDecimalsError = 112;
constexpr int kFormError = 115;
constexpr int kOrderError = 201;
constexpr int kParameterError = 208;

// What ParseFixed found. Decimals covers both a wrong count of decimals and a dot with nothing
// after it.
enum class Num { Ok, NotNumber, Decimals, TooWide, Negative };

// A plain decimal with exactly `decimals` decimals and at most `width` characters, in units of
// 10^-decimals.
Num ParseFixed(const std::string& t, int decimals, std::size_t width, std::int64_t& out) {
    // The sign is checked first, so anything beginning with '-' counts as Negative, even text that
    // is not a number at all.
    if (t.empty()) return Num::NotNumber;
    if (t[0] == '-') return Num::Negative;
    const std::size_t dot = t.find('.');
    const std::string whole = t.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : t.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction)) return Num::NotNumber;
    // "5." is refused as Decimals for any count, including a count of 0.
    if (dot != std::string::npos && fraction.empty()) return Num::Decimals;
    // The number of decimals is checked before the width. With decimals 3, "5" gives Decimals,
    // which SaleLine uses to retry it as a whole number. With decimals 2, "12.50" passes.
    if (static_cast<int>(fraction.size()) != decimals) return Num::Decimals;
    // The width counts the dot and the decimals, and it bounds the value, so the accumulation
    // below cannot overflow for the widths used here (at most 10).
    if (t.size() > width) return Num::TooWide;
    out = 0;
    // Whole and fraction digits are joined, so the value is in units of 10^-decimals: "12.50" ->
    // 1250, and "1.500" with three decimals -> 1500.
    for (const char c : whole + fraction) out = out * 10 + (c - '0');
    return Num::Ok;
}

// Writes hundredths as a decimal with two places, e.g. 2300 -> "23.00" and 5 -> "0.05".
std::string Hundredths(std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(value / 100),
                  static_cast<long long>(value % 100));
    return text;
}

bool Digits(const std::string& s, std::size_t count) {
    return s.size() == count && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Six digits YYMMDD of a real day.
bool ValidDate(const std::string& s) {
    if (!Digits(s, 6)) return false;
    // std::stoi cannot throw here, since Digits has already required six ASCII digits. Years are
    // taken as 2000-2099.
    const int year = 2000 + std::stoi(s.substr(0, 2));
    const int month = std::stoi(s.substr(2, 2));
    const int day = std::stoi(s.substr(4, 2));
    // February is listed as 29 and cut to 28 below in other years: "000229" is a real day (2000 is
    // a leap year), "010229" is not.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

// Collects the reason of a refusal next to its number.
struct Refusal {
    // Holds a reference to the handler's why, so `return refuse(number, reason)` both records the
    // reason and yields the error number in one step.
    std::string& why;
    int operator()(int number, std::string reason) const {
        why = std::move(reason);
        return number;
    }
};

}  // namespace

int ShamalSimulator::Execute(const ShamalFrame& f, std::vector<std::string>& reply, std::string& why) {
    const std::string& c = f.code;
    const Refusal refuse{why};
    // Queries are answered before the order check and before the packaging window is touched, so
    // they work inside a receipt and keep the window open.
    if (c == "*c" || c == "*f" || c == "*d") return Query(f, reply, why);
    // The returned-packaging window opened by a close lasts only while "%d" and "%i" follow. Any
    // other command closes it here, before it is checked, so even a refused command ends the
    // window.
    if (m_window == Window::Packaging && c != "%d" && c != "%i") m_window = Window::None;
    // The commands a receipt allows: its own steps, the drawer, and "+h", which ends a name check.
    // A name check cannot be started ("+g") or fed ("(e") while a receipt is open.
    static const char* const kInReceipt[] = {"%c", "%d", "%e", "%f", "%g", "%h", "+c", "+k", "+h"};
    const bool inReceipt = std::find(std::begin(kInReceipt), std::end(kInReceipt), c) != std::end(kInReceipt);
    // "%b" gets through so that OpenReceipt can refuse it with its own reason.
    if (m_receiptOpen && !inReceipt && c != "%b") return refuse(kOrderError, c + " inside a receipt");

    if (c == "%b") return OpenReceipt(f, why);
    if (c == "%c") return SaleLine(f, why);
    if (c == "%d") return Deposit(f, why);
    if (c == "%e") return Cancel(f, why);
    if (c == "%f") return CloseReceipt(f, why);
    if (c == "%g") return Payment(f, why);
    if (c == "%h") return CloseInvoice(f, why);
    if (c == "%i") return EndPackaging(f, why);
    if (c == "+g" || c == "(e" || c == "+h") return NameCheck(f, why);
    // The drawer takes no fields. Its opening is only counted.
    if (c == "+c" || c == "+k") {
        if (!f.fields.empty()) return refuse(kParameterError, "the drawer takes no fields");
        ++m_drawer;
        return 0;
    }
    if (c == ")c" || c == ")d") return CashMove(f, why);
    if (c == ")f" || c == ")h") return CashierCommand(f, why);
    if (c == ")a" || c == "'d" || c == "'e" || c == "'h" || c == "(d" || c == "*g") return Report(f, why);
    return refuse(kParameterError, "unknown command");
}

namespace {

// Reads an amount field; 0 or the error number (reason in why).
int Amount(const std::string& field, std::size_t width, std::int64_t& value, const char* what, std::string& why,
           int tooWide = kParameterError) {
    const Refusal refuse{why};
    switch (ParseFixed(field, 2, width, value)) {
        case Num::Ok: return 0;
        case Num::Decimals: return refuse(kDecimalsError, std::string(what) + " needs two decimals");
        case Num::TooWide: return refuse(tooWide, std::string(what) + " wider than " + std::to_string(width));
        case Num::Negative: return refuse(kParameterError, std::string(what) + " is negative");
        case Num::NotNumber: break;
    }
    return refuse(kParameterError, std::string(what) + " is not a number");
}

// An article name: 1-25 bytes, no trailing blank.
int Name(const std::string& name, std::string& why) {
    const Refusal refuse{why};
    if (name.empty()) return refuse(kNameError, "empty name");
    if (name.size() > 25) return refuse(kNameError, "name wider than 25");
    if (name.back() == ' ') return refuse(kNameError, "name not trimmed");
    return 0;
}

int FieldCount(const ShamalFrame& f, std::size_t count, std::string& why) {
    if (f.fields.size() == count) return 0;
    why = std::to_string(count) + " fields expected, " + std::to_string(f.fields.size()) + " came";
    return kParameterError;
}

int Fixed(const ShamalFrame& f, std::size_t at, const char* value, std::string& why) {
    if (f.fields[at] == value) return 0;
    why = "field " + std::to_string(at + 1) + " must be \"" + value + "\"";
    return kParameterError;
}

}  // namespace

// Field 1 is the mode: "0" for a plain receipt, whose second field must be "0", or "1" for an
// invoice, whose second field is the buyer (up to 32 bytes).
int ShamalSimulator::OpenReceipt(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (m_receiptOpen) return refuse(kOrderError, "a receipt is open");
    if (m_nameCheck) return refuse(kOrderError, "a name check runs");
    if (int e = FieldCount(f, 2, why)) return e;
    const bool invoice = f.fields[0] == "1";
    if (!invoice && f.fields[0] != "0") return refuse(kParameterError, "mode must be 0 or 1");
    if (!invoice) {
        if (int e = Fixed(f, 1, "0", why)) return e;
    } else if (f.fields[1].size() > 32) {
        return refuse(kParameterError, "buyer wider than 32");
    }
    // The previous receipt's record, including its returned packaging, is replaced here;
    // LastReceipt-style reads then see only the new one.
    m_receipt = ShamalReceipt{};
    m_receipt.end = ShamalReceipt::End::Open;
    m_receipt.invoice = invoice;
    if (invoice) m_receipt.buyer = f.fields[1];
    m_receiptOpen = true;
    m_paying = false;
    m_window = Window::None;
    return 0;
}

int ShamalSimulator::SaleLine(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (!m_receiptOpen) return refuse(kOrderError, "no receipt open");
    // Once a payment has been given, no more lines are taken.
    if (m_paying) return refuse(kOrderError, "payments have begun");
    if (int e = FieldCount(f, 11, why)) return e;
    ShamalSaleLine line;
    line.data = f.data;
    line.name = f.fields[0];
    if (int e = Name(line.name, why)) return e;

    line.quantityText = f.fields[1];
    std::int64_t quantity = 0;
    // The quantity is either three decimals within 7 characters ("1.500" -> 1500) or, when it has
    // no dot, a whole number of up to 6 digits scaled to thousandths ("2" -> 2000). "2.5" has a
    // dot, so it is not retried and is refused for its decimals.
    Num q = ParseFixed(line.quantityText, 3, 7, quantity);
    if (q == Num::Decimals && line.quantityText.find('.') == std::string::npos) {
        q = ParseFixed(line.quantityText, 0, 6, quantity);
        // The multiplication also runs when the retry failed, but then q is not Ok and the line is
        // refused just below.
        quantity *= 1000;
    }
    if (q == Num::Decimals) return refuse(kDecimalsError, "quantity needs three decimals or none");
    if (q != Num::Ok) return refuse(kParameterError, "quantity is not a number of its width");
    if (quantity == 0) return refuse(kParameterError, "quantity 0");
    line.quantity = quantity;

    const std::string& unit = f.fields[2];
    if (unit != "0" && unit != "1" && unit != "3") return refuse(kUnitError, "unit code must be 0, 1 or 3");
    line.unit = unit[0] - '0';

    const std::string& slot = f.fields[3];
    if (slot.size() != 1 || slot[0] < '0' || slot[0] > '6') return refuse(kSlotError, "slot digit must be 0-6");
    // The digit 0-6 is kept as slot 1-7, which is why the rate table is indexed with slot - 1. A
    // slot whose rate is kRateUnused takes no line.
    line.slot = slot[0] - '0' + 1;
    if (m_rates[static_cast<std::size_t>(line.slot - 1)] == kRateUnused)
        return refuse(kSlotError, "slot " + std::to_string(line.slot) + " not in use");

    // A price that is too wide is refused with the price error rather than the parameter error.
    // Neither price nor value is checked against the quantity.
    if (int e = Amount(f.fields[4], 9, line.price, "price", why, kPriceError)) return e;
    if (int e = Amount(f.fields[5], 9, line.value, "value", why)) return e;
    if (int e = Fixed(f, 6, "0", why)) return e;
    if (int e = Fixed(f, 7, "0", why)) return e;
    if (int e = Fixed(f, 8, "", why)) return e;
    if (f.fields[9] != "0" && f.fields[9] != "1") return refuse(kParameterError, "void flag must be 0 or 1");
    // A voided line is kept among the lines like any other; only its flag marks it.
    line.voided = f.fields[9] == "1";
    if (int e = Fixed(f, 10, "", why)) return e;
    m_receipt.lines.push_back(std::move(line));
    return 0;
}

// Both forms of the command carry six fields, with "1" first, "1" fifth and "0" sixth. Inside a
// receipt it is a deposit. Outside one it is returned packaging, which is only taken in the window
// right after a close.
int ShamalSimulator::Deposit(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (int e = FieldCount(f, 6, why)) return e;
    if (int e = Fixed(f, 0, "1", why)) return e;
    if (int e = Fixed(f, 4, "1", why)) return e;
    if (int e = Fixed(f, 5, "0", why)) return e;
    if (m_receiptOpen) {
        // A deposit amount inside the receipt: "1" "1" amount amount.
        if (m_paying) return refuse(kOrderError, "payments have begun");
        if (int e = Fixed(f, 1, "1", why)) return e;
        std::int64_t amount = 0;
        std::int64_t again = 0;
        if (int e = Amount(f.fields[2], 10, amount, "deposit", why)) return e;
        if (int e = Amount(f.fields[3], 10, again, "deposit", why)) return e;
        // The amount is sent twice, and a mismatch is refused, so a corrupted field is caught
        // here.
        if (amount != again) return refuse(kParameterError, "the two deposit amounts differ");
        if (amount == 0) return refuse(kParameterError, "deposit 0");
        m_receipt.deposits.push_back(amount);
        return 0;
    }
    if (m_window != Window::Packaging) return refuse(kOrderError, "no receipt open and none just closed");
    ShamalReturnedPackaging returned;
    // The returned quantity needs exactly three decimals. Unlike a sale line there is no
    // whole-number fallback, and the value stays in thousandths.
    switch (ParseFixed(f.fields[1], 3, 10, returned.quantity)) {
        case Num::Ok: break;
        case Num::Decimals: return refuse(kDecimalsError, "quantity needs three decimals");
        default: return refuse(kParameterError, "quantity is not a number of its width");
    }
    if (returned.quantity == 0) return refuse(kParameterError, "quantity 0");
    if (int e = Amount(f.fields[2], 10, returned.price, "price", why, kPriceError)) return e;
    if (int e = Amount(f.fields[3], 10, returned.value, "value", why)) return e;
    m_receipt.returned.push_back(returned);
    return 0;
}

// The fields must be "A" and "1". With no receipt open the command is still accepted and changes
// nothing. A cancel counts as neither a close nor a packaging window.
int ShamalSimulator::Cancel(const ShamalFrame& f, std::string& why) {
    if (int e = FieldCount(f, 2, why)) return e;
    if (int e = Fixed(f, 0, "A", why)) return e;
    if (int e = Fixed(f, 1, "1", why)) return e;
    if (!m_receiptOpen) return 0;
    m_receiptOpen = false;
    m_paying = false;
    m_receipt.end = ShamalReceipt::End::Cancelled;
    ++m_receiptsCancelled;
    return 0;
}

// A payment takes form 1-5 and a non-zero amount. It sets m_paying, which then blocks further
// lines and deposits. Neither the kind of receipt nor the sum against the amount due is checked.
int ShamalSimulator::Payment(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (!m_receiptOpen) return refuse(kOrderError, "no receipt open");
    if (int e = FieldCount(f, 2, why)) return e;
    const std::string& form = f.fields[0];
    if (form.size() != 1 || form[0] < '1' || form[0] > '5') return refuse(kFormError, "form digit must be 1-5");
    ShamalPayment payment;
    payment.form = form[0] - '0';
    if (int e = Amount(f.fields[1], 9, payment.amount, "payment", why)) return e;
    if (payment.amount == 0) return refuse(kParameterError, "payment 0");
    m_receipt.payments.push_back(payment);
    m_paying = true;
    return 0;
}

namespace {

// A receipt can close once it has at least one sale line (voided ones included) or one deposit.
bool Closable(const ShamalReceipt& receipt) { return !receipt.lines.empty() || !receipt.deposits.empty(); }

}  // namespace

// The nine fields are the amount due twice (they must agree), then "0", "0" and five empty fields.
// The amount due is not compared with the lines. A successful close opens the returned-packaging
// window.
int ShamalSimulator::CloseReceipt(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (!m_receiptOpen) return refuse(kOrderError, "no receipt open");
    if (m_receipt.invoice) return refuse(kOrderError, "an invoice closes with %h");
    if (!Closable(m_receipt)) return refuse(kOrderError, "nothing sold");
    if (int e = FieldCount(f, 9, why)) return e;
    std::int64_t due = 0;
    std::int64_t again = 0;
    if (int e = Amount(f.fields[0], 9, due, "amount due", why)) return e;
    if (int e = Amount(f.fields[1], 9, again, "amount due", why)) return e;
    if (due != again) return refuse(kParameterError, "the two amounts due differ");
    if (int e = Fixed(f, 2, "0", why)) return e;
    if (int e = Fixed(f, 3, "0", why)) return e;
    for (std::size_t i = 4; i < 9; ++i)
        if (int e = Fixed(f, i, "", why)) return e;
    m_receipt.due = due;
    m_receipt.closedBy = f.code;
    m_receipt.end = ShamalReceipt::End::Closed;
    m_receiptOpen = false;
    m_paying = false;
    m_window = Window::Packaging;
    ++m_receiptsClosed;
    return 0;
}

int ShamalSimulator::CloseInvoice(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (!m_receiptOpen) return refuse(kOrderError, "no receipt open");
    if (!m_receipt.invoice) return refuse(kOrderError, "a plain receipt closes with %f");
    if (!Closable(m_receipt)) return refuse(kOrderError, "nothing sold");
    // The ten fields are "0", four texts of exactly 40 bytes, an empty field, a free text (kept as
    // the fifth invoice text), the amount due, "0" and a code text of at most 31 bytes.
    if (int e = FieldCount(f, 10, why)) return e;
    if (int e = Fixed(f, 0, "0", why)) return e;
    for (std::size_t i = 1; i <= 4; ++i)
        if (f.fields[i].size() != 40) return refuse(kParameterError, "text " + std::to_string(i) + " is not 40 wide");
    if (int e = Fixed(f, 5, "", why)) return e;
    std::int64_t due = 0;
    if (int e = Amount(f.fields[7], 9, due, "amount due", why)) return e;
    if (int e = Fixed(f, 8, "0", why)) return e;
    if (f.fields[9].size() > 31) return refuse(kParameterError, "code text wider than 31");
    m_receipt.invoiceTexts.assign(f.fields.begin() + 1, f.fields.begin() + 5);
    m_receipt.invoiceTexts.push_back(f.fields[6]);
    m_receipt.codeText = f.fields[9];
    m_receipt.due = due;
    m_receipt.closedBy = f.code;
    m_receipt.end = ShamalReceipt::End::Closed;
    m_receiptOpen = false;
    m_paying = false;
    m_window = Window::Packaging;
    ++m_receiptsClosed;
    return 0;
}

// Ends returned packaging. It is taken only after a close, within the window, once at least one
// entry was returned, and with no fields.
int ShamalSimulator::EndPackaging(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (m_receiptOpen) return refuse(kOrderError, "the receipt is not closed");
    if (m_window != Window::Packaging || m_receipt.returned.empty())
        return refuse(kOrderError, "no returned packaging to end");
    if (int e = FieldCount(f, 0, why)) return e;
    m_receipt.packagingEnded = true;
    m_window = Window::None;
    return 0;
}

// Three commands form a dialogue. "+g" with "1" "48" starts a check and empties the list; "(e"
// adds a name and a slot digit, checked as a sale line's; "+h" ends it. "+h" is accepted even when
// no check runs.
int ShamalSimulator::NameCheck(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (f.code == "+h") {
        if (int e = FieldCount(f, 0, why)) return e;
        m_nameCheck = false;
        return 0;
    }
    if (f.code == "+g") {
        if (m_nameCheck) return refuse(kOrderError, "a name check runs");
        if (int e = FieldCount(f, 2, why)) return e;
        if (int e = Fixed(f, 0, "1", why)) return e;
        if (int e = Fixed(f, 1, "48", why)) return e;
        m_nameCheck = true;
        m_checkedNames.clear();
        return 0;
    }
    if (!m_nameCheck) return refuse(kOrderError, "no name check runs");
    if (int e = FieldCount(f, 2, why)) return e;
    if (int e = Name(f.fields[0], why)) return e;
    const std::string& slot = f.fields[1];
    if (slot.size() != 1 || slot[0] < '0' || slot[0] > '6') return refuse(kSlotError, "slot digit must be 0-6");
    const int number = slot[0] - '0' + 1;
    if (m_rates[static_cast<std::size_t>(number - 1)] == kRateUnused)
        return refuse(kSlotError, "slot " + std::to_string(number) + " not in use");
    m_checkedNames.emplace_back(f.fields[0], number);
    return 0;
}

// ")c" and ")d" take one amount each. Zero is allowed, and each move is recorded with its code.
int ShamalSimulator::CashMove(const ShamalFrame& f, std::string& why) {
    if (int e = FieldCount(f, 1, why)) return e;
    ShamalCashMove move;
    move.code = f.code;
    if (int e = Amount(f.fields[0], 9, move.amount, "amount", why)) return e;
    m_cash.push_back(move);
    return 0;
}

// Both codes check the name (at most 10 bytes) and the code (at most 3) the same way, and empty
// texts are allowed. ")f" logs in as "name/code", ")h" logs out.
int ShamalSimulator::CashierCommand(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    if (int e = FieldCount(f, 2, why)) return e;
    const std::string& name = f.fields[0];
    const std::string& code = f.fields[1];
    if (name.size() > 10) return refuse(kParameterError, "cashier name wider than 10");
    if (code.size() > 3) return refuse(kParameterError, "cashier code wider than 3");
    if ((!name.empty() && name.back() == ' ') || (!code.empty() && code.back() == ' '))
        return refuse(kParameterError, "cashier text not trimmed");
    if (f.code == ")f") m_cashier = name + "/" + code;
    else m_cashier.reset();
    return 0;
}

int ShamalSimulator::Report(const ShamalFrame& f, std::string& why) {
    const Refusal refuse{why};
    const std::string& c = f.code;
    // ")a" takes "0" directly followed by a date. "'d" and "'e" take two dates in one field, and
    // their order is not checked. "'h" takes "0" and two six-digit numbers.
    if (c == ")a") {
        if (int e = FieldCount(f, 1, why)) return e;
        const std::string& field = f.fields[0];
        if (field.size() != 7 || field[0] != '0' || !ValidDate(field.substr(1)))
            return refuse(kParameterError, "\"0\" and a date YYMMDD expected");
    } else if (c == "'d" || c == "'e") {
        if (int e = FieldCount(f, 1, why)) return e;
        const std::string& field = f.fields[0];
        if (field.size() != 12 || !ValidDate(field.substr(0, 6)) || !ValidDate(field.substr(6)))
            return refuse(kParameterError, "two dates YYMMDD expected");
    } else if (c == "'h") {
        if (int e = FieldCount(f, 3, why)) return e;
        if (int e = Fixed(f, 0, "0", why)) return e;
        if (!Digits(f.fields[1], 6) || !Digits(f.fields[2], 6))
            return refuse(kParameterError, "six-digit numbers expected");
    } else {
        if (int e = FieldCount(f, 1, why)) return e;
        // "(d" takes "0". The rest, ")a"-less reports such as "*g", take "1".
        if (int e = Fixed(f, 0, c == "(d" ? "0" : "1", why)) return e;
    }
    m_reports.push_back(ShamalReport{c, f.fields});
    return 0;
}

// Each query needs the single field "0". "*c" gives 14 zeros, then one hundredths text per rate
// (23.0 -> 2300 -> "23.00"), then "0", "0", the count of closed receipts, "0", the unique number,
// "0" and "0". "*f" gives the two model fields, and "*d" gives the clock.
int ShamalSimulator::Query(const ShamalFrame& f, std::vector<std::string>& reply, std::string& why) {
    if (int e = FieldCount(f, 1, why)) return e;
    if (int e = Fixed(f, 0, "0", why)) return e;
    if (f.code == "*c") {
        reply.assign(14, "0");
        for (const double rate : m_rates) reply.push_back(Hundredths(static_cast<std::int64_t>(rate * 100 + 0.5)));
        reply.push_back("0");
        reply.push_back("0");
        reply.push_back(std::to_string(m_receiptsClosed));
        reply.push_back("0");
        reply.push_back(m_unique);
        reply.push_back("0");
        reply.push_back("0");
    } else if (f.code == "*f") {
        reply = {m_model[0], m_model[1]};
    } else {
        reply = {ClockText()};
    }
    return 0;
}

std::string ShamalSimulator::ClockText() const {
    ShamalClock c;
    // A clock that has been set stands still. Without one, the machine's local time is read on
    // each call.
    if (m_clock) {
        c = *m_clock;
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        c = ShamalClock{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour,        local.tm_min,     local.tm_sec};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

}  // namespace sim
