// The device-protocol base: VAT slots, shared texts, traffic dumps and the trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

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

}  // namespace
