// The accounts NTLM callers may log on with: a text file, one account a line,
//
//   user:domain:NT hash
//
// the NT hash being the MD4 of the UTF-16LE password in 32 hexadecimal digits (never a password in clear).
// The domain may be empty; names are UTF-8 and compared without regard to case. Lines that are empty or
// start with '#' are ignored. The file must be a regular file (not a symbolic link) owned by the
// service account (the process's effective user) with no permission bits for group or others; a store
// that is not so is refused as a whole. Error texts name the file, the line and the fault, never its
// content.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/crypto.h"

namespace dl::rpc {

class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    struct Account {
        std::string user;  // as written in the store
        std::string domain;
        std::u16string userKey;  // upper case, for look-ups
        std::u16string domainKey;
        crypto::Key16 ntHash;
    };

    CredentialStore() = default;

    // Reads and checks the store; throws CredentialStoreError when the file cannot be read, is not owned
    // by the effective user, is open to group or others, or has a malformed line.
    static CredentialStore Load(const std::filesystem::path& path);

    // Adds the account, or gives the account of the same user and domain this password: computes the NT
    // hash and rewrites the store atomically (a new file with mode 0600 renamed over the old one),
    // keeping the other lines. Creates the store when it does not exist. User: 1 to 256 characters, no
    // ':' or control characters; domain: the same but may be empty; password: 1 to 256 characters.
    // Throws CredentialStoreError (also for an existing store that Load would refuse), or
    // crypto::CryptoError when MD4 is not available.
    static void SetAccount(const std::filesystem::path& path, std::string_view user, std::string_view domain,
                           std::string_view password);

    // The account of user in domain (UTF-16, as NTLM carries them), or null.
    const Account* Find(std::u16string_view user, std::u16string_view domain) const;
    std::size_t Size() const { return m_accounts.size(); }

private:
    std::vector<Account> m_accounts;
};

}  // namespace dl::rpc
