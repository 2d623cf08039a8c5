#include "printers/elzab/f6_fprn.h"

#include <algorithm>
#include <cstring>

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

namespace {

// Printer states the operator has to see to: the link is left as it is.
bool IsPrinterState(int code) {
    switch (code) {
        case 1002:
        case 1004:
        case 1007:
        case 1009:
        case 1010:
        case 1015: return true;
        default: return false;
    }
}

constexpr int kMaxFooterLines = 6;
constexpr int kNipFooterCode = '>';
constexpr int kTransferFooterCode = '2';

}  // namespace

CF6_FPRN::~CF6_FPRN() { StopAndJoin(); }

int CF6_FPRN::ModelOf(int deviceType) { return DriverVariant(deviceType, DriverId::F6, 0); }

void CF6_FPRN::CopyError() { TakeError(m_Fp.m_nError != 0 ? m_Fp.m_nError : FPRN_GENERIC_ERROR); }

void CF6_FPRN::ReportDeviceError() {
    CopyError();
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_Fp.Pause(2.0);
}

int CF6_FPRN::ReceiptFailure() {
    ReportDeviceError();
    if (IsPrinterState(m_nError)) return 0;
    if (m_nError == ELZAB_BAD_VAT) {
        // The printer drops the receipt; it wants the total of what it holds first (a total
        // below zero cannot be sent and is left out).
        if (m_dReceiptTotal > 0.0) m_Fp.SendTotal(m_dReceiptTotal);
        m_Fp.CancelReceipt();
        return 0;
    }
    if (m_Fp.ClearBuffers() != 1) m_nError = ELZAB_BAD_BLOCK;
    m_strError = ErrorText(m_nError);
    return 0;
}

int CF6_FPRN::EndFailure() {
    ReportDeviceError();
    m_Fp.ClearBuffers();
    return 0;
}

// ---- link ----

int CF6_FPRN::Open(int port, const FPrnConfig* config) {
    m_Fp.m_pSerial = m_pSerial;
    m_Fp.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    if (m_Fp.Open(port, ModelOf(config->nDeviceType)) == 1) return 1;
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

int CF6_FPRN::Close(int) { return m_Fp.Close(); }

// ---- receipt ----

int CF6_FPRN::SendLine(const FPrnItem& item, const CChrArr& name, int slot, double quantity, double& value) {
    double price = item.dPrice;
    value = item.dValue;
    unsigned char flag = 0;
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
    m_bBuyerNip = false;
    m_BuyerNip.RemoveAll();
    m_dReceiptTotal = 0.0;
    if (count <= 0 || !lines) return 0;

    double rates[8];
    if (m_Fp.ReadVatRates(rates) != 1) {
        ReportDeviceError();
        return 0;
    }
    SetVatRates(rates);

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
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 100 * k / count, 0);
        if (item.dPackaging != 0.0) continue;  // not printed: the result so far stands
        const int slot = m_Fp.FindVatSlot(item.dVatRate, rates);
        if (m_Fp.m_nError != 0) return ReceiptFailure();
        double value = 0.0;
        if (SendLine(item, name, slot, item.dQuantity, value) != 1) return ReceiptFailure();
        result = 1;
        m_dReceiptTotal += value;
    }
    if (result != 1) return ReceiptFailure();  // nothing but packaging lines
    if (count > 1 && Model().bEndOfLines) m_Fp.EndOfLines();
    return 1;
}

int CF6_FPRN::PrintItem(int, const FPrnItem* item) {
    if (!item) return 0;
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    if (item->dPackaging != 0.0) return item->nKind >= 10 && item->nKind <= 13 ? 1 : 0;
    const int slot = m_Fp.FindVatSlot(item->dVatRate, rates);
    if (m_Fp.m_nError != 0) return ReceiptFailure();
    const double quantity = IsVoidedLine(item->nKind) ? -item->dQuantity : item->dQuantity;
    double value = 0.0;
    if (SendLine(*item, name, slot, quantity, value) != 1) return ReceiptFailure();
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
    if (amount[2] == 0.0 && amount[3] == 0.0 && amount[4] == 0.0 && amount[5] == 0.0) transfer = amount[0];
    else if (transferByName && amount[3] != 0.0) transfer = amount[3];

    int result = 1;
    int handled = 0;
    const int lines = std::clamp(footer->nExtraLines, 0, kMaxFooterLines);
    for (int i = 0; i < lines; ++i) {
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
    if (m_bBuyerNip) m_Fp.PrintFooterLine(kNipFooterCode, CChrArr("NIP ") + m_BuyerNip);
    if (m_Fp.EndReceipt() != 1) return EndFailure();

    if (footer->nOpenDrawer != 0) {
        m_Fp.Pause(0.5);
        if (m_Fp.OpenDrawer() != 1) {
            m_Fp.Pause(1.0);
            m_Fp.OpenDrawer();
        }
    }
    return 1;
}

int CF6_FPRN::CancelBill(int) {
    int result = 0;
    // A total below zero cannot be sent: the cancel goes without it.
    if (m_dReceiptTotal <= 0.0 || m_Fp.SendTotal(m_dReceiptTotal) == 1) {
        result = m_Fp.CancelReceipt();
    } else {
        m_dReceiptTotal = 0.0;
    }
    if (result != 1) CopyError();
    return result;
}

// ---- queries ----

int CF6_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double read[8];
    std::fill(std::begin(read), std::end(read), -3.0);
    CopyRates(*rates, read);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);

    int family = 0;
    int counter = 0;
    int bytes[4] = {};
    CChrArr unique;
    CChrArr date;
    CChrArr time;
    const bool read_ok = m_Fp.ReadVersion(&family) == 1 && m_Fp.ReadUniqueNumber(unique) == 1 &&
                         m_Fp.ReadClock(date, time) == 1 && m_Fp.ReadCounter(&counter) == 1 &&
                         m_Fp.ReadVatRates(read) == 1 && m_Fp.ReadStatusByte(0, &bytes[0]) == 1 &&
                         m_Fp.ReadStatusByte(1, &bytes[1]) == 1 && m_Fp.ReadStatusByte(2, &bytes[2]) == 1 &&
                         m_Fp.ReadStatusByte(3, &bytes[3]) == 1 && (family != 44 || m_Fp.ReadModelCode(&family) == 1);
    if (!read_ok) {
        CopyError();
        return 0;
    }
    CopyRates(*rates, read);
    status->nStatus1 = family;
    CopyToBuffer(status->szId[1], unique, 15);
    CopyToBuffer(status->szId[3], date, 15);
    CopyToBuffer(status->szId[4], time, 15);
    status->nValue[0] = counter;
    for (int i = 0; i < 4; ++i) status->nCounter[i + 1] = bytes[i];
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CF6_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    std::fill(std::begin(read), std::end(read), -3.0);
    const int result = m_Fp.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CF6_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    double rates[8];
    if (m_Fp.ReadVatRates(rates) != 1) {
        CopyError();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = m_Fp.FindVatSlot(entries[i].dVatRate, rates);
        if (m_Fp.m_nError != 0) {
            CopyError();
            return 0;
        }
    }
    const int result = m_Fp.CheckItemNames(entries, count);
    if (result != 1) CopyError();
    return result;
}

// ---- reports, drawer, service and programming ----

int CF6_FPRN::Report(int, const FPrnReportRequest* request) {
    int result = 0;
    m_Fp.m_nError = 0;
    switch (request->nKind) {
        case 0: result = m_Fp.PrintReport(5); break;
        case 1: result = m_Fp.PrintPeriodicReport(6, FieldText(request->szFrom), FieldText(request->szTo)); break;
        case 3: result = m_Fp.PrintPeriodicReport(7, FieldText(request->szFrom), FieldText(request->szTo)); break;
        case 7: result = m_Fp.PrintReport(8); break;
        case 8: result = m_Fp.PrintReport(9); break;
        default: break;
    }
    if (result != 1) CopyError();
    return result;
}

int CF6_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest*) { return 0; }

int CF6_FPRN::OpenDrawer(int) {
    const int result = m_Fp.OpenDrawer();
    if (result != 1) CopyError();
    return result;
}

int CF6_FPRN::ToDo(int, int n) {
    int result = 0;
    m_Fp.m_nError = 0;
    switch (n) {
        case 1: result = m_Fp.ServiceCommandU(); break;
        case 2: result = m_Fp.ServiceCommandStar(); break;
        case 4: result = m_Fp.CancelReceipt(); break;
        default: break;
    }
    if (result != 1) CopyError();
    return result;
}

int CF6_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    int result = 0;
    m_Fp.m_nError = 0;
    switch (n) {
        case 1: result = m_Fp.ShiftClock(data->nValue1); break;
        case 4: result = m_Fp.SetRegisterAndCashier(data->nValue2, FieldText(data->szShort)); break;
        case 6: result = m_Fp.FeedPaper(data->nValue4); break;
        case 7: result = m_Fp.SetRoundingPlace(data->nValue5); break;
        default: break;
    }
    if (result != 1) CopyError();
    return result;
}
