// The networked Dravo DF models through libnorrat's exports, with a recording stand-in in
// libquorra's place: the calls libnorrat makes (arguments, capacity, time-out), the message boxes
// of the library's failures, the reply header of long replies and a NAK answered through the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/norrat_exports.h"

namespace {

constexpr int kAddress = 0x0A000005;  // 10.0.0.5

#if !DRAVO_PARTIAL
// The callbacks get no user data, so they copy what the library reports into these globals, which
// the tests read after Finish.
FPrnStatus g_status;
FPrnVatRates g_rates;
void DL_CDECL OnVat(FPrnVatRates* rates) { g_rates = *rates; }
void DL_CDECL OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
}
#endif

struct Fake {
    explicit Fake(void* h) : handle(h) {
        reset = reinterpret_cast<void (*)()>(dlsym(h, "QuorraFake_Reset"));
        queue = reinterpret_cast<void (*)(int, const unsigned char*, int)>(dlsym(h, "QuorraFake_Queue"));
        startResult = reinterpret_cast<void (*)(int)>(dlsym(h, "QuorraFake_StartResult"));
        count = reinterpret_cast<int (*)()>(dlsym(h, "QuorraFake_CallCount"));
        call = reinterpret_cast<const char* (*)(int)>(dlsym(h, "QuorraFake_Call"));
    }
    // Copies every recorded call text, in order, so a whole job's traffic can be compared with one
    // expected vector.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (int i = 0; i < count(); ++i) out.emplace_back(call(i));
        return out;
    }
    void* handle;
    void (*reset)();
    void (*queue)(int, const unsigned char*, int);
    void (*startResult)(int);
    int (*count)();
    const char* (*call)(int);
};

// Every frame call is recorded with capacity 1024 and time-out 5000, so Any("X") gives
// "qvAnyCommand(X,1024,5000)"; escape bytes appear in the record as written text such as \x1B.
const std::string kAny = ",1024,5000)";
std::string Any(const std::string& frame) { return "qvAnyCommand(" + frame + kAny; }
const std::string kRatesCall = Any("\\x1B\\x80LN\\x1B\\x83");

class DravoLibraryHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_NE(fakeHandle, nullptr) << dlerror();
        fake.reset();
        std::remove(m_boxes.c_str());
        setenv("DL_TEST_BOX_LOG", m_boxes.c_str(), 1);
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
        config = fprn_test::Config(268, kAddress);
        config.nConnection = 11;
    }
    ~DravoLibraryHost() override {
        if (handle) dlclose(handle);
        if (fakeHandle) dlclose(fakeHandle);
        unsetenv("DL_TEST_BOX_LOG");
        std::remove(m_boxes.c_str());
    }
    // A job that did not begin gives -1000; otherwise it polls every millisecond, and after 60
    // seconds it records a failure and keeps breaking the job until the library reports it done.
    int Finish(int begun) {
        if (begun != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return api.FPrnError();
    }
    std::string Boxes() const {
        std::ifstream in(m_boxes);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are built in declaration order, so both handles exist before api and fake take them;
    // SetUp stops the test if either load failed.
    void* handle = dlopen(NORRAT_FAKE_SO, RTLD_NOW | RTLD_LOCAL);
    void* fakeHandle = dlopen(QUORRA_FAKE_SO, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    Fake fake{fakeHandle};
    FPrnConfig config{};
    // The process id keeps box logs of test processes running at the same time apart.
    std::string m_boxes = "/tmp/dravo_library_boxes_" + std::to_string(getpid()) + ".txt";
};

#if !DRAVO_PARTIAL

TEST_F(DravoLibraryHost, OneSessionPerAddressAndEveryFrameThroughTheLibrary) {
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0);
    EXPECT_EQ(g_rates.dRate[0], 23.0);
    EXPECT_EQ(g_rates.dRate[6], -1.0);
    // The drawer job sends only its frame: the session opened by the VAT read is reused, with no
    // second qvStart4.
    ASSERT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"qvStart4(Norrat,10.0.0.5:6090)", kRatesCall,
                                                      Any("\\x1B\\x80X\\x01\\x01\\x01\\x1B\\x83")}));
    fake.reset();
    // A new address makes the library stop the open session before starting one at 10.0.0.6.
    config.nPort = 0x0A000006;
    ASSERT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"qvStop()", "qvStart4(Norrat,10.0.0.6:6090)",
                                                      Any("\\x1B\\x80X\\x01\\x01\\x01\\x1B\\x83")}));
    // A session that does not start is not kept: the next job tries again.
    fake.reset();
    fake.startResult(-2);
    config.nPort = 0x0A000007;
    // With qvStart4 failing the job does not begin and no frame is sent, yet the start is
    // recorded.
    EXPECT_NE(api.FPrnOpenDrawer(&config), 1);
    fake.startResult(0);
    ASSERT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(fake.Calls(),
              (std::vector<std::string>{"qvStop()", "qvStart4(Norrat,10.0.0.7:6090)", "qvStart4(Norrat,10.0.0.7:6090)",
                                        Any("\\x1B\\x80X\\x01\\x01\\x01\\x1B\\x83")}));
    EXPECT_EQ(Boxes(), "");
}

TEST_F(DravoLibraryHost, LibraryFailuresShowTheirMessage) {
    struct Case {
        int result;
        const char* text;
    };
    // Each result of the frame call fails the job with 999999; the five known codes also show a
    // box with their text, logged with " -> 1", while 7 shows none.
    const Case cases[] = {
        {1, "Function not implemented\n"},
        {-4, "connection function can't startin this moment\n"},
        {-3, "CONNECTION FUNCTION NOT IMPLEMENTED FOR THIS FISCAL PRINTER\n"},
        {-1, "Aplication error\n"},
        {-2, "incorrect call-out of funkcion\n"},
        {7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        std::remove(m_boxes.c_str());
        // With no reply bytes, the drawer frame gets only the result in c.result.
        fake.queue(c.result, nullptr, 0);
        EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 999999);
        EXPECT_EQ(Boxes(), c.text[0] ? std::string(c.text) + " -> 1\n" : std::string());
    }
}

TEST_F(DravoLibraryHost, LongRepliesAndANakThroughTheLibrary) {
    // A 300-byte identification reaches the parser behind the header ESC 'r' 1 45 (length / 255,
    // % 255), which counts 45 bytes: the first 11 are the identification.
    std::vector<unsigned char> id(300, 'x');
    for (int i = 0; i < 11; ++i) id[static_cast<std::size_t>(i)] = static_cast<unsigned char>('A' + i);
    // The 29 bytes queued are the whole text: 17 characters plus three 4-character groups.
    const std::string rates = std::string("N2300080005000000") + "????" + "????" + "====";
    const std::string version = "26;RO;FVA;2.04;";
    // Its first four digits reach szId[4] as "14:30".
    const std::string clock = "14301512263";
    fake.queue(0, id.data(), 300);
    fake.queue(0, reinterpret_cast<const unsigned char*>(rates.data()), 29);
    fake.queue(0, reinterpret_cast<const unsigned char*>(version.data()), static_cast<int>(version.size()));
    fake.queue(0, reinterpret_cast<const unsigned char*>(clock.data()), static_cast<int>(clock.size()));
    ASSERT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0);
    EXPECT_EQ(std::string(g_status.szId[1]), "ABCDEFGHIJK");
    EXPECT_EQ(std::string(g_status.szModel), version);
    EXPECT_EQ(std::string(g_status.szId[4]), "14:30");
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"qvStart4(Norrat,10.0.0.5:6090)", Any("\\x1B\\x80LP\\x1B\\x83"),
                                                      kRatesCall, Any("\\x1B+v"), Any("\\x1B\\x80LG\\x1B\\x83")}));
    fake.reset();

    // A NAK comes back as the one byte 0x15: the frame goes once more.
    const unsigned char nak = 0x15;
    fake.queue(0, &nak, 1);
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    const std::string drawer = Any("\\x1B\\x80X\\x01\\x01\\x01\\x1B\\x83");
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{drawer, drawer}));
}

#else

TEST_F(DravoLibraryHost, ALibraryWithoutOneOfTheSixIsNeverUsed) {
    EXPECT_NE(api.FPrnOpenDrawer(&config), 1);
    EXPECT_TRUE(fake.Calls().empty());
}

#endif

}  // namespace
