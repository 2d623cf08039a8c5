// The stand-in WinIo library as libquorra loads it: dlopen and the three names. Without the I/O
// privilege (the test never runs with it: touching real ports of the machine is no test) its
// initialisation fails, and before and after that every read gives 0 and every call answers 0.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Init = int (*)();
using Get = int (*)(std::uint16_t, std::uint32_t*, std::uint8_t);
using Set = int (*)(std::uint16_t, std::uint32_t, std::uint8_t);

TEST(WinIoStandIn, WithoutThePrivilegeEveryAccessDoesNothingAndReadsZero) {
    void* library = dlopen(WINIO_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto init = reinterpret_cast<Init>(dlsym(library, "InitializeWinIo"));
    const auto get = reinterpret_cast<Get>(dlsym(library, "GetPortVal"));
    const auto set = reinterpret_cast<Set>(dlsym(library, "SetPortVal"));
    ASSERT_TRUE(init && get && set);

    // Before the initialisation: nothing, whatever the privilege.
    std::uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(get(0x48C, &value, 1), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(set(0x48F, 2, 1), 0);
    EXPECT_EQ(get(0x48C, nullptr, 1), 0) << "no value to read into";

    if (init() != 0) {
        dlclose(library);
        GTEST_SKIP() << "this process may use the I/O ports; their access is not tried";
    }
    for (const std::uint8_t size : {1, 2, 4, 3}) {
        SCOPED_TRACE(size);
        value = 0xFFFFFFFF;
        EXPECT_EQ(get(0x310, &value, size), 0);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(set(0x310, 0x40, size), 0);
    }
    dlclose(library);
}

// The port grant, with a seam in place of the kernel's: the initialisation asks for no port; each
// thread asks once for exactly the bytes it touches, when it first touches them; a refused grant leaves
// the access undone (read 0, answer 0) and is asked again next time.
TEST(WinIoStandIn, EachThreadAsksOnceForThePortsItTouches) {
    void* library = dlopen(WINIO_SEAM_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto init = reinterpret_cast<Init>(dlsym(library, "InitializeWinIo"));
    const auto get = reinterpret_cast<Get>(dlsym(library, "GetPortVal"));
    const auto set = reinterpret_cast<Set>(dlsym(library, "SetPortVal"));
    const auto reset = reinterpret_cast<void (*)()>(dlsym(library, "WinIoSeam_Reset"));
    const auto refuse = reinterpret_cast<void (*)(std::uint16_t)>(dlsym(library, "WinIoSeam_Refuse"));
    const auto grantCount = reinterpret_cast<int (*)()>(dlsym(library, "WinIoSeam_GrantCount"));
    const auto grantAt =
        reinterpret_cast<int (*)(int, long*, std::uint16_t*, unsigned*)>(dlsym(library, "WinIoSeam_Grant"));
    ASSERT_TRUE(init && get && set && reset && refuse && grantCount && grantAt);
    reset();

    // Before the initialisation nothing is asked.
    std::uint32_t value = 0xFFFFFFFF;
    std::thread([&] { EXPECT_EQ(get(0x48C, &value, 1), 0); }).join();
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(grantCount(), 0);

    EXPECT_EQ(init(), 1);
    EXPECT_EQ(grantCount(), 0) << "the initialisation asks for no port";

    using Grant = std::tuple<long, std::uint16_t, unsigned>;
    std::vector<Grant> expected;
    const auto self = [] { return static_cast<long>(syscall(SYS_gettid)); };
    // The drawers' accesses (a TEC A20 pulse and sensor, a BEETLE's 4-byte port) from the thread that
    // initialised and from two others.
    std::uint32_t beetle = 0, sensor = 0xFF;
    std::thread first([&] {
        const long me = self();
        EXPECT_EQ(set(0x310, 0x40, 4), 1);
        EXPECT_EQ(get(0x310, &beetle, 4), 1);
        EXPECT_EQ(set(0x48D, 0x10, 1), 1);
        EXPECT_EQ(set(0x48D, 0x02, 1), 1);
        EXPECT_EQ(get(0x48D, &value, 1), 1);
        expected.insert(expected.end(), {Grant{me, 0x310, 4}, Grant{me, 0x48D, 1}});
    });
    first.join();
    EXPECT_EQ(beetle, 0x40u);
    std::thread second([&] {
        const long me = self();
        EXPECT_EQ(get(0x48D, &value, 1), 1);
        EXPECT_EQ(get(0x48C, &sensor, 1), 1);
        EXPECT_EQ(get(0x48C, &sensor, 1), 1);
        // Two bytes from 0x48C reach past the byte granted: asked for again.
        EXPECT_EQ(get(0x48C, &sensor, 2), 1);
        EXPECT_EQ(get(0x48D, &value, 1), 1) << "within the two bytes granted";
        expected.insert(expected.end(), {Grant{me, 0x48D, 1}, Grant{me, 0x48C, 1}, Grant{me, 0x48C, 2}});
    });
    second.join();
    EXPECT_EQ(value, 0x02u) << "the first thread's write";

    // A refused port: the access does nothing, and the next one asks again.
    refuse(0x48F);
    std::thread third([&] {
        const long me = self();
        EXPECT_EQ(set(0x48F, 0, 1), 0);
        value = 0xFFFFFFFF;
        EXPECT_EQ(get(0x48F, &value, 1), 0);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(get(0x48F, &value, 3), 0) << "no such size, nothing asked";
        expected.insert(expected.end(), {Grant{me, 0x48F, 1}, Grant{me, 0x48F, 1}});
    });
    third.join();

    std::vector<Grant> asked;
    for (int i = 0; i < grantCount(); ++i) {
        long thread = 0;
        std::uint16_t from = 0;
        unsigned count = 0;
        ASSERT_EQ(grantAt(i, &thread, &from, &count), 1);
        asked.emplace_back(thread, from, count);
    }
    EXPECT_EQ(asked, expected);
    dlclose(library);
}

}  // namespace
