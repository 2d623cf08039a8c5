// The register's answer frames: a lead byte (any, dropped), the text (';' separates its lines), CR,
// and the CRC-16 of the text and the CR, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace datecs {

// CRC-16 with the polynomial 0x8001 (x^16 + x^15 + 1), initial value 0, most significant bit first,
// no reflection, no final XOR.
std::uint16_t AnswerCrc(const std::uint8_t* data, std::size_t size);

// The lines of an answer text: ';', CR and LF end a line; an end at the very end opens no empty line
// ("a;" is one line, "a;b" two, "" none).
std::vector<std::string> AnswerLines(std::string_view text);

// One frame cut out of the received bytes.
struct CutFrame {
    bool good = false;  // the CRC matched: the frame is acknowledged and its text counts
    std::string text;   // without lead byte, CR and CRC
};

// Cuts frames out of the received bytes: everything up to the first CR and the two bytes after it is
// one frame. A frame without a lead byte (the CR first) or whose text and CR exceed 255 bytes is
// dropped unchecked. Bytes before a CR that never completes stay, but the buffer keeps only the
// last 4 KiB, so that a chattering line cannot grow it.
class AnswerCutter {
public:
    static constexpr std::size_t kMaxFrame = 255;  // text and CR
    static constexpr std::size_t kKeep = 4096;

    void Append(const std::uint8_t* data, std::size_t size);
    // The next frame, or nothing while no CR with two bytes after it is buffered.
    std::optional<CutFrame> Next();
    std::size_t Buffered() const { return m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace datecs
