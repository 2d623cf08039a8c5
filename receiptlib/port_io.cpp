#include "receiptlib/port_io.h"

#include "platform/dynlib.h"
#include "receiptlib/call_log.h"

namespace quorra {

namespace {

constexpr const char* kLibraryFile = "libwinio.so";

}  // namespace

QvPortIo& QvPortIo::Instance() {
    static QvPortIo io;
    return io;
}

void QvPortIo::Bind() {
    if (m_bound) return;
    m_bound = true;
    using dl::platform::DynLib;
    static const int anchor = 0;
    try {
        // Never unloaded: the entry points stay bound for the process.
        const DynLib library = DynLib::OpenBeside(&anchor, kLibraryFile, DynLib::Unload::Never);
        decltype(m_init) init = nullptr;
        decltype(m_get) get = nullptr;
        decltype(m_set) set = nullptr;
        library.Bind("InitializeWinIo", init);
        library.Bind("GetPortVal", get);
        library.Bind("SetPortVal", set);
        m_init = init;
        m_get = get;
        m_set = set;
    } catch (const dl::platform::DynLibError& e) {
        // A missing library or entry point leaves the port drawers silent.
        QvLog::Instance().Note(e.what());
        return;
    }
    // Its answer is not needed: without the I/O privilege the library itself reads 0 and writes nothing.
    m_init();
    QvLog::Instance().Note("WinIO initialized");
}

std::uint32_t QvPortIo::Read(std::uint16_t port, int size) {
    std::uint32_t value = 0;
    if (m_get) m_get(port, &value, static_cast<std::uint8_t>(size));
    return value;
}

void QvPortIo::Write(std::uint16_t port, std::uint32_t value, int size) {
    if (m_set) m_set(port, value, static_cast<std::uint8_t>(size));
}

}  // namespace quorra
