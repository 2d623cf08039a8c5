// The simulated printer's commands outside the receipt: reports, cash in and out, cashier login and
// logout, its own printouts, settings, the name check and setting the clock.
#include "sim/posnet/posnet_simulator.h"

#include <limits>

#include "sim/posnet/posnet_fields.h"
#include "sim/posnet/posnet_internal.h"
#include "sim/posnet/posnet_models.h"

namespace sim {

using namespace posnet;

// Accepts "YY;MM;DD;hh;mm;ss;" and sets the clock. It returns an empty string on success and a
// reason otherwise, and it is refused while a receipt is open.
std::string PosnetSimulator::SetClockCommand(const PosnetFrame& frame) {
    if (m_receiptOpen) return "not allowed in a receipt";
    // YY;MM;DD;hh;mm;ss;
    const auto p = Split(frame.parameters, ';');
    // The trailing semicolon is required: "24;05;17;12;30;00;" splits into seven pieces with an
    // empty last one. A missing ';', an extra piece or any data fails here, before any ParseNumber
    // result is dereferenced below.
    if (p.size() != 7 || !p[6].empty() || !DateParameters(p, 0) || !TwoDigits(p[3], 0, 23) || !TwoDigits(p[4], 0, 59) ||
        !TwoDigits(p[5], 0, 59) || !frame.data.empty())
        return "bad parameters";
    // The clock is built locally and assigned only after every piece passed validation, so a
    // rejected frame leaves m_clock unchanged.
    PosnetClock c;
    // The year is two digits counted from 2000, so "24" becomes 2024 and only 2000–2099 can be
    // set.
    c.year = 2000 + *ParseNumber(p[0], 2, 2);
    c.month = *ParseNumber(p[1], 2, 2);
    c.day = *ParseNumber(p[2], 2, 2);
    c.hour = *ParseNumber(p[3], 2, 2);
    c.minute = *ParseNumber(p[4], 2, 2);
    c.second = *ParseNumber(p[5], 2, 2);
    m_clock = c;
    return {};
}

// This is a three-step session. "0" starts a fresh check, "1" adds one name with its rate letter
// and "2" closes the check; "1" and "2" need a check started by "0".
std::string PosnetSimulator::NameCheckCommand(const PosnetFrame& frame) {
    if (m_receiptOpen) return "not allowed in a receipt";
    if (frame.parameters == "0") {
        if (!frame.data.empty()) return "unexpected data";
        // Resetting to NameCheck{} discards the name count of any earlier, unclosed check before
        // reopening.
        m_nameCheck = NameCheck{};
        m_nameCheck.open = true;
        return {};
    }
    // This test comes before the parameter check, so an unknown parameter with no check open
    // reports "no name check open" rather than "bad parameters".
    if (!m_nameCheck.open) return "no name check open";
    if (frame.parameters == "2") {
        if (!frame.data.empty()) return "unexpected data";
        m_nameCheck.open = false;
        return {};
    }
    if (frame.parameters != "1") return "bad parameters";
    // The data is the name, CR, the rate letter and '/'. For example, "Milk\rA/" gives the name
    // "Milk" and leaves "A/" in rest.
    std::string_view rest = frame.data;
    const auto name = TakeField(rest, kCr);
    if (!name || name->empty() || name->size() > kMaxNameLength || !PrintableText(*name)) return "bad name";
    // Rest must be exactly the letter and '/'. A negative RateSlot means this model has no rate
    // with that letter.
    if (rest.size() != 2 || rest[1] != '/' || RateSlot(rest[0]) < 0) return "bad rate letter";
    // The count saturates at the maximum instead of wrapping to zero.
    if (m_nameCheck.names < std::numeric_limits<std::uint64_t>::max()) ++m_nameCheck.names;
    return {};
}

// Validates the frame format of the remaining service mnemonics and changes no simulator state
// itself. It returns "" when the frame is accepted and a reason when it is refused.
std::string PosnetSimulator::ServiceCommand(const PosnetFrame& frame) {
    const std::string& m = frame.mnemonic;
    const std::string& params = frame.parameters;
    const auto p = Split(params, ';');
    const bool noData = frame.data.empty();
    const bool known = m == "#r" || m == "#t" || m == "#o" || m == "#i" || m == "#d" || m == "#z" || m == "#p" ||
                       m == "#q" || m == "#k" || m == "#w" || m == "#f" || m == "#l" || m == "#e";
    if (!known) return "unknown mnemonic";
    // Inside a receipt only the settings that print nothing: the mode and the level.
    if (m_receiptOpen && m != "#e" && m != "#l") return "not allowed in a receipt";
    if (m == "#r") {
        // There are two forms: the single parameter "0", or "1;YY;MM;DD" (four pieces, date from
        // index 1). Neither form may carry data.
        if (params == "0") return noData ? "" : "unexpected data";
        if (p.size() != 4 || p[0] != "1" || !DateParameters(p, 1)) return "bad parameters";
        return noData ? "" : "unexpected data";
    }
    if (m == "#t") return params == "0" && noData ? "" : "bad parameters";
    if (m == "#o") {
        bool ok = DateParameters(p, 0) && DateParameters(p, 3);
        // Models with shortPeriodicReport take two dates (six pieces), optionally followed by "1".
        // Other models require a seventh piece that Flag accepts.
        if (m_rules->shortPeriodicReport) ok = ok && (p.size() == 6 || (p.size() == 7 && p[6] == "1"));
        else ok = ok && p.size() == 7 && Flag(p[6]).has_value();
        return ok && noData ? "" : "bad parameters";
    }
    if (m == "#i" || m == "#d" || m == "#z") {
        // "#z" takes empty parameters while "#i" and "#d" take "0". Their data is a non-negative
        // amount ended by '/' with nothing after it.
        if (params != (m == "#z" ? "" : "0")) return "bad parameters";
        std::string_view rest = frame.data;
        const auto field = TakeField(rest, '/');
        const auto amount = field ? ParseAmount(*field) : std::nullopt;
        if (!amount || *amount < 0 || !rest.empty()) return "bad amount";
        return {};
    }
    if (m == "#p" || m == "#q" || m == "#k") {
        if (params != "0") return "bad parameters";
        std::string_view rest = frame.data;
        // The data must be exactly two CR-terminated printable texts.
        const auto first = TakeField(rest, kCr);
        const auto second = TakeField(rest, kCr);
        if (!first || !second || !rest.empty() || !PrintableText(*first) || !PrintableText(*second)) return "bad texts";
        return {};
    }
    if (m == "#w") {
        // On models without printout support, "#w" is answered as if the mnemonic did not exist.
        if (!m_rules->printout) return "unknown mnemonic";
        if (params != "0") return "bad parameters";
        // amount, the text right after it, CR.
        std::string_view rest = frame.data;
        // The amount runs to two characters past the first '.'. For example, "12.50Bread\r" splits
        // into the amount "12.50" and the text "Bread" ended by CR.
        const std::size_t point = rest.find('.');
        if (point == std::string_view::npos || rest.size() < point + 3 || !ParseAmount(rest.substr(0, point + 3)))
            return "bad amount";
        rest.remove_prefix(point + 3);
        if (rest.empty() || rest.back() != kCr || !PrintableText(rest.substr(0, rest.size() - 1))) return "bad text";
        return {};
    }
    if (m == "#f") {
        // The parameters are three single digits capped at 8, 4 and 4, followed by a trailing ';'
        // that leaves an empty fourth piece.
        if (p.size() != 4 || !p[3].empty()) return "bad parameters";
        const int limits[3] = {8, 4, 4};
        for (int i = 0; i < 3; ++i) {
            const auto c = ParseNumber(p[i], 1, 1);
            if (!c || *c > limits[i]) return "bad parameters";
        }
        std::string_view rest = frame.data;
        // The data has a fixed layout: 18 CR-ended texts, two CR-ended 14-character dates with '-'
        // at positions 2 and 5, 23 '/'-ended amounts, three CR-ended whole numbers, and then
        // nothing more.
        for (int i = 0; i < 18; ++i) {
            const auto text = TakeField(rest, kCr);
            if (!text || !PrintableText(*text)) return "bad texts";
        }
        for (int i = 0; i < 2; ++i) {
            const auto when = TakeField(rest, kCr);
            if (!when || when->size() != 14 || (*when)[2] != '-' || (*when)[5] != '-') return "bad date";
        }
        for (int i = 0; i < 23; ++i) {
            const auto field = TakeField(rest, '/');
            if (!field || !ParseAmount(*field)) return "bad amounts";
        }
        for (int i = 0; i < 3; ++i) {
            auto number = TakeField(rest, kCr);
            // A leading minus is stripped first, so the ten-character limit counts digits only.
            if (number && number->starts_with('-')) number->remove_prefix(1);
            if (!number || !AllDigits(*number) || number->size() > 10) return "bad numbers";
        }
        return rest.empty() ? "" : "unexpected data";
    }
    if (m == "#l") {
        // The level is always exactly two characters.
        if (params.size() != 2 || !noData) return "bad parameters";
        const std::string_view all = params;
        const std::string_view digits = all[0] == ' ' ? all.substr(1) : all;
        const auto level = ParseNumber(digits, 1, 2);
        // " 0" to " 9", "10" to "20".
        const bool blank = params[0] == ' ';
        // A level below 10 needs a leading space and 10–20 must not have one. So " 7" and "15"
        // pass, while "07" (no blank for a single digit) and "21" (over 20) fail.
        return level && *level <= 20 && blank == (*level < 10) ? "" : "bad parameters";
    }
    // "#e"
    const auto mode = ParseNumber(params, 1, 1);
    // The mode is a single digit 0–3 with no data.
    return mode && *mode <= 3 && noData ? "" : "bad parameters";
}

}  // namespace sim
