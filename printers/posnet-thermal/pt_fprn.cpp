/*
 * Runs the printer API's device operations for this driver on top of m_Posnet. Open or Reopen
 * first hands the driver's serial and socket pointers to m_Posnet and picks its model number.
 * OpenBill then reads the VAT rates, stores them with SetVatRates and opens the receipt; each
 * later PrintItem takes the rates back with GetVatRates. EndBill closes the receipt in the style
 * the model names. Protocol errors reach the driver through CopyError, and failures inside a
 * receipt go through ReceiptFailure.
 */
#include "printers/posnet-thermal/pt_fprn.h"

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

// StopAndJoin runs in the destructor body, which comes before m_Posnet and the base part are
// destroyed.
CPT_FPRN::~CPT_FPRN() { StopAndJoin(); }

// The model number the device type selects; any other type that reaches the driver is model 1.
int CPT_FPRN::ModelOf(int deviceType) { return DriverVariant(deviceType, DriverId::PT, 1); }

// Models without bReadsVersion report success and leave name as it was.
int CPT_FPRN::ReadModelName(CChrArr& name) { return Model().bReadsVersion ? m_Posnet.ReadVersion(name) : 1; }

int CPT_FPRN::PackagingLine(int line, double amount) {
    if (Model().bNumberedPackagingLines) return m_Posnet.PackagingSaleLineAt(line, amount);
    return m_Posnet.PackagingAmount(amount);
}

// ---- link ----

int CPT_FPRN::Open(int port, const FPrnConfig* config) {
    // The pointers are copied before the null check, so even a failed Open leaves m_Posnet holding
    // the current ones. config is dereferenced, so it must not be null; the socket may be.
    m_Posnet.m_pSerial = m_pSerial;
    m_Posnet.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    // Only Open sets the padding option; Reopen keeps whatever the last Open set.
    m_Posnet.m_bPadLines = (config->nOptions & FPRN_OPTION_FIXED_SALE_LINES) != 0;
    if (m_Posnet.Open(port, ModelOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

int CPT_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Posnet.m_pSerial = m_pSerial;
    m_Posnet.m_pSocket = m_pSocket;
    if (!m_pSerial) return 0;
    // Attach is used in place of Open; a failure copies m_Posnet's error into the driver.
    if (m_Posnet.Attach(port, ModelOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

// ---- receipt ----

int CPT_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    CChrArr buyer[3];
    BuyerLines(*header, buyer);
    m_nItemCount = 0;
    int line = 0;
    // A count of 0 or less fails before any printer traffic, though the item count has already
    // been reset.
    if (count <= 0) return 0;

    if (!PrepareMode()) return 0;
    double rates[8];
    // FindVatSlot matches against the rates read here, both in this call and, through SetVatRates,
    // in every PrintItem of the receipt.
    if (m_Posnet.ReadVatRates(rates) != 1) return 0;
    SetVatRates(rates);

    const int opened = header->nHeaderKind == 0 ? m_Posnet.BeginReceipt()
                                                : m_Posnet.BeginReceiptWithLines(buyer[0], buyer[1], buyer[2]);
    // Until this point a failure returns plain 0; once the receipt is open, every failure goes
    // through ReceiptFailure.
    if (opened != 1) return ReceiptFailure();

    // Packaging lines before the first sale line wait for it: the printer wants a sale first.
    double pending = 0.0;
    bool salePrinted = false;
    for (int i = 0; i < count; ++i) {
        const FPrnItem& item = lines[i];
        const CChrArr name = TakeLineName(item);
        // The division is done on ints after the cast: item 1 of 3 reports 33.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), static_cast<int>(100.0 * (i + 1)) / count, 0);
        if (item.dPackaging != 0.0) {
            if (!salePrinted) {
                pending += item.dPackaging;
                continue;
            }
            if (PackagingLine(line + 1, item.dPackaging) != 1) return ReceiptFailure();
            if (Model().bNumberedPackagingLines) ++line;
            continue;
        }
        const int slot = m_Posnet.FindVatSlot(item.dVatRate, rates);
        ++line;
        if (m_Posnet.SaleLine(line, name, slot, item.dDiscPrice, item.dQuantity, FieldText(item.szUnit),
                              item.nQtyFormat, item.dDiscValue) != 1)
            return ReceiptFailure();
        // A pending sum that nets to zero or less is not sent.
        if (!salePrinted && pending > 0.0) {
            if (PackagingLine(line + 1, pending) != 1) return ReceiptFailure();
            if (Model().bNumberedPackagingLines) ++line;
            pending = 0.0;
        }
        salePrinted = true;
    }
    // A receipt of packaging entries only still gets their summed amount, with no sale line before
    // it.
    if (!salePrinted && pending > 0.0) {
        if (PackagingLine(line + 1, pending) != 1) return ReceiptFailure();
        if (Model().bNumberedPackagingLines) ++line;
    }
    // PrintItem continues the numbering from this count.
    m_nItemCount = line;
    return 1;
}

int CPT_FPRN::PrintItem(int, const FPrnItem* item) {
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = TakeLineName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);

    // Packaging sent by number or as a plain amount keeps the current count; sale lines and
    // numbered packaging lines take the next number.
    int number = m_nItemCount;
    int sent = 0;
    if (item->dPackaging == 0.0) {
        number = m_nItemCount + 1;
        const int slot = m_Posnet.FindVatSlot(item->dVatRate, rates);
        // A voided line goes out with number 0, but on success the counter still advances to
        // number.
        sent = m_Posnet.SaleLine(IsVoidedLine(item->nKind) ? 0 : number, name, slot, item->dDiscPrice, item->dQuantity,
                                 FieldText(item->szUnit), item->nQtyFormat, item->dDiscValue);
    } else if (Model().bPackagingByNumber) {
        const int packaging = PackagingNumber(name);
        switch (item->nKind) {
            // Kind 12 issues and kind 13 returns the packaging with the amount negated; kind 11
            // returns and every other kind issues it with the amount as given.
            case 11: sent = m_Posnet.PackagingReturn(packaging, item->dQuantity, item->dPackaging); break;
            case 12: sent = m_Posnet.PackagingIssue(packaging, item->dQuantity, -item->dPackaging); break;
            case 13: sent = m_Posnet.PackagingReturn(packaging, item->dQuantity, -item->dPackaging); break;
            default: sent = m_Posnet.PackagingIssue(packaging, item->dQuantity, item->dPackaging); break;
        }
    } else {
        if (item->nKind >= 11 && item->nKind <= 13) return 1;  // returns are not printed on these models
        if (Model().bNumberedPackagingLines) {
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
    FooterLines(*footer, lines);
    const auto amount = TotalsAmounts(*totals);
    PosnetCloseTotals closeTotals;
    PosnetCloseFooter closeFooter;
    FillCloseRecords(*totals, *footer, closeTotals, closeFooter);

    const PosnetModel& model = Model();
    if (model.bChecksPaymentKind) {
        const int kind = totals->nPaymentKind;
        // On models that check it, only payment kinds 0, 2 and 4 pass; any other kind fails the
        // open receipt.
        if (kind != 0 && kind != 2 && kind != 4) return ReceiptFailure();
    }

    // The refunded deposits print as a packaging line, and the deposits count into the total.
    double total = amount[1];
    if (model.bDepositsInTotal && (amount[6] > 0.0 || amount[7] > 0.0)) {
        if (amount[7] > 0.0 && m_Posnet.PackagingSaleLine(amount[7]) != 1) return ReceiptFailure();
        // E.g. a total of 100.00 with deposits 5.00 and refunds 2.00 gives 103.00, and the 2.00 is
        // printed first as a packaging line.
        total = amount[1] + amount[6] - amount[7];
    }
    int closed = 0;
    // Only the Discount style uses closeTotals, with its total replaced by the adjusted one.
    switch (model.eClose) {
        case PosnetClose::WithLines:
            closed = m_Posnet.CloseReceiptWithLines(total, amount[2], 0, 0.0, lines[0], lines[1], lines[2]);
            break;
        case PosnetClose::Discount:
            closeTotals.dTotal = total;
            closed = m_Posnet.ReceiptDiscount(closeTotals, closeFooter);
            break;
        case PosnetClose::Plain: closed = m_Posnet.CloseReceipt(total, amount[2]); break;
    }
    if (closed != 1) return ReceiptFailure();
    // The drawer opens only after a successful close.
    if (footer->nOpenDrawer != 0) DrawerAfterReceipt(footer->nDrawerDelayMs);
    return 1;
}

// ---- VAT rates ----

int CPT_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double read[8];
    // ReadVatRates also presets the array, so rates receives defined values even when the read
    // fails.
    PresetVatRates(read);
    const int result = m_Posnet.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) {
        CopyError();
        return 0;
    }
    // The final progress is reported only on success.
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}
