/*
 * Turns the PED's address text into four bytes and keeps it, together with the TLS switch, under
 * the settings' one lock. Target copies both under that lock, so an operation sees a consistent
 * pair.
 */
#include "cardterm/ped_settings.h"

#include <cstring>

#include "brisko.h"

std::optional<std::array<std::uint8_t, 4>> ParseTerminalAddress(const char* text) {
    if (!text) return std::nullopt;
    // strnlen stops at 16, so a text of 16 or more characters is rejected without being read
    // further.
    const std::size_t length = strnlen(text, 16);
    if (length == 0 || length == 16) return std::nullopt;
    if (std::strstr(text, "..")) return std::nullopt;
    std::array<std::uint8_t, 4> parts{};
    std::size_t count = 0;
    unsigned value = 0;
    unsigned digits = 0;
    // Each part is closed at its point or at the end of the text.
    const auto closePart = [&]() {
        if (value > 255 || (count == 0 && value == 0) || count == parts.size()) return false;
        parts[count++] = static_cast<std::uint8_t>(value);
        value = 0;
        digits = 0;
        return true;
    };
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        } else if (c == '.') {
            if (i == 0 || i + 1 == length || !closePart()) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Closes the last part and requires exactly four, so "1.2.3" fails.
    if (!closePart() || count != parts.size()) return std::nullopt;
    return parts;
}

int CPedSettings::PedSetTerminalIpAddress(const char* text) {
    const auto parts = ParseTerminalAddress(text);
    // Parsing happens outside the lock. A failed parse still stores the empty result and so clears
    // the address.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_address = parts;
    return parts ? ELAVON_OK : ELAVON_BAD_REQUEST;
}

int CPedSettings::PedSetSslEnablement(int enable) {
    // Only the low byte counts. For example, 0x101 turns TLS on, while 2 returns 3 and leaves the
    // switch unchanged.
    const auto low = static_cast<unsigned char>(enable & 0xFF);
    if (low > 1) return ELAVON_BAD_REQUEST;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSsl = low == 1;
    return ELAVON_OK;
}

PedTarget CPedSettings::Target() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return PedTarget{m_address, m_bSsl};
}
