// ProviderRegistry: who serves which ProgID. In-process providers registered by ProgID come
// first; the provider library named in the environment answers for every other ProgID.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/automation/provider_abi.h"
#include "platform/dynlib.h"

namespace dl::platform {

class ProviderRegistry {
public:
    static ProviderRegistry& Instance();

    void Register(const std::string& progId, const DlAutoProvider* provider);
    // The provider for progId, or nullptr.
    const DlAutoProvider* Find(const std::string& progId);

private:
    const DlAutoProvider* LibraryProvider();

    std::mutex m_mutex;
    std::map<std::string, const DlAutoProvider*, std::less<>> m_providers;
    std::once_flag m_libraryLoaded;
    DynLib m_library;
    const DlAutoProvider* m_pLibraryProvider = nullptr;
};

}  // namespace dl::platform
