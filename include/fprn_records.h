/* Records, callbacks and codes of the fiscal-printer and payment-terminal API (libnorrat, libtendra).
 *
 * Hosts and the remote printer server pass these records as raw bytes, so their layout is binding:
 * packed to 4 bytes, int = signed 32-bit little-endian, double = IEEE 754 64-bit, char[n] = a
 * NUL-terminated Windows-1250 text of at most n-1 characters. The only pointer is the progress
 * callback at the end of FPrnConfig: the record is 360 bytes on 32-bit targets, 364 on 64-bit Linux. */
#ifndef FPRN_RECORDS_H
#define FPRN_RECORDS_H

#include <stddef.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress callback: code (FPrnProgressCode), text (valid only during the call, at most 255
 * characters), percent 0..100 (else 0), error code (else 0). Called on the job's worker thread,
 * except for the notices of the link opening, which come on the thread that called the job. */
typedef void(DL_CDECL *FPrnProgressFn)(int code, const char *text, int percent, int error);

#pragma pack(push, 4)

typedef struct FPrnConfig {
    int nDeviceType; /* FPrnDeviceType */
    int nPort;       /* serial port (COM1 = 1); under kind 11 the IPv4 address, first octet high; 0: use szHost */
    int nBaud;       /* serial speed for the drivers that take it from here */
    int nReserved1;
    int nReserved2;
    int nConnection; /* FPrnConnectionKind */
    int nTcpPort;    /* TCP port under kind 11 */
    int nReserved3;
    int nOptions;               /* FPrnOption bits */
    char szDeviceId[64];        /* USB device name (kind 12) or terminal identification */
    char szHost[256];           /* host name or address (kind 11 with nPort 0); terminal session text */
    FPrnProgressFn pfnProgress; /* may be NULL */
} FPrnConfig;

typedef struct FPrnItem {
    char szName[48];
    double dVatRate; /* percent; -4.0 selects the second 0 % slot; -2.0 and -3.0 match no slot */
    double dPrice;
    double dDiscPrice;
    double dQuantity;
    double dValue;
    double dDiscValue;
    double dPackaging;
    double dDiscount;
    int nKind; /* FPrnLineKind */
    int nQtyFormat;
    char szUnit[16];
    char szDescription[256];
    int nReserved;
    char szReserved[256];
} FPrnItem;

typedef struct FPrnBillHeader {
    int nHeaderKind; /* 1 invoice, 2 receipt with the buyer's tax number, other: plain receipt */
    char szBuyer[5][64];
    int nLineCount;
    char szLine[7][64];
    char szText[1024];
    int nHeaderFlags;
} FPrnBillHeader;

typedef struct FPrnBillTotals {
    double dAmount[10];
    int nPaymentKind;
    char szPaymentName[64];
    char szCode[32];
    char szText[2048]; /* may hold an FPRN_PAYMENTS block */
} FPrnBillTotals;

typedef struct FPrnBillFooter {
    int nEnd1;
    int nEnd2;
    int nOpenDrawer;
    int nDrawerDelayMs;
    int nEnd3;
    int nEnd4;
    int nExtraLines;
    int nLineCode[6];
    char szLine[11][64];
} FPrnBillFooter;

typedef struct FPrnReportRequest {
    int nKind; /* FPrnReportKind */
    int nFrom;
    int nTo;
    char szFrom[16];
    char szTo[16];
} FPrnReportRequest;

typedef struct FPrnPlu {
    char szName[32];
    double dVatRate;
    int nSlot; /* written by the driver: 1-based rate slot, 0 when none */
} FPrnPlu;

typedef struct FPrnNoFiscRequest {
    int nKind; /* FPrnNoFiscKind, or EftTransactionKind for payment terminals */
    char szText1[40];
    char szText2[32];
    char szText3[16];
    char szLine[4][32];
    double dAmount;
    double dCashBack;
    char szText[1024];
} FPrnNoFiscRequest;

typedef struct FPrnPgmData {
    char szText1[16];
    char szText2[16];
    int nValue1;
    int nValue2;
    int nValue3;
    char szShort[8];
    int nValue4;
    int nValue5;
    int nValue6;
    int nValue7;
    char szLine[6][64];
} FPrnPgmData;

typedef struct FPrnStatus {
    int nStatus1;
    int nStatus2;
    char szModel[32];
    char szId[5][16]; /* [1] unique number, [3] date, [4] time */
    int nValue[4];
    char szText[16];
    int nCounter[5];
} FPrnStatus;

typedef struct FPrnVatRates {
    double dRate[8]; /* rate slots 1..8, percent */
} FPrnVatRates;

#pragma pack(pop)

typedef void(DL_CDECL *FPrnStatusFn)(FPrnStatus *status, FPrnVatRates *rates);
typedef void(DL_CDECL *FPrnVatFn)(FPrnVatRates *rates);

/* FPrnGenericError: an unspecified failure. */
enum { FPRN_GENERIC_ERROR = 999999 };

/* FPrnJobCode */
enum FPrnJobCode {
    FPRN_JOB_OPEN_BILL = 1,
    FPRN_JOB_CANCEL_BILL = 2,
    FPRN_JOB_END_BILL = 3,
    FPRN_JOB_CHECK_PLU = 4,
    FPRN_JOB_READ_STATUS = 5,
    FPRN_JOB_READ_VAT = 6,
    FPRN_JOB_REPORT = 7,
    FPRN_JOB_PRINT_NO_FISC = 8,
    FPRN_JOB_OPEN_DRAWER = 10,
    FPRN_JOB_PGM_BASE = 20,  /* FPrnPgm n: 20 + n, n = 1..11 */
    FPRN_JOB_TODO_BASE = 50, /* FPrnToDo n: 50 + n, n = 1..5 */
    FPRN_JOB_PRINT_BILL = 100,
    FPRN_JOB_PRINT_ITEM = 101
};

/* FPrnProgressCode: first argument of FPrnProgressFn. */
enum FPrnProgressCode {
    FPRN_PROGRESS_LINK_OPENING = 1,
    FPRN_PROGRESS_STEP = 2,
    FPRN_PROGRESS_TEXT = 4,
    FPRN_PROGRESS_PERCENT = 5,
    FPRN_PROGRESS_DEVICE_ERROR = 6,
    FPRN_PROGRESS_JOB_FAILED = 7,
    FPRN_PROGRESS_LINK_FAILURE = 8,
    FPRN_PROGRESS_PHASE = 9,
    FPRN_PROGRESS_JOB_OK = 10,
    FPRN_PROGRESS_JOB_END = 11
};

/* FPrnConnectionKind: nConnection; any other value means a serial port. */
enum FPrnConnectionKind { FPRN_CONNECTION_TCP = 11, FPRN_CONNECTION_DEVICE_NAME = 12 };

/* FPrnOption: the bits of nOptions that drivers read. */
enum FPrnOption {
    FPRN_OPTION_CARD_PAYMENT = 8,      /* bit 3 */
    FPRN_OPTION_FIXED_SALE_LINES = 32, /* bit 5 */
    FPRN_OPTION_DESCRIPTIONS = 8192,   /* bit 13 */
    FPRN_OPTION_POSNET_COMBO = 16384   /* bit 14 */
};

/* FPrnLineKind: nKind of FPrnItem. 6..9 voided lines carrying the discount or markup of 1..4,
 * 10..13 returnable-packaging lines. */
enum FPrnLineKind {
    FPRN_LINE_SALE = 0,
    FPRN_LINE_DISCOUNT_AMOUNT = 1,
    FPRN_LINE_DISCOUNT_PERCENT = 2,
    FPRN_LINE_MARKUP_AMOUNT = 3,
    FPRN_LINE_MARKUP_PERCENT = 4,
    FPRN_LINE_VOID = 5
};

/* FPrnNoFiscKind (printers) and EftTransactionKind (payment terminals): nKind of FPrnNoFiscRequest. */
enum FPrnNoFiscKind {
    FPRN_NOFISC_CASH_IN = 1,
    FPRN_NOFISC_CASH_OUT = 2,
    FPRN_NOFISC_SHIFT_REPORT = 3,
    FPRN_NOFISC_FORM = 4,
    FPRN_NOFISC_CARD_SALE = 5,
    FPRN_NOFISC_CARD_REFUND = 7,
    FPRN_NOFISC_PACKAGING_RETURN = 8,
    FPRN_NOFISC_CASH_OTHER = 9,
    FPRN_NOFISC_CASHIER_LOGIN = 10,
    FPRN_NOFISC_CASHIER_LOGOUT = 11,
    FPRN_NOFISC_TOPUP_VOUCHER = 12
};
enum EftTransactionKind {
    EFT_KIND_SALE = 5,
    EFT_KIND_REFUND = 7,
    EFT_KIND_SALE_CASHBACK = 8,
    EFT_KIND_STATUS_CHECK = 10,
    EFT_KIND_NO_OPERATION = 11
};

/* FPrnReportKind: nKind of FPrnReportRequest; 3..9 are driver-defined. */
enum FPrnReportKind { FPRN_REPORT_DAILY = 0, FPRN_REPORT_PERIODIC_DATES = 1, FPRN_REPORT_PERIODIC_NUMBERS = 2 };

/* EftTerminalType: the payment-terminal subset of FPrnDeviceType. */
enum EftTerminalType {
    EFT_TERMINAL_ELAVON = 900,
    EFT_TERMINAL_MULTIAPP = 901,
    EFT_TERMINAL_ESERVICE = 902,
    EFT_TERMINAL_FIRST_DATA = 903,
    EFT_TERMINAL_PAYTEL = 904,
    EFT_TERMINAL_ITCARD = 905
};

/* LinkErrorCode: errors of the serial and TCP links. */
enum LinkErrorCode {
    LINK_OK = 0,
    LINK_BAD_PARAMETER = -1,
    LINK_NO_SUCH_PORT = -2,
    LINK_NOT_OPEN = -3,
    LINK_PORT_IN_USE = -4,
    LINK_TIMEOUT = -5,
    LINK_CONNECTION_LOST = -6,
    LINK_USER_BREAK = -7,
    LINK_INPUT_OVERFLOW = -8,
    LINK_ABORTED = -9,
    LINK_NO_RESOURCES = -10
};

/* Binding layout: sizes and the offsets that matter. */
#define FPRN_CHECK_OFFSET(rec, field, off) \
    DL_STATIC_ASSERT(offsetof(rec, field) == (off), #rec "." #field " must be at offset " #off)
#define FPRN_CHECK_SIZE(rec, size) DL_STATIC_ASSERT(sizeof(rec) == (size), #rec " must be " #size " bytes")

FPRN_CHECK_OFFSET(FPrnConfig, nDeviceType, 0);
FPRN_CHECK_OFFSET(FPrnConfig, nPort, 4);
FPRN_CHECK_OFFSET(FPrnConfig, nBaud, 8);
FPRN_CHECK_OFFSET(FPrnConfig, nReserved1, 12);
FPRN_CHECK_OFFSET(FPrnConfig, nReserved2, 16);
FPRN_CHECK_OFFSET(FPrnConfig, nConnection, 20);
FPRN_CHECK_OFFSET(FPrnConfig, nTcpPort, 24);
FPRN_CHECK_OFFSET(FPrnConfig, nReserved3, 28);
FPRN_CHECK_OFFSET(FPrnConfig, nOptions, 32);
FPRN_CHECK_OFFSET(FPrnConfig, szDeviceId, 36);
FPRN_CHECK_OFFSET(FPrnConfig, szHost, 100);
FPRN_CHECK_OFFSET(FPrnConfig, pfnProgress, 356);
FPRN_CHECK_SIZE(FPrnConfig, 356 + sizeof(FPrnProgressFn));

FPRN_CHECK_OFFSET(FPrnItem, szName, 0);
FPRN_CHECK_OFFSET(FPrnItem, dVatRate, 48);
FPRN_CHECK_OFFSET(FPrnItem, dPrice, 56);
FPRN_CHECK_OFFSET(FPrnItem, dDiscPrice, 64);
FPRN_CHECK_OFFSET(FPrnItem, dQuantity, 72);
FPRN_CHECK_OFFSET(FPrnItem, dValue, 80);
FPRN_CHECK_OFFSET(FPrnItem, dDiscValue, 88);
FPRN_CHECK_OFFSET(FPrnItem, dPackaging, 96);
FPRN_CHECK_OFFSET(FPrnItem, dDiscount, 104);
FPRN_CHECK_OFFSET(FPrnItem, nKind, 112);
FPRN_CHECK_OFFSET(FPrnItem, nQtyFormat, 116);
FPRN_CHECK_OFFSET(FPrnItem, szUnit, 120);
FPRN_CHECK_OFFSET(FPrnItem, szDescription, 136);
FPRN_CHECK_OFFSET(FPrnItem, nReserved, 392);
FPRN_CHECK_OFFSET(FPrnItem, szReserved, 396);
FPRN_CHECK_SIZE(FPrnItem, 652);

FPRN_CHECK_OFFSET(FPrnBillHeader, nHeaderKind, 0);
FPRN_CHECK_OFFSET(FPrnBillHeader, szBuyer, 4);
FPRN_CHECK_OFFSET(FPrnBillHeader, nLineCount, 324);
FPRN_CHECK_OFFSET(FPrnBillHeader, szLine, 328);
FPRN_CHECK_OFFSET(FPrnBillHeader, szText, 776);
FPRN_CHECK_OFFSET(FPrnBillHeader, nHeaderFlags, 1800);
FPRN_CHECK_SIZE(FPrnBillHeader, 1804);

FPRN_CHECK_OFFSET(FPrnBillTotals, dAmount, 0);
FPRN_CHECK_OFFSET(FPrnBillTotals, nPaymentKind, 80);
FPRN_CHECK_OFFSET(FPrnBillTotals, szPaymentName, 84);
FPRN_CHECK_OFFSET(FPrnBillTotals, szCode, 148);
FPRN_CHECK_OFFSET(FPrnBillTotals, szText, 180);
FPRN_CHECK_SIZE(FPrnBillTotals, 2228);

FPRN_CHECK_OFFSET(FPrnBillFooter, nEnd1, 0);
FPRN_CHECK_OFFSET(FPrnBillFooter, nEnd2, 4);
FPRN_CHECK_OFFSET(FPrnBillFooter, nOpenDrawer, 8);
FPRN_CHECK_OFFSET(FPrnBillFooter, nDrawerDelayMs, 12);
FPRN_CHECK_OFFSET(FPrnBillFooter, nEnd3, 16);
FPRN_CHECK_OFFSET(FPrnBillFooter, nEnd4, 20);
FPRN_CHECK_OFFSET(FPrnBillFooter, nExtraLines, 24);
FPRN_CHECK_OFFSET(FPrnBillFooter, nLineCode, 28);
FPRN_CHECK_OFFSET(FPrnBillFooter, szLine, 52);
FPRN_CHECK_SIZE(FPrnBillFooter, 756);

FPRN_CHECK_OFFSET(FPrnReportRequest, nKind, 0);
FPRN_CHECK_OFFSET(FPrnReportRequest, nFrom, 4);
FPRN_CHECK_OFFSET(FPrnReportRequest, nTo, 8);
FPRN_CHECK_OFFSET(FPrnReportRequest, szFrom, 12);
FPRN_CHECK_OFFSET(FPrnReportRequest, szTo, 28);
FPRN_CHECK_SIZE(FPrnReportRequest, 44);

FPRN_CHECK_OFFSET(FPrnPlu, szName, 0);
FPRN_CHECK_OFFSET(FPrnPlu, dVatRate, 32);
FPRN_CHECK_OFFSET(FPrnPlu, nSlot, 40);
FPRN_CHECK_SIZE(FPrnPlu, 44);

FPRN_CHECK_OFFSET(FPrnNoFiscRequest, nKind, 0);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, szText1, 4);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, szText2, 44);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, szText3, 76);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, szLine, 92);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, dAmount, 220);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, dCashBack, 228);
FPRN_CHECK_OFFSET(FPrnNoFiscRequest, szText, 236);
FPRN_CHECK_SIZE(FPrnNoFiscRequest, 1260);

FPRN_CHECK_OFFSET(FPrnPgmData, szText1, 0);
FPRN_CHECK_OFFSET(FPrnPgmData, szText2, 16);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue1, 32);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue2, 36);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue3, 40);
FPRN_CHECK_OFFSET(FPrnPgmData, szShort, 44);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue4, 52);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue5, 56);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue6, 60);
FPRN_CHECK_OFFSET(FPrnPgmData, nValue7, 64);
FPRN_CHECK_OFFSET(FPrnPgmData, szLine, 68);
FPRN_CHECK_SIZE(FPrnPgmData, 452);

FPRN_CHECK_OFFSET(FPrnStatus, nStatus1, 0);
FPRN_CHECK_OFFSET(FPrnStatus, nStatus2, 4);
FPRN_CHECK_OFFSET(FPrnStatus, szModel, 8);
FPRN_CHECK_OFFSET(FPrnStatus, szId, 40);
FPRN_CHECK_OFFSET(FPrnStatus, nValue, 120);
FPRN_CHECK_OFFSET(FPrnStatus, szText, 136);
FPRN_CHECK_OFFSET(FPrnStatus, nCounter, 152);
FPRN_CHECK_SIZE(FPrnStatus, 172);

FPRN_CHECK_SIZE(FPrnVatRates, 64);

#ifdef __cplusplus
}
#endif

#endif /* FPRN_RECORDS_H */
