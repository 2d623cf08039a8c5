/*
 * Reads and rewrites the account file behind CredentialStore. Load opens the file through
 * OpenChecked, copies it into a wiped buffer with ReadAll, and has Parse turn each account line
 * into an Account. SetAccount runs the same three steps on an existing file, rebuilds its text
 * line by line while replacing or appending one account, and hands the result to
 * ReplaceAtomically. Parse also records every line as it stands, so a rewrite keeps comments,
 * blank lines and their order. Buffers that held hashes or a password are wiped before they are
 * freed, and every fault is thrown as CredentialStoreError naming the file.
 */
#include "platform/rpc/credential_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/rpc/ntlm.h"
#include "platform/unique_fd.h"

namespace dl::rpc {
namespace {

// The size is checked twice: against what fstat reports and again while reading, because the file
// can grow in between.
constexpr std::size_t kMaxStoreSize = 1024 * 1024;
// Lengths are counted after conversion, so a character outside the Basic Multilingual Plane takes
// two units: 200 such characters make 400 units and are refused.
constexpr std::size_t kMaxNameLength = 256;      // UTF-16 code units
constexpr std::size_t kMaxPasswordLength = 256;  // UTF-16 code units
// Written only when the store is new or holds no lines at all, ahead of the first account.
constexpr std::string_view kNewStoreHeader =
    "# Accounts of the RPC server: user:domain:NT hash (MD4 of the UTF-16LE password, in hex).\n"
    "# Written by rpc_account; owned by the service account, mode 0600.\n";

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
    throw CredentialStoreError("credential store " + path.string() + ": " + what);
}

std::string Errno() { return std::strerror(errno); }

// Keeps only the permission bits: a regular file's st_mode of 0100644 becomes "0644". Four octal
// digits and the terminator fit in the buffer.
std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// A string holding secrets (the hex hashes of a store), wiped when it ends.
struct WipedString {
    std::string text;
    WipedString() = default;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { crypto::Cleanse(text.data(), text.size()); }
};

// Wipes the text of a converted password when it ends.
struct WipeText {
    // Holds a reference, so the wipe reaches the optional that SetAccount keeps. An empty
    // optional, left by invalid UTF-8, has nothing to wipe.
    std::optional<std::u16string>& text;
    explicit WipeText(std::optional<std::u16string>& t) : text(t) {}
    WipeText(const WipeText&) = delete;
    WipeText& operator=(const WipeText&) = delete;
    ~WipeText() {
        if (text) crypto::Cleanse(text->data(), text->size() * sizeof(char16_t));
    }
};

// Opens the store for reading after checking what it is, who owns it and who else may read it. With
// mayBeMissing, a store that does not exist gives an invalid descriptor.
UniqueFd OpenChecked(const std::filesystem::path& path, bool mayBeMissing) {
    // O_NOFOLLOW makes opening a symbolic link fail with ELOOP. O_NONBLOCK keeps a FIFO from
    // blocking the open, and fstat then refuses it as not regular.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        // Only SetAccount passes mayBeMissing, so that it can create the store; it recognises this
        // case by the invalid descriptor.
        if (errno == ENOENT && mayBeMissing) return fd;
        if (errno == ELOOP) Fail(path, "is a symbolic link; name the file itself");
        Fail(path, "cannot be opened: " + Errno());
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) Fail(path, "cannot be examined: " + Errno());
    if (!S_ISREG(st.st_mode)) Fail(path, "is not a regular file");
    // The owner must be the effective user, the account the process runs as, not the real user.
    const uid_t owner = ::geteuid();
    if (st.st_uid != owner)
        Fail(path, "is owned by uid " + std::to_string(st.st_uid) + ", not by the service account (uid " +
                       std::to_string(owner) + "); give it to that account");
    // Any bit for group or others fails: 0640 and 0604 are refused, while 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        Fail(path, "is open to group or others (mode " + Octal(st.st_mode) + "); allow only its owner (chmod 600)");
    if (static_cast<std::size_t>(st.st_size) > kMaxStoreSize) Fail(path, "is larger than 1 MiB");
    return fd;
}

// The whole file, in a buffer that wipes what it held as it grows and when it ends.
void ReadAll(const std::filesystem::path& path, const UniqueFd& fd, crypto::SecretBuffer& out) {
    std::uint8_t buffer[4096];
    // Wipes the stack buffer on every exit, including a throw from Fail inside the loop. Its size
    // must stay that of buffer.
    struct WipeBuffer {
        std::uint8_t* bytes;
        ~WipeBuffer() { crypto::Cleanse(bytes, 4096); }
    } wipe{buffer};
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(path, "cannot be read: " + Errno());
        }
        out.Append(std::span(buffer, static_cast<std::size_t>(n)));
        // Counted over the bytes actually read, so a file that grew after the fstat check is still
        // stopped once it passes 1 MiB.
        if (out.size() > kMaxStoreSize) Fail(path, "is larger than 1 MiB");
    }
}

// Returns a view into the buffer, valid only while the buffer lives and is not appended to. Load
// and SetAccount parse it before anything else touches the buffer.
std::string_view Text(const crypto::SecretBuffer& buffer) {
    return {reinterpret_cast<const char*>(buffer.Span().data()), buffer.size()};
}

// Why a name cannot be used, or nothing when it can.
std::optional<std::string> NameFault(std::string_view name, bool mayBeEmpty, std::u16string& key) {
    // An empty domain passes with key left as the caller had it, empty in every caller, so it
    // matches only another empty domain.
    if (name.empty()) {
        if (mayBeEmpty) return std::nullopt;
        return "is empty";
    }
    const auto wide = ntlm::Utf8ToUtf16(name);
    if (!wide) return "is not valid UTF-8";
    if (wide->size() > kMaxNameLength) return "is longer than 256 characters";
    for (const char16_t c : *wide)
        if (c < 0x20 || c == 0x7F || c == u':') return "contains ':' or a control character";
    // Spaces are allowed only inside a name: " bob" and "bob " fail, "b ob" passes.
    if (wide->front() == u' ' || wide->back() == u' ') return "starts or ends with a space";
    // The key is written only for a valid name. Find, the duplicate check and SetAccount all
    // compare keys, so "Bob" and "BOB" are one account.
    key = ntlm::Upper(*wide);
    return std::nullopt;
}

// Returns -1 for a non-digit. Parse checks every character before combining any, so -1 never
// reaches a shift.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Line {
    // Kept with its carriage return if it had one, so a rewrite writes such a line back unchanged
    // apart from the newline.
    std::string_view text;  // into the store's text
    // Set only for lines that became accounts. The n-th such line belongs to accounts[n], and
    // SetAccount relies on this.
    bool account = false;
};

// Parses the store's text into accounts and the lines as they are (for a rewrite).
void Parse(const std::filesystem::path& path, std::string_view text, std::vector<CredentialStore::Account>& accounts,
           std::vector<Line>& lines) {
    // The line number of each account, kept parallel to accounts, for the message about a repeated
    // account.
    std::vector<std::size_t> accountLines;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Without a final newline, find gives npos and the last line runs to the end. at then
        // passes the size and the loop ends, so a trailing newline adds no empty line.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // Recorded before the carriage return is cut and before any check, so comments and blank
        // lines are kept too.
        lines.push_back({line, false});
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A blank line holds only spaces and tabs, and this first test also keeps front() off an
        // empty line. A '#' must be the first character: "  # note" is parsed as an account and
        // refused.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;

        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        // Demands exactly two colons: "bob:dom:hash" passes, while "bob:hash" and "bob:dom:x:y"
        // fail.
        if (second == std::string_view::npos || line.find(':', second + 1) != std::string_view::npos)
            Fail(path, where + "not of the form user:domain:NT hash");
        CredentialStore::Account account;
        account.user = std::string(line.substr(0, first));
        account.domain = std::string(line.substr(first + 1, second - first - 1));
        if (const auto fault = NameFault(account.user, false, account.userKey))
            Fail(path, where + "the user name " + *fault);
        if (const auto fault = NameFault(account.domain, true, account.domainKey))
            Fail(path, where + "the domain name " + *fault);
        const std::string_view hex = line.substr(second + 1);
        if (hex.size() != 2 * account.ntHash.size() ||
            !std::all_of(hex.begin(), hex.end(), [](char c) { return HexDigit(c) >= 0; }))
            Fail(path, where + "the NT hash is not 32 hexadecimal digits");
        for (std::size_t i = 0; i < account.ntHash.size(); ++i)
            account.ntHash[i] = static_cast<std::uint8_t>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i].userKey == account.userKey && accounts[i].domainKey == account.domainKey)
                Fail(path, where + "repeats the account of line " + std::to_string(accountLines[i]));
        accounts.push_back(std::move(account));
        accountLines.push_back(number);
        // Marked only after every check has passed; a failing line throws first, so the flags and
        // accounts stay in step.
        lines.back().account = true;
    }
}

// Writes text to a new file beside path (mode 0600) and renames it over path.
void ReplaceAtomically(const std::filesystem::path& path, std::string_view text) {
    // The new file goes in the store's own directory, so rename stays within one file system. A
    // bare file name means the current directory.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Builds a hidden name beside the store. mkostemp replaces the six X with a unique suffix and
    // creates the file exclusively.
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) Fail(path, "cannot create a new file in " + dir.string() + ": " + Errno());
    bool done = false;
    // Removes the new file on every failure before the rename. It holds references, so temp and
    // done must be declared before it.
    struct Cleanup {
        const std::string& name;
        const bool& done;
        ~Cleanup() {
            if (!done) ::unlink(name.c_str());
        }
    } cleanup{temp, done};
    // Sets 0600 on the descriptor itself, whatever mode the file was created with, before any hash
    // is written to it.
    if (::fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0) Fail(path, "cannot set mode 0600: " + Errno());
    // write may take fewer bytes than asked; the loop continues from where it stopped and retries
    // after EINTR.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd.Get(), text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(path, "cannot write the new file: " + Errno());
        }
        at += static_cast<std::size_t>(n);
    }
    // The contents reach the disk before the rename, so after a crash the store's name holds
    // either the old text or the whole new one.
    if (::fsync(fd.Get()) != 0) Fail(path, "cannot write the new file: " + Errno());
    fd.Reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) Fail(path, "cannot replace it: " + Errno());
    // From here the temporary name no longer exists, so Cleanup must not unlink it.
    done = true;
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the directory makes the rename itself durable. A failure is ignored because the
    // store has already been replaced.
    if (dirFd.Valid()) ::fsync(dirFd.Get());  // the rename itself; best effort
}

}  // namespace

// The lines are dropped after Parse. The store keeps its own copies of names and hashes, and text
// is wiped when Load returns.
CredentialStore CredentialStore::Load(const std::filesystem::path& path) {
    const UniqueFd fd = OpenChecked(path, false);
    crypto::SecretBuffer text;
    ReadAll(path, fd, text);
    CredentialStore store;
    std::vector<Line> lines;
    Parse(path, Text(text), store.m_accounts, lines);
    return store;
}

void CredentialStore::SetAccount(const std::filesystem::path& path, std::string_view user, std::string_view domain,
                                 std::string_view password) {
    // Everything the caller gives is checked before the store is opened, so a bad name or password
    // leaves the file untouched.
    std::u16string userKey;
    std::u16string domainKey;
    if (const auto fault = NameFault(user, false, userKey)) throw CredentialStoreError("the user name " + *fault);
    if (const auto fault = NameFault(domain, true, domainKey)) throw CredentialStoreError("the domain name " + *fault);
    if (password.empty()) throw CredentialStoreError("the password is empty");
    std::optional<std::u16string> wide = ntlm::Utf8ToUtf16(password);  // sized once: no copies left behind
    // Declared right after wide, so the converted password is wiped even when the length check
    // below throws.
    const WipeText wipe{wide};
    if (!wide) throw CredentialStoreError("the password is not valid UTF-8");
    if (wide->size() > kMaxPasswordLength) throw CredentialStoreError("the password is longer than 256 characters");
    const crypto::Key16 hash = ntlm::NtHash(*wide);

    crypto::SecretBuffer old;
    std::vector<Account> accounts;
    std::vector<Line> lines;
    // A missing store leaves accounts and lines empty, and the new file gets the header. An
    // existing store must pass the same checks as in Load, or nothing is written.
    if (const UniqueFd fd = OpenChecked(path, true); fd.Valid()) {
        ReadAll(path, fd, old);
        Parse(path, Text(old), accounts, lines);
    }

    WipedString line;
    // Reserves the whole line up front: user, domain, two colons, 32 digits and one more.
    line.text.reserve(user.size() + domain.size() + 2 + 2 * hash.size() + 1);
    // User and domain are written as given, not as keys, so the file keeps the case the caller
    // typed.
    line.text.append(user).append(":").append(domain).append(":");
    static constexpr char kHex[] = "0123456789abcdef";
    // Lower-case hex, high nibble first: a byte 0x3C becomes "3c".
    for (std::size_t i = 0; i < hash.size(); ++i) {
        line.text.push_back(kHex[hash[i] >> 4]);
        line.text.push_back(kHex[hash[i] & 0x0F]);
    }
    WipedString text;
    // Makes room for the old text, one newline per kept line, the new line, the header and two
    // more, so the text is built without reallocating.
    text.text.reserve(old.size() + lines.size() + line.text.size() + kNewStoreHeader.size() + 2);
    if (lines.empty()) text.text.append(kNewStoreHeader);
    bool replaced = false;
    std::size_t account = 0;
    for (const Line& l : lines) {
        // account walks the account lines in the order Parse produced them, so accounts[account]
        // is this line's account.
        const bool same = l.account && accounts[account].userKey == userKey && accounts[account].domainKey == domainKey;
        if (l.account) ++account;
        // The matching line is replaced where it stood; Parse refuses repeated accounts, so at
        // most one line matches. For example, a store with a comment and then "bob::<hash>", given
        // SetAccount for "BOB" and an empty domain, keeps the comment and writes "BOB::<new hash>"
        // second.
        if (same && !replaced) {
            text.text.append(line.text).append("\n");
            replaced = true;
        } else if (!same) {
            text.text.append(l.text).append("\n");
        }
    }
    // A new account goes after every existing line.
    if (!replaced) text.text.append(line.text).append("\n");
    ReplaceAtomically(path, text.text);
}

// Searches all accounts linearly, comparing upper-cased forms. The returned pointer points into
// the store and lasts while the store is neither changed nor destroyed.
const CredentialStore::Account* CredentialStore::Find(std::u16string_view user, std::u16string_view domain) const {
    const std::u16string userKey = ntlm::Upper(user);
    const std::u16string domainKey = ntlm::Upper(domain);
    for (const auto& a : m_accounts)
        if (a.userKey == userKey && a.domainKey == domainKey) return &a;
    return nullptr;
}

}  // namespace dl::rpc
