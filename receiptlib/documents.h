// The non-fiscal documents of libquorra: pay-in and pay-out slips (two layouts), the short slip, order
// slips, goods-return slips, cashier and shift reports, the named layouts of the non-fiscal receipt, the
// multi-call non-fiscal receipt and the raw form line. Each returns what its export returns (0, 1, -2
// with the session's last error set); the export checks the session first.
#pragma once

#include <string>

namespace quorra {

int QvPayInOut(bool payOut, const char* fields, const char* a, const char* b, const char* c);
int QvParPayInOut2();
int QvPayInOut2(bool payOut, const char* fields, const char* cashier, const char* title, const char* payer,
                const char* amount);
int QvShortSlip(const char* a, const char* b, const char* c, const char* d, bool withFlag);

int QvBgOrder(const char* a, const char* b);
int QvLineOrder(const char* a, const char* b, const char* c);
int QvEndOrder();

int QvBgReturn(const char* number, const char* cashier, const char* total, const char* keyValues);
int QvLineReturn(const char* name, const char* quantity, const char* value);
int QvLineReturnExt(const char* name, const char* unit, long price, long quantity, long value);
int QvEndReturn();

int QvBgReport(bool shift, const char* a, const char* b, const char* c, const char* d);
int QvLineReport(bool shift, int kind, const char* t1, const char* t2, const char* t3, const char* t4);
int QvEndReport();

int QvNonFiscalLayout(int layout, const char* data);
int QvBgNonFiscalReceipt(int kind, const char* text);
int QvLineNonFiscalReceipt(const char* text);
int QvEndNonFiscalReceipt();

// The glyph rows of a digit (layout 27's large digits): seven rows of five characters.
const char* const* QvDigitGlyph(int digit);
// The seven rows of a three-digit order number (absolute value modulo 1000), each 33 wide.
std::string QvOrderNumberRow(long number, int row);

}  // namespace quorra
