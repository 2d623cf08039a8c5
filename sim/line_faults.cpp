/*
 * Holds the fault settings for one line under a single mutex. The device calls Pass on each
 * answer, while the line server reads the delay, chatter and hang-up state. Pass applies the
 * faults in a fixed order: a due drop first, then silence, then the replacement, then the garbage,
 * then counting toward the next drop.
 */
#include "sim/line_faults.h"

#include <utility>

namespace sim {

LineFaults::Bytes LineFaults::Pass(Bytes answer) {
    std::lock_guard lock(m_mutex);
    // A drop that has come due fires even on a silent line or an empty answer; m_hangUp then stays
    // set until TakeHangUp consumes it.
    if (m_dropAfter && *m_dropAfter == 0) {
        // The line is gone before the device could answer.
        m_dropAfter.reset();
        m_hangUp = true;
        return {};
    }
    // Returning here leaves the garbage, the replacement and the drop count untouched.
    if (m_silent || answer.empty()) return {};
    if (m_replacement) answer = std::exchange(m_replacement, std::nullopt).value();
    if (!m_garbage.empty()) answer.insert(answer.begin(), m_garbage.begin(), m_garbage.end());
    m_garbage.clear();
    // For example, after DropLine(2) two answers pass (the count goes 2 to 1 to 0), and the third
    // host message hangs up.
    if (m_dropAfter) --*m_dropAfter;
    return answer;
}

void LineFaults::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

bool LineFaults::Silent() const {
    std::lock_guard lock(m_mutex);
    return m_silent;
}

void LineFaults::QueueGarbage(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    m_garbage.insert(m_garbage.end(), bytes.begin(), bytes.end());
}

void LineFaults::ReplaceNextAnswer(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    m_replacement = bytes;
}

void LineFaults::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_replyDelay = delay;
}

std::chrono::milliseconds LineFaults::ReplyDelay() const {
    std::lock_guard lock(m_mutex);
    return m_replyDelay;
}

void LineFaults::SetChatter(std::size_t burst, std::chrono::milliseconds interval, std::function<bool()> talking) {
    std::lock_guard lock(m_mutex);
    // A zero or negative interval becomes 1 ms, so the server's periodic check always has some
    // wait between looks.
    m_chatter = Chatter{burst, interval.count() > 0 ? interval : std::chrono::milliseconds(1)};
    m_talking = std::move(talking);
}

bool LineFaults::TalksNow() const {
    std::lock_guard lock(m_mutex);
    return !m_talking || m_talking();
}

LineFaults::Chatter LineFaults::Chattering() const {
    std::lock_guard lock(m_mutex);
    return m_chatter;
}

std::size_t LineFaults::ChatterSent() const {
    std::lock_guard lock(m_mutex);
    return m_chatterSent;
}

void LineFaults::CountChatter(std::size_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_chatterSent += bytes;
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    m_chatterTaken.notify_all();
}

bool LineFaults::WaitForChatter(std::size_t bytes, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_chatterTaken.wait_for(lock, limit, [&] { return m_chatterSent >= bytes; });
}

void LineFaults::DropLine(std::size_t answersFirst) {
    std::lock_guard lock(m_mutex);
    m_dropAfter = answersFirst;
}

bool LineFaults::TakeHangUp() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_hangUp, false);
}

// m_chatterSent is kept, so WaitForChatter counts stay cumulative across Clear.
void LineFaults::Clear() {
    std::lock_guard lock(m_mutex);
    m_silent = false;
    m_garbage.clear();
    m_replacement.reset();
    m_replyDelay = std::chrono::milliseconds(0);
    m_chatter = Chatter{};
    m_talking = nullptr;
    m_dropAfter.reset();
    m_hangUp = false;
}

}  // namespace sim
