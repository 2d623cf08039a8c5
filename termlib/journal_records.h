// The journal's rows of the applications' records: inserts of authorised results (card numbers and
// tracks kept masked) and the reads of the report exports, by column position. Each table has a list
// of its columns in order with the record field each one maps to.
#pragma once

#include <cstddef>
#include <vector>

#include "junomat.h"
#include "termlib/journal.h"

namespace junomat {

enum class JournalTable { kPay, kEv, kPv, kUta, kLoy, kBB, kCpn, kGift };

// The record size of a table (the LP64 sizes on a 64-bit host).
std::size_t RecordSize(JournalTable table);
// Inserts one record of the table's application.
void InsertRecord(CJournal& journal, JournalTable table, const void* record);
// The records of the rows whose trx_datetime text lies between from and to, both included, one after
// the other; every field the table does not keep is 0.
std::vector<unsigned char> ReadRecords(CJournal& journal, JournalTable table, const SystemTime& from,
                                       const SystemTime& to, std::size_t& count);

inline void InsertPayment(CJournal& journal, const PayAppResult& record) {
    InsertRecord(journal, JournalTable::kPay, &record);
}

// A track as the journal keeps it: its leading non-digits, the card number that follows masked as
// MaskCardNumber does, every later character '*'. A value with a '*' (masked already) is kept.
std::u16string MaskTrack(const std::u16string& track);

}  // namespace junomat
