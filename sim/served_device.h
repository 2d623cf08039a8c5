// A device served on a thread of its own, on a pseudo-terminal or a loopback TCP listener, until Stop
// (or destruction). The simulators of the tests use it to serve themselves; the device must outlive
// the serving.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/line_server.h"

namespace sim {

class ServedDevice {
public:
    ServedDevice() = default;
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;
    ~ServedDevice() { Stop(); }

    // Starts serving; false with the reason in error when the stop pipe cannot be made.
    bool Start(Pty pty, StreamDevice& device, std::string& error, const DelayWait& wait = {},
               const PrintLine& print = {});
    bool Start(TcpListener listener, StreamDevice& device, std::string& error, const DelayWait& wait = {},
               const PrintLine& print = {});
    // Asks the server to stop and waits for it.
    void Stop();

    // False once the server returned by itself (the device hung up the pseudo-terminal).
    bool Running() const { return m_running; }
    const std::string& PtyPath() const { return m_path; }
    int TcpPort() const { return m_listener.fd.Valid() ? m_listener.port : 0; }

private:
    bool MakeStop(std::string& error);

    Pty m_pty;
    TcpListener m_listener;
    std::string m_path;
    UniqueFd m_stopRead;
    UniqueFd m_stopWrite;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

}  // namespace sim
