/*
 * Builds the configuration that every NTLM context of one server shares, and hands out contexts.
 * The constructor checks the settings, derives the NetBIOS and DNS names, draws a random decoy
 * hash and loads the credential store, and any throw stops the provider from existing. NewContext
 * and ReloadCredentials share the store pointer under m_mutex, so each context keeps the store it
 * started with while a reload swaps in a new one.
 */
#include "platform/rpc/ntlm_security_provider.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "platform/rpc/ntlm.h"
#include "platform/rpc/ntlm_security_context.h"

namespace dl::rpc {
namespace {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so the name is terminated
    // even when cut; an error or empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::u16string Name(const std::string& text, const char* what) {
    auto wide = ntlm::Utf8ToUtf16(text);
    // A name must convert and be 1 to 255 UTF-16 units long.
    if (!wide || wide->empty() || wide->size() > 255)
        throw std::invalid_argument(std::string("NTLM: unusable ") + what);
    return *wide;
}

}  // namespace

NtlmSecurityProvider::NtlmSecurityProvider(NtlmSettings settings) : m_storePath(std::move(settings.credentialStore)) {
    if (settings.minimumLevel != AuthLevel::Connect && settings.minimumLevel != AuthLevel::Integrity &&
        settings.minimumLevel != AuthLevel::Privacy)
        throw std::invalid_argument("NTLM: the minimum level must be connect, packet integrity or packet privacy");
    if (m_storePath.empty()) throw CredentialStoreError("no credential store is set");
    crypto::EnsureAvailable();

    auto config = std::make_shared<NtlmServerConfig>();
    std::string dns = settings.dnsComputerName.empty() ? HostName() : settings.dnsComputerName;
    std::string netbios = settings.computerName;
    if (netbios.empty()) {
        // The first DNS label, cut to 15 characters; e.g. node.internal gives node, made upper
        // case below.
        netbios = dns.substr(0, dns.find('.')).substr(0, 15);
        if (netbios.empty()) netbios = "LOCALHOST";
    }
    config->computerName = ntlm::Upper(Name(netbios, "computer name"));
    // Only an explicitly set name can exceed 15 here, since a derived one was already cut.
    if (config->computerName.size() > 15)
        throw std::invalid_argument("NTLM: the computer name is longer than 15 characters");
    config->dnsComputerName = Name(dns, "DNS computer name");
    config->log = std::move(settings.log);
    // A random decoy per provider makes the unknown-user check cost a full hash computation
    // without matching any real account.
    crypto::RandomBytes(config->decoyHash.Span());
    m_config = std::move(config);
    // Loaded last, so a store error throws only after the names have been checked.
    m_store = std::make_shared<const CredentialStore>(CredentialStore::Load(m_storePath));
}

NtlmSecurityProvider::~NtlmSecurityProvider() = default;

std::unique_ptr<SecurityContext> NtlmSecurityProvider::NewContext() {
    std::shared_ptr<const CredentialStore> store;
    {
        std::lock_guard lock(m_mutex);
        // Copying the pointer under the lock gives the context its own reference, which outlives
        // any later reload.
        store = m_store;
    }
    return std::make_unique<NtlmSecurityContext>(m_config, std::move(store));
}

void NtlmSecurityProvider::ReloadCredentials() {
    // Loaded outside the lock; if Load throws, m_store is left untouched.
    auto store = std::make_shared<const CredentialStore>(CredentialStore::Load(m_storePath));
    std::lock_guard lock(m_mutex);
    m_store = std::move(store);
}

}  // namespace dl::rpc
