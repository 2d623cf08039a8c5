// The line faults any simulator's answers pass through (silence, garbage, delay, drop), on their own
// and as the line server carries them out on a loopback TCP port and on a pseudo-terminal. The
// device here is a trivial one, so that only the line is under test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"

namespace {

using Bytes = sim::LineFaults::Bytes;
using std::chrono::milliseconds;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- the faults on their own -------------------------------------------------------------------

// One host message: what to do to the line first, the device's answer, and what must go out.
struct Step {
    std::function<void(sim::LineFaults&)> before;
    std::string answer;
    std::string out;
    bool hangUp = false;  // the line asks to hang up after this message
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const auto kNothing = [](sim::LineFaults&) {};

TEST(LineFaults, PassAnswersAsTheFaultsSay) {
    const Case cases[] = {
        {"a healthy line passes answers as they are", {{kNothing, "ab", "ab"}, {kNothing, "", ""}}},
        {"silence swallows, and lifting it lets answers through again",
         {{[](auto& f) { f.SetSilent(true); }, "ab", ""},
          {kNothing, "cd", ""},
          {[](auto& f) { f.SetSilent(false); }, "ef", "ef"}}},
        {"garbage goes once in front of the next answer, and waits for one",
         {{[](auto& f) { f.QueueGarbage(B("\x01\x02")); }, "", ""},
          {kNothing, "ab",
           "\x01\x02"
           "ab"},
          {kNothing, "cd", "cd"}}},
        {"queued garbage adds up",
         {{[](auto& f) {
               f.QueueGarbage(B("x"));
               f.QueueGarbage(B("yz"));
           },
           "ab", "xyzab"}}},
        {"a silent line keeps the garbage for later",
         {{[](auto& f) {
               f.QueueGarbage(B("!"));
               f.SetSilent(true);
           },
           "ab", ""},
          {[](auto& f) { f.SetSilent(false); }, "cd", "!cd"}}},
        {"a replacement takes one answer's place, garbage still in front",
         {{[](auto& f) {
               f.ReplaceNextAnswer(B("??"));
               f.QueueGarbage(B("!"));
           },
           "", ""},
          {kNothing, "ab", "!??"},
          {kNothing, "cd", "cd"}}},
        {"a drop due now takes the next message's answer and hangs up",
         {{[](auto& f) { f.DropLine(); }, "ab", "", true}, {kNothing, "cd", "cd"}}},
        {"a drop due now comes also to a message without an answer", {{[](auto& f) { f.DropLine(); }, "", "", true}}},
        {"a drop after two answers lets two out; messages without an answer do not count",
         {{[](auto& f) { f.DropLine(2); }, "a", "a"},
          {kNothing, "", ""},
          {kNothing, "b", "b"},
          {kNothing, "c", "", true}}},
        {"a silent line brings a drop no nearer",
         {{[](auto& f) {
               f.DropLine(1);
               f.SetSilent(true);
           },
           "a", ""},
          {[](auto& f) { f.SetSilent(false); }, "b", "b"},
          {kNothing, "c", "", true}}},
        {"a later drop request replaces an earlier one",
         {{[](auto& f) {
               f.DropLine(0);
               f.DropLine(1);
           },
           "a", "a"},
          {kNothing, "b", "", true}}},
        {"clearing heals the line",
         {{[](auto& f) {
               f.SetSilent(true);
               f.QueueGarbage(B("!"));
               f.ReplaceNextAnswer(B("?"));
               f.DropLine();
               f.Clear();
           },
           "ab", "ab"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::LineFaults faults;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            step.before(faults);
            EXPECT_EQ(S(faults.Pass(B(step.answer))), step.out);
            EXPECT_EQ(faults.TakeHangUp(), step.hangUp);
            EXPECT_FALSE(faults.TakeHangUp());  // asked once
        }
    }
}

TEST(LineFaults, ReplyDelayIsKeptForTheServerAndPassingNeverWaits) {
    sim::LineFaults faults;
    EXPECT_EQ(faults.ReplyDelay(), milliseconds(0));
    faults.SetReplyDelay(milliseconds(1500));
    EXPECT_EQ(faults.ReplyDelay(), milliseconds(1500));
    EXPECT_EQ(S(faults.Pass(B("ab"))), "ab");  // the delay belongs to the server
    faults.Clear();
    EXPECT_EQ(faults.ReplyDelay(), milliseconds(0));
}

// ---- the faults on a served line ---------------------------------------------------------------

// Every wait below is a guard against a hung server, not a measurement.
constexpr int kGuardMs = 10000;

// Answers every message with "ok:" and the message, through its line faults.
class EchoDevice : public sim::StreamDevice {
public:
    Bytes Feed(const Bytes& in) override {
        Bytes answer = B("ok:");
        answer.insert(answer.end(), in.begin(), in.end());
        return m_faults.Pass(std::move(answer));
    }
    sim::LineFaults* Faults() override { return &m_faults; }
    std::vector<std::string> TakeReport() override { return {}; }
    sim::LineFaults& Line() { return m_faults; }

private:
    sim::LineFaults m_faults;
};

// A server on its own thread, with what it printed and the delays it was asked to wait (which pass
// at once).
class Served {
public:
    template <class Serve>
    explicit Served(Serve serve) {
        int fds[2];
        if (pipe(fds) == 0) {
            m_stopRead.Reset(fds[0]);
            m_stopWrite.Reset(fds[1]);
        }
        const sim::PrintLine print = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_printed.push_back(line);
        };
        const sim::DelayWait wait = [this](milliseconds delay, int) {
            std::lock_guard lock(m_mutex);
            m_delays.push_back(delay);
            return true;
        };
        m_thread = std::thread([=, this] { serve(m_stopRead.Get(), print, wait); });
    }
    ~Served() { Stop(); }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    // Ends serving (if it has not ended by itself) and waits for the thread.
    void Stop() {
        if (!m_thread.joinable()) return;
        const char c = 0;
        if (write(m_stopWrite.Get(), &c, 1) < 0) ADD_FAILURE() << "cannot stop the server";
        m_thread.join();
    }
    std::vector<std::string> Printed() const {
        std::lock_guard lock(m_mutex);
        return m_printed;
    }
    std::vector<milliseconds> Delays() const {
        std::lock_guard lock(m_mutex);
        return m_delays;
    }

private:
    dl::UniqueFd m_stopRead;
    dl::UniqueFd m_stopWrite;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_printed;
    std::vector<milliseconds> m_delays;
    std::thread m_thread;
};

// Sends text and reads until expected bytes came, the line ended or the guard passed.
std::string Exchange(int fd, const std::string& text, std::size_t expected) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string in;
    while (in.size() < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kGuardMs) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    return in;
}

// True when the line ends (end of file, an error or a hang-up) within the guard time.
bool LineEnds(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kGuardMs) <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        char buffer[256];
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
}

dl::UniqueFd Connect(int port) {
    dl::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fd.Reset();
    return fd;
}

// The echo device served on a loopback port, and the host's connection to it.
class LineFaultsOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_listener = sim::ListenLoopback(0, error);
        ASSERT_TRUE(m_listener) << error;
        m_served.emplace([this](int stop, const sim::PrintLine& print, const sim::DelayWait& wait) {
            sim::ServeTcp(*m_listener, device, stop, print, false, wait);
        });
        host = Connect(m_listener->port);
        ASSERT_TRUE(host.Valid());
    }
    Served& served() { return *m_served; }
    int port() const { return m_listener->port; }

    std::optional<sim::TcpListener> m_listener;
    EchoDevice device;
    std::optional<Served> m_served;
    dl::UniqueFd host;
};

TEST_F(LineFaultsOnLoopback, AConnectionAnswersLateAndIsDropped) {
    device.Line().SetReplyDelay(milliseconds(1500));
    {
        EXPECT_EQ(Exchange(host.Get(), "a", 4), "ok:a");
        EXPECT_EQ(served().Delays(), std::vector<milliseconds>{milliseconds(1500)});
        device.Line().DropLine(1);
        EXPECT_EQ(Exchange(host.Get(), "b", 4), "ok:b");
        EXPECT_EQ(write(host.Get(), "c", 1), 1);
        EXPECT_TRUE(LineEnds(host.Get()));  // no answer, the connection closed
    }
    // The next connection is served on a healthy line.
    device.Line().SetReplyDelay(milliseconds(0));
    const dl::UniqueFd again = Connect(port());
    ASSERT_TRUE(again.Valid());
    EXPECT_EQ(Exchange(again.Get(), "d", 4), "ok:d");
    served().Stop();
    EXPECT_EQ(served().Printed(),
              (std::vector<std::string>{"connection opened", "connection dropped", "connection opened"}));
    EXPECT_EQ(served().Delays().size(), 2u);  // no wait for an answer swallowed or without delay
}

// A talking line sends its bursts unasked, before the host said anything; clearing the faults ends it.
TEST_F(LineFaultsOnLoopback, AChatteringLineTalksUnaskedUntilCleared) {
    device.Line().SetChatter(3, milliseconds(1));
    ASSERT_TRUE(device.Line().WaitForChatter(30, milliseconds(kGuardMs)));
    std::string in;
    while (in.size() < 30) {
        pollfd p{host.Get(), POLLIN, 0};
        if (poll(&p, 1, kGuardMs) <= 0) break;
        char buffer[256];
        const ssize_t n = read(host.Get(), buffer, sizeof buffer);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_GE(in.size(), 30u);
    EXPECT_EQ(in.find_first_not_of('\x55'), std::string::npos);
    device.Line().Clear();
    EXPECT_EQ(device.Line().Chattering().burst, 0u);
}

// A talking line in a pause of its talk: the bursts that come due meanwhile stay unsent (the pause is
// asked at each of them), and the talk goes on once the pause is over.
TEST_F(LineFaultsOnLoopback, AChatteringLineKeepsQuietInThePausesOfItsTalk) {
    // Shared with the pause test by value: an early return leaves the chatter nothing gone to call.
    struct Talk {
        std::mutex mutex;
        std::condition_variable asked;
        int asks = 0;
        bool talking = false;
    };
    const auto talk = std::make_shared<Talk>();
    device.Line().SetChatter(3, milliseconds(1), [talk] {
        std::lock_guard lock(talk->mutex);
        ++talk->asks;
        talk->asked.notify_all();
        return talk->talking;
    });
    {
        std::unique_lock lock(talk->mutex);
        ASSERT_TRUE(talk->asked.wait_for(lock, milliseconds(kGuardMs), [&] { return talk->asks >= 5; }));
    }
    // (The pause is asked with the faults locked: they are not touched while holding its mutex.)
    EXPECT_EQ(device.Line().ChatterSent(), 0u) << "nothing went out in the pause";
    {
        std::lock_guard lock(talk->mutex);
        talk->talking = true;
    }
    ASSERT_TRUE(device.Line().WaitForChatter(30, milliseconds(kGuardMs)));
    pollfd p{host.Get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kGuardMs), 1) << "the talk went on after the pause";
    device.Line().Clear();
    EXPECT_EQ(device.Line().Chattering().burst, 0u);
}

TEST(LineFaultsServed, ADroppedPseudoTerminalHangsUpForGood) {
    std::string error;
    auto pty = sim::OpenPty(error);
    ASSERT_TRUE(pty) << error;
    EchoDevice device;
    Served served([&](int stop, const sim::PrintLine& print, const sim::DelayWait& wait) {
        sim::ServePty(*pty, device, stop, print, false, wait);
    });
    const dl::UniqueFd host(open(pty->path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(host.Valid()) << pty->path;
    termios t{};
    ASSERT_EQ(tcgetattr(host.Get(), &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(host.Get(), TCSANOW, &t), 0);
    device.Line().SetSilent(true);
    device.Line().DropLine();
    EXPECT_EQ(write(host.Get(), "a", 1), 1);
    EXPECT_TRUE(LineEnds(host.Get()));
    served.Stop();  // serving ended by itself
    EXPECT_FALSE(pty->master.Valid());
    EXPECT_FALSE(pty->slave.Valid());
    const auto printed = served.Printed();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "line dropped");
    EXPECT_TRUE(served.Delays().empty());
}

}  // namespace
