/*
 * Builds the receipt header from host text and keeps the second currency. QvDefHeader refuses
 * while the day is open. Otherwise it splits the host's format and text strings at newlines,
 * formats each pair through QvHeaderLine at the profile's receipt width, and sends all lines in
 * one header command. QvSecondCurrency only stores the name and rate in the session.
 */
#include "receiptlib/receipt_header.h"

#include <cctype>
#include <vector>

#include "receiptlib/call_log.h"
#include "receiptlib/engine.h"
#include "receiptlib/operations.h"
#include "receiptlib/receipt.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

// The first of the letters (in their order) that the format holds, in either case; 0 none.
char FirstOf(const std::string& format, const char* letters) {
    // The outer loop runs over the letters, so priority follows the letters' order and not the
    // format's: format "BD" with letters "dhwb" yields 'd'. Only the format is lowered, so the
    // letters must be passed in lower case.
    for (const char* l = letters; *l; ++l)
        for (const char c : format)
            if (std::tolower(static_cast<unsigned char>(c)) == *l) return *l;
    return 0;
}

}  // namespace

std::string QvHeaderLine(const std::string& format, const std::string& text, int receiptWidth) {
    if (text.empty()) return {};
    const char attribute = FirstOf(format, "dhwb");
    const std::string prefix = attribute ? std::string("$") + attribute : std::string();
    // For example, a 38-column receipt gives 19 columns for 'd' or 'w'. A negative width is
    // clamped to 0 on the next line.
    const int w = attribute == 'd' || attribute == 'w' ? receiptWidth / 2 : receiptWidth;
    const auto width = static_cast<std::size_t>(w < 0 ? 0 : w);
    switch (FirstOf(format, "crl")) {
        case 'l': return prefix + (text.size() >= width ? text : QvPadRight(text, width));
        case 'r': return prefix + QvCut(QvRightAlign(text, width), width);
        case 'c': return prefix + QvCentre(text, width);
        default: return prefix + text;
    }
}

int QvDefHeader(const char* format, const char* text) {
    QvSession& s = Session();
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return QvCheckResult(r);
    // A set 0x04 bit in the status record's first byte is reported as kCodeDayOpen, and the header
    // is not sent.
    if (record[0] & 0x04) {
        s.lastError = kCodeDayOpen;
        QvLog::Instance().Call(s.lastError);
        return kQvError;
    }
    const std::string formats = QvHostText(format, 1024);
    const std::string texts = QvHostText(text, 1024);
    std::vector<std::string> lines;
    // Exactly s.profile.headerLines lines are sent, whatever the host text holds: each is built
    // from field i of the formats (up to 10) and of the texts (up to 56).
    for (int i = 1; i <= s.profile.headerLines; ++i)
        lines.push_back(QvHeaderLine(QvField(formats, i, '\n', 10, false), QvField(texts, i, '\n', 56, false),
                                     s.profile.receiptWidth));
    if (int r = QvHeaderCommand(lines); r != 0) return QvCheckResult(r);
    s.lastError = 0;
    return 0;
}

int QvSecondCurrency(const char* name, long rate) {
    QvSession& s = Session();
    s.secondCurrencyName = QvHostText(name, 51);
    s.secondCurrencyRate = rate;
    s.lastError = 0;
    return 0;
}

}  // namespace quorra
