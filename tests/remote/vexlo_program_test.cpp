// The vexlo program as an operator runs it: the command line, the console's commands, the signals
// that end it, the second copy that ends at once, and the settings it refuses. Each case has a lock
// file and a credential store of its own. The program loads the built libnorrat and libtendra.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/credential_store.h"
#include "remote/vexlo/command_line.h"
#include "remote/vexlo/device_libraries.h"
#include "remote/vexlo/library_file.h"
#include "remote/vexlo/vexlo_dlg.h"
#include "remote/vexlo/vexlo_rpc.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tests/remote/support/recording_rnorrat_handler.h"

namespace {

using ::testing::HasSubstr;

// ---- the command line as the program reads it

struct LineCase {
    const char* line;
    std::uint64_t port;
    bool startAtOnce;
};

const LineCase kLines[] = {
    {"", 6789, false},
    {"/e7000", 7000, false},
    {"/e5", 6789, false},  // three characters: ignored
    {"/e05", 5, false},
    {"/E7000", 7000, false},
    {"/e7000 /s", 7000, true},
    {"/s /e7000", 7000, true},
    {"/S /E7000", 7000, true},
    {"/s", 6789, true},
    {"x /e7000", 6789, false},  // neither switch at the start: ignored entirely
    {"x /s", 6789, false},
    {"/eabc /s", 0, true},   // no digits give 0 (which the program turns into 6789)
    {"/e12x34", 12, false},  // the number ends at the first non-digit
    {"/e70000", 70000, false},
    {"/e99999999999999999999999", 9'999'999'999'999ULL, false},  // grows no further, never wraps
    {"/x7000", 6789, false},
    {"/s/e8000", 8000, true},
    {"/e8000/s", 8000, true},
};

TEST(VexloCommandLine, Table) {
    for (const LineCase& c : kLines) {
        const auto parsed = dl::vexlo::ParseCommandLine(c.line);
        EXPECT_EQ(parsed.port, c.port) << c.line;
        EXPECT_EQ(parsed.startAtOnce, c.startAtOnce) << c.line;
    }
}

TEST(VexloCommandLine, ArgumentsJoinIntoOneLine) {
    const char* argv[] = {"vexlo", "/e7000", "/s"};
    EXPECT_EQ(dl::vexlo::JoinArguments(3, argv), "/e7000 /s");
    EXPECT_EQ(dl::vexlo::JoinArguments(1, argv), "");
}

// ---- the console's texts

TEST(VexloConsole, TextsInUtf8WithoutControlCharacters) {
    const struct {
        std::string cp1250;
        std::string printed;
    } cases[] = {
        {"Wydruk raportu\n", "Wydruk raportu\n"},
        {"Zako\xf1\x63zenie \xbf\xb9\x9c\x9f", "Zakończenie żąśź"},
        {"Kasa\x1b[2J\x07\r\t\x7f R_Norrat", "Kasa?[2J???? R_Norrat"},
    };
    for (const auto& c : cases) EXPECT_EQ(dl::vexlo::ConsoleText(c.cp1250), c.printed) << c.printed;
}

// ---- the libraries

// The file an export was bound from.
std::string FileOf(const void* function) {
    Dl_info info{};
    return ::dladdr(function, &info) && info.dli_fname ? info.dli_fname : "";
}

// Both libraries from a folder that holds them; each export from its own library, although libnorrat
// exports EftDoTransaction and EftGetTransactionResponse too.
TEST(VexloLibraries, FromTheFolderFirstEachExportFromItsOwnLibrary) {
    rpctest::TempDir folder;
    std::filesystem::create_symlink(NORRAT_SO, folder / "libnorrat.so");
    std::filesystem::create_symlink(TENDRA_SO, folder / "libtendra.so");
    const auto libraries = dl::vexlo::DeviceLibraries::Load(folder.Path().string());
    const auto& e = libraries->Exports();
    const std::string norrat = (folder / "libnorrat.so").string();
    const std::string tendra = (folder / "libtendra.so").string();
    EXPECT_EQ(FileOf(reinterpret_cast<const void*>(e.FPrnOpenBill)), norrat);
    EXPECT_EQ(FileOf(reinterpret_cast<const void*>(e.FPrnIsDone)), norrat);
    EXPECT_EQ(FileOf(reinterpret_cast<const void*>(e.EftDoTransaction)), tendra);
    EXPECT_EQ(FileOf(reinterpret_cast<const void*>(e.EftGetTransactionResponse)), tendra);
    EXPECT_EQ(FileOf(reinterpret_cast<const void*>(e.EftIsDone)), tendra);
    // Loaded locally: neither library's symbols are visible to the program.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "FPrnOpenBill"), nullptr);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "EftIsDone"), nullptr);
}

TEST(VexloLibraries, MissingLibraryIsNamed) {
    try {
        dl::vexlo::DeviceLibraries::LoadFiles("/nonexistent/libnorrat.so", TENDRA_SO);
        ADD_FAILURE() << "loaded";
    } catch (const dl::vexlo::DeviceLibraryError& e) {
        EXPECT_THAT(e.what(), HasSubstr("/nonexistent/libnorrat.so"));
    }
}

// The check made before a library is loaded: a file cut short anywhere in what its program headers
// map is told from the sound library; files the loader judges itself are left to it.
TEST(VexloLibraries, AFileCutShortIsToldFromASoundOne) {
    rpctest::TempDir folder;
    std::string built;
    {
        std::ifstream in(NORRAT_SO, std::ios::binary);
        built.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(built.size(), 8192u);
    using Check = dl::vexlo::LibraryFileCheck;
    struct Case {
        const char* what;
        std::string bytes;
        Check::Kind kind;
    };
    const Case cases[] = {
        {"the built library", built, Check::kLoadable},
        {"all but its last byte (of the section headers, never mapped)", built.substr(0, built.size() - 1),
         Check::kLoadable},
        {"its first half", built.substr(0, built.size() / 2), Check::kTruncated},
        {"its first 4 KiB", built.substr(0, 4096), Check::kTruncated},
        {"its ELF header alone", built.substr(0, 64), Check::kTruncated},
        {"part of its ELF header", built.substr(0, 40), Check::kRefused},
        {"no library", std::string(200, 'x'), Check::kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (folder / "libnorrat.so").string();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const Check check = dl::vexlo::CheckLibraryFile(file);
        EXPECT_EQ(check.kind, c.kind);
        if (c.kind == Check::kTruncated) {
            EXPECT_THAT(check.why, HasSubstr(file + ": the file is truncated (" + std::to_string(c.bytes.size()) +
                                             " bytes; its program headers "));
        }
    }
    EXPECT_EQ(dl::vexlo::CheckLibraryFile((folder / "none.so").string()).kind, Check::kPassedBy);
}

// ---- the program

class Program {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& program = VEXLO_PROGRAM) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        m_child = rpctest::SpawnWithPipes(argv, env);
    }
    ~Program() {
        if (m_child.pid > 0) {
            ::kill(m_child.pid, SIGKILL);
            Wait();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return m_child.pid > 0; }
    // Reads until the output holds text; false when the program ended first. The limit is a safety
    // net for a broken build, not a measurement.
    bool WaitFor(const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_output.find(text, m_seen) == std::string::npos) {
            // A slow start (a loaded machine, the sanitizer build) is waited for; an end is not.
            if (std::chrono::steady_clock::now() > limit || ReadSome(1000) == Read::kEnded) return false;
        }
        m_seen = m_output.find(text, m_seen) + text.size();
        return true;
    }
    void Send(const std::string& line) {
        [[maybe_unused]] const auto n = ::write(m_child.in, line.data(), line.size());
    }
    void Signal(int sig) { ::kill(m_child.pid, sig); }
    // Waits for the end; the exit status, -1 when it did not end normally.
    int Wait() {
        if (m_child.in >= 0) ::close(m_child.in);
        m_child.in = -1;
        while (ReadSome(60000) == Read::kData) {}
        int status = 0;
        ::waitpid(m_child.pid, &status, 0);
        m_child.pid = -1;
        ::close(m_child.out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return m_output; }

private:
    enum class Read { kData, kNothingYet, kEnded };
    Read ReadSome(int limitMs) {
        pollfd fd{m_child.out, POLLIN, 0};
        const int ready = ::poll(&fd, 1, limitMs);
        if (ready == 0) return Read::kNothingYet;
        if (ready < 0) return errno == EINTR ? Read::kNothingYet : Read::kEnded;
        char buffer[4096];
        const ssize_t n = ::read(m_child.out, buffer, sizeof buffer);
        if (n <= 0) return Read::kEnded;
        m_output.append(buffer, static_cast<std::size_t>(n));
        return Read::kData;
    }

    rpctest::SpawnedChild m_child;
    std::string m_output;
    std::size_t m_seen = 0;
};

const std::string kClosed = "Status : Połączenie zamknięte\n";
const std::string kOpened = "Status : Połączenie otwarte -> ";

// Each test of the program listens on a loopback address of its own (127.0.0.80 to 127.0.0.89 belong
// to this program), never on every interface, so that its fixed ports are nobody else's.
std::string OwnAddress() {
    static int next = 80;
    return "127.0.0." + std::to_string(next++);
}

class VexloProgram : public ::testing::Test {
protected:
    VexloProgram() {
        dl::rpc::CredentialStore::SetAccount(dir / "accounts", "kasjer", "SKLEP", "Tajne-Haslo-1");
        env = {"VEXLO_LOCK=" + (dir / "vexlo.lock").string(), "VEXLO_ACCOUNTS=" + (dir / "accounts").string(),
               "VEXLO_ADDRESS=" + address};
    }
    rpctest::TempDir dir;
    const std::string address = OwnAddress();
    std::vector<std::string> env;
};

struct RunCase {
    const char* args;  // blank-separated
    const char* port;  // shown once the server runs
    bool startAtOnce;
};

// Ports of their own, away from the default, so that no other test's server is in the way.
const RunCase kRuns[] = {
    {"/e47101", "47101", false},  {"/E47102", "47102", false},   {"/e5", "6789", false},
    {"x /e47103", "6789", false}, {"/e47104 /s", "47104", true}, {"/s /e47105", "47105", true},
    {"/eabc /s", "6789", true},
};

std::vector<std::string> Split(const std::string& args) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < args.size()) {
        const std::size_t end = args.find(' ', at);
        out.push_back(args.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Without "/s" the console shows the closed connection and waits for start; with it the server runs
// at once and a signal ends the program.
TEST_F(VexloProgram, CommandLines) {
    for (const RunCase& c : kRuns) {
        SCOPED_TRACE(c.args);
        Program program(Split(c.args), env);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitFor(kClosed)) << program.Output();
        if (!c.startAtOnce) {
            program.Send("status\n");
            ASSERT_TRUE(program.WaitFor(kClosed)) << program.Output();
            program.Send("start\n");
        }
        ASSERT_TRUE(program.WaitFor(kOpened + c.port + "\n")) << program.Output();
        if (c.startAtOnce) program.Signal(SIGTERM);
        else program.Send("quit\n");
        EXPECT_EQ(program.Wait(), 0) << program.Output();
    }
}

TEST_F(VexloProgram, ConsoleCommands) {
    Program program({"/e47106"}, env);
    ASSERT_TRUE(program.WaitFor(kClosed)) << program.Output();
    program.Send("stop\nstart\nstart\n");  // stop before start and a second start change nothing
    ASSERT_TRUE(program.WaitFor(kOpened + "47106\n")) << program.Output();
    program.Send("status\nstop\n");
    ASSERT_TRUE(program.WaitFor(kOpened + "47106\n")) << program.Output();
    ASSERT_TRUE(program.WaitFor(kClosed)) << program.Output();
    program.Send("pomoc\n");
    ASSERT_TRUE(program.WaitFor("start | stop | status | quit\n")) << program.Output();
    program.Send("start\n");
    ASSERT_TRUE(program.WaitFor(kOpened + "47106\n")) << program.Output();
    program.Signal(SIGINT);  // as "Zamknij": stops the server and ends
    EXPECT_EQ(program.Wait(), 0) << program.Output();
}

TEST_F(VexloProgram, SecondCopyEndsAtOnceWithoutAWord) {
    Program first({"/e47107"}, env);
    ASSERT_TRUE(first.WaitFor(kClosed)) << first.Output();
    for (const char* args : {"", "/s", "/e47108 /s"}) {
        const auto second = rpctest::RunChild({VEXLO_PROGRAM, args}, "", env);
        EXPECT_EQ(second.exitCode, 0) << args;
        EXPECT_EQ(second.output, "") << args;
    }
    first.Send("quit\n");
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    // Once the first has ended, a copy runs again.
    Program again({}, env);
    ASSERT_TRUE(again.WaitFor(kClosed)) << again.Output();
    again.Send("quit\n");
    EXPECT_EQ(again.Wait(), 0);
}

struct RefusedCase {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* says;
};

TEST_F(VexloProgram, RefusedSettingsEndWithStatusTwo) {
    const RefusedCase cases[] = {
        {{"/e70000"}, {}, "port 70000 is outside 1..65535"},
        {{"/e65536", "/s"}, {}, "port 65536 is outside 1..65535"},
        {{"/e99999999999999999999"}, {}, "is outside 1..65535"},
        {{}, {"VEXLO_MIN_AUTH_LEVEL=none"}, "VEXLO_MIN_AUTH_LEVEL must be connect, integrity or privacy"},
        // An address that is not IPv4 never falls back to every interface.
        {{"/s"}, {"VEXLO_ADDRESS="}, "VEXLO_ADDRESS must be an IPv4 address, not \"\""},
        {{"/s"}, {"VEXLO_ADDRESS=localhost"}, "VEXLO_ADDRESS must be an IPv4 address, not \"localhost\""},
        {{"/s"}, {"VEXLO_ADDRESS=::1"}, "not \"::1\""},
        {{"/s"}, {"VEXLO_ADDRESS=127.0.0.256"}, "not \"127.0.0.256\""},
        {{"/s"}, {"VEXLO_ADDRESS=127.1"}, "not \"127.1\""},
        {{"/s"}, {"VEXLO_ADDRESS= 127.0.0.1"}, "not \" 127.0.0.1\""},
        {{"/s"}, {"VEXLO_ADDRESS=127.0.0.1:6789"}, "not \"127.0.0.1:6789\""},
    };
    for (const RefusedCase& c : cases) {
        std::vector<std::string> argv = {VEXLO_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The case's settings in the place of the fixture's (the first of a name would count).
        std::vector<std::string> e;
        for (const std::string& setting : env) {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            bool replaced = false;
            for (const std::string& own : c.env) replaced = replaced || own.starts_with(name);
            if (!replaced) e.push_back(setting);
        }
        e.insert(e.end(), c.env.begin(), c.env.end());
        const auto r = rpctest::RunChild(argv, "", e);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.says));
        EXPECT_EQ(r.output.find("Status"), std::string::npos) << r.output;
    }
}

// A listening socket on address, on a port the system picks: a port that is taken.
struct TakenPort {
    explicit TakenPort(const std::string& address) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        socklen_t length = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        port = ntohs(addr.sin_port);
    }
    ~TakenPort() {
        if (fd >= 0) ::close(fd);
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
};

// Started at once (as a service), a server whose endpoint cannot be created ends the program at once
// with status 1: not 0, which would keep the service manager from starting it again, and not 2, a
// setting it does not understand. The console without "/s" keeps today's behaviour: the error is
// shown and the commands go on. (The test's bound is its CTest time-out, never a measured time.)
TEST_F(VexloProgram, StartedAtOnceWithoutAnEndpointEndsWithAFailure) {
    const TakenPort taken(address);
    ASSERT_NE(taken.port, 0) << std::strerror(errno);
    std::vector<std::string> elsewhere = env;
    elsewhere.back() = "VEXLO_ADDRESS=192.0.2.1";  // a documentation address, on no machine
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const std::vector<std::string>& env;
        std::string port;
        std::string says;  // the address, the port and the system's reason
    };
    const std::string takenPort = std::to_string(taken.port);
    const Case cases[] = {
        {"address not on this machine",
         {"/s", "/e47109"},
         elsewhere,
         "47109",
         "The endpoint cannot be created (address 192.0.2.1, port 47109): " +
             std::string(std::strerror(EADDRNOTAVAIL))},
        {"port taken",
         {"/e" + takenPort, "/s"},
         env,
         takenPort,
         "The endpoint cannot be created (address " + address + ", port " + takenPort +
             "): " + std::strerror(EADDRINUSE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(c.args, c.env);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Wait(), dl::vexlo::CVexloDlg::kCannotListenStatus) << program.Output();
        EXPECT_THAT(program.Output(), HasSubstr(c.says)) << program.Output();
        // The status line ends closed, as the server is.
        const std::string& out = program.Output();
        EXPECT_EQ(out.rfind(kClosed), out.size() - kClosed.size()) << out;
    }
    EXPECT_NE(dl::vexlo::CVexloDlg::kCannotListenStatus, 0);
    EXPECT_NE(dl::vexlo::CVexloDlg::kCannotListenStatus, 2);

    // Without "/s": the failure is shown and the console goes on taking commands.
    Program console({"/e47110"}, elsewhere);
    ASSERT_TRUE(console.WaitFor(kClosed)) << console.Output();
    console.Send("start\n");
    ASSERT_TRUE(console.WaitFor("The endpoint cannot be created (address 192.0.2.1, port 47110): "))
        << console.Output();
    console.Send("status\n");
    ASSERT_TRUE(console.WaitFor(kOpened + "47110\n")) << console.Output();
    console.Send("quit\n");
    EXPECT_EQ(console.Wait(), 0) << console.Output();
}

// The program copied into a folder of its own with the libraries a case puts beside it: it loads them
// from there, else by name (the build's copies are not on the loader's path).
struct LibraryCase {
    const char* name;
    const char* norrat;  // "lib": the built library; "": none; "text": a file that is no library;
    const char* tendra;  // "norrat": the printer's library in the terminal's place; "head": the first
                         // 4 KiB of the built library (a copy cut short)
    std::vector<const char*> says;
    // The case's libnorrat.so is found by the loader's search (LD_LIBRARY_PATH) instead of beside.
    bool onTheLoadersPath = false;
};

void PlaceLibrary(const std::filesystem::path& file, const std::string& what) {
    const char* built = file.filename() == "libnorrat.so" ? NORRAT_SO : TENDRA_SO;
    if (what == "lib") std::filesystem::create_symlink(built, file);
    else if (what == "norrat") std::filesystem::create_symlink(NORRAT_SO, file);
    else if (what == "text") std::ofstream(file) << std::string(200, 'x');
    else if (what == "head") {
        std::ifstream in(built, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        ASSERT_EQ(in.gcount(), 4096);
        std::ofstream(file, std::ios::binary) << head;
    }
}

// A copy of the program in folder, with the libraries of the case beside it.
std::string ProgramIn(const rpctest::TempDir& folder, const char* norrat, const char* tendra) {
    const std::filesystem::path program = folder / "vexlo";
    std::filesystem::copy_file(VEXLO_PROGRAM, program);
    PlaceLibrary(folder / "libnorrat.so", norrat);
    PlaceLibrary(folder / "libtendra.so", tendra);
    return program.string();
}

// Started at once (as a service), a program whose libraries do not load, or lack an export, ends at
// once with status 1 and a line that names the library and the loader's reason, instead of running
// without listening. A library cut short is named as such before the loader maps it (which would end
// the program on SIGBUS), beside the program or where the loader's search finds it.
TEST_F(VexloProgram, StartedAtOnceWithoutItsLibrariesEndsWithAFailure) {
    const LibraryCase cases[] = {
        {"libtendra.so missing", "lib", "", {"vexlo: cannot load libtendra.so: ", "cannot open shared object file"}},
        {"libnorrat.so missing", "", "lib", {"vexlo: cannot load libnorrat.so: ", "cannot open shared object file"}},
        {"libnorrat.so no library", "text", "lib", {"/libnorrat.so: ", "invalid ELF header"}},
        {"libtendra.so without EftCreate",
         "lib",
         "norrat",
         {"/libtendra.so has no export EftCreate: ", "undefined symbol"}},
        {"libnorrat.so truncated", "head", "lib", {"vexlo: cannot load ", "/libnorrat.so: the file is truncated"}},
        {"libtendra.so truncated", "lib", "head", {"vexlo: cannot load ", "/libtendra.so: the file is truncated"}},
        {"libnorrat.so truncated on the loader's path",
         "head",
         "lib",
         {"vexlo: cannot load libnorrat.so: ", "/path/libnorrat.so: the file is truncated"},
         true},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.name);
        rpctest::TempDir folder;
        const std::string program = ProgramIn(folder, c.onTheLoadersPath ? "" : c.norrat, c.tendra);
        std::vector<std::string> caseEnv = env;
        if (c.onTheLoadersPath) {
            std::filesystem::create_directory(folder / "path");
            PlaceLibrary(folder / "path" / "libnorrat.so", c.norrat);
            caseEnv.push_back("LD_LIBRARY_PATH=" + (folder / "path").string());
        }
        const auto r = rpctest::RunChild({program, "/s", "/e47111"}, "", caseEnv);
        EXPECT_EQ(r.exitCode, dl::vexlo::CVexloDlg::kCannotListenStatus) << r.output;
        for (const char* text : c.says) EXPECT_THAT(r.output, HasSubstr(text));
        EXPECT_EQ(r.output.find(kOpened), std::string::npos) << r.output;
    }
}

// Without "/s", or with a line the program ignores ("x /s"), the console shows the error and goes on
// taking its commands: start does nothing without the services, and the status stays closed.
// Beside the failures above, the healthy case of the same search: a sound libnorrat.so that the
// loader finds on its path is looked at and served.
TEST_F(VexloProgram, ASoundLibraryOnTheLoadersPathIsServed) {
    rpctest::TempDir folder;
    const std::string program = ProgramIn(folder, "", "lib");
    std::filesystem::create_directory(folder / "path");
    PlaceLibrary(folder / "path" / "libnorrat.so", "lib");
    std::vector<std::string> caseEnv = env;
    caseEnv.push_back("LD_LIBRARY_PATH=" + (folder / "path").string());
    Program served({"/e47113", "/s"}, caseEnv, program);
    ASSERT_TRUE(served.WaitFor(kOpened + "47113\n")) << served.Output();
    served.Signal(SIGTERM);
    EXPECT_EQ(served.Wait(), 0) << served.Output();
}

TEST_F(VexloProgram, ConsoleWithoutItsLibrariesTakesItsCommands) {
    rpctest::TempDir folder;
    const std::string program = ProgramIn(folder, "lib", "");
    for (const char* line : {"/e47112", "x /s"}) {
        SCOPED_TRACE(line);
        std::vector<std::string> argv = {program};
        for (const std::string& arg : Split(line)) argv.push_back(arg);
        const auto console = rpctest::RunChild(argv, "start\nstatus\nquit\n", env);
        EXPECT_EQ(console.exitCode, 0) << console.output;
        EXPECT_THAT(console.output, HasSubstr("vexlo: cannot load libtendra.so: "));
        EXPECT_THAT(console.output, HasSubstr(kClosed + kClosed)) << console.output;
        EXPECT_EQ(console.output.find(kOpened), std::string::npos) << console.output;
    }
}

// The highest port is served.
TEST_F(VexloProgram, HighestPort) {
    Program program({"/e65535", "/s"}, env);
    ASSERT_TRUE(program.WaitFor(kOpened + "65535\n")) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Output();
}

// Whether a TCP connection to address:port is taken.
bool Connects(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

// VEXLO_ADDRESS is the one address served: the same port on another loopback address is closed.
TEST_F(VexloProgram, ListensOnTheAddressOfTheEnvironmentOnly) {
    const std::string other = OwnAddress();
    ::setenv("VEXLO_ADDRESS", address.c_str(), 1);
    dl::vexlo::RpcSettings settings;
    std::string error;
    const bool understood = dl::vexlo::SettingsFromEnvironment(settings, error);
    ::unsetenv("VEXLO_ADDRESS");
    ASSERT_TRUE(understood) << error;
    ASSERT_EQ(settings.listenAddress, address);
    settings.accounts = dir / "accounts";
    dl::vexlo::VexloRpc rpc(std::make_shared<rnorrattest::RecordingRNorratHandler>(), settings);
    std::thread serving([&] { rpc.StartRpcServer("0"); });
    const std::uint16_t port = rpc.WaitUntilListening();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(Connects(address, port));
    EXPECT_FALSE(Connects(other, port));
    rpc.R_StopServer();
    serving.join();

    // Unset, it is every interface, as before.
    dl::vexlo::RpcSettings defaults;
    ASSERT_TRUE(dl::vexlo::SettingsFromEnvironment(defaults, error)) << error;
    EXPECT_EQ(defaults.listenAddress, "0.0.0.0");
}

}  // namespace
