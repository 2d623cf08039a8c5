// A recording stand-in for the WinIo port library: its three functions, which write every call into a
// log and act on a table of simulated ports (a write stores the value, a read gives it back; ports never
// written read as set by WinIoFake_SetPort, else 0). Built as libwinio.so beside the programs and the
// libquorra copies of the tests that want it, where libquorra finds it by file name; a test reaches the
// same loaded copy by opening that file itself.
//
// Log lines, one per call (ports and values in hex), each followed by " @<ms>" when a time source is set:
//   InitializeWinIo()    GetPortVal(0x48D,1)=0x10    SetPortVal(0x48F,0x2,1)
#ifndef WINIO_FAKE_H
#define WINIO_FAKE_H

#include <stdint.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the log and the ports. */
DL_EXPORT void WinIoFake_Reset(void);
/* What a read of the port gives until a write changes it. */
DL_EXPORT void WinIoFake_SetPort(uint16_t port, uint32_t value);
/* Stamps every log line with now() (NULL: no stamp), e.g. the test clock of the calling program. */
DL_EXPORT void WinIoFake_SetTimeSource(uint64_t (*now)(void));
DL_EXPORT int WinIoFake_CallCount(void);
/* The log line of call i (from 0), valid until the next call of the fake; NULL outside the log. */
DL_EXPORT const char* WinIoFake_Call(int index);

#ifdef __cplusplus
}
#endif

#endif /* WINIO_FAKE_H */
