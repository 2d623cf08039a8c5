// The rules for the files the device layer writes in a shared temporary folder: what may be written
// and what is left alone, whatever another local user planted under the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/fs.h"
#include "tests/support/private_temp_folder.h"

namespace fs = std::filesystem;
using dl::platform::CreatePrivateFile;
using dl::platform::OpenOwnFileForWriting;

namespace {

// Checks OpenOwnFileForWriting and CreatePrivateFile in a test temporary folder through two tests.
// The first plants an odd entry under the target name and expects both calls to refuse it, leaving
// any content untouched. The second checks that a missing file is created owner-only and owned by
// the caller, then appended to, emptied and emptied again. FileStr, MakeFile and WriteThrough are
// the helpers both tests share. The first test removes its plants after each round, so every round
// starts with the name free.
std::string FileStr(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the mode after writing, so the process's umask cannot change the bits the tests depend on.
void MakeFile(const fs::path& p, const char* text, unsigned mode) {
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms(mode));
}

// Writes through the rule and closes; whether it could.
bool WriteThrough(const fs::path& p, bool truncate, const std::string& text) {
    const int fd = OpenOwnFileForWriting(p, truncate);
    if (fd < 0) return false;
    // Seeking to the end turns the non-truncating write into an append, which the "first second"
    // check relies on.
    if (!truncate) ::lseek(fd, 0, SEEK_END);
    // True only when every byte went out in one write; a short write counts as failure.
    const bool all = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return all;
}

TEST(OwnFile, PlantedNamesAreLeftAlone) {
    const fs::path dir = TestTempFolder();
    ASSERT_FALSE(dir.empty());
    const fs::path victim = dir / "victim";
    struct Plant {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool rootOnly;
    };
    const Plant plants[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"symbolic link to an own file", [&](const fs::path& p) { fs::create_symlink(victim, p); }, false},
        {"dangling symbolic link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }, false},
        {"second link of an own file", [&](const fs::path& p) { fs::create_hard_link(victim, p); }, false},
        {"group-writable own file", [](const fs::path& p) { MakeFile(p, "keep", 0620); }, false},
        {"other-writable own file", [](const fs::path& p) { MakeFile(p, "keep", 0602); }, false},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"file of another user",
         [](const fs::path& p) {
             MakeFile(p, "keep", 0600);
             // Changing the owner needs root, which is why this plant is marked rootOnly and
             // skipped otherwise.
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        if (plant.rootOnly && ::geteuid() != 0) continue;
        // The victim is made afresh each round because the link plants point at it, and any write
        // through them would show in its content.
        MakeFile(victim, "keep", 0600);
        const fs::path name = dir / "dump.dat";
        plant.make(name);
        // For every plant, the truncating open, the appending open and CreatePrivateFile are each
        // tried.
        for (const bool truncate : {true, false}) {
            EXPECT_EQ(OpenOwnFileForWriting(name, truncate), -1);
            EXPECT_FALSE(CreatePrivateFile(name));
        }
        EXPECT_EQ(FileStr(victim), "keep");
        // symlink_status does not follow links, so only plants that are regular files themselves
        // are read back; links, the fifo and the folder are skipped.
        if (fs::is_regular_file(fs::symlink_status(name))) {
            EXPECT_EQ(FileStr(name), "keep");
        }
        // A dangling link must not be followed into creating its target.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        fs::remove_all(name);
        fs::remove(victim);
    }
}

TEST(OwnFile, OwnPrivateFileIsReusedAndAMissingOneCreatedOwnerOnly) {
    const fs::path dir = TestTempFolder();
    ASSERT_FALSE(dir.empty());
    const fs::path p = dir / "trace.txt";
    const mode_t oldMask = ::umask(0);  // the 0600 must not come from the process's mask
    EXPECT_TRUE(WriteThrough(p, false, "first"));
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    EXPECT_TRUE(WriteThrough(p, false, " second"));  // appended to
    EXPECT_EQ(FileStr(p), "first second");
    EXPECT_TRUE(WriteThrough(p, true, "new"));  // emptied
    EXPECT_EQ(FileStr(p), "new");

    fs::permissions(p, fs::perms(0644));  // readable by others is no reason to skip it
    EXPECT_TRUE(CreatePrivateFile(p));
    EXPECT_EQ(FileStr(p), "");

    // A missing parent folder makes the open fail rather than being created.
    EXPECT_EQ(OpenOwnFileForWriting(dir / "missing" / "file", true), -1);
}

}  // namespace
