/*
 * Decides whether the printer takes bar codes, and prints one. QvParPrintBarCode sends the quick
 * query 'v', reads the answer frame as text, splits it with QvParseIdentification and tests it
 * with QvTakesBarCodes. QvPrintBarCode checks its arguments, builds a "q" frame in the shared
 * frame buffer and runs it. On success it clears the session's last error.
 */
#include "receiptlib/bar_code.h"

#include <cstring>

#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"

namespace quorra {

namespace {

// A decimal number of 1-5 digits; false otherwise.
bool Number(const std::string& text, int& value) {
    // At most five digits keeps the value under 100000, so the int cannot overflow. An empty part,
    // as in "1..2", fails.
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool QvParseIdentification(const std::string& text, QvIdentification& id) {
    std::string fields[4];
    std::size_t at = 0;
    // The first three fields must end in ';'. The fourth runs to the next ';' or the end, and
    // anything after that ';' is ignored. For example, "26;A;FVA;1.4.7" gives family 26, edition
    // FVA and firmware 1.4.7.
    for (int i = 0; i < 4; ++i) {
        const std::size_t semi = text.find(';', at);
        if (semi == std::string::npos && i < 3) return false;
        fields[i] = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        at = semi == std::string::npos ? text.size() : semi + 1;
    }
    for (int i = 0; i < 3; ++i)
        if (fields[i].size() > 4) return false;
    const std::size_t dot1 = fields[3].find('.');
    const std::size_t dot2 = dot1 == std::string::npos ? std::string::npos : fields[3].find('.', dot1 + 1);
    if (dot2 == std::string::npos) return false;
    if (!Number(fields[3].substr(0, dot1), id.major) ||
        !Number(fields[3].substr(dot1 + 1, dot2 - dot1 - 1), id.minor) || !Number(fields[3].substr(dot2 + 1), id.build))
        return false;
    id.family = fields[0];
    id.variant = fields[1];
    id.edition = fields[2];
    return true;
}

bool QvTakesBarCodes(const QvIdentification& id) {
    return id.edition == "FVA" || (id.family == "26" && id.major == 1 && id.minor >= 3 && id.minor <= 5);
}

int QvParPrintBarCode() {
    if (!Session().ready) return kQvNotSupported;
    if (QvQuickQuery('v') != 0) return kQvNotSupported;
    const QvFrameBuffer& f = Frame();
    QvIdentification id;
    const std::string text(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
    return QvParseIdentification(text, id) && QvTakesBarCodes(id) ? 0 : kQvNotSupported;
}

int QvPrintBarCode(char type1, char symbology, char type3, int height, int width, const char* data) {
    QvSession& s = Session();
    // strchr also matches the terminating NUL, so the separate type1 and type3 tests are what
    // reject a zero character.
    const bool valid = std::strchr("JRB01", type1) && type1 && symbology >= 'A' && symbology <= 'K' &&
                       std::strchr("NUDB", type3) && type3 && height >= 0 && height <= 100 && width >= 0 &&
                       width <= 100;
    if (!valid) return QvCheckResult(-6);
    std::string text = QvHostText(data, kFrameCapacity);
    if (s.model == 73 && symbology == 'C') {
        height = 50;
        text = text.substr(0, 12);
    }
    QvFrameBuffer& f = Frame();
    f.Begin("q");
    f.AppendByte(static_cast<std::uint8_t>(type1));
    f.AppendByte(static_cast<std::uint8_t>(symbology));
    f.AppendText(":");
    f.AppendByte(static_cast<std::uint8_t>(type3));
    // With type1 'J', symbology 'A', type3 'N', height 40, width 2 and data "123", the text after
    // "q" is "JA:N0:40:2:123".
    f.AppendText("0:" + std::to_string(height) + ":" + std::to_string(width) + ":");
    f.AppendText(text);
    f.End();
    if (int r = QvRun("q"); r != 0) return QvCheckResult(r);
    s.lastError = 0;
    return 0;
}

}  // namespace quorra
