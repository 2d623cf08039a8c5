// The terminal links against the simulated terminal, on a pseudo-terminal and on UDP loopback: the
// acknowledgements, the three attempts and EOT, the exchange of a request and its answer, discovery
// and release, and the posts to the message queue.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/udp.h"
#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "support/test_clock.h"
#include "termlib/ethernet_endpoint.h"
#include "termlib/pos_object.h"

namespace {

using namespace junomat;
using sim::JunomatFault;
using sim::JunomatUnitKind;
using namespace std::chrono_literals;

constexpr std::uint32_t kTid = 12345678;
constexpr unsigned kTimeoutMs = 5000;

// The next message of the queue, waiting for it at most a guard against a hang.
std::optional<ThreadMessage> NextMessage(ThreadMessageQueue& queue, unsigned id) {
    for (int round = 0; round < 500; ++round) {
        while (auto m = queue.Take())
            if (m->id == id) return m;
        pollfd p{queue.Fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    return std::nullopt;
}

TerminalMessage Request(int app, int op) {
    TerminalMessage m;
    m.appId = app;
    m.operationId = op;
    return m;
}

std::u16string ErrorOf(const std::function<void()>& call, int& code) {
    try {
        call();
    } catch (const CException& e) {
        code = e.Code();
        return e.FullText();
    }
    code = 0;
    return u"(no error)";
}

std::vector<sim::JunomatUnit> HostFrames(const sim::JunomatTerminalSimulator& terminal) {
    std::vector<sim::JunomatUnit> frames;
    for (auto& u : terminal.Frames())
        if (u.fromHost && u.kind == JunomatUnitKind::kFrame) frames.push_back(u);
    return frames;
}

// The link on the simulator's pseudo-terminal, named as COM port 7.
class SerialLink : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_terminal.StartPty(error)) << error;
        setenv("FPRN_COM7", m_terminal.PtyPath().c_str(), 1);
        m_link = CreateEndpoint(u"interface=RS port=COM7  baud=9600 parity=N data=8 stop=1", kTimeoutMs, true, &m_queue);
        ASSERT_EQ(m_link->GetInterfaceType(), 256);
    }
    void TearDown() override {
        m_link.reset();
        m_terminal.Stop();
        unsetenv("FPRN_COM7");
    }

    ScopedTestClock m_clock{TestClock::kRealSteps};
    sim::JunomatTerminalSimulator m_terminal{kTid};
    ThreadMessageQueue m_queue;
    std::unique_ptr<CPosObject> m_link;
};

// Addresses of their own on the loopback network for each UDP case: the terminal's 127.0.35.n and
// the host's 127.0.35.(100 + n).
struct UdpAddresses {
    UdpAddresses() {
        static int next = 0;
        const int n = next++ % 80 + 1;  // a repeated run uses them again, one case after another
        terminal = "127.0.35." + std::to_string(n);
        host = "127.0.35." + std::to_string(100 + n);
        setenv("JUNOMAT_HOST_ADDR", host.c_str(), 1);
        setenv("JUNOMAT_BROADCAST_ADDR", terminal.c_str(), 1);
    }
    ~UdpAddresses() {
        unsetenv("JUNOMAT_HOST_ADDR");
        unsetenv("JUNOMAT_BROADCAST_ADDR");
    }
    std::string terminal, host;
};

enum class Line { kPty, kUdp };

std::string LineName(const testing::TestParamInfo<Line>& line) { return line.param == Line::kPty ? "Pty" : "Udp"; }

// The link on either line; on UDP it has found its terminal already.
class BothLines : public testing::TestWithParam<Line> {
protected:
    void SetUp() override { Open(kTimeoutMs, true); }
    void TearDown() override {
        m_link.reset();
        m_terminal.Stop();
        unsetenv("FPRN_COM7");
    }
    void Open(unsigned timeoutMs, bool log) {
        std::string error;
        if (GetParam() == Line::kPty) {
            ASSERT_TRUE(m_terminal.StartPty(error)) << error;
            setenv("FPRN_COM7", m_terminal.PtyPath().c_str(), 1);
            m_link = CreateEndpoint(u"interface=rs port=com7 baud=9600", timeoutMs, log, &m_queue);  // any case
        } else {
            m_udp.emplace();
            ASSERT_TRUE(m_terminal.StartUdp(error, m_udp->terminal, 5010, 5000)) << error;
            m_link = CreateEndpoint(u"interface=ETH comm_port=5010 broadcast_port=5000", timeoutMs, log, &m_queue);
            m_link->Synchronize(kTid);
        }
    }

    ScopedTestClock m_clock{TestClock::kRealSteps};
    std::optional<UdpAddresses> m_udp;
    sim::JunomatTerminalSimulator m_terminal{kTid};
    ThreadMessageQueue m_queue;
    std::unique_ptr<CPosObject> m_link;
};

INSTANTIATE_TEST_SUITE_P(Junomat, BothLines, testing::Values(Line::kPty, Line::kUdp), LineName);

TEST_F(SerialLink, SynchronizeExchangesOperation99AndChecksTheTerminalId) {
    m_link->Synchronize(kTid);
    const auto frames = HostFrames(m_terminal);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].accepted) << frames[0].note;
    EXPECT_EQ(frames[0].op, 99);
    ASSERT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kAck, true, 1, 5s));  // the answer was acknowledged
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { m_link->Synchronize(87654321); }, code),
              u"Powiązany terminal ma inny numer TID [87654321] niż podano przy inicjalizacji");
    EXPECT_EQ(code, kResultInvalidArgument);
    // Each request went once: every one was acknowledged at the first attempt.
    EXPECT_EQ(HostFrames(m_terminal).size(), 2u);
}

TEST_P(BothLines, ThreeNaksMeanThreeWritesThenEotAndCodeOneAtOnce) {
    m_terminal.SetFault(JunomatFault::kNakNext, 3);
    const std::uint64_t before = m_clock.SleptMs();
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { m_link->SendRequest(Request(1, 50)); }, code),
              u"Niepowodzenie wysyłania pakietu. Terminal nie potwierdził odbioru pakietu żądania");
    EXPECT_EQ(code, kResultTimeout);
    EXPECT_LT(m_clock.SleptMs() - before, kTimeoutMs);
    ASSERT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kEot, true, 1, 5s));
    EXPECT_EQ(HostFrames(m_terminal).size(), 3u);
    // Logging on: every attempt's frame and each missing acknowledgement were posted.
    int sent = 0, missing = 0;
    while (auto m = m_queue.Take()) {
        if (m->id == kMsgSentPacket) ++sent;
        if (m->id == kMsgLinkError) {
            ++missing;
            EXPECT_EQ(m->error->FullText(),
                      u"Brak potwierdzenia odebrania pakietu przez terminal POS. Próba " + Dec(missing));
        }
    }
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(missing, 3);
    // The next request goes at once: no acknowledgement from before answers it.
    m_link->SendRequest(Request(1, 50));
}

TEST_P(BothLines, EotWhileWaitingForTheAnswerEndsTheWaitAtOnce) {
    m_terminal.SetFault(JunomatFault::kEotInsteadOfAnswer);
    const std::uint64_t before = m_clock.SleptMs();
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { m_link->Transact(60, Request(1, 99), 99); }, code),
              u"Niepowodzenie wysyłania pakietu. Terminal nie odesłał pakietu zwrotnego");
    EXPECT_EQ(code, kResultTimeout);
    EXPECT_LT(m_clock.SleptMs() - before, kTimeoutMs);
}

TEST_P(BothLines, FramesWhoseLrcLooksLikeAControlByteAreDelivered) {
    // One-character texts whose LRC is STX, EOT, ACK or NAK (one digit gives the first three).
    for (const std::uint8_t wanted : {0x02, 0x04, 0x06, 0x15}) {
        bool found = false;
        for (int op = 0; op < 100 * 11 && !found; ++op)
            for (char digit = '0'; digit != '0' - 1 && !found; digit = digit == '~' ? ' ' : static_cast<char>(digit + 1)) {
                if (!IsKnownApplication(op / 100)) continue;
                const sim::JunomatFrame frame{op / 100, op % 100, std::string(1, digit), {}};
                if (sim::JunomatFramed(frame).back() != wanted) continue;
                found = true;
                m_terminal.Send(frame);
                const auto m = NextMessage(m_queue, kMsgTerminalMessage);
                ASSERT_TRUE(m) << int(wanted);
                EXPECT_EQ(m->message->operationId, op % 100);
                EXPECT_EQ(m->message->text, std::u16string(1, static_cast<char16_t>(digit)));
            }
        EXPECT_TRUE(found) << int(wanted);
    }
    EXPECT_TRUE(m_terminal.WaitSent(5s));
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kAck, true), 4u);
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kNak, true), 0u);
}

TEST_P(BothLines, ByteWritesNoiseAndLowerCaseHexAreRead) {
    const sim::JunomatFrame frame{4, 12, "00", {{0xDF10, {0x12, 0x34}}}};
    for (const JunomatFault fault : {JunomatFault::kByteWrites, JunomatFault::kNoiseBeforeStx, JunomatFault::kLowerCaseHex}) {
        m_terminal.SetFault(fault);
        m_terminal.Send(frame);
        const auto m = NextMessage(m_queue, kMsgTerminalMessage);
        ASSERT_TRUE(m) << static_cast<int>(fault);
        EXPECT_EQ(m->message->appId, 4);
        EXPECT_EQ(m->message->fields.GetInt(0xDF10), 1234u);
    }
    EXPECT_TRUE(m_terminal.WaitSent(5s));
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kNak, true), 0u);
}

// The link's errors posted until a message of the given id came (or up to the terminal's EOT).
std::vector<std::u16string> ErrorsUntil(ThreadMessageQueue& queue, unsigned id) {
    std::vector<std::u16string> errors;
    for (int round = 0; round < 500; ++round) {
        while (auto m = queue.Take()) {
            if (m->id == kMsgLinkError) errors.push_back(m->error->FullText());
            if (m->id == id) return errors;
        }
        pollfd p{queue.Fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    errors.push_back(u"(the awaited message did not come)");
    return errors;
}

TEST_P(BothLines, BadFramesGetNakAndAreCountedUntilAGoodOne) {
    m_terminal.SetFault(JunomatFault::kWrongLrc, 2);
    m_terminal.Send({1, 20, "00", {}});
    const std::u16string lrc = u" -> Nieprawidłowa suma kontrolna LRC pakietu";
    EXPECT_EQ(ErrorsUntil(m_queue, kMsgTerminalMessage),
              (std::vector<std::u16string>{u"Odebranie niepoprawnego komunikatu od terminala POS. Próba 1" + lrc,
                                           u"Odebranie niepoprawnego komunikatu od terminala POS. Próba 2" + lrc}));
    EXPECT_EQ(m_link->BadFrames(), 0);
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kNak, true), 2u);

    // A frame of an unknown application is refused on every attempt; the terminal gives up with EOT,
    // which clears the count.
    m_terminal.SetFault(JunomatFault::kApp03);
    m_terminal.Send({1, 21, "00", {}});
    ASSERT_TRUE(m_terminal.WaitSent(5s));
    ASSERT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kEot, false, 1, 5s));
    const auto errors = ErrorsUntil(m_queue, kMsgReceivedPacket);
    ASSERT_EQ(errors.size(), 0u);
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kNak, true), 5u);
    m_terminal.Send({1, 22, "00", {}});
    const auto rest = ErrorsUntil(m_queue, kMsgTerminalMessage);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[2], u"Odebranie niepoprawnego komunikatu od terminala POS. Próba 3 -> Nierozpoznany identyfikator aplikacji");
    EXPECT_EQ(m_link->BadFrames(), 0);
}

TEST_F(SerialLink, AnAcknowledgementNeverLandsInsideAFrameBeingSent) {
    for (int i = 0; i < 20; ++i) m_terminal.Send({1, 30, "0000000000", {}});
    for (int i = 0; i < 20; ++i) m_link->SendRequest(Request(1, 40));
    EXPECT_TRUE(m_terminal.WaitSent(10s));
    for (const auto& u : m_terminal.Frames()) EXPECT_TRUE(u.note.find("inside") == std::string::npos) << u.note;
    EXPECT_EQ(HostFrames(m_terminal).size(), 20u);
}

// A control byte the terminal wrote while no request was out answers no later request: a stale ACK
// would pass a request the terminal refused, a stale NAK would send a request twice.
TEST_P(BothLines, AStrayAcknowledgementFromBeforeAnswersNoRequest) {
    const struct {
        std::uint8_t stray;
        bool nakFirstAttempt;
        std::size_t writes;
    } cases[] = {{0x06, true, 2}, {0x15, false, 1}};
    for (const auto& c : cases) {
        m_terminal.ClearFrames();
        m_terminal.SendRaw({c.stray});
        // The reader takes units in order: once this message is here, the stray byte was read.
        m_terminal.Send({1, 30, "00", {}});
        ASSERT_TRUE(NextMessage(m_queue, kMsgTerminalMessage)) << int(c.stray);
        ASSERT_TRUE(m_terminal.WaitSent(5s));
        if (c.nakFirstAttempt) m_terminal.SetFault(JunomatFault::kNakNext);
        m_link->SendRequest(Request(1, 50));
        // The terminal reads in order too: once it answered this, it has read every write before.
        m_link->Transact(0, Request(1, 99), 99);
        std::size_t writes = 0;
        for (const auto& f : HostFrames(m_terminal)) writes += f.op == 50;
        EXPECT_EQ(writes, c.writes) << int(c.stray);
    }
}

// The terminal sends a frame again, before it sends or takes anything else, when it missed our
// acknowledgement: a good frame equal to the good frame just before it, with nothing else on the link
// between them, is marked as sent again. A request the terminal took, any other frame of its own (an
// answer an exchange took included), its EOT or a new discovery part two equal frames; what the
// terminal did not take, or what we could not read, does not.
TEST_P(BothLines, AFrameIsSentAgainOnlyWhenNothingPassedSinceItsEqual) {
    const struct {
        const char* between;
        std::function<void()> run;
        bool resent;
    } cases[] = {
        {"nothing", [] {}, true},
        {"nothing, sent again with the other protocol character",
         [&] { m_terminal.SetFault(JunomatFault::kProtocolOne); }, true},
        {"an attempt of it with a wrong LRC", [&] { m_terminal.SetFault(JunomatFault::kWrongLrc); }, true},
        {"a request the terminal refused",
         [&] {
             m_terminal.SetFault(JunomatFault::kNakNext, 3);
             int code = 0;
             ErrorOf([&] { m_link->SendRequest(Request(1, 40)); }, code);
             EXPECT_EQ(code, kResultTimeout);
         },
         true},
        {"a request the terminal never acknowledged",
         [&] {
             m_terminal.SetFault(JunomatFault::kNoAck, 3);
             m_clock.SetInstantSteps(true);  // three time-outs of a silent terminal, at once
             int code = 0;
             ErrorOf([&] { m_link->SendRequest(Request(1, 40)); }, code);
             m_clock.SetInstantSteps(false);
             EXPECT_EQ(code, kResultTimeout);
             EXPECT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kEot, true, 1, 5s));
         },
         true},
        {"a request the terminal took", [&] { m_link->SendRequest(Request(1, 40)); }, false},
        {"another frame",
         [&] {
             m_terminal.Send({1, 52, "03", {}});
             ASSERT_TRUE(NextMessage(m_queue, kMsgTerminalMessage));
         },
         false},
        {"an answer an exchange took", [&] { m_link->Transact(0, Request(1, 99), 99); }, false},
        {"the terminal's EOT", [&] { m_terminal.SendRaw({0x04}); }, false},
        {"a synchronisation", [&] { m_link->Synchronize(kTid); }, false},
    };
    int op = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        const sim::JunomatFrame frame{1, ++op, "01", {}};
        m_terminal.Send(frame);
        const auto first = NextMessage(m_queue, kMsgTerminalMessage);
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->message->resent);
        ASSERT_TRUE(m_terminal.WaitSent(5s));
        c.run();
        m_terminal.Send(frame);
        const auto again = NextMessage(m_queue, kMsgTerminalMessage);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->message->operationId, op);
        EXPECT_EQ(again->message->resent, c.resent);
        ASSERT_TRUE(m_terminal.WaitSent(5s));
    }
}

// The terminal missed our acknowledgement of a frame and sends it again before it takes the next
// request: that copy answers no exchange, even one that waits for its application and operation. It
// is posted, marked as sent again, and the exchange gets the answer the terminal gives its request.
TEST_P(BothLines, AFrameSentAgainAnswersNoExchange) {
    const sim::JunomatFrame earlier{1, 99, "00", {{0xDF08, {0x87, 0x65, 0x43, 0x21}}}};
    m_terminal.Send(earlier);
    const auto first = NextMessage(m_queue, kMsgTerminalMessage);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->message->resent);
    ASSERT_TRUE(m_terminal.WaitSent(5s));
    m_terminal.SetFault(JunomatFault::kAgainBeforeAck);
    const std::unique_ptr<TerminalMessage> answer = m_link->Transact(0, Request(1, 99), 99);
    EXPECT_EQ(answer->fields.GetInt(0xDF08), kTid);
    EXPECT_FALSE(answer->resent);
    const auto again = NextMessage(m_queue, kMsgTerminalMessage);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->message->resent);
    EXPECT_EQ(again->message->fields.GetInt(0xDF08), 87654321u);
    // Back to back, the next exchange's answer equal in every byte to the one before: the request the
    // terminal took parts them, and it is this exchange's answer.
    const std::unique_ptr<TerminalMessage> next = m_link->Transact(0, Request(1, 99), 99);
    EXPECT_EQ(next->key, answer->key);
    EXPECT_FALSE(next->resent);
    EXPECT_EQ(next->fields.GetInt(0xDF08), kTid);
}

// A frame whose end never comes is dropped beyond 64 KiB, with a post, and the next frame is read.
TEST_F(SerialLink, AFrameThatNeverEndsIsDroppedBeyondItsLimit) {
    sim::Bytes runaway(CPosObject::kLongestFrame + 100, 'A');
    runaway[0] = 0x02;
    m_terminal.SendRaw(runaway);
    m_terminal.Send({1, 30, "00", {}});
    EXPECT_EQ(ErrorsUntil(m_queue, kMsgTerminalMessage),
              (std::vector<std::u16string>{u"Odebrano zbyt długi pakiet od terminala POS"}));
    EXPECT_TRUE(m_terminal.WaitSent(5s));
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kNak, true), 0u);
}

TEST_P(BothLines, ARequestToAnotherApplicationWaitsThreeSecondsAfterAMessage) {
    // No message yet: no delay.
    m_link->SendRequest(Request(4, 40));
    EXPECT_EQ(m_clock.PausedMs(), 0u);
    m_terminal.Send({1, 30, "00", {}});
    ASSERT_TRUE(NextMessage(m_queue, kMsgTerminalMessage));
    m_clock.clock().SleepMs(1000);
    m_clock.ResetPaused();
    m_link->SendRequest(Request(4, 40));
    EXPECT_GE(m_clock.PausedMs(), 1980u);
    EXPECT_LE(m_clock.PausedMs(), 2010u);
    // The same application goes at once.
    m_clock.ResetPaused();
    m_terminal.Send({4, 30, "00", {}});
    ASSERT_TRUE(NextMessage(m_queue, kMsgTerminalMessage));
    m_link->SendRequest(Request(4, 40));
    EXPECT_EQ(m_clock.PausedMs(), 0u);
}

// A terminal that never acknowledges: three time-outs, then EOT. The clock runs the waits at once.
class SilentTerminal : public BothLines {
protected:
    void SetUp() override {
        Open(1000, false);
        m_clock.SetInstantSteps(true);
    }
};

INSTANTIATE_TEST_SUITE_P(Junomat, SilentTerminal, testing::Values(Line::kPty, Line::kUdp), LineName);

TEST_P(SilentTerminal, ThreeTimeOutsThenEot) {
    m_terminal.SetFault(JunomatFault::kNoAck, 3);
    const std::uint64_t before = m_clock.SleptMs();
    int code = 0;
    ErrorOf([&] { m_link->SendRequest(Request(1, 50)); }, code);
    EXPECT_EQ(code, kResultTimeout);
    EXPECT_GE(m_clock.SleptMs() - before, 3000u);
    ASSERT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kEot, true, 1, 5s));
    EXPECT_EQ(HostFrames(m_terminal).size(), 3u);
    EXPECT_EQ(m_queue.Size(), 0u);  // logging off: nothing posted
}

// The terminal's line goes away (the device is unplugged): the reader tries again every 100 ms and
// posts the same failure once a minute, not on every attempt. The clock runs the pauses at once.
TEST(SerialLinkGone, AFailingReadIsRetriedAndPostedOnceAMinute) {
    ScopedTestClock clock;
    auto terminal = std::make_unique<sim::JunomatTerminalSimulator>(kTid);
    std::string error;
    ASSERT_TRUE(terminal->StartPty(error)) << error;
    setenv("FPRN_COM6", terminal->PtyPath().c_str(), 1);
    ThreadMessageQueue queue;
    auto link = CreateEndpoint(u"interface=rs port=COM6 baud=9600", 1000, false, &queue);
    const std::uint64_t start = clock.clock().NowMs();
    terminal.reset();  // closes the other end of the line
    // Time moves only through the reader's pauses: a reader that did not pause would never get here.
    for (int round = 0; round < 5000 && clock.clock().NowMs() - start < 150000; ++round) {
        ::poll(nullptr, 0, 1);  // a guard against a hang; the queue's descriptor is readable by now
    }
    link.reset();
    unsetenv("FPRN_COM6");
    const std::uint64_t elapsed = clock.clock().NowMs() - start;
    ASSERT_GE(elapsed, 150000u);
    std::vector<std::u16string> errors;
    while (auto m = queue.Take())
        if (m->id == kMsgLinkError) errors.push_back(m->error->FullText());
    // One at the first failure and one a minute since, whatever the number of attempts.
    ASSERT_GE(errors.size(), elapsed / 60000);
    EXPECT_LE(errors.size(), elapsed / 60000 + 1);
    for (const std::u16string& e : errors) EXPECT_EQ(e, errors[0]);
    EXPECT_TRUE(errors[0].starts_with(u"Serial Read: ERROR")) << dl::platform::Utf16ToUtf8(errors[0]);
}

// A line that takes nothing (the terminal sent XOFF, flow control is on) holds a write at most the
// time-out, then fails with code 8: the caller's request and the reader's acknowledgement alike. The
// clock runs the waits at once.
TEST(SerialLinkHeld, AWriteTheLineDoesNotTakeEndsAfterTheTimeOut) {
    ScopedTestClock clock;
    sim::JunomatTerminalSimulator terminal{kTid};
    std::string error;
    ASSERT_TRUE(terminal.StartPty(error)) << error;
    setenv("FPRN_COM5", terminal.PtyPath().c_str(), 1);
    ThreadMessageQueue queue;
    auto link = CreateEndpoint(u"interface=rs port=COM5 baud=9600 xon=on", 1000, false, &queue);
    terminal.SendRaw({0x13});
    // The line takes its input in order: when this frame is read, the XOFF has stopped the output, and
    // its acknowledgement fails (the frame is not delivered).
    terminal.Send({1, 30, "00", {}});
    const std::u16string text = u"Serrial Write: Błąd zapisu GetOverlappedResult(): 121\n";
    EXPECT_EQ(ErrorsUntil(queue, kMsgLinkError), std::vector<std::u16string>{text});
    const std::uint64_t before = clock.SleptMs();
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { link->SendRequest(Request(1, 50)); }, code), text);
    EXPECT_EQ(code, kResultSystemError);
    EXPECT_GE(clock.SleptMs() - before, 1000u);
    link.reset();
    unsetenv("FPRN_COM5");
}

// The link on UDP: the terminal and the host each on an address of their own.
class UdpLink : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_terminal.StartUdp(error, m_addresses.terminal, 5010, 5000)) << error;
        m_link = CreateEndpoint(u"interface=ETH comm_port=5010 broadcast_port=5000", kTimeoutMs, true, &m_queue);
        ASSERT_EQ(m_link->GetInterfaceType(), 768);
    }
    void TearDown() override {
        m_link.reset();
        m_terminal.Stop();
    }

    ScopedTestClock m_clock{TestClock::kRealSteps};
    UdpAddresses m_addresses;
    sim::JunomatTerminalSimulator m_terminal{kTid};
    ThreadMessageQueue m_queue;
    std::unique_ptr<CPosObject> m_link;
};

TEST_F(UdpLink, DiscoveryExchangeAndRelease) {
    m_link->Synchronize(kTid);
    auto units = m_terminal.Frames();
    ASSERT_EQ(units.size(), 1u);
    const sim::Bytes& d = units[0].raw;
    ASSERT_EQ(d.size(), 16u);
    const int last = std::stoi(m_addresses.host.substr(m_addresses.host.rfind('.') + 1));
    EXPECT_EQ(sim::Bytes(d.begin(), d.begin() + 8), (sim::Bytes{'?', 127, 0, 35, static_cast<std::uint8_t>(last), 0x13, 0x92, 0x80}));
    EXPECT_EQ(std::string(d.begin() + 8, d.end()), "12345678");
    EXPECT_TRUE(m_terminal.Holder());

    const auto answer = m_link->Transact(0, Request(7, 99), 99);
    EXPECT_EQ(answer->fields.GetInt(0xDF08), kTid);
    ASSERT_TRUE(m_terminal.WaitFor(JunomatUnitKind::kAck, true, 1, 5s));

    m_link->Release(kTid);
    EXPECT_FALSE(m_terminal.Holder());
    units = m_terminal.Frames();
    ASSERT_EQ(units.back().kind, JunomatUnitKind::kRelease);
    EXPECT_EQ(units.back().raw, (sim::Bytes{'.', 0, 0, 0, 0, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8'}));
    // Found again after the release.
    m_link->Synchronize(kTid);
}

TEST_F(UdpLink, DiscoveryAnswersThatRefuseTheHost) {
    const struct {
        std::function<void(sim::JunomatTerminalSimulator&)> arrange;
        std::uint32_t tid;
        int code;
        const char16_t* text;
    } cases[] = {
        {[](auto& t) { t.HoldFor(0x7F000063); }, kTid, kResultHeldByOtherHost, u"Terminal jest wywłaszczony przez innego hosta"},
        {[](auto& t) { t.HoldFor(std::nullopt); }, 11111111, kResultInvalidData, u"Odebrano nieprawidłowy pakiet zwrotny synchronizacji"},
        {[](auto& t) { t.HoldFor(std::nullopt); t.SetFault(JunomatFault::kDiscoveryByte7); }, kTid, kResultInvalidData,
         u"Odebrano nieprawidłowy pakiet zwrotny synchronizacji"},
    };
    for (const auto& c : cases) {
        c.arrange(m_terminal);
        int code = 0;
        EXPECT_EQ(ErrorOf([&] { m_link->Synchronize(c.tid); }, code), c.text);
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(static_cast<CEthernetEndpoint&>(*m_link).Synchronized());
    }
}

TEST_F(UdpLink, OnlyTheTerminalIsHeardAndLongDatagramsArriveWhole) {
    m_link->Synchronize(kTid);
    m_terminal.SetFault(JunomatFault::kForeignSender);
    m_terminal.Send({1, 30, "00", {}});
    ASSERT_TRUE(NextMessage(m_queue, kMsgTerminalMessage));
    ASSERT_TRUE(m_terminal.WaitSent(5s));
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kAck, true), 1u);

    m_terminal.SetFault(JunomatFault::kLongDatagram);
    m_terminal.Send({1, 31, "00", {}});
    const auto m = NextMessage(m_queue, kMsgTerminalMessage);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message->text.size() + 12, sim::JunomatTerminalSimulator::kLongDatagramSize);
    EXPECT_TRUE(m_terminal.WaitSent(5s));
    EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kNak, true), 0u);
}

TEST(UdpLinkSilence, NoDiscoveryAnswerIsCodeOne) {
    ScopedTestClock clock;
    setenv("JUNOMAT_HOST_ADDR", "127.0.35.90", 1);
    setenv("JUNOMAT_BROADCAST_ADDR", "127.0.35.91", 1);
    sim::JunomatTerminalSimulator terminal{kTid};
    std::string error;
    ASSERT_TRUE(terminal.StartUdp(error, "127.0.35.91", 5010, 5000)) << error;
    terminal.SetFault(JunomatFault::kSilentDiscovery);
    ThreadMessageQueue queue;
    auto link = CreateEndpoint(u"interface=eth comm_port=5010 broadcast_port=5000", 1000, false, &queue);
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { link->Synchronize(kTid); }, code),
              u"Terminal nie odpowiedział na czas pakietem zwrotnym synchronizacji");
    EXPECT_EQ(code, kResultTimeout);
    // Writing while not synchronised sends nothing and fails nothing.
    EXPECT_THROW(link->SendRequest(Request(1, 99)), CException);
    link.reset();
    unsetenv("JUNOMAT_HOST_ADDR");
    unsetenv("JUNOMAT_BROADCAST_ADDR");
}

// Discovery hears its own request (Linux hands a broadcast to the sending host too) and skips it.
TEST(UdpLinkSilence, TheHostsOwnDiscoveryRequestIsNoAnswer) {
    ScopedTestClock clock;
    setenv("JUNOMAT_HOST_ADDR", "127.0.35.92", 1);
    setenv("JUNOMAT_BROADCAST_ADDR", "127.0.35.92", 1);
    auto link = CreateEndpoint(u"interface=eth comm_port=5010 broadcast_port=5000", 1000, false, nullptr);
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { link->Synchronize(kTid); }, code),
              u"Terminal nie odpowiedział na czas pakietem zwrotnym synchronizacji");
    EXPECT_EQ(code, kResultTimeout);
    link.reset();
    unsetenv("JUNOMAT_HOST_ADDR");
    unsetenv("JUNOMAT_BROADCAST_ADDR");
}

// The host's address is never a loopback one, which no terminal can reach (Debian resolves the host
// name to 127.0.1.1); with none left, or a hook that is no address, discovery fails at once.
TEST(UdpLinkHostAddress, NeverALoopbackAddress) {
    unsetenv("JUNOMAT_HOST_ADDR");
    const dl::platform::HostAddress host = dl::platform::TerminalHostAddress();
    if (host.failure == dl::platform::HostAddress::kNone) {
        EXPECT_NE(host.address >> 24, 127u);
    }
    setenv("JUNOMAT_HOST_ADDR", "no address", 1);
    auto link = CreateEndpoint(u"interface=eth comm_port=5010 broadcast_port=5000", 1000, false, nullptr);
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { link->Synchronize(kTid); }, code),
              u"Nieprawidłowy lub brak pierwszego interfejsu sieciowego");
    EXPECT_EQ(code, kResultSystemError);
    unsetenv("JUNOMAT_HOST_ADDR");
}

TEST(CreateEndpoint, ConnectionTexts) {
    const struct {
        const char16_t* text;
        const char16_t* error;
    } cases[] = {
        {u"interface=RS port=COM3", u"Nieprawidłowy ciąg parametryzujący połączenie: 'interface=RS port=COM3'"},
        {u"interface=USB port=COM3 baud=9600", u"Nieprawidłowy ciąg parametryzujący połączenie: 'interface=USB port=COM3 baud=9600'"},
        {u"interface=ETH comm_port=0 broadcast_port=5000",
         u"Nieprawidłowe określenie numeru portu dla połączenia poprzez interfejs sieciowy"},
        {u"interface=ETH comm_port=5010 broadcast_port=70000",
         u"Nieprawidłowe określenie numeru portu dla połączenia poprzez interfejs sieciowy"},
        {u"interface=ETH comm_port=5010 broadcast_port=4294972296",
         u"Nieprawidłowe określenie numeru portu dla połączenia poprzez interfejs sieciowy"},
        {u"INTERFACE=RS PORT=COM99 BAUD=9600 PARITY=N DATA=8 STOP=1",
         u"Błąd otwierania portu szeregowego [COM99]. Idetyfikator Błędu: 2"},
    };
    setenv("FPRN_COM99", "/nonexistent/junomat-port", 1);
    for (const auto& c : cases) {
        int code = 0;
        EXPECT_EQ(ErrorOf([&] { CreateEndpoint(c.text, 1000, false, nullptr); }, code), c.error);
        EXPECT_EQ(code, std::u16string(c.error).starts_with(u"Błąd otwierania") ? kResultSystemError : kResultInvalidArgument);
    }
    unsetenv("FPRN_COM99");
}

TEST(CreateEndpoint, SerialSettingsInCapitalsAndRefusedSettings) {
    sim::JunomatTerminalSimulator terminal{kTid};
    std::string error;
    ASSERT_TRUE(terminal.StartPty(error)) << error;
    setenv("FPRN_COM9", terminal.PtyPath().c_str(), 1);
    EXPECT_NO_THROW(CreateEndpoint(u"\tINTERFACE=RS PORT=COM9 BAUD=9600 PARITY=N DATA=8 STOP=1 XON=OFF DTR=ON RTS=ON  ",
                                   1000, false, nullptr));
    int code = 0;
    EXPECT_EQ(ErrorOf([&] { CreateEndpoint(u"interface=rs port=COM9 baud=9600 speed=fast", 1000, false, nullptr); }, code),
              u"Błąd parsowania ciągu konfiguracyjnego portu: 'baud=9600 speed=fast'. Idetyfikator Błędu: 87");
    EXPECT_EQ(code, kResultSystemError);
    unsetenv("FPRN_COM9");
}

}  // namespace
