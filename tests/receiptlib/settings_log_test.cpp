// libquorra's settings (the INI files and qvDefConfigParam), its function and communication logs, the
// model table and the amount texts, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cp852_text.h"
#include "private_temp_folder.h"
#include "receiptlib/call_log.h"
#include "receiptlib/commands.h"
#include "receiptlib/operations.h"
#include "receiptlib/session.h"
#include "receiptlib/settings.h"
#include "receiptlib/text_format.h"

namespace {

using namespace quorra;

// Reads the whole file as raw bytes, so CR and LF come back as written; a file that cannot be
// opened yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream truncates the file, and it is closed at the end of this statement, so the
// text is on disk before the caller reads or loads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each row gives an INI text, the key to look up, whether the key should be found, and the value
// it should yield.
TEST(Ini, LinesAndValues) {
    struct Case {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    };
    // The rows show how keys and values are matched. The key matches regardless of case, and
    // spaces around the key and value are dropped, as is a trailing CR. BaudRate does not match
    // inside BaudRateDetection or XBaudRate. Surrounding quotes are removed, but a lone quote is
    // kept. An empty value, or a line without '=', counts as not found.
    const Case cases[] = {
        {"BaudRate=19200\n", "BaudRate", true, "19200"},
        {"  baudrate   =   19200  \r\n", "BaudRate", true, "19200"},
        {"BaudRateDetection=0\nBaudRate=19200\n", "BaudRate", true, "19200"},
        {"BaudRateDetection=0\nBaudRate=19200\n", "BaudRateDetection", true, "0"},
        {"Port=\"COM3\"\n", "Port", true, "COM3"},
        {"Port=\"\n", "Port", true, "\""},
        {"BaudRate=\n", "BaudRate", false, ""},
        {"BaudRate 19200\n", "BaudRate", false, ""},
        {"XBaudRate=1\n", "BaudRate", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value;
        // The value is compared only for found keys, because the not-found rows say nothing about
        // what is left in it.
        EXPECT_EQ(QvFindIniValue(c.text, c.key, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
    // With the second argument true, a 0x prefix reads as hex and a leading 0 as octal ("010"
    // gives 8). With false, the same text reads as decimal 10.
    EXPECT_EQ(QvIniNumber("0x100000", true), 1048576);
    EXPECT_EQ(QvIniNumber("010", true), 8);
    EXPECT_EQ(QvIniNumber("010", false), 10);
    // Only the one-character forms "y" and "1" switch on; "yes" reads as off.
    EXPECT_TRUE(QvIniSwitch("y"));
    EXPECT_TRUE(QvIniSwitch("1"));
    EXPECT_FALSE(QvIniSwitch("yes"));
}

// The INI files are read from the current folder once per process: the reading runs in a child
// process of its own, in the test's folder.
TEST(Ini, FilesInTheCurrentFolderFirstFileWins) {
    // Tarvimo2.INI holds values the library replaces; Kelda.INI holds a LineFeed that must lose to
    // the first file, plus keys the first file lacks, which are still taken.
    const std::string folder = TestTempFolder();
    WriteFile(folder + "/Tarvimo2.INI", "LineFeed=25\nDrawerOpenTime=0\nBaudRate=57600\nWIN7Cache=y\n");
    WriteFile(folder + "/Kelda.INI",
              "LineFeed=3\nBaudRateDetection=0\nKeldixLogSizeLimit=0x100000\nReturnTicketLayout=abc\n");
    // Runs inside EXPECT_EXIT's child process, so the chdir and the reloaded Session settings
    // never reach the parent test process. The child's exit code is the number of failed checks.
    const auto readInChild = [&] {
        // A failed chdir exits nonzero, so the child cannot silently read the INI files of the
        // wrong folder.
        if (chdir(folder.c_str()) != 0) std::_Exit(2);
        // Settings are loaded once per process; clearing the flag makes QvLoadSettings read the
        // files again here.
        Session().settingsLoaded = false;
        QvLoadSettings();
        const QvSettings& c = Session().settings;
        int wrong = 0;
        // Prints each failed check to stderr and counts it, so the exit code tells how many checks
        // went wrong.
        const auto check = [&](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "wrong: %s\n", what);
                ++wrong;
            }
        };
        // LineFeed 25 is taken from the first file over Kelda.INI's 3, and 25 is then turned into
        // 10; the same happens to DrawerOpenTime 0 and BaudRate 57600.
        check(c.lineFeed == 10, "LineFeed 25 gives 10 (the first file wins)");
        check(c.drawerOpenTime == 500, "DrawerOpenTime 0 gives 500");
        check(c.baudRate == 9600, "BaudRate 57600 gives 9600");
        check(c.win7Cache, "WIN7Cache y");
        check(!c.baudRateDetection, "BaudRateDetection 0");
        check(c.logSizeLimit == 1048576u, "KeldixLogSizeLimit 0x100000");
        check(c.returnTicketLayout == "ABC", "ReturnTicketLayout upper-cased");
        check(c.useStaticFooters == -1 && c.nonFiscalGraphicsBeforeHead == -1, "defaults");
        // _Exit runs no exit handlers and flushes no stdio streams, so stderr is flushed by hand
        // to keep the messages.
        std::fflush(stderr);
        std::_Exit(wrong);
    };
    // The empty pattern accepts any stderr text, so only an exit code of 0 (no wrong checks)
    // passes.
    EXPECT_EXIT(readInChild(), ::testing::ExitedWithCode(0), "");
}

// Parameter 14 is a command delay: 100001 and -1 are refused with 771 (0x0303), and 250 is
// accepted and stored. Parameter 13 is the log folder: a null or a 257-character text is refused,
// while an accepted folder gets '/' appended. An unknown number such as 99 returns 0.
TEST(ConfigParam, RangesAndLogFolder) {
    EXPECT_EQ(QvDefConfigParam(14, 100001, nullptr), 771);
    EXPECT_EQ(QvDefConfigParam(14, -1, nullptr), 771);
    EXPECT_EQ(QvDefConfigParam(14, 250, nullptr), 0);
    EXPECT_EQ(Session().config.anyCommandDelayMs, 250);
    EXPECT_EQ(QvDefConfigParam(13, 0, nullptr), 771);
    EXPECT_EQ(QvDefConfigParam(13, 0, std::string(257, 'a').c_str()), 771);
    EXPECT_EQ(QvDefConfigParam(13, 0, "C:\\logs"), 0);
    EXPECT_EQ(QvLog::Instance().Folder(), "C:\\logs/");
    EXPECT_EQ(QvDefConfigParam(99, 1, nullptr), 0);
    // Session and QvLog are shared by every test in the process, so the delay is set back to 100
    // after the test.
    QvDefConfigParam(14, 100, nullptr);
}

// QvLog is a single process-wide instance. Each test points it at a nested folder a/b that does
// not exist yet, and starts with size limit 0 and backups 0.
class Logs : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TestTempFolder() + "/a/b";
        QvLog& log = QvLog::Instance();
        log.SetFolder(folder);
        log.SetSizeLimit(0);
        log.SetBackups(0);
    }
    // Level 0 and an empty folder keep later tests in the same process from writing into this
    // test's folder.
    void TearDown() override {
        QvLog::Instance().SetLevel(0);
        QvLog::Instance().SetFolder("");
    }
    std::string folder;
};

// At level 5, the call that returned 0 writes nothing, while the calls that returned 771 and -1
// are logged. After switching to level 9, a result of 0 is logged too. Together with the separator
// line, that makes four lines.
TEST_F(Logs, FunctionLogByLevel) {
    QvLog& log = QvLog::Instance();
    log.SetLevel(5);
    log.Begin("qvDefPOS", "1, 2");
    log.Call(0);
    log.Begin("qvDefPOS", "1, 1000");
    log.Call(771);
    log.Begin("qvStatMode", "");
    log.Call(-1);
    log.SetLevel(9);
    log.Begin("qvStatShift", "");
    log.Call(0);
    // The file is read from a/b without the test creating the folder, so the first write must
    // create the missing folders.
    log.Call(0);  // the name is cleared after each line: nothing more
    const std::string text = ReadFile(folder + "/keldix.log");
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 4u) << text;
    // The first line of the log is a separator of 80 dashes.
    EXPECT_EQ(all[0], std::string(80, '-'));
    // A positive result is shown as 0x followed by four hex digits (771 as 0x0303); a negative one
    // is shown in decimal, right-aligned in six places.
    EXPECT_NE(all[1].find(" [0x0303] qvDefPOS(1, 1000)"), std::string::npos) << all[1];
    EXPECT_NE(all[2].find(" [    -1] qvStatMode()"), std::string::npos) << all[2];
    EXPECT_NE(all[3].find(" [0x0000] qvStatShift()"), std::string::npos) << all[3];
    struct stat st {};
    ASSERT_EQ(stat((folder + "/keldix.log").c_str(), &st), 0);
    // The log file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A 400-byte answer is dumped as "AB " per byte, but at most 341 bytes are shown. The line is
// "Unknown (400) <- " (17 characters) plus 341*3-1 = 1022, which is 1039 characters in all, and it
// ends in "...".
TEST_F(Logs, CommunicationLogShowsAtMost341Bytes) {
    QvLog& log = QvLog::Instance();
    log.SetLevel(9);
    std::vector<std::uint8_t> answer(400, 0xAB);
    log.Comm(answer.data(), 400, 0x1B, "<-");
    const std::uint8_t ack = 0x06;
    // With a length of 0, the third argument is logged as a single byte, with the count in braces
    // instead of parentheses.
    log.Comm(&ack, 0, 0x06, "<-");
    const std::string text = ReadFile(folder + "/keldixcomm.log");
    const auto first = text.find("Unknown (400) <- AB AB");
    ASSERT_NE(first, std::string::npos) << text;
    const std::string line = text.substr(first, text.find('\n', first) - first);
    EXPECT_EQ(line.size(), std::string("Unknown (400) <- ").size() + 341 * 3 - 1);
    EXPECT_EQ(line.substr(line.size() - 3), "...");
    EXPECT_NE(text.find("Unknown {1} <- 06"), std::string::npos) << text;
}

// The existing log of 1200 bytes is over the 1000-byte limit. The next write therefore moves
// keldix.log to .001 and .001 to .002. The old .002 is dropped, because only two backups are kept.
TEST_F(Logs, RotationKeepsTheNumberedBackups) {
    QvLog& log = QvLog::Instance();
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/keldix.log", std::string(1200, 'x'));
    WriteFile(folder + "/keldix.001", "old one");
    WriteFile(folder + "/keldix.002", "old two");
    log.SetSizeLimit(1000);
    log.SetBackups(2);
    // Level 9 is needed so that a call returning 0 writes the line that triggers the rotation.
    log.SetLevel(9);
    log.Begin("qvStop", "");
    log.Call(0);
    EXPECT_EQ(ReadFile(folder + "/keldix.001"), std::string(1200, 'x'));
    EXPECT_EQ(ReadFile(folder + "/keldix.002"), "old one");
    EXPECT_FALSE(std::filesystem::exists(folder + "/keldix.003"));
    EXPECT_NE(ReadFile(folder + "/keldix.log").find("qvStop()"), std::string::npos);
}

// Amount texts depend on Session().model: model 69 uses a comma, while models 31 and 30 use a
// point. When fewer decimals are shown than stored, the extra digits are cut off, so 1234 with 2
// decimals and 0 shown gives "12". A negative value below one unit keeps its sign: -5 gives
// "-0,05".
TEST(Formatting, AmountTexts) {
    struct Case {
        int model;
        long value;
        int decimals, shown;
        const char* text;
    };
    const Case cases[] = {{69, 0, 2, 2, "0,00"},     {69, 5, 2, 2, "0,05"},       {69, -5, 2, 2, "-0,05"},
                          {69, 1234, 2, 2, "12,34"}, {69, -150, 2, 2, "-1,50"},   {69, 1500, 3, 3, "1,500"},
                          {69, 100000, 0, 0, "100000"}, {69, 1234, 2, 0, "12"},   {31, 1234, 2, 2, "12.34"},
                          {30, -5, 2, 2, "-0.05"}};
    for (const Case& c : cases) {
        Session().model = c.model;
        EXPECT_EQ(QvAmountText(c.value, c.decimals, c.shown), c.text) << c.value;
    }
    // The model is process-wide state, so it is set back to 0 for the tests that follow.
    Session().model = 0;
    // The literal is split into two pieces so that the hex escape \x1b does not swallow the 'b'.
    // The escape byte comes out as a space.
    EXPECT_EQ(QvHostText("a\x1b" "b", 10), "a b");
    // A null text gives an empty string, and a longer text is cut to the given length.
    EXPECT_EQ(QvHostText(nullptr, 10), "");
    EXPECT_EQ(QvHostText("abcdef", 3), "abc");
}

// Scans models 0 to 76 and compares the full list of models that QvModelDriven accepts.
TEST(ModelTable, DrivenModelsAndProfiles) {
    std::vector<int> driven;
    for (int m = 0; m <= 76; ++m)
        if (QvModelDriven(m)) driven.push_back(m);
    EXPECT_EQ(driven, (std::vector<int>{30, 31, 40, 41, 42, 43, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 63, 64, 67, 69,
                                        70, 71, 72, 73, 74}));
    EXPECT_EQ(QvModelRowOf(21)->profileKind, 0);
    EXPECT_EQ(QvModelRowOf(60)->profileKind, -1);
    // Model 75 has no row in the table and yields a null pointer.
    EXPECT_EQ(QvModelRowOf(75), nullptr);
    EXPECT_EQ(QvModelNameOf("88", "E", 32), "KV-M41E");
    // Here the family and the variant are joined, "XY" + "AB", and cut to the length 3.
    EXPECT_EQ(QvModelNameOf("XY", "AB", 3), "XYA");
}

// Each row sets the session fields QvApplyProfile reads, then checks the profile it writes.
// Firmware decides some values: model 72 gets width 42 at 2.03.9999 and 56 at 2.04.0000. Model 63
// gets no extended footer lines at 1.06.6070 but 3 at 2.03.0000. Wide paper on model 70 raises the
// width from 44 to 56.
TEST(ModelTable, Adjustments) {
    struct Case {
        int model;
        const char* family;
        const char* variant;
        const char* firmware;
        bool widePaper;
        int headerLines, receiptWidth, extLines, extWidth, lineLimitR, itemName;
    };
    const Case cases[] = {
        {70, "26", "RO", "2.04.6500", true, 6, 56, 3, 49, 35, 40},
        {70, "26", "RO", "2.04.6500", false, 6, 44, 3, 44, 35, 40},
        {72, "26", "RO", "2.03.9999", false, 6, 42, 3, 42, 35, 40},
        {72, "26", "RO", "2.04.0000", false, 6, 56, 3, 56, 35, 40},
        {63, "26", "RO", "1.06.6070", false, 6, 40, 0, 0, 15, 40},
        {63, "26", "RO", "2.03.0000", false, 6, 40, 3, 40, 35, 40},
        {41, "22", "SK", "1.00.0000", false, 9, 40, 0, 0, 15, 30},
        {31, "FY", "", "1.00.0000", false, 6, 38, 0, 0, 15, 20},
        {52, "XX", "", "1.00.0000", false, 6, 38, 0, 0, 15, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.firmware);
        QvSession& s = Session();
        s.model = c.model;
        s.family = c.family;
        s.variant = c.variant;
        s.firmware = c.firmware;
        // extendedError is set for families 26 and 22, as the session would have it for those
        // families.
        s.extendedError = std::string(c.family) == "26" || std::string(c.family) == "22";
        QvApplyProfile(s, c.widePaper);
        EXPECT_EQ(s.profile.headerLines, c.headerLines);
        EXPECT_EQ(s.profile.receiptWidth, c.receiptWidth);
        EXPECT_EQ(s.profile.extendedFooterLines, c.extLines);
        EXPECT_EQ(s.profile.extendedFooterWidth, c.extWidth);
        EXPECT_EQ(s.profile.lineLimitR, c.lineLimitR);
        EXPECT_EQ(s.profile.itemNameLength, c.itemName);
    }
    // Model 41 on narrow paper gets paperMask 1.
    Session().model = 41;
    QvApplyProfile(Session(), false);
    EXPECT_EQ(Session().profile.paperMask, 1);
    Session().model = 0;
}

}  // namespace

namespace {

using namespace quorra;

// Right-aligned amounts are padded with spaces to the width, and zero-padded amounts with zeros:
// 550 with 2 decimals in 6 places gives "005,50".
TEST(Formatting, TextsAndNumbers) {
    Session().model = 69;
    EXPECT_EQ(QvRightAmount(1234567, 2, 9), " 12345,67");
    EXPECT_EQ(QvRightAmount(0, 2, 6), "  0,00");
    EXPECT_EQ(QvZeroPaddedAmount(550, 2, 6), "005,50");
    EXPECT_EQ(QvTotalText(50), "00,50");
    EXPECT_EQ(QvTotalText(150), "1,50");
    Session().model = 31;
    EXPECT_EQ(QvRightAmount(0, 2, 5), " 0.00");
    Session().model = 0;

    EXPECT_EQ(QvDigits(7, 3), "007");
    // Line numbers take two places plus ". "; 123456 keeps only its first four digits followed by
    // a space.
    EXPECT_EQ(QvLineNumberText(7), " 7. ");
    EXPECT_EQ(QvLineNumberText(42), "42. ");
    EXPECT_EQ(QvLineNumberText(123456), "1234 ");
    // An eight-digit DDMMYYYY text gets slashes, while a text with a non-digit is returned as it
    // is. The numeric overload writes the day, month and two-digit year with dashes.
    EXPECT_EQ(QvDateText("15012024"), "15/01/2024");
    EXPECT_EQ(QvDateText("1501202x"), "1501202x");
    EXPECT_EQ(QvDateText(5, 1, 2024), "05-01-24");
    // A non-digit counts as a zero digit: "12a45" gives 12045.
    EXPECT_EQ(QvParseShort("12a45"), 12045);
    EXPECT_EQ(QvParseShort("1234567"), 1234567 % 100000 + 10000 + 20000);  // positions beyond five weigh 10000
    EXPECT_EQ(QvParseLong("1234567"), 1234567);
    EXPECT_EQ(QvParseSigned("-12,5x"), 126);
    EXPECT_EQ(QvParseSigned("#987"), 987);
    // Each byte holds two decimal digits, so 2 bytes give the 4 digits 1234 and 5 bytes give the
    // 10 digits 1234567890.
    const std::uint8_t packed[] = {0x12, 0x34, 0x56, 0x78, 0x90};
    EXPECT_EQ(QvPacked(packed, 2), 1234);
    EXPECT_EQ(QvPacked(packed, 5), 1234567890);
    bool overflow = false;
    // -5*3/2 = -7.5, which rounds to -8.
    EXPECT_EQ(QvMulDiv(-5, 3, 2, overflow), -8);
    EXPECT_FALSE(overflow);
    // A zero divisor sets the overflow flag, as does a product beyond int range such as INT_MAX*2.
    QvMulDiv(1, 1, 0, overflow);
    EXPECT_TRUE(overflow);
    QvMulDiv(2147483647, 2, 1, overflow);
    EXPECT_TRUE(overflow);

    EXPECT_EQ(QvRightAlign("ab", 5), "   ab");
    // A width smaller than the text... no: a width of 300 leaves the text unpadded.
    EXPECT_EQ(QvRightAlign("ab", 300), "ab");
    EXPECT_EQ(QvCentre("ab", 6), "  ab  ");
    EXPECT_EQ(QvAlign("abc", 5, 0), "abc  ");
    // Spaces, tabs, CR and LF are trimmed from one side only.
    EXPECT_EQ(QvTrimLeft(" \t\r\nab "), "ab ");
    EXPECT_EQ(QvTrimRight(" ab \r\n"), " ab");
    // Characters outside the allowed set become spaces; an empty set leaves the text unchanged.
    EXPECT_EQ(QvFilter("a-b!c", "abc"), "a b c");
    EXPECT_EQ(QvFilter("a-b", ""), "a-b");
    // Fields are counted from 1, so field 3 is "FVAX1". With true, a field longer than 4 gives an
    // empty text; with false, it is cut to 4 characters.
    EXPECT_EQ(QvField("26;RO;FVAX1;2.04", 3, ';', 4, true), "");
    EXPECT_EQ(QvField("26;RO;FVAX1;2.04", 3, ';', 4, false), "FVAX");
    EXPECT_EQ(QvField("a\nb", 2, '\n', 10, false), "b");
    // Empty fields are kept, including the one after a trailing separator; an empty input gives
    // one empty field.
    EXPECT_EQ(QvSplit("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(QvSplit("", ';'), std::vector<std::string>{""});
    const std::uint8_t bytes[] = {0x1B, 0xA0};
    // Bytes are shown as two uppercase hex digits each, joined by the separator.
    EXPECT_EQ(QvHexDump(bytes, 2, ' '), "1B A0");
}

// The texts are converted with Cp852, so the library sees code page 852 bytes.
TEST(Formatting, UpperCaseKnowsThePolishLettersOf852) {
    // Digits, spaces and punctuation pass through the case conversion unchanged.
    EXPECT_EQ(QvUpper852(Cp852("łóź żółw, 12!")), Cp852("ŁÓŹ ŻÓŁW, 12!"));
    EXPECT_EQ(QvLower852(Cp852("ĄĆĘŁŃÓŚŹŻ")), Cp852("ąćęłńóśźż"));
    // QvUpperAscii changes only ASCII letters, so the Polish letter stays lowercase.
    EXPECT_EQ(QvUpperAscii(Cp852("ał")), Cp852("Ał"));
}

// QvWordWrap returns one line and the position where the next line starts. For "ala ma kota" at
// width 6, "ala ma" fits exactly and the next line starts at 6; from 6, the leading space is
// skipped and "kota" ends at 11. A word longer than the width is cut hard, leading blanks and a
// newline are skipped, and a newline ends the line, leaving the next position on it.
TEST(Formatting, WordWrap) {
    struct Case {
        const char* text;
        std::size_t position, width;
        const char* line;
        std::size_t next;
    };
    const Case cases[] = {{"ala ma kota", 0, 6, "ala ma", 6},
                          {"ala ma kota", 6, 6, "kota", 11},
                          {"abcdefghij", 0, 4, "abcd", 4},
                          {"  \nab cd", 0, 10, "ab cd", 8},
                          {"ab\ncd", 0, 10, "ab", 2}};
    for (const Case& c : cases) {
        const auto [line, next] = QvWordWrap(c.text, c.position, c.width);
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(next, c.next) << c.text;
    }
}

}  // namespace

namespace {

// The exchange settings of the requests that wait longer than the default or poll while busy.
TEST(CommandTable, SettingsOfTheLongRequests) {
    // Each row gives a request name with its answer length, timeout, delay and busy count, all as
    // the command table holds them.
    struct Case {
        const char* name;
        int answer, timeout, delay, busy;
    };
    const Case cases[] = {{"+0a", 74, 4000, 0, 0}, {"+76", -1, 1000, 0, 0},  {"+66", -1, 1500, 0, 0},
                          {"LF", 5, 0, 0, 0},      {"T", 0, 0, 100, 0},      {"q", 0, 3000, 0, 7},
                          {"E", 0, 3000, 0, 20},   {"B", 0, 60000, 1000, 0}, {"Hi", 0, 100000, 1000, 500},
                          {"KD", 0, 60000, 0, 0},  {"(LA", -1, 2000, 0, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quorra::QvCommandRow* row = quorra::QvCommandOf(c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->answerLength, c.answer);
        EXPECT_EQ(row->timeoutMs, c.timeout);
        EXPECT_EQ(row->delayMs, c.delay);
        EXPECT_EQ(row->busyCount, c.busy);
    }
    // A name that is not in the table gives a null row.
    EXPECT_EQ(quorra::QvCommandOf("W"), nullptr);
}

}  // namespace
