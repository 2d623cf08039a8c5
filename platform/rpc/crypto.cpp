/*
 * Wraps OpenSSL for the primitives used here: MD4, MD5, HMAC-MD5 both one-shot and with a kept
 * key, RC4, random bytes, constant-time comparison and memory wiping. All algorithms come from one
 * library context that Lib sets up on first use, with the default and legacy providers loaded. A
 * set-up failure is kept and thrown as CryptoError on every later call. Each OpenSSL object is
 * held by a unique_ptr with its matching free function, and OpenSSL failures become CryptoError
 * carrying the queued error text.
 */
#include "platform/rpc/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

namespace dl::rpc::crypto {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so each pointer type below is the size
// of a raw pointer.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, Deleter<OSSL_LIB_CTX_free>>;
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, Deleter<OSSL_PROVIDER_unload>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;

// The text of the oldest error OpenSSL queued on this thread; the queue is emptied.
std::string OpenSslError() {
    // ERR_get_error takes the oldest entry. Clearing the rest keeps stale errors out of a later,
    // unrelated message.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no detail from OpenSSL";
    char text[256];
    // Long texts are cut to fit the 256-byte buffer, terminator included.
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

[[noreturn]] void Fail(const char* what) { throw CryptoError(std::string(what) + ": " + OpenSslError()); }

// The library context and the algorithms fetched from it, set up once for the process and freed at its
// end. Members are freed in reverse order: algorithms, providers, then the context.
struct Library {
    // Declaration order sets teardown: the algorithm objects are freed first, then the providers,
    // and the context last.
    LibCtxPtr context;
    ProviderPtr defaultProvider;
    ProviderPtr legacyProvider;
    MdPtr md4;
    MdPtr md5;
    MacPtr hmac;
    CipherPtr rc4;
    std::string error;  // why the set-up failed; empty when it did not

    // Each step returns at the first failure, leaving later members null and error set. The
    // constructor never throws, so the static in Lib is built only once.
    Library() {
        context.reset(OSSL_LIB_CTX_new());
        if (!context) {
            error = "OpenSSL cannot create a library context: " + OpenSslError();
            return;
        }
        defaultProvider.reset(OSSL_PROVIDER_load(context.get(), "default"));
        if (!defaultProvider) {
            error = "OpenSSL's default provider cannot be loaded: " + OpenSslError();
            return;
        }
        // In OpenSSL 3, MD4 and RC4 come only from the legacy provider, so without it the fetches
        // below would fail.
        legacyProvider.reset(OSSL_PROVIDER_load(context.get(), "legacy"));
        if (!legacyProvider) {
            error =
                "OpenSSL's legacy provider cannot be loaded; NTLM needs it for MD4 and RC4 (on Debian it is "
                "ossl-modules/legacy.so of the libssl3 package; OPENSSL_MODULES may point elsewhere): " +
                OpenSslError();
            return;
        }
        md4.reset(EVP_MD_fetch(context.get(), "MD4", nullptr));
        md5.reset(EVP_MD_fetch(context.get(), "MD5", nullptr));
        hmac.reset(EVP_MAC_fetch(context.get(), "HMAC", nullptr));
        rc4.reset(EVP_CIPHER_fetch(context.get(), "RC4", nullptr));
        if (!md4 || !md5 || !hmac || !rc4) error = "OpenSSL lacks MD4, MD5, HMAC or RC4: " + OpenSslError();
    }
};

const Library& Lib() {
    // Initialised once, even with concurrent callers, by the language's rule for function statics.
    // After a failed set-up, every call throws the same message again.
    static const Library library;
    if (!library.error.empty()) throw CryptoError(library.error);
    return library;
}

// EVP_EncryptUpdate takes int lengths, so larger sizes are refused instead of truncated.
int IntSize(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw CryptoError("RC4 input too large");
    return static_cast<int>(size);
}

Key16 Digest(const EVP_MD* md, Parts parts) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) Fail("digest set-up failed");
    for (const auto& part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) Fail("digest failed");
    Key16 out;
    unsigned size = 0;
    // The size check comes first and short-circuits, so DigestFinal never writes more than the 16
    // bytes of out. A digest of any other size fails instead.
    if (EVP_MD_get_size(md) != static_cast<int>(out.size()) || EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 ||
        size != out.size())
        Fail("digest failed");
    return out;
}

}  // namespace

void Cleanse(void* data, std::size_t size) {
    // Zero bytes is a no-op, so an empty container, whose data() may be null, can be passed.
    if (size != 0) OPENSSL_cleanse(data, size);
}

void SecretBuffer::Append(std::span<const std::uint8_t> bytes) {
    // Growing by hand keeps the vector from reallocating on its own, which would free the old
    // block unwiped. For example, with 4096 bytes held in a capacity of 4096 and 4096 more
    // appended, a block of 16384 is reserved, the old bytes are copied over, and the old block is
    // wiped and then freed along with grown.
    if (m_bytes.size() + bytes.size() > m_bytes.capacity()) {
        std::vector<std::uint8_t> grown;
        grown.reserve(2 * (m_bytes.size() + bytes.size()));
        grown.assign(m_bytes.begin(), m_bytes.end());
        Clear();
        m_bytes.swap(grown);
    }
    // Capacity now suffices, so insert does not reallocate.
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void SecretBuffer::Clear() {
    Cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

// Forces the one-time set-up, so a caller can fail early with the reason instead of at the first
// hash.
void EnsureAvailable() { Lib(); }

Key16 Md4(std::span<const std::uint8_t> data) { return Digest(Lib().md4.get(), {data}); }

Key16 Md5(Parts parts) { return Digest(Lib().md5.get(), parts); }

Key16 HmacMd5(std::span<const std::uint8_t> key, Parts parts) {
    MacCtxPtr ctx(EVP_MAC_CTX_new(Lib().hmac.get()));
    // Non-const because OSSL_PARAM_construct_utf8_string takes char*; a length of 0 lets OpenSSL
    // find the end at the terminator.
    char digest[] = "MD5";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) Fail("HMAC-MD5 set-up failed");
    for (const auto& part : parts)
        if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) Fail("HMAC-MD5 failed");
    Key16 out;
    std::size_t size = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) != 1 || size != out.size()) Fail("HMAC-MD5 failed");
    return out;
}

// The keyed context keeps HMAC's precomputed inner and outer states; initialising it again without a key
// restarts from them, so no MAC pays for the key schedule again.
struct HmacMd5Key::State {
    MacCtxPtr ctx;
};

HmacMd5Key::HmacMd5Key() = default;

// The key is given once here; Compute then only restarts from it.
HmacMd5Key::HmacMd5Key(std::span<const std::uint8_t> key) : m_state(std::make_unique<State>()) {
    m_state->ctx.reset(EVP_MAC_CTX_new(Lib().hmac.get()));
    char digest[] = "MD5";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!m_state->ctx || EVP_MAC_init(m_state->ctx.get(), key.data(), key.size(), params) != 1)
        Fail("HMAC-MD5 set-up failed");
}

// Freeing the MAC context wipes the digest states.
HmacMd5Key::~HmacMd5Key() = default;
HmacMd5Key::HmacMd5Key(HmacMd5Key&&) noexcept = default;
HmacMd5Key& HmacMd5Key::operator=(HmacMd5Key&&) noexcept = default;

Key16 HmacMd5Key::Compute(Parts parts) {
    // A default-constructed or moved-from key has no state.
    if (!m_state) throw CryptoError("HMAC-MD5 without a key");
    EVP_MAC_CTX* ctx = m_state->ctx.get();
    // A null key and null params restart from the key given at construction, so each MAC starts
    // fresh and earlier calls leave nothing in the next.
    if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1) Fail("HMAC-MD5 restart failed");
    for (const auto& part : parts)
        if (EVP_MAC_update(ctx, part.data(), part.size()) != 1) Fail("HMAC-MD5 failed");
    Key16 out;
    std::size_t size = 0;
    if (EVP_MAC_final(ctx, out.data(), &size, out.size()) != 1 || size != out.size()) Fail("HMAC-MD5 failed");
    return out;
}

void RandomBytes(std::span<std::uint8_t> out) {
    // Draws from the library context's generator; a strength of 0 asks for its default.
    if (RAND_bytes_ex(Lib().context.get(), out.data(), out.size(), 0) != 1) Fail("no random bytes");
}

bool EqualConstantTime(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Differing lengths return at once. Only equal-length contents are compared in a time that
    // does not depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Rc4::State {
    CipherCtxPtr ctx;
};

Rc4::Rc4(std::span<const std::uint8_t> key) : m_state(std::make_unique<State>()) {
    const EVP_CIPHER* cipher = Lib().rc4.get();
    m_state->ctx.reset(EVP_CIPHER_CTX_new());
    const OSSL_PARAM none[] = {OSSL_PARAM_construct_end()};
    // RC4's key length is variable, so the cipher is set up first, then the key length, and only
    // then the key. Giving the key in the first step would use the cipher's default length.
    if (!m_state->ctx || EVP_EncryptInit_ex2(m_state->ctx.get(), cipher, nullptr, nullptr, none) != 1 ||
        EVP_CIPHER_CTX_set_key_length(m_state->ctx.get(), IntSize(key.size())) != 1 ||
        EVP_EncryptInit_ex2(m_state->ctx.get(), nullptr, key.data(), nullptr, none) != 1)
        Fail("RC4 set-up failed");
}

// Freeing the cipher context wipes the key schedule.
Rc4::~Rc4() = default;
Rc4::Rc4(Rc4&&) noexcept = default;
Rc4& Rc4::operator=(Rc4&&) noexcept = default;

// Works in place and keeps the stream position between calls, so calls of 5 and then 3 bytes give
// the same output as one call of 8. Encryption and decryption are the same operation.
void Rc4::Apply(std::span<std::uint8_t> data) {
    // An empty span neither advances the stream nor needs a state.
    if (data.empty()) return;
    int written = 0;
    // Fails unless every byte was processed.
    if (!m_state ||
        EVP_EncryptUpdate(m_state->ctx.get(), data.data(), &written, data.data(), IntSize(data.size())) != 1 ||
        written != IntSize(data.size()))
        Fail("RC4 failed");
}

}  // namespace dl::rpc::crypto
