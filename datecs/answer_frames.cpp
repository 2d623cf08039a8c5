/*
 * Checks and cuts the register's answer frames. Received bytes are appended to a bounded buffer,
 * and Next takes one frame at a time from its front. Each frame's CRC is checked with AnswerCrc.
 * AnswerLines then splits a good frame's text into lines.
 */
#include "datecs/answer_frames.h"

#include <algorithm>

namespace datecs {

std::uint16_t AnswerCrc(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte enters the high half. For the single byte 0x01 the eight shifts give 0x0100 →
        // 0x8000, then the last one overflows and XORs in 0x8001, so the result is 0x8001.
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8001) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::vector<std::string> AnswerLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (const char c : text) {
        // Adjacent separators give empty lines, so "a;;b" and "a\r\nb" both yield "a", "", "b".
        if (c == ';' || c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

void AnswerCutter::Append(const std::uint8_t* data, std::size_t size) {
    // A chunk of kKeep bytes or more replaces the whole buffer with its own last kKeep bytes.
    if (size >= kKeep) {
        m_buffer.assign(data + (size - kKeep), data + size);
        return;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
    // The oldest bytes go first, so the newest kKeep bytes remain.
    if (m_buffer.size() > kKeep)
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_buffer.size() - kKeep));
}

std::optional<CutFrame> AnswerCutter::Next() {
    const auto cr = std::find(m_buffer.begin(), m_buffer.end(), std::uint8_t{0x0D});
    // The CR and both CRC bytes must be buffered, which means at least three bytes from the CR
    // onward.
    if (cr == m_buffer.end() || m_buffer.end() - cr < 3) return std::nullopt;
    const std::size_t crAt = static_cast<std::size_t>(cr - m_buffer.begin());
    const std::vector<std::uint8_t> frame(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(crAt + 3));
    // The frame leaves the buffer before it is checked, so a dropped or failing frame is consumed
    // too and comes back with good false.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(crAt + 3));
    CutFrame cut;
    // frame: lead byte, text, CR (at crAt), CRC high, CRC low.
    if (crAt == 0 || crAt > kMaxFrame) return cut;  // no lead byte, or too long: dropped
    const std::size_t covered = crAt;             // text and CR, after the lead byte
    // With lead byte X, text "ab", CR and CRC bytes 0x12 0x34, crAt is 3, the CRC covers 'a', 'b',
    // CR, and the sent value is 0x1234.
    const std::uint16_t crc = AnswerCrc(frame.data() + 1, covered);
    const std::uint16_t sent = static_cast<std::uint16_t>(frame[crAt + 1] << 8 | frame[crAt + 2]);
    if (crc != sent) return cut;
    cut.good = true;
    cut.text.assign(frame.begin() + 1, frame.begin() + static_cast<std::ptrdiff_t>(crAt));
    return cut;
}

}  // namespace datecs
