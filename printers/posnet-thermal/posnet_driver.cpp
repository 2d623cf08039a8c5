/*
 * Connects the host's printer-driver calls to the Posnet thermal printer object m_rPosnet. Each
 * operation calls one or more printer methods; on failure, CopyError moves the printer's m_nError
 * into the driver's own error before 0 is returned. Helper methods convert the host's bill header,
 * footer and totals records into the buyer lines, footer lines and close records the printer
 * methods take. Progress and errors reach the host through Notify, and pauses run on the serial
 * link's clock.
 */
#include "printers/posnet-thermal/posnet_driver.h"

#include "core/fprn_record_helpers.h"

namespace {

constexpr unsigned kSmallDrawerDelayMs = 500;
constexpr unsigned kLongDrawerDelayMs = 1000;

}  // namespace

std::string CPosnetDriver::ErrorText(int code) { return CPosnetThermal::ErrorText(code); }

void CPosnetDriver::CopyError() { TakeError(m_rPosnet.m_nError); }

// Always returns 0, so callers can return its result directly. The error is copied and reported
// before CancelReceipt, so a cancel failure does not replace it, and the cancel's own result is
// ignored.
int CPosnetDriver::ReceiptFailure() {
    CopyError();
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    Delay(2.0);
    m_rPosnet.CancelReceipt();
    return 0;
}

// Models flagged bModeFirst must first be set to mode 0. A second attempt is made only when the
// first does not return 1.
bool CPosnetDriver::PrepareMode() {
    if (!Model().bModeFirst) return true;
    return m_rPosnet.SetMode(0) == 1 || m_rPosnet.SetMode(0) == 1;
}

// Without a serial link no time passes.
void CPosnetDriver::Delay(double seconds) {
    if (m_pSerial) m_pSerial->Delay(seconds);
}

// Three bands. Below 500 ms it tries at once, then after 0.5 s, then after 1 s more. From 500 to
// 999 ms it waits 0.5 s, tries, then waits 1 s and tries again. From 1000 ms up it makes one try
// after delay/1000 seconds, so 2500 gives 2.5 s. The last try's result is ignored.
void CPosnetDriver::DrawerAfterReceipt(int delayMs) {
    // A negative delay is no reason to wait for weeks: it counts as none.
    const unsigned delay = delayMs < 0 ? 0u : static_cast<unsigned>(delayMs);
    if (delay < kSmallDrawerDelayMs) {
        if (m_rPosnet.OpenDrawer() == 1) return;
        Delay(0.5);
        if (m_rPosnet.OpenDrawer() == 1) return;
        Delay(1.0);
        m_rPosnet.OpenDrawer();
    } else if (delay < kLongDrawerDelayMs) {
        Delay(0.5);
        if (m_rPosnet.OpenDrawer() == 1) return;
        Delay(1.0);
        m_rPosnet.OpenDrawer();
    } else {
        Delay(delay / 1000.0);
        m_rPosnet.OpenDrawer();
    }
}

void CPosnetDriver::BuyerLines(const FPrnBillHeader& header, CChrArr (&lines)[3]) {
    const auto kind = static_cast<unsigned>(header.nHeaderKind);
    for (unsigned i = 0; i < 3; ++i) lines[i] = kind >= i + 1 ? FieldText(header.szBuyer[i]) : CChrArr();
}

// nExtraLines works the same way: with 1, only the first footer line is filled.
void CPosnetDriver::FooterLines(const FPrnBillFooter& footer, CChrArr (&lines)[3]) {
    const auto extraLines = static_cast<unsigned>(footer.nExtraLines);
    for (unsigned i = 0; i < 3; ++i) lines[i] = extraLines >= i + 1 ? FieldText(footer.szLine[i]) : CChrArr();
}

void CPosnetDriver::FillCloseRecords(const FPrnBillTotals& totals, const FPrnBillFooter& footer,
                                     PosnetCloseTotals& closeTotals, PosnetCloseFooter& closeFooter) {
    const auto amount = TotalsAmounts(totals);
    // Both records are reset first, so fields not assigned here stay zero.
    closeTotals = PosnetCloseTotals{};
    closeTotals.dPaid = amount[2];
    closeTotals.dPayment1 = amount[3];
    closeTotals.dPayment2 = amount[4];
    closeTotals.dPayment3 = amount[5];
    closeTotals.dDeposit = amount[6];
    closeTotals.dDepositReturn = amount[7];
    closeTotals.dExtra = amount[8];
    closeFooter = PosnetCloseFooter{};
    closeFooter.nEnd1 = footer.nEnd1;
    closeFooter.nEnd2 = footer.nEnd2;
    closeFooter.nEnd3 = footer.nEnd3;
    closeFooter.nEnd4 = footer.nEnd4;
    closeFooter.nLineCount = footer.nExtraLines;
    for (int i = 0; i < 5; ++i) CopyToBuffer(closeFooter.szLine[i], FieldText(footer.szLine[i]), 63);
    for (int i = 0; i < 3; ++i) CopyToBuffer(closeFooter.szFormName[i], FieldText(footer.szLine[6 + i]), 63);
}

int CPosnetDriver::PackagingNumber(const CChrArr& name) {
    // Only the first six characters are parsed, in base 10. "000123..." gives 123, while any
    // result outside 1..9999 becomes 1.
    const int number = ParseInteger(name.Left(6), 10, 1);
    return number < 1 || number > 9999 ? 1 : number;
}

// ---- link ----

int CPosnetDriver::Close(int) {
    // Reports success whatever closing the printer link does.
    m_rPosnet.Close();
    return 1;
}

// ---- operations ----
// A command the printer refuses leaves no error code; a link or reply failure passes its code on
// to the host.

int CPosnetDriver::CancelBill(int) {
    if (m_rPosnet.CancelReceipt() == 1) return 1;
    CopyError();
    return 0;
}

int CPosnetDriver::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double preset[8];
    // Preset rates are copied first, so the host gets them even when a later step fails.
    PresetVatRates(preset);
    CopyRates(*rates, preset);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    if (!PrepareMode()) {
        CopyError();
        return 0;
    }
    PosnetStatusInfo info{};
    info.dStatusRates[7] = -3.0;  // the reply fills at most seven: the eighth stays unused
    if (ReadPrinterStatus(info) != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 10, 0);
    CChrArr model("POSNET DF-300");
    if (ReadModelName(model) != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 60, 0);
    AfterModelName();
    CChrArr date;
    CChrArr time;
    if (m_rPosnet.ReadClock(date, time) != 1) {
        CopyError();
        return 0;
    }
    CopyToBuffer(status->szModel, model, static_cast<int>(sizeof status->szModel) - 1);
    CopyToBuffer(status->szId[1], FieldText(info.szStatusText), 15);
    CopyToBuffer(status->szId[3], date, 15);
    CopyToBuffer(status->szId[4], time, 15);
    status->nValue[0] = info.nStatusNumber;
    // Each flag counts only when it equals 1. Fields 2 and 4 set give 1|4 = 5; nCounter[2] packs
    // the online, paper-out and mechanism-error flags the same way.
    status->nCounter[1] =
        (info.bStatusField2 == 1 ? 1 : 0) | (info.bStatusField3 == 1 ? 2 : 0) | (info.bStatusField4 == 1 ? 4 : 0);
    status->nCounter[2] =
        (info.nOnline == 1 ? 1 : 0) | (info.nPaperOut == 1 ? 2 : 0) | (info.nMechanismError == 1 ? 4 : 0);
    CopyRates(*rates, info.dStatusRates);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    Delay(1.0);
    return 1;
}

int CPosnetDriver::Report(int, const FPrnReportRequest* request) {
    const CChrArr from = FieldText(request->szFrom);
    const CChrArr to = FieldText(request->szTo);
    int result = 0;
    switch (request->nKind) {
        // An unknown kind returns 0 without copying an error, so the driver's previous error
        // stays.
        case 0: result = Model().bDatedDailyReport ? m_rPosnet.DailyReport(from) : m_rPosnet.SimpleReport(9); break;
        case 1: result = m_rPosnet.PeriodicReport(10, from, to); break;
        case 3: result = m_rPosnet.PeriodicReport(11, from, to); break;
        case 9: result = m_rPosnet.SimpleReport(12); break;
        default: return 0;
    }
    if (result != 1) CopyError();
    return result == 1 ? 1 : 0;
}

int CPosnetDriver::CheckPLU(int, FPrnPlu* entries, int count) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double rates[8];
    if (ReadRates(rates) != 1) {
        CopyError();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // Each entry's slot is found by matching its VAT rate against the rates just read. Any
        // printer error stops before the names are checked; entries already handled keep their new
        // slots.
        entries[i].nSlot = m_rPosnet.FindVatSlot(entries[i].dVatRate, rates);
        if (m_rPosnet.m_nError != 0) {
            CopyError();
            return 0;
        }
    }
    if (m_rPosnet.CheckItemNames(entries, count) == 1) return 1;
    CopyError();
    return 0;
}

int CPosnetDriver::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    const FPrnNoFiscRequest& r = *request;
    int result = 0;
    switch (r.nKind) {
        case FPRN_NOFISC_CASH_IN: result = m_rPosnet.CashInOut(2, r.dAmount); break;
        case FPRN_NOFISC_CASH_OUT: result = m_rPosnet.CashInOut(3, r.dAmount); break;
        case FPRN_NOFISC_SHIFT_REPORT:
            result = m_rPosnet.ShiftReport(FieldText(r.szText1), FieldText(r.szText2));
            break;
        case FPRN_NOFISC_CARD_SALE: result = m_rPosnet.PayByCard(0, r); break;
        // A refund is returned directly without CopyError; PayByCard answers kind 1 with 0 and the
        // printer error cleared.
        case FPRN_NOFISC_CARD_REFUND: return m_rPosnet.PayByCard(1, r) == 1 ? 1 : 0;
        case FPRN_NOFISC_PACKAGING_RETURN:
            result = m_rPosnet.PackagingReturnSlip(FieldText(r.szLine[0]), r.dAmount);
            break;
        case FPRN_NOFISC_CASH_OTHER: result = m_rPosnet.CashInOut(5, r.dAmount); break;
        case FPRN_NOFISC_CASHIER_LOGIN:
            result = m_rPosnet.CashierLogin(FieldText(r.szText1), FieldText(r.szText3));
            break;
        case FPRN_NOFISC_CASHIER_LOGOUT:
            result = m_rPosnet.CashierLogout(FieldText(r.szText1), FieldText(r.szText3));
            break;
        // Other kinds go to PrintOtherNoFisc, and its result is returned unchanged.
        default: return PrintOtherNoFisc(r);
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}

int CPosnetDriver::OpenDrawer(int) {
    if (m_rPosnet.OpenDrawer() == 1) return 1;
    CopyError();
    return 0;
}

int CPosnetDriver::ToDo(int, int n) {
    int result = 0;
    // Only n of 1, 4 and 5 run a command. Any other n returns 0 and leaves the driver's error as
    // it was.
    switch (n) {
        case 1: result = m_rPosnet.DCommandThree(); break;
        case 4: result = m_rPosnet.CancelReceipt(); break;
        case 5: result = m_rPosnet.DCommandFour(); break;
        default: return 0;
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}

int CPosnetDriver::Pgm(int, int n, const FPrnPgmData* data) {
    int result = 0;
    // Clock setting takes date and time text from szText1 and szText2. Unknown n returns 0 without
    // touching the error.
    switch (n) {
        case 1: result = m_rPosnet.SetClock(FieldText(data->szText1), FieldText(data->szText2)); break;
        case 6: result = m_rPosnet.SetLevel(data->nValue4); break;
        case 8: result = m_rPosnet.SetMode(data->nValue7); break;
        default: return 0;
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}
