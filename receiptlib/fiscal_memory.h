// The printer's periodic reports and the library's own reads of its fiscal memory: the day records
// (packed decimal with a check byte), the search of a date range's records, the last closed day, the
// free records and the tax records of the 1024-byte tax area. Each operation returns what its export
// returns (0, 1 not available on this printer, -2 with the last error set).
#pragma once

#include <cstdint>

namespace quorra {

struct QvDayRecord {
    int status = 1;  // 0 a valid day record, 1 none (not written or not a day record), 2 bad check byte
    int dayNumber = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, numberField = 0;
    long long totals[9] = {};  // totals 1-9
    int counter1 = 0, counter2 = 0;
};

// Decodes a 96-byte day record.
QvDayRecord QvDecodeDayRecord(const std::uint8_t* record);
// The 24 bytes of tax record n assembled from the two 32-byte blocks of the tax area that hold it
// (lower: the block below first; used for n mod 4 = 1 and 2); the first block's number.
int QvTaxRecordFirstBlock(int n);
void QvAssembleTaxRecord(int n, const std::uint8_t* first, const std::uint8_t* lower, std::uint8_t* record);
// The six rates of a tax-rate record (-1 for an empty field); status 0 rates, 1 not written, -1 other.
int QvDecodeTaxRecord(const std::uint8_t* record, int (&rates)[6]);

int QvReport(const char* mnemonic, const char* from, const char* to, bool cashierLine);
int QvReadDayRecord(int index, QvDayRecord& out);  // raw result
int QvGetFiscalRecRange(int fromYear, int fromMonth, int fromDay, int toYear, int toMonth, int toDay, int& first,
                        int& last);
int QvGetLastDay(int& day);
int QvGetFreeRec(int& count);
int QvReadTaxRecord(int n, int& status, int (&rates)[6]);  // raw result
// After a day closing: the cached last day moved forward (-1 when it cannot be read).
void QvUpdateLastDay();
// The fiscal-memory reads are available (newer command set, not family "FY").
bool QvFiscalMemoryReadable();

}  // namespace quorra
