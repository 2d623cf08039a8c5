// The receipt commands of CPosnetThermal: opening ("$h"), sale and packaging lines ("$l", "$d"),
// the drawer and service codes ("$d"), cancelling ("$e" 0, CAN) and the closes ("$e" 1, "$x",
// "$y").
#include <cmath>

#include "core/cp1250_literal.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "printers/posnet-thermal/posnet_frame_fields.h"

using namespace dl::literals;
using namespace posnet_fields;

namespace {

// NaN and infinities count as not integral, so such a quantity gets a plain " " before its unit
// rather than ". ".
bool IsIntegral(double value) { return std::isfinite(value) && std::floor(value) == value; }

// The whole-receipt discount code of the extended closes: kinds 0, 2, 4 (none, discount, markup in
// percent); nullptr for any other kind.
const char* DiscountCode(int kind) {
    // Shared by ReceiptDiscount and PaymentForms. For example, nKind 2 (discount in percent)
    // yields "1;". A nullptr makes both fail with 9999 before anything is sent.
    switch (kind) {
        case 0: return "0;";
        case 2: return "1;";
        case 4: return "2;";
        default: return nullptr;
    }
}

// Any nonzero amount, negative ones included, sets the flag. The closes use it so that each
// parameter flag agrees with the amounts placed in the data.
const char* Flag(double amount, const char* set, const char* clear) { return amount != 0.0 ? set : clear; }

}  // namespace

// ---- field formats of the commands ----

unsigned char CPosnetThermal::VatLetter(int slot) {
    // Slot 3 gives 'C'. Slot 7 is the only slot whose letter depends on the model.
    if (slot >= 1 && slot <= 6) return static_cast<unsigned char>('A' + slot - 1);
    if (slot == 7) return static_cast<unsigned char>(Model().cSlotSevenLetter);
    // The 0 result is the failure signal; SaleLineCommon returns at once and keeps this code in
    // m_nError.
    m_nError = POSNET_BAD_VAT;
    return 0;
}

bool CPosnetThermal::HasUnits() const { return Model().bUnits; }

// The pause sits between the write and the ENQ. A failed write or ENQ returns 0 with the link's
// code, while a refused command returns 0 with m_nError as the caller left it.
int CPosnetThermal::ExchangeAfterPause(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data,
                                       double seconds) {
    if (!SendFrame(parameters, mnemonic, data)) return 0;
    Pause(seconds);
    unsigned char status = 0;
    if (!ReadEnqStatus(status)) return 0;
    return StatusOk(status);
}

// ---- opening ----

int CPosnetThermal::BeginReceipt() {
    m_nError = 0;
    return ExchangeCommand("0", "$h", CChrArr());
}

int CPosnetThermal::BeginReceiptWithLines(const CChrArr& line1, const CChrArr& line2, const CChrArr& line3) {
    m_nError = 0;
    CChrArr parameters("0");
    CChrArr data;
    const CChrArr blank = Line(" ");
    // n is the number of the last line given, and blanks fill every gap before it. For example,
    // only line3 sends blank, blank, line3 with parameters "0;3"; no lines sends "0" and empty
    // data.
    int n = 0;
    if (!line1.IsEmpty()) {
        data += MazoviaLine(line1);
        n = 1;
    }
    if (!line2.IsEmpty()) {
        if (n == 0) data += blank;
        data += MazoviaLine(line2);
        n = 2;
    }
    if (!line3.IsEmpty()) {
        if (n <= 1) data += blank;
        if (n == 0) data += blank;
        data += MazoviaLine(line3);
        n = 3;
    }
    if (n > 0) parameters += ";" + Digit(n);
    return ExchangeCommand(parameters, "$h", data);
}

// ---- sale lines ----

int CPosnetThermal::SaleLine(int line, const CChrArr& name, int slot, double price, double quantity,
                             const CChrArr& unit, int flag, double value) {
    return SaleLineCommon(line, name, slot, price, quantity, unit, flag, value, 0, 0.0, false);
}

int CPosnetThermal::SaleLineWithDiscount(int line, const CChrArr& name, int slot, double price, double quantity,
                                         const CChrArr& unit, int flag, double value, int discountKind,
                                         double discount) {
    return SaleLineCommon(line, name, slot, price, quantity, unit, flag, value, discountKind, discount, true);
}

int CPosnetThermal::SaleLineCommon(int line, const CChrArr& name, int slot, double price, double quantity,
                                   const CChrArr& unit, int flag, double value, int discountKind, double discount,
                                   bool withDiscount, const SaleLineDescription* described) {
    // The line range, the VAT letter and the code range are all checked before any wait or write,
    // so a bad argument sends nothing.
    m_nError = 0;
    if (line < 0 || line > 255) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    unsigned char letter = VatLetter(slot);
    if (letter == 0) return 0;
    // In the described form, models with bDescriptionLineOwnFields send 'G' for slot 7 whatever
    // their slot-seven letter is.
    if (described && slot == 7 && Model().bDescriptionLineOwnFields) letter = 'G';
    if (described && (described->code < 0 || described->code > 255)) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    const bool waitsForPrinter = Model().bWaitsForPrinter;
    // Every waiting model waits before the frame goes out: with a discount it waits here, before
    // the frame is built; without one it waits just before SendFrame.
    if (waitsForPrinter && withDiscount && !WaitUntilReady()) return 0;

    // The line number is sent as three zero-padded digits: 7 becomes "007".
    CChrArr parameters = FormatUnsigned(static_cast<unsigned>(line), 10, 3, '0');

    CChrArr text = ToMazovia(FrameSafe(name));
    // Names over 40 bytes are cut to 40, or to 60 for described lines on models with bLongNames.
    // Names of 40 bytes or fewer are padded to 40 only when m_bPadLines is set.
    if (text.GetLength() > 40) text = text.Left(described && Model().bLongNames ? 60 : 40);
    else if (m_bPadLines) text = PadRight(text, 40, ' ');
    CChrArr data = Line(text);

    CChrArr amount = QuantityText(quantity);
    if (HasUnits()) {
        CChrArr u = FrameSafe(unit);
        if (Model().bNormalisesUnits) u = NormaliseUnit(u);
        // The unit is trimmed, cut to 4 bytes and trimmed again, so the cut cannot leave a
        // trailing blank.
        u = TrimByte(TrimByte(u, ' ').Left(4), ' ');
        // For unit "kg": quantity 2 with flag 1 gives "2.0 kg", with flag 0 "2. kg"; quantity 1.5
        // gives "1.5 kg".
        amount += IsIntegral(quantity) ? (flag == 1 ? ".0 " : ". ") : " ";
        amount += u;
    }
    if (m_bPadLines) amount = PadLeft(amount, 16, ' ');
    data += Line(amount);

    data += letter;
    data += "/" + AmountField(price) + AmountField(value);
    // The kind goes into the parameters. Kinds 1 and 3 send the discount with its sign, and kinds
    // 2 and 4 send its magnitude, so -10 percent under kind 2 goes out as 10.00.
    if (withDiscount && discountKind >= 1 && discountKind <= 4) {
        parameters += ";" + Digit(discountKind);
        data += AmountField(discountKind == 1 || discountKind == 3 ? discount : std::fabs(discount));
    }
    if (described) {
        if (withDiscount && discountKind >= 1 && discountKind <= 4) {
            parameters += ";" + FormatInt(described->code, 0);
            CChrArr extra = FrameSafe(described->extra);
            // Only code 16 has its extra text converted to Mazovia and cut to 40 bytes; other
            // codes send it as given, made frame-safe.
            if (described->code == 16) extra = ToMazovia(extra).Left(40);
            data += Line(extra);
        } else {
            // Without a discount, ";0;0" takes the place of the kind and code.
            parameters += ";0;0";
            if (Model().bDescriptionLineOwnFields && discountKind <= 0) data += AmountField(0.0);
        }
        CChrArr description = TrimByte(described->description, ' ');
        if (!description.IsEmpty()) {
            description = ToMazovia(FrameSafe(description));
            // Tabs and newlines become blanks so the description stays a single field; it is then
            // cut to the model's nDescriptionLineCut.
            description = ReplaceByte('\n', ReplaceByte('\t', description, ' '), ' ');
            data += description.Left(Model().nDescriptionLineCut);
        }
        // The last parameter says whether a description follows. The CR closes the description
        // field even when it is empty.
        parameters += description.IsEmpty() ? ";0" : ";1";
        data += kCr;
    }

    if (waitsForPrinter && !withDiscount && !WaitUntilReady()) return 0;
    if (!SendFrame(parameters, "$l", data)) return 0;
    unsigned char status = 0;
    // Waiting models with a discount wait once more between the write and the ENQ. Otherwise the
    // ENQ comes at once, and only a waiting model retries it, once, after waiting again.
    if (waitsForPrinter && withDiscount) {
        if (!WaitUntilReady()) return 0;
        if (!ReadEnqStatus(status)) return 0;
    } else if (!ReadEnqStatus(status)) {
        // A printer that is waited for may still be busy printing the line: ask again once they are ready.
        if (!waitsForPrinter || !WaitUntilReady() || !ReadEnqStatus(status)) return 0;
    }
    return StatusOk(status);
}

// ---- packaging ----

int CPosnetThermal::PackagingSaleLine(double amount) {
    m_nError = 0;
    // A fixed line: name "1", quantity "1", letter 'P', and the amount used as both price and
    // value, under line number "0".
    return ExchangeCommand("0", "$l", CChrArr("1\r1\rP/") + AmountField(amount) + AmountField(amount));
}

int CPosnetThermal::PackagingSaleLineAt(int line, double amount) {
    m_nError = 0;
    if (line < 1 || line > 255) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    return ExchangeCommand(FormatUnsigned(static_cast<unsigned>(line), 10, 3, '0'), "$l",
                           CChrArr("1\r1\rP/") + AmountField(amount) + AmountField(amount));
}

int CPosnetThermal::PackagingCommand(int number, double quantity, double amount, int variant) {
    m_nError = 0;
    // Any variant outside 1-3 is sent as "6", the same as variant 0.
    CChrArr parameters(variant == 1 ? "10" : variant == 2 ? "7" : variant == 3 ? "11" : "6");
    CChrArr data = AmountField(amount);
    // The ";1" flag is added only together with the number and quantity lines. Number 12 goes out
    // as "0012".
    if (number >= 1 && number <= 9999 && quantity > 0) {
        parameters += ";1";
        data += Line(FormatUnsigned(static_cast<unsigned>(number), 10, 4, '0'));
        data += Line(QuantityText(quantity));
    }
    return ExchangeCommand(parameters, "$d", data);
}

int CPosnetThermal::PackagingIssue(int number, double quantity, double amount) {
    // A negative amount switches to the negative variant and sends the magnitude: -5 becomes
    // variant 2 with 5.00. PackagingReturn does the same with variants 3 and 1.
    return amount < 0 ? PackagingCommand(number, quantity, -amount, 2) : PackagingCommand(number, quantity, amount, 0);
}

int CPosnetThermal::PackagingReturn(int number, double quantity, double amount) {
    return amount < 0 ? PackagingCommand(number, quantity, -amount, 3) : PackagingCommand(number, quantity, amount, 1);
}

int CPosnetThermal::PackagingAmount(double amount) {
    m_nError = 0;
    return ExchangeCommand("6", "$d", AmountField(amount));
}

// ---- drawer and service codes ----

int CPosnetThermal::DCommand(int n) {
    m_nError = 0;
    // An n outside 1-3 returns 0 with m_nError 0, and nothing is sent.
    const char* parameters = n == 1 ? "1" : n == 2 ? "3" : n == 3 ? "4" : nullptr;
    if (!parameters) return 0;
    return ExchangeCommand(parameters, "$d", CChrArr());
}

// ---- cancelling ----

int CPosnetThermal::CancelTransaction() {
    m_nError = 0;
    return ExchangeCommand("0", "$e", CChrArr());
}

int CPosnetThermal::CancelReceipt() {
    m_nError = 0;
    // Both queues are emptied before CAN, so leftover bytes are not taken as the ENQ answer to the
    // "$e" that follows.
    LinkClearOutput();
    LinkClearInput();
    if (!SendCancelByte()) return 0;
    return CancelTransaction();
}

// ---- closes ----

int CPosnetThermal::CloseReceipt(double total, double paid) {
    m_nError = 0;
    // These printers refuse a cash amount that does not cover the total.
    if (Model().bDropsShortCash && paid > 0 && paid < total) paid = 0;
    return ExchangeAfterPause("1;00", "$e", Line("   ") + AmountField(paid) + AmountField(total), 3.0);
}

int CPosnetThermal::CloseReceiptWithLines(double total, double paid, int kind, double discount, const CChrArr& line1,
                                          const CChrArr& line2, const CChrArr& line3) {
    m_nError = 0;
    CChrArr parameters("1;0");
    CChrArr data = Line("   ");
    int n = 0;
    // Empty lines are skipped and not counted, so line2 alone is sent as the only line with count
    // 1.
    for (const CChrArr* text : {&line1, &line2, &line3}) {
        if (text->IsEmpty()) continue;
        data += Line(FrameSafe(*text));
        ++n;
    }
    if (n > 0) parameters += ";" + Digit(n);
    data += AmountField(paid) + AmountField(total);
    // Only kinds 1 and 2 add ";0;<kind>" and the discount amount; any other kind closes without a
    // discount.
    if (kind == 1 || kind == 2) {
        parameters += ";0;" + Digit(kind);
        data += AmountField(discount);
    }
    return ExchangeAfterPause(parameters, "$e", data, 3.0);
}

int CPosnetThermal::ReceiptDiscount(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer) {
    m_nError = 0;
    CChrArr data = Line("   ");
    int n = 0;
    for (int i = 0; i < 5; ++i) {
        if (i < footer.nLineCount) {
            const CChrArr text = FieldText(footer.szLine[i]);
            if (!text.IsEmpty()) {
                data += ToMazovia(FrameSafe(text));
                n = i + 1;
            }
        }
        data += kCr;
    }
    CChrArr parameters = Digit(n) + ";0;0;";
    // All three form names are sent, empty ones included.
    for (const auto& name : footer.szFormName) data += MazoviaLine(FieldText(name));
    data += AmountField(totals.dTotal);

    // An unknown kind is caught only after the data is built, but still before anything is sent.
    const char* code = DiscountCode(totals.nKind);
    if (!code) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    parameters += code;
    // A percentage outside 0 to below 100, or NaN, is shown to the operator and returns 0 with
    // m_nError still 0. PaymentForms uses code 27 for the same case.
    if (!(totals.dDiscountPercent >= 0.0 && totals.dDiscountPercent < 100.0)) {
        ShowMessageText("Błędna wartość rabatu/dopłaty na cały paragon !"_w1250.c_str());
        return 0;
    }
    data += AmountField(totals.dDiscountPercent);

    // Six ";"-ended flags cover paid, forms 1-3, deposit and deposit return, and a seventh,
    // without ';', covers dExtra. Every amount field is sent whether or not its flag is set.
    for (double amount :
         {totals.dPaid, totals.dPayment1, totals.dPayment2, totals.dPayment3, totals.dDeposit, totals.dDepositReturn}) {
        parameters += Flag(amount, "1;", "0;");
        data += AmountField(amount);
    }
    parameters += Flag(totals.dExtra, "1", "0");
    data += AmountField(totals.dExtra);
    return ExchangeAfterPause(parameters, "$x", data, 3.0);
}

int CPosnetThermal::PaymentForms(const PosnetCloseTotals& totals, const PosnetCloseFooter& footer) {
    m_nError = 0;
    const CChrArr taxNumber = FrameSafe(FieldText(footer.szTaxNumber));
    // Two CRs come before the buyer's tax number field.
    CChrArr data = Line(CChrArr(kCr, 2) + taxNumber);

    // The printer takes n lines from the data, so every line counted must be there: empty lines are
    // left out and the count is that of the lines sent.
    int n = 0;
    for (int i = 0; i < 3 && i < footer.nLineCount; ++i) {
        const CChrArr text = FieldText(footer.szLine[i]);
        if (text.IsEmpty()) continue;
        data += MazoviaLine(text);
        ++n;
    }

    struct Form {
        double amount;
        CChrArr name;
    };
    // Forms 4 and 5 are the named payment, prefixed with "płat:", and the other form.
    const Form forms[5] = {
        {totals.dPayment1, FieldText(footer.szFormName[0])},
        {totals.dPayment2, FieldText(footer.szFormName[1])},
        {totals.dPayment3, FieldText(footer.szFormName[2])},
        {totals.dNamedPayment, CChrArr("płat:"_w1250.c_str()) + FieldText(footer.szPaymentName)},
        {totals.dOtherPayment, FieldText(footer.szOtherFormName)},
    };
    // Only forms with a nonzero amount send their name. They keep one order for the names, the
    // index digits and the amounts, and present counts them.
    int present = 0;
    for (const Form& form : forms) {
        if (form.amount == 0.0) continue;
        data += MazoviaLine(form.name);
        ++present;
    }

    CChrArr parameters = Digit(n) + ";0;0;0;";
    const char* code = DiscountCode(totals.nKind);
    if (!code) {
        m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    parameters += code;
    parameters += Flag(totals.dDeposit, "1;", "0;");
    parameters += Flag(totals.dDepositReturn, "1;", "0;");
    parameters += taxNumber.IsEmpty() ? "0;" : "1;";
    parameters += Digit(present) + ";";
    parameters += Flag(totals.dExtra, "1;", "0;");
    parameters += Flag(totals.dPaid, "1", "0");
    // Each present form adds its 1-based position; for example, form 1 and the other form give
    // ";1;5", and ";0" closes the list.
    for (int i = 0; i < 5; ++i)
        if (forms[i].amount != 0.0) parameters += ";" + Digit(i + 1);
    parameters += ";0";

    // Each deposit kind that is present adds one line holding a CR and "1".
    if (totals.dDeposit != 0.0) data += Line(CChrArr(kCr, 1) + "1");
    if (totals.dDepositReturn != 0.0) data += Line(CChrArr(kCr, 1) + "1");
    data += AmountField(totals.dTotal);
    // The second amount is what remains after forms 1-3. For example, total 100, deposit 5, return
    // 0 and payment1 60 give 45.00; dPaid and forms 4-5 are not subtracted.
    data += AmountField(totals.dTotal + totals.dDeposit - totals.dDepositReturn - totals.dPayment1 - totals.dPayment2 -
                        totals.dPayment3);
    // The percentage is checked after the parameters are built but before sending; a failure
    // returns 0 with code 27.
    if (!(totals.dDiscountPercent >= 0.0 && totals.dDiscountPercent < 100.0)) {
        m_nError = POSNET_BAD_DISCOUNT;
        return 0;
    }
    data += AmountField(totals.dDiscountPercent);
    data += AmountField(totals.dPaid);
    for (const Form& form : forms)
        if (form.amount != 0.0) data += AmountField(form.amount);
    data += AmountField(totals.dExtra);
    // The deposit amounts are sent only when nonzero, matching their flags and the lines above.
    if (totals.dDeposit != 0.0) data += AmountField(totals.dDeposit);
    if (totals.dDepositReturn != 0.0) data += AmountField(totals.dDepositReturn);
    return ExchangeAfterPause(parameters, "$y", data, 3.0);
}
