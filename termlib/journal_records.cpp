/*
 * Converts transaction result records to journal rows and back, using one table of column rules
 * per journal table: each rule gives a column's name, kind and the field's offset in its record.
 * RowOf turns a record into a JournalRow, masking card numbers and tracks. InsertRow and
 * InsertKeptRows write rows through the journal's single statement under its lock. KeptLine and
 * RowOfKeptLine turn a row into one tab-separated text line and back. ReadRecords rebuilds records
 * from a time range. PurgeKeptIds clears ids of kept rows once they are old and no longer kept.
 */
#include "termlib/journal_records.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>

#include "core/card_number_mask.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "termlib/result_records.h"

namespace junomat {

namespace {

// The kind decides how RowOf reads a field, which letter a kept line uses and how ReadRecords
// writes the field back.
enum class Column {
    kInt,     // int32
    kAmount,  // uint32, kept as int64
    kInt64,   // int32, kept as int64 (the mileage)
    kText,
    kPan,    // text, masked
    kTrack,  // text, masked
    kTime,
};

struct ColumnRule {
    const char* name;
    Column kind;
    std::size_t offset;
    // Computed for every field, but read only for the text kinds; it counts the field's UTF-16
    // units, the terminator's place included.
    std::size_t capacity;  // characters of a text field
};

// Constant data, so that the unload, which runs after exit() destroyed every object it could, still
// finds the rules.
struct TableRules {
    const char* name;
    std::size_t recordSize;
    std::span<const ColumnRule> columns;
};

// The capacity is the field's size in JunomatWChar units, which is only meaningful for the text
// fields.
#define COL(R, name, kind, field) \
    ColumnRule { name, Column::kind, offsetof(R, field), sizeof(R::field) / sizeof(JunomatWChar) }

constexpr ColumnRule kPayColumns[] = {COL(PayAppResult, "trx_type", kInt, transactionType),
                                      COL(PayAppResult, "amount", kAmount, amount),
                                      COL(PayAppResult, "STAN", kInt, stan),
                                      COL(PayAppResult, "auth_code", kText, authorisationCode),
                                      COL(PayAppResult, "oper_code", kInt, operatorCode),
                                      COL(PayAppResult, "tid", kText, terminalId),
                                      COL(PayAppResult, "trx_datetime", kTime, transactionTime),
                                      COL(PayAppResult, "pan", kPan, cardNumber)};
constexpr ColumnRule kEvColumns[] = {COL(EvAppResult, "amount", kAmount, value),
                                     COL(EvAppResult, "STAN", kInt, stan),
                                     COL(EvAppResult, "oper_code", kInt, operatorCode),
                                     COL(EvAppResult, "tid", kText, terminalId),
                                     COL(EvAppResult, "trx_datetime", kTime, transactionTime),
                                     COL(EvAppResult, "pay_method", kInt, paymentMethod)};
constexpr ColumnRule kPvColumns[] = {COL(PvAppResult, "trx_amount", kAmount, amount),
                                     COL(PvAppResult, "provision_amount", kAmount, commission),
                                     COL(PvAppResult, "rebate_amount", kAmount, rebate),
                                     COL(PvAppResult, "trx_count", kInt, billCount),
                                     COL(PvAppResult, "STAN", kInt, stan),
                                     COL(PvAppResult, "RRN", kText, rrn),
                                     COL(PvAppResult, "oper_code", kInt, operatorCode),
                                     COL(PvAppResult, "tid", kText, terminalId),
                                     COL(PvAppResult, "trx_datetime", kTime, transactionTime),
                                     COL(PvAppResult, "pay_method", kInt, paymentMethod)};
constexpr ColumnRule kUtaColumns[] = {
    COL(UtaAppResult, "first_track", kTrack, firstTrack), COL(UtaAppResult, "second_track", kTrack, secondTrack),
    COL(UtaAppResult, "mileage", kInt64, mileage), COL(UtaAppResult, "trx_datetime", kTime, transactionTime)};
constexpr ColumnRule kLoyColumns[] = {COL(LoyAppResult, "trx_type", kInt, transactionType),
                                      COL(LoyAppResult, "amount", kAmount, amount),
                                      COL(LoyAppResult, "STAN", kInt, stan),
                                      COL(LoyAppResult, "oper_code", kInt, operatorCode),
                                      COL(LoyAppResult, "tid", kText, terminalId),
                                      COL(LoyAppResult, "trx_datetime", kTime, transactionTime),
                                      COL(LoyAppResult, "points_before_trx", kInt, pointsBefore),
                                      COL(LoyAppResult, "points_qty", kInt, points),
                                      COL(LoyAppResult, "second_track", kTrack, secondTrack)};
constexpr ColumnRule kBBColumns[] = {COL(BBAppResult, "trx_amount", kAmount, amount),
                                     COL(BBAppResult, "provision_amount", kAmount, commission),
                                     COL(BBAppResult, "trx_count", kInt, billCount),
                                     COL(BBAppResult, "STAN", kInt, stan),
                                     COL(BBAppResult, "RRN", kText, rrn),
                                     COL(BBAppResult, "oper_code", kInt, operatorCode),
                                     COL(BBAppResult, "tid", kText, terminalId),
                                     COL(BBAppResult, "trx_datetime", kTime, transactionTime),
                                     COL(BBAppResult, "pay_method", kInt, paymentMethod),
                                     COL(BBAppResult, "product_type", kInt, productType)};
constexpr ColumnRule kCpnColumns[] = {
    COL(CpnAppResult, "trx_type", kInt, transactionType),      COL(CpnAppResult, "amount", kAmount, amount),
    COL(CpnAppResult, "oper_code", kInt, operatorCode),        COL(CpnAppResult, "tid", kText, terminalId),
    COL(CpnAppResult, "trx_datetime", kTime, transactionTime), COL(CpnAppResult, "RRN", kText, rrn),
    COL(CpnAppResult, "pattern_id", kInt, patternId)};
constexpr ColumnRule kGiftColumns[] = {COL(GiftAppResult, "trx_type", kInt, transactionType),
                                       COL(GiftAppResult, "amount", kAmount, amount),
                                       COL(GiftAppResult, "oper_code", kInt, operatorCode),
                                       COL(GiftAppResult, "tid", kText, terminalId),
                                       COL(GiftAppResult, "trx_datetime", kTime, transactionTime),
                                       COL(GiftAppResult, "stan", kInt, stan),
                                       COL(GiftAppResult, "pan", kPan, cardNumber),
                                       COL(GiftAppResult, "receipt_nr", kText, receiptNumber)};

// Indexed by the JournalTable value, so the entries must follow that enum's order; table names
// match the entries of CJournal::kTables.
constexpr TableRules kTableRules[] = {
    {"pay_trx", sizeof(PayAppResult), kPayColumns}, {"ev_trx", sizeof(EvAppResult), kEvColumns},
    {"pv_trx", sizeof(PvAppResult), kPvColumns},    {"uta_trx", sizeof(UtaAppResult), kUtaColumns},
    {"loy_trx", sizeof(LoyAppResult), kLoyColumns}, {"bb_trx", sizeof(BBAppResult), kBBColumns},
    {"cpn_trx", sizeof(CpnAppResult), kCpnColumns}, {"gift_trx", sizeof(GiftAppResult), kGiftColumns},
};

constexpr const TableRules& Rules(JournalTable table) { return kTableRules[static_cast<int>(table)]; }
#undef COL

// Reads up to the first zero or up to capacity units, so a field filled to capacity with no
// terminator is taken whole.
std::u16string TextAt(const unsigned char* record, const ColumnRule& c) {
    const auto* p = reinterpret_cast<const char16_t*>(record + c.offset);
    std::size_t n = 0;
    while (n < c.capacity && p[n]) ++n;
    return std::u16string(p, n);
}

std::int32_t IntAt(const unsigned char* record, std::size_t offset) {
    // memcpy reads the field at any alignment the record's layout gives it.
    std::int32_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

}  // namespace

std::size_t RecordSize(JournalTable table) { return Rules(table).recordSize; }

std::u16string MaskTrack(const std::u16string& track) {
    // The run to examine starts at the first place IsCardPlace accepts and goes on while it
    // accepts, '*' among them; digits counts the non-star places. A track with no such place gives
    // an empty run at its end.
    std::size_t start = 0;
    while (start < track.size() && !IsCardPlace(track[start])) ++start;
    std::size_t end = start, digits = 0;
    bool starred = false;
    for (; end < track.size() && IsCardPlace(track[end]); ++end) {
        if (track[end] == u'*') starred = true;
        else ++digits;
    }
    // Masked already, by this library or the terminal: no more digits show than a mask leaves, and
    // the run has as many places as a card number, or no digit follows it (a lone '*' or a short
    // starred run in front of a number is not its mask). What follows a masked number is kept, a card
    // number in it masked.
    const bool digitAfter = std::any_of(track.begin() + static_cast<std::ptrdiff_t>(end), track.end(),
                                        [](char16_t c) { return c >= u'0' && c <= u'9'; });
    if (starred && digits <= 10 && (end - start >= CCardNumberMask::kMinDigits || !digitAfter)) {
        // A copy of the rest of the track for the mask, one byte per UTF-16 unit, with every
        // non-ASCII unit replaced by 'x'. Each '*' the mask leaves there is copied to the same
        // position of the result below.
        std::string rest(track.size() - end, 'x');
        for (std::size_t i = end; i < track.size(); ++i)
            if (track[i] < 0x80) rest[i - end] = static_cast<char>(track[i]);
        CCardNumberMask::MaskTextWithin(rest);
        // A number that shows more than its first six or its last four digits loses what it shows past
        // them (its later places may all be the mask's '*', as the journal leaves a whole track).
        const std::u16string number = track.substr(start, end - start);
        const std::size_t firstStar = number.find(u'*'), lastStar = number.rfind(u'*');
        // firstStar is the number of places shown in front of the first '*' and the second term
        // counts the places after the last one; for example, "1234567*****7890" shows 7 in front,
        // more than kKeptFirst allows whenever that is 6.
        const bool showsMore = firstStar > CCardNumberMask::kKeptFirst ||
                               number.size() - 1 - lastStar > CCardNumberMask::kKeptLast;
        std::u16string kept = track;
        if (showsMore) kept.replace(start, end - start, MaskCardNumber(number));
        for (std::size_t i = end; i < track.size(); ++i)
            if (rest[i - end] == '*') kept[i] = u'*';
        return kept;
    }
    // An unmasked track: everything in front of the run is kept, the run goes through
    // MaskCardNumber, and every character after it becomes '*', so a track with 5 characters after
    // its number ends in 5 stars.
    std::u16string masked = track.substr(0, start) + MaskCardNumber(track.substr(start, end - start));
    masked.append(track.size() - end, u'*');
    return masked;
}

// Applies the masks again to the text values of a row that arrived from outside RowOf; values with
// fewer or more entries than the table has columns are only checked up to the shorter count.
void MaskCardColumns(JournalRow& row) {
    const TableRules& rules = Rules(row.table);
    for (std::size_t i = 0; i < row.values.size() && i < rules.columns.size(); ++i) {
        if (row.values[i].kind != JournalValue::Kind::kText) continue;
        if (rules.columns[i].kind == Column::kPan) row.values[i].text = MaskCardNumber(row.values[i].text);
        if (rules.columns[i].kind == Column::kTrack) row.values[i].text = MaskTrack(row.values[i].text);
    }
}

const char* TableName(JournalTable table) { return Rules(table).name; }

// Builds one value per column rule, in the rules' order, which is the order InsertSql names the
// columns and BindRow binds them.
JournalRow RowOf(JournalTable table, const void* record) {
    const TableRules& rules = Rules(table);
    const auto* bytes = static_cast<const unsigned char*>(record);
    JournalRow row;
    row.table = table;
    using Kind = JournalValue::Kind;
    for (const ColumnRule& c : rules.columns) {
        JournalValue v;
        switch (c.kind) {
            // A plain int only sets the number and keeps the kind a JournalValue starts with.
            case Column::kInt: v.number = IntAt(bytes, c.offset); break;
            case Column::kAmount:
                v.kind = Kind::kInt64;
                // The 32 bits are read as unsigned, so an amount above INT32_MAX stays positive;
                // all bits set gives 4294967295, not -1.
                v.number = static_cast<std::uint32_t>(IntAt(bytes, c.offset));
                break;
            case Column::kInt64:
                v.kind = Kind::kInt64;
                // The mileage is sign-extended, so -1 stays -1 in the int64 column.
                v.number = IntAt(bytes, c.offset);
                break;
            case Column::kText:
                v.kind = Kind::kText;
                v.text = TextAt(bytes, c);
                break;
            case Column::kPan:
                v.kind = Kind::kText;
                v.text = MaskCardNumber(TextAt(bytes, c));
                break;
            case Column::kTrack:
                v.kind = Kind::kText;
                v.text = MaskTrack(TextAt(bytes, c));
                break;
            case Column::kTime: {
                v.kind = Kind::kTime;
                SYSTEMTIME t;
                // Records hold a SYSTEMTIME, while rows use SystemTime; only the date and time
                // fields are copied, the milliseconds and weekday are dropped.
                std::memcpy(&t, bytes + c.offset, sizeof t);
                v.time.wYear = t.wYear;
                v.time.wMonth = t.wMonth;
                v.time.wDay = t.wDay;
                v.time.wHour = t.wHour;
                v.time.wMinute = t.wMinute;
                v.time.wSecond = t.wSecond;
                break;
            }
        }
        row.values.push_back(std::move(v));
    }
    return row;
}

namespace {

// For example, the ev_trx rules with " AND " and " IS ?" give "amount IS ? AND STAN IS ? AND ...
// AND pay_method IS ?".
std::u16string ColumnNames(const TableRules& rules, std::u16string_view separator, std::u16string_view suffix) {
    std::u16string names;
    for (const ColumnRule& c : rules.columns) {
        if (!names.empty()) names += separator;
        names += Ascii(c.name);
        names += suffix;
    }
    return names;
}

// Binds in value order and relies on BeforeBind to restart at parameter 1 after a step.
void BindRow(CSqlStatement& sql, const JournalRow& row) {
    for (const JournalValue& v : row.values) {
        switch (v.kind) {
            case JournalValue::Kind::kInt: sql.BindInt(static_cast<std::int32_t>(v.number)); break;
            case JournalValue::Kind::kInt64: sql.BindInt64(v.number); break;
            case JournalValue::Kind::kText: sql.BindText(v.text); break;
            case JournalValue::Kind::kTime: sql.BindDateTime(v.time); break;
        }
    }
}

// For ev_trx this is "INSERT INTO ev_trx (amount, STAN, oper_code, tid, trx_datetime, pay_method)
// VALUES (?, ?, ?, ?, ?, ?);".
std::u16string InsertSql(const TableRules& rules) {
    std::u16string marks;
    for (std::size_t i = 0; i < rules.columns.size(); ++i) marks += i ? u", ?" : u"?";
    return u"INSERT INTO " + Ascii(rules.name) + u" (" + ColumnNames(rules, u", ", u"") + u") VALUES (" + marks + u");";
}

}  // namespace

namespace {

// A statement's own wait for a lock another connection holds, for the time of one use of the journal
// (under its lock): the journal's other users keep theirs.
class BusyTimeout {
public:
    // With no value the journal's time-out is left as it is, and the destructor does not touch it.
    BusyTimeout(CJournal& journal, std::optional<std::uint64_t> ms) : m_journal(journal), m_set(ms.has_value()) {
        if (ms) journal.SetBusyTimeout(*ms);
    }
    ~BusyTimeout() {
        // It restores kBusyTimeoutMs, not the value found before, which matches the header's rule
        // that anything else is set only for the time of one use.
        if (m_set) m_journal.SetBusyTimeout(CJournal::kBusyTimeoutMs);
    }
    BusyTimeout(const BusyTimeout&) = delete;
    BusyTimeout& operator=(const BusyTimeout&) = delete;

private:
    CJournal& m_journal;
    bool m_set;
};

}  // namespace

// A single insert without an explicit transaction. The busy flag, when asked for, reports only
// whether a failure met a lock held past the time-out; a success leaves it as it was.
void InsertRow(CJournal& journal, const JournalRow& row, bool* busy, std::optional<std::uint64_t> busyTimeoutMs) {
    const TableRules& rules = Rules(row.table);
    // The lock is taken before BusyTimeout, so the time-out is set and restored while the lock is
    // held.
    const auto lock = journal.Lock();
    const BusyTimeout wait(journal, busyTimeoutMs);
    CSqlStatement& sql = journal.Statement();
    try {
        sql.Prepare(InsertSql(rules));
        BindRow(sql, row);
        sql.Execute();
        sql.Finalize();
    } catch (const CException&) {
        if (busy) *busy = sql.FailedBusy();
        throw;
    }
}

std::size_t InsertKeptRows(CJournal& journal, std::span<const JournalRow> rows, std::uint64_t busyTimeoutMs,
                           std::uint64_t workDeadline, bool* busy) {
    // An empty span returns before the lock and the transaction.
    if (rows.empty()) return 0;
    const auto lock = journal.Lock();
    const BusyTimeout wait(journal, busyTimeoutMs);
    CSqlStatement& sql = journal.Statement();
    const std::u16string ids = Ascii(kKeptIdsTable);
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    std::size_t done = 0;
    try {
        // The write lock first, so that no other process can insert one of the rows between the look
        // and the insert.
        sql.Prepare(u"BEGIN IMMEDIATE;");
        sql.Execute();
        // The ids table is created inside the transaction, on the first pass that needs it.
        sql.Prepare(u"CREATE TABLE IF NOT EXISTS " + ids + u" (id TEXT PRIMARY KEY, landed DATETIME);");
        sql.Execute();
        for (const JournalRow& row : rows) {
            // At least one row is handled per call, even when the deadline has already passed, so
            // every pass makes progress.
            if (done > 0 && clock.NowMs() >= workDeadline) break;  // the rest waits for the next pass
            const TableRules& rules = Rules(row.table);
            // A row with an id is looked for in the ids table. A row without one is looked for as
            // an identical row of its own table; "IS ?" matches NULL values, which "=" would not.
            if (!row.keptId.empty()) {
                sql.Prepare(u"SELECT 1 FROM " + ids + u" WHERE id = ?;");
                sql.BindText(Ascii(row.keptId));
            } else {
                sql.Prepare(u"SELECT 1 FROM " + Ascii(rules.name) + u" WHERE " +
                            ColumnNames(rules, u" AND ", u" IS ?") + u" LIMIT 1;");
                BindRow(sql, row);
            }
            // A false from NextRow has already finalized the lookup, and the next Prepare would
            // finalize it anyway.
            if (!sql.NextRow()) {
                sql.Prepare(InsertSql(rules));
                BindRow(sql, row);
                sql.Execute();
                if (!row.keptId.empty()) {
                    sql.Prepare(u"INSERT INTO " + ids + u" (id, landed) VALUES (?, datetime('now'));");
                    sql.BindText(Ascii(row.keptId));
                    sql.Execute();
                }
            }
            // Counts the rows that were found already as well as those inserted, so the caller can
            // treat the first done rows as landed.
            ++done;
        }
        sql.Prepare(u"COMMIT;");
        sql.Execute();
        sql.Finalize();
        // done is returned only after COMMIT, so the count covers rows that are in the file.
        return done;
    } catch (const CException&) {
        if (busy) *busy = sql.FailedBusy();
        sql.Finalize();
        // After a failure, none of this call's inserts stay: the open transaction is rolled back
        // and the exception goes on.
        journal.RollBack();
        throw;
    }
}

void PurgeKeptIds(CJournal& journal, const std::vector<std::string>& stillKept, std::uint64_t busyTimeoutMs) {
    const auto lock = journal.Lock();
    const BusyTimeout wait(journal, busyTimeoutMs);
    CSqlStatement& sql = journal.Statement();
    const std::u16string ids = Ascii(kKeptIdsTable);
    try {
        // Checked without a transaction: a false from NextRow finalizes the statement, and the
        // early return leaves nothing open.
        sql.Prepare(u"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;");
        sql.BindText(ids);
        if (!sql.NextRow()) return;  // no row was ever kept here
        sql.Prepare(u"BEGIN IMMEDIATE;");
        sql.Execute();
        sql.Prepare(u"SELECT id FROM " + ids + u" WHERE landed < datetime('now', ?);");
        sql.BindText(u"-" + Dec(kKeptIdDays) + u" days");
        // The old ids are collected first because preparing each DELETE finalizes the SELECT that
        // produced them.
        std::vector<std::u16string> old;
        while (sql.NextRow()) old.push_back(sql.ColumnText(0));
        // stillKept holds UTF-8 ids; each id read back is converted before the lookup.
        const std::unordered_set<std::string> kept(stillKept.begin(), stillKept.end());
        for (const std::u16string& id : old) {
            // Still in the file (its line outlived the insert, as a crash leaves it): the id stays, so
            // that the row is not inserted again when the line is next seen.
            if (kept.count(dl::platform::Utf16ToUtf8(id))) continue;
            sql.Prepare(u"DELETE FROM " + ids + u" WHERE id = ?;");
            sql.BindText(id);
            sql.Execute();
        }
        sql.Prepare(u"COMMIT;");
        sql.Execute();
        sql.Finalize();
    } catch (const CException&) {
        sql.Finalize();
        journal.RollBack();
        throw;
    }
}

namespace {

constexpr char KindLetter(Column kind) {
    switch (kind) {
        case Column::kInt: return 'i';
        case Column::kAmount:
        // The text, card number and track kinds all use 's', so a kept line cannot tell them
        // apart; the column rules decide.
        case Column::kInt64: return 'l';
        case Column::kTime: return 'd';
        default: return 's';
    }
}

std::string TimeText(const SystemTime& t) {
    char text[40];
    // Writes the same fixed "YYYY-MM-DD hh:mm:ss" form as BindDateTime, the modulo keeping it at
    // 19 characters.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u,
                  t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u);
    return text;
}

// Text as UTF-8, a backslash doubled, a control character or a surrogate half as a backslash, 'u' and
// four upper-case hex digits: any text, even one that is not valid UTF-16, comes back as it was.
void AppendText(std::string& out, const std::u16string& text) {
    for (const char16_t c : text) {
        if (c == u'\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            dl::platform::AppendUtf8(out, c);
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reverse of AppendText. It rejects a raw control character, a stray backslash, lower-case
// hex, a 4-byte UTF-8 sequence (never written, since surrogates are escaped one unit at a time), a
// bad continuation byte, an overlong form such as C0 80, and an encoded surrogate. Rejected text
// makes RowOfKeptLine drop the whole line.
bool ParseText(std::string_view in, std::u16string& out) {
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b == '\\') {
            if (i + 1 < in.size() && in[i + 1] == '\\') {
                out += u'\\';
                i += 2;
                continue;
            }
            if (i + 6 > in.size() || in[i + 1] != 'u') return false;
            unsigned value = 0;
            for (std::size_t k = i + 2; k < i + 6; ++k) {
                const int d = HexDigit(in[k]);
                if (d < 0) return false;
                value = value * 16 + static_cast<unsigned>(d);
            }
            out += static_cast<char16_t>(value);
            i += 6;
        } else if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) return false;
            out += static_cast<char16_t>(b);
            ++i;
        } else {
            const std::size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
            if (length == 0 || i + length > in.size()) return false;
            unsigned value = b & (length == 2 ? 0x1F : 0x0F);
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(in[i + k]);
                if ((next & 0xC0) != 0x80) return false;
                value = (value << 6) | (next & 0x3F);
            }
            if (value < (length == 2 ? 0x80u : 0x800u) || (value >= 0xD800 && value <= 0xDFFF)) return false;
            out += static_cast<char16_t>(value);
            i += length;
        }
    }
    return true;
}

bool ParseNumber(std::string_view in, std::int64_t low, std::int64_t high, std::int64_t& value) {
    std::int64_t v = 0;
    const auto [end, error] = std::from_chars(in.data(), in.data() + in.size(), v);
    // The whole field must be the number: "12x" fails on end, "" on empty, a leading '+' is
    // refused, and a value outside low..high fails, so "i:" takes only the int32 range.
    if (error != std::errc() || end != in.data() + in.size() || in.empty() || in[0] == '+' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// 32 lower-case hex digits, as CKeptFile::NewId makes them.
bool IsKeptId(std::string_view id) {
    if (id.size() != 32) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool ParseTime(std::string_view in, SystemTime& t) {
    // Only the layout and the digits are checked; a month of 13 parses as 13.
    if (in.size() != 19 || in[4] != '-' || in[7] != '-' || in[10] != ' ' || in[13] != ':' || in[16] != ':')
        return false;
    const auto part = [&](std::size_t from, std::size_t count, std::uint16_t& out) {
        unsigned v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (in[i] < '0' || in[i] > '9') return false;
            v = v * 10 + static_cast<unsigned>(in[i] - '0');
        }
        out = static_cast<std::uint16_t>(v);
        return true;
    };
    return part(0, 4, t.wYear) && part(5, 2, t.wMonth) && part(8, 2, t.wDay) && part(11, 2, t.wHour) &&
           part(14, 2, t.wMinute) && part(17, 2, t.wSecond);
}

}  // namespace

// Example without an id: "ev_trx\tl:1500\ti:12\t..." with one field per value, each the column's
// kind letter, ':' and the value. With an id the line starts "k:<id>\t".
std::string KeptLine(const JournalRow& row) {
    const TableRules& rules = Rules(row.table);
    std::string line = row.keptId.empty() ? std::string() : "k:" + row.keptId + '\t';
    line += rules.name;
    for (std::size_t i = 0; i < row.values.size() && i < rules.columns.size(); ++i) {
        const JournalValue& v = row.values[i];
        line += '\t';
        line += KindLetter(rules.columns[i].kind);
        line += ':';
        switch (v.kind) {
            case JournalValue::Kind::kInt:
            case JournalValue::Kind::kInt64: line += std::to_string(v.number); break;
            case JournalValue::Kind::kText: AppendText(line, v.text); break;
            case JournalValue::Kind::kTime: line += TimeText(v.time); break;
        }
    }
    return line;
}

std::optional<JournalRow> RowOfKeptLine(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        // Every tab splits, so empty fields are kept and counted; a line with no tab is a single
        // field.
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    JournalRow row;
    // "k:" counts as the id field only when more fields follow it, and the id must be 32
    // lower-case hex digits or the line is dropped.
    if (fields.size() > 1 && fields[0].substr(0, 2) == "k:") {
        if (!IsKeptId(fields[0].substr(2))) return std::nullopt;
        row.keptId = fields[0].substr(2);
        fields.erase(fields.begin());
    }
    const TableRules* rules = nullptr;
    for (std::size_t t = 0; t < std::size(kTableRules); ++t) {
        if (fields[0] == kTableRules[t].name) {
            rules = &kTableRules[t];
            row.table = static_cast<JournalTable>(t);
        }
    }
    // The field count must be one table name plus one field per column, so a line with a column
    // more or less is refused.
    if (!rules || fields.size() != rules->columns.size() + 1) return std::nullopt;
    using Kind = JournalValue::Kind;
    for (std::size_t i = 0; i < rules->columns.size(); ++i) {
        const std::string_view field = fields[i + 1];
        const char letter = KindLetter(rules->columns[i].kind);
        // Each field's letter must match its column's kind, so an "i:" where the rules expect 'l'
        // refuses the line.
        if (field.size() < 2 || field[0] != letter || field[1] != ':') return std::nullopt;
        const std::string_view text = field.substr(2);
        JournalValue v;
        bool good = false;
        switch (letter) {
            case 'i': good = ParseNumber(text, INT32_MIN, INT32_MAX, v.number); break;
            case 'l':
                v.kind = Kind::kInt64;
                good = ParseNumber(text, INT64_MIN, INT64_MAX, v.number);
                break;
            case 'd':
                v.kind = Kind::kTime;
                good = ParseTime(text, v.time);
                break;
            default:
                v.kind = Kind::kText;
                good = ParseText(text, v.text);
                break;
        }
        if (!good) return std::nullopt;
        row.values.push_back(std::move(v));
    }
    MaskCardColumns(row);  // a line an older library or a person wrote may hold a number in clear
    return row;
}

std::vector<unsigned char> ReadRecords(CJournal& journal, JournalTable table, const SystemTime& from,
                                       const SystemTime& to, std::size_t& count) {
    const TableRules& rules = Rules(table);
    const std::u16string names = ColumnNames(rules, u", ", u"");
    // The lock is held until the last row has been copied, as the single statement requires.
    const auto lock = journal.Lock();
    CSqlStatement& sql = journal.Statement();
    // BETWEEN includes both ends; it compares the fixed-width texts, which sort like the times
    // themselves.
    sql.Prepare(u"SELECT " + names + u" FROM " + Ascii(rules.name) + u" WHERE trx_datetime BETWEEN ? AND ?;");
    sql.BindDateTime(from);
    sql.BindDateTime(to);
    std::vector<unsigned char> records;
    count = 0;
    while (sql.NextRow()) {
        // New records start zeroed, so each text is followed by a terminator and the fields with
        // no column stay 0. r is computed after the resize because the resize may move the data.
        records.resize(records.size() + rules.recordSize, 0);
        unsigned char* r = records.data() + count * rules.recordSize;
        ++count;
        for (std::size_t i = 0; i < rules.columns.size(); ++i) {
            const ColumnRule& c = rules.columns[i];
            const int column = static_cast<int>(i);
            switch (c.kind) {
                case Column::kInt: {
                    const std::int32_t v = sql.ColumnInt(column);
                    std::memcpy(r + c.offset, &v, sizeof v);
                    break;
                }
                case Column::kAmount:
                case Column::kInt64: {
                    // The int64 column is cut to its low 32 bits, which returns an amount that
                    // RowOf widened from an unsigned field to its original value.
                    const auto v = static_cast<std::uint32_t>(sql.ColumnInt64(column));
                    std::memcpy(r + c.offset, &v, sizeof v);
                    break;
                }
                case Column::kText:
                case Column::kPan:
                case Column::kTrack: {
                    std::u16string text = sql.ColumnText(column);
                    // Cut to capacity - 1 units so that the zeroed last unit stays as the
                    // terminator; for example, a 40-unit text in a field of 37 keeps 36.
                    if (text.size() > c.capacity - 1) text.resize(c.capacity - 1);  // cut to the field
                    std::memcpy(r + c.offset, text.data(), text.size() * sizeof(char16_t));
                    break;
                }
                case Column::kTime: {
                    const SystemTime s = sql.ColumnDateTime(column);
                    // Zero-initialized, so the fields the journal does not keep, such as the
                    // weekday and the milliseconds, read as 0.
                    SYSTEMTIME t{};
                    t.wYear = s.wYear;
                    t.wMonth = s.wMonth;
                    t.wDay = s.wDay;
                    t.wHour = s.wHour;
                    t.wMinute = s.wMinute;
                    t.wSecond = s.wSecond;
                    std::memcpy(r + c.offset, &t, sizeof t);
                    break;
                }
            }
        }
    }
    return records;
}

}  // namespace junomat
