// The journal's rows of the applications' records: inserts of authorised results (card numbers kept
// masked) and the reads of the report exports, by column position.
#pragma once

#include <vector>

#include "junomat.h"
#include "termlib/journal.h"

namespace junomat {

void InsertPayment(CJournal& journal, const PayAppResult& record);
// Rows whose trx_datetime text lies between from and to, both included.
std::vector<PayAppResult> ReadPayments(CJournal& journal, const SystemTime& from, const SystemTime& to);

}  // namespace junomat
