// The frames a simulator recorded, numbered from its first one; the oldest go once there are more
// than the limit, the numbering goes on across Clear. Not locked: the simulator holds its own lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace sim {

template <class Frame>
class FrameHistory {
public:
    explicit FrameHistory(std::size_t limit) : m_limit(limit) {}

    void Add(Frame frame) {
        m_frames.push_back(std::move(frame));
        while (m_frames.size() > m_limit) {
            m_frames.pop_front();
            ++m_first;
        }
    }
    std::vector<Frame> All() const { return {m_frames.begin(), m_frames.end()}; }
    void Clear() {
        m_first += m_frames.size();
        m_frames.clear();
    }
    // The number the next frame gets.
    std::uint64_t Count() const { return m_first + m_frames.size(); }
    // The frames from number cursor on that are still kept; cursor moves past them.
    std::vector<Frame> Since(std::uint64_t& cursor) const {
        const std::uint64_t end = Count();
        std::vector<Frame> frames;
        if (cursor < end) {
            const std::uint64_t from = std::max(cursor, m_first) - m_first;
            frames.assign(m_frames.begin() + static_cast<std::ptrdiff_t>(from), m_frames.end());
        }
        cursor = end;
        return frames;
    }
    auto begin() const { return m_frames.begin(); }
    auto end() const { return m_frames.end(); }

private:
    std::size_t m_limit;
    std::deque<Frame> m_frames;
    std::uint64_t m_first = 0;
};

// What a simulator's tests see of its recorded frames, under the simulator's one lock. The simulator
// derives from it, guards all its state with m_mutex, adds to m_frames and notifies m_recorded.
template <class Frame>
class RecordedFrames {
public:
    std::vector<Frame> Frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames.All();
    }
    void ClearFrames() {
        std::lock_guard lock(m_mutex);
        m_frames.Clear();
    }
    std::uint64_t FrameCount() const {
        std::lock_guard lock(m_mutex);
        return m_frames.Count();
    }
    // The kept frames numbered cursor and later; cursor moves to FrameCount().
    std::vector<Frame> FramesSince(std::uint64_t& cursor) const {
        std::lock_guard lock(m_mutex);
        return m_frames.Since(cursor);
    }
    // Waits until FrameCount() reaches count, at most guard (a guard against a hang, never a pause of
    // a test); false when it did not.
    bool WaitForFrames(std::uint64_t count, std::chrono::milliseconds guard) const {
        std::unique_lock lock(m_mutex);
        return m_recorded.wait_for(lock, guard, [&] { return m_frames.Count() >= count; });
    }

protected:
    explicit RecordedFrames(std::size_t limit) : m_frames(limit) {}
    ~RecordedFrames() = default;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;  // a frame was recorded
    FrameHistory<Frame> m_frames;
};

}  // namespace sim
