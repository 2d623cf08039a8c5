/* libnorrat: fiscal-printer and payment-terminal service.
 *
 * Every job function returns 1 when its job started on a worker thread and 0 when it did not
 * (another job runs, the device type is not served, the device link did not open, a record pointer
 * is NULL). Poll FPrnIsDone until it returns 1, then read FPrnError and FPrnErrMsg. The records a
 * job keeps by pointer (the lines of FPrnOpenBill, the totals of FPrnEndBill, the item of
 * FPrnPrintItem, the entries of FPrnCheckPLU) must stay valid until the job is done. The library
 * only reads the host's records (they may sit in read-only memory), with two exceptions: FPrnCheckPLU
 * writes each entry's nSlot, which is why its entries are not const; and on a Posnet Combo printer
 * (types 242-249, 261, 263, 264, 279-282, 284) the lines of FPrnOpenBill and FPrnPrintItem get their
 * name cut to 47 characters and their description to 255, and FPrnOpenBill rewrites a discount
 * whose percentage and values disagree as an amount (nKind, dDiscount) and gives a discounted line
 * without a discount its discounted price and value (dPrice, dValue), a plain sale line (kind 0)
 * a discount of 0; a field that already holds its value is not written, so lines that need none
 * of this may still be read-only; on a Dravo printer (types 232, 255, 268-270) FPrnOpenBill gives
 * a line of a kind other than 0 its discounted price and value (dPrice, dValue) where the printer
 * takes the line at that price (types 232 and 255 always, the others for a line without dDiscount),
 * again writing only a field whose value changes. Texts are Windows-1250. All functions expect one calling thread; should two threads start jobs at once,
 * exactly one job starts. The text FPrnErrMsg (or EftGetTransactionResponse) returns stays valid
 * until the next call of the same function (FPrnError and new jobs leave it alone).
 *
 * While a job runs, FPrnError returns 0 and FPrnErrMsg "" (the job's result is not known yet), and
 * FPrnCreate changes nothing. Unloading the library ends a running job's waits and waits for its
 * worker: a progress callback must not block on the thread that unloads. */
#ifndef NORRAT_H
#define NORRAT_H

#include "fprn_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *FPrnWindow; /* the host's window handle; stored, never posted to */

DL_EXPORT int DL_CDECL FPrnCreate(FPrnWindow window);
DL_EXPORT int DL_CDECL FPrnDelete(void);
DL_EXPORT int DL_CDECL FPrnOpenBill(const FPrnConfig *config, const FPrnItem *lines, int count,
                                    const FPrnBillHeader *header);
DL_EXPORT int DL_CDECL FPrnPrintItem(const FPrnConfig *config, const FPrnItem *item);
DL_EXPORT int DL_CDECL FPrnEndBill(const FPrnConfig *config, const FPrnBillTotals *totals,
                                   const FPrnBillFooter *footer);
DL_EXPORT int DL_CDECL FPrnPrintBill(const FPrnConfig *config, const FPrnItem *lines, int count,
                                     const FPrnBillHeader *header, const FPrnBillTotals *totals,
                                     const FPrnBillFooter *footer);
DL_EXPORT int DL_CDECL FPrnCancelBill(const FPrnConfig *config);
DL_EXPORT int DL_CDECL FPrnCheckPLU(const FPrnConfig *config, FPrnPlu *entries, int count);
DL_EXPORT int DL_CDECL FPrnReadStatus(const FPrnConfig *config, FPrnStatusFn callback);
DL_EXPORT int DL_CDECL FPrnReadVAT(const FPrnConfig *config, FPrnVatFn callback);
DL_EXPORT int DL_CDECL FPrnReport(const FPrnConfig *config, const FPrnReportRequest *request);
DL_EXPORT int DL_CDECL FPrnPrintNoFisc(const FPrnConfig *config, const FPrnNoFiscRequest *request);
DL_EXPORT int DL_CDECL FPrnOpenDrawer(const FPrnConfig *config);
DL_EXPORT int DL_CDECL FPrnPgm(const FPrnConfig *config, int n, const FPrnPgmData *data);
DL_EXPORT int DL_CDECL FPrnPgmVAT(const FPrnConfig *config);
DL_EXPORT int DL_CDECL FPrnToDo(const FPrnConfig *config, int n);
DL_EXPORT int DL_CDECL FPrnIsDone(void);
DL_EXPORT int DL_CDECL FPrnError(void);
DL_EXPORT const char *DL_CDECL FPrnErrMsg(void);
DL_EXPORT int DL_CDECL FPrnBreakJob(void);

/* Card transaction on a payment terminal (device types 900..904): job 8 with the request. */
DL_EXPORT int DL_CDECL EftDoTransaction(const FPrnConfig *config, const FPrnNoFiscRequest *request);
/* Response text of the last card transaction: index 1 the first text, any other the second. */
DL_EXPORT const char *DL_CDECL EftGetTransactionResponse(int index);

#ifdef __cplusplus
}
#endif

#endif /* NORRAT_H */
