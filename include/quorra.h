/* libquorra: the receipt-printer protocol library for the Dravo fiscal receipt printers, on a serial
 * port (COM1-COM10) or over TCP. One printer per process: start a session with qvStart (serial) or
 * qvStart4 (TCP, "a.b.c.d:port"), then call the other functions from one thread at a time.
 *
 * Results: 0 done; -1 the session is not started; -2 error (the code from qvError, its Polish texts
 * from qvParMessage, in code page 852); -3 not supported; 1 not implemented in this library.
 * Texts passed in and returned are code page 852. Numbers called "long" by the printer's API are
 * signed 32-bit integers here on every platform (int32_t); no records cross this API.
 *
 * This header declares the functions of the session, the raw pass-through, errors, settings, the
 * capability queries with fixed answers, the status reads and the display and drawer defaults. The
 * library exports all 268 functions of its API by plain name; the receipt, document, report and
 * query functions not declared here answer 1 in this version. */
#ifndef QUORRA_H
#define QUORRA_H

#include <stdint.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks (C calling convention): a notice while the library waits for a busy printer (code 805
 * "please wait", 784 "no paper"), its end, and the power state of model 73 (bit 0 power flag, bit 1
 * battery flag; 3 when the printer does not answer). Called on the caller's thread, the power state
 * on the library's own thread. */
typedef void(DL_CDECL *QvAsyncShowFunc)(int code, const char *classText, const char *detailText);
typedef void(DL_CDECL *QvAsyncHideFunc)(void);
typedef void(DL_CDECL *QvPowerStatusFunc)(int state);

/* Library error codes (qvError). */
enum QvErrorCode {
    QV_OK = 0,
    QV_ERR_FISCAL = 257,
    QV_ERR_COMMUNICATION = 514,
    QV_ERR_OTHER = 769,
    QV_ERR_ORDER = 770,
    QV_ERR_RANGE = 771,
    QV_ERR_TAX_RATE = 772,
    QV_ERR_DOCUMENT_OPEN = 779,
    QV_ERR_RECEIPT_NOT_OPEN = 780,
    QV_ERR_NO_PAPER = 784
};

/* Session. */
DL_EXPORT int DL_STDCALL qvStart(const char *programTitle, int port);
DL_EXPORT int DL_STDCALL qvStart4(const char *programTitle, const char *address);
DL_EXPORT int DL_STDCALL qvStart2(const char *programTitle, int unused2, int port, int unused4, int unused5,
                                  int unused6, int unused7, int unused8, int unused9, int unused10, int unused11,
                                  int unused12, int unused13, int unused14, int unused15, int unused16, int unused17,
                                  int unused18);
DL_EXPORT int DL_STDCALL qvStop(void);

/* Raw frames: the caller builds the whole frame (at most 512 bytes); the answer's data (or the one
 * byte 0x06 for an ACK, 0x15 for a NAK) comes back in reply. -2 (514) only for a transport failure. */
DL_EXPORT int DL_STDCALL qvAnyCommand(int length, const unsigned char *command, int replyCapacity,
                                      unsigned char *reply, int *replyLength, int timeoutMs);

/* Errors. Each text at most 38 characters: buffers of 39 bytes. */
DL_EXPORT int DL_STDCALL qvError(void);
DL_EXPORT int DL_STDCALL qvParMessage(int code, char *classText, char *detailText);

/* Callbacks and settings. */
DL_EXPORT int DL_STDCALL qvSetAsyncMsgFuncPointer(QvAsyncShowFunc show, QvAsyncHideFunc hide);
DL_EXPORT int DL_STDCALL qvSetPowerStatusFuncPointer(QvPowerStatusFunc fn);
DL_EXPORT int DL_STDCALL qvSetExtRS232FuncPointer(void *open, void *close, void *write, void *read);
DL_EXPORT int DL_STDCALL qvSetDebugLevel(int level);
DL_EXPORT int DL_STDCALL qvDefConfigParam(int id, int32_t value, const char *text);
DL_EXPORT int DL_STDCALL qvSetExtraData(int type, int32_t value, const char *text);
DL_EXPORT int DL_STDCALL qvParString(int number, char *text, int *length);
DL_EXPORT int DL_STDCALL qvDefString(int number, const char *text);

/* Library identity. */
DL_EXPORT int DL_STDCALL qvParLibVersion(int *major, int *minor, char *name);
DL_EXPORT int DL_STDCALL qvParLibBuild(int *build);
DL_EXPORT int DL_STDCALL qvParFiscal(int *fiscal);

/* Printer state: each flag 0 or 1. */
DL_EXPORT int DL_STDCALL qvStatMode(int *mode);
DL_EXPORT int DL_STDCALL qvStatDenom(int *value);
DL_EXPORT int DL_STDCALL qvStatShift(int *flag);
DL_EXPORT int DL_STDCALL qvStatReceipt(int *flag);
DL_EXPORT int DL_STDCALL qvStatDocument(int *flag);
DL_EXPORT int DL_STDCALL qvStatNoPaper(int *flag);
DL_EXPORT int DL_STDCALL qvStatCoverOpened(int *flag);
DL_EXPORT int DL_STDCALL qvStatNoPaperExt(int *flag);

/* Cancelling what is open; drawer and customer display. */
DL_EXPORT int DL_STDCALL qvStornoTicket(void);
DL_EXPORT int DL_STDCALL qvAnulujFakture(void);
DL_EXPORT int DL_STDCALL qvDefDrawer(int kind, int value);
DL_EXPORT int DL_STDCALL qvDefFiscalDisp(int kind, int value);
DL_EXPORT int DL_STDCALL qvDispConsumerLOGO(const char *text1, const char *text2);
DL_EXPORT int DL_STDCALL qvGetUFMFirmwareVersion(int size, char *text);

/* Capability queries with fixed answers. */
DL_EXPORT int DL_STDCALL qvParMaxShiftNo(int *value);
DL_EXPORT int DL_STDCALL qvNegTicket(int *value);
DL_EXPORT int DL_STDCALL qvejDumpNecessary(int *value);
DL_EXPORT int DL_STDCALL qvParPayment(int *value);
DL_EXPORT int DL_STDCALL qvParComment(int *value);
DL_EXPORT int DL_STDCALL qvParPaymentExt(int *value);

#ifdef __cplusplus
}
#endif

#endif /* QUORRA_H */
