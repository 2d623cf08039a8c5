/*
 * Runs the printer API's device operations for this driver on m_Posnet, in the order Open or
 * Reopen, OpenBill, PrintItem for each added line, then EndBill or CancelBill. OpenBill resets the
 * per-receipt flags m_bInvoice, m_bRefundPrinted and m_bTaxNumberOnReceipt. EndBill reads them to
 * pick the close command, to skip a deposit refund already printed and to mark the tax number.
 * m_bCardPayment is switched off by Open and set from an option bit by Reopen. Sale lines pass
 * through SendSaleLine, which may rewrite the caller's line before it picks the plain, discount or
 * description command; form and voucher printouts are handled here too.
 */
#include "printers/posnet-thermal/pth_fprn.h"

#include <cmath>
#include <cstring>

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

namespace {

// A header-flag bit asking for the buyer's tax number on the receipt; OpenBill copies it into
// m_bTaxNumberOnReceipt.
constexpr int kTaxNumberFlag = 0x200;
constexpr int kInvoiceTextsFlag = 0x800;

// The integer part of a value, held inside the int range.
long long WholePart(double value) {
    // NaN and infinities give 0; at or beyond ±9.0e18 the bound comes back, which stays below the
    // long long limit so the cast is defined.
    if (!std::isfinite(value)) return 0;
    if (value >= 9.0e18) return static_cast<long long>(9.0e18);
    if (value <= -9.0e18) return static_cast<long long>(-9.0e18);
    return static_cast<long long>(value);
}

CChrArr Trimmed(const CChrArr& text) { return TrimByte(text, ' '); }

// LF and CR end no field of the invoice address: they print as blanks.
CChrArr OneLine(const CChrArr& text) { return ReplaceByte('\r', ReplaceByte('\n', text, ' '), ' '); }

}  // namespace

CPTH_FPRN::~CPTH_FPRN() { StopAndJoin(); }

// The model number the device type selects; any other type that reaches the driver is model 8.
int CPTH_FPRN::ModelOf(int deviceType) { return DriverVariant(deviceType, DriverId::PTH, 8); }

// The device types that may connect over TCP; Open uses TCP only when the type is listed here and
// the configuration asks for a TCP connection.
bool CPTH_FPRN::IsNetworkedType(int deviceType) {
    switch (deviceType) {
        case 266:
        case 267:
        case 275:
        case 276:
        case 277: return true;
        default: return false;
    }
}

int CPTH_FPRN::ReadModelName(CChrArr& name) {
    // Every version query is preceded by a Delay(1.0) pause.
    Delay(1.0);
    return m_Posnet.ReadVersion(name);
}

// ---- link ----

int CPTH_FPRN::Open(int port, const FPrnConfig* config) {
    m_Posnet.m_pSerial = m_pSerial;
    // Unlike the thermal driver, both the serial and the socket object must be present, even for a
    // serial open.
    if (!m_pSerial) return 0;
    m_Posnet.m_pSocket = m_pSocket;
    if (!m_pSocket) return 0;
    const int model = ModelOf(config->nDeviceType);
    m_Posnet.m_bPadLines = (config->nOptions & FPRN_OPTION_FIXED_SALE_LINES) != 0;
    m_Posnet.m_bSendDescriptions = (config->nOptions & FPRN_OPTION_DESCRIPTIONS) != 0;
    m_bCardPayment = false;
    int opened = 0;
    // E.g. type 266 with a TCP connection connects to the address held in nPort, at nTcpPort; type
    // 266 on serial, or any unlisted type, opens the serial port.
    if (IsNetworkedType(config->nDeviceType) && config->nConnection == FPRN_CONNECTION_TCP) {
        // The address comes as a number; without one there is nowhere to connect to.
        m_Posnet.m_nError = 0;
        // The model and the cleared error are set before the connect, so they hold even when nPort
        // is 0; then no connect runs, opened stays 0 and the open fails.
        m_Posnet.m_nModel = model;
        if (config->nPort != 0)
            opened = m_Posnet.OpenTcp(static_cast<std::uint32_t>(config->nPort), config->nTcpPort, model);
    } else {
        opened = m_Posnet.Open(port, model);
    }
    if (opened == 1) return 1;
    CopyError();
    return 0;
}

int CPTH_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Posnet.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    // The card close follows option bit 3 alone: a terminal session of this driver's own does not
    // select it, the terminal program runs the close.
    m_bCardPayment = (config->nOptions & FPRN_OPTION_CARD_PAYMENT) != 0;
    // Reopen neither checks the socket nor touches the padding and description options; those keep
    // the values from the last Open.
    if (m_Posnet.Attach(port, ModelOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

// ---- sale lines ----

int CPTH_FPRN::SendSaleLine(FPrnItem& item, const CChrArr& name, int n, int slot, bool roundBySign) {
    const PosnetModel& model = Model();
    // The write-backs touch the caller's line only where they change it.
    if (!model.bLineDiscounts && item.dDiscount != 0.0) item.dDiscount = 0.0;

    // A percent that does not give the same hundredths as the two line values goes out as an amount.
    if (item.dDiscount != 0.0 && (item.nKind == FPRN_LINE_DISCOUNT_PERCENT || item.nKind == FPRN_LINE_MARKUP_PERCENT)) {
        // Worked: quantity 2, price 9.99 and 10 % give g = 199.8 hundredths and whole = 200.
        // Values 19.98 and 17.98 give y = 200, so the percent stays; 17.99 gives y = 199, and the
        // line turns into an amount discount of 1.99. The +0.1 keeps exact hundredths from being
        // cut one too low.
        const double g = item.dQuantity * item.dPrice * item.dDiscount / 100.0 * 100.0;
        // With roundBySign (OpenBill) a negative percent rounds its size through 0.5 − g.
        // PrintItem passes false, so g + 0.5 is cut toward zero: g = −199.8 gives −199.
        const long long whole = roundBySign && item.dDiscount < 0.0 ? WholePart(0.5 - g) : WholePart(g + 0.5);
        if (item.nKind == FPRN_LINE_DISCOUNT_PERCENT) {
            const long long y = WholePart(100.0 * (item.dValue - item.dDiscValue) + 0.1);
            if (whole != y) {
                // The new kind and amount are written into the caller's FPrnItem, so the caller
                // sees the line as it was sent.
                item.nKind = FPRN_LINE_DISCOUNT_AMOUNT;
                item.dDiscount = item.dValue - item.dDiscValue;
            }
        } else {
            const long long y = WholePart(100.0 * (item.dDiscValue - item.dValue) + 0.1);
            if (whole != y) {
                item.nKind = FPRN_LINE_MARKUP_AMOUNT;
                item.dDiscount = item.dDiscValue - item.dValue;
            }
        }
    }

    CChrArr description;
    if (model.nDescriptionLength > 0 && m_Posnet.m_bSendDescriptions) {
        // The last byte of the caller's description is forced to '\0', so its text ends inside the
        // buffer.
        if (item.szDescription[sizeof item.szDescription - 1] != '\0')
            item.szDescription[sizeof item.szDescription - 1] = '\0';
        description = Trimmed(FieldText(item.szDescription));
        // The description is cut to nDescriptionLength and then trimmed again, so a cut that ends
        // in spaces does not send them.
        if (!description.IsEmpty()) description = Trimmed(description.Left(model.nDescriptionLength));
    }
    // A line counts as described only on models with a description length. On such models
    // bEmptyDescriptionSent sends the description command with an empty text even when
    // descriptions are switched off.
    const bool describedLine = model.nDescriptionLength > 0 && (!description.IsEmpty() || model.bEmptyDescriptionSent);
    const CChrArr unit = FieldText(item.szUnit);

    // Without a discount the discounted price and value go out; with one, the list price and value
    // go out together with the kind and the discount.
    if (item.dDiscount == 0.0) {
        if (!describedLine)
            return m_Posnet.SaleLine(n, name, slot, item.dDiscPrice, item.dQuantity, unit, item.nQtyFormat,
                                     item.dDiscValue);
        return m_Posnet.SaleLineWithDescription(n, name, description, slot, item.dDiscPrice, item.dQuantity, unit,
                                                item.nQtyFormat, item.dDiscValue, 0, 0.0, 0, CChrArr());
    }
    if (!describedLine)
        return m_Posnet.SaleLineWithDiscount(n, name, slot, item.dPrice, item.dQuantity, unit, item.nQtyFormat,
                                             item.dValue, item.nKind, item.dDiscount);
    return m_Posnet.SaleLineWithDescription(n, name, description, slot, item.dPrice, item.dQuantity, unit,
                                            item.nQtyFormat, item.dValue, item.nKind, item.dDiscount, 0, CChrArr());
}

// ---- receipt ----

int CPTH_FPRN::OpenInvoice(const FPrnBillHeader& header) {
    // Buyer fields: 0 and 1 as given. Field 2 is the address, split at 40 bytes into m and l
    // (bytes 41 to 80, the rest dropped). Field 3 is the last line h. Field 4 gives u from its
    // first 10 bytes and v from byte 13 on.
    const CChrArr a = FieldText(header.szBuyer[0]);
    const CChrArr b = FieldText(header.szBuyer[1]);
    const CChrArr address = FieldText(header.szBuyer[2]);
    const CChrArr place = FieldText(header.szBuyer[4]);
    const CChrArr u = place.Left(10);
    const CChrArr v = place.Mid(12);
    CChrArr m = address.GetLength() > 40 ? address.Left(40) : address;
    CChrArr l = address.GetLength() > 40 ? address.Mid(40, 40) : CChrArr();
    CChrArr h = FieldText(header.szBuyer[3]);
    m = OneLine(m);
    l = OneLine(l);
    h = OneLine(h);
    if (Model().bSplitsLongAddress) {
        // This printer takes the address in lines of 40: a long last line is split over two.
        const CChrArr last = Trimmed(h);
        // E.g. a 55-byte last line with a blank l: l gets its first 40 bytes and h the remaining
        // 15.
        if (last.GetLength() > 40 && Trimmed(l).IsEmpty()) {
            l = last.Left(40);
            h = last.Mid(40, 40);
        }
    }
    const bool texts = (header.nHeaderFlags & kInvoiceTextsFlag) != 0;
    const CChrArr x1 = texts ? FieldText(header.szLine[6]) : CChrArr();
    const CChrArr x2 = texts ? FieldText(header.szLine[5]) : CChrArr();
    // v is passed before u. The flag is cleared after use, so EndBill does not add the '#' marks
    // for an invoice.
    const int result = m_Posnet.BeginInvoice(a, b, m, l, h, v, u, x1, x2, texts ? 1 : 0, m_bTaxNumberOnReceipt ? 1 : 0);
    m_bTaxNumberOnReceipt = false;
    return result;
}

int CPTH_FPRN::OpenWithTaxNumber(const FPrnBillHeader& header) {
    const CChrArr taxNumber = FieldText(header.szBuyer[1]);
    // In Printout mode the number is printed before the receipt opens. Otherwise it is sent after
    // BeginReceipt whether or not the open succeeded, and only the open's result is returned.
    if (Model().eTaxNumber == PosnetTaxNumber::Printout) {
        // Printed before the receipt; a number too short to be one is left out.
        if (taxNumber.GetLength() >= 10) m_Posnet.PrintTaxNumber(taxNumber);
        return m_Posnet.BeginReceipt();
    }
    const int opened = m_Posnet.BeginReceipt();
    m_Posnet.PrintTaxNumber(taxNumber);
    return opened;
}

int CPTH_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    const PosnetModel& model = Model();
    // These flags belong to one receipt; EndBill reads them.
    m_bRefundPrinted = false;
    m_bInvoice = false;
    // A tax number kept for a close never outlives its receipt.
    m_Posnet.m_bTaxNumberPending = false;
    CChrArr buyer[3];
    // Invoice-group models build their header from the buyer fields in OpenInvoice instead.
    if (!model.bInvoiceGroup) BuyerLines(*header, buyer);
    m_bTaxNumberOnReceipt = (header->nHeaderFlags & kTaxNumberFlag) != 0;
    m_nItemCount = 0;
    int line = 0;
    // A count of 0 or less returns 0 before any printer traffic, after the flags and the count
    // have been reset.
    if (count <= 0) return 0;

    if (!PrepareMode()) return 0;
    double rates[8];
    if (m_Posnet.ReadVatRates(rates) != 1) return 0;
    Delay(1.0);
    SetVatRates(rates);

    int opened = 0;
    const int kind = header->nHeaderKind;
    // Header kind 0 always opens a plain receipt. Other kinds open one with buyer lines, except in
    // the invoice group, where 1 opens an invoice, 2 a receipt with the tax number and any other
    // kind a plain receipt.
    if (kind == 0) {
        opened = m_Posnet.BeginReceipt();
    } else if (!model.bInvoiceGroup) {
        opened = m_Posnet.BeginReceiptWithLines(buyer[0], buyer[1], buyer[2]);
    } else if (kind == 1) {
        m_bInvoice = true;
        opened = OpenInvoice(*header);
    } else if (kind == 2) {
        opened = OpenWithTaxNumber(*header);
    } else {
        opened = m_Posnet.BeginReceipt();
    }
    if (opened != 1) return ReceiptFailure();

    // Packaging lines before the first sale line wait for it: the printer wants a sale first.
    double pending = 0.0;
    bool salePrinted = false;
    for (int i = 0; i < count; ++i) {
        // The percent check writes its result back into the caller's line.
        FPrnItem& item = const_cast<FPrnItem&>(lines[i]);
        const CChrArr name = TakeLineName(item);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), static_cast<int>(100.0 * (i + 1)) / count, 0);
        // Packaging waits for the first sale as in the thermal driver, but here it always goes as
        // an unnumbered amount, so the line count holds sale lines only.
        if (item.dPackaging != 0.0) {
            if (!salePrinted) {
                pending += item.dPackaging;
                continue;
            }
            if (m_Posnet.PackagingAmount(item.dPackaging) != 1) return ReceiptFailure();
            continue;
        }
        const int slot = m_Posnet.FindVatSlot(item.dVatRate, rates);
        ++line;
        // roundBySign is true here and false in PrintItem.
        if (SendSaleLine(item, name, line, slot, true) != 1) return ReceiptFailure();
        if (!salePrinted && pending > 0.0) {
            if (m_Posnet.PackagingAmount(pending) != 1) return ReceiptFailure();
            pending = 0.0;
        }
        salePrinted = true;
    }
    if (!salePrinted && pending > 0.0 && m_Posnet.PackagingAmount(pending) != 1) return ReceiptFailure();
    m_nItemCount = line;
    return 1;
}

int CPTH_FPRN::PrintItem(int, const FPrnItem* line) {
    FPrnItem& item = const_cast<FPrnItem&>(*line);
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = TakeLineName(item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);

    // Packaging entries keep the current count. Sale lines take the next number; voided ones are
    // sent as 0 but still counted on success.
    int number = m_nItemCount;
    int sent = 0;
    if (item.dPackaging != 0.0) {
        const int packaging = PackagingNumber(name);
        switch (Model().ePackaging) {
            case PosnetPackaging::Amount:
                if (item.nKind == 11 && Model().bRefundsPackagingReturns) {
                    // The refund is the whole line: a packaging amount after it would charge back
                    // what was just refunded.
                    sent = m_Posnet.PackagingRefund(item.dPackaging);
                    // Marks the refund as printed, so EndBill does not refund the deposits a
                    // second time.
                    m_bRefundPrinted = true;
                } else if (item.nKind >= 11 && item.nKind <= 13) {
                    return 1;  // returns are not printed on these models
                } else {
                    sent = m_Posnet.PackagingAmount(item.dPackaging);
                }
                break;
            // The numbered style passes the quantity and the discounted price, with the quantity
            // negated for kinds 12 and 13; kind 11 also marks the refund as printed.
            case PosnetPackaging::Numbered:
                switch (item.nKind) {
                    case 11:
                        m_bRefundPrinted = true;
                        sent = m_Posnet.PackagingReturnLine(packaging, item.dQuantity, item.dDiscPrice);
                        break;
                    case 12: sent = m_Posnet.PackagingIssueLine(packaging, -item.dQuantity, item.dDiscPrice); break;
                    case 13: sent = m_Posnet.PackagingReturnLine(packaging, -item.dQuantity, item.dDiscPrice); break;
                    default: sent = m_Posnet.PackagingIssueLine(packaging, item.dQuantity, item.dDiscPrice); break;
                }
                break;
            // The by-number style passes the packaging amount, negated for kinds 12 and 13.
            case PosnetPackaging::ByNumber:
                switch (item.nKind) {
                    case 11: sent = m_Posnet.PackagingReturn(packaging, item.dQuantity, item.dPackaging); break;
                    case 12: sent = m_Posnet.PackagingIssue(packaging, item.dQuantity, -item.dPackaging); break;
                    case 13: sent = m_Posnet.PackagingReturn(packaging, item.dQuantity, -item.dPackaging); break;
                    default: sent = m_Posnet.PackagingIssue(packaging, item.dQuantity, item.dPackaging); break;
                }
                break;
        }
    } else {
        number = m_nItemCount + 1;
        const int slot = m_Posnet.FindVatSlot(item.dVatRate, rates);
        sent = SendSaleLine(item, name, IsVoidedLine(item.nKind) ? 0 : number, slot, false);
    }
    if (sent != 1) return ReceiptFailure();
    m_nItemCount = number;
    return 1;
}

int CPTH_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    const PosnetModel& model = Model();
    const auto amount = TotalsAmounts(*totals);
    PosnetCloseTotals closeTotals;
    PosnetCloseFooter closeFooter;
    FillCloseRecords(*totals, *footer, closeTotals, closeFooter);
    // The close total is always amount[1] here, and the tax number field starts as szCode, cut to
    // 31 bytes.
    closeTotals.dTotal = amount[1];
    CopyToBuffer(closeFooter.szTaxNumber, FieldText(totals->szCode), 31);
    if (model.bInvoiceGroup && !model.bRefusesInvoice) {
        if (m_bTaxNumberOnReceipt) {
            const CChrArr number = Trimmed(FieldText(totals->szCode));
            if (!number.IsEmpty()) {
                // A trimmed code N goes out as "#N", or as "#N#" on models that want a closing
                // hash; an empty code keeps the unmarked copy.
                const CChrArr marked = "#" + number + (model.bTaxNumberClosingHash ? "#" : "");
                CopyToBuffer(closeFooter.szTaxNumber, marked, 31);
            }
        }
        // The flag is cleared after every receipt of these models, so the mark is applied at most
        // once.
        m_bTaxNumberOnReceipt = false;
    }
    CChrArr lines[3];
    FooterLines(*footer, lines);
    int paymentCount = 0;
    // When no payments are parsed, paymentCount stays 0 and the close that uses the payment forms
    // runs.
    if (model.bPaymentList) ParsePayments(closeTotals.Payments, paymentCount, FieldText(totals->szText));

    const int kind = totals->nPaymentKind;
    const bool kindOk = kind == 0 || kind == 2 || kind == 4;
    int closed = 0;
    // Branch order: the WithLines style first, then the two invoice closes, then the general
    // close. Only WithLines and the general close check the payment kind.
    if (model.eClose == PosnetClose::WithLines) {
        if (!kindOk) return ReceiptFailure();
        closed = m_Posnet.CloseReceiptWithLines(amount[1], amount[2], 0, 0.0, lines[0], lines[1], lines[2]);
    } else if (m_bInvoice && model.bInvoiceClosePlain) {
        closed = m_Posnet.CloseReceipt(amount[1], amount[2]);
    } else if (m_bInvoice && model.bFamily22) {
        closed = m_Posnet.CloseInvoice(amount[1], amount[2], lines[0], lines[1], lines[2]);
    } else {
        // When amounts 2 to 5 are all zero, the whole total is paid under the name in
        // szPaymentName.
        if (amount[2] == 0.0 && amount[3] == 0.0 && amount[4] == 0.0 && amount[5] == 0.0) {
            closeTotals.dNamedPayment = amount[1];
            CopyToBuffer(closeFooter.szPaymentName, FieldText(totals->szPaymentName), 63);
        } else if (FieldText(totals->szPaymentName) == "przelew" && amount[3] != 0.0) {
            // A transfer is sent as the named form, not as the first form.
            CopyToBuffer(closeFooter.szPaymentName, CChrArr("przelew"), 63);
            closeTotals.dNamedPayment = closeTotals.dPayment1;
            closeTotals.dPayment1 = 0.0;
        }
        if (!kindOk) return ReceiptFailure();
        // Deposits already refunded by a packaging line earlier in the receipt are not refunded
        // again.
        if (amount[7] != 0.0 && !m_bRefundPrinted && m_Posnet.PackagingRefund(amount[7]) != 1) return ReceiptFailure();
        // The card close runs only when Reopen enabled it and the first payment form is positive;
        // otherwise a parsed payment list takes precedence over the forms.
        if (m_bCardPayment && closeTotals.dPayment1 > 0.0) {
            closed = m_Posnet.CloseWithCardPayment(closeTotals, closeFooter);
            // The customer has paid even when the close after it failed: its code goes on.
            if (closed == 1 && m_Posnet.m_nError != 0) CopyError();
        } else if (paymentCount > 0) {
            closed = m_Posnet.CloseWithPayments(closeTotals, closeFooter, closeTotals.Payments, paymentCount);
        } else {
            closed = m_Posnet.CloseWithForms(closeTotals, closeFooter);
        }
    }
    if (closed != 1) return ReceiptFailure();
    if (footer->nOpenDrawer != 0) DrawerAfterReceipt(footer->nDrawerDelayMs);
    return 1;
}

int CPTH_FPRN::CancelBill(int port) {
    // A tax number waiting for a close is dropped before the base cancel runs.
    m_Posnet.m_bTaxNumberPending = false;
    return CPosnetDriver::CancelBill(port);
}

// ---- VAT rates ----

int CPTH_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    // ReadVatRates presets the array itself, so read holds defined values and is copied to the
    // caller even on failure.
    const int result = m_Posnet.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

// ---- non-fiscal printouts ----

int CPTH_FPRN::PrintOtherNoFisc(const FPrnNoFiscRequest& request) {
    int result = 0;
    switch (request.nKind) {
        // A form with the two request texts and fixed 14-byte from and to stamps, which pass
        // FormPrintout's length check; every other field stays zero.
        case FPRN_NOFISC_FORM: {
            PosnetFormData form{};
            CopyToBuffer(form.szFormText1, FieldText(request.szText1), 39);
            CopyToBuffer(form.szFormText2, FieldText(request.szText2), 15);
            CopyToBuffer(form.szFormFrom, CChrArr("08.04.01 14:00"), 15);
            CopyToBuffer(form.szFormTo, CChrArr("08.04.02 13:59"), 15);
            result = m_Posnet.FormPrintout(form);
            break;
        }
        case FPRN_NOFISC_TOPUP_VOUCHER: {
            FPrnGsmVoucher voucher{};
            ParseGsmVoucher(voucher, FieldText(request.szText));
            // The voucher is always printed as copy number 1.
            voucher.nCopyNumber = 1;
            result = m_Posnet.PrintVoucher(voucher);
            break;
        }
        // Unknown kinds return 0 without copying an error.
        default: return 0;
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}
