// The frames that carry Combo requests between a host and a printer: the encoder and a stream
// reader, shared by the stand-in library and the simulated printer. The format is described in
// poscmbth.h. The reader checks every length against the bytes at hand and against the limits below
// before it uses it; what does not decode is reported as broken, never guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace combo {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kMagic0 = 'P';
inline constexpr std::uint8_t kMagic1 = 'C';
inline constexpr std::size_t kHeaderSize = 4;      // magic and the body's length
inline constexpr std::size_t kMaxBody = 40000;     // more than the largest request needs
inline constexpr std::size_t kMaxPairs = 64;       // pushed values of a request, values of an answer
inline constexpr std::size_t kMaxName = 31;        // a request's name
inline constexpr std::size_t kMaxParams = 511;     // a request's parameter text
inline constexpr std::size_t kMaxPairName = 15;    // a pushed value's or an answer value's name
inline constexpr std::size_t kMaxPairValue = 511;  // a pushed value

enum class Kind : std::uint8_t { Opening = 'O', Request = 'R', Answer = 'A' };

struct Pair {
    std::string name;
    std::string value;
    bool operator==(const Pair&) const = default;
};

struct Frame {
    Kind kind = Kind::Request;
    std::uint32_t number = 0;
    // A request.
    std::string name;
    std::string params;
    std::vector<Pair> pushed;
    // An answer.
    std::uint32_t status = 0;
    std::vector<Pair> values;
};

// The frame's bytes; empty when a field is beyond what the format carries (a text8 over 255 bytes, a
// text16 over 65535, more than kMaxPairs pairs, a body over kMaxBody).
Bytes Encode(const Frame& frame);

// Takes the bytes of a line as they come and gives back whole frames.
class FrameReader {
public:
    struct Result {
        enum class Type { Frame, Broken } type = Type::Frame;
        Frame frame;
        // Broken: why, and the number when the body was long enough to hold one (an answer the
        // printer meant for a request, which cannot be read).
        std::string why;
        std::optional<std::uint32_t> number;
        std::optional<Kind> kind;
    };

    void Add(const std::uint8_t* data, std::size_t size);
    void Add(const Bytes& bytes) { Add(bytes.data(), bytes.size()); }
    // The next frame or broken frame; std::nullopt when more bytes are needed. Bytes before a
    // frame's start are skipped and reported once as broken ("bytes outside a frame").
    std::optional<Result> Next();
    // Forgets a partial frame (a new connection).
    void Reset();
    // Bytes held for a frame not complete yet.
    std::size_t Pending() const { return m_buffer.size() - m_start; }

private:
    Bytes m_buffer;
    std::size_t m_start = 0;
};

// Decodes one body (kind, number and the rest); false with the reason when it does not hold
// exactly the fields of its kind.
bool DecodeBody(const std::uint8_t* body, std::size_t size, Frame& frame, std::string& why);

}  // namespace combo
