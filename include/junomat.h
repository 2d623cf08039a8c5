/* libjunomat: the multi-application payment-terminal library (payment, fleet cards, eVoucher, bill
 * payments, device services, loyalty, coupons and gift cards of one operator's terminals over
 * RS-232 or UDP).
 *
 * A host opens a session with Initialization (storage folder for the journal "db/junomat.db" and the
 * daily logs "log/JMLog_YYYYMMDD.txt", connection text, the terminal's 8-digit id, a phase callback),
 * binds the terminal with Synchronize, runs the applications' functions and ends with Close. Every
 * function returns a JunomatResult; results of asynchronous operations and the progress arrive through
 * the callbacks, on the library's own message-queue thread, with pointers valid only during the call.
 * Texts are UTF-16 (JunomatWChar), NUL-terminated. Every function is also reachable by its ordinal
 * (1-68) through JunomatOrdinalTable.
 *
 * Records are packed to 4 bytes; their offsets and sizes are binding (a record holding a pointer is
 * larger on a 64-bit host, where the pointer takes 8 bytes). */
#ifndef JUNOMAT_H
#define JUNOMAT_H

#include <stddef.h>
#include <stdint.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
/* C++ gets the built-in char16_t so that u"..." literals can be passed straight to the functions;
   the language gives char16_t the size, signedness and alignment of uint_least16_t, so the records
   lay out the same from C and C++. */
typedef char16_t JunomatWChar;
#else
/* C has no char16_t here, so the 16-bit unsigned type stands in; the offset checks below count two
   bytes per unit, e.g. authorisationCode[14] in PayAppResult runs from 12 to 40, and would fail to
   compile if a unit were wider. */
typedef uint_least16_t JunomatWChar;
#endif

/* JunomatResult: the result of every function but FreeReportData. */
enum JunomatResult {
    /* The functions are declared to return int32_t rather than this enum, so a host compares the
       returned integer with these constants; a return of 0 from an asynchronous call says nothing
       yet about the outcome, which comes later as a JunomatStatus through the callback. */
    JUNOMAT_OK = 0,                /* done; for an asynchronous operation: sent and acknowledged */
    /* Not to be mixed up with JUNOMAT_STATUS_TIMEOUT (65): this value is returned by the call
       itself, while the status value is handed to a result callback. */
    JUNOMAT_TIMEOUT = 1,           /* the terminal did not acknowledge or answer in time */
    JUNOMAT_INVALID_DATA = 2,      /* invalid data from the terminal */
    JUNOMAT_HELD_BY_OTHER = 3,     /* the terminal is held by another host */
    JUNOMAT_INVALID_ARGUMENT = 4,
    /* The codes jump from 4 to 8, so a host must not treat them as a dense range or index a table
       by them without a bounds check. */
    JUNOMAT_SYSTEM_ERROR = 8,      /* port, socket, file, folder, database open */
    JUNOMAT_INTERNAL_ERROR = 9,    /* thread, log write, database statement, operation not available */
    JUNOMAT_NOT_INITIALISED = 10   /* no session is open, or the library is being unloaded */
};

/* AppId: the terminal applications. */
enum AppId {
    /* These are the values of the appId argument of ConnectionTest and of the phase callback; 3
       has no entry, and 5 and 8 are the two bill-payment applications whose records are
       PvAppResult and BBAppResult. */
    JUNOMAT_APP_PAYMENT = 1,
    JUNOMAT_APP_FLEET = 2,
    JUNOMAT_APP_EVOUCHER = 4,
    JUNOMAT_APP_PAYVORA = 5,
    JUNOMAT_APP_DEVICE_SERVICES = 6,
    JUNOMAT_APP_LOYALTY = 7,
    JUNOMAT_APP_SOLVINA = 8,
    JUNOMAT_APP_COUPONS = 9,
    JUNOMAT_APP_GIFT_CARDS = 10
};

/* JunomatStatus: the status handed to the result callbacks and written by the synchronous functions. */
enum JunomatStatus {
    /* Only 0 to 3 are non-failure states; every value from 16 up names a decline, a card, PIN or
       device problem, an abort, a timeout or an error, grouped in blocks that start at 16, 32, 64
       and 128, so a host should compare with the named values rather than by range. */
    JUNOMAT_STATUS_AUTHORISED = 0,
    JUNOMAT_STATUS_ACCEPTED = 1,           /* awaiting confirmation */
    JUNOMAT_STATUS_DIALOG = 2,             /* awaiting the cashier's decision */
    JUNOMAT_STATUS_REPORT_DATA = 3,        /* report data being delivered */
    /* The decline block runs from 16 to 25 without gaps. */
    JUNOMAT_STATUS_DECLINED_HOST = 16,
    JUNOMAT_STATUS_DECLINED_INVALID_DATA = 17,
    JUNOMAT_STATUS_DECLINED = 18,
    JUNOMAT_STATUS_DECLINED_UNFINISHED = 19,
    JUNOMAT_STATUS_DECLINED_NO_CASHBACK = 20,
    JUNOMAT_STATUS_DECLINED_TOO_FEW_PARAMETERS = 21,
    JUNOMAT_STATUS_DECLINED_PAYMENT_TYPE = 22,
    JUNOMAT_STATUS_DECLINED_BILL_PAYMENT = 23,
    JUNOMAT_STATUS_DECLINED_NO_FUNDS = 24,
    JUNOMAT_STATUS_DECLINED_CARD_EXPIRED = 25,
    /* The card and device block runs from 32 to 37; a value between 26 and 31 matches no name. */
    JUNOMAT_STATUS_CARD_ERROR = 32,
    JUNOMAT_STATUS_PIN_ERROR = 33,
    JUNOMAT_STATUS_CARD_NOT_SUPPORTED = 34,
    JUNOMAT_STATUS_NO_PAPER = 35,
    JUNOMAT_STATUS_NO_SESSION_KEY = 36,
    JUNOMAT_STATUS_INTERNAL_FAILURE = 37,
    /* The block from 64 to 67 holds outcomes that are neither declines nor card faults, such as an
       abort or a timeout. */
    JUNOMAT_STATUS_ABORTED = 64,
    JUNOMAT_STATUS_TIMEOUT = 65,
    JUNOMAT_STATUS_EOD_NOT_FETCHED = 66,
    JUNOMAT_STATUS_NOT_SUPPORTED = 67,
    /* A status outside every listed value should be handled like these two, as something the host
       cannot act on. */
    JUNOMAT_STATUS_UNRECOGNISED = 128,
    JUNOMAT_STATUS_GENERAL_ERROR = 129
};

/* A Win32 SYSTEMTIME: a local date-time; year 0 means "not given". */
#ifndef _MINWINBASE_
typedef struct _SYSTEMTIME {
    /* Eight 16-bit fields with no padding make 16 bytes; the definition is skipped when
       _MINWINBASE_ is defined, so the Windows declaration is used instead and must keep the same
       field order, which the size check below partly guards. */
    uint16_t wYear;
    /* In the Win32 convention the month runs from 1 to 12. */
    uint16_t wMonth;
    /* In the Win32 convention 0 is Sunday; a host building a date for a report range must set this
       field itself or leave it as the library reads it. */
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} SYSTEMTIME;
#endif
/* The size matters twice: the report functions take SYSTEMTIME by value, and each record embeds
   one, e.g. in PayAppResult transactionTime starts at 62 and cardNumber at 78, exactly 16 bytes
   later. */
DL_STATIC_ASSERT(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME must be 16 bytes");

/* Callbacks. The phase: the terminal's phase number, or 256 + n for the cashier's choice n in an
 * operator dialog; the text describes it. final: 1 for the closing message of a bill-payment session. */
typedef void(DL_STDCALL* JunomatPhaseFn)(int32_t appId, int32_t phase, const JunomatWChar* text);
/* The record behind result depends on the operation that registered the callback, so the host
   casts it to that application's record; fields a host needs later must be copied out before it
   returns. */
typedef void(DL_STDCALL* JunomatResultFn)(int32_t status, const void* result);
/* BBAppTransaction and PvAppTransaction are the functions declared with this callback type; final
   lets the host tell the closing message of the bill-payment session from the ones before it. */
typedef void(DL_STDCALL* JunomatBillResultFn)(int32_t final, int32_t status, const void* result);

#pragma pack(push, 4)

/* One item of additional payment data: the field's tag, its length and a copy of its bytes. */
typedef struct PayAppDataItem {
    /* The field's tag as a 32-bit number. */
    uint32_t tag;
    /* Number of bytes at value. */
    int32_t length;
    /* A pointer, so this item is 12 bytes on a 32-bit host and 16 on a 64-bit one (4 + 4 + 8, with
       value starting at 8 either way); PayAppResult.additionalData points at additionalDataCount
       of these. */
    uint8_t* value;
} PayAppDataItem;

/* Card payment (application 1), 292 bytes (296 on a 64-bit host). */
typedef struct PayAppResult {
    int32_t transactionType; /* 1 sale, 2 reversal, 3 refund, 4 cash, 5 pre-auth, 6 completion, 8 cash-back, 60, 70, 71 */
    /* Unsigned, so it cannot carry a negative amount. */
    uint32_t amount;
    int32_t stan;
    /* 14 units, 28 bytes, from offset 12 to 40. */
    JunomatWChar authorisationCode[14];
    int32_t operatorCode;
    /* Nine units hold the 8-character terminal id given to Initialization plus its terminating
       NUL. */
    JunomatWChar terminalId[9];
    /* Starts at 62, not at a multiple of 4: SYSTEMTIME needs only 2-byte alignment, so it follows
       terminalId (44 + 18 = 62) with no padding. */
    SYSTEMTIME transactionTime;
    /* 21 units, 42 bytes, ending at 120, where cashBackAmount begins with no padding. */
    JunomatWChar cardNumber[21];
    uint32_t cashBackAmount;
    /* 34 units, 68 bytes, from 124 to 192. */
    JunomatWChar cardName[34];
    int32_t valueDF50;
    int32_t valueDF51;
    int32_t valueDF52;
    int32_t valueDF53;
    /* The count of entries in additionalData; with 0 the array should not be read. */
    int32_t additionalDataCount;
    /* Packing to 4 keeps this pointer at 212 on every host, but it takes 8 bytes on a 64-bit host,
       so each following field moves 4 bytes later, e.g. currencyConversionOffered at 216 on 32-bit
       and 220 on 64-bit. */
    PayAppDataItem* additionalData;
    int32_t currencyConversionOffered;
    int32_t valueDF90;
    int32_t valueDF91;
    /* Four units, 8 bytes, from 228 to 236 on a 32-bit host. */
    JunomatWChar currency[4];
    /* The only float in these records: a 4-byte IEEE value at 236 on a 32-bit host. */
    float exchangeRate;
    /* 21 units end at 282 on a 32-bit host; the next int32 is padded up to 284. */
    JunomatWChar valueDF94[21];
    int32_t valueDF5C;
    /* Four raw bytes, not an integer, while PayAppDccDecision takes its dialogId as int32_t; the
       record ends at 292 on a 32-bit host. */
    uint8_t dialogId[4];
} PayAppResult;

/* Fleet cards (application 2), 252 bytes. */
typedef struct UtaAppResult {
    /* 77 units, 154 bytes, from 0 to 154. */
    JunomatWChar firstTrack[77];
    /* 38 units end at 230; mileage is padded to 232. */
    JunomatWChar secondTrack[38];
    int32_t mileage;
    /* Starts at 236 and ends at 252, the size of the record; UtaAppReport returns rows of this
       record, so row i starts at 252 times i. */
    SYSTEMTIME transactionTime;
} UtaAppResult;

/* eVoucher (application 4), 380 bytes. */
typedef struct EvAppResult {
    /* Unsigned 32-bit value at offset 0. */
    uint32_t value;
    int32_t stan;
    int32_t operatorCode;
    /* 18 bytes from 12 to 30, which leaves transactionTime at 30 and paymentMethod padded to 48. */
    JunomatWChar terminalId[9];
    SYSTEMTIME transactionTime;
    int32_t paymentMethod;
    /* 33 units, 66 bytes, from 52 to 118; the three names that follow take 66 bytes each. */
    JunomatWChar topUpCode[33];
    JunomatWChar issuerName[33];
    JunomatWChar couponName[33];
    /* 65 units, 130 bytes, from 250 to exactly 380, so the record needs no tail padding. */
    JunomatWChar couponSerialNumber[65];
} EvAppResult;

/* First bill-payment application (5), 88 bytes. */
typedef struct PvAppResult {
    /* PvAppReport returns rows of this 88-byte record, so row i starts at 88 times i. */
    uint32_t amount;
    uint32_t commission;
    /* The field that BBAppResult lacks: because of it, terminalId sits at 12 here and at 8 there,
       so the two bill-payment records are not interchangeable. */
    uint32_t rebate;
    JunomatWChar terminalId[9];
    /* 13 units, 26 bytes, from 30 to 56. */
    JunomatWChar rrn[13];
    int32_t stan;
    /* From 60 to 76, followed by three int32 fields that close the record at 88. */
    SYSTEMTIME transactionTime;
    int32_t billCount;
    int32_t operatorCode;
    int32_t paymentMethod;
} PvAppResult;

/* Second bill-payment application (8), 176 bytes. */
typedef struct BBAppResult {
    /* BBAppReport returns rows of this 176-byte record. */
    uint32_t amount;
    uint32_t commission;
    /* At 8, since there is no rebate field; rrn follows at 26. */
    JunomatWChar terminalId[9];
    JunomatWChar rrn[13];
    int32_t stan;
    /* From 56 to 72; the nine int32 fields after it run to 108. */
    SYSTEMTIME transactionTime;
    int32_t billCount;
    int32_t operatorCode;
    int32_t paymentMethod;
    int32_t productType;
    int32_t additionalDataRequest;
    int32_t valueDF38;
    int32_t valueDF39;
    int32_t valueDF3A;
    int32_t valueDF3B;
    /* 17 units, 34 bytes, from 108 to 142; textDF41 takes 142 to 176. */
    JunomatWChar textDF40[17];
    JunomatWChar textDF41[17];
} BBAppResult;

/* Loyalty (application 7), 140 bytes. */
typedef struct LoyAppResult {
    /* LoyAppReport returns rows of this 140-byte record. */
    int32_t transactionType;
    uint32_t amount;
    int32_t stan;
    int32_t operatorCode;
    JunomatWChar terminalId[9];
    /* From 34 to 50; pointsBefore is padded to 52. */
    SYSTEMTIME transactionTime;
    int32_t pointsBefore;
    int32_t points;
    int32_t valueDF0E;
    /* 38 units from 64 to exactly 140. */
    JunomatWChar secondTrack[38];
} LoyAppResult;

/* Coupons (application 9), 76 bytes. */
typedef struct CpnAppResult {
    /* CpnAppReport returns rows of this 76-byte record; it has no stan, so operatorCode sits at 8. */
    int32_t transactionType;
    uint32_t amount;
    int32_t operatorCode;
    JunomatWChar terminalId[9];
    SYSTEMTIME transactionTime;
    /* 13 units from 46 to 72, directly after transactionTime (30 + 16). */
    JunomatWChar rrn[13];
    int32_t patternId;
} CpnAppResult;

/* The gift-card operator dialog, 32 bytes (36 on a 64-bit host). */
typedef struct GiftAppDialog {
    /* GiftAppProductDecision takes parameters named dialogType, dialogId and amount, matching
       fields of this record. */
    int32_t dialogType;
    int32_t valueDF5C;
    /* Four raw bytes at 8, while GiftAppProductDecision takes the id as int32_t. */
    uint8_t dialogId[4];
    uint32_t amount;
    int32_t valueDF4C;
    int32_t valueDF4B;
    /* The number of entries in texts. */
    int32_t textCount;
    /* An array of textCount pointers to UTF-16 texts; at 28 on every host, so the record is 32
       bytes on a 32-bit host and 36 on a 64-bit one, not 40, because packing to 4 adds no tail
       padding. */
    const JunomatWChar** texts;
} GiftAppDialog;

/* Gift cards (application 10), 244 bytes (248 on a 64-bit host). */
typedef struct GiftAppResult {
    /* GiftAppReport returns rows of this record, whose size, and so the row stride, is 244 or 248
       bytes. */
    int32_t transactionType;
    uint32_t amount;
    int32_t stan;
    int32_t operatorCode;
    JunomatWChar terminalId[9];
    SYSTEMTIME transactionTime;
    /* 38 units from 50 to 126. */
    JunomatWChar cardNumber[38];
    /* 47 units, 94 bytes, from 126 to 220. */
    JunomatWChar receiptNumber[47];
    int32_t valueDF48;
    /* From 224 to 240. */
    SYSTEMTIME dateDF47;
    /* At 240 on every host; the 4 extra bytes of a 64-bit pointer are why the record grows to 248. */
    GiftAppDialog* productDialog;
} GiftAppResult;

/* Device services: the track buffer of DsAppReadMagStripe, 444 bytes; track bits 1, 2, 4. */
typedef struct MagStripeData {
    /* The track bits combine, e.g. 3 selects the first two of them. */
    int32_t trackSelection;
    /* 77 units from 4 to 158. */
    JunomatWChar track1[77];
    /* 38 units from 158 to 234. */
    JunomatWChar track2[38];
    /* 105 units, 210 bytes, from 234 to 444, the record size. */
    JunomatWChar track3[105];
} MagStripeData;

/* Loyalty: the card data of LoyAppFetchCardData, 144 bytes. */
typedef struct LoyCardData {
    /* LoyAppFetchCardData fills this record synchronously and writes its status separately. */
    int32_t stan;
    int32_t operatorCode;
    JunomatWChar terminalId[9];
    /* From 26 to 42; pointsBefore is padded to 44. */
    SYSTEMTIME transactionTime;
    int32_t pointsBefore;
    /* A second date-time, from 48 to 64. */
    SYSTEMTIME cardDate;
    int32_t valueDF15;
    /* 38 units from 68 to 144. */
    JunomatWChar secondTrack[38];
} LoyCardData;

#pragma pack(pop)

/* Device services: a chip-card command and its response, 134 bytes. */
#pragma pack(push, 2)
typedef struct ChipCardBuffer {
    /* Only the first length bytes of data are meaningful; the buffer holds at most 128. */
    int32_t length; /* 0 to 128 */
    uint8_t data[128];
    /* Packing to 2 is what keeps the record at 134 bytes: under packing to 4 the 2-byte field at
       132 would be followed by 2 bytes of tail padding, making 136. */
    uint16_t statusWord;
} ChipCardBuffer;
#pragma pack(pop)

/* One row of the ordinal table: the function that answers for an ordinal. */
typedef struct JunomatOrdinal {
    /* Equals the number in the comment before the matching declaration below. */
    uint32_t ordinal;
    /* A narrow-character name, unlike the UTF-16 texts of the functions. */
    const char* name;
    /* A host casts this to the pointer type of the matching declaration, DL_STDCALL included,
       before calling it. */
    void* address;
} JunomatOrdinal;

/* The table is in ordinal order from 1, so ordinal n sits at index n - 1, e.g. Synchronize,
   ordinal 60, at index 59. */
enum { JUNOMAT_ORDINAL_COUNT = 68 };

/* Ordinals 1 to 68, in order. */
DL_EXPORT extern const JunomatOrdinal JunomatOrdinalTable[JUNOMAT_ORDINAL_COUNT];

/* The binding layouts. */
DL_STATIC_ASSERT(offsetof(PayAppResult, transactionType) == 0, "PayAppResult.transactionType must be at offset 0");
/* Each check below stops the build if packing, the width of JunomatWChar or the size of SYSTEMTIME
   changes the layout a host reads. */
DL_STATIC_ASSERT(offsetof(PayAppResult, amount) == 4, "PayAppResult.amount must be at offset 4");
DL_STATIC_ASSERT(offsetof(PayAppResult, stan) == 8, "PayAppResult.stan must be at offset 8");
DL_STATIC_ASSERT(offsetof(PayAppResult, authorisationCode) == 12, "PayAppResult.authorisationCode must be at offset 12");
DL_STATIC_ASSERT(offsetof(PayAppResult, operatorCode) == 40, "PayAppResult.operatorCode must be at offset 40");
DL_STATIC_ASSERT(offsetof(PayAppResult, terminalId) == 44, "PayAppResult.terminalId must be at offset 44");
/* The proof that SYSTEMTIME keeps only 2-byte alignment inside a record packed to 4. */
DL_STATIC_ASSERT(offsetof(PayAppResult, transactionTime) == 62, "PayAppResult.transactionTime must be at offset 62");
DL_STATIC_ASSERT(offsetof(PayAppResult, cardNumber) == 78, "PayAppResult.cardNumber must be at offset 78");
DL_STATIC_ASSERT(offsetof(PayAppResult, cashBackAmount) == 120, "PayAppResult.cashBackAmount must be at offset 120");
DL_STATIC_ASSERT(offsetof(PayAppResult, cardName) == 124, "PayAppResult.cardName must be at offset 124");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF50) == 192, "PayAppResult.valueDF50 must be at offset 192");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF51) == 196, "PayAppResult.valueDF51 must be at offset 196");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF52) == 200, "PayAppResult.valueDF52 must be at offset 200");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF53) == 204, "PayAppResult.valueDF53 must be at offset 204");
DL_STATIC_ASSERT(offsetof(PayAppResult, additionalDataCount) == 208, "PayAppResult.additionalDataCount must be at offset 208");
/* The same offset on both widths because packing caps the pointer's alignment at 4; the offsets
   after it are checked per width below. */
DL_STATIC_ASSERT(offsetof(PayAppResult, additionalData) == 212, "PayAppResult.additionalData must be at offset 212");
DL_STATIC_ASSERT(offsetof(UtaAppResult, firstTrack) == 0, "UtaAppResult.firstTrack must be at offset 0");
DL_STATIC_ASSERT(offsetof(UtaAppResult, secondTrack) == 154, "UtaAppResult.secondTrack must be at offset 154");
DL_STATIC_ASSERT(offsetof(UtaAppResult, mileage) == 232, "UtaAppResult.mileage must be at offset 232");
DL_STATIC_ASSERT(offsetof(UtaAppResult, transactionTime) == 236, "UtaAppResult.transactionTime must be at offset 236");
/* 230 bytes of tracks plus 2 of padding, mileage and a 16-byte time make 252. */
DL_STATIC_ASSERT(sizeof(UtaAppResult) == 252, "UtaAppResult must be 252 bytes");
DL_STATIC_ASSERT(offsetof(EvAppResult, value) == 0, "EvAppResult.value must be at offset 0");
DL_STATIC_ASSERT(offsetof(EvAppResult, stan) == 4, "EvAppResult.stan must be at offset 4");
DL_STATIC_ASSERT(offsetof(EvAppResult, operatorCode) == 8, "EvAppResult.operatorCode must be at offset 8");
DL_STATIC_ASSERT(offsetof(EvAppResult, terminalId) == 12, "EvAppResult.terminalId must be at offset 12");
DL_STATIC_ASSERT(offsetof(EvAppResult, transactionTime) == 30, "EvAppResult.transactionTime must be at offset 30");
DL_STATIC_ASSERT(offsetof(EvAppResult, paymentMethod) == 48, "EvAppResult.paymentMethod must be at offset 48");
DL_STATIC_ASSERT(offsetof(EvAppResult, topUpCode) == 52, "EvAppResult.topUpCode must be at offset 52");
DL_STATIC_ASSERT(offsetof(EvAppResult, issuerName) == 118, "EvAppResult.issuerName must be at offset 118");
DL_STATIC_ASSERT(offsetof(EvAppResult, couponName) == 184, "EvAppResult.couponName must be at offset 184");
DL_STATIC_ASSERT(offsetof(EvAppResult, couponSerialNumber) == 250, "EvAppResult.couponSerialNumber must be at offset 250");
/* 380 is a multiple of 4, so no tail padding hides behind the last text. */
DL_STATIC_ASSERT(sizeof(EvAppResult) == 380, "EvAppResult must be 380 bytes");
DL_STATIC_ASSERT(offsetof(PvAppResult, amount) == 0, "PvAppResult.amount must be at offset 0");
DL_STATIC_ASSERT(offsetof(PvAppResult, commission) == 4, "PvAppResult.commission must be at offset 4");
DL_STATIC_ASSERT(offsetof(PvAppResult, rebate) == 8, "PvAppResult.rebate must be at offset 8");
DL_STATIC_ASSERT(offsetof(PvAppResult, terminalId) == 12, "PvAppResult.terminalId must be at offset 12");
DL_STATIC_ASSERT(offsetof(PvAppResult, rrn) == 30, "PvAppResult.rrn must be at offset 30");
DL_STATIC_ASSERT(offsetof(PvAppResult, stan) == 56, "PvAppResult.stan must be at offset 56");
DL_STATIC_ASSERT(offsetof(PvAppResult, transactionTime) == 60, "PvAppResult.transactionTime must be at offset 60");
DL_STATIC_ASSERT(offsetof(PvAppResult, billCount) == 76, "PvAppResult.billCount must be at offset 76");
DL_STATIC_ASSERT(offsetof(PvAppResult, operatorCode) == 80, "PvAppResult.operatorCode must be at offset 80");
DL_STATIC_ASSERT(offsetof(PvAppResult, paymentMethod) == 84, "PvAppResult.paymentMethod must be at offset 84");
/* The row stride of PvAppReport. */
DL_STATIC_ASSERT(sizeof(PvAppResult) == 88, "PvAppResult must be 88 bytes");
DL_STATIC_ASSERT(offsetof(BBAppResult, amount) == 0, "BBAppResult.amount must be at offset 0");
DL_STATIC_ASSERT(offsetof(BBAppResult, commission) == 4, "BBAppResult.commission must be at offset 4");
DL_STATIC_ASSERT(offsetof(BBAppResult, terminalId) == 8, "BBAppResult.terminalId must be at offset 8");
DL_STATIC_ASSERT(offsetof(BBAppResult, rrn) == 26, "BBAppResult.rrn must be at offset 26");
DL_STATIC_ASSERT(offsetof(BBAppResult, stan) == 52, "BBAppResult.stan must be at offset 52");
DL_STATIC_ASSERT(offsetof(BBAppResult, transactionTime) == 56, "BBAppResult.transactionTime must be at offset 56");
DL_STATIC_ASSERT(offsetof(BBAppResult, billCount) == 72, "BBAppResult.billCount must be at offset 72");
DL_STATIC_ASSERT(offsetof(BBAppResult, operatorCode) == 76, "BBAppResult.operatorCode must be at offset 76");
DL_STATIC_ASSERT(offsetof(BBAppResult, paymentMethod) == 80, "BBAppResult.paymentMethod must be at offset 80");
DL_STATIC_ASSERT(offsetof(BBAppResult, productType) == 84, "BBAppResult.productType must be at offset 84");
DL_STATIC_ASSERT(offsetof(BBAppResult, additionalDataRequest) == 88, "BBAppResult.additionalDataRequest must be at offset 88");
DL_STATIC_ASSERT(offsetof(BBAppResult, valueDF38) == 92, "BBAppResult.valueDF38 must be at offset 92");
DL_STATIC_ASSERT(offsetof(BBAppResult, valueDF39) == 96, "BBAppResult.valueDF39 must be at offset 96");
DL_STATIC_ASSERT(offsetof(BBAppResult, valueDF3A) == 100, "BBAppResult.valueDF3A must be at offset 100");
DL_STATIC_ASSERT(offsetof(BBAppResult, valueDF3B) == 104, "BBAppResult.valueDF3B must be at offset 104");
DL_STATIC_ASSERT(offsetof(BBAppResult, textDF40) == 108, "BBAppResult.textDF40 must be at offset 108");
/* The two 34-byte texts close the record at 176. */
DL_STATIC_ASSERT(offsetof(BBAppResult, textDF41) == 142, "BBAppResult.textDF41 must be at offset 142");
DL_STATIC_ASSERT(sizeof(BBAppResult) == 176, "BBAppResult must be 176 bytes");
DL_STATIC_ASSERT(offsetof(LoyAppResult, transactionType) == 0, "LoyAppResult.transactionType must be at offset 0");
DL_STATIC_ASSERT(offsetof(LoyAppResult, amount) == 4, "LoyAppResult.amount must be at offset 4");
DL_STATIC_ASSERT(offsetof(LoyAppResult, stan) == 8, "LoyAppResult.stan must be at offset 8");
DL_STATIC_ASSERT(offsetof(LoyAppResult, operatorCode) == 12, "LoyAppResult.operatorCode must be at offset 12");
DL_STATIC_ASSERT(offsetof(LoyAppResult, terminalId) == 16, "LoyAppResult.terminalId must be at offset 16");
DL_STATIC_ASSERT(offsetof(LoyAppResult, transactionTime) == 34, "LoyAppResult.transactionTime must be at offset 34");
DL_STATIC_ASSERT(offsetof(LoyAppResult, pointsBefore) == 52, "LoyAppResult.pointsBefore must be at offset 52");
DL_STATIC_ASSERT(offsetof(LoyAppResult, points) == 56, "LoyAppResult.points must be at offset 56");
DL_STATIC_ASSERT(offsetof(LoyAppResult, valueDF0E) == 60, "LoyAppResult.valueDF0E must be at offset 60");
DL_STATIC_ASSERT(offsetof(LoyAppResult, secondTrack) == 64, "LoyAppResult.secondTrack must be at offset 64");
/* 64 + 76 = 140. */
DL_STATIC_ASSERT(sizeof(LoyAppResult) == 140, "LoyAppResult must be 140 bytes");
DL_STATIC_ASSERT(offsetof(CpnAppResult, transactionType) == 0, "CpnAppResult.transactionType must be at offset 0");
DL_STATIC_ASSERT(offsetof(CpnAppResult, amount) == 4, "CpnAppResult.amount must be at offset 4");
DL_STATIC_ASSERT(offsetof(CpnAppResult, operatorCode) == 8, "CpnAppResult.operatorCode must be at offset 8");
DL_STATIC_ASSERT(offsetof(CpnAppResult, terminalId) == 12, "CpnAppResult.terminalId must be at offset 12");
DL_STATIC_ASSERT(offsetof(CpnAppResult, transactionTime) == 30, "CpnAppResult.transactionTime must be at offset 30");
DL_STATIC_ASSERT(offsetof(CpnAppResult, rrn) == 46, "CpnAppResult.rrn must be at offset 46");
DL_STATIC_ASSERT(offsetof(CpnAppResult, patternId) == 72, "CpnAppResult.patternId must be at offset 72");
/* 72 + 4 = 76. */
DL_STATIC_ASSERT(sizeof(CpnAppResult) == 76, "CpnAppResult must be 76 bytes");
DL_STATIC_ASSERT(offsetof(GiftAppResult, transactionType) == 0, "GiftAppResult.transactionType must be at offset 0");
DL_STATIC_ASSERT(offsetof(GiftAppResult, amount) == 4, "GiftAppResult.amount must be at offset 4");
DL_STATIC_ASSERT(offsetof(GiftAppResult, stan) == 8, "GiftAppResult.stan must be at offset 8");
DL_STATIC_ASSERT(offsetof(GiftAppResult, operatorCode) == 12, "GiftAppResult.operatorCode must be at offset 12");
DL_STATIC_ASSERT(offsetof(GiftAppResult, terminalId) == 16, "GiftAppResult.terminalId must be at offset 16");
DL_STATIC_ASSERT(offsetof(GiftAppResult, transactionTime) == 34, "GiftAppResult.transactionTime must be at offset 34");
DL_STATIC_ASSERT(offsetof(GiftAppResult, cardNumber) == 50, "GiftAppResult.cardNumber must be at offset 50");
DL_STATIC_ASSERT(offsetof(GiftAppResult, receiptNumber) == 126, "GiftAppResult.receiptNumber must be at offset 126");
DL_STATIC_ASSERT(offsetof(GiftAppResult, valueDF48) == 220, "GiftAppResult.valueDF48 must be at offset 220");
DL_STATIC_ASSERT(offsetof(GiftAppResult, dateDF47) == 224, "GiftAppResult.dateDF47 must be at offset 224");
/* Checked outside the width branch because it holds on every host. */
DL_STATIC_ASSERT(offsetof(GiftAppResult, productDialog) == 240, "GiftAppResult.productDialog must be at offset 240");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, dialogType) == 0, "GiftAppDialog.dialogType must be at offset 0");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, valueDF5C) == 4, "GiftAppDialog.valueDF5C must be at offset 4");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, dialogId) == 8, "GiftAppDialog.dialogId must be at offset 8");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, amount) == 12, "GiftAppDialog.amount must be at offset 12");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, valueDF4C) == 16, "GiftAppDialog.valueDF4C must be at offset 16");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, valueDF4B) == 20, "GiftAppDialog.valueDF4B must be at offset 20");
DL_STATIC_ASSERT(offsetof(GiftAppDialog, textCount) == 24, "GiftAppDialog.textCount must be at offset 24");
/* Same for the texts pointer of the dialog. */
DL_STATIC_ASSERT(offsetof(GiftAppDialog, texts) == 28, "GiftAppDialog.texts must be at offset 28");
DL_STATIC_ASSERT(offsetof(PayAppDataItem, tag) == 0, "PayAppDataItem.tag must be at offset 0");
DL_STATIC_ASSERT(offsetof(PayAppDataItem, length) == 4, "PayAppDataItem.length must be at offset 4");
/* 4 + 4 puts the pointer at 8 on both widths. */
DL_STATIC_ASSERT(offsetof(PayAppDataItem, value) == 8, "PayAppDataItem.value must be at offset 8");
DL_STATIC_ASSERT(offsetof(MagStripeData, trackSelection) == 0, "MagStripeData.trackSelection must be at offset 0");
DL_STATIC_ASSERT(offsetof(MagStripeData, track1) == 4, "MagStripeData.track1 must be at offset 4");
DL_STATIC_ASSERT(offsetof(MagStripeData, track2) == 158, "MagStripeData.track2 must be at offset 158");
DL_STATIC_ASSERT(offsetof(MagStripeData, track3) == 234, "MagStripeData.track3 must be at offset 234");
/* Three track buffers of 154, 76 and 210 bytes after the 4-byte selection make 444. */
DL_STATIC_ASSERT(sizeof(MagStripeData) == 444, "MagStripeData must be 444 bytes");
DL_STATIC_ASSERT(offsetof(LoyCardData, stan) == 0, "LoyCardData.stan must be at offset 0");
DL_STATIC_ASSERT(offsetof(LoyCardData, operatorCode) == 4, "LoyCardData.operatorCode must be at offset 4");
DL_STATIC_ASSERT(offsetof(LoyCardData, terminalId) == 8, "LoyCardData.terminalId must be at offset 8");
DL_STATIC_ASSERT(offsetof(LoyCardData, transactionTime) == 26, "LoyCardData.transactionTime must be at offset 26");
DL_STATIC_ASSERT(offsetof(LoyCardData, pointsBefore) == 44, "LoyCardData.pointsBefore must be at offset 44");
DL_STATIC_ASSERT(offsetof(LoyCardData, cardDate) == 48, "LoyCardData.cardDate must be at offset 48");
DL_STATIC_ASSERT(offsetof(LoyCardData, valueDF15) == 64, "LoyCardData.valueDF15 must be at offset 64");
DL_STATIC_ASSERT(offsetof(LoyCardData, secondTrack) == 68, "LoyCardData.secondTrack must be at offset 68");
/* 68 + 76 = 144. */
DL_STATIC_ASSERT(sizeof(LoyCardData) == 144, "LoyCardData must be 144 bytes");
DL_STATIC_ASSERT(offsetof(ChipCardBuffer, length) == 0, "ChipCardBuffer.length must be at offset 0");
DL_STATIC_ASSERT(offsetof(ChipCardBuffer, data) == 4, "ChipCardBuffer.data must be at offset 4");
DL_STATIC_ASSERT(offsetof(ChipCardBuffer, statusWord) == 132, "ChipCardBuffer.statusWord must be at offset 132");
/* Differs from the 136 that packing to 4 would give. */
DL_STATIC_ASSERT(sizeof(ChipCardBuffer) == 134, "ChipCardBuffer must be 134 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* Branch for 4-byte pointers, chosen by UINTPTR_MAX. */
DL_STATIC_ASSERT(offsetof(PayAppResult, currencyConversionOffered) == 216, "PayAppResult.currencyConversionOffered must be at offset 216");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF90) == 220, "PayAppResult.valueDF90 must be at offset 220");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF91) == 224, "PayAppResult.valueDF91 must be at offset 224");
DL_STATIC_ASSERT(offsetof(PayAppResult, currency) == 228, "PayAppResult.currency must be at offset 228");
DL_STATIC_ASSERT(offsetof(PayAppResult, exchangeRate) == 236, "PayAppResult.exchangeRate must be at offset 236");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF94) == 240, "PayAppResult.valueDF94 must be at offset 240");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF5C) == 284, "PayAppResult.valueDF5C must be at offset 284");
DL_STATIC_ASSERT(offsetof(PayAppResult, dialogId) == 288, "PayAppResult.dialogId must be at offset 288");
/* 288 + 4 bytes of dialogId; no tail padding is needed. */
DL_STATIC_ASSERT(sizeof(PayAppResult) == 292, "PayAppResult must be 292 bytes");
/* 240 + 4 for the pointer. */
DL_STATIC_ASSERT(sizeof(GiftAppResult) == 244, "GiftAppResult must be 244 bytes");
DL_STATIC_ASSERT(sizeof(GiftAppDialog) == 32, "GiftAppDialog must be 32 bytes");
/* 4 + 4 + 4. */
DL_STATIC_ASSERT(sizeof(PayAppDataItem) == 12, "PayAppDataItem must be 12 bytes");
#else /* the pointers take 8 bytes */
/* Every offset here is 4 more than in the 32-bit branch, because additionalData at 212 now takes 8
   bytes. */
DL_STATIC_ASSERT(offsetof(PayAppResult, currencyConversionOffered) == 220, "PayAppResult.currencyConversionOffered must be at offset 220");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF90) == 224, "PayAppResult.valueDF90 must be at offset 224");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF91) == 228, "PayAppResult.valueDF91 must be at offset 228");
DL_STATIC_ASSERT(offsetof(PayAppResult, currency) == 232, "PayAppResult.currency must be at offset 232");
DL_STATIC_ASSERT(offsetof(PayAppResult, exchangeRate) == 240, "PayAppResult.exchangeRate must be at offset 240");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF94) == 244, "PayAppResult.valueDF94 must be at offset 244");
DL_STATIC_ASSERT(offsetof(PayAppResult, valueDF5C) == 288, "PayAppResult.valueDF5C must be at offset 288");
DL_STATIC_ASSERT(offsetof(PayAppResult, dialogId) == 292, "PayAppResult.dialogId must be at offset 292");
/* 292 + 4. */
DL_STATIC_ASSERT(sizeof(PayAppResult) == 296, "PayAppResult must be 296 bytes");
/* 240 + 8. */
DL_STATIC_ASSERT(sizeof(GiftAppResult) == 248, "GiftAppResult must be 248 bytes");
/* 28 + 8, with no padding up to 40 because packing to 4 limits the alignment. */
DL_STATIC_ASSERT(sizeof(GiftAppDialog) == 36, "GiftAppDialog must be 36 bytes");
/* 8 + 8, the pointer at offset 8 being already 8-aligned. */
DL_STATIC_ASSERT(sizeof(PayAppDataItem) == 16, "PayAppDataItem must be 16 bytes");
#endif
/* The float half guards PayAppResult.exchangeRate, whose 4 bytes sit between currency and
   valueDF94 on both widths. */
DL_STATIC_ASSERT(sizeof(float) == 4 && sizeof(int32_t) == 4, "32-bit float and int expected");

/* 1 */ DL_EXPORT int32_t DL_STDCALL BBAppCancelPayments(void);
/* 2 */ DL_EXPORT int32_t DL_STDCALL BBAppConfirmPayments(int32_t paymentMethod);
/* 3 */ DL_EXPORT int32_t DL_STDCALL BBAppNewPayment(const JunomatWChar* barCode, int64_t amount, int64_t valueDF36, int64_t valueDF37);
/* 4 */ DL_EXPORT int32_t DL_STDCALL BBAppPrintReceiptCopy(void);
/* 5 */ DL_EXPORT int32_t DL_STDCALL BBAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, BBAppResult** rows);
/* 6 */ DL_EXPORT int32_t DL_STDCALL BBAppTransaction(JunomatBillResultFn callback, int32_t mode, int32_t operatorCode);
/* 7 */ DL_EXPORT int32_t DL_STDCALL Close(void);
/* 8 */ DL_EXPORT int32_t DL_STDCALL ConnectionTest(int32_t appId, JunomatWChar* terminalId);
/* 9 */ DL_EXPORT int32_t DL_STDCALL CpnAppIssueCoupon(JunomatResultFn callback, int64_t couponAmount, int64_t saleAmount, int32_t patternId, uint32_t flags, int32_t operatorCode);
/* 10 */ DL_EXPORT int32_t DL_STDCALL CpnAppPrintCoupon(JunomatResultFn callback, int64_t couponAmount, int64_t saleAmount, int32_t stan, const JunomatWChar* barCode, int32_t patternId, SYSTEMTIME transactionTime, SYSTEMTIME validFrom, SYSTEMTIME validTo, int32_t operatorCode);
/* 11 */ DL_EXPORT int32_t DL_STDCALL CpnAppPrintReceiptCopy(void);
/* 12 */ DL_EXPORT int32_t DL_STDCALL CpnAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, CpnAppResult** rows);
/* 13 */ DL_EXPORT int32_t DL_STDCALL CpnAppUseCoupon(JunomatResultFn callback, const JunomatWChar* barCode, int32_t patternId, int32_t operatorCode);
/* 14 */ DL_EXPORT int32_t DL_STDCALL DsAppClose(void);
/* 15 */ DL_EXPORT int32_t DL_STDCALL DsAppOpen(void);
/* 16 */ DL_EXPORT int32_t DL_STDCALL DsAppPrintLastMessage(int32_t* status);
/* 17 */ DL_EXPORT int32_t DL_STDCALL DsAppPrintMessage(const JunomatWChar* text, int32_t* status);
/* 18 */ DL_EXPORT int32_t DL_STDCALL DsAppProcCardExecute(int32_t finish, ChipCardBuffer* buffer, int32_t* status, int32_t timeout);
/* 19 */ DL_EXPORT int32_t DL_STDCALL DsAppReadMagStripe(MagStripeData* tracks, int32_t* status, int32_t timeout);
/* 20 */ DL_EXPORT int32_t DL_STDCALL DsAppShowMessage(const JunomatWChar* text);
/* 21 */ DL_EXPORT int32_t DL_STDCALL DsAppStartBarCodeSession(JunomatResultFn callback);
/* 22 */ DL_EXPORT int32_t DL_STDCALL DsAppStopBarCodeSession(void);
/* 23 */ DL_EXPORT int32_t DL_STDCALL DsAppWaitForDevice(int32_t device, int32_t* status, int32_t timeout);
/* 24 */ DL_EXPORT int32_t DL_STDCALL EvAppCancelTransaction(void);
/* 25 */ DL_EXPORT int32_t DL_STDCALL EvAppConfirmTransaction(void);
/* 26 */ DL_EXPORT int32_t DL_STDCALL EvAppDecryptCoupon(const uint8_t* data, int32_t length, int32_t* status, JunomatWChar* result);
/* 27 */ DL_EXPORT int32_t DL_STDCALL EvAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, EvAppResult** rows);
/* 28 */ DL_EXPORT int32_t DL_STDCALL EvAppSetSessionKey(const uint8_t* data, int32_t length, int32_t* status);
/* 29 */ DL_EXPORT int32_t DL_STDCALL EvAppTransaction(JunomatResultFn callback, const JunomatWChar* barCode, int32_t mode, uint32_t flags, int32_t operatorCode);
/* 30 */ DL_EXPORT void DL_STDCALL FreeReportData(void* rows);
/* 31 */ DL_EXPORT int32_t DL_STDCALL GetJunomatVersion(uint16_t* major, uint16_t* minor, uint16_t* build, uint16_t* revision);
/* 32 */ DL_EXPORT int32_t DL_STDCALL GiftAppActivation(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber, const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode);
/* 33 */ DL_EXPORT int32_t DL_STDCALL GiftAppCardStatus(JunomatResultFn callback, const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode);
/* 34 */ DL_EXPORT int32_t DL_STDCALL GiftAppPrintReceiptCopy(void);
/* 35 */ DL_EXPORT int32_t DL_STDCALL GiftAppProductDecision(int32_t dialogType, int32_t dialogId, int32_t choice, uint32_t amount);
/* 36 */ DL_EXPORT int32_t DL_STDCALL GiftAppRecharge(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber, const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode);
/* 37 */ DL_EXPORT int32_t DL_STDCALL GiftAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, GiftAppResult** rows);
/* 38 */ DL_EXPORT int32_t DL_STDCALL GiftAppReversal(JunomatResultFn callback, const JunomatWChar* cardNumber, int32_t stan, SYSTEMTIME transactionTime, int32_t operatorCode);
/* 39 */ DL_EXPORT int32_t DL_STDCALL GiftAppSell(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber, const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode);
/* 40 */ DL_EXPORT int32_t DL_STDCALL Initialization(const JunomatWChar* storageFolder, const JunomatWChar* connection, const JunomatWChar* terminalId, JunomatPhaseFn phaseCallback, int32_t timeout, int32_t logSwitch, int32_t retentionDays);
/* 41 */ DL_EXPORT int32_t DL_STDCALL LoyAppAddPoints(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber, int32_t points, uint32_t flags, int32_t operatorCode);
/* 42 */ DL_EXPORT int32_t DL_STDCALL LoyAppCorrection(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber, int32_t points, uint32_t flags, int32_t operatorCode);
/* 43 */ DL_EXPORT int32_t DL_STDCALL LoyAppFetchCardData(LoyCardData* cardData, int32_t* status, int32_t operatorCode, int32_t timeout);
/* 44 */ DL_EXPORT int32_t DL_STDCALL LoyAppPointsTransfer(JunomatResultFn callback, int32_t points, uint32_t flags, int32_t operatorCode);
/* 45 */ DL_EXPORT int32_t DL_STDCALL LoyAppPrintReceiptCopy(void);
/* 46 */ DL_EXPORT int32_t DL_STDCALL LoyAppPrizeDelivery(JunomatResultFn callback, int32_t prizeQuantity, int32_t points, const JunomatWChar* prizeName, const JunomatWChar* extendedPrizeId, uint32_t flags, int32_t operatorCode);
/* 47 */ DL_EXPORT int32_t DL_STDCALL LoyAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, LoyAppResult** rows);
/* 48 */ DL_EXPORT int32_t DL_STDCALL PayAppCash(JunomatResultFn callback, uint32_t amount, uint32_t flags, int32_t operatorCode);
/* 49 */ DL_EXPORT int32_t DL_STDCALL PayAppDccDecision(int32_t dialogId, int32_t accept);
/* 50 */ DL_EXPORT int32_t DL_STDCALL PayAppEodReportRequest(JunomatResultFn callback, int32_t operatorCode);
/* 51 */ DL_EXPORT int32_t DL_STDCALL PayAppPosReportRequest(JunomatResultFn callback, int32_t dayClosing, int32_t* responseCode, int32_t operatorCode);
/* 52 */ DL_EXPORT int32_t DL_STDCALL PayAppPreAuth(JunomatResultFn callback, uint32_t amount, uint32_t flags, int32_t operatorCode);
/* 53 */ DL_EXPORT int32_t DL_STDCALL PayAppPreAuthCompletion(JunomatResultFn callback, uint32_t amount, const JunomatWChar* authorisationCode, int32_t stan, uint32_t flags, int32_t operatorCode);
/* 54 */ DL_EXPORT int32_t DL_STDCALL PayAppPrintReceiptCopy(void);
/* 55 */ DL_EXPORT int32_t DL_STDCALL PayAppReadCardData(JunomatResultFn callback, uint32_t flags, int32_t operatorCode);
/* 56 */ DL_EXPORT int32_t DL_STDCALL PayAppRefund(JunomatResultFn callback, uint32_t amount, uint32_t flags, int32_t operatorCode);
/* 57 */ DL_EXPORT int32_t DL_STDCALL PayAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, PayAppResult** rows);
/* 58 */ DL_EXPORT int32_t DL_STDCALL PayAppReversal(JunomatResultFn callback, uint32_t amount, int32_t stan, uint32_t flags, int32_t operatorCode);
/* 59 */ DL_EXPORT int32_t DL_STDCALL PayAppSell(JunomatResultFn callback, uint32_t amount, uint32_t cashBackAmount, const JunomatWChar* paymentTitle, uint32_t flags, int32_t operatorCode);
/* 60 */ DL_EXPORT int32_t DL_STDCALL Synchronize(void);
/* 61 */ DL_EXPORT int32_t DL_STDCALL PvAppCancelPayments(void);
/* 62 */ DL_EXPORT int32_t DL_STDCALL PvAppConfirmPayments(void);
/* 63 */ DL_EXPORT int32_t DL_STDCALL PvAppNewPaymentBarCode(const JunomatWChar* barCode);
/* 64 */ DL_EXPORT int32_t DL_STDCALL PvAppNewPaymentInvoice(uint32_t amount, const JunomatWChar* accountNumber, const JunomatWChar* invoiceNumber);
/* 65 */ DL_EXPORT int32_t DL_STDCALL PvAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, PvAppResult** rows);
/* 66 */ DL_EXPORT int32_t DL_STDCALL PvAppTransaction(JunomatBillResultFn callback, int32_t mode, int32_t operatorCode);
/* 67 */ DL_EXPORT int32_t DL_STDCALL UtaAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, UtaAppResult** rows);
/* 68 */ DL_EXPORT int32_t DL_STDCALL UtaAppTransaction(JunomatResultFn callback, int32_t mode, const JunomatWChar* data);

#ifdef __cplusplus
}
#endif

#endif /* JUNOMAT_H */
