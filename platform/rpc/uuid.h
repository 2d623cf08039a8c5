// UUIDs and presentation syntax identifiers as DCE/RPC carries them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dl::rpc {

// A UUID held in its textual byte order (the order in which "906b0ce0-c70b-..." is written). On the wire
// with the little-endian data representation the first three fields are byte-swapped.
class Uuid {
public:
    static constexpr std::size_t kWireSize = 16;

    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : m_bytes(bytes) {}

    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", either case; nothing else.
    static std::optional<Uuid> Parse(std::string_view text);
    // From 16 bytes in little-endian wire order.
    static Uuid FromWire(std::span<const std::uint8_t, kWireSize> wire);
    void ToWire(std::span<std::uint8_t, kWireSize> wire) const;

    std::string ToString() const;  // lower case
    const std::array<std::uint8_t, 16>& Bytes() const { return m_bytes; }
    bool IsNil() const { return *this == Uuid(); }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

// An interface or transfer syntax: UUID and version (major in the low 16 bits of the wire word).
struct SyntaxId {
    static constexpr std::size_t kWireSize = 20;

    Uuid uuid;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;

    static SyntaxId FromWire(std::span<const std::uint8_t, kWireSize> wire);
    void ToWire(std::span<std::uint8_t, kWireSize> wire) const;

    friend bool operator==(const SyntaxId&, const SyntaxId&) = default;
};

// Transfer syntaxes a client may offer.
SyntaxId NdrSyntax();    // NDR 2.0: the one served
SyntaxId Ndr64Syntax();  // NDR64 1.0: refused
// Bind-time feature negotiation: the UUID's first 8 bytes are fixed, bytes 8-9 carry the client's flags.
bool IsFeatureNegotiation(const SyntaxId& syntax);

}  // namespace dl::rpc
