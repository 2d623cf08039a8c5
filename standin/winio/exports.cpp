// libwinio: the PC's I/O ports through the kernel's port permissions. InitializeWinIo asks for every
// port (ioperm); a process without the I/O privilege (CAP_SYS_RAWIO) is refused, and then, as before
// any initialisation, every access does nothing and reads 0. Only x86 has port I/O; elsewhere the
// initialisation always fails.
#include "standin/winio/winio.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define WINIO_HAS_PORTS 1
#else
#define WINIO_HAS_PORTS 0
#endif

namespace {

std::atomic<bool> g_granted{false};

bool SizeOk(uint8_t size) { return size == 1 || size == 2 || size == 4; }

}  // namespace

extern "C" {

DL_EXPORT int DL_STDCALL InitializeWinIo(void) {
#if WINIO_HAS_PORTS
    if (!g_granted.load()) g_granted = ioperm(0, 0x10000, 1) == 0;
#endif
    return g_granted.load() ? 1 : 0;
}

DL_EXPORT int DL_STDCALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    if (!value) return 0;
    *value = 0;
    if (!g_granted.load() || !SizeOk(size)) return 0;
#if WINIO_HAS_PORTS
    switch (size) {
        case 1: *value = inb(port); break;
        case 2: *value = inw(port); break;
        default: *value = inl(port); break;
    }
    return 1;
#else
    (void)port;
    return 0;
#endif
}

DL_EXPORT int DL_STDCALL SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    if (!g_granted.load() || !SizeOk(size)) return 0;
#if WINIO_HAS_PORTS
    switch (size) {
        case 1: outb(static_cast<unsigned char>(value), port); break;
        case 2: outw(static_cast<unsigned short>(value), port); break;
        default: outl(value, port); break;
    }
    return 1;
#else
    (void)port;
    (void)value;
    return 0;
#endif
}

}  // extern "C"
