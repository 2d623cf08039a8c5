// The requests of a receipt: start, sale and packaging lines, payments, the end with its footer
// lines and the buyer's tax number, cancel, drawer, footer barcode.
//
// A number that cannot be sent (a negative amount, or one beyond what the printer counts) fails
// the operation before any request, with 0.
#include <algorithm>

#include "core/cp1250_literal.h"
#include "printers/posnet-combo/fprn_combo.h"
#include "printers/posnet-combo/fprn_combo_params.h"

using namespace dl::literals;
using namespace combo_params;

namespace {

// Five minutes, used as the wait for a card payment taken by the printer's terminal and for the
// end that follows such a payment.
constexpr int kCardWaitMs = 300000;
constexpr int kInvoiceEndWaitMs = 10000;
constexpr int kReceiptEndWaitMs = 5000;
// SendPayment clears this code so the receipt can go on to its end, and SendEnd sets it again
// after the cancel.
constexpr int kCardRefusedCode = 0x4307AA;  // the card payment was refused: the receipt is cancelled

}  // namespace

// ---- receipt start and lines ----

int CFPrnCombo::BeginReceipt() {
    // A NIP line left over from an earlier receipt is dropped here, so SetBuyerNip has to come
    // after BeginReceipt.
    m_bNipLinePending = false;
    return SendRequestEx("trinit", "bm,0", 0);
}

// Clears params, then adds name, slot, price, optional storno mark and quantity in that order. A
// bad slot sets error 103; a price that cannot be sent leaves error 0. Either way false, and the
// caller returns 0 without a request.
bool CFPrnCombo::SaleLineStart(const CChrArr& name, int slot, double price, double quantity, int qtyFlag, bool voided,
                               CChrArr& params) {
    params.RemoveAll();
    Add(params, "na", NameField(name, 40));
    if (slot < 1 || slot > 7) {
        m_nError = 103;
        return false;
    }
    // Slots 1 to 7 go as the digits '0' to '6'; slot 3, for example, sends "vt,2".
    Add(params, "vt", CChrArr(static_cast<unsigned char>('0' + slot - 1), 1));
    CChrArr priceText;
    if (!Hundredths(price, priceText)) {
        m_nError = 0;
        return false;
    }
    Add(params, "pr", priceText);
    if (voided) Add(params, "st", "T");
    Add(params, "il", Quantity(quantity, qtyFlag == 1));
    return true;
}

// Kinds 1 and 2 send "rd,T", kinds 3 and 4 send "rd,N". Odd kinds put the value under "rw" and
// even kinds under "rp". Any other kind adds nothing and still returns true, so the line goes out
// without a discount.
bool CFPrnCombo::AppendDiscount(int kind, double value, CChrArr& params) {
    const char* rd;
    const char* valueKey;
    switch (kind) {
        case 1: rd = "T", valueKey = "rw"; break;
        case 2: rd = "T", valueKey = "rp"; break;
        case 3: rd = "N", valueKey = "rw"; break;
        case 4: rd = "N", valueKey = "rp"; break;
        default: return true;
    }
    CChrArr text;
    if (!Hundredths(value, text)) return false;
    Add(params, "rd", rd);
    Add(params, valueKey, text);
    return true;
}

namespace {

// The unit of a discounted or described line: one that starts with a digit gets an "x" before it.
CChrArr MarkedUnit(const CChrArr& unit) {
    CChrArr text = PaddedField(unit, 4);
    if (StartsWithDigit(text)) text = PaddedField("x" + text, 4);
    return text;
}

}  // namespace

// Unlike the discounted lines, the unit goes unmarked here, so a unit starting with a digit is
// sent as given.
int CFPrnCombo::SellLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFlag,
                         bool voided) {
    m_nError = 0;
    CChrArr params;
    if (!SaleLineStart(name, slot, price, quantity, qtyFlag, voided, params)) return 0;
    Add(params, "jm", PaddedField(unit, 4));
    return SendRequestEx("trline", params, 0);
}

int CFPrnCombo::SellLineDiscounted(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                                   int qtyFlag, bool voided, int discountKind, double discount) {
    m_nError = 0;
    CChrArr params;
    if (!SaleLineStart(name, slot, price, quantity, qtyFlag, voided, params)) return 0;
    Add(params, "jm", MarkedUnit(unit));
    // Any kind from 1 to 4 sends its discount even when the value is 0.
    if (!AppendDiscount(discountKind, discount, params)) return Refused();
    return SendRequestEx("trline", params, 0);
}

int CFPrnCombo::SellLineDescribed(const CChrArr& name, const CChrArr& description, int slot, double price,
                                  double quantity, const CChrArr& unit, int qtyFlag, int discountKind, double discount,
                                  bool voided) {
    m_nError = 0;
    CChrArr params;
    if (!SaleLineStart(name, slot, price, quantity, qtyFlag, voided, params)) return 0;
    Add(params, "jm", MarkedUnit(unit));
    // A zero discount is skipped whatever the kind.
    if (discount != 0.0 && !AppendDiscount(discountKind, discount, params)) return Refused();
    const CChrArr text = NameField(description, 50);
    // An empty or all-blank description sends no "op" entry.
    if (!text.IsEmpty()) Add(params, "op", text);
    return SendRequestEx("trline", params, 0);
}

// ---- packaging ----

int CFPrnCombo::PackagingLine(double price, double quantity, double value, bool ne, bool st) {
    CChrArr priceText, valueText;
    if (!Hundredths(price, priceText) || !Hundredths(value, valueText)) return Refused();
    CChrArr params;
    Add(params, "ne", Flag(ne));
    Add(params, "st", Flag(st));
    Add(params, "pr", priceText);
    Add(params, "il", Quantity(quantity, true));
    Add(params, "wa", valueText);
    return SendRequestEx("trpack", params, 0);
}

int CFPrnCombo::PackagingDeposit(double amount) {
    CChrArr text;
    if (!Hundredths(amount, text)) return Refused();
    CChrArr params;
    Add(params, "pr", text);
    return SendRequestEx("trpack", params, 0);
}

int CFPrnCombo::PackagingReturn(double price, double quantity, double value) {
    CChrArr priceText, valueText;
    if (!Hundredths(price, priceText) || !Hundredths(value, valueText)) return Refused();
    CChrArr params;
    Add(params, "ne", "T");
    Add(params, "pr", priceText);
    Add(params, "il", Quantity(quantity, true));
    Add(params, "wa", valueText);
    return SendRequestEx("trpack", params, 0);
}

// ---- payments ----

char CFPrnCombo::PaymentDigit(int kind) {
    // Unknown kinds get '6', the same digit as COMBO_PAY_OTHER.
    switch (kind) {
        case COMBO_PAY_CASH: return '0';
        case COMBO_PAY_CARD: return '2';
        case COMBO_PAY_CHEQUE: return '3';
        case COMBO_PAY_COUPON: return '4';
        case COMBO_PAY_OTHER: return '6';
        case COMBO_PAY_CREDIT: return '5';
        case COMBO_PAY_KIND6: return '8';
        case COMBO_PAY_VOUCHER: return '7';
        default: return '6';
    }
}

// The order of the tests decides overlaps. "karta kredytowa" is matched as a card before "kredyt"
// is tried, and "bon" is tested before the list of other forms. Example: "Kredyt" lower-cases to
// "kredyt", gets past the card, cheque, coupon and other tests, and gives COMBO_PAY_CREDIT.
ComboPaymentKind CFPrnCombo::PaymentKindOf(const CChrArr& name) {
    // Only A-Z are lower-cased: a name in capitals with Polish letters keeps those letters.
    CChrArr lower = name;
    for (int i = 0; i < lower.GetLength(); ++i)
        if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = static_cast<unsigned char>(lower[i] - 'A' + 'a');
    if (Equals(lower, "gotówka"_w1250)) return COMBO_PAY_CASH;
    if (Equals(lower, "karta kredytowa") || Equals(lower, "karta płatnicza"_w1250) || Contains(lower, "karta"))
        return COMBO_PAY_CARD;
    if (Contains(lower, "czek")) return COMBO_PAY_CHEQUE;
    if (Contains(lower, "bon")) return COMBO_PAY_COUPON;
    for (std::string_view other :
         {std::string_view("pobranie"), std::string_view("zaliczenie pocztowe"), "przedpłata"_w1250.view(),
          std::string_view("przekaz pocztowy"), std::string_view("akredytywa"), std::string_view("barter")})
        if (Equals(lower, other)) return COMBO_PAY_OTHER;
    if (Contains(lower, "inna")) return COMBO_PAY_OTHER;
    if (Equals(lower, "kredyt gotówkowy"_w1250) || Equals(lower, "sprzedaż ratalna"_w1250) || Contains(lower, "kredyt"))
        return COMBO_PAY_CREDIT;
    if (Contains(lower, "przelew")) return COMBO_PAY_OTHER;
    if (Contains(lower, "voucher")) return COMBO_PAY_VOUCHER;
    // Empty names and names of one or two bytes that match nothing count as cash; longer ones
    // count as other.
    return lower.GetLength() <= 2 ? COMBO_PAY_CASH : COMBO_PAY_OTHER;
}

int CFPrnCombo::Payment(int kind, double amount) { return SendPayment(kind, amount, nullptr); }

int CFPrnCombo::NamedPayment(int kind, double amount, const CChrArr& name) { return SendPayment(kind, amount, &name); }

int CFPrnCombo::SendPayment(int kind, double amount, const CChrArr* name) {
    CChrArr amountText;
    if (!Hundredths(amount, amountText)) return Refused();
    CChrArr params;
    Add(params, "ty", CChrArr(static_cast<unsigned char>(PaymentDigit(kind)), 1));
    Add(params, "wa", amountText);
    // Only a named payment of kind other sends its name. It is blanked, padded to 25 and trimmed.
    if (name && kind == COMBO_PAY_OTHER && !name->IsEmpty())
        Add(params, "na", TrimByte(PadLeft(BlankControlBytes(*name), 25, ' '), ' '));
    // Each payment resets both flags, so SendEnd acts on the state left by the last payment sent.
    m_bLongCardPayment = false;
    m_bCancelAtEnd = false;
    // Only an unnamed card payment on a type-284 printer takes this path; NamedPayment never does.
    if (kind == COMBO_PAY_CARD && m_bType284 && !name) {
        // The printer's terminal takes the card: the customer may need minutes.
        m_bLongCardPayment = true;
        if (SendRequestEx("trpayment", params, kCardWaitMs) == 1) return 1;
        // Any failure other than a refused card fails the payment with its own error.
        if (m_nError != kCardRefusedCode) return 0;
        m_bCancelAtEnd = true;
        m_nError = 0;
        // A refused card reports success here so the end is still reached. SendEnd then cancels
        // the receipt.
        return 1;
    }
    return SendRequestEx("trpayment", params, 0);
}

// ---- the end ----

namespace {

// "to", "op", "om", "fp" and "fe" of a receipt end; false when an amount cannot be sent.
bool ReceiptEndParams(const ComboEndData& data, const ComboEndTexts& texts, double paid, bool footerFollows,
                      CChrArr& params) {
    // Zero packaging amounts and a non-positive paid sum add no entry, but the total is always
    // sent, even when it is 0.
    CChrArr text;
    if (!CFPrnCombo::Hundredths(data.dTotal, text)) return false;
    Add(params, "to", text);
    if (data.dPackagingCharged != 0.0) {
        if (!CFPrnCombo::Hundredths(data.dPackagingCharged, text)) return false;
        Add(params, "op", text);
    }
    if (data.dPackagingRefunded != 0.0) {
        if (!CFPrnCombo::Hundredths(data.dPackagingRefunded, text)) return false;
        Add(params, "om", text);
    }
    if (paid > 0.0) {
        if (!CFPrnCombo::Hundredths(paid, text)) return false;
        Add(params, "fp", text);
    }
    // "fe,N" goes out exactly when PrintFooterLines will have a code or a pending NIP line to
    // send, which it then closes with trftrend.
    if (FieldText(texts.szCode).GetLength() > 0 || footerFollows) Add(params, "fe", "N");
    return true;
}

}  // namespace

int CFPrnCombo::SendEnd(const CChrArr& params, int timeoutMs) {
    // Outside the card path the caller's timeout stands. After a long card payment the end also
    // waits up to five minutes.
    if (m_bType284 && m_bLongCardPayment) {
        if (m_bCancelAtEnd) {
            // The card was refused: the receipt is cancelled, and the end must not read as done.
            if (CancelReceipt() != 1) return 0;
            // A cancel that succeeded still makes the end return 0, with the refused-card code as
            // the error. A cancel that failed keeps its own error.
            m_nError = kCardRefusedCode;
            return 0;
        }
        timeoutMs = kCardWaitMs;
    }
    return SendRequestEx("trend", params, timeoutMs);
}

int CFPrnCombo::EndReceipt(const ComboEndData& data, const ComboEndTexts& texts) {
    m_nError = 0;
    // Payments go in this fixed order, and zero amounts are skipped. The first failure returns 0;
    // the payments already sent stay sent.
    const std::pair<double, int> fixed[] = {{data.dCash, COMBO_PAY_CASH},
                                            {data.dCard, COMBO_PAY_CARD},
                                            {data.dCheque, COMBO_PAY_CHEQUE},
                                            {data.dCoupon, COMBO_PAY_COUPON},
                                            {data.dCredit, COMBO_PAY_CREDIT}};
    double paid = 0.0;
    for (const auto& [amount, kind] : fixed) {
        if (amount == 0.0) continue;
        if (Payment(kind, amount) != 1) return 0;
        // Example: cash 20 and card 30.5 make paid 50.5, sent as "fp".
        paid += amount;
    }
    // The other payment goes last and carries its name from szOtherName.
    if (data.dOther != 0.0) {
        if (NamedPayment(COMBO_PAY_OTHER, data.dOther, FieldText(texts.szOtherName)) != 1) return 0;
        paid += data.dOther;
    }
    CChrArr params;
    if (!ReceiptEndParams(data, texts, paid, m_bNipLinePending, params)) return Refused();
    return SendEnd(params, kReceiptEndWaitMs);
}

int CFPrnCombo::EndReceiptWithPayments(const ComboEndData& data, const ComboEndTexts& texts,
                                       const FPrnPayment* payments, int count) {
    m_nError = 0;
    double paid = 0.0;
    for (int i = 0; i < count; ++i) {
        const FPrnPayment& payment = payments[i];
        if (payment.dAmount == 0.0) continue;
        const CChrArr desc = FieldText(payment.szDesc);
        // Each description is classified by PaymentKindOf. Only kind other goes named, so its
        // description prints.
        const ComboPaymentKind kind = PaymentKindOf(desc);
        const int result =
            kind == COMBO_PAY_OTHER ? NamedPayment(kind, payment.dAmount, desc) : Payment(kind, payment.dAmount);
        if (result != 1) return 0;
        paid += payment.dAmount;
    }
    CChrArr params;
    if (!ReceiptEndParams(data, texts, paid, m_bNipLinePending, params)) return Refused();
    return SendEnd(params, kReceiptEndWaitMs);
}

int CFPrnCombo::EndInvoice(const ComboEndData& data, const ComboEndTexts&) {
    m_nError = 0;
    // An invoice never prints the receipt's NIP footer line.
    m_bNipLinePending = false;
    CChrArr total;
    if (!Hundredths(data.dTotal, total)) return Refused();
    CChrArr params;
    Add(params, "to", total);
    return SendEnd(params, kInvoiceEndWaitMs);
}

int CFPrnCombo::FooterLine(int id, const CChrArr& text) {
    CChrArr params;
    // The id is zero-padded to two digits. The text is blanked and cut to its first 40 bytes.
    Add(params, "id", ZeroPadded(static_cast<unsigned>(id), 2));
    Add(params, "na", ExtractBytes(BlankControlBytes(text), 1, 40));
    return SendRequestEx("trftrln", params, 0);
}

int CFPrnCombo::PrintFooterLines(const ComboEndData&, const ComboEndTexts& texts) {
    m_nError = 0;
    bool sent = false;
    const CChrArr code = FieldText(texts.szCode);
    if (!code.IsEmpty()) {
        if (FooterLine(0, code) != 1) return 0;
        sent = true;
    }
    // The flag is cleared before sending, so a failed NIP line is not tried again on a later call.
    if (m_bNipLinePending) {
        m_bNipLinePending = false;
        if (!m_strNipLine.IsEmpty()) {
            if (FooterLine(35, m_strNipLine) != 1) return 0;
            sent = true;
        }
    }
    // With neither a code nor a NIP line, no trftrend is sent and the call counts as done.
    if (!sent) return 1;
    return SendRequest("trftrend");
}

int CFPrnCombo::SendBuyerNip(const CChrArr& nip) {
    CChrArr params;
    Add(params, "ni", TrimmedField(nip, 20));
    return SendRequestEx("trnipset", params, 0);
}

int CFPrnCombo::SetBuyerNip(const CChrArr& nip) {
    // The NIP line keeps the host's bytes here; FooterLine blanks its control bytes when sending.
    m_strNipLine = "NIP " + nip;
    m_bNipLinePending = true;
    if (m_nSubType == 1 || m_nSubType == 2 || IsModel(4) || IsModel(3)) {
        if (SendBuyerNip(nip) == 1) m_bNipLinePending = false;
    }
    return 1;
}

int CFPrnCombo::CancelReceipt() { return SendRequest("prncancel"); }

int CFPrnCombo::OpenDrawer() { return SendRequest("opendrwr"); }

int CFPrnCombo::SetFooterBarcode(const CChrArr& text) {
    CChrArr params;
    // The barcode text is blanked, padded to 30 bytes and trimmed.
    Add(params, "bc", PaddedField(text, 30));
    return SendRequestEx("ftrcfg", params, 0);
}
