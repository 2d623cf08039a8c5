#include "printers/tpline/tl_fprn.h"

#include <cmath>

#include "core/fprn_record_helpers.h"

namespace {

constexpr int kPackagingFirst = 10;
constexpr int kPackagingLast = 13;

// An amount as the printer counts it: the whole hundredths it is sent as. Amounts are weighed
// against each other in these, or a payment equal to the total but a hair below it in binary would
// send a close after the payment already closed the receipt, and a printed receipt would read failed.
double Hundredths(double amount) { return std::trunc(amount * 100.0 + 0.1); }

bool IsDiscountLine(int kind) { return kind >= FPRN_LINE_DISCOUNT_AMOUNT && kind <= FPRN_LINE_MARKUP_PERCENT; }

// A status text: at most 15 characters and a NUL.
template <std::size_t N>
void CopyStatusText(char (&field)[N], const CChrArr& text) {
    static_assert(N >= 16);
    CopyToBuffer(field, text, 15);
}

}  // namespace

CTL_FPRN::~CTL_FPRN() {
    StopAndJoin();
    m_TpLine.CloseTraceLog();
}

std::string CTL_FPRN::ErrorText(int code) { return CTpLine::ErrorText(code); }

int CTL_FPRN::Result(int result) {
    if (result != 1) TakeError(m_TpLine.m_nError);
    return result;
}

int CTL_FPRN::Abandon() {
    // The notice carries the code the job ends with: a refusal or an acknowledgement with a wrong
    // echo names no reason of the protocol's, and the job reads the generic failure for it.
    TakeError(m_TpLine.m_nError != 0 ? m_TpLine.m_nError : FPRN_GENERIC_ERROR);
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_TpLine.Pause(2.0);
    m_TpLine.AbandonReceipt();
    return 0;
}

// ---- link ----

int CTL_FPRN::LinkUp(int port, bool attach) {
    m_TpLine.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    return Result(attach ? m_TpLine.Attach(port) : m_TpLine.Open(port));
}

int CTL_FPRN::Open(int port, const FPrnConfig*) { return LinkUp(port, false); }

int CTL_FPRN::Reopen(int port, const FPrnConfig*) { return LinkUp(port, true); }

int CTL_FPRN::Close(int) {
    m_TpLine.COstrelECR::Close();
    return 1;
}

// ---- receipt ----

int CTL_FPRN::SendLine(const FPrnItem& line, const CChrArr& name, const double (&rates)[8]) {
    const int slot = m_TpLine.FindVatSlot(line.dVatRate, rates);
    if (m_TpLine.m_nError != 0) return Abandon();
    if (IsVoidedLine(line.nKind)) return m_TpLine.VoidItem() == 1 ? 1 : Abandon();
    if (m_TpLine.SellItem(name, slot, line.dPrice, line.dQuantity) != 1) return Abandon();
    if (IsDiscountLine(line.nKind) && m_TpLine.Discount(line.nKind, line.dDiscount) != 1) return Abandon();
    return 1;
}

int CTL_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader*) {
    m_TpLine.m_nError = 0;
    if (count <= 0 || !lines) return 0;
    double rates[8];
    if (m_TpLine.ReadVatRates(rates) != 1) return Result(0);
    SetVatRates(rates);
    if (m_TpLine.OpenReceipt() != 1) return Abandon();
    for (int i = 1; i <= count; ++i) {
        const FPrnItem& line = lines[i - 1];
        const CChrArr name = TakeLineName(line);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), i * 100 / count, 0);
        if (line.dPackaging != 0.0) continue;
        if (SendLine(line, name, rates) != 1) return 0;
    }
    return 1;
}

int CTL_FPRN::PrintItem(int, const FPrnItem* item) {
    m_TpLine.m_nError = 0;
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    if (item->dPackaging != 0.0) return item->nKind >= kPackagingFirst && item->nKind <= kPackagingLast ? 1 : 0;
    return SendLine(*item, name, rates);
}

int CTL_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter*) {
    m_TpLine.m_nError = 0;
    const auto a = TotalsAmounts(*totals);
    const int kind = totals->nPaymentKind;
    if (kind != 0) {
        if (m_TpLine.Subtotal() != 1) return Abandon();
        if (m_TpLine.Discount(kind, a[9]) != 1) return Abandon();
    }
    const double due = Hundredths(a[0]), cash = Hundredths(a[2]), form3 = Hundredths(a[3]), form4 = Hundredths(a[4]);
    bool paid = false;
    if (a[2] > 0.0) {
        if (m_TpLine.PayCash(a[2]) != 1) return Abandon();
        paid = true;
    }
    if (a[4] > 0.0 && cash < due) {
        if (m_TpLine.PayForm4(MakeBlanks(16), a[4]) != 1) return Abandon();
        paid = true;
    }
    if (a[3] > 0.0 && form4 + cash < due) {
        if (m_TpLine.PayForm3(MakeBlanks(10), MakeBlanks(21), a[3]) != 1) return Abandon();
        paid = true;
    }
    // Payments that cover the total close the receipt; without any payment sent it is closed
    // explicitly, never left open behind a success.
    if (paid && cash + form3 + form4 >= due) return 1;
    if (m_TpLine.CloseReceipt() != 1) return Abandon();
    return 1;
}

int CTL_FPRN::CancelBill(int) {
    // After a failed step of a whole receipt in one job this cancel only cleans up: the receipt was
    // abandoned already and the printer refuses. A refusal names no reason, so the failure's own code
    // (a damaged acknowledgement, a time-out) stays the job's.
    const bool cleanUp = m_nError != 0;
    const int result = m_TpLine.CancelReceipt();
    if (result != 1 && cleanUp && m_TpLine.m_nError == 0) return 0;
    return Result(result);
}

// ---- queries ----

int CTL_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double preset[8];
    for (double& rate : preset) rate = -3.0;
    CopyRates(*rates, preset);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);

    auto step = [this](int percent, double pause) {
        Notify(FPRN_PROGRESS_TEXT, "", percent, 0);
        if (pause > 0.0) m_TpLine.Pause(pause);
    };
    TpLineAnswer e{}, f{}, t{}, u{}, q{};
    CChrArr date, time;
    int p = 0, x = 0, r = 0;
    if (m_TpLine.Query('e', e) != 1) return Result(0);
    step(10, 1.0);
    if (m_TpLine.ReadClock(date, time) != 1) return Result(0);
    step(20, 0.0);
    if (m_TpLine.Query('f', f) != 1) return Result(0);
    step(30, 1.0);
    if (m_TpLine.ReadCounter(0, p) != 1) return Result(0);
    step(40, 0.0);
    if (m_TpLine.Query('T', t) != 1) return Result(0);
    step(50, 0.0);
    if (m_TpLine.Query('U', u) != 1) return Result(0);
    step(60, 0.0);
    if (m_TpLine.Query('Q', q) != 1) return Result(0);
    step(70, 1.0);
    if (m_TpLine.ReadCounter(2, x) != 1) return Result(0);
    step(80, 1.0);
    double read[8];
    const int ratesRead = m_TpLine.ReadVatRates(read);
    CopyRates(*rates, read);
    if (ratesRead != 1) return Result(0);
    step(90, 2.0);
    if (m_TpLine.ReadCounter(3, r) != 1) return Result(0);

    status->nStatus2 = f.nRaw[1];
    CopyStatusText(status->szId[0], t.Text);
    CopyStatusText(status->szId[1], u.Text);
    CopyStatusText(status->szId[2], u.Date);
    CopyStatusText(status->szId[3], date);
    CopyStatusText(status->szId[4], time);
    status->nValue[0] = e.nNumber[0];
    status->nValue[1] = e.nNumber[1];
    status->nValue[2] = q.nNumber[0];
    status->nValue[3] = f.nNumber[0];
    CopyStatusText(status->szText, e.Time);
    status->nCounter[0] = x;
    status->nCounter[1] = r;
    status->nCounter[2] = q.nRaw[0];
    status->nCounter[3] = p;
    status->nCounter[4] = f.nRaw[0];
    step(100, 1.0);
    return 1;
}

int CTL_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    for (double& rate : read) rate = -3.0;
    CopyRates(*rates, read);
    const int result = m_TpLine.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) return Result(0);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CTL_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    double rates[8];
    if (m_TpLine.ReadVatRates(rates) != 1) return Result(0);
    // The printer keeps no article list this driver could check: the slots are the whole answer,
    // and the job reports failure (with 103 when an entry has no slot).
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = m_TpLine.FindVatSlot(entries[i].dVatRate, rates);
        if (m_TpLine.m_nError != 0) break;
    }
    return Result(0);
}

// ---- reports and other documents ----

int CTL_FPRN::Report(int, const FPrnReportRequest* request) {
    m_TpLine.m_nError = 0;
    switch (request->nKind) {
        case 0: return Result(m_TpLine.Report(6));
        case 1: return Result(m_TpLine.ReportByDates(FieldText(request->szFrom), FieldText(request->szTo)));
        case 2: return Result(m_TpLine.ReportByNumbers(8, request->nFrom, request->nTo));
        case 3: return Result(m_TpLine.ReportByNumbers(9, request->nFrom, request->nTo));
        case 4: return Result(m_TpLine.Report(10));
        case 5: return Result(m_TpLine.Report(11));
        case 6: return Result(m_TpLine.Report(12));
        default: return Result(0);
    }
}

int CTL_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    m_TpLine.m_nError = 0;
    const int kind = request->nKind;
    if (kind != FPRN_NOFISC_CASH_IN && kind != FPRN_NOFISC_CASH_OUT) return Result(0);
    return Result(
        m_TpLine.CashInOut(kind, request->dAmount, FieldText(request->szText1), FieldText(request->szLine[0])));
}

int CTL_FPRN::OpenDrawer(int) { return Result(m_TpLine.OpenDrawer()); }

int CTL_FPRN::ToDo(int, int n) {
    m_TpLine.m_nError = 0;
    switch (n) {
        case 1: return Result(m_TpLine.PlainCommand(0x81));
        case 3: return Result(m_TpLine.PlainCommand(0x80));
        case 4: return Result(m_TpLine.AbandonReceipt());
        default: return Result(0);
    }
}

int CTL_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    m_TpLine.m_nError = 0;
    switch (n) {
        case 2: return Result(m_TpLine.SetTime(FieldText(data->szText2)));
        case 3: return Result(m_TpLine.SetDate(FieldText(data->szText1)));
        case 4: return Result(m_TpLine.SetValue4(data->nValue2));
        case 5: return Result(m_TpLine.SetValue2(data->nValue3));
        case 9: return Result(m_TpLine.SetSwitch(data->nValue6));
        default: return Result(0);
    }
}
