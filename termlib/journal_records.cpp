#include "termlib/journal_records.h"

#include <cstring>
#include <string>

#include "termlib/result_records.h"

namespace junomat {

namespace {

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
    std::size_t capacity;  // characters of a text field
};

struct TableRules {
    const char* name;
    std::size_t recordSize;
    std::vector<ColumnRule> columns;
};

#define COL(R, name, kind, field) \
    ColumnRule { name, Column::kind, offsetof(R, field), sizeof(R::field) / sizeof(JunomatWChar) }

const TableRules& Rules(JournalTable table) {
    static const TableRules kTables[] = {
        {"pay_trx",
         sizeof(PayAppResult),
         {COL(PayAppResult, "trx_type", kInt, transactionType), COL(PayAppResult, "amount", kAmount, amount),
          COL(PayAppResult, "STAN", kInt, stan), COL(PayAppResult, "auth_code", kText, authorisationCode),
          COL(PayAppResult, "oper_code", kInt, operatorCode), COL(PayAppResult, "tid", kText, terminalId),
          COL(PayAppResult, "trx_datetime", kTime, transactionTime), COL(PayAppResult, "pan", kPan, cardNumber)}},
        {"ev_trx",
         sizeof(EvAppResult),
         {COL(EvAppResult, "amount", kAmount, value), COL(EvAppResult, "STAN", kInt, stan),
          COL(EvAppResult, "oper_code", kInt, operatorCode), COL(EvAppResult, "tid", kText, terminalId),
          COL(EvAppResult, "trx_datetime", kTime, transactionTime),
          COL(EvAppResult, "pay_method", kInt, paymentMethod)}},
        {"pv_trx",
         sizeof(PvAppResult),
         {COL(PvAppResult, "trx_amount", kAmount, amount), COL(PvAppResult, "provision_amount", kAmount, commission),
          COL(PvAppResult, "rebate_amount", kAmount, rebate), COL(PvAppResult, "trx_count", kInt, billCount),
          COL(PvAppResult, "STAN", kInt, stan), COL(PvAppResult, "RRN", kText, rrn),
          COL(PvAppResult, "oper_code", kInt, operatorCode), COL(PvAppResult, "tid", kText, terminalId),
          COL(PvAppResult, "trx_datetime", kTime, transactionTime),
          COL(PvAppResult, "pay_method", kInt, paymentMethod)}},
        {"uta_trx",
         sizeof(UtaAppResult),
         {COL(UtaAppResult, "first_track", kTrack, firstTrack), COL(UtaAppResult, "second_track", kTrack, secondTrack),
          COL(UtaAppResult, "mileage", kInt64, mileage), COL(UtaAppResult, "trx_datetime", kTime, transactionTime)}},
        {"loy_trx",
         sizeof(LoyAppResult),
         {COL(LoyAppResult, "trx_type", kInt, transactionType), COL(LoyAppResult, "amount", kAmount, amount),
          COL(LoyAppResult, "STAN", kInt, stan), COL(LoyAppResult, "oper_code", kInt, operatorCode),
          COL(LoyAppResult, "tid", kText, terminalId), COL(LoyAppResult, "trx_datetime", kTime, transactionTime),
          COL(LoyAppResult, "points_before_trx", kInt, pointsBefore), COL(LoyAppResult, "points_qty", kInt, points),
          COL(LoyAppResult, "second_track", kTrack, secondTrack)}},
        {"bb_trx",
         sizeof(BBAppResult),
         {COL(BBAppResult, "trx_amount", kAmount, amount), COL(BBAppResult, "provision_amount", kAmount, commission),
          COL(BBAppResult, "trx_count", kInt, billCount), COL(BBAppResult, "STAN", kInt, stan),
          COL(BBAppResult, "RRN", kText, rrn), COL(BBAppResult, "oper_code", kInt, operatorCode),
          COL(BBAppResult, "tid", kText, terminalId), COL(BBAppResult, "trx_datetime", kTime, transactionTime),
          COL(BBAppResult, "pay_method", kInt, paymentMethod), COL(BBAppResult, "product_type", kInt, productType)}},
        {"cpn_trx",
         sizeof(CpnAppResult),
         {COL(CpnAppResult, "trx_type", kInt, transactionType), COL(CpnAppResult, "amount", kAmount, amount),
          COL(CpnAppResult, "oper_code", kInt, operatorCode), COL(CpnAppResult, "tid", kText, terminalId),
          COL(CpnAppResult, "trx_datetime", kTime, transactionTime), COL(CpnAppResult, "RRN", kText, rrn),
          COL(CpnAppResult, "pattern_id", kInt, patternId)}},
        {"gift_trx",
         sizeof(GiftAppResult),
         {COL(GiftAppResult, "trx_type", kInt, transactionType), COL(GiftAppResult, "amount", kAmount, amount),
          COL(GiftAppResult, "oper_code", kInt, operatorCode), COL(GiftAppResult, "tid", kText, terminalId),
          COL(GiftAppResult, "trx_datetime", kTime, transactionTime), COL(GiftAppResult, "stan", kInt, stan),
          COL(GiftAppResult, "pan", kPan, cardNumber), COL(GiftAppResult, "receipt_nr", kText, receiptNumber)}},
    };
    return kTables[static_cast<int>(table)];
}
#undef COL

std::u16string TextAt(const unsigned char* record, const ColumnRule& c) {
    const auto* p = reinterpret_cast<const char16_t*>(record + c.offset);
    std::size_t n = 0;
    while (n < c.capacity && p[n]) ++n;
    return std::u16string(p, n);
}

std::int32_t IntAt(const unsigned char* record, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

}  // namespace

std::size_t RecordSize(JournalTable table) { return Rules(table).recordSize; }

std::u16string MaskTrack(const std::u16string& track) {
    if (track.find(u'*') != std::u16string::npos) return track;
    std::size_t start = 0;
    while (start < track.size() && (track[start] < u'0' || track[start] > u'9')) ++start;
    std::size_t end = start;
    while (end < track.size() && track[end] >= u'0' && track[end] <= u'9') ++end;
    std::u16string masked = track.substr(0, start) + MaskCardNumber(track.substr(start, end - start));
    masked.append(track.size() - end, u'*');
    return masked;
}

const char* TableName(JournalTable table) { return Rules(table).name; }

JournalRow RowOf(JournalTable table, const void* record) {
    const TableRules& rules = Rules(table);
    const auto* bytes = static_cast<const unsigned char*>(record);
    JournalRow row;
    row.table = table;
    using Kind = JournalValue::Kind;
    for (const ColumnRule& c : rules.columns) {
        JournalValue v;
        switch (c.kind) {
            case Column::kInt: v.number = IntAt(bytes, c.offset); break;
            case Column::kAmount:
                v.kind = Kind::kInt64;
                v.number = static_cast<std::uint32_t>(IntAt(bytes, c.offset));
                break;
            case Column::kInt64:
                v.kind = Kind::kInt64;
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

void InsertRow(CJournal& journal, const JournalRow& row) {
    const TableRules& rules = Rules(row.table);
    std::u16string names, marks;
    for (const ColumnRule& c : rules.columns) {
        names += (names.empty() ? u"" : u", ") + Ascii(c.name);
        marks += marks.empty() ? u"?" : u", ?";
    }
    const auto lock = journal.Lock();
    CSqlStatement& sql = journal.Statement();
    sql.Prepare(u"INSERT INTO " + Ascii(rules.name) + u" (" + names + u") VALUES (" + marks + u");");
    for (const JournalValue& v : row.values) {
        switch (v.kind) {
            case JournalValue::Kind::kInt: sql.BindInt(static_cast<std::int32_t>(v.number)); break;
            case JournalValue::Kind::kInt64: sql.BindInt64(v.number); break;
            case JournalValue::Kind::kText: sql.BindText(v.text); break;
            case JournalValue::Kind::kTime: sql.BindDateTime(v.time); break;
        }
    }
    sql.Execute();
    sql.Finalize();
}

std::vector<unsigned char> ReadRecords(CJournal& journal, JournalTable table, const SystemTime& from,
                                       const SystemTime& to, std::size_t& count) {
    const TableRules& rules = Rules(table);
    std::u16string names;
    for (const ColumnRule& c : rules.columns) names += (names.empty() ? u"" : u", ") + Ascii(c.name);
    const auto lock = journal.Lock();
    CSqlStatement& sql = journal.Statement();
    sql.Prepare(u"SELECT " + names + u" FROM " + Ascii(rules.name) + u" WHERE trx_datetime BETWEEN ? AND ?;");
    sql.BindDateTime(from);
    sql.BindDateTime(to);
    std::vector<unsigned char> records;
    count = 0;
    while (sql.NextRow()) {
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
                    const auto v = static_cast<std::uint32_t>(sql.ColumnInt64(column));
                    std::memcpy(r + c.offset, &v, sizeof v);
                    break;
                }
                case Column::kText:
                case Column::kPan:
                case Column::kTrack: {
                    std::u16string text = sql.ColumnText(column);
                    if (text.size() > c.capacity - 1) text.resize(c.capacity - 1);  // cut to the field
                    std::memcpy(r + c.offset, text.data(), text.size() * sizeof(char16_t));
                    break;
                }
                case Column::kTime: {
                    const SystemTime s = sql.ColumnDateTime(column);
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
