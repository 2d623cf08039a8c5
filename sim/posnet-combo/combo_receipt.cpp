// The receipt on the simulated Combo printer: its start, sale lines, packaging, payments, end,
// footer lines, buyer's tax number and cancellation, and the clock setting that a receipt blocks.
#include <cstdlib>

#include "sim/posnet-combo/combo_fields.h"
#include "sim/posnet-combo/combo_simulator.h"

namespace sim {

using namespace combo_fields;

namespace {

// The printer's codes for what a receipt cannot take.
constexpr std::uint32_t kPaymentZero = 0x4307AA;
constexpr std::uint32_t kReceiptRangeExceeded = 0x4307A5;
constexpr std::uint32_t kDiscountZero = 0x4307C0;
constexpr std::uint32_t kAfterDiscountNotPositive = 0x4307C1;
constexpr std::uint32_t kPriceField = 0x4307D6;
constexpr std::uint32_t kQuantityField = 0x4307D7;
constexpr std::uint32_t kTotalField = 0x4307D8;
constexpr std::uint32_t kTaxNumberField = 0x4307EF;
constexpr std::uint32_t kMoreThanOneTaxNumber = 0x4303F7;
constexpr std::uint32_t kPaymentsShort = 0x430806;
constexpr std::uint32_t kDiscountRange = 0x430A29;
constexpr std::uint32_t kPaymentType = 0x430A91;
constexpr std::uint32_t kPaidMismatch = 0x430AF8;

// The largest amount a receipt holds, hundredths.
constexpr std::int64_t kMaxAmount = 99'999'999'99;

// Hundredths of price x quantity (ten-thousandths), rounded half up; -1 beyond kMaxAmount.
std::int64_t Value(std::int64_t price, std::int64_t quantity) {
    // price times quantity can exceed int64: the largest Amount 4294967295 times a quantity near
    // 10^13 ten-thousandths is about 4.3*10^22. Example: price 199 and quantity 15000 (1.5) give
    // 2985000, and adding 5000 then dividing by 10000 gives 299.
    const __int128 product = static_cast<__int128>(price) * quantity;
    const __int128 value = (product + 5000) / 10000;
    return value > kMaxAmount ? -1 : static_cast<std::int64_t>(value);
}

bool Has(const std::map<std::string, std::string>& p, const char* name) { return p.count(name) != 0; }

}  // namespace

// The Footer stage still counts as a receipt, so a receipt waiting for footer lines blocks new
// starts and clock setting just like an open one.
bool ComboSimulator::InReceipt() const {
    return m_receipt.end == ComboReceipt::End::Open || m_receipt.end == ComboReceipt::End::Footer;
}

// Checks in a fixed order and reports the first hit: an open receipt or invoice, then a form, then
// an article check. 0 means nothing blocks a start.
std::uint32_t ComboSimulator::Busy(std::string& note) const {
    if (InReceipt()) {
        note = m_receipt.invoice ? "an invoice is open" : "a receipt is open";
        return kInTransaction;
    }
    if (m_form.open) {
        note = "a form is open";
        return kPartPrinted;
    }
    if (m_check.open) {
        note = "an article check is under way";
        return kTransactionState;
    }
    return 0;
}

ComboSimulator::Outcome ComboSimulator::BeginReceipt(const Params&) {
    std::string note;
    if (const std::uint32_t code = Busy(note)) return Refuse(code, note);
    // Resetting drops the previous document, closed or cancelled, along with its invoice.
    m_receipt = ComboReceipt{};
    m_receipt.end = ComboReceipt::End::Open;
    return {};
}

ComboSimulator::Outcome ComboSimulator::SaleLine(const Params& p) {
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNoTransaction, "no receipt open");
    // Sale lines on an invoice must wait for both its number and its buyer.
    if (m_receipt.invoice && !(m_receipt.invoice->number.size() && m_receipt.invoice->buyerGiven))
        return Refuse(kTransactionState, "the invoice has no number or buyer yet");
    ComboSaleLine line;
    line.name = p.at("na");
    // A vt starting with "0" maps to slot 1, and first bytes past "6" give slots above 7, which
    // are refused.
    line.slot = p.at("vt")[0] - '0' + 1;
    if (line.slot > 7) return Refuse(kRateInactive, "no such VAT slot");
    if (m_vat[static_cast<std::size_t>(line.slot - 1)] == kVatInactive)
        return Refuse(kRateInactive, "VAT slot not in use");
    line.price = AmountOf(p.at("pr"));
    if (line.price == 0) return Refuse(kPriceField, "price 0");
    line.quantityText = p.at("il");
    line.quantity = QuantityOf(line.quantityText);
    if (line.quantity == 0) return Refuse(kQuantityField, "quantity 0");
    line.voided = Has(p, "st") && p.at("st") == "T";
    if (Has(p, "jm")) line.unit = p.at("jm");
    if (Has(p, "op")) line.description = p.at("op");
    const std::int64_t gross = Value(line.price, line.quantity);
    if (gross < 0) return Refuse(kReceiptRangeExceeded, "line value too large");
    line.value = gross;
    // rd must come with exactly one of rw (an amount) or rp (a percentage in hundredths), and
    // neither of those may appear without rd.
    const bool rd = Has(p, "rd");
    const bool rw = Has(p, "rw");
    const bool rp = Has(p, "rp");
    if (rd != (rw || rp) || (rw && rp)) return Refuse(kParameter, "discount needs rd and one of rw, rp");
    if (rd) {
        const bool discount = p.at("rd") == "T";
        // Kinds: 1 amount discount, 2 percentage discount, 3 amount surcharge, 4 percentage
        // surcharge. rd,T is a discount and any other rd value a surcharge.
        line.discountKind = rw ? (discount ? 1 : 3) : (discount ? 2 : 4);
        line.discount = AmountOf(p.at(rw ? "rw" : "rp"));
        if (line.discount == 0) return Refuse(kDiscountZero, "discount 0");
        std::int64_t change = line.discount;
        if (rp) {
            // 10000 stands for 100.00%. Example: gross 299 with rp 1000 (10.00%) gives (299000 +
            // 5000) / 10000 = 30.
            if (line.discount >= 10000) return Refuse(kDiscountRange, "percentage of 100 or more");
            change = (gross * line.discount + 5000) / 10000;
        }
        if (discount) {
            // A discount must leave at least one hundredth, and a surcharge may not push the line
            // past kMaxAmount.
            if (change >= gross) return Refuse(kAfterDiscountNotPositive, "nothing left after the discount");
            line.value = gross - change;
        } else {
            line.value = gross + change;
            if (line.value > kMaxAmount) return Refuse(kReceiptRangeExceeded, "line value too large");
        }
    }
    // Adds what Signed() gives for the new line to LinesTotal(). The line is pushed only after
    // every check, so a refused line leaves the receipt unchanged.
    const std::int64_t total = m_receipt.LinesTotal() + line.Signed();
    if (total > kMaxAmount) return Refuse(kReceiptRangeExceeded, "receipt too large");
    m_receipt.lines.push_back(std::move(line));
    return {};
}

ComboSimulator::Outcome ComboSimulator::Packaging(const Params& p) {
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNoTransaction, "no receipt open");
    ComboPackaging pack;
    pack.returned = Has(p, "ne") && p.at("ne") == "T";
    pack.voided = Has(p, "st") && p.at("st") == "T";
    pack.price = AmountOf(p.at("pr"));
    if (pack.price == 0) return Refuse(kPriceField, "price 0");
    // Without il the quantity is one unit, 10000 ten-thousandths.
    std::int64_t quantity = 10000;
    if (Has(p, "il")) {
        pack.quantityText = p.at("il");
        quantity = QuantityOf(pack.quantityText);
        if (quantity == 0) return Refuse(kQuantityField, "quantity 0");
    }
    // -1 marks wa as not given.
    pack.value = Has(p, "wa") ? AmountOf(p.at("wa")) : -1;
    pack.amount = Value(pack.price, quantity);
    if (pack.amount < 0) return Refuse(kReceiptRangeExceeded, "packaging value too large");
    m_receipt.packaging.push_back(std::move(pack));
    return {};
}

ComboSimulator::Outcome ComboSimulator::Payment(const Params& p) {
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNoTransaction, "no receipt open");
    ComboPayment pay;
    // The type is the first digit of ty. Types 1 and 9 are refused, and only type 6 may carry a
    // name.
    pay.type = p.at("ty")[0] - '0';
    if (pay.type == 1 || pay.type == 9) return Refuse(kPaymentType, "no such payment type");
    pay.amount = AmountOf(p.at("wa"));
    if (pay.amount == 0) return Refuse(kPaymentZero, "payment of 0");
    if (Has(p, "na")) {
        if (pay.type != 6) return Refuse(kParameter, "a name with a type other than 6");
        pay.name = p.at("na");
    }
    m_receipt.payments.push_back(std::move(pay));
    return {};
}

ComboSimulator::Outcome ComboSimulator::EndReceipt(const Params& p) {
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNoTransaction, "no receipt open");
    if (m_receipt.invoice && !(m_receipt.invoice->number.size() && m_receipt.invoice->buyerGiven))
        return Refuse(kTransactionState, "the invoice has no number or buyer yet");
    const std::int64_t total = AmountOf(p.at("to"));
    const std::int64_t charged = Has(p, "op") ? AmountOf(p.at("op")) : 0;
    const std::int64_t refunded = Has(p, "om") ? AmountOf(p.at("om")) : 0;
    // -1 when fp is absent keeps the fp comparison below from running.
    const std::int64_t paid = Has(p, "fp") ? AmountOf(p.at("fp")) : -1;
    std::int64_t payments = 0;
    for (const ComboPayment& pay : m_receipt.payments) payments += pay.amount;
    // These amount checks run only with m_strictAmounts; otherwise the given totals are stored
    // unchecked.
    if (m_strictAmounts) {
        const std::int64_t lines = m_receipt.LinesTotal();
        // Allows one hundredth of difference per sale line, at least one. With 3 lines summing to
        // 1000, a total of 1003 passes and 1004 is refused.
        const std::int64_t slack = std::max<std::int64_t>(1, static_cast<std::int64_t>(m_receipt.lines.size()));
        if (std::llabs(lines - total) > slack)
            return Refuse(kTotalField, "total " + std::to_string(total) + " but lines " + std::to_string(lines));
        if (paid >= 0 && paid != payments)
            return Refuse(kPaidMismatch, "fp " + std::to_string(paid) + " but payments " + std::to_string(payments));
        // Coverage is demanded only once payments are recorded. With total 1000, packaging charged
        // 50 and refunded 20, payments must reach 1030.
        if (!m_receipt.payments.empty() && payments < total + charged - refunded)
            return Refuse(kPaymentsShort, "payments do not cover the total");
    }
    m_receipt.total = total;
    m_receipt.packagingCharged = charged;
    m_receipt.packagingRefunded = refunded;
    m_receipt.paid = paid;
    // fe,N leaves the receipt in Footer until FooterEnd, while any other or no fe closes it now.
    // Either way the document is counted as closed here.
    m_receipt.footerAnnounced = Has(p, "fe") && p.at("fe") == "N";
    m_receipt.end = m_receipt.footerAnnounced ? ComboReceipt::End::Footer : ComboReceipt::End::Closed;
    // Invoices and receipts are counted separately.
    ++(m_receipt.invoice ? m_invoicesClosed : m_receiptsClosed);
    return {};
}

ComboSimulator::Outcome ComboSimulator::FooterLine(const Params& p) {
    if (m_receipt.end != ComboReceipt::End::Footer) return Refuse(kNothingStarted, "no receipt waits for footer lines");
    // id is read with atoi, which gives 0 for a text that does not start with a digit.
    m_receipt.footer.push_back({std::atoi(p.at("id").c_str()), p.at("na")});
    return {};
}

ComboSimulator::Outcome ComboSimulator::FooterEnd() {
    if (m_receipt.end != ComboReceipt::End::Footer) return Refuse(kNothingStarted, "no receipt waits for footer lines");
    m_receipt.end = ComboReceipt::End::Closed;
    return {};
}

ComboSimulator::Outcome ComboSimulator::TaxNumber(const Params& p) {
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNoTransaction, "no receipt open");
    if (!m_receipt.taxNumber.empty()) return Refuse(kMoreThanOneTaxNumber, "tax number already set");
    const std::string& nip = p.at("ni");
    // Digits, hyphens, blanks and capital letters are allowed, and at least ten digits are needed:
    // "AB 123-456-78-90" has ten and passes.
    int digits = 0;
    for (const char c : nip) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c != '-' && c != ' ' && !(c >= 'A' && c <= 'Z')) return Refuse(kTaxNumberField, "tax number byte");
    }
    if (digits < 10) return Refuse(kTaxNumberField, "tax number too short");
    m_receipt.taxNumber = nip;
    return {};
}

ComboSimulator::Outcome ComboSimulator::Cancel() {
    // Only an open receipt or invoice can be cancelled, since one waiting for footer lines is
    // already counted as closed. Invoices also count in m_receiptsCancelled.
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNothingStarted, "no receipt open");
    m_receipt.end = ComboReceipt::End::Cancelled;
    ++m_receiptsCancelled;
    return {};
}

ComboSimulator::Outcome ComboSimulator::SetClockRequest(const Params& p) {
    std::string note;
    // The clock cannot change while any document, form or check is under way.
    if (const std::uint32_t code = Busy(note)) return Refuse(code, note);
    const std::string& t = p.at("da");
    ComboClock c;
    // Positions follow the DateTime shape YYYY-MM-DD,HH:MM. RealDate checks the date from 2000 on,
    // and the hour and minute limits are checked below.
    c.year = std::atoi(t.substr(0, 4).c_str());
    c.month = std::atoi(t.substr(5, 2).c_str());
    c.day = std::atoi(t.substr(8, 2).c_str());
    c.hour = std::atoi(t.substr(11, 2).c_str());
    c.minute = std::atoi(t.substr(14, 2).c_str());
    if (!RealDate(t) || c.hour > 23 || c.minute > 59) return Refuse(kBadDate, "no such date or time");
    m_clock = c;
    return {};
}

}  // namespace sim
