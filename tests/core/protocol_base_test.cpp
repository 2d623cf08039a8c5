// The device-protocol base: VAT slots, shared texts, traffic dumps and the trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/core/chr_arr_testing.h"
#include "core/ostrel_ecr.h"
#include "tests/support/private_temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string FileStr(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(VatSlots, ExactRatesAndTheSecondZeroSlot) {
    const double rates[8] = {23, 8, 5, 0, 0, -1, -1, -1};
    struct Case {
        double rate;
        int slot;
        int error;
    };
    const Case table[] = {{23, 1, 0},    {5, 3, 0},      {0.0, 4, 0},    {-4.0, 5, 0},   {-1.0, 6, 0},
                          {7.0, 0, 103}, {-3.0, 0, 103}, {-2.0, 0, 103}, {22.99, 0, 103}};
    COstrelECR ecr;
    for (const Case& c : table) {
        EXPECT_EQ(ecr.FindVatSlot(c.rate, rates), c.slot) << c.rate;
        EXPECT_EQ(ecr.m_nError, c.error) << c.rate;
    }
    const double oneZero[8] = {23, 0, 8, 5, -3, -3, -3, -3};
    EXPECT_EQ(ecr.FindVatSlot(-4.0, oneZero), 0);
}

TEST(ProtocolTexts, SharedTableAndLinkTexts) {
    EXPECT_EQ(COstrelECR::GetErrorText(0), "System kas fiskalnych - Tovaq v1.0");
    EXPECT_EQ(COstrelECR::GetErrorText(23), "Niepoprawna odpowied\x9F z kasy");
    EXPECT_EQ(COstrelECR::GetErrorText(103),
              "B\xB3\xB9"
              "d w stawce podatkowej towaru");
    EXPECT_EQ(COstrelECR::GetErrorText(7777),
              "Nieokre\x9Clony b\xB3\xB9"
              "d");
    EXPECT_EQ(COstrelECR::GetErrorText(-2), COstrel::GetErrorText(-2));
}

// The dumps and the trace log go to the test's private temporary folder, empty at its start.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    const fs::path dir = TestTempFolder();
};

TEST_F(TempFolder, DumpsRotateOverTenFiles) {
    for (int i = 0; i < 11; ++i) DumpSent(Chr("frame" + std::to_string(i)));
    FlushTrafficDumps();
    int count = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().substr(0, 4), "TQS_");
        ++count;
    }
    EXPECT_EQ(count, 10);
    EXPECT_EQ(FileStr(dir / "TQS_0.dat"), "frame10");
    EXPECT_EQ(FileStr(dir / "TQS_1.dat"), "frame1");
    EXPECT_EQ(FileStr(dir / "TQS_9.dat"), "frame9");
    struct stat st {};
    ASSERT_EQ(stat((dir / "TQS_0.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    DumpReceived(Chr("r"));
    DumpTrace(Chr("t"));
    DumpReadUntil(Chr("x"));
    FlushTrafficDumps();
    EXPECT_EQ(FileStr(dir / "TQR_0.dat"), "r");
    EXPECT_EQ(FileStr(dir / "TQT_0.dat"), "t");
    EXPECT_EQ(FileStr(dir / "TQX_0.dat"), "x");
}

TEST_F(TempFolder, DumpsNeverFollowASymbolicLink) {
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    // The receive dump's next file is digit 0 unless an earlier test of this process advanced it:
    // plant the link under every digit.
    for (int d = 0; d < 10; ++d) fs::create_symlink(victim, dir / ("TQR_" + std::to_string(d) + ".dat"));
    DumpReceived(Chr("overwrite"));
    FlushTrafficDumps();
    EXPECT_EQ(FileStr(victim), "keep");
}

// What another local user may have planted under a dump name in a shared temporary folder: none of
// it is written into, nothing blocks, and the dumps of the other names are still written.
TEST_F(TempFolder, PlantedNamesAreLeftAloneAndNothingBlocks) {
    struct Plant {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool rootOnly;
    };
    const fs::path victim = dir / "victim";
    const Plant plants[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, false},
        {"group-writable file",
         [](const fs::path& p) {
             std::ofstream(p) << "keep";
             fs::permissions(p, fs::perms(0664));
         },
         false},
        {"world-writable file",
         [](const fs::path& p) {
             std::ofstream(p) << "keep";
             fs::permissions(p, fs::perms(0666));
         },
         false},
        {"second link of a file", [&](const fs::path& p) { fs::create_hard_link(victim, p); }, false},
        {"file of another user",
         [](const fs::path& p) {
             std::ofstream(p) << "keep";
             fs::permissions(p, fs::perms(0600));
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        if (plant.rootOnly && ::geteuid() != 0) continue;
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(victim) << "keep";
        fs::permissions(victim, fs::perms(0600));
        // Every digit, since earlier dumps of this process moved the rotation on.
        for (int d = 0; d < 10; ++d) plant.make(dir / ("TQT_" + std::to_string(d) + ".dat"));
        DumpTrace(Chr("overwrite"));
        DumpReadUntil(Chr("written"));
        FlushTrafficDumps();
        for (int d = 0; d < 10; ++d) {
            const fs::path p = dir / ("TQT_" + std::to_string(d) + ".dat");
            if (fs::is_fifo(p)) continue;
            EXPECT_EQ(FileStr(p), "keep") << p;
        }
        EXPECT_EQ(FileStr(victim), "keep");
        int written = 0;
        for (int d = 0; d < 10; ++d) written += FileStr(dir / ("TQX_" + std::to_string(d) + ".dat")) == "written";
        EXPECT_EQ(written, 1);
    }
}

TEST_F(TempFolder, AnOwnDumpFileIsReused) {
    for (int d = 0; d < 10; ++d) {
        const fs::path p = dir / ("TQS_" + std::to_string(d) + ".dat");
        std::ofstream(p) << "an older and longer frame";
        fs::permissions(p, fs::perms(0600));
    }
    DumpSent(Chr("new"));
    FlushTrafficDumps();
    int found = 0;
    for (int d = 0; d < 10; ++d) found += FileStr(dir / ("TQS_" + std::to_string(d) + ".dat")) == "new";
    EXPECT_EQ(found, 1);
}

TEST_F(TempFolder, UnwritableFolderIsSkippedSilently) {
    setenv("TMPDIR", (dir / "missing" / "deeper").c_str(), 1);
    DumpSent(Chr("lost"));
    COstrelECR ecr;
    ecr.OpenTraceLog();
    EXPECT_EQ(ecr.m_bTraceLog, 0);
    ecr.TraceBytes(Chr("x"), 'S');  // nothing to write to, nothing happens
}

TEST_F(TempFolder, TraceEntries) {
    COstrelECR ecr;
    ecr.OpenTraceLog();
    ASSERT_EQ(ecr.m_bTraceLog, 1);
    ecr.TraceBytes(Chr("\x02"
                       "A\x03"),
                   'S');
    ecr.TraceBytes(Chr("ok"), 'R');
    ecr.TraceBytes(Chr("log line"), 'L');
    ecr.TraceBytes(Chr("note"), 'N');
    ecr.CloseTraceLog();
    EXPECT_EQ(ecr.m_bTraceLog, 0);
    fs::path file;
    for (const auto& e : fs::directory_iterator(dir)) file = e.path();
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(TQDATA_\d{4}_\d{6}\.txt)")));
    const std::string text = FileStr(file);
    const std::regex expected(
        "PC ->\x02"
        "A\x03<<\r\n\\d\\d:\\d\\d:\\d\\d 02 41 03\r\n\r\n"
        "ECR->ok<<\r\n\\d\\d:\\d\\d:\\d\\d 6F 6B\r\n\r\n"
        " -> log line\r\n"
        " -> note<<\r\n\\d\\d:\\d\\d:\\d\\d\r\n\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The contents of every dump file of one kind.
std::multiset<std::string> DumpFiles(const fs::path& dir, const std::string& prefix) {
    std::multiset<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.insert(FileStr(e.path()));
    return out;
}

// A payment-terminal link's dumps mask a card number split over two reads, holding the first piece
// back until the run ends; a job's end on another thread does not cut the run short; a printer's
// dump of the same number stays verbatim.
TEST_F(TempFolder, PaymentLinkDumpsMaskCardNumbers) {
    COstrelECR terminal;
    terminal.m_bMaskCardNumbers = true;
    terminal.DumpReceived(Chr("A4111111"));
    std::thread([] { FlushTrafficDumps(); }).join();
    EXPECT_TRUE(DumpFiles(dir, "TQR_").empty());
    terminal.DumpReceived(Chr("111111111B"));
    terminal.DumpSent(Chr("4000056655665556"));  // ends the stream: held until this thread flushes
    FlushTrafficDumps();
    EXPECT_EQ(DumpFiles(dir, "TQR_"), (std::multiset<std::string>{"A411111*", "*****1111B"}));
    EXPECT_EQ(DumpFiles(dir, "TQS_"), (std::multiset<std::string>{"400005******5556"}));

    terminal.DumpReadUntil(Chr("x4111111111111111"));
    terminal.ReleaseHeldTraffic();
    FlushTrafficDumps();
    EXPECT_EQ(DumpFiles(dir, "TQX_"), (std::multiset<std::string>{"x411111******1111"}));

    COstrelECR printer;
    printer.DumpReadUntil(Chr("y4111111111111111"));
    FlushTrafficDumps();
    EXPECT_EQ(DumpFiles(dir, "TQX_"), (std::multiset<std::string>{"x411111******1111", "y4111111111111111"}));
}

// The trace keeps no card number, neither in its text nor in its hexadecimal column; an entry that
// ends in digits is written when the trace closes.
TEST_F(TempFolder, TraceMasksCardNumbers) {
    COstrelECR ecr;
    ecr.OpenTraceLog();
    ASSERT_EQ(ecr.m_bTraceLog, 1);
    ecr.TraceBytes(Chr("PAN=5555555555"), 'R');
    ecr.TraceBytes(Chr("554444;"), 'R');
    ecr.TraceBytes(Chr("12 digits 411111111117, bad 4111111111111112, last 4222222222222"), 'L');
    ecr.CloseTraceLog();
    fs::path file;
    for (const auto& e : fs::directory_iterator(dir)) file = e.path();
    const std::string text = FileStr(file);
    const std::regex expected(
        "ECR->PAN=555555\\*\\*\\*\\*<<\r\n\\d\\d:\\d\\d:\\d\\d 50 41 4E 3D 35 35 35 35 35 35 2A 2A 2A 2A\r\n\r\n"
        "ECR->\\*\\*4444;<<\r\n\\d\\d:\\d\\d:\\d\\d 2A 2A 34 34 34 34 3B\r\n\r\n"
        " -> 12 digits 411111111117, bad 4111111111111112, last 422222\\*\\*\\*2222\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

}  // namespace
