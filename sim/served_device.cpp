/*
 * Serves a StreamDevice on a thread of its own until Stop. MakeStop makes a close-on-exec pipe:
 * the serving loop (ServePty or ServeTcp) watches its read end, and Stop writes one byte to the
 * write end and then joins the thread. m_running is set before the thread starts, so Running() is
 * true as soon as Start returns; the thread clears it when the loop returns, whether through Stop
 * or because the loop ended on its own. The device is captured by reference.
 */
#include "sim/served_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

namespace {
// The thread needs a callable it can always call, so an empty print is replaced by a static
// do-nothing one, and the lambda keeps its own copy.
const PrintLine& OrQuiet(const PrintLine& print) {
    static const PrintLine quiet = [](const std::string&) {};
    return print ? print : quiet;
}
}  // namespace

bool ServedDevice::MakeStop(std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    m_stopRead.Reset(fds[0]);
    m_stopWrite.Reset(fds[1]);
    return true;
}

bool ServedDevice::Start(Pty pty, StreamDevice& device, std::string& error, const DelayWait& wait,
                         const PrintLine& print) {
    if (!MakeStop(error)) return false;
    m_path = pty.path;
    m_pty = std::move(pty);
    m_running = true;
    m_thread = std::thread([this, &device, wait, print = OrQuiet(print)] {
        ServePty(m_pty, device, m_stopRead.Get(), print, false, wait);
        m_running = false;
    });
    return true;
}

bool ServedDevice::Start(TcpListener listener, StreamDevice& device, std::string& error, const DelayWait& wait,
                         const PrintLine& print) {
    if (!MakeStop(error)) return false;
    m_listener = std::move(listener);
    m_running = true;
    m_thread = std::thread([this, &device, wait, print = OrQuiet(print)] {
        ServeTcp(m_listener, device, m_stopRead.Get(), print, false, wait);
        m_running = false;
    });
    return true;
}

void ServedDevice::Stop() {
    // A Start that failed, or a Stop that already joined, leaves no joinable thread, so a second
    // Stop (the destructor's, say) returns here.
    if (!m_thread.joinable()) return;
    const char stop = 1;
    // The pipe is ours and open, so the write cannot fail but for a signal; the thread is joined below.
    while (write(m_stopWrite.Get(), &stop, 1) < 0 && errno == EINTR) {}
    m_thread.join();
}

}  // namespace sim
