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
