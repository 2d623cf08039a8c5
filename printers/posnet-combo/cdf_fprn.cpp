/*
 * Drives the printers of the Combo protocol through m_Combo, on serial, on USB by device name or
 * on TCP, chosen from the device type and the configuration. Open records the option flags on
 * m_Combo. OpenBill resets the per-receipt state, starts a receipt or an invoice and sends the
 * lines, holding back any packaging that comes before the first sale. PrintItem adds lines to the
 * open receipt. EndBill turns the host's totals into ComboEndData and uses what OpenBill left
 * behind: the invoice flag, the pending buyer NIP, the invoice text, the footer barcode and
 * whether a packaging line printed. Host line records may be written back.
 */
#include "printers/posnet-combo/cdf_fprn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/device_types.h"
#include "core/fprn_record_helpers.h"

namespace {

// Bits of nHeaderFlags in the bill header: a footer barcode, an invoice text, and signature lines.
constexpr int kHeaderFooterBarcode = 512;
constexpr int kHeaderInvoiceText = 1024;
constexpr int kHeaderSignatures = 2048;
// Width at which a buyer line is broken.
constexpr int kBuyerLineBytes = 40;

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
    // A kind-0 line never carries a discount.
    if (line.nKind == 0) {
        if (line.dDiscount != 0.0) line.dDiscount = 0.0;
        return;
    }
    if (line.dDiscount == 0.0) {
        if (line.dPrice != line.dDiscPrice) line.dPrice = line.dDiscPrice;
        if (line.dValue != line.dDiscValue) line.dValue = line.dDiscValue;
        return;
    }
    // The discount is taken as a percentage, so x is in grosze. For example, price 10.00 × 2 × 5
    // gives 100. With value 20.00 and discounted value 19.00 the difference is also 100, and the
    // line stays kind 2. With 18.99 it is 101, so the line becomes kind 1 with an amount discount
    // of 1.01.
    const double x = line.dPrice * line.dQuantity * line.dDiscount;
    const double a = line.dDiscount > 0.0 ? std::trunc(x + 0.5) : std::trunc(0.5 - x);
    if (line.nKind == 2) {
        if (a != std::trunc((line.dValue - line.dDiscValue) * 100.0 + 0.1)) {
            line.nKind = 1;
            line.dDiscount = line.dValue - line.dDiscValue;
        }
    } else if (line.nKind == 4) {
        // The kind-4 check mirrors the kind-2 one for a discounted value above the value; a
        // mismatch becomes kind 3 with the difference.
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
    // Only these types choose their link from nConnection; every other type opens through
    // m_Combo.Open on the given port.
    return deviceType == 263 || deviceType == 264 || (deviceType >= 279 && deviceType <= 282) || deviceType == 284;
}

void CCDF_FPRN::Delay(double seconds) {
    if (m_pSerial) m_pSerial->Delay(seconds);
}

int CCDF_FPRN::FailureReport() {
    // The protocol's error is copied, reported with the device-error notice, and followed by a 2 s
    // pause.
    CopyError();
    Notify(FPRN_PROGRESS_DEVICE_ERROR, m_strError, 0, m_nError);
    Delay(2.0);
    return 0;
}

int CCDF_FPRN::FailAndCancel() {
    FailureReport();
    // The result of the cancel is not checked; the job fails either way.
    m_Combo.CancelReceipt();
    return 0;
}

CChrArr CCDF_FPRN::CutName(const FPrnItem& line) {
    // Byte 47 is made NUL, so at most 47 bytes of the name are sent.
    WriteNul(Writable(line).szName[47]);
    return FieldText(line.szName);
}

CChrArr CCDF_FPRN::Description(const FPrnItem& line) {
    // A description is sent only when the descriptions option was set at Open; byte 255 is made
    // NUL and the blanks are trimmed.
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
    // These flags are set afresh at every Open, with the long card payment and cancel-at-end
    // always off.
    m_Combo.m_bType284 = type == 284;
    m_Combo.m_bLongCardPayment = false;
    m_Combo.m_bCancelAtEnd = false;
    m_Combo.m_bSendDescription = (config->nOptions & FPRN_OPTION_DESCRIPTIONS) != 0;
    m_Combo.m_bInvoiceCc = (config->nOptions & FPRN_OPTION_POSNET_COMBO) != 0;
    int opened;
    if (!ChoosesLink(type)) {
        opened = m_Combo.Open(port, subType);
    } else if (config->nConnection == FPRN_CONNECTION_DEVICE_NAME) {
        // The host texts are copied into local buffers of the same size before use.
        char name[sizeof config->szDeviceId];
        CopyHostText(name, config->szDeviceId);
        opened = m_Combo.OpenUsb(name, subType);
    } else if (config->nConnection == FPRN_CONNECTION_TCP) {
        // A non-zero nPort goes to OpenTcp as a 32-bit value; otherwise the host text goes to
        // OpenTcpHost.
        if (config->nPort != 0) {
            opened = m_Combo.OpenTcp(static_cast<std::uint32_t>(config->nPort), config->nTcpPort, subType);
        } else {
            char host[sizeof config->szHost];
            CopyHostText(host, config->szHost);
            opened = m_Combo.OpenTcpHost(host, config->nTcpPort, subType);
        }
    } else {
        // The serial case takes its port and baud from the configuration, not from the port
        // argument.
        opened = m_Combo.OpenSerial(config->nPort, config->nBaud, subType);
    }
    if (opened == 1) return 1;
    CopyError();
    return 0;
}

int CCDF_FPRN::Reopen(int port, const FPrnConfig* config) {
    m_Combo.m_pSerial = m_pSerial;
    if (!m_pSerial) return 0;
    // The current link is reattached with the subtype of the configured device type.
    if (m_Combo.Reattach(port, SubTypeOf(config->nDeviceType)) == 1) return 1;
    CopyError();
    return 0;
}

int CCDF_FPRN::Close(int) { return m_Combo.Close(); }

// ---- the receipt ----

CChrArr CCDF_FPRN::BuyerText(const CChrArr& buyer) {
    // A short text is returned with CR LF added. A single 45-byte line comes out as its first 40
    // bytes, LF, the remaining 5 bytes, LF, then the closing LF.
    if (buyer.GetLength() <= kBuyerLineBytes) return buyer + "\r\n";
    // Line by line: a line longer than 40 bytes gives its first 40 and the rest comes next; the
    // first empty line (at the latest the end of the text) ends it with a lone line feed.
    CChrArr rest = buyer;
    CChrArr carried;
    CChrArr out;
    for (;;) {
        const CChrArr line = carried.IsEmpty() ? CFPrnCombo::TakeLine(rest) : carried;
        carried.RemoveAll();
        if (line.IsEmpty()) break;
        if (line.GetLength() > kBuyerLineBytes) {
            out += line.Left(kBuyerLineBytes);
            carried = line.Mid(kBuyerLineBytes);
        } else {
            out += line;
        }
        out += '\n';
    }
    out += '\n';
    return out;
}

int CCDF_FPRN::BeginInvoice(const FPrnBillHeader& header, bool signatures) {
    const CChrArr number = FieldText(header.szBuyer[0]);
    const CChrArr nip = FieldText(header.szBuyer[1]);
    const CChrArr terms = FieldText(header.szBuyer[4]);
    // The terms field holds the date in its first 10 bytes and the form from byte 13 on.
    const CChrArr date = ExtractBytes(terms, 1, 10);
    const CChrArr form = ExtractBytes(terms, 13, 0);
    const CChrArr address = FieldText(header.szBuyer[3]);
    CChrArr buyer = BuyerText(FieldText(header.szBuyer[2]));
    // Subtype 3 takes the address as its own field; every other subtype gets it appended to the
    // buyer text.
    const bool withAddress = m_Combo.m_nSubType == 3;
    if (!withAddress) buyer += address;
    if (m_bFooterBarcodePending) {
        m_Combo.SetFooterBarcode(FieldText(header.szLine[0]));
        m_bFooterBarcodePending = false;
    }
    if (withAddress) return m_Combo.BeginInvoice(number, nip, buyer, address, form, date, m_Combo.m_bInvoiceCc);
    const CChrArr signature1 = signatures ? FieldText(header.szLine[6]) : CChrArr();
    const CChrArr signature2 = signatures ? FieldText(header.szLine[5]) : CChrArr();
    return m_Combo.BeginInvoiceCompact(number, nip, buyer, form, date, signature1, signature2, signatures);
}

int CCDF_FPRN::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    // The state is reset before the count test, so even a refused call clears what an earlier
    // receipt left.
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
    const bool signatures = (flags & kHeaderSignatures) != 0;
    m_bFooterBarcodePending = (flags & kHeaderFooterBarcode) != 0;
    // No lines: 0 with nothing sent and no error set.
    if (count <= 0) return 0;

    double rates[8];
    if (m_Combo.ReadVatRates(rates) != 1) return FailureReport();
    // The rates are stored for PrintItem, which reads them back with GetVatRates.
    SetVatRates(rates);

    const int subType = m_Combo.m_nSubType;
    int started;
    if (header->nHeaderKind == 1) {
        m_bInvoice = true;
        started = BeginInvoice(*header, signatures);
    } else {
        // A NIP of at least 10 bytes on a kind-2 header is kept for EndBill, but only on non-zero
        // subtypes.
        if (subType != 0 && header->nHeaderKind == 2) {
            const CChrArr nip = FieldText(header->szBuyer[1]);
            if (nip.GetLength() >= 10) {
                m_strBuyerNip = nip;
                m_bBuyerNipPending = true;
            }
        }
        m_bInvoice = false;
        started = m_Combo.BeginReceipt();
    }
    if (started != 1) return FailAndCancel();

    // Packaging before the first sale line waits for it: the printer wants a sale first.
    double pending = 0.0;
    bool saleSent = false;
    for (int i = 0; i < count; ++i) {
        const FPrnItem& line = lines[i];
        const CChrArr name = CutName(line);
        // The division is integral: with 3 lines the first reports 33.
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
        // A rate the printer lacks ends the receipt and cancels it.
        if (slot == 0) return FailAndCancel();
        FPrnItem& record = Writable(line);
        // The host's record may be rewritten here, and the send below uses the settled kind and
        // discount.
        SettleDiscount(record);
        const CChrArr unit = FieldText(line.szUnit);
        int sent;
        // Subtype 3 sends the described line with its kind and discount. The others send the line
        // plain, or discounted when a discount remains.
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
            // Packaging held back goes right after the first sale line, and its result decides
            // that line's success.
            sent = m_Combo.PackagingDeposit(pending);
            pending = 0.0;
        }
        if (sent != 1) return FailAndCancel();
        saleSent = true;
    }
    // With only packaging lines, their sum goes once after the loop without any sale.
    if (pending > 0.0 && m_Combo.PackagingDeposit(pending) != 1) return FailAndCancel();
    return 1;
}

int CCDF_FPRN::PrintItem(int, const FPrnItem* item) {
    // The count rises only for a sale line the printer accepted, never for packaging.
    const int n = m_nItemCount;
    double rates[8];
    GetVatRates(rates);
    const CChrArr name = CutName(*item);
    Notify(FPRN_PROGRESS_PERCENT, MakeCString(name), 50, 0);
    int sent;
    const bool packaging = item->dPackaging != 0.0;
    if (packaging) {
        // Kind 10 is a deposit; kinds 11 to 13 are packaging lines with different flags. Kind 11
        // also marks that EndBill must not send the packaging refund. Any other kind returns 0
        // with nothing sent.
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
            // Other subtypes get the discounted price with no discount kind.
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
    // With no cash, card, cheque or coupon, the whole total goes as other payment under the
    // payment name. "przelew" with a card amount moves that amount from card to other.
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
    // Payment lists are parsed from the text only for subtypes 1 to 3, and are only used there.
    if (subType >= 1 && subType <= 3) ParsePayments(payments, paymentCount, FieldText(totals->szText));

    const int kind = totals->nPaymentKind;
    // Other payment kinds fail before anything is sent, with no cancel.
    if (kind != 0 && kind != 2 && kind != 4) return FailureReport();
    // The refunded packaging goes as a return only on a receipt, not an invoice, and only when no
    // kind-11 packaging line was printed.
    if (data.dPackagingRefunded != 0.0 && !m_bPackagingLinePrinted && !m_bInvoice &&
        m_Combo.PackagingReturn(data.dPackagingRefunded, 1, data.dPackagingRefunded) != 1)
        return FailureReport();

    if (m_bInvoice) {
        // Subtype 3 sends the invoice text as free text, subtype 2 as a comment; other subtypes
        // drop it.
        if (m_bInvoiceTextPending && (subType == 2 || subType == 3)) {
            // A text that does not print leaves its code for FPrnError; the invoice still ends.
            const int sent =
                subType == 3 ? m_Combo.InvoiceFreeText(m_strInvoiceText) : m_Combo.InvoiceComment(m_strInvoiceText);
            if (sent != 1) CopyError();
        }
        if (m_Combo.EndInvoice(data, texts) != 1) return FailureReport();
    } else {
        // The NIP and the footer barcode must be set before the receipt ends; the barcode comes
        // from the totals code here.
        if (m_bBuyerNipPending) m_Combo.SetBuyerNip(m_strBuyerNip);
        if (m_bFooterBarcodePending) {
            m_Combo.SetFooterBarcode(FieldText(totals->szCode));
            m_bFooterBarcodePending = false;
        }
        const int ended = subType >= 1 && subType <= 3 && paymentCount > 0
                              ? m_Combo.EndReceiptWithPayments(data, texts, payments, paymentCount)
                              : m_Combo.EndReceipt(data, texts);
        if (ended != 1) return FailureReport();
        // The footer lines' result is not checked.
        m_Combo.PrintFooterLines(data, texts);
    }

    if (footer->nOpenDrawer != 0) {
        // The drawer gets one retry after 1 s; neither result changes the job's result of 1.
        Delay(0.5);
        if (m_Combo.OpenDrawer() != 1) {
            Delay(1.0);
            m_Combo.OpenDrawer();
        }
    }
    return 1;
}

int CCDF_FPRN::CancelBill(int) { return m_Combo.CancelReceipt() == 1 ? 1 : FailWithCode(); }

int CCDF_FPRN::OpenDrawer(int) { return m_Combo.OpenDrawer() == 1 ? 1 : FailWithCode(); }

int CCDF_FPRN::ReadVAT(int, FPrnVatRates* rates) {
    double read[8];
    // The host sees -3.0 in every slot first, so a failed read leaves those values unless the read
    // filled some.
    for (double& rate : read) rate = -3.0;
    CopyRates(*rates, read);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    const int result = m_Combo.ReadVatRates(read);
    CopyRates(*rates, read);
    if (result != 1) return FailWithCode();
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    return 1;
}

// ---- status, reports, article check ----

int CCDF_FPRN::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    double preset[8];
    std::fill(std::begin(preset), std::end(preset), -3.0);
    CopyRates(*rates, preset);
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    ComboStatusValues values{};
    if (m_Combo.ReadStatusValues(values) != 1) return FailWithCode();
    Notify(FPRN_PROGRESS_TEXT, "", 10, 0);
    // Pauses of 0.5 s separate the status, identity and clock queries.
    Delay(0.5);
    CChrArr model, version;
    if (m_Combo.QueryIdentity(model, version) != 1) return FailWithCode();
    Notify(FPRN_PROGRESS_TEXT, "", 60, 0);
    Delay(0.5);
    CChrArr date, time;
    if (m_Combo.ReadClock(date, time) != 1) return FailWithCode();
    // Only these fields: the rest of the record stays as it was.
    status->nStatus1 = 0;
    // Model and version are joined by a blank, up to 31 bytes.
    CopyToBuffer(status->szModel, model + " " + version, 31);
    CopyToBuffer(status->szId[1], FieldText(values.szNu), 15);
    CopyToBuffer(status->szId[3], date, 15);
    CopyToBuffer(status->szId[4], time, 15);
    status->nValue[0] = values.nBn;
    // Status bit sets no request of these printers supplies.
    status->nCounter[1] = 0;
    status->nCounter[2] = 0;
    CopyRates(*rates, values.dRates);
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    Delay(0.5);
    return 1;
}

int CCDF_FPRN::Report(int, const FPrnReportRequest* request) {
    const CChrArr from = FieldText(request->szFrom);
    const CChrArr to = FieldText(request->szTo);
    int result;
    switch (request->nKind) {
        // Kind 0 is the daily report, kinds 1 and 3 periodic by dates (6 and 7), kind 2 by numbers
        // (16) and kind 9 the cash report (19). Any other kind is 0 with nothing sent.
        case 0: result = m_Combo.DailyReport(from); break;
        case 1: result = m_Combo.PeriodicReportByDates(6, from, to); break;
        case 2: result = m_Combo.PeriodicReportByNumbers(16, request->nFrom, request->nTo); break;
        case 3: result = m_Combo.PeriodicReportByDates(7, from, to); break;
        case 9: result = m_Combo.CashReport(19); break;
        default: return 0;
    }
    return result == 1 ? 1 : FailWithCode();
}

int CCDF_FPRN::CheckPLU(int, FPrnPlu* entries, int count) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double rates[8];
    if (m_Combo.ReadVatRates(rates) != 1) return FailWithCode();
    for (int i = 0; i < count; ++i) {
        FPrnPlu& entry = entries[i];
        const int slot = m_Combo.FindVatSlot(entry.dVatRate, rates);
        // The slot is written back only when it differs. An unmatched rate stops the check with
        // earlier entries already updated, and CheckArticles is not reached.
        if (entry.nSlot != slot) entry.nSlot = slot;
        if (slot == 0) return FailWithCode();
    }
    return m_Combo.CheckArticles(entries, count) == 1 ? 1 : FailWithCode();
}

// ---- non-fiscal printouts, to-do operations, programming ----

int CCDF_FPRN::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    const double amount = request->dAmount;
    int result;
    switch (request->nKind) {
        // Each cash kind maps to an operation code: 1 in, 2 out, 7 packaging return, 6 other.
        case FPRN_NOFISC_CASH_IN: result = m_Combo.CashOperation(1, amount); break;
        case FPRN_NOFISC_CASH_OUT: result = m_Combo.CashOperation(2, amount); break;
        case FPRN_NOFISC_SHIFT_REPORT: result = m_Combo.ShiftReport(FieldText(request->szText1), 0); break;
        case FPRN_NOFISC_PACKAGING_RETURN: result = m_Combo.CashOperation(7, amount); break;
        case FPRN_NOFISC_CASH_OTHER: result = m_Combo.CashOperation(6, amount); break;
        case FPRN_NOFISC_CASHIER_LOGIN:
        case FPRN_NOFISC_CASHIER_LOGOUT:
            // Login and logout share one call; the flag is true for logout.
            result = m_Combo.CashierSession(FieldText(request->szText1), FieldText(request->szText3),
                                            request->nKind == FPRN_NOFISC_CASHIER_LOGOUT);
            break;
        case FPRN_NOFISC_TOPUP_VOUCHER: {
            FPrnGsmVoucher voucher{};
            ParseGsmVoucher(voucher, FieldText(request->szText));
            result = m_Combo.PrintTopUpVoucher(voucher);
            break;
        }
        default: return 0;
    }
    // Failures here get the full report with the 2 s pause, unlike the jobs using FailWithCode.
    return result == 1 ? 1 : FailureReport();
}

int CCDF_FPRN::ToDo(int, int n) {
    int result;
    switch (n) {
        case 1: result = m_Combo.DisplayCommand(); break;
        case 10: result = m_Combo.OpenDrawer(); break;  // no job reaches it (jobs 51-55 give 1 to 5)
        default: return 0;
    }
    return result == 1 ? 1 : FailWithCode();
}

int CCDF_FPRN::Pgm(int, int n, const FPrnPgmData* data) {
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    int result;
    switch (n) {
        // Only 1 (clock), 6 (paper feed) and 10 (footer info) are handled; other numbers return 0
        // with nothing sent.
        case 1: result = m_Combo.SetClock(FieldText(data->szText1), FieldText(data->szText2)); break;
        case 6: result = m_Combo.FeedPaper(data->nValue4); break;
        case 10: result = m_Combo.SetFooterInfo(FooterInfo(*data)); break;
        default: return 0;
    }
    return result == 1 ? 1 : FailureReport();
}

CChrArr CCDF_FPRN::FooterInfo(const FPrnPgmData& data) {
    const auto line = [&](int i) { return ExtractBytes(TrimByte(FieldText(data.szLine[i]), ' '), 1, 40); };
    const CChrArr first = line(3), second = line(4), third = line(5);
    CChrArr text = first;
    if (!second.IsEmpty() || !third.IsEmpty()) text += '\n';
    text += second;
    if (!third.IsEmpty()) text += '\n';
    text += third;
    return text;
}
