// PED messages spelled out byte by byte for the tests: little-endian header and tag-length-value
// elements, record arrays. Written apart from the library's codec so that a misreading there shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pedbytes {

using Wire = std::string;  // raw bytes on the wire

inline Wire Le32(std::uint32_t v) {
    return Wire{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
                static_cast<char>(v >> 24 & 0xFF)};
}
inline Wire Le16(std::uint16_t v) { return Wire{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// One element: group/number tag, length, value.
inline Wire E(std::uint32_t group, std::uint32_t number, const Wire& value) {
    return Le32(group << 16 | number) + Le32(static_cast<std::uint32_t>(value.size())) + value;
}
// An element with a raw tag.
inline Wire RawE(std::uint32_t tag, const Wire& value) {
    return Le32(tag) + Le32(static_cast<std::uint32_t>(value.size())) + value;
}
inline Wire Byte(unsigned char b) { return Wire(1, static_cast<char>(b)); }

inline Wire Header(std::size_t bodyLength, std::uint16_t type, std::uint16_t version = 512) {
    return Le32(static_cast<std::uint32_t>(bodyLength)) + Le16(version) + Le16(type);
}
inline Wire Message(std::uint16_t type, const Wire& body) { return Header(body.size(), type) + body; }

// One record of a record array: marker, length, element count, elements.
inline Wire Record(unsigned elementCount, const Wire& elements) {
    return Le32(0x0000FFFF) + Le32(static_cast<std::uint32_t>(elements.size() + 1)) +
           Byte(static_cast<unsigned char>(elementCount)) + elements;
}
inline Wire Array(std::uint16_t count, const std::vector<Wire>& records) {
    Wire b = Le16(count);
    for (const Wire& r : records) b += r;
    return b;
}

// The fields every transaction answer must carry.
inline Wire MandatoryTransactionFields(const Wire& requestId = "07") {
    return E(2, 0, requestId) + E(2, 14, "0") + E(1, 2, "1234567890123456") + E(2, 42, Byte(1)) + E(2, 50, Byte(2)) +
           E(2, 51, Byte(3)) + E(2, 100, Byte(4));
}

// The fields every last-transaction answer must carry.
inline Wire MandatoryLastTransactionFields() {
    return E(2, 0, "07") + E(2, 1, "000000001250") + E(2, 5, "Zakupy") + E(2, 9, "0") + E(2, 14, "0") +
           E(1, 2, "1234567890123456") + E(1, 8, "42") + E(2, 42, Byte(1)) + E(2, 50, Byte(2)) + E(2, 51, Byte(3)) +
           E(2, 100, Byte(4));
}

}  // namespace pedbytes
