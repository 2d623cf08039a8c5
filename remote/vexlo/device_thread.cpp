/*
 * Runs posted work on one std::thread in the order it was posted. Post queues a task under m_mutex
 * and wakes the loop. Loop takes one task at a time and runs it outside the lock, so more can be
 * posted meanwhile.
 */
#include "remote/vexlo/device_thread.h"

namespace dl::vexlo {

DeviceThread::DeviceThread() : m_thread([this] { Loop(); }) {}

DeviceThread::~DeviceThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void DeviceThread::Post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void DeviceThread::Run(const std::function<void()>& work) {
    // On the device thread itself the work runs at once: posting and waiting would never finish.
    if (OnThread()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    Post([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

bool DeviceThread::Idle() {
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_working;
}

void DeviceThread::Loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            // Cleared before waiting, so Idle answers true only while nothing runs.
            m_working = false;
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Return only once the queue is empty, so the destructor's join waits for everything
            // already posted.
            if (m_queue.empty()) return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
            m_working = true;
        }
        work();
    }
}

}  // namespace dl::vexlo
