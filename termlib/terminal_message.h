// The terminal's frames and their tagged fields. A frame is STX "UP0", the application and operation
// ids as two digits each, FS, a text in the ANSI code page (Windows-1250), FS, the field list as
// hexadecimal text, ETX and an LRC (the XOR of every byte after the STX through the ETX). Fields are
// tag-length-value items: one- or two-byte tags, lengths in one byte or after 0x81/0x82.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace junomat {

struct TlvItem {
    std::uint16_t tag = 0;
    std::vector<std::uint8_t> value;
};

class TlvList {
public:
    static constexpr std::size_t kMaxValue = 65535;

    // Appends an item; a value of more than kMaxValue bytes fails with code 9.
    void Append(std::uint16_t tag, const std::uint8_t* data, std::size_t size);

    // Typed writers; a failure is wrapped in an error that names the tag.
    // The value as packed decimal (as many bytes as its digits need), after the prefix in the ANSI
    // code page. A negative value fails with code 2.
    void AddInt(std::uint16_t tag, std::int64_t value, std::u16string_view prefix = {});
    void AddString(std::uint16_t tag, std::u16string_view text);  // Windows-1250, no terminator
    void AddBinary(std::uint16_t tag, const std::uint8_t* data, std::size_t size);
    // The local time formatted with format, every two digits one packed-decimal byte.
    void AddDateTime(std::uint16_t tag, std::time_t time, const char* format = "%Y%m%d%H%M");

    // The n-th item (from 1) with the tag; nullptr when missing and not required, a code-2 error when
    // missing and required.
    const TlvItem* Find(std::uint16_t tag, int occurrence = 1, bool required = true) const;
    // 1 to 9 packed-decimal bytes.
    std::uint64_t GetInt(std::uint16_t tag, int occurrence = 1, bool required = true, std::uint64_t fallback = 0) const;
    std::u16string GetString(std::uint16_t tag, int occurrence = 1, bool required = true,
                             std::u16string_view fallback = {}) const;
    // YYYY MM DD hh mm ss (7 bytes) or YYYY MM DD (4 bytes, midnight) as a local time.
    std::time_t GetDate(std::uint16_t tag, int occurrence = 1, bool required = true, std::time_t fallback = 0) const;

    // The items as bytes (the buffer is rebuilt on each call) and as upper-case hexadecimal text.
    const std::vector<std::uint8_t>& Serialize() const;
    std::string ToHex() const;
    // Replaces the items with those of a hexadecimal text (either case) or of bytes; code 2 on errors.
    void ParseHex(std::string_view hex);
    void ParseBytes(const std::uint8_t* data, std::size_t size);

    const std::vector<TlvItem>& Items() const { return m_items; }
    bool Empty() const { return m_items.empty(); }
    void Clear() { m_items.clear(); }

private:
    std::vector<TlvItem> m_items;
    mutable std::vector<std::uint8_t> m_buffer;
};

// Packed decimal of a value that is not negative: two digits a byte, at least one byte.
std::vector<std::uint8_t> PackedDecimal(std::uint64_t value);
// The value of 1 to 9 packed-decimal bytes; a code-2 error for another length or a nibble above 9.
std::uint64_t ReadPackedDecimal(const std::uint8_t* data, std::size_t size);

struct TerminalMessage {
    int appId = 0;
    int operationId = 0;
    TlvList fields;
    std::u16string text;
    // What a received message is known by when it comes again: the bytes of the frame it was read from,
    // its protocol character read as '0' and its check byte left out, since a terminal may send the
    // same message with either protocol character, and so with another check byte (empty for one built
    // here).
    std::vector<std::uint8_t> key;
    // Set by the link: the message is the one the terminal sent just before it, again, with nothing
    // else on the link between the two (the terminal sends a frame again when it missed our
    // acknowledgement).
    bool resent = false;
};

// The application ids a frame may carry.
bool IsKnownApplication(int appId);

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kFs = 0x1C;
inline constexpr std::size_t kShortestFrame = 11;

// The frame of a message; ids outside 0-99 fail with code 9.
std::vector<std::uint8_t> BuildFrame(const TerminalMessage& message);
// The message of a frame (STX through LRC); every failure has code 2, checked in a fixed order.
TerminalMessage ParseFrame(const std::uint8_t* data, std::size_t size);
inline TerminalMessage ParseFrame(const std::vector<std::uint8_t>& frame) { return ParseFrame(frame.data(), frame.size()); }

}  // namespace junomat
