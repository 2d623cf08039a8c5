/*
 * ProgressRecorder::Callback carries no user pointer, so it finds its recorder through g_current,
 * which each constructor sets and each destructor clears. The recorder built last receives the
 * notices, and notices that come while none exists are dropped. Notices are appended under the
 * recorder's mutex, and Codes, Texts and Count work on the copy that Notices returns.
 */
#include "tests/support/progress_recorder.h"

#include <atomic>

namespace {
std::atomic<ProgressRecorder*> g_current{nullptr};
}

ProgressRecorder::ProgressRecorder() { g_current = this; }
ProgressRecorder::~ProgressRecorder() { g_current = nullptr; }

void ProgressRecorder::Callback(int code, const char* text, int percent, int error) {
    ProgressRecorder* r = g_current.load();
    if (!r) return;
    std::lock_guard lock(r->m_mutex);
    // A null text is stored as an empty string.
    r->m_notices.push_back({code, text ? text : "", percent, error, std::this_thread::get_id()});
}

std::vector<Notice> ProgressRecorder::Notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
}

std::vector<int> ProgressRecorder::Codes() const {
    std::vector<int> codes;
    for (const Notice& n : Notices()) codes.push_back(n.code);
    return codes;
}

void ProgressRecorder::Clear() {
    std::lock_guard lock(m_mutex);
    m_notices.clear();
}

std::vector<std::string> ProgressRecorder::Texts(int code) const {
    std::vector<std::string> out;
    for (const Notice& n : Notices())
        if (n.code == code) out.push_back(n.text);
    return out;
}

std::size_t ProgressRecorder::Count(int code, const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& t : Texts(code)) n += t == text;
    return n;
}
