/* libposcmbth: our stand-in for the outside Posnet Combo device library (LIBPOSCMBTH.DLL).
 *
 * It exports the sixteen functions below and nothing else; a library with the same functions loaded
 * globally before libnorrat takes its place (a real printer needs the maker's library there).
 *
 * Use: POS_CreateDeviceHandle(kind) gives a device handle; POS_SetDeviceParam fills in where the
 * printer is; POS_OpenDevice opens it and runs an opening exchange, so that a device is only given
 * back when a printer answers. Kind 1 is a serial port: parameter 0x20001 "COMn,speed,8,N,1,H"
 * (COM n is the port FPRN_COM<n> of the platform, opened exclusively). Kind 2 is a terminal device
 * given by its path: parameter 0x20007. Kind 3 is TCP: parameters 0x20005 (dotted address or host
 * name) and 0x20006 (port number as text). A failed open leaves its code for POS_GetError(0).
 *
 * A request is created on a device with a name (at most 31 bytes) and a parameter text (at most 511
 * bytes), gets up to 64 named values pushed (name at most 15 bytes, value at most 511 bytes), is
 * posted and waited for (POS_WaitForRequestCompleted blocks in poll, at most
 * 300000 ms). Its status is the printer's code; its response values are read by name or popped as
 * name/value pairs in the order the printer gave them (a name at most 15 bytes, a value at most 249
 * bytes, so that they fit buffers of 16 and 250 bytes). Texts are 8-bit clean; none may hold a NUL.
 * POS_PostRequest knows mode 0 only. POS_GetResponseValueCount gives the number of values not yet
 * popped, -1 when there are none (or no answer yet). POS_PopResponseValue copies the next pair into
 * name and value, each a buffer of size bytes, and gives non-zero when none is left. POS_GetError
 * takes 0 (the last open of the calling thread) or a handle of POS_CreateDeviceHandle (its last open).
 * A wait that runs out gives its request up: the answer, should it still come, is dropped.
 *
 * Results: handles are 0 on failure; every int result is 0 for done, else one of these codes:
 *   1   out of memory
 *   3   the printer answered the request, but its answer cannot be read
 *   5   the device cannot be opened (bad or missing parameters)
 *   8   no answer from the printer, or the link was lost
 *   11  the port parameters cannot be set
 *   12  the port is busy (held by another process or device)
 *   13  no such port or device
 *   14-18  bad speed, data bits, parity, stop bits or handshake in the serial parameter text
 *   53-62  other network failures (59: no connection within 5 s; 60: connection refused)
 *   63  host name not found
 *   0x10000  the request was posted already (a second post, a push after the post)
 *   0x10001  the request was not posted, or has no value of that name or none left
 *   0x10002  bad value (a text too long, a null pointer, a size below 1, a port that is no number)
 *   0x10003  the wait ran out of time
 *   0x10004  the request is still being carried out (its status or values asked too early)
 *   0x10006  unknown or stale handle
 *   0x10007  the caller's buffer is too small for the value
 *   0x10008  a 65th pushed value
 *   0x10009  a posting mode other than 0
 *   0x1000A  the request was cancelled (destroyed, or its device closed, while awaited)
 *   and, as a request's status or an open's failure, whatever code the printer answered.
 * Any thread may call any function. Closing a device frees its requests; their handles go stale.
 *
 * Frames (our own format; every multi-byte number is big-endian, every length is checked):
 *   frame    = 'P' 'C' length:u16 body            (length = bytes in body, at most 40000)
 *   body     = kind:u8 number:u32 rest
 *   kind 'O' opening exchange, rest empty         (host -> printer)
 *   kind 'R' request:                              (host -> printer)
 *            rest = text8(name) text16(parameter text) count:u8 count * (text8(name) text16(value))
 *   kind 'A' answer to the request or opening of that number:   (printer -> host)
 *            rest = status:u32 count:u8 count * (text8(name) text16(value))
 *   text8    = length:u8 bytes,   text16 = length:u16 bytes
 * The host numbers its frames 1, 2, 3 ... per device; an answer whose number is not awaited is
 * dropped. The parameter text holds entries "xx,value" joined by line feeds (0x0A). */
#ifndef POSCMBTH_H
#define POSCMBTH_H

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Link kinds of POS_CreateDeviceHandle. */
#define POS_LINK_SERIAL 1
#define POS_LINK_DEVICE 2
#define POS_LINK_TCP 3

/* Parameter ids of POS_SetDeviceParam. */
#define POS_PARAM_SERIAL 0x20001u
#define POS_PARAM_TCP_ADDRESS 0x20005u
#define POS_PARAM_TCP_PORT 0x20006u
#define POS_PARAM_DEVICE_NAME 0x20007u

DL_EXPORT void *DL_CDECL POS_CreateDeviceHandle(int kind);
DL_EXPORT int DL_CDECL POS_SetDebugLevel(void *handle, int level);
DL_EXPORT int DL_CDECL POS_SetDeviceParam(void *handle, unsigned id, const char *text);
DL_EXPORT void *DL_CDECL POS_OpenDevice(void *handle);
DL_EXPORT int DL_CDECL POS_GetError(void *handle);
DL_EXPORT int DL_CDECL POS_CloseDevice(void *device);
DL_EXPORT void *DL_CDECL POS_CreateRequest(void *device, const char *name);
DL_EXPORT void *DL_CDECL POS_CreateRequestEx(void *device, const char *name, const char *params);
DL_EXPORT int DL_CDECL POS_PushRequestParam(void *request, const char *name, const char *value);
DL_EXPORT int DL_CDECL POS_PostRequest(void *request, int mode);
DL_EXPORT int DL_CDECL POS_WaitForRequestCompleted(void *request, int timeoutMs);
DL_EXPORT int DL_CDECL POS_GetRequestStatus(void *request);
DL_EXPORT int DL_CDECL POS_DestroyRequest(void *request);
DL_EXPORT int DL_CDECL POS_GetResponseValue(void *request, const char *name, char *buffer, int size);
DL_EXPORT int DL_CDECL POS_GetResponseValueCount(void *request);
DL_EXPORT int DL_CDECL POS_PopResponseValue(void *request, char *name, char *value, int size);

#ifdef __cplusplus
}
#endif

#endif /* POSCMBTH_H */
