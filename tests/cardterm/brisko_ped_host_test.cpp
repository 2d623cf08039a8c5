// The Elavon half of libbrisko driven as a host drives it: loaded with dlopen, reached through its
// exports, against a PED on loopback (the openssl command's TLS server for the handshake). Every
// test has a loopback address of its own, so that the PED's fixed ports never clash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/cardterm/brisko_library.h"
#include "tests/cardterm/outside_tls_server.h"
#include "tests/cardterm/ped_message_bytes.h"
#include "tests/support/private_temp_folder.h"

namespace {

using namespace pedbytes;

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old.empty()) unsetenv(m_name);
        else setenv(m_name, m_old.c_str(), 1);
    }

private:
    const char* m_name;
    std::string m_old;
};

// Runs in another working folder for the lifetime of the object.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& folder) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

// ---- TLS against an outside server ----

TEST(ElavonTls, HandshakeWithTheOpensslServer) {
    const std::string folder = TestTempFolder();
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(folder, error)) << error;
    const std::filesystem::path workingFolder = std::filesystem::path(folder) / "work";
    std::filesystem::create_directory(workingFolder);
    std::filesystem::copy_file(folder + "/root.pem", workingFolder / "TerminalRoot.pem");
    const Wire answer = Message(0x0501, MandatoryLastTransactionFields());
    // The server takes a few first bytes of its input as commands; the answer's first is a length.
    ASSERT_EQ(std::string("QqPSrRkKcBL").find(answer[0]), std::string::npos);

    struct Case {
        const char* what;
        const char* address;
        const char* rootVariable;  // ELAVON_ROOT_CERT (nullptr: unset)
        bool inWorkingFolder;      // run in the folder that holds "TerminalRoot.pem"
        int result;
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutsideTlsServer server;
        ASSERT_TRUE(server.Start(c.address, 5188, folder + "/ped.pem", folder + "/ped.key", answer, error)) << error;
        ScopedEnv rootVariable("ELAVON_ROOT_CERT", c.rootVariable);
        std::unique_ptr<ScopedWorkingFolder> working;
        if (c.inWorkingFolder) working = std::make_unique<ScopedWorkingFolder>(workingFolder.string());
        Brisko brisko;
        ASSERT_EQ(brisko.ElavonSetTerminalIPAddress(c.address), 0);
        ASSERT_EQ(brisko.ElavonSetSSLEnablement(1), 0);
        auto result = std::make_unique<ElavonLastTransaction>();
        std::memset(result.get(), 0xA5, sizeof *result);
        EXPECT_EQ(brisko.ElavonGetLastTransactionData(result.get()), c.result);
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
            EXPECT_EQ(output.find(Header(0, 0x0500)), std::string::npos) << output;
        }
    }
}

}  // namespace
