// libwinio: the PC's I/O ports through the kernel's port permissions. InitializeWinIo only checks that
// the process holds the I/O privilege (CAP_SYS_RAWIO) and may make the call; the ports themselves are
// asked for when they are touched, by the thread that touches them (the kernel grants ports to one
// thread, not to the process) and only the bytes accessed. Without the privilege, or before any initialisation, every access does
// nothing and reads 0. Only x86 has port I/O; elsewhere the initialisation always fails.
#include "standin/winio/winio.h"

#include <atomic>

#include "standin/winio/port_access.h"

#if defined(__x86_64__) || defined(__i386__)
#include <errno.h>
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <unistd.h>
#define WINIO_HAS_PORTS 1
#else
#define WINIO_HAS_PORTS 0
#endif

namespace winio {

namespace {

class KernelPorts final : public PortAccess {
public:
    bool Privileged() override {
#if WINIO_HAS_PORTS
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0) return false;
        if (!(data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO))) return false;
        // The call itself may be barred (a container's system-call filter): a range past the last port
        // is refused as invalid by a kernel that takes the call, before any permission is looked at,
        // and grants or revokes nothing.
        errno = 0;
        return ioperm(0x10000, 1, 0) == -1 && errno == EINVAL;
#else
        return false;
#endif
    }
    bool Grant(std::uint16_t from, unsigned count) override {
#if WINIO_HAS_PORTS
        return ioperm(from, count, 1) == 0;
#else
        (void)from;
        (void)count;
        return false;
#endif
    }
    std::uint32_t In(std::uint16_t port, std::uint8_t size) override {
#if WINIO_HAS_PORTS
        switch (size) {
            case 1: return inb(port);
            case 2: return inw(port);
            default: return inl(port);
        }
#else
        (void)port;
        (void)size;
        return 0;
#endif
    }
    void Out(std::uint16_t port, std::uint32_t value, std::uint8_t size) override {
#if WINIO_HAS_PORTS
        switch (size) {
            case 1: outb(static_cast<unsigned char>(value), port); break;
            case 2: outw(static_cast<unsigned short>(value), port); break;
            default: outl(value, port); break;
        }
#else
        (void)port;
        (void)value;
        (void)size;
#endif
    }
};

KernelPorts g_kernelPorts;
std::atomic<PortAccess*> g_ports{&g_kernelPorts};

}  // namespace

PortAccess& Ports() { return *g_ports.load(std::memory_order_acquire); }
void SetPorts(PortAccess* ports) { g_ports.store(ports ? ports : &g_kernelPorts, std::memory_order_release); }

}  // namespace winio

namespace {

std::atomic<bool> g_initialised{false};

// The port ranges this thread was granted (a few: a drawer uses one or two ports). A thread that
// touches more ranges than it remembers asks again for the ones it forgot, which the kernel allows.
struct GrantedRange {
    std::uint16_t from;
    std::uint8_t count;
};
constexpr int kRemembered = 8;
thread_local GrantedRange t_granted[kRemembered];
thread_local int t_grantedCount = 0;

bool SizeOk(uint8_t size) { return size == 1 || size == 2 || size == 4; }

// Whether the calling thread may touch size bytes at the port, asking for them once.
bool ThreadMayUse(uint16_t port, uint8_t size) {
    if (!g_initialised.load() || !SizeOk(size) || port + unsigned{size} > 0x10000u) return false;
    for (int i = 0; i < t_grantedCount; ++i)
        if (t_granted[i].from <= port && port + unsigned{size} <= t_granted[i].from + unsigned{t_granted[i].count})
            return true;
    if (!winio::Ports().Grant(port, size)) return false;
    if (t_grantedCount < kRemembered) t_granted[t_grantedCount++] = GrantedRange{port, size};
    return true;
}

}  // namespace

extern "C" {

DL_EXPORT int DL_STDCALL InitializeWinIo(void) {
    if (!g_initialised.load()) g_initialised = winio::Ports().Privileged();
    return g_initialised.load() ? 1 : 0;
}

DL_EXPORT int DL_STDCALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    if (!value) return 0;
    *value = 0;
    if (!ThreadMayUse(port, size)) return 0;
    *value = winio::Ports().In(port, size);
    return 1;
}

DL_EXPORT int DL_STDCALL SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    if (!ThreadMayUse(port, size)) return 0;
    winio::Ports().Out(port, value, size);
    return 1;
}

}  // extern "C"
