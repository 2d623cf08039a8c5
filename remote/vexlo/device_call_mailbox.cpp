/*
 * Hands one device call at a time from an RPC thread to the device thread. PostDeviceCall takes
 * the single DeviceCall under m_mutex, fills it, numbers it, posts Execute and waits on
 * m_finished. Execute runs the executor and stores the result under the current call number.
 * m_free is set while no procedure holds the mailbox; m_finished is set when the call ends or the
 * mailbox closes.
 */
#include "remote/vexlo/device_call_mailbox.h"

#include <poll.h>

#include <algorithm>
#include <climits>

#include "platform/clock.h"
#include "remote/vexlo/device_thread.h"

namespace dl::vexlo {

bool WaitOnClock(platform::WakeEvent& event, long timeoutMs, const std::function<bool()>& ready) {
    platform::Clock& clock = platform::CurrentClock();
    const std::uint64_t start = clock.NowMs();
    for (;;) {
        if (ready()) return true;
        const std::uint64_t elapsed = clock.NowMs() - start;
        // Once the time is up, ready() is asked once more, so a state reached during the last poll
        // still counts.
        if (elapsed >= static_cast<std::uint64_t>(timeoutMs)) return ready();
        pollfd fd{event.Fd(), POLLIN, 0};
        // poll takes an int timeout, so the remaining milliseconds are capped at INT_MAX.
        clock.Poll(&fd, 1, static_cast<int>(std::min<std::uint64_t>(timeoutMs - elapsed, INT_MAX)));
    }
}

DeviceCallMailbox::DeviceCallMailbox(DeviceThread& thread, Executor executor)
    : m_thread(thread), m_executor(std::move(executor)), m_call(std::make_unique<DeviceCall>()) {
    m_free.Signal();
}

DeviceCallMailbox::~DeviceCallMailbox() = default;

void DeviceCallMailbox::Free() {
    m_taken = false;
    m_abandoned = false;
    m_free.Signal();
}

int DeviceCallMailbox::PostDeviceCall(int code, const std::function<void(DeviceCall& call)>& fill) {
    bool taken = false;
    WaitOnClock(m_free, kWaitMs, [this, &taken] {
        std::lock_guard lock(m_mutex);
        if (m_closed) return true;
        if (m_taken) return false;
        // On a closed mailbox the lambda returns true but taken stays false, so the procedure
        // returns 0.
        m_taken = taken = true;
        m_free.Clear();
        return true;
    });
    if (!taken) return 0;

    int number = 0;
    try {
        fill(*m_call);
        m_call->code = code;
    } catch (...) {
        std::lock_guard lock(m_mutex);
        // Freed here so that a throwing fill does not leave the next procedure waiting kWaitMs for
        // nothing.
        Free();
        throw;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            Free();
            return 0;
        }
        m_busy = true;
        number = ++m_callNumber;
        m_finished.Clear();
    }
    m_thread.Post([this] { Execute(); });

    // The number check keeps a result from being taken unless it was stored for this very call.
    auto finished = [this, number] { return !m_busy && m_resultCall == number; };
    WaitOnClock(m_finished, kWaitMs, [&] {
        std::lock_guard lock(m_mutex);
        return finished() || m_closed;
    });
    std::lock_guard lock(m_mutex);
    if (!finished()) {
        // m_taken stays true, so no procedure can overwrite m_call while the device thread still
        // reads it.
        m_abandoned = true;  // the device thread frees the mailbox when it is done
        return 0;
    }
    const int result = m_result;
    Free();
    return result;
}

void DeviceCallMailbox::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_free.Signal();
    m_finished.Signal();
}

void DeviceCallMailbox::Execute() {
    int result = 0;
    try {
        result = m_executor(*m_call);
    } catch (...) {
        // A throwing executor counts as a failed call, and the mailbox is still finished or freed
        // below.
        result = 0;
    }
    std::lock_guard lock(m_mutex);
    m_result = result;
    m_resultCall = m_callNumber;
    m_busy = false;
    if (m_abandoned) {
        Free();
    } else {
        m_finished.Signal();
    }
}

}  // namespace dl::vexlo
