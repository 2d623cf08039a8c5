/*
 * Turns frames into bytes ('P', 'C', a big-endian two-byte body length, then the body) and turns a
 * byte stream back into frames. Encode fills the body through the Put helpers. It adds the header
 * only when every field fit its length field and the body fits kMaxBody. FrameReader keeps
 * incoming bytes, with m_start marking what Next has already taken. Next finds the magic, checks
 * the claimed length against the limits and the bytes held, and hands the body to DecodeBody,
 * which reads it through a bounds-checked Cursor.
 */
#include "standin/poscombo/combo_frame.h"

#include <algorithm>

namespace combo {

namespace {

// Writes the low 16 bits, most significant first. Callers keep v at or below 0xFFFF: text16 checks
// it, and a body is at most kMaxBody. Example: 258 gives 0x01, 0x02.
void PutU16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutU32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool PutText8(Bytes& out, const std::string& text) {
    if (text.size() > 0xFF) return false;
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

bool PutText16(Bytes& out, const std::string& text) {
    if (text.size() > 0xFFFF) return false;
    PutU16(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

// kMaxPairs is below 256, so the count fits its byte. When a field fails, out holds a partial
// frame, which Encode then discards.
bool PutPairs(Bytes& out, const std::vector<Pair>& pairs) {
    if (pairs.size() > kMaxPairs) return false;
    out.push_back(static_cast<std::uint8_t>(pairs.size()));
    for (const Pair& p : pairs)
        if (!PutText8(out, p.name) || !PutText16(out, p.value)) return false;
    return true;
}

// Reads fields off a body, each only when the bytes left hold it.
class Cursor {
public:
    // Each read checks Left() first and moves m_at only on success, so m_at never passes m_size
    // and Left() cannot wrap.
    Cursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool U8(std::uint8_t& v) {
        if (Left() < 1) return false;
        v = m_data[m_at++];
        return true;
    }
    bool U16(std::size_t& v) {
        if (Left() < 2) return false;
        v = std::size_t{m_data[m_at]} << 8 | m_data[m_at + 1];
        m_at += 2;
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (Left() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | m_data[m_at++];
        return true;
    }
    bool Text(std::size_t length, std::string& text) {
        if (Left() < length) return false;
        text.assign(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return true;
    }
    bool Text8(std::string& text) {
        std::uint8_t length = 0;
        return U8(length) && Text(length, text);
    }
    bool Text16(std::string& text) {
        std::size_t length = 0;
        return U16(length) && Text(length, text);
    }
    // The count is checked before resize, so a count byte of up to 255 cannot grow the vector past
    // kMaxPairs. On failure, pairs holds partly read entries.
    bool Pairs(std::vector<Pair>& pairs, std::string& why) {
        std::uint8_t count = 0;
        if (!U8(count)) return Fail(why, "no pair count");
        if (count > kMaxPairs) return Fail(why, "too many pairs");
        pairs.resize(count);
        for (Pair& p : pairs)
            if (!Text8(p.name) || !Text16(p.value)) return Fail(why, "a pair runs past the end");
        return true;
    }
    std::size_t Left() const { return m_size - m_at; }
    static bool Fail(std::string& why, const char* text) {
        why = text;
        return false;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace

// The body is built first so that its length is known before the header. Example: an Opening frame
// numbered 1 has the 5-byte body 'O', 0, 0, 0, 1 and encodes to 'P', 'C', 0x00, 0x05 followed by
// those five bytes.
Bytes Encode(const Frame& frame) {
    Bytes body;
    body.push_back(static_cast<std::uint8_t>(frame.kind));
    PutU32(body, frame.number);
    bool ok = true;
    switch (frame.kind) {
        case Kind::Opening: break;
        case Kind::Request:
            ok = PutText8(body, frame.name) && PutText16(body, frame.params) && PutPairs(body, frame.pushed);
            break;
        case Kind::Answer:
            PutU32(body, frame.status);
            ok = PutPairs(body, frame.values);
            break;
    }
    if (!ok || body.size() > kMaxBody) return {};
    Bytes out{kMagic0, kMagic1};
    PutU16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool DecodeBody(const std::uint8_t* body, std::size_t size, Frame& frame, std::string& why) {
    Cursor c(body, size);
    std::uint8_t kind = 0;
    if (!c.U8(kind) || !c.U32(frame.number)) return Cursor::Fail(why, "body too short for a number");
    switch (kind) {
        case static_cast<std::uint8_t>(Kind::Opening): frame.kind = Kind::Opening; break;
        case static_cast<std::uint8_t>(Kind::Request):
            frame.kind = Kind::Request;
            if (!c.Text8(frame.name) || !c.Text16(frame.params)) return Cursor::Fail(why, "a text runs past the end");
            if (!c.Pairs(frame.pushed, why)) return false;
            break;
        case static_cast<std::uint8_t>(Kind::Answer):
            frame.kind = Kind::Answer;
            if (!c.U32(frame.status)) return Cursor::Fail(why, "no status");
            if (!c.Pairs(frame.values, why)) return false;
            break;
        default: return Cursor::Fail(why, "unknown kind");
    }
    // Trailing bytes are rejected, so each kind's fields fill the body exactly.
    if (c.Left() != 0) return Cursor::Fail(why, "bytes after the last field");
    return true;
}

void FrameReader::Add(const std::uint8_t* data, std::size_t size) {
    // Bytes already taken go before the buffer grows, so that it stays the size of one frame.
    if (m_start > 0 && (m_start == m_buffer.size() || m_start > 4096)) {
        // Taken bytes go either when nothing is pending or once more than 4096 have piled up, so
        // pending bytes are not moved on every call. Example: m_start 5000 in 6000 bytes leaves
        // 1000 at the front.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

std::optional<FrameReader::Result> FrameReader::Next() {
    // Skip to a frame's start; a lone 'P' at the end may be one.
    std::size_t at = m_start;
    // Stops at 'P' followed by 'C', or at a 'P' that is the last byte held, since its 'C' may
    // arrive with the next Add. The skipped run is reported once, and the next call starts at the
    // candidate.
    while (at < m_buffer.size() &&
           !(m_buffer[at] == kMagic0 && (at + 1 == m_buffer.size() || m_buffer[at + 1] == kMagic1)))
        ++at;
    if (at != m_start) {
        m_start = at;
        Result r;
        r.type = Result::Type::Broken;
        r.why = "bytes outside a frame";
        return r;
    }
    // Nothing is consumed until the four header bytes are held, so the same header is read again
    // on the next call.
    if (Pending() < kHeaderSize) return std::nullopt;
    const std::size_t length = std::size_t{m_buffer[m_start + 2]} << 8 | m_buffer[m_start + 3];
    // A body under five bytes cannot hold a kind and a number. Stepping one byte rather than past
    // the claimed frame lets a real frame that starts inside the false header be found. Example:
    // 'P', 'C', 0x00, 0x03 gives "length too small", then 'C', 0x00, 0x03 are skipped as bytes
    // outside a frame.
    if (length > kMaxBody || length < 5) {
        // Not a frame after all: step past its 'P' and look for the next start.
        ++m_start;
        Result r;
        r.type = Result::Type::Broken;
        r.why = length < 5 ? "length too small" : "length beyond the limit";
        return r;
    }
    if (Pending() < kHeaderSize + length) return std::nullopt;
    // body points into m_buffer, which nothing changes before the next Add, so it stays valid
    // through DecodeBody.
    const std::uint8_t* body = m_buffer.data() + m_start + kHeaderSize;
    m_start += kHeaderSize + length;
    Result r;
    if (DecodeBody(body, length, r.frame, r.why)) return r;
    r.type = Result::Type::Broken;
    r.frame = Frame{};
    // The number of a frame whose rest is broken still says which request it concerned.
    r.kind = static_cast<Kind>(body[0]);
    r.number = std::uint32_t{body[1]} << 24 | std::uint32_t{body[2]} << 16 | std::uint32_t{body[3]} << 8 | body[4];
    return r;
}

void FrameReader::Reset() {
    m_buffer.clear();
    m_start = 0;
}

}  // namespace combo
