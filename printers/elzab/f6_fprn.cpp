/*
 * Drives an Elzab printer through the embedded protocol object m_Fp: Open and Reopen hand it the
 * host's serial and socket links and either open or attach it for the model that ModelOf derives
 * from the device type. A receipt runs in a fixed order. OpenBill resets the shared receipt state,
 * reads the VAT rates, stores them, opens the receipt and sends the first lines. PrintItem adds
 * further lines using the stored rates. EndBill sends the total, footer lines, the buyer tax
 * number and the end of receipt, then opens the drawer if asked. A failed step goes through
 * ReceiptFailure or EndFailure from CElzabFPrn, and each sent line's value is added to
 * m_dReceiptTotal.
 */
#include "printers/elzab/f6_fprn.h"

#include <algorithm>
#include <cstring>

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

namespace {

constexpr int kMaxFooterLines = 6;
constexpr int kNipFooterCode = '>';
constexpr int kTransferFooterCode = '2';

}  // namespace

CF6_FPRN::~CF6_FPRN() { StopAndJoin(); }

int CF6_FPRN::ModelOf(int deviceType) { return DriverVariant(deviceType, DriverId::F6, 0); }

// ---- link ----

int CF6_FPRN::Open(int port, const FPrnConfig* config) {
    // The link pointers are handed over before the serial check, so even an Open that returns 0
    // for a missing serial link leaves them set on m_Fp.
    m_Fp.m_pSerial = m_pSerial;
    m_Fp.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    if (m_Fp.Open(port, ModelOf(config->nDeviceType)) == 1) return 1;
    // The protocol object's failure code becomes the driver's; Reopen does the same after Attach.
    TakeError(m_Fp.m_nError);
    return 0;
}

int CF6_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Fp.m_pSerial = m_pSerial;
    m_Fp.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    if (m_Fp.Attach(port, ModelOf(config->nDeviceType)) == 1) return 1;
    TakeError(m_Fp.m_nError);
    return 0;
}

// ---- receipt ----

int CF6_FPRN::SendLine(const FPrnItem& item, const CChrArr& name, int slot, double quantity, double& value) {
    double price = item.dPrice;
    value = item.dValue;
    unsigned char flag = 0;
    // Lines of any kind other than a sale use the discounted price and value; the flag byte is '1'
    // only when the discounted price is below the regular one, and 0 otherwise.
    if (item.nKind != FPRN_LINE_SALE) {
        price = item.dDiscPrice;
        value = item.dDiscValue;
        if (item.dDiscPrice < item.dPrice) flag = '1';
    }
    const int sent =
        m_Fp.PrintItemLine(name, slot, price, quantity, FieldText(item.szUnit), item.nQtyFormat, value, flag);
    // The slower printers need a second after every line, whatever it brought.
    if (Model().bPauseAfterLine) m_Fp.Pause(1.0);
    return sent;
}

int CF6_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    // The receipt state is cleared before any check, so even a call refused for an empty line list
    // drops the previous receipt's total and buyer tax number.
    m_bBuyerNip = false;
    m_BuyerNip.RemoveAll();
    m_dReceiptTotal = 0.0;
    if (count <= 0 || !lines) return 0;

    double rates[8];
    // The rates are read afresh for each receipt; no receipt is open yet, so a failure is only
    // reported, without the recovery of a receipt step.
    if (m_Fp.ReadVatRates(rates) != 1) {
        ReportDeviceError();
        return 0;
    }
    // Stored for PrintItem, which does not read the rates again.
    SetVatRates(rates);

    // A header of kind 2 carries the buyer tax number in its second buyer field; one shorter than
    // 10 bytes is ignored.
    if (header && header->nHeaderKind == 2) {
        const CChrArr nip = FieldText(header->szBuyer[1]);
        if (nip.GetLength() >= 10) {
            m_bBuyerNip = true;
            m_BuyerNip = nip;
        }
    }
    if (m_Fp.BeginReceipt() != 1) return ReceiptFailure();

    int result = 0;
    for (int k = 1; k <= count; ++k) {
        const FPrnItem& item = lines[k - 1];
        const CChrArr name = TakeLineName(item);
        // Progress is the share of lines reached, rounded down: the first of three lines reports
        // 33.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 100 * k / count, 0);
        if (item.dPackaging != 0.0) continue;  // not printed: the result so far stands
        const int slot = m_Fp.FindVatSlot(item.dVatRate, rates);
        // FindVatSlot reports a rate with no slot through m_nError, which is checked before any
        // line goes out.
        if (m_Fp.m_nError != 0) return ReceiptFailure();
        double value = 0.0;
        if (SendLine(item, name, slot, item.dQuantity, value) != 1) return ReceiptFailure();
        result = 1;
        m_dReceiptTotal += value;
    }
    if (result != 1) return ReceiptFailure();  // nothing but packaging lines
    // Command 0x80 follows only when more than one line came and the model asks for it; its result
    // is not examined.
    if (count > 1 && Model().bEndOfLines) m_Fp.EndOfLines();
    return 1;
}

int CF6_FPRN::PrintItem(int, const FPrnItem* item) {
    if (!item) return 0;
    double rates[8];
    // The rates come from the SetVatRates of the OpenBill of the same receipt, so PrintItem
    // depends on it having run first.
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    // A packaging line sends nothing: kinds 10 to 13 count as done, and any other kind returns 0
    // without a failure report.
    if (item->dPackaging != 0.0) return item->nKind >= 10 && item->nKind <= 13 ? 1 : 0;
    const int slot = m_Fp.FindVatSlot(item->dVatRate, rates);
    if (m_Fp.m_nError != 0) return ReceiptFailure();
    // A voided line goes out with its quantity negated, which gives the line its minus sign.
    const double quantity = IsVoidedLine(item->nKind) ? -item->dQuantity : item->dQuantity;
    double value = 0.0;
    if (SendLine(*item, name, slot, quantity, value) != 1) return ReceiptFailure();
    // A line with a quantity that is not positive subtracts its value: a value of 5.00 at quantity
    // -2 lowers the total by 5.00.
    m_dReceiptTotal += quantity > 0 ? value : -value;
    return 1;
}

int CF6_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    // Copied out: the record is packed to 4 bytes, so its doubles may sit off their alignment.
    double amount[10];
    std::memcpy(amount, totals->dAmount, sizeof amount);
    if (m_Fp.SendTotal(amount[0]) != 1) return EndFailure();

    const bool transferByName = FieldText(totals->szPaymentName) == "przelew";
    double transfer = 0.0;
    // When payments 2 to 5 are all zero, the whole total is the transfer amount; otherwise it is
    // payment 3, but only when the payment name is "przelew" and payment 3 is non-zero. Example:
    // 100.00 with 40.00 in payment 3 under that name gives 40.00.
    if (amount[2] == 0.0 && amount[3] == 0.0 && amount[4] == 0.0 && amount[5] == 0.0) transfer = amount[0];
    else if (transferByName && amount[3] != 0.0) transfer = amount[3];

    int result = 1;
    int handled = 0;
    // The host's count is kept within 0 to 6, so a negative or oversized count cannot run past the
    // six footer lines.
    const int lines = std::clamp(footer->nExtraLines, 0, kMaxFooterLines);
    for (int i = 0; i < lines; ++i) {
        // Lines replaced by a transfer payment line count as handled as well.
        ++handled;
        const int code = footer->nLineCode[i];
        if (Model().bTransferLine && code == kTransferFooterCode && transferByName && transfer > 0.0) {
            m_Fp.PaymentLine(1, "przelew", transfer);  // in place of the line; its result is not examined
            continue;
        }
        result = m_Fp.PrintFooterLine(code, FieldText(footer->szLine[i]));
        if (result != 1) break;
    }
    // A fifth or sixth line that failed ends here; after an earlier failed line the receipt is still
    // closed, and the printer's answer to '$' decides.
    if (handled >= 5 && result != 1) return EndFailure();
    // The tax number line's result is not examined; only the end of the receipt decides.
    if (m_bBuyerNip) m_Fp.PrintFooterLine(kNipFooterCode, CChrArr("NIP ") + m_BuyerNip);
    if (m_Fp.EndReceipt() != 1) return EndFailure();

    if (footer->nOpenDrawer != 0) DrawerAfterReceipt();
    return 1;
}

// ---- non-fiscal printouts and programming ----

int CF6_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest*) { return 0; }

// CommonPgm handles only operations 1, 4, 6 and 7; for any other n the result stays 0 and
// CopyError sets the driver's error from the cleared protocol code.
int CF6_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    int result = 0;
    m_Fp.m_nError = 0;
    CommonPgm(n, data, result);
    if (result != 1) CopyError();
    return result;
}
