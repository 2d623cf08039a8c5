// The simulated Combo printer served by the line server on a pseudo-terminal or on a loopback
// socket, in a thread of its own, as devsim serves it. Its answers can be held at a gate (the line's
// reply delay passes only when the test opens it), so that a slow answer takes no real time.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "sim/line_server.h"
#include "sim/posnet-combo/combo_simulator.h"

// Opened: replies pass at once. Closed: a reply with a delay waits until it opens (or serving stops).
class Gate {
public:
    Gate() : m_open(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { Open(); }
    void Open() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_open.Get(), &one, sizeof one);
    }
    void Close() {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = read(m_open.Get(), &value, sizeof value);
    }
    // The line server's DelayWait.
    bool Pass(int stopFd) const {
        pollfd p[2] = {{stopFd, POLLIN, 0}, {m_open.Get(), POLLIN, 0}};
        while (poll(p, 2, -1) < 0) {}
        return !(p[0].revents & POLLIN);
    }

private:
    dl::UniqueFd m_open;
};

class ServedCombo : public sim::StreamDevice {
public:
    sim::ComboSimulator printer;
    Gate gate;

    ~ServedCombo() override { Stop(); }

    // On a pseudo-terminal that COM port comPort names (FPRN_COM<n>).
    bool StartPty(int comPort) {
        std::string error;
        m_pty = sim::OpenPty(error);
        if (!m_pty) return false;
        m_path = m_pty->path;
        m_com = "FPRN_COM" + std::to_string(comPort);
        setenv(m_com.c_str(), m_path.c_str(), 1);
        m_thread = std::thread([this] { sim::ServePty(*m_pty, *this, m_stop.Get(), Quiet, false, Wait()); });
        return true;
    }
    // On a loopback address of its own, any free port.
    bool StartTcp(std::uint32_t address) {
        std::string error;
        auto listener = sim::ListenLoopback(0, error, address);
        if (!listener) return false;
        m_port = listener->port;
        m_listener = std::make_unique<sim::TcpListener>(std::move(*listener));
        m_thread = std::thread([this] { sim::ServeTcp(*m_listener, *this, m_stop.Get(), Quiet, false, Wait()); });
        return true;
    }
    void Stop() {
        if (!m_thread.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_stop.Get(), &one, sizeof one);
        m_thread.join();
        m_listener.reset();  // a stopped printer takes no connection either
        if (!m_com.empty()) unsetenv(m_com.c_str());
    }

    const std::string& Path() const { return m_path; }
    int Port() const { return m_port; }

    std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& in) override { return printer.Feed(in); }
    sim::LineFaults* Faults() override { return &printer.Line(); }
    void LineReset() override { printer.ResetLine(); }
    std::vector<std::string> TakeReport() override { return {}; }

private:
    static void Quiet(const std::string&) {}
    sim::DelayWait Wait() {
        return [this](std::chrono::milliseconds, int stopFd) { return gate.Pass(stopFd); };
    }

    dl::UniqueFd m_stop{eventfd(0, EFD_CLOEXEC)};
    std::optional<sim::Pty> m_pty;
    std::unique_ptr<sim::TcpListener> m_listener;
    std::string m_path;
    std::string m_com;
    int m_port = 0;
    std::thread m_thread;
};
