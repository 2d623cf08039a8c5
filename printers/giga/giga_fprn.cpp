/*
 * Adapts the host's fiscal-printer driver calls to CGiga: opening the link, receipts, queries,
 * reports and programming. A receipt starts in OpenBill, which checks the printer, reads the nine
 * VAT rates, resets the running total and sends every sale line, holding back packaging lines.
 * Further lines arrive through PrintItem, and EndBill sends the payment and then the held
 * packaging. On the Farex variant a keep-alive runs between these calls; each call that uses the
 * port stops it first. Every failure goes through Result or FailureReport, which record the link
 * code, or 999999 when m_nError is 0.
 */
#include "printers/giga/giga_fprn.h"

#include <cmath>
#include <cstring>

#include "core/cp1250_literal.h"
#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

using namespace dl::literals;

namespace {

// Line kinds of deposit (10) and returned (11) packaging; they choose the kept flag and the
// command pair used in EndBill.
constexpr int kKindDeposit = 10;
constexpr int kKindReturned = 11;
constexpr int kGenericError = 999999;

CChrArr Trimmed(const CChrArr& text) { return TrimByte(text, ' '); }

// Truncates toward zero, so callers add their own 0.5 or 0.1 first; non-finite values and
// magnitudes of 9e15 or more give 0.
std::int64_t RoundedGrosze(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e15) return 0;
    return static_cast<std::int64_t>(std::trunc(v));
}

// Kinds 4 and 9 are both percent and markup kinds; none of the kinds one below a percent kind (1,
// 3, 6, 8) is a percent kind.
bool IsPercentKind(int kind) { return kind == 2 || kind == 4 || kind == 7 || kind == 9; }
bool IsMarkupKind(int kind) { return kind == 3 || kind == 4 || kind == 8 || kind == 9; }

// The amount is formatted with two decimals and its padding spaces trimmed.
CChrArr PackagingName(double amount) { return CChrArr("opak.zwr.=") + Trimmed(FormatDouble(amount, 11, 2)); }

}  // namespace

CGIGA_FPRN::~CGIGA_FPRN() {
    // The keep-alive writes to the serial link, which goes away with the library.
    StopPing();
    StopAndJoin();
}

std::string CGIGA_FPRN::ErrorText(int code) { return CGiga::ErrorText(code); }

// Passes the result through; only a result other than 1 records an error.
int CGIGA_FPRN::Result(int result) {
    if (result != 1) TakeError(m_Giga.m_nError != 0 ? m_Giga.m_nError : kGenericError);
    return result;
}

// Always records an error, even when m_nError is 0, then pauses the link 2 s when there is one.
void CGIGA_FPRN::FailureReport() {
    TakeError(m_Giga.m_nError != 0 ? m_Giga.m_nError : kGenericError);
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    if (m_pSerial) m_pSerial->Delay(2.0);
}

// Only the Farex variant gets the keep-alive.
void CGIGA_FPRN::StartPing() {
    if (m_Giga.m_bFarex) m_Ping.StartPing(m_Giga);
}

// The error is taken before command 37, so it reports the first failure and not the outcome of 37,
// which is ignored.
int CGIGA_FPRN::FailOpenBill() {
    FailureReport();
    m_Giga.Command(37);
    StartPing();
    return 0;
}

// ---- link ----

int CGIGA_FPRN::OpenLink(int port, const FPrnConfig* config, bool attach) {
    // The next job's preparation uses the port on this thread: the keep-alive must be gone first.
    const bool pinging = m_Ping.IsRunning() != 0;
    StopPing();
    m_Giga.m_pSerial = m_pSerial;
    if (!m_pSerial) return Result(0);
    // Saved so a failed reopen during an open receipt can restore it; a fresh link starts with the
    // same -3 marker the rate queries use.
    const double ninthRate = m_dNinthRate;
    m_dNinthRate = -3.0;
    const int deviceType = config ? config->nDeviceType : 0;
    const int farex = DriverVariant(deviceType, DriverId::GIGA, 0) == 1 ? 1 : 0;
    const int opened = attach ? m_Giga.Attach(port, farex) : m_Giga.Open(port, farex);
    // On success the keep-alive stays stopped; the new job restarts it.
    if (opened == 1) return 1;
    // The open receipt holds the port (a status read between two calls): it stays alive as before.
    if (pinging && m_Giga.m_nError == LINK_PORT_IN_USE) {
        m_dNinthRate = ninthRate;  // the receipt's lines still need it
        m_Ping.ResumePing();
    }
    return Result(0);
}

int CGIGA_FPRN::Open(int port, const FPrnConfig* config) { return OpenLink(port, config, false); }

int CGIGA_FPRN::Reopen(int port, const FPrnConfig* config) { return OpenLink(port, config, true); }

int CGIGA_FPRN::Close(int) {
    StopPing();
    m_Giga.COstrelECR::Close();
    return 1;
}

// ---- receipt ----

bool CGIGA_FPRN::DepositOnNextLine(const FPrnItem* lines, int count) {
    // A packaging line in first place has no sale line to ride on: it is kept instead.
    if (count > 0 && lines[0].dPackaging != 0.0) return false;
    // True only when some packaging line exists and each one follows a non-packaging line of equal
    // quantity: sale q2 then packaging q2 gives true, packaging q1 gives false.
    bool any = false;
    for (int i = 1; i < count; ++i) {
        if (lines[i].dPackaging == 0.0) continue;
        any = true;
        const FPrnItem& before = lines[i - 1];
        if (before.dPackaging != 0.0 || before.dQuantity != lines[i].dQuantity) return false;
    }
    return any;
}

CGIGA_FPRN::LineDiscount CGIGA_FPRN::DiscountRule(const FPrnItem& line) {
    // For a percent discount this is the discount in grosze: quantity 2, price 10.00, discount 5
    // give 100; a negative discount gives the same positive magnitude.
    const double v = line.dQuantity * line.dPrice * line.dDiscount;
    const std::int64_t computed = RoundedGrosze(line.dDiscount >= 0.0 ? v + 0.5 : 0.5 - v);
    const int kind = line.nKind;
    // For a markup the discounted value exceeds the plain one, so the difference is taken the
    // other way round to stay positive.
    const double difference = IsMarkupKind(kind) ? line.dDiscValue - line.dValue : line.dValue - line.dDiscValue;
    // Example: value 20.00 and discounted value 19.00 give 100.1, truncated to 100, matching the
    // computed 100, so the percent is kept.
    const std::int64_t fromValues = RoundedGrosze(difference * 100.0 + 0.1);
    if (IsPercentKind(kind)) {
        if (fromValues == computed) return {kind, line.dDiscount, computed};
        // The percent does not give the line's own values: send the amount they differ by.
        return {kind - 1, difference, fromValues};
    }
    return {kind, line.dDiscount, fromValues};
}

int CGIGA_FPRN::SendLine(const FPrnItem& line, int slot, double deposit, bool voided) {
    const CChrArr name = TakeLineName(line);
    const CChrArr unit = FieldText(line.szUnit);
    // The Giga variant gets no discount command: its line carries the already discounted price and
    // value.
    const double discount = m_Giga.m_bFarex ? line.dDiscount : 0.0;
    auto send = [&](double price, double value) {
        return voided ? m_Giga.VoidLine(name, slot, price, line.dQuantity, unit, deposit, value)
                      : m_Giga.SaleLine(name, slot, price, line.dQuantity, unit, deposit, value);
    };
    if (discount == 0.0) {
        // A 0.1 s pause precedes every line sent.
        m_pSerial->Delay(0.1);
        return send(line.dDiscPrice, line.dDiscValue);
    }
    const LineDiscount rule = DiscountRule(line);
    m_pSerial->Delay(0.1);
    if (send(line.dPrice, line.dValue) != 1) return 0;
    // The total follows the printer: it moves only when the discount was taken.
    if (m_Giga.Discount(rule.dValue, rule.nKind) != 1) return 0;
    m_Giga.AdjustTotal(rule.nTotal, rule.nKind);
    return 1;
}

int CGIGA_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    // Per-receipt state is cleared before the empty check, so a refused empty receipt leaves no
    // kept lines behind.
    m_nKept = 0;
    m_bKeptKind10 = 0;
    m_bKeptKind11 = 0;
    m_bDepositOnNextLine = 0;
    if (count <= 0) return Result(0);
    m_bDepositOnNextLine = DepositOnNextLine(lines, count) ? 1 : 0;

    if (m_Giga.m_bFarex) {
        int state = 0;
        // One retry after a 2 s pause before the state read is reported as a failure.
        if (m_Giga.ReadPrinterState(state) != 1) {
            m_pSerial->Delay(2.0);
            if (m_Giga.ReadPrinterState(state) != 1) {
                FailureReport();
                return 0;
            }
        }
        if (state != 0) {
            // States 1 and 5 map to 1016, 2 to 4 map to 1010, any other nonzero state to 1255; no
            // cancel or keep-alive follows.
            const int code = state == 1 || state == 5 ? 1016 : state >= 2 && state <= 4 ? 1010 : 1255;
            TakeError(code);
            Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, code);
            m_pSerial->Delay(2.0);
            return 0;
        }
    }

    double rates[9];
    if (m_Giga.ReadVatRates(rates) != 1) {
        FailureReport();
        StartPing();
        return 0;
    }
    // The ninth rate is kept here because the host's rate table holds eight; PrintItem rebuilds
    // the nine from both.
    m_dNinthRate = rates[8];
    double eight[8];
    std::memcpy(eight, rates, sizeof eight);
    SetVatRates(eight);

    // The buyer text is sent only on Farex, for header kinds 1 and 2 with at least 10 characters;
    // its result is ignored.
    if (m_Giga.m_bFarex && (header->nHeaderKind == 1 || header->nHeaderKind == 2)) {
        const CChrArr buyer = FieldText(header->szBuyer[1]);
        if (buyer.GetLength() >= 10) m_Giga.HeaderText(buyer);
    }
    m_Giga.ResetTotal();

    for (int i = 0; i < count; ++i) {
        const FPrnItem& line = lines[i];
        // Computed in 64 bits; three lines report 33, 66 and 100.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(TakeLineName(line)), static_cast<int>(100LL * (i + 1) / count), 0);
        if (line.dPackaging != 0.0) {
            if (m_bDepositOnNextLine) continue;  // its amount went out with the sale line before it
            if (m_nKept >= kKeptLines) {
                // Zeroed so a full store reports the generic code.
                m_Giga.m_nError = 0;
                return FailOpenBill();
            }
            m_KeptLines[m_nKept] = line;
            // Every packaging line kept here is stored as a deposit, whatever its own kind.
            m_KeptLines[m_nKept].nKind = kKindDeposit;
            ++m_nKept;
            m_bKeptKind10 = 1;
            continue;
        }
        const int slot = m_Giga.FindVatSlot(line.dVatRate, rates);
        // Unlike PrintItem, a rate not among the nine slots fails the whole receipt.
        if (slot == 0) return FailOpenBill();
        double deposit = 0.0;
        // The deposit rides on the sale line only when the next line is its packaging line.
        if (m_bDepositOnNextLine && i + 1 < count && lines[i + 1].dPackaging != 0.0) deposit = lines[i + 1].dPackaging;
        if (SendLine(line, slot, deposit, false) != 1) return FailOpenBill();
    }
    // Command 39 follows only receipts of two or more lines, after a 1 s pause.
    if (count >= 2) {
        m_pSerial->Delay(1.0);
        if (m_Giga.Command(39) != 1) return FailOpenBill();
    }
    StartPing();
    return 1;
}

int CGIGA_FPRN::PrintItem(int, const FPrnItem* item) {
    StopPing();
    double rates[9];
    double eight[8];
    // The nine rates are rebuilt from the eight the host holds plus the ninth saved by OpenBill.
    GetVatRates(eight);
    std::memcpy(rates, eight, sizeof eight);
    rates[8] = m_dNinthRate;
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(TakeLineName(*item)), 50, 0);

    if (item->dPackaging != 0.0) {
        if (m_nKept >= kKeptLines) {
            m_Giga.m_nError = 0;
            return Result(0);
        }
        // Packaging lines of other kinds are dropped yet reported as done.
        if (item->nKind == kKindDeposit || item->nKind == kKindReturned) {
            m_KeptLines[m_nKept++] = *item;
            (item->nKind == kKindDeposit ? m_bKeptKind10 : m_bKeptKind11) = 1;
        }
        return 1;
    }
    const int slot = m_Giga.FindVatSlot(item->dVatRate, rates);  // not found: slot 0, the printer decides
    if (SendLine(*item, slot, 0.0, IsVoidedLine(item->nKind)) != 1) {
        // Done all the same: the error stays for the host and the receipt stays open.
        FailureReport();
        return 1;
    }
    // Counts only lines the printer accepted.
    ++m_nItemCount;
    return 1;
}

GigaPayment CGIGA_FPRN::PaymentRecord(const FPrnBillTotals& totals, const FPrnBillFooter& footer) const {
    const double* a = totals.dAmount;
    GigaPayment pay{};
    pay.dDue = a[1];
    pay.dCash = a[2];
    pay.dFurther[0] = a[3];
    pay.Names[0] = FieldText(footer.szLine[6]);
    pay.dFurther[1] = a[4];
    pay.Names[1] = FieldText(footer.szLine[7]);
    pay.dFurther[2] = a[5];
    pay.Names[2] = FieldText(footer.szLine[8]);
    const CChrArr paymentName = FieldText(totals.szPaymentName);
    // With no cash and no further amount, the whole of amount 0 is paid as the fifth form under
    // the receipt's payment name.
    if (a[2] == 0.0 && a[3] == 0.0 && a[4] == 0.0 && a[5] == 0.0) {
        pay.dFurther[4] = a[0];
        pay.Names[4] = paymentName;
    } else if (paymentName == "przelew" && a[3] != 0.0) {
        pay.dFurther[4] = a[3];
        pay.Names[4] = paymentName;
        pay.dFurther[0] = 0.0;
    }
    // Deposits already sent with their sale lines are not paid again.
    pay.dPackaging[0] = m_bDepositOnNextLine ? 0.0 : a[6];
    pay.dPackaging[1] = a[7];
    return pay;
}

int CGIGA_FPRN::KeptPackaging(int kind, double amount, int lineCommand, int endCommand) {
    const unsigned char kept = kind == kKindDeposit ? m_bKeptKind10 : m_bKeptKind11;
    int result = 1;
    // Kept lines of this kind are sent one by one at their own price, quantity and unit; otherwise
    // one line for the whole amount at quantity 1. Sending stops at the first failure.
    if (m_nKept > 0 && kept) {
        for (int i = 0; i < m_nKept && result == 1; ++i) {
            const FPrnItem& line = m_KeptLines[i];
            if (line.nKind != kind || line.dPackaging == 0.0) continue;
            result = m_Giga.PackagingLine(lineCommand, PackagingName(line.dPrice), line.dPrice, line.dQuantity,
                                          FieldText(line.szUnit));
        }
    } else {
        result = m_Giga.PackagingLine(lineCommand, PackagingName(amount), amount, 1.0, CChrArr("opk."));
    }
    // The closing command is sent only when every packaging line was accepted.
    if (result == 1) result = m_Giga.Command(endCommand);
    if (result == 1) return 1;
    FailureReport();
    return 0;
}

int CGIGA_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    StopPing();
    const GigaPayment pay = PaymentRecord(*totals, *footer);
    const int kind = totals->nPaymentKind;
    // Only payment kinds 0, 2 and 4 are handled; others fail with the generic code.
    if (kind != 0 && kind != 2 && kind != 4) {
        m_Giga.m_nError = 0;
        FailureReport();
        return 0;
    }
    const CChrArr code = Trimmed(FieldText(totals->szCode));
    // At most six footer lines are checked; the code is printed once, for the first one marked 60,
    // and needs at least two characters.
    const int lines = footer->nExtraLines < 6 ? footer->nExtraLines : 6;
    for (int i = 0; i < lines; ++i) {
        if (footer->nLineCode[i] != 60 || code.GetLength() < 2) continue;
        m_Giga.FooterText(code);
        break;
    }
    if (m_Giga.Payment(pay) != 1) {
        FailureReport();
        return 0;
    }
    const double* a = totals->dAmount;
    // Returned packaging (commands 96 and 97) goes before deposits (84 and 85); deposits sent with
    // their sale lines are skipped.
    if (a[7] != 0.0 && KeptPackaging(kKindReturned, a[7], 96, 97) != 1) return 0;
    if (a[6] != 0.0 && !m_bDepositOnNextLine && KeptPackaging(kKindDeposit, a[6], 84, 85) != 1) return 0;
    return 1;
}

int CGIGA_FPRN::CancelBill(int) {
    StopPing();
    return Result(m_Giga.Command(37));
}

// ---- queries ----

int CGIGA_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double eight[8];
    // The rates are preset to -3 so that a failed read leaves the host this marker rather than
    // stale rates.
    for (double& r : eight) r = -3.0;
    CopyRates(*rates, eight);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double nine[9];
    int state = 0;
    GigaStatusRecord record{};
    // The three reads run in this order and stop at the first failure.
    if (m_Giga.ReadVatRates(nine) != 1 || m_Giga.ReadPrinterState(state) != 1 || m_Giga.ReadStatusRecord(record) != 1)
        return Result(0);
    CopyTerminated(status->szModel, m_Giga.m_bFarex ? "FAREX FLEX DF-01" : "ELEMIS GIGA", sizeof status->szModel);
    status->nStatus1 = record.nState;
    status->szId[1][0] = '\0';
    CopyTerminated(status->szId[3], record.szDate, sizeof status->szId[3]);
    CopyTerminated(status->szId[4], record.szTime, sizeof status->szId[4]);
    status->nValue[0] = record.nNumber;
    for (int i = 1; i <= 4; ++i) status->nCounter[i] = 0;
    // Only the first eight rates reach the host.
    std::memcpy(eight, nine, sizeof eight);
    CopyRates(*rates, eight);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CGIGA_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    double eight[8];
    for (double& r : eight) r = -3.0;
    CopyRates(*rates, eight);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double nine[9];
    if (m_Giga.ReadVatRates(nine) != 1) return Result(0);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    std::memcpy(eight, nine, sizeof eight);
    CopyRates(*rates, eight);
    return 1;
}

int CGIGA_FPRN::CheckPLU(int, FPrnPlu*, int) {
    // Zeroed so the refusal reports the generic code; the printer is not asked.
    m_Giga.m_nError = 0;
    return Result(0);
}

// ---- reports and other documents ----

int CGIGA_FPRN::Report(int, const FPrnReportRequest* request) {
    // Cleared first so a refusal or an unsupported kind reports the generic code rather than a
    // stale one.
    m_Giga.m_nError = 0;
    const CChrArr from = FieldText(request->szFrom);
    const CChrArr to = FieldText(request->szTo);
    switch (request->nKind) {
        case 0: return Result(m_Giga.Report(5));
        case 1: return Result(m_Giga.ReportByDates(from, to, 6));
        case 2: return Result(m_Giga.ReportByNumbers(request->nFrom, request->nTo));
        case 3: return Result(m_Giga.ReportByDates(from, to, 7));
        case 6: return Result(m_Giga.Report(16));
        case 7: return Result(m_Giga.Report(8));
        case 8: return Result(m_Giga.Report(9));
        case 9: return Result(m_Giga.Report(15));
        default: return Result(0);
    }
}

int CGIGA_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    m_Giga.m_nError = 0;
    // Only kinds 1 and 2 are passed on, as the kind of the cash movement.
    if (request->nKind == 1 || request->nKind == 2) return Result(m_Giga.CashInOut(request->nKind, request->dAmount));
    return Result(0);
}

int CGIGA_FPRN::OpenDrawer(int) { return Result(m_Giga.Command(82)); }

int CGIGA_FPRN::ToDo(int, int n) {
    m_Giga.m_nError = 0;
    switch (n) {
        case 2:
            // A 1 s pause separates command 39 from command 37, which runs only when 39 was
            // accepted.
            if (m_Giga.Command(39) != 1) return Result(0);
            m_pSerial->Delay(1.0);
            return Result(m_Giga.Command(37));
        case 10: return Result(m_Giga.Command(82));
        default: return Result(0);
    }
}

int CGIGA_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    // Case 4 programs text from the first data line; case 5 programs only the two numbers.
    m_Giga.m_nError = 0;
    switch (n) {
        case 4: return Result(m_Giga.ProgramText(data->nValue2, data->nValue3, FieldText(data->szLine[0])));
        case 5: return Result(m_Giga.ProgramNumber(data->nValue2, data->nValue3));
        default: return Result(0);
    }
}
