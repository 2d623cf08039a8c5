// The R_Norrat interface against a real outside client: Debian's python3-impacket logs on with NTLM
// (an account of a per-test credential store) and calls the stubs written by hand in
// rnorrat_client.py, at packet integrity and at privacy, on an ephemeral loopback port. The handler
// behind the stubs records what reached it; the script checks what came back. One Python process
// serves every case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm_security_provider.h"
#include "platform/rpc/server.h"
#include "remote/rnorrat/rnorrat_interface.h"
#include "support/recording_rnorrat_handler.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace dl::rpc;
using rnorrattest::RecordedCall;
using namespace dl::literals;

// The credentials exist only in the credential store each test creates; the client script receives
// them as arguments.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUser = "kasjer";
constexpr const char* kPassword = "Kasa-Fiskalna-7";

// The function-local static starts the Python process on first use, and every later test reuses
// that process.
rpctest::ScriptPeer& Client() {
    static rpctest::ScriptPeer client({kPython, RNORRAT_CASES_SCRIPT, "--serve"});
    return client;
}

// A double of a record packed to 4 bytes, copied out: gtest would bind a reference to it where it lies.
double Value(double v) { return v; }

// strnlen stops at N, so a field filled without a NUL (such as a 255-character description) yields
// all N characters and nothing beyond the array.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

class RNorratImpacket : public ::testing::Test {
protected:
    // Fills the handler's canned answers (error text, status record, VAT rates) that the script
    // checks. Then it creates the account and starts an NTLM-protected server on loopback.
    void SetUp() override {
        m_handler->text = std::string(std::string("Błąd drukarki: brak papieru"_w1250));
        m_handler->status.nStatus1 = 3;
        std::strcpy(m_handler->status.szModel, "Posnet Thermal");
        std::strcpy(m_handler->status.szId[1], "ABC12345678");
        m_handler->status.nCounter[4] = 77;
        const double rates[8] = {23.0, 8.0, 5.0, 0.0, -1.0, 0.0, 0.0, 0.0};
        std::memcpy(m_handler->rates.dRate, rates, sizeof rates);

        // The account is stored under the domain SKLEP, while the client logs on as "sklep". The
        // successful calls therefore show the domain matching regardless of case, and the user is
        // recorded in the client's spelling.
        CredentialStore::SetAccount(m_dir / "accounts", kUser, "SKLEP", kPassword);
        NtlmSettings settings;
        settings.credentialStore = m_dir / "accounts";
        ServerOptions options;
        options.listenAddress = "127.0.0.1";
        m_server = std::make_unique<Server>(options);
        // Port "0" lets the system choose a free port; Run reads the actual port through Port().
        ASSERT_EQ(m_server->UseTcpEndpoint("0"), Status::Ok);
        // The interface is given the minimum level from the NTLM settings, so both sides enforce
        // the same level.
        ASSERT_EQ(m_server->RegisterInterface(dl::remote::MakeRNorratInterface(m_handler, settings.minimumLevel)),
                  Status::Ok);
        m_server->AddSecurityProvider(std::make_shared<NtlmSecurityProvider>(settings));
        ASSERT_EQ(m_server->Listen(), Status::Ok);
    }

    // Stopping and waiting ensures no call is still running against the handler when the fixture
    // is destroyed.
    void TearDown() override {
        m_server->StopListening();
        m_server->WaitUntilStopped();
    }

    // Passes the port, scenario, level, user, domain and password to the script. The run passes
    // only if the exit code is 0 and the output contains "done <scenario>", so a script that ends
    // early without an error still fails.
    void Run(const std::string& scenario, const std::string& level, const std::string& password = kPassword) {
        const auto r = Client().Run({std::to_string(m_server->Port()), scenario, level, kUser, "sklep", password});
        std::cout << r.output;
        EXPECT_EQ(r.exitCode, 0) << "python3-impacket client, " << scenario << " at " << level << ":\n" << r.output;
        EXPECT_NE(r.output.find("done " + scenario), std::string::npos) << r.output;
    }

    // Returns the names of all calls the handler recorded, in the order they arrived.
    std::vector<std::string> Procedures() {
        std::vector<std::string> names;
        for (const auto& c : m_handler->Calls()) names.push_back(c.procedure);
        return names;
    }

    rpctest::TempDir m_dir;
    std::shared_ptr<rnorrattest::RecordingRNorratHandler> m_handler =
        std::make_shared<rnorrattest::RecordingRNorratHandler>();
    std::unique_ptr<Server> m_server;
};

TEST_F(RNorratImpacket, ReceiptReachesTheHandlerFieldByFieldAtIntegrityAndPrivacy) {
    // The handler keeps the calls of both runs, so `before` marks where this level's calls begin.
    for (const char* level : {"integrity", "privacy"}) {
        SCOPED_TRACE(level);
        const std::size_t before = m_handler->CallCount();
        Run("receipt", level);
        const auto calls = m_handler->Calls();
        ASSERT_EQ(calls.size() - before, 7u);
        const std::vector<std::string> expected = {"R_Announce",   "R_FPrnOpenBill",   "R_FPrnIsDone", "R_FPrnError",
                                                   "R_FPrnErrMsg", "R_FPrnReadStatus", "R_FPrnEndBill"};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const RecordedCall& c = calls[before + i];
            EXPECT_EQ(c.procedure, expected[i]);
            EXPECT_EQ(c.caller.user, "sklep\\kasjer");
            // Each of the seven calls must carry the level of the logon it came in on.
            EXPECT_EQ(c.caller.authLevel, std::string(level) == "privacy" ? AuthLevel::Privacy : AuthLevel::Integrity);
        }
        EXPECT_EQ(calls[before].module, "R_Norrat v8.60.8");

        const RecordedCall& open = calls[before + 1];
        EXPECT_EQ(open.config.nDeviceType, 266);
        EXPECT_EQ(open.config.nConnection, 11);
        EXPECT_EQ(open.config.nTcpPort, 5001);
        EXPECT_EQ(open.config.nOptions, 273);
        EXPECT_EQ(Text(open.config.szDeviceId), "Kasa 1");
        EXPECT_EQ(Text(open.config.szHost), "127.0.0.2");
        EXPECT_TRUE(open.config.pfnProgress == nullptr);  // a packed member: compared in place, never bound
        ASSERT_EQ(open.lines.size(), 2u);
        EXPECT_EQ(Text(open.lines[0].szName), std::string("Chleb żytni"_w1250));
        EXPECT_EQ(Value(open.lines[0].dVatRate), 8.0);
        EXPECT_EQ(Value(open.lines[0].dPrice), 4.5);
        EXPECT_EQ(Value(open.lines[0].dQuantity), 2.0);
        EXPECT_EQ(Value(open.lines[0].dValue), 9.0);
        EXPECT_EQ(Text(open.lines[0].szUnit), "szt");
        EXPECT_EQ(Text(open.lines[1].szName), std::string("Masło"_w1250));
        EXPECT_EQ(Value(open.lines[1].dPrice), 7.99);
        EXPECT_EQ(open.lines[1].nKind, 2);
        EXPECT_EQ(Text(open.lines[1].szDescription), std::string(255, 'x'));  // sent without a NUL
        EXPECT_EQ(open.header.nHeaderKind, 2);
        EXPECT_EQ(Text(open.header.szBuyer[0]), std::string("Firma Zaręba"_w1250));
        EXPECT_EQ(Text(open.header.szBuyer[1]), std::string("ul. Długa 5"_w1250));
        EXPECT_EQ(open.header.nLineCount, 1);
        EXPECT_EQ(Text(open.header.szText), "NIP 1234563218");

        const RecordedCall& end = calls[before + 6];
        // These are the totals handed to R_FPrnEndBill, the last of the seven calls.
        EXPECT_EQ(Value(end.totals.dAmount[0]), 16.99);
        EXPECT_EQ(Value(end.totals.dAmount[1]), 20.0);
        EXPECT_EQ(end.totals.nPaymentKind, 1);
        EXPECT_EQ(Text(end.totals.szPaymentName), std::string("Gotówka"_w1250));
        EXPECT_EQ(end.footer.nOpenDrawer, 1);
        EXPECT_EQ(end.footer.nLineCode[5], 6);
        EXPECT_EQ(Text(end.footer.szLine[0]), std::string("Dziękujemy"_w1250));
    }
}

// The 27 names are in operation-number order, 0 to 26.
TEST_F(RNorratImpacket, EveryProcedureInItsOrder) {
    Run("every-procedure", "integrity");
    const std::vector<std::string> expected = {"R_Announce",        "R_StopServer",       "R_FPrnOpenBill",
                                               "R_FPrnEndBill",     "R_FPrnCancelBill",   "R_FPrnOpenDrawer",
                                               "R_FPrnIsDone",      "R_FPrnBreakJob",     "R_FPrnError",
                                               "R_FPrnErrMsg",      "R_FPrnReport",       "R_FPrnReadStatus",
                                               "R_FPrnPrintItem",   "R_FPrnPrintBill",    "R_FPrnCheckPLU",
                                               "R_FPrnPrintNoFisc", "R_FPrnToDo",         "R_FPrnPgm",
                                               "R_FPrnReadVAT",     "R_EftDoTransaction", "R_EftGetTransactionResponse",
                                               "R_EftIsDone",       "R_EftBreakJob",      "R_EftError",
                                               "R_EftErrMsg",       "R_EftReport",        "R_EftReadStatus"};
    EXPECT_EQ(Procedures(), expected);
    const auto calls = m_handler->Calls();
    // The list mismatch has already been reported; returning here keeps the indexing below within
    // the recorded calls.
    if (calls.size() != expected.size()) return;
    EXPECT_EQ(calls[0].module, std::string("Moduł zgodny: R_Norrat v8.60.8"_w1250));
    EXPECT_EQ(Text(calls[10].report.szFrom), "2026-12-01");
    EXPECT_EQ(calls[10].report.nKind, 1);
    EXPECT_EQ(Text(calls[12].lines.at(0).szName), "Woda");
    EXPECT_EQ(calls[14].count, 1);  // 5 asked, one entry received
    EXPECT_EQ(Text(calls[14].plu.szName), "Woda");
    EXPECT_EQ(Value(calls[14].plu.dVatRate), 8.0);
    // Calls 15 (R_FPrnPrintNoFisc) and 19 (R_EftDoTransaction) carry the same record type and the
    // same values.
    for (int i : {15, 19}) {
        EXPECT_EQ(calls[i].noFisc.nKind, 5);
        EXPECT_EQ(Value(calls[i].noFisc.dAmount), 12.5);
        EXPECT_EQ(Value(calls[i].noFisc.dCashBack), 2.25);
        EXPECT_EQ(Text(calls[i].noFisc.szText), std::string("Płatność kartą"_w1250));
    }
    EXPECT_EQ(calls[16].operation, 3);
    EXPECT_EQ(calls[17].operation, 4);
    EXPECT_EQ(Text(calls[17].pgm.szText1), "VAT");
    EXPECT_EQ(calls[17].pgm.nValue1, 9);
    // This is the index passed to R_EftGetTransactionResponse.
    EXPECT_EQ(calls[20].index, 2);
}

TEST_F(RNorratImpacket, RequestsAndResponsesInManyFragments) {
    // The 26-character pattern is repeated and cut to exactly 20000 characters, so the handler's
    // text answer spans many fragments, as the 250-line request does in the other direction.
    std::string text;
    while (text.size() < 20000) text += "Linia-paragonu-0123456789;";
    m_handler->text = text.substr(0, 20000);
    for (const char* level : {"integrity", "privacy"}) {
        SCOPED_TRACE(level);
        const std::size_t before = m_handler->CallCount();
        Run("fragments", level);
        const auto calls = m_handler->Calls();
        ASSERT_EQ(calls.size() - before, 2u);
        const RecordedCall& bill = calls[before];
        EXPECT_EQ(bill.procedure, "R_FPrnPrintBill");
        ASSERT_EQ(bill.lines.size(), 250u);
        EXPECT_EQ(Text(bill.lines[249].szName), "Pozycja 250");
        EXPECT_EQ(Value(bill.lines[249].dPrice), 249.25);
        EXPECT_EQ(Text(bill.header.szText), std::string("Nagłówek"_w1250));
        EXPECT_EQ(Value(bill.totals.dAmount[0]), 1.5);
        EXPECT_EQ(Text(bill.footer.szLine[0]), "Stopka");
    }
}

// A password differing in its last digit and one differing only in the case of its first letter
// are both refused. None of the three runs may reach the handler.
TEST_F(RNorratImpacket, CallersWithoutAValidLogonAreRefusedWithAccessDenied) {
    Run("no-auth", "integrity");
    Run("refused-logon", "integrity", "Kasa-Fiskalna-8");
    Run("refused-logon", "privacy", "kasa-fiskalna-7");
    EXPECT_EQ(m_handler->CallCount(), 0u);
}

// Operation numbers run from 0 to 26. The only call recorded is R_FPrnIsDone, so number 27 reached
// no method.
TEST_F(RNorratImpacket, OperationNumbersFrom27AreOutOfRange) {
    Run("opnum-27", "integrity");
    EXPECT_EQ(Procedures(), std::vector<std::string>{"R_FPrnIsDone"});
}

TEST_F(RNorratImpacket, BadStubDataReachesNoProcedure) {
    Run("bad-stub", "privacy");
    EXPECT_EQ(Procedures(), std::vector<std::string>{"R_FPrnIsDone"});
}

}  // namespace
