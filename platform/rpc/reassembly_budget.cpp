/*
 * Keeps one shared tally of reassembly bytes per holder under a single mutex: Reserve grows a
 * holder's share, evicting the largest other holders one by one until the new bytes fit, and
 * Release drops a holder's whole share.
 */
#include "platform/rpc/reassembly_budget.h"

namespace dl::rpc {

bool ReassemblyBudget::Reserve(std::uint64_t holder, std::size_t bytes, std::vector<std::uint64_t>& evicted) {
    if (bytes == 0) return true;
    std::lock_guard lock(m_mutex);
    const auto own = m_held.find(holder);
    const std::size_t ownHeld = own == m_held.end() ? 0 : own->second;
    while (m_used + bytes > m_limit) {
        // The largest other reassembly, unless the asker's own (with the new bytes) is larger.
        auto largest = m_held.end();
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if (it->first != holder && (largest == m_held.end() || it->second > largest->second)) largest = it;
        // Ties go against the asker: holding 10 and asking for 6 while another holds 16, 16 >= 16
        // refuses. Holders already evicted in earlier rounds of this loop stay evicted when it
        // then refuses.
        if (largest == m_held.end() || ownHeld + bytes >= largest->second) return false;
        m_used -= largest->second;
        evicted.push_back(largest->first);
        m_held.erase(largest);
    }
    m_held[holder] = ownHeld + bytes;
    m_used += bytes;
    return true;
}

void ReassemblyBudget::Release(std::uint64_t holder) {
    std::lock_guard lock(m_mutex);
    const auto it = m_held.find(holder);
    if (it == m_held.end()) return;
    m_used -= it->second;
    m_held.erase(it);
}

std::size_t ReassemblyBudget::Used() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

}  // namespace dl::rpc
