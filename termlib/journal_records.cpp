#include "termlib/journal_records.h"

#include <cstring>

#include "termlib/result_records.h"

namespace junomat {

namespace {

template <std::size_t N>
std::u16string TextOf(const JunomatWChar (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::u16string(field, n);
}

template <std::size_t N>
void CutInto(JunomatWChar (&field)[N], const std::u16string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    field[n] = 0;
}

SystemTime FromRecord(const SYSTEMTIME& t) {
    SystemTime s;
    s.wYear = t.wYear;
    s.wMonth = t.wMonth;
    s.wDay = t.wDay;
    s.wHour = t.wHour;
    s.wMinute = t.wMinute;
    s.wSecond = t.wSecond;
    return s;
}

SYSTEMTIME ToRecord(const SystemTime& s) {
    SYSTEMTIME t{};
    t.wYear = s.wYear;
    t.wMonth = s.wMonth;
    t.wDay = s.wDay;
    t.wHour = s.wHour;
    t.wMinute = s.wMinute;
    t.wSecond = s.wSecond;
    return t;
}

}  // namespace

void InsertPayment(CJournal& journal, const PayAppResult& record) {
    const auto lock = journal.Lock();
    CSqlStatement& sql = journal.Statement();
    sql.Prepare(
        u"INSERT INTO pay_trx (trx_type, amount, STAN, auth_code, oper_code, tid, trx_datetime, pan) "
        u"VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    sql.BindInt(record.transactionType);
    sql.BindInt64(record.amount);
    sql.BindInt(record.stan);
    sql.BindText(TextOf(record.authorisationCode));
    sql.BindInt(record.operatorCode);
    sql.BindText(TextOf(record.terminalId));
    sql.BindDateTime(FromRecord(record.transactionTime));
    sql.BindText(MaskCardNumber(TextOf(record.cardNumber)));
    sql.Execute();
    sql.Finalize();
}

std::vector<PayAppResult> ReadPayments(CJournal& journal, const SystemTime& from, const SystemTime& to) {
    const auto lock = journal.Lock();
    CSqlStatement& sql = journal.Statement();
    sql.Prepare(
        u"SELECT trx_type, amount, STAN, auth_code, oper_code, tid, trx_datetime, pan FROM pay_trx "
        u"WHERE trx_datetime BETWEEN ? AND ?;");
    sql.BindDateTime(from);
    sql.BindDateTime(to);
    std::vector<PayAppResult> rows;
    while (sql.NextRow()) {
        PayAppResult r{};
        r.transactionType = sql.ColumnInt(0);
        r.amount = static_cast<std::uint32_t>(sql.ColumnInt64(1));
        r.stan = sql.ColumnInt(2);
        CutInto(r.authorisationCode, sql.ColumnText(3));
        r.operatorCode = sql.ColumnInt(4);
        CutInto(r.terminalId, sql.ColumnText(5));
        r.transactionTime = ToRecord(sql.ColumnDateTime(6));
        CutInto(r.cardNumber, sql.ColumnText(7));
        rows.push_back(r);
    }
    return rows;
}

}  // namespace junomat
