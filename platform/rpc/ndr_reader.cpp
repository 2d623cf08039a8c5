/*
 * Decodes little-endian NDR primitives from a borrowed byte span. Every read goes through Take,
 * which pads the position up to the read's alignment, checks the bytes left and sets m_ok to false
 * for good on the first shortfall. The typed reads build on Take and yield zero or empty once the
 * reader has failed. The composite reads (conformance counts, strings) add their own range checks,
 * which fail the reader the same way.
 */
#include "platform/rpc/ndr_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dl::rpc {

bool NdrReader::Take(std::size_t count, std::size_t alignment, const std::uint8_t** at) {
    if (!m_ok) return false;
    // The padding up to the next multiple of alignment: at position 5 with alignment 4 it is 3,
    // and at position 8 it is 0.
    const std::size_t pad = (alignment - m_pos % alignment) % alignment;
    const std::size_t left = m_data.size() - m_pos;
    // Checked against left - pad rather than by adding m_pos + pad + count, so a huge count cannot
    // wrap around and pass.
    if (pad > left || count > left - pad) {
        m_ok = false;
        return false;
    }
    *at = m_data.data() + m_pos + pad;
    m_pos += pad + count;
    return true;
}

void NdrReader::Align(std::size_t alignment) {
    // Padding that runs past the end is harmless as long as nothing more is read.
    if (m_ok) m_pos = std::min(m_pos + (alignment - m_pos % alignment) % alignment, m_data.size());
}

std::uint8_t NdrReader::ReadU8() {
    const std::uint8_t* at = nullptr;
    return Take(1, 1, &at) ? at[0] : 0;
}

std::uint16_t NdrReader::ReadU16() {
    const std::uint8_t* at = nullptr;
    if (!Take(2, 2, &at)) return 0;
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t NdrReader::ReadU32() {
    const std::uint8_t* at = nullptr;
    if (!Take(4, 4, &at)) return 0;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::int32_t NdrReader::ReadI32() { return static_cast<std::int32_t>(ReadU32()); }

std::uint64_t NdrReader::ReadU64() {
    const std::uint8_t* at = nullptr;
    if (!Take(8, 8, &at)) return 0;
    std::uint64_t value = 0;
    // Builds the value from the highest byte down, so at[0] ends up as the least significant byte.
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

double NdrReader::ReadDouble() { return std::bit_cast<double>(ReadU64()); }

void NdrReader::ReadBytes(std::span<std::uint8_t> out) {
    const std::uint8_t* at = nullptr;
    if (Take(out.size(), 1, &at)) std::copy_n(at, out.size(), out.begin());
    else std::fill(out.begin(), out.end(), std::uint8_t{0});
}

std::span<const std::uint8_t> NdrReader::ReadView(std::size_t count) {
    const std::uint8_t* at = nullptr;
    if (!Take(count, 1, &at)) return {};
    return {at, count};
}

std::uint32_t NdrReader::ReadConformance(std::size_t elementSize, std::size_t elementAlignment) {
    const std::uint32_t count = ReadU32();
    // Runs only when the count was read; after a failure Align does nothing and the next line
    // returns 0.
    Align(elementAlignment);
    if (!m_ok) return 0;
    // Dividing instead of multiplying keeps a huge count from overflowing: with 10 bytes left and
    // 4-byte elements, at most 2 are accepted.
    if (elementSize != 0 && count > Remaining() / elementSize) {
        m_ok = false;
        return 0;
    }
    return count;
}

std::string NdrReader::ReadString() {
    const std::uint32_t maxCount = ReadU32();
    const std::uint32_t offset = ReadU32();
    const std::uint32_t actual = ReadU32();
    if (!m_ok) return {};
    // An actual count of 0 is refused because even empty text carries its NUL; "ab" arrives as 3,
    // 0, 3, then a, b, NUL.
    if (offset != 0 || actual > maxCount || actual == 0) {
        m_ok = false;
        return {};
    }
    const auto chars = ReadView(actual);
    if (!m_ok) return {};
    const auto nul = std::find(chars.begin(), chars.end(), std::uint8_t{0});
    // Also catches an embedded NUL, since find stops at the first one, which is then not the last
    // byte.
    if (nul != chars.end() - 1) {  // missing, or text after it
        m_ok = false;
        return {};
    }
    return std::string(chars.begin(), nul);
}

bool NdrReader::ReadUniquePointer() { return ReadU32() != 0; }

}  // namespace dl::rpc
