// libvarnox's exports in process against the register simulator on a pseudo-terminal, on a paced test
// clock: the link's pauses and quiet waits pass at once, but time stands still while bytes are on
// their way between link and register, and the test's own pauses wait for the link's time. So the
// recorded sequences do not depend on how fast the pseudo-terminal or the machine is.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datecs/comm_thread.h"
#include "datecs/datecs_keying.h"
#include "platform/host_window.h"
#include "platform/serial.h"
#include "platform/serial_tap.h"
#include "sim/datecs-register/datecs_register_simulator.h"
#include "tests/support/paced_test_clock.h"
#include "varnox.h"

namespace {

constexpr int kCom = 7;

tRecItem Item(int quantity, int price, int discount, int article, const char* name) {
    return tRecItem{VARNOX_REC_ITEM_SIZE, quantity, price, discount, article, name};
}

class VarnoxExports : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(reg.StartOnPty(error)) << error;
        setenv("FPRN_COM7", reg.PtyPath().c_str(), 1);
        setenv("VARNOX_TRACE", "", 1);
    }
    void TearDown() override {
        if (dtsInitialised()) dtsFree();
        reg.StopServing();
    }
    // The register the link talks to (the clock holds its time while bytes are under way to it).
    void Talk(sim::DatecsRegisterSimulator& r) {
        active = &r;
        setenv("FPRN_COM7", r.PtyPath().c_str(), 1);
    }
    // Starts the link, runs the calls, stops the link (which sends what is queued): the keys the
    // register got.
    std::string Keyed(const std::function<void()>& calls, int pumpMode = 0, std::uintptr_t target = 0,
                      sim::DatecsRegisterSimulator* on = nullptr) {
        sim::DatecsRegisterSimulator& r = on ? *on : reg;
        EXPECT_EQ(dtsInit(kCom, 9600, 2, target, pumpMode), 0);
        calls();
        EXPECT_EQ(dtsFree(), 0);
        Settle(r);
        EXPECT_EQ(r.Refusals(), std::vector<std::string>{});
        return r.KeyText();
    }
    // The last bytes the link wrote may still be on their way to the register: waits until it took
    // them all (a guard of two seconds against a hang, never a pause of the test).
    static void Settle(sim::DatecsRegisterSimulator& r) {
        for (int i = 0; i < 100 && !r.HostBytesTaken(); ++i)
            r.WaitForFrames(r.FrameCount() + 1, std::chrono::milliseconds(20));
    }

    sim::DatecsRegisterSimulator reg;
    std::atomic<sim::DatecsRegisterSimulator*> active{&reg};
    PacedTestClock clock{[this] { return active.load()->LineSettled(); }};
};

TEST_F(VarnoxExports, AnItemAsThePartKeysIt) {
    const tRecItem bread = Item(1500, 1250, -5000, 0, "Chleb");
    EXPECT_EQ(Keyed([&] { EXPECT_EQ(dtsAddRecItem(&bread), 0); }),
              "K94 K26 K49 K39 K25 K25 K16 K26 K38 K39 K25 K14 Chleb K39 K3 K93");
    EXPECT_EQ(reg.Sequences(), (std::vector<std::vector<std::string>>{
                                   {"quantity 1.500", "price 1250", "name Chleb", "discount 5"}}));
}

TEST_F(VarnoxExports, ReceiptSequences) {
    struct Case {
        const char* name;
        std::function<void()> calls;
        const char* keys;
    };
    const tRecItem bare = Item(0, 0, 0, 0, nullptr);
    const tRecItem worth4200 = Item(0, 4200, 0, 0, "A");
    const tRecItem worth100 = Item(0, 100, 0, 0, "B");
    const std::vector<Case> cases = {
        {"a bare item keys article 0", [&] { EXPECT_EQ(dtsAddRecItem(&bare), 0); }, "K94 K25 K88 K93"},
        {"payment type 1 keys K13 only", [&] { EXPECT_EQ(dtsEndRec(1, 0, 0, nullptr), 0); }, "K94 K13 K93"},
        {"paid more than the total: no second K13",
         [&] {
             EXPECT_EQ(dtsAddRecItem(&worth4200), 0);
             EXPECT_EQ(dtsEndRec(0, 5000, 0, nullptr), 0);
         },
         "K94 K27 K38 K25 K25 K14 A K93 K94 K39 K25 K25 K25 K85 K93"},
        {"paid less than the total: the second K13",
         [&] {
             EXPECT_EQ(dtsAddRecItem(&worth4200), 0);
             EXPECT_EQ(dtsEndRec(0, 4000, 0, nullptr), 0);
         },
         "K94 K27 K38 K25 K25 K14 A K93 K94 K27 K25 K25 K25 K85 K13 K93"},
        {"a total discount keys the subtotal in its own bracket",
         [&] {
             EXPECT_EQ(dtsAddRecItem(&worth100), 0);
             EXPECT_EQ(dtsTotalDiscount(-10000, 1), 0);
         },
         "K94 K26 K25 K25 K14 B K93 K94 K94 K86 K93 K26 K25 K3 K93"},
        {"after dtsSum only the amount discount",
         [&] {
             EXPECT_EQ(dtsSum(), 0);
             EXPECT_EQ(dtsTotalDiscount(-300, 0), 0);
         },
         "K94 K86 K93 K94 K50 K25 K25 KKKK K93"},
        {"abort voids every item, then closes",
         [&] {
             EXPECT_EQ(dtsAllRec(0, nullptr, 0, 0, 0, nullptr), 0);
             EXPECT_EQ(dtsAddRecItem(&bare), 0);
             EXPECT_EQ(dtsAddRecItem(&bare), 0);
             EXPECT_EQ(dtsAbortRec(), 0);
             EXPECT_EQ(dtsAbortRec(), 0);  // right after a receipt end: only the closing
         },
         "K94 K85 K93 K94 K25 K88 K93 K94 K25 K88 K93 K94 K02 K02 K94 K85 K93 K93 K94 K94 K85 K93 K93"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DatecsRegisterSimulator fresh;
        std::string error;
        ASSERT_TRUE(fresh.StartOnPty(error)) << error;
        Talk(fresh);
        EXPECT_EQ(Keyed(c.calls, 0, 0, &fresh), c.keys);
        Talk(reg);
    }
}

TEST_F(VarnoxExports, ChecksComeInTheirOrderAndQueueNothing) {
    tRecItem shortRecord = Item(0, 1, 0, 0, "X");
    shortRecord.size = 20;
    EXPECT_EQ(dtsAddRecItem(nullptr), 2);  // null before the guard
    EXPECT_EQ(dtsAddRecItem(&shortRecord), 1);  // the guard before the size
    EXPECT_EQ(dtsSum(), 1);
    EXPECT_EQ(dtsEndRec(2, 0, 0, nullptr), 2);
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const tRecItem negativeQuantity = Item(-1, 1, 0, 0, "X");
    const tRecItem negativePrice = Item(0, -1, 0, 0, "X");
    const tRecItem negativeArticle = Item(0, 1, 0, -1, nullptr);
    const tRecItem minDiscount = Item(0, 1, INT_MIN, 0, "X");
    const tRecItem lineFeed = Item(0, 1, 0, 0, "X\nK85");
    const tRecItem good = Item(0, 1, 0, 0, "X");
    const tRecItem mixed[2] = {good, lineFeed};
    const std::vector<Case> cases = {
        {"size 20", [&] { return dtsAddRecItem(&shortRecord); }},
        {"negative quantity", [&] { return dtsAddRecItem(&negativeQuantity); }},
        {"negative price", [&] { return dtsAddRecItem(&negativePrice); }},
        {"negative keyed article", [&] { return dtsAddRecItem(&negativeArticle); }},
        {"discount INT_MIN", [&] { return dtsAddRecItem(&minDiscount); }},
        {"name with a line feed", [&] { return dtsAddRecItem(&lineFeed); }},
        {"all records checked first", [&] { return dtsAllRec(2, mixed, 0, 0, 0, nullptr); }},
        {"null records", [&] { return dtsAllRec(1, nullptr, 0, 0, 0, nullptr); }},
        {"payment type 2", [&] { return dtsEndRec(2, 0, 0, nullptr); }},
        {"negative cash amount", [&] { return dtsEndRec(0, -1, 0, nullptr); }},
        {"positive total discount", [&] { return dtsTotalDiscount(1, 0); }},
        {"total discount INT_MIN", [&] { return dtsTotalDiscount(INT_MIN, 1); }},
    };
    EXPECT_EQ(Keyed([&] {
                  for (const Case& c : cases) {
                      EXPECT_EQ(c.call(), 2) << c.name;
                      EXPECT_TRUE(datecs::TheDatecsKeying().Link()->QueuedTexts().empty()) << c.name;
                  }
              }),
              "");
}

// A host fills the size with 24, the record's size on the 32-bit ABI, or with sizeof(tRecItem) of its
// own build (28 on 64-bit): both are keyed. Any other size is refused with 2 before anything is
// queued, and the register gets nothing. dtsAllRec keys records of either size.
TEST_F(VarnoxExports, RecordSizeOfEitherAbiIsKeyed) {
    struct Case {
        std::uint32_t size;
        int result;
        const char* keys;
    };
    const Case cases[] = {
        {24, 0, "K94 K26 K14 A K93"},
        {sizeof(tRecItem), 0, "K94 K26 K14 A K93"},
        {20, 2, ""},
        {32, 2, ""},
        {0, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        tRecItem item = Item(0, 1, 0, 0, "A");
        item.size = c.size;
        sim::DatecsRegisterSimulator fresh;
        std::string error;
        ASSERT_TRUE(fresh.StartOnPty(error)) << error;
        Talk(fresh);
        EXPECT_EQ(Keyed(
                      [&] {
                          EXPECT_EQ(dtsAddRecItem(&item), c.result);
                          if (c.result != 0) {
                              EXPECT_TRUE(datecs::TheDatecsKeying().Link()->QueuedTexts().empty());
                          }
                      },
                      0, 0, &fresh),
                  c.keys);
        Talk(reg);
    }
    tRecItem both[2] = {Item(0, 1, 0, 0, "A"), Item(0, 2, 0, 0, "B")};
    both[1].size = sizeof(tRecItem);
    EXPECT_EQ(Keyed([&] { EXPECT_EQ(dtsAllRec(2, both, 0, 0, 0, nullptr), 0); }), "K94 K26 K14 A K38 K14 B K85 K93");
}

TEST_F(VarnoxExports, InitChecksAndPortFailures) {
    EXPECT_EQ(dtsInit(kCom, 19200, 2, 0, 0), 2);
    EXPECT_EQ(dtsInit(kCom, 9600, kCom, 0, 0), 2);
    EXPECT_EQ(dtsInit(0, 9600, 2, 0, 0), 2);
    EXPECT_EQ(dtsInit(kCom, 9600, 2, 0, 2), 2);  // pump mode 2 without a callback
    setenv("FPRN_COM8", "/nonexistent/port", 1);
    EXPECT_EQ(dtsInit(8, 9600, 2, 0, 0), 5);
    {
        dl::platform::SerialPort holder;
        ASSERT_EQ(holder.Open(reg.PtyPath(), {}), dl::platform::SerialStatus::Ok);
        EXPECT_EQ(dtsInit(kCom, 9600, 2, 0, 0), 5);
    }
    reg.HostLine()->SetRefuseDtr(true);
    EXPECT_EQ(dtsInit(kCom, 9600, 2, 0, 0), 5);
    EXPECT_EQ(dtsInitialised(), 0);
    // Nothing stayed open: the port can be had.
    EXPECT_EQ(dl::platform::SerialPort::Probe(reg.PtyPath()), dl::platform::SerialStatus::Ok);
    reg.HostLine()->SetRefuseDtr(false);
    reg.HostLine()->ClearEvents();
    EXPECT_EQ(dtsInit(kCom, 0, 2, 0, 0), 0);
    EXPECT_EQ(dtsInit(kCom, 0, 2, 0, 0), 1);
    EXPECT_EQ(dtsInitialised(), -1);
    // 4800 baud, 8N1; RTS low from the open, DTR raised after the settings.
    EXPECT_EQ(reg.HostLine()->Events(), (std::vector<std::string>{"line 4800,N,8,1", "DTR off", "RTS off", "DTR on"}));
    EXPECT_EQ(dtsFree(), 0);
    EXPECT_EQ(dtsFree(), 1);
    EXPECT_EQ(dtsInitialised(), 0);
    EXPECT_EQ(dtsInit(kCom, 0, 2, 0, 0), 0);  // a new link after dtsFree
    EXPECT_EQ(dtsFree(), 0);
}

TEST_F(VarnoxExports, SilentRegisterTimesOut) {
    reg.SetFault(sim::DatecsFault::Silence);
    const tRecItem item = Item(0, 1, 0, 0, "X");
    const tRecItem second = Item(0, 2, 0, 0, "Y");
    const tRecItem both[2] = {item, second};
    EXPECT_EQ(dtsInit(kCom, 9600, 2, 0, 0), 0);
    const std::uint64_t before = clock.NowMs();
    EXPECT_EQ(dtsSum(), 4);
    EXPECT_GE(clock.NowMs() - before, 5000u);
    EXPECT_EQ(dtsAllRec(2, both, 0, 0, 0, nullptr), 4);  // stops at the first failure
    EXPECT_EQ(dtsFree(), 0);
    Settle(reg);
    const std::string keys = reg.KeyText();
    EXPECT_EQ(keys.find("Y"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("K85"), std::string::npos) << keys;
    EXPECT_EQ(keys.substr(0, 11), "K94 K86 K93") << keys;
}

TEST_F(VarnoxExports, NameDroppedWhileThePriceIsSent) {
    reg.SetFault(sim::DatecsFault::Silence);
    const tRecItem item = Item(INT_MAX, INT_MAX, 0, 0, "Name");
    // The long entries take seconds to send; the wait ends first and drops what is still queued.
    const std::string keys = Keyed([&] { EXPECT_EQ(dtsAddRecItem(&item), 4); });
    EXPECT_EQ(keys.substr(0, 3), "K94") << keys;
    EXPECT_EQ(keys.find("Name"), std::string::npos) << keys;
    EXPECT_EQ(keys.substr(keys.size() - 3), "K93") << keys;
}

TEST_F(VarnoxExports, AbortReportsItsClosingStepTimingOut) {
    // Each wait is released by the next answer: the item's and the void's get the two the register
    // gives, the closing payment's none.
    reg.SetFault(sim::DatecsFault::Answers, 2);
    const tRecItem item = Item(0, 1, 0, 0, "A");
    EXPECT_EQ(Keyed([&] {
                  EXPECT_EQ(dtsAddRecItem(&item), 0);
                  EXPECT_EQ(dtsAbortRec(), 4);
                  EXPECT_EQ(datecs::TheDatecsKeying().ItemCount(), 0);
                  EXPECT_EQ(dtsAbortRec(), 4);  // nothing to void: the closing alone, unanswered
              }),
              "K94 K26 K14 A K93 K94 K02 K94 K85 K93 K93 K94 K94 K85 K93 K93");
}

std::vector<std::string>* g_nested = nullptr;
int g_pumps = 0;
extern "C" void PumpCallback(unsigned message, uintptr_t wParam, intptr_t lParam) {
    ++g_pumps;
    if (message != 1025 || wParam != 0 || lParam != 0) g_nested->push_back("bad arguments");
    if (g_pumps == 1) {
        const tRecItem item = Item(0, 1, 0, 0, "X");
        g_nested->push_back(std::to_string(dtsSum()) + " " + std::to_string(dtsAddRecItem(&item)) + " " +
                            std::to_string(dtsFree()) + " " + std::to_string(dtsInit(kCom, 0, 2, 0, 0)));
    }
}

TEST_F(VarnoxExports, PumpModesAndNestedCalls) {
    std::vector<std::string> nested;
    g_nested = &nested;
    g_pumps = 0;
    EXPECT_EQ(Keyed([] { EXPECT_EQ(dtsSum(), 0); }, 2, reinterpret_cast<std::uintptr_t>(&PumpCallback)), "K94 K86 K93");
    EXPECT_EQ(nested, std::vector<std::string>{"3 3 3 3"});
    EXPECT_GE(g_pumps, 50);  // every 10 ms, also in the 500 ms after the answer

    int messages = 0;
    dl::platform::SetHostWindowHook([&](std::uintptr_t window, unsigned message, std::uintptr_t, std::intptr_t) {
        if (window == 0x1234 && message == 1025) ++messages;
    });
    reg.StopServing();
    std::string error;
    sim::DatecsRegisterSimulator second;
    ASSERT_TRUE(second.StartOnPty(error)) << error;
    Talk(second);
    EXPECT_EQ(dtsInit(kCom, 0, 2, 0x1234, 1), 0);
    EXPECT_EQ(dtsSum(), 0);
    EXPECT_EQ(dtsFree(), 0);
    active = &reg;
    dl::platform::SetHostWindowHook({});
    EXPECT_GE(messages, 50);
}

#ifdef VARNOX_SO
TEST_F(VarnoxExports, UnloadStopsTheLink) {
    void* lib = dlopen(VARNOX_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<int (*)(int, int, int, uintptr_t, int)>(dlsym(lib, "dtsInit"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(kCom, 9600, 2, 0, 0), 0);
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dl::platform::SerialPort::Probe(reg.PtyPath()), dl::platform::SerialStatus::Ok);
}
#endif

}  // namespace
