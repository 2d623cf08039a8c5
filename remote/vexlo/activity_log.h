// The server's status line and activity log. Texts are Windows-1250, as the procedures compose them
// (a client's module name and a library's error text go in as they came). Every appended text and
// every new status line is also handed to a sink (the console prints them) as it happens. Any thread
// may append.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dl::vexlo {

class ActivityLog {
public:
    enum class Event { Appended, Cleared, Status };
    using Sink = std::function<void(Event event, const std::string& text)>;

    // The log keeps at most this many of its latest texts: a client polling a job adds one text per
    // call, and nothing else would bound it between two receipts.
    static constexpr std::size_t kKeptTexts = 2000;

    // Until Enable, appends and status lines are dropped, as requests to a window not yet made are.
    void Enable();
    void SetSink(Sink sink);

    // Adds a text at the end of the log.
    void Append(std::string_view text);
    // Empties the log.
    void Clear();
    void SetStatus(std::string_view text);

    std::string Status() const;
    // The texts appended since the log was last emptied (the latest kKeptTexts of them).
    std::vector<std::string> Texts() const;

private:
    mutable std::mutex m_mutex;
    bool m_enabled = false;
    Sink m_sink;
    std::deque<std::string> m_texts;
    std::string m_status;
};

}  // namespace dl::vexlo
