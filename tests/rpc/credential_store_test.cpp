// The credential store: reading it, the checks of its owner and permissions, malformed lines, adding and
// replacing accounts, and the rpc_account tool on a pipe and on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/ntlm.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace dl::rpc;
using rpctest::TempDir;
namespace fs = std::filesystem;

// Lowercase hex, as HexText prints it; tests compare stored hashes to it and also require that no
// error message or tool output ever contains it.
constexpr const char* kHashOfPassword = "a46ecfd7d3e5be03630ec990b6f5164d";  // "Password"

// Binary mode keeps the given CR/LF bytes exactly as written. The temporary ofstream is flushed
// and closed at the end of its statement, so chmod acts on the finished file. The default 0600 is
// a mode the loader accepts.
void Write(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Returns the file byte for byte, so tests can compare a rewritten store exactly, comments and
// blank lines included.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two lowercase digits per byte, high nibble first; byte 0xAB gives "ab". Lowercase lets
// expectations match even when the store itself held uppercase digits.
std::string HexText(const crypto::Key16& key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        out.push_back(kHex[key[i] >> 4]);
        out.push_back(kHex[key[i] & 0xF]);
    }
    return out;
}

// The error text of loading path, or "" when it loads.
std::string LoadError(const fs::path& path) {
    // The loaded store is discarded; only whether Load throws CredentialStoreError matters. Any
    // other exception escapes and fails the test.
    try {
        CredentialStore::Load(path);
        return "";
    } catch (const CredentialStoreError& e) {
        return e.what();
    }
}

// Counts only the top-level entries, so a test can show that nothing besides the store appeared in
// the directory.
std::size_t FilesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The input mixes a comment, an empty line, a whitespace-only line, a CRLF ending, uppercase hex
// digits, an empty domain and a last line with no newline; exactly three accounts must come out.
TEST(RpcCredentialStore, Loads) {
    TempDir dir;
    // The second user name begins with the UTF-8 bytes of capital L with stroke, U+0141.
    Write(dir / "s",
          std::string("# accounts\n\nkasjer:SKLEP:") + kHashOfPassword +
              "\r\n\xc5\x81ucja:Sklep:00112233445566778899AABBCCDDEEFF\n  \nserwis::ffffffffffffffffffffffffffffffff");
    const auto store = CredentialStore::Load(dir / "s");
    EXPECT_EQ(store.Size(), 3u);
    // Lookup ignores case in both user and domain, yet the record keeps the spelling from the
    // file.
    const auto* kasjer = store.Find(u"KASJER", u"sklep");
    ASSERT_NE(kasjer, nullptr);
    EXPECT_EQ(HexText(kasjer->ntHash), kHashOfPassword);
    EXPECT_EQ(kasjer->user, "kasjer");
    // Lowercase U+0142 finds the entry written with U+0141, so case folding goes beyond ASCII.
    const auto* lucja = store.Find(u"\u0142ucja", u"SKLEP");
    ASSERT_NE(lucja, nullptr);
    EXPECT_EQ(HexText(lucja->ntHash), "00112233445566778899aabbccddeeff");
    // An empty domain is a domain of its own: serwis matches only with "", and kasjer only with
    // SKLEP.
    EXPECT_NE(store.Find(u"serwis", u""), nullptr);
    EXPECT_EQ(store.Find(u"serwis", u"SKLEP"), nullptr);
    EXPECT_EQ(store.Find(u"kasjer", u""), nullptr);
    // A plain "l" does not match the stroked letter; folding changes case but does not strip
    // diacritics.
    EXPECT_EQ(store.Find(u"lucja", u"SKLEP"), nullptr);
}

// Owner bits alone are accepted, execute included. Any group or other bit is refused with a
// message that names the path and the octal mode but never the hash.
TEST(RpcCredentialStore, OnlyTheServiceAccountMayReadIt) {
    TempDir dir;
    const std::string line = std::string("kasjer:SKLEP:") + kHashOfPassword + "\n";
    struct Case {
        mode_t mode;
        const char* error;  // "" when it loads
    };
    for (const Case c : {Case{0600, ""}, Case{0400, ""}, Case{0700, ""}, Case{0640, "(mode 0640)"},
                         Case{0604, "(mode 0604)"}, Case{0620, "(mode 0620)"}, Case{0602, "(mode 0602)"},
                         Case{0610, "(mode 0610)"}, Case{0644, "is open to group or others"}}) {
        // Each case rewrites the same file, so every mode is checked on identical content.
        Write(dir / "s", line, c.mode);
        const std::string error = LoadError(dir / "s");
        // An empty expected error marks a mode that must load.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "") << std::oct << c.mode;
        } else {
            // The mode is streamed in octal so that a failure reads like 640 and not 416.
            EXPECT_NE(error.find(c.error), std::string::npos) << std::oct << c.mode << ": " << error;
            EXPECT_NE(error.find((dir / "s").string()), std::string::npos) << error;
            EXPECT_EQ(error.find(kHashOfPassword), std::string::npos) << error;
        }
    }

    Write(dir / "s", line);
    // The link points at a valid 0600 store, so the refusal must come from the link itself.
    fs::create_symlink(dir / "s", dir / "link");
    EXPECT_NE(LoadError(dir / "link").find("is a symbolic link"), std::string::npos);
    fs::create_directory(dir / "d");
    ::chmod((dir / "d").c_str(), 0700);
    EXPECT_NE(LoadError(dir / "d").find("is not a regular file"), std::string::npos);
    // The message carries the system's error text after "cannot be opened:".
    EXPECT_NE(LoadError(dir / "missing").find("cannot be opened: No such file"), std::string::npos);

    // Giving the file to another uid needs root, so the owner check runs only as root. The
    // expected text shows the service account is taken to be the effective uid, 0 here.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "s").c_str(), 65534, 65534), 0);
        EXPECT_NE(LoadError(dir / "s").find("is owned by uid 65534, not by the service account (uid 0)"),
                  std::string::npos)
            << LoadError(dir / "s");
        // SetAccount refuses to rewrite a store that Load would refuse.
        EXPECT_THROW(CredentialStore::SetAccount(dir / "s", "kasjer", "SKLEP", "Password"), CredentialStoreError);
    }
}

// Each bad line is the third, after a good account and a comment, so the reported number must
// count comment lines. Neither the bad line's hash digits nor the good line's hash may appear in
// the error.
TEST(RpcCredentialStore, MalformedLinesAreRefusedWithoutTheirContent) {
    TempDir dir;
    const std::string good = std::string("kasjer:SKLEP:") + kHashOfPassword + "\n";
    struct Case {
        std::string line;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"kasjer:SKLEP", "not of the form user:domain:NT hash"},
        {"kasjer:SKLEP:0123456789abcdef0123456789abcdef:x", "not of the form"},
        {":SKLEP:0123456789abcdef0123456789abcdef", "the user name is empty"},
        {"kasjer2:SKLEP:0123456789abcdef0123456789abcdeg", "the NT hash is not 32 hexadecimal digits"},
        {"kasjer2:SKLEP:0123456789abcdef0123456789abcde", "the NT hash is not 32"},
        {"kasjer2:SKLEP:0123456789abcdef0123456789abcdef0", "the NT hash is not 32"},
        {"KASJER:sklep:0123456789abcdef0123456789abcdef", "repeats the account of line 1"},
        {"kas\xff:SKLEP:0123456789abcdef0123456789abcdef", "the user name is not valid UTF-8"},
        {"kas\tjer:SKLEP:0123456789abcdef0123456789abcdef", "the user name contains ':' or a control character"},
        {" kasjer2:SKLEP:0123456789abcdef0123456789abcdef", "the user name starts or ends with a space"},
        {"kasjer2:SK\x01LEP:0123456789abcdef0123456789abcdef", "the domain name contains"},
        {"kasjer2:" + std::string(257, 'D') + ":0123456789abcdef0123456789abcdef",
         "the domain name is longer than 256"},
    };
    for (const auto& c : cases) {
        Write(dir / "s", good + "# comment\n" + c.line + "\n");
        const std::string error = LoadError(dir / "s");
        EXPECT_NE(error.find(std::string("line 3: ") + c.error), std::string::npos) << c.line << ": " << error;
        // Even the first 16 digits of the bad line's hash must not be echoed.
        EXPECT_EQ(error.find("0123456789abcdef"), std::string::npos) << error;
        EXPECT_EQ(error.find(kHashOfPassword), std::string::npos) << error;
    }
}

// A missing store is created with mode 0600, owned by the effective uid, opening with a "# "
// comment, and it holds only the hash.
TEST(RpcCredentialStore, SetAccountAddsAndReplacesAtomically) {
    TempDir dir;
    const fs::path store = dir / "accounts";
    CredentialStore::SetAccount(store, "kasjer", "SKLEP", "Password");
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits and
    // drops the file-type bits, so any extra bit fails the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const std::string first = Read(store);
    EXPECT_EQ(first.substr(0, 2), "# ");
    EXPECT_NE(first.find(std::string("\nkasjer:SKLEP:") + kHashOfPassword + "\n"), std::string::npos) << first;
    // The plaintext password never reaches the file.
    EXPECT_EQ(first.find("Password"), std::string::npos);

    // Other lines stay as they were; the account of the same names (in any case) gets the new hash.
    Write(store, first + "# serwis\n\nserwis::ffffffffffffffffffffffffffffffff\n");
    // A new account is appended after all existing lines.
    CredentialStore::SetAccount(store, "\xc5\x81ucja", "SKLEP", "Inne has\xc5\x82o");
    // Replacing an account in another case rewrites its line in place and takes the new spelling,
    // KASJER:sklep, as the expected text shows.
    CredentialStore::SetAccount(store, "KASJER", "sklep", "Nowe-Has\xc5\x82o");
    const std::string text = Read(store);
    // NtHash takes UTF-16, while SetAccount was given UTF-8 bytes, so the hashes agree only if
    // SetAccount converts the password before hashing.
    const std::string newHash = HexText(ntlm::NtHash(u"Nowe-Has\u0142o"));
    // The expected text is the header up to the old kasjer line, then the replaced line, then the
    // serwis comment, blank line and entry unchanged, then the appended account.
    EXPECT_EQ(text, first.substr(0, first.find("kasjer:")) + "KASJER:sklep:" + newHash +
                        "\n# serwis\n\nserwis::ffffffffffffffffffffffffffffffff\n\xc5\x81ucja:SKLEP:" +
                        HexText(ntlm::NtHash(u"Inne has\u0142o")) + "\n");
    const auto loaded = CredentialStore::Load(store);
    EXPECT_EQ(loaded.Size(), 3u);
    EXPECT_EQ(FilesIn(dir.Path()), 1u);  // no temporary file left behind

    // A store the server would refuse is not touched.
    ::chmod(store.c_str(), 0644);
    // A store with mode 0644 is refused and its content is left exactly as it was.
    EXPECT_THROW(CredentialStore::SetAccount(store, "kasjer", "SKLEP", "x"), CredentialStoreError);
    EXPECT_EQ(Read(store), text);
    // A malformed store is likewise refused and not overwritten.
    Write(store, "zepsuty wiersz\n");
    EXPECT_THROW(CredentialStore::SetAccount(store, "kasjer", "SKLEP", "x"), CredentialStoreError);
    EXPECT_EQ(Read(store), "zepsuty wiersz\n");
    // A missing parent directory makes SetAccount throw, and no stray file appears in the test
    // directory.
    EXPECT_THROW(CredentialStore::SetAccount(dir / "no-such-dir" / "s", "kasjer", "SKLEP", "x"), CredentialStoreError);
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

// Bad arguments are refused before any file exists. The error names the fault but never contains
// the password.
TEST(RpcCredentialStore, SetAccountRefusesBadInput) {
    TempDir dir;
    struct Case {
        std::string user, domain, password;
        const char* error;
    };
    // A password of 257 characters is one past the limit. An empty user or password is refused
    // with its own message.
    const std::vector<Case> cases = {
        {"", "SKLEP", "sekret-1", "the user name is empty"},
        {"kas:jer", "SKLEP", "sekret-1", "the user name contains ':'"},
        {"kasjer", "SK\nLEP", "sekret-1", "the domain name contains"},
        {"kasjer ", "SKLEP", "sekret-1", "starts or ends with a space"},
        {"kasjer", "SKLEP", "", "the password is empty"},
        {"kasjer", "SKLEP", "sekret-\xff", "the password is not valid UTF-8"},
        {"kasjer", "SKLEP", std::string(257, 's'), "the password is longer than 256 characters"},
    };
    for (const auto& c : cases) {
        try {
            CredentialStore::SetAccount(dir / "s", c.user, c.domain, c.password);
            // This line is reached only when SetAccount did not throw.
            ADD_FAILURE() << c.error;
        } catch (const CredentialStoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // find("") always matches at position 0, so the leak check runs only for non-empty
            // passwords.
            if (!c.password.empty()) {
                EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
            }
        }
    }
    // No case, even a late failure, left a store behind.
    EXPECT_FALSE(fs::exists(dir / "s"));
}

// ---- the rpc_account tool

TEST(RpcCredentialStore, AccountToolReadsThePasswordFromAPipe) {
    TempDir dir;
    const std::string store = (dir / "accounts").string();
    // The input has a CRLF and a second line. The stored hash equals the one for "Password", so
    // only the first line is used and its CR is dropped.
    auto r =
        rpctest::RunChild({RPC_ACCOUNT_TOOL, "--store", store, "--domain", "SKLEP", "kasjer"}, "Password\r\nignored\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("account SKLEP\\kasjer written to " + store), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Password"), std::string::npos) << r.output;
    const auto loaded = CredentialStore::Load(store);
    const auto* account = loaded.Find(u"kasjer", u"SKLEP");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(HexText(account->ntHash), kHashOfPassword);

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> env;
        int exitCode;
        const char* output;
    };
    // Exit code 2 means a usage error: no user, no store, or an unknown option. Exit code 1 means
    // a failure after parsing. OPENSSL_MODULES sends OpenSSL's provider search to a missing
    // directory, so the tool must report that the legacy provider cannot be loaded.
    const std::vector<Case> cases = {
        {{"--store", store}, "x\n", {}, 2, "usage: rpc_account"},
        {{"kasjer"}, "x\n", {}, 2, "usage: rpc_account"},
        {{"--store", store, "--bogus", "kasjer"}, "x\n", {}, 2, "usage: rpc_account"},
        {{"--store", store, "kasjer"}, "", {}, 1, "no password on standard input"},
        {{"--store", store, "kasjer"}, "\n", {}, 1, "the password is empty"},
        {{"--store", store, "kas:jer"}, "Sekret\n", {}, 1, "the user name contains ':'"},
        {{"--store", store, "kasjer"},
         "Sekret\n",
         {"OPENSSL_MODULES=/nonexistent"},
         1,
         "legacy provider cannot be loaded"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {RPC_ACCOUNT_TOOL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // RunChild passes the input on standard input and adds the extra environment entries.
        r = rpctest::RunChild(argv, c.input, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.output << ": " << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
        // A password never appears in the output, whatever the failure.
        EXPECT_EQ(r.output.find("Sekret"), std::string::npos) << r.output;
    }
    // None of the failing runs changed the account written first.
    EXPECT_EQ(HexText(CredentialStore::Load(store).Find(u"kasjer", u"SKLEP")->ntHash), kHashOfPassword);

    ::chmod(store.c_str(), 0660);
    // Once the store is open to its group, the tool refuses with the same mode message that Load
    // gives.
    r = rpctest::RunChild({RPC_ACCOUNT_TOOL, "--store", store, "kasjer"}, "Sekret\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("is open to group or others (mode 0660)"), std::string::npos) << r.output;
}

// Runs the tool on a pseudo-terminal, typing the lines when it asks; returns what the terminal showed.
rpctest::ChildResult OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& lines) {
    rpctest::ChildResult result;
    int master = -1;
    // forkpty makes the pseudo-terminal the child's controlling terminal and its standard streams,
    // so the tool sees a real terminal and can switch echo off.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        // execv needs mutable char pointers, so the child takes them from its own copy of the
        // strings.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // typed counts the lines written so far; prompts counts the prompts seen so far.
    std::size_t typed = 0;
    std::size_t prompts = 0;
    char buffer[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Waits up to 60 seconds for output. On timeout the child is killed so that waitpid below
        // cannot hang.
        if (::poll(&p, 1, 60000) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has gone
        result.output.append(buffer, static_cast<std::size_t>(n));
        // Type the next line once its prompt is on the screen.
        std::size_t seen = 0;
        // Counts every "assword" in all output so far, which matches both "Password for ..." and
        // "Repeat the password". Because the count is redone over the whole output, a prompt split
        // across two reads is counted once it is complete.
        for (std::size_t at = 0; (at = result.output.find("assword", at)) != std::string::npos; ++at) ++seen;
        prompts = seen;
        // Each prompt allows one more line, so a line is never typed before its prompt. After the
        // first prompt (1 prompt, 0 typed) the first line goes out; after the second, the second
        // line.
        while (typed < lines.size() && typed < prompts) {
            const std::string line = lines[typed++] + "\n";
            if (::write(master, line.data(), line.size()) < 0) break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the kill after a timeout, reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(RpcCredentialStore, AccountToolReadsTheTerminalWithoutEcho) {
    TempDir dir;
    const std::string store = (dir / "accounts").string();
    auto r = OnTerminal({RPC_ACCOUNT_TOOL, "--store", store, "--domain", "SKLEP", "kasjer"}, {"Password", "Password"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Both prompts must have been shown on the terminal.
    EXPECT_NE(r.output.find("Password for SKLEP\\kasjer: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Repeat the password: "), std::string::npos) << r.output;
    // Echoed input would come back followed by CR or LF. The prompt's own "Password" is followed
    // by a space, so it does not trip these checks.
    EXPECT_EQ(r.output.find("Password\r"), std::string::npos) << "echoed: " << r.output;
    EXPECT_EQ(r.output.find("Password\n"), std::string::npos) << "echoed: " << r.output;
    EXPECT_EQ(HexText(CredentialStore::Load(store).Find(u"kasjer", u"SKLEP")->ntHash), kHashOfPassword);

    // Two different entries make the tool exit with 1, without writing either password to the
    // terminal.
    r = OnTerminal({RPC_ACCOUNT_TOOL, "--store", store, "--domain", "SKLEP", "kasjer"}, {"Sekret-1", "Sekret-2"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("the two passwords differ; nothing was changed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sekret"), std::string::npos) << r.output;
    // The mismatch left the earlier hash in place.
    EXPECT_EQ(HexText(CredentialStore::Load(store).Find(u"kasjer", u"SKLEP")->ntHash), kHashOfPassword);
}

}  // namespace
