/*
 * Implements the NTLMv2 key computations and the message signature on top of the crypto
 * primitives, together with the case folding and UTF-8/UTF-16 conversions that NTLM names need.
 * The keys chain in order. NtHash of the password feeds NtOwfV2, which with the server challenge
 * and the client's blob gives NtProofStr and then SessionBaseKey. ExportedSessionKey decrypts the
 * client's random session key, and SignKey and SealKey derive one key per direction from the
 * result. Mac and Signature then use those keys, and Signature advances the caller's RC4 stream,
 * so the order of calls on one stream matters.
 */
#include "platform/rpc/ntlm.h"

#include <algorithm>

namespace dl::rpc::ntlm {
namespace {

// The magic constants, their terminating NUL included.
constexpr char kClientSign[] = "session key to client-to-server signing key magic constant";
constexpr char kServerSign[] = "session key to server-to-client signing key magic constant";
constexpr char kClientSeal[] = "session key to client-to-server sealing key magic constant";
constexpr char kServerSeal[] = "session key to server-to-client sealing key magic constant";
// Each constant is 58 characters plus its terminator, and Bytes passes the whole array, so the NUL
// is hashed too.
static_assert(sizeof kClientSign == 59 && sizeof kServerSeal == 59);

template <std::size_t N>
std::span<const std::uint8_t> Bytes(const char (&text)[N]) {
    return {reinterpret_cast<const std::uint8_t*>(text), N};
}

void Le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

char16_t UpperChar(char16_t c) {
    const auto minus = [c](unsigned d) { return static_cast<char16_t>(c - d); };
    if (c >= u'a' && c <= u'z') return minus(0x20);
    // Every character below 0xB5 other than a to z has no capital here and is returned unchanged.
    if (c < 0xB5) return c;
    if (c == 0xB5) return 0x039C;                                 // micro sign
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return minus(0x20);  // Latin-1
    if (c == 0xFF) return 0x0178;
    // In these pair ranges capital and small letters alternate, so the small one steps back by
    // one: U+0105 is odd and becomes U+0104, while U+0104 stays.
    if (c >= 0x0100 && c <= 0x012F) return (c & 1) ? minus(1) : c;  // Latin Extended-A: pairs
    if (c >= 0x0132 && c <= 0x0137) return (c & 1) ? minus(1) : c;
    // Here the pairing shifts by one and the capitals fall on odd code points: U+013A becomes
    // U+0139. U+0149 lies outside every range and stays.
    if (c >= 0x0139 && c <= 0x0148) return (c & 1) ? c : minus(1);      // Ĺ ĺ … Ł ł, Ń ń …
    if (c >= 0x014A && c <= 0x0177) return (c & 1) ? minus(1) : c;      // … Ś ś …
    if (c >= 0x0179 && c <= 0x017E) return (c & 1) ? c : minus(1);      // Ź ź, Ż ż, Ž ž
    // The final sigma U+03C2 is left out and is returned unchanged.
    if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return minus(0x20);  // Greek
    if (c >= 0x0430 && c <= 0x044F) return minus(0x20);                 // Cyrillic
    // These capitals lie 0x50 lower: U+0450 to U+045F become U+0400 to U+040F.
    if (c >= 0x0450 && c <= 0x045F) return minus(0x50);
    return c;
}

std::u16string Upper(std::u16string_view text) {
    std::u16string out(text);
    // Works one code unit at a time; surrogates (0xD800 to 0xDFFF) match no range, so pairs pass
    // through intact.
    std::transform(out.begin(), out.end(), out.begin(), UpperChar);
    return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return UpperChar(x) == UpperChar(y); });
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    // Built in place and sized once, so that no copy of a converted password is left behind; what a
    // malformed text gave so far is wiped.
    std::optional<std::u16string> result(std::in_place);
    std::u16string& out = *result;
    // A UTF-8 text never needs more UTF-16 units than it has bytes (four bytes give at most two
    // units), so the pushes below never reallocate.
    out.reserve(text.size());
    const auto malformed = [&out]() -> std::optional<std::u16string> {
        crypto::Cleanse(out.data(), out.size() * sizeof(char16_t));
        return std::nullopt;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return malformed();
        }
        if (i + length > text.size()) return malformed();
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return malformed();
            cp = cp << 6 | (next & 0x3F);
        }
        // The smallest code point each length may encode, indexed by length: E0 80 80 decodes to
        // 0, which is below 0x800 and so is refused as overlong.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return malformed();
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return result;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A low surrogate here has no high one before it.
        if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            // Combines the pair and steps past its low half: 0xD83D, 0xDE00 give 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        // One to four bytes by range; 0x1F600 takes the last branch and becomes F0 9F 98 80.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::optional<std::u16string> FromUtf16Le(std::span<const std::uint8_t> bytes) {
    // Only the length is checked: lone surrogates and NULs in the units pass through unchanged.
    if (bytes.size() % 2) return std::nullopt;
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

std::vector<std::uint8_t> ToUtf16Le(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * text.size());
    for (const char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

Key16 NtHash(std::u16string_view password) {
    crypto::SecretBuffer bytes;
    // Each character goes through this two-byte buffer, low byte first; an empty password hashes
    // zero bytes.
    std::uint8_t pair[2] = {};
    for (const char16_t c : password) {
        pair[0] = static_cast<std::uint8_t>(c & 0xFF);
        pair[1] = static_cast<std::uint8_t>(c >> 8);
        bytes.Append(pair);
    }
    // Otherwise the last character's bytes would stay on the stack.
    crypto::Cleanse(pair, sizeof pair);
    return crypto::Md4(bytes.Span());
}

Key16 NtOwfV2(const Key16& ntHash, std::u16string_view user, std::u16string_view domain) {
    // Only the user name is upper-cased; the domain follows it into the HMAC exactly as given.
    const auto name = ToUtf16Le(Upper(user));
    const auto dom = ToUtf16Le(domain);
    return crypto::HmacMd5(ntHash.Span(), {name, dom});
}

Key16 NtProofStr(const Key16& ntOwfV2, std::span<const std::uint8_t, 8> serverChallenge,
                 std::span<const std::uint8_t> blob) {
    return crypto::HmacMd5(ntOwfV2.Span(), {serverChallenge, blob});
}

Key16 SessionBaseKey(const Key16& ntOwfV2, std::span<const std::uint8_t, 16> ntProofStr) {
    return crypto::HmacMd5(ntOwfV2.Span(), {ntProofStr});
}

Key16 ExportedSessionKey(const Key16& keyExchangeKey, std::span<const std::uint8_t, 16> encryptedRandomSessionKey) {
    // Copies the encrypted key and decrypts it in place with a fresh RC4 stream; the temporary Rc4
    // ends with the statement, which wipes its state.
    Key16 key(encryptedRandomSessionKey);
    crypto::Rc4(keyExchangeKey.Span()).Apply(key.Span());
    return key;
}

Key16 SignKey(const Key16& exportedSessionKey, Direction direction) {
    return crypto::Md5(
        {exportedSessionKey.Span(), Bytes(direction == Direction::ClientToServer ? kClientSign : kServerSign)});
}

Key16 SealKey(const Key16& exportedSessionKey, Direction direction) {
    return crypto::Md5(
        {exportedSessionKey.Span(), Bytes(direction == Direction::ClientToServer ? kClientSeal : kServerSeal)});
}

Key16 Mac(const Key16& signKey, std::uint32_t seq, std::span<const std::uint8_t> message) {
    std::uint8_t seqBytes[4];
    // The sequence number goes before the message as four little-endian bytes: seq 1 is 01 00 00
    // 00.
    Le32(seqBytes, seq);
    return crypto::HmacMd5(signKey.Span(), {seqBytes, message});
}

Key16 Mac(crypto::HmacMd5Key& signKey, std::uint32_t seq, std::span<const std::uint8_t> message) {
    std::uint8_t seqBytes[4];
    Le32(seqBytes, seq);
    return signKey.Compute({seqBytes, message});
}

std::array<std::uint8_t, kSignatureSize> Signature(const Key16& mac, crypto::Rc4& sealStream, std::uint32_t seq) {
    // Bytes 0 to 3 hold version 1, bytes 4 to 11 the first half of the MAC (the rest is dropped)
    // and bytes 12 to 15 seq. Only the 8 MAC bytes are encrypted, so each call advances sealStream
    // by exactly 8 bytes.
    std::array<std::uint8_t, kSignatureSize> signature{};
    Le32(signature.data(), 1);
    std::copy_n(mac.data(), 8, signature.data() + 4);
    sealStream.Apply(std::span(signature).subspan(4, 8));
    Le32(signature.data() + 12, seq);
    return signature;
}

}  // namespace dl::rpc::ntlm
