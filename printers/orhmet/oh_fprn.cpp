/*
 * Maps the host's printer jobs onto COrhmet calls over the driver's serial link. A receipt is
 * whole by the end of OpenBill: the VAT rates are read, "P1" opens it, each non-packaging line
 * goes out at its discounted price, and "PA" closes the item list, so EndBill only sends the
 * single payment. A failure inside a receipt goes through ReceiptFailure, which reports, pauses
 * and cancels on the printer. A failure of any other job goes through Failed, which only copies a
 * protocol error. Jobs the printer lacks come back as 0 with the job's error untouched.
 */
#include "printers/orhmet/oh_fprn.h"

#include <algorithm>
#include <iterator>

#include "core/fprn_record_helpers.h"

COH_FPRN::~COH_FPRN() { StopAndJoin(); }

std::string COH_FPRN::ErrorText(int code) { return COrhmet::ErrorText(code); }

int COH_FPRN::ReceiptFailure() {
    // A receipt step that failed without a protocol code still gets a non-zero error, for example
    // the all-packaging case in OpenBill, where m_nError is cleared first.
    TakeError(m_Orhmet.m_nError != 0 ? m_Orhmet.m_nError : FPRN_GENERIC_ERROR);
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_Orhmet.Pause(2.0);
    m_Orhmet.CancelReceipt();
    return 0;
}

int COH_FPRN::Failed() {
    // NotOnTheLine leaves m_nError at 0, so a job the printer lacks returns 0 and keeps the job's
    // previous error.
    if (m_Orhmet.m_nError != 0) TakeError(m_Orhmet.m_nError);
    return 0;
}

// ---- link ----

int COH_FPRN::LinkUp(int port, bool attach) {
    // The pointer is shared before the null test, so a driver without a link also leaves the
    // protocol object without one.
    m_Orhmet.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    // Reopen attaches to the port as it is; Open configures it afresh at 9600 8N1.
    if ((attach ? m_Orhmet.Attach(port) : m_Orhmet.Open(port)) == 1) return 1;
    TakeError(m_Orhmet.m_nError);
    return 0;
}

int COH_FPRN::Open(int port, const FPrnConfig*) { return LinkUp(port, false); }

int COH_FPRN::Reopen(int port, const FPrnConfig*) { return LinkUp(port, true); }

int COH_FPRN::Close(int) {
    m_Orhmet.Close();
    return 1;
}

// ---- receipt ----

int COH_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader*) {
    if (count <= 0) return 0;
    double rates[8];
    // The rates are read before "P1". A failure here has opened nothing, so it goes through Failed
    // and not through the cancelling path.
    if (m_Orhmet.ReadVatRates(rates) != 1) return Failed();
    if (m_Orhmet.OpenReceipt() != 1) return ReceiptFailure();
    bool sent = false;
    for (int i = 0; i < count; ++i) {
        const FPrnItem& line = lines[i];
        const CChrArr name = TakeLineName(line);
        // The percent counts every line, packaging included: with 4 lines, the first reports 25.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), static_cast<int>((i + 1) * 100.0 / count), 0);
        if (line.dPackaging != 0.0) continue;
        const int slot = m_Orhmet.FindVatSlot(line.dVatRate, rates);
        if (m_Orhmet.m_nError != 0) return ReceiptFailure();
        // The discount is already in dDiscPrice, so the percent field goes out as 0.0; the unit is
        // passed along but never sent.
        if (m_Orhmet.SaleLine(name, slot, line.dDiscPrice, line.dQuantity, FieldText(line.szUnit), line.nQtyFormat,
                              0.0) != 1)
            return ReceiptFailure();
        sent = true;
    }
    if (!sent) {
        // Only packaging lines: the printer holds an open receipt without a sale.
        m_Orhmet.m_nError = 0;
        return ReceiptFailure();
    }
    // After "PA" the printer takes only the payment, which is why PrintItem refuses sale lines.
    if (m_Orhmet.FinishLines() != 1) return ReceiptFailure();
    return 1;
}

int COH_FPRN::PrintItem(int, const FPrnItem* item) {
    if (item->dPackaging != 0.0) return 1;  // skipped, as OpenBill skips it
    // "PA" has closed the item list and the printer has no way back to it.
    m_Orhmet.m_nError = ORHMET_REFUSED_FUNCTION;
    return ReceiptFailure();
}

COH_FPRN::PaymentData COH_FPRN::PaymentOf(const FPrnBillTotals& totals) {
    const auto amount = TotalsAmounts(totals);
    // The indices follow TotalsAmounts as CCDF_FPRN::EndBill names them (1 total, 2 cash, 3 card,
    // 4 cheque). Cash wins and also sends amount[8]. Otherwise cheque goes before card: card 50
    // with nothing else gives 'K', 50.0, 0.0, and 'G' stays when neither is set.
    if (amount[2] > 0.0) return {'G', amount[2], amount[8]};
    unsigned char letter = 'G';
    if (amount[4] > 0.0) letter = 'C';
    else if (amount[3] > 0.0) letter = 'K';
    return {letter, amount[1], 0.0};
}

int COH_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter*) {
    const PaymentData payment = PaymentOf(*totals);
    if (m_Orhmet.Payment(payment.cLetter, payment.dFirst, payment.dSecond) != 1) return ReceiptFailure();
    return 1;
}

// Unlike ReceiptFailure, a failed cancel sends no progress notice and no second "L4".
int COH_FPRN::CancelBill(int) { return m_Orhmet.CancelReceipt() == 1 ? 1 : Failed(); }

// ---- queries and reports ----

int COH_FPRN::ReadRates(FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    // The host gets the presets even when the read fails: -3.0 for unread slots, -1.0 for slot 7.
    std::fill(std::begin(read), std::end(read), -3.0);
    const int result = m_Orhmet.ReadVatRates(read);
    if (rates) CopyRates(*rates, read);
    if (result != 1) return Failed();
    SetVatRates(read);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int COH_FPRN::ReadStatus(int, FPrnStatus*, FPrnVatRates* rates) { return ReadRates(rates); }

int COH_FPRN::ReadVAT(int, FPrnVatRates* rates) { return ReadRates(rates); }

int COH_FPRN::Report(int, const FPrnReportRequest* request) {
    int result = 0;
    switch (request->nKind) {
        // Kinds 4 to 6 ask for daily reports 10 to 12, which send nothing. Like an unknown kind,
        // they come back 0 with the job's error unchanged.
        case 0: result = m_Orhmet.DailyReport(6); break;
        case 1: result = m_Orhmet.PeriodicReportByNumbers(); break;
        case 2:
        case 3: result = m_Orhmet.PeriodicReportByDates(); break;
        case 4:
        case 5:
        case 6: result = m_Orhmet.DailyReport(request->nKind + 6); break;
        default: break;
    }
    return result == 1 ? 1 : Failed();
}

// The result is the slots: 1 when every rate was found, else 0 with the VAT error, the entry that
// was not found carrying slot 0 and the later ones left as they were.
int COH_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    double rates[8];
    if (m_Orhmet.ReadVatRates(rates) != 1) return Failed();
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = m_Orhmet.FindVatSlot(entries[i].dVatRate, rates);
        if (entries[i].nSlot == 0) return Failed();
    }
    return 1;
}

int COH_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    const FPrnNoFiscRequest& r = *request;
    int result = 0;
    // Cash in and out are not on the line, and any other kind leaves the result at 0, so each of
    // these requests fails.
    if (r.nKind == FPRN_NOFISC_CASH_IN) result = m_Orhmet.CashIn(r.dAmount, FieldText(r.szText1), FieldText(r.szText2));
    else if (r.nKind == FPRN_NOFISC_CASH_OUT)
        result = m_Orhmet.CashOut(r.dAmount, FieldText(r.szText1), FieldText(r.szText2));
    return result == 1 ? 1 : Failed();
}

int COH_FPRN::OpenDrawer(int) { return m_Orhmet.OpenDrawer() == 1 ? 1 : Failed(); }

int COH_FPRN::ToDo(int, int n) {
    int result = 0;
    // Only 4 ("L4") reaches the printer; 10 asks for the drawer, which sends nothing and fails.
    if (n == 4) result = m_Orhmet.CancelReceipt();
    else if (n == 10) result = m_Orhmet.OpenDrawer();
    return result == 1 ? 1 : Failed();
}

int COH_FPRN::Pgm(int, int, const FPrnPgmData*) { return 0; }
