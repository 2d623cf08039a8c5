// The journal's rows of the applications' records: inserts of authorised results (card numbers and
// tracks kept masked) and the reads of the report exports, by column position. Each table has a list
// of its columns in order with the record field each one maps to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "junomat.h"
#include "termlib/journal.h"

namespace junomat {

enum class JournalTable { kPay, kEv, kPv, kUta, kLoy, kBB, kCpn, kGift };

// The record size of a table (the LP64 sizes on a 64-bit host).
std::size_t RecordSize(JournalTable table);
// A row of a table as it is bound, values in column order, card numbers and tracks masked already: what
// an insert writes, and what the session keeps of an authorised result the journal refused.
struct JournalValue {
    enum class Kind { kInt, kInt64, kText, kTime } kind = Kind::kInt;
    std::int64_t number = 0;
    std::u16string text;
    SystemTime time;
};
struct JournalRow {
    JournalTable table = JournalTable::kPay;
    std::vector<JournalValue> values;
    // A kept row's own identity (32 lower-case hex digits): written in its kept line and recorded in
    // the journal with the row, so that the row lands once however many tries see its line. Empty for
    // a row that was not kept, and for a line an older version wrote.
    std::string keptId;
};

// The table's name ("pay_trx", ...).
const char* TableName(JournalTable table);
// The row of one record of the table's application.
JournalRow RowOf(JournalTable table, const void* record);
// Inserts a row; a failure is a CException (code 9), with busy (when given) telling whether it met a
// lock another connection held past the busy time-out (busyTimeoutMs when given, else the journal's).
void InsertRow(CJournal& journal, const JournalRow& row, bool* busy = nullptr,
               std::optional<std::uint64_t> busyTimeoutMs = std::nullopt);
// The table of the journal file that records the identities of the kept rows inserted, beside the
// eight tables of the records, which stay as they are.
inline constexpr const char* kKeptIdsTable = "kept_ids";
// Inserts kept rows, in their order, in one transaction that holds the write lock from the first look
// to the commit, so that two processes never both insert one row:
// - a row with an id is inserted, and its id recorded, unless the id is recorded already (the row
//   was inserted before its line left the kept file);
// - a row without an id (a line of an older version, which kept no identity) is inserted unless its
//   table has a row equal in every column, as that version decided.
// A lock another connection holds is waited for busyTimeoutMs at most. Once the platform clock passed
// workDeadline no further row is begun (the first always is). Returns the number of rows dealt with
// (inserted or found inserted), the first ones of rows; a failure inserts none of them and is a
// CException as InsertRow's.
std::size_t InsertKeptRows(CJournal& journal, std::span<const JournalRow> rows, std::uint64_t busyTimeoutMs,
                           std::uint64_t workDeadline, bool* busy = nullptr);
// Forgets the ids of kept rows inserted more than kKeptIdDays ago, but for those of lines still in the
// kept file (stillKept); failures as InsertRow's.
inline constexpr int kKeptIdDays = 7;
void PurgeKeptIds(CJournal& journal, const std::vector<std::string>& stillKept, std::uint64_t busyTimeoutMs);
// Inserts one record of the table's application.
inline void InsertRecord(CJournal& journal, JournalTable table, const void* record) {
    InsertRow(journal, RowOf(table, record));
}
// A row as one line of the kept file (no line end): its id ("k:" and the id) when it has one, the
// table's name, then each value with its kind ("i:", "l:", "s:", "d:"), separated by tabs; texts in
// UTF-8 with backslash escapes.
std::string KeptLine(const JournalRow& row);
// The row of a kept line; none for a line that is not one of a row of its table.
std::optional<JournalRow> RowOfKeptLine(std::string_view line);
// The records of the rows whose trx_datetime text lies between from and to, both included, one after
// the other; every field the table does not keep is 0.
std::vector<unsigned char> ReadRecords(CJournal& journal, JournalTable table, const SystemTime& from,
                                       const SystemTime& to, std::size_t& count);

// A track as the journal keeps it: what leads up to its first digit or '*', the card number that follows
// (its run of digits and '*') masked as MaskCardNumber does, every later character '*'. In a value that
// came masked (a '*' in its card number, which has at least 13 places and shows at most ten digits)
// what follows the number is kept, but for a card number in it, which is masked.
std::u16string MaskTrack(const std::u16string& track);
// Masks every card column of a row (card numbers, tracks) as RowOf does: for a row that did not come
// through RowOf, such as a kept line an older library or a person wrote.
void MaskCardColumns(JournalRow& row);

}  // namespace junomat
