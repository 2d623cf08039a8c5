// A recording stand-in for the Posnet Combo library: the sixteen functions of libposcmbth, which
// write every call into a log and answer as a test scripts them. Linked into a test program it
// takes the place of the library for the code linked with it; built as a shared library
// (combo_fake) and loaded globally before libnorrat, it takes the place of libposcmbth for the
// loaded library.
//
// Log lines, one per call (handles as h1, d1, r1 ..., a null handle as 0, texts unchanged):
//   CreateDeviceHandle(1)              SetDebugLevel(h1,-1)         SetDeviceParam(h1,0x20001,COM3,...)
//   OpenDevice(h1)                     GetError(0)                  CloseDevice(d1)
//   CreateRequest(d1,vatget)           CreateRequestEx(d1,trline,na,Chleb\nvt,0...)
//   PushRequestParam(r2,tx,text)       PostRequest(r2,0)            WaitForRequestCompleted(r2,5000)
//   GetRequestStatus(r2)               DestroyRequest(r2)           GetResponseValue(r2,da,250)
//   GetResponseValueCount(r2)          PopResponseValue(r2,250)
//
// Scripting: ComboFake_Fail makes a function answer a code (the creating functions and
// POS_OpenDevice answer 0, and POS_GetError then gives the code). ComboFake_Value gives a request
// name response values; "vatget" starts with the pairs va 23, vb 8, vc 5, vd 0, ve 101, vf 101,
// vg 100. Every other call succeeds.
#ifndef COMBO_FAKE_H
#define COMBO_FAKE_H

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the log, the scripts and the values; handles count from 1 again. */
DL_EXPORT void ComboFake_Reset(void);
/* The function (its name without "POS_") answers code for calls on a request whose name is
 * `request` (NULL or "" any; "name|part" also needs part inside the parameter text), from the
 * skip+1-th such call on, `times` times (0: for ever). */
DL_EXPORT void ComboFake_Fail(const char* function, const char* request, int code, int skip, int times);
/* Appends a response value to every request of that name. */
DL_EXPORT void ComboFake_Value(const char* request, const char* name, const char* value);
/* Drops the response values of requests of that name. */
DL_EXPORT void ComboFake_ClearValues(const char* request);
DL_EXPORT int ComboFake_CallCount(void);
/* The log line of call i (from 0), valid until the next call of the fake; NULL outside the log. */
DL_EXPORT const char* ComboFake_Call(int index);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace combo_fake {

inline std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (int i = 0; i < ComboFake_CallCount(); ++i) calls.emplace_back(ComboFake_Call(i));
    return calls;
}

}  // namespace combo_fake
#endif

#endif /* COMBO_FAKE_H */
