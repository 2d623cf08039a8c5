// What the simulated Combo printer does outside receipts and invoices: reports, cash operations,
// the cashier, forms, the article check and the printed header and footer texts.
#include <cstdio>
#include <cstdlib>

#include "sim/posnet-combo/combo_fields.h"
#include "sim/posnet-combo/combo_simulator.h"

namespace sim {

using namespace combo_fields;

namespace {

constexpr std::uint32_t kLongTextLine = 0x4302CD;
constexpr std::uint32_t kFromAfterToday = 0x4307FD;
constexpr std::uint32_t kBadFromDate = 0x4307FA;
constexpr std::uint32_t kBadToDate = 0x4307FB;
constexpr std::uint32_t kNumberZero = 0x4307FF;
constexpr std::uint32_t kFromAboveTo = 0x430800;
constexpr std::uint32_t kFromAfterTo = 0x430802;
constexpr std::uint32_t kLineCount = 0x43080A;
constexpr std::uint32_t kBadName = 0x430838;
constexpr std::uint32_t kOtherSlot = 0x430839;
constexpr std::uint32_t kBadForm = 0x4309C5;
constexpr std::uint32_t kFormParameters = 0x4309C8;
constexpr std::uint32_t kFormNotStarted = 0x4309C9;
constexpr std::uint32_t kFormStarted = 0x4309CA;
constexpr std::uint32_t kBadCommand = 0x4309CB;

// A header or footer text: lines and bytes a line.
constexpr std::size_t kTextLines = 3;
constexpr std::size_t kTextWidth = 40;
// The highest form command.
constexpr int kLastCommand = 255;

// Tests presence in the checked map, which holds only the entries the request sent; optional
// entries are looked up with it before at().
bool Has(const std::map<std::string, std::string>& p, const char* name) { return p.count(name) != 0; }

// atoi of the digits, so zero-padded numbers read as their value ("000012" gives 12), and text
// with no leading digits gives 0.
int NumberOf(const std::string& digits) { return std::atoi(digits.c_str()); }

}  // namespace

// Every report is first refused while something else holds the printer. The branch for its name
// then checks its entries, and only a report that passes is appended to m_reports. "cashrep" and
// "cashstaterep" have no branch, so they are recorded with only their request name.
ComboSimulator::Outcome ComboSimulator::Report(const std::string& name, const Params& p) {
    std::string note;
    if (const std::uint32_t code = Busy(note)) return Refuse(code, note);
    ComboReport report;
    report.request = name;
    if (name == "dailyrep") {
        report.from = p.at("da");
        if (!RealDate(report.from)) return Refuse(kBadDate, "no such date");
        // Only daily reports count here; they show as "rd" of "scnt", and the other reports leave
        // m_dailyReports alone.
        ++m_dailyReports;
    } else if (name == "periodicrepbydates") {
        report.from = p.at("fd");
        report.to = p.at("td");
        if (!RealDate(report.from)) return Refuse(kBadFromDate, "no such date fd");
        if (!RealDate(report.to)) return Refuse(kBadToDate, "no such date td");
        // today is built in the same zero-padded year-month-day shape so that the text comparison
        // below lines up. With the clock on 2024-03-04, fd "2024-03-05" compares greater and is
        // refused, while fd equal to today passes.
        const ComboClock now = Now();
        char today[16];
        std::snprintf(today, sizeof today, "%04d-%02d-%02d", now.year, now.month, now.day);
        // The dates are fixed-width digits: their order is their text's order.
        if (report.from > today) return Refuse(kFromAfterToday, "fd after today");
        // Equal dates pass, giving a period of one day.
        if (report.from > report.to) return Refuse(kFromAfterTo, "fd after td");
        report.summary = p.at("su");
    } else if (name == "periodicrepbynumbers") {
        report.from = p.at("fn");
        report.to = p.at("tn");
        // Both bounds are checked for zero before their order, so fn 0 with tn 5 gets the zero
        // code, not the order code; equal numbers pass.
        if (NumberOf(report.from) == 0 || NumberOf(report.to) == 0) return Refuse(kNumberZero, "report number 0");
        if (NumberOf(report.from) > NumberOf(report.to)) return Refuse(kFromAboveTo, "fn above tn");
        report.summary = p.at("su");
    } else if (name == "shiftrep") {
        // A shift report keeps "sh" in from and "dr" in summary, and leaves to empty.
        report.from = p.at("sh");
        report.summary = p.at("dr");
    }
    m_reports.push_back(std::move(report));
    return {};
}

// The amount is kept in hundredths through AmountOf. "wp" is stored only when sent, so "stocash"
// and "packret", which take no such entry, keep in empty.
ComboSimulator::Outcome ComboSimulator::CashOperation(const std::string& name, const Params& p) {
    std::string note;
    if (const std::uint32_t code = Busy(note)) return Refuse(code, note);
    ComboCashOperation operation;
    operation.request = name;
    operation.amount = AmountOf(p.at("kw"));
    if (Has(p, "wp")) operation.in = p.at("wp");
    m_cash.push_back(std::move(operation));
    return {};
}

// Neither login nor logout is checked against Busy or against the current session: a logout
// without a login still counts and overwrites name and number.
ComboSimulator::Outcome ComboSimulator::CashierSession(const std::string& name, const Params& p) {
    m_cashier.name = p.at("na");
    m_cashier.number = p.at("nk");
    m_cashier.loggedIn = name == "login";
    // The conditional picks which counter is incremented: logins for "login", logouts for any
    // other name.
    ++(m_cashier.loggedIn ? m_cashier.logins : m_cashier.logouts);
    return {};
}

ComboSimulator::Outcome ComboSimulator::Form(const std::string& name, const Params& p, const Params& pushed) {
    // Every form request carries "fn", so the number is read before the name is looked at.
    const int number = NumberOf(p.at("fn"));
    if (name == "formstart") {
        // The open-form check comes before Busy, so a second "formstart" gets the form code rather
        // than Busy's general refusal.
        if (m_form.open) return Refuse(kFormStarted, "a form is open");
        std::string note;
        if (const std::uint32_t code = Busy(note)) return Refuse(code, note);
        if (number == 0) return Refuse(kBadForm, "form 0");
        // Resetting drops the previous form's entries and its ended flag; until the next start,
        // LastForm keeps showing the last form.
        m_form = ComboForm{};
        m_form.number = number;
        m_form.header = NumberOf(p.at("fh"));
        m_form.open = true;
        return {};
    }
    if (!m_form.open) return Refuse(kFormNotStarted, "no form open");
    // formend too must name the open form; a mismatch leaves the form open.
    if (number != m_form.number) return Refuse(kBadForm, "not the open form's number");
    ComboFormEntry entry;
    if (name == "formline") {
        entry.kind = ComboFormEntry::Kind::Line;
        entry.id = NumberOf(p.at("fl"));
        entry.text = pushed.at("s1");
        // sw and sh, when sent, are joined as "name,value" with '|' between them: sw,T and sh,N
        // give "sw,T|sh,N".
        for (const char* flag : {"sw", "sh"})
            if (Has(p, flag)) entry.extra += (entry.extra.empty() ? "" : "|") + std::string(flag) + "," + p.at(flag);
    } else if (name == "formcmd") {
        entry.kind = ComboFormEntry::Kind::Command;
        entry.id = NumberOf(p.at("cm"));
        // The checks run in this order, so cm 300 is refused as an unknown command before ty is
        // considered; ty is accepted exactly with command 255.
        if (entry.id > kLastCommand) return Refuse(kBadCommand, "no such form command");
        if (entry.id == kLastCommand && !Has(p, "ty")) return Refuse(kFormParameters, "command 255 without ty");
        if (entry.id != kLastCommand && Has(p, "ty")) return Refuse(kParameter, "ty with a command other than 255");
        if (Has(p, "ty")) entry.extra = p.at("ty");
    } else if (name == "formbarcode") {
        entry.kind = ComboFormEntry::Kind::Barcode;
        entry.text = p.at("bc");
    } else {  // formend
        // Ending keeps the entries, so the finished form stays readable through LastForm.
        m_form.open = false;
        m_form.ended = true;
        ++m_formsEnded;
        return {};
    }
    m_form.entries.push_back(std::move(entry));
    return {};
}

ComboSimulator::Outcome ComboSimulator::ArticleCheck(const std::string& name, const Params& p) {
    if (name == "dbchkstart") {
        // The open check precedes Busy, so a second start gets the transaction-state code.
        if (m_check.open) return Refuse(kTransactionState, "an article check is under way");
        std::string note;
        if (const std::uint32_t code = Busy(note)) return Refuse(code, note);
        m_check = ComboArticleCheck{};
        m_check.open = true;
        m_check.type = p.at("ty");
        return {};
    }
    if (!m_check.open) return Refuse(kNothingStarted, "no article check started");
    if (name == "dbchkend") {
        m_check.open = false;
        m_check.ended = true;
        return {};
    }
    ComboArticleLine line;
    // The digit maps 0 to slot 1, so "vt,3" is slot 4; the greater-than-7 test below keeps the
    // index into the seven rates in range.
    line.slot = p.at("vt")[0] - '0' + 1;
    line.name = p.at("na");
    // Refused lines are kept in the check with their code as well, so a test sees every line sent
    // and what it got.
    auto refuse = [&](std::uint32_t code, std::string why) {
        line.code = code;
        m_check.lines.push_back(line);
        return Refuse(code, std::move(why));
    };
    if (line.slot > 7 || m_vat[static_cast<std::size_t>(line.slot - 1)] == kVatInactive)
        return refuse(kRateInactive, "VAT slot not in use");
    if (line.name.find(',') != std::string::npos) return refuse(kBadName, "a comma in the name");
    const auto known = m_articles.find(line.name);
    // A known name with the same slot passes. An unknown name is learnt here and compared against
    // by later lines, in this check and in later ones, since m_articles survives each new start.
    if (known != m_articles.end() && known->second != line.slot)
        return refuse(kOtherSlot, "the article has slot " + std::to_string(known->second));
    m_articles[line.name] = line.slot;
    m_check.lines.push_back(std::move(line));
    return {};
}

ComboSimulator::Outcome ComboSimulator::PrintedText(const std::string& name, const Params& pushed) {
    const std::string& text = pushed.at("tx");
    // Lines start at 1 and each line feed adds one, so a trailing line feed counts: "a\nb\nc\n" is
    // four lines and is refused. Width restarts at each line feed, and the 41st byte of a line
    // refuses at once, before the line count is checked.
    std::size_t lines = 1;
    std::size_t width = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++lines;
            width = 0;
        } else if (++width > kTextWidth) {
            return Refuse(kLongTextLine, "a line longer than 40");
        }
    }
    if (lines > kTextLines) return Refuse(kLineCount, "more than 3 lines");
    (name == "hdrset" ? m_header : m_footerInfo) = text;
    return {};
}

}  // namespace sim
