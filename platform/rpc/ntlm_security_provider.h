// NTLMSSP (auth_type 10) for the RPC runtime. A server program enables it so:
//
//   dl::rpc::NtlmSettings ntlm;                         // from the program's own settings
//   ntlm.credentialStore = "/etc/<program>/rpc-accounts";
//   ntlm.minimumLevel = dl::rpc::AuthLevel::Integrity;  // the default
//   ntlm.log = [&](const std::string& line) { activityLog(line); };
//   server.AddSecurityProvider(std::make_shared<dl::rpc::NtlmSecurityProvider>(ntlm));  // throws: do not start
//   iface.minAuthLevel = ntlm.minimumLevel;             // calls below it are refused with access denied
//   server.RegisterInterface(std::move(iface));
//
// Accounts are added with CredentialStore::SetAccount (the rpc_account tool, or the program's own
// command); ReloadCredentials makes a running server see them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rpc/credential_store.h"
#include "platform/rpc/security_provider.h"

namespace dl::rpc {

struct NtlmServerConfig;

struct NtlmSettings {
    std::filesystem::path credentialStore;  // required: see credential_store.h
    // The lowest level the program's interfaces accept (it goes to ServerInterface::minAuthLevel);
    // connect, packet integrity or packet privacy.
    AuthLevel minimumLevel = AuthLevel::Integrity;
    std::string computerName;     // NetBIOS name in the challenge; empty: the host name's first label, upper case
    std::string dnsComputerName;  // empty: the host name
    // Told of every logon and refusal: user names and reasons, never a secret. Called on the server's
    // call threads (one at a time per connection); may be empty.
    std::function<void(const std::string&)> log;
};

class NtlmSecurityProvider final : public SecurityProvider {
public:
    static constexpr std::uint8_t kAuthType = 10;  // RPC_C_AUTHN_WINNT

    // Checks that OpenSSL offers MD4 and RC4 and loads the credential store. Throws crypto::CryptoError
    // or CredentialStoreError, whose texts say what is wrong: the server must not start then.
    explicit NtlmSecurityProvider(NtlmSettings settings);
    ~NtlmSecurityProvider() override;

    std::uint8_t AuthType() const override { return kAuthType; }
    std::unique_ptr<SecurityContext> NewContext() override;

    // Reads the credential store again for the handshakes that start from now on. Throws like the
    // constructor, and the accounts loaded before stay in force then.
    void ReloadCredentials();

private:
    std::filesystem::path m_storePath;
    std::shared_ptr<const NtlmServerConfig> m_config;
    mutable std::mutex m_mutex;
    std::shared_ptr<const CredentialStore> m_store;
};

}  // namespace dl::rpc
