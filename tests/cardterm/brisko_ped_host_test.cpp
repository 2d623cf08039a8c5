// The Elavon half of libbrisko driven as a host drives it: loaded with dlopen, reached through its
// exports, against a PED on loopback (the openssl command's TLS server for the handshake). Every
// test has a loopback address of its own, so that the PED's fixed ports never clash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sim/ped/ped_simulator.h"
#include "sim/ped/test_certificates.h"
#include "tests/cardterm/brisko_library.h"
#include "tests/cardterm/outside_tls_server.h"
#include "tests/cardterm/ped_message_bytes.h"
#include "tests/support/private_temp_folder.h"

namespace {

using namespace pedbytes;

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // Keeps the variable's earlier value before overwriting it, so the destructor can put it back;
    // a null value unsets the variable for the object's lifetime.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // When no earlier value was kept, the variable is cleared rather than set, so a variable that
    // was unset before the object is unset again after it.
    ~ScopedEnv() {
        if (m_old.empty()) unsetenv(m_name);
        else setenv(m_name, m_old.c_str(), 1);
    }

private:
    // Only the pointer is kept, not a copy, so the name passed in must outlive the object; every
    // caller here passes a string literal.
    const char* m_name;
    std::string m_old;
};

// Runs in another working folder for the lifetime of the object.
class ScopedWorkingFolder {
public:
    // Records the current folder before switching, so the destructor can return to it;
    // std::filesystem::current_path throws if the folder cannot be entered, and then nothing has
    // changed.
    explicit ScopedWorkingFolder(const std::string& folder) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

// ---- TLS against an outside server ----

TEST(ElavonTls, HandshakeWithTheOpensslServer) {
    // MakeTestCertificates fills this folder with the root.pem, rogue.pem, ped.pem and ped.key
    // files the cases below name; missing.pem is never written.
    const std::string folder = TestTempFolder();
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(folder, error)) << error;
    // A separate folder holds a copy of the root under the name TerminalRoot.pem, which the
    // library finds there only when ELAVON_ROOT_CERT is unset, as the fourth and fifth cases show.
    const std::filesystem::path workingFolder = std::filesystem::path(folder) / "work";
    std::filesystem::create_directory(workingFolder);
    std::filesystem::copy_file(folder + "/root.pem", workingFolder / "TerminalRoot.pem");
    // The server sends back this one fixed last-transaction answer whatever it reads; the values
    // checked in the success branch come from MandatoryLastTransactionFields.
    const Wire answer = Message(0x0501, MandatoryLastTransactionFields());
    // The server takes a few first bytes of its input as commands; the answer's first is a length.
    ASSERT_EQ(std::string("QqPSrRkKcBL").find(answer[0]), std::string::npos);

    // One connection attempt per case: result is what ElavonGetLastTransactionData must return
    // with that root setup.
    struct Case {
        const char* what;
        const char* address;
        const char* rootVariable;  // ELAVON_ROOT_CERT (nullptr: unset)
        bool inWorkingFolder;      // run in the folder that holds "TerminalRoot.pem"
        int result;
    };
    // These strings live until the test ends, so the c_str pointers placed in the cases stay valid
    // through the loop.
    const std::string root = folder + "/root.pem";
    const std::string rogue = folder + "/rogue.pem";
    const std::string missing = folder + "/missing.pem";
    const Case cases[] = {
        {"the right root named", "127.0.0.41", root.c_str(), false, ELAVON_OK},
        {"a rogue root", "127.0.0.42", rogue.c_str(), false, ELAVON_NO_CONNECTION},
        {"a missing root file", "127.0.0.43", missing.c_str(), false, ELAVON_NO_CONNECTION},
        {"TerminalRoot.pem in the working folder", "127.0.0.44", nullptr, true, ELAVON_OK},
        {"no TerminalRoot.pem in the working folder", "127.0.0.45", nullptr, false, ELAVON_NO_CONNECTION},
    };
    // Order matters: the server listens, the environment and working folder are set, and only then
    // is the library loaded, so it sees both; objects are destroyed in reverse, so the library is
    // unloaded before the folder and variable are restored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutsideTlsServer server;
        // Port 5188 is fixed, so each case gets its own loopback address from the table.
        ASSERT_TRUE(server.Start(c.address, 5188, folder + "/ped.pem", folder + "/ped.key", answer, error)) << error;
        ScopedEnv rootVariable("ELAVON_ROOT_CERT", c.rootVariable);
        std::unique_ptr<ScopedWorkingFolder> working;
        if (c.inWorkingFolder) working = std::make_unique<ScopedWorkingFolder>(workingFolder.string());
        // Default arguments: the fake terminal program as provider, no time-out variable, and the
        // real library build.
        Brisko brisko;
        ASSERT_EQ(brisko.ElavonSetTerminalIPAddress(c.address), 0);
        ASSERT_EQ(brisko.ElavonSetSSLEnablement(1), 0);
        auto result = std::make_unique<ElavonLastTransaction>();
        // Filling with 0xA5 makes any field the library leaves unwritten show as non-NUL bytes;
        // szCardScheme reading "" proves the library wrote that field empty.
        std::memset(result.get(), 0xA5, sizeof *result);
        EXPECT_EQ(brisko.ElavonGetLastTransactionData(result.get()), c.result);
        // The server is finished before its output is read, so Output holds everything it
        // received.
        server.Finish();
        const std::string output = server.Output();
        if (c.result == ELAVON_OK) {
            EXPECT_STREQ(result->szRequestId, "07");
            EXPECT_STREQ(result->szAmount1, "000000001250");
            EXPECT_STREQ(result->szLabel1, "Zakupy");
            EXPECT_STREQ(result->szMerchantId, "1234567890123456");
            EXPECT_EQ(result->nTag2_100, 4);
            EXPECT_STREQ(result->szCardScheme, "");
            // The request went through TLS: the server read the query's header.
            EXPECT_NE(output.find(Header(0, 0x0500)), std::string::npos) << output;
        } else {
            // With a bad or missing root the handshake is refused, so the query's header never
            // reaches the server.
            EXPECT_EQ(output.find(Header(0, 0x0500)), std::string::npos) << output;
        }
    }
}

// ---- against the PED simulator ----

using sim::ped::PedAnswerScript;
using sim::ped::PedOperation;
using sim::ped::PedSimulator;
using sim::ped::PedSimulatorConfig;
using sim::ped::PedState;
using sim::ped::PedTag;
using Reply = PedAnswerScript::Reply;
using Pieces = PedAnswerScript::Pieces;

// Zero-initialised, so every field not set here is an empty string; amounts are 12-digit
// zero-padded grosz, the default being 1250 grosz, and type "0" is the plain sale.
ElavonTransactionRequest Sale(const char* id = "07", const char* grosz = "000000001250") {
    ElavonTransactionRequest r{};
    std::strcpy(r.szRequestId, id);
    std::strcpy(r.szAmount1, grosz);
    std::strcpy(r.szLabel1, "Zakupy");
    std::strcpy(r.szTransactionType, "0");
    return r;
}

// Type "5" with a second amount of 5000 grosz on a 10000-grosz sale; its label, free text and
// bFlag 1 appear on the wire as elements 2/6, 2/38 and 2/91 with byte 1.
ElavonTransactionRequest CashBack() {
    ElavonTransactionRequest r = Sale("08", "000000010000");
    std::strcpy(r.szTransactionType, "5");
    std::strcpy(r.szAmount2, "000000005000");
    std::strcpy(r.szLabel2,
                "Wyp\xB3"
                "ata");
    std::strcpy(r.szFreeText, "Kasa 2");
    r.bFlag = 1;
    return r;
}

// ElavonDoTransaction takes the request record as raw bytes.
const char* AsRequest(const ElavonTransactionRequest& r) { return reinterpret_cast<const char*>(&r); }

// Every test has a PED of its own on its own address, from 127.0.0.50 on.
class ElavonPed : public ::testing::Test {
protected:
    // The certificate folder is built once and shared by every test in the suite, then deleted
    // when the suite ends.
    static void SetUpTestSuite() { s_certificates = new sim::ped::TestCertificateFolder; }
    static void TearDownTestSuite() {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override {
        // A certificate failure is reported by each test, not only by the first one.
        ASSERT_TRUE(s_certificates->Ok()) << s_certificates->Error();
        // The PED's delays and gaps pass at once.
        ped.SetPauseHook([](std::chrono::milliseconds, int) { return true; });
    }
    // Stops the PED even when a test ends early on a failed assertion.
    void TearDown() override { ped.Stop(); }

    // Starts the PED on a fresh address.
    void StartPed(bool tls) {
        // Stopping first frees the previous listener when a test starts the PED again, as the tls
        // loops do.
        ped.Stop();
        // The counter is static and shared across tests, so addresses are never reused within a
        // run; it is checked after the increment, so the last address that passes is 127.0.0.253.
        m_address = "127.0.0." + std::to_string(s_nextHost++);
        ASSERT_LT(s_nextHost, 255);
        PedSimulatorConfig config;
        config.address = m_address;
        config.tls = tls;
        config.certificateFile = Files().ped;
        config.keyFile = Files().pedKey;
        std::string error;
        ASSERT_TRUE(ped.Start(config, error)) << error;
        // Clearing after start means Requests and Connections cover this PED's traffic only, which
        // the five-connection count in the first test relies on.
        ped.ClearRecords();
    }
    // The requests the PED took for one it serves.
    std::size_t AcceptedRequests() const {
        // Only requests the PED marked as accepted are counted; TlsRootsAndListeners uses this to
        // tell answered requests from refused handshakes.
        const auto requests = ped.Requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.accepted; }));
    }
    // The library, loaded afresh, pointed at the PED with TLS as asked.
    std::unique_ptr<Brisko> Load(bool tls, const char* library = BRISKO_SO) {
        // A fresh library per call, so its address and TLS switch start from scratch; the previous
        // instance is unloaded when the caller's unique_ptr is replaced or goes out of scope.
        auto brisko = std::make_unique<Brisko>(FAKE_PROGRAM_SO, nullptr, library);
        EXPECT_TRUE(brisko->Loaded());
        EXPECT_EQ(brisko->ElavonSetTerminalIPAddress(m_address.c_str()), 0);
        EXPECT_EQ(brisko->ElavonSetSSLEnablement(tls ? 1 : 0), 0);
        return brisko;
    }
    static const sim::ped::TestCertificates& Files() { return s_certificates->Files(); }
    // Raw bytes of the newest request, or an empty Wire when the PED has seen none.
    Wire LastRequest() const {
        const auto requests = ped.Requests();
        return requests.empty() ? Wire() : requests.back().raw;
    }

    PedSimulator ped;
    std::string m_address;

private:
    static inline sim::ped::TestCertificateFolder* s_certificates = nullptr;
    static inline int s_nextHost = 50;
};

TEST_F(ElavonPed, TransactionsLastTransactionAndSettlementPlainAndTls) {
    // Each transport gets its own PED, address and library instance.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        StartPed(tls);
        // Set before Load so the loaded library finds the root; with plain TCP it is simply
        // unused.
        ScopedEnv root("ELAVON_ROOT_CERT", Files().root.c_str());
        auto brisko = Load(tls);

        // A sale: the request element by element, the answer into the record.
        auto result = std::make_unique<ElavonTransactionResult>();
        std::memset(result.get(), 0xA5, sizeof *result);
        const ElavonTransactionRequest sale = Sale();
        ASSERT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), result.get()), ELAVON_OK);
        // Only non-empty request fields are sent: Sale leaves amount 2, label 2 and free text
        // empty, so 2/2, 2/6 and 2/38 are absent, while 2/91 is sent with byte 0.
        EXPECT_EQ(LastRequest(), Message(0x0200, E(2, 0, "07") + E(2, 1, "000000001250") + E(2, 5, "Zakupy") +
                                                     E(2, 9, "0") + E(2, 91, Byte(0))));
        EXPECT_STREQ(result->szRequestId, "07");
        EXPECT_STREQ(result->szTransactionStatus, "0");
        EXPECT_GT(std::strlen(result->szMerchantId), 0u);
        EXPECT_GE(std::strlen(result->szCardNumber), 11u);
        // The date-time is 12 characters and 1/71 is 70, the limit ScriptedAnswers checks with its
        // 71-character case.
        EXPECT_EQ(std::strlen(result->szDateTime), 12u);
        EXPECT_EQ(std::strlen(result->szTag1_71), 70u);
        EXPECT_EQ(result->nTextNumbersCount, 0);
        EXPECT_EQ(result->nTextPairsCount, 0);
        EXPECT_EQ(result->aTextNumbers[0].szTag9_22[0], 0);  // cleared, not left as the caller had it

        // A sale with cash-back.
        const ElavonTransactionRequest cashBack = CashBack();
        ASSERT_EQ(brisko->ElavonDoTransaction(AsRequest(cashBack), result.get()), ELAVON_OK);
        // The elements follow the library's fixed order, not tag order: 2/9 comes before 2/2 and
        // 2/6.
        EXPECT_EQ(LastRequest(), Message(0x0200, E(2, 0, "08") + E(2, 1, "000000010000") + E(2, 5, "Zakupy") +
                                                     E(2, 9, "5") + E(2, 2, "000000005000") +
                                                     E(2, 6,
                                                       "Wyp\xB3"
                                                       "ata") +
                                                     E(2, 38, "Kasa 2") + E(2, 91, Byte(1))));
        EXPECT_STREQ(result->szRequestId, "08");
        EXPECT_STREQ(result->szTag2_38, "Kasa 2");

        // The last transaction repeats the request next to the answer.
        auto last = std::make_unique<ElavonLastTransaction>();
        std::memset(last.get(), 0xA5, sizeof *last);
        // The last-transaction query is a header alone, with no body.
        ASSERT_EQ(brisko->ElavonGetLastTransactionData(last.get()), ELAVON_OK);
        EXPECT_EQ(LastRequest(), Header(0, 0x0500));
        // The answer carries back the cash-back request's own fields, the latest transaction made,
        // next to the answer fields shared with the earlier result.
        EXPECT_STREQ(last->szRequestId, "08");
        EXPECT_STREQ(last->szAmount1, "000000010000");
        EXPECT_STREQ(last->szAmount2, "000000005000");
        EXPECT_STREQ(last->szLabel2,
                     "Wyp\xB3"
                     "ata");
        EXPECT_STREQ(last->szTransactionType, "5");
        EXPECT_EQ(last->nTag2_91, 1);
        EXPECT_STREQ(last->szTransactionStatus, "0");
        EXPECT_STREQ(last->szMerchantId, result->szMerchantId);
        EXPECT_STREQ(last->szCardNumber, result->szCardNumber);
        EXPECT_EQ(last->nTextNumbersCount, 0);

        // The settlement lists both.
        auto settlement = std::make_unique<ElavonSettlementResult>();
        std::memset(settlement.get(), 0xA5, sizeof *settlement);
        // The two transactions above make two entries whose amounts add up to the total in 2/60;
        // the third slot stays empty and the PED's batch is emptied by the settlement.
        ASSERT_EQ(brisko->ElavonDoSettlement("11", settlement.get()), ELAVON_OK);
        EXPECT_EQ(LastRequest(), Message(0x0800, E(2, 0, "11")));
        EXPECT_STREQ(settlement->szRequestId, "11");
        EXPECT_EQ(settlement->nEntryCount, 2);
        EXPECT_EQ(std::strtoll(settlement->aEntries[0].szAmount, nullptr, 10) +
                      std::strtoll(settlement->aEntries[1].szAmount, nullptr, 10),
                  std::strtoll(settlement->szTag2_60, nullptr, 10));
        EXPECT_EQ(settlement->aEntries[2].szDateTime[0], 0);
        EXPECT_EQ(settlement->bReserved, 0);
        EXPECT_EQ(ped.BatchSize(), 0u);

        // The state query speaks plain TCP on its own port, whatever the switch says.
        unsigned char state = 0xEE;
        ASSERT_EQ(brisko->ElavonGetPEDState(&state), ELAVON_OK);
        EXPECT_EQ(state, ELAVON_PED_IDLE);
        EXPECT_EQ(LastRequest(), Header(0, 0x1C00));
        // Port 5189 is the state query's port and stays plain; every other connection follows the
        // tls switch.
        for (const sim::ped::PedConnection& c : ped.Connections()) {
            EXPECT_EQ(c.tls, tls && c.port != 5189) << c.port;
            EXPECT_TRUE(c.handshakeOk) << c.note;
        }
        // One connection per operation: sale, cash-back, last transaction, settlement and state
        // make five.
        EXPECT_EQ(ped.Connections().size(), 5u);
    }
}

// The state byte while a transaction waits at the PED.
TEST_F(ElavonPed, StateDuringATransaction) {
    StartPed(false);
    auto brisko = Load(false);
    // Holding at authorising keeps the transaction's connection open while the state query is made
    // on another thread.
    ped.HoldAt(PedState::kAuthorising);
    auto result = std::make_unique<ElavonTransactionResult>();
    const ElavonTransactionRequest sale = Sale();
    auto transaction =
        std::async(std::launch::async, [&] { return brisko->ElavonDoTransaction(AsRequest(sale), result.get()); });
    ASSERT_TRUE(ped.WaitForState(PedState::kAuthorising, std::chrono::seconds(10)));
    unsigned char state = 0;
    EXPECT_EQ(brisko->ElavonGetPEDState(&state), ELAVON_OK);
    EXPECT_EQ(state, ELAVON_PED_AUTHORISING);
    // The hold is cleared before release so that the PED does not stop there again on the next
    // transaction.
    ped.HoldAt(std::nullopt);
    ped.Release();
    EXPECT_EQ(transaction.get(), ELAVON_OK);
    // The PED passes through completion after its answer; once it is back at rest it says so.
    ASSERT_TRUE(ped.WaitForState(PedState::kIdle, std::chrono::seconds(10)));
    EXPECT_EQ(brisko->ElavonGetPEDState(&state), ELAVON_OK);
    EXPECT_EQ(state, ELAVON_PED_IDLE);
}

// Every way the PED can answer a transaction, and the result each gives.
TEST_F(ElavonPed, ScriptedAnswers) {
    struct Case {
        const char* what;
        PedAnswerScript script;
        int result;
    };
    // Builds a script by editing a default one, which keeps each case's table row to the one
    // setting it changes.
    const auto script = [](auto edit) {
        PedAnswerScript s;
        edit(s);
        return s;
    };
    const Case cases[] = {
        {"a plain answer", PedAnswerScript{}, ELAVON_OK},
        {"after a delay", script([](PedAnswerScript& s) { s.delay = std::chrono::seconds(30); }), ELAVON_OK},
        {"closed without an answer", script([](PedAnswerScript& s) { s.reply = Reply::kClose; }), ELAVON_CLOSED_BY_PED},
        {"reset after the request", script([](PedAnswerScript& s) { s.reply = Reply::kReset; }), ELAVON_RECEIVE_FAILED},
        {"the last-transaction type", script([](PedAnswerScript& s) { s.type = 0x0501; }), ELAVON_BAD_ANSWER},
        {"the request's own type", script([](PedAnswerScript& s) { s.type = 0x0200; }), ELAVON_BAD_ANSWER},
        {"version 513", script([](PedAnswerScript& s) { s.version = 513; }), ELAVON_BAD_ANSWER},
        {"version 511", script([](PedAnswerScript& s) { s.version = 511; }), ELAVON_OK},
        {"length 0", script([](PedAnswerScript& s) { s.length = 0; }), ELAVON_EMPTY_ANSWER},
        {"a length beyond what comes", script([](PedAnswerScript& s) { s.length = 5000; }), ELAVON_BAD_ANSWER},
        {"a length beyond any answer", script([](PedAnswerScript& s) { s.length = 409593; }), ELAVON_BAD_ANSWER},
        {"a length short of the body", script([](PedAnswerScript& s) { s.length = 20; }), ELAVON_BAD_ANSWER},
        {"the mandatory fields only", script([](PedAnswerScript& s) { s.mandatoryOnly = true; }), ELAVON_OK},
        {"no transaction status", script([](PedAnswerScript& s) { s.omit = {PedTag(2, 14)}; }), ELAVON_BAD_ANSWER},
        {"no 2/100", script([](PedAnswerScript& s) { s.omit = {PedTag(2, 100)}; }), ELAVON_BAD_ANSWER},
        {"an optional field left out", script([](PedAnswerScript& s) { s.omit = {PedTag(2, 17)}; }), ELAVON_OK},
        {"the status twice", script([](PedAnswerScript& s) { s.duplicate = {PedTag(2, 14)}; }), ELAVON_BAD_ANSWER},
        {"an optional field twice", script([](PedAnswerScript& s) { s.duplicate = {PedTag(2, 17)}; }),
         ELAVON_BAD_ANSWER},
        {"an overlong card scheme", script([](PedAnswerScript& s) { s.values[PedTag(2, 17)] = std::string(25, 'V'); }),
         ELAVON_BAD_ANSWER},
        {"71 characters for a field of 70",
         script([](PedAnswerScript& s) { s.values[PedTag(1, 71)] = std::string(71, 'x'); }), ELAVON_BAD_ANSWER},
        {"letters in a digits field", script([](PedAnswerScript& s) { s.values[PedTag(2, 27)] = "12A4"; }),
         ELAVON_BAD_ANSWER},
        {"an unknown extra tag", script([](PedAnswerScript& s) {
             s.extra = {{PedTag(9, 47), "whatever"}};
         }),
         ELAVON_OK},
        {"header and body apart", script([](PedAnswerScript& s) { s.pieces = Pieces::kHeaderApart; }), ELAVON_OK},
        {"1-byte writes", script([](PedAnswerScript& s) { s.pieces = Pieces::kByteByByte; }), ELAVON_OK},
        {"12000 bytes", script([](PedAnswerScript& s) { s.size = 12000; }), ELAVON_OK},
        {"12000 bytes in pieces", script([](PedAnswerScript& s) {
             s.size = 12000;
             s.pieces = Pieces::kHeaderApart;
         }),
         ELAVON_OK},
        {"the largest answer", script([](PedAnswerScript& s) { s.size = 409600; }), ELAVON_OK},
    };
    // One result record is reused across all cases and never refilled, so success cases check only
    // the request id and status.
    auto result = std::make_unique<ElavonTransactionResult>();
    const ElavonTransactionRequest sale = Sale();
    // Set once for both transports and both libraries loaded in the loop.
    ScopedEnv root("ELAVON_ROOT_CERT", Files().root.c_str());
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        StartPed(tls);
        auto brisko = Load(tls);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The same library and PED serve every case in turn, so a success case after a
            // failure, such as version 511 after 513, also shows that the library recovers from
            // the previous answer.
            ped.SetScript(PedOperation::kTransaction, c.script);
            EXPECT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), result.get()), c.result);
            if (c.result == ELAVON_OK) {
                EXPECT_STREQ(result->szRequestId, "07");
                EXPECT_STREQ(result->szTransactionStatus, "0");
            }
        }
    }
    // The mandatory fields alone leave every other field empty.
    StartPed(false);
    auto brisko = Load(false);
    ped.SetScript(PedOperation::kTransaction, script([](PedAnswerScript& s) { s.mandatoryOnly = true; }));
    std::memset(result.get(), 0xA5, sizeof *result);
    ASSERT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), result.get()), ELAVON_OK);
    EXPECT_STREQ(result->szCardScheme, "");
    EXPECT_STREQ(result->szTag9_16, "");
    EXPECT_EQ(result->nTag2_24, 0);
}

// Record arrays from empty to full and beyond: the count in front of each array names exactly the
// slots that were filled.
TEST_F(ElavonPed, RecordArrays) {
    StartPed(false);
    auto brisko = Load(false);
    struct Case {
        const char* what;
        std::size_t numbers, pairs;
        // Set only when the announced count should differ from the records actually sent.
        std::optional<std::size_t> announced;  // the count 9/21 claims instead
        int result;
    };
    const Case cases[] = {
        {"none", 0, 0, {}, ELAVON_OK},
        {"three and one", 3, 1, {}, ELAVON_OK},
        {"both full", 99, 99, {}, ELAVON_OK},
        {"100 records", 100, 0, {}, ELAVON_BAD_ANSWER},
        {"3 records announced as 2", 3, 0, 2, ELAVON_BAD_ANSWER},
        {"2 records announced as 3", 2, 0, 3, ELAVON_BAD_ANSWER},
    };
    auto result = std::make_unique<ElavonTransactionResult>();
    const ElavonTransactionRequest sale = Sale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PedAnswerScript s;
        // 9/21 counts the number records and 9/25 the pairs; 99 of each fit, 100 are refused.
        s.records[PedTag(9, 21)] = c.numbers;
        s.records[PedTag(9, 25)] = c.pairs;
        if (c.announced) s.announced[PedTag(9, 21)] = *c.announced;
        ped.SetScript(PedOperation::kTransaction, s);
        // Refilled each case so unfilled slots must read as cleared, not as left over from an
        // earlier case.
        std::memset(result.get(), 0xA5, sizeof *result);
        EXPECT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), result.get()), c.result);
        if (c.result != ELAVON_OK) {
            // On refusal the count may be partial but never more than the records sent.
            EXPECT_LE(result->nTextNumbersCount, c.numbers);
            continue;
        }
        EXPECT_EQ(result->nTextNumbersCount, c.numbers);
        EXPECT_EQ(result->nTextPairsCount, c.pairs);
        // Slot i holds data exactly when i is below the count: with three records, slots 0 to 2
        // are filled and slots 3 to 98 all cleared.
        for (std::size_t i = 0; i < 99; ++i) {
            const bool filled = i < c.numbers;
            EXPECT_EQ(result->aTextNumbers[i].szTag9_23[0] != 0 || result->aTextNumbers[i].szTag9_22[0] != 0 ||
                          result->aTextNumbers[i].szTag9_24[0] != 0,
                      filled)
                << i;
        }
    }
    // The last transaction carries the arrays too.
    PedAnswerScript s;
    s.records[PedTag(9, 21)] = 2;
    s.records[PedTag(9, 25)] = 5;
    ped.SetScript(PedOperation::kLastTransaction, s);
    auto last = std::make_unique<ElavonLastTransaction>();
    ASSERT_EQ(brisko->ElavonGetLastTransactionData(last.get()), ELAVON_OK);
    EXPECT_EQ(last->nTextNumbersCount, 2);
    EXPECT_EQ(last->nTextPairsCount, 5);
    // A settlement of 950 entries fills its record; 951 are refused.
    for (const std::size_t entries : {std::size_t{950}, std::size_t{951}}) {
        SCOPED_TRACE(entries);
        PedAnswerScript settlementScript;
        settlementScript.records[PedTag(2, 80)] = entries;
        ped.SetScript(PedOperation::kSettlement, settlementScript);
        auto settlement = std::make_unique<ElavonSettlementResult>();
        const int r = brisko->ElavonDoSettlement("12", settlement.get());
        if (entries == 950) {
            ASSERT_EQ(r, ELAVON_OK);
            EXPECT_EQ(settlement->nEntryCount, 950);
            EXPECT_NE(settlement->aEntries[949].szDateTime[0], 0);
        } else {
            EXPECT_EQ(r, ELAVON_BAD_ANSWER);
            EXPECT_EQ(settlement->nEntryCount, 0);
        }
    }
}

// The other operations' answers are checked the same way.
TEST_F(ElavonPed, AnswerChecksOfTheQueries) {
    StartPed(false);
    auto brisko = Load(false);
    struct Case {
        const char* what;
        PedOperation operation;
        PedAnswerScript script;
        int result;
    };
    // Each failing answer is reused across the operations it applies to, so every query is checked
    // against the same faults.
    PedAnswerScript close;
    close.reply = Reply::kClose;
    PedAnswerScript wrongType;
    wrongType.type = 0x0201;
    PedAnswerScript empty;
    empty.length = 0;
    PedAnswerScript noAmount;
    noAmount.omit = {PedTag(2, 1)};
    PedAnswerScript noMerchant;
    noMerchant.omit = {PedTag(1, 2)};
    PedAnswerScript noState;
    // The extra tag keeps the body non-empty, so a missing state element is a bad answer, whereas
    // stateOmitted with no element at all counts as an empty answer.
    noState.omit = {PedTag(8, 4)};
    noState.extra = {{PedTag(9, 47), "x"}};
    PedAnswerScript stateOmitted;
    stateOmitted.omit = {PedTag(8, 4)};
    PedAnswerScript noEntries;
    noEntries.omit = {PedTag(2, 80)};
    PedAnswerScript bytes;
    bytes.pieces = Pieces::kByteByByte;
    const Case cases[] = {
        {"last: closed", PedOperation::kLastTransaction, close, ELAVON_CLOSED_BY_PED},
        {"last: a transaction's type", PedOperation::kLastTransaction, wrongType, ELAVON_BAD_ANSWER},
        {"last: length 0", PedOperation::kLastTransaction, empty, ELAVON_EMPTY_ANSWER},
        {"last: no amount 1", PedOperation::kLastTransaction, noAmount, ELAVON_BAD_ANSWER},
        {"last: no merchant", PedOperation::kLastTransaction, noMerchant, ELAVON_BAD_ANSWER},
        {"last: 1-byte writes", PedOperation::kLastTransaction, bytes, ELAVON_OK},
        {"settlement: closed", PedOperation::kSettlement, close, ELAVON_CLOSED_BY_PED},
        {"settlement: a transaction's type", PedOperation::kSettlement, wrongType, ELAVON_BAD_ANSWER},
        {"settlement: length 0", PedOperation::kSettlement, empty, ELAVON_EMPTY_ANSWER},
        {"settlement: no entries", PedOperation::kSettlement, noEntries, ELAVON_BAD_ANSWER},
        {"state: closed", PedOperation::kState, close, ELAVON_CLOSED_BY_PED},
        {"state: a transaction's type", PedOperation::kState, wrongType, ELAVON_BAD_ANSWER},
        {"state: length 0", PedOperation::kState, empty, ELAVON_EMPTY_ANSWER},
        {"state: no state", PedOperation::kState, noState, ELAVON_BAD_ANSWER},
        {"state: no element at all", PedOperation::kState, stateOmitted, ELAVON_EMPTY_ANSWER},
        {"state: 1-byte writes", PedOperation::kState, bytes, ELAVON_OK},
    };
    // A transaction first, so that the last-transaction answer has one to give.
    auto transaction = std::make_unique<ElavonTransactionResult>();
    const ElavonTransactionRequest sale = Sale();
    // Needed so that the last-transaction query has a transaction to report.
    ASSERT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), transaction.get()), ELAVON_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's script, which may be for another operation, so only this
        // case's script is in force.
        ped.ClearScripts();
        ped.SetScript(c.operation, c.script);
        int r = -1;
        if (c.operation == PedOperation::kLastTransaction) {
            auto last = std::make_unique<ElavonLastTransaction>();
            r = brisko->ElavonGetLastTransactionData(last.get());
        } else if (c.operation == PedOperation::kSettlement) {
            auto settlement = std::make_unique<ElavonSettlementResult>();
            r = brisko->ElavonDoSettlement("13", settlement.get());
        } else {
            unsigned char state = 0xEE;
            r = brisko->ElavonGetPEDState(&state);
            // On failure the library writes 0 into the state byte, replacing the 0xEE placed
            // there.
            EXPECT_EQ(state, r == ELAVON_OK ? ELAVON_PED_IDLE : 0);
        }
        EXPECT_EQ(r, c.result);
    }
}

// A PED that never answers: each operation waits its own time-out (on the test twin's clock).
TEST_F(ElavonPed, SilentPedTimesOut) {
    StartPed(false);
    PedAnswerScript silence;
    silence.reply = Reply::kSilence;
    for (PedOperation op :
         {PedOperation::kTransaction, PedOperation::kLastTransaction, PedOperation::kSettlement, PedOperation::kState})
        ped.SetScript(op, silence);
    // Loaded from the silent build, whose clock lets each time-out pass without a real wait.
    auto brisko = Load(false, BRISKO_SILENT_SO);
    auto transaction = std::make_unique<ElavonTransactionResult>();
    const ElavonTransactionRequest sale = Sale();
    EXPECT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), transaction.get()), ELAVON_NO_ANSWER);
    auto last = std::make_unique<ElavonLastTransaction>();
    EXPECT_EQ(brisko->ElavonGetLastTransactionData(last.get()), ELAVON_NO_ANSWER);
    auto settlement = std::make_unique<ElavonSettlementResult>();
    EXPECT_EQ(brisko->ElavonDoSettlement("14", settlement.get()), ELAVON_NO_ANSWER);
    unsigned char state = 0xEE;
    EXPECT_EQ(brisko->ElavonGetPEDState(&state), ELAVON_NO_ANSWER);
    EXPECT_EQ(state, 0);
    // Four requests for four operations: each is sent once and not repeated while waiting.
    EXPECT_EQ(ped.RequestCount(), 4u);
}

// Requests the library refuses: result 3, nothing sent, no connection made, the record cleared.
TEST_F(ElavonPed, RefusedRequestsNeverReachThePed) {
    StartPed(false);
    auto brisko = Load(false);
    using Edit = void (*)(ElavonTransactionRequest&);
    const std::pair<const char*, Edit> cases[] = {
        {"amount 1 empty", [](ElavonTransactionRequest& r) { r.szAmount1[0] = 0; }},
        {"amount 2 without its label", [](ElavonTransactionRequest& r) { std::strcpy(r.szAmount2, "000000000100"); }},
        {"a negative amount", [](ElavonTransactionRequest& r) { std::strcpy(r.szAmount1, "-00000001250"); }},
        {"type 16", [](ElavonTransactionRequest& r) { std::strcpy(r.szTransactionType, "16"); }},
        {"type 3 without the 6-digit number", [](ElavonTransactionRequest& r) { r.szTransactionType[0] = '3'; }},
        {"type 10 with the code A",
         [](ElavonTransactionRequest& r) {
             std::strcpy(r.szTransactionType, "10");
             r.szAuthorisationCode[0] = 'A';
         }},
        {"a label of 20 characters", [](ElavonTransactionRequest& r) { std::memset(r.szLabel1, 'x', 20); }},
        {"the flag 2", [](ElavonTransactionRequest& r) { r.bFlag = 2; }},
    };
    auto result = std::make_unique<ElavonTransactionResult>();
    for (const auto& [what, edit] : cases) {
        SCOPED_TRACE(what);
        ElavonTransactionRequest r = Sale();
        edit(r);
        std::memset(result.get(), 0xA5, sizeof *result);
        EXPECT_EQ(brisko->ElavonDoTransaction(AsRequest(r), result.get()), ELAVON_BAD_REQUEST);
        const auto* bytes = reinterpret_cast<const unsigned char*>(result.get());
        // Every byte of the record must be zero: a refused request clears the whole result, not
        // just some fields.
        EXPECT_EQ(std::count(bytes, bytes + sizeof *result, 0), static_cast<long>(sizeof *result));
    }
    // Settlement identifiers that are not exactly two digits.
    const char identifiers[][4] = {{'1', '2', '3', '4'}, "", "7", "0a", "-1", " 1"};
    auto settlement = std::make_unique<ElavonSettlementResult>();
    for (const auto& id : identifiers) {
        // strnlen with a limit of 4 keeps the trace from reading past the unterminated first
        // identifier.
        SCOPED_TRACE(std::string(id, strnlen(id, 4)));
        std::memset(settlement.get(), 0xA5, sizeof *settlement);
        EXPECT_EQ(brisko->ElavonDoSettlement(id, settlement.get()), ELAVON_BAD_REQUEST);
        const auto* bytes = reinterpret_cast<const unsigned char*>(settlement.get());
        EXPECT_EQ(std::count(bytes, bytes + sizeof *settlement, 0), static_cast<long>(sizeof *settlement));
    }
    // Refusal happens before any connection, so the PED sees no connection and no request.
    EXPECT_TRUE(ped.Connections().empty());
    EXPECT_EQ(ped.RequestCount(), 0u);
}

// TLS against the simulator: the root decides, the state port stays plain.
TEST_F(ElavonPed, TlsRootsAndListeners) {
    struct Case {
        const char* what;
        bool pedTls;
        std::string root;
        int transaction;
    };
    const Case cases[] = {
        {"the right root", true, Files().root, ELAVON_OK},
        {"a rogue root", true, Files().rogueRoot, ELAVON_NO_CONNECTION},
        {"a missing root file", true, Files().folder + "/nothing.pem", ELAVON_NO_CONNECTION},
        {"a file that holds no certificate", true, Files().pedKey, ELAVON_NO_CONNECTION},
        {"a plain PED", false, Files().root, ELAVON_NO_CONNECTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPed(c.pedTls);
        ScopedEnv root("ELAVON_ROOT_CERT", c.root.c_str());
        // The library always asks for TLS here; only the PED's side and the root change.
        auto brisko = Load(true);
        auto result = std::make_unique<ElavonTransactionResult>();
        const ElavonTransactionRequest sale = Sale();
        EXPECT_EQ(brisko->ElavonDoTransaction(AsRequest(sale), result.get()), c.transaction);
        auto settlement = std::make_unique<ElavonSettlementResult>();
        EXPECT_EQ(brisko->ElavonDoSettlement("15", settlement.get()), c.transaction);
        unsigned char state = 0;
        // The state query answers in every case, since its port is plain whatever the root or PED
        // setting.
        EXPECT_EQ(brisko->ElavonGetPEDState(&state), ELAVON_OK);
        EXPECT_EQ(state, ELAVON_PED_IDLE);
        // With a good root the transaction, settlement and state query are answered, three in all;
        // otherwise only the state query is.
        const std::size_t answered = c.transaction == ELAVON_OK ? 3 : 1;
        EXPECT_EQ(AcceptedRequests(), answered);
    }
}

}  // namespace
