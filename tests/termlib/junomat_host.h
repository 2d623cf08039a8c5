// libjunomat as a host loads it (dlopen, the exports only), its daily log as a host would read it, and
// a session fixture with the simulated terminal: shared by the host tests of the library.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "junomat.h"
#include "platform/code_page.h"
#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "support/private_temp_folder.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::JunomatFault;
using sim::JunomatFrame;
using sim::JunomatUnitKind;

class Library {
public:
    explicit Library(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() { Unload(); }
    void Unload() {
        if (m_handle) dlclose(m_handle);
        m_handle = nullptr;
    }
    bool Loaded() const { return m_handle != nullptr; }
    void* Symbol(const char* name) const { return dlsym(m_handle, name); }
    template <class F>
    F* Get(const char* name) const {
        return reinterpret_cast<F*>(Symbol(name));
    }

private:
    void* m_handle;
};

#define BIND(lib, name) lib.Get<decltype(::name)>(#name)

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::u16string W(const JunomatWChar* text) { return std::u16string(text); }

inline SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<std::uint16_t>(y);
    t.wMonth = static_cast<std::uint16_t>(mo);
    t.wDay = static_cast<std::uint16_t>(d);
    t.wHour = static_cast<std::uint16_t>(h);
    t.wMinute = static_cast<std::uint16_t>(mi);
    t.wSecond = static_cast<std::uint16_t>(s);
    return t;
}

// One line of the daily log without its time stamp: "[CC] text" in UTF-8.
inline std::vector<std::string> LogLines(const std::string& folder) {
    std::vector<std::string> lines;
    DIR* dir = opendir((folder + "/log").c_str());
    if (!dir) return lines;
    std::vector<std::string> files;
    while (dirent* e = readdir(dir))
        if (std::string(e->d_name).rfind("JMLog_", 0) == 0) files.push_back(e->d_name);
    closedir(dir);
    for (const std::string& f : files) {
        std::ifstream in(folder + "/log/" + f, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(dl::platform::Cp1250ToUtf8(line.size() > 22 ? line.substr(22) : line));
        }
    }
    return lines;
}

inline std::vector<std::string> Events(const std::string& folder) {
    std::vector<std::string> events;
    for (const std::string& l : LogLines(folder))
        if (l.rfind("[I", 0) == 0 || l.rfind("[E", 0) == 0) events.push_back(l);
    return events;
}

inline bool HasLine(const std::string& folder, const std::string& text) {
    for (const std::string& l : LogLines(folder))
        if (l == text) return true;
    return false;
}

// Writes bytes to the file at path, opened with O_WRONLY | O_CREAT and flags (a new file by default),
// as another process or a person would leave it; mode: its permissions afterwards.
inline void WriteFile(const std::string& path, const std::string& bytes, int flags = O_EXCL, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    ASSERT_EQ(::fchmod(fd, mode), 0) << path;
    ::close(fd);
}

inline unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Answers of the applications as terminals send them, at one time (DF07).
inline const Bytes kWhen = {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30};

// A Payvora bill answer (53) and batch end (51).
inline JunomatFrame PvBill(const std::string& code, Bytes amount) {
    return {5,
            53,
            code,
            {{0xDF24, amount},
             {0xDF25, {0x01}},
             {0xDF27, {0x01}},
             {0xDF08, {0x05}},
             {0xDF23, B(" RRN5 ")},
             {0xDF03, {0x07}},
             {0xDF07, kWhen}}};
}
inline JunomatFrame PvFinal(const std::string& code) {
    return {5,
            51,
            code,
            {{0xDF30, {0x30, 0x00}},
             {0xDF31, {0x02}},
             {0xDF33, {0x02}},
             {0xDF29, {0x01}},
             {0xDF08, {0x05}},
             {0xDF23, B("RRN5")},
             {0xDF03, {0x08}},
             {0xDF07, kWhen}}};
}
// A Solvina batch's answer (51).
inline JunomatFrame BBFinal(const std::string& code) {
    return {8,
            51,
            code,
            {{0xDF30, {0x20, 0x00}},
             {0xDF31, {0x02}},
             {0xDF08, {0x08}},
             {0xDF23, B("RRN8")},
             {0xDF03, {0x09}},
             {0xDF07, kWhen},
             {0xDF32, {0x02}},
             {0xDF29, {0x02}}}};
}
// A loyalty transaction's final (51) of a type: 1 points added, 5 a card read.
inline JunomatFrame LoyFinal(const std::string& code, std::uint8_t type) {
    JunomatFrame f{7,
                   51,
                   code,
                   {{0xDF01, {type}},
                    {0xDF03, {0x11}},
                    {0xDF08, {0x07}},
                    {0xDF07, kWhen},
                    {0xDF12, {0x01, 0x00}},
                    {0xDF0E, {0x02, 0x50}},
                    {0xDF6B, B(";6274000011112222=2706")}}};
    if (type == 1 || type == 2) f.fields.push_back({0xDF02, {0x10, 0x00}});
    if (type == 4) f.fields.push_back({0xDF13, {0x02, 0x50}});
    return f;
}
// The frame with its STAN (DF03, packed decimal) replaced.
inline JunomatFrame WithStan(JunomatFrame frame, Bytes stan) {
    for (sim::JunomatField& field : frame.fields)
        if (field.tag == 0xDF03) field.value = stan;
    return frame;
}

// What a callback of the library was called with, one entry a call, for the test's thread: the
// callbacks run on the library's own thread.
template <class Entry>
struct CallbackLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> list;

    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= count; });
    }
    std::vector<Entry> Taken() {
        std::lock_guard lock(mutex);
        return list;
    }
    void Add(Entry entry) {
        std::lock_guard lock(mutex);
        list.push_back(std::move(entry));
        changed.notify_all();
    }
};

// What the phase callback was called with.
struct PhaseCalls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::tuple<int, int, std::string>> calls;

    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls.size() >= count; });
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // Waits for a call of the application with the phase among the calls from index `from` on.
    bool WaitForPhase(std::size_t from, int app, int phase) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] {
            for (std::size_t i = from; i < calls.size(); ++i)
                if (std::get<0>(calls[i]) == app && std::get<1>(calls[i]) == phase) return true;
            return false;
        });
    }
};
PhaseCalls* g_phases = nullptr;

void DL_STDCALL OnPhase(int32_t app, int32_t phase, const JunomatWChar* text) {
    std::lock_guard lock(g_phases->mutex);
    g_phases->calls.emplace_back(app, phase, dl::platform::Utf16ToUtf8(text));
    g_phases->changed.notify_all();
}

// The loopback net of the test program's UDP terminals: the programs run in parallel, each on a net
// of its own, since every terminal binds the same two ports.
#ifndef JUNOMAT_UDP_NET
#define JUNOMAT_UDP_NET "127.0.36."
#endif

constexpr const char16_t* kTid = u"12345678";
constexpr const char16_t* kSerial = u"interface=RS port=COM7  baud=9600 parity=N data=8 stop=1";
constexpr const char16_t* kUdp = u"interface=ETH comm_port=5010 broadcast_port=5000";

// libjunomat with fast waits, loaded for each test, and the simulated terminal.
class JunomatSession : public testing::Test {
protected:
    void SetUp() override {
        g_phases = &m_phases;
        ASSERT_TRUE(m_lib.Loaded()) << dlerror();
        m_folder = TestTempFolder() + "/store";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        m_folder16 = dl::platform::Utf8ToUtf16(m_folder);
    }
    void TearDown() override {
        if (m_lib.Loaded()) Close();
        m_lib.Unload();
        m_terminal.Stop();
        unsetenv("FPRN_COM7");
        unsetenv("JUNOMAT_HOST_ADDR");
        unsetenv("JUNOMAT_BROADCAST_ADDR");
        g_phases = nullptr;
    }
    void StartPty() {
        std::string error;
        ASSERT_TRUE(m_terminal.StartPty(error)) << error;
        setenv("FPRN_COM7", m_terminal.PtyPath().c_str(), 1);
    }
    void StartUdp() {
        static int next = 1;
        const int n = next++;
        const std::string terminal = JUNOMAT_UDP_NET + std::to_string(n);
        setenv("JUNOMAT_HOST_ADDR", (JUNOMAT_UDP_NET + std::to_string(100 + n)).c_str(), 1);
        setenv("JUNOMAT_BROADCAST_ADDR", terminal.c_str(), 1);
        std::string error;
        ASSERT_TRUE(m_terminal.StartUdp(error, terminal, 5010, 5000)) << error;
    }
    int Init(const char16_t* connection, const char16_t* tid = kTid, int timeout = 30, int log = 1) {
        return m_init(m_folder16.c_str(), connection, tid, OnPhase, timeout, log, 7);
    }
    // Waits until the terminal's frames have been taken by the library (its last frame acknowledged).
    void Sent() { ASSERT_TRUE(m_terminal.WaitSent(5s)); }
    std::vector<sim::JunomatUnit> Releases() const {
        std::vector<sim::JunomatUnit> units;
        for (auto& u : m_terminal.Frames())
            if (u.fromHost && u.kind == JunomatUnitKind::kRelease) units.push_back(u);
        return units;
    }

    // The host's frames of (app, op) as the terminal recorded them: those it accepted, or every one.
    std::vector<sim::JunomatUnit> Requests(int app, int op, bool acceptedOnly = true) const {
        std::vector<sim::JunomatUnit> units;
        for (auto& u : m_terminal.Frames())
            if (u.fromHost && u.kind == JunomatUnitKind::kFrame && (u.accepted || !acceptedOnly) && u.app == app &&
                u.op == op)
                units.push_back(u);
        return units;
    }
    // Lines of the log with the code ("[E3] ...").
    std::vector<std::string> Lines(const std::string& code) const {
        std::vector<std::string> lines;
        for (const std::string& l : LogLines(m_folder))
            if (l.rfind("[" + code + "]", 0) == 0) lines.push_back(l);
        return lines;
    }
    std::string LastLine(const std::string& code) const {
        const auto lines = Lines(code);
        return lines.empty() ? "" : lines.back();
    }
    // Waits until the messages sent so far went through the message-queue thread: a phase message of
    // the application goes after them and its callback comes last. A phase of an earlier message may
    // still come in meanwhile, so the wait is for a call of this application with this phase (1) from
    // here on, not for any call.
    void Drain(int app) {
        const std::size_t before = m_phases.Count();
        m_terminal.Send(JunomatFrame{app, 52, "01", {}});
        ASSERT_TRUE(m_phases.WaitForPhase(before, app, 1));
    }
    // What the sqlite3 program prints for a statement on the journal file.
    std::string Sqlite(const std::string& sql) const {
        const std::string command = "sqlite3 '" + m_folder + "/db/junomat.db' \"" + sql + "\" 2>&1";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        return out;
    }

    PhaseCalls m_phases;
    Library m_lib{JUNOMAT_FAST_SO};
    decltype(::Initialization)* m_init = BIND(m_lib, Initialization);
    decltype(::Close)* Close = BIND(m_lib, Close);
    decltype(::Synchronize)* Synchronize = BIND(m_lib, Synchronize);
    decltype(::ConnectionTest)* ConnectionTest = BIND(m_lib, ConnectionTest);
    decltype(::DsAppClose)* DsAppClose = BIND(m_lib, DsAppClose);
    sim::JunomatTerminalSimulator m_terminal{12345678};
    std::string m_folder;
    std::u16string m_folder16;
};

}  // namespace
