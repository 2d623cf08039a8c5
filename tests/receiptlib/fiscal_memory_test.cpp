// The fiscal-memory decoders of libquorra in process: day records (packed decimal, XOR check byte),
// tax records assembled from the 32-byte blocks of the tax area, and the info-line and calculation
// layouts of the receipt.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "receiptlib/fiscal_memory.h"
#include "receiptlib/receipt.h"

namespace {

using namespace quorra;

// Builds a 96-byte day record that decodes with status 0. Its fields are packed decimal, two
// digits to a byte, so bytes 2-3 (0x01, 0x23) read as day 123. Counter 2 is the exception: the
// test expects 258 from 0x02, 0x01, which is 0x02 + 0x01 × 256. Byte 95 is the XOR of bytes 2 to
// 94, so bytes 0 and 1 are outside the check.
std::vector<std::uint8_t> DayRecord() {
    std::vector<std::uint8_t> r(96, 0);
    r[0] = 0x80;
    r[1] = 'P';
    r[2] = 0x01, r[3] = 0x23;               // day 123
    r[4] = 0x21, r[5] = 0x05;               // 21:05
    r[6] = 0x15, r[7] = 0x12, r[8] = 0x26;  // 15-12-2026 (26 below 50: 2000s)
    r[9 + 3] = 0x12, r[9 + 4] = 0x34;       // total 1: 1234
    r[84 + 4] = 0x99;                       // total 8: 99
    r[89] = 0x02, r[90] = 0x01;             // counter 2: 258
    r[92] = 0x05;                           // counter 1: 5
    r[94] = 0x42;
    // The vector starts at zero, so byte 95 ends up as exactly the XOR of bytes 2-94. Any later
    // change in that range needs byte 95 zeroed and this loop run again.
    for (int i = 2; i <= 94; ++i) r[95] ^= r[static_cast<std::size_t>(i)];
    return r;
}

TEST(QuorraFiscalMemory, DecodesDayRecords) {
    const auto good = DayRecord();
    const QvDayRecord d = QvDecodeDayRecord(good.data());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.dayNumber, 123);
    EXPECT_EQ(d.hour, 21);
    EXPECT_EQ(d.minute, 5);
    // 0x26 in byte 8 is below 50, so the year falls in the 2000s: 2026.
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 15);
    EXPECT_EQ(d.totals[0], 1234);
    EXPECT_EQ(d.totals[7], 99);
    EXPECT_EQ(d.counter1, 5);
    EXPECT_EQ(d.counter2, 258);
    EXPECT_EQ(d.numberField, 42);

    // Each case writes one byte into a fresh good record. Status 0 is a good record, 1 a record
    // not written or not of this kind, and 2 a failed check byte.
    struct Case {
        const char* what;
        int at;
        std::uint8_t value;
        int status;
    };
    for (const Case c : {Case{"not written", 0, 0x00, 1}, Case{"bad check byte", 95, 0x00, 2},
                         Case{"a changed byte", 50, 0x77, 2}, Case{"year 1999", 8, 0x99, 0}}) {
        SCOPED_TRACE(c.what);
        auto r = DayRecord();
        r[static_cast<std::size_t>(c.at)] = c.value;
        // The year case recomputes the check so that only the century rule is tested. Byte 95 is
        // zeroed first because it still holds the old check. 0x99 is 99, which is not below 50, so
        // the result is 1999 with status 0.
        if (c.at == 8) {
            r[95] = 0;
            for (int i = 2; i <= 94; ++i) r[95] ^= r[static_cast<std::size_t>(i)];
        }
        const QvDayRecord x = QvDecodeDayRecord(r.data());
        EXPECT_EQ(x.status, c.status);
        if (c.at == 8) {
            EXPECT_EQ(x.year, 1999);
        }
    }
    auto other = DayRecord();
    // Byte 1 is changed to 'Q' and the check is made valid again, so the kind byte alone yields
    // status 1.
    other[1] = 'Q';
    other[95] = 0;
    for (int i = 2; i <= 94; ++i) other[95] ^= other[static_cast<std::size_t>(i)];
    EXPECT_EQ(QvDecodeDayRecord(other.data()).status, 1) << "not a day record";
}

// Tax record n is the 24 bytes at 1000 - 24n of the area: blocks and the assembly for n = 0-3 and 41.
TEST(QuorraFiscalMemory, AssemblesTaxRecordsFromBlocks) {
    std::uint8_t area[1024];
    // An odd multiplier gives distinct byte values over any 256 consecutive offsets, so a 24-byte
    // window taken from a shifted place can't compare equal.
    for (int i = 0; i < 1024; ++i) area[i] = static_cast<std::uint8_t>(i * 7 + 3);
    struct Case {
        int n;
        int firstBlock;
    };
    // firstBlock is the 32-byte block holding the record's last byte. For n = 2 the record spans
    // 952-975 and crosses from block 29 (928-959) into block 30, so 30 is expected. For n = 3 it
    // spans 928-951, wholly in block 29. For n = 41 it spans 16-39 and ends in block 1.
    for (const Case c : {Case{0, 31}, Case{1, 31}, Case{2, 30}, Case{3, 29}, Case{41, 1}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(QvTaxRecordFirstBlock(c.n), c.firstBlock);
        std::uint8_t record[24];
        // The block below firstBlock holds the start of a record that crosses a boundary. Block 0
        // has no block below it, so the area start is passed.
        const std::uint8_t* lower = c.firstBlock >= 1 ? area + 32 * (c.firstBlock - 1) : area;
        QvAssembleTaxRecord(c.n, area + 32 * c.firstBlock, lower, record);
        EXPECT_EQ(std::memcmp(record, area + 1000 - 24 * c.n, 24), 0);
    }
    std::uint8_t rec[24] = {};
    rec[22] = 'v';
    rec[23] = 0x80;
    // Bytes 15-16 decode as rates[0] = 2300. 0xFF in byte 5 marks rate F empty, read as -1. 'v' in
    // byte 22 with 0x80 in byte 23 lets the record decode with result 0.
    rec[15] = 0x00, rec[16] = 0x32;  // 2300
    rec[5] = 0xFF;                   // F empty
    int rates[6];
    EXPECT_EQ(QvDecodeTaxRecord(rec, rates), 0);
    EXPECT_EQ(rates[0], 2300);
    EXPECT_EQ(rates[5], -1);
    // With byte 23 cleared, the same record answers 1.
    rec[23] = 0;
    EXPECT_EQ(QvDecodeTaxRecord(rec, rates), 1);
}

TEST(QuorraReceiptLayout, RateTextsAndAnswers) {
    EXPECT_EQ(QvRateText(2300), "2300");
    EXPECT_EQ(QvRateText(5), "0005");
    EXPECT_EQ(QvRateText(-2), "====");
    EXPECT_EQ(QvRateText(-1), "????");
    EXPECT_EQ(QvRateText(10000), "") << "no four-digit text";
    const std::uint8_t exempt[] = {'=', '=', '=', '='}, odd[] = {'1', '?', '0', '0'}, rate[] = {'0', '8', '0', '0'};
    EXPECT_EQ(QvRateOf(exempt), -2);
    EXPECT_EQ(QvRateOf(odd), -1);
    EXPECT_EQ(QvRateOf(rate), 800);
    // The calculation is placed as if it followed the 5-character name in a width of 30, so it
    // gets 30 - 5 - 11 = 14 leading blanks. A 25-character name leaves no room (25 + 11 > 30), so
    // the text opens with a line break and pads 30 - 11 = 19 blanks.
    EXPECT_EQ(QvCalculationText("CHLEB", " 2szt*1,50=", 30), std::string(14, ' ') + " 2szt*1,50=");
    EXPECT_EQ(QvCalculationText(std::string(25, 'X'), " 2szt*1,50=", 30),
              "\n\r" + std::string(19, ' ') + " 2szt*1,50=");
}

}  // namespace
