/*
 * Keeps a small list of (application, operation) to callback entries behind one mutex. Register
 * and Alias write entries, Take reads one and drops it unless it is persistent, and Remove and
 * Clear drop entries. Every public method locks before searching.
 */
#include "termlib/callback_registry.h"

#include <algorithm>

namespace junomat {

// Linear search returning the first match. It is called only with m_mutex held. Register and Alias
// add an entry only when Find misses, so each pair has at most one entry.
std::vector<CCallbackRegistry::CallbackEntry>::iterator CCallbackRegistry::Find(int appId, int operationId) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const CallbackEntry& e) { return e.appId == appId && e.operationId == operationId; });
}

void CCallbackRegistry::Register(AnyCallback callback, bool persistent, int appId, int operationId) {
    std::lock_guard lock(m_mutex);
    if (auto it = Find(appId, operationId); it != m_entries.end()) {
        it->callback = callback;
        it->persistent = persistent;
        return;
    }
    m_entries.push_back({callback, persistent, appId, operationId});
}

AnyCallback CCallbackRegistry::Take(int appId, int operationId) {
    std::lock_guard lock(m_mutex);
    auto it = Find(appId, operationId);
    if (it == m_entries.end()) return nullptr;
    const AnyCallback callback = it->callback;
    // A persistent entry stays for later messages, while a one-message entry is gone once taken.
    if (!it->persistent) m_entries.erase(it);
    return callback;
}

void CCallbackRegistry::Remove(int appId, int operationId) {
    std::lock_guard lock(m_mutex);
    if (auto it = Find(appId, operationId); it != m_entries.end()) m_entries.erase(it);
}

AnyCallback CCallbackRegistry::Alias(int appId, int operationId, int otherOperationId) {
    std::lock_guard lock(m_mutex);
    auto it = Find(appId, operationId);
    if (it == m_entries.end()) return nullptr;
    // A copy is taken because the push_back below may reallocate the vector and invalidate `it`.
    const CallbackEntry entry = *it;
    // Aliasing an operation to itself changes nothing and only reports whether the entry exists.
    if (otherOperationId == operationId) return entry.callback;
    if (auto other = Find(appId, otherOperationId); other != m_entries.end()) {
        other->callback = entry.callback;
        other->persistent = entry.persistent;
    } else {
        m_entries.push_back({entry.callback, entry.persistent, appId, otherOperationId});
    }
    return entry.callback;
}

void CCallbackRegistry::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

std::size_t CCallbackRegistry::Size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace junomat
