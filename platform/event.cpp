/*
 * Implements Event, a flag guarded by a mutex and a condition variable that resets either manually
 * or automatically, and WakeEvent, an eventfd whose counter Signal raises and Clear empties so
 * that poll sees it as readable.
 */
#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace dl::platform {

void Event::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    // A manual event wakes every waiter because the flag stays set; an auto event wakes one
    // waiter, which clears the flag in Wait.
    if (m_manual) m_cv.notify_all();
    else m_cv.notify_one();
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::Wait(long timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_set; };
    if (timeoutMs < 0) m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return false;
    if (!m_manual) m_set = false;
    return true;
}

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (m_fd >= 0) ::close(m_fd);
}

void WakeEvent::Signal() {
    if (m_fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void WakeEvent::Clear() {
    if (m_fd < 0) return;
    std::uint64_t value = 0;
    // Without EFD_SEMAPHORE, one read returns the whole counter and resets it to 0; on a zero
    // counter the non-blocking read fails and nothing changes.
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &value, sizeof value);
}

}  // namespace dl::platform
