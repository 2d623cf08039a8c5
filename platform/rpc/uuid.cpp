/*
 * Parses and prints UUIDs in their textual byte order and converts them to and from the wire
 * layout, where the first three fields are byte-swapped. It also encodes syntax identifiers as a
 * UUID followed by two little-endian 16-bit version words. The NDR transfer syntaxes are built
 * from parsed literals, and the feature-negotiation syntax is recognised by comparing every byte
 * except 8 and 9.
 */
#include "platform/rpc/uuid.h"

#include <algorithm>

namespace dl::rpc {
namespace {

// Gives the digit's value, or -1 for any non-hex character, which makes Parse fail.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The fields stored little-endian on the wire: time_low (4), time_mid (2), time_hi_and_version (2).
void SwapFields(const std::uint8_t* from, std::uint8_t* to) {
    // The swap is its own inverse, so FromWire and ToWire share it: wire bytes 04 5d 88 8a become
    // 8a 88 5d 04, the order "8a885d04" is written in.
    to[0] = from[3];
    to[1] = from[2];
    to[2] = from[1];
    to[3] = from[0];
    to[4] = from[5];
    to[5] = from[4];
    to[6] = from[7];
    to[7] = from[6];
    std::copy(from + 8, from + 16, to + 8);
}

// A literal that fails to parse yields the nil UUID instead of an empty optional.
Uuid Constant(std::string_view text) {
    // Only called with the literals below; a typo would show up in every bind test.
    return Uuid::Parse(text).value_or(Uuid());
}

}  // namespace

std::optional<Uuid> Uuid::Parse(std::string_view text) {
    // The length check keeps text[i + 1] in range: the dashes at 8, 13, 18 and 23 split the 32 hex
    // digits into pairs that never straddle a dash, so out ends at exactly 16.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

Uuid Uuid::FromWire(std::span<const std::uint8_t, kWireSize> wire) {
    std::array<std::uint8_t, 16> bytes{};
    SwapFields(wire.data(), bytes.data());
    return Uuid(bytes);
}

void Uuid::ToWire(std::span<std::uint8_t, kWireSize> wire) const { SwapFields(m_bytes.data(), wire.data()); }

std::string Uuid::ToString() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping that Parse requires, so
        // the output parses back to the same bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[m_bytes[i] >> 4];
        text += kDigits[m_bytes[i] & 0x0F];
    }
    return text;
}

SyntaxId SyntaxId::FromWire(std::span<const std::uint8_t, kWireSize> wire) {
    SyntaxId id;
    id.uuid = Uuid::FromWire(wire.first<16>());
    // Wire bytes 02 00 give major 2.
    id.major = static_cast<std::uint16_t>(wire[16] | wire[17] << 8);
    id.minor = static_cast<std::uint16_t>(wire[18] | wire[19] << 8);
    return id;
}

void SyntaxId::ToWire(std::span<std::uint8_t, kWireSize> wire) const {
    uuid.ToWire(wire.first<16>());
    wire[16] = static_cast<std::uint8_t>(major);
    wire[17] = static_cast<std::uint8_t>(major >> 8);
    wire[18] = static_cast<std::uint8_t>(minor);
    wire[19] = static_cast<std::uint8_t>(minor >> 8);
}

SyntaxId NdrSyntax() { return {Constant("8a885d04-1ceb-11c9-9fe8-08002b104860"), 2, 0}; }

SyntaxId Ndr64Syntax() { return {Constant("71710533-beba-4937-8319-b5dbef9ccc36"), 1, 0}; }

bool IsFeatureNegotiation(const SyntaxId& syntax) {
    static const Uuid prefix = Constant("6cb71c2c-9812-4540-0000-000000000000");
    const auto& a = syntax.uuid.Bytes();
    const auto& b = prefix.Bytes();
    // Bytes 8 and 9 are skipped, so a syntax matches whatever flags it carries there.
    return std::equal(a.begin(), a.begin() + 8, b.begin()) && std::equal(a.begin() + 10, a.end(), b.begin() + 10);
}

}  // namespace dl::rpc
