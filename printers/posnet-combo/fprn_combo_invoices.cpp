// The requests of an invoice: its start (four requests on sub-type 3, one on the others), the
// payment terms and free text as lines of 40 bytes, and the comment. The invoice ends with
// EndInvoice (fprn_combo_commands.cpp).
//
// Buyer, address, free text and comment are pushed values and go as the host wrote them (line
// feeds included); number, tax number, date, payment form and signatures sit in the parameter text
// and lose their control bytes there.
#include "core/cp1250_literal.h"
#include "printers/posnet-combo/fprn_combo.h"
#include "printers/posnet-combo/fprn_combo_params.h"

using namespace dl::literals;
using namespace combo_params;

namespace {

constexpr int kFreeTextBytes = 4000;
constexpr int kFreeTextWidth = 40;
constexpr int kFreeTextLines = 100;
// The sending after the split at the host's own line feeds stops here.
constexpr int kFreeTextSent = 101;
constexpr int kCommentBytes = 336;
constexpr int kCommentWidth = 56;
constexpr int kCommentLines = 6;

// A text of a pushed value trimmed, then cut to width (no bytes replaced).
CChrArr TrimmedText(const CChrArr& text, int width) { return ExtractBytes(TrimByte(text, ' '), 1, width); }

}  // namespace

CChrArr CFPrnCombo::WrapText(const CChrArr& text, int maxBytes, int width, int maxLines) {
    CChrArr rest = TrimByte(ExtractBytes(text, 1, maxBytes), ' ');
    CChrArr joined;
    for (int lines = 0; lines < maxLines && !rest.IsEmpty(); ++lines) {
        CChrArr line;
        if (rest.GetLength() < width) {
            line = rest;
            rest.RemoveAll();
        } else {
            int blank = -1;
            for (int i = width - 1; i >= 0; --i)
                if (rest[i] == ' ') {
                    blank = i;
                    break;
                }
            if (blank < 0) {
                line = rest.Left(width);
                rest = rest.Mid(width);
            } else {
                // The blank goes with neither line, so no byte is printed twice.
                line = rest.Left(blank);
                rest = rest.Mid(blank + 1);
            }
        }
        if (lines > 0) joined += '\n';
        joined += line;
    }
    return joined;
}

int CFPrnCombo::InvoiceInit(bool cc) {
    CChrArr params;
    Add(params, "nm", {});
    if (cc) Add(params, "cc", "1");
    Add(params, "fn", "40");
    return SendRequestEx("trfvinit", params, 0);
}

int CFPrnCombo::InvoiceNumber(const CChrArr& number) {
    CChrArr params;
    Add(params, "nb", TrimmedField(number, 40));
    Add(params, "sc", "0");
    return SendRequestEx("trfvnumber", params, 0);
}

int CFPrnCombo::InvoiceBuyer(const CChrArr& nip, const CChrArr& buyer, const CChrArr& address) {
    CChrArr params;
    Add(params, "ni", TrimmedField(nip, 20));
    Add(params, "sc", "0");
    return SendRequestParams("trfvbuyer", params, "na", buyer, "ad", address);
}

int CFPrnCombo::InvoicePaymentTerms(const CChrArr& form, const CChrArr& date) {
    const CChrArr due = PadRight("Termin płatności: "_w1250.c_str() + TrimmedText(date, 16), 40, ' ');
    return InvoiceFreeText(due + "Forma płatności: "_w1250.c_str() + TrimmedText(form, 20));
}

int CFPrnCombo::InvoiceFreeText(const CChrArr& text) {
    m_nError = 0;
    CChrArr lines = WrapText(text, kFreeTextBytes, kFreeTextWidth, kFreeTextLines);
    if (lines.IsEmpty()) return 0;
    for (int sent = 0; sent < kFreeTextSent && !lines.IsEmpty(); ++sent) {
        const CChrArr line = PadRight(ReplaceByte('\r', TakeLine(lines), ' '), kFreeTextWidth, ' ');
        if (SendRequestParam("trfvfreedata", "sc,2", "tx", line) != 1) break;
    }
    return 1;
}

int CFPrnCombo::InvoiceComment(const CChrArr& text) {
    return SendRequestParam("trfvcomment", {}, "nc", WrapText(text, kCommentBytes, kCommentWidth, kCommentLines));
}

int CFPrnCombo::BeginInvoice(const CChrArr& number, const CChrArr& nip, const CChrArr& buyer, const CChrArr& address,
                             const CChrArr& paymentForm, const CChrArr& paymentDate, bool cc) {
    if (InvoiceInit(cc) != 1) return 0;
    if (InvoiceNumber(number) != 1) return 0;
    if (InvoiceBuyer(nip, buyer, address) != 1) return 0;
    return InvoicePaymentTerms(paymentForm, paymentDate);
}

int CFPrnCombo::BeginInvoiceCompact(const CChrArr& number, const CChrArr& nip, const CChrArr& buyer,
                                    const CChrArr& paymentForm, const CChrArr& paymentDate, const CChrArr& signature1,
                                    const CChrArr& signature2, bool withSignatures) {
    CChrArr params;
    Add(params, "nb", TrimmedField(number, 15));
    Add(params, "ni", "NIP:" + TrimmedField(nip, 20));
    Add(params, "pd", TrimmedField(paymentDate, 16));
    Add(params, "pt", TrimmedField(paymentForm, 20));
    if (withSignatures) {
        Add(params, "ps", "T");
        Add(params, "sc", TrimmedField(signature1, 26));
        Add(params, "ss", TrimmedField(signature2, 26));
    } else {
        Add(params, "ps", "N");
    }
    return SendRequestParam("trfvinit", params, "na", buyer);
}
