// The operations on the library's side of the exports, against the PED simulator: each waits for
// its answer as long as its own time-out says, and no exchange leaves a descriptor open. Addresses
// 127.0.0.30 to 127.0.0.39 belong to this program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "brisko.h"
#include "cardterm/ped_link.h"
#include "cardterm/ped_operations.h"
#include "cardterm/ped_settings.h"
#include "sim/ped/ped_simulator.h"
#include "sim/ped/test_certificates.h"
#include "tests/cardterm/silent_peer_clock.h"

namespace {

using sim::ped::PedAnswerScript;
using sim::ped::PedOperation;

// Counts the entries in /proc/self/fd, this process's open descriptors. Each call counts the same
// way, so only the difference between two counts matters.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every field is copied into a zero-initialised request, so each text ends in NUL. The amount is
// twelve digits.
ElavonTransactionRequest Sale() {
    ElavonTransactionRequest r{};
    std::strcpy(r.szRequestId, "07");
    std::strcpy(r.szAmount1, "000000001250");
    std::strcpy(r.szLabel1, "Zakupy");
    std::strcpy(r.szTransactionType, "0");
    return r;
}

// All four operations are scripted to silence, so each must end in ELAVON_NO_ANSWER. The
// silent-peer clock then shows exactly its own time-out: 600000 ms (ten minutes) for a
// transaction, 360000 ms (six minutes) for a settlement and 5000 ms for each of the other two.
TEST(PedOperations, EachWaitsItsOwnAnswerTimeOut) {
    // Counted before the simulator starts, so the closing count after Stop must come back to the
    // same number.
    const std::size_t descriptors = OpenDescriptors();
    sim::ped::PedSimulator ped;
    sim::ped::PedSimulatorConfig config;
    config.address = "127.0.0.30";
    std::string error;
    ASSERT_TRUE(ped.Start(config, error)) << error;
    PedAnswerScript silence;
    silence.reply = PedAnswerScript::Reply::kSilence;
    for (PedOperation op :
         {PedOperation::kTransaction, PedOperation::kLastTransaction, PedOperation::kSettlement, PedOperation::kState})
        ped.SetScript(op, silence);
    CPedSettings settings;
    ASSERT_EQ(settings.PedSetTerminalIpAddress("127.0.0.30"), 0);
    const ElavonTransactionRequest sale = Sale();
    auto transaction = std::make_unique<ElavonTransactionResult>();
    auto last = std::make_unique<ElavonLastTransaction>();
    auto settlement = std::make_unique<ElavonSettlementResult>();
    unsigned char state = 0;
    struct Case {
        const char* what;
        std::function<int()> run;
        std::uint64_t waitedMs;
    };
    const Case cases[] = {
        {"transaction",
         [&] { return PedDoTransaction(settings, reinterpret_cast<const char*>(&sale), transaction.get()); }, 600000},
        {"last transaction", [&] { return PedGetLastTransactionData(settings, last.get()); }, 5000},
        {"settlement", [&] { return PedDoSettlement(settings, "07", settlement.get()); }, 360000},
        {"state", [&] { return PedGetState(settings, &state); }, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock for each case starts WaitedMs at zero, so one operation's time-out is not
        // added to the next. Its destructor clears the global clock.
        ScopedSilentPeerClock clock;
        EXPECT_EQ(c.run(), ELAVON_NO_ANSWER);
        EXPECT_EQ(clock.WaitedMs(), c.waitedMs);
    }
    // Four operations, four requests in all reached the PED.
    EXPECT_EQ(ped.RequestCount(), 4u);
    ped.Stop();
    // Counted after Stop, so the simulator's sockets are gone and any extra descriptor belongs to
    // the library.
    EXPECT_EQ(OpenDescriptors(), descriptors) << "an exchange left a descriptor open";
}

// Every way out of an exchange, plain and TLS, closes what it opened. Descriptors are counted with
// no PED running, since the PED closes its side of a connection in its own time.
TEST(PedOperations, NoDescriptorOutlivesAnExchange) {
    // Made before the first count, so anything the folder holds open is in both counts.
    sim::ped::TestCertificateFolder certificates;
    ASSERT_TRUE(certificates.Ok()) << certificates.Error();
    const std::size_t before = OpenDescriptors();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        sim::ped::PedSimulator ped;
        sim::ped::PedSimulatorConfig config;
        // Each transport gets its own address and a simulator that is started and stopped within
        // its pass.
        config.address = tls ? "127.0.0.32" : "127.0.0.31";
        config.tls = tls;
        config.certificateFile = certificates.Files().ped;
        config.keyFile = certificates.Files().pedKey;
        std::string error;
        ASSERT_TRUE(ped.Start(config, error)) << error;
        // The root the library checks the PED's certificate against comes from ELAVON_ROOT_CERT,
        // set with overwrite. It is set in the plain pass too.
        setenv("ELAVON_ROOT_CERT", certificates.Files().root.c_str(), 1);
        CPedSettings settings;
        ASSERT_EQ(settings.PedSetTerminalIpAddress(config.address.c_str()), 0);
        ASSERT_EQ(settings.PedSetSslEnablement(tls ? 1 : 0), 0);
        const ElavonTransactionRequest sale = Sale();
        auto result = std::make_unique<ElavonTransactionResult>();
        const auto run = [&] { return PedDoTransaction(settings, reinterpret_cast<const char*>(&sale), result.get()); };
        using Reply = PedAnswerScript::Reply;
        // Each way the PED can end an exchange, paired with the code it must give: a normal
        // answer, a close and a reset.
        const std::pair<Reply, int> replies[] = {
            {Reply::kAnswer, ELAVON_OK}, {Reply::kClose, ELAVON_CLOSED_BY_PED}, {Reply::kReset, ELAVON_RECEIVE_FAILED}};
        for (const auto& [reply, expected] : replies) {
            PedAnswerScript script;
            script.reply = reply;
            ped.SetScript(PedOperation::kTransaction, script);
            EXPECT_EQ(run(), expected);
            ASSERT_TRUE(ped.WaitForRequests(ped.RequestCount(), std::chrono::seconds(10)));
        }
        PedAnswerScript badType;
        // A reply carrying another message type must be refused as ELAVON_BAD_ANSWER.
        badType.type = 0x0200;
        ped.SetScript(PedOperation::kTransaction, badType);
        EXPECT_EQ(run(), ELAVON_BAD_ANSWER);
        if (tls) {
            // With a different root set, the TLS connection is refused before any exchange takes
            // place.
            setenv("ELAVON_ROOT_CERT", certificates.Files().rogueRoot.c_str(), 1);
            EXPECT_EQ(run(), ELAVON_NO_CONNECTION);
        }
        // Unset before the next pass, so the plain pass never sees a TLS root left behind.
        unsetenv("ELAVON_ROOT_CERT");
        ped.Stop();
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

}  // namespace
