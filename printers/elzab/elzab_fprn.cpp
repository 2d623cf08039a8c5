/*
 * Ends and cancels receipts and runs queries, reports, the drawer and service commands on the
 * printer object m_rFp, turning each failure into the job's error through CopyError. A failed
 * receipt step goes through ReceiptFailure, which reports it and then takes one of three courses.
 * It either leaves the printer as it is, drops the receipt after sending m_dReceiptTotal, or
 * clears the printer's buffers. A failed end of receipt always clears them.
 */
#include "printers/elzab/elzab_fprn.h"

#include <algorithm>

#include "core/fprn_record_helpers.h"

namespace {

// Printer states the operator has to see to: the link is left as it is.
bool IsPrinterState(int code) {
    // ReceiptFailure sends no buffer clearing or cancel for these codes.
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

}  // namespace

// A failure the printer did not describe still yields an error: code 0 becomes the generic one.
void CElzabFPrn::CopyError() { TakeError(m_rFp.m_nError != 0 ? m_rFp.m_nError : FPRN_GENERIC_ERROR); }

void CElzabFPrn::ReportDeviceError() {
    CopyError();
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_rFp.Pause(2.0);
}

void CElzabFPrn::DropReceiptWithoutSlot() {
    // The printer wants the total of what it holds first (a total below zero cannot be sent and is
    // left out).
    if (m_dReceiptTotal > 0.0) m_rFp.SendTotal(m_dReceiptTotal);
    m_rFp.CancelReceipt();
}

// Reports first, so the progress message carries the step's own code even when a failed buffer
// clear later replaces it with ELZAB_BAD_BLOCK and refreshes the text.
int CElzabFPrn::ReceiptFailure() {
    ReportDeviceError();
    if (IsPrinterState(m_nError)) return 0;
    if (m_nError == ELZAB_BAD_VAT) {
        DropReceiptWithoutSlot();
        return 0;
    }
    if (m_rFp.ClearBuffers() != 1) m_nError = ELZAB_BAD_BLOCK;
    m_strError = ErrorText(m_nError);
    return 0;
}

// At the end of a receipt the buffers are cleared whatever the error, and the clear's own result
// is not checked.
int CElzabFPrn::EndFailure() {
    ReportDeviceError();
    m_rFp.ClearBuffers();
    return 0;
}

void CElzabFPrn::DrawerAfterReceipt() {
    m_rFp.Pause(0.5);
    if (m_rFp.OpenDrawer() != 1) {
        m_rFp.Pause(1.0);
        m_rFp.OpenDrawer();
    }
}

int CElzabFPrn::Close(int) { return m_rFp.Close(); }

// With a positive total that the printer refuses, no cancel is sent, the stored total is zeroed
// and 0 is returned.
int CElzabFPrn::CancelBill(int) {
    int result = 0;
    // A total below zero cannot be sent: the cancel goes without it.
    if (m_dReceiptTotal <= 0.0 || m_rFp.SendTotal(m_dReceiptTotal) == 1) {
        result = m_rFp.CancelReceipt();
    } else {
        m_dReceiptTotal = 0.0;
    }
    if (result != 1) CopyError();
    return result;
}

// ---- queries ----

int CElzabFPrn::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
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
    // Each read runs only if the ones before it succeeded; family 44 also has its model code read,
    // which replaces the family number reported in nStatus1.
    const bool read_ok = m_rFp.ReadVersion(&family) == 1 && m_rFp.ReadUniqueNumber(unique) == 1 &&
                         m_rFp.ReadClock(date, time) == 1 && m_rFp.ReadCounter(&counter) == 1 && ReadRates(read) == 1 &&
                         m_rFp.ReadStatusByte(0, &bytes[0]) == 1 && m_rFp.ReadStatusByte(1, &bytes[1]) == 1 &&
                         m_rFp.ReadStatusByte(2, &bytes[2]) == 1 && m_rFp.ReadStatusByte(3, &bytes[3]) == 1 &&
                         (family != 44 || m_rFp.ReadModelCode(&family) == 1);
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
    // Status bytes 0 to 3 land in nCounter[1] to nCounter[4].
    for (int i = 0; i < 4; ++i) status->nCounter[i + 1] = bytes[i];
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CElzabFPrn::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    std::fill(std::begin(read), std::end(read), -3.0);
    const int result = ReadRates(read);
    // The rates are copied out whether or not the read succeeded, so a failure shows the preset
    // -3.0 wherever ReadRates wrote nothing.
    CopyRates(*rates, read);
    if (result != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CElzabFPrn::CheckPLU(int, FPrnPlu* entries, int count) {
    double rates[8];
    if (ReadRates(rates) != 1) {
        CopyError();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = m_rFp.FindVatSlot(entries[i].dVatRate, rates);
        if (m_rFp.m_nError != 0) {
            CopyError();
            return 0;
        }
    }
    // Reached only once every entry has a VAT slot.
    const int result = m_rFp.CheckItemNames(entries, count);
    if (result != 1) CopyError();
    return result;
}

// ---- reports, drawer, service and programming ----

int CElzabFPrn::Report(int, const FPrnReportRequest* request) {
    int result = 0;
    m_rFp.m_nError = 0;
    // Kind 3 uses periodic report 7 and kind 8 prints report 9; unknown kinds leave result 0, and
    // since the error was just cleared, CopyError gives the generic one.
    switch (request->nKind) {
        case 0: result = m_rFp.PrintReport(5); break;
        case 1: result = m_rFp.PrintPeriodicReport(6, FieldText(request->szFrom), FieldText(request->szTo)); break;
        case 3: result = m_rFp.PrintPeriodicReport(7, FieldText(request->szFrom), FieldText(request->szTo)); break;
        case 7: result = m_rFp.PrintReport(8); break;
        case 8: result = m_rFp.PrintReport(9); break;
        default: break;
    }
    if (result != 1) CopyError();
    return result;
}

int CElzabFPrn::OpenDrawer(int) {
    const int result = m_rFp.OpenDrawer();
    if (result != 1) CopyError();
    return result;
}

int CElzabFPrn::ToDo(int, int n) {
    int result = 0;
    m_rFp.m_nError = 0;
    switch (n) {
        case 1: result = m_rFp.ServiceCommandU(); break;
        case 2: result = m_rFp.ServiceCommandStar(); break;
        // Request 4 cancels without sending the receipt total, unlike CancelBill.
        case 4: result = m_rFp.CancelReceipt(); break;
        default: break;
    }
    if (result != 1) CopyError();
    return result;
}

// Returns true and sets result when n is one of the four shared requests; otherwise result is left
// as it was, for the caller's own cases.
bool CElzabFPrn::CommonPgm(int n, const FPrnPgmData* data, int& result) {
    switch (n) {
        case 1: result = m_rFp.ShiftClock(data->nValue1); return true;
        case 4: result = m_rFp.SetRegisterAndCashier(data->nValue2, FieldText(data->szShort)); return true;
        case 6: result = m_rFp.FeedPaper(data->nValue4); return true;
        case 7: result = m_rFp.SetRoundingPlace(data->nValue5); return true;
        default: return false;
    }
}
