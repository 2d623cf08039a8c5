/*
 * Adapts the host's fiscal-printer calls to the CDravoDF protocol object m_Dravo, which holds the
 * link, the model option and the last error. Open chooses between the serial link and a library
 * TCP session from the configuration. The receipt runs OpenBill, any PrintItem calls, then EndBill
 * or CancelBill, with VAT rates, kept packaging returns, the invoice flag and the NIP and code
 * lines carried between them in members. Receipt steps report failures through Fail or
 * FailAndCancel, and service operations pass their result through Result, which copies the
 * protocol's error on anything but 1.
 */
#include "printers/dravo/dravo_fprn.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

namespace {

// The configuration's connection kind that selects the library TCP session.
constexpr int kTcpConnection = 11;

// 1 for the DF models (the variant of types 268-270), else 0.
int OptionOf(const FPrnConfig* config) {
    // A null config counts as option 0, the serial protocol without the DF extras.
    return config && DriverVariant(config->nDeviceType, DriverId::Dravo, 0) == 1 ? 1 : 0;
}

template <std::size_t N>
void CopyStatusText(char (&field)[N], const CChrArr& text, int limit) {
    // Rejects at compile time any status field shorter than 16 characters, the size the limit of
    // 15 used below expects.
    static_assert(N >= 16);
    CopyToBuffer(field, text, limit);
}

// Kinds whose price set-up is a discount (1) or a markup (3) on a DF model; 0 for none.
int AdjustType(int kind, bool withVoids) {
    // Kinds 6 to 9 count only when voided lines are allowed: kind 7 gives 1 with withVoids and 0
    // without.
    if (kind == 1 || kind == 2 || (withVoids && (kind == 6 || kind == 7))) return 1;
    if (kind == 3 || kind == 4 || (withVoids && (kind == 8 || kind == 9))) return 3;
    return 0;
}

// The host's line, written only where the value changes (the lines may sit in read-only memory
// when nothing changes).
void WriteBack(const FPrnItem& line, double price, double value) {
    // Only fields that differ are written, so a line whose values already match is never touched
    // through the cast.
    FPrnItem& writable = const_cast<FPrnItem&>(line);
    if (line.dPrice != price) writable.dPrice = price;
    if (line.dValue != value) writable.dValue = value;
}

}  // namespace

CDravo_FPRN::~CDravo_FPRN() { StopAndJoin(); }

std::string CDravo_FPRN::ErrorText(int code) { return CDravo::ErrorText(code); }

// Always returns 0, so callers can return it directly; the 2 s pause follows the progress message.
int CDravo_FPRN::Fail() {
    TakeError(m_Dravo.m_nError);
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    m_Dravo.Pause(2.0);
    return 0;
}

int CDravo_FPRN::FailAndCancel() {
    Fail();
    // The protocol's error is saved across CancelReceipt, so the caller sees the failing step's
    // code rather than the cancel's.
    const int error = m_Dravo.m_nError;
    m_Dravo.CancelReceipt();
    m_Dravo.m_nError = error;
    return 0;
}

int CDravo_FPRN::Result(int result) {
    // A result of 1 passes through untouched; any other value, 0 included, takes the protocol's
    // error.
    if (result != 1) TakeError(m_Dravo.m_nError);
    return result;
}

// ---- link ----

int CDravo_FPRN::Open(int port, const FPrnConfig* config) {
    // Copied first, even when null, so m_Dravo always uses the driver's current link.
    m_Dravo.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    const int option = OptionOf(config);
    int result = 0;
    // Only a DF model under connection kind 11 goes to the library; there nPort carries the
    // printer's IPv4 address, most significant byte first, and a zero port falls back to the host
    // name.
    if (option == 1 && config->nConnection == kTcpConnection) {
        result = config->nPort != 0 ? m_Dravo.StartTcp(static_cast<std::uint32_t>(config->nPort), option)
                                    : m_Dravo.StartByHost(FieldText(config->szHost), option);
    } else {
        result = m_Dravo.Open(port, option);
    }
    return Result(result);
}

int CDravo_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Dravo.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    // Resume keeps a library session as it is and reattaches only on the serial link.
    return Result(m_Dravo.Resume(port, OptionOf(config)));
}

int CDravo_FPRN::Close(int) {
    m_Dravo.Close();
    return 1;
}

// ---- receipt ----

int CDravo_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    // Per-receipt state is reset before the input checks, so even a refused call leaves no lines
    // kept from a former receipt.
    m_Dravo.m_nError = 0;
    // Header flag 0x200 asks for the code line that EndBill prints on DF models.
    m_bCodeLine = (header->nHeaderFlags & 0x200) != 0;
    m_bNipLine = false;
    m_NipText.RemoveAll();
    m_nKeptLines = 0;
    m_bKeptLines = false;
    double packaging = 0.0;
    bool sold = false;
    if (count <= 0 || !lines) return 0;

    double rates[8];
    // Rates are read from the printer for each receipt and stored for PrintItem, which does not
    // read them again.
    if (m_Dravo.ReadVatRates(rates) != 1) return Fail();
    SetVatRates(rates);

    int begun = 0;
    if (header->nHeaderKind == 1) {
        m_bInvoice = true;
        // An invoice needs both the switch command, driven by header flag 0x800, and the invoice
        // start to return 1.
        begun = m_Dravo.SendSwitchP((header->nHeaderFlags & 0x800) != 0 ? 1 : 0) == 1 &&
                m_Dravo.BeginInvoice(FieldText(header->szBuyer[0])) == 1;
    } else {
        m_bInvoice = false;
        const CChrArr nip = FieldText(header->szBuyer[1]);
        // The buyer's NIP is printed at the end only on DF models, only for header kind 2, and
        // only when it has at least 10 characters.
        if (DfModel() && header->nHeaderKind == 2 && nip.GetLength() >= 10) {
            m_bNipLine = true;
            m_NipText = nip;
        }
        begun = m_Dravo.BeginReceipt();
    }
    if (begun != 1) return FailAndCancel();

    for (int i = 1; i <= count; ++i) {
        const FPrnItem& line = lines[i - 1];
        const CChrArr name = TakeLineName(line);
        // Progress climbs by line: with 4 lines it reads 25, 50, 75 and 100.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), i * 100 / count, 0);
        // Packaging lines sell nothing: before the first sale their amounts are summed, and after
        // it each goes out at once.
        if (line.dPackaging != 0.0) {
            if (sold) {
                if (m_Dravo.Packaging(line.dPackaging) != 1) return FailAndCancel();
            } else {
                packaging += line.dPackaging;
            }
            continue;
        }
        const int slot = m_Dravo.FindVatSlot(line.dVatRate, rates);
        // A rate without a slot shows only in m_nError, so the error is checked right after the
        // lookup.
        if (m_Dravo.m_nError != 0) return FailAndCancel();
        double price = line.dPrice, value = line.dValue, adjust = 0.0;
        int type = 0;
        // A line of nonzero kind carries a discount or markup. Without the DF command, or with a
        // zero discount, the line goes out at its after-discount price and value, which are
        // written back to the host's line.
        if (line.nKind != 0) {
            if (!DfModel() || line.dDiscount == 0.0) {
                price = line.dDiscPrice;
                value = line.dDiscValue;
                WriteBack(line, price, value);
            } else {
                // On DF models the line goes at its full price and the difference follows. Kind 1
                // with value 10.00 and after-discount value 8.50 gives type 1 and 1.50; kind 3
                // with 10.00 and 11.00 gives type 3 and 1.00.
                type = AdjustType(line.nKind, false);
                adjust = type == 1 ? line.dValue - line.dDiscValue : line.dDiscValue - line.dValue;
            }
        }
        const CChrArr unit = FieldText(line.szUnit);
        if (m_Dravo.SellItem(name, slot, price, line.dQuantity, unit, line.nQtyFormat, value) != 1)
            return FailAndCancel();
        // Type 0 means the kind was none of 1 to 4, so no adjustment command is sent.
        if (type != 0 && m_Dravo.LineDiscount(name, slot, type, adjust, 0) != 1) return FailAndCancel();
        sold = true;
        // Packaging summed before this first sale goes out right after it, and the sum is then
        // cleared.
        if (packaging > 0.0) {
            if (m_Dravo.Packaging(packaging) != 1) return FailAndCancel();
            packaging = 0.0;
        }
    }
    // A receipt made only of packaging lines still sends their sum at the end.
    if (!sold && packaging > 0.0 && m_Dravo.Packaging(packaging) != 1) return FailAndCancel();
    return 1;
}

// Sells or voids one more line in the open receipt, using the rates OpenBill stored.
int CDravo_FPRN::PrintItem(int, const FPrnItem* item) {
    m_Dravo.m_nError = 0;
    double rates[8];
    GetVatRates(rates);
    const FPrnItem& line = *item;
    const CChrArr name = TakeLineName(line);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    if (line.dPackaging != 0.0) {
        // Kinds 10 and 12 send packaging at once and 11 keeps a returned-packaging line for
        // EndBill. Kind 13 is accepted without a command, and any other packaging kind returns 0
        // without an error report.
        switch (line.nKind) {
            case 10:
            case 12: return m_Dravo.Packaging(line.dPackaging) == 1 ? 1 : Fail();
            case 11:
                // Kept for the receipt's end; a line beyond the table fails as a refused one would.
                if (m_nKeptLines >= kKeptLineLimit) return Fail();
                m_KeptLines[m_nKeptLines++] = line;
                m_bKeptLines = true;
                return 1;
            case 13: return 1;
            default: return 0;
        }
    }
    const int slot = m_Dravo.FindVatSlot(line.dVatRate, rates);
    if (m_Dravo.m_nError != 0) return Fail();
    // Unlike OpenBill, the after-discount price is the default here, and the DF form also covers
    // voided kinds 6 to 9.
    double price = line.dDiscPrice, value = line.dDiscValue, adjust = 0.0;
    int type = 0;
    if (DfModel() && line.dDiscount != 0.0) {
        price = line.dPrice;
        value = line.dValue;
        type = AdjustType(line.nKind, true);
        adjust = type == 1 ? line.dValue - line.dDiscValue : line.dDiscValue - line.dValue;
    }
    const CChrArr unit = FieldText(line.szUnit);
    const bool voided = IsVoidedLine(line.nKind);
    const int sent = voided ? m_Dravo.VoidItem(name, slot, price, line.dQuantity, unit, line.nQtyFormat, value)
                            : m_Dravo.SellItem(name, slot, price, line.dQuantity, unit, line.nQtyFormat, value);
    if (sent != 1) return Fail();
    // The adjustment's last argument marks it as belonging to a voided line.
    if (type != 0 && m_Dravo.LineDiscount(name, slot, type, adjust, voided ? 1 : 0) != 1) return Fail();
    return 1;
}

// Maps the host's totals into the printer's payment slots, then totals, pays, prints the extra
// lines and ends the receipt, with or without packaging returns.
int CDravo_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    m_Dravo.m_nError = 0;
    const auto a = TotalsAmounts(*totals);
    DravoPayments p;
    p.dAmount[0] = a[0];
    p.dAmount[1] = a[2];
    p.dAmount[2] = a[3];
    p.dAmount[3] = a[4];
    p.dAmount[4] = a[5];
    p.dAmount[7] = a[6];
    p.dAmount[8] = a[7];
    p.dAmount[9] = a[8];
    p.Voucher = FieldText(footer->szLine[8]);
    p.Code = FieldText(totals->szCode);
    const CChrArr paymentName = FieldText(totals->szPaymentName);
    // When any of a[2] to a[5] is paid, a nonzero a[3] named "przelew" moves from slot 2 to slot 6
    // as a named transfer; when none is paid, a[0] goes to slot 6 under the payment's name.
    if (a[2] != 0.0 || a[3] != 0.0 || a[4] != 0.0 || a[5] != 0.0) {
        if (paymentName == "przelew" && a[3] != 0.0) {
            p.TransferName = paymentName;
            p.dAmount[6] = a[3];
            p.dAmount[2] = 0.0;
        }
        if (DfModel() && paymentName == "bon towarowy") p.Voucher = paymentName;
    } else {
        p.dAmount[6] = a[0];
        p.TransferName = paymentName;
    }
    const int kind = totals->nPaymentKind;
    // Only payment kinds 0, 2 and 4 are accepted; any other fails before anything is sent.
    if (kind != 0 && kind != 2 && kind != 4) return Fail();

    // Slot 0, first filled from a[0], ends up holding a[1], the amount sent as the total.
    p.dAmount[0] = a[1];
    if (m_Dravo.Total(a[1]) != 1) return Fail();
    if (m_bInvoice) {
        CChrArr buyer[5];
        for (int i = 0; i < 5; ++i) buyer[i] = FieldText(footer->szLine[i]);
        if (m_Dravo.InvoiceBuyer(buyer) != 1) return Fail();
    }
    if (m_Dravo.Payments(p) != 1) return Fail();
    // The code and NIP lines are printed at most once per receipt; their results are not checked,
    // and the error is cleared after them.
    if (DfModel() && m_bCodeLine) {
        m_bCodeLine = false;
        m_Dravo.PrintCode(p.Code);
    }
    if (m_bNipLine) {
        m_bNipLine = false;
        m_Dravo.PrintNip(m_NipText);
    }
    m_Dravo.m_nError = 0;
    int ended = 0;
    // Without returned packaging the receipt ends plainly. Otherwise each kept kind-11 line is
    // returned at its own price and quantity, or, with none kept, a[7] is returned once at
    // quantity 1. The receipt then ends with a[6] + a[1] - a[7], e.g. 0 + 50.00 - 5.00 = 45.00.
    if (a[7] == 0.0) {
        ended = m_Dravo.EndReceipt();
    } else {
        ended = 1;
        if (m_nKeptLines > 0 && m_bKeptLines) {
            // The loop stops at the first return the printer refuses.
            for (int i = 0; i < m_nKeptLines && ended == 1; ++i) {
                const FPrnItem& kept = m_KeptLines[i];
                if (kept.dPackaging != 0.0 && kept.nKind == 11)
                    ended = m_Dravo.PackagingReturn(kept.dPrice, kept.dQuantity, kept.dPackaging);
            }
        } else {
            ended = m_Dravo.PackagingReturn(a[7], 1.0, a[7]);
        }
        if (ended == 1) ended = m_Dravo.EndWithReturns(a[6] + a[1] - a[7]);
    }
    if (ended != 1) return Fail();
    // A drawer that will not open is tried once more after 1 s; its failure is cleared and never
    // fails the receipt.
    if (footer->nOpenDrawer != 0) {
        m_Dravo.Pause(0.5);
        if (m_Dravo.OpenDrawer() != 1) {
            m_Dravo.Pause(1.0);
            m_Dravo.OpenDrawer();
        }
        m_Dravo.m_nError = 0;
    }
    return 1;
}

int CDravo_FPRN::CancelBill(int) { return Result(m_Dravo.CancelReceipt()); }

// ---- service operations ----

int CDravo_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double read[8];
    // Rates start at -3.0 and are copied out before any read, so a failed read leaves the host
    // with those values.
    for (double& r : read) r = -3.0;
    CopyRates(*rates, read);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    CChrArr id, version, date, time;
    // Identity, version and clock are read in order with half-second pauses between them; the
    // first failure stops the read.
    if (m_Dravo.ReadInfo(id, read) != 1) return Result(0);
    Notify(FPRN_PROGRESS_TEXT, "", 10, 0);
    m_Dravo.Pause(0.5);
    if (m_Dravo.ReadVersion(version) != 1) return Result(0);
    Notify(FPRN_PROGRESS_TEXT, "", 60, 0);
    m_Dravo.Pause(0.5);
    if (m_Dravo.ReadClock(date, time) != 1) return Result(0);
    status->nStatus1 = 0;
    CopyToBuffer(status->szModel, version, 31);
    CopyStatusText(status->szId[1], id, 15);
    CopyStatusText(status->szId[3], date, 15);
    CopyStatusText(status->szId[4], time, 15);
    status->nValue[0] = 0;
    status->nCounter[1] = 0;
    status->nCounter[2] = 0;
    CopyRates(*rates, read);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    m_Dravo.Pause(0.5);
    return 1;
}

int CDravo_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    for (double& r : read) r = -3.0;
    CopyRates(*rates, read);
    const int result = m_Dravo.ReadVatRates(read);
    if (result != 1) return Result(0);
    CopyRates(*rates, read);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

int CDravo_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    m_Dravo.m_nError = 0;
    double rates[8];
    if (m_Dravo.ReadVatRates(rates) != 1) return Result(0);
    std::vector<CDravo::NameEntry> names;
    names.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        // Each entry's slot is written back as it is found, so a failure midway leaves the earlier
        // entries updated.
        entries[i].nSlot = m_Dravo.FindVatSlot(entries[i].dVatRate, rates);
        if (m_Dravo.m_nError != 0) return Result(0);
        names.push_back({FieldText(entries[i].szName), entries[i].nSlot});
    }
    // The whole name list is sent in eight passes numbered 1 to 8; any refused pass fails the
    // check.
    for (int pass = 1; pass <= 8; ++pass)
        if (m_Dravo.SendNames(names.data(), count, pass) != 1) return Result(0);
    return 1;
}

int CDravo_FPRN::Report(int, const FPrnReportRequest* request) {
    m_Dravo.m_nError = 0;
    // Maps the host's report kinds onto the printer's report numbers; kinds 5, 6 and any other
    // value go through Result(0).
    switch (request->nKind) {
        case 0: return Result(m_Dravo.Report(5));
        case 1: return Result(m_Dravo.ReportByDates(6, FieldText(request->szFrom), FieldText(request->szTo)));
        case 2: return Result(m_Dravo.ReportByNumbers(request->nFrom, request->nTo));
        case 3: return Result(m_Dravo.ReportByDates(19, FieldText(request->szFrom), FieldText(request->szTo)));
        case 4: return Result(m_Dravo.Report(15));
        case 7: return Result(m_Dravo.Report(8));
        default: return Result(0);
    }
}

int CDravo_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    m_Dravo.m_nError = 0;
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    // Cash-in, cash-out and other cash operations map to codes 1, 2 and 6; cashier login and
    // logout pass the cashier text with the logout flag.
    switch (request->nKind) {
        case FPRN_NOFISC_CASH_IN: return Result(m_Dravo.CashOperation(1, request->dAmount));
        case FPRN_NOFISC_CASH_OUT: return Result(m_Dravo.CashOperation(2, request->dAmount));
        case FPRN_NOFISC_CASH_OTHER: return Result(m_Dravo.CashOperation(6, request->dAmount));
        case FPRN_NOFISC_CASHIER_LOGIN: return Result(m_Dravo.Cashier(FieldText(request->szText1), false));
        case FPRN_NOFISC_CASHIER_LOGOUT: return Result(m_Dravo.Cashier(FieldText(request->szText1), true));
        default: return Result(0);
    }
}

int CDravo_FPRN::OpenDrawer(int) {
    m_Dravo.m_nError = 0;
    return Result(m_Dravo.OpenDrawer());
}

int CDravo_FPRN::ToDo(int, int n) {
    m_Dravo.m_nError = 0;
    // Only requests 2 and 4 have a command here, and both cancel the open receipt.
    if (n == 2 || n == 4) return Result(m_Dravo.CancelReceipt());
    return Result(0);
}

int CDravo_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    m_Dravo.m_nError = 0;
    switch (n) {
        case 1: return Result(m_Dravo.SetClock(FieldText(data->szText1), FieldText(data->szText2)));
        case 4: return Result(m_Dravo.SetTillAndCashier(FieldText(data->szShort), FieldText(data->szLine[0])));
        case 10:
            return Result(
                m_Dravo.SetFooter(FieldText(data->szLine[3]), FieldText(data->szLine[4]), FieldText(data->szLine[5])));
        // The switch is turned on only when nValue5 is exactly 1.
        case 11: return Result(m_Dravo.SendSwitchP(data->nValue5 == 1 ? 1 : 0));
        default: return Result(0);
    }
}
