/*
 * A gtest listener, registered before main, gives each test its own folder made by mkdtemp under
 * TMPDIR, or under /tmp when TMPDIR is unset or empty, and points TMPDIR at it for the length of
 * the test. The path sits in g_folder under g_mutex so that TestTempFolder can read it from any
 * thread. OnTestEnd takes the path back out and restores the TMPDIR it found. It keeps and prints
 * the folder of a failed test, removes the others, and leaves those it cannot remove to
 * OnTestProgramEnd.
 */
#include "tests/support/private_temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex g_mutex;
std::string g_folder;

class PrivateTempFolder final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        const char* tmpdir = std::getenv("TMPDIR");
        // nullopt marks TMPDIR as unset, not set to empty, so that OnTestEnd unsets it rather than
        // setting it to an empty string.
        m_saved = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        // A '/' in a parameterized name would turn part of the name into a subfolder that mkdtemp
        // cannot create; e.g. "P/Suite" and "Case/2" give "P_Suite.Case_2".
        for (char& c : name)
            if (c == '/') c = '_';
        std::string pattern = base + "/dltest-" + name + "-XXXXXX";
        std::string folder;
        // mkdtemp fills in the six X's of the pattern in place and returns null on failure; folder
        // then stays empty.
        if (mkdtemp(pattern.data())) folder = pattern;
        if (folder.empty()) {
            ADD_FAILURE() << "no private temporary folder under " << base;
            return;
        }
        setenv("TMPDIR", folder.c_str(), 1);
        std::lock_guard lock(g_mutex);
        g_folder = folder;
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::string folder;
        {
            std::lock_guard lock(g_mutex);
            // The swap leaves g_folder empty, so TestTempFolder returns empty between tests.
            folder.swap(g_folder);
        }
        if (m_saved) {
            setenv("TMPDIR", m_saved->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        // An empty path means mkdtemp failed at the start, and there is nothing to keep or remove.
        if (folder.empty()) return;
        if (test.result()->Failed()) {
            std::fprintf(stderr, "the test's temporary folder is kept: %s\n", folder.c_str());
            return;
        }
        if (!Remove(folder)) m_leftOver.push_back(folder);
    }

    // A thread the test left running may still be writing into the folder: what cannot go at the end
    // of the test goes when the program ends.
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        for (const std::string& folder : m_leftOver)
            if (!Remove(folder)) std::fprintf(stderr, "a temporary folder could not be removed: %s\n", folder.c_str());
        m_leftOver.clear();
    }

    static bool Remove(const std::string& folder) {
        // Errors are ignored and success is judged only by whether the folder still exists; three
        // tries give a writer still running a chance to be outpaced.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            if (!std::filesystem::exists(folder, ignored)) return true;
        }
        return false;
    }

    std::optional<std::string> m_saved;
    std::vector<std::string> m_leftOver;
};

// Registered before main runs, so that every test program linked with it gets the folders without
// a line of its own.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateTempFolder);
    return true;
}();

}  // namespace

std::string TestTempFolder() {
    std::lock_guard lock(g_mutex);
    return g_folder;
}
