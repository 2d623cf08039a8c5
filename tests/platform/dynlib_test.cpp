// The run-time library loader: errors that name what is missing, the lookup beside a library (and
// never in the working folder), local binding, binding by ordinal, and a handle that closes once.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "tests/support/private_temp_folder.h"

namespace {

using dl::platform::DynLib;
using dl::platform::DynLibError;
using dl::platform::DynLibOrdinal;
using testing::HasSubstr;

const std::string kProbe = DYNLIB_PROBE_SO;
const std::string kBesideFolder = std::filesystem::path(kProbe).parent_path().string();
constexpr char kTarget[] = "libdynlib_target.so";

constexpr std::array<DynLibOrdinal, 3> kOrdinals = {
    {{1, "DynlibProbeOne"}, {2, "DynlibProbeTwo"}, {7, "DynlibProbeGone"}}};

// Whether the library in this file is loaded now (without loading it).
bool IsLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// Runs the test in a working folder that holds a decoy of the target library; back again after.
class InWorkingFolderWithDecoy {
public:
    InWorkingFolderWithDecoy() : m_previous(std::filesystem::current_path()) {
        const std::filesystem::path folder = TestTempFolder();
        std::filesystem::copy_file(DYNLIB_DECOY_SO, folder / kTarget);
        std::filesystem::current_path(folder);
    }
    ~InWorkingFolderWithDecoy() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

int InTheProgram() { return 0; }

TEST(DynLib, ErrorsNameTheFileAndTheExport) {
    struct Case {
        const char* what;
        std::function<void()> action;
        std::vector<std::string> named;
    };
    const std::vector<Case> cases = {
        {"missing file", [] { DynLib::Open("/nonexistent/libdynlib_none.so"); }, {"/nonexistent/libdynlib_none.so"}},
        {"missing export", [] { DynLib::Open(kProbe).Symbol("DynlibProbeAbsent"); }, {"DynlibProbeAbsent", kProbe}},
        {"ordinal of a missing export",
         [] { DynLib::Open(kProbe).SymbolByOrdinal(kOrdinals, 7); },
         {"DynlibProbeGone", "ordinal 7", kProbe}},
        {"ordinal not in the table", [] { DynLib::Open(kProbe).SymbolByOrdinal(kOrdinals, 9); }, {"9", kProbe}},
        {"export of an empty handle", [] { DynLib().Symbol("DynlibProbeOne"); }, {"DynlibProbeOne"}},
        {"beside with a path", [] { DynLib::OpenBeside(kProbe.c_str(), "/tmp/libx.so"); }, {"/tmp/libx.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.action();
            ADD_FAILURE() << "no error";
        } catch (const DynLibError& e) {
            for (const std::string& name : c.named) EXPECT_THAT(e.what(), HasSubstr(name));
        }
    }
}

TEST(DynLib, BindsByNameAndByOrdinalKeepingTheExportsLocal) {
    const DynLib probe = DynLib::Open(kProbe);
    EXPECT_EQ(probe.Path(), kProbe);
    int (*one)() = nullptr;
    int (*two)() = nullptr;
    probe.Bind("DynlibProbeOne", one);
    probe.BindOrdinal(kOrdinals, 2, two);
    EXPECT_EQ(one(), 1);
    EXPECT_EQ(two(), 2);
    // Loaded locally: nothing of it resolves for the program or for libraries loaded later.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "DynlibProbeOne"), nullptr);
}

TEST(DynLib, BesideTheLibraryNeverTheWorkingFolder) {
    InWorkingFolderWithDecoy workingFolder;
    const DynLib probe = DynLib::Open(kProbe);
    const void* inProbe = probe.Symbol("DynlibProbeOne");
    const auto inProgram = reinterpret_cast<const void*>(&InTheProgram);
    EXPECT_EQ(DynLib::FolderOf(inProgram), std::filesystem::path(DYNLIB_TEST_FOLDER).string());
    EXPECT_EQ(DynLib::FolderOf(nullptr), "");

    {
        const DynLib target = DynLib::OpenBeside(inProbe, kTarget);
        EXPECT_EQ(target.Path(), kBesideFolder + "/" + kTarget);
        const char* (*where)() = nullptr;
        target.Bind("DynlibTargetWhere", where);
        EXPECT_STREQ(where(), "beside");
    }
    // The program's folder has no such library: the one in the working folder is not taken instead,
    // neither beside the program nor through the system loader's search by bare name.
    try {
        DynLib::OpenBeside(inProgram, kTarget);
        ADD_FAILURE() << "loaded from the working folder";
    } catch (const DynLibError& e) {
        EXPECT_THAT(e.what(), HasSubstr(kTarget));
        EXPECT_THAT(e.what(), HasSubstr(DYNLIB_TEST_FOLDER));
        EXPECT_THAT(e.what(), HasSubstr(DynLib::InstallFolder()));
    }
    EXPECT_THROW(DynLib::Open(kTarget), DynLibError);
}

TEST(DynLib, ClosesExactlyOnceWhenTheLastOwnerGoes) {
    // The test's own reference keeps the library loaded: a second close by the handles would drop it
    // and run the finaliser before the test lets go.
    void* ours = ::dlopen(kProbe.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ours, nullptr);
    int finis = 0;
    reinterpret_cast<void (*)(int*)>(::dlsym(ours, "DynlibProbeCountFiniIn"))(&finis);
    {
        DynLib first = DynLib::Open(kProbe);
        DynLib moved(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        DynLib assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(assigned.IsOpen());
        first.Close();
        moved.Close();
    }
    EXPECT_EQ(finis, 0);
    ::dlclose(ours);
    EXPECT_EQ(finis, 1);
    EXPECT_FALSE(IsLoaded(kProbe));

    // Without the test's reference: the handle's close unloads it, once; assigning over a handle
    // closes what it held.
    {
        DynLib probe = DynLib::Open(kProbe);
        void (*countIn)(int*) = nullptr;
        probe.Bind("DynlibProbeCountFiniIn", countIn);
        countIn(&finis);
        probe = DynLib();
        EXPECT_EQ(finis, 2);
        EXPECT_FALSE(IsLoaded(kProbe));
    }
    EXPECT_EQ(finis, 2);
}

// A library opened never to unload stays mapped after its handle closes (a copy of the probe, so that
// the other tests keep one that does unload).
TEST(DynLib, NeverUnloadedStaysMapped) {
    static int finis = 0;  // the finaliser runs at exit
    const std::string copy = TestTempFolder() + "/libdynlib_probe_kept.so";
    std::filesystem::copy_file(kProbe, copy);
    {
        const DynLib kept = DynLib::Open(copy, DynLib::Unload::Never);
        void (*countIn)(int*) = nullptr;
        kept.Bind("DynlibProbeCountFiniIn", countIn);
        countIn(&finis);
    }
    EXPECT_TRUE(IsLoaded(copy));
    EXPECT_EQ(finis, 0);
}

}  // namespace
