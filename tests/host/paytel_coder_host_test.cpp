// The PayTel and ITCARD terminals through libtendra's exports with the coding library that lacks
// TQX_PayTel_GetKey beside it (PAYTEL_CODER_WITHOUT_GETKEY) or with none: each against a test build
// of the library in a folder of its own, each in a process of its own (a process loads the coding
// library once and keeps it). With the complete library beside it, paytel_host_test runs the rest.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/paytel/paytel_simulator.h"
#include "tendra.h"
#include "tests/support/eft_exports.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kCom = 14;

class PayTelCoderHost : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(terminal.StartPty(error)) << error;
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), terminal.PtyPath().c_str(), 1);
        config = fprn_test::Config(GetParam() ? EFT_TERMINAL_ITCARD : EFT_TERMINAL_PAYTEL, kCom);
        ASSERT_EQ(api.Create(nullptr), 1);
    }
    void TearDown() override { EXPECT_EQ(terminal.Violations(), std::vector<std::string>{}); }
    ~PayTelCoderHost() override {
        if (handle) dlclose(handle);
        terminal.Stop();
    }
    int Sale() {
        const FPrnNoFiscRequest request = fprn_test::NoFisc(EFT_KIND_SALE, 5.00);
        if (api.DoTransaction(&config, &request) != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.IsDone() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!terminal.Settled() && std::chrono::steady_clock::now() < settle) std::this_thread::yield();
        return api.Error();
    }

    sim::PayTelSimulator terminal{GetParam()};
    void* handle = dlopen(TENDRA_EFT_SO, RTLD_NOW | RTLD_LOCAL);
    EftExports api{handle, true};
    FPrnConfig config{};
};

std::string Name(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Itcard" : "PayTel"; }

INSTANTIATE_TEST_SUITE_P(BothVariants, PayTelCoderHost, ::testing::Values(false, true), Name);

#ifdef PAYTEL_CODER_WITHOUT_GETKEY

TEST_P(PayTelCoderHost, ALibraryLackingAFunctionFailsEveryOpen) {
    EXPECT_EQ(Sale(), -1000);  // the job does not start
    EXPECT_EQ(api.Error(), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(terminal.Wire().empty());
}

#else

TEST_P(PayTelCoderHost, WithoutTheLibraryPayTelRunsPlain) {
    if (GetParam()) {
        // ITCARD needs no coder.
        EXPECT_EQ(Sale(), 0);
        EXPECT_EQ(terminal.Transactions().size(), 1u);
        return;
    }
    // The PayTel sale must go coded: it fails with nothing written in its place.
    EXPECT_EQ(Sale(), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(terminal.Transactions().empty());
    const std::vector<std::string> wire = terminal.Wire();
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const std::string& w) { return w.rfind("P:S1", 0) == 0; }), 0);
    // Plain queries still work.
    EXPECT_GE(std::count(wire.begin(), wire.end(), "P:T1"), 2);
}

#endif

}  // namespace
