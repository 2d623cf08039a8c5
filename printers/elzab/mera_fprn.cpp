/*
 * Drives a Mera printer through the protocol object m_Mera and reports failures through CopyError,
 * ReceiptFailure or EndFailure. Open and Reopen give m_Mera the driver's serial and socket links,
 * then connect over TCP or the serial port. OpenBill clears the per-document buyer-NIP and
 * invoice-text state and reads the VAT rates, which it stores for later PrintItem calls. It then
 * opens an invoice or a receipt and sends every line, adding each line's value to m_dReceiptTotal.
 * EndBill sends the total, the payment and footer lines, the buyer NIP if the printer refused it
 * earlier and the invoice text, then closes the document.
 */
#include "printers/elzab/mera_fprn.h"

#include <algorithm>
#include <cstring>

#include "core/cp1250_literal.h"
#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

using namespace dl::literals;

namespace {

// nExtraLines is clamped to 0..6, so a footer record gives at most six lines.
constexpr int kMaxFooterLines = 6;
// Payment lines are numbered from 1, so at most four of them go out.
constexpr int kMaxPaymentLines = 4;
// The NIP command is tried up to three times, and only on the networked models.
constexpr int kNipAttempts = 3;
// The buyer name is trimmed and then padded with spaces to 120 bytes, so on the non-networked
// models the address sent after it starts at a fixed offset.
constexpr int kBuyerNameWidth = 120;
constexpr int kDescriptionLimit = 255;
// With this header bit, the header's szText is kept and printed at the end of a networked invoice.
constexpr int kHeaderInvoiceText = 0x400;
// With this header bit, szLine[6] goes to the invoice buyer command and that command's flag
// argument becomes 1.
constexpr int kHeaderBuyerTextAndFlag = 0x800;
// Footer code of the "NIP ..." line, used when the printer refused the receipt NIP command in
// OpenBill.
constexpr int kNipFooterCode = '>';

}  // namespace

// StopAndJoin runs in the body, before m_Mera and the other members are destroyed.
CMERA_FPRN::~CMERA_FPRN() { StopAndJoin(); }

int CMERA_FPRN::ModelOf(int deviceType) { return DriverVariant(deviceType, DriverId::MERA, 3); }

// ---- link ----

int CMERA_FPRN::Open(int port, const FPrnConfig* config) {
    // The links are handed over on every open, so m_Mera always uses the driver's current serial
    // and socket objects. Both must exist even for a serial connection.
    m_Mera.m_pSerial = m_pSerial;
    m_Mera.m_pSocket = m_pSocket;
    if (!m_pSerial || !m_pSocket) return 0;
    // The socket reports progress through the serial link's progress function.
    m_pSocket->SetProgressFn(m_pSerial->ProgressFn());
    const int model = ModelOf(config->nDeviceType);
    m_bSendDescriptions = (config->nOptions & FPRN_OPTION_DESCRIPTIONS) != 0;
    int opened = 0;
    // TCP is used only when the model's row allows it and the configuration asks for it; every
    // other case opens the serial port passed in.
    if (ElzabModelRow(model).bTcpLink && config->nConnection == FPRN_CONNECTION_TCP) {
        // No address: nothing to connect to, and nothing is tried.
        if (config->nPort != 0)
            opened = m_Mera.OpenTcp(static_cast<std::uint32_t>(config->nPort), config->nTcpPort, model);
        else m_Mera.m_nError = 0;
    } else {
        opened = m_Mera.Open(port, model);
    }
    // Only an exact 1 counts as opened; any other result copies m_Mera's error and returns 0.
    if (opened == 1) return 1;
    CopyError();
    return 0;
}

// Attaches to a port that is already open. Only the serial link is required here, unlike in Open.
int CMERA_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Mera.m_pSerial = m_pSerial;
    m_Mera.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    if (m_Mera.Attach(port, ModelOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

void CMERA_FPRN::DropReceiptWithoutSlot() {
    // With a zero total the receipt is cancelled at once. Otherwise the total goes first, and the
    // receipt is cancelled only if the printer accepts the total.
    if (m_dReceiptTotal == 0.0 || m_Mera.SendTotal(m_dReceiptTotal) == 1) m_Mera.CancelReceipt();
}

// ---- receipt ----

int CMERA_FPRN::DropInvoice() {
    // The failing step's error is saved because CancelReceipt can overwrite m_nError. The caller
    // then sees why the invoice failed, not how the cancel went.
    const int error = m_Mera.m_nError;
    m_Mera.CancelReceipt();
    m_Mera.m_nError = error;
    return ReceiptFailure();
}

int CMERA_FPRN::OpenInvoiceDocument(const FPrnBillHeader& header, const CChrArr& lastText, int flag) {
    // The buyer fields by index are 0 number, 1 NIP, 2 name, 3 address and 4 free text.
    const CChrArr number = FieldText(header.szBuyer[0]);
    const CChrArr nip = FieldText(header.szBuyer[1]);
    const CChrArr name = PadRight(TrimByte(FieldText(header.szBuyer[2]), ' '), kBuyerNameWidth, ' ');
    const CChrArr address = FieldText(header.szBuyer[3]);
    const CChrArr text = FieldText(header.szBuyer[4]);
    if (m_Mera.IsNetworkModel()) {
        if (m_Mera.OpenInvoiceEx(number, flag) != 1) return ReceiptFailure();
        // Once the invoice is open, any later refusal goes through DropInvoice so the half-opened
        // document is cancelled.
        if (m_Mera.InvoiceBuyer(name, address, ExtractBytes(text, 13, 0), text.Left(10), lastText) != 1)
            return DropInvoice();
        int taken = 0;
        // The loop ends on the first 1 or after three tries: fail, fail, 1 stops on the third
        // attempt with taken equal to 1.
        for (int attempt = 0; attempt < kNipAttempts && taken != 1; ++attempt) taken = m_Mera.InvoiceBuyerNip(nip);
        if (taken != 1) return DropInvoice();
        return 1;
    }
    // The non-networked models get the name and address as one text. Because the name is padded to
    // 120 bytes, the address follows it at byte 121 when the name fits.
    if (m_Mera.OpenInvoice(number) != 1) return ReceiptFailure();
    if (m_Mera.InvoiceBuyerText(name + address) != 1 || m_Mera.InvoiceBuyerNip(nip) != 1) return DropInvoice();
    return 1;
}

int CMERA_FPRN::SendPackaging(double amount) {
    // A positive amount sells packaging: 2.5 sends SellPackaging(1, 1, 2.5). A negative amount
    // returns it with the sign removed: -2.5 sends ReturnPackaging(1, 1, 2.5).
    return amount > 0.0 ? m_Mera.SellPackaging(1, 1, amount) : m_Mera.ReturnPackaging(1, 1, -amount);
}

int CMERA_FPRN::SendLine(const FPrnItem& item, const CChrArr& name, int slot, double quantity, double& value) {
    // Copied out: the record is packed to 4 bytes, so its doubles may sit off their alignment.
    const double listPrice = item.dPrice;
    const double listValue = item.dValue;
    const double discount = item.dDiscount;
    const double discValue = item.dDiscValue;
    const int kind = item.nKind;
    // By default the line goes out at its list price and list value.
    double price = listPrice;
    value = listValue;
    int discountKind = 0;
    double amount = 0.0;
    // A non-sale kind with a zero discount field goes out at its discounted price and value, with
    // no separate discount line.
    if (kind != FPRN_LINE_SALE && discount == 0.0) {
        price = item.dDiscPrice;
        value = discValue;
    } else if (kind == FPRN_LINE_DISCOUNT_AMOUNT || kind == FPRN_LINE_DISCOUNT_PERCENT) {
        // Kind 1 is a discount, and the amount is list minus discounted value: 10.00 with 8.50
        // after the discount gives 1.50. In this case value stays the list value.
        discountKind = 1;
        amount = listValue - discValue;
    } else if (kind == FPRN_LINE_MARKUP_AMOUNT || kind == FPRN_LINE_MARKUP_PERCENT) {
        // Kind 3 is a markup, and the amount is discounted minus list value: 10.00 with 11.20
        // gives 1.20.
        discountKind = 3;
        amount = discValue - listValue;
    }

    CChrArr description;
    // The description is sent only when the model supports descriptions and option bit 13 was set
    // at Open. It is cut at 255 bytes and trimmed, and an empty result falls back to a plain item
    // line.
    if (Model().bDescriptions && m_bSendDescriptions)
        description = TrimByte(FieldText(item.szDescription, kDescriptionLimit), ' ');
    const CChrArr unit = FieldText(item.szUnit);
    const int sent =
        description.IsEmpty()
            ? m_Mera.ItemLine(name, slot, price, quantity, unit, item.nQtyFormat, value, 0)
            : m_Mera.ItemLineWithDescription(name, slot, price, quantity, unit, item.nQtyFormat, value, description);
    // The discount or markup line follows only when the item line was accepted.
    if (sent != 1 || discountKind == 0) return sent;
    const bool percent = kind == FPRN_LINE_DISCOUNT_PERCENT || kind == FPRN_LINE_MARKUP_PERCENT;
    // The percentage case describes the line as "procentowy" followed by the discount field
    // formatted with two decimals; the amount sent is still the computed money difference.
    const CChrArr text =
        percent ? CChrArr("procentowy ") + TrimByte(FormatDouble(discount, 11, 2), ' ') + " %" : CChrArr("kwotowy");
    return m_Mera.DiscountLine(name, slot, discountKind, amount, text, 0);
}

int CMERA_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    // Per-document state is cleared before any check, so a refused call leaves nothing of the
    // previous document behind.
    m_bBuyerNip = false;
    m_BuyerNip.RemoveAll();
    m_bInvoiceText = false;
    m_InvoiceText.RemoveAll();
    CChrArr lastText;
    int flag = 0;
    if (header && (header->nHeaderFlags & kHeaderInvoiceText) != 0) {
        m_bInvoiceText = true;
        m_InvoiceText = FieldText(header->szText);
    }
    if (header && (header->nHeaderFlags & kHeaderBuyerTextAndFlag) != 0) {
        lastText = FieldText(header->szLine[6]);
        flag = 1;
    }
    // The total is reset even when the call then returns 0 for an empty or null line list, which
    // sends nothing to the printer.
    m_dReceiptTotal = 0.0;
    if (count <= 0 || !lines) return 0;

    // The rates are read once per bill and stored with SetVatRates; PrintItem reads them back with
    // GetVatRates.
    double rates[8];
    if (m_Mera.ReadVatRates(rates) != 1) {
        ReportDeviceError();
        return 0;
    }
    SetVatRates(rates);

    // Header kind 1 opens an invoice. Kind 2 is a receipt with a buyer NIP when that field has at
    // least 10 bytes. Anything else, or no header, is a plain receipt.
    if (header && header->nHeaderKind == 1) {
        m_bInvoice = true;
        if (OpenInvoiceDocument(*header, lastText, flag) != 1) return 0;
    } else {
        m_bInvoice = false;
        if (header && header->nHeaderKind == 2) {
            const CChrArr nip = FieldText(header->szBuyer[1]);
            if (nip.GetLength() >= 10) {
                m_bBuyerNip = true;
                m_BuyerNip = nip;
            }
        }
        // The open error is kept aside because the NIP command, sent whatever BeginReceipt
        // returned, can overwrite m_nError.
        const int opened = m_Mera.BeginReceipt();
        const int openError = m_Mera.m_nError;
        // A NIP the printer accepted is cleared so that EndBill does not print it again as a
        // footer line. A refused NIP stays set and is printed there with code '>'.
        if (m_bBuyerNip && m_Mera.ReceiptBuyerNip(m_BuyerNip) == 1) {
            m_bBuyerNip = false;
            m_BuyerNip.RemoveAll();
        }
        if (opened != 1) {
            m_Mera.m_nError = openError;
            return ReceiptFailure();
        }
    }

    // k counts from 1 so the progress reaches 100 on the last line: with 4 lines it reports 25,
    // 50, 75 and 100.
    for (int k = 1; k <= count; ++k) {
        const FPrnItem& item = lines[k - 1];
        const CChrArr name = TakeLineName(item);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 100 * k / count, 0);
        const double packaging = item.dPackaging;
        // A packaging line replaces the sale line, and its signed amount goes into the total.
        if (packaging != 0.0) {
            if (SendPackaging(packaging) != 1) return ReceiptFailure();
            m_dReceiptTotal += packaging;
            continue;
        }
        // FindVatSlot signals a missing rate through m_nError, so the error is checked rather than
        // the slot.
        const int slot = m_Mera.FindVatSlot(item.dVatRate, rates);
        if (m_Mera.m_nError != 0) return ReceiptFailure();
        double value = 0.0;
        if (SendLine(item, name, slot, item.dQuantity, value) != 1) return ReceiptFailure();
        m_dReceiptTotal += value;
    }
    // EndOfLines is sent only for bills with more than one line.
    if (count > 1) m_Mera.EndOfLines();
    return 1;
}

int CMERA_FPRN::PrintItem(int, const FPrnItem* item) {
    if (!item) return 0;
    double rates[8];
    // Uses the rates stored by the last OpenBill, so an item printed without one has no fresh
    // rates.
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    const double packaging = item->dPackaging;
    if (packaging != 0.0) {
        int sent = 0;
        // Kinds 10 to 13 choose sale or return and a second argument of 1 or -1. Any other kind
        // returns 0 without copying an error.
        switch (item->nKind) {
            case 10: sent = m_Mera.SellPackaging(1, 1, packaging); break;
            case 11: sent = m_Mera.ReturnPackaging(1, 1, packaging); break;
            case 12: sent = m_Mera.SellPackaging(1, -1, packaging); break;
            case 13: sent = m_Mera.ReturnPackaging(1, -1, packaging); break;
            default: return 0;
        }
        return sent == 1 ? 1 : ReceiptFailure();
    }
    const int slot = m_Mera.FindVatSlot(item->dVatRate, rates);
    if (m_Mera.m_nError != 0) return ReceiptFailure();
    // A voided line goes out with its quantity negated: a quantity of 2 is sent as -2.
    const double quantity = IsVoidedLine(item->nKind) ? -item->dQuantity : item->dQuantity;
    double value = 0.0;
    if (SendLine(*item, name, slot, quantity, value) != 1) return ReceiptFailure();
    // A positive quantity adds the line value, and any other quantity subtracts it.
    m_dReceiptTotal += quantity > 0 ? value : -value;
    return 1;
}

int CMERA_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    // Copied out: the record is packed to 4 bytes, so its doubles may sit off their alignment.
    double amount[10];
    std::memcpy(amount, totals->dAmount, sizeof amount);

    // Packaging returned at the end of the bill goes before the total and closes the lines with
    // EndOfLines.
    if (amount[7] > 0.0) {
        if (m_Mera.ReturnPackaging(1, 1, amount[7]) != 1) return EndFailure();
        m_Mera.EndOfLines();
    }
    if (m_Mera.SendTotal(amount[0]) != 1) return EndFailure();

    const bool transferByName = FieldText(totals->szPaymentName) == "przelew";
    double transfer = 0.0;
    // When amounts 2 to 5 are all zero, the whole amount[0] counts as the transfer. Otherwise
    // amount[3] counts, but only when the payment is named "przelew".
    if (amount[2] == 0.0 && amount[3] == 0.0 && amount[4] == 0.0 && amount[5] == 0.0) transfer = amount[0];
    else if (transferByName && amount[3] != 0.0) transfer = amount[3];
    // Payment lines are printed only on a receipt whose payment is named "przelew" with a transfer
    // above 0. In every other case the footer codes print as plain lines.
    const bool payments = !m_bInvoice && transferByName && transfer > 0.0;
    const CChrArr cash("gotówka"_w1250.c_str());

    int result = 1;
    int handled = 0;
    int payment = 0;
    // nExtraLines is clamped: 9 gives 6 lines and -1 gives none.
    const int lines = std::clamp(footer->nExtraLines, 0, kMaxFooterLines);
    for (int i = 0; i < lines; ++i) {
        // handled counts every examined line, including the skipped codes '8' and '9' and the
        // payment lines.
        ++handled;
        const int code = footer->nLineCode[i];
        const CChrArr text = FieldText(footer->szLine[i]);
        // The payment lines' results are not examined: the previous result stands.
        if (payments && code == '2' && payment < kMaxPaymentLines) {
            m_Mera.PaymentLine(++payment, "przelew", transfer);
            continue;
        }
        // Lines with codes '8' and '9' are never sent.
        if (code == '8' || code == '9') continue;
        if (payments && code == ':' && payment < kMaxPaymentLines && amount[2] > 0.0) {
            m_Mera.PaymentLine(++payment, cash, amount[2]);
            continue;
        }
        if (payments && code == '1' && payment < kMaxPaymentLines && amount[8] > 0.0) {
            m_Mera.SecondPaymentLine(++payment, cash, amount[8]);
            continue;
        }
        result = m_Mera.PrintFooterLine(code, text);
        if (result != 1) break;
    }
    // A fifth or sixth line that failed ends here; after an earlier failed line the document is
    // still closed, and the printer's answer to '$' decides.
    if (handled >= 5 && result != 1) return EndFailure();
    // From here the NIP footer line decides whether the document is closed; without that line, the
    // document is always closed.
    result = 1;
    if (m_bBuyerNip) {
        result = m_Mera.PrintFooterLine(kNipFooterCode, CChrArr("NIP ") + m_BuyerNip);
        ++handled;
        m_bBuyerNip = false;
    }
    // The invoice text goes only on a networked invoice with fewer than five lines used, and it
    // receives the count of lines used so far.
    if (result == 1 && m_Mera.IsNetworkModel() && m_bInvoice && m_bInvoiceText && handled < 5) {
        const CChrArr text = TrimByte(m_InvoiceText, ' ');
        if (!text.IsEmpty()) m_Mera.PrintDescription(text, handled);
    }
    // EndReceipt is sent only if the NIP line, when there was one, was accepted.
    if (result != 1 || m_Mera.EndReceipt() != 1) return EndFailure();
    // The drawer opens only after the document closed successfully.
    if (footer->nOpenDrawer != 0) DrawerAfterReceipt();
    return 1;
}

// ---- non-fiscal printouts and programming ----

int CMERA_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    const double amount = request->dAmount;
    int result = 0;
    // The error is cleared first, so an unknown kind returns 0 and copies a zero error.
    m_Mera.m_nError = 0;
    switch (request->nKind) {
        // Kinds 0 and 4 swap their format numbers (4 and 0), while kinds 1 to 3 keep theirs.
        case 0: result = m_Mera.PrintFormatted(4, amount); break;
        case 1: result = m_Mera.PrintFormatted(1, amount); break;
        case 2: result = m_Mera.PrintFormatted(2, amount); break;
        case 3: result = m_Mera.PrintFormatted(3, amount); break;
        case 4: result = m_Mera.PrintFormatted(0, amount); break;
        case FPRN_NOFISC_PACKAGING_RETURN: result = m_Mera.PrintPackagingRefund(amount); break;
        case FPRN_NOFISC_TOPUP_VOUCHER: {
            // The voucher starts zeroed, so fields the text does not fill stay zero.
            FPrnGsmVoucher voucher{};
            ParseGsmVoucher(voucher, FieldText(request->szText));
            result = m_Mera.PrintVoucher(voucher);
            break;
        }
        default: break;
    }
    if (result != 1) CopyError();
    return result;
}

int CMERA_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    int result = 0;
    m_Mera.m_nError = 0;
    // CommonPgm handles the shared programs first. Only when it does not take n does this driver
    // handle 10, the header lines from szLine[3..5], and 11, the configuration bit, set only when
    // nValue5 is exactly 1.
    if (!CommonPgm(n, data, result)) {
        if (n == 10)
            result = m_Mera.ProgramHeader(FieldText(data->szLine[3]), FieldText(data->szLine[4]),
                                          FieldText(data->szLine[5]));
        else if (n == 11) result = m_Mera.SetConfigBit(data->nValue5 == 1);
    }
    // Any other n leaves result at 0 and copies m_Mera's error, which was cleared above.
    if (result != 1) CopyError();
    return result;
}
