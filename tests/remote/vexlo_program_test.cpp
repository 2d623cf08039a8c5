// The vexlo program as an operator runs it: the command line, the console's commands, the signals
// that end it, the second copy that ends at once, and the settings it refuses. Each case has a lock
// file and a credential store of its own. The program loads the built libnorrat and libtendra.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// The whole of a file.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program headers of a built library or program, read from its bytes.
std::vector<ElfW(Phdr)> ProgramHeaders(const std::string& bytes) {
    ElfW(Ehdr) header{};
    if (bytes.size() < sizeof header) return {};
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        header.e_phoff > bytes.size() ||
        std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)) > bytes.size() - header.e_phoff)
        return {};
    std::vector<ElfW(Phdr)> table(header.e_phnum);
    std::memcpy(table.data(), bytes.data() + header.e_phoff, table.size() * sizeof(ElfW(Phdr)));
    return table;
}

// The check made before a library is loaded: a file cut short anywhere in what its program headers
// map is told from the sound library; files the loader judges itself are left to it. The cuts are
// placed by the built library's own program headers, wherever its sections (debug information, say)
// put the end of the loadable segments.
TEST(VexloLibraries, AFileCutShortIsToldFromASoundOne) {
    rpctest::TempDir folder;
    const std::string built = ReadWhole(NORRAT_SO);
    const std::vector<ElfW(Phdr)> segments = ProgramHeaders(built);
    std::uint64_t end = 0, firstEnd = 0, lastStart = 0;  // of the loadable segments, in the file
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
        if (firstEnd == 0) firstEnd = segment.p_offset + segment.p_filesz;
        if (segment.p_offset + segment.p_filesz > end) {
            end = segment.p_offset + segment.p_filesz;
            lastStart = segment.p_offset;
        }
    }
    ASSERT_GT(end, sizeof(ElfW(Ehdr)) * 2) << "no loadable segments in " << NORRAT_SO;
    ASSERT_LE(end, built.size());
    using Check = dl::vexlo::LibraryFileCheck;
    const auto inside = [&](std::uint64_t length) { return length < end ? Check::kTruncated : Check::kLoadable; };
    struct Case {
        std::string what;
        std::uint64_t length;
        Check::Kind kind;
    };
    std::vector<Case> cases = {
        {"the built library", built.size(), Check::kLoadable},
        {"cut at the end of its loadable segments", end, Check::kLoadable},
        {"cut halfway between their end and the file's end", end + (built.size() - end) / 2, Check::kLoadable},
        {"all but its last byte", built.size() - 1, inside(built.size() - 1)},
        {"one byte short of the end of its loadable segments", end - 1, Check::kTruncated},
        {"halfway into its last loadable segment", lastStart + (end - lastStart) / 2, Check::kTruncated},
        {"halfway into its loadable segments", end / 2, Check::kTruncated},
        {"its first 4 KiB", 4096, inside(4096)},
        {"its ELF header alone", sizeof(ElfW(Ehdr)), Check::kTruncated},
    };
    if (firstEnd < end) cases.push_back({"its first loadable segment alone", firstEnd, Check::kTruncated});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " (" + std::to_string(c.length) + " of " + std::to_string(built.size()) +
                     " bytes; the loadable segments end at " + std::to_string(end) + ")");
        const std::string file = (folder / "libnorrat.so").string();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << built.substr(0, c.length);
        const Check check = dl::vexlo::CheckLibraryFile(file);
        EXPECT_EQ(check.kind, c.kind);
        if (c.kind == Check::kTruncated) {
            EXPECT_THAT(check.why, HasSubstr(file + ": the file is truncated (" + std::to_string(c.length) +
                                             " bytes; its program headers "));
        }
    }
    // The first loadable segment crafted at offset 4096 with a length that puts its end past 2^32, and
    // past the width of the fields, where a sum in them would wrap to 16 and look loadable.
    ElfW(Ehdr) header{};
    std::memcpy(&header, built.data(), sizeof header);
    using Field = decltype(ElfW(Phdr)::p_filesz);
    const auto firstLoad = std::find_if(segments.begin(), segments.end(),
                                        [](const ElfW(Phdr) & segment) { return segment.p_type == PT_LOAD; });
    const std::size_t at = header.e_phoff + static_cast<std::size_t>(firstLoad - segments.begin()) * sizeof(ElfW(Phdr));
    const std::pair<const char*, Field> crafted[] = {
        {"a segment whose end passes 2^32", static_cast<Field>((std::uint64_t{1} << 32) + 16 - 4096)},
        {"a segment whose end passes the fields' width", static_cast<Field>(Field{0} - 4096 + 16)},
    };
    for (const auto& [what, length] : crafted) {
        SCOPED_TRACE(what);
        std::string bytes = built;
        ElfW(Phdr) segment = *firstLoad;
        segment.p_offset = 4096;
        segment.p_filesz = segment.p_memsz = length;
        std::memcpy(bytes.data() + at, &segment, sizeof segment);
        const std::string file = (folder / "libnorrat.so").string();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const Check check = dl::vexlo::CheckLibraryFile(file);
        EXPECT_EQ(check.kind, Check::kTruncated);
        EXPECT_THAT(check.why, HasSubstr(file + ": the file is truncated ("));
    }
    // Files the loader refuses with its own reason.
    const std::pair<const char*, std::string> refused[] = {
        {"part of its ELF header", built.substr(0, 40)},
        {"no library", std::string(200, 'x')},
    };
    for (const auto& [what, bytes] : refused) {
        SCOPED_TRACE(what);
        const std::string file = (folder / "libnorrat.so").string();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(dl::vexlo::CheckLibraryFile(file).kind, Check::kRefused);
    }
    EXPECT_EQ(dl::vexlo::CheckLibraryFile((folder / "none.so").string()).kind, Check::kPassedBy);
}

// A name that holds no regular file is refused by what it is, before anything opens it: a FIFO would
// hold an open until a writer comes (this test would not end), a device may answer anything.
TEST(VexloLibraries, ANameOfNoRegularFileIsRefusedUnopened) {
    rpctest::TempDir folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.so").c_str(), 0600), 0) << std::strerror(errno);
    std::filesystem::create_symlink("/dev/null", folder / "device.so");
    std::filesystem::create_directory(folder / "folder.so");
    std::filesystem::create_symlink(folder / "fifo.so", folder / "link.so");
    const std::pair<const char*, const char*> cases[] = {
        {"fifo.so", "a FIFO"},
        {"device.so", "a character device"},
        {"folder.so", "a folder"},
        {"link.so", "a FIFO"},  // a link is followed, as the loader's open follows it
    };
    using Check = dl::vexlo::LibraryFileCheck;
    for (const auto& [name, what] : cases) {
        SCOPED_TRACE(name);
        const std::string file = (folder / name).string();
        const Check check = dl::vexlo::CheckLibraryFile(file);
        EXPECT_EQ(check.kind, Check::kNotAFile);
        EXPECT_EQ(check.why, file + ": not a regular file (" + what + ")");
    }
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

// The built library of a file name.
const char* BuiltLibrary(const std::string& fileName) {
    if (fileName == "libnorrat.so") return NORRAT_SO;
    if (fileName == "libtendra.so") return TENDRA_SO;
    if (fileName == "libbrisko.so") return BRISKO_SO;
    if (fileName == "libposcmbth.so") return POSCMBTH_SO;
    ADD_FAILURE() << "no built library " << fileName;
    return "";
}

// Where the run path strings of a built file lie in its bytes: each DT_RUNPATH and DT_RPATH entry's
// tag and the offset of its string.
std::vector<std::pair<std::int64_t, std::size_t>> RunPaths(const std::string& bytes) {
    const std::vector<ElfW(Phdr)> segments = ProgramHeaders(bytes);
    std::uint64_t dynamicAt = 0, dynamicLength = 0;
    for (const ElfW(Phdr) & segment : segments)
        if (segment.p_type == PT_DYNAMIC) dynamicAt = segment.p_offset, dynamicLength = segment.p_filesz;
    if (dynamicAt == 0 || dynamicAt > bytes.size() || dynamicLength > bytes.size() - dynamicAt) return {};
    std::uint64_t strtab = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> entries;  // tag, offset in the string table
    for (std::uint64_t at = dynamicAt; at + sizeof(ElfW(Dyn)) <= dynamicAt + dynamicLength; at += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) entry{};
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr;
        if (entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH) entries.emplace_back(entry.d_tag, entry.d_un.d_val);
    }
    std::uint64_t tableAt = 0;
    for (const ElfW(Phdr) & segment : segments)
        if (segment.p_type == PT_LOAD && strtab >= segment.p_vaddr && strtab - segment.p_vaddr < segment.p_filesz)
            tableAt = segment.p_offset + (strtab - segment.p_vaddr);
    std::vector<std::pair<std::int64_t, std::size_t>> found;
    for (const auto& [tag, offset] : entries)
        if (tableAt != 0 && tableAt + offset < bytes.size())
            found.emplace_back(tag, static_cast<std::size_t>(tableAt + offset));
    return found;
}

// The kind of run path a built file has: DT_RUNPATH (searched after LD_LIBRARY_PATH, for the file's own
// needs), DT_RPATH (an older linker's, or one told --disable-new-dtags: searched before LD_LIBRARY_PATH,
// for the needs of the file and of all it loads) or, with neither, DT_NULL. With both, DT_RUNPATH counts.
std::int64_t RunPathTag(const std::string& file) {
    std::int64_t tag = DT_NULL;
    for (const auto& entry : RunPaths(ReadWhole(file)))
        if (tag != DT_RUNPATH) tag = entry.first;
    return tag;
}

// Sets the run path of a built file in its bytes, as `cmake --install` does in place, under the tag the
// linker gave it (DT_RUNPATH or DT_RPATH): runPath, then the folders of the old run path outside the
// build tree (the sanitizer runtime's, say); the build tree's folders go. False when the file has no
// run path (a build with CMAKE_SKIP_INSTALL_RPATH pads none) or the new one does not fit in the old
// one's place.
bool SetRunPath(std::string& bytes, const std::string& runPath) {
    const auto runPaths = RunPaths(bytes);
    if (runPaths.empty()) return false;
    for (const auto& [tag, stringAt] : runPaths) {
        const std::size_t oldLength = bytes.find('\0', stringAt) - stringAt;
        const std::string old = bytes.substr(stringAt, oldLength);
        if (old.starts_with(runPath)) continue;  // DT_RPATH and DT_RUNPATH on one string, set already
        std::string now = runPath;
        for (std::size_t at = 0; at <= old.size();) {
            const std::size_t colon = std::min(old.find(':', at), old.size());
            const std::string folder = old.substr(at, colon - at);
            if (!folder.empty() && !folder.starts_with(BUILD_TREE)) now += ":" + folder;
            at = colon + 1;
        }
        if (now.size() > oldLength) return false;
        bytes.replace(stringAt, oldLength, now + std::string(oldLength - now.size(), '\0'));
    }
    return true;
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes, std::filesystem::perms perms) {
    std::ofstream(file, std::ios::binary) << bytes;
    std::filesystem::permissions(file, perms);
}

// A file of a case's tree, named after the library it stands for:
//   "lib": the built library (linked; it finds what it needs through the build tree's run path);
//   "norrat": the printer's library in this one's place; "text": a file that is no library;
//   "head": the first 4 KiB of the built library (a copy cut short);
//   "installed": a copy of the built library as `cmake --install` leaves it (libnorrat.so and
//   libtendra.so find what they need beside themselves, through the run path $ORIGIN; libtendra.so,
//   which needs nothing beside itself, is copied as it is when it has no run path to set);
//   "fifo": a FIFO; "device": a link to /dev/null.
// notSetUp says why, when the file could not be made what the case needs.
void PlaceLibrary(const std::filesystem::path& file, const std::string& what, std::string& notSetUp) {
    std::filesystem::create_directories(file.parent_path());
    const std::string name = file.filename().string();
    const char* built = BuiltLibrary(name);
    if (what == "lib") {
        std::filesystem::create_symlink(built, file);
    } else if (what == "norrat") {
        std::filesystem::create_symlink(NORRAT_SO, file);
    } else if (what == "text") {
        std::ofstream(file) << std::string(200, 'x');
    } else if (what == "head") {
        const std::string bytes = ReadWhole(built);
        ASSERT_GT(bytes.size(), 4096u);
        std::ofstream(file, std::ios::binary) << bytes.substr(0, 4096);
    } else if (what == "installed") {
        std::string bytes = ReadWhole(built);
        if ((name == "libnorrat.so" || name == "libtendra.so") && !SetRunPath(bytes, "$ORIGIN") &&
            (name == "libnorrat.so" || !RunPaths(bytes).empty())) {
            notSetUp = std::string(built) + " has no run path that $ORIGIN can take the place of";
        }
        WriteFile(file, bytes, std::filesystem::perms::owner_all);
    } else if (what == "fifo") {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
    } else if (what == "device") {
        std::filesystem::create_symlink("/dev/null", file);
    } else {
        FAIL() << "no such library file: " << what;
    }
}

// A tree of the program and its libraries in a folder of its own: each file at its path in the tree.
struct Tree {
    // "vexlo": the built program, which finds its libraries beside it (nothing through its run path);
    // "bin/vexlo": the program as installed, which finds them through its run path $ORIGIN/../lib.
    const char* program = "vexlo";
    std::vector<std::pair<const char*, const char*>> libraries;  // path in the tree, what (PlaceLibrary)
    const char* libraryPath = nullptr;                           // LD_LIBRARY_PATH: a folder of the tree
};

// The tree built in folder; the program's path, and the environment's LD_LIBRARY_PATH added to env.
// notSetUp says why, when the tree could not be built as the case needs (the built files have no run
// path to set, as in a build with CMAKE_SKIP_INSTALL_RPATH): the case is then not run.
std::string Build(const Tree& tree, const rpctest::TempDir& folder, std::vector<std::string>& env,
                  std::string& notSetUp) {
    const std::filesystem::path program = folder / tree.program;
    std::filesystem::create_directories(program.parent_path());
    std::string bytes = ReadWhole(VEXLO_PROGRAM);
    if (std::string(tree.program) == "bin/vexlo" && !SetRunPath(bytes, "$ORIGIN/../lib")) {
        notSetUp = std::string(VEXLO_PROGRAM) + " has no run path that $ORIGIN/../lib can take the place of";
    }
    WriteFile(program, bytes, std::filesystem::perms::owner_all);
    for (const auto& [path, what] : tree.libraries) PlaceLibrary(folder / path, what, notSetUp);
    if (tree.libraryPath) env.push_back("LD_LIBRARY_PATH=" + (folder / tree.libraryPath).string());
    return program.string();
}

// The libraries of an install, in its library folder.
const std::vector<std::pair<const char*, const char*>> kInstalled = {{"lib/libnorrat.so", "installed"},
                                                                     {"lib/libtendra.so", "installed"},
                                                                     {"lib/libbrisko.so", "installed"},
                                                                     {"lib/libposcmbth.so", "installed"}};

// The installed libraries with one file of them replaced.
std::vector<std::pair<const char*, const char*>> InstalledWith(const char* path, const char* what) {
    auto libraries = kInstalled;
    for (auto& library : libraries)
        if (std::string(library.first) == path) library.second = what;
    return libraries;
}

// A library they need cut short on LD_LIBRARY_PATH, beside the built libraries that find a sound one
// through the build tree's run path. The loader's choice follows the built libnorrat.so's tag: its
// DT_RUNPATH is searched after LD_LIBRARY_PATH (the cut copy is found first), a DT_RPATH before it
// (the build tree's sound copy is loaded, and the program serves).
const Tree kBriskoCutOnTheLoadersPath = {
    "vexlo", {{"libnorrat.so", "lib"}, {"libtendra.so", "lib"}, {"path/libbrisko.so", "head"}}, "path"};

// The cases a build could not set up, for the skip at the end of a test that ran the others.
std::string NotRun(const std::vector<std::string>& cases) {
    std::string text = "not run, as this build could not set them up:";
    for (const std::string& c : cases) text += "\n  " + c;
    return text;
}

struct LibraryCase {
    const char* name;
    Tree tree;
    std::vector<const char*> says;
};

// Started at once (as a service), a program whose libraries do not load, or lack an export, ends at
// once with status 1 and a line that names the library and the loader's reason, instead of running
// without listening. A library file cut short, or no regular file, is named as such before the loader
// opens it (the loader would end the program on SIGBUS, or wait on a FIFO for a writer that never
// comes): the two libraries and every library they need, where the loader finds each first (beside
// the program, on LD_LIBRARY_PATH, through the run path of the library that needs it).
TEST_F(VexloProgram, StartedAtOnceWithoutItsLibrariesEndsWithAFailure) {
    std::vector<LibraryCase> cases = {
        {"libtendra.so missing",
         {"vexlo", {{"libnorrat.so", "lib"}}},
         {"vexlo: cannot load libtendra.so: ", "cannot open shared object file"}},
        {"libnorrat.so missing",
         {"vexlo", {{"libtendra.so", "lib"}}},
         {"vexlo: cannot load libnorrat.so: ", "cannot open shared object file"}},
        {"libnorrat.so no library",
         {"vexlo", {{"libnorrat.so", "text"}, {"libtendra.so", "lib"}}},
         {"/libnorrat.so: ", "invalid ELF header"}},
        {"libtendra.so without EftCreate",
         {"vexlo", {{"libnorrat.so", "lib"}, {"libtendra.so", "norrat"}}},
         {"/libtendra.so has no export EftCreate: ", "undefined symbol"}},
        {"libnorrat.so truncated",
         {"vexlo", {{"libnorrat.so", "head"}, {"libtendra.so", "lib"}}},
         {"vexlo: cannot load ", "/libnorrat.so: the file is truncated"}},
        {"libtendra.so truncated",
         {"vexlo", {{"libnorrat.so", "lib"}, {"libtendra.so", "head"}}},
         {"vexlo: cannot load ", "/libtendra.so: the file is truncated"}},
        {"libnorrat.so truncated on the loader's path",
         {"vexlo", {{"path/libnorrat.so", "head"}, {"libtendra.so", "lib"}}, "path"},
         {"vexlo: cannot load libnorrat.so: ", "/path/libnorrat.so: the file is truncated"}},
        // An install whose library folder was hit by an interrupted copy.
        {"libbrisko.so truncated in an install",
         {"bin/vexlo", InstalledWith("lib/libbrisko.so", "head")},
         {"vexlo: cannot load libnorrat.so: ", "/lib/libbrisko.so: the file is truncated (4096 bytes; ",
          "(needed by "}},
        {"libposcmbth.so truncated in an install",
         {"bin/vexlo", InstalledWith("lib/libposcmbth.so", "head")},
         {"vexlo: cannot load libnorrat.so: ", "/lib/libposcmbth.so: the file is truncated (4096 bytes; "}},
        // Names of no regular file: refused unopened, the program never waits.
        {"libnorrat.so a FIFO beside the program",
         {"vexlo", {{"libnorrat.so", "fifo"}, {"libtendra.so", "lib"}}},
         {"vexlo: cannot load ", "/libnorrat.so: not a regular file (a FIFO)"}},
        {"libtendra.so a device beside the program",
         {"vexlo", {{"libnorrat.so", "lib"}, {"libtendra.so", "device"}}},
         {"vexlo: cannot load ", "/libtendra.so: not a regular file (a character device)"}},
        {"libbrisko.so a FIFO in an install",
         {"bin/vexlo", InstalledWith("lib/libbrisko.so", "fifo")},
         {"vexlo: cannot load libnorrat.so: ", "/lib/libbrisko.so: not a regular file (a FIFO) (needed by "}},
        {"libnorrat.so a FIFO on the loader's path",
         {"vexlo", {{"path/libnorrat.so", "fifo"}, {"libtendra.so", "lib"}}, "path"},
         {"vexlo: cannot load libnorrat.so: ", "/path/libnorrat.so: not a regular file (a FIFO)"}},
    };
    std::vector<std::string> notRun;
    // A library they need, found before the build tree's own through LD_LIBRARY_PATH (with a DT_RPATH
    // the tree is served: below).
    const std::int64_t norratTag = RunPathTag(NORRAT_SO);
    if (norratTag == DT_RUNPATH) {
        cases.push_back({"libbrisko.so truncated on the loader's path",
                         kBriskoCutOnTheLoadersPath,
                         {"vexlo: cannot load ", "/libnorrat.so: ",
                          "/path/libbrisko.so: the file is truncated (4096 bytes; ", "(needed by "}});
    } else if (norratTag != DT_RPATH) {
        notRun.push_back(std::string("libbrisko.so truncated on the loader's path: ") + NORRAT_SO +
                         " has no run path to the build tree's libbrisko.so");
    }
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.name);
        rpctest::TempDir folder;
        std::vector<std::string> caseEnv = env;
        std::string notSetUp;
        const std::string program = Build(c.tree, folder, caseEnv, notSetUp);
        if (!notSetUp.empty()) {
            notRun.push_back(std::string(c.name) + ": " + notSetUp);
            continue;
        }
        const auto r = rpctest::RunChild({program, "/s", "/e47111"}, "", caseEnv);
        EXPECT_EQ(r.exitCode, dl::vexlo::CVexloDlg::kCannotListenStatus) << r.output;
        for (const char* text : c.says) EXPECT_THAT(r.output, HasSubstr(text));
        EXPECT_EQ(r.output.find(kOpened), std::string::npos) << r.output;
    }
    if (!notRun.empty()) GTEST_SKIP() << NotRun(notRun);
}

// Beside the failures above, the healthy cases of the same searches: sound libraries are looked at
// and served by every route the loader takes to them.
TEST_F(VexloProgram, SoundLibrariesAreServedByEveryRoute) {
    struct Case {
        const char* name;
        Tree tree;
        const char* port;
    };
    std::vector<Case> cases = {
        {"beside the program", {"vexlo", {{"libnorrat.so", "lib"}, {"libtendra.so", "lib"}}}, "47113"},
        {"libnorrat.so on the loader's path",
         {"vexlo", {{"path/libnorrat.so", "lib"}, {"libtendra.so", "lib"}}, "path"},
         "47114"},
        {"an install, through the run paths", {"bin/vexlo", kInstalled}, "47115"},
        {"an install's library folder on the loader's path", {"vexlo", kInstalled, "lib"}, "47116"},
    };
    // The built libnorrat.so's DT_RPATH leads the loader to the build tree's libbrisko.so before the
    // one cut short on LD_LIBRARY_PATH, and the check with it.
    if (RunPathTag(NORRAT_SO) == DT_RPATH)
        cases.push_back({"libbrisko.so truncated on the loader's path, behind libnorrat.so's DT_RPATH",
                         kBriskoCutOnTheLoadersPath, "47117"});
    std::vector<std::string> notRun;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sanitizer runtime's dlopen asks the loader on its own behalf: a plain name is then looked
        // for through the runtime's run path, not the program's, and an install cannot be served so.
        if (VEXLO_SANITIZED && std::string(c.tree.program) == "bin/vexlo") continue;
        rpctest::TempDir folder;
        std::vector<std::string> caseEnv = env;
        std::string notSetUp;
        const std::string program = Build(c.tree, folder, caseEnv, notSetUp);
        if (!notSetUp.empty()) {
            notRun.push_back(std::string(c.name) + ": " + notSetUp);
            continue;
        }
        Program served({std::string("/e") + c.port, "/s"}, caseEnv, program);
        ASSERT_TRUE(served.WaitFor(kOpened + c.port + "\n")) << served.Output();
        served.Signal(SIGTERM);
        EXPECT_EQ(served.Wait(), 0) << served.Output();
    }
    if (!notRun.empty()) GTEST_SKIP() << NotRun(notRun);
}

// Without "/s", or with a line the program ignores ("x /s"), the console shows the error and goes on
// taking its commands: start does nothing without the services, and the status stays closed.
TEST_F(VexloProgram, ConsoleWithoutItsLibrariesTakesItsCommands) {
    rpctest::TempDir folder;
    std::vector<std::string> caseEnv = env;
    std::string notSetUp;
    const std::string program = Build({"vexlo", {{"libnorrat.so", "lib"}}}, folder, caseEnv, notSetUp);
    ASSERT_EQ(notSetUp, "");
    for (const char* line : {"/e47112", "x /s"}) {
        SCOPED_TRACE(line);
        std::vector<std::string> argv = {program};
        for (const std::string& arg : Split(line)) argv.push_back(arg);
        const auto console = rpctest::RunChild(argv, "start\nstatus\nquit\n", caseEnv);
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
