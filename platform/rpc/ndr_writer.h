// Writes NDR 2.0 data in the little-endian, ASCII, IEEE data representation. Alignment counts from
// the start of the buffer (the start of the stub data); padding bytes are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dl::rpc {

class NdrWriter {
public:
    void Align(std::size_t alignment);

    void WriteU8(std::uint8_t value);
    void WriteU16(std::uint16_t value);  // aligned to 2
    void WriteU32(std::uint32_t value);  // aligned to 4
    void WriteI32(std::int32_t value);   // aligned to 4
    void WriteU64(std::uint64_t value);  // aligned to 8
    void WriteDouble(double value);      // aligned to 8
    // A fixed array of bytes or chars, without alignment.
    void WriteBytes(std::span<const std::uint8_t> bytes);

    // The maximum count of a conformant array, then padding up to the elements' alignment.
    void WriteConformance(std::uint32_t count, std::size_t elementAlignment);
    // A conformant varying string: the text (taken as it is) and a terminating NUL.
    void WriteString(std::string_view text);
    // The referent id of a unique pointer (0 for null); the caller writes the referent next.
    void WriteUniquePointer(bool present);

    std::size_t Size() const { return m_data.size(); }
    const std::vector<std::uint8_t>& Data() const { return m_data; }
    std::vector<std::uint8_t> Take() { return std::move(m_data); }

private:
    std::vector<std::uint8_t> m_data;
    std::uint32_t m_nextReferent = 0x00020000;
};

}  // namespace dl::rpc
