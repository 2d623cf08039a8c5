/*
 * Parses the FPRN_PAYMENTS markup and the ';'-separated voucher text by plain byte substring
 * searches. ParsePayments narrows the text to the block with ReadElement, cuts PAYMENT elements
 * one by one with TakeElement and reads five attributes from each with ReadAttribute. It then
 * copies those values into fixed-width records. ParseGsmVoucher splits fields with TakeField and
 * writes the record only after every field has been read. Both public parsers catch every
 * exception, so a failure inside a CChrArr operation ends parsing quietly.
 */
#include "core/receipt_parsers.h"

#include <algorithm>
#include <cstddef>

namespace {

// 0-based index of the first occurrence of needle in text at or after from; -1 when none.
int FindText(const CChrArr& text, const CChrArr& needle, int from) {
    // A start equal to the length is allowed and simply finds nothing.
    if (needle.IsEmpty() || from < 0 || from > text.GetLength()) return -1;
    const unsigned char* first = text.GetData();
    const unsigned char* last = first + text.GetLength();
    const unsigned char* hit = std::search(first + from, last, needle.GetData(), needle.GetData() + needle.GetLength());
    // std::search returns last when there is no match, and that becomes -1.
    return hit == last ? -1 : static_cast<int>(hit - first);
}

// '>' counts as a boundary so that the "<PAYMENT>desc= ..." form, where the attribute follows the
// opening tag, is found.
bool IsAttributeBoundary(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

// Fills a record's text field: at most its width - 1 bytes and a NUL.
template <std::size_t N>
void CopyField(char (&field)[N], const CChrArr& value) {
    // For example, szDesc[64] takes at most 63 bytes.
    CopyToBuffer(field, value, static_cast<int>(N) - 1);
}

CChrArr OpeningTag(const CChrArr& tag) { return "<" + tag + ">"; }
CChrArr ClosingTag(const CChrArr& tag) { return "</" + tag + ">"; }

}  // namespace

bool ReadElement(const CChrArr& text, const CChrArr& tag, CChrArr& value) {
    value = CChrArr();
    const CChrArr opening = OpeningTag(tag);
    const int open = FindText(text, opening, 0);
    if (open < 0) return false;
    const int contentStart = open + opening.GetLength();
    // The closing search starts after the opening tag, so a "</tag>" before it is ignored.
    const int close = FindText(text, ClosingTag(tag), contentStart);
    if (close < 0) return false;
    // Only the first opening is used: if it has no closing tag, the result is false even when a
    // later complete pair exists.
    value = text.Mid(contentStart, close - contentStart);
    return true;
}

CChrArr TakeElement(CChrArr& text, const CChrArr& tag) {
    const CChrArr plainOpening = OpeningTag(tag);
    const CChrArr attributeOpening = "<" + tag + " ";
    const int plain = FindText(text, plainOpening, 0);
    // Both forms are searched from the start, and whichever appears earlier decides the element.
    const int withAttributes = FindText(text, attributeOpening, 0);
    if (plain < 0 && withAttributes < 0) return {};

    int start = 0, end = -1;
    if (plain >= 0 && (withAttributes < 0 || plain < withAttributes)) {
        start = plain;
        const CChrArr closing = ClosingTag(tag);
        const int close = FindText(text, closing, plain + plainOpening.GetLength());
        if (close >= 0) end = close + closing.GetLength();
    } else {
        start = withAttributes;
        // An attribute-form element must end exactly in "></tag>", as in `<PAYMENT desc= "Karta"
        // ...></PAYMENT>`.
        const CChrArr closing = ">" + ClosingTag(tag);
        const int close = FindText(text, closing, withAttributes + attributeOpening.GetLength());
        if (close >= 0) end = close + closing.GetLength();
    }
    // If the earlier opening lacks its closing, nothing is returned, even if the other form is
    // complete.
    if (end < 0) return {};

    CChrArr element = text.Mid(start, end - start);
    text = text.Mid(end);
    return element;
}

bool ReadAttribute(const CChrArr& element, const CChrArr& name, CChrArr& value) {
    value = CChrArr();
    // For example, the pattern for amount is `amount= "`. A value written as `amount="12.50"` does
    // not match.
    const CChrArr pattern = name + "= \"";
    for (int at = FindText(element, pattern, 0); at >= 0; at = FindText(element, pattern, at + 1)) {
        // This skips a match inside a longer name. For example, `amount= "` found inside
        // `currency_amount= "` follows '_' and is passed over.
        if (at > 0 && !IsAttributeBoundary(element.GetAt(at - 1))) continue;
        const int valueStart = at + pattern.GetLength();
        const int valueEnd = element.Find('"', valueStart);
        // An unterminated value gives false at once instead of trying later occurrences.
        if (valueEnd < 0) return false;
        value = element.Mid(valueStart, valueEnd - valueStart);
        return true;
    }
    return false;
}

int ParsePayments(FPrnPayment (&payments)[kFPrnMaxPayments], int& count, const CChrArr& text) noexcept {
    count = 0;
    try {
        CChrArr block;
        if (!ReadElement(text, "FPRN_PAYMENTS", block)) return 0;
        int read = 0;
        // Each call removes the element it returns, so the loop ends when no complete PAYMENT
        // element is left.
        for (CChrArr element = TakeElement(block, "PAYMENT"); !element.IsEmpty();
             element = TakeElement(block, "PAYMENT")) {
            // More payments than any caller has room for: the block is refused as a whole.
            if (read == kFPrnMaxPayments) return 0;
            CChrArr desc, amount, currencyCode, currencyRate, currencyAmount;
            // A missing attribute refuses the block with count 0, although the records read so far
            // are already written.
            if (!ReadAttribute(element, "desc", desc) || !ReadAttribute(element, "amount", amount) ||
                !ReadAttribute(element, "currency_code", currencyCode) ||
                !ReadAttribute(element, "currency_rate", currencyRate) ||
                !ReadAttribute(element, "currency_amount", currencyAmount))
                return 0;
            FPrnPayment& payment = payments[read++];
            CopyField(payment.szDesc, desc);
            payment.dAmount = ParseDouble(amount);
            CopyField(payment.szCurrencyCode, currencyCode);
            payment.dCurrencyRate = ParseDouble(currencyRate);
            payment.dCurrencyAmount = ParseDouble(currencyAmount);
        }
        // count is set only once every element has been read.
        count = read;
        return count;
    } catch (...) {
        count = 0;
        return 0;
    }
}

void ParseGsmVoucher(FPrnGsmVoucher& voucher, const CChrArr& text) noexcept {
    try {
        CChrArr rest(text);
        // Field 0 must be exactly "GSM". Any other first field returns before anything is read or
        // written.
        if (!(TakeField(rest) == "GSM")) return;
        // Every field is taken before the record is touched, so a failure leaves it as it was.
        const CChrArr field1 = TakeField(rest);
        const CChrArr field2 = TakeField(rest);
        const double amount = ParseDouble(TakeField(rest));
        const CChrArr field4 = TakeField(rest);
        const CChrArr field5 = TakeField(rest);
        const CChrArr dateTime = TakeField(rest);  // "YYYY-MM-DD hh:mm:ss": date, one separator, time
        const CChrArr date = ExtractBytes(dateTime, 1, 10);
        const CChrArr time = ExtractBytes(dateTime, 12, 8);
        const CChrArr field7 = TakeField(rest);
        const CChrArr field8 = TakeField(rest);

        CopyField(voucher.szField1, field1);
        CopyField(voucher.szField2, field2);
        voucher.dAmount = amount;
        CopyField(voucher.szField4, field4);
        CopyField(voucher.szField5, field5);
        // Date and time use explicit widths instead of CopyField, so szDate and szTime get at most
        // 10 and 8 bytes.
        CopyToBuffer(voucher.szDate, date, 10);
        CopyToBuffer(voucher.szTime, time, 8);
        CopyField(voucher.szField7, field7);
        CopyField(voucher.szField8, field8);
    } catch (...) {}
}

CChrArr TakeField(CChrArr& text) {
    // Only the first ';' splits the text. For example, "x;" gives "x" and leaves an empty text,
    // and each call after that gives an empty field.
    const int separator = text.Find(';');
    if (separator < 0) {
        CChrArr field = text;
        text = CChrArr();
        return field;
    }
    CChrArr field = text.Left(separator);
    text = text.Mid(separator + 1);
    return field;
}
