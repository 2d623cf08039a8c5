// The platform stand-ins: events, breakable sleeps, folders and time, message boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/fs.h"
#include "platform/ui.h"
#include "tests/support/test_clock.h"

namespace {

using namespace dl::platform;

// Tests of the platform layer: manual and auto-reset events, SleepUnlessBroken under a test clock
// that counts slept milliseconds, TempFolder's reading of TMPDIR, CurrentDirectory's length limit,
// a replaceable local-time source and ShowMessageBox with and without a handler. The tests that
// replace process-wide state (the environment variable, the time source and the message box
// handler) put the default back before they end, so later tests see it.
TEST(Event, ManualResetStaysSetAutoResetReleasesOne) {
    Event manual(true);
    // Wait(0) only polls, and nothing has set the event yet.
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    // A manual-reset event stays set across waits until Reset clears it.
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    Event automatic(false);
    std::thread setter([&] { automatic.Set(); });
    EXPECT_TRUE(automatic.Wait(-1));
    setter.join();
    // The one wait that succeeded consumed the auto-reset event, so a poll now fails.
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(Clock, SleepUnlessBrokenCountsRoundsAndStopsOnTheFlag) {
    ScopedTestClock clock;
    std::atomic<bool> flag{false};
    EXPECT_TRUE(SleepUnlessBroken(1.5, flag));
    // 1.5 seconds is counted as 1500 ms; a zero sleep adds nothing.
    EXPECT_EQ(clock.SleptMs(), 1500u);
    EXPECT_TRUE(SleepUnlessBroken(0.0, flag));
    EXPECT_EQ(clock.SleptMs(), 1500u);
    flag = true;
    EXPECT_FALSE(SleepUnlessBroken(60.0, flag));
    EXPECT_EQ(clock.SleptMs(), 1510u);  // one round, then the flag ends it
}

TEST(Fs, TempFolderFollowsTmpdir) {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/var/tmp/x/", 1);
    // A trailing slash is dropped from TMPDIR, and an empty value falls back to /tmp.
    EXPECT_EQ(TempFolder(), "/var/tmp/x");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TempFolder(), "/tmp");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(Fs, CurrentDirectoryAndLocalTime) {
    EXPECT_FALSE(CurrentDirectory(260).empty());
    EXPECT_EQ(CurrentDirectory(1), "");  // longer than allowed: empty, as when unreadable
    // The format yields mmdd_HHMMSS, that is 4 + 1 + 6 = 11 characters.
    EXPECT_EQ(FormatLocalTime("%m%d_%H%M%S").size(), 11u);
}

// A test steps the local time over midnight through its source; every local-time read follows it.
TEST(Fs, LocalTimeReadsTheReplacedSource) {
    SetLocalTimeSource([] {
        LocalTimeMs t;
        t.tm.tm_year = 2015 - 1900;
        t.tm.tm_mon = 6;
        t.tm.tm_mday = 2;
        t.tm.tm_hour = 23;
        t.tm.tm_min = 59;
        t.tm.tm_sec = 59;
        t.milliseconds = 999;
        return t;
    });
    EXPECT_EQ(FormatLocalTime("%Y%m%d %H%M%S"), "20150702 235959");
    EXPECT_EQ(LocalTimeNow().tm_mday, 2);
    EXPECT_EQ(LocalTimeNowMs().milliseconds, 999u);
    // Passing nullptr brings back the real clock, which the next two checks read.
    SetLocalTimeSource(nullptr);
    EXPECT_GT(LocalTimeNow().tm_year, 2015 - 1900);
    EXPECT_LT(LocalTimeNowMs().milliseconds, 1000u);
}

TEST(MessageBox, DefaultAnswerUnlessAHandlerIsInstalled) {
    MessageBoxRequest r;
    r.text = "Czy kontynuowa\xE6?";
    r.buttons = kButtonsYesNo;
    r.defaultAnswer = kAnswerNo;
    EXPECT_EQ(ShowMessageBox(r), kAnswerNo);
    std::string seen;
    SetMessageBoxHandler([&](const MessageBoxRequest& req) {
        seen = req.text;
        return static_cast<int>(kAnswerYes);
    });
    EXPECT_EQ(ShowMessageBox(r), kAnswerYes);
    EXPECT_EQ(seen, r.text);
    // An empty handler removes the installed one, so the request's default answer comes back.
    SetMessageBoxHandler({});
    EXPECT_EQ(ShowMessageBox(r), kAnswerNo);
}

}  // namespace
