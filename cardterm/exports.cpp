// The C exports of libbrisko. No exception leaves them; a missing pointer is refused before
// anything runs (the Elavon functions with ELAVON_BAD_REQUEST, the PosTerminal_ ones with 0).
#include "brisko.h"

#include "cardterm/brisko_app.h"
#include "cardterm/ped_operations.h"
#include "core/guarded_call.h"

namespace {

// Runs body with the one application object; fallback travels to GuardedCall and is the export's
// result when body's own value does not come back.
template <class F>
int Guarded(int fallback, F&& body) noexcept {
    return GuardedCall(fallback, [&] { return body(TheBriskoApp()); });
}

}  // namespace

extern "C" {

int ElavonDoTransaction(const char* request, void* result) {
    // Null pointers are rejected before Guarded, so a bad call never touches the application
    // object.
    if (!request || !result) return ELAVON_BAD_REQUEST;
    return Guarded(ELAVON_BAD_REQUEST,
                   [&](CBriskoApp& app) { return PedDoTransaction(app.PedSettings(), request, result); });
}

int ElavonGetLastTransactionData(void* result) {
    if (!result) return ELAVON_BAD_REQUEST;
    return Guarded(ELAVON_BAD_REQUEST,
                   [&](CBriskoApp& app) { return PedGetLastTransactionData(app.PedSettings(), result); });
}

int ElavonDoSettlement(const char* requestId, void* result) {
    if (!requestId || !result) return ELAVON_BAD_REQUEST;
    return Guarded(ELAVON_BAD_REQUEST,
                   [&](CBriskoApp& app) { return PedDoSettlement(app.PedSettings(), requestId, result); });
}

// state is written by PedGetState; the export only checks that it is present.
int ElavonGetPEDState(unsigned char* state) {
    if (!state) return ELAVON_BAD_REQUEST;
    return Guarded(ELAVON_BAD_REQUEST, [&](CBriskoApp& app) { return PedGetState(app.PedSettings(), state); });
}

// Unlike the other Elavon exports there is no null check here; a null address goes on to
// PedSetTerminalIpAddress.
int ElavonSetTerminalIPAddress(const char* address) {
    // A missing text is an invalid one: it clears the address too.
    return Guarded(ELAVON_BAD_REQUEST,
                   [&](CBriskoApp& app) { return app.PedSettings().PedSetTerminalIpAddress(address); });
}

// Any int is passed through; PedSetSslEnablement decides what counts as enabled.
int ElavonSetSSLEnablement(int enable) {
    return Guarded(ELAVON_BAD_REQUEST, [&](CBriskoApp& app) { return app.PedSettings().PedSetSslEnablement(enable); });
}

// The fallback here is ELAVON_EVENT_SERVER_DOWN rather than ELAVON_BAD_REQUEST, so a caller
// looping on events sees the server as gone when the body does not return.
int ElavonWaitTerminalEvent(int* event) {
    if (!event) return ELAVON_BAD_REQUEST;
    return Guarded(ELAVON_EVENT_SERVER_DOWN,
                   [&](CBriskoApp& app) { return app.TerminalEvents().WaitTerminalEvent(*event); });
}

int ElavonGetTerminalEventServerState(int* listening) {
    if (!listening) return ELAVON_BAD_REQUEST;
    // The fallback 0 is the export's result when GetServerState's own value does not come back;
    // listening is written only by GetServerState.
    return Guarded(0, [&](CBriskoApp& app) { return app.TerminalEvents().GetServerState(*listening); });
}

// The PosTerminal_ exports return 0 on failure, matching the refusal of a missing transaction
// pointer.
int PosTerminal_Init(void) {
    return Guarded(0, [](CBriskoApp& app) { return app.PosTerminal().Init(); });
}

int PosTerminal_StartTransaction(PosTerminalTransaction* transaction) {
    if (!transaction) return 0;
    return Guarded(0, [&](CBriskoApp& app) { return app.PosTerminal().StartTransaction(*transaction); });
}

int PosTerminal_GetStatus(PosTerminalTransaction* transaction) {
    if (!transaction) return 0;
    return Guarded(0, [&](CBriskoApp& app) { return app.PosTerminal().GetStatus(*transaction); });
}

int PosTerminal_YieldPrinter(void) {
    return Guarded(0, [](CBriskoApp& app) { return app.PosTerminal().YieldPrinter(); });
}

int PosTerminal_Minimize(void) {
    return Guarded(0, [](CBriskoApp& app) { return app.PosTerminal().Minimize(); });
}

// Close alone falls back to 1, so a close whose result does not come back is reported as done.
int PosTerminal_Close(void) {
    return Guarded(1, [](CBriskoApp& app) { return app.PosTerminal().Close(); });
}

}  // extern "C"
