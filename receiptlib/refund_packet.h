// The refund document (begin, lines, end), signed by the customer taking money back, and the packet
// slip, a one-call order or return note. Both are printer forms. Results as the exports'.
#pragma once

#include <string>

namespace quorra {

int QvBgRefund(const char* number, const char* cashier, const char* sum, const char* remark);
int QvLineRefund(const char* item, const char* amount, const char* value);
int QvEndRefund();
// The refund line's amount text: only the characters from blank to '~' that are not letters.
std::string QvRefundAmountText(const std::string& text);

// Clears the pending bar code and the layout selector; 0 where packet slips are printed, else -3.
int QvParPacket();
int QvPrPacket(int kind, long c, long amount, const char* fields, long a, long b);

}  // namespace quorra
