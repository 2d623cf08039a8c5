/* WinIo: direct access to the PC's own I/O ports, the outside library libquorra loads by file name
 * (libwinio.so) when the host selects a cash drawer wired to a port of the PC. Three functions:
 * InitializeWinIo once, then reads and writes of 1, 2 or 4 bytes at a port. Each answers non-zero
 * when it did its work. */
#ifndef WINIO_H
#define WINIO_H

#include <stdint.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

DL_EXPORT int DL_STDCALL InitializeWinIo(void);
/* Reads size bytes (1, 2 or 4) at the port into *value. */
DL_EXPORT int DL_STDCALL GetPortVal(uint16_t port, uint32_t *value, uint8_t size);
/* Writes the low size bytes (1, 2 or 4) of value to the port. */
DL_EXPORT int DL_STDCALL SetPortVal(uint16_t port, uint32_t value, uint8_t size);

#ifdef __cplusplus
}
#endif

#endif /* WINIO_H */
