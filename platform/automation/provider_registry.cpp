#include "platform/automation/provider_registry.h"

#include <cstdlib>

#include "platform/automation/automation.h"
#include "platform/dynlib.h"

namespace dl::platform {

ProviderRegistry& ProviderRegistry::Instance() {
    static ProviderRegistry registry;
    return registry;
}

void ProviderRegistry::Register(const std::string& progId, const DlAutoProvider* provider) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (provider) m_providers[progId] = provider;
    else m_providers.erase(progId);
}

const DlAutoProvider* ProviderRegistry::Find(const std::string& progId) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_providers.find(progId);
        if (it != m_providers.end()) return it->second;
    }
    return LibraryProvider();
}

const DlAutoProvider* ProviderRegistry::LibraryProvider() {
    std::call_once(m_libraryLoaded, [this] {
        const char* path = std::getenv(kAutomationProviderVariable);
        if (!path || !*path) return;
        // Never unloaded: objects of the provider may be released until the process ends, and a
        // call left running after its time-out returns into the provider's code. A library that
        // cannot be loaded, or lacks the entry, serves nothing: creation fails as with no provider.
        DlAutomationProviderEntry entry = nullptr;
        try {
            m_library = DynLib::Open(path, DynLib::Unload::Never);
            m_library.Bind(DL_AUTOMATION_PROVIDER_ENTRY, entry);
        } catch (const DynLibError&) {
            return;
        }
        const DlAutoProvider* provider = entry ? entry() : nullptr;
        if (provider && provider->create) m_pLibraryProvider = provider;
    });
    return m_pLibraryProvider;
}

}  // namespace dl::platform
