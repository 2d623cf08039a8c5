// Parts of the receipt end's closing block that stand on their own: the printer's bar-code capability
// and the loyalty blocks (points, the Pennora account, vouchers, the later-points notices).
#include <cstdlib>

#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/receipt.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"
#include "receiptlib/text_table.h"

namespace quorra {

bool QvBarcodeCapable() {
    if (QvQuickQuery('v') != 0) return false;
    const QvFrameBuffer& f = Frame();
    // The reply's fields are separated by ';'. Field 1 is the family, field 3 the edition and
    // field 4 the firmware.
    const std::string id(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(f.length));
    const std::string family = QvField(id, 1, ';', 4, true), edition = QvField(id, 3, ';', 4, true),
                      firmware = QvField(id, 4, ';', 32, false);
    if (family.empty() || edition.empty() || firmware.empty()) return false;
    const auto dot1 = firmware.find('.');
    const auto dot2 = dot1 == std::string::npos ? dot1 : firmware.find('.', dot1 + 1);
    // The firmware needs at least two dots. "1.4" fails here even for edition "FVA", because this
    // test comes first.
    if (dot2 == std::string::npos) return false;
    const int major = std::atoi(firmware.substr(0, dot1).c_str());
    const int minor = std::atoi(firmware.substr(dot1 + 1, dot2 - dot1 - 1).c_str());
    // For firmware "1.4.2", major is 1 and minor is 4, so family "26" qualifies with minors 3-5.
    return edition == "FVA" || (family == "26" && major == 1 && minor >= 3 && minor <= 5);
}

namespace {

using Lines = std::vector<std::pair<char, std::string>>;

std::string P(const char* utf8) { return Utf8To852(utf8); }

// A voucher layout's fields: kind and suffix ('z' " zł", 'p' " pkt", '-' none); 'F' stands for an
// empty 'f' line and then the field as 't'.
const char* VoucherFields(int layout) {
    // Each field takes three characters: kind, suffix code and a separator blank. Field n starts
    // at 3 * (n - 1). Unknown layouts get an empty spec, which means no fields.
    switch (layout) {
        case 30: return "Uz v- H-";
        case 31: return "rz rp";
        case 32: return "v- pz rz";
        case 33: return "v- pp rp";
        case 34: return "Uz v- H- F- az pz rz";
        case 35: return "Up v- H- F- ap pp rp";
        case 36: return "t- az pz rz";
        case 37: return "t- ap pp rp";
        case 38: return "t- az pz rz ap pp rp";
        case 39: return "Uz v- H- F- ap pp rp";
        default: return "";
    }
}

std::string Suffix(char code) { return code == 'z' ? P(" zł") : code == 'p' ? std::string(" pkt") : std::string(); }

void Voucher(Lines& out, int layout, const std::string& text, bool newerSet) {
    const std::string spec = VoucherFields(layout);
    const auto field = [&](int n) { return QvField(text, n, ';', 40, false); };
    if (newerSet) {
        if (layout < 36) {
            out.emplace_back('f', "");
            out.emplace_back('h', QvCentre("Bon dla Ciebie", 40));
        }
        // i steps through the spec three at a time and n counts fields. "rz rp" (size 5) runs for
        // i 0 and 3, then stops.
        for (std::size_t i = 0, n = 1; i + 1 < spec.size() + 1; i += 3, ++n) {
            const std::string value = field(static_cast<int>(n));
            // An empty value skips its field. For an 'F' field, that includes its empty 'f' line.
            if (value.empty()) continue;
            char kind = spec[i];
            if (kind == 'F') {
                out.emplace_back('f', "");
                kind = 't';
            }
            out.emplace_back(kind, value + Suffix(spec[i + 1]));
        }
        // Every newer-set voucher ends with a 'g' line and an 's' line, even when no field had a
        // value.
        out.emplace_back('g', "");
        out.emplace_back('s', "");
        return;
    }
    // The older set: lines of kind 'L' under headings.
    if (layout < 36) {
        out.emplace_back('I', std::string(19, '-'));
        out.emplace_back('h', QvCentre("Bon dla Ciebie", 38));
    }
    // "rz rp" gives 2 fields and an empty spec gives 0.
    const int count = static_cast<int>((spec.size() + 1) / 3);
    std::string group;
    int inGroup = 0;
    for (int n = 1; n <= count; ++n) {
        const std::size_t at = static_cast<std::size_t>(n - 1) * 3;
        const char kind = spec[at];
        const std::string value = field(n);
        const std::string shown = value + Suffix(spec[at + 1]);
        // These fields are collected before the empty test, so an empty value still takes its
        // place in the group. Layout 34's fields 5-7 become one 'L' line, the three values joined
        // by blanks, with the third field's suffix. Layout 38 gives two such lines.
        if (layout >= 34 && (kind == 'a' || kind == 'p' || kind == 'r')) {
            // A group of three: paid, gained, balance.
            group += (inGroup ? " " : "") + value;
            if (++inGroup == 3) {
                out.emplace_back('h', P("Zapłacono / zyskałeś / stan konta"));
                out.emplace_back('L', group + Suffix(spec[at + 1]));
                group.clear();
                inGroup = 0;
            }
            continue;
        }
        if (value.empty()) continue;
        if (kind == 'U' || kind == 'H') {
            out.emplace_back(kind, shown);
        } else if (kind == 'v') {
            out.emplace_back('h', P("Okres ważności"));
            out.emplace_back('L', shown);
        } else if (kind == 't' || kind == 'F') {
            out.emplace_back('I', std::string(19, '-'));
            out.emplace_back('h', "Karta");
            out.emplace_back('L', shown);
        } else {
            // Layout 31's fields and the last of 32 and 33: the balance; the middle one of 32 and 33: gained.
            const bool middle = (layout == 32 || layout == 33) && n == 2;
            out.emplace_back('h', middle ? P("Zyskałeś") : std::string("Stan konta"));
            out.emplace_back('L', shown);
        }
    }
}

}  // namespace

Lines QvLoyaltyLines(int number, const std::string& text, bool newerSet, long footerType) {
    Lines out;
    if (number <= 0) return out;
    // Numbers from 10 use their tens digit as the block, so 34 is block 3 and 50 is block 5.
    // Numbers 1-9 are their own block, and 3 reaches Voucher with an empty layout spec.
    const int block = number >= 10 ? number / 10 : number;
    const auto field = [&](int n) { return QvField(text, n, ';', 40, false); };
    switch (block) {
        case 1:
            if (!field(1).empty()) out.emplace_back('o', field(1));
            if (!field(2).empty()) out.emplace_back('m', field(2) + " pkt.");
            if (!field(3).empty()) out.emplace_back('r', field(3) + " pkt.");
            break;
        case 2: {
            const char* headings[] = {"Aktualny stan konta Pennora Valmore", "Dzisiejszy przyrost konta",
                                      "TOTAL po rabacie Pennora"};
            // Each heading is written with its 'I' line even when the field is empty.
            for (int n = 1; n <= 3; ++n) {
                out.emplace_back('h', headings[n - 1]);
                out.emplace_back('I', field(n));
            }
            break;
        }
        case 3: Voucher(out, number, text, newerSet); break;
        case 5:
            // Block 5 writes nothing on the older command set.
            if (!newerSet) break;
            if (number == 50) {
                bool pointsShown = false;
                const struct {
                    char kind;
                    const char* suffix;
                } kinds[] = {{'o', ""}, {'r', " pkt"}, {'m', " pkt    "}, {'l', " pkt    "}, {'n', " pkt"}};
                for (int n = 1; n <= 5; ++n) {
                    const std::string value = field(n);
                    if (value.empty() || value == "0") continue;
                    // Field 5 is kept only after field 3 or 4 was shown. "10;0;;;5" gives only 'o'
                    // "10".
                    if (kinds[n - 1].kind == 'n' && !pointsShown) continue;
                    if (kinds[n - 1].kind == 'm' || kinds[n - 1].kind == 'l') pointsShown = true;
                    out.emplace_back(kinds[n - 1].kind, value + kinds[n - 1].suffix);
                }
            } else if (number == 51) {
                out.emplace_back('h', text.empty() ? P("Punkty za te zakupy będą dodane później") : QvCut(text, 40));
            } else if (number == 52 && !field(1).empty() && field(1) != "0") {
                out.emplace_back('h', P(footerType == 1   ? "Z kartą Kinolla zyskałbyś:"
                                        : footerType == 2 ? "Z kartą lojalnościową zyskałbyś:"
                                                          : "Z kartą Kinollya zyskałbyś:"));
                out.emplace_back('n', field(1) + " pkt");
            }
            break;
        case 6: {
            // Block 6 writes only for numbers 60 and 61, and only on the newer set.
            if (!newerSet || (number != 60 && number != 61)) break;
            const int last = number == 60 ? 4 : 7;
            // A first field of "1" adds a leading empty line, and field 4 (for 60) or 7 (for 61)
            // equal to "1" adds a trailing one.
            if (field(1) == "1") out.emplace_back('f', "");
            if (number == 60) {
                out.emplace_back('h', field(2));
                out.emplace_back('I', field(3));
            } else {
                const char kinds[] = {'y', 'o', 'r', 'X', 'p'};
                // Fields 2-6 are written as kinds y, o, r, X and p even when empty.
                for (int n = 2; n <= 6; ++n) out.emplace_back(kinds[n - 2], field(n));
            }
            if (field(last) == "1") out.emplace_back('f', "");
            break;
        }
        default: break;
    }
    return out;
}

}  // namespace quorra
