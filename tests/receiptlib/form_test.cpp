// The non-fiscal printout core of libquorra in process, against the simulated Dravo printer on the test
// clock: the form lines and their pending error, the document's prepare and end, the waits for the end
// of a printout, the report result, the two-column and placed texts, and the BMP logo upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "dravo_frames.h"
#include "private_temp_folder.h"
#include "receiptlib/engine.h"
#include "receiptlib/form.h"
#include "receiptlib/links.h"
#include "receiptlib/session.h"
#include "sim/dravo/dravo_simulator.h"
#include "test_clock.h"

namespace {

using namespace quorra;

// A session on the simulated model 69 (newer command set, KV-47 profile), as the start leaves it.
class FormOnTcp : public ::testing::Test {
protected:
    // Starts the simulated model 69 on TCP, then writes the session fields directly. Each test
    // thus begins with a known profile, no pending form error, no copy countdown and no cutter.
    // The frames sent while the link opens are cleared, so traces hold only the test's own
    // commands.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        QvSession& s = Session();
        s.transport = 1;
        s.show = nullptr;
        s.hide = nullptr;
        s.settingsLoaded = true;
        s.settings = QvSettings{};
        s.model = 69;
        s.family = "26";
        s.edition = "FVA";
        s.firmware = "2.04.6500";
        s.newerSet = true;
        s.profile = QvProfile{};
        s.profile.kind = 1;
        s.profile.idleValue = 0;
        s.profile.idleMask = 0x3C;
        // Both station masks start at all bits; the busy-wait test relies on maskA being 255 and
        // later narrows it to 32.
        s.profile.maskA = 255;
        s.profile.maskB = 255;
        s.pendingFormError = 0;
        s.extra.gcCountdown = 0;
        s.cutterFitted = false;
        ASSERT_EQ(QvOpenTcpLink(("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()), 0);
        printer.ClearFrames();
    }
    // Closes the link SetUp opened, so the next test's SetUp can open its own.
    void TearDown() override { TcpLink().Close(); }

    ScopedTestClock clock{TestClock::kRealSteps};
    sim::DravoSimulator printer{69};
};

// The third "Z" is line "06", after the begin's "0801" and line "05"; it is refused with 114 but
// still shows in the printer's trace. From then on each form call returns the pending 114 without
// sending anything. QvTakeFormError then turns that into -2 with lastError 771 and clears it.
TEST_F(FormOnTcp, AFailedLineSkipsTheRestAndSurfacesOnce) {
    printer.NakNthCommand("Z", 3, 114);
    ASSERT_EQ(QvFormBegin("08"), 0);
    EXPECT_EQ(QvFormLine("08", "05", "one"), 0);
    EXPECT_EQ(QvFormLine("08", "06", "two"), 114);
    EXPECT_EQ(QvFormLine("08", "07", "three"), 114);
    EXPECT_EQ(QvFormTwoColumns("08", "07", "a", "b", 10), 114);
    EXPECT_EQ(FieldsOf(printer, "Z"), (std::vector<std::string>{"0801", "0805one", "0806two"}));
    EXPECT_EQ(QvTakeFormError(), -2);
    EXPECT_EQ(Session().lastError, 771);
    EXPECT_EQ(Session().pendingFormError, 0) << "taken";
    // After the error is taken, a line with an empty code answers 0 and still sends nothing.
    EXPECT_EQ(QvFormLine("08", "", "text"), 0) << "an empty line code sends nothing";
    EXPECT_EQ(FieldsOf(printer, "Z").size(), 3u);
}

TEST_F(FormOnTcp, TheEndDropsAPendingErrorAndSkipsTheFeed) {
    // The refused "Z" is line "05". QvFormEnd still returns 0, but it sends no "N" and the printer
    // keeps the printout open.
    printer.NakNthCommand("Z", 2, 114);
    QvFormBegin("09");
    QvFormLine("09", "05", "x");
    EXPECT_EQ(QvFormEnd(), 0) << "the end alone does not report the line";
    EXPECT_EQ(Count(printer.Trace(), "N"), 0);
    EXPECT_TRUE(printer.PrintoutOpen());
    // The next document closes the form the printer still holds.
    printer.ClearFrames();
    // QvFormPrepare finds the form still open and closes it with "00FF" and one "N".
    ASSERT_EQ(QvFormPrepare(), 0);
    EXPECT_EQ(FieldsOf(printer, "Z"), std::vector<std::string>{"00FF"});
    EXPECT_EQ(Count(printer.Trace(), "N"), 1);
    EXPECT_FALSE(printer.PrintoutOpen());
}

// Ending a printout left open: the form closed, "N", then the cashier line when it is due; a refused
// closing line stops there with its raw result.
TEST_F(FormOnTcp, EndingAnOpenPrintoutSendsTheCashierLineWhenDue) {
    struct Case {
        const char* what;
        bool due;
        int zError;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"line due", true, 0, {"Z", "N", "J"}},
        {"line not due", false, 0, {"Z", "N"}},
        {"closing refused", true, 114, {"Z", "+09"}},
    };
    QvSession& s = Session();
    // In each case the printout is reopened and the till and cashier texts are set. The "J" line
    // carries them joined, till text first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.SetPrintoutOpen(true);
        if (c.zError) printer.NakNthCommand("Z", 1, c.zError);
        s.tillText = "001";
        s.cashierText = "002:Anna";
        s.cashierLineDue = c.due;
        printer.ClearFrames();
        EXPECT_EQ(QvEndOpenPrintout(), c.zError);
        EXPECT_EQ(printer.Trace(), c.trace);
        if (c.due && !c.zError) {
            EXPECT_EQ(FieldsOf(printer, "J"), std::vector<std::string>{"001002:Anna"});
        }
        // cashierLineDue is cleared only by sending the line. A refused closing leaves it set and
        // the printout open.
        EXPECT_EQ(s.cashierLineDue, c.due && c.zError != 0) << "due until sent";
        EXPECT_EQ(printer.PrintoutOpen(), c.zError != 0);
    }
    // SetUp does not reset cashierLineDue, so it is cleared here for the tests that follow.
    s.cashierLineDue = false;
}

// The cut step: "sC" only with a cutter, the feed of "LineFeed" with or without one.
TEST_F(FormOnTcp, CutAndFeedWithAndWithoutACutter) {
    struct Case {
        bool cutter;
        long lineFeed;
        std::vector<std::string> trace;
        std::vector<std::string> feed;
    };
    // A lineFeed of 3 sends "sFB" with the field "2". A lineFeed of 0 sends no feed at all, with
    // or without the cut.
    const Case cases[] = {
        {false, 3, {"sFB"}, {"2"}},
        {true, 3, {"sC", "sFB"}, {"2"}},
        {true, 0, {"sC"}, {}},
        {false, 0, {}, {}},
    };
    QvSession& s = Session();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutter << " " << c.lineFeed);
        // The simulator's cutter option and the session's cutterFitted are set together so both
        // sides agree.
        printer.SetProperty("cutter.option", c.cutter ? "1" : "0");
        s.cutterFitted = c.cutter;
        s.settings.lineFeed = c.lineFeed;
        printer.ClearFrames();
        QvCutAndFeed();
        EXPECT_EQ(printer.Trace(), c.trace);
        EXPECT_EQ(FieldsOf(printer, "sFB"), c.feed);
    }
    s.cutterFitted = false;
    s.settings.lineFeed = 0;
}

TEST_F(FormOnTcp, TheEndSendsCopiesAndCountsThemDown) {
    struct Case {
        long copies;
        const char* command;
        long after;
    };
    // A gcCountdown of 2 sends one "gC" and leaves 1. A gcCountdown of -1 sends "gCh" and leaves
    // 0. A gcCountdown of 0 sends no copy command. Every case still ends with exactly one "N".
    for (const Case c : {Case{2, "gC", 1}, Case{-1, "gCh", 0}, Case{0, nullptr, 0}}) {
        SCOPED_TRACE(c.copies);
        printer.ClearFrames();
        Session().extra.gcCountdown = c.copies;
        QvFormBegin("0A");
        ASSERT_EQ(QvFormEnd(), 0) << Session().lastError;
        const auto trace = printer.Trace();
        EXPECT_EQ(Count(trace, "gC") + Count(trace, "gCh"), c.command ? 1 : 0);
        if (c.command) {
            EXPECT_EQ(Count(trace, c.command), 1);
        }
        EXPECT_EQ(Count(trace, "N"), 1);
        EXPECT_EQ(Session().extra.gcCountdown, c.after);
    }
}

TEST_F(FormOnTcp, WaitsForThePrintoutEnd) {
    struct Case {
        const char* what;
        bool documentOpen, paperOut;
        int result, code;
        std::uint64_t leastMs, mostMs;
    };
    // QvWaitPrintoutEnd(3000) returns 0 at once when no document is open. With a document open it
    // returns -2 only after the 3000 ms limit: lastError is 784 when paper is also out and 779
    // when the printer reads idle. The bounds are measured on the test clock.
    const Case cases[] = {
        {"closed at once", false, false, 0, 0, 0, 2000},
        {"not idle three times", true, true, -2, 784, 3000, 5000},
        {"idle with the document open until the limit", true, false, -2, 779, 3000, 4500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.SetDocumentOpen(c.documentOpen);
        printer.SetPaperOut(c.paperOut);
        Session().lastError = 0;
        const std::uint64_t before = clock.clock().NowMs();
        EXPECT_EQ(QvWaitPrintoutEnd(3000), c.result);
        EXPECT_EQ(Session().lastError, c.code);
        const std::uint64_t took = clock.clock().NowMs() - before;
        EXPECT_GE(took, c.leastMs);
        EXPECT_LE(took, c.mostMs);
    }
}

TEST_F(FormOnTcp, WaitNotBusyRunsToTheLimitOnAStationMaskOfAllBits) {
    const std::uint64_t before = clock.clock().NowMs();
    // With maskA at 255 the wait runs its whole 1100 ms and returns -2 with lastError 784. Once
    // maskA is 32, it returns 0.
    EXPECT_EQ(QvWaitNotBusy(1100), -2);
    EXPECT_EQ(Session().lastError, 784);
    EXPECT_GE(clock.clock().NowMs() - before, 1100u);
    Session().profile.maskA = 32;
    EXPECT_EQ(QvWaitNotBusy(1100), 0) << "the station reads ready";
}

// A receipt left open before a slip: polled every 100 ms, cancelled from the 17th poll on.
TEST_F(FormOnTcp, CancelsAReceiptLeftOpenAfterSixteenPolls) {
    // With no receipt open, the call returns 0 at once.
    EXPECT_EQ(QvCancelOpenReceipt(), 0) << "nothing open";
    printer.SetReceiptOpen(true);
    printer.ClearFrames();
    const std::uint64_t before = clock.clock().NowMs();
    ASSERT_EQ(QvCancelOpenReceipt(), 0) << Session().lastError;
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(Count(printer.Trace(), "T"), 1);
    // At 100 ms a poll, the sixteen polls before the cancel plus the one that cancels take at
    // least 1700 ms. Exactly one "T" is sent.
    EXPECT_GE(clock.clock().NowMs() - before, 1700u);
}

TEST_F(FormOnTcp, ReportResultOfARefusedReport) {
    // A result of 0 passes, and so does 82 while no day is open. With a day open, 82 becomes -2
    // with lastError 777, and 114 becomes -2 with 771.
    EXPECT_EQ(QvCheckReportResult(0), 0);
    EXPECT_EQ(QvCheckReportResult(82), 0) << "the printer is not in mode 0";
    printer.SetDayOpen(true);
    EXPECT_EQ(QvCheckReportResult(82), -2);
    EXPECT_EQ(Session().lastError, 777);
    EXPECT_EQ(QvCheckReportResult(114), -2);
    EXPECT_EQ(Session().lastError, 771);
}

// QvFormText pads the text to the width or cuts it to the width; a width of -1 keeps it as it is.
// Align 0 pads on the right, 1 pads on the left, and 2 centres ("ab" in 6 gets two blanks on each
// side). An unknown align such as 9 acts as 0.
TEST(QuorraForm, TextsPlacedInTheirWidth) {
    struct Case {
        const char* text;
        int width, align;
        std::string placed;
    };
    const Case cases[] = {
        {"abc", -1, 0, "abc"}, {"abcdef", 4, 1, "abcd"}, {"abcd", 4, 2, "abcd"}, {"ab", 5, 0, "ab   "},
        {"ab", 5, 1, "   ab"}, {"ab", 6, 2, "  ab  "},   {"ab", 5, 9, "ab   "},  // no alignment: left
    };
    for (const Case& c : cases) EXPECT_EQ(QvFormText(c.text, c.width, c.align), c.placed) << c.text << c.width;
}

// QvTwoColumns puts the right text flush with the width: 5 + 30 blanks + 5 = 40. When both don't
// fit, the left text stays whole and the right one is cut to what is left (8 + 2 = 10). A left
// text wider than the width is cut to it, and widths above 100 give 100 characters.
TEST(QuorraForm, TwoColumns) {
    struct Case {
        const char *left, *right;
        int width;
        std::string line;
    };
    const Case cases[] = {
        {"abcde", "12345", 40, "abcde" + std::string(30, ' ') + "12345"},
        {"abcdefgh", "123", 10, "abcdefgh12"},
        {"abcdefghijkl", "1", 10, "abcdefghij"},
        {"", "", 3, "   "},
    };
    for (const Case& c : cases) EXPECT_EQ(QvTwoColumns(c.left, c.right, c.width), c.line) << c.left;
    EXPECT_EQ(QvTwoColumns("a", "b", 150).size(), 100u);
}

TEST(QuorraForm, BmpRowSizes) {
    struct Case {
        int width, bytes, stride;
    };
    // bytes is the width in bits rounded up to whole bytes, and stride is that rounded up to a
    // multiple of 4. For example, 100 pixels give 13 bytes and a stride of 16; 1025 give 129 and
    // 132; 1 gives 1 and 4.
    for (const Case c : {Case{100, 13, 16}, Case{384, 48, 48}, Case{1025, 129, 132}, Case{1, 1, 4}}) {
        int bytes = 0, stride = 0;
        QvBmpRowSizes(c.width, bytes, stride);
        EXPECT_EQ(bytes, c.bytes) << c.width;
        EXPECT_EQ(stride, c.stride) << c.width;
    }
}

TEST_F(FormOnTcp, BmpLogoUpload) {
    struct Case {
        const char* what;
        int width, height, bits;
        std::size_t data;
        int result;
    };
    // Each bad file returns its code before anything reaches the printer. 4 bits a pixel or rows
    // over 128 bytes give -7. 47 bytes, where 3 rows of 16 need 48, give -8. An empty image or
    // 1025 rows give -6.
    const Case cases[] = {
        {"4-bit", 100, 2, 4, 32, -7},
        {"rows above 128 bytes", 1025, 1, 1, 132, -7},
        {"short", 100, 3, 1, 47, -8},
        // An empty image or more rows than the printer stores: refused (771) before "(E".
        {"width 0, 65535 rows, no pixels", 0, 65535, 1, 0, -6},
        {"no rows", 100, 0, 1, 0, -6},
        {"1025 rows", 8, 1025, 1, 4100, -6},
    };
    for (const Case& c : cases) {
        printer.ClearFrames();
        EXPECT_EQ(QvUploadBmpLogo(5, WriteBmp("bad.bmp", c.width, c.height, c.bits, c.data)), c.result) << c.what;
        EXPECT_TRUE(printer.Trace().empty()) << c.what;
    }
    // A file that doesn't exist returns -9.
    EXPECT_EQ(QvUploadBmpLogo(5, TestTempFolder() + "/missing.bmp"), -9);

    printer.ClearFrames();
    // 1024 rows is accepted, with one "(LD" per row.
    ASSERT_EQ(QvUploadBmpLogo(6, WriteBmp("tall.bmp", 8, 1024, 1, 4096)), 0) << "the tallest logo";
    EXPECT_EQ(Count(printer.Trace(), "(LD"), 1024);
    printer.ClearFrames();
    ASSERT_EQ(QvUploadBmpLogo(7, WriteBmp("logo.bmp", 100, 3, 1, 48)), 0);
    // An accepted upload sends "(E", then "(LB" whose fields include logo number 7, width 100 and
    // height 3, then one "(LD" per row, then "(LA".
    EXPECT_EQ(printer.Trace(), (std::vector<std::string>{"(E", "(LB", "(LD", "(LD", "(LD", "(LA"}));
    EXPECT_EQ(FieldsOf(printer, "(LB").at(0), "7\n1\n100\n3\n7");
    const std::string row = FieldsOf(printer, "(LD").at(0);
    // Each row frame carries 15 bytes: its first two bytes are 0 and 13, the row's byte count, and
    // 2 + 13 = 15.
    ASSERT_EQ(row.size(), 15u);
    EXPECT_EQ(row.substr(0, 2), std::string("\0\x0D", 2)) << "13 bytes of the 16-byte stride";
    // Both accepted uploads are stored: the 1024-row logo and this one.
    EXPECT_EQ(printer.Logos(), 2);  // every row of the announced size
}

}  // namespace
