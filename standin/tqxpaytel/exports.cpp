// The three functions of the stand-in PayTel coder (coding described in tqxpaytel.h). Every write
// stays within the buffer the caller names; inputs are read up to their NUL and within the limits
// the operator's library takes.
#include "standin/tqxpaytel/tqxpaytel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kMask = 0x5A;
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kKeyTextLimit = 512;
constexpr std::size_t kCodeLimit = 6;

// The value of an upper-case hexadecimal digit, -1 for any other byte.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A refused call: the output holds only a NUL, when there is room for one.
int Refuse(char* out, int outSize) {
    if (out && outSize >= 1) out[0] = '\0';
    return -1;
}

std::uint64_t Fnv1a64(std::uint64_t hash, const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::uint32_t Fnv1a32(const unsigned char* data, std::size_t length) {
    std::uint32_t hash = 0x811c9dc5u;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= data[i];
        hash *= 0x01000193u;
    }
    return hash;
}

// value as `digits` upper-case hexadecimal digits and a NUL.
void PutHex(char* out, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHex[value & 0x0F];
        value >>= 4;
    }
    out[digits] = '\0';
}

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

}  // namespace

extern "C" {

int TQX_PayTel_Encode(const char* in, char* out, int outSize) {
    if (!out || outSize < 1 || !in) return Refuse(out, outSize);
    const std::size_t length = std::strlen(in);
    if (length > (static_cast<std::size_t>(outSize) - 1) / 2) return Refuse(out, outSize);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char coded = Bytes(in)[i] ^ kMask;
        out[2 * i] = kHex[coded >> 4];
        out[2 * i + 1] = kHex[coded & 0x0F];
    }
    out[2 * length] = '\0';
    return static_cast<int>(2 * length);
}

int TQX_PayTel_Decode(const char* in, char* out, int outSize) {
    if (!out || outSize < 1 || !in) return Refuse(out, outSize);
    const std::size_t length = std::strlen(in);
    if (length % 2 != 0 || length / 2 > static_cast<std::size_t>(outSize) - 1) return Refuse(out, outSize);
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = HexValue(in[i]);
        const int low = HexValue(in[i + 1]);
        if (high < 0 || low < 0) return Refuse(out, outSize);
        out[i / 2] = static_cast<char>(static_cast<unsigned char>(high << 4 | low) ^ kMask);
    }
    out[length / 2] = '\0';
    return static_cast<int>(length / 2);
}

int TQX_PayTel_GetKey(const char* keyText, const char* code, char* answer1, char* answer2) {
    if (!answer1 || !answer2) return -1;
    const std::size_t keyLength = keyText ? strnlen(keyText, kKeyTextLimit) : 0;
    const std::size_t codeLength = code ? strnlen(code, kCodeLimit) : 0;
    const unsigned char zero = 0;
    std::uint64_t hash = Fnv1a64(0xcbf29ce484222325ULL, keyText ? Bytes(keyText) : nullptr, keyLength);
    hash = Fnv1a64(hash, &zero, 1);
    hash = Fnv1a64(hash, code ? Bytes(code) : nullptr, codeLength);
    PutHex(answer1, hash, 16);
    PutHex(answer2, Fnv1a32(code ? Bytes(code) : nullptr, codeLength) & 0xFFFFFFu, 6);
    return 0;
}

}  // extern "C"
