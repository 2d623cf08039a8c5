// The server's console, in the place of a dialog with a tray icon: it creates the printer and
// payment-terminal services when it is made and deletes them when it ends, prints the status line and
// every activity-log text to standard output (UTF-8) as they change, and takes the commands of the
// dialog's buttons on standard input: start, stop, status and quit. With the start-at-once flag it
// starts the server at once and reads no commands. SIGINT and SIGTERM end it as quit does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "remote/vexlo/activity_log.h"
#include "remote/vexlo/device_libraries.h"
#include "remote/vexlo/vexlo_rpc.h"
#include "remote/vexlo/vexlo_server.h"

namespace dl::vexlo {

// A log text (Windows-1250) as the console prints it: UTF-8, and every control character but the line
// feed as '?'. Texts from clients (a module name, say) reach the log as they came; none of them may
// send the operator's terminal escape sequences.
std::string ConsoleText(const std::string& cp1250);

// Deletes the server's services. When a library export does not return within the bound of
// VexloServer::DeleteServices, names it on standard error and ends the program with status 0 at once:
// nothing may be destroyed or unloaded while the device thread is still inside a library.
void DeleteServicesOrEnd(VexloServer& server);

class CVexloDlg {
public:
    CVexloDlg(std::uint64_t port, bool startAtOnce, RpcSettings settings);
    ~CVexloDlg();
    CVexloDlg(const CVexloDlg&) = delete;
    CVexloDlg& operator=(const CVexloDlg&) = delete;

    // Loads the libraries from the program's folder and creates the services with this console as
    // their window. A failure is shown in a box; Start then does nothing.
    void OnCreate();
    // Shows the status line, sets the receipt lock's time and counter, and starts the server when the
    // start-at-once flag is set.
    void OnInitDialog();
    // The buttons.
    void StartServer();
    void StopServer();
    // Stops a running server and deletes the services; ends the program when a library does not let
    // go in time (DeleteServicesOrEnd).
    void DestroyWindow();

    // Takes commands from inFd (unless the server started at once) until quit, end of input or a
    // signal on signalFd (SIGINT, SIGTERM). Returns the program's exit status: 0, or
    // kCannotListenStatus at once when the server started at once has no services (OnCreate failed)
    // or did not come to listen.
    static constexpr int kCannotListenStatus = 1;
    int Run(int inFd, int signalFd);

private:
    // What a command does; false for quit.
    bool Command(const std::string& line);

    std::uint64_t m_port;
    bool m_startAtOnce;
    RpcSettings m_settings;
    ActivityLog m_log;
    std::unique_ptr<DeviceLibraries> m_libraries;
    std::shared_ptr<VexloServer> m_server;
    std::unique_ptr<VexloRpc> m_rpc;
    std::thread m_serverThread;
    bool m_servicesCreated = false;
    bool m_running = false;
};

}  // namespace dl::vexlo
