/*
 * Reads a fiscal memory of day records and tax-rate records over the device command channel, and
 * answers questions about date ranges, the last closed day, free records and tax rates. Every read
 * uses the shared Frame buffer: a command is built with Begin, Append and End, sent with QvRun,
 * and its reply is read from the same buffer, so each reply must be used before the next command
 * is built. Day records are 96-byte replies decoded into a status, day number, time, date and
 * totals. Binary searches over them find the ends of a date range and count written records. The
 * session caches the last day number and its index, so an update only scans forward from that
 * index.
 */
#include "receiptlib/fiscal_memory.h"

#include <cstring>
#include <string>

#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/text_format.h"

namespace quorra {

namespace {

int Fail(int raw) { return QvCheckResult(raw); }

// The full year of a record's two BCD digits (or of a host's year below 100).
int FullYear(int y) {
    if (y >= 100) return y;
    // Two-digit years split at 50: 49 becomes 2049 (1949 is below 1950), while 50 becomes 1950.
    return y + 1900 < 1950 ? y + 2000 : y + 1900;
}

// Months 1..12 fill a year's slots and days stay below 32, so key order matches date order, e.g.
// 2024-03-05 gives (2024*12+3)*32+5 = 777317.
long DayKey(int year, int month, int day) { return (static_cast<long>(FullYear(year)) * 12 + month) * 32 + day; }

// One end of a date range: the record index, or -2 with the raw failure in raw.
int Search(int lo, int hi, long target, bool last, int& raw) {
    QvDayRecord rec;
    const auto key = [](const QvDayRecord& r) { return DayKey(r.year, r.month, r.day); };
    while (lo <= hi) {
        const int middle = lo + (hi - lo) / 2;
        if ((raw = QvReadDayRecord(middle, rec)) != 0) return -2;
        if (rec.status == 1) {
            hi = middle - 1;
        } else if (rec.status == 2) {
            QvDayRecord near;
            if (last) {
                if ((raw = QvReadDayRecord(hi - 1, near)) != 0) return -2;
                if (near.status == 0 && key(near) <= target) ++lo;
                else --hi;
            } else {
                if ((raw = QvReadDayRecord(lo + 1, near)) != 0) return -2;
                if (near.status == 0 && key(near) >= target) --hi;
                else ++lo;
            }
        } else if (key(rec) < target || (last && key(rec) == target)) {
            lo = middle + 1;
        } else {
            hi = middle - 1;
        }
    }
    // For the first end, lo is now the lowest index whose key is not below the target.
    if (!last) return lo;
    // For the last end, step back from lo to the nearest valid record dated on or before the
    // target, falling back to 0.
    for (int i = lo; i > 0; --i) {
        if ((raw = QvReadDayRecord(i, rec)) != 0) return -2;
        if (rec.status == 0 && key(rec) <= target) return i;
    }
    return 0;
}

// The number of written records (binary search on byte 0 bit 7), raw result.
int WrittenRecords(int& count) {
    // Relies on written records forming a prefix, marked by bit 7 of byte 0, within 4096 indexes.
    int lo = 0, hi = 4096;
    QvFrameBuffer& f = Frame();
    while (lo < hi) {
        const int middle = lo + (hi - lo) / 2;
        f.Begin("LH");
        f.AppendText(std::to_string(middle));
        f.End();
        if (int r = QvRun("LH"); r != 0) return r;
        // A written record at middle means at least middle+1 records are written.
        if (f.length >= 1 && (f.data[0] & 0x80)) lo = middle + 1;
        else hi = middle;
    }
    count = lo;
    return 0;
}

int FullSearch(int& day) {
    QvSession& s = Session();
    int written = 0;
    if (int r = WrittenRecords(written); r != 0) return r;
    day = 0;
    // Scans back from the newest written record to the newest valid one and caches its day and
    // index. day stays 0 if none is valid.
    for (int i = written - 1; i >= 0; --i) {
        QvDayRecord rec;
        if (int r = QvReadDayRecord(i, rec); r != 0) return r;
        if (rec.status == 0) {
            day = rec.dayNumber;
            s.lastDay = day;
            s.lastDayIndex = i;
            return 0;
        }
    }
    return 0;
}

int DayFromStatus(int& day) {
    unsigned char record[74];
    if (int r = QvReadStatusRecord(record); r != 0) return r;
    // The day number is four characters at offset 26 of the status record.
    day = static_cast<int>(QvParseShort(std::string(reinterpret_cast<const char*>(record) + 26, 4)));
    Session().lastDay = day;
    return 0;
}

}  // namespace

bool QvFiscalMemoryReadable() { return Session().newerSet && !Session().familyFY; }

QvDayRecord QvDecodeDayRecord(const std::uint8_t* b) {
    QvDayRecord r;
    // An unwritten record, with byte 0 bit 7 clear, keeps the default status.
    if (!(b[0] & 0x80)) return r;
    std::uint8_t check = 0;
    // The check byte is the XOR of bytes 2..94. A mismatch gives status 2 with no other fields.
    for (int i = 2; i <= 94; ++i) check ^= b[i];
    if (check != b[95]) {
        r.status = 2;
        return r;
    }
    if (b[1] != 'P') return r;
    r.status = 0;
    r.dayNumber = static_cast<int>(QvPacked(b + 2, 2));
    r.hour = QvPackedByte(b[4]);
    r.minute = QvPackedByte(b[5]);
    r.day = QvPackedByte(b[6]);
    r.month = QvPackedByte(b[7]);
    r.year = FullYear(QvPackedByte(b[8]));
    for (int i = 0; i < 7; ++i) r.totals[i] = QvPacked(b + 9 + 5 * i, 5);
    // Bytes 79..83 go to totals slot 8 and bytes 84..88 to slot 7. Bytes 44..78 are not decoded.
    r.totals[8] = QvPacked(b + 79, 5);
    r.totals[7] = QvPacked(b + 84, 5);
    // Both counters are little-endian: bytes 89-90 and 92-93.
    r.counter2 = b[89] | (b[90] << 8);
    r.counter1 = b[92] | (b[93] << 8);
    r.numberField = QvPackedByte(b[94]);
    return r;
}

// Four 24-byte records fill three 32-byte blocks, counting down from block 31: n=0 gives 31, n=4
// gives 28, n=41 gives 1.
int QvTaxRecordFirstBlock(int n) { return 31 - (24 * n) / 32; }

void QvAssembleTaxRecord(int n, const std::uint8_t* first, const std::uint8_t* lower, std::uint8_t* record) {
    // Records 0 and 3 of each group lie in one block. Records 1 and 2 take their first 16 or 8
    // bytes from the tail of the block below.
    switch (n % 4) {
        case 0: std::memcpy(record, first + 8, 24); break;
        case 3: std::memcpy(record, first, 24); break;
        case 1:
            std::memcpy(record, lower + 16, 16);
            std::memcpy(record + 16, first, 8);
            break;
        default:
            std::memcpy(record, lower + 24, 8);
            std::memcpy(record + 8, first, 16);
            break;
    }
}

int QvDecodeTaxRecord(const std::uint8_t* record, int (&rates)[6]) {
    for (int& r : rates) r = -1;
    // Returns 1 when byte 23 is not 0x80 and -1 when byte 22 is not 'v'. Otherwise it returns 0
    // and fills the rates.
    if (record[23] != 0x80) return 1;
    if (record[22] != 'v') return -1;
    static constexpr int kOffsets[6] = {15, 13, 11, 9, 7, 5};
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t a = record[kOffsets[i]], b = record[kOffsets[i] + 1];
        if (a == 0xFF) continue;
        // Each rate is four BCD digits, e.g. a=0x52, b=0x31 gives 1000+300+20+5 = 1325. A first
        // byte of 0xFF leaves the rate at -1.
        rates[i] = (b & 0x0F) * 1000 + (b >> 4) * 100 + (a & 0x0F) * 10 + (a >> 4);
    }
    return 0;
}

int QvReport(const char* mnemonic, const char* from, const char* to, bool cashierLine) {
    QvSession& s = Session();
    QvFrameBuffer& f = Frame();
    if (cashierLine && s.cashierLineDue) {
        f.Begin("J");
        f.AppendText(s.tillText + s.cashierText);
        f.End();
        // The cashier line is cleared only on success, so a failed send is retried before the next
        // report.
        if (QvRun("J") == 0) s.cashierLineDue = false;
    }
    f.Begin(mnemonic);
    f.AppendText(from);
    // The 0x81 mark separates the from and to bounds of the range.
    f.Mark(0x81);
    f.AppendText(to);
    f.End();
    const int r = QvRun(mnemonic);
    const int result = QvCheckReportResult(r);
    // Cut and feed happens even when the report failed.
    QvCutAndFeed();
    return result;
}

int QvReadDayRecord(int index, QvDayRecord& out) {
    QvFrameBuffer& f = Frame();
    f.Begin("LH");
    f.AppendText(std::to_string(index));
    f.End();
    if (int r = QvRun("LH"); r != 0) return r;
    // A reply shorter than one 96-byte record gives -3.
    if (f.length < 96) return -3;
    out = QvDecodeDayRecord(f.data);
    return 0;
}

int QvGetFiscalRecRange(int fromYear, int fromMonth, int fromDay, int toYear, int toMonth, int toDay, int& first,
                        int& last) {
    first = last = -1;
    if (!QvFiscalMemoryReadable()) return kQvNotImplemented;
    int raw = 0;
    // The last end is searched over the whole capacity, then the first end only up to it.
    last = Search(0, Session().profile.dayRecordCapacity, DayKey(toYear, toMonth, toDay), true, raw);
    if (last == -2) {
        last = -1;
        return Fail(raw);
    }
    if (last >= 0) {
        first = Search(0, last, DayKey(fromYear, fromMonth, fromDay), false, raw);
        if (first == -2) {
            first = -1;
            return Fail(raw);
        }
    }
    return 0;
}

int QvGetLastDay(int& day) {
    QvSession& s = Session();
    // These families read the status record on every call. Others use the cache, then a full scan,
    // which needs newerSet.
    if (s.familyFY || s.extendedError) {
        if (int r = DayFromStatus(day); r != 0) return Fail(r);
        return 0;
    }
    if (s.lastDay >= 0) {
        day = static_cast<int>(s.lastDay);
        return 0;
    }
    if (!s.newerSet) return kQvNotImplemented;
    if (int r = FullSearch(day); r != 0) return Fail(r);
    return 0;
}

void QvUpdateLastDay() {
    QvSession& s = Session();
    int day = 0;
    if (s.familyFY) {
        if (DayFromStatus(day) != 0) s.lastDay = -1;
        return;
    }
    if (!s.newerSet) return;
    if (s.lastDay < 0) {
        if (FullSearch(day) != 0) s.lastDay = -1;
        return;
    }
    // Walks forward from the cached index until an unwritten record, keeping the newest valid one.
    // A failed read clears the cache, so the next QvGetLastDay does a full scan.
    for (int i = s.lastDayIndex + 1;; ++i) {
        QvFrameBuffer& f = Frame();
        f.Begin("LH");
        f.AppendText(std::to_string(i));
        f.End();
        if (QvRun("LH") != 0 || f.length < 96) {
            s.lastDay = -1;
            return;
        }
        if (!(f.data[0] & 0x80)) return;
        const QvDayRecord rec = QvDecodeDayRecord(f.data);
        if (rec.status == 0) {
            s.lastDay = rec.dayNumber;
            s.lastDayIndex = i;
        }
    }
}

int QvGetFreeRec(int& count) {
    if (!QvFiscalMemoryReadable()) return kQvNotImplemented;
    int written = 0;
    if (int r = WrittenRecords(written); r != 0) return Fail(r);
    // Free records are the profile's capacity minus the written prefix.
    count = Session().profile.dayRecordCapacity - written;
    return 0;
}

int QvReadTaxRecord(int n, int& status, int (&rates)[6]) {
    for (int& r : rates) r = -1;
    if (n < 0 || n > 41) return -6;
    const int firstBlock = QvTaxRecordFirstBlock(n);
    std::uint8_t first[32] = {}, lower[32] = {};
    const auto readBlock = [](int block, std::uint8_t(&to)[32]) {
        QvFrameBuffer& f = Frame();
        f.Begin("L");
        f.AppendByte('J');
        f.AppendText(std::to_string(block));
        f.End();
        const int r = QvRun("L");
        if (r == 0) std::memcpy(to, f.data, 32);
        return r;
    };
    if (int r = readBlock(firstBlock, first); r != 0) return r;
    // Only records 1 and 2 of a group need the block below. Otherwise lower stays zeroed.
    if ((n % 4 == 1 || n % 4 == 2) && firstBlock >= 1) {
        if (int r = readBlock(firstBlock - 1, lower); r != 0) return r;
    }
    std::uint8_t record[24];
    QvAssembleTaxRecord(n, first, lower, record);
    const int decoded = QvDecodeTaxRecord(record, rates);
    // A record that is not 'v' (-1) leaves status unchanged and all rates at -1, yet still returns
    // 0.
    if (decoded >= 0) status = decoded;
    return 0;
}

}  // namespace quorra
