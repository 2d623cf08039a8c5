// The simulated printer's line: frames, the check byte and where it belongs, the status enquiries,
// CAN, broken and random input, and the misbehaviour it can be told to show.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "tests/sim/posnet_test_util.h"

namespace {

using namespace posnet_test;
using sim::PosnetSimulator;

TEST(PosnetFraming, TheOpeningFrameCarriesCheck83AndIsRecordedWhole) {
    EXPECT_EQ(CheckHex("0$h"), "83");
    EXPECT_EQ(sim::PosnetCheck("0$h"), 0x83);

    PosnetSimulator printer(20);
    const Bytes frame = B("\x1bP0$h83\x1b\\");
    EXPECT_TRUE(printer.Feed(frame).empty());      // a command is answered only when asked
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x6C});  // accepted, receipt open

    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].parameters, "0");
    EXPECT_EQ(frames[0].mnemonic, "$h");
    EXPECT_EQ(frames[0].data, "");
    EXPECT_TRUE(frames[0].hasCheck);
    EXPECT_TRUE(frames[0].checkOk);
    EXPECT_TRUE(frames[0].accepted);
    EXPECT_EQ(frames[0].raw, frame);
    EXPECT_TRUE(printer.ReceiptOpen());
}

TEST(PosnetFraming, AFrameSplitAnywhereIsTheSameFrame) {
    const Bytes whole = Frame("001$lChleb\r2. szt\rA/3.50/7.00/", true);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        PosnetSimulator printer(20);
        ASSERT_TRUE(Command(printer, "0$h"));
        EXPECT_TRUE(printer.Feed(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))).empty());
        EXPECT_EQ(printer.Frames().size(), 1u);  // the sale line is not complete yet
        printer.Feed(Bytes(whole.begin() + static_cast<long>(cut), whole.end()));
        ASSERT_EQ(printer.Frames().size(), 2u);
        EXPECT_TRUE(printer.Frames()[1].accepted) << printer.Frames()[1].note;
        EXPECT_EQ(printer.ReceiptLines(), std::vector<std::string>{"Chleb\r2. szt\rA/3.50/7.00/"});
    }
}

TEST(PosnetFraming, ByteByByteAndSeveralFramesInOneFeed) {
    PosnetSimulator printer(20);
    Bytes stream = Frame("0$h", true);
    const Bytes line = Frame("001$lMleko\r1. l\rB/2.99/2.99/", true);
    stream.insert(stream.end(), line.begin(), line.end());
    stream.push_back(kEnq);
    Bytes answer;
    for (const std::uint8_t b : stream) {
        const Bytes part = printer.Feed({b});
        answer.insert(answer.end(), part.begin(), part.end());
    }
    EXPECT_EQ(answer, Bytes{0x6C});
    EXPECT_EQ(printer.Frames().size(), 2u);

    // Two frames and an enquiry in one go.
    Bytes more = Frame("002$lMleko\r1. l\rB/2.99/2.99/", true);
    const Bytes close = Frame("1;00$e   \r10.00/5.98/", true);
    more.insert(more.end(), close.begin(), close.end());
    more.push_back(kEnq);
    EXPECT_EQ(printer.Feed(more), Bytes{0x64});
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
}

struct CheckCase {
    int model;
    std::string body;  // a "$d" frame, sent inside an open receipt
    bool check;        // the model's rule wants a check
};

class PosnetCheckRule : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PosnetCheckRule, OnlyTheRightPresenceIsAccepted) {
    const CheckCase& c = GetParam();
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send ? "sent with a check" : "sent without a check");
        PosnetSimulator printer(c.model);
        ASSERT_TRUE(Command(printer, "0$h"));
        EXPECT_EQ(Command(printer, c.body, send), send == c.check);
        const auto f = printer.Frames().back();
        EXPECT_EQ(f.hasCheck, send);
        EXPECT_EQ(f.mnemonic, "$d");
        if (send) {
            EXPECT_TRUE(f.checkOk);
        }
        if (send != c.check) {
            EXPECT_NE(f.note, "");
        }
    }
}

std::vector<CheckCase> CheckCases() {
    std::vector<CheckCase> cases = {
        // Model 12: only "$d" with exactly "6" carries the check.
        {12, "6$d2.00/", true},
        {12, "6;1$d2.00/0042\r2\r", false},
        {12, "10$d2.00/", false},
        {12, "1$d", false},
        {12, "3$d", false},
        // Model 15: every packaging frame does, the drawer and the service codes do not.
        {15, "6$d2.00/", true},
        {15, "6;1$d2.00/0042\r2\r", true},
        {15, "7$d2.00/", true},
        {15, "10;1$d2.00/0001\r1\r", true},
        {15, "11$d2.00/", true},
        {15, "1$d", false},
        {15, "3$d", false},
        {15, "4$d", false},
    };
    for (int model = 1; model <= 23; ++model) {
        const bool packagingModel =
            model == 9 || model == 10 || model == 15 || model == 16 || model == 17 || (model >= 19 && model <= 22);
        cases.push_back({model, "6$d1.00/", true});
        cases.push_back({model, "7$d1.00/", packagingModel});
        cases.push_back({model, "11;1$d1.00/0003\r1\r", packagingModel});
        cases.push_back({model, "1$d", false});
    }
    return cases;
}

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << "model " << c.model << " " << ::testing::PrintToString(c.body);
}

INSTANTIATE_TEST_SUITE_P(Models, PosnetCheckRule, ::testing::ValuesIn(CheckCases()), [](const auto& param) {
    return "model" + std::to_string(param.param.model) + "_" + std::to_string(param.index);
});

TEST(PosnetFraming, QueriesNeverCarryACheckOtherCommandsAlways) {
    for (int model = 1; model <= 23; ++model) {
        SCOPED_TRACE(model);
        PosnetSimulator printer(model);
        EXPECT_EQ(Query(printer, "#v", false).substr(0, 3), "1#R");
        EXPECT_EQ(Query(printer, "#v", true), "");  // a superfluous check: refused, no reply
        EXPECT_FALSE(printer.Frames().back().accepted);
        EXPECT_TRUE(printer.Frames().back().hasCheck);
        EXPECT_FALSE(Command(printer, "0$h", false));
        EXPECT_TRUE(Command(printer, "0$h", true));
        EXPECT_EQ(Query(printer, "#c", true).substr(0, 3), "1#C");
        EXPECT_EQ(Query(printer, "#c", false), "");
    }
}

TEST(PosnetFraming, WrongOrMalformedChecksAreRefused) {
    struct Case {
        std::string frame;
        bool hasCheck;
        std::string note;
    };
    const Case cases[] = {
        {"\x1bP0$h84\x1b\\", true, "check wrong"},
        {"\x1bP0$h\x1b\\", false, "check missing"},
        {"\x1bP001$lChleb\r1. szt\rA/1.00/1.00/" + CheckHex("001$lChleb\r1. szt\rA/1.00/1.00/").substr(0, 1) + "\x1b\\",
         false, "check missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        PosnetSimulator printer(20);
        printer.Feed(B(c.frame));
        EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x60});
        EXPECT_EQ(printer.Frames().back().hasCheck, c.hasCheck);
        EXPECT_FALSE(printer.Frames().back().checkOk);
        EXPECT_EQ(printer.Frames().back().note, c.note);
        EXPECT_FALSE(printer.ReceiptOpen());
    }
    // Lower-case hexadecimal digits are no check.
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    const std::string line = "001$lWoda\r1. \rA/1.00/1.00/";  // check EA
    std::string lower = CheckHex(line);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_NE(lower, CheckHex(line)) << "pick a line whose check has a letter";
    printer.Feed(B("\x1bP" + line + lower + "\x1b\\"));
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x68});
}

TEST(PosnetFraming, EnqReportsTheLastCommand) {
    PosnetSimulator printer(20);
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x64});                        // nothing refused yet
    EXPECT_FALSE(Command(printer, "001$lChleb\r1. szt\rA/1.00/1.00/"));  // no receipt
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x60});
    EXPECT_FALSE(printer.LastCommandAccepted());
    EXPECT_EQ(Query(printer, "#v", false).substr(0, 3), "1#R");
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x64});
    EXPECT_TRUE(Command(printer, "0$h"));
    EXPECT_EQ(printer.Feed({kEnq, kEnq}), (Bytes{0x6C, 0x6C}));
    EXPECT_FALSE(Command(printer, "0$h"));  // a second opening
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x68});
}

TEST(PosnetFraming, DleReportsMechanismPaperAndOnLine) {
    struct Case {
        bool offline, paperOut, mechanism;
        std::uint8_t answer;
    };
    const Case cases[] = {
        {false, false, false, 0x74}, {true, false, false, 0x70}, {false, true, false, 0x76},
        {false, false, true, 0x75},  {true, true, true, 0x73},   {false, true, true, 0x77},
    };
    for (const Case& c : cases) {
        PosnetSimulator printer(18);
        printer.SetOffline(c.offline);
        printer.SetPaperOut(c.paperOut);
        printer.SetMechanismError(c.mechanism);
        EXPECT_EQ(printer.Feed({kDle}), Bytes{c.answer});
        // A printer that is not ready prints nothing; it still answers queries.
        const bool ready = !c.offline && !c.paperOut && !c.mechanism;
        EXPECT_EQ(Command(printer, "0$h"), ready);
        EXPECT_EQ(Query(printer, "23#s", false).substr(0, 3), "2#X");
    }
}

TEST(PosnetFraming, CanDropsAPartialFrameButNotTheReceipt) {
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, "0$h"));
    const Bytes line = Frame("001$lChleb\r1. szt\rA/1.00/1.00/", true);
    Bytes cut(line.begin(), line.begin() + 12);
    cut.push_back(kCan);
    EXPECT_TRUE(printer.Feed(cut).empty());              // CAN is not answered
    printer.Feed(Bytes(line.begin() + 12, line.end()));  // the rest is noise now
    EXPECT_EQ(printer.Frames().size(), 1u);
    EXPECT_TRUE(printer.ReceiptOpen());
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x6C});  // the last command stays what it was

    // What the host does to cancel: CAN, then "$e" 0.
    printer.Feed({kCan});
    EXPECT_TRUE(Command(printer, "0$e"));
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_EQ(printer.LastReceipt().end, sim::PosnetReceipt::End::Cancelled);
}

TEST(PosnetFraming, EnquiriesInsideAFrameAreAnsweredAndTheFrameGoesOn) {
    PosnetSimulator printer(20);
    printer.SetPaperOut(true);
    Bytes stream = B("\x1bP0$");
    stream.push_back(kEnq);
    stream.push_back(kDle);
    const Bytes rest = B("h83\x1b\\");
    stream.insert(stream.end(), rest.begin(), rest.end());
    EXPECT_EQ(printer.Feed(stream), (Bytes{0x64, 0x76}));
    ASSERT_EQ(printer.Frames().size(), 1u);
    EXPECT_EQ(printer.Frames()[0].raw, B("\x1bP0$h83\x1b\\"));
}

TEST(PosnetFraming, NoiseBrokenAndOverlongFramesDoNotDerailTheLine) {
    PosnetSimulator printer(20);
    // Noise between frames is ignored.
    printer.Feed(B("hello\r\n\x1bX\x1b\x1b"));
    EXPECT_TRUE(Command(printer, "0$h"));
    EXPECT_EQ(printer.Frames().size(), 1u);

    // ESC inside a frame without '\' breaks it; ESC 'P' there starts a new one.
    printer.Feed(B("\x1bP001$lChleb\x1bX"));
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x68});
    printer.Feed(B("\x1bP001$lChl\x1bP"));
    const Bytes whole = Frame("001$lChleb\r1. szt\rA/1.00/1.00/", true);
    printer.Feed(Bytes(whole.begin() + 2, whole.end()));
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x6C});
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].note, "frame broken by ESC without '\\'");
    EXPECT_EQ(frames[2].note, "frame broken by ESC without '\\'");
    EXPECT_TRUE(frames[3].accepted);

    // A frame longer than any the host sends is dropped; the line recovers at the next frame.
    Bytes longFrame = B("\x1bP001$l");
    longFrame.resize(5000, 'x');
    printer.Feed(longFrame);
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x68});
    printer.Feed(B("\x1b\\"));
    EXPECT_TRUE(Command(printer, "002$lChleb\r1. szt\rA/1.00/1.00/"));

    // A frame without a mnemonic, or with odd parameters, is recorded and refused.
    EXPECT_FALSE(Command(printer, "0", true));
    EXPECT_EQ(printer.Frames().back().note, "no mnemonic");
    EXPECT_FALSE(Command(printer, "0$H", true));
    EXPECT_FALSE(Command(printer, "a$h", true));
    EXPECT_EQ(printer.Frames().back().note, "bad parameters");
    EXPECT_FALSE(Command(printer, "0$q", true));
    EXPECT_EQ(printer.Frames().back().note, "unknown mnemonic");
}

TEST(PosnetFraming, ANewConnectionForgetsAPartialFrame) {
    PosnetSimulator printer(20);
    printer.Feed(B("\x1bP0$h"));
    printer.ResetLine();
    printer.Feed(B("83\x1b\\"));
    EXPECT_TRUE(printer.Frames().empty());
    EXPECT_TRUE(Command(printer, "0$h"));
}

// The history keeps the last kFrameHistory frames; the numbering goes on past the ones dropped and
// across ClearFrames, and FramesSince hands out each frame once.
TEST(PosnetFraming, TheFrameHistoryIsBoundedAndReadIncrementally) {
    constexpr std::size_t kHistory = PosnetSimulator::kFrameHistory;
    PosnetSimulator printer(20);
    // Frame i is "#v" for an even i, "#c" for an odd one.
    const auto feed = [&printer](std::size_t i) { printer.Feed(i % 2 == 0 ? Frame("#v", false) : Frame("#c", true)); };
    for (std::size_t i = 0; i < kHistory + 5; ++i) feed(i);
    EXPECT_EQ(printer.FrameCount(), kHistory + 5);
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), kHistory);
    EXPECT_EQ(frames.front().mnemonic, "#c");  // frame 5
    EXPECT_EQ(frames.back().mnemonic, "#v");   // frame 10004

    struct Case {
        std::uint64_t cursor;  // asked from
        std::size_t count;     // frames returned
        std::string first;     // the first one's mnemonic
    };
    const Case cases[] = {
        {0, kHistory, "#c"},  // frames 0-4 are gone: skipped
        {5, kHistory, "#c"},   {kHistory + 2, 3, "#v"},
        {kHistory + 5, 0, ""}, {kHistory + 50, 0, ""},  // beyond the end: nothing, and the cursor comes back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        std::uint64_t cursor = c.cursor;
        const auto got = printer.FramesSince(cursor);
        EXPECT_EQ(got.size(), c.count);
        if (!got.empty()) {
            EXPECT_EQ(got.front().mnemonic, c.first);
        }
        EXPECT_EQ(cursor, kHistory + 5);
    }

    // Reading as devsim does: each new frame once.
    std::uint64_t cursor = printer.FrameCount();
    feed(0);
    feed(1);
    auto got = printer.FramesSince(cursor);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].mnemonic, "#v");
    EXPECT_EQ(got[1].mnemonic, "#c");
    EXPECT_TRUE(printer.FramesSince(cursor).empty());

    // ClearFrames forgets the kept frames, not the numbering.
    printer.ClearFrames();
    EXPECT_TRUE(printer.Frames().empty());
    EXPECT_EQ(printer.FrameCount(), kHistory + 7);
    EXPECT_TRUE(printer.FramesSince(cursor).empty());
    feed(0);
    got = printer.FramesSince(cursor);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(cursor, kHistory + 8);
}

// Random bytes, and random frames built from the real mnemonics with random contents and a right
// check: nothing may crash, every answer byte must be a status byte or part of a reply frame, and
// the printer must still work afterwards.
TEST(PosnetFraming, RandomInputNeverBreaksThePrinter) {
    std::mt19937 random(20240601);
    const char* mnemonics[] = {"$h", "$l", "$d", "$e", "$x", "$y", "$c", "#s", "#u", "#v", "#c", "#b", "#r",
                               "#t", "#o", "#i", "#d", "#z", "#p", "#q", "#k", "#w", "#f", "#l", "#e"};
    const std::string alphabet = "0123456789;./- \rABCDEFGPZszt\x8f\x9c\x1b\\P\x05\x10\x18";
    for (int model = 1; model <= 23; ++model) {
        PosnetSimulator printer(model);
        for (int round = 0; round < 300; ++round) {
            Bytes input;
            if (round % 3 == 0) {
                const std::size_t n = random() % 64;
                for (std::size_t i = 0; i < n; ++i) input.push_back(static_cast<std::uint8_t>(random()));
            } else {
                std::string body;
                const std::size_t params = random() % 12;
                for (std::size_t i = 0; i < params; ++i) body += "0123456789;"[random() % 11];
                body += mnemonics[random() % std::size(mnemonics)];
                const std::size_t data = random() % 80;
                for (std::size_t i = 0; i < data; ++i) body += alphabet[random() % alphabet.size()];
                input = Frame(body, random() % 4 != 0);
                if (random() % 2) input.push_back(kEnq);
            }
            const Bytes answer = printer.Feed(input);
            for (std::size_t i = 0; i < answer.size(); ++i) {
                const std::uint8_t b = answer[i];
                if (b == kEsc) break;  // a reply frame; checked below as a whole
                EXPECT_TRUE((b >= 0x60 && b <= 0x6F) || (b >= 0x70 && b <= 0x77)) << int(b);
            }
        }
        for (const auto& f : printer.Frames()) ASSERT_GE(f.raw.size(), 2u);
        printer.ResetLine();
        printer.SetStrictAmounts(false);
        EXPECT_EQ(Query(printer, "#v", false).substr(0, 3), "1#R") << model;
    }
}

TEST(PosnetMisbehaviour, RefusedMnemonicsAreRefusedUntilLifted) {
    PosnetSimulator printer(20);
    printer.Refuse("$h");
    EXPECT_FALSE(Command(printer, "0$h"));
    EXPECT_EQ(printer.Frames().back().note, "refused on request");
    EXPECT_FALSE(printer.ReceiptOpen());
    printer.Refuse("#v");
    EXPECT_EQ(Query(printer, "#v", false), "");  // no reply at all
    printer.Unrefuse("$h");
    EXPECT_TRUE(Command(printer, "0$h"));
}

TEST(PosnetMisbehaviour, ASilentPrinterCarriesOutButNeverAnswers) {
    PosnetSimulator printer(20);
    printer.SetSilent(true);
    EXPECT_TRUE(printer.Line().Silent());
    Bytes stream = Frame("0$h", true);
    stream.push_back(kEnq);
    stream.push_back(kDle);
    const Bytes query = Frame("#v", false);
    stream.insert(stream.end(), query.begin(), query.end());
    EXPECT_TRUE(printer.Feed(stream).empty());
    EXPECT_TRUE(printer.ReceiptOpen());
    printer.SetSilent(false);
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x6C});
}

TEST(PosnetMisbehaviour, BrokenRepliesAreBrokenTheWayAsked) {
    using Broken = PosnetSimulator::BrokenReply;
    PosnetSimulator printer(20);
    printer.SetQueryReply("#v", "1#RVERSION");
    printer.SetBrokenReply(Broken::BadStart);
    EXPECT_EQ(S(printer.Feed(Frame("#v", false))), "\x1bQ1#RVERSION\x1b\\");
    printer.SetBrokenReply(Broken::BadEnd);
    EXPECT_EQ(S(printer.Feed(Frame("#v", false))), "\x1bP1#RVERSION\x1b/");
    printer.SetBrokenReply(Broken::NoEscape);
    const std::string noEscape = S(printer.Feed(Frame("#v", false)));
    EXPECT_EQ(noEscape.substr(0, 12), "\x1bP1#RVERSION");
    EXPECT_GT(noEscape.size(), 2u + 512u);
    EXPECT_EQ(noEscape.find('\x1b', 1), std::string::npos);
    printer.SetBrokenReply(Broken::None);
    EXPECT_EQ(S(printer.Feed(Frame("#v", false))), "\x1bP1#RVERSION\x1b\\");
    // Command answers are status bytes and stay whole.
    printer.SetBrokenReply(Broken::BadStart);
    EXPECT_TRUE(Command(printer, "0$h"));
}

TEST(PosnetMisbehaviour, ForcedStatusBytes) {
    PosnetSimulator printer(20);
    printer.SetEnqAnswer(0x75);
    printer.SetDleAnswer(0x41);
    EXPECT_EQ(printer.Feed({kEnq, kDle}), (Bytes{0x75, 0x41}));
    printer.SetEnqAnswer(std::nullopt);
    printer.SetDleAnswer(std::nullopt);
    EXPECT_EQ(printer.Feed({kEnq, kDle}), (Bytes{0x64, 0x74}));
}

// The printer's answers pass through its line: garbage waits for an answer (a command frame gets
// none), and a slow line does not slow Feed. The line's faults themselves: line_faults_test.cpp.
TEST(PosnetMisbehaviour, AnswersPassThroughTheLineFaults) {
    PosnetSimulator printer(20);
    printer.Line().QueueGarbage({0x01, 0x02});
    EXPECT_TRUE(printer.Feed(Frame("0$h", true)).empty());  // garbage waits for an answer
    EXPECT_EQ(printer.Feed({kEnq}), (Bytes{0x01, 0x02, 0x6C}));
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x6C});

    printer.Line().SetReplyDelay(std::chrono::milliseconds(1500));
    EXPECT_EQ(printer.Feed({kEnq}), Bytes{0x6C});  // Feed itself never waits

    // A dropped line takes the next message with it; the printer still carries it out.
    printer.Line().DropLine();
    Bytes sale = Frame("001$lChleb\r2. szt\rA/3.50/7.00/", true);
    sale.push_back(kEnq);
    EXPECT_TRUE(printer.Feed(sale).empty());
    EXPECT_TRUE(printer.Line().TakeHangUp());
    EXPECT_EQ(printer.ReceiptLines(), std::vector<std::string>{"Chleb\r2. szt\rA/3.50/7.00/"});
}

TEST(PosnetSimulatorModel, OnlyModels1To23) {
    EXPECT_THROW(PosnetSimulator(0), std::invalid_argument);
    EXPECT_THROW(PosnetSimulator(24), std::invalid_argument);
    EXPECT_EQ(PosnetSimulator(23).Model(), 23);
}

}  // namespace
