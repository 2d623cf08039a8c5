// Linked only into a test build of libwinio: from the moment the library is loaded, its ports are a
// recording table in place of the kernel's. Every grant asked (thread, first port, count) is kept;
// writes store a value that reads give back. The process counts as privileged, and a port can be set
// to be refused. The test reads the record through the extra functions below.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "dl_abi.h"
#include "standin/winio/port_access.h"

namespace {

struct Grant {
    long thread;
    std::uint16_t from;
    unsigned count;
};

class RecordedPorts final : public winio::PortAccess {
public:
    bool Privileged() override { return true; }
    bool Grant(std::uint16_t from, unsigned count) override {
        std::lock_guard lock(m_mutex);
        m_grants.push_back({static_cast<long>(syscall(SYS_gettid)), from, count});
        return m_refused.count(from) == 0;
    }
    std::uint32_t In(std::uint16_t port, std::uint8_t) override {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(port);
        return it == m_values.end() ? 0 : it->second;
    }
    void Out(std::uint16_t port, std::uint32_t value, std::uint8_t) override {
        std::lock_guard lock(m_mutex);
        m_values[port] = value;
    }

    void Reset() {
        std::lock_guard lock(m_mutex);
        m_grants.clear();
        m_values.clear();
        m_refused.clear();
    }
    void Refuse(std::uint16_t port) {
        std::lock_guard lock(m_mutex);
        m_refused.insert(port);
    }
    int Count() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_grants.size());
    }
    bool At(int index, ::Grant& grant) {
        std::lock_guard lock(m_mutex);
        if (index < 0 || static_cast<std::size_t>(index) >= m_grants.size()) return false;
        grant = m_grants[static_cast<std::size_t>(index)];
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<::Grant> m_grants;
    std::map<std::uint16_t, std::uint32_t> m_values;
    std::set<std::uint16_t> m_refused;
};

struct InstalledWhileLoaded {
    InstalledWhileLoaded() { winio::SetPorts(&ports); }
    ~InstalledWhileLoaded() { winio::SetPorts(nullptr); }
    RecordedPorts ports;
};

InstalledWhileLoaded g_seam;

}  // namespace

extern "C" {

DL_EXPORT void WinIoSeam_Reset(void) { g_seam.ports.Reset(); }
// Grants of the port are refused from now on.
DL_EXPORT void WinIoSeam_Refuse(uint16_t port) { g_seam.ports.Refuse(port); }
DL_EXPORT int WinIoSeam_GrantCount(void) { return g_seam.ports.Count(); }
// Grant i (from 0): the asking thread's id, the first port and the count; 0 outside the record.
DL_EXPORT int WinIoSeam_Grant(int index, long* thread, uint16_t* from, unsigned* count) {
    Grant g{};
    if (!g_seam.ports.At(index, g)) return 0;
    if (thread) *thread = g.thread;
    if (from) *from = g.from;
    if (count) *count = g.count;
    return 1;
}

}  // extern "C"
