/*
 * Shows texts on the customer display through printer command "G", one frame per display line,
 * each run through QvRun. On a two-line display, as the profile's line count says, the text goes
 * to line '0' and the amount to line '1'; on a one-line display the amount alone goes to line '0'.
 * The width and the allowed characters come from the session's display state, which
 * QvDefFiscalDisp copies from the profile. A profile with displayClosing gets a line '2' frame
 * carrying a code after each export.
 */
#include "receiptlib/customer_display.h"

#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

// One display command "G": raw result; the printer's error query is disarmed for it.
int DisplayLine(char line, const std::string& text) {
    QvFrameBuffer& f = Frame();
    f.Begin("G");
    f.Mark(0x81);
    f.AppendByte(static_cast<std::uint8_t>(line));
    f.AppendText(text);
    f.End();
    Session().errorQueryArmed = false;
    return QvRun("G");
}

// The line count is read from the profile, not from the session's display state, so
// QvDefFiscalDisp does not change it.
bool TwoLines() { return Session().profile.displayLines == 2; }
// The line of the amount: the only line of a one-line display, else the second.
char AmountLine() { return TwoLines() ? '1' : '0'; }

// An amount of an item line or a sum: right-aligned in the active width, zero as 0,00.
std::string DisplayAmount(long amount) { return QvRightAmount(amount, 2, Session().display.width); }

// The quantity in thousandths without trailing zeros, nor then a trailing separator.
std::string QuantityText(long quantity) {
    // With a comma separator, a text such as 2,500 becomes 2,5 and 0,000 becomes 0. The loop stops
    // at the separator, so the leading digit is never reached.
    std::string t = QvAmountText(quantity, 3, 3);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == DecimalSeparator()) t.pop_back();
    return t;
}

int Done() {
    Session().lastError = 0;
    return 0;
}

}  // namespace

std::string QvPrepareDisplayText(const char* text) {
    const QvSession& s = Session();
    // The text is cut to the active width first. With suppressNames every character then becomes a
    // blank, and an empty character list allows 0x20 to 0xFE, the same range QvParFiscDisp
    // reports.
    std::string out = QvHostText(text, static_cast<std::size_t>(s.display.width));
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        bool allowed;
        if (s.display.suppressNames) allowed = c == ' ';
        else if (s.display.chars.empty()) allowed = b >= 0x20 && b <= 0xFE;
        else allowed = s.display.chars.find(c) != std::string::npos;
        if (!allowed) c = ' ';
    }
    return out;
}

// A point shares a digit's cell on a numeric display, so only the last three points are kept and the
// text is preceded by four blanks less the points kept.
std::string QvDotPack(const std::string& text) {
    if (!Session().profile.displayDotPacking) return text;
    int points = 0;
    std::string kept;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (*it == '.') {
            if (points == 3) continue;
            ++points;
        }
        kept.insert(kept.begin(), *it);
    }
    return std::string(static_cast<std::size_t>(4 - points), ' ') + kept;
}

int QvParFiscDisp(int kind, QvDisplayInfo& info) {
    // Any other kind leaves info untouched. The values are always the profile's, even after
    // QvDefFiscalDisp.
    if (kind != 0) return kQvNotImplemented;
    const QvProfile& p = Session().profile;
    info.name = p.name;
    info.width = p.displayWidth;
    info.lines = p.displayLines;
    info.characters = p.displayChars;
    if (info.characters.empty())
        for (int c = 0x20; c <= 0xFE; ++c) info.characters += static_cast<char>(c);
    info.suppressNames = p.displaySuppressNames ? 1 : 0;
    info.spare = 0;
    return 0;
}

int QvDefFiscalDisp(int kind, int /*value*/) {
    QvSession& s = Session();
    // The value argument is ignored. Kind 0 overwrites the session's display state with the
    // profile's settings.
    if (!s.ready) return kQvNotStarted;
    if (kind != 0) {
        s.lastError = kCodeRange;
        QvLog::Instance().Call(s.lastError);
        return kQvError;
    }
    s.display.width = s.profile.displayWidth;
    s.display.lines = s.profile.displayLines;
    s.display.chars = s.profile.displayChars;
    s.display.suppressNames = s.profile.displaySuppressNames;
    s.display.spare = 0;
    return Done();
}

int QvDispTicketLine(const char* name, long quantity, long amount) {
    const QvSession& s = Session();
    // Newer sets and invoice receipts skip the display but still return success. A failing line
    // stops the remaining lines, and its result goes back through QvCheckResult.
    if (s.newerSet || s.receiptInvoice) return Done();
    if (TwoLines()) {
        if (int r = DisplayLine('0', QuantityText(quantity) + "*" + QvPrepareDisplayText(name)); r != 0)
            return QvCheckResult(r);
    }
    if (int r = DisplayLine(AmountLine(), QvDotPack(DisplayAmount(amount))); r != 0) return QvCheckResult(r);
    if (s.profile.displayClosing) {
        if (int r = DisplayLine('2', "1"); r != 0) return QvCheckResult(r);
    }
    return Done();
}

int QvDispSum(const char* text, long amount) {
    const QvSession& s = Session();
    if (s.newerSet || s.receiptInvoice) return Done();
    // Only the amount line's result is checked here. The text line and the closing line can fail
    // and the export still reports success.
    if (TwoLines()) DisplayLine('0', QvPrepareDisplayText(text));
    if (int r = DisplayLine(AmountLine(), QvDotPack(DisplayAmount(amount))); r != 0) return QvCheckResult(r);
    if (s.profile.displayClosing) DisplayLine('2', "2");
    return Done();
}

int QvDispSummary(const char* text1, long amount1, const char* text2, long amount2) {
    const QvSession& s = Session();
    // Builds one display row: the amount with two decimals at the right, and the text padded to
    // the room that is left. The text is blank when it is hidden or names are suppressed. For
    // example, with width 16 and the amount text 12,50, the text is padded to 11, so the row is 16
    // characters before dot packing.
    const auto row = [&](const char* text, long amount, bool shown) {
        const std::string a = QvAmountText(amount, 2, 2);
        const std::string t = shown && !s.display.suppressNames ? QvPrepareDisplayText(text) : std::string();
        const int room = s.display.width - static_cast<int>(a.size());
        return QvDotPack(QvPadRight(t, static_cast<std::size_t>(room > 0 ? room : 0)) + a);
    };
    if (!s.newerSet && TwoLines()) {
        if (int r = DisplayLine('0', row(text1, amount1, true)); r != 0) return QvCheckResult(r);
    }
    // On a newer set only the second row is sent, on line '3', without text and without a closing
    // line.
    const char line = s.newerSet ? '3' : AmountLine();
    if (int r = DisplayLine(line, row(text2, amount2, !s.newerSet)); r != 0) return QvCheckResult(r);
    if (!s.newerSet && s.profile.displayClosing) DisplayLine('2', "3");
    return Done();
}

int QvDispConsumerLogo(const char* text1, const char* text2) {
    QvSession& s = Session();
    if (!s.ready) return kQvNotStarted;
    if (TwoLines()) {
        if (int r = DisplayLine('0', QvPrepareDisplayText(text1)); r != 0) return QvCheckResult(r);
    }
    if (int r = DisplayLine(AmountLine(), QvDotPack(QvPrepareDisplayText(text2))); r != 0) return QvCheckResult(r);
    if (s.profile.displayClosing) {
        if (int r = DisplayLine('2', "0"); r != 0) return QvCheckResult(r);
    }
    return Done();
}

}  // namespace quorra
