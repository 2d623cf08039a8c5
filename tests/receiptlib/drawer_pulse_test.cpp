// The pulse of the PC-port drawers on the test clock: the two writes of kinds 7 and 9 lie the
// "DrawerOpenTime" setting apart. The recording port library sits beside this program, where the
// library code linked into it looks first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiptlib/cash_drawer.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "test_clock.h"
#include "winio_fake.h"

namespace {

using namespace quorra;

// These are the test clock's milliseconds, handed to the fake port library as its time source so
// its call stamps match the expected times.
std::uint64_t Now() { return dl::platform::CurrentClock().NowMs(); }

TEST(DrawerPulse, PortDrawersWaitTheOpenTimeBetweenTheirWrites) {
    ScopedTestClock clock;
    QvSession& s = Session();
    s.ready = true;
    s.settingsLoaded = true;
    s.settings.drawerOpenTime = 700;
    ASSERT_EQ(QvDefDrawer(7, 0), 0);
    // The fake's functions are looked up by name. Its record is the one the library's port writes
    // go into, as the count of 1 after defining the drawer shows.
    void* fake = dlopen(WINIO_FAKE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    const auto setTime = reinterpret_cast<decltype(&WinIoFake_SetTimeSource)>(dlsym(fake, "WinIoFake_SetTimeSource"));
    const auto reset = reinterpret_cast<decltype(&WinIoFake_Reset)>(dlsym(fake, "WinIoFake_Reset"));
    const auto count = reinterpret_cast<decltype(&WinIoFake_CallCount)>(dlsym(fake, "WinIoFake_CallCount"));
    const auto call = reinterpret_cast<decltype(&WinIoFake_Call)>(dlsym(fake, "WinIoFake_Call"));
    ASSERT_EQ(count(), 1) << "the library beside the program was bound";
    const auto take = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < count(); ++i) out.emplace_back(call(i));
        reset();
        return out;
    };
    // Reset drops that earlier call, so each take sees only the calls of the pulse it follows.
    reset();
    setTime(Now);
    const std::string t0 = std::to_string(Now());
    const std::string t1 = std::to_string(Now() + 700);
    // Kind 7 writes 0 and then 2 to port 0x48F, the second write coming drawerOpenTime, 700 ms,
    // after the first.
    ASSERT_EQ(QvDrawerOpen(), 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"SetPortVal(0x48F,0x0,1) @" + t0, "SetPortVal(0x48F,0x2,1) @" + t1}));

    ASSERT_EQ(QvDefDrawer(9, 0), 0);
    const std::string t2 = std::to_string(Now() + 700);
    ASSERT_EQ(QvDrawerOpen(), 0);
    const auto calls = take();
    // Kind 9 makes four calls, and only the last is checked: port 0x48D, 700 ms after the reading
    // taken for t2.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3], "SetPortVal(0x48D,0x2,1) @" + t2);
    // The time source is cleared before the fake is unloaded, and the session is left not ready
    // for later tests.
    setTime(nullptr);
    dlclose(fake);
    s.ready = false;
}

}  // namespace
