#include "remote/vexlo/vexlo_dlg.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "core/cp1250_literal.h"
#include "platform/code_page.h"
#include "platform/ui.h"
#include "remote/vexlo/command_line.h"

namespace dl::vexlo {

using namespace dl::literals;

namespace {

constexpr auto& kClosed = "Połączenie zamknięte"_w1250;
constexpr auto& kOpened = "Połączenie otwarte -> "_w1250;

void Print(const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

// The console's view of the log: each text on a line of its own, the status line after "Status : ".
void PrintLogEvent(ActivityLog::Event event, const std::string& text) {
    switch (event) {
        case ActivityLog::Event::Appended: {
            std::string line = ConsoleText(text);
            if (line.empty() || line.back() != '\n') line += '\n';
            Print(line);
            break;
        }
        case ActivityLog::Event::Status: Print("Status : " + ConsoleText(text) + "\n"); break;
        case ActivityLog::Event::Cleared: break;
    }
}

}  // namespace

std::string ConsoleText(const std::string& cp1250) {
    std::string text = platform::Cp1250ToUtf8(cp1250);
    for (char& c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) c = '?';
    return text;
}

void DeleteServicesOrEnd(VexloServer& server) {
    const std::string stuck = server.DeleteServices();
    if (stuck.empty()) return;
    std::fprintf(stderr, "vexlo: %s did not return at shutdown; ending without it\n", stuck.c_str());
    std::fflush(nullptr);
    ::_exit(0);
}

CVexloDlg::CVexloDlg(std::uint64_t port, bool startAtOnce, RpcSettings settings)
    : m_port(port == 0 ? CommandLine::kDefaultPort : port),
      m_startAtOnce(startAtOnce),
      m_settings(std::move(settings)) {
    m_log.SetSink(&PrintLogEvent);
}

CVexloDlg::~CVexloDlg() { DestroyWindow(); }

void CVexloDlg::OnCreate() {
    m_servicesCreated = false;
    m_running = false;
    try {
        m_libraries = DeviceLibraries::Load(ProgramFolder());
        m_server = std::make_shared<VexloServer>(m_libraries->Exports(), m_log);
        m_servicesCreated = m_server->CreateServices(this);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexlo: %s\n", e.what());
    }
    if (!m_servicesCreated) {
        platform::MessageBoxRequest box;
        box.text = "Błąd instalacji połączenia"_w1250.view();
        box.caption = "Stelvo Orvel";
        platform::ShowMessageBox(box);
        return;
    }
    m_rpc = std::make_unique<VexloRpc>(m_server, m_settings);
    m_server->SetStopServer([this] { m_rpc->R_StopServer(); });
}

void CVexloDlg::OnInitDialog() {
    m_log.Enable();
    m_log.SetStatus(kClosed);
    if (m_server) m_server->InitReceiptLock();
    if (m_startAtOnce) StartServer();
}

void CVexloDlg::StartServer() {
    if (!m_servicesCreated || m_running) return;
    if (m_serverThread.joinable()) m_serverThread.join();
    const std::string endpoint = std::to_string(m_port);
    m_rpc->ExpectStart();
    try {
        m_serverThread = std::thread([this, endpoint] {
            m_server->ClearReceiptFlags();
            m_rpc->StartRpcServer(endpoint);
        });
    } catch (const std::exception&) {
        m_rpc->CancelStart();
        return;  // no thread: the server stays stopped
    }
    m_running = true;
    m_log.SetStatus(std::string(kOpened.view()) + endpoint);
    m_log.Clear();
}

void CVexloDlg::StopServer() {
    if (!m_running) return;
    m_rpc->R_StopServer();
    if (m_serverThread.joinable()) m_serverThread.join();
    m_running = false;
    m_log.SetStatus(kClosed);
}

void CVexloDlg::DestroyWindow() {
    if (m_running) {
        m_rpc->R_StopServer();
        m_running = false;
    }
    // The calls in progress are waited for below: none of them waits for the device thread any more.
    if (m_servicesCreated) m_server->StopDeviceCalls();
    if (m_serverThread.joinable()) m_serverThread.join();
    if (m_servicesCreated) {
        m_servicesCreated = false;
        DeleteServicesOrEnd(*m_server);
    }
}

bool CVexloDlg::Command(const std::string& line) {
    std::string word;
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r') word += c;
    if (word.empty()) return true;
    if (word == "start") StartServer();
    else if (word == "stop") StopServer();
    else if (word == "status") PrintLogEvent(ActivityLog::Event::Status, m_log.Status());
    else if (word == "quit") return false;
    else Print("start | stop | status | quit\n");
    return true;
}

int CVexloDlg::Run(int inFd, int signalFd) {
    // Started at once, a server without its services (a library that did not load or lacks an export,
    // named on standard error, or a creation that failed) can serve nobody: it ends with a failure
    // instead of waiting for a signal.
    if (m_startAtOnce && !m_servicesCreated) return kCannotListenStatus;
    // Started at once (as a service), a server that cannot listen (its address is not on this
    // machine, its port is taken) ends the program with a failure, for the service manager to start
    // it again; left running, it would look healthy and serve nobody. The operator's console keeps
    // running and shows the error instead.
    if (m_startAtOnce && m_running && m_rpc->WaitUntilListening() == 0) {
        // The server thread has returned after the failed step (shown in its box): nothing to stop.
        if (m_serverThread.joinable()) m_serverThread.join();
        m_running = false;
        m_log.SetStatus(kClosed);
        return kCannotListenStatus;
    }
    bool reading = !m_startAtOnce && inFd >= 0;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {reading ? inFd : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            [[maybe_unused]] const ssize_t n = ::read(signalFd, &info, sizeof info);
            return 0;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[256];
            const ssize_t n = ::read(inFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                reading = false;  // no more commands: the console stays until a signal ends it
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (!Command(line)) return 0;
            }
            if (pending.size() > 4096) pending.clear();
        }
    }
}

}  // namespace dl::vexlo
