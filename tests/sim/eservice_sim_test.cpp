// The simulated eService terminal driven with raw frames over its loopback port and its
// pseudo-terminal: the frame and its check byte, its strictness about every field, the states it walks
// through for a sale, a refund and a report, its results, and every fault it can be told to show.
// Frames are built and answers read here on their own, so that the tests do not lean on the
// simulator's code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/eservice/eservice_simulator.h"

namespace {

using sim::Bytes;
using sim::EServiceFault;
using sim::EServiceSimulator;
using sim::EServiceStatus;
using namespace std::chrono_literals;

// A guard against a broken simulator hanging the test, never a measured time.
constexpr int kGuardMs = 5000;

Bytes Frame(const std::string& type, const std::vector<std::string>& fields) {
    Bytes frame{0x02};
    frame.insert(frame.end(), type.begin(), type.end());
    frame.push_back(0x1C);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) frame.push_back(0x1C);
        frame.insert(frame.end(), fields[i].begin(), fields[i].end());
    }
    frame.push_back(0x03);
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
    frame.push_back(check);
    return frame;
}

Bytes Status() { return Frame("20", {"1"}); }
Bytes Sale(const std::string& grosz) { return Frame("21", {"1", "1", grosz}); }
Bytes Refund(const std::string& grosz) { return Frame("21", {"1", "6", grosz}); }
Bytes Report() { return Frame("21", {"1", "31", ""}); }
Bytes ResultRequest() { return Frame("22", {"1"}); }
Bytes EndOfReport() { return Frame("25", {"1"}); }

struct Answer {
    std::string type;
    std::vector<std::string> fields;  // after the type
    const std::string& Field(std::size_t i) const {
        static const std::string none;
        return i < fields.size() ? fields[i] : none;
    }
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts{""};
    for (const char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// The answer when the bytes are exactly one well-formed frame with a right check byte.
std::optional<Answer> Parse(const Bytes& bytes) {
    if (bytes.size() < 6 || bytes.front() != 0x02 || bytes[bytes.size() - 2] != 0x03) return std::nullopt;
    std::uint8_t check = 0;
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i) check ^= bytes[i];
    if (check != bytes.back()) return std::nullopt;
    const std::string body(bytes.begin() + 1, bytes.end() - 2);
    if (body.size() < 3 || body[2] != '\x1C') return std::nullopt;
    Answer answer;
    answer.type = body.substr(0, 2);
    answer.fields = Split(body.substr(3), '\x1C');
    return answer;
}

// A host end of a line: a TCP connection or the pseudo-terminal opened as a serial port.
class HostLine {
public:
    static HostLine Tcp(const std::string& address, int port) {
        HostLine line;
        line.m_fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if (connect(line.m_fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) line.m_fd.Reset();
        return line;
    }
    static HostLine Serial(const std::string& path, speed_t speed = B115200, tcflag_t size = CS8, tcflag_t extra = 0) {
        HostLine line;
        line.m_fd.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios t{};
        if (line.m_fd.Valid() && tcgetattr(line.m_fd.Get(), &t) == 0) {
            cfmakeraw(&t);
            cfsetispeed(&t, speed);
            cfsetospeed(&t, speed);
            t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | size | extra;
            tcsetattr(line.m_fd.Get(), TCSANOW, &t);
        }
        return line;
    }
    bool Open() const { return m_fd.Valid(); }

    void Send(const Bytes& bytes) {
        ASSERT_EQ(write(m_fd.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until the bytes hold a whole frame (through the byte after an ETX) or count bytes came;
    // nothing more is read.
    Bytes Read(std::size_t count = 0) {
        Bytes in;
        for (;;) {
            if (count ? in.size() >= count : in.size() >= 2 && in[in.size() - 2] == 0x03) return in;
            if (!Readable(kGuardMs)) return in;
            std::uint8_t b;
            if (read(m_fd.Get(), &b, 1) != 1) return in;
            in.push_back(b);
        }
    }
    // Whether a byte is waiting now (without waiting for one).
    bool Waiting() { return Readable(0); }
    // The answer to a request.
    Answer Ask(const Bytes& request) {
        Send(request);
        const Bytes in = Read();
        const auto answer = Parse(in);
        EXPECT_TRUE(answer.has_value()) << "not a frame: " << in.size() << " bytes";
        return answer.value_or(Answer{});
    }

private:
    bool Readable(int ms) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
    }
    dl::UniqueFd m_fd;
};

// Each test serves its terminal on an address of its own (127.0.9.x; other programs use 127.0.0.x
// and 127.0.3.x) on the terminal's own port, so that test programs run in parallel.
class EServiceSim : public ::testing::Test {
protected:
    void SetUp() override {
        m_address = "127.0.9." + std::to_string(++s_host);
        // Gaps and delays are only noted, or held while a test looks at the line.
        terminal.SetPauseHook([this](std::chrono::milliseconds delay, int) {
            std::unique_lock lock(m_mutex);
            m_pauses.push_back(delay);
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs), [this] { return !m_hold; });
            return true;
        });
    }
    void TearDown() override {
        Release();
        terminal.Stop();
    }
    HostLine Tcp() {
        std::string error;
        if (!terminal.TcpPort()) {
            EXPECT_TRUE(terminal.StartTcp(error, m_address)) << error;
        }
        EXPECT_EQ(terminal.TcpPort(), EServiceSimulator::kPort);
        return HostLine::Tcp(m_address, terminal.TcpPort());
    }
    HostLine Serial() {
        std::string error;
        if (terminal.PtyPath().empty()) {
            EXPECT_TRUE(terminal.StartPty(error)) << error;
        }
        return HostLine::Serial(terminal.PtyPath());
    }
    void Hold() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    bool WaitForPauses(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] { return m_pauses.size() >= count; });
    }
    std::vector<int> States() const {
        std::vector<int> states;
        for (const auto& frame : terminal.Frames())
            if (frame.type == 20) states.push_back(frame.state);
        return states;
    }

    EServiceSimulator terminal;
    std::string m_address;

private:
    static inline int s_host = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::chrono::milliseconds> m_pauses;
    bool m_hold = false;
};

// An approved sale as the service runs it: status, sale, status until the result is ready, the
// result, status back at idle.
TEST_F(EServiceSim, AnApprovedSaleOverTcp) {
    HostLine host = Tcp();
    ASSERT_TRUE(host.Open());
    const Answer idle = host.Ask(Status());
    EXPECT_EQ(idle.type, "20");
    EXPECT_EQ(idle.fields, (std::vector<std::string>{"0", "0", "OK", "0,,,,"}));
    const Answer accepted = host.Ask(Sale("1250"));
    EXPECT_EQ(accepted.type, "21");
    EXPECT_EQ(accepted.fields, std::vector<std::string>{"0"});
    for (const std::string state : {"1", "2", "4", "6"}) EXPECT_EQ(host.Ask(Status()).Field(1), state);
    const Answer result = host.Ask(ResultRequest());
    EXPECT_EQ(result.type, "22");
    ASSERT_EQ(result.fields.size(), 5u);
    EXPECT_EQ(result.Field(0), "0");
    EXPECT_EQ(result.Field(2), "0");
    const auto sub = Split(result.Field(4), ',');
    ASSERT_EQ(sub.size(), 30u);
    EXPECT_EQ(sub[0], "A12345");
    EXPECT_EQ(sub[8], "1");
    EXPECT_EQ(sub[11], "1250");
    EXPECT_EQ(sub[29], "0");
    EXPECT_EQ(host.Ask(Status()).Field(1), "0");

    EXPECT_EQ(terminal.Types(), (std::vector<int>{20, 21, 20, 20, 20, 20, 22, 20}));
    ASSERT_EQ(terminal.Transactions().size(), 1u);
    EXPECT_FALSE(terminal.Transactions()[0].refund);
    EXPECT_EQ(terminal.Transactions()[0].grosz, 1250);
    EXPECT_EQ(terminal.Transactions()[0].resultCode, "0");
    for (const auto& frame : terminal.Frames()) {
        EXPECT_EQ(frame.line, sim::EServiceLine::kTcp);
        EXPECT_TRUE(frame.checkOk && frame.answered && frame.note.empty()) << sim::DescribeFrame(frame);
    }
}

// The same sale on the pseudo-terminal, set as the service sets its port.
TEST_F(EServiceSim, AnApprovedSaleOverThePseudoTerminal) {
    HostLine host = Serial();
    ASSERT_TRUE(host.Open());
    EXPECT_EQ(host.Ask(Status()).Field(1), "0");
    EXPECT_EQ(host.Ask(Sale("29")).Field(0), "0");
    for (const std::string state : {"1", "2", "4", "6"}) EXPECT_EQ(host.Ask(Status()).Field(1), state);
    EXPECT_EQ(Split(host.Ask(ResultRequest()).Field(4), ',')[11], "29");
    EXPECT_EQ(host.Ask(Status()).Field(1), "0");
    EXPECT_EQ(terminal.Types(), (std::vector<int>{20, 21, 20, 20, 20, 20, 22, 20}));
    for (const auto& frame : terminal.Frames()) EXPECT_EQ(frame.line, sim::EServiceLine::kPty);
}

// The frames exactly as a host puts them on the wire, byte for byte, and what each is taken for.
TEST_F(EServiceSim, TakesTheHostsFramesByteForByte) {
    struct Case {
        const char* name;
        Bytes wire;
        int type;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"status", {0x02, 0x32, 0x30, 0x1C, 0x31, 0x03, 0x2C}, 20, {"1"}},
        {"sale 12.50",
         {0x02, 0x32, 0x31, 0x1C, 0x31, 0x1C, 0x31, 0x1C, 0x31, 0x32, 0x35, 0x30, 0x03, 0x1A},
         21,
         {"1", "1", "1250"}},
        {"report", {0x02, 0x32, 0x31, 0x1C, 0x31, 0x1C, 0x33, 0x31, 0x1C, 0x03, 0x2F}, 21, {"1", "31", ""}},
    };
    for (const Case& c : cases) {
        EServiceSimulator fresh;
        const auto answer = Parse(fresh.Feed(c.wire));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->type, c.wire.size() > 3 ? std::string(c.wire.begin() + 1, c.wire.begin() + 3) : "");
        EXPECT_EQ(answer->Field(0), "0") << c.name;
        ASSERT_EQ(fresh.Frames().size(), 1u);
        EXPECT_EQ(fresh.Frames()[0].type, c.type) << c.name;
        EXPECT_EQ(fresh.Frames()[0].fields, c.fields) << c.name;
        EXPECT_EQ(fresh.Frames()[0].raw, c.wire) << c.name;
        // The simulator's own frame builder, which the service's tests use, agrees with the wire.
        EXPECT_EQ(sim::EServiceFramed(c.type, c.fields), c.wire) << c.name;
    }
}

// Every field is read strictly: a readable request that is wrong gets the terminal's code and
// changes nothing; a frame that cannot be read gets no answer at all.
TEST_F(EServiceSim, RefusesWhatIsNotExactlyARequest) {
    struct Case {
        const char* name;
        Bytes request;
        const char* code;  // nullptr: no answer
    };
    Bytes badCheck = Status();
    badCheck.back() ^= 0x40;
    Bytes noFs = Status();
    noFs[3] = '1';
    noFs.back() = 0;
    for (std::size_t i = 1; i + 1 < noFs.size(); ++i) noFs.back() ^= noFs[i];
    const Case cases[] = {
        {"unknown type", Frame("23", {"1"}), "2"},
        {"cash register 2", Frame("20", {"2"}), "6"},
        {"empty cash register", Frame("20", {""}), "6"},
        {"status with a second field", Frame("20", {"1", ""}), "3"},
        {"result with a second field", Frame("22", {"1", "0"}), "3"},
        {"end of report with a second field", Frame("25", {"1", "0"}), "3"},
        {"sale without amount field", Frame("21", {"1", "1"}), "3"},
        {"sale with a fourth field", Frame("21", {"1", "1", "1250", ""}), "3"},
        {"sale of nothing", Sale("0"), "3"},
        {"empty amount", Sale(""), "3"},
        {"leading zero", Sale("01250"), "3"},
        {"decimal point", Sale("12.50"), "3"},
        {"sign", Sale("-1250"), "3"},
        {"eleven digits", Sale("12345678901"), "3"},
        {"refund with a comma", Refund("12,50"), "3"},
        {"report with an argument", Frame("21", {"1", "31", "0"}), "3"},
        {"report without its empty field", Frame("21", {"1", "31"}), "3"},
        {"unknown operation", Frame("21", {"1", "2", "1250"}), "2"},
        {"result with none waiting", ResultRequest(), "8"},
        {"end of report with no report", EndOfReport(), "7"},
        {"wrong check byte", badCheck, nullptr},
        {"type of one digit", Frame("2", {"1"}), nullptr},
        {"type not digits", Frame("2A", {"1"}), nullptr},
        {"no FS after the type", noFs, nullptr},
        {"tab among the fields", Frame("20", {"1\t"}), nullptr},
        {"8-bit byte among the fields", Frame("20", {"1\xA5"}), nullptr},
    };
    for (const Case& c : cases) {
        EServiceSimulator fresh;
        const Bytes out = fresh.Feed(c.request);
        ASSERT_EQ(fresh.Frames().size(), 1u) << c.name;
        const auto frame = fresh.Frames()[0];
        EXPECT_FALSE(frame.note.empty()) << c.name;
        if (!c.code) {
            EXPECT_TRUE(out.empty()) << c.name;
            EXPECT_FALSE(frame.answered) << c.name;
            continue;
        }
        const auto answer = Parse(out);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->fields, std::vector<std::string>{c.code}) << c.name;
        EXPECT_EQ(answer->type, std::string(c.request.begin() + 1, c.request.begin() + 3)) << c.name;
        EXPECT_TRUE(fresh.Transactions().empty()) << c.name;
        EXPECT_EQ(fresh.Reports(), 0) << c.name;
        EXPECT_EQ(fresh.State(), 0) << c.name;
    }
}

// What the terminal does with a request depends on its state: out of order is "7" and changes nothing.
TEST_F(EServiceSim, RefusesRequestsOutOfOrder) {
    // Busy with something of its own.
    terminal.SetResting({8});
    EXPECT_EQ(Parse(terminal.Feed(Sale("100")))->Field(0), "7");
    EXPECT_EQ(Parse(terminal.Feed(Report()))->Field(0), "7");
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "8");
    // Idle again: a sale runs; a second one, the report and the result wait for their turn.
    terminal.SetResting({0});
    EXPECT_EQ(Parse(terminal.Feed(Sale("100")))->Field(0), "0");
    EXPECT_EQ(Parse(terminal.Feed(Refund("100")))->Field(0), "7");
    EXPECT_EQ(Parse(terminal.Feed(Report()))->Field(0), "7");
    EXPECT_EQ(Parse(terminal.Feed(ResultRequest()))->Field(0), "7");
    EXPECT_EQ(Parse(terminal.Feed(EndOfReport()))->Field(0), "7");
    EXPECT_EQ(terminal.Transactions().size(), 1u);
    EXPECT_EQ(terminal.State(), 1);
}

// How transactions end: the result answer's codes and sub-fields as scripted, a refund's amount.
TEST_F(EServiceSim, GivesTheScriptedResults) {
    struct Case {
        const char* name;
        Bytes request;
        sim::EServiceResult result;
        std::string code;
        std::vector<std::string> sub;  // the list split at ','
    };
    sim::EServiceResult declined;
    declined.resultCode = "1";
    sim::EServiceResult aborted;
    aborted.resultCode = "7";
    aborted.text = "PRZERWANO";
    sim::EServiceResult cut;
    cut.subFields = 9;
    cut.reference = "REF77";
    sim::EServiceResult empty;
    empty.subFields = 0;
    sim::EServiceResult amounts;
    amounts.amount = "2000";
    amounts.secondAmount = "500";
    amounts.authorisation = "";
    sim::EServiceResult raw;
    raw.list = "X,Y";
    std::vector<std::string> full(30);
    full[0] = "A12345";
    full[8] = "1";
    full[11] = "1999";
    full[29] = "0";
    std::vector<std::string> twelve = full;
    twelve[11] = "1250";
    std::vector<std::string> cutSub(full.begin(), full.begin() + 9);
    cutSub[8] = "REF77";
    std::vector<std::string> amountSub = full;
    amountSub[0] = "";
    amountSub[11] = "2000";
    amountSub[29] = "500";
    const Case cases[] = {
        {"approved sale", Sale("1999"), {}, "0", full},
        {"refund", Refund("1250"), {}, "0", twelve},
        {"declined", Sale("1999"), declined, "1", full},
        {"aborted", Sale("1999"), aborted, "7", full},
        {"list cut short", Sale("1999"), cut, "0", cutSub},
        {"empty list", Sale("1999"), empty, "0", {""}},
        {"amounts scripted", Sale("1999"), amounts, "0", amountSub},
        {"list as given", Sale("1999"), raw, "0", {"X", "Y"}},
    };
    for (const Case& c : cases) {
        EServiceSimulator fresh;
        sim::EServiceTransactionScript script;
        script.steps = {};
        script.result = c.result;
        fresh.SetTransactionScript(script);
        ASSERT_EQ(Parse(fresh.Feed(c.request))->Field(0), "0") << c.name;
        EXPECT_EQ(Parse(fresh.Feed(Status()))->Field(1), "6") << c.name;
        const auto answer = Parse(fresh.Feed(ResultRequest()));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->Field(0), "0") << c.name;
        EXPECT_EQ(answer->Field(2), c.code) << c.name;
        EXPECT_FALSE(answer->Field(3).empty()) << c.name;
        if (!c.result.text.empty()) {
            EXPECT_EQ(answer->Field(3), c.result.text) << c.name;
        }
        EXPECT_EQ(Split(answer->Field(4), ','), c.sub) << c.name;
        ASSERT_EQ(fresh.Transactions().size(), 1u) << c.name;
        EXPECT_EQ(fresh.Transactions()[0].refund, c.request[6] == '6') << c.name;
        EXPECT_EQ(fresh.Transactions()[0].resultCode, c.code) << c.name;
        // The result is read once; the terminal is idle again.
        EXPECT_EQ(Parse(fresh.Feed(ResultRequest()))->Field(0), "8") << c.name;
        EXPECT_EQ(Parse(fresh.Feed(Status()))->Field(1), "0") << c.name;
    }
}

// The states a transaction walks through, with prompts, styles and repeats, in hexadecimal.
TEST_F(EServiceSim, WalksTheScriptedStatesWithTheirPrompts) {
    sim::EServiceTransactionScript script;
    script.steps = {{1, 0, "", "OK", 2}, {12, 0, "Podpis OK?"}, {15, 3, "Kwota cashback"}, {16}, {128}, {129}};
    script.afterResult = {{10, 1, "Kopia?"}};
    terminal.SetTransactionScript(script);
    ASSERT_EQ(Parse(terminal.Feed(Sale("500")))->Field(0), "0");
    struct Expected {
        std::string state;
        std::string list;
    };
    const Expected walk[] = {{"1", "0,,,,"},  {"1", "0,,,,"},  {"C", "0,,,,Podpis OK?"}, {"F", "3,,,,Kwota cashback"},
                             {"10", "0,,,,"}, {"80", "0,,,,"}, {"81", "0,,,,"},          {"6", "0,,,,"},
                             {"6", "0,,,,"}};
    for (const Expected& e : walk) {
        const auto answer = Parse(terminal.Feed(Status()));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Field(1), e.state);
        EXPECT_EQ(answer->Field(3), e.list);
    }
    EXPECT_EQ(Parse(terminal.Feed(ResultRequest()))->Field(2), "0");
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(3), "1,,,,Kopia?");
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "0");
    EXPECT_EQ(States(), (std::vector<int>{1, 1, 12, 15, 16, 128, 129, 6, 6, 10, 0}));
}

// A report: the rounds while the terminal fetches, state 13 until the ends it takes, then idle; and a
// terminal found holding report data or a result.
TEST_F(EServiceSim, RunsReportRoundsAndHeldStates) {
    terminal.SetReportScript({{{9, 0, "", "OK", 2}, {4}}, 2});
    ASSERT_EQ(Parse(terminal.Feed(Report()))->Field(0), "0");
    for (const std::string state : {"9", "9", "4", "D"}) EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), state);
    EXPECT_EQ(Parse(terminal.Feed(EndOfReport()))->Field(0), "0");
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "D");
    EXPECT_EQ(Parse(terminal.Feed(EndOfReport()))->Field(0), "0");
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "0");
    EXPECT_EQ(Parse(terminal.Feed(EndOfReport()))->Field(0), "7");
    EXPECT_EQ(terminal.Reports(), 1);
    EXPECT_EQ(terminal.ReportEnds(), 2);

    terminal.HoldReportData(1);
    EXPECT_EQ(Parse(terminal.Feed(Sale("100")))->Field(0), "7");
    EXPECT_EQ(Parse(terminal.Feed(EndOfReport()))->Field(0), "0");
    EXPECT_EQ(terminal.State(), 0);

    sim::EServiceResult pending;
    pending.authorisation = "OLD1";
    terminal.HoldResult(pending, 700);
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "6");
    EXPECT_EQ(Parse(terminal.Feed(Report()))->Field(0), "7");
    const auto result = Parse(terminal.Feed(ResultRequest()));
    ASSERT_TRUE(result);
    EXPECT_EQ(Split(result->Field(4), ',')[0], "OLD1");
    EXPECT_EQ(Split(result->Field(4), ',')[11], "700");
    EXPECT_EQ(Parse(terminal.Feed(Report()))->Field(0), "0");
    EXPECT_TRUE(terminal.Transactions().empty());
}

// Scripted result codes: a request refused with them is not carried out; they run out or stay.
TEST_F(EServiceSim, FailsMessagesAsScripted) {
    terminal.FailMessage(20, "1", 2);
    terminal.FailMessage(21, "40");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Parse(terminal.Feed(Status()))->fields, std::vector<std::string>{"1"});
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(0), "0");
    EXPECT_EQ(Parse(terminal.Feed(Sale("100")))->Field(0), "40");
    EXPECT_TRUE(terminal.Transactions().empty());
    EXPECT_EQ(Parse(terminal.Feed(Sale("100")))->Field(0), "0");

    terminal.FailMessage(EServiceSimulator::kAnyType, "A", EServiceSimulator::kAlways);
    for (const Bytes& request : {Status(), ResultRequest(), EndOfReport()})
        EXPECT_EQ(Parse(terminal.Feed(request))->Field(0), "A");
    terminal.FailMessage(EServiceSimulator::kAnyType, "A", 0);
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "1");

    // Not ready from the second status request on.
    terminal.FailMessage(20, "1", EServiceSimulator::kAlways, 1);
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(0), "0");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Parse(terminal.Feed(Status()))->fields, std::vector<std::string>{"1"});
}

// A step that repeats without end: the terminal waits for the card for as long as it is asked.
TEST_F(EServiceSim, HoldsAStepWithoutEnd) {
    sim::EServiceTransactionScript script;
    script.steps = {{1, 0, "", "OK", 0}};
    terminal.SetTransactionScript(script);
    ASSERT_EQ(Parse(terminal.Feed(Sale("100")))->Field(0), "0");
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "1");
    EXPECT_EQ(Parse(terminal.Feed(ResultRequest()))->Field(0), "7");
    // Told to walk on, it ends the transaction.
    terminal.SetResting({0});
    EXPECT_EQ(Parse(terminal.Feed(Status()))->Field(1), "6");
}

// Each broken answer as it leaves the terminal, fed directly; the request is carried out all the same.
TEST_F(EServiceSim, BreaksAnswersAsTold) {
    struct Case {
        const char* name;
        EServiceFault fault;
        int argument;
    };
    const Case cases[] = {
        {"wrong check", EServiceFault::kWrongCheck, 0}, {"wrong type", EServiceFault::kWrongType, 0},
        {"type 25", EServiceFault::kWrongType, 25},     {"silence", EServiceFault::kSilence, 0},
        {"overlong", EServiceFault::kOverlong, 0},      {"no ETX", EServiceFault::kNoEnd, 0},
        {"repeated", EServiceFault::kRepeated, 0},      {"pieces", EServiceFault::kPieces, 0},
        {"pieces at 3", EServiceFault::kPieces, 3},
    };
    for (const Case& c : cases) {
        EServiceSimulator fresh;
        const Bytes good = fresh.Feed(Status());
        fresh.BreakAnswer(c.fault, 20, 1, c.argument);
        const auto other = Parse(fresh.Feed(EndOfReport()));
        ASSERT_TRUE(other) << c.name << ": another type is not touched";
        EXPECT_EQ(other->type, "25") << c.name;
        Bytes out = fresh.Feed(Status());
        switch (c.fault) {
            case EServiceFault::kWrongCheck:
                ASSERT_EQ(out.size(), good.size()) << c.name;
                EXPECT_NE(out.back(), good.back()) << c.name;
                EXPECT_TRUE(std::equal(out.begin(), out.end() - 1, good.begin())) << c.name;
                break;
            case EServiceFault::kWrongType:
                ASSERT_TRUE(Parse(out)) << c.name;
                EXPECT_EQ(Parse(out)->type, c.argument ? "25" : "21") << c.name;
                break;
            case EServiceFault::kSilence: EXPECT_TRUE(out.empty()) << c.name; break;
            case EServiceFault::kOverlong: {
                const auto etx = std::find(out.begin() + 1, out.end(), 0x03);
                EXPECT_GT(etx - out.begin(), 1024) << c.name;
                EXPECT_TRUE(Parse(out)) << c.name << ": still a frame with a right check";
                break;
            }
            case EServiceFault::kNoEnd:
                EXPECT_EQ(std::count(out.begin(), out.end(), 0x03), 0) << c.name;
                EXPECT_EQ(out.size(), good.size() - 1) << c.name;
                break;
            case EServiceFault::kRepeated:
                EXPECT_EQ(out, good) << c.name;
                EXPECT_EQ(fresh.QuietGapDue(), EServiceSimulator::kPieceGap) << c.name;
                EXPECT_EQ(fresh.QuietGapPassed(), good) << c.name;
                break;
            case EServiceFault::kPieces: {
                EXPECT_EQ(out.size(), c.argument ? 3u : good.size() - 1) << c.name;
                EXPECT_EQ(fresh.QuietGapDue(), EServiceSimulator::kPieceGap) << c.name;
                const Bytes rest = fresh.QuietGapPassed();
                out.insert(out.end(), rest.begin(), rest.end());
                EXPECT_EQ(out, good) << c.name;
                EXPECT_FALSE(fresh.QuietGapDue()) << c.name;
                break;
            }
        }
        // The status was answered all the same, and the next answer is whole again.
        EXPECT_TRUE(fresh.Frames().back().answered) << c.name;
        EXPECT_EQ(Parse(fresh.Feed(Status())).has_value(), true) << c.name;
    }
}

// A terminal that stops answering in the middle of a transaction still walks on; it answers again
// once the fault is cleared.
TEST_F(EServiceSim, GoesSilentMidTransactionOnThePseudoTerminal) {
    HostLine host = Serial();
    ASSERT_TRUE(host.Open());
    // Silent from the second status answer on.
    terminal.BreakAnswer(EServiceFault::kSilence, 20, EServiceSimulator::kAlways, 0, 1);
    EXPECT_EQ(host.Ask(Sale("1000")).Field(0), "0");
    EXPECT_EQ(host.Ask(Status()).Field(1), "1");
    host.Send(Status());
    ASSERT_TRUE(terminal.WaitForFrames(3, std::chrono::milliseconds(kGuardMs)));
    EXPECT_FALSE(host.Waiting());
    terminal.ClearFaults();
    EXPECT_EQ(host.Ask(Status()).Field(1), "4");
    EXPECT_EQ(States(), (std::vector<int>{1, 2, 4}));
}

// Answers in two writes: the host sees the first piece alone until the gap passed.
TEST_F(EServiceSim, SendsAnAnswerInPiecesOverTcp) {
    HostLine host = Tcp();
    ASSERT_TRUE(host.Open());
    const Bytes whole = sim::EServiceFramed(20, {"0", "0", "OK", "0,,,,"});
    terminal.BreakAnswer(EServiceFault::kPieces, 20);
    Hold();
    host.Send(Status());
    const Bytes first = host.Read(whole.size() - 1);
    ASSERT_TRUE(WaitForPauses(1));
    EXPECT_FALSE(host.Waiting());
    Release();
    Bytes all = first;
    const Bytes rest = host.Read(1);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, whole);
    EXPECT_EQ(host.Ask(Status()).Field(1), "0");
}

// An overlong answer on the serial line: 1024 bytes and more without an ETX.
TEST_F(EServiceSim, SendsAnOverlongAnswerOnThePseudoTerminal) {
    HostLine host = Serial();
    ASSERT_TRUE(host.Open());
    terminal.BreakAnswer(EServiceFault::kOverlong);
    host.Send(Status());
    const Bytes first = host.Read(1025);
    ASSERT_EQ(first.size(), 1025u);
    EXPECT_EQ(std::count(first.begin(), first.end(), 0x03), 0);
    Bytes all = first;
    const Bytes rest = host.Read();
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all.size(), sim::EServiceFramed(20, {"0", "0", "OK", "0,,,,"}).size() + 1024 + 16);
    EXPECT_TRUE(Parse(all));
}

// The serial line must be set as the terminal's: a frame on another speed or shape is not answered.
TEST_F(EServiceSim, AnswersOnlyOnA115200Line) {
    struct Case {
        const char* name;
        speed_t speed;
        tcflag_t size;
        tcflag_t extra;
        bool answered;
    };
    const Case cases[] = {
        // A pseudo-terminal keeps 8 bits without parity whatever the host asks: speed and stop bits
        // are what it shows.
        {"9600", B9600, CS8, 0, false},
        {"two stop bits", B115200, CS8, CSTOPB, false},
        {"115200 8N1", B115200, CS8, 0, true},
    };
    std::string error;
    ASSERT_TRUE(terminal.StartPty(error)) << error;
    std::uint64_t count = 0;
    for (const Case& c : cases) {
        HostLine host = HostLine::Serial(terminal.PtyPath(), c.speed, c.size, c.extra);
        ASSERT_TRUE(host.Open()) << c.name;
        host.Send(Status());
        ASSERT_TRUE(terminal.WaitForFrames(++count, std::chrono::milliseconds(kGuardMs))) << c.name;
        const auto frame = terminal.Frames().back();
        EXPECT_EQ(frame.answered, c.answered) << c.name;
        if (c.answered) {
            EXPECT_TRUE(Parse(host.Read())) << c.name;
        } else {
            EXPECT_NE(frame.note.find("115200 8N1"), std::string::npos) << c.name;
        }
    }
}

// Bytes outside frames, a frame cut by a new STX, an overlong request and a connection lost in the
// middle of a frame: each is recorded, and the next whole frame is answered.
TEST_F(EServiceSim, RecoversFromBrokenRequests) {
    Bytes stray{0x00, 0x41, 0xFF};
    Bytes cut{0x02, '2', '0', 0x1C};
    Bytes overlong{0x02, '2', '0', 0x1C};
    overlong.insert(overlong.end(), 1100, '1');
    overlong.insert(overlong.end(), {0x03, 0x02});  // its check byte happens to be an STX
    for (Bytes& garbage : {std::ref(stray), std::ref(cut), std::ref(overlong)}) {
        EServiceSimulator fresh;
        Bytes in = garbage;
        const Bytes status = Status();
        in.insert(in.end(), status.begin(), status.end());
        const auto answer = Parse(fresh.Feed(in));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Field(1), "0");
        EXPECT_EQ(fresh.Frames().back().type, 20);
    }
    EServiceSimulator fresh;
    fresh.Feed(stray);
    EXPECT_EQ(fresh.StrayBytes(), 3u);

    HostLine first = Tcp();
    ASSERT_TRUE(first.Open());
    first.Send(cut);
    first = HostLine::Tcp(m_address, terminal.TcpPort());
    EXPECT_EQ(first.Ask(Status()).Field(1), "0");
}

// Both lines reach the one terminal: a sale started on TCP is seen in progress on the serial line.
TEST_F(EServiceSim, ServesBothLinesAsOneTerminal) {
    HostLine tcp = Tcp();
    HostLine serial = Serial();
    ASSERT_TRUE(tcp.Open() && serial.Open());
    EXPECT_EQ(tcp.Ask(Sale("100")).Field(0), "0");
    EXPECT_EQ(serial.Ask(Status()).Field(1), "1");
    EXPECT_EQ(tcp.Ask(Status()).Field(1), "2");
    const auto frames = terminal.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].line, sim::EServiceLine::kPty);
    EXPECT_NE(sim::DescribeFrame(frames[1]).find("pty 20 [1] -> 0 state 1"), std::string::npos);
}
}  // namespace
