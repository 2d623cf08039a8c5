// The C exports of libnorrat.
#include "norrat.h"

#include "core/export_guard.h"

using FE = CFrontEnd;

extern "C" {

// Each export passes its arguments unchanged to the same-named front-end method through
// ExportCall. The value given beside the lambda differs by export: 0 for Create, the job starters
// and BreakJob, and 1 for Delete and IsDone.
int FPrnCreate(FPrnWindow window) {
    return ExportCall(0, [&](FE& f) { return f.Create(window); });
}
int FPrnDelete(void) {
    return ExportCall(1, [](FE& f) { return f.Delete(); });
}
// The items arrive as a pointer plus a count. On the server side, CopyLines has already cut them
// to as many as the device buffers hold.
int FPrnOpenBill(const FPrnConfig* config, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    return ExportCall(0, [&](FE& f) { return f.OpenBill(config, lines, count, header); });
}
int FPrnPrintItem(const FPrnConfig* config, const FPrnItem* item) {
    return ExportCall(0, [&](FE& f) { return f.PrintItem(config, item); });
}
int FPrnEndBill(const FPrnConfig* config, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    return ExportCall(0, [&](FE& f) { return f.EndBill(config, totals, footer); });
}
int FPrnPrintBill(const FPrnConfig* config, const FPrnItem* lines, int count, const FPrnBillHeader* header,
                  const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    return ExportCall(0, [&](FE& f) { return f.PrintBill(config, lines, count, header, totals, footer); });
}
int FPrnCancelBill(const FPrnConfig* config) {
    return ExportCall(0, [&](FE& f) { return f.CancelBill(config); });
}
int FPrnCheckPLU(const FPrnConfig* config, FPrnPlu* entries, int count) {
    return ExportCall(0, [&](FE& f) { return f.CheckPLU(config, entries, count); });
}
// The callback goes on to the front end. The server's status and rate callbacks are written to be
// called later on the library's job thread, and the server waits for that call after this export
// returns.
int FPrnReadStatus(const FPrnConfig* config, FPrnStatusFn callback) {
    return ExportCall(0, [&](FE& f) { return f.ReadStatus(config, callback); });
}
int FPrnReadVAT(const FPrnConfig* config, FPrnVatFn callback) {
    return ExportCall(0, [&](FE& f) { return f.ReadVAT(config, callback); });
}
int FPrnReport(const FPrnConfig* config, const FPrnReportRequest* request) {
    return ExportCall(0, [&](FE& f) { return f.Report(config, request); });
}
int FPrnPrintNoFisc(const FPrnConfig* config, const FPrnNoFiscRequest* request) {
    return ExportCall(0, [&](FE& f) { return f.PrintNoFisc(config, request); });
}
int FPrnOpenDrawer(const FPrnConfig* config) {
    return ExportCall(0, [&](FE& f) { return f.OpenDrawer(config); });
}
int FPrnPgm(const FPrnConfig* config, int n, const FPrnPgmData* data) {
    return ExportCall(0, [&](FE& f) { return f.Pgm(config, n, data); });
}
int FPrnPgmVAT(const FPrnConfig* config) {
    return ExportCall(0, [&](FE& f) { return f.PgmVAT(config); });
}
int FPrnToDo(const FPrnConfig* config, int n) {
    return ExportCall(0, [&](FE& f) { return f.ToDo(config, n); });
}
// The status exports take no arguments, so their lambdas capture nothing. The server calls them on
// its RPC thread, not through the device thread.
int FPrnIsDone(void) {
    return ExportCall(1, [](FE& f) { return f.IsDone(); });
}
int FPrnError(void) {
    return ExportCall(static_cast<int>(FPRN_GENERIC_ERROR), [](FE& f) { return f.Error(); });
}
// The text belongs to the library. The server copies it under its own mutex before another call
// may replace it.
const char* FPrnErrMsg(void) {
    return ExportCall(kNoLibraryObjectsText, [](FE& f) { return f.ErrMsg(); });
}
int FPrnBreakJob(void) {
    return ExportCall(0, [](FE& f) { return f.BreakJob(); });
}
// libnorrat also exports the terminal transaction pair, with the same bodies as libtendra's.
int EftDoTransaction(const FPrnConfig* config, const FPrnNoFiscRequest* request) {
    return ExportCall(0, [&](FE& f) { return f.EftDoTransaction(config, request); });
}
const char* EftGetTransactionResponse(int index) {
    return ExportCall("", [&](FE& f) { return f.EftGetTransactionResponse(index); });
}

}  // extern "C"
