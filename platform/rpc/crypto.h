// The cryptographic primitives NTLM needs, all from OpenSSL 3: MD4, MD5, HMAC-MD5, RC4, random bytes and
// constant-time comparison. MD4 and RC4 live in OpenSSL's legacy provider, so the primitives work in an
// OpenSSL library context of their own into which the default and the legacy providers are loaded
// explicitly; the rest of the process keeps OpenSSL's usual defaults. When that set-up fails (the legacy
// provider is not installed, say) every primitive throws CryptoError saying so.
//
// Secrets (hashes, keys, challenges, passwords) are held in SecretBytes or SecretBuffer, which wipe
// their memory with OPENSSL_cleanse when they end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace dl::rpc::crypto {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Overwrites the bytes in a way the compiler does not optimise away.
void Cleanse(void* data, std::size_t size);

// A fixed-size secret, wiped when it ends (copies too).
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t, N> bytes) {
        for (std::size_t i = 0; i < N; ++i) m_bytes[i] = bytes[i];
    }
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { Cleanse(m_bytes.data(), N); }

    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return m_bytes[i]; }
    std::uint8_t operator[](std::size_t i) const { return m_bytes[i]; }
    std::span<std::uint8_t, N> Span() { return m_bytes; }
    std::span<const std::uint8_t, N> Span() const { return m_bytes; }

private:
    std::array<std::uint8_t, N> m_bytes{};
};

using Key16 = SecretBytes<16>;

// A secret of any length, wiped when it ends or is cleared.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::span<const std::uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    SecretBuffer(SecretBuffer&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecretBuffer& operator=(SecretBuffer&& other) noexcept {
        if (this != &other) {
            Clear();
            m_bytes = std::move(other.m_bytes);
        }
        return *this;
    }
    ~SecretBuffer() { Clear(); }

    // Appends; the old storage is wiped when the buffer grows.
    void Append(std::span<const std::uint8_t> bytes);
    void Clear();
    std::span<std::uint8_t> Span() { return m_bytes; }
    std::span<const std::uint8_t> Span() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Throws CryptoError when the primitives cannot be set up; a program calls it at start to fail early.
void EnsureAvailable();

using Parts = std::initializer_list<std::span<const std::uint8_t>>;

Key16 Md4(std::span<const std::uint8_t> data);
Key16 Md5(Parts parts);
Key16 HmacMd5(std::span<const std::uint8_t> key, Parts parts);
void RandomBytes(std::span<std::uint8_t> out);

// HMAC-MD5 under one fixed key (a signing key, say): the key's inner and outer digest states are
// computed once, and every MAC starts again from them instead of from the key. Used by one thread at a
// time; the states are wiped when the object ends.
class HmacMd5Key {
public:
    HmacMd5Key();
    explicit HmacMd5Key(std::span<const std::uint8_t> key);
    ~HmacMd5Key();
    HmacMd5Key(HmacMd5Key&&) noexcept;
    HmacMd5Key& operator=(HmacMd5Key&&) noexcept;
    HmacMd5Key(const HmacMd5Key&) = delete;
    HmacMd5Key& operator=(const HmacMd5Key&) = delete;

    // False for a default-constructed or moved-from object.
    bool Valid() const { return m_state != nullptr; }
    Key16 Compute(Parts parts);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// True when a and b are equal; the time taken does not depend on where they differ.
bool EqualConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// An RC4 key stream: every Apply continues where the last one ended. The cipher state is wiped when the
// object ends.
class Rc4 {
public:
    explicit Rc4(std::span<const std::uint8_t> key);
    ~Rc4();
    Rc4(Rc4&&) noexcept;
    Rc4& operator=(Rc4&&) noexcept;
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;

    // Encrypts or decrypts in place.
    void Apply(std::span<std::uint8_t> data);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace dl::rpc::crypto
