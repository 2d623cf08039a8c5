// A stop that loses the race with the end of the last connection: the stop has taken the wake-up's
// descriptor, the last client leaves, the call threads see the stop and return, and the thread waiting
// in WaitUntilStopped ends the run, while the stop has still to write its wake-up. Whatever the process
// opens meanwhile must not receive those 8 bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/server.h"
#include "platform/unique_fd.h"
#include "support/test_client.h"
#include "support/test_interface.h"

namespace dl::rpc::detail {
// Defined by the server (server.cpp): runs a test's hook inside StopListening, between taking the
// wake-up's descriptor and writing to it.
void SetStopWakeUpHook(std::function<void()> hook);
}  // namespace dl::rpc::detail

namespace {

using namespace dl::rpc;
using namespace rpctest;
using dl::UniqueFd;

// The process's descriptors by number, with what each is ("anon_inode:[eventfd]", "socket:[…]", a path).
std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> result;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return result;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::stoi(entry->d_name);
        if (fd == own) continue;
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) result.emplace(fd, std::string(target, static_cast<std::size_t>(n)));
    }
    ::closedir(dir);
    return result;
}

// The descriptor of the given kind that is open now and was not in before; -1 unless exactly one.
int NewDescriptorOfKind(const std::map<int, std::string>& before, const std::string& kind) {
    int found = -1;
    for (const auto& [fd, what] : OpenDescriptors()) {
        const auto was = before.find(fd);
        if (what != kind || (was != before.end() && was->second == kind)) continue;
        if (found >= 0) return -1;
        found = fd;
    }
    return found;
}

bool Closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Waits for what another thread is bound to bring about; the limit only turns a broken server into a
// failure instead of a hang.
bool WaitFor(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Removes the hook however the test ends, before the server's destructor stops it once more.
struct HookGuard {
    explicit HookGuard(std::function<void()> hook) { detail::SetStopWakeUpHook(std::move(hook)); }
    ~HookGuard() { detail::SetStopWakeUpHook(nullptr); }
    HookGuard(const HookGuard&) = delete;
    HookGuard& operator=(const HookGuard&) = delete;
};

TEST(RpcServerStopRace, AStopNeverWritesIntoADescriptorTheRunClosedAndTheProcessReused) {
    const auto before = OpenDescriptors();
    ServerOptions options;
    options.listenAddress = "127.0.0.1";
    Server server(options);
    ASSERT_EQ(server.UseTcpEndpoint("0"), Status::Ok);
    ASSERT_EQ(server.RegisterInterface(MakeTestInterface()), Status::Ok);

    // A few runs: each one begins after a stop whose wake-up came after its threads had returned.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(server.Listen(), Status::Ok);
        const int epollFd = NewDescriptorOfKind(before, "anon_inode:[eventpoll]");
        const int timerFd = NewDescriptorOfKind(before, "anon_inode:[timerfd]");
        const int wakeFd = NewDescriptorOfKind(before, "anon_inode:[eventfd]");
        ASSERT_GE(epollFd, 0);
        ASSERT_GE(timerFd, 0);
        ASSERT_GE(wakeFd, 0);

        auto client = std::make_unique<TestClient>(server.Port());
        ASSERT_TRUE(client->BindTestInterface());  // the server has the connection now

        std::vector<UniqueFd> opened;  // files the process opened while the stop was held
        bool runEnded = false;
        HookGuard guard([&] {
            client->Close();  // the last connection ends: the call threads see the stop and return
            runEnded = WaitFor([&] { return Closed(epollFd) && Closed(timerFd); });
            if (!runEnded) return;
            // The run's descriptors are gone: files opened now take the lowest free numbers, the
            // wake-up's among them if it was closed with them.
            while (opened.size() < 64) {
                UniqueFd file(::memfd_create("reused", MFD_CLOEXEC));
                if (!file.Valid()) break;
                const int fd = file.Get();
                opened.push_back(std::move(file));
                if (fd >= wakeFd) break;
            }
        });

        std::thread serving([&] { server.WaitUntilStopped(); });
        EXPECT_EQ(server.StopListening(), Status::Ok);
        serving.join();
        ASSERT_TRUE(runEnded);
        ASSERT_FALSE(opened.empty());
        for (const auto& file : opened) {
            struct stat st {};
            ASSERT_EQ(::fstat(file.Get(), &st), 0);
            EXPECT_EQ(st.st_size, 0) << "the stop's wake-up went into descriptor " << file.Get();
        }
        EXPECT_EQ(server.StopListening(), Status::NotListening);
    }

    // Served again after all of that, and stopped the ordinary way.
    ASSERT_EQ(server.Listen(), Status::Ok);
    TestClient client(server.Port());
    ASSERT_TRUE(client.BindTestInterface());
    EXPECT_EQ(server.StopListening(), Status::Ok);
    server.WaitUntilStopped();
    EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
