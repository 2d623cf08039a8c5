/*
 * Maps the driver's receipt, report and query calls onto CSpark commands and turns each CSpark
 * result into the job's error state. A receipt is OpenBill, which sends every line and ends the
 * list, then EndBill, which pays with one form. Failed receipt steps go through ReceiptFailure,
 * which cancels the receipt on the printer. Other operations go through Result and Failed, which
 * copy the protocol's error only when it names one.
 */
#include "printers/spark/sp_fprn.h"

#include <algorithm>
#include <iterator>

#include "core/fprn_record_helpers.h"

CSP_FPRN::~CSP_FPRN() { StopAndJoin(); }

std::string CSP_FPRN::ErrorText(int code) { return CSpark::ErrorText(code); }

int CSP_FPRN::ReceiptFailure() {
    // When the protocol set no code, the generic one is taken, so a failed step never reports 0.
    // The cancel that follows leaves the error taken here as it is.
    TakeError(m_Spark.m_nError != 0 ? m_Spark.m_nError : FPRN_GENERIC_ERROR);
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_Spark.Pause(2.0);
    m_Spark.CancelReceipt();
    return 0;
}

int CSP_FPRN::Failed() {
    // When the protocol names no code, the job's error stays as it was; 0 is returned either way.
    if (m_Spark.m_nError != 0) TakeError(m_Spark.m_nError);
    return 0;
}

// ---- link ----

int CSP_FPRN::LinkUp(int port, bool attach) {
    // The protocol object shares the driver's serial object, and it is handed over before the null
    // check, so after a null link CSpark holds null too.
    m_Spark.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    if ((attach ? m_Spark.Attach(port) : m_Spark.Open(port)) == 1) return 1;
    TakeError(m_Spark.m_nError);
    return 0;
}

int CSP_FPRN::Open(int port, const FPrnConfig*) { return LinkUp(port, false); }

int CSP_FPRN::Reopen(int port, const FPrnConfig*) { return LinkUp(port, true); }

int CSP_FPRN::Close(int) {
    m_Spark.Close();
    return 1;
}

// ---- receipt ----

// A failure before the receipt is begun reads 999999 when it names no code: in a whole-receipt job
// the cancel that follows succeeds and makes the job's result, so a 0 would read as a printed receipt.
int CSP_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader*) {
    if (count <= 0 || !lines) {
        TakeError(FPRN_GENERIC_ERROR);
        return 0;
    }
    double rates[8];
    // Rates are read before readiness is checked and before anything is printed, so a failure here
    // takes the error without cancelling a receipt.
    if (m_Spark.GetVatRates(rates) != 1) {
        TakeError(m_Spark.m_nError != 0 ? m_Spark.m_nError : FPRN_GENERIC_ERROR);
        return 0;
    }
    if (m_Spark.IsReady() != 1) return ReceiptFailure();
    for (int i = 0; i < count; ++i) {
        const FPrnItem& line = lines[i];
        const CChrArr name = TakeLineName(line);
        // Progress is (i + 1) * 100 / count, e.g. 33, 66 and 100 for three lines; packaging lines
        // report it too before they are skipped.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), (i + 1) * 100 / count, 0);
        if (line.dPackaging != 0.0) continue;
        const int slot = m_Spark.FindVatSlot(line.dVatRate, rates);
        if (slot == 0) return ReceiptFailure();
        if (m_Spark.SellItem(name, slot, line.dDiscPrice, line.dQuantity) != 1) return ReceiptFailure();
    }
    if (m_Spark.EndItems() != 1) return ReceiptFailure();
    return 1;
}

int CSP_FPRN::PrintItem(int, const FPrnItem* item) {
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(TakeLineName(*item)), 100, 0);
    if (item->dPackaging != 0.0) return 1;  // skipped, as OpenBill skips it
    // '4' has closed the item list and the printer has no way back to it.
    m_Spark.m_nError = SPARK_REFUSED_FUNCTION;
    return ReceiptFailure();
}

// A positive amount[2] is always paid as 'G'. Otherwise amount[1] is paid with 'C' when amount[4]
// is positive, else 'K' when amount[3] is, else 'G'; e.g. amounts 50, 0, 10, 0 at indexes 1-4 give
// 'K' and 50.
CSP_FPRN::PaymentData CSP_FPRN::PaymentOf(const FPrnBillTotals& totals) {
    const auto amount = TotalsAmounts(totals);
    if (amount[2] > 0.0) return {'G', amount[2]};
    unsigned char form = 'G';
    if (amount[4] > 0.0) form = 'C';
    else if (amount[3] > 0.0) form = 'K';
    return {form, amount[1]};
}

int CSP_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter*) {
    const PaymentData payment = PaymentOf(*totals);
    if (m_Spark.Pay(payment.cForm, payment.dAmount) != 1) return ReceiptFailure();
    return 1;
}

int CSP_FPRN::CancelBill(int) { return Result(m_Spark.CancelReceipt()); }

// ---- queries and reports ----

int CSP_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double table[8];
    std::fill(std::begin(table), std::end(table), -3.0);
    const int result = m_Spark.GetVatRates(table);
    // The rates are copied before the result is checked, so the caller's table is filled even when
    // the status query fails.
    if (rates) CopyRates(*rates, table);
    if (result != 1) return Failed();
    SparkInfo info;
    if (m_Spark.ReadInfo(info) != 1) return Failed();
    if (status) {
        // Only id slots 1, 3 and 4 and value 0 are written, each text with a limit of 15.
        CopyToBuffer(status->szId[1], info.id, 15);
        CopyToBuffer(status->szId[3], info.date, 15);
        CopyToBuffer(status->szId[4], info.time, 15);
        status->nValue[0] = info.nNumber;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CSP_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double table[8];
    std::fill(std::begin(table), std::end(table), -3.0);
    const int result = m_Spark.GetVatRates(table);
    if (rates) CopyRates(*rates, table);
    if (result != 1) return Failed();
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CSP_FPRN::Report(int, const FPrnReportRequest* request) {
    // Kinds 0, 4 and 5 become printer reports 6, 10 and 11; any other kind returns 0 without
    // taking an error.
    switch (request->nKind) {
        case 0: return Result(m_Spark.Report(6));
        case 4: return Result(m_Spark.Report(10));
        case 5: return Result(m_Spark.Report(11));
        default: return 0;
    }
}

// Every entry gets its slot first; the first rate without one ends the check with 103, the later
// entries keeping theirs.
int CSP_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    double rates[8];
    if (m_Spark.GetVatRates(rates) != 1) return Failed();
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = m_Spark.FindVatSlot(entries[i].dVatRate, rates);
        if (entries[i].nSlot == 0) return Failed();
    }
    return Result(m_Spark.SendNames(entries, count));
}

int CSP_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    if (request->nKind == FPRN_NOFISC_CASH_IN) return Result(m_Spark.CashInOut(1, request->dAmount));
    if (request->nKind == FPRN_NOFISC_CASH_OUT) return Result(m_Spark.CashInOut(0, request->dAmount));
    return 0;
}

int CSP_FPRN::OpenDrawer(int) { return Result(m_Spark.OpenDrawer()); }

int CSP_FPRN::ToDo(int, int n) {
    // FPrnToDo 1, 3 and 4 send simple commands 2, 20 and 4, and 2 cancels the receipt; other
    // numbers return 0 without an error.
    switch (n) {
        case 1: return Result(m_Spark.SimpleCommand(2));
        case 2: return Result(m_Spark.CancelReceipt());
        case 3: return Result(m_Spark.SimpleCommand(20));
        case 4: return Result(m_Spark.SimpleCommand(4));
        default: return 0;
    }
}

int CSP_FPRN::Pgm(int, int, const FPrnPgmData*) { return 0; }
