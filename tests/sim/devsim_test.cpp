// The devsim program run as the demo runs it: as a child process that prints where it listens,
// answers on its pseudo-terminal or TCP port, shows the frames it gets and ends on SIGTERM/SIGINT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "standin/poscombo/poscmbth.h"
#include "tests/sim/posnet_test_util.h"

namespace {

using namespace posnet_test;

// Every wait below is a guard against a hung child, not a measurement.
constexpr int kGuardMs = 10000;

// devsim with its standard output on a pipe; killed and reaped if a test leaves it running.
class Devsim {
public:
    // Starts devsim as a child through fork and execv, with its standard output going into a pipe
    // the test reads. The child's first argument is DEVSIM_PATH and the given arguments follow it.
    // If pipe fails, the object keeps m_pid -1 and m_out -1, so the destructor neither kills nor
    // closes anything.
    explicit Devsim(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<std::string> argv = {DEVSIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            // The write end becomes descriptor 1 in the child, and then both original ends are
            // closed. After that the child's standard output is the only writer the pipe has.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> raw;
            // data() gives a writable char* into each string of argv, which stays alive up to
            // execv. The trailing nullptr ends the array as execv requires.
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            // Reached only when execv fails, and Wait or Stop then reports 127. _exit leaves the
            // forked copy of the test without running its atexit handlers or flushing its stdio
            // buffers.
            _exit(127);
        }
        // The parent drops its write end so that the pipe reaches end of file once the child
        // exits. Without this, ReadLine would wait out the whole guard instead of returning "" at
        // once.
        close(out[1]);
        m_out = out[0];
    }
    // A test that called Stop or Wait has reaped the child already, so only a child still running
    // is killed with SIGKILL. It is then waited for, so that no zombie stays behind.
    ~Devsim() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    // The next line of output ("" when none comes).
    std::string ReadLine() {
        // Hands out buffered lines first and reads only when no whole line is left. A 512-byte
        // chunk can hold several lines or part of one, for example "a\nb" returns "a" and keeps
        // "b" for a later call. An empty line in the output also comes back as "", so callers that
        // loop until "" stop at it.
        for (;;) {
            const std::size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            // A timeout or an error of poll after kGuardMs ends the read with "".
            if (poll(&p, 1, kGuardMs) <= 0) return "";
            char chunk[512];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            // 0 means the child closed its output, normally because it exited.
            if (n <= 0) return "";
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Reads lines until one contains text; false when output ends first.
    bool WaitForLine(const std::string& text) {
        // Lines read before the match are consumed and lost, so a later WaitForLine cannot find
        // them. Expected lines must therefore be awaited in the order devsim prints them.
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Signals the child and returns its exit status (-1 when it did not exit normally).
    int Stop(int signal) {
        // waitpid blocks with no guard, so the child must exit on this signal. A child ended by
        // the signal itself yields -1, so a result of 0 shows that devsim caught the signal and
        // exited normally.
        kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Set so that the destructor does not signal a pid that has already been reaped.
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // For a child that exits by itself; it blocks with no guard as well.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Stays -1 when no fork happened; in the parent it is otherwise the child's pid.
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    // Bytes read past the last newline, kept for the next ReadLine.
    std::string m_buffer;
};

// Writes all of out, then reads until at least expected bytes have come, or a read times out or
// ends. One read can bring more than expected and all of it is returned. A short result is left
// for the caller's comparison to catch.
Bytes Exchange(int fd, const Bytes& out, std::size_t expected) {
    EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    Bytes in;
    while (in.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kGuardMs) <= 0) break;
        std::uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        in.insert(in.end(), buffer, buffer + n);
    }
    return in;
}

TEST(Devsim, ServesThePrinterOnAPseudoTerminal) {
    // The "--com 3" argument shows up as FPRN_COM3 in the hint that devsim prints on its second
    // line.
    Devsim devsim({"posnet", "--model", "12", "--com", "3"});
    const std::string first = devsim.ReadLine();
    EXPECT_NE(first.find("posnet model 12 on /dev/"), std::string::npos) << first;
    const std::string hint = devsim.ReadLine();
    const std::string prefix = "export FPRN_COM3=";
    ASSERT_EQ(hint.substr(0, prefix.size()), prefix) << hint;
    const std::string path = hint.substr(prefix.size());

    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    dl::UniqueFd port(open(path.c_str(), O_RDWR | O_NOCTTY));
    ASSERT_GE(port.Get(), 0) << path;
    termios t{};
    ASSERT_EQ(tcgetattr(port.Get(), &t), 0);
    // Raw mode turns off echo, line buffering and byte translation in the terminal driver, so the
    // frames reach the printer byte for byte.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(port.Get(), TCSANOW, &t), 0);

    EXPECT_EQ(Exchange(port.Get(), {kEnq}, 1), Bytes{0x64});
    Bytes frame = Frame("0$h", true);
    // The kEnq after the frame is answered by a single byte, and that byte is what is compared.
    frame.push_back(kEnq);
    EXPECT_EQ(Exchange(port.Get(), frame, 1), Bytes{0x6C});
    EXPECT_TRUE(devsim.WaitForLine("$h 0 check 83 ok -> accepted"));
    const std::string sale = "001$l" + sim::Utf8ToMazovia("Łódź") + "\r1\rA/1.00/1.00/";
    frame = Frame(sale, true);
    frame.push_back(kEnq);
    EXPECT_EQ(Exchange(port.Get(), frame, 1), Bytes{0x6C});
    EXPECT_TRUE(devsim.WaitForLine("\"Łódź⏎1⏎A/1.00/1.00/\""));

    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
}

// The port opened as the host opens it, raw; the descriptor, or -1.
int OpenRaw(const std::string& path) {
    // The descriptor is returned even when tcgetattr fails, and the result of tcsetattr is not
    // checked, so only the open is guarded.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (fd >= 0 && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// The host leaves a partial frame behind, closes the port and opens it again: the printer takes that
// as a new connection, and the first frame after it is carried out alone, with nothing broken.
TEST(Devsim, AReopenedPseudoTerminalForgetsAPartialFrame) {
    // The "port opened" and "<-" lines awaited below are expected from this run, which is started
    // with --verbose.
    Devsim devsim({"posnet", "--model", "12", "--verbose"});
    ASSERT_NE(devsim.ReadLine().find("posnet model 12 on /dev/"), std::string::npos);
    const std::string hint = devsim.ReadLine();
    // The path is everything after the first '=' of the export hint.
    const std::string path = hint.substr(hint.find('=') + 1);
    {
        // The inner block's UniqueFd closes the port at its end, which is the close the printer
        // has to notice.
        dl::UniqueFd port(OpenRaw(path));
        ASSERT_GE(port.Get(), 0) << path;
        EXPECT_TRUE(devsim.WaitForLine("port opened"));
        const Bytes partial = B("\x1bP0$");
        ASSERT_EQ(write(port.Get(), partial.data(), partial.size()), 4);
        // Waiting for the trace makes sure the four bytes were read before the close; otherwise
        // the close could come first and nothing partial would be left behind.
        EXPECT_TRUE(devsim.WaitForLine("<- 1B 50 30 24"));  // the printer has read it
    }
    dl::UniqueFd port(OpenRaw(path));
    ASSERT_GE(port.Get(), 0) << path;
    EXPECT_TRUE(devsim.WaitForLine("port opened"));
    Bytes frame = Frame("0$h", true);
    frame.push_back(kEnq);
    EXPECT_EQ(Exchange(port.Get(), frame, 1), Bytes{0x6C});
    // Every line up to the accepted report must lack "refused". The ASSERT on an empty line ends
    // the test if the output stops before that report.
    for (std::string line = devsim.ReadLine();; line = devsim.ReadLine()) {
        ASSERT_FALSE(line.empty()) << "no report of the frame";
        EXPECT_EQ(line.find("refused"), std::string::npos) << line;
        if (line.find("$h 0 check 83 ok -> accepted") != std::string::npos) break;
    }
    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
}

// Every frame is reported once, however the reads fall.
TEST(Devsim, ReportsEachFrameOnce) {
    Devsim devsim({"posnet", "--model", "12"});
    devsim.ReadLine();
    const std::string hint = devsim.ReadLine();
    dl::UniqueFd port(OpenRaw(hint.substr(hint.find('=') + 1)));
    ASSERT_GE(port.Get(), 0);
    // Four frames in turn; the "$e" one is last, and its report ends the reading below.
    const std::string bodies[] = {"0$h", "001$lA\r1\rA/1.00/1.00/", "002$lB\r1\rA/2.00/2.00/", "1;00$e   \r0.00/3.00/"};
    for (const std::string& body : bodies) {
        Bytes frame = Frame(body, true);
        frame.push_back(kEnq);
        // Only the length of each answer is checked here, not its value.
        EXPECT_EQ(Exchange(port.Get(), frame, 1).size(), 1u);
    }
    std::vector<std::string> reported;
    for (std::string line = devsim.ReadLine(); !line.empty(); line = devsim.ReadLine()) {
        // Report lines contain " -> " and begin with the command, as "$h 0 check ..." does, so
        // their first two characters name it.
        if (line.find(" -> ") != std::string::npos) reported.push_back(line.substr(0, 2));
        if (line.find("$e 1;00") != std::string::npos) break;
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"$h", "$l", "$l", "$e"}));
    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
    // After Stop the child is reaped and the pipe runs to end of file, so this loop drains
    // whatever is left without waiting for the guard. A report found here would be a second one.
    for (std::string line = devsim.ReadLine(); !line.empty(); line = devsim.ReadLine())
        EXPECT_EQ(line.find(" -> "), std::string::npos) << line;  // nothing reported twice
}

// The older model 5 and the newer model 18 (the newer status query and reply) over TCP.
TEST(Devsim, ServesThePrinterOnALoopbackPort) {
    // query is the frame body and check goes to Frame. echo is what must follow "\x1bP" at the
    // start of the reply, and reported is the text awaited in devsim's output.
    struct Case {
        std::string model;
        std::string query;
        bool check;
        std::string echo;
        std::string reported;
    };
    const Case cases[] = {{"5", "0#u", true, "1#X", "#u 0"}, {"18", "23#s", false, "2#X", "#s 23"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // With "--tcp 0" devsim picks the port itself and names it on its first line. stoi reads
        // the digits and stops at the first non-digit.
        Devsim devsim({"posnet", "--model", c.model, "--tcp", "0"});
        const std::string first = devsim.ReadLine();
        const std::string marker = "listening on 127.0.0.1:";
        const std::size_t at = first.find(marker);
        ASSERT_NE(at, std::string::npos) << first;
        const int port = std::stoi(first.substr(at + marker.size()));
        ASSERT_GT(port, 0);

        // Two connections one after the other; each socket closes at the end of its iteration, so
        // devsim must accept again after a client leaves.
        for (int connection = 0; connection < 2; ++connection) {
            dl::UniqueFd socketFd(socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            ASSERT_EQ(connect(socketFd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
            EXPECT_EQ(Exchange(socketFd.Get(), {kDle}, 1), Bytes{0x74});
            // Up to 8 bytes are awaited, but only the first 5 are compared.
            const Bytes reply = Exchange(socketFd.Get(), Frame(c.query, c.check), 8);
            ASSERT_GE(reply.size(), 5u);
            EXPECT_EQ(S(Bytes(reply.begin(), reply.begin() + 5)), "\x1bP" + c.echo);
        }
        EXPECT_TRUE(devsim.WaitForLine(c.reported));
        // This test stops devsim with SIGINT and the others use SIGTERM; both must lead to exit
        // status 0.
        EXPECT_EQ(devsim.Stop(SIGINT), 0);
    }
}

// The PIN-entry device on its three ports; with --tls it names the root the host is to trust.
TEST(Devsim, ServesThePedOnItsThreePorts) {
    Devsim devsim({"ped", "--tls", "--address", "127.0.3.250"});
    EXPECT_EQ(devsim.ReadLine(), "devsim: ped listening on 127.0.3.250:5188 (tls), 5189, 5191 (tls)");
    const std::string hint = devsim.ReadLine();
    const std::string prefix = "export ELAVON_ROOT_CERT=";
    ASSERT_EQ(hint.substr(0, prefix.size()), prefix) << hint;
    // R_OK checks that the named root certificate exists and can be read by the test.
    EXPECT_EQ(access(hint.substr(prefix.size()).c_str(), R_OK), 0);

    dl::UniqueFd socketFd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.3.250", &addr.sin_addr);
    // 5189 is the port listed without "(tls)", so a plain socket can speak to it.
    addr.sin_port = htons(5189);
    ASSERT_EQ(connect(socketFd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // The state query: header alone, version 512, type 0x1C00; answered 0x1C01 with 8/4 = 1 (idle).
    const Bytes answer = Exchange(socketFd.Get(), {0, 0, 0, 0, 0x00, 0x02, 0x00, 0x1C}, 17);
    EXPECT_EQ(answer, (Bytes{9, 0, 0, 0, 0x00, 0x02, 0x01, 0x1C, 4, 0, 8, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(devsim.WaitForLine("5189 0x1C00 state -> answered"));
    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
}

TEST(Devsim, ServesTheElzabPrinterOfAModelAndFamily) {
    Devsim devsim({"elzab", "--model", "1", "--family", "44", "--com", "2"});
    EXPECT_NE(devsim.ReadLine().find("elzab model 1 family 44 on /dev/"), std::string::npos);
    const std::string hint = devsim.ReadLine();
    const std::string path = hint.substr(hint.find('=') + 1);
    dl::UniqueFd port(OpenRaw(path));
    ASSERT_GE(port.Get(), 0) << path;
    // The second byte of the answer is the family given with --family, 44, which devsim's log
    // shows in hex as 2C.
    EXPECT_EQ(Exchange(port.Get(), {kEsc, 0xFF}, 2), (Bytes{0x06, 44}));
    EXPECT_TRUE(devsim.WaitForLine("0xFF read version -> 06 2C ok"));
    EXPECT_EQ(Exchange(port.Get(), {kEsc, '!'}, 1), Bytes{0x06});
    EXPECT_TRUE(devsim.WaitForLine("'!' begin receipt -> 06 ok"));
    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
}

TEST(Devsim, RefusesWhatItDoesNotKnow) {
    // Each argument set must make devsim exit with status 2. The output is never read, and Wait
    // has no guard, so a devsim that started serving instead would hang here.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                      {"nosuch"},
                                                                                      {"elzab", "--family", "3"},
                                                                                      {"elzab", "--model", "2"},
                                                                                      {"posnet", "--model", "24"},
                                                                                      {"posnet", "--model"},
                                                                                      {"posnet", "--speed", "9600"},
                                                                                      {"posnet", "--tcp", "70000"},
                                                                                      {"posnet", "--tls"},
                                                                                      {"ped", "--tcp", "5000"},
                                                                                      {"ped", "--model", "3"},
                                                                                      {"ped", "--tls", "--address"}}) {
        Devsim devsim(args);
        EXPECT_EQ(devsim.Wait(), 2);
    }
}

// The Combo printer served to the stand-in library, over a pseudo-terminal named by a COM port and
// over TCP; devsim shows each request with the code it answered.
TEST(Devsim, ServesTheComboPrinterToTheStandInLibrary) {
    // The serial link first, then TCP, each with its own devsim.
    for (const bool tcp : {false, true}) {
        Devsim devsim(tcp ? std::vector<std::string>{"posnet-combo", "--tcp", "0"}
                          : std::vector<std::string>{"posnet-combo", "--com", "46"});
        void* handle = nullptr;
        if (tcp) {
            const std::string first = devsim.ReadLine();
            const std::string prefix = "devsim: posnet-combo listening on 127.0.0.1:";
            ASSERT_EQ(first.substr(0, prefix.size()), prefix) << first;
            // The TCP port is the text after the prefix, handed to the library as a string.
            handle = POS_CreateDeviceHandle(POS_LINK_TCP);
            POS_SetDeviceParam(handle, POS_PARAM_TCP_ADDRESS, "127.0.0.1");
            POS_SetDeviceParam(handle, POS_PARAM_TCP_PORT, first.substr(prefix.size()).c_str());
        } else {
            devsim.ReadLine();
            const std::string hint = devsim.ReadLine();
            const std::string prefix = "export FPRN_COM46=";
            ASSERT_EQ(hint.substr(0, prefix.size()), prefix) << hint;
            // The path devsim names is put into this process's environment before the device is
            // opened, as the hint tells the host to do; it is unset again at the end of the
            // iteration.
            setenv("FPRN_COM46", hint.substr(prefix.size()).c_str(), 1);
            handle = POS_CreateDeviceHandle(POS_LINK_SERIAL);
            POS_SetDeviceParam(handle, POS_PARAM_SERIAL, "COM46,9600,8,N,1,H");
        }
        void* device = POS_OpenDevice(handle);
        ASSERT_NE(device, nullptr) << POS_GetError(nullptr);
        // A valid and an invalid value of bm; devsim's log numbers these requests #2 and #3 and
        // shows the code each got.
        for (const char* params : {"bm,0", "bm,x"}) {
            void* request = POS_CreateRequestEx(device, "trinit", params);
            ASSERT_EQ(POS_PostRequest(request, 0), 0);
            EXPECT_EQ(POS_WaitForRequestCompleted(request, kGuardMs), 0);
            POS_DestroyRequest(request);
        }
        EXPECT_TRUE(devsim.WaitForLine("#2 trinit bm,0 -> 0"));
        // The nonzero code is expected in devsim's log; the host side only checks above that each
        // request completed.
        EXPECT_TRUE(devsim.WaitForLine("#3 trinit bm,x -> 0x440003 (bad value of bm)"));
        EXPECT_EQ(POS_CloseDevice(device), 0);
        unsetenv("FPRN_COM46");
        EXPECT_EQ(devsim.Stop(SIGTERM), 0);
    }
}

// The eService terminal on its loopback port 3000 and its pseudo-terminal at once: a status request
// on each line is answered idle, and each is shown with the line it came on.
TEST(Devsim, ServesTheEServiceTerminalOnBothLines) {
    Devsim devsim({"eservice", "--address", "127.0.9.250"});
    const std::string first = devsim.ReadLine();
    const std::string marker = "devsim: eservice listening on 127.0.9.250:3000 and on ";
    ASSERT_EQ(first.substr(0, marker.size()), marker) << first;
    // The path is the rest of the first line after the marker, and the next line must export that
    // same path as FPRN_COM1.
    const std::string path = first.substr(marker.size());
    EXPECT_EQ(devsim.ReadLine(), "export FPRN_COM1=" + path);
    // STX "20" FS "1" ETX check, answered "20" FS "0" FS state "0" FS "OK" FS "0,,,,".
    const Bytes status{0x02, 0x32, 0x30, 0x1C, 0x31, 0x03, 0x2C};
    const Bytes idle{0x02, '2', '0', 0x1C, '0', 0x1C, '0', 0x1C, 'O', 'K', 0x1C, '0', ',', ',', ',', ',', 0x03, 0x35};

    dl::UniqueFd socketFd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.9.250", &addr.sin_addr);
    addr.sin_port = htons(3000);
    ASSERT_EQ(connect(socketFd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // idle.size() is 18, so the read goes on until the whole idle answer has come or the guard
    // runs out.
    EXPECT_EQ(Exchange(socketFd.Get(), status, idle.size()), idle);
    EXPECT_TRUE(devsim.WaitForLine("tcp 20 [1] -> 0 state 0"));

    dl::UniqueFd port(OpenRaw(path));
    ASSERT_GE(port.Get(), 0) << path;
    termios t{};
    ASSERT_EQ(tcgetattr(port.Get(), &t), 0);
    // OpenRaw already made the port raw, so only its speeds change here, to 115200 in both
    // directions.
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    ASSERT_EQ(tcsetattr(port.Get(), TCSANOW, &t), 0);
    EXPECT_EQ(Exchange(port.Get(), status, idle.size()), idle);
    EXPECT_TRUE(devsim.WaitForLine("pty 20 [1] -> 0 state 0"));
    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
}

// The multi-application terminal serves itself on a pseudo-terminal named as COM1: operation 99 is
// acknowledged and answered with the terminal id given.
TEST(Devsim, ServesTheJunomatTerminal) {
    Devsim devsim({"junomat-terminal", "--tid", "42"});
    const std::string first = devsim.ReadLine();
    const std::string marker = "devsim: junomat-terminal (TID 42) on ";
    ASSERT_EQ(first.substr(0, marker.size()), marker) << first;
    const std::string path = first.substr(marker.size());
    EXPECT_EQ(devsim.ReadLine(), "export FPRN_COM1=" + path);
    dl::UniqueFd port(OpenRaw(path));
    ASSERT_GE(port.Get(), 0) << path;
    Bytes request{0x02, 'U', 'P', '0', '0', '1', '9', '9', 0x1C, 0x1C};
    // The request asks for field DF08 with eight zero digits; the answer expected below carries
    // the same field with "00000042", the --tid given.
    for (const char c : std::string("DF080400000000")) request.push_back(static_cast<std::uint8_t>(c));
    request.push_back(0x03);
    std::uint8_t lrc = 0;
    // The LRC is the XOR of every byte after STX, up to and including ETX.
    for (std::size_t i = 1; i < request.size(); ++i) lrc ^= request[i];
    request.push_back(lrc);
    Bytes answer{0x06, 0x02, 'U', 'P', '0', '0', '1', '9', '9', 0x1C, '0', '0', 0x1C};
    for (const char c : std::string("DF080400000042")) answer.push_back(static_cast<std::uint8_t>(c));
    answer.push_back(0x03);
    lrc = 0;
    // In the answer the LRC starts at index 2, leaving out the leading ACK as well as STX.
    for (std::size_t i = 2; i < answer.size(); ++i) lrc ^= answer[i];
    answer.push_back(lrc);
    EXPECT_EQ(Exchange(port.Get(), request, answer.size()), answer);
    // devsim's log shows the frame as received, so the field still holds the request's zeros.
    EXPECT_TRUE(devsim.WaitForLine("<- frame app 1 op 99 DF08:00000000"));
    EXPECT_EQ(devsim.Stop(SIGTERM), 0);
}

}  // namespace
