#include "remote/vexlo/vexlo_app.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/code_page.h"
#include "platform/ui.h"
#include "remote/vexlo/command_line.h"
#include "remote/vexlo/single_instance.h"
#include "remote/vexlo/vexlo_dlg.h"

namespace dl::vexlo {
namespace {

// Message boxes of the console: to standard error in UTF-8, answered with their default.
int ConsoleMessageBox(const platform::MessageBoxRequest& box) {
    std::fprintf(stderr, "[%s] %s\n", platform::Cp1250ToUtf8(box.caption).c_str(),
                 platform::Cp1250ToUtf8(box.text).c_str());
    return box.defaultAnswer;
}

}  // namespace

int CVexloApp::InitInstance(int argc, const char* const* argv) {
    SingleInstance instance;
    if (instance.AnotherRuns()) return 0;

    const CommandLine commandLine = ParseCommandLine(JoinArguments(argc, argv));
    const std::uint64_t port = commandLine.port == 0 ? CommandLine::kDefaultPort : commandLine.port;
    if (port > 65535) {
        std::fprintf(stderr, "vexlo: port %" PRIu64 " is outside 1..65535\n", port);
        return 2;
    }
    RpcSettings settings;
    std::string error;
    if (!SettingsFromEnvironment(settings, error)) {
        std::fprintf(stderr, "vexlo: %s\n", error.c_str());
        return 2;
    }
    settings.securityLog = [](const std::string& line) { std::fprintf(stderr, "vexlo: %s\n", line.c_str()); };
    platform::SetMessageBoxHandler(&ConsoleMessageBox);

    // The signals that end the program are taken in the console's loop, never by another thread; an
    // ignored one (a program started in the background inherits that) would never reach the loop.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &ending, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("vexlo: signalfd");
        return 1;
    }

    int status = 0;
    {
        CVexloDlg dialog(port, commandLine.startAtOnce, settings);
        dialog.OnCreate();
        dialog.OnInitDialog();
        status = dialog.Run(STDIN_FILENO, signalFd);
        dialog.DestroyWindow();
    }
    ::close(signalFd);
    return status;
}

}  // namespace dl::vexlo
