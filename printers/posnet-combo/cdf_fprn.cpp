#include "printers/posnet-combo/cdf_fprn.h"

#include <cmath>
#include <cstring>

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

namespace {

constexpr int kHeaderFooterBarcode = 512;
constexpr int kHeaderInvoiceText = 1024;

// The host's record, for the fields the driver writes back. A field is written only when its value
// changes, so a host whose lines need no change may keep them in read-only memory. The records are
// packed to 4 bytes: their doubles are read and written as members, never bound to a reference.
FPrnItem& Writable(const FPrnItem& line) { return const_cast<FPrnItem&>(line); }

void WriteNul(char& c) {
    if (c != '\0') c = '\0';
}

// Where percentage and values of a discounted line disagree (the printer would take the percentage
// and print another value), the line becomes an amount discount of the difference of its values;
// a line of another kind without a discount takes its discounted price and value.
void SettleDiscount(FPrnItem& line) {
    if (line.nKind == 0) {
        if (line.dDiscount != 0.0) line.dDiscount = 0.0;
        return;
    }
    if (line.dDiscount == 0.0) {
        if (line.dPrice != line.dDiscPrice) line.dPrice = line.dDiscPrice;
        if (line.dValue != line.dDiscValue) line.dValue = line.dDiscValue;
        return;
    }
    const double x = line.dPrice * line.dQuantity * line.dDiscount;
    const double a = line.dDiscount > 0.0 ? std::trunc(x + 0.5) : std::trunc(0.5 - x);
    if (line.nKind == 2) {
        if (a != std::trunc((line.dValue - line.dDiscValue) * 100.0 + 0.1)) {
            line.nKind = 1;
            line.dDiscount = line.dValue - line.dDiscValue;
        }
    } else if (line.nKind == 4) {
        if (a != std::trunc((line.dDiscValue - line.dValue) * 100.0 + 0.1)) {
            line.nKind = 3;
            line.dDiscount = line.dDiscValue - line.dValue;
        }
    }
}

}  // namespace

CCDF_FPRN::~CCDF_FPRN() { StopAndJoin(); }

int CCDF_FPRN::SubTypeOf(int deviceType) { return DriverVariant(deviceType, DriverId::CDF, 0); }

bool CCDF_FPRN::ChoosesLink(int deviceType) {
    return deviceType == 263 || deviceType == 264 || (deviceType >= 279 && deviceType <= 282) || deviceType == 284;
}

void CCDF_FPRN::Delay(double seconds) {
    if (m_pSerial) m_pSerial->Delay(seconds);
}

int CCDF_FPRN::FailureReport() {
    CopyError();
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    Delay(2.0);
    return 0;
}

int CCDF_FPRN::FailAndCancel() {
    FailureReport();
    m_Combo.CancelReceipt();
    return 0;
}

CChrArr CCDF_FPRN::CutName(const FPrnItem& line) {
    WriteNul(Writable(line).szName[47]);
    return FieldText(line.szName);
}

CChrArr CCDF_FPRN::Description(const FPrnItem& line) {
    if (!m_Combo.m_bSendDescription) return {};
    WriteNul(Writable(line).szDescription[255]);
    return TrimByte(FieldText(line.szDescription), ' ');
}

// ---- the device ----

int CCDF_FPRN::Open(int port, const FPrnConfig* config) {
    m_Combo.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    if (m_Combo.HasDevice()) {
        // The receipt of an earlier job still holds the device: it keeps it, with its flags.
        TakeError(LINK_PORT_IN_USE);
        return 0;
    }
    const int type = config->nDeviceType;
    const int subType = SubTypeOf(type);
    m_Combo.m_bType284 = type == 284;
    m_Combo.m_bLongCardPayment = false;
    m_Combo.m_bCancelAtEnd = false;
    m_Combo.m_bSendDescription = (config->nOptions & FPRN_OPTION_DESCRIPTIONS) != 0;
    m_Combo.m_bInvoiceCc = (config->nOptions & FPRN_OPTION_POSNET_COMBO) != 0;
    int opened;
    if (!ChoosesLink(type)) {
        opened = m_Combo.Open(port, subType);
    } else if (config->nConnection == FPRN_CONNECTION_DEVICE_NAME) {
        char name[sizeof config->szDeviceId];
        CopyHostText(name, config->szDeviceId);
        opened = m_Combo.OpenUsb(name, subType);
    } else if (config->nConnection == FPRN_CONNECTION_TCP) {
        if (config->nPort != 0) {
            opened = m_Combo.OpenTcp(static_cast<std::uint32_t>(config->nPort), config->nTcpPort, subType);
        } else {
            char host[sizeof config->szHost];
            CopyHostText(host, config->szHost);
            opened = m_Combo.OpenTcpHost(host, config->nTcpPort, subType);
        }
    } else {
        opened = m_Combo.OpenSerial(config->nPort, config->nBaud, subType);
    }
    if (opened == 1) return 1;
    CopyError();
    return 0;
}

int CCDF_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Combo.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    if (m_Combo.Reattach(port, SubTypeOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

int CCDF_FPRN::Close(int) { return m_Combo.Close(); }

// ---- the receipt ----

int CCDF_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    m_bPackagingLinePrinted = false;
    m_bBuyerNipPending = false;
    m_strBuyerNip.RemoveAll();
    m_bInvoiceTextPending = false;
    m_strInvoiceText.RemoveAll();
    const int flags = header->nHeaderFlags;
    if (flags & kHeaderInvoiceText) {
        m_bInvoiceTextPending = true;
        m_strInvoiceText = FieldText(header->szText);
    }
    m_bFooterBarcodePending = (flags & kHeaderFooterBarcode) != 0;
    if (count <= 0) return 0;
    if (header->nHeaderKind == 1) return 0;  // invoices are not served yet: nothing is sent

    double rates[8];
    if (m_Combo.ReadVatRates(rates) != 1) return FailureReport();
    SetVatRates(rates);

    const int subType = m_Combo.m_nSubType;
    if (subType != 0 && header->nHeaderKind == 2) {
        const CChrArr nip = FieldText(header->szBuyer[1]);
        if (nip.GetLength() >= 10) {
            m_strBuyerNip = nip;
            m_bBuyerNipPending = true;
        }
    }
    m_bInvoice = false;
    if (m_Combo.BeginReceipt() != 1) return FailAndCancel();

    // Packaging before the first sale line waits for it: the printer wants a sale first.
    double pending = 0.0;
    bool saleSent = false;
    for (int i = 0; i < count; ++i) {
        const FPrnItem& line = lines[i];
        const CChrArr name = CutName(line);
        Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), static_cast<int>((i + 1) * 100.0) / count, 0);
        if (line.dPackaging != 0.0) {
            if (!saleSent) {
                pending += line.dPackaging;
                continue;
            }
            if (m_Combo.PackagingDeposit(line.dPackaging) != 1) return FailAndCancel();
            continue;
        }
        const int slot = m_Combo.FindVatSlot(line.dVatRate, rates);
        if (slot == 0) return FailAndCancel();
        FPrnItem& record = Writable(line);
        SettleDiscount(record);
        const CChrArr unit = FieldText(line.szUnit);
        int sent;
        if (subType == 3) {
            sent = m_Combo.SellLineDescribed(name, Description(line), slot, line.dPrice, line.dQuantity, unit,
                                             line.nQtyFormat, line.nKind, line.dDiscount, false);
        } else if (line.dDiscount == 0.0) {
            sent = m_Combo.SellLine(name, slot, line.dPrice, line.dQuantity, unit, line.nQtyFormat, false);
        } else {
            sent = m_Combo.SellLineDiscounted(name, slot, line.dPrice, line.dQuantity, unit, line.nQtyFormat, false,
                                              line.nKind, line.dDiscount);
        }
        if (sent == 1 && !saleSent && pending > 0.0) {
            sent = m_Combo.PackagingDeposit(pending);
            pending = 0.0;
        }
        if (sent != 1) return FailAndCancel();
        saleSent = true;
    }
    if (pending > 0.0 && m_Combo.PackagingDeposit(pending) != 1) return FailAndCancel();
    return 1;
}

int CCDF_FPRN::PrintItem(int, const FPrnItem* item) {
    const int n = m_nItemCount;
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = CutName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    int sent;
    const bool packaging = item->dPackaging != 0.0;
    if (packaging) {
        switch (item->nKind) {
            case 10: sent = m_Combo.PackagingDeposit(item->dPackaging); break;
            case 11:
                m_bPackagingLinePrinted = true;
                sent = m_Combo.PackagingLine(item->dDiscPrice, item->dQuantity, 0, true, false);
                break;
            case 12: sent = m_Combo.PackagingLine(item->dDiscPrice, item->dQuantity, 0, false, true); break;
            case 13: sent = m_Combo.PackagingLine(item->dDiscPrice, item->dQuantity, 0, true, true); break;
            default: return 0;
        }
    } else {
        const int slot = m_Combo.FindVatSlot(item->dVatRate, rates);
        const bool voided = IsVoidedLine(item->nKind);
        const CChrArr unit = FieldText(item->szUnit);
        if (m_Combo.m_nSubType == 3) {
            sent = m_Combo.SellLineDescribed(name, Description(*item), slot, item->dPrice, item->dQuantity, unit,
                                             item->nQtyFormat, item->nKind, item->dDiscount, voided);
        } else {
            sent = m_Combo.SellLine(name, slot, item->dDiscPrice, item->dQuantity, unit, item->nQtyFormat, voided);
        }
    }
    if (sent == 1) {
        if (!packaging) m_nItemCount = n + 1;
    } else {
        // The line is refused, the job is not: the code stays for FPrnError, the receipt open.
        FailureReport();
    }
    return 1;
}

int CCDF_FPRN::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    const auto amount = TotalsAmounts(*totals);
    ComboEndData data{};
    ComboEndTexts texts{};
    data.dTotal = amount[1];
    data.dCash = amount[2];
    data.dCard = amount[3];
    data.dCheque = amount[4];
    data.dCoupon = amount[5];
    data.dPackagingCharged = amount[6];
    data.dPackagingRefunded = amount[7];
    CopyHostText(texts.szCode, totals->szCode);
    const CChrArr paymentName = FieldText(totals->szPaymentName);
    if (amount[2] == 0.0 && amount[3] == 0.0 && amount[4] == 0.0 && amount[5] == 0.0) {
        data.dOther = amount[1];
        CopyHostText(texts.szOtherName, totals->szPaymentName);
    } else if (paymentName == "przelew" && amount[3] != 0.0) {
        data.dOther = amount[3];
        CopyHostText(texts.szOtherName, totals->szPaymentName);
        data.dCard = 0.0;
    }
    const int subType = m_Combo.m_nSubType;
    FPrnPayment payments[kFPrnMaxPayments]{};
    int paymentCount = 0;
    if (subType >= 1 && subType <= 3) ParsePayments(payments, paymentCount, FieldText(totals->szText));

    const int kind = totals->nPaymentKind;
    if (kind != 0 && kind != 2 && kind != 4) return FailureReport();
    if (data.dPackagingRefunded != 0.0 && !m_bPackagingLinePrinted && !m_bInvoice &&
        m_Combo.PackagingReturn(data.dPackagingRefunded, 1, data.dPackagingRefunded) != 1)
        return FailureReport();

    if (m_bBuyerNipPending) m_Combo.SetBuyerNip(m_strBuyerNip);
    if (m_bFooterBarcodePending) {
        m_Combo.SetFooterBarcode(FieldText(totals->szCode));
        m_bFooterBarcodePending = false;
    }
    const int ended = subType >= 1 && subType <= 3 && paymentCount > 0
                          ? m_Combo.EndReceiptWithPayments(data, texts, payments, paymentCount)
                          : m_Combo.EndReceipt(data, texts);
    if (ended != 1) return FailureReport();
    m_Combo.PrintFooterLines(data, texts);

    if (footer->nOpenDrawer != 0) {
        Delay(0.5);
        if (m_Combo.OpenDrawer() != 1) {
            Delay(1.0);
            m_Combo.OpenDrawer();
        }
    }
    return 1;
}

int CCDF_FPRN::CancelBill(int) {
    if (m_Combo.CancelReceipt() == 1) return 1;
    CopyError();
    return 0;
}

int CCDF_FPRN::OpenDrawer(int) {
    if (m_Combo.OpenDrawer() == 1) return 1;
    CopyError();
    return 0;
}

int CCDF_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    double read[8];
    for (double& rate : read) rate = -3.0;
    CopyRates(*rates, read);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    const int result = m_Combo.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) {
        CopyError();
        return 0;
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

// ---- not served yet: no request ----

int CCDF_FPRN::ReadStatus(int, FPrnStatus*, FPrnVatRates*) { return 0; }
int CCDF_FPRN::Report(int, const FPrnReportRequest*) { return 0; }
int CCDF_FPRN::CheckPLU(int, FPrnPlu*, int) { return 0; }
int CCDF_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest*) { return 0; }
int CCDF_FPRN::ToDo(int, int) { return 0; }
int CCDF_FPRN::Pgm(int, int, const FPrnPgmData*) { return 0; }
