/*
 * Keeps interfaces in a vector and providers in a map keyed by auth type under one shared_mutex,
 * taken exclusively by changes and shared by lookups; association group numbers come from an
 * atomic counter outside the lock.
 */
#include "platform/rpc/registry.h"

#include <algorithm>

namespace dl::rpc {

Status Registry::Register(ServerInterface iface) {
    std::unique_lock lock(m_mutex);
    // The minor version is not compared, so registering 1.2 after 1.0 of the same UUID gives
    // AlreadyRegistered.
    const auto same = [&](const auto& i) { return i->id.uuid == iface.id.uuid && i->id.major == iface.id.major; };
    if (std::any_of(m_interfaces.begin(), m_interfaces.end(), same)) return Status::AlreadyRegistered;
    m_interfaces.push_back(std::make_shared<const ServerInterface>(std::move(iface)));
    return Status::Ok;
}

Status Registry::Unregister(const SyntaxId& id) {
    std::unique_lock lock(m_mutex);
    const auto it = std::find_if(m_interfaces.begin(), m_interfaces.end(), [&](const auto& i) { return i->id == id; });
    if (it == m_interfaces.end()) return Status::UnknownInterface;
    m_interfaces.erase(it);
    return Status::Ok;
}

void Registry::UnregisterAll() {
    std::unique_lock lock(m_mutex);
    m_interfaces.clear();
}

std::shared_ptr<const ServerInterface> Registry::Find(const SyntaxId& id) const {
    std::shared_lock lock(m_mutex);
    for (const auto& i : m_interfaces) {
        // The first interface with the same UUID and major version whose minor is at least the one
        // asked wins: a registered 1.3 serves a bind of 1.1 but not of 1.4.
        if (i->id.uuid == id.uuid && i->id.major == id.major && id.minor <= i->id.minor) return i;
    }
    return nullptr;
}

void Registry::AddSecurityProvider(std::shared_ptr<SecurityProvider> provider) {
    if (!provider) return;
    std::unique_lock lock(m_mutex);
    m_providers[provider->AuthType()] = std::move(provider);
}

std::shared_ptr<SecurityProvider> Registry::FindSecurityProvider(std::uint8_t authType) const {
    std::shared_lock lock(m_mutex);
    const auto it = m_providers.find(authType);
    return it == m_providers.end() ? nullptr : it->second;
}

std::uint32_t Registry::NewAssocGroup() {
    std::uint32_t group = m_nextGroup.fetch_add(1);
    // After wrapping past the largest value the counter yields 0 once; taking the next number
    // keeps 0 out.
    if (group == 0) group = m_nextGroup.fetch_add(1);
    return group;
}

}  // namespace dl::rpc
