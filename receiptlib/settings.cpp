/*
 * Loads the library's settings from INI files once per session, and stores the numbered settings
 * and per-receipt extra data that callers pass in at run time. QvReadIni tries each name in
 * kIniFiles in order, reads the whole file and asks QvFindIniValue for the key, so the first file
 * holding a usable value wins. QvLoadSettings turns those texts into QvSettings fields through
 * QvIniNumber and QvIniSwitch, and hands the log values to QvLog. QvDefConfigParam and
 * QvSetExtraData write straight into the session's config and extra data and return 0 or a library
 * code.
 */
#include "receiptlib/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "receiptlib/call_log.h"
#include "receiptlib/operations.h"
#include "receiptlib/receipt.h"
#include "receiptlib/session.h"

namespace quorra {

namespace {

// QvReadIni searches these in this order. The names are relative, so they resolve against the
// current working folder.
constexpr const char* kIniFiles[] = {"Tarvimo.INI", "Tarvimo2.INI", "Kelda.INI"};

// Strips blanks, tabs, CR and LF from both ends; an empty or all-blank text gives an empty string.
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Cut(const std::string& s, std::size_t width) { return s.size() > width ? s.substr(0, width) : s; }

// A ';' after the 31st character of every ';'-separated field (after the 32nd in the first).
std::string SplitProviderInfo(const std::string& text) {
    std::string out;
    std::size_t fieldLength = 0;
    bool first = true;
    for (const char c : text) {
        // Caps the output at 511 characters, inserted separators included. The check also runs
        // after an inserted ';', so the character that caused the split is dropped with it.
        if (out.size() >= 511) break;
        if (c == ';') {
            out += c;
            fieldLength = 0;
            first = false;
            continue;
        }
        // A ';' already in the text restarts the count. Example: 70 characters with no ';' give 32
        // characters, a ';', 31 characters, a ';', then the last 7.
        if (fieldLength == (first ? 32u : 31u)) {
            out += ';';
            fieldLength = 0;
            first = false;
            if (out.size() >= 511) break;
        }
        out += c;
        ++fieldLength;
    }
    return out;
}

}  // namespace

// Scans line by line. A line matches when, after trimming, it starts with the key in any letter
// case, followed by optional blanks and '='. A longer name sharing the prefix, such as LineFeedX=1
// for key LineFeed, fails the '=' test and is skipped.
bool QvFindIniValue(const std::string& fileText, const char* key, std::string& value) {
    std::istringstream in(fileText);
    std::string raw;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(in, raw)) {
        // Lines are cut to 535 characters before trimming, so a longer value loses its tail.
        if (raw.size() > 535) raw.resize(535);
        const std::string line = Trim(raw);
        if (line.size() < keyLength || strncasecmp(line.c_str(), key, keyLength) != 0) continue;
        std::size_t i = keyLength;
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && line[i] == ' ') ++i;
        std::string rest = line.substr(i);
        // The first matching line decides. An empty value ends the search in this file with false
        // instead of looking at later lines, and QvReadIni then moves on to the next file.
        if (rest.empty()) return false;
        // Only a value quoted at both ends loses its quotes; a lone quote stays.
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
        value = rest;
        return true;
    }
    return false;
}

// Each file is read whole on every call, so one key can cost up to three file reads; a file that
// cannot be opened is skipped. Both a found value and the fallback are cut to width.
std::string QvReadIni(const char* key, std::size_t width, const char* fallback) {
    for (const char* file : kIniFiles) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        std::string value;
        if (QvFindIniValue(text.str(), key, value)) return Cut(value, width);
    }
    return Cut(fallback, width);
}

// strtoll stops at the first character it cannot use, so a text with no leading number gives 0.
// With anyBase, 0x10 gives 16 and 010 gives 8.
long QvIniNumber(const std::string& text, bool anyBase) {
    return static_cast<long>(std::strtoll(text.c_str(), nullptr, anyBase ? 0 : 10));
}

// Only 1, y and Y switch on; yes, true or 2 all read as off.
bool QvIniSwitch(const std::string& text) {
    const std::string v = Upper(text);
    return v == "1" || v == "Y";
}

void QvLoadSettings() {
    QvSession& s = Session();
    if (s.settingsLoaded) return;
    // The flag is set before any key is read, so later calls in this session never reload, even if
    // the files change.
    s.settingsLoaded = true;
    QvSettings& c = s.settings;
    // Text keys fall back to empty. Number and switch keys read at most 64 characters before
    // conversion.
    const auto text = [](const char* key, std::size_t width) { return QvReadIni(key, width, ""); };
    const auto number = [](const char* key, const char* fallback, bool anyBase) {
        return QvIniNumber(QvReadIni(key, 64, fallback), anyBase);
    };
    const auto on = [](const char* key, const char* fallback) { return QvIniSwitch(QvReadIni(key, 64, fallback)); };

    c.logFolder = text("DefaultLogPath", 256);
    QvLog::Instance().SetFolder(c.logFolder);
    c.returnTicketLayout = Upper(text("ReturnTicketLayout", 10));
    c.nonFiscalReturn = on("NonFiscalReturn", "0");
    c.returnTicketSignature = number("ReturnTicketSignature", "0", false);
    c.pawnOnScreen = number("PawnOnScreen", "0", false);
    // Read in any base, as is the size limit below, which goes through strtoull so it stays
    // unsigned.
    c.logBackups = number("KeldixLogMaxNoOfBakFiles", "0", true);
    c.logSizeLimit =
        static_cast<unsigned long>(std::strtoull(QvReadIni("KeldixLogSizeLimit", 64, "0").c_str(), nullptr, 0));
    QvLog::Instance().SetBackups(c.logBackups);
    QvLog::Instance().SetSizeLimit(c.logSizeLimit);
    c.cuponTypeTitleLines = Upper(text("CuponTypeTitleLines", 256));
    c.printPosIdChange = on("PrintPOSIDChange", "0");
    c.win7Cache = on("WIN7Cache", "0");
    c.ecashProviderInfo = SplitProviderInfo(text("ECASHProviderInfo", 512));
    c.amountDiscountOnSubtotal = on("AmountDiscountOnSubtotal", "0");
    c.shutdownOnLowBattery = on("ShutdownSystemOnLowBattery", "0");
    // Out-of-range values are clamped: 15 becomes 10 and -3 becomes 0.
    c.lineFeed = std::clamp(number("LineFeed", "0", false), 0L, 10L);
    c.drawerOpenTime = number("DrawerOpenTime", "500", true);
    // Values below 1 go back to the 500 default and values above 5000 are capped; 0x1000 reads as
    // 4096 and is kept.
    if (c.drawerOpenTime < 1) c.drawerOpenTime = 500;
    if (c.drawerOpenTime > 5000) c.drawerOpenTime = 5000;
    c.baudRate = number("BaudRate", "9600", true);
    // Only these three rates are kept as written; any other value, 57600 included, becomes 9600.
    if (c.baudRate != 19200 && c.baudRate != 38400 && c.baudRate != 115200) c.baudRate = 9600;
    c.baudRateDetection = on("BaudRateDetection", "1");
    c.dgcBoostSignature = on("DGCBoostSignature", "0");
    c.loyaltyFooterType = number("LoyaltyFooterType", "0", false);
    c.printAdditionalEftInfo = on("PrintAdditionalEFTInfo", "0");
    c.omitPosDefinition = on("OmitPOSDefinition", "0");
    // Reads as -1 when no file has the key.
    c.useStaticFooters = number("UseStaticFooters", "-1", false);
    c.omitCaseChangeInComment = on("OmitCaseChangeInComment", "0");
    c.refundTicketLayout = Upper(text("RefundTicketLayout", 10));
    c.printNipOnCashierLine = on("PrintNipOnCashierLine", "0");
    c.nonFiscalGraphicsBeforeHead = number("NonFiscalGraphicsBeforeHead", "-1", false);
}

// Ids not listed, such as 4 or 11, change nothing and still return 0.
int QvDefConfigParam(int id, long value, const char* text) {
    QvSession& s = Session();
    switch (id) {
        case 1: s.config.euroHeading = value != 0; break;
        case 2: s.config.presenceCheck = static_cast<int>(value); break;
        case 3: QvLog::Instance().SetSizeLimit(static_cast<unsigned long>(value)); break;
        case 5: s.config.id5 = value; break;
        // Keeps at most 31 characters; a null text clears the line.
        case 6: s.config.discountLine = text ? std::string(text, strnlen(text, 31)) : std::string(); break;
        case 7: QvLog::Instance().SetBackups(value); break;
        case 8: s.config.slipOption = value; break;
        case 9: s.config.secondReturnSlip = value; break;
        case 10: s.config.subtotalNetDiscount = value != 0; break;
        case 12: s.config.cutter = value; break;
        case 13:
            // strnlen stops at 257, so a null folder or one of 257 or more characters is refused
            // with kCodeRange and the log folder is left unchanged.
            if (!text || strnlen(text, 257) > 256) return kCodeRange;
            QvLog::Instance().SetFolder(text);
            break;
        case 14:
            // Accepts 0 to 100000 ms; anything else keeps the old delay and returns kCodeRange.
            if (value < 0 || value > 100000) return kCodeRange;
            s.config.anyCommandDelayMs = value;
            break;
        default: break;
    }
    return 0;
}

int QvSetExtraData(int type, long value, const char* text) {
    QvExtraData& x = Session().extra;
    // Copies at most width characters of text, or gives empty for a null text.
    const auto cut = [&](std::size_t width) { return text ? std::string(text, strnlen(text, width)) : std::string(); };
    switch (type) {
        case 1:
            // value picks slot 1 or 2, stored at index 0 or 1; other values are ignored.
            if (value == 1 || value == 2) x.promo[value - 1] = cut(20);
            break;
        case 2:
            x.sprNumber = value;
            x.sprSet = true;
            break;
        case 3: x.gcCountdown = value; break;
        case 4: x.lineN = cut(24); break;
        case 5: x.returnText = cut(512); break;
        case 6: x.type6 = cut(40); break;
        // Keeps only the first byte; a null text gives 0.
        case 7: x.layoutChar = text ? text[0] : 0; break;
        case 8:
            x.barcode = cut(30);
            // The number is kept only when a barcode text is given and value is at least 1;
            // otherwise it is -1.
            x.barcodeValue = text ? (value >= 1 ? value : -1) : -1;
            break;
        case 9: {
            // The buyer's taxpayer number for the next receipt: printed with "j" where the firmware has it,
            // else on the cashier line, which cannot change while a receipt is open.
            QvSession& s = Session();
            int open = 0;
            // A failed status query returns the session's last error and leaves buyerNip
            // unchanged.
            if (QvStatReceipt(open) != 0) return s.lastError;
            // Refused with kCodeOrder when the firmware cannot take the number and the
            // cashier-line route is switched off or blocked by an open receipt.
            if (!QvTakesBuyerNip() && (!s.settings.printNipOnCashierLine || open)) return kCodeOrder;
            x.buyerNip = cut(13);
            break;
        }
        case 10: x.lineO = cut(40); break;
        case 11: x.closingBlock = cut(512); break;
        default: break;
    }
    return 0;
}

}  // namespace quorra
