/*
 * Builds and exchanges the frames of the newer Posnet command set. These cover receipt closes with
 * payment forms ("$y"), invoices ("$h" to open, "$e" to close), the buyer's tax number,
 * returnable-packaging lines ("$d"), formatted printouts and the top-up voucher ("$w"), and the
 * "#s" status read with its VAT rates. Every branch that differs by printer asks the PosnetModel
 * row, never the model number. Some calls pass state through members and so depend on order.
 * PrintTaxNumber in the Deferred mode leaves the number for the next close that sends a form list,
 * and BeginInvoice leaves the invoice texts that CloseInvoice sends. Each public step clears or
 * sets m_nError, and a printout needs OpenPrintout, then PrintoutLine calls, then ClosePrintout on
 * the same number.
 */
#include "printers/posnet-thermal/posnet_th2001.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/cp1250_literal.h"
#include "core/fprn_record_helpers.h"
#include "printers/posnet-thermal/posnet_frame_fields.h"

using namespace dl::literals;
using namespace posnet_fields;

namespace {

constexpr unsigned char kLf = 0x0A;

// Counts every occurrence of the byte b in the whole text. ParseRates and ParseValues use the
// count to size their slash-ended fields before reading any of them.
int CountByte(const CChrArr& text, unsigned char b) {
    int n = 0;
    for (int i = 0; i < text.GetLength(); ++i)
        if (text.GetAt(i) == b) ++n;
    return n;
}

// A host text in the printer's letters, safe for a frame.
CChrArr Converted(const CChrArr& text) { return CPosnetThermal::ToMazovia(CPosnetThermal::FrameSafe(text)); }

CChrArr Trimmed(const CChrArr& text) { return TrimByte(text, ' '); }

// Blanks appended up to n characters; a longer text is cut to n.
CChrArr Padded(const CChrArr& text, int n) { return PadRight(text.Left(n), n, ' '); }

// Maps the close's nKind to the printer's code: 0 becomes "0;", 2 becomes "1;" and 4 becomes "2;".
// Any other kind yields nullptr, which CloseWithFormList turns into POSNET_BAD_ARGUMENT before
// anything is sent.
const char* DiscountCode(int kind) {
    switch (kind) {
        case 0: return "0;";
        case 2: return "1;";
        case 4: return "2;";
        default: return nullptr;
    }
}

const char* Flag(bool set, const char* yes, const char* no) { return set ? yes : no; }

// 0-based index of the first occurrence of part in text, -1 when absent.
int FindText(const CChrArr& text, const char* part) {
    // The search is byte-exact and case-sensitive. PaymentFormNumber lower-cases the name first;
    // CloseWithPayments searches the name exactly as the host sent it.
    const std::string bytes = MakeCString(text);
    const auto at = bytes.find(part);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

bool Contains(const CChrArr& text, const char* part) { return FindText(text, part) >= 0; }

int IntegerPart(double value) {
    // The negated range test also catches NaN, so NaN and any value outside the int range give 0
    // instead of an undefined conversion. Values inside the range truncate toward zero, for
    // example 12.9 gives 12 and -3.7 gives -3.
    if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
    return static_cast<int>(value);
}

}  // namespace

// ---- payment forms ----

CChrArr CPosnetTh2001::LowerCase(CChrArr text) {
    // Lower-cases byte by byte. ASCII capitals and the listed high bytes move to their partners by
    // the shifts shown, and every other byte is kept, including 0xD7 inside the 0xC0-0xDE block.
    // For example, 'K' (0x4B) becomes 'k' (0x6B).
    for (int i = 0; i < text.GetLength(); ++i) {
        const unsigned char b = text.GetAt(i);
        unsigned char lower = b;
        if (b >= 'A' && b <= 'Z') lower = static_cast<unsigned char>(b + 0x20);
        else if (b >= 0xC0 && b <= 0xDE && b != 0xD7) lower = static_cast<unsigned char>(b + 0x20);
        else if (b == 0x8A || b == 0x8C || b == 0x8D || b == 0x8E || b == 0x8F)
            lower = static_cast<unsigned char>(b + 0x10);
        else if (b == 0xA3) lower = 0xB3;
        else if (b == 0xA5) lower = 0xB9;
        else if (b == 0xAA) lower = 0xBA;
        else if (b == 0xAF) lower = 0xBF;
        else if (b == 0xBC) lower = 0xBE;
        text.SetAt(i, lower);
    }
    return text;
}

// The rules are tried in order against the lower-cased name, and the first hit wins. Within a
// rule, the whole-name equalities are tested before the substring test. For example, "Karta Visa"
// matches no listed name but contains "karta", so it gives 1. "karta kredytu" also gives 1,
// because the karta rule comes before the kredyt rule.
int CPosnetTh2001::PaymentFormNumber(const CChrArr& name) {
    struct Rule {
        int number;
        std::vector<std::string_view> equal;
        const char* contains;
    };
    static const Rule kRules[] = {
        {0, {"gotówka"_w1250}, nullptr},
        {1, {"karta kredytowa", "karta płatnicza"_w1250}, "karta"},
        {2, {"czek"}, "czek"},
        {3, {"bon"}, "bon"},
        {4,
         {"pobranie", "zaliczenie pocztowe", "przedpłata"_w1250, "przekaz pocztowy", "akredytywa", "barter"},
         "inna"},
        {5, {"kredyt gotówkowy"_w1250, "sprzedaż ratalna"_w1250}, "kredyt"},
        {6, {"przelew"}, "przelew"},
        {7, {"voucher"}, "voucher"},
    };
    const CChrArr lower = LowerCase(name);
    for (const Rule& rule : kRules) {
        for (std::string_view equal : rule.equal)
            if (MakeCString(lower) == equal) return rule.number;
        if (rule.contains && Contains(lower, rule.contains)) return rule.number;
    }
    // A name that matches no rule counts as form 4 when it is longer than two bytes. An empty or
    // very short name counts as 0.
    return name.GetLength() > 2 ? 4 : 0;
}

// ---- receipt closes ----

int CPosnetTh2001::CloseWithFormList(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer,
                                     const Form* forms, int count, bool paidFlag, bool fromPayments) {
    // The printer takes n lines from the data, so only the lines sent are counted.
    CChrArr lines;
    // Empty footer lines are skipped, and at most min(3, nLineCount) lines are examined. For
    // example, lines "A", "" and "B" with nLineCount 3 give n = 2, and a negative count sends
    // none.
    int n = 0;
    for (int i = 0; i < 3 && i < footer.nLineCount; ++i) {
        const CChrArr text = FieldText(footer.szLine[i]);
        if (text.IsEmpty()) continue;
        lines += Line(Converted(text));
        ++n;
    }
    // The kind is checked before the parameters are built, so an unsupported kind sends nothing.
    const char* code = DiscountCode(totals.nKind);
    if (!code) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    const CChrArr taxNumber = FrameSafe(FieldText(footer.szTaxNumber));
    // The flag order is fixed: line count, three zeros, discount code, deposit, deposit return,
    // tax number, form count, extra, paid, each form number, and a closing 0. For example, 1 line,
    // kind 2, a deposit return only, no tax number, forms 3 and 6 and a paid amount give
    // "1;0;0;0;1;0;1;0;2;0;1;3;6;0".
    CChrArr parameters = Digit(n) + ";0;0;0;" + code;
    parameters += Flag(totals.dDeposit != 0.0, "1;", "0;");
    parameters += Flag(totals.dDepositReturn != 0.0, "1;", "0;");
    parameters += taxNumber.IsEmpty() ? "0;" : "1;";
    parameters += count > 0 ? FormatInt(count, 0) + ";" : CChrArr("0;");
    parameters += Flag(totals.dExtra != 0.0, "1;", "0;");
    parameters += Flag(paidFlag, "1", "0");
    for (int i = 0; i < count; ++i) parameters += ";" + FormatInt(forms[i].number, 0);
    parameters += ";0";

    // A tax number kept from the opening goes on this receipt only.
    const bool deferred = m_bTaxNumberPending && Model().eTaxNumber == PosnetTaxNumber::Deferred;
    // The pending flag is cleared before the discount check and the send. A close that fails after
    // this point therefore does not carry the number on to a later receipt.
    m_bTaxNumberPending = false;
    // The data follows the same order as the parameters. It starts with an empty line, the
    // deferred "NIP:" line and the footer's tax number, then the sent footer lines and the form
    // names. Next comes a pair of "1" lines for each deposit flag, and then the amounts.
    CChrArr data = Line("");
    data += Line(deferred ? "NIP:" + FrameSafe(m_TaxNumber) : CChrArr());
    data += Line(taxNumber);
    data += lines;
    for (int i = 0; i < count; ++i) data += Line(forms[i].name);
    if (totals.dDeposit != 0.0) data += Line("1") + Line("1");
    if (totals.dDepositReturn != 0.0) data += Line("1") + Line("1");

    data += AmountField(totals.dTotal);
    // This second amount is the total plus deposits minus the deposit return and the three fixed
    // payments. For example, a total of 100 with a deposit of 10 and payment1 of 30 gives 80.
    data += AmountField(totals.dTotal + totals.dDeposit - totals.dDepositReturn - totals.dPayment1 - totals.dPayment2 -
                        totals.dPayment3);
    // The comparisons reject negative values, values of 100 or more, and NaN. The check runs after
    // the data is assembled, but it returns before anything is sent.
    if (!(totals.dDiscountPercent >= 0.0 && totals.dDiscountPercent < 100.0)) {
        m_nError = POSNET_BAD_DISCOUNT;
        return 0;
    }
    data += AmountField(totals.dDiscountPercent);
    data += AmountField(totals.dPaid);
    for (int i = 0; i < count; ++i) data += AmountField(forms[i].amount);
    data += AmountField(totals.dExtra);
    if (totals.dDeposit != 0.0) data += AmountField(totals.dDeposit);
    if (totals.dDepositReturn != 0.0) data += AmountField(totals.dDepositReturn);

    // The path from CloseWithForms exchanges the frame after a pause of 1 s on models with
    // bShortFormsCloseWait and 3 s on all others.
    if (!fromPayments) return ExchangeAfterPause(parameters, "$y", data, Model().bShortFormsCloseWait ? 1.0 : 3.0);

    // The path from the payment list sends the frame, waits 1 s and reads the ENQ status. Only
    // models with bWaitsForPrinter retry the read, once, and only after waiting until ready.
    const bool waits = Model().bWaitsForPrinter;
    if (waits && !WaitUntilReady()) return 0;
    if (!SendFrame(parameters, "$y", data)) return 0;
    Pause(1.0);
    unsigned char status = 0;
    if (!ReadEnqStatus(status)) {
        // A printer that is waited for may still be printing the close: ask again once it is ready.
        if (!waits || !WaitUntilReady() || !ReadEnqStatus(status)) return 0;
    }
    return StatusOk(status);
}

int CPosnetTh2001::CloseWithForms(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer) {
    m_nError = 0;
    const CChrArr paymentName = FieldText(footer.szPaymentName);
    // The plain variant cuts the name to 16 characters and passes it through Trimmed. The other
    // variant prefixes "płat:" to the whole name. Conversion happens later, for all forms alike.
    const CChrArr namedForm =
        Model().bPlainNamedForm ? Trimmed(Padded(paymentName, 16)) : CChrArr("płat:"_w1250.c_str()) + paymentName;
    // The form numbers are fixed at 1-5 by position, whatever the names say.
    const Form all[5] = {
        {1, FieldText(footer.szFormName[0]), totals.dPayment1},
        {2, FieldText(footer.szFormName[1]), totals.dPayment2},
        {3, FieldText(footer.szFormName[2]), totals.dPayment3},
        {4, namedForm, totals.dNamedPayment},
        {5, FieldText(footer.szOtherFormName), totals.dOtherPayment},
    };
    Form forms[5];
    int count = 0;
    for (const Form& form : all) {
        // Forms with a zero amount are dropped, and the order is kept. For example, payment2 = 20
        // and a named payment of 5 give forms 2 and 4, with count 2.
        if (form.amount == 0.0) continue;
        forms[count] = form;
        forms[count].name = Converted(form.name);
        ++count;
    }
    return CloseWithFormList(totals, footer, forms, count, totals.dPaid != 0.0, false);
}

int CPosnetTh2001::CloseWithPayments(PosnetCloseTotals& totals, const PosnetCloseFooter& footer,
                                     const FPrnPayment* payments, int count) {
    m_nError = 0;
    // The count is clamped to 0..kFPrnMaxPayments, so extra entries are ignored and forms[] cannot
    // overflow.
    if (count < 0) count = 0;
    if (count > kFPrnMaxPayments) count = kFPrnMaxPayments;
    const CChrArr cash("gotówka"_w1250.c_str());
    double paid = 0.0;
    Form forms[kFPrnMaxPayments];
    int k = 0;
    for (int i = 0; i < count; ++i) {
        const CChrArr name = FieldText(payments[i].szDesc);
        // A cash entry is recognised only when the whole lower-cased name equals the cash word.
        // Cash is summed into paid instead of being listed as a form, so entries of 10 and 5 give
        // paid = 15.
        if (LowerCase(name) == cash) {
            paid += payments[i].dAmount;
            continue;
        }
        CChrArr printed = name;
        const int card = FindText(printed, "karta");
        // When the model blanks the card word, its five bytes become five blanks and the result
        // goes through Trimmed. Because FindText is case-sensitive, only a lower-case "karta" is
        // found.
        if (card >= 0 && Model().bBlanksCardWord) {
            printed = Trimmed(printed.Left(card) + MakeBlanks(5) + printed.Mid(card + 5));
        }
        // The number comes from the name as received, since PaymentFormNumber lower-cases it
        // itself. The printed name is converted and then cut to 16.
        forms[k++] = Form{PaymentFormNumber(name), Converted(printed).Left(16), payments[i].dAmount};
    }
    // The caller's totals are overwritten, so dPaid becomes the cash sum sent as the amount paid.
    totals.dPaid = paid;
    return CloseWithFormList(totals, footer, forms, k, paid != 0.0, true);
}

// ---- invoices ----

int CPosnetTh2001::BeginInvoice(const CChrArr& a, const CChrArr& b, CChrArr& m, CChrArr& l, CChrArr& h,
                                const CChrArr& v, const CChrArr& u, const CChrArr& x1, const CChrArr& x2, int e,
                                int t) {
    m_nError = 0;
    // Models that refuse invoices return 0 with m_nError still at 0 and send nothing.
    if (Model().bRefusesInvoice) return 0;
    // The three address lines are cut to 40 in the caller's own strings, because they are taken by
    // reference.
    m = m.Left(40);
    l = l.Left(40);
    h = h.Left(40);
    const bool oneFieldAddress = Model().bFamily22;
    CChrArr address;
    // On these models the first two address lines travel as one field joined by LF, and the line
    // parameters shift. For example, m = "Street 1" and l = "City" give the address "Street 1",
    // LF, "City"; m becomes " ", l takes h's text, and h becomes " ".
    if (oneFieldAddress) {
        // These printers take the address as one field; LF parts its lines.
        address = Converted(m);
        if (!l.IsEmpty()) {
            address += kLf;
            address += Converted(l);
        }
        m = " ";
        l = h;
        h = " ";
    }
    const CChrArr parameters = CChrArr("1;0;1;0;0;0;0;0;0") + (e == 1 ? ";0" : ";1");
    CChrArr data = Line(Trimmed(FrameSafe(a)).Left(15));
    data += Line(Converted(m));
    data += Line(Converted(l));
    data += Line(Converted(h));
    data += Line(Trimmed(FrameSafe(b)).Left(20));
    data += Line(Trimmed(FrameSafe(u)).Left(16));
    data += Line(Trimmed(Converted(v)).Left(20));
    data += Line(Trimmed(Converted(x1)).Left(26));
    data += Line(Trimmed(Converted(x2)).Left(26));
    // When t is 1, a is sent again between '#' marks, cut to 15. Otherwise this line is empty.
    data += Line(t == 1 ? "#" + Trimmed(FrameSafe(a)).Left(15) + "#" : CChrArr());
    // The kept texts are cleared here, before the e == 1 step below, so that step can still keep
    // this invoice's x1 and x2.
    if (oneFieldAddress) {
        data += Line(Trimmed(address).Left(256));
        m_bInvoiceTexts = false;
        m_InvoiceText1.RemoveAll();
        m_InvoiceText2.RemoveAll();
    }
    // These texts, cut to 40, are what CloseInvoice sends later and what selects its ";1;1"
    // parameters.
    if (e == 1) {
        m_bInvoiceTexts = true;
        m_InvoiceText1 = Trimmed(Converted(x1)).Left(40);
        m_InvoiceText2 = Trimmed(Converted(x2)).Left(40);
    }
    return ExchangeCommand(parameters, "$h", data);
}

int CPosnetTh2001::CloseInvoice(double total, double paid, const CChrArr& line1, const CChrArr& line2,
                                const CChrArr& line3) {
    m_nError = 0;
    const CChrArr lines[3] = {line1.Left(40), line2.Left(40), line3.Left(40)};
    const bool anyLine = !lines[0].IsEmpty() || !lines[1].IsEmpty() || !lines[2].IsEmpty();
    // The parameters use ";3" when any line is non-empty and ";0" otherwise, then ";1;1" when
    // BeginInvoice kept texts and ";2;2" otherwise. For example, one line and kept texts give
    // "1;00;3;0;0;1;0;1;1".
    CChrArr parameters = CChrArr("1;00") + (anyLine ? ";3" : ";0") + ";0;0;1;0" + (m_bInvoiceTexts ? ";1;1" : ";2;2");
    CChrArr data = Line("   ");
    // Once any line is present, all three are sent, including empty ones, so the printer always
    // gets three lines.
    if (anyLine)
        for (const CChrArr& text : lines) data += Line(Converted(text));
    data += Line("");
    data += Line(m_InvoiceText1);
    data += Line(m_InvoiceText2);
    // The amounts go in the order paid, total, then 0.
    data += AmountField(paid) + AmountField(total) + AmountField(0.0);
    return ExchangeAfterPause(parameters, "$e", data, 1.0);
}

// ---- the buyer's tax number ----

int CPosnetTh2001::PrintTaxNumber(const CChrArr& text) {
    m_nError = 0;
    // Command sends "$z" at once, and Printout prints it through "$w". Deferred only stores the
    // number for the next form-list close and returns 1 without sending. None returns 0.
    switch (Model().eTaxNumber) {
        case PosnetTaxNumber::Command: return TaxNumberCommand(text);
        case PosnetTaxNumber::Deferred:
            m_TaxNumber = text;
            m_bTaxNumberPending = true;
            return 1;
        case PosnetTaxNumber::Printout: return TaxNumberPrintout(text);
        case PosnetTaxNumber::None: break;
    }
    return 0;
}

int CPosnetTh2001::TaxNumberCommand(const CChrArr& text) {
    m_nError = 0;
    return ExchangeCommand("100;1", "$z", Line(Trimmed(FrameSafe(text)).Left(13)));
}

int CPosnetTh2001::SetPrintOption(int flag) {
    m_nError = 0;
    return ExchangeCommand(flag == 1 ? "6;1" : "6;0", "$r", CChrArr());
}

int CPosnetTh2001::TaxNumberPrintout(const CChrArr& text) {
    constexpr int kPrintout = 42;
    int result = 0;
    // The sequence is: option off, open printout 42, lines with codes 255, 25 and 254, close. The
    // codes above 9 pass PrintoutLine only on models with bPrintoutLineCodes. The result is 1 only
    // when the close and the following option-on both succeed.
    if (SetPrintOption(0) == 1 && OpenPrintout(kPrintout) == 1) {
        int ok = PrintoutLine(kPrintout, 255, CChrArr());
        if (ok == 1) ok = PrintoutLine(kPrintout, 25, Line("NIP " + FrameSafe(text)));
        if (ok == 1) ok = PrintoutLine(kPrintout, 254, CChrArr());
        if (ClosePrintout(kPrintout) == 1) result = SetPrintOption(1);
    }
    // The option goes back on whatever happened above.
    SetPrintOption(1);
    return result == 1 ? 1 : 0;
}

// ---- packaging ----

int CPosnetTh2001::PackagingWithQuantity(int number, double quantity, double price, int variant) {
    m_nError = 0;
    // Callers use variant 0 for an issue and 1 for a return with a non-negative quantity. Variants
    // 2 and 3 cover a negative quantity, which is sent as its magnitude.
    static const char* const kVariants[] = {"6", "10", "7", "11"};
    if (variant < 0 || variant > 3) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    CChrArr data = AmountField(price);
    // The number and quantity lines follow the price only for numbers 1-9999 with a positive
    // quantity. The number is zero-filled to four digits, so 7 is sent as "0007".
    if (number >= 1 && number <= 9999 && quantity > 0) {
        data += Line(FormatUnsigned(static_cast<unsigned>(number), 10, 4, '0'));
        data += Line(QuantityText(quantity));
    }
    return ExchangeCommand(kVariants[variant], "$d", data);
}

// A negative quantity switches to variant 3. For example, returning -2 sends parameters "11" with
// quantity 2.
int CPosnetTh2001::PackagingReturnLine(int number, double quantity, double price) {
    return quantity >= 0 ? PackagingWithQuantity(number, quantity, price, 1)
                         : PackagingWithQuantity(number, -quantity, price, 3);
}

int CPosnetTh2001::PackagingIssueLine(int number, double quantity, double price) {
    return quantity >= 0 ? PackagingWithQuantity(number, quantity, price, 0)
                         : PackagingWithQuantity(number, -quantity, price, 2);
}

int CPosnetTh2001::PackagingRefund(double amount) {
    m_nError = 0;
    return ExchangeCommand("10", "$d", AmountField(amount));
}

// ---- formatted printouts ----

int CPosnetTh2001::OpenPrintout(int n) {
    m_nError = 0;
    // Printout numbers outside 0-255 fail with POSNET_BAD_ARGUMENT before any frame is sent.
    if (n < 0 || n > 255) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    return ExchangeCommand("0;" + FormatInt(n, 0) + ";0", "$w", CChrArr());
}

int CPosnetTh2001::PrintoutLine(int n, int code, const CChrArr& text) {
    m_nError = 0;
    CChrArr parameters;
    // With line codes, the parameters are "n;code", and code 254 adds ";1". For example, printout
    // 42 with code 25 gives "42;25", while the other layout gives "23;4;0" for printout 23 with
    // code 4.
    if (Model().bPrintoutLineCodes) {
        if (n < 0 || n > 255 || code < 0 || code > 255) {
            m_nError = POSNET_BAD_ARGUMENT;
            return 0;
        }
        parameters = FormatInt(n, 0) + ";" + FormatInt(code, 0);
        if (code == 254) parameters += ";1";
    } else {
        // The code is the digit after "n;": one digit, after a printout number of two.
        if (n < 10 || n > 99 || code < 0 || code > 9) {
            m_nError = POSNET_BAD_ARGUMENT;
            return 0;
        }
        parameters = FormatInt(n, 0) + ";" + Digit(code) + ";0";
    }
    return ExchangeCommand(parameters, "$w", text);
}

int CPosnetTh2001::ClosePrintout(int n) {
    m_nError = 0;
    if (n < 0 || n > 255) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    CChrArr parameters = "1;" + FormatInt(n, 0) + ";0";
    // This extra ";0" goes only to models with bPrintoutCloseExtra, and makes "1;n;0;0".
    if (Model().bPrintoutCloseExtra) parameters += ";0";
    return ExchangeCommand(parameters, "$w", CChrArr());
}

int CPosnetTh2001::PrintVoucher(const FPrnGsmVoucher& voucher) {
    // Each field is read with its buffer size as the limit and made frame-safe. Only some of the
    // fields are converted to the printer's letters afterward.
    const auto text = [](const char* field, std::size_t width) { return FrameSafe(FieldText(field, width)); };
    const CChrArr field2 = ToMazovia(text(voucher.szField2, sizeof voucher.szField2));
    const CChrArr field8 = ToMazovia(text(voucher.szField8, sizeof voucher.szField8));
    const CChrArr field5 = ToMazovia(text(voucher.szField5, sizeof voucher.szField5));
    const CChrArr longText = ToMazovia(text(voucher.szLongText, sizeof voucher.szLongText));
    const CChrArr shortText = text(voucher.szShortText, sizeof voucher.szShortText);
    const CChrArr field7 = text(voucher.szField7, sizeof voucher.szField7);
    const CChrArr field4 = text(voucher.szField4, sizeof voucher.szField4);
    const CChrArr amount = AmountText(voucher.dAmount);

    struct VoucherLine {
        int code;
        CChrArr text;
    };
    std::vector<VoucherLine> lines;
    // These defaults serve the Standard layout: printout 23 and a three-character copy number.
    int printout = 23;
    int copyWidth = 3;
    switch (Model().eVoucher) {
        case PosnetVoucher::Wide:
            printout = 42;
            // The long text is split into two 43-character halves over codes 3 and 4.
            lines = {{0, Padded(field2, 24)},
                     {1, Padded(field8, 24)},
                     {2, Padded(field5, 24)},
                     {3, Padded(longText.Mid(0, 43), 43)},
                     {4, Padded(longText.Mid(43, 43), 43)},
                     {5, Padded(shortText, 24)},
                     {6, CChrArr()}};
            break;
        case PosnetVoucher::Telekarta:
            copyWidth = 4;
            lines = {{0, Padded(field2, 17)}, {1, Padded(field8, 15)},
                     {2, Padded(field5, 19)}, {3, Padded(CChrArr("TELEKARTA Plus"), 38)},
                     {6, Padded(amount, 22)}, {13, Trimmed(Padded(field7, 31))},
                     {14, Padded(field4, 10)}};
            break;
        case PosnetVoucher::Standard:
            lines = {{0, Padded(field2, 7)},
                     {1, Padded(field8, 15)},
                     {2, Padded(field5, 19)},
                     {3, Padded(longText, 33)},
                     {4, Padded(shortText, 9)},
                     {5, CChrArr()},
                     {6, amount},
                     {7, CChrArr()},
                     {8, CChrArr()},
                     {9, CChrArr()}};
            break;
    }
    if (OpenPrintout(printout) != 1) return 0;
    for (const VoucherLine& line : lines) {
        CChrArr data;
        // The code-0 line is preceded by the copy number, formatted to copyWidth and then cut to
        // its last copyWidth characters.
        if (line.code == 0) data = Line(FormatInt(voucher.nCopyNumber, copyWidth).Right(copyWidth));
        data += Line(line.text);
        // On Telekarta, a failed line cancels the receipt but restores the failing line's error
        // code, so the caller sees that error rather than the cancel's.
        if (PrintoutLine(printout, line.code, data) != 1) {
            if (Model().eVoucher == PosnetVoucher::Telekarta) {
                const int error = m_nError;
                CancelReceipt();
                m_nError = error;
            }
            return 0;
        }
    }
    return ClosePrintout(printout);
}

// ---- sale line with a description ----

int CPosnetTh2001::SaleLineWithDescription(int line, const CChrArr& name, const CChrArr& description, int slot,
                                           double price, double quantity, const CChrArr& unit, int flag, double value,
                                           int kind, double discount, int code, const CChrArr& extra) {
    // The description, code and extra travel in a local struct whose address is valid only during
    // this call. The shared sale-line path receives it with its flag set to true.
    const SaleLineDescription described{description, code, extra};
    return SaleLineCommon(line, name, slot, price, quantity, unit, flag, value, kind, discount, true, &described);
}

// ---- status and VAT rates ----

int CPosnetTh2001::ReadStatusReply(CChrArr& reply) {
    m_nError = 0;
    reply.RemoveAll();
    const bool older = Model().bOlderStatusReply;
    CChrArr answer;
    // The query is tried up to three times. Older-reply models use "7" and expect "1#X", the
    // others use "23" and expect "2#X", and the three-byte prefix is dropped from the reply.
    if (!ExchangeWithRetry(older ? "7" : "23", "#s", answer, 3)) return 0;
    if (!StartsWith(answer, older ? "1#X" : "2#X")) return 0;
    reply = answer.Mid(3);
    return 1;
}

int CPosnetTh2001::ParseRates(CChrArr& text, double (&rates)[8]) {
    // The field count f is the number of slashes left plus one, and a = (f - 4) / 2. For example,
    // 17 slashes give f = 18 and a = 7, so the newer reply reads 8 rates. The a > 7 check keeps
    // the read within rates[8].
    const int f = CountByte(text, '/') + 1;
    if (f < 4) return 0;
    const int a = (f - 4) / 2;
    if (a > 7) return 0;
    const PosnetModel& model = Model();
    const int n = model.bOlderStatusReply ? a : a + 1;
    for (int i = 0; i < n; ++i) {
        const CChrArr field = TakeSlashField(text);
        double rate = field.IsEmpty() ? 0.0 : ParseDouble(field);
        switch (model.eRateMarkers) {
            case PosnetRateMarkers::NinetyNine:
                // The markers are matched by exact equality with the parsed values.
                if (rate == 99.99 || rate == 101.0) rate = -3.0;
                else if (rate == 98.99 || rate == 100.0) rate = -1.0;
                break;
            case PosnetRateMarkers::Hundred:
                if (rate == 101.0) rate = -3.0;
                else if (rate == 100.0) rate = -1.0;
                break;
            case PosnetRateMarkers::Kept: break;
        }
        rates[i] = rate;
    }
    // The zero-to-exempt step applies only when exactly seven rates were read.
    if (model.bExemptReadAsZero && n == 7 && rates[6] == 0.0) rates[6] = -1.0;
    // Older replies get slots 5-7 (indices 4-6) fixed as exempt, 0 % and unused, whatever was
    // parsed.
    if (model.bOlderStatusReply) {
        rates[4] = -1.0;
        rates[5] = 0.0;
        rates[6] = -3.0;
    }
    return 1;
}

int CPosnetTh2001::ParseValues(CChrArr& text, double (&values)[8]) {
    const int slashes = CountByte(text, '/');
    if (slashes < 2) return 0;
    // The last slash-ended field is kept back for the caller. For example, 9 slashes give 8
    // values. An empty field fails the read, leaving the earlier values already written.
    const int n = slashes - 1;
    if (n > 8) return 0;
    for (int i = 0; i < n; ++i) {
        const CChrArr field = TakeSlashField(text);
        if (field.IsEmpty()) return 0;
        values[i] = ParseDouble(field);
    }
    return 1;
}

int CPosnetTh2001::ReadVatRates(double (&rates)[8]) {
    // The presets are set before the read, so every slot the reply does not reach stays unused, or
    // exempt for slot 7 on bExemptPreset models.
    for (double& rate : rates) rate = -3.0;
    if (Model().bExemptPreset) rates[6] = -1.0;
    CChrArr reply;
    if (!ReadStatusReply(reply) || reply.IsEmpty()) return 0;
    // The first slash field is the status block, which is discarded here.
    if (TakeSlashField(reply).IsEmpty()) return 0;
    return ParseRates(reply, rates);
}

int CPosnetTh2001::ReadPrinterStatus(PosnetStatusInfo& info) {
    m_nError = 0;
    // The whole info is reset and every rate is marked unused, so a failed read leaves no values
    // from an earlier call.
    info = PosnetStatusInfo{};
    for (double& rate : info.dStatusRates) rate = -3.0;

    unsigned char dle = 0;
    // The DLE status comes first. If it fails, "#s" is never sent.
    if (!ReadDleStatus(dle)) return 0;
    info.nOnline = DleOnline(dle);
    info.nPaperOut = DlePaperOut(dle);
    info.nMechanismError = DleMechanismError(dle);

    CChrArr reply;
    if (!ReadStatusReply(reply) || reply.IsEmpty()) return 0;
    CChrArr status = TakeSlashField(reply);
    // The status block holds semicolon fields. The first five must each be exactly one character,
    // the sixth must be non-empty and only its first byte is kept, and the date comes after them.
    const CChrArr field1 = TakeSemicolonField(status);
    if (field1.GetLength() != 1) return 0;
    info.nStatusField1 = field1.GetAt(0);
    int* const flags[3] = {&info.bStatusField2, &info.bStatusField3, &info.bStatusField4};
    for (int* flag : flags) {
        const CChrArr field = TakeSemicolonField(status);
        if (field.GetLength() != 1) return 0;
        *flag = field.GetAt(0) == '1' ? 1 : 0;
    }
    const CChrArr field5 = TakeSemicolonField(status);
    if (field5.GetLength() != 1) return 0;
    info.nStatusField5 = field5.GetAt(0);
    const CChrArr field6 = TakeSemicolonField(status);
    if (field6.IsEmpty()) return 0;
    info.nStatusField6 = field6.GetAt(0);
    CChrArr date;
    if (!ParseDate(status, date)) return 0;
    CopyToBuffer(info.szStatusDate, date, sizeof info.szStatusDate - 1);

    // ParseRates sizes its count from the slashes left in the whole reply, which includes the
    // fields that follow it. Those fields are the number, the amounts, one value and the text,
    // taken in that order, and any missing one fails the read.
    if (!ParseRates(reply, info.dStatusRates)) return 0;
    const CChrArr number = TakeSlashField(reply);
    if (number.IsEmpty()) return 0;
    // A number outside the int range, or NaN, is stored as 0.
    info.nStatusNumber = IntegerPart(ParseDouble(number));
    if (!ParseValues(reply, info.dStatusAmounts)) return 0;
    const CChrArr value = TakeSlashField(reply);
    if (value.IsEmpty()) return 0;
    info.dStatusValue = ParseDouble(value);
    const CChrArr text = TakeSlashField(reply);
    if (text.IsEmpty()) return 0;
    CopyToBuffer(info.szStatusText, text, sizeof info.szStatusText - 1);
    return 1;
}
