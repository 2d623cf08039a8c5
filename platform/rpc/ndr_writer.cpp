/*
 * Encodes NDR primitives by appending to a growing byte vector. Each typed write first pads with
 * zero bytes to its own alignment, counted from the vector's start, so writes must come in wire
 * order. Unique pointers draw their referent ids from a counter that the writer keeps for the
 * whole stream.
 */
#include "platform/rpc/ndr_writer.h"

#include <bit>

namespace dl::rpc {

void NdrWriter::Align(std::size_t alignment) {
    // At size 6, alignment 4 adds 2 zero bytes and alignment 8 adds 2; at size 8 neither adds any.
    const std::size_t pad = (alignment - m_data.size() % alignment) % alignment;
    m_data.insert(m_data.end(), pad, 0);
}

void NdrWriter::WriteU8(std::uint8_t value) { m_data.push_back(value); }

void NdrWriter::WriteU16(std::uint16_t value) {
    Align(2);
    m_data.push_back(static_cast<std::uint8_t>(value));
    m_data.push_back(static_cast<std::uint8_t>(value >> 8));
}

void NdrWriter::WriteU32(std::uint32_t value) {
    Align(4);
    for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void NdrWriter::WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }

void NdrWriter::WriteU64(std::uint64_t value) {
    Align(8);
    for (int i = 0; i < 8; ++i) m_data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void NdrWriter::WriteDouble(double value) { WriteU64(std::bit_cast<std::uint64_t>(value)); }

void NdrWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
}

void NdrWriter::WriteConformance(std::uint32_t count, std::size_t elementAlignment) {
    WriteU32(count);
    Align(elementAlignment);
}

void NdrWriter::WriteString(std::string_view text) {
    // Both counts include the NUL: "ab" is written as 3, 0, 3, then a, b, NUL, with no padding
    // after it.
    const auto count = static_cast<std::uint32_t>(text.size() + 1);
    WriteU32(count);
    WriteU32(0);
    WriteU32(count);
    m_data.insert(m_data.end(), text.begin(), text.end());
    m_data.push_back(0);
}

void NdrWriter::WriteUniquePointer(bool present) {
    if (!present) {
        WriteU32(0);
        return;
    }
    // Non-null ids run 0x00020000, 0x00020004 and so on, each one distinct; Take moves the bytes
    // out but leaves this counter where it was.
    WriteU32(m_nextReferent);
    m_nextReferent += 4;
}

}  // namespace dl::rpc
