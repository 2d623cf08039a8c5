/*
 * Carries each printer-API job of CFS_FPRN to the CShamal protocol object and turns the protocol's
 * results into the job's. A return of 1 is success; on anything else, Result or FailureReport
 * copies the protocol's m_nError into the driver's error. OpenBill reads the rates and keeps them
 * with SetVatRates for later PrintItem calls, then opens the receipt and sends its lines. EndBill
 * sends the further payments, closes the receipt or invoice, and then prints the returned
 * packaging that PrintItem kept. The kept list and the invoice flag live in the object between
 * these calls, so they belong only to the receipt that OpenBill began. The queries preset every
 * rate to -3, so a failed read leaves that value with the caller.
 */
#include "printers/shamal/fs_fprn.h"

#include "core/fprn_record_helpers.h"
#include "core/polish_letters.h"

namespace {

// The packaging kinds that PrintItem reads from nKind when dPackaging is non-zero; OpenBill does
// not look at the kind of a packaging line.
constexpr int kPackagingDeposit = 10;
constexpr int kPackagingReturned = 11;
constexpr int kPackagingIssued = 12;
constexpr int kPackagingTaken = 13;

int Percent(int done, int count) { return static_cast<int>((done + 1) * 100.0 / count); }

// Replies are in code page 852; the host reads Windows-1250.
void CopyReplyText(char* field, const CChrArr& text, int width) {
    CopyToBuffer(field, ConvertCp852ToCp1250(text), width);
}

}  // namespace

// StopAndJoin runs before the members, m_Shamal among them, are destroyed.
CFS_FPRN::~CFS_FPRN() { StopAndJoin(); }

std::string CFS_FPRN::ErrorText(int code) { return CShamal::ErrorText(code); }

int CFS_FPRN::Result(int result) {
    // Only a failure takes the error, so a success leaves the driver's earlier error as it was.
    if (result != 1) TakeError(m_Shamal.m_nError);
    return result;
}

void CFS_FPRN::FailureReport() {
    // The error is taken first so that the notification carries the printer's text and number.
    TakeError(m_Shamal.m_nError);
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_Shamal.Pause(2.0);
}

int CFS_FPRN::CancelAfterFailure() {
    FailureReport();
    // The cancel's own result is dropped; its command resets m_nError, but the report above
    // already holds the error that ended the receipt.
    m_Shamal.CancelReceipt();
    return 0;
}

// ---- link ----

int CFS_FPRN::Open(int port, const FPrnConfig*) {
    // The link is handed over before the check, so a missing link also clears the protocol's
    // pointer; that case returns 0 without taking an error code.
    m_Shamal.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    return Result(m_Shamal.Open(port));
}

int CFS_FPRN::Reopen(int port, const FPrnConfig*) {
    m_Shamal.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    // Attach takes the port as it is, without the line settings and queue clearing of Open.
    return Result(m_Shamal.Attach(port));
}

int CFS_FPRN::Close(int) {
    // The base class's Close is called by its qualified name; this job always returns 1.
    m_Shamal.COstrelECR::Close();
    return 1;
}

// ---- receipt ----

int CFS_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    // The returned-packaging lines kept for an earlier receipt are dropped before the count check,
    // so even a refused OpenBill clears them.
    m_nShamalKept = 0;
    m_bShamalKept11 = 0;
    double deposits = 0.0;
    bool saleSent = false;
    // An empty line list is refused before anything is sent to the printer.
    if (count <= 0) return 0;

    ShamalStatus status{};
    if (m_Shamal.ReadStatus(status) != 1) {
        FailureReport();
        return 0;
    }
    // Kept for PrintItem, which reads them back with GetVatRates instead of asking the printer
    // again.
    SetVatRates(status.dRates);

    // Header kind 1 makes an invoice; the same flag makes EndBill choose CloseInvoice over
    // CloseReceipt.
    m_bInvoice = header->nHeaderKind == 1 ? 1 : 0;
    if (m_Shamal.OpenReceipt(m_bInvoice != 0, FieldText(header->szBuyer[0])) != 1) return CancelAfterFailure();

    for (int i = 0; i < count; ++i) {
        const FPrnItem& line = lines[i];
        const CChrArr name = TakeLineName(line);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), Percent(i, count), 0);
        // Packaging lines before the first sale only add up; after the first sale, each one goes
        // out at once. Example: deposit 0.50, deposit 0.30, a sale, then deposit 0.20 send the
        // sale, one deposit of 0.80, then 0.20.
        if (line.dPackaging != 0.0) {
            if (!saleSent) {
                deposits += line.dPackaging;
                continue;
            }
            if (m_Shamal.DepositAmount(line.dPackaging) != 1) return CancelAfterFailure();
            continue;
        }
        // FindVatSlot reports an unmatched rate through m_nError, not through its result, so the
        // error is checked instead.
        const int slot = m_Shamal.FindVatSlot(line.dVatRate, status.dRates);
        if (m_Shamal.m_nError != 0) return CancelAfterFailure();
        // A line of any non-zero kind is sent with its discounted price and value.
        const bool discounted = line.nKind != 0;
        if (m_Shamal.SaleLine(name, slot, discounted ? line.dDiscPrice : line.dPrice, line.dQuantity,
                              FieldText(line.szUnit), line.nQtyFormat, discounted ? line.dDiscValue : line.dValue,
                              false) != 1)
            return CancelAfterFailure();
        // The deposits that waited go out as one amount right after the first sale.
        if (!saleSent && deposits > 0.0) {
            if (m_Shamal.DepositAmount(deposits) != 1) return CancelAfterFailure();
            deposits = 0.0;
        }
        saleSent = true;
    }
    // A receipt of packaging only: the deposits go out as one.
    if (!saleSent && deposits > 0.0 && m_Shamal.DepositAmount(deposits) != 1) return CancelAfterFailure();
    return 1;
}

int CFS_FPRN::PrintItem(int, const FPrnItem* item) {
    // The rates come from OpenBill's status read, so PrintItem sends nothing to the printer before
    // the line itself.
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);

    if (item->dPackaging != 0.0) {
        switch (item->nKind) {
            // Deposits of kinds 10 and 12 go out at once; a refusal is reported, but the job still
            // returns 1.
            case kPackagingDeposit:
            case kPackagingIssued:
                if (m_Shamal.DepositAmount(item->dPackaging) != 1) FailureReport();
                return 1;
            case kPackagingReturned:
                // Returned packaging waits for EndBill; once 256 lines are kept, the job returns 0
                // and the line is not stored.
                if (m_nShamalKept >= kKeptLines) return 0;
                m_ShamalKept[m_nShamalKept++] = *item;
                m_bShamalKept11 = 1;
                return 1;
            // Kind 13 is accepted without sending anything; a packaging line of any other kind is
            // refused.
            case kPackagingTaken: return 1;
            default: return 0;
        }
    }
    const int slot = m_Shamal.FindVatSlot(item->dVatRate, rates);
    // Unlike OpenBill, this always uses the discounted price and value, whatever the kind.
    if (m_Shamal.SaleLine(name, slot, item->dDiscPrice, item->dQuantity, FieldText(item->szUnit), item->nQtyFormat,
                          item->dDiscValue, IsVoidedLine(item->nKind)) != 1) {
        // Done all the same: the error stays for the host and the receipt stays open.
        FailureReport();
        return 1;
    }
    // Only lines the printer accepted are counted.
    ++m_nItemCount;
    return 1;
}

// Amounts 3-5 become further payments 1-3, and slot 4 stays 0, so form digit 5 is never sent from
// here.
void CFS_FPRN::FurtherPayments(const FPrnBillTotals& totals, double (&further)[5]) {
    const auto amount = TotalsAmounts(totals);
    further[0] = amount[3];
    further[1] = amount[4];
    further[2] = amount[5];
    further[3] = 0.0;
    further[4] = 0.0;
    // When amounts 2-5 are all zero, amount 0 fills the fifth slot: amounts {40, x, 0, 0, 0, 0}
    // give {0, 0, 0, 0, 40}, one "%g" with form digit 4. When the payment name is exactly
    // "przelew" and amount 3 is non-zero, that amount moves from slot 1 to slot 5, so it is sent
    // with form digit 4 instead of 1.
    if (amount[2] == 0.0 && amount[3] == 0.0 && amount[4] == 0.0 && amount[5] == 0.0) {
        further[4] = amount[0];
    } else if (FieldText(totals.szPaymentName) == "przelew" && amount[3] != 0.0) {
        further[4] = amount[3];
        further[0] = 0.0;
    }
}

int CFS_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    // Amount 1 is the sum handed to both close commands.
    const double due = totals->dAmount[1];
    double further[5];
    FurtherPayments(*totals, further);

    const int kind = totals->nPaymentKind;
    // Only payment kinds 0, 2 and 4 pass; any other kind is refused before anything is sent, with
    // SHAMAL_UNEXPECTED as its error.
    if (kind != 0 && kind != 2 && kind != 4) {
        m_Shamal.m_nError = SHAMAL_UNEXPECTED;
        FailureReport();
        return 0;
    }
    // The payments go first; the close is sent only if every one of them was accepted.
    int closed = m_Shamal.SendPayments(further);
    if (closed == 1) {
        if (m_bInvoice) {
            const CChrArr texts[4] = {FieldText(footer->szLine[0]), FieldText(footer->szLine[1]),
                                      FieldText(footer->szLine[2]), FieldText(footer->szLine[3])};
            closed = m_Shamal.CloseInvoice(texts, FieldText(footer->szLine[4]), due, FieldText(totals->szCode));
        } else {
            closed = m_Shamal.CloseReceipt(due);
        }
    }
    // Returned packaging is printed only after a successful close, and only when amount 7 is
    // non-zero.
    if (closed == 1 && totals->dAmount[7] != 0.0) closed = ReturnedPackaging(totals->dAmount[7]);
    if (closed == 1) return 1;
    // A failure here is reported, but the receipt is not cancelled.
    FailureReport();
    return 0;
}

int CFS_FPRN::ReturnedPackaging(double amount) {
    // With kept kind-11 lines, each is printed from its own quantity, price and packaging value,
    // and `amount` goes unused. Otherwise a single line carries the total: amount 2.40 sends
    // quantity 1, price 2.40 and value 2.40.
    if (m_nShamalKept > 0 && m_bShamalKept11) {
        for (int i = 0; i < m_nShamalKept; ++i) {
            const FPrnItem& kept = m_ShamalKept[i];
            if (kept.nKind != kPackagingReturned || kept.dPackaging == 0.0) continue;
            if (m_Shamal.DepositLine(kept.dQuantity, kept.dPrice, kept.dPackaging) != 1) return 0;
        }
    } else if (m_Shamal.DepositLine(1.0, amount, amount) != 1) {
        return 0;
    }
    // Either branch ends the packaging printout with "%i".
    return m_Shamal.EndPackaging();
}

int CFS_FPRN::CancelBill(int) { return Result(m_Shamal.CancelReceipt()); }

// ---- queries ----

int CFS_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double preset[8];
    // -3 is what the caller sees for every rate when one of the reads below fails.
    for (double& rate : preset) rate = -3.0;
    CopyRates(*rates, preset);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);

    ShamalStatus info{};
    if (m_Shamal.ReadStatus(info) != 1) return Result(0);
    // Progress moves 10, 60, 100 through the three reads, with a 0.5 s pause after each step.
    Notify(FPRN_PROGRESS_TEXT, "", 10, 0);
    m_Shamal.Pause(0.5);
    CChrArr model;
    if (m_Shamal.ReadModel(model) != 1) return Result(0);
    Notify(FPRN_PROGRESS_TEXT, "", 60, 0);
    m_Shamal.Pause(0.5);
    CChrArr date;
    CChrArr time;
    if (m_Shamal.ReadDateTime(date, time) != 1) return Result(0);

    status->nStatus1 = 0;
    // Each text is converted from code page 852 and written with a width one less than its field's
    // size.
    CopyReplyText(status->szModel, model, sizeof status->szModel - 1);
    // info.Text holds up to 15 characters of status field 26, and nNumber holds the value of field
    // 24.
    CopyReplyText(status->szId[1], info.Text, sizeof status->szId[1] - 1);
    CopyReplyText(status->szId[3], date, sizeof status->szId[3] - 1);
    CopyReplyText(status->szId[4], time, sizeof status->szId[4] - 1);
    status->nValue[0] = info.nNumber;
    // No reply field carries the flags these would hold.
    status->nCounter[1] = 0;
    status->nCounter[2] = 0;
    // The read rates are copied last, over the -3 preset.
    CopyRates(*rates, info.dRates);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    m_Shamal.Pause(0.5);
    return 1;
}

int CFS_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double preset[8];
    for (double& rate : preset) rate = -3.0;
    CopyRates(*rates, preset);
    ShamalStatus info{};
    if (m_Shamal.ReadStatus(info) != 1) return Result(0);
    CopyRates(*rates, info.dRates);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CFS_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    ShamalStatus info{};
    if (m_Shamal.ReadStatus(info) != 1) return Result(0);
    for (int i = 0; i < count; ++i) {
        // Every slot is resolved and written into the caller's entries before any name is sent, so
        // an unmatched rate stops the job with nothing programmed.
        entries[i].nSlot = m_Shamal.FindVatSlot(entries[i].dVatRate, info.dRates);
        if (m_Shamal.m_nError != 0) return Result(0);
    }
    // The list is always ended, also after a refused name; the first refusal is the result.
    int result = m_Shamal.PluBegin();
    int error = m_Shamal.m_nError;
    for (int i = 0; i < count && result == 1; ++i) {
        const CChrArr name = FieldText(entries[i].szName);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(CChrArr("Nazwa - ") + name), Percent(i, count), 0);
        result = m_Shamal.PluName(name, entries[i].nSlot);
        error = m_Shamal.m_nError;
    }
    // PluEnd is sent even when PluBegin failed; its reply overwrites m_nError, which is why the
    // earlier error was saved.
    const int ended = m_Shamal.PluEnd();
    if (result == 1 && ended != 1) {
        result = 0;
        error = m_Shamal.m_nError;
    }
    // The error of the first failure is put back so that Result reports it rather than PluEnd's.
    m_Shamal.m_nError = error;
    return Result(result);
}

// ---- reports and other documents ----

int CFS_FPRN::Report(int, const FPrnReportRequest* request) {
    // An unknown kind returns 0 without going through Result, so the driver's error is left unset.
    m_Shamal.m_nError = 0;
    switch (request->nKind) {
        case 0: return Result(m_Shamal.DailyReport(FieldText(request->szFrom)));
        // Kinds 1 and 3 are the same periodic call with types 6 and 7, which select "'d" and "'e".
        case 1: return Result(m_Shamal.PeriodicReport(6, FieldText(request->szFrom), FieldText(request->szTo)));
        case 2: return Result(m_Shamal.NumberReport(request->nFrom, request->nTo));
        case 3: return Result(m_Shamal.PeriodicReport(7, FieldText(request->szFrom), FieldText(request->szTo)));
        // Kinds 7 and 8 map to OtherReport types 8 and 9.
        case 7: return Result(m_Shamal.OtherReport(8));
        case 8: return Result(m_Shamal.OtherReport(9));
        default: return 0;
    }
}

int CFS_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    m_Shamal.m_nError = 0;
    switch (request->nKind) {
        case 1: return Result(m_Shamal.CashInOut(1, request->dAmount));
        case 2: return Result(m_Shamal.CashInOut(2, request->dAmount));
        // Kinds 10 and 11 log the cashier in and out, using text fields 1 and 3.
        case 10: return Result(m_Shamal.CashierLogin(true, FieldText(request->szText1), FieldText(request->szText3)));
        case 11: return Result(m_Shamal.CashierLogin(false, FieldText(request->szText1), FieldText(request->szText3)));
        default: return 0;
    }
}

int CFS_FPRN::OpenDrawer(int) { return Result(m_Shamal.Drawer(false)); }

// Code 1 sends the "+k" drawer command, code 2 ends an article-name list as CheckPLU does, code 10
// does the same as OpenDrawer, and any other code returns 0.
int CFS_FPRN::ToDo(int, int n) {
    switch (n) {
        case 1: return Result(m_Shamal.Drawer(true));
        case 2: return Result(m_Shamal.PluEnd());
        case 10: return Result(m_Shamal.Drawer(false));
        default: return 0;
    }
}

// Always 0: no programming request is sent.
int CFS_FPRN::Pgm(int, int, const FPrnPgmData*) { return 0; }
