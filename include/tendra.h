/* libtendra: payment-terminal service (device types 900..905), the same job model as libnorrat
 * under Eft names. Poll EftIsDone until 1, then read EftError, EftErrMsg and
 * EftGetTransactionResponse. Texts are Windows-1250. All functions expect one calling thread; should
 * two threads start jobs at once, exactly one job starts. The text EftErrMsg (or
 * EftGetTransactionResponse) returns stays valid until the next call of the same function.
 * While a job runs, EftError returns 0, EftErrMsg and EftGetTransactionResponse "", and EftCreate
 * changes nothing. */
#ifndef TENDRA_H
#define TENDRA_H

#include "fprn_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *EftWindow; /* the host's window handle; stored, never posted to */

DL_EXPORT int DL_CDECL EftCreate(EftWindow window);
DL_EXPORT int DL_CDECL EftDelete(void);
DL_EXPORT int DL_CDECL EftBreakJob(void);
DL_EXPORT int DL_CDECL EftIsDone(void);
DL_EXPORT int DL_CDECL EftError(void);
DL_EXPORT const char *DL_CDECL EftErrMsg(void);
DL_EXPORT int DL_CDECL EftReadStatus(const FPrnConfig *config, FPrnStatusFn callback);
DL_EXPORT int DL_CDECL EftReport(const FPrnConfig *config, const FPrnReportRequest *request);
DL_EXPORT int DL_CDECL EftDoTransaction(const FPrnConfig *config, const FPrnNoFiscRequest *request);
/* Response texts: index 1 the first, 2 the fourth, 3 the fifth, any other the second. */
DL_EXPORT const char *DL_CDECL EftGetTransactionResponse(int index);

#ifdef __cplusplus
}
#endif

#endif /* TENDRA_H */
