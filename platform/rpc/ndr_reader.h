// Reads NDR 2.0 data in the little-endian, ASCII, IEEE data representation, the only one served.
// Alignment counts from the start of the buffer (the start of the stub data). Every read checks the
// bytes left; the first failure makes the reader fail for good and every later read yields zero, so
// a procedure reads all of its arguments and then looks at Ok() once before acting on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dl::rpc {

class NdrReader {
public:
    explicit NdrReader(std::span<const std::uint8_t> data) : m_data(data) {}

    bool Ok() const { return m_ok; }
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_ok ? m_data.size() - m_pos : 0; }

    // Skips padding up to a multiple of alignment (1, 2, 4 or 8); at the end of the data it stops there.
    void Align(std::size_t alignment);

    std::uint8_t ReadU8();
    std::uint16_t ReadU16();  // aligned to 2
    std::uint32_t ReadU32();  // aligned to 4
    std::int32_t ReadI32();   // aligned to 4 (an IDL long)
    std::uint64_t ReadU64();  // aligned to 8
    double ReadDouble();      // aligned to 8
    // Copies out.size() bytes without alignment: a fixed array of bytes or chars.
    void ReadBytes(std::span<std::uint8_t> out);
    // A view of the next count bytes (empty on failure).
    std::span<const std::uint8_t> ReadView(std::size_t count);

    // The maximum count of a conformant array whose elements take elementSize bytes on the wire and
    // are aligned to elementAlignment. Fails, returning 0, when the received bytes cannot hold that many
    // elements. The reader is left aligned for the first element.
    std::uint32_t ReadConformance(std::size_t elementSize, std::size_t elementAlignment);

    // A conformant varying string of 8-bit characters ([string] char*): maximum count, offset 0,
    // actual count no greater than the maximum, and the actual count ending with the only NUL.
    // Returns the text without the NUL.
    std::string ReadString();

    // The referent id of a unique pointer: false for a null pointer. The referent follows (for a
    // top-level pointer) and is read by the caller.
    bool ReadUniquePointer();

    // Makes the reader fail, for checks a procedure makes on values it has read.
    void Fail() { m_ok = false; }

private:
    bool Take(std::size_t count, std::size_t alignment, const std::uint8_t** at);

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace dl::rpc
