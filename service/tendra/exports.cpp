// The C exports of libtendra: the payment-terminal subset of the job model under Eft names.
#include "tendra.h"

#include "core/export_guard.h"

using FE = CFrontEnd;

extern "C" {

// These exports forward to the same front-end methods as libnorrat's. They reach libtendra's own
// front end, which is built from BuildEftServices alone.
int EftCreate(EftWindow window) {
    return ExportCall(0, [&](FE& f) { return f.Create(window); });
}
int EftDelete(void) {
    return ExportCall(1, [](FE& f) { return f.Delete(); });
}
int EftBreakJob(void) {
    return ExportCall(0, [](FE& f) { return f.BreakJob(); });
}
int EftIsDone(void) {
    return ExportCall(1, [](FE& f) { return f.IsDone(); });
}
int EftError(void) {
    return ExportCall(static_cast<int>(FPRN_GENERIC_ERROR), [](FE& f) { return f.Error(); });
}
const char* EftErrMsg(void) {
    return ExportCall(kNoLibraryObjectsText, [](FE& f) { return f.ErrMsg(); });
}
// This export takes the same callback type as FPrnReadStatus. The server still gives it a callback
// of its own, so a printer job's late status can never answer the terminal's read.
int EftReadStatus(const FPrnConfig* config, FPrnStatusFn callback) {
    return ExportCall(0, [&](FE& f) { return f.ReadStatus(config, callback); });
}
int EftReport(const FPrnConfig* config, const FPrnReportRequest* request) {
    return ExportCall(0, [&](FE& f) { return f.Report(config, request); });
}
int EftDoTransaction(const FPrnConfig* config, const FPrnNoFiscRequest* request) {
    return ExportCall(0, [&](FE& f) { return f.EftDoTransaction(config, request); });
}
const char* EftGetTransactionResponse(int index) {
    return ExportCall("", [&](FE& f) { return f.EftGetTransactionResponse(index); });
}

}  // extern "C"
