// The simulated Combo printer as a whole: its frames in and out, what it records, what a test can
// look at and set, and which request goes where.
#include "sim/posnet-combo/combo_simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sim/posnet-combo/combo_fields.h"

namespace sim {

using namespace combo_fields;

namespace {

// The requests this printer knows and the parameters each takes.
struct RequestRule {
    // The request name, matched against frame.name in Execute.
    const char* name;
    // The entries of the parameter text, which Check uses to build the values handed to Dispatch.
    std::vector<Field> fields;
    // The pushed values the request accepts; left empty, the request takes none.
    std::vector<PushedField> pushed;
};

// Pushed texts of this length are bounded only by the codec's largest pair value.
constexpr std::size_t kAnyLength = combo::kMaxPairValue;

// A function-local static, built once on first use; the language makes that first construction
// safe across threads. Request names are unique in it, and Execute finds a name by a linear scan.
const std::vector<RequestRule>& Rules() {
    static const std::vector<RequestRule> rules = {
        {"trinit", {{"bm", true, Syntax::Digit}}},
        {"trline",
         {{"na", true, Syntax::Text, 40},
          {"vt", true, Syntax::Digit},
          {"pr", true, Syntax::Amount},
          {"st", false, Syntax::FlagTF},
          {"il", true, Syntax::Quantity},
          {"jm", false, Syntax::TextOrEmpty, 4},
          {"rd", false, Syntax::FlagTN},
          {"rw", false, Syntax::Amount},
          {"rp", false, Syntax::Amount},
          {"op", false, Syntax::Text, 50}}},
        {"trpack",
         {{"ne", false, Syntax::FlagTF},
          {"st", false, Syntax::FlagTF},
          {"pr", true, Syntax::Amount},
          {"il", false, Syntax::Quantity},
          {"wa", false, Syntax::Amount}}},
        {"trpayment", {{"ty", true, Syntax::Digit}, {"wa", true, Syntax::Amount}, {"na", false, Syntax::Text, 25}}},
        {"trend",
         {{"to", true, Syntax::Amount},
          {"op", false, Syntax::Amount},
          {"om", false, Syntax::Amount},
          {"fp", false, Syntax::Amount},
          {"fe", false, Syntax::FlagTN}}},
        {"trftrln", {{"id", true, Syntax::TwoDigits}, {"na", true, Syntax::Text, 40}}},
        {"trftrend", {}},
        {"trnipset", {{"ni", true, Syntax::Text, 20}}},
        {"prncancel", {}},
        {"opendrwr", {}},
        {"ftrcfg", {{"bc", true, Syntax::Text, 30}}},
        {"rtcset", {{"da", true, Syntax::DateTime}}},
        {"rtcget", {}},
        {"vatget", {}},
        {"scnt", {}},
        {"scomm", {}},
        {"sid", {}},
        {"sdev", {}},
        {"sfsk", {}},
        {"sprn", {}},
        {"stot", {}},
        {"strns", {}},
        // The invoice: one "trfvinit" takes the entries of either shape; BeginInvoice sorts them.
        {"trfvinit",
         {{"nm", false, Syntax::TextOrEmpty, 40},
          {"cc", false, Syntax::Digit},
          {"fn", false, Syntax::Number, 3},
          {"nb", false, Syntax::Text, 15},
          {"ni", false, Syntax::Text, 24},
          {"pd", false, Syntax::TextOrEmpty, 16},
          {"pt", false, Syntax::TextOrEmpty, 20},
          {"ps", false, Syntax::FlagTN},
          {"sc", false, Syntax::TextOrEmpty, 26},
          {"ss", false, Syntax::TextOrEmpty, 26}},
         {{"na", false, kAnyLength}}},
        {"trfvnumber", {{"nb", true, Syntax::Text, 40}, {"sc", true, Syntax::Digit}}},
        {"trfvbuyer",
         {{"ni", true, Syntax::Text, 20}, {"sc", true, Syntax::Digit}},
         {{"na", true, kAnyLength}, {"ad", false, kAnyLength, true}}},
        {"trfvfreedata", {{"sc", true, Syntax::Digit}}, {{"tx", true, 40}}},
        {"trfvcomment", {}, {{"nc", true, 6 * 56 + 5}}},
        {"dspcmd", {{"id", true, Syntax::Digit}, {"st", true, Syntax::Digit}}},
        {"dailyrep", {{"da", true, Syntax::Date}}},
        {"periodicrepbydates", {{"fd", true, Syntax::Date}, {"td", true, Syntax::Date}, {"su", true, Syntax::FlagTN}}},
        {"periodicrepbynumbers",
         {{"fn", true, Syntax::Padded, 6}, {"tn", true, Syntax::Padded, 6}, {"su", true, Syntax::FlagTN}}},
        {"cashrep", {}},
        {"cashstaterep", {}},
        {"shiftrep", {{"sh", true, Syntax::TextOrEmpty, 40}, {"dr", true, Syntax::FlagTN}}},
        {"cash", {{"kw", true, Syntax::Amount}, {"wp", true, Syntax::FlagTN}}},
        {"stocash", {{"kw", true, Syntax::Amount}}},
        {"packret", {{"kw", true, Syntax::Amount}}},
        {"login",
         {{"na", true, Syntax::Text, 40}, {"nk", true, Syntax::TextOrEmpty, 16}, {"dr", true, Syntax::FlagTN}}},
        {"logout", {{"na", true, Syntax::TextOrEmpty, 40}, {"nk", true, Syntax::TextOrEmpty, 16}}},
        {"papfeed", {{"ln", true, Syntax::Lines}}},
        {"ftrinfoset", {{"lb", true, Syntax::FlagTF}}, {{"tx", true, 123, true}}},
        {"ftrinfoget", {}},
        {"hdrset", {{"pr", true, Syntax::FlagTF}}, {{"tx", true, 123}}},
        {"formstart", {{"fn", true, Syntax::Padded, 3}, {"fh", true, Syntax::Padded, 3}}},
        {"formline",
         {{"fn", true, Syntax::Number, 3},
          {"fl", true, Syntax::Number, 3},
          {"sw", false, Syntax::FlagTN},
          {"sh", false, Syntax::FlagTN}},
         {{"s1", true, kAnyLength, true}}},
        {"formcmd",
         {{"fn", true, Syntax::Padded, 3}, {"cm", true, Syntax::Padded, 3}, {"ty", false, Syntax::Padded, 3}}},
        {"formbarcode", {{"fn", true, Syntax::Padded, 3}, {"bc", true, Syntax::Text, 30}}},
        {"formend", {{"fn", true, Syntax::Padded, 3}}},
        {"dbchkstart", {{"ty", true, Syntax::Digit}}},
        {"dbchkline", {{"vt", true, Syntax::Digit}, {"na", true, Syntax::Text, 40}}},
        {"dbchkend", {}},
    };
    return rules;
}

// "kw,100\nwp,T" becomes "kw,100|wp,T", which keeps a request on one line in Requests and
// DescribeFrame.
std::string Shown(const std::string& params) {
    std::string out = params;
    std::replace(out.begin(), out.end(), '\n', '|');
    return out;
}

// Codes below 0x10000 print in decimal and larger ones in hex: 0 gives "0", and 0x440004 gives
// "0x440004". The 16-byte buffer holds "0x", eight hex digits and the terminator.
std::string Hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, code < 0x10000 ? "%u" : "0x%X", code);
    return text;
}

}  // namespace

// Voided lines subtract: a line of 500 and a voided one of 200 sum to 300.
std::int64_t ComboReceipt::LinesTotal() const {
    std::int64_t sum = 0;
    for (const ComboSaleLine& l : lines) sum += l.Signed();
    return sum;
}

// Seven slots, the last two not in use. SetVatRates keeps the count at seven, which ArticleCheck's
// index relies on.
ComboSimulator::ComboSimulator() : m_vat{23, 8, 5, 0, kVatExempt, kVatInactive, kVatInactive} {}

// Bytes are added to the reader, and every complete frame in them is taken in order while the lock
// is held, so several frames in one call give their answers back to back. A partial frame stays in
// the reader for the next call.
Bytes ComboSimulator::Feed(const Bytes& in) {
    Bytes out;
    {
        std::lock_guard lock(m_mutex);
        m_reader.Add(in);
        while (auto result = m_reader.Next()) Take(*result, out);
    }
    // The answers pass through the line faults after the lock is released, so a slowed line does
    // not hold up the getters.
    return m_line.Pass(std::move(out));
}

// Only the reader forgets its partial frame; documents, counters, settings and the history stay as
// they are.
void ComboSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    m_reader.Reset();
}

// Every result is recorded once and answered at most once, always with the frame's own number.
void ComboSimulator::Take(const combo::FrameReader::Result& result, Bytes& out) {
    ComboFrame record;
    // A broken frame is answered only when its number could be read; otherwise it is recorded
    // without an answer. Either way its kind stays '?'.
    if (result.type == combo::FrameReader::Result::Type::Broken) {
        record.note = result.why;
        if (result.number) {
            record.number = *result.number;
            record.code = kBadFrame;
            Answer(out, record.number, record.code, {});
        }
        Record(std::move(record));
        return;
    }
    const combo::Frame& frame = result.frame;
    record.number = frame.number;
    // The opening frame executes nothing; it gets m_openingCode, which is 0 unless SetOpeningCode
    // changed it.
    if (frame.kind == combo::Kind::Opening) {
        record.kind = 'O';
        record.code = m_openingCode;
        Answer(out, frame.number, m_openingCode, {});
        Record(std::move(record));
        return;
    }
    // An answer frame from the host is refused and recorded with kind '?', so DescribeFrame shows
    // it as broken, with this note.
    if (frame.kind != combo::Kind::Request) {
        record.note = "an answer sent to the printer";
        record.code = kBadFrame;
        Answer(out, frame.number, record.code, {});
        Record(std::move(record));
        return;
    }
    record.kind = 'R';
    record.name = frame.name;
    record.params = frame.params;
    record.pushed = frame.pushed;
    // Execute changes the printer's state before the answer is encoded; a broken answer set by
    // SetBrokenAnswer does not undo that.
    const Outcome outcome = Execute(frame);
    record.code = outcome.code;
    record.note = outcome.note;
    Answer(out, frame.number, outcome.code, outcome.values);
    Record(std::move(record));
}

// A refusal carries no values, and Execute returns it before ApplyValueScripts, which runs only on
// code 0.
ComboSimulator::Outcome ComboSimulator::Refuse(std::uint32_t code, std::string note) const {
    Outcome o;
    o.code = code;
    o.note = std::move(note);
    return o;
}

// The checks go in a fixed order: name length, then scripted codes, then the rule, its entries and
// its pushed values, and only then the request itself. A script therefore refuses even a name with
// no rule, and a scripted request changes nothing.
ComboSimulator::Outcome ComboSimulator::Execute(const combo::Frame& frame) {
    const std::string& name = frame.name;
    if (name.empty() || name.size() > combo::kMaxName) return Refuse(kBadNameLength, "request name length");
    // A positive times counts down: 2 gives two refusals and then normal handling. A negative
    // times is never decremented and refuses until ScriptCode clears it. At 0 the entry stays but
    // is passed over.
    if (auto s = m_scripts.find(name); s != m_scripts.end() && s->second.times != 0) {
        if (s->second.times > 0) --s->second.times;
        return Refuse(s->second.code, "scripted");
    }
    const RequestRule* rule = nullptr;
    for (const RequestRule& r : Rules())
        if (name == r.name) rule = &r;
    if (!rule) return Refuse(kUnknownRequest, "unknown request");
    // The checked entries, not the raw text, go on to Dispatch; a refused parameter stops the
    // request before its pushed values are looked at.
    const Checked checked = Check(frame.params, rule->fields);
    if (checked.code) return Refuse(checked.code, checked.note);
    const Checked pushedChecked = CheckPushed(frame.pushed, rule->pushed);
    if (pushedChecked.code) return Refuse(pushedChecked.code, pushedChecked.note);
    Outcome o = Dispatch(name, checked.values, pushedChecked.values);
    // Value scripts touch only the answer of a carried-out request.
    if (o.code == 0) ApplyValueScripts(name, o.values);
    return o;
}

// Order matters here: "trfvinit" is matched before the "trfv" prefix sends the other invoice parts
// to InvoicePart, and the "form" and "dbchk" prefixes take every such name Rules lists. Requests
// without a handler of their own fall through to the simple cases below, which answer 0 with
// values or only count.
ComboSimulator::Outcome ComboSimulator::Dispatch(const std::string& name, const Params& p, const Params& pushed) {
    if (name == "trinit") return BeginReceipt(p);
    if (name == "trline") return SaleLine(p);
    if (name == "trpack") return Packaging(p);
    if (name == "trpayment") return Payment(p);
    if (name == "trend") return EndReceipt(p);
    if (name == "trftrln") return FooterLine(p);
    if (name == "trftrend") return FooterEnd();
    if (name == "trnipset") return TaxNumber(p);
    if (name == "prncancel") return Cancel();
    if (name == "rtcset") return SetClockRequest(p);
    if (name == "trfvinit") return BeginInvoice(p, pushed);
    if (name.starts_with("trfv")) return InvoicePart(name, p, pushed);
    if (name == "dailyrep" || name == "periodicrepbydates" || name == "periodicrepbynumbers" || name == "cashrep" ||
        name == "cashstaterep" || name == "shiftrep")
        return Report(name, p);
    if (name == "cash" || name == "stocash" || name == "packret") return CashOperation(name, p);
    if (name == "login" || name == "logout") return CashierSession(name, p);
    if (name.starts_with("form")) return Form(name, p, pushed);
    if (name.starts_with("dbchk")) return ArticleCheck(name, p);
    if (name == "ftrinfoset" || name == "hdrset") return PrintedText(name, pushed);
    Outcome o;
    if (name == "opendrwr") {
        ++m_drawer;
    } else if (name == "ftrcfg") {
        m_barcode = p.at("bc");
    } else if (name == "rtcget") {
        const ComboClock c = Now();
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
        // A clock of 2024-03-04 09:05 gives "2024-03-04,09:05".
        o.values = {{"da", text}};
    } else if (name == "vatget") {
        // The pairs are named "va", "vb" and onward, one per slot in order; 23 prints as "23.00"
        // and an inactive slot as "101.00".
        for (std::size_t i = 0; i < m_vat.size(); ++i) {
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.2f", m_vat[i]);
            o.values.push_back({std::string("v") + static_cast<char>('a' + i), rate});
        }
    } else if (name == "scnt") {
        // "hn" is always "0"; "bn" and "fn" count closed receipts and closed invoices.
        o.values = {{"rd", std::to_string(m_dailyReports)},
                    {"hn", "0"},
                    {"bn", std::to_string(m_receiptsClosed)},
                    {"fn", std::to_string(m_invoicesClosed)},
                    {"nu", m_uniqueNumber}};
    } else if (name == "scomm") {
        o.values = {{"fs", "T"}, {"tz", "0"}, {"ts", "0"}, {"hr", "0"}, {"nu", m_uniqueNumber}};
    } else if (name == "sid") {
        o.values = {{"nm", m_model}, {"vr", m_version}};
    } else if (name == "sdev") {
        o.values = {{"ds", "0"}, {"cp", "0"}, {"qe", "0"}};
    } else if (name == "sfsk") {
        o.values = {{"fs", "T"}};
    } else if (name == "sprn") {
        o.values = {{"pr", "0"}};
    } else if (name == "stot") {
        // Closed receipts and invoices counted together.
        o.values = {{"no", std::to_string(m_receiptsClosed + m_invoicesClosed)}};
    } else if (name == "strns") {
        // Outside an open receipt or invoice the total is 0; inside one, voided lines already
        // subtract.
        o.values = {{"to", std::to_string(InReceipt() ? m_receipt.LinesTotal() : 0)}};
    } else if (name == "ftrinfoget") {
        o.values = {{"tx", m_footerInfo}};
    } else if (name == "dspcmd") {
        ++m_display;
    } else if (name == "papfeed") {
        // "ln" has passed the Lines syntax check, and atoi reads its count.
        m_linesFed += std::atoi(p.at("ln").c_str());
    }
    return o;
}

// Scripts apply in the order they were added, and each sees what earlier ones left. ReplaceValue
// then LeaveOutValue for the same name leaves the value out, while the reverse order appends it
// again. Only the first pair with the name is changed or removed.
void ComboSimulator::ApplyValueScripts(const std::string& name, std::vector<combo::Pair>& values) const {
    for (const ValueScript& script : m_valueScripts) {
        if (script.request != name) continue;
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const combo::Pair& pair) { return pair.name == script.name; });
        if (!script.text) {
            if (it != values.end()) values.erase(it);
        } else if (it != values.end()) {
            it->value = *script.text;
        } else {
            values.push_back({script.name, *script.text});
        }
    }
}

// Every answer goes through here, including those to openings and broken frames, so a
// broken-answer setting spoils whichever answer comes next.
void ComboSimulator::Answer(Bytes& out, std::uint32_t number, std::uint32_t code,
                            const std::vector<combo::Pair>& values) {
    combo::Frame answer;
    answer.kind = combo::Kind::Answer;
    answer.number = number;
    answer.status = code;
    answer.values = values;
    Bytes bytes = combo::Encode(answer);
    // A positive count is spent one per answer. A negative one is never decremented and keeps
    // breaking answers until SetBrokenAnswer(None).
    if (m_brokenTimes != 0 && m_broken != BrokenAnswer::None) {
        if (m_brokenTimes > 0) --m_brokenTimes;
        switch (m_broken) {
            // Overwrites the first byte so that the answer no longer starts a frame.
            case BrokenAnswer::BadStart: bytes[0] = 'Q'; break;
            case BrokenAnswer::BadBody:
                // One more pair announced than the body holds.
                bytes[combo::kHeaderSize + 9] = static_cast<std::uint8_t>(bytes[combo::kHeaderSize + 9] + 1);
                break;
            // Flips the top bit of the byte at kHeaderSize + 1, so the answer no longer carries
            // the request's number.
            case BrokenAnswer::WrongNumber: bytes[combo::kHeaderSize + 1] ^= 0x80; break;
            case BrokenAnswer::None: break;
        }
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Called from Take under Feed's lock; the history keeps only the last kFrameHistory frames.
void ComboSimulator::Record(ComboFrame&& frame) { m_frames.Add(std::move(frame)); }

// Each getter copies under the lock, so a test reads a consistent snapshot while another thread
// feeds bytes.
std::vector<ComboFrame> ComboSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames.All();
}

void ComboSimulator::ClearFrames() {
    std::lock_guard lock(m_mutex);
    m_frames.Clear();
}

std::uint64_t ComboSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.Count();
}

std::vector<ComboFrame> ComboSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    return m_frames.Since(cursor);
}

std::vector<std::string> ComboSimulator::Requests() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    // Walks the kept history, so requests that were dropped from it or cleared by ClearFrames are
    // gone; opening and broken frames are skipped.
    for (const ComboFrame& f : m_frames)
        if (f.kind == 'R') out.push_back(f.params.empty() ? f.name : f.name + " " + Shown(f.params));
    return out;
}

ComboReceipt ComboSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

int ComboSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int ComboSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

int ComboSimulator::DrawerOpenings() const {
    std::lock_guard lock(m_mutex);
    return m_drawer;
}

std::string ComboSimulator::FooterBarcode() const {
    std::lock_guard lock(m_mutex);
    return m_barcode;
}

int ComboSimulator::InvoicesClosed() const {
    std::lock_guard lock(m_mutex);
    return m_invoicesClosed;
}

std::vector<ComboReport> ComboSimulator::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<ComboCashOperation> ComboSimulator::CashOperations() const {
    std::lock_guard lock(m_mutex);
    return m_cash;
}

ComboCashier ComboSimulator::Cashier() const {
    std::lock_guard lock(m_mutex);
    return m_cashier;
}

ComboForm ComboSimulator::LastForm() const {
    std::lock_guard lock(m_mutex);
    return m_form;
}

int ComboSimulator::FormsEnded() const {
    std::lock_guard lock(m_mutex);
    return m_formsEnded;
}

ComboArticleCheck ComboSimulator::LastArticleCheck() const {
    std::lock_guard lock(m_mutex);
    return m_check;
}

std::string ComboSimulator::FooterInfo() const {
    std::lock_guard lock(m_mutex);
    return m_footerInfo;
}

std::string ComboSimulator::HeaderText() const {
    std::lock_guard lock(m_mutex);
    return m_header;
}

int ComboSimulator::LinesFed() const {
    std::lock_guard lock(m_mutex);
    return m_linesFed;
}

int ComboSimulator::DisplayCommands() const {
    std::lock_guard lock(m_mutex);
    return m_display;
}

// There are always seven slots: {23, 8} gives 23, 8 and five inactive slots, and rates past the
// seventh are dropped.
void ComboSimulator::SetVatRates(const std::vector<double>& rates) {
    std::lock_guard lock(m_mutex);
    m_vat.assign(7, kVatInactive);
    for (std::size_t i = 0; i < rates.size() && i < 7; ++i) m_vat[i] = rates[i];
}

std::vector<double> ComboSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    return m_vat;
}

void ComboSimulator::SetClock(const ComboClock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

ComboClock ComboSimulator::Clock() const {
    std::lock_guard lock(m_mutex);
    return Now();
}

// Takes no lock because its callers already hold it (Clock, and the handlers run from Feed). When
// unset, it reads the machine's local time on each call, converting tm's years since 1900 and
// zero-based month.
ComboClock ComboSimulator::Now() const {
    if (m_clock) return *m_clock;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

void ComboSimulator::SetIdentity(const std::string& model, const std::string& version) {
    std::lock_guard lock(m_mutex);
    m_model = model;
    m_version = version;
}

void ComboSimulator::SetUniqueNumber(const std::string& number) {
    std::lock_guard lock(m_mutex);
    m_uniqueNumber = number;
}

void ComboSimulator::SetStrictAmounts(bool on) {
    std::lock_guard lock(m_mutex);
    m_strictAmounts = on;
}

LineFaults& ComboSimulator::Line() { return m_line; }

// Code 0 or times 0 removes the script; otherwise any earlier script for the request is replaced,
// count included.
void ComboSimulator::ScriptCode(const std::string& request, std::uint32_t code, int times) {
    std::lock_guard lock(m_mutex);
    if (code == 0 || times == 0) m_scripts.erase(request);
    else m_scripts[request] = {code, times};
}

// Each call adds a script rather than replacing one, so scripts for the same value stack up until
// ClearValueScripts.
void ComboSimulator::ReplaceValue(const std::string& request, const std::string& name, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_valueScripts.push_back({request, name, text});
}

void ComboSimulator::LeaveOutValue(const std::string& request, const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_valueScripts.push_back({request, name, std::nullopt});
}

void ComboSimulator::ClearValueScripts() {
    std::lock_guard lock(m_mutex);
    m_valueScripts.clear();
}

void ComboSimulator::SetArticle(const std::string& name, int slot) {
    std::lock_guard lock(m_mutex);
    m_articles[name] = slot;
}

void ComboSimulator::SetOpeningCode(std::uint32_t code) {
    std::lock_guard lock(m_mutex);
    m_openingCode = code;
}

void ComboSimulator::SetBrokenAnswer(BrokenAnswer kind, int times) {
    std::lock_guard lock(m_mutex);
    m_broken = kind;
    // Choosing None also zeroes the count, so Answer stops corrupting at once.
    m_brokenTimes = kind == BrokenAnswer::None ? 0 : times;
}

// A carried-out cash request numbered 3 reads "#3 cash kw,100|wp,T -> 0".
std::string DescribeFrame(const ComboFrame& frame) {
    std::string line = "#" + std::to_string(frame.number) + " ";
    if (frame.kind == 'O') line += "(opening)";
    else if (frame.kind == '?') line += "(broken: " + frame.note + ")";
    else line += frame.name + (frame.params.empty() ? "" : " " + Shown(frame.params));
    for (const combo::Pair& p : frame.pushed) line += " [" + p.name + "=" + Shown(p.value) + "]";
    line += " -> " + Hex(frame.code);
    // The note is added only for refused frames that are not broken; a broken frame's note already
    // sits in its parentheses.
    if (frame.code && frame.kind != '?' && !frame.note.empty()) line += " (" + frame.note + ")";
    return line;
}

}  // namespace sim
