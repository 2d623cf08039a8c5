// The thread every device call runs on, in the place of a program's window thread: the libraries
// open their device links on the thread that calls a job export, so the services are created, every
// job is started and the services are deleted on this one thread. It runs posted work in order,
// one task at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dl::vexlo {

class DeviceThread {
public:
    DeviceThread();
    // Runs what was posted before, then ends the thread.
    ~DeviceThread();
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // Queues work and returns at once.
    void Post(std::function<void()> work);
    // Queues work and waits until it has run.
    void Run(const std::function<void()>& work);
    bool OnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // Nothing queued and nothing running: the thread will deliver nothing until more is posted.
    bool Idle();

private:
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    bool m_working = false;
    std::thread m_thread;
};

}  // namespace dl::vexlo
