// The files a session leaves: the daily log (its lines, packet dumps, rotation at local midnight on the
// local-time hook, its folder and file modes) and the journal with the real SQLite (the schema, the
// vacuum mode, the retention purge around its boundary, the statement primitives and their texts).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/fs.h"
#include "support/private_temp_folder.h"
#include "support/test_clock.h"
#include "termlib/other_process.h"
#include "termlib/daily_log.h"
#include "termlib/journal.h"

namespace {

using namespace junomat;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The local time the log reads: g_now.
SystemTime g_now;
dl::platform::LocalTimeMs Now() {
    dl::platform::LocalTimeMs t;
    t.tm.tm_year = g_now.wYear - 1900;
    t.tm.tm_mon = g_now.wMonth - 1;
    t.tm.tm_mday = g_now.wDay;
    t.tm.tm_hour = g_now.wHour;
    t.tm.tm_min = g_now.wMinute;
    t.tm.tm_sec = g_now.wSecond;
    t.milliseconds = g_now.wMilliseconds;
    return t;
}

SystemTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(y);
    t.wMonth = static_cast<std::uint16_t>(mo);
    t.wDay = static_cast<std::uint16_t>(d);
    t.wHour = static_cast<std::uint16_t>(h);
    t.wMinute = static_cast<std::uint16_t>(mi);
    t.wSecond = static_cast<std::uint16_t>(s);
    t.wMilliseconds = static_cast<std::uint16_t>(ms);
    return t;
}

class DailyLog : public testing::Test {
protected:
    void SetUp() override {
        dl::platform::SetLocalTimeSource(Now);
        g_now = At(2015, 7, 2, 23, 59, 59, 999);
        m_folder = TestTempFolder() + "/store";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    }
    void TearDown() override { dl::platform::SetLocalTimeSource(nullptr); }
    std::string m_folder;
};

TEST_F(DailyLog, LinesRotateAtLocalMidnightInWindows1250) {
    CDailyLog log;
    log.Open(m_folder);
    log.Write("I1", u"Zamknięto port");
    g_now = At(2015, 7, 3, 0, 0, 0, 0);
    log.Write("E4", u"Błąd € ☃");
    const SystemTime packetTime = At(2015, 7, 2, 23, 59, 58, 7);
    log.DumpPacket(true, {0x02, '1', 0x1C, 0x03, 0x41}, packetTime);
    log.Close();
    EXPECT_EQ(Read(m_folder + "/log/JMLog_20150702.txt"), "15/07/02 23:59:59.999 [I1] Zamkni\xEAto port\r\n");
    EXPECT_EQ(Read(m_folder + "/log/JMLog_20150703.txt"),
              "15/07/03 00:00:00.000 [E4] B\xB3\xB9"
              "d \x80 ?\r\n"
              "15/07/02 23:59:58.007 [<-] <STX>1<FS><ETX><LRC 0x41>\r\n");
    EXPECT_EQ(ModeOf(m_folder + "/log"), 0700u);
    EXPECT_EQ(ModeOf(m_folder + "/log/JMLog_20150703.txt"), 0600u);
    // Closed: nothing more is written.
    log.Write("I1", u"after");
    EXPECT_EQ(Read(m_folder + "/log/JMLog_20150703.txt").find("after"), std::string::npos);
}

TEST_F(DailyLog, WhatIsInTheWayOfTheFolderOrTheFileFailsWithCodeEight) {
    const std::string target = m_folder + "/elsewhere";
    const std::string file = m_folder + "/log/JMLog_20150702.txt";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char16_t* text;
    };
    const Case cases[] = {
        {"a file named log", [&] { std::ofstream(m_folder + "/log").put('x'); },
         u"Nie można utworzyć katalogu dla plików logowania"},
        {"a link under the file's name",
         [&] {
             mkdir((m_folder + "/log").c_str(), 0700);
             symlink(target.c_str(), file.c_str());
         },
         u"Nie udało się utworzyć pliku logowania"},
        {"a folder under the file's name",
         [&] {
             mkdir((m_folder + "/log").c_str(), 0700);
             mkdir(file.c_str(), 0700);
         },
         u"Nie udało się utworzyć pliku logowania"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_folder);
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        c.prepare();
        CDailyLog log;
        try {
            log.Open(m_folder);
            ADD_FAILURE() << "opened";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), kResultSystemError);
            EXPECT_EQ(e.FullText(), c.text);
        }
        EXPECT_NE(access(target.c_str(), F_OK), 0);  // never written through the link
    }
}

TEST_F(DailyLog, TheCryptographicFramesOfTheEVoucherAreNotDumpedEitherWay) {
    CDailyLog log;
    log.Open(m_folder);
    const std::vector<std::uint8_t> crypto = {0x02, 'U', 'P', '0', '0', '4', '0', '5', 0x1C, 0x1C, 0x03, 0x00};
    std::vector<std::uint8_t> other = crypto;
    other[7] = '6';
    for (const bool received : {true, false}) {
        log.DumpPacket(received, crypto, g_now);
        log.DumpPacket(received, other, g_now);
    }
    log.Close();
    EXPECT_EQ(Read(m_folder + "/log/JMLog_20150702.txt"),
              "15/07/02 23:59:59.999 [<-] <STX>UP00406<FS><FS><ETX><LRC 0x00>\r\n"
              "15/07/02 23:59:59.999 [->] <STX>UP00406<FS><FS><ETX><LRC 0x00>\r\n");
}

// A peer that floods the link fills a day's file up to its bound and no further: one line says that
// the rest of the day is not logged, also after a restart the same day; the next day's file starts
// empty. Every line but that one is as it always is.
TEST_F(DailyLog, AFloodStopsAtTheSizeLimitWithOneLineAndTheNextDayStartsAfresh) {
    constexpr std::uint64_t kLimit = 1024;
    const std::string file = m_folder + "/log/JMLog_20150702.txt";
    const std::string closing =
        "15/07/02 23:59:59.999 [E5] Osi\xB9gni\xEAto maksymalny rozmiar pliku logowania. Pozosta\xB3"
        "e zdarzenia tego dnia nie b\xEA"
        "d\xB9 zapisywane\r\n";
    const std::vector<std::uint8_t> frame = {0x02, 'U', 'P', '0', '0', '1', '5', '2', 0x1C, '0', '1', 0x1C, 0x03, 0x00};
    const std::string dump = "15/07/02 23:59:59.999 [<-] <STX>UP00152<FS>01<FS><ETX><LRC 0x00>\r\n";
    {
        CDailyLog log;
        log.SetSizeLimit(kLimit);
        log.Open(m_folder);
        log.Write("I1", u"Inicjacja");
        for (int i = 0; i < 1000; ++i) log.DumpPacket(true, frame, g_now);
        log.Write("E4", u"po limicie");
    }
    const std::string full = Read(file);
    EXPECT_LE(full.size(), kLimit);
    const std::string first = "15/07/02 23:59:59.999 [I1] Inicjacja\r\n";
    const std::size_t dumps = (full.size() - first.size() - closing.size()) / dump.size();
    std::string expected = first;
    for (std::size_t i = 0; i < dumps; ++i) expected += dump;
    expected += closing;
    EXPECT_EQ(full, expected);
    EXPECT_GT(full.size() + dump.size(), kLimit - closing.size());  // nothing more would have fitted

    // Restarted the same day: the file stays as it is.
    {
        CDailyLog log;
        log.SetSizeLimit(kLimit);
        log.Open(m_folder);
        log.Write("I1", u"Inicjacja");
        log.DumpPacket(false, frame, g_now);
    }
    EXPECT_EQ(Read(file), full);

    // The next day's file starts empty, under the same bound.
    g_now = At(2015, 7, 3, 0, 0, 0, 1);
    CDailyLog log;
    log.SetSizeLimit(kLimit);
    log.Open(m_folder);
    log.Write("I1", u"Nowy dzie\u0144");
    log.Close();
    EXPECT_EQ(Read(m_folder + "/log/JMLog_20150703.txt"), "15/07/03 00:00:00.001 [I1] Nowy dzie\xF1\r\n");
    EXPECT_EQ(Read(file), full);
    EXPECT_EQ(CDailyLog::kDefaultSizeLimit, 64u << 20);
}

// Two processes flood one folder's log, one with long lines, one with short ones, each having opened
// the file and written a line before either floods: the size on disk counts, so together they stay
// within the bound; the day is closed by one line, the last, and every line is whole.
TEST_F(DailyLog, TwoProcessesFloodingOneFileStayWithinTheLimitTogether) {
    constexpr std::uint64_t kLimit = 16 << 10;
    const std::string file = m_folder + "/log/JMLog_20150702.txt";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (const char* name : {"A", "B"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            int code = 0;
            try {
                CDailyLog log;
                log.SetSizeLimit(kLimit);
                log.Open(m_folder);
                const std::u16string who = dl::platform::Utf8ToUtf16(name);
                log.Write("I1", who + u" start");
                char c = 0;
                // Both flood once the pipe closes.
                if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 0) code = 2;
                const std::u16string text = name[0] == 'A' ? std::u16string(200, u'a') : u"b";
                for (int i = 0; i < 2000; ++i) log.Write("I1", who + u" " + text);
            } catch (...) {
                code = 1;
            }
            _exit(code);
        }
        children.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    char both[2];
    EXPECT_EQ(read(ready[0], both, 1) + read(ready[0], both + 1, 1), 2);
    close(go[1]);
    close(ready[0]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string full = Read(file);
    EXPECT_LE(full.size(), kLimit);
    EXPECT_GT(full.size(), kLimit - 400);  // filled up to the bound
    const std::string closing =
        "[E5] Osi\xB9gni\xEAto maksymalny rozmiar pliku logowania. Pozosta\xB3"
        "e zdarzenia tego dnia nie b\xEA"
        "d\xB9 zapisywane";
    std::istringstream in(full);
    std::string line, last;
    int closings = 0, others = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.back(), '\r');
        line = line.substr(22, line.size() - 23);  // without the time stamp and the CR
        if (line == closing) {
            ++closings;
        } else {
            ++others;
            EXPECT_TRUE(line == "[I1] A start" || line == "[I1] B start" || line == "[I1] A " + std::string(200, 'a') ||
                        line == "[I1] B b")
                << line;
        }
        last = line;
    }
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(last, closing);
    EXPECT_GT(others, 2);
}

// Another writer closed the day (another process, or here another open of the file): a line that
// would still fit by size is not written after the closing line, nor is a second closing line.
TEST_F(DailyLog, TheDayClosedByAnotherWriterTakesNothingMore) {
    constexpr std::uint64_t kLimit = 4096;
    const std::string file = m_folder + "/log/JMLog_20150702.txt";
    CDailyLog closer, other;
    closer.SetSizeLimit(kLimit);
    other.SetSizeLimit(kLimit);
    closer.Open(m_folder);
    other.Open(m_folder);
    other.Write("I1", u"B");
    const std::u16string longText(1000, u'a');
    for (int i = 0; i < 4; ++i) closer.Write("I1", longText);  // the fourth does not fit
    const std::string full = Read(file);
    ASSERT_LT(full.size() + 200, kLimit);  // a short line and a closing line would fit
    ASSERT_EQ(full.substr(full.size() - 12), "zapisywane\r\n");
    other.Write("I1", u"B");
    other.Write("I1", longText);
    closer.Close();
    other.Close();
    EXPECT_EQ(Read(file), full);
}

// Another process holds the day's file lock (another program on the storage folder): a line waits
// for it one busy time-out of the journal at most, on the platform clock, and is then given up; the
// lines after it do not wait at all while the lock stays taken, so that a run of lines costs no more
// than one time-out; once the lock is free lines are written again.
TEST_F(DailyLog, AnotherProcessHoldingTheFileLockCostsOneBusyTimeOutAtMost) {
    ScopedTestClock testClock;
    TestClock& clock = testClock.clock();
    CDailyLog log;
    log.Open(m_folder);
    const std::string file = m_folder + "/log/JMLog_20150702.txt";
    {
        FlockProcess holder(file);
        ASSERT_EQ(holder.Line(), "held");
        std::uint64_t before = clock.NowMs();
        log.Write("I1", u"pierwsza");
        const std::uint64_t waited = clock.NowMs() - before;
        EXPECT_GE(waited, CJournal::kBusyTimeoutMs);
        EXPECT_LT(waited, CJournal::kBusyTimeoutMs + 100);
        before = clock.NowMs();
        for (int i = 0; i < 20; ++i) log.DumpPacket(true, {0x02, '1', 0x1C, 0x03, 0x41}, g_now);
        log.WriteQuietly("E4", u"druga");
        EXPECT_EQ(clock.NowMs(), before);
        EXPECT_EQ(Read(file), "");
        holder.End();
    }
    log.Write("I1", u"trzecia");
    log.Close();
    EXPECT_EQ(Read(file), "15/07/02 23:59:59.999 [I1] trzecia\r\n");
}

// A caller that shares one busy time-out among its waits (a result's message: the log, the journal
// and the kept file) bounds the log's wait for the lock by its deadline; an inner bound never widens an
// outer one, and a bound that passed already leaves one try.
TEST_F(DailyLog, AWaitBoundEndsTheWaitForTheFileLockAtItsDeadline) {
    ScopedTestClock testClock;
    TestClock& clock = testClock.clock();
    const std::string file = m_folder + "/log/JMLog_20150702.txt";
    struct Case {
        const char* name;
        std::uint64_t outer, inner;  // from now; 0: no bound
        std::uint64_t waitsAtLeast, waitsBelow;
    };
    const Case cases[] = {
        {"one bound", 300, 0, 300, 400},
        {"an inner bound later than the outer one", 300, 2000, 300, 400},
        {"an inner bound sooner than the outer one", 2000, 300, 300, 400},
        {"a bound that passed", 1, 0, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDailyLog log;  // a log that never gave up a line
        log.Open(m_folder);
        CDailyLog other;  // its bounds are its own
        const CDailyLog::WaitBound elsewhere(other, clock.NowMs());
        FlockProcess holder(file);
        ASSERT_EQ(holder.Line(), "held");
        const std::uint64_t before = clock.NowMs();
        {
            const CDailyLog::WaitBound outer(log, before + c.outer);
            if (c.outer == 1) clock.SleepMs(5);
            std::optional<CDailyLog::WaitBound> inner;
            if (c.inner) inner.emplace(log, before + c.inner);
            log.Write("I1", u"pierwsza");
        }
        const std::uint64_t waited = clock.NowMs() - before;
        EXPECT_GE(waited, c.waitsAtLeast);
        EXPECT_LT(waited, c.waitsBelow);
        holder.End();
        log.Close();
    }
    EXPECT_EQ(Read(file), "");  // every line met the lock and was given up
}

// Every line goes through the card-number mask, not only the dumps; in the log a number inside a
// longer run of digits is masked too (4111111111111112 fails the check, its last 13 digits pass it;
// no 13 to 16 digits of 4111111111111113 do).
TEST_F(DailyLog, EveryLineGoesThroughTheCardNumberMask) {
    CDailyLog log;
    log.Open(m_folder);
    log.Write("E3",
              u"B\u0142\u0105d: karta 4111111111111111, numer 4111111111111112, inny 4111111111111113, "
              u"z dat\u0105 51051051051051002512");
    log.Close();
    EXPECT_EQ(Read(m_folder + "/log/JMLog_20150702.txt"),
              "15/07/02 23:59:59.999 [E3] B\xB3\xB9"
              "d: karta 411111******1111, numer 411111111***1112, inny 4111111111111113, z dat\xB9 "
              "510510*********02512\r\n");
}

// The hex digits of a text's bytes.
std::string Hex(const std::string& text) {
    std::string hex;
    char two[3];
    for (const unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    return hex;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Frames of every shape as they land in the file: without an FS, with lost separators, garbage, and
// well-formed ones whose values hold a card number joined to other digits, as text and as packed
// decimal. No card number is left whole in any form; what is no card number stays.
TEST_F(DailyLog, FramesOfAnyShapeAreMaskedOnDisk) {
    const std::string stx = "\x02", fs = "\x1C", etx = "\x03";
    const std::string visa = "4111111111111111", mastercard = "5105105105105100", padded = "4069676167253514";
    const auto fields = [&](const std::string& head, const std::string& hex) {
        return Bytes(stx + head + fs + "00" + fs + hex + etx + "A");
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        std::string shown;  // between "[<-] " and the first "<ETX>"
        bool holdsNumber = true;
    };
    const Case cases[] = {
        {"no FS, a track in the text", Bytes(stx + "UP00154 ;" + mastercard + "=25121011?" + etx + "A"),
         "<STX>UP00154 ;510510******5100=25121011?"},
        {"a final whose FS bytes were lost",
         Bytes(stx + "UP00151" + "00" + "DF0910" + Hex(visa) + "DF02021234" + etx + "A"),
         "<STX>UP0015100DF0910343*************************3131DF02021234"},
        {"a final with one FS lost, its fields behind the text",
         Bytes(stx + "UP00151" + fs + "00DF0910" + Hex(visa) + etx + "A"),
         "<STX>UP00151<FS>****************************************"},
        // Bytes that are no text are written as their hex value; read as packed decimal, the nibbles of
        // "x7" (78 37) join the number's (34 31 ...) and the ETX's: more is hidden than as text.
        {"garbage: a number as text after one digit, and as hex at an odd place",
         Bytes("\xFE\x10x7" + visa + etx + "\x07z5" + Hex(mastercard) + "\x1D"),
         "?<0x10>x74****************<0x07>z53531303*********************3030<0x1D>"},
        {"packed, zero-padded", fields("UP00154", "DF5F0A0000" + padded),
         "<STX>UP00154<FS>00<FS>DF5F0A0000406*********3514"},
        {"packed, an expiry after it", fields("UP00154", "DF5F0A" + mastercard + "2512"),
         "<STX>UP00154<FS>00<FS>DF5F0A510510*********02512"},
        {"packed, one digit before it", fields("UP00154", "DF5F097" + visa + "F"),
         "<STX>UP00154<FS>00<FS>DF5F09741111*******1111F"},
        {"packed, two back to back", fields("UP00154", "DF5F10" + visa + mastercard),
         "<STX>UP00154<FS>00<FS>DF5F10411111**********************5100"},
        // As text the digits' hex is read as packed decimal too: more than the number is hidden.
        {"text, zero-padded", fields("UP00154", "DF6014" + Hex("0000" + visa)),
         "<STX>UP00154<FS>00<FS>DF6014303030303***************************3131"},
        {"text, an expiry after it", fields("UP00154", "DF6014" + Hex(mastercard + "2512")),
         "<STX>UP00154<FS>00<FS>DF60143531303*****************************3132"},
        {"text, one digit before it", fields("UP00154", "DF6011" + Hex("7" + visa)),
         "<STX>UP00154<FS>00<FS>DF6011373431313*********************3131"},
        {"text, two back to back", fields("UP00154", "DF6020" + Hex(visa + mastercard)),
         "<STX>UP00154<FS>00<FS>DF60203431313*****************************************************3030"},
        {"the frame's text, two back to back", Bytes(stx + "UP00154" + fs + "7;" + visa + mastercard + fs + etx + "A"),
         "<STX>UP00154<FS>7;411111**********************5100<FS>"},
        {"16 digits failing the check, none of 13 to 15 of them passing",
         fields("UP00154",
                "DF6308"
                "4111111111111113"),
         "<STX>UP00154<FS>00<FS>DF63084111111111111113", false},
    };
    CDailyLog log;
    log.Open(m_folder);
    for (const Case& c : cases) log.DumpPacket(true, c.frame, g_now);
    log.Close();
    const std::string file = Read(m_folder + "/log/JMLog_20150702.txt");
    std::istringstream lines(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::string prefix = "15/07/02 23:59:59.999 [<-] ";
        ASSERT_EQ(line.substr(0, prefix.size()), prefix);
        line = line.substr(prefix.size());
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(line.substr(0, line.find("<ETX>")), c.shown);
        if (!c.holdsNumber) continue;
        // Nothing of a card number past its first six digits shows: as text, as its text's hex digits,
        // as packed decimal.
        for (const std::string& number : {visa, mastercard, padded})
            for (const std::string& form : {number.substr(4, 9), Hex(number).substr(8, 18)})
                EXPECT_EQ(line.find(form), std::string::npos) << form << " in " << line;
    }
}

// The packed decimal bytes of a number of digits (an even count).
std::string Packed(const std::string& digits) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>((digits[i] - '0') * 16 + (digits[i + 1] - '0'));
    return bytes;
}

// A text in UTF-16, little-endian or big-endian.
std::string Utf16(const std::string& text, bool little) {
    std::string bytes;
    for (const char c : text) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
}

// The shapes a card number took past the mask before, each as the file shows it now: digits in
// groups, in UTF-16, as packed decimal bytes (written as their hex value where they are no text), a
// bare number after the only FS that happens to parse as fields. And what staff need, shown as it is:
// a listed field by what it holds (a 12-digit reference, date-times, amounts, a STAN, a terminal id),
// beside the fields that are not what their tag says, which the whole mask takes.
TEST_F(DailyLog, EveryShapeOfACardNumberIsMaskedAndListedFieldsShowAsTheyAre) {
    const std::string stx = "\x02", fs = "\x1C", etx = "\x03";
    const std::string grouped = "4496676221586647", bare = "4406812415868348", visa = "4111111111111111";
    const std::string printable = "4535575428437823";  // packed, every byte a printable character: E5WT(Cx#
    const auto text = [&](const std::string& head, const std::string& frameText) {
        return Bytes(stx + head + fs + frameText + fs + etx + "A");
    };
    const auto fields = [&](const std::string& head, const std::string& hex) {
        return Bytes(stx + head + fs + "00" + fs + hex + etx + "A");
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        std::string shown;   // after "[<-] ", up to the first "<ETX>"
        std::string number;  // the card number it holds, none for a frame shown as it is
    };
    const Case cases[] = {
        // Read as packed decimal too, the nibbles of the letters and blanks join those of the digits:
        // more than the number is hidden.
        {"the frame's text, a number in groups of four", text("UP00152", "KARTA 4496 6762 2158 6647"),
         "<STX>UP00152<FS>KART********************7<FS>", grouped},
        {"the frame's text, groups parted by dashes, dots and slashes", text("UP00152", "4496-6762.2158/6647"),
         "<STX>UP00152<FS>4496-67**.****/6647<FS>", grouped},
        {"a value of an unlisted tag in groups, shown as hex", fields("UP00154", "DF6013" + Hex("4496.6762.2158.6647")),
         "<STX>UP00154<FS>00<FS>DF6013343439362E3637****2E********2E36363437", grouped},
        {"a text field in groups", fields("UP00151", "DF5513" + Hex("4496-6762-2158-6647")),
         "<STX>UP00151<FS>00<FS>DF5513343439362D3637****2D********2D36363437", grouped},
        {"a bare number after the only FS, parsing as one field of six bytes",
         Bytes(stx + "UP00154" + fs + bare + etx + "A"), "<STX>UP00154<FS>440681******8348", bare},
        {"the frame's text in UTF-16, little-endian, in groups", text("UP00152", Utf16("4496 6762 2158 6647", true)), "",
         grouped},
        {"the frame's text in UTF-16, big-endian", text("UP00152", Utf16(visa, false)), "", visa},
        {"packed in the frame's text", text("UP00152", "00" + Packed(grouped)), "", grouped},
        {"packed in a frame without an FS", Bytes(stx + "UP00151" + Packed(visa) + etx + "A"), "", visa},
        {"packed, every byte a printable character", text("UP00152", Packed(printable)), "", printable},
        // Shown as they are: a 12-digit reference, the date-time, the STAN, the terminal id, amounts
        // (one with the '!' in front of its digits), also where their hex digits read as packed decimal
        // or as text pass the check.
        {"a bill result",
         fields("UP00551", "DF230C" + Hex("498273645017") + "DF070720261124140628" + "DF0303001234" +
                               "DF080400012345" + "DF30052100012345" + "DF31020150"),
         "<STX>UP00551<FS>00<FS>DF230C" + Hex("498273645017") +
             "DF070720261124140628DF0303001234DF080400012345DF30052100012345DF31020150",
         ""},
        // Not what the tag says: an amount longer than any amount, a date-time that is no date, a
        // reference of bytes that are no text. The whole mask takes them; a text reference by its
        // characters.
        {"an amount of eight bytes", fields("UP00151", "DF0208" + visa), "<STX>UP00151<FS>00<FS>DF0208411111******1111",
         visa},
        {"a date-time that is no date", fields("UP00151", "DF070736000000000008"),
         "<STX>UP00151<FS>00<FS>DF0707360000****0008", ""},
        {"a reference of packed bytes", fields("UP00551", "DF2308" + visa),
         "<STX>UP00551<FS>00<FS>DF2308411111******1111", visa},
        {"a reference of 16 digits", fields("UP00551", "DF2310" + Hex(visa)),
         "<STX>UP00551<FS>00<FS>DF2310343131313131************31313131", visa},
        // Packed bytes that are all characters ("Ig&`6SPR"): read as its text, nothing is a number.
        {"a reference that is a packed number of characters", fields("UP00551", "DF2308" + std::string("4967266036535052")),
         "<STX>UP00551<FS>00<FS>DF2308496726******5052", "4967266036535052"},
        // A packed number in a text field with filler bytes after it, or as a track (the separator D and
        // the expiry after it); a card name beside them, whose nibbles hold numbers too, shown as it is.
        {"a text field of a packed number and filler", fields("UP00151", "DF5509" + printable + "FF"),
         "<STX>UP00151<FS>00<FS>DF5509453557******7823FF", printable},
        {"a text field of a packed track", fields("UP00151", "DF550B" + printable + "D2512F"),
         "<STX>UP00151<FS>00<FS>DF550B453557******7823D2512F", printable},
        {"a card name", fields("UP00151", "DF550A" + Hex("Visa Debit")),
         "<STX>UP00151<FS>00<FS>DF550A" + Hex("Visa Debit"), ""},
        // Packed bytes that are all hex digits ("A6B1C2D5") in the frame's text: a card number as a whole.
        {"packed, every byte a hex digit", text("UP00152", Packed("4136423143324435")), "", "4136423143324435"},
        // A code of capitals and digits ("RS39Q32") whose bytes read as a number passing the check.
        {"a reference of capitals and digits", fields("UP00551", "DF2307" + Hex("RS39Q32")),
         "<STX>UP00551<FS>00<FS>DF2307" + Hex("RS39Q32"), ""},
    };
    CDailyLog log;
    log.Open(m_folder);
    for (const Case& c : cases) log.DumpPacket(true, c.frame, g_now);
    log.Close();
    std::istringstream lines(Read(m_folder + "/log/JMLog_20150702.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::string prefix = "15/07/02 23:59:59.999 [<-] ";
        ASSERT_EQ(line.substr(0, prefix.size()), prefix);
        line = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (!c.shown.empty()) {
            EXPECT_EQ(line.substr(0, line.find("<ETX>")), c.shown);
        }
        if (c.number.empty()) continue;
        // The line as the bytes it shows, without what may part digits: nothing of the number past
        // its first six digits, as text, as the hex digits of its text or as packed decimal.
        std::string bytes;
        for (std::size_t i = 0; i < line.size(); ++i) {
            unsigned value = 0;
            if (line.compare(i, 3, "<0x") == 0 && std::sscanf(line.c_str() + i + 3, "%2X>", &value) == 1) {
                if (value != 0) bytes += static_cast<char>(value);
                i += 5;
            } else if (std::string_view(" -./\0", 5).find(line[i]) == std::string_view::npos) {
                bytes += line[i];
            }
        }
        const std::string middle = c.number.substr(6, 6);
        for (const std::string& form : {middle, Hex(middle), Packed(middle)})
            EXPECT_EQ(bytes.find(form), std::string::npos) << Hex(form) << " in " << line;
    }
}

TEST(PacketDump, CardDataIsMaskedTagAndLengthKept) {
    const auto frame = [](const std::string& head, const std::string& fields) {
        std::vector<std::uint8_t> f = {0x02};
        f.insert(f.end(), head.begin(), head.end());
        f.push_back(0x1C);
        f.push_back(0x1C);
        f.insert(f.end(), fields.begin(), fields.end());
        f.push_back(0x03);
        f.push_back(0x55);
        return f;
    };
    struct Case {
        std::string head, fields, shown;
    };
    // 4111111111111111 passes the Luhn check, 4111111111111112 does not.
    const Case cases[] = {
        // A field that is card data by its tag is hidden whole, in every application.
        {"UP00151",
         "DF0910"
         "34313131323233333333343435353636",
         "DF0910********************************"},
        {"UP01051",
         "DF0904"
         "31323334",
         "DF0904********"},
        {"UP00451",
         "DF0904"
         "31323334",
         "DF0904********"},
        {"UP00154",
         "5A08"
         "4111111111111111"
         "5714"
         "4111111111111111D2812101000000000000000F"
         "9F6B02"
         "1234",
         "5A08****************5714****************************************9F6B02****"},
        {"UP00154", "5601419F1F01319F200132", "5601**9F1F01**9F2001**"},
        // Tags that are card data in one application only: the gift-card number, the fleet card's data.
        {"UP01001",
         "DF280C"
         "313233343536373839303132",
         "DF280C************************"},
        {"UP00251",
         "DF0102"
         "3132"
         "DF0201"
         "12",
         "DF0102****DF0201**"},
        {"UP00201", "DF020131", "DF0201**"},
        {"UP00253",
         "DF0102"
         "3132",
         "DF0102****"},
        {"UP00751",
         "DF6B02"
         "3939"
         "DF0301"
         "12",
         "DF6B02****DF030112"},
        {"UP00753",
         "DF6A0131"
         "DF6C0132"
         "DF650133"
         "DF670134"
         "DF2A0135",
         "DF6A01**DF6C01**DF6501**DF6701**DF2A01**"},
        // Any other value: a card number in it keeps its first six and last four digits, as text; its
        // text's hex digits are read as packed decimal too, where stretches of them pass the check.
        {"UP00154",
         "DF6019"
         "4B6172746120"
         "34313131313131313131313131313131"
         "206F6B",
         "DF6019"
         "4B61727461*********************************1206F6B"},
        // A text field (an eVoucher's bar code) by its characters only.
        {"UP00401",
         "DF2810"
         "34313131313131313131313131313131",
         "DF2810343131313131************31313131"},
        // ...and as packed decimal, padded or not.
        {"UP00154",
         "DF6108"
         "4111111111111111",
         "DF6108411111******1111"},
        {"UP00154",
         "DF610A"
         "AB4111111111111111CD",
         "DF610AAB411111******1111CD"},
        {"UP00154",
         "DF6108"
         "378282246310005F",
         "DF6108378282*****0005F"},
        // A number that fails the check stays, unless some 13 to 19 digits of it pass it; so does a
        // longer run, unless some of its digits do.
        {"UP00154",
         "DF6210"
         "34313131313131313131313131313132"
         "DF6308"
         "4111111111111112",
         "DF62103431313*********************3132DF6308411111111***1112"},
        {"UP00154", "DF63084111111111111113", "DF63084111111111111113"},
        {"UP00154", "DF640A41111111111111111111", "DF640A411111******11111111"},
        {"UP00154", "DF640A11111111111111111111", "DF640A11111111111111111111"},
        {"UP00253",
         "DF0302"
         "1234",
         "DF03021234"},
        {"UP00151", "DF09", "****"},  // fields that do not parse are hidden whole
        {"UP00151",
         "DF0905"
         "3132",
         "**********"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head + " " + c.fields);
        const std::string text = dl::platform::Utf16ToUtf8(PacketDumpText(frame(c.head, c.fields)));
        EXPECT_EQ(text, "<STX>" + c.head + "<FS><FS>" + c.shown + "<ETX><LRC 0x55>");
    }
}

// --- journal ---

class Journal : public testing::Test {
protected:
    void SetUp() override {
        m_folder = TestTempFolder() + "/store";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    }
    // Runs SQL on its own connection; the first column of each row as text.
    std::vector<std::string> Query(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(CJournal::FileName(m_folder).c_str(), &db), SQLITE_OK);
        std::vector<std::string> rows;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    std::string m_folder;
};

TEST_F(Journal, SchemaVacuumModeAndFileModes) {
    CJournal journal;
    journal.Open(m_folder, 7);
    // The write-ahead log and its index beside the file are as private as the file.
    EXPECT_EQ(ModeOf(m_folder + "/db/junomat.db-wal"), 0600u);
    EXPECT_EQ(ModeOf(m_folder + "/db/junomat.db-shm"), 0600u);
    journal.Close();
    EXPECT_EQ(ModeOf(m_folder + "/db"), 0700u);
    EXPECT_EQ(ModeOf(m_folder + "/db/junomat.db"), 0600u);
    EXPECT_EQ(Query("PRAGMA auto_vacuum;"), std::vector<std::string>{"1"});
    // Write-ahead logging, kept in the file: every later connection reads and writes beside the others.
    EXPECT_EQ(Query("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
              (std::vector<std::string>{"pay_trx", "ev_trx", "pv_trx", "uta_trx", "loy_trx", "bb_trx", "cpn_trx",
                                        "gift_trx"}));
    const std::pair<const char*, std::vector<std::string>> tables[] = {
        {"pay_trx",
         {"trx_type|INT", "amount|INT64", "STAN|INT", "auth_code|TEXT", "oper_code|INT", "tid|TEXT",
          "trx_datetime|DATETIME", "pan|TEXT"}},
        {"ev_trx",
         {"amount|INT64", "STAN|INT", "oper_code|INT", "tid|TEXT", "trx_datetime|DATETIME", "pay_method|INT"}},
        {"pv_trx",
         {"trx_amount|INT64", "provision_amount|INT64", "rebate_amount|INT64", "trx_count|INT", "STAN|INT", "RRN|TEXT",
          "oper_code|INT", "tid|TEXT", "trx_datetime|DATETIME", "pay_method|INT"}},
        {"uta_trx", {"first_track|TEXT", "second_track|TEXT", "mileage|INT", "trx_datetime|DATETIME"}},
        {"loy_trx",
         {"trx_type|INT", "amount|INT64", "STAN|INT", "oper_code|INT", "tid|TEXT", "trx_datetime|DATETIME",
          "points_before_trx|INT", "points_qty|INT", "second_track|TEXT"}},
        {"bb_trx",
         {"trx_amount|INT64", "provision_amount|INT64", "trx_count|INT", "STAN|INT", "RRN|TEXT", "oper_code|INT",
          "tid|TEXT", "trx_datetime|DATETIME", "pay_method|INT", "product_type|INT"}},
        {"cpn_trx",
         {"trx_type|INT", "amount|INT64", "oper_code|INT", "tid|TEXT", "trx_datetime|DATETIME", "RRN|TEXT",
          "pattern_id|INT"}},
        {"gift_trx",
         {"trx_type|INT", "amount|INT64", "oper_code|INT", "tid|TEXT", "trx_datetime|DATETIME", "stan|INT", "pan|TEXT",
          "receipt_nr|TEXT"}},
    };
    for (const auto& [table, columns] : tables)
        EXPECT_EQ(Query(std::string("SELECT name, type FROM pragma_table_info('") + table + "');"), columns) << table;
}

TEST_F(Journal, RetentionPurgeKeepsTheBoundaryDay) {
    CJournal journal;
    journal.Open(m_folder, 7);
    journal.Close();
    for (const char* table : {"pay_trx", "gift_trx"})
        Query(std::string("INSERT INTO ") + table +
              " (trx_datetime, tid) VALUES "
              "(date('now', '-7 days') || ' 00:00:00', 'kept'), (date('now', '-8 days') || ' 23:59:59', 'old'), "
              "(datetime('now'), 'today');");
    // A negative retention deletes nothing.
    journal.Open(m_folder, -3);
    journal.Close();
    EXPECT_EQ(Query("SELECT count(*) FROM pay_trx;"), std::vector<std::string>{"3"});
    journal.Open(m_folder, 7);
    journal.Close();
    for (const char* table : {"pay_trx", "gift_trx"})
        EXPECT_EQ(Query(std::string("SELECT tid FROM ") + table + " ORDER BY rowid;"),
                  (std::vector<std::string>{"kept", "today"}))
            << table;
}

TEST_F(Journal, StatementPrimitivesOneAtATime) {
    CJournal journal;
    journal.Open(m_folder, 7);
    auto lock = journal.Lock();
    CSqlStatement& st = journal.Statement();
    const auto failure = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), kResultInternalError);
            return dl::platform::Utf16ToUtf8(e.FullText());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(failure([&] { st.BindInt(1); }), "Brak zapytania SQL");
    EXPECT_EQ(failure([&] { st.Prepare(u"SELEC nothing"); }).rfind("Błąd w zapytaniu SQL:", 0), 0u);

    st.Prepare(u"INSERT INTO pay_trx (trx_type, amount, auth_code, trx_datetime) VALUES (?, ?, ?, ?);");
    for (int i = 1; i <= 2; ++i) {  // the first bind after a step starts over
        st.BindInt(i);
        st.BindInt64(4294967295LL);
        st.BindText(u"Zażółć");
        st.BindDateTime(At(2024, 2, 9, 7, 5, 3, 999));
        st.Execute();
    }
    EXPECT_EQ(failure([&] {
                  st.BindInt(1);
                  st.BindInt(2);
                  st.BindInt(3);
                  st.BindInt(4);
                  st.BindInt(5);
              }).rfind("Błąd bindowania wartości typu INT:", 0),
              0u);
    EXPECT_FALSE(st.Prepared());  // a failure finalizes

    st.Prepare(u"SELECT trx_type, amount, auth_code, trx_datetime FROM pay_trx WHERE trx_datetime BETWEEN ? AND ?;");
    st.BindDateTime(At(2024, 2, 9, 0, 0, 0, 0));
    st.BindDateTime(At(2024, 2, 9, 7, 5, 3, 0));
    EXPECT_EQ(failure([&] { st.ColumnInt(0); }), "Dane nie gotowe");
    int rows = 0;
    while (st.NextRow()) {
        ++rows;
        EXPECT_EQ(st.ColumnInt(0), rows);
        EXPECT_EQ(st.ColumnInt64(1), 4294967295LL);
        EXPECT_EQ(st.ColumnText(2), u"Zażółć");
        const SystemTime t = st.ColumnDateTime(3);
        EXPECT_EQ(std::vector<int>({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds}),
                  std::vector<int>({2024, 2, 9, 7, 5, 3, 0}));
    }
    EXPECT_EQ(rows, 2);
    EXPECT_FALSE(st.Prepared());  // done finalizes
    lock.unlock();
    journal.Close();
}

// What is in the way of the journal fails with code 8, and nothing is written through a link.
TEST_F(Journal, WhatIsInTheWayOfTheFolderOrTheFileIsCodeEight) {
    const std::string elsewhere = m_folder + "/elsewhere.db";
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char16_t* text;
    } cases[] = {
        {"a file where the folder belongs", [&] { ASSERT_TRUE(std::ofstream(m_folder + "/db").good()); },
         u"Nie można utworzyć katalogu dla lokalnej bazy danych"},
        {"the journal file a link",
         [&] {
             ASSERT_EQ(mkdir((m_folder + "/db").c_str(), 0700), 0);
             ASSERT_TRUE(std::ofstream(elsewhere).good());
             ASSERT_EQ(symlink(elsewhere.c_str(), CJournal::FileName(m_folder).c_str()), 0);
         },
         u"Błąd otwierania połączenia z bazą danych:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_folder);
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        c.arrange();
        CJournal journal;
        try {
            journal.Open(m_folder, 7);
            ADD_FAILURE() << "opened";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), kResultSystemError);
            EXPECT_TRUE(e.FullText().starts_with(c.text)) << dl::platform::Utf16ToUtf8(e.FullText());
        }
        EXPECT_FALSE(journal.IsOpen());
    }
    EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u);
}

}  // namespace
