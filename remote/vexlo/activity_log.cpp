#include "remote/vexlo/activity_log.h"

namespace dl::vexlo {

void ActivityLog::Enable() {
    std::lock_guard lock(m_mutex);
    m_enabled = true;
}

void ActivityLog::SetSink(Sink sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

// The sink is called under the lock, so that the console prints the texts in the order they were
// appended.
void ActivityLog::Append(std::string_view text) {
    std::lock_guard lock(m_mutex);
    if (!m_enabled) return;
    if (m_texts.size() == kKeptTexts) m_texts.pop_front();
    m_texts.emplace_back(text);
    if (m_sink) m_sink(Event::Appended, m_texts.back());
}

void ActivityLog::Clear() {
    std::lock_guard lock(m_mutex);
    if (!m_enabled) return;
    m_texts.clear();
    if (m_sink) m_sink(Event::Cleared, {});
}

void ActivityLog::SetStatus(std::string_view text) {
    std::lock_guard lock(m_mutex);
    if (!m_enabled) return;
    m_status = text;
    if (m_sink) m_sink(Event::Status, m_status);
}

std::string ActivityLog::Status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::vector<std::string> ActivityLog::Texts() const {
    std::lock_guard lock(m_mutex);
    return {m_texts.begin(), m_texts.end()};
}

}  // namespace dl::vexlo
