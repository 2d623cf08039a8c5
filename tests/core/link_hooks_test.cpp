// The control surface of the serial link and the socket: notices, breaks and pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

namespace {

// The recorder sees notices only through the static Callback registered on the link.
TEST(LinkHooks, NoticeTextIsCutTo255Characters) {
    ProgressRecorder progress;
    COstrel link;
    link.SetProgressFn(&ProgressRecorder::Callback);
    // As the assertions read the arguments: code 6, the text, percent 0 and error 12. The
    // 300-character text is longer than the 255 characters kept.
    link.Notify(6, std::string(300, 'x'), 0, 12);
    ASSERT_EQ(progress.Notices().size(), 1u);
    EXPECT_EQ(progress.Notices()[0].text, std::string(255, 'x'));
    EXPECT_EQ(progress.Notices()[0].error, 12);
    EXPECT_EQ(link.ProgressRecord().nCode, 6);
}

TEST(LinkHooks, WithoutCallbackANoticeOnlyFillsTheRecord) {
    ProgressRecorder progress;
    COstrelSocket socket;
    // No progress function is set on this socket, so nothing reaches the recorder, yet the record
    // still keeps percent 40 and the text.
    socket.Notify(5, "abc", 40, 0);
    EXPECT_TRUE(progress.Notices().empty());
    EXPECT_EQ(socket.ProgressRecord().nPercent, 40);
    EXPECT_STREQ(socket.ProgressRecord().szText, "abc");
}

TEST(LinkHooks, BindingClearsTheBreakFlag) {
    COstrel link;
    COstrelSocket socket;
    link.Break();
    socket.Break();
    EXPECT_TRUE(link.IsBreak());
    // Bind returns 0 and Init returns 1 here; either way the break flag set above is cleared.
    EXPECT_EQ(link.Bind(nullptr, 0), 0);
    EXPECT_EQ(socket.Init(nullptr, 0, 2001), 1);
    EXPECT_FALSE(link.IsBreak());
    EXPECT_FALSE(socket.IsBreak());
}

TEST(LinkHooks, PauseRunsItsFullTimeWithoutABreak) {
    ScopedTestClock clock;
    COstrel link;
    COstrelSocket socket;
    // SleptMs adds up across both objects: 2000 after the 2.0 s pause, then 2250 after the 0.25 s
    // one.
    link.Delay(2.0);
    EXPECT_EQ(clock.SleptMs(), 2000u);
    EXPECT_EQ(link.LinkError(), 0);
    socket.Delay(0.25);
    EXPECT_EQ(clock.SleptMs(), 2250u);
    EXPECT_EQ(socket.LastError(), 0);
}

TEST(LinkHooks, BreakEndsAPauseAtOnceWithUserBreak) {
    COstrel link;
    COstrelSocket socket;
    // After 30 ms the link's pause is most likely blocking. The socket's break may land before its
    // own Delay starts, and that pause must end at once as well.
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        link.Break();
        socket.Break();
    });
    const auto start = std::chrono::steady_clock::now();
    link.Delay(20.0);
    socket.Delay(20.0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joining first makes sure both Break calls have finished before the errors are read.
    breaker.join();
    EXPECT_EQ(link.LinkError(), LINK_USER_BREAK);
    EXPECT_EQ(socket.LastError(), LINK_USER_BREAK);
    EXPECT_LT(waited, std::chrono::seconds(10));  // far below the 40 s asked for
}

}  // namespace
