// The requests that read the printer: status values, identity, the article check, and the status
// requests the driver does not issue itself.
#include <climits>
#include <cmath>

#include "printers/posnet-combo/fprn_combo.h"
#include "printers/posnet-combo/fprn_combo_params.h"

using namespace combo_params;

namespace {

constexpr int kNuBytes = 15;

}  // namespace

// Sends the request, then reads each named value in list order into its array; the first failed
// read returns 0 and skips the rest, and values read before it keep what they got.
int CFPrnCombo::Query(const char* request, std::initializer_list<std::pair<const char*, CChrArr*>> values) {
    if (SendRequest(request) != 1) return 0;
    for (const auto& [name, value] : values)
        if (ReadValue(name, *value) != 1) return 0;
    return 1;
}

// ---- status ----

int CFPrnCombo::QueryComm(ComboStatusValues& values) {
    CChrArr fs, tz, ts, hr, nu;
    // The fs, tz, ts and hr values are read and then discarded; only nu reaches the caller.
    if (Query("scomm", {{"fs", &fs}, {"tz", &tz}, {"ts", &ts}, {"hr", &hr}, {"nu", &nu}}) != 1) return 0;
    // At most kNuBytes bytes of nu go into szNu.
    CopyToBuffer(values.szNu, nu, kNuBytes);
    return 1;
}

int CFPrnCombo::QueryCounters(ComboStatusValues& values) {
    CChrArr rd, hn, bn, fn, nu;
    if (Query("scnt", {{"rd", &rd}, {"hn", &hn}, {"bn", &bn}, {"fn", &fn}, {"nu", &nu}}) != 1) return 0;
    // A count no int can hold is no count: the reading fails rather than wrap it.
    const double count = std::trunc(ParseDouble(bn));
    // The negated test also rejects NaN, because NaN fails both comparisons. For example,
    // 2147483648.7 truncates to 2147483648, which is above INT_MAX, so the reading fails.
    if (!(count >= INT_MIN && count <= INT_MAX)) return 0;
    values.nBn = static_cast<int>(count);
    // When both queries run, as in ReadStatusValues, this overwrites the szNu written by
    // QueryComm.
    CopyToBuffer(values.szNu, nu, kNuBytes);
    return 1;
}

// Runs in this order: communication, counters, VAT rates. A failure stops the later steps and
// leaves values partly filled.
int CFPrnCombo::ReadStatusValues(ComboStatusValues& values) {
    if (QueryComm(values) != 1) return 0;
    if (QueryCounters(values) != 1) return 0;
    return ReadVatRates(values.dRates);
}

int CFPrnCombo::QueryIdentity(CChrArr& model, CChrArr& version) {
    m_nError = 0;
    model = "POSNET COMBO DF";
    version.RemoveAll();
    // Subtypes 0 and 4 are not asked. They get the fixed model name and an empty version, with
    // success.
    if (m_nSubType == 0 || m_nSubType == 4) return 1;
    return Query("sid", {{"nm", &model}, {"vr", &version}});
}

// ---- article check ----

int CFPrnCombo::CheckArticleLine(const CChrArr& name, int slot) {
    m_nError = 0;
    // Slot 1..7 becomes the vt digit '0'..'6'. For example, slot 3 sends '2'; a slot outside this
    // range fails with error 103 and sends nothing.
    if (slot < 1 || slot > 7) {
        m_nError = 103;
        return 0;
    }
    CChrArr params;
    Add(params, "vt", CChrArr(static_cast<unsigned char>('0' + slot - 1), 1));
    Add(params, "na", NameField(name, 40));
    return SendRequestEx("dbchkline", params, 0);
}

int CFPrnCombo::CheckArticles(const FPrnPlu* entries, int count) {
    // If the start fails, no lines are sent, and firstError holds the start's error.
    bool ok = SendRequestEx("dbchkstart", "ty,1", 0) == 1;
    int firstError = m_nError;
    for (int i = 1; ok && i <= count; ++i) {
        const FPrnPlu& entry = entries[i - 1];
        const CChrArr name = FieldText(entry.szName);
        // The integer i*100 is divided by count, so with i = 1 and count = 3 the progress is 33.
        // With count 0 the loop never runs and nothing is divided.
        Notify(FPRN_PROGRESS_PERCENT, MakeCString("Nazwa - " + name), static_cast<int>(i * 100.0) / count, 0);
        if (CheckArticleLine(name, entry.nSlot) != 1) {
            ok = false;
            firstError = m_nError;
        }
    }
    // dbchkend is sent even when the start or a line failed, so an opened check is always ended.
    return AfterClosing(ok, firstError, SendRequest("dbchkend"));
}

// ---- status requests the driver does not issue ----

int CFPrnCombo::QueryDevice(CChrArr& ds, CChrArr& cp, CChrArr& qe) {
    return Query("sdev", {{"ds", &ds}, {"cp", &cp}, {"qe", &qe}});
}
int CFPrnCombo::QueryFiscal(CChrArr& fs) { return Query("sfsk", {{"fs", &fs}}); }
int CFPrnCombo::QueryPrinter(CChrArr& pr) { return Query("sprn", {{"pr", &pr}}); }
int CFPrnCombo::QueryTotals(CChrArr& no) { return Query("stot", {{"no", &no}}); }
int CFPrnCombo::QueryTransaction(CChrArr& to) { return Query("strns", {{"to", &to}}); }
