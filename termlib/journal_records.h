// The journal's rows of the applications' records: inserts of authorised results (card numbers and
// tracks kept masked) and the reads of the report exports, by column position. Each table has a list
// of its columns in order with the record field each one maps to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
};

// The table's name ("pay_trx", ...).
const char* TableName(JournalTable table);
// The row of one record of the table's application.
JournalRow RowOf(JournalTable table, const void* record);
// Inserts a row; a failure is a CException (code 9).
void InsertRow(CJournal& journal, const JournalRow& row);
// Inserts one record of the table's application.
inline void InsertRecord(CJournal& journal, JournalTable table, const void* record) {
    InsertRow(journal, RowOf(table, record));
}
// The records of the rows whose trx_datetime text lies between from and to, both included, one after
// the other; every field the table does not keep is 0.
std::vector<unsigned char> ReadRecords(CJournal& journal, JournalTable table, const SystemTime& from,
                                       const SystemTime& to, std::size_t& count);

// A track as the journal keeps it: its leading non-digits, the card number that follows masked as
// MaskCardNumber does, every later character '*'. A value with a '*' (masked already) is kept.
std::u16string MaskTrack(const std::u16string& track);

}  // namespace junomat
