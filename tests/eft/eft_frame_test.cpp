// The payment-terminal frame: the common transaction flow driven by a scripted protocol (start
// attempts, the busy question, the outcome, completion and closing waits, their texts and pauses),
// the service slots every terminal shares, and the shared text tables.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "eft/frame/eft_service.h"
#include "eft/frame/eft_texts.h"
#include "platform/ui.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;

namespace {

// Copies a string_view into an owned string, so the _w1250 literals can be compared with the
// recorded texts and joined with +.
std::string W(std::string_view s) { return std::string(s); }

const std::string kStarting = W("Uruchomianie terminala płatniczego"_w1250);
const std::string kExchanging = W("Wymiana danych z terminalem płatniczym"_w1250);
const std::string kWaiting = W("Oczekiwanie na gotowość terminala płatniczego"_w1250);
const std::string kCommunication =
    W("Błąd komunikacji z terminalem. Upewnij się, że na terminalu nie jest wykonywana inna operacja"_w1250);
const std::string kNotReadyInTime =
    W("Terminal płatniczy nie zgłosił gotowość w wyznaczonym czasie. Upewnij się, że na terminalu nie jest "
      "wykonywana inna operacja"_w1250);
const std::string kTerminalError =
    W("Terminal płatniczy zgłasza błąd. Upewnij się, że na terminalu nie jest wykonywana inna operacja"_w1250);
// Appended to a failed start's own message, as in "msg" followed by this text.
const std::string kOtherOperation = W(". Upewnij się, że na terminalu nie jest wykonywana inna operacja"_w1250);
// Appended to the message of a busy start when that message is shown.
const std::string kBusySuffix = W(" - poczekaj na jej zakończenie."_w1250);

// One answer of a step: its result and what it leaves in the record.
struct Step {
    int result;
    int stepResult = 0;
    int state = 0;
    int errorNumber = 0;
    const char* message = "";
    // Copied to nFlags; kEftFlagYieldPrinter here makes the flow call YieldPrinter.
    int flags = 0;
};

// A protocol whose steps answer from scripts; a step beyond its script fails.
class ScriptedProtocol final : public CEftProtocol {
public:
    // Records the amount and cash-back of every attempt, so tests can count attempts and see the
    // signed amounts sent. A start past its script repeats startRepeat when it is set.
    int StartTransaction(EftTransactionState& record) override {
        starts.push_back({record.dAmount, record.dCashBack});
        return Play(startScript, record, startRepeat);
    }
    // Passes no repeat step, so a progress ask past its script gets Play's fallback step.
    int CheckProgress(EftTransactionState& record) override { return Play(progressScript, record, nullptr); }
    // Counts hand-overs; yieldResult decides whether the transaction goes on.
    int YieldPrinter() override {
        ++yields;
        return yieldResult;
    }
    bool HasReadinessCheck() const override { return hasReadiness; }
    int CheckReady() override {
        ++readyChecks;
        return ready;
    }
    bool DerivesState() const override { return derives; }
    void EndTransaction() override { ++ends; }

    // Returns "text " and the code, so a service test can see which code was looked up.
    std::string ErrorText(int code) override { return "text " + std::to_string(code); }
    int CloseConnection() override { return 1; }
    // The number 7 is what ReadStatus puts in nCounter[1], and identityResult 0 makes the query
    // fail.
    int QueryIdentity(std::string& model, int& number) override {
        model = identity;
        number = 7;
        return identityResult;
    }
    int RunReport() override {
        ++reports;
        return 1;
    }
    // Keeps both texts so a test can check which request fields reached the terminal check.
    int TerminalCheck(const std::string& text40, const std::string& text16) override {
        checkTexts = {text40, text16};
        return 1;
    }

    std::deque<Step> startScript;
    const Step* startRepeat = nullptr;  // answers every start beyond the script
    std::deque<Step> progressScript;
    std::vector<std::pair<double, double>> starts;
    int yields = 0;
    int yieldResult = 1;
    bool hasReadiness = true;
    int ready = 1;
    int readyChecks = 0;
    bool derives = false;
    int ends = 0;
    int reports = 0;
    std::string identity = "Model";
    int identityResult = 1;
    std::vector<std::string> checkTexts;

private:
    // Takes the next scripted step, else the repeat step, else a fallback. The fallback returns 0
    // with step result 999999, state 170 and the message "out of script". Each field is copied
    // into the record, so the flow reads it as the protocol's answer.
    static int Play(std::deque<Step>& script, EftTransactionState& record, const Step* repeat) {
        Step step{0, 999999, 170, 0, "out of script"};
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        } else if (repeat) {
            step = *repeat;
        }
        record.nStepResult = step.stepResult;
        record.nState = step.state;
        record.nErrorNumber = step.errorNumber;
        SetMessage(record, step.message);
        record.nFlags = step.flags;
        return step.result;
    }
};

// Sends the serial link's progress to the recorder and gives the protocol that link. It then
// replaces the message-box handler with one that records every box and answers from answers in
// order, or with the box's default once answers is empty. The destructor puts the previous handler
// back, so no other test sees this one.
class Flow : public ::testing::Test {
protected:
    Flow() {
        serial.SetProgressFn(&ProgressRecorder::Callback);
        protocol.m_pSerial = &serial;
        previousBox = dl::platform::SetMessageBoxHandler([this](const dl::platform::MessageBoxRequest& box) {
            boxes.push_back(box);
            return answers.empty() ? box.defaultAnswer : Next(answers);
        });
    }
    ~Flow() override { dl::platform::SetMessageBoxHandler(previousBox); }

    // Pops the front; the handler checks answers for emptiness before calling it.
    static int Next(std::deque<int>& q) {
        const int v = q.front();
        q.pop_front();
        return v;
    }
    // The operator texts (progress code 5) with their percent.
    std::vector<std::pair<std::string, int>> Shown() const {
        // Every notice is also checked to be a percent notice with no error, so any other kind of
        // notice fails the test.
        std::vector<std::pair<std::string, int>> texts;
        for (const Notice& n : progress.Notices()) {
            EXPECT_EQ(n.code, FPRN_PROGRESS_PERCENT);
            EXPECT_EQ(n.error, 0);
            texts.emplace_back(n.text, n.percent);
        }
        return texts;
    }

    // Collects the pauses the flow takes; PausedMs reads their total and ResetPaused zeroes it.
    ScopedTestClock clock;
    ProgressRecorder progress;
    COstrel serial;
    ScriptedProtocol protocol;
    std::vector<dl::platform::MessageBoxRequest> boxes;
    std::deque<int> answers;
    dl::platform::MessageBoxHandler previousBox;
};

using TextList = std::vector<std::pair<std::string, int>>;

// The start leaves state 10, and the asks then see 20, 140, 100 and 160. Only the messages at 20
// and 100 are shown, not those of the start, of 140 or of 160. CheckReady runs once before the
// start.
TEST_F(Flow, ApprovedThenCompletedSucceeds) {
    protocol.startScript = {{1, 0, 10, 0, "started"}};
    protocol.progressScript = {
        {1, 0, 20, 0, "card"}, {1, 0, 140, 0, "approved"}, {1, 0, 100, 0, "host"}, {1, 0, 160, 0, "done"}};
    EXPECT_EQ(protocol.Transaction(19.99, 0), 1);
    EXPECT_EQ(protocol.m_nError, 0);
    EXPECT_EQ(protocol.starts, (std::vector<std::pair<double, double>>{{19.99, 0}}));
    EXPECT_EQ(protocol.readyChecks, 1);
    EXPECT_EQ(protocol.yields, 0);
    EXPECT_EQ(protocol.ends, 1);
    EXPECT_EQ(Shown(), (TextList{{kStarting, 0}, {kExchanging, 0}, {"card", 0}, {"host", 0}}));
    // 0.1 s after each of the first two texts, 0.1 s after each ask that found the terminal busy.
    EXPECT_EQ(clock.PausedMs(), 400u);
}

// Every start answers with notReady, so all 16 attempts are made. The pauses are 200 ms for the
// first two texts, 100 ms per attempt and 1000 ms after the final text.
TEST_F(Flow, TerminalNeverReadyIsTriedSixteenTimesAndShowsTheWaitingTextOnce) {
    const Step notReady{0, 999998, 0, 0, "not ready"};
    protocol.startRepeat = &notReady;
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    EXPECT_EQ(protocol.starts.size(), 16u);
    EXPECT_EQ(protocol.m_nError, 999999);
    EXPECT_EQ(protocol.ends, 1);
    EXPECT_EQ(Shown(), (TextList{{kStarting, 0}, {kExchanging, 0}, {kWaiting, 10}, {kNotReadyInTime, 0}}));
    EXPECT_EQ(clock.PausedMs(), 200u + 16 * 100u + 1000u);
}

TEST_F(Flow, WaitingTextComesBackAfterAnotherText) {
    // The second start is busy and the operator answers No, so the attempts go on, and the fifth
    // start succeeds. The waiting text, first at 10, is shown again after the busy text at 30.
    // ASSERT_GE keeps the indexing below inside the list.
    protocol.startScript = {{0, 999998}, {0, 999997, 0, 0, "Busy"}, {0, 999998}, {0, 999998}, {1, 0, 10}};
    protocol.progressScript = {{1, 0, 170, 2, "failed"}, {1, 0, 170, 2, "failed"}};
    answers = {dl::platform::kAnswerNo};
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    const TextList texts = Shown();
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[2], (std::pair<std::string, int>{kWaiting, 10}));
    EXPECT_EQ(texts[3], (std::pair<std::string, int>{"Busy" + kBusySuffix, 0}));
    EXPECT_EQ(texts[4], (std::pair<std::string, int>{kWaiting, 30}));
}

TEST_F(Flow, BusyTerminalAsksTheOperator) {
    struct Case {
        int answer;
        std::size_t attempts;
        std::size_t busyTexts;
    };
    // Each busy start opens a Yes/No question whose default is No. Yes ends after the first
    // attempt with two busy texts. No lets all 16 attempts run, with one question and one busy
    // text each. A new protocol per case restarts the counts, and answers holds a reply for every
    // question.
    for (const Case c : {Case{dl::platform::kAnswerYes, 1, 2}, Case{dl::platform::kAnswerNo, 16, 16}}) {
        SCOPED_TRACE(c.answer);
        ScriptedProtocol p;
        p.m_pSerial = &serial;
        const Step busy{0, 999997, 2, 0, "Terminal zajęty"};
        p.startRepeat = &busy;
        boxes.clear();
        answers.assign(16, c.answer);
        progress.Clear();
        EXPECT_EQ(p.Transaction(5, 0), 0);
        EXPECT_EQ(p.m_nError, 999999);
        EXPECT_EQ(p.starts.size(), c.attempts);
        ASSERT_EQ(boxes.size(), c.attempts);
        EXPECT_EQ(boxes[0].text,
                  W("Terminal jest zajęty wykonywaniem innej operacji.\nCzy chcesz anulować transakcje ?"_w1250));
        EXPECT_EQ(boxes[0].buttons, dl::platform::kButtonsYesNo);
        EXPECT_EQ(boxes[0].icon, dl::platform::kIconQuestion);
        EXPECT_EQ(boxes[0].defaultAnswer, dl::platform::kAnswerNo);
        std::size_t busyTexts = 0;
        for (const auto& [text, percent] : Shown()) busyTexts += text == "Terminal zajęty" + kBusySuffix;
        EXPECT_EQ(busyTexts, c.busyTexts);
    }
}

TEST_F(Flow, StartFailuresEndTheLoopWithTheirTexts) {
    struct Case {
        int stepResult;
        std::vector<std::string> after;  // the texts after the first two
        unsigned pausedMs;               // after the first two texts' 200 ms
    };
    // One start answering 0 with any of these step results ends the attempts at once. Most cases
    // show the message with kOtherOperation and pause 1000 ms. 999999 shows the message alone and
    // pauses 4000 ms, and 3 shows kTerminalError instead of the message. Every case leaves
    // m_nError at 999999.
    const std::vector<Case> cases = {
        {999996, {"msg" + kOtherOperation}, 1000},
        {101, {"msg" + kOtherOperation}, 1000},
        {102, {"msg" + kOtherOperation}, 1000},
        {103, {"msg" + kOtherOperation}, 1000},
        {201, {"msg" + kOtherOperation}, 1000},
        {999999, {"msg"}, 4000},
        {3, {kTerminalError}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepResult);
        ScriptedProtocol p;
        p.m_pSerial = &serial;
        p.startScript = {{0, c.stepResult, 170, 0, "msg"}};
        progress.Clear();
        clock.ResetPaused();
        EXPECT_EQ(p.Transaction(5, 0), 0);
        EXPECT_EQ(p.starts.size(), 1u);
        EXPECT_EQ(p.m_nError, 999999);
        TextList texts = Shown();
        ASSERT_EQ(texts.size(), 2 + c.after.size());
        for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(texts[2 + i].first, c.after[i]);
        EXPECT_EQ(clock.PausedMs(), 200u + c.pausedMs);
    }
}

TEST_F(Flow, CommunicationErrorWithoutMessageShowsTheCommunicationText) {
    // With step result 999999 and an empty message, the communication text takes the message's
    // place.
    protocol.startScript = {{0, 999999, 170, 0, ""}};
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    EXPECT_EQ(Shown().back().first, kCommunication);
}

TEST_F(Flow, NotReadyAtTheReadinessCheckStartsNothing) {
    // CheckReady returning 0 ends the flow before any start. Only the starting text and the
    // communication text are shown, and m_nError becomes 999999 although it began at 0.
    protocol.ready = 0;
    protocol.m_nError = 0;
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    EXPECT_TRUE(protocol.starts.empty());
    EXPECT_EQ(Shown(), (TextList{{kStarting, 0}, {kCommunication, 0}}));
    EXPECT_EQ(protocol.m_nError, 999999);
}

TEST_F(Flow, ProtocolWithoutReadinessCheckStartsAtOnce) {
    // With HasReadinessCheck false the flow goes straight to the start and never calls CheckReady.
    protocol.hasReadiness = false;
    protocol.startScript = {{1, 0, 10}};
    protocol.progressScript = {{1, 0, 140}, {1, 0, 160}};
    EXPECT_EQ(protocol.Transaction(5, 0), 1);
    EXPECT_EQ(protocol.readyChecks, 0);
}

TEST_F(Flow, DeclineShowsTheErrorNumberInHexadecimalAndClosesTwice) {
    protocol.startScript = {{1, 0, 10}};
    // State 150 shows its message, then the "Błąd nr" text with the error number in hex (31 gives
    // 1F). State 30 shows its message, and state 170 with error 1 shows its text twice. The pauses
    // are the first two texts' 200 ms, then 100, 1000 and 100 ms.
    protocol.progressScript = {{1, 0, 150, 31, "Odmowa"}, {1, 0, 30, 0, "remove card"}, {1, 0, 170, 1, "Koniec"}};
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
    const std::string declined = W("Błąd nr 1F:Odmowa"_w1250);
    const std::string closed = W("Błąd nr 1:Koniec"_w1250);
    EXPECT_EQ(Shown(), (TextList{{kStarting, 0},
                                 {kExchanging, 0},
                                 {"Odmowa", 0},
                                 {declined, 0},
                                 {"remove card", 0},
                                 {closed, 0},
                                 {closed, 0}}));
    EXPECT_EQ(clock.PausedMs(), 200u + 100u + 1000u + 100u);
}

TEST_F(Flow, FailedStateAfterApprovalFailsAndNegativeErrorNumbersPrintAsUnsigned) {
    protocol.startScript = {{1, 0, 10}};
    // State 170 after 140 still fails, and error number -1 prints as its 32-bit unsigned hex,
    // FFFFFFFF.
    protocol.progressScript = {{1, 0, 140}, {1, 0, 170, -1, "x"}};
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    EXPECT_EQ(Shown().back().first, W("Błąd nr FFFFFFFF:x"_w1250));
}

TEST_F(Flow, CompletedWithoutApprovalIsAFailure) {
    protocol.startScript = {{1, 0, 10}};
    // State 170 before any 140 fails the transaction, although a 160 is scripted after it.
    protocol.progressScript = {{1, 0, 170, 0xAA, "aborted"}, {1, 0, 160, 0, "done"}};
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    EXPECT_EQ(protocol.m_nError, 999999);
}

TEST_F(Flow, FailedProgressReadShowsTheMessageAndKeepsTheProtocolCode) {
    struct Case {
        std::deque<Step> progress;
        unsigned pausedMs;
    };
    // A progress ask returning 0 ends the transaction with its message shown last. Failing at the
    // first ask pauses only the first two texts' 200 ms, while failing after 140 or 150 adds 1000
    // ms.
    const std::vector<Case> cases = {
        {{{0, 999999, 170, 170, "lost"}}, 200},
        {{{1, 0, 140}, {0, 999999, 170, 170, "lost"}}, 1200},
        {{{1, 0, 150}, {0, 999999, 170, 170, "lost"}}, 1200},
    };
    for (const Case& c : cases) {
        ScriptedProtocol p;
        p.m_pSerial = &serial;
        p.startScript = {{1, 0, 10}};
        p.progressScript = c.progress;
        p.m_nError = 0;
        progress.Clear();
        clock.ResetPaused();
        EXPECT_EQ(p.Transaction(5, 0), 0);
        EXPECT_EQ(Shown().back().first, "lost");
        EXPECT_EQ(clock.PausedMs(), c.pausedMs);
    }
}

TEST_F(Flow, PrinterHandOverWhenTheTerminalAsks) {
    struct Case {
        int yieldResult;
        int result;
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}}) {
        ScriptedProtocol p;
        p.m_pSerial = &serial;
        p.yieldResult = c.yieldResult;
        p.startScript = {{1, 0, 10}};
        // The yield flag at state 140 makes the flow call YieldPrinter once. A result of 1 lets
        // the transaction reach 160 and succeed; 0 fails it.
        p.progressScript = {{1, 0, 140, 0, "", kEftFlagYieldPrinter}, {1, 0, 160}};
        EXPECT_EQ(p.Transaction(5, 0), c.result);
        EXPECT_EQ(p.yields, 1);
    }
}

TEST_F(Flow, DerivedStateFollowsTheStart) {
    struct Case {
        int stateAfterStart;
        int result;
    };
    for (const Case c : {Case{160, 1}, Case{170, 0}}) {
        ScriptedProtocol p;
        p.m_pSerial = &serial;
        // With DerivesState true and no readiness check, the start's state decides the outcome:
        // 160 succeeds and 170 fails.
        p.derives = true;
        p.hasReadiness = false;
        p.startScript = {{1, 0, c.stateAfterStart}};
        // The later asks see the state the flow set before them, unless the protocol changes it.
        p.progressScript = {{1, 0, c.stateAfterStart == 160 ? 160 : 170}};
        EXPECT_EQ(p.Transaction(5, 0), c.result);
    }
}

TEST_F(Flow, UserBreakEndsThePausesAtOnce) {
    // Break is set before the transaction, so every pause ends within its first round; ResetBreak
    // clears it at the end.
    serial.Break();
    const Step notReady{0, 999998};
    protocol.startRepeat = &notReady;
    EXPECT_EQ(protocol.Transaction(5, 0), 0);
    // Nineteen pauses of 2.8 s in all, each ended within its first round.
    EXPECT_LE(clock.PausedMs(), 19u * TestClock::kPauseRoundMs);
    serial.ResetBreak();
}

// ---- the service slots ----

class ScriptedService final : public CEftService {
public:
    // StopAndJoin runs in the destructor body, before the protocol member is destroyed, so the
    // protocol still exists while it runs.
    ~ScriptedService() override { StopAndJoin(); }
    CEftProtocol& Protocol() override { return protocol; }
    ScriptedProtocol protocol;
};

// Reuses Flow's clock, recorder, serial link and message-box handler for a service whose protocol
// is scripted.
class Service : public Flow {
protected:
    Service() { service.AttachSerial(&serial); }
    ScriptedService service;
};

FPrnNoFiscRequest Request(int kind, double amount, double cashBack) {
    // Value-initialised, so the text fields start as empty strings and the numbers as zero.
    FPrnNoFiscRequest r{};
    r.nKind = kind;
    r.dAmount = amount;
    r.dCashBack = cashBack;
    return r;
}

TEST_F(Service, KindsReachTheProtocolWithTheirAmounts) {
    struct Case {
        int kind;
        double amount;
        double cashBack;
        std::pair<double, double> sent;
    };
    // A sale sends its amount without cash-back, a refund sends the amount negated, and a sale
    // with cash-back sends both. On success, response slots 0, 1, 3 and 4 take the authorisation,
    // reference, first amount and second amount, and slot 2 stays empty.
    const Case cases[] = {
        {EFT_KIND_SALE, 12.50, 3.0, {12.50, 0.0}},
        {EFT_KIND_REFUND, 12.50, 3.0, {-12.50, 0.0}},
        {EFT_KIND_SALE_CASHBACK, 12.50, 3.0, {12.50, 3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        service.protocol.starts.clear();
        service.protocol.startScript = {{1, 0, 10}};
        service.protocol.progressScript = {{1, 0, 140}, {1, 0, 160}};
        service.protocol.m_strAuthorisation = "A1";
        service.protocol.m_strReference = "R1";
        service.protocol.m_strFirstAmount = "F";
        service.protocol.m_strSecondAmount = "S";
        const FPrnNoFiscRequest r = Request(c.kind, c.amount, c.cashBack);
        EXPECT_EQ(service.PrintNoFisc(1, &r), 1);
        ASSERT_EQ(service.protocol.starts.size(), 1u);
        EXPECT_EQ(service.protocol.starts[0], c.sent);
        EXPECT_EQ(service.m_strResponse[0], "A1");
        EXPECT_EQ(service.m_strResponse[1], "R1");
        EXPECT_EQ(service.m_strResponse[2], "");
        EXPECT_EQ(service.m_strResponse[3], "F");
        EXPECT_EQ(service.m_strResponse[4], "S");
    }
    // A failed transaction empties the texts a successful one left and takes the protocol's code.
    service.protocol.startScript = {{0, 3}};
    const FPrnNoFiscRequest sale = Request(EFT_KIND_SALE, 1, 0);
    EXPECT_EQ(service.PrintNoFisc(1, &sale), 0);
    // The code kept is the flow's 999999 rather than the step result 3, and m_strError is the
    // protocol's ErrorText of it.
    EXPECT_EQ(service.m_nError, 999999);
    EXPECT_EQ(service.m_strError, "text 999999");
    for (int slot : {0, 1, 3, 4}) EXPECT_EQ(service.m_strResponse[slot], "") << slot;
}

TEST_F(Service, OtherKindsDoNothingWithoutAnErrorCode) {
    // Kinds the service does not handle return 0, leave m_nError at 0 and never start a
    // transaction.
    for (int kind : {0, 1, 6, 9, 12, -1}) {
        const FPrnNoFiscRequest r = Request(kind, 5, 0);
        EXPECT_EQ(service.PrintNoFisc(1, &r), 0) << kind;
        EXPECT_EQ(service.m_nError, 0) << kind;
    }
    EXPECT_TRUE(service.protocol.starts.empty());
}

TEST_F(Service, CheckAndNoOperationTakeTheTwoTexts) {
    FPrnNoFiscRequest r = Request(EFT_KIND_STATUS_CHECK, 0, 0);
    // The status check passes szText1 and szText3 to TerminalCheck; the no-operation kind returns
    // 1 as well.
    std::memcpy(r.szText1, "forty", 6);
    std::memcpy(r.szText3, "sixteen", 8);
    EXPECT_EQ(service.PrintNoFisc(1, &r), 1);
    EXPECT_EQ(service.protocol.checkTexts, (std::vector<std::string>{"forty", "sixteen"}));
    r.nKind = EFT_KIND_NO_OPERATION;
    EXPECT_EQ(service.PrintNoFisc(1, &r), 1);
}

TEST_F(Service, StatusHasNoRatesAndNamesTheTerminal) {
    FPrnStatus status{};
    FPrnVatRates rates{};
    // ReadStatus sets all eight VAT rates to -3.0, copies the identity's model and puts its number
    // in nCounter[1]. It then pauses 500 ms and sends a phase notice followed by a text notice at
    // 100 percent.
    EXPECT_EQ(service.ReadStatus(1, &status, &rates), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rates.dRate[i], -3.0) << i;
    EXPECT_STREQ(status.szModel, "Model");
    EXPECT_EQ(status.nCounter[1], 7);
    EXPECT_EQ(clock.PausedMs(), 500u);
    const auto notices = progress.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, FPRN_PROGRESS_PHASE);
    EXPECT_EQ(notices[1].code, FPRN_PROGRESS_TEXT);
    EXPECT_EQ(notices[1].percent, 100);

    // A model text longer than the field is cut; a failed query leaves the rates at -3.0.
    service.protocol.identity = std::string(40, 'M');
    EXPECT_EQ(service.ReadStatus(1, &status, &rates), 1);
    // A 40-character model keeps 31 characters.
    EXPECT_EQ(std::string(status.szModel), std::string(31, 'M'));
    service.protocol.identityResult = 0;
    rates.dRate[0] = 23;
    // A failed identity query returns 0, still overwrites the rates with -3.0 and leaves m_nError
    // at 0.
    EXPECT_EQ(service.ReadStatus(1, &status, &rates), 0);
    EXPECT_EQ(rates.dRate[0], -3.0);
    EXPECT_EQ(service.m_nError, 0);
}

TEST_F(Service, OnlyReportKindZeroReachesTheTerminal) {
    FPrnReportRequest report{};
    // Kind 0 runs the terminal's report and returns 1; kind 1 returns 0 without reaching
    // RunReport.
    EXPECT_EQ(service.Report(1, &report), 1);
    report.nKind = 1;
    EXPECT_EQ(service.Report(1, &report), 0);
    EXPECT_EQ(service.protocol.reports, 1);
}

TEST_F(Service, PrinterOperationsDoNothing) {
    FPrnBillHeader header{};
    FPrnVatRates rates{};
    // The printer calls return 0 and set no error; Reopen alone returns 1.
    EXPECT_EQ(service.OpenBill(1, nullptr, 0, &header), 0);
    EXPECT_EQ(service.CancelBill(1), 0);
    EXPECT_EQ(service.OpenDrawer(1), 0);
    EXPECT_EQ(service.ToDo(1, 1), 0);
    EXPECT_EQ(service.ReadVAT(1, &rates), 0);
    EXPECT_EQ(service.m_nError, 0);
    EXPECT_EQ(service.Reopen(1, nullptr), 1);
}

// ---- texts ----

TEST(EftTexts, TerminalErrors) {
    // Each listed code has its own English text. -5 has a Polish text, and 12, absent from the
    // list, falls back to the network link's text.
    const std::pair<int, const char*> cases[] = {
        {0, "Function processed successfully"},
        {1, "Generic error"},
        {2, "Function code unknown"},
        {3, "Wrong function arguments"},
        {4, "Security breach"},
        {5, "Try again"},
        {6, "Incorrect cash register number"},
        {7, "Wrong order of calls (function not possible to call in current terminal state)"},
        {8, "Requested data not available"},
        {9, "Not enough memory to process request"},
        {10, "Application choice unsuccessful"},
        {11, "Low battery level, transaction denied"},
        {64, "Transaction of different type in progress (wrong order of calls)"},
        {10054, "The virtual circuit was reset by the remote side."},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(EftTerminalErrorText(code), text) << code;
    EXPECT_EQ(EftTerminalErrorText(-5), W("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250));
    EXPECT_EQ(EftTerminalErrorText(12), COstrelEth::GetErrorText(12));
}

TEST(EftTexts, TransactionResults) {
    // Codes 3 and 999999 fall back to the unspecified-status text.
    const std::pair<int, std::string> cases[] = {
        {0, "Autoryzowany"},
        {1, W("Transakcja odrzucona (odmowa lub błąd)"_w1250)},
        {2, W("Brak połączenia z terminalem"_w1250)},
        {7, W("Operacja przerwana przez użytkownika"_w1250)},
        {3, W("Status transakcji nieokreślony"_w1250)},
        {999999, W("Status transakcji nieokreślony"_w1250)},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(EftTransactionResultText(code), text) << code;
}

TEST(EftTexts, TerminalStates) {
    // States 5 and -1, absent from the table, give the unspecified-status text.
    const std::pair<int, std::string> cases[] = {
        {0, "Terminal w trakcie uruchamiania"},
        {1, "Terminal gotowy"},
        {2, W("Terminal zajęty"_w1250)},
        {3, "Terminal niezainicjowany"},
        {10, W("Transakcja rozpoczęta"_w1250)},
        {20, W("Oczekiwanie na dane karty płatniczej"_w1250)},
        {30, W("Sprawdzanie zgodności numeru karty"_w1250)},
        {40, "Oczekiwanie na identyfikator sprzedawcy"},
        {50, W("Weryfikacja hasła Szefa"_w1250)},
        {60, "Oczekiwanie na wprowadzenie kwoty transakcji"},
        {70, W("Oczekiwanie na poprzednią kwotę transakcji"_w1250)},
        {80, "Oczekiwanie na poprzedni kod autoryzacji"},
        {90, "Oczekiwanie na wprowadzenie kodu PIN"},
        {100, W("Łączenie z hostem autoryzacyjnym"_w1250)},
        {101, W("Łączenie z hostem autoryzacyjnym - próba 2"_w1250)},
        {102, W("Łączenie z hostem autoryzacyjnym - próba 3"_w1250)},
        {110, W("Autoryzacja głosowa"_w1250)},
        {120, "Sprawdzanie podpisu klienta"},
        {130, W("Sprawdzanie tożsamości klienta"_w1250)},
        {140, "Drukowanie potwierdzenia (pozytywna autoryzacja)"},
        {150, W("Drukowanie potwierdzenia (odmowa lub błąd)"_w1250)},
        {155, "Drukowanie kopii potwierdzenia"},
        {160, W("Transakcja zakończona poprawnie"_w1250)},
        {170, W("Transakcja zakończona z błędem"_w1250)},
        {180, W("Unieważnienie bieżącej transakcji"_w1250)},
        {190, W("Drukowanie potwierdzenia unieważnienia"_w1250)},
        {5, W("Status transakcji nieokreślony"_w1250)},
        {-1, W("Status transakcji nieokreślony"_w1250)},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(EftTerminalStateText(state), text) << state;
}

}  // namespace
