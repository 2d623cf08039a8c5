/* libbrisko: card-terminal client. Two independent halves behind plain C functions:
 *  - the Elavon functions talk to an Elavon PIN-entry device (PED) over TCP and return an
 *    ElavonResultCode; set the terminal address (and TLS when wanted) first;
 *  - the PosTerminal_ functions drive the outside terminal program "Celto S1" through automation:
 *    PosTerminal_Init, PosTerminal_StartTransaction, PosTerminal_GetStatus while it returns 1
 *    (PosTerminal_YieldPrinter when the flags ask for the printer, PosTerminal_Minimize when
 *    wanted), PosTerminal_Close. Results: 1 done, 0 not done (the record says why).
 * Every function runs on the caller's thread and blocks until it is done. The library keeps
 * process-wide state (terminal address, TLS switch, automation objects) and takes no locks: make
 * one call into it at a time. Texts are Windows-1250. */
#ifndef BRISKO_H
#define BRISKO_H

#include <stddef.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ElavonResultCode: the result of every Elavon function. 4, 9 and 11..19 belong to the callers'
 * code space and are never returned. */
enum ElavonResultCode {
    ELAVON_OK = 0,
    ELAVON_NO_CONNECTION = 1,     /* connecting failed (also: no terminal address), or TLS set-up */
    ELAVON_SEND_FAILED = 2,       /* sending failed or was short, or setting the answer time-out */
    ELAVON_BAD_REQUEST = 3,       /* an input check or the encoding failed; a bad setting */
    ELAVON_NO_ANSWER = 5,         /* no answer within the operation's time-out */
    ELAVON_RECEIVE_FAILED = 6,    /* receiving failed otherwise */
    ELAVON_BAD_ANSWER = 7,        /* version, answer type or body not as expected */
    ELAVON_EMPTY_ANSWER = 8,      /* the answer's header announces an empty body */
    ELAVON_CLOSED_BY_PED = 10,    /* the PED closed the connection before answering */
    ELAVON_EVENT_SERVER_DOWN = 20 /* the terminal-event server is down */
};

/* EftStepResult: why the terminal program did not start a transaction (nStepResult). */
enum EftStepResult {
    EFT_STEP_OK = 0,
    EFT_STEP_BAD_PARAMETER_101 = 101, /* 101, 102, 103 and 201: transaction parameter error */
    EFT_STEP_BAD_PARAMETER_102 = 102,
    EFT_STEP_BAD_PARAMETER_103 = 103,
    EFT_STEP_BAD_PARAMETER_201 = 201,
    EFT_STEP_NOT_INITIALISED = 999996,
    EFT_STEP_BUSY = 999997,
    EFT_STEP_WAITING_FOR_PROGRAM = 999998,
    EFT_STEP_COMMUNICATION_ERROR = 999999 /* set by this library */
};

/* EftTerminalState: the transaction state the terminal program reports (nTerminalState).
 * 140, 150, 160 and 170 end a transaction. */
enum EftTerminalState {
    EFT_STATE_STARTING = 0,
    EFT_STATE_READY = 1,
    EFT_STATE_BUSY = 2,
    EFT_STATE_NOT_INITIALISED = 3,
    EFT_STATE_STARTED = 10,
    EFT_STATE_WAITING_FOR_CARD = 20,
    EFT_STATE_CHECKING_CARD_NUMBER = 30,
    EFT_STATE_WAITING_FOR_MERCHANT_ID = 40,
    EFT_STATE_CHECKING_SUPERVISOR_PASSWORD = 50,
    EFT_STATE_WAITING_FOR_AMOUNT = 60,
    EFT_STATE_WAITING_FOR_PREVIOUS_AMOUNT = 70,
    EFT_STATE_WAITING_FOR_PREVIOUS_AUTH_CODE = 80,
    EFT_STATE_WAITING_FOR_PIN = 90,
    EFT_STATE_CONNECTING = 100,
    EFT_STATE_CONNECTING_SECOND_TRY = 101,
    EFT_STATE_CONNECTING_THIRD_TRY = 102,
    EFT_STATE_VOICE_AUTHORISATION = 110,
    EFT_STATE_CHECKING_SIGNATURE = 120,
    EFT_STATE_CHECKING_IDENTITY = 130,
    EFT_STATE_APPROVED = 140,
    EFT_STATE_DECLINED = 150,
    EFT_STATE_PRINTING_COPY = 155,
    EFT_STATE_COMPLETED = 160,
    EFT_STATE_FAILED = 170,
    EFT_STATE_CANCELLING = 180,
    EFT_STATE_PRINTING_CANCELLATION = 190
};

/* nFlags bit 0: the terminal program asks for the fiscal printer (PosTerminal_YieldPrinter). */
enum { EFT_FLAG_WANTS_PRINTER = 1 };

/* The caller's record of one card transaction. Its offsets are binding between the libraries and
 * are not 4-byte aligned (the amount sits at 161, the integers at 2 modulo 4), so the record is
 * byte-packed. The library reads dAmount and writes nStepResult, szMessage, nErrorNumber,
 * nTerminalState and nFlags; the reserved areas belong to the caller and are never touched. */
#pragma pack(push, 1)
typedef struct PosTerminalTransaction {
    char abReserved1[161];
    double dAmount; /* złoty, read only */
    char abReserved2[65];
    int nStepResult; /* EftStepResult */
    char abReserved3[64];
    char szMessage[256]; /* for the operator, at most 255 characters */
    int nErrorNumber;    /* the terminal program's error number (states 150 and 170) */
    int nTerminalState;  /* EftTerminalState */
    int nFlags;          /* EFT_FLAG_WANTS_PRINTER (states 140 and 150) */
} PosTerminalTransaction;
#pragma pack(pop)

DL_STATIC_ASSERT(offsetof(PosTerminalTransaction, dAmount) == 161,
                 "PosTerminalTransaction.dAmount must be at offset 161");
DL_STATIC_ASSERT(offsetof(PosTerminalTransaction, nStepResult) == 234,
                 "PosTerminalTransaction.nStepResult must be at offset 234");
DL_STATIC_ASSERT(offsetof(PosTerminalTransaction, szMessage) == 302,
                 "PosTerminalTransaction.szMessage must be at offset 302");
DL_STATIC_ASSERT(offsetof(PosTerminalTransaction, nErrorNumber) == 558,
                 "PosTerminalTransaction.nErrorNumber must be at offset 558");
DL_STATIC_ASSERT(offsetof(PosTerminalTransaction, nTerminalState) == 562,
                 "PosTerminalTransaction.nTerminalState must be at offset 562");
DL_STATIC_ASSERT(offsetof(PosTerminalTransaction, nFlags) == 566,
                 "PosTerminalTransaction.nFlags must be at offset 566");
DL_STATIC_ASSERT(sizeof(PosTerminalTransaction) == 570, "PosTerminalTransaction must be 570 bytes");
DL_STATIC_ASSERT(sizeof(double) == 8 && sizeof(int) == 4, "64-bit double and 32-bit int expected");

/* Elavon PIN-entry device records. Every text field ends with a NUL inside its width; the
 * library clears a result record before the exchange, so a field the PED did not send reads as the
 * empty text (or 0 for a one-byte integer). Offsets are binding between the libraries; the records
 * are byte-packed. The comment of a result field names the element it comes from (group/number);
 * "required" fields are always present in a successful answer. */
#pragma pack(push, 1)

/* The input of ElavonDoTransaction. Each text goes to the PED unchanged, so it is given in its final
 * form (amounts as 12 digits in grosz, zero-padded); an empty optional text is left out. */
typedef struct ElavonTransactionRequest {
    char szRequestId[3];          /* 2 digits, cycling 00..99 */
    char szAmount1[13];           /* 12 digits, required */
    char szAmount2[13];           /* a non-empty amount needs its label */
    char szAmount3[13];
    char szAmount4[13];
    char szLabel1[20];            /* 1..19 characters, required */
    char szLabel2[20];
    char szLabel3[20];
    char szLabel4[20];
    char szTransactionType[3];    /* 0..15: 0 sale, 1 refund, 5 sale with cash-back */
    char szFreeText[40];          /* 1..39 characters */
    char szNumber6[7];            /* up to 6 digits; needed by types 2, 3 and 9 */
    char szNumber4[5];            /* up to 4 digits */
    char szNumber2[3];            /* up to 2 digits */
    char szCommercialCode[3];     /* 2 characters */
    char szNumber8[9];            /* up to 8 digits; needed by types 7, 13 and 15 */
    unsigned char bFlag;          /* 0 or 1, always sent */
    char szAuthorisationCode[7];  /* 2..6 characters; needed by type 10 */
} ElavonTransactionRequest;

typedef struct ElavonTextNumbersRecord {
    char szTag9_22[11]; /* 9/22 */
    char szTag9_23[12]; /* 9/23 */
    char szTag9_24[12]; /* 9/24 */
} ElavonTextNumbersRecord;

typedef struct ElavonTextPairRecord {
    char szTag9_26[11]; /* 9/26 */
    char szTag9_27[45]; /* 9/27 */
} ElavonTextPairRecord;

typedef struct ElavonSettlementEntry {
    char szDateTime[13]; /* 2/16, required */
    char szTag2_10[7]; /* 2/10, required */
    char szTag2_83[9]; /* 2/83, required */
    char szTransactionType[3]; /* 2/9, required */
    char szTag2_81[3]; /* 2/81 */
    char szAuthorisationCode[7]; /* 2/21 */
    char szTag2_82[2]; /* 2/82 */
    unsigned char nTag2_84; /* 2/84, required */
    char szCardScheme[25]; /* 2/17 */
    char szTag2_77[3]; /* 2/77, required */
    char szTag2_98[20]; /* 2/98 */
    char szPosEntryMode[2]; /* 2/15 */
    char szCurrencyCode[4]; /* 2/23 */
    char szAmount[13]; /* 2/27, required */
    char szSecondAmount[13]; /* 2/28 */
    unsigned char nTag2_42; /* 2/42, required */
    char szTag3_5[4]; /* 3/5 */
    unsigned char nTag2_85; /* 2/85 */
    char szTag2_43[13]; /* 2/43 */
    unsigned char nTag2_87; /* 2/87 */
    char szTag2_86[13]; /* 2/86 */
    char szTag2_44[9]; /* 2/44 */
    unsigned char nTag2_45; /* 2/45 */
} ElavonSettlementEntry;

typedef struct ElavonTransactionResult {
    char szRequestId[3]; /* 2/0, required */
    char szTransactionStatus[3]; /* 2/14, required */
    char szPosEntryMode[2]; /* 2/15 */
    char szMerchantId[17]; /* 1/2, required */
    char szDateTime[13]; /* 2/16 */
    char szCardScheme[25]; /* 2/17 */
    char szCardNumber[20]; /* 2/18 */
    char szCardStartDate[5]; /* 2/19 */
    char szCardExpiryDate[5]; /* 2/20 */
    char szAuthorisationCode[7]; /* 2/21 */
    char szResponseCode[2]; /* 2/22 */
    char szTag1_3[25]; /* 1/3 */
    char szTag1_4[25]; /* 1/4 */
    char szTag1_5[25]; /* 1/5 */
    char szTag1_6[25]; /* 1/6 */
    char szTag1_7[25]; /* 1/7 */
    char szCurrencyCode[4]; /* 2/23 */
    unsigned char nTag2_24; /* 2/24 */
    char szTag2_25[4]; /* 2/25 */
    unsigned char nTag2_26; /* 2/26 */
    char szAmount[13]; /* 2/27 */
    char szSecondAmount[13]; /* 2/28 */
    char szTag2_29[7]; /* 2/29 */
    char szTag2_30[7]; /* 2/30 */
    char szTag2_31[33]; /* 2/31 */
    unsigned char abTag2_32[17]; /* 2/32 */
    char szTag2_33[17]; /* 2/33 */
    char szTag1_8[17]; /* 1/8 */
    char szTag2_34[3]; /* 2/34 */
    char szTag2_35[17]; /* 2/35 */
    char szTag2_36[13]; /* 2/36 */
    char szTag2_10[7]; /* 2/10 */
    char szTag2_37[4]; /* 2/37 */
    char szTag1_9[17]; /* 1/9 */
    char szTag2_38[40]; /* 2/38 */
    char szTag2_39[40]; /* 2/39 */
    char szTag2_40[40]; /* 2/40 */
    char szTag2_41[40]; /* 2/41 */
    unsigned char nTag2_42; /* 2/42, required */
    char szTag2_43[13]; /* 2/43 */
    char szTag2_44[9]; /* 2/44 */
    unsigned char nTag2_45; /* 2/45 */
    char szTag1_10[5]; /* 1/10 */
    char szTag1_11[4]; /* 1/11 */
    char szTag1_12[4]; /* 1/12 */
    unsigned char nTag1_13; /* 1/13 */
    char szTag2_46[4]; /* 2/46 */
    char szTag2_47[3]; /* 2/47 */
    char szTag2_11[5]; /* 2/11 */
    char szTag2_90[3]; /* 2/90 */
    char szTag2_48[27]; /* 2/48 */
    char szTag2_49[13]; /* 2/49 */
    char szTag2_53[9]; /* 2/53 */
    char szTag2_13[9]; /* 2/13 */
    char szTag2_52[17]; /* 2/52 */
    unsigned char nTag2_50; /* 2/50, required */
    unsigned char nTag2_51; /* 2/51, required */
    char szTag2_92[61]; /* 2/92 */
    char szTag2_93[13]; /* 2/93 */
    char szTag2_82[2]; /* 2/82 */
    char szTag2_97[13]; /* 2/97 */
    char szTag2_99[7]; /* 2/99 */
    unsigned char nTag2_100; /* 2/100, required */
    char szTag9_45[2]; /* 9/45 */
    char szTag9_6[11]; /* 9/6 */
    char szTag9_7[7]; /* 9/7 */
    char szTag9_14[12]; /* 9/14 */
    char szTag1_71[71]; /* 1/71 */
    char szTag9_15[51]; /* 9/15 */
    char szTag1_72[22]; /* 1/72 */
    char szTag9_16[7]; /* 9/16 */
    char szTag9_46[2]; /* 9/46 */
    unsigned char nTextNumbersCount;
    ElavonTextNumbersRecord aTextNumbers[99]; /* 9/21 */
    unsigned char nTextPairsCount;
    ElavonTextPairRecord aTextPairs[99]; /* 9/25 */
} ElavonTransactionResult;

typedef struct ElavonLastTransaction {
    char szRequestId[3]; /* 2/0, required */
    char szAmount1[13]; /* 2/1, required */
    char szAmount2[13]; /* 2/2 */
    char szAmount3[13]; /* 2/3 */
    char szAmount4[13]; /* 2/4 */
    char szLabel1[20]; /* 2/5, required */
    char szLabel2[20]; /* 2/6 */
    char szLabel3[20]; /* 2/7 */
    char szLabel4[20]; /* 2/8 */
    char szTransactionType[3]; /* 2/9, required */
    char szCommercialCode[3]; /* 2/12 */
    unsigned char nTag2_91; /* 2/91 */
    char szTransactionStatus[3]; /* 2/14, required */
    char szPosEntryMode[2]; /* 2/15 */
    char szMerchantId[17]; /* 1/2, required */
    char szDateTime[13]; /* 2/16 */
    char szCurrencyCode[4]; /* 2/23 */
    char szCardScheme[25]; /* 2/17 */
    char szCardNumber[20]; /* 2/18 */
    char szCardStartDate[5]; /* 2/19 */
    char szCardExpiryDate[5]; /* 2/20 */
    char szAuthorisationCode[7]; /* 2/21 */
    char szResponseCode[2]; /* 2/22 */
    char szTag1_3[25]; /* 1/3 */
    char szTag1_4[25]; /* 1/4 */
    char szTag1_5[25]; /* 1/5 */
    char szTag1_6[25]; /* 1/6 */
    char szTag1_7[25]; /* 1/7 */
    char szAmount[13]; /* 2/27 */
    char szSecondAmount[13]; /* 2/28 */
    char szTag2_25[4]; /* 2/25 */
    unsigned char nTag2_26; /* 2/26 */
    char szTag2_29[7]; /* 2/29 */
    char szTag2_30[7]; /* 2/30 */
    char szTag2_31[33]; /* 2/31 */
    unsigned char abTag2_32[17]; /* 2/32 */
    char szTag2_33[17]; /* 2/33 */
    char szTag1_8[17]; /* 1/8, required */
    unsigned char nTag2_24; /* 2/24 */
    char szTag2_34[3]; /* 2/34 */
    char szTag2_35[17]; /* 2/35 */
    char szTag2_36[13]; /* 2/36 */
    char szTag2_10[7]; /* 2/10 */
    char szTag2_37[4]; /* 2/37 */
    char szTag1_9[17]; /* 1/9 */
    char szTag2_38[40]; /* 2/38 */
    char szTag2_39[40]; /* 2/39 */
    char szTag2_40[40]; /* 2/40 */
    char szTag2_41[40]; /* 2/41 */
    char szTag2_43[13]; /* 2/43 */
    unsigned char nTag2_42; /* 2/42, required */
    char szTag2_44[9]; /* 2/44 */
    unsigned char nTag2_45; /* 2/45 */
    char szTag1_10[5]; /* 1/10 */
    char szTag1_11[4]; /* 1/11 */
    char szTag1_12[4]; /* 1/12 */
    unsigned char nTag1_13; /* 1/13 */
    char szTag2_46[4]; /* 2/46 */
    char szTag2_47[3]; /* 2/47 */
    char szTag2_11[5]; /* 2/11 */
    char szTag2_90[3]; /* 2/90 */
    char szTag2_48[27]; /* 2/48 */
    char szTag2_49[13]; /* 2/49 */
    char szTag2_53[9]; /* 2/53 */
    char szTag2_13[9]; /* 2/13 */
    char szTag2_52[17]; /* 2/52 */
    unsigned char nTag2_50; /* 2/50, required */
    unsigned char nTag2_51; /* 2/51, required */
    char szTag2_92[61]; /* 2/92 */
    char szTag2_93[13]; /* 2/93 */
    char szTag2_82[2]; /* 2/82 */
    char szTag2_97[13]; /* 2/97 */
    char szTag2_99[7]; /* 2/99 */
    unsigned char nTag2_100; /* 2/100, required */
    char szTag9_45[2]; /* 9/45 */
    char szTag9_6[11]; /* 9/6 */
    char szTag9_7[7]; /* 9/7 */
    char szTag9_14[12]; /* 9/14 */
    char szTag1_71[71]; /* 1/71 */
    char szTag9_15[51]; /* 9/15 */
    char szTag1_72[22]; /* 1/72 */
    char szTag9_16[7]; /* 9/16 */
    char szTag9_46[2]; /* 9/46 */
    unsigned char nTextNumbersCount;
    ElavonTextNumbersRecord aTextNumbers[99]; /* 9/21 */
    unsigned char nTextPairsCount;
    ElavonTextPairRecord aTextPairs[99]; /* 9/25 */
} ElavonLastTransaction;

typedef struct ElavonSettlementResult {
    char szRequestId[3]; /* 2/0, required */
    char szTag2_59[2]; /* 2/59, required */
    char szTag2_60[13]; /* 2/60, required */
    char szTag2_61[17]; /* 2/61 */
    char szTag1_55[17]; /* 1/55 */
    char szTag1_3[25]; /* 1/3 */
    char szTag1_4[25]; /* 1/4 */
    char szTag1_5[25]; /* 1/5 */
    char szTag1_6[25]; /* 1/6 */
    char szTag1_7[25]; /* 1/7 */
    char szMerchantId[17]; /* 1/2, required */
    char szTag1_8[17]; /* 1/8, required */
    char szTag1_11[4]; /* 1/11 */
    char szTag1_12[4]; /* 1/12 */
    unsigned char nTag1_13; /* 1/13 */
    char szTag2_37[4]; /* 2/37, required */
    char szTag1_9[17]; /* 1/9 */
    char szTag2_62[9]; /* 2/62 */
    char szTag2_63[13]; /* 2/63 */
    char szTag2_64[9]; /* 2/64 */
    char szTag2_65[13]; /* 2/65 */
    char szTag2_66[9]; /* 2/66 */
    char szTag2_67[13]; /* 2/67 */
    char szTag2_68[9]; /* 2/68 */
    char szTag2_69[13]; /* 2/69 */
    char szTag2_70[9]; /* 2/70 */
    char szTag2_71[13]; /* 2/71 */
    unsigned char nTag1_56; /* 1/56 */
    char szTag2_72[13]; /* 2/72 */
    unsigned char nTag1_57; /* 1/57 */
    unsigned char nTag2_88; /* 2/88 */
    unsigned char bReserved;
    unsigned short nEntryCount;
    ElavonSettlementEntry aEntries[950]; /* 2/80, required */
} ElavonSettlementResult;
#pragma pack(pop)

DL_STATIC_ASSERT(sizeof(ElavonTransactionRequest) == 213, "ElavonTransactionRequest must be 213 bytes");
DL_STATIC_ASSERT(offsetof(ElavonTransactionRequest, szTransactionType) == 135,
                 "ElavonTransactionRequest.szTransactionType must be at offset 135");
DL_STATIC_ASSERT(offsetof(ElavonTransactionRequest, bFlag) == 205, "ElavonTransactionRequest.bFlag must be at offset 205");
DL_STATIC_ASSERT(sizeof(ElavonTextNumbersRecord) == 35, "ElavonTextNumbersRecord must be 35 bytes");
DL_STATIC_ASSERT(sizeof(ElavonTextPairRecord) == 56, "ElavonTextPairRecord must be 56 bytes");
DL_STATIC_ASSERT(sizeof(ElavonSettlementEntry) == 168, "ElavonSettlementEntry must be 168 bytes");
DL_STATIC_ASSERT(offsetof(ElavonSettlementEntry, nTag2_45) == 167, "ElavonSettlementEntry.nTag2_45 must be at offset 167");
DL_STATIC_ASSERT(sizeof(ElavonTransactionResult) == 10005, "ElavonTransactionResult must be 10005 bytes");
DL_STATIC_ASSERT(offsetof(ElavonTransactionResult, nTag2_42) == 582, "ElavonTransactionResult.nTag2_42 must be at offset 582");
DL_STATIC_ASSERT(offsetof(ElavonTransactionResult, nTag2_100) == 808,
                 "ElavonTransactionResult.nTag2_100 must be at offset 808");
DL_STATIC_ASSERT(offsetof(ElavonTransactionResult, nTextNumbersCount) == 994,
                 "ElavonTransactionResult.nTextNumbersCount must be at offset 994");
DL_STATIC_ASSERT(offsetof(ElavonTransactionResult, aTextNumbers) == 995,
                 "ElavonTransactionResult.aTextNumbers must be at offset 995");
DL_STATIC_ASSERT(offsetof(ElavonTransactionResult, nTextPairsCount) == 4460,
                 "ElavonTransactionResult.nTextPairsCount must be at offset 4460");
DL_STATIC_ASSERT(offsetof(ElavonTransactionResult, aTextPairs) == 4461,
                 "ElavonTransactionResult.aTextPairs must be at offset 4461");
DL_STATIC_ASSERT(sizeof(ElavonLastTransaction) == 10144, "ElavonLastTransaction must be 10144 bytes");
DL_STATIC_ASSERT(offsetof(ElavonLastTransaction, szTransactionStatus) == 142,
                 "ElavonLastTransaction.szTransactionStatus must be at offset 142");
DL_STATIC_ASSERT(offsetof(ElavonLastTransaction, nTag2_100) == 947, "ElavonLastTransaction.nTag2_100 must be at offset 947");
DL_STATIC_ASSERT(offsetof(ElavonLastTransaction, nTextNumbersCount) == 1133,
                 "ElavonLastTransaction.nTextNumbersCount must be at offset 1133");
DL_STATIC_ASSERT(offsetof(ElavonLastTransaction, aTextNumbers) == 1134,
                 "ElavonLastTransaction.aTextNumbers must be at offset 1134");
DL_STATIC_ASSERT(offsetof(ElavonLastTransaction, nTextPairsCount) == 4599,
                 "ElavonLastTransaction.nTextPairsCount must be at offset 4599");
DL_STATIC_ASSERT(offsetof(ElavonLastTransaction, aTextPairs) == 4600, "ElavonLastTransaction.aTextPairs must be at offset 4600");
DL_STATIC_ASSERT(sizeof(ElavonSettlementResult) == 159970, "ElavonSettlementResult must be 159970 bytes");
DL_STATIC_ASSERT(offsetof(ElavonSettlementResult, nTag2_88) == 366, "ElavonSettlementResult.nTag2_88 must be at offset 366");
DL_STATIC_ASSERT(offsetof(ElavonSettlementResult, nEntryCount) == 368,
                 "ElavonSettlementResult.nEntryCount must be at offset 368");
DL_STATIC_ASSERT(offsetof(ElavonSettlementResult, aEntries) == 370, "ElavonSettlementResult.aEntries must be at offset 370");

/* ElavonPedState: the byte ElavonGetPEDState returns. */
enum ElavonPedState {
    ELAVON_PED_UNDEFINED = 0,
    ELAVON_PED_IDLE = 1,
    ELAVON_PED_BUSY = 2,
    ELAVON_PED_CARD_INSERTED = 3,
    ELAVON_PED_PIN_FIRST_ATTEMPT = 4,
    ELAVON_PED_PIN_SECOND_ATTEMPT = 5,
    ELAVON_PED_PIN_THIRD_ATTEMPT = 6,
    ELAVON_PED_PIN_FAILED = 7,
    ELAVON_PED_GRATUITY_ENTRY = 8,
    ELAVON_PED_AUTHORISING = 9,
    ELAVON_PED_COMPLETION = 10,
    ELAVON_PED_CANCELLED = 11,
    ELAVON_PED_AMOUNT_CONFIRMATION = 12,
    ELAVON_PED_SENDING = 13,
    ELAVON_PED_RECEIVING = 14,
    ELAVON_PED_UNSPECIFIED_INPUT = 15,
    ELAVON_PED_PROCESSING = 16,
    ELAVON_PED_CARD_REMOVAL = 17,
    ELAVON_PED_PRINTING_MERCHANT_COPY = 18,
    ELAVON_PED_PRINTING_CUSTOMER_COPY = 19,
    ELAVON_PED_OUT_OF_PAPER = 20
};

/* ElavonTransactionStatus: the number in szTransactionStatus. */
enum ElavonTransactionStatus {
    ELAVON_TX_AUTHORISED = 0,
    ELAVON_TX_NOT_AUTHORISED = 1,
    ELAVON_TX_REJECTED_AT_CARD_ENTRY = 2,
    ELAVON_TX_DECLINED_BY_CARD = 3,
    ELAVON_TX_VOICE_REFERRAL_DECLINED = 4,
    ELAVON_TX_UNABLE_TO_CONNECT = 5,
    ELAVON_TX_VOID = 6,
    ELAVON_TX_CANCELLATION = 7,
    ELAVON_TX_INVALID_PASSWORD = 8,
    ELAVON_TX_LIMIT_EXCEEDED = 9,
    ELAVON_TX_CONNECTION_FAILURE = 10,
    ELAVON_TX_TIME_OUT = 11,
    ELAVON_TX_INVOICE_NOT_FOUND = 12,
    ELAVON_TX_CASHBACK_ABOVE_LIMIT = 13,
    ELAVON_TX_CASHBACK_NOT_ALLOWED = 14
};

/* Elavon PIN-entry device. Records: request 213 bytes, transaction result 10005, last transaction
 * 10144, settlement result 159970; the settlement identifier is two digits and a NUL. */
DL_EXPORT int DL_CDECL ElavonDoTransaction(const char *request, void *result);
DL_EXPORT int DL_CDECL ElavonGetLastTransactionData(void *result);
DL_EXPORT int DL_CDECL ElavonDoSettlement(const char *requestId, void *result);
DL_EXPORT int DL_CDECL ElavonGetPEDState(unsigned char *state);
/* A dotted quad of at most 15 characters, decimal parts 0..255 (leading zeros allowed), first part
 * not 0: 0, else 3 and no address. */
DL_EXPORT int DL_CDECL ElavonSetTerminalIPAddress(const char *address);
/* Low byte 0 off, 1 on: 0; any other: 3 and the switch stays. */
DL_EXPORT int DL_CDECL ElavonSetSSLEnablement(int enable);
/* No terminal-event server runs: stores 0 and returns ELAVON_EVENT_SERVER_DOWN at once. */
DL_EXPORT int DL_CDECL ElavonWaitTerminalEvent(int *event);
/* Stores the listening flag (0) and returns the event error (0). */
DL_EXPORT int DL_CDECL ElavonGetTerminalEventServerState(int *listening);

/* Terminal program "Celto S1". Initialising automation on the calling thread is the caller's
 * duty; the program's adapter is the automation provider library named in the environment
 * variable DL_AUTOMATION_PROVIDER (without it PosTerminal_Init returns 0). */
DL_EXPORT int DL_CDECL PosTerminal_Init(void);
DL_EXPORT int DL_CDECL PosTerminal_StartTransaction(PosTerminalTransaction *transaction);
DL_EXPORT int DL_CDECL PosTerminal_GetStatus(PosTerminalTransaction *transaction);
DL_EXPORT int DL_CDECL PosTerminal_YieldPrinter(void);
DL_EXPORT int DL_CDECL PosTerminal_Minimize(void);
DL_EXPORT int DL_CDECL PosTerminal_Close(void);

#ifdef __cplusplus
}
#endif

#endif /* BRISKO_H */
