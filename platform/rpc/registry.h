// What every connection of a server consults: the registered interfaces, the security providers and
// the association group numbers. Safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/rpc/security_provider.h"
#include "platform/rpc/server_interface.h"
#include "platform/rpc/status.h"

namespace dl::rpc {

class Registry {
public:
    Status Register(ServerInterface iface);
    Status Unregister(const SyntaxId& id);  // the exact identifier and version registered
    void UnregisterAll();
    // The interface that serves a client binding `id` (see ServerInterface), or null. Calls in progress
    // keep their interface alive after it is unregistered.
    std::shared_ptr<const ServerInterface> Find(const SyntaxId& id) const;

    // Replaces the provider of the same auth type.
    void AddSecurityProvider(std::shared_ptr<SecurityProvider> provider);
    std::shared_ptr<SecurityProvider> FindSecurityProvider(std::uint8_t authType) const;

    // A fresh association group number (never 0).
    std::uint32_t NewAssocGroup();

private:
    mutable std::shared_mutex m_mutex;
    std::vector<std::shared_ptr<const ServerInterface>> m_interfaces;
    std::map<std::uint8_t, std::shared_ptr<SecurityProvider>> m_providers;
    std::atomic<std::uint32_t> m_nextGroup{0x1000};
};

}  // namespace dl::rpc
