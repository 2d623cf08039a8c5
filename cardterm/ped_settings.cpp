#include "cardterm/ped_settings.h"

#include <cstring>

#include "brisko.h"

std::optional<std::array<std::uint8_t, 4>> ParseTerminalAddress(const char* text) {
    if (!text) return std::nullopt;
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
    if (!closePart() || count != parts.size()) return std::nullopt;
    return parts;
}

int CPedSettings::PedSetTerminalIpAddress(const char* text) {
    std::memset(m_szTerminalAddress, 0, sizeof m_szTerminalAddress);
    if (!ParseTerminalAddress(text)) return ELAVON_BAD_REQUEST;
    std::memcpy(m_szTerminalAddress, text, std::strlen(text));  // at most 15 characters, checked
    return ELAVON_OK;
}

int CPedSettings::PedSetSslEnablement(int enable) {
    const auto low = static_cast<unsigned char>(enable & 0xFF);
    if (low > 1) return ELAVON_BAD_REQUEST;
    m_bSsl.store(low, std::memory_order_relaxed);
    return ELAVON_OK;
}

std::optional<std::array<std::uint8_t, 4>> CPedSettings::TerminalAddressParts() const {
    return ParseTerminalAddress(m_szTerminalAddress);
}
