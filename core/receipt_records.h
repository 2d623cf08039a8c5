// Records that drivers fill from structured host texts: the payments of an FPRN_PAYMENTS block in
// the free text of FPrnBillTotals, and the fields of a prepaid top-up voucher text. They are
// internal (never cross the API) but keep the 4-byte packing of the API records.
#pragma once

#include "fprn_records.h"

#pragma pack(push, 4)

// One payment of an FPRN_PAYMENTS block.
struct FPrnPayment {
    char szDesc[64];
    double dAmount;
    char szCurrencyCode[16];
    double dCurrencyRate;
    double dCurrencyAmount;
};

// A prepaid top-up voucher. The calling driver provides it zero-filled; ParseGsmVoucher fills it
// from the ';'-separated voucher text, where field 0 is the word "GSM" and the field numbers below
// are positions in that text. The texts are NUL-terminated within their fields.
struct FPrnGsmVoucher {
    char szDate[16];  // 10 characters used
    char szTime[12];  // 8 characters used
    char szField8[16];
    // Two texts the parser leaves empty and drivers print. Their widths are ours: the Posnet
    // driver prints up to 86 characters of the long one and pads the short one to 24.
    char szLongText[88];
    char szShortText[32];
    char szField5[26];
    char szField7[26];
    double dAmount;
    char szField4[26];
    int nCopyNumber;  // not filled by the parser
    char szField2[34];
    char szField1[256];
};

#pragma pack(pop)

// Every driver that reads payments keeps room for this many.
inline constexpr int kFPrnMaxPayments = 10;
