#include "printers/posnet-thermal/pt_fprn.h"

#include "core/device_types.h"

#include <algorithm>
#include <iterator>

#include "core/cp1250_literal.h"

using namespace dl::literals;

namespace {

constexpr unsigned kSmallDrawerDelayMs = 500;
constexpr unsigned kLongDrawerDelayMs = 1000;

// The rates a status or VAT read starts from: slots 1-6 and 8 unused, slot 7 the one that lines
// select with the rate -1.
void PresetRates(double (&rates)[8]) {
    std::fill(std::begin(rates), std::end(rates), -3.0);
    rates[6] = -1.0;
}

void CopyRates(FPrnVatRates& out, const double (&rates)[8]) { std::copy(std::begin(rates), std::end(rates), out.dRate); }

// The host's line name is cut to 47 characters in the host's own record: the driver tells the
// host what the printer got.
CChrArr TakeLineName(const FPrnItem& line) {
    if (line.szName[47] != '\0') const_cast<FPrnItem&>(line).szName[47] = '\0';
    return FieldText(line.szName);
}

bool IsVoidedLine(int kind) { return kind >= 5 && kind <= 9; }

}  // namespace

CPT_FPRN::~CPT_FPRN() { StopAndJoin(); }

// The model number the device type selects; any other type that reaches the driver is model 1.
int CPT_FPRN::ModelOf(int deviceType) {
    const auto entry = LookupDeviceType(deviceType);
    return entry && entry->driver == DriverId::PT ? entry->nVariant : 1;
}

std::string CPT_FPRN::ErrorText(int code) { return CPosnetThermal::ErrorText(code); }

void CPT_FPRN::CopyError() {
    m_nError = m_Posnet.m_nError;
    m_strError = ErrorText(m_nError);
}

int CPT_FPRN::ReceiptFailure() {
    CopyError();
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    Delay(2.0);
    m_Posnet.CancelReceipt();
    return 0;
}

void CPT_FPRN::Delay(double seconds) {
    if (m_pSerial) m_pSerial->Delay(seconds);
}

bool CPT_FPRN::PrepareMode() {
    if (Model() != 9) return true;
    return m_Posnet.SetMode(0) == 1 || m_Posnet.SetMode(0) == 1;
}

int CPT_FPRN::PackagingLine(int line, double amount) {
    if (Model() == 4 || Model() == 12) return m_Posnet.PackagingSaleLineAt(line, amount);
    return m_Posnet.PackagingAmount(amount);
}

// ---- link ----

int CPT_FPRN::Open(int port, const FPrnConfig* config) {
    m_Posnet.m_pSerial = m_pSerial;
    m_Posnet.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    m_Posnet.m_bPadLines = (config->nOptions & FPRN_OPTION_FIXED_SALE_LINES) != 0;
    if (m_Posnet.Open(port, ModelOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Posnet.m_pSerial = m_pSerial;
    m_Posnet.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    if (m_Posnet.Attach(port, ModelOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::Close(int) {
    m_Posnet.Close();
    return 1;
}

// ---- receipt ----

int CPT_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    CChrArr buyer[3];
    const auto headerKind = static_cast<unsigned>(header->nHeaderKind);
    for (unsigned i = 0; i < 3; ++i)
        if (headerKind >= i + 1) buyer[i] = FieldText(header->szBuyer[i]);
    m_nItemCount = 0;
    int line = 0;
    if (count <= 0) return 0;

    if (!PrepareMode()) return 0;
    double rates[8];
    if (m_Posnet.ReadVatRates(rates) != 1) return 0;
    SetVatRates(rates);

    const int opened = header->nHeaderKind == 0 ? m_Posnet.BeginReceipt()
                                                : m_Posnet.BeginReceiptWithLines(buyer[0], buyer[1], buyer[2]);
    if (opened != 1) return ReceiptFailure();

    // Packaging lines before the first sale line wait for it: the printer wants a sale first.
    double pending = 0.0;
    bool salePrinted = false;
    for (int i = 0; i < count; ++i) {
        const FPrnItem& item = lines[i];
        const CChrArr name = TakeLineName(item);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), static_cast<int>(100.0 * (i + 1)) / count, 0);
        if (item.dPackaging != 0.0) {
            if (!salePrinted) {
                pending += item.dPackaging;
                continue;
            }
            if (PackagingLine(line + 1, item.dPackaging) != 1) return ReceiptFailure();
            if (Model() == 4 || Model() == 12) ++line;
            continue;
        }
        const int slot = m_Posnet.FindVatSlot(item.dVatRate, rates);
        ++line;
        if (m_Posnet.SaleLine(line, name, slot, item.dDiscPrice, item.dQuantity, FieldText(item.szUnit),
                              item.nQtyFormat, item.dDiscValue) != 1)
            return ReceiptFailure();
        if (!salePrinted && pending > 0.0) {
            if (PackagingLine(line + 1, pending) != 1) return ReceiptFailure();
            if (Model() == 4 || Model() == 12) ++line;
            pending = 0.0;
        }
        salePrinted = true;
    }
    if (!salePrinted && pending > 0.0) {
        if (PackagingLine(line + 1, pending) != 1) return ReceiptFailure();
        if (Model() == 4 || Model() == 12) ++line;
    }
    m_nItemCount = line;
    return 1;
}

int CPT_FPRN::PrintItem(int, const FPrnItem* item) {
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);

    int number = m_nItemCount;
    int sent = 0;
    if (item->dPackaging == 0.0) {
        number = m_nItemCount + 1;
        const int slot = m_Posnet.FindVatSlot(item->dVatRate, rates);
        sent = m_Posnet.SaleLine(IsVoidedLine(item->nKind) ? 0 : number, name, slot, item->dDiscPrice, item->dQuantity,
                                 FieldText(item->szUnit), item->nQtyFormat, item->dDiscValue);
    } else if (Model() == 9) {
        int packaging = ParseInteger(name.Left(6), 10, 1);
        if (packaging < 1 || packaging > 9999) packaging = 1;
        switch (item->nKind) {
            case 11: sent = m_Posnet.PackagingReturn(packaging, item->dQuantity, item->dPackaging); break;
            case 12: sent = m_Posnet.PackagingIssue(packaging, item->dQuantity, -item->dPackaging); break;
            case 13: sent = m_Posnet.PackagingReturn(packaging, item->dQuantity, -item->dPackaging); break;
            default: sent = m_Posnet.PackagingIssue(packaging, item->dQuantity, item->dPackaging); break;
        }
    } else {
        if (item->nKind >= 11 && item->nKind <= 13) return 1;  // returns are not printed on these models
        if (Model() == 4 || Model() == 12) {
            number = m_nItemCount + 1;
            sent = m_Posnet.PackagingSaleLineAt(number, item->dPackaging);
        } else {
            sent = m_Posnet.PackagingAmount(item->dPackaging);
        }
    }
    if (sent != 1) return ReceiptFailure();
    m_nItemCount = number;
    return 1;
}

int CPT_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    CChrArr lines[3];
    const auto extraLines = static_cast<unsigned>(footer->nExtraLines);
    for (unsigned i = 0; i < 3; ++i)
        if (extraLines >= i + 1) lines[i] = FieldText(footer->szLine[i]);

    const double* amount = totals->dAmount;
    PosnetCloseTotals closeTotals{};
    closeTotals.dPaid = amount[2];
    closeTotals.dPayment1 = amount[3];
    closeTotals.dPayment2 = amount[4];
    closeTotals.dPayment3 = amount[5];
    closeTotals.dDeposit = amount[6];
    closeTotals.dDepositReturn = amount[7];
    closeTotals.dExtra = amount[8];
    PosnetCloseFooter closeFooter{};
    closeFooter.nEnd1 = footer->nEnd1;
    closeFooter.nEnd2 = footer->nEnd2;
    closeFooter.nEnd3 = footer->nEnd3;
    closeFooter.nEnd4 = footer->nEnd4;
    closeFooter.nLineCount = footer->nExtraLines;
    for (int i = 0; i < 5; ++i) CopyToBuffer(closeFooter.szLine[i], FieldText(footer->szLine[i]), 63);
    for (int i = 0; i < 3; ++i) CopyToBuffer(closeFooter.szFormName[i], FieldText(footer->szLine[6 + i]), 63);

    const int model = Model();
    switch (model) {
        case 2: case 3: case 4: case 6: case 7: case 9: {
            const int kind = totals->nPaymentKind;
            if (kind != 0 && kind != 2 && kind != 4) return ReceiptFailure();
            break;
        }
        default:
            break;
    }

    // Models 4 and 12 print the refunded deposits as a packaging line and take the deposits into
    // the total.
    const auto depositTotal = [&](double& total) {
        total = amount[1];
        if (amount[6] > 0.0 || amount[7] > 0.0) {
            if (amount[7] > 0.0 && m_Posnet.PackagingSaleLine(amount[7]) != 1) return false;
            total = amount[1] + amount[6] - amount[7];
        }
        return true;
    };
    int closed = 0;
    switch (model) {
        case 2: case 6: case 7:
            closed = m_Posnet.CloseReceiptWithLines(amount[1], amount[2], 0, 0.0, lines[0], lines[1], lines[2]);
            break;
        case 3: case 9:
            closeTotals.dTotal = amount[1];
            closed = m_Posnet.ReceiptDiscount(closeTotals, closeFooter);
            break;
        case 4:
            if (!depositTotal(closeTotals.dTotal)) return ReceiptFailure();
            closed = m_Posnet.ReceiptDiscount(closeTotals, closeFooter);
            break;
        case 12: {
            double total = 0.0;
            if (!depositTotal(total)) return ReceiptFailure();
            closed = m_Posnet.CloseReceiptWithLines(total, amount[2], 0, 0.0, lines[0], lines[1], lines[2]);
            break;
        }
        default:
            closed = m_Posnet.CloseReceipt(amount[1], amount[2]);
            break;
    }
    if (closed != 1) return ReceiptFailure();
    if (footer->nOpenDrawer != 0) DrawerAfterReceipt(footer->nDrawerDelayMs);
    return 1;
}

void CPT_FPRN::DrawerAfterReceipt(int delayMs) {
    // A negative delay is no reason to wait for weeks: it counts as none.
    const unsigned delay = delayMs < 0 ? 0u : static_cast<unsigned>(delayMs);
    if (delay < kSmallDrawerDelayMs) {
        if (m_Posnet.OpenDrawer() == 1) return;
        Delay(0.5);
        if (m_Posnet.OpenDrawer() == 1) return;
        Delay(1.0);
        m_Posnet.OpenDrawer();
    } else if (delay < kLongDrawerDelayMs) {
        Delay(0.5);
        if (m_Posnet.OpenDrawer() == 1) return;
        Delay(1.0);
        m_Posnet.OpenDrawer();
    } else {
        Delay(delay / 1000.0);
        m_Posnet.OpenDrawer();
    }
}

int CPT_FPRN::CancelBill(int) {
    if (m_Posnet.CancelReceipt() == 1) return 1;
    CopyError();
    return 0;
}

// ---- queries and other operations ----
// A command the printer refuses leaves no error code; a link or reply failure passes its code on
// to the host.

int CPT_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double preset[8];
    PresetRates(preset);
    CopyRates(*rates, preset);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    if (!PrepareMode()) {
        CopyError();
        return 0;
    }
    PosnetStatusInfo info{};
    info.dStatusRates[7] = -3.0;  // the reply fills at most seven: the eighth stays unused
    if (m_Posnet.ReadPrinterStatus(info) != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 10, 0);
    CChrArr model("POSNET DF-300");
    if (Model() == 3 || Model() == 4 || Model() == 9) {
        if (m_Posnet.ReadVersion(model) != 1) {
            CopyError();
            return 0;
        }
    }
    Notify(FPRN_PROGRESS_TEXT, "", 60, 0);
    CChrArr date;
    CChrArr time;
    if (m_Posnet.ReadClock(date, time) != 1) {
        CopyError();
        return 0;
    }
    CopyToBuffer(status->szModel, model, static_cast<int>(sizeof status->szModel) - 1);
    CopyToBuffer(status->szId[1], FieldText(info.szStatusText), 15);
    CopyToBuffer(status->szId[3], date, 15);
    CopyToBuffer(status->szId[4], time, 15);
    status->nValue[0] = info.nStatusNumber;
    status->nCounter[1] = (info.bStatusField2 == 1 ? 1 : 0) | (info.bStatusField3 == 1 ? 2 : 0) |
                          (info.bStatusField4 == 1 ? 4 : 0);
    status->nCounter[2] = (info.nOnline == 1 ? 1 : 0) | (info.nPaperOut == 1 ? 2 : 0) |
                          (info.nMechanismError == 1 ? 4 : 0);
    CopyRates(*rates, info.dStatusRates);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    Delay(1.0);
    return 1;
}

int CPT_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    PresetRates(read);
    const int result = m_Posnet.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CPT_FPRN::Report(int, const FPrnReportRequest* request) {
    const CChrArr from = FieldText(request->szFrom);
    const CChrArr to = FieldText(request->szTo);
    int result = 0;
    switch (request->nKind) {
        case 0:
            result = (Model() == 3 || Model() == 9) ? m_Posnet.DailyReport(from) : m_Posnet.SimpleReport(9);
            break;
        case 1: result = m_Posnet.PeriodicReport(10, from, to); break;
        case 3: result = m_Posnet.PeriodicReport(11, from, to); break;
        case 9: result = m_Posnet.SimpleReport(12); break;
        default: return 0;
    }
    if (result != 1) CopyError();
    return result == 1 ? 1 : 0;
}

int CPT_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double rates[8];
    if (m_Posnet.ReadVatRates(rates) != 1) {
        CopyError();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = m_Posnet.FindVatSlot(entries[i].dVatRate, rates);
        if (m_Posnet.m_nError != 0) {
            CopyError();
            return 0;
        }
    }
    if (m_Posnet.CheckItemNames(entries, count) == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    const FPrnNoFiscRequest& r = *request;
    int result = 0;
    switch (r.nKind) {
        case FPRN_NOFISC_CASH_IN: result = m_Posnet.CashInOut(2, r.dAmount); break;
        case FPRN_NOFISC_CASH_OUT: result = m_Posnet.CashInOut(3, r.dAmount); break;
        case FPRN_NOFISC_SHIFT_REPORT: result = m_Posnet.ShiftReport(FieldText(r.szText1), FieldText(r.szText2)); break;
        case FPRN_NOFISC_CARD_SALE: result = m_Posnet.PayByCard(0, r); break;
        case FPRN_NOFISC_CARD_REFUND: return m_Posnet.PayByCard(1, r) == 1 ? 1 : 0;
        case FPRN_NOFISC_PACKAGING_RETURN:
            result = m_Posnet.PackagingReturnSlip(FieldText(r.szLine[0]), r.dAmount);
            break;
        case FPRN_NOFISC_CASH_OTHER: result = m_Posnet.CashInOut(5, r.dAmount); break;
        case FPRN_NOFISC_CASHIER_LOGIN: result = m_Posnet.CashierLogin(FieldText(r.szText1), FieldText(r.szText3)); break;
        case FPRN_NOFISC_CASHIER_LOGOUT:
            result = m_Posnet.CashierLogout(FieldText(r.szText1), FieldText(r.szText3));
            break;
        default: return 0;  // the form (4), kind 6 and unknown kinds are not served
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::OpenDrawer(int) {
    if (m_Posnet.OpenDrawer() == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::ToDo(int, int n) {
    int result = 0;
    switch (n) {
        case 1: result = m_Posnet.DCommandThree(); break;
        case 4: result = m_Posnet.CancelReceipt(); break;
        case 5: result = m_Posnet.DCommandFour(); break;
        default: return 0;
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    int result = 0;
    switch (n) {
        case 1: result = m_Posnet.SetClock(FieldText(data->szText1), FieldText(data->szText2)); break;
        case 6: result = m_Posnet.SetLevel(data->nValue4); break;
        case 8: result = m_Posnet.SetMode(data->nValue7); break;
        default: return 0;
    }
    if (result == 1) return 1;
    CopyError();
    return 0;
}
