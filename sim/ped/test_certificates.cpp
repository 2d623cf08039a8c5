/*
 * Builds a throwaway set of test certificates by running the openssl command as a child process.
 * MakeTestCertificates writes one config file, then runs the steps in order, making a test root, a
 * separate rogue root with its own key, and a PED server certificate for the 127.0.0.x addresses
 * signed by the test root. All openssl output goes into one log, which becomes the error text when
 * a step fails. TestCertificateFolder makes a unique temporary folder, fills it, and deletes it on
 * destruction.
 */
#include "sim/ped/test_certificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// The current environment is handed to openssl unchanged through posix_spawnp.
extern char** environ;

namespace sim::ped {

namespace {

// The extensions of the two kinds of certificate; the distinguished names come with -subj.
std::string Config() {
    std::string names = "IP:127.0.0.1";
    for (int host = 2; host <= 254; ++host) names += ", IP:127.0.0." + std::to_string(host);
    // The [req] and [dn] sections, with prompt = no, let openssl req run without asking for input,
    // and -subj replaces the CN. The [root] and [ped] sections are chosen by -extensions in the
    // matching steps.
    return "[req]\n"
           "distinguished_name = dn\n"
           "prompt = no\n"
           "[dn]\n"
           "CN = unused\n"
           "[root]\n"
           "basicConstraints = critical, CA:TRUE\n"
           "keyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[ped]\n"
           "basicConstraints = critical, CA:FALSE\n"
           "keyUsage = critical, digitalSignature, keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = " +
           names + "\nauthorityKeyIdentifier = keyid\n";
}

// Runs the openssl command with the arguments, its output into log; false when it fails.
bool RunOpenssl(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    // These pointers point into the strings of argv, so argv must outlive the spawn call.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so openssl cannot wait on a prompt.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error shares the appended log with standard output, so a later failure's message is
    // read together with the output of earlier steps.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "openssl", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    int status = 0;
    // A wait interrupted by a signal is retried; any other wait error counts as failure.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // Only a normal exit with status 0 succeeds; being killed by a signal fails.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// made is assigned only after every step succeeds; on failure only error changes.
bool MakeTestCertificates(const std::string& folder, TestCertificates& made, std::string& error) {
    TestCertificates files;
    files.folder = folder;
    files.root = folder + "/root.pem";
    files.rootKey = folder + "/root.key";
    files.ped = folder + "/ped.pem";
    files.pedKey = folder + "/ped.key";
    files.rogueRoot = folder + "/rogue-root.pem";
    files.rogueKey = folder + "/rogue-root.key";
    const std::string config = folder + "/certificates.cnf";
    const std::string request = folder + "/ped.csr";
    const std::string log = folder + "/openssl.log";
    // The config is rewritten on every call, and all the steps below read it.
    std::ofstream(config) << Config();
    const std::vector<std::string> newKey = {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                             "-out"};
    const auto key = [&](const std::string& path) {
        std::vector<std::string> a = newKey;
        a.push_back(path);
        return a;
    };
    // A self-signed certificate with the [root] extensions, valid for 3650 days.
    const auto root = [&](const std::string& keyPath, const std::string& name, const std::string& out) {
        return std::vector<std::string>{"req",         "-new",  "-x509", "-config", config,
                                        "-extensions", "root",  "-key",  keyPath,   "-subj",
                                        "/CN=" + name, "-days", "3650",  "-out",    out};
    };
    // The order matters: each key comes before the certificate or request that uses it, and the
    // signing step needs both the request and the test root. The rogue root is never used to sign
    // anything here.
    const std::vector<std::vector<std::string>> steps = {
        key(files.rootKey),
        root(files.rootKey, "Test PED root", files.root),
        key(files.rogueKey),
        root(files.rogueKey, "Rogue PED root", files.rogueRoot),
        key(files.pedKey),
        {"req", "-new", "-config", config, "-key", files.pedKey, "-subj", "/CN=127.0.0.1", "-out", request},
        {"x509", "-req", "-in", request, "-CA", files.root, "-CAkey", files.rootKey, "-set_serial", "2", "-days",
         "3650", "-extfile", config, "-extensions", "ped", "-out", files.ped},
    };
    for (const auto& step : steps) {
        if (RunOpenssl(step, log)) continue;
        // The whole log is read, so the text includes the output of the steps that succeeded
        // earlier.
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        error = "openssl " + step[0] + " failed: " + text.str();
        return false;
    }
    made = files;
    return true;
}

TestCertificateFolder::TestCertificateFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; otherwise /tmp.
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/ped-certificates-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. On failure the folder stays empty, so the destructor
    // deletes nothing.
    if (!mkdtemp(pattern.data())) {
        m_error = "no folder " + pattern;
        return;
    }
    // The folder is recorded before the certificates are made, so the destructor also removes
    // whatever a failed run left behind.
    m_files.folder = pattern;
    if (!MakeTestCertificates(pattern, m_files, m_error) && m_error.empty()) m_error = "no certificates";
}

TestCertificateFolder::~TestCertificateFolder() {
    if (m_files.folder.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(m_files.folder, ignored);
}

}  // namespace sim::ped
