// The PayTel protocol with a coding library that lacks a function (PAYTEL_CODER_WITHOUT_GETKEY) or
// with none at all: each built into a folder of its own, so that the library the protocol finds
// beside the program is the one under test, and run in a process of its own, since a process
// loads the library once and keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "eft/paytel/paytel_eft.h"
#include "platform/dynlib.h"
#include "tests/eft/paytel_terminal.h"
#include "tests/support/link_fixture.h"
#include "tests/support/test_clock.h"

using namespace paytel_test;

namespace {

[[maybe_unused]] std::string S(const CChrArr& c) { return MakeCString(c); }

[[maybe_unused]] void WaitInput(CPayTel_EFT& protocol, int n) {
    for (long i = 0; i < 5000000 && protocol.LinkInputCount() < n; ++i) std::this_thread::yield();
}

class PayTelWithoutCoder : public ::testing::Test {
protected:
    PayTelWithoutCoder() {
        link.Wire(protocol);
        link.Serve(terminal);
        terminal.Wire([this](const Bytes& b) { link.peer.Send(b); });
    }
    ~PayTelWithoutCoder() override {
        protocol.Close();
        link.peer.SetResponder(nullptr);
    }
    void Open(int variant) {
        ASSERT_EQ(protocol.OpenTcp(LinkOnTcp::kAddress, link.Port(), variant), 1);
        ASSERT_TRUE(link.peer.WaitConnected());
    }

    ScopedTestClock clock{TestClock::kRealSteps};
    Terminal terminal;
    LinkOnTcp link;
    CPayTel_EFT protocol;
};

#ifdef PAYTEL_CODER_WITHOUT_GETKEY

TEST_F(PayTelWithoutCoder, ALibraryLackingAFunctionFailsTheLoadEveryTime) {
    EXPECT_EQ(protocol.LoadCoder(), 0);
    EXPECT_EQ(protocol.LoadCoder(), 0);  // bound again while unbound, and again it fails
    EXPECT_FALSE(CPayTel_EFT::CoderBound());
    // Nothing coded goes out: no function of the library is called.
    Open(PAYTEL_VARIANT_PAYTEL);
    EXPECT_EQ(protocol.SendSale(12.34, 0), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_TRUE(terminal.Frames().empty());
}

#else

TEST_F(PayTelWithoutCoder, NoLibraryIsNoErrorAndItcardWorks) {
    if (std::filesystem::exists(std::string(dl::platform::DynLib::InstallFolder()) + "/" + CPayTel_EFT::kCoderFile))
        GTEST_SKIP() << "a coder is installed on this machine";
    EXPECT_EQ(protocol.LoadCoder(), 1);
    EXPECT_EQ(protocol.LoadCoder(), 1);
    EXPECT_FALSE(CPayTel_EFT::CoderBound());
    Open(PAYTEL_VARIANT_ITCARD);
    terminal.Reply(std::string(1, kAck));
    EXPECT_EQ(protocol.SendTransaction(12.34, 0), 1);
    ASSERT_EQ(terminal.Frames().size(), 1u);
    EXPECT_NE(terminal.Frames()[0][1], kEsc);
}

TEST_F(PayTelWithoutCoder, CodedRequestsFailWithoutWritingAndUseTheirNumber) {
    ASSERT_EQ(protocol.LoadCoder(), 1);
    Open(PAYTEL_VARIANT_PAYTEL);
    EXPECT_EQ(protocol.SendTransaction(12.34, 0), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    int busy = 0;
    CChrArr identifier;
    EXPECT_EQ(protocol.QueryStatus(busy, identifier, true), 0);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(protocol.m_nSequence, 2);
    EXPECT_TRUE(terminal.Frames().empty());
    // A plain query still goes.
    terminal.Reply(kAck + Frame(Payload({"000003", "T2", "a", "b", "c", "ID"})));
    EXPECT_EQ(protocol.QueryStatus(busy, identifier, false), 1);
    EXPECT_EQ(S(identifier), "ID");
}

TEST_F(PayTelWithoutCoder, ACodedPayloadIsAcknowledgedAndNotRead) {
    ASSERT_EQ(protocol.LoadCoder(), 1);
    Open(PAYTEL_VARIANT_PAYTEL);
    const std::string frame = Frame(std::string(1, kEsc) + Encode(Payload({"000001", "S2", "0"})));
    link.peer.Send(B(frame));
    WaitInput(protocol, static_cast<int>(frame.size()));
    CChrArr payload;
    EXPECT_EQ(protocol.ReceiveFrame(payload), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(S(payload), "");
    ASSERT_TRUE(link.peer.WaitReceived(1));
    EXPECT_EQ(terminal.Controls(), std::string(1, kAck));
}

TEST_F(PayTelWithoutCoder, PairingSendsEmptyDerivedKeys) {
    ASSERT_EQ(protocol.LoadCoder(), 1);
    Open(PAYTEL_VARIANT_PAYTEL);
    terminal.Reply(kAck + Frame(Payload({"000001", "B2", "a", "b", "c", "d", "0", "KLUCZ", "123456"})));
    terminal.Reply(kAck + Frame(Payload({"000002", "B4", "0"})));
    EXPECT_EQ(protocol.Pair(), 1);
    ASSERT_EQ(terminal.PlainPayloads().size(), 2u);
    EXPECT_EQ(terminal.PlainPayloads()[1], Payload({"000002", "B3", "", ""}));
}

#endif

}  // namespace
