// The stand-in WinIo library as libquorra loads it: dlopen and the three names. Without the I/O
// privilege (the test never runs with it: touching real ports of the machine is no test) its
// initialisation fails, and before and after that every read gives 0 and every call answers 0.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
