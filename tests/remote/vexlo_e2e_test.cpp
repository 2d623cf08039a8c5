// The server end to end: python3-impacket logs on with NTLM and calls R_Norrat as a remote workstation
// would; the server hands the calls to libnorrat (its test build with fast pauses, loaded with dlopen)
// on its device thread, and libnorrat prints on the Posnet simulator on a pseudo-terminal, where the
// frames are checked. The payment terminal is a scripted one in place of libtendra's exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/credential_store.h"
#include "platform/ui.h"
#include "remote/vexlo/device_libraries.h"
#include "remote/vexlo/vexlo_rpc.h"
#include "remote/vexlo/vexlo_server.h"
#include "sim/posnet/posnet_simulator.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"
#include "tests/remote/vexlo_fake_device.h"
#include "tests/support/posnet_sim_testing.h"
#include "tests/support/pty_peer.h"

namespace {

using dl::vexlo::ActivityLog;
using ::testing::Contains;
using ::testing::HasSubstr;

// Passed to the client as the last argument of every run and used to open PtyPeer, so both ends
// name the same port number.
constexpr int kCom = 7;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUser = "kasjer";
constexpr const char* kDomain = "SKLEP";
constexpr const char* kPassword = "Tajne-Haslo-1";

// Converts UTF-8 literals to CP1250 so they compare equal, byte for byte, with the CP1250 log
// texts. CP1250 uses one byte per character and UTF-8 uses at least one, so the output never needs
// more than in.size() bytes. For example, "ę" shrinks from two bytes to one.
std::string W(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // dstLeft is the unused tail of the buffer, so the resize keeps exactly the converted bytes.
    out.resize(out.size() - dstLeft);
    return out;
}

// A single python3 process started with --serve on first use and shared by every test through this
// static. Each Run hands it one argument list.
rpctest::ScriptPeer& Client() {
    static rpctest::ScriptPeer client({kPython, VEXLO_E2E_CLIENT, "--serve"});
    return client;
}

// Each test gets a fresh server, RPC listener, simulator, pseudo-terminal and fake terminal, built
// in this order by the constructor and torn down in the destructor.
class VexloEndToEnd : public ::testing::Test {
protected:
    VexloEndToEnd() {
        // The fake exports reach the terminal through this global; it is cleared again in the
        // destructor.
        vexlo_test::g_fake = &terminal;
        // Records every box text and answers with the box's default, so no dialog waits for input.
        // RemoteStop counts these boxes.
        dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& box) {
            std::lock_guard lock(mutex);
            boxes.push_back(box.text);
            return box.defaultAnswer;
        });
        // The account written under dir is the one the RPC settings below point at, so the
        // client's NTLM logon with kUser, kDomain and kPassword matches it.
        dl::rpc::CredentialStore::SetAccount(dir / "accounts", kUser, kDomain, kPassword);
        ServeWith(peer, printer);
        printer.SetVatRates({23, 8, 5, 0});

        // The real exports of both libraries are taken first; then only the Eft entries are
        // swapped for the fake ones. Fiscal calls still reach libnorrat, while payment calls reach
        // terminal.
        libraries = dl::vexlo::DeviceLibraries::LoadFiles(NORRAT_FAST_SO, TENDRA_SO);
        exports = libraries->Exports();
        const auto fake = vexlo_test::FakeExports();
        exports.EftDoTransaction = fake.EftDoTransaction;
        exports.EftIsDone = fake.EftIsDone;
        exports.EftError = fake.EftError;
        exports.EftErrMsg = fake.EftErrMsg;
        exports.EftGetTransactionResponse = fake.EftGetTransactionResponse;
        // CardTransaction expects these two responses, at indexes 0 and 3.
        terminal.eftResponses[0] = "AUTORYZACJA 123456";
        terminal.eftResponses[3] = "VISA ****1234";

        log.Enable();
        // Only Appended events are kept, collected under mutex because the sink may run while
        // Texts reads them.
        log.SetSink([this](ActivityLog::Event event, const std::string& text) {
            std::lock_guard lock(mutex);
            if (event == ActivityLog::Event::Appended) texts.push_back(text);
        });
        // The server is built after the Eft entries are swapped, so it is constructed with the
        // patched exports.
        server = std::make_shared<dl::vexlo::VexloServer>(exports, log);
        EXPECT_TRUE(server->CreateServices(this));
        server->InitReceiptLock();
        dl::vexlo::RpcSettings settings;
        settings.accounts = dir / "accounts";
        settings.listenAddress = "127.0.0.1";
        rpc = std::make_unique<dl::vexlo::VexloRpc>(server, settings);
        server->SetStopServer([this] { rpc->R_StopServer(); });
        // The listener is given "0". The port it actually listens on comes back from
        // WaitUntilListening, and WholeReceipt checks that it is nonzero.
        serving = std::thread([this] { rpc->StartRpcServer("0"); });
        port = rpc->WaitUntilListening();
    }
    // Stops the listener unless RemoteStop already did, then joins the serving thread before
    // services, rpc, server and libraries are released. Only after that are the peer's responder
    // and the global hooks cleared.
    ~VexloEndToEnd() override {
        if (!stopped) rpc->R_StopServer();
        serving.join();
        server->DeleteServices();
        rpc.reset();
        server.reset();
        libraries.reset();
        peer.SetResponder(nullptr);
        dl::platform::SetMessageBoxHandler(nullptr);
        vexlo_test::g_fake = nullptr;
    }

    std::string Run(const std::string& scenario, const std::string& level = "integrity") {
        const auto r =
            Client().Run({std::to_string(port), kUser, kPassword, kDomain, level, scenario, std::to_string(kCom)});
        std::cout << r.output;
        // On a nonzero exit, the failure shows the client output together with every printer
        // frame.
        EXPECT_EQ(r.exitCode, 0) << scenario << ":\n" << r.output << "\nframes:\n" << Describe(printer.Frames());
        return r.output;
    }

    // Returns a copy taken under the same lock the log sink uses.
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex);
        return texts;
    }

    rpctest::TempDir dir;
    // Members are destroyed in reverse order, so printer is destroyed after peer.
    sim::PosnetSimulator printer{1};  // outlives the peer's use of it
    PtyPeer peer{kCom};
    vexlo_test::FakeDevice terminal;
    std::unique_ptr<dl::vexlo::DeviceLibraries> libraries;
    dl::vexlo::DeviceExports exports;
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> boxes;
    ActivityLog log;
    std::shared_ptr<dl::vexlo::VexloServer> server;
    std::unique_ptr<dl::vexlo::VexloRpc> rpc;
    std::thread serving;
    std::uint16_t port = 0;
    bool stopped = false;
};

// Announce, open with two lines, poll, one more line, end, the error and its text; at packet integrity
// and at privacy.
TEST_F(VexloEndToEnd, WholeReceipt) {
    ASSERT_NE(port, 0);
    for (const char* level : {"integrity", "privacy"}) {
        SCOPED_TRACE(level);
        // Each packet level saves the frame count first; FramesSince then returns only the frames
        // that level's run produced.
        const std::uint64_t first = printer.FrameCount();
        const std::string output = Run("receipt", level);
        std::uint64_t cursor = first;
        const auto frames = printer.FramesSince(cursor);
        for (const auto& f : frames) EXPECT_TRUE(f.accepted) << Describe(frames);
        const sim::PosnetReceipt r = printer.LastReceipt();
        EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed) << Describe(frames);
        ASSERT_EQ(r.lines.size(), 3u) << Describe(frames);
        EXPECT_EQ(r.LinesTotal(), 2299);
        EXPECT_EQ(r.closedBy, "$e");
        EXPECT_THAT(output, HasSubstr("errmsg "));
    }
    // Two closed receipts: one per packet level.
    EXPECT_EQ(printer.ReceiptsClosed(), 2);
    const auto logged = Texts();
    EXPECT_THAT(logged, Contains(W("Wywołanie z modułu Sprzedaz R_Norrat v8.60.8\n")));
    EXPECT_THAT(logged, Contains(W("Rozpoczęcie drukowanie paragonu i pozycji.")));
    EXPECT_THAT(logged, Contains(W("Zakończenie drukowanie paragonu ...")));
    EXPECT_THAT(logged, Contains("?<FPrn"));
    // The receipt lock is free again once the receipt has ended.
    EXPECT_FALSE(server->Lock().Locked());
}

// The printer refuses the lines: the client reads the error, which frees the printer.
TEST_F(VexloEndToEnd, RefusedLineGivesTheErrorAndFreesThePrinter) {
    printer.Refuse("$h");
    const std::string output = Run("failed-receipt");
    EXPECT_THAT(output, HasSubstr("error "));
    EXPECT_THAT(Texts(), Contains("Reset flagi FPrnOpenBill"));
    EXPECT_FALSE(server->Lock().Locked());
}

// 300 lines in one call: the first 250 reach the library and the printer.
TEST_F(VexloEndToEnd, PrintBillOfThreeHundredLines) {
    Run("bill300");
    const sim::PosnetReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
    // Only 250 of the 300 lines reach the printer; the last one is "Pozycja 249".
    ASSERT_EQ(r.lines.size(), 250u);
    EXPECT_THAT(r.lines.back().data, HasSubstr("Pozycja 249"));
    EXPECT_TRUE(server->Lock().Open() && server->Lock().Closed());
}

TEST_F(VexloEndToEnd, TwoWorkstations) {
    Run("two-workstations");
    const auto logged = Texts();
    EXPECT_THAT(logged, Contains(W("Żądanie otwarcia szuflady zostało odrzucone.\n")));
    const std::string left = W("paragonu lub po upływie : ");
    // rfind with position 0 succeeds only when a logged text starts with left.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& t) { return t.rfind(left, 0) == 0; }));
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_TRUE(server->Lock().Locked());
}

TEST_F(VexloEndToEnd, StatusAndVatReads) {
    const std::string output = Run("reads");
    EXPECT_THAT(output, HasSubstr("vat rates 23 8 5 0 -3 -3 -1 -3\n"));
    EXPECT_THAT(output, HasSubstr("model "));
}

TEST_F(VexloEndToEnd, CardTransaction) {
    const std::string output = Run("card", "privacy");
    // Copies taken under the fake's lock: the server's device thread wrote them.
    const FPrnNoFiscRequest noFisc = terminal.Get(&vexlo_test::FakeDevice::noFisc);
    const FPrnConfig config = terminal.Get(&vexlo_test::FakeDevice::config);
    EXPECT_EQ(noFisc.nKind, 5);
    EXPECT_EQ(noFisc.dAmount, 42.50);
    EXPECT_STREQ(noFisc.szText1, "Paragon 17");
    EXPECT_EQ(config.nDeviceType, 902);
    const FPrnProgressFn progress = config.pfnProgress;  // a packed field: read by value
    EXPECT_NE(progress, nullptr);
    EXPECT_THAT(output, HasSubstr("eftmsg EFT OK\n"));
    EXPECT_THAT(output, HasSubstr("response 0 AUTORYZACJA 123456\n"));
    EXPECT_THAT(output, HasSubstr("response 3 VISA ****1234\n"));
    EXPECT_THAT(Texts(), Contains(W("Terminal płatniczy ...")));
}

// A remote stop ends listening; the caller's name is in the log.
TEST_F(VexloEndToEnd, RemoteStop) {
    const std::string output = Run("stop");
    stopped = true;
    EXPECT_THAT(output, HasSubstr("stopped"));
    EXPECT_THAT(Texts(), Contains(W("Zdalne zatrzymanie serwera przez SKLEP\\kasjer")));
    // The serving thread returns once listening has ended. It is replaced by an empty thread so
    // the destructor's join still has a joinable thread.
    serving.join();  // listening has ended
    serving = std::thread([] {});
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing listens on the port any more, so connect is expected to fail.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // The console's Stop after a remote stop finds nothing listening.
    rpc->R_StopServer();
    std::lock_guard lock(mutex);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], HasSubstr("(Stop (0))"));
}

}  // namespace
