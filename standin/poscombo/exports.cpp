// The sixteen exported functions of the stand-in Combo library: each hands over to the library's
// state, and no exception leaves through the C boundary.
#include "standin/poscombo/poscmbth.h"

#include <exception>

#include "standin/poscombo/combo_codes.h"
#include "standin/poscombo/combo_library.h"

namespace {

using combo::Library;

// Runs body; a failure that throws (memory exhausted, a thread that cannot start) gives fallback.
template <class T, class Body>
T Guarded(T fallback, Body body) {
    // Library::Get is inside the try, so a throw while the library is first built also yields the
    // fallback.
    try {
        return body(Library::Get());
    } catch (...) {
        // Every exception type is caught, so none crosses the C boundary; the caller only learns
        // that the call failed, not why.
        return fallback;
    }
}

// The header's code for out of memory; each int function here returns it on any thrown exception.
constexpr int kNoMemory = 1;

}  // namespace

extern "C" {

// The functions that return handles fall back to nullptr, the header's failure handle.
void* POS_CreateDeviceHandle(int kind) {
    return Guarded<void*>(nullptr, [&](Library& l) { return l.CreateDeviceHandle(kind); });
}
int POS_SetDebugLevel(void* handle, int level) {
    return Guarded(kNoMemory, [&](Library& l) { return l.SetDebugLevel(handle, level); });
}
int POS_SetDeviceParam(void* handle, unsigned id, const char* text) {
    return Guarded(kNoMemory, [&](Library& l) { return l.SetDeviceParam(handle, id, text); });
}
void* POS_OpenDevice(void* handle) {
    return Guarded<void*>(nullptr, [&](Library& l) { return l.OpenDevice(handle); });
}
int POS_GetError(void* handle) {
    return Guarded(kNoMemory, [&](Library& l) { return l.GetError(handle); });
}
int POS_CloseDevice(void* device) {
    return Guarded(kNoMemory, [&](Library& l) { return l.CloseDevice(device); });
}
// The same as POS_CreateRequestEx with no parameter text; the null is passed on to
// Library::CreateRequest.
void* POS_CreateRequest(void* device, const char* name) {
    return Guarded<void*>(nullptr, [&](Library& l) { return l.CreateRequest(device, name, nullptr); });
}
void* POS_CreateRequestEx(void* device, const char* name, const char* params) {
    return Guarded<void*>(nullptr, [&](Library& l) { return l.CreateRequest(device, name, params); });
}
int POS_PushRequestParam(void* request, const char* name, const char* value) {
    return Guarded(kNoMemory, [&](Library& l) { return l.PushRequestParam(request, name, value); });
}
int POS_PostRequest(void* request, int mode) {
    return Guarded(kNoMemory, [&](Library& l) { return l.PostRequest(request, mode); });
}
int POS_WaitForRequestCompleted(void* request, int timeoutMs) {
    return Guarded(kNoMemory, [&](Library& l) { return l.WaitForRequestCompleted(request, timeoutMs); });
}
int POS_GetRequestStatus(void* request) {
    return Guarded(kNoMemory, [&](Library& l) { return l.GetRequestStatus(request); });
}
int POS_DestroyRequest(void* request) {
    return Guarded(kNoMemory, [&](Library& l) { return l.DestroyRequest(request); });
}
int POS_GetResponseValue(void* request, const char* name, char* buffer, int size) {
    return Guarded(kNoMemory, [&](Library& l) { return l.GetResponseValue(request, name, buffer, size); });
}
int POS_GetResponseValueCount(void* request) {
    // Falls back to -1, the header's result for no values, instead of kNoMemory, which a caller
    // would read as a count of one.
    return Guarded(-1, [&](Library& l) { return l.GetResponseValueCount(request); });
}
int POS_PopResponseValue(void* request, char* name, char* value, int size) {
    return Guarded(kNoMemory, [&](Library& l) { return l.PopResponseValue(request, name, value, size); });
}
}
