// Drives the built libraries as an ERP host does: load with dlopen, call only the C exports, poll
// FPrnIsDone, read FPrnError and FPrnErrMsg. Each test runs in a process of its own, so every test
// sees freshly loaded libraries.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "norrat.h"
#include "tendra.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"

using ::testing::ElementsAre;

namespace {

// Windows-1250 bytes, spelled out so that the expectation does not share the library's converter.
const std::string kNoObject = "Failed to create OLE ECR Control";
const std::string kUnspecified =
    "Nieokre\x9Clony b\xB3\xB9"
    "d";
// What libnorrat's default device object, the Elzab FP-600 driver, says for code 0.
const std::string kElzabNoError = "System kas fiskalnych - Tovaq v1.0";
const std::string kUserBreak = "Transmisja przerwana przez u\xBFytkownika";
const std::string kTitleItems = "Drukowanie pozycji";
const std::string kPleaseWait = "Prosz\xEA czeka\xE6...";

// Owns one dlopen handle for the test's lifetime and closes it on destruction. RTLD_NOW resolves
// every symbol at load, so a missing dependency fails here rather than at a later call. RTLD_LOCAL
// keeps this library's symbols from serving libraries loaded later.
class Library {
public:
    explicit Library(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        // A failed load is recorded but does not stop the test; the handle stays null and every
        // Get then returns nullptr with a failure of its own.
        if (!m_handle) ADD_FAILURE() << dlerror();
    }
    ~Library() {
        if (m_handle) dlclose(m_handle);
    }
    template <class F>
    F* Get(const char* name) const {
        void* sym = m_handle ? dlsym(m_handle, name) : nullptr;
        if (!sym) ADD_FAILURE() << "missing export " << name;
        return reinterpret_cast<F*>(sym);
    }

private:
    void* m_handle;
};

// Declares a local with the export's own name and the type of the header's declaration, so the
// local shadows ::name and every call in the test goes through the dlsym pointer. For example,
// BIND(lib, FPrnError) becomes auto* FPrnError = lib.Get<decltype(::FPrnError)>("FPrnError").
#define BIND(lib, name) auto* name = (lib).Get<decltype(::name)>(#name)

// A configuration whose device-id words script the fake device.
FPrnConfig Config(int type, const char* script = "") {
    // Every configuration carries ProgressRecorder::Callback as its progress function; the
    // fake-device tests read the notices back from their recorder.
    return fprn_test::Config(type, 1, script, &ProgressRecorder::Callback);
}

// Checks IsDone every 2 ms for at most 20 s. ASSERT_LT in a void helper returns only from Poll, so
// after a timeout the calling test goes on with a failure recorded.
template <class IsDone>
void Poll(IsDone* isDone) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!isDone()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "job did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Before FPrnCreate the calls reach a default object, and reading it changes it. The first
// FPrnErrMsg gives kNoObject; after FPrnError has reported 999999, the same call gives
// kUnspecified.
TEST(NorratHost, ErrorTextsBeforeAndAfterCreate) {
    Library lib(NORRAT_SO);
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnError);
    BIND(lib, FPrnErrMsg);
    BIND(lib, FPrnDelete);
    EXPECT_EQ(FPrnErrMsg(), kNoObject);
    EXPECT_EQ(FPrnError(), 999999);
    EXPECT_EQ(FPrnErrMsg(), kUnspecified);
    EXPECT_EQ(FPrnCreate(nullptr), 1);
    EXPECT_EQ(FPrnError(), 999999);  // the default object keeps what it was told before
    EXPECT_EQ(FPrnDelete(), 1);
}

TEST(NorratHost, CreateFirstGivesNoError) {
    Library lib(NORRAT_SO);
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnError);
    BIND(lib, FPrnErrMsg);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    EXPECT_EQ(FPrnError(), 0);
    EXPECT_EQ(FPrnErrMsg(), kElzabNoError);
}

// Each of these types is refused at the start: the call returns 0, IsDone is already 1 and the
// code is 999999. Type 905 is refused through EftDoTransaction as well, and the response slot
// stays empty.
TEST(NorratHost, DeviceTypesWithoutADriverAreRefused) {
    Library lib(NORRAT_SO);
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnOpenBill);
    BIND(lib, FPrnReadVAT);
    BIND(lib, FPrnIsDone);
    BIND(lib, FPrnError);
    BIND(lib, EftDoTransaction);
    BIND(lib, EftGetTransactionResponse);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    FPrnBillHeader header{};
    FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 0);
    for (int type : {225, 256, 100, 905}) {
        SCOPED_TRACE(type);
        const FPrnConfig c = Config(type);
        EXPECT_EQ(FPrnOpenBill(&c, nullptr, 0, &header), 0);
        EXPECT_EQ(FPrnReadVAT(&c, nullptr), 0);
        EXPECT_EQ(FPrnIsDone(), 1);
        EXPECT_EQ(FPrnError(), 999999);
    }
    const FPrnConfig itcard = Config(905);  // libtendra's alone
    EXPECT_EQ(EftDoTransaction(&itcard, &sale), 0);
    EXPECT_EQ(FPrnError(), 999999);
    EXPECT_STREQ(EftGetTransactionResponse(1), "");
}

// FPrnBreakJob returns 1 only while a job is pending. Before any job it gives 0; after FPrnPgmVAT
// it gives 1, and a second job is refused meanwhile. Once FPrnIsDone has reported 1, it gives 0
// again.
TEST(NorratHost, BusyRefusalAndBreakResults) {
    Library lib(NORRAT_SO);
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnPgmVAT);
    BIND(lib, FPrnReadStatus);
    BIND(lib, FPrnOpenDrawer);
    BIND(lib, FPrnBreakJob);
    BIND(lib, FPrnIsDone);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    const FPrnConfig c = Config(200);
    EXPECT_EQ(FPrnBreakJob(), 0);
    EXPECT_EQ(FPrnPgmVAT(&c), 0);  // takes the configuration: busy until polled
    EXPECT_EQ(FPrnBreakJob(), 1);
    EXPECT_EQ(FPrnOpenDrawer(&c), 0);
    EXPECT_EQ(FPrnIsDone(), 1);
    EXPECT_EQ(FPrnBreakJob(), 0);
    EXPECT_EQ(FPrnReadStatus(&c, nullptr), 0);
    EXPECT_EQ(FPrnBreakJob(), 1);
    EXPECT_EQ(FPrnIsDone(), 1);
    EXPECT_EQ(FPrnPgmVAT(nullptr), 0);  // a missing record sets nothing
    EXPECT_EQ(FPrnBreakJob(), 0);
}

// Printer type 200 is refused by both EftReadStatus and EftDoTransaction, and terminal type 906 by
// EftReport. Each refusal leaves 999999.
TEST(TendraHost, ServesOnlyTerminalTypes) {
    Library lib(TENDRA_SO);
    BIND(lib, EftCreate);
    BIND(lib, EftReadStatus);
    BIND(lib, EftReport);
    BIND(lib, EftDoTransaction);
    BIND(lib, EftIsDone);
    BIND(lib, EftError);
    BIND(lib, EftErrMsg);
    BIND(lib, EftGetTransactionResponse);
    BIND(lib, EftDelete);
    EXPECT_STREQ(EftGetTransactionResponse(2), "");  // no object yet: the default one, emptied
    EXPECT_EQ(EftErrMsg(), kNoObject);
    ASSERT_EQ(EftCreate(nullptr), 1);
    FPrnReportRequest report{};
    FPrnNoFiscRequest sale{};
    const FPrnConfig printer = Config(200);
    EXPECT_EQ(EftReadStatus(&printer, [](FPrnStatus*, FPrnVatRates*) {}), 0);
    EXPECT_EQ(EftIsDone(), 1);
    EXPECT_EQ(EftError(), 999999);
    EXPECT_EQ(EftDoTransaction(&printer, &sale), 0);
    const FPrnConfig unknownTerminal = Config(906);
    EXPECT_EQ(EftReport(&unknownTerminal, &report), 0);  // no such terminal type
    EXPECT_EQ(EftError(), 999999);
    EXPECT_EQ(EftDelete(), 1);
}

// With both libraries loaded at once, a pending libnorrat job is breakable only there. libtendra
// reports no job to break and keeps code 0.
TEST(BothLibraries, KeepSeparateState) {
    Library norrat(NORRAT_SO);
    Library tendra(TENDRA_SO);
    BIND(norrat, FPrnCreate);
    BIND(norrat, FPrnPgmVAT);
    BIND(norrat, FPrnBreakJob);
    BIND(norrat, FPrnIsDone);
    BIND(tendra, EftCreate);
    BIND(tendra, EftBreakJob);
    BIND(tendra, EftIsDone);
    BIND(tendra, EftError);
    BIND(tendra, EftErrMsg);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    ASSERT_EQ(EftCreate(nullptr), 1);
    const FPrnConfig c = Config(200);
    EXPECT_EQ(FPrnPgmVAT(&c), 0);
    EXPECT_EQ(FPrnBreakJob(), 1);
    EXPECT_EQ(EftBreakJob(), 0);
    EXPECT_EQ(EftError(), 0);
    EXPECT_EQ(EftErrMsg(), kUnspecified);  // the Elavon service, libtendra's default, has no text for 0
    EXPECT_EQ(FPrnIsDone(), 1);
    EXPECT_EQ(EftIsDone(), 1);
}

// ---- whole jobs, on the host-test build whose type 200 and 900 reach a scripted device ----

class FakeDeviceHost : public ::testing::Test {
protected:
    Library lib{HOSTTEST_SO};
    ProgressRecorder progress;
};

// The first notice arrives on the calling thread and every later one on another thread. With two
// sale lines the codes run 1, 2, 4, 5, 5, 10, 11.
TEST_F(FakeDeviceHost, ReceiptWithProgressOnTheRightThreads) {
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnOpenBill);
    BIND(lib, FPrnEndBill);
    BIND(lib, FPrnIsDone);
    BIND(lib, FPrnError);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    const FPrnConfig c = Config(200);
    FPrnItem lines[2] = {fprn_test::Sale("Mleko", 23.0, 2.50), fprn_test::Sale("Chleb", 23.0, 2.50)};
    FPrnBillHeader header{};
    ASSERT_EQ(FPrnOpenBill(&c, lines, 2, &header), 1);
    Poll(FPrnIsDone);
    EXPECT_EQ(FPrnError(), 0);
    const auto n = progress.Notices();
    // ASSERT_THAT comes before the indexing of n[1] and n[2], so a shorter list stops the test
    // instead of reading past the end.
    ASSERT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 5, 5, 10, 11));
    EXPECT_EQ(n[1].text, kTitleItems);
    EXPECT_EQ(n[2].text, kPleaseWait);
    EXPECT_EQ(n[0].thread, std::this_thread::get_id());  // the link opens on the caller's thread
    for (std::size_t i = 1; i < n.size(); ++i) EXPECT_NE(n[i].thread, std::this_thread::get_id());

    progress.Clear();
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    ASSERT_EQ(FPrnEndBill(&c, &totals, &footer), 1);
    Poll(FPrnIsDone);
    EXPECT_EQ(FPrnError(), 0);
    // Ending the bill shows no code 5 notices, only the opening and closing codes.
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 10, 11));
}

// The "hold" script keeps the report running until it is broken. A second job on another
// configuration is refused meanwhile. The break ends the job with -7, kUserBreak and a last
// progress code of 11.
TEST_F(FakeDeviceHost, BusyWhileRunningAndUserBreak) {
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnReport);
    BIND(lib, FPrnOpenDrawer);
    BIND(lib, FPrnIsDone);
    BIND(lib, FPrnBreakJob);
    BIND(lib, FPrnError);
    BIND(lib, FPrnErrMsg);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    const FPrnConfig holding = Config(200, "hold");
    FPrnReportRequest report{};
    ASSERT_EQ(FPrnReport(&holding, &report), 1);
    EXPECT_EQ(FPrnIsDone(), 0);
    const FPrnConfig other = Config(200);
    EXPECT_EQ(FPrnOpenDrawer(&other), 0);
    EXPECT_EQ(FPrnBreakJob(), 1);
    Poll(FPrnIsDone);
    EXPECT_EQ(FPrnError(), -7);
    EXPECT_EQ(FPrnErrMsg(), kUserBreak);
    EXPECT_EQ(progress.Codes().back(), 11);
    EXPECT_EQ(FPrnBreakJob(), 0);
    ASSERT_EQ(FPrnOpenDrawer(&other), 1);  // the next job clears the break
    Poll(FPrnIsDone);
    EXPECT_EQ(FPrnError(), 0);
}

TEST_F(FakeDeviceHost, StatusCallbackArrivesOnTheWorker) {
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnReadStatus);
    BIND(lib, FPrnIsDone);
    BIND(lib, FPrnError);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    // The lambda has no captures, so that it converts to the plain function pointer the C export
    // takes; it can reach only statics, which is why these two are static.
    static std::thread::id seenOn;
    static char model[32];
    const FPrnConfig c = Config(200);
    ASSERT_EQ(FPrnReadStatus(&c,
                             [](FPrnStatus* s, FPrnVatRates*) {
                                 seenOn = std::this_thread::get_id();
                                 std::memcpy(model, s->szModel, sizeof model);
                             }),
              1);
    Poll(FPrnIsDone);
    EXPECT_EQ(FPrnError(), 0);
    EXPECT_STREQ(model, "FAKE-1");
    // The status callback ran on a thread other than the test's, the library's worker.
    EXPECT_NE(seenOn, std::this_thread::get_id());
}

// The "open-fail=-2" script makes opening fail before any job starts. The call returns 0, IsDone
// is 1 at once, and the device's own code -2 is reported.
TEST_F(FakeDeviceHost, FailedOpenAndCardTransaction) {
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnOpenDrawer);
    BIND(lib, FPrnIsDone);
    BIND(lib, FPrnError);
    BIND(lib, EftDoTransaction);
    BIND(lib, EftGetTransactionResponse);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    const FPrnConfig broken = Config(200, "open-fail=-2");
    EXPECT_EQ(FPrnOpenDrawer(&broken), 0);
    EXPECT_EQ(FPrnIsDone(), 1);
    EXPECT_EQ(FPrnError(), -2);
    EXPECT_THAT(progress.Codes(), ElementsAre(1, 8, 8));

    const FPrnConfig terminal = Config(900);
    FPrnNoFiscRequest sale = fprn_test::NoFisc(EFT_KIND_SALE, 0);
    sale.dAmount = 12.34;
    // This build serves the card terminal too. The card job is polled and read back with the FPrn
    // exports, and its responses at indexes 1 and 2 are the scripted "R0" and "R1".
    ASSERT_EQ(EftDoTransaction(&terminal, &sale), 1);
    Poll(FPrnIsDone);
    EXPECT_EQ(FPrnError(), 0);
    EXPECT_STREQ(EftGetTransactionResponse(1), "R0");
    EXPECT_STREQ(EftGetTransactionResponse(2), "R1");
}

// A host that reads the text first and the code second, in one expression whose order the compiler
// chooses: the code must not free the text the host is about to print.
TEST(NorratHost, ErrorTextOutlivesTheNextErrorCode) {
    Library lib(NORRAT_SO);
    BIND(lib, FPrnError);
    BIND(lib, FPrnErrMsg);
    ASSERT_EQ(FPrnError(), 999999);
    const char* text = FPrnErrMsg();
    // The text pointer is used only after a further FPrnError call, so a library that frees or
    // rewrites the text on each code query fails this comparison.
    EXPECT_EQ(FPrnError(), 999999);
    EXPECT_EQ(std::string(text), kUnspecified);
}

TEST_F(FakeDeviceHost, TwoThreadsStartingJobsAtOnceStartExactlyOne) {
    BIND(lib, FPrnCreate);
    BIND(lib, FPrnCancelBill);
    BIND(lib, FPrnOpenDrawer);
    BIND(lib, FPrnIsDone);
    BIND(lib, FPrnBreakJob);
    BIND(lib, FPrnError);
    ASSERT_EQ(FPrnCreate(nullptr), 1);
    const FPrnConfig holding = Config(200, "hold");
    // Each of the 100 rounds races two job starts on the same holding configuration, and exactly
    // one of them may report 1.
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> ready{0};
        std::atomic<int> started{0};
        auto start = [&](auto* job) {
            ++ready;
            // Both threads spin until both have arrived, so the two starts begin as close together
            // as possible.
            while (ready.load() < 2) {}
            started += job(&holding);
        };
        std::thread a(start, FPrnCancelBill);
        std::thread b(start, FPrnOpenDrawer);
        a.join();
        b.join();
        ASSERT_EQ(started.load(), 1) << "round " << round;
        // The winning job holds until broken. Breaking it and polling to -7 leaves the library
        // idle, so the next round starts from the same state.
        EXPECT_EQ(FPrnBreakJob(), 1);
        Poll(FPrnIsDone);
        EXPECT_EQ(FPrnError(), -7);
    }
}

}  // namespace
