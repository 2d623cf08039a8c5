/*
 * Encodes and decodes the terminal's messages: field values as TLV items (packed decimal numbers,
 * Windows-1250 texts, digit-pair date-times, raw bytes), the TLV list as hex text, and a whole
 * message as a frame of STX, a "UP" header, two-digit application and operation ids, the text and
 * the hex fields between FS separators, ETX and an LRC. Building goes from the Add methods through
 * Serialize and ToHex to BuildFrame; reading goes from ParseFrame through ParseHex and ParseBytes
 * to Find and the Get methods. Malformed input fails with kResultInvalidData and misuse by this
 * side with kResultInternalError, and each Add method rethrows a failure with the tag it was
 * adding.
 */
#include "termlib/terminal_message.h"

#include <algorithm>

#include "platform/code_page.h"
#include "termlib/exception.h"

namespace junomat {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

CException InvalidData(std::u16string message) { return CException(std::move(message), kResultInvalidData); }

// Both letter cases are accepted on input, although ToHex writes only upper case; -1 marks any
// other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Used in error texts to name a field by its hex tag and its 1-based occurrence.
std::u16string Occurrence(std::uint16_t tag, int occurrence) {
    return u"0x" + Hex(tag) + u", (wystąpienie: " + Dec(occurrence) + u")";
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// Two decimal digits per byte, most significant first: 12345 yields the pairs 45, 23, 01, reversed
// to 01 23 45. The do-while makes zero one byte 00.
std::vector<std::uint8_t> PackedDecimal(std::uint64_t value) {
    std::vector<std::uint8_t> bytes;
    do {
        const unsigned pair = static_cast<unsigned>(value % 100);
        bytes.push_back(static_cast<std::uint8_t>((pair / 10) * 16 + pair % 10));
        value /= 100;
    } while (value != 0);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

std::uint64_t ReadPackedDecimal(const std::uint8_t* data, std::size_t size) {
    // At most 9 bytes, which is 18 digits, so the value always fits a uint64.
    if (size == 0 || size > 9) throw InvalidData(u"Pole ma nieprawidłową długość");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned high = data[i] >> 4, low = data[i] & 0x0F;
        if (high > 9 || low > 9) throw InvalidData(u"Pole ma nieprawidłową zawartość");
        // Each byte appends two digits: 01 23 45 accumulates to 1, 123, 12345.
        value = value * 100 + high * 10 + low;
    }
    return value;
}

void TlvList::Append(std::uint16_t tag, const std::uint8_t* data, std::size_t size) {
    // Values come from this side, so an oversized one is an internal error, not invalid data.
    if (size > kMaxValue) throw CException(u"Zbyt długie pole TLV", kResultInternalError);
    m_items.push_back(TlvItem{tag, std::vector<std::uint8_t>(data, data + size)});
}

// The prefix, in Windows-1250, precedes the packed digits in the same value; with an empty prefix,
// 2024 is stored as 20 24.
void TlvList::AddInt(std::uint16_t tag, std::int64_t value, std::u16string_view prefix) {
    try {
        if (value < 0) throw InvalidData(u"Wartość nie moze być mniejsza niż zero");
        std::vector<std::uint8_t> bytes = Bytes(dl::platform::Utf16ToCp1250(prefix));
        const std::vector<std::uint8_t> packed = PackedDecimal(static_cast<std::uint64_t>(value));
        bytes.insert(bytes.end(), packed.begin(), packed.end());
        Append(tag, bytes.data(), bytes.size());
    } catch (const CException& e) {
        throw CException(u"Błąd dodawania pola 0x" + Hex(tag) + u" jako Int", e);
    }
}

void TlvList::AddString(std::uint16_t tag, std::u16string_view text) {
    try {
        const std::string bytes = dl::platform::Utf16ToCp1250(text);
        Append(tag, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const CException& e) {
        throw CException(u"Błąd dodawania pola 0x" + Hex(tag) + u" jako String", e);
    }
}

void TlvList::AddBinary(std::uint16_t tag, const std::uint8_t* data, std::size_t size) {
    try {
        Append(tag, data, size);
    } catch (const CException& e) {
        throw CException(u"Błąd dodawania pola 0x" + Hex(tag) + u" jako Binary", e);
    }
}

// The strftime text must be an even number of digits, each pair packed into a byte; "%Y%m%d%H%M%S"
// gives 14 digits and so the 7 bytes that GetDate reads. A length of 0 covers both a failed
// localtime_r and an empty or overflowing strftime.
void TlvList::AddDateTime(std::uint16_t tag, std::time_t time, const char* format) {
    try {
        std::tm local{};
        char text[64] = {};
        const std::size_t length = localtime_r(&time, &local) ? std::strftime(text, sizeof text, format, &local) : 0;
        if (length == 0) throw CException(u"Błąd konwersji", kResultInternalError);
        if (length % 2 != 0) throw CException(u"Nieprawidłowa długość daty", kResultInternalError);
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < length; i += 2) {
            const char high = text[i], low = text[i + 1];
            if (high < '0' || high > '9' || low < '0' || low > '9')
                throw CException(u"Błąd konwersji", kResultInternalError);
            bytes.push_back(static_cast<std::uint8_t>((high - '0') * 16 + (low - '0')));
        }
        Append(tag, bytes.data(), bytes.size());
    } catch (const CException& e) {
        throw CException(u"Błąd dodawania pola 0x" + Hex(tag) + u" jako DateTime", e);
    }
}

// Occurrences count from 1, among items of this tag only; an occurrence of 0 or below never
// matches.
const TlvItem* TlvList::Find(std::uint16_t tag, int occurrence, bool required) const {
    int seen = 0;
    for (const TlvItem& item : m_items)
        if (item.tag == tag && ++seen == occurrence) return &item;
    if (required) throw InvalidData(u"Nie odnaloziono pola TLV " + Occurrence(tag, occurrence));
    return nullptr;
}

// A missing optional field gives the fallback, but a present field that is not packed decimal
// always throws, even when not required.
std::uint64_t TlvList::GetInt(std::uint16_t tag, int occurrence, bool required, std::uint64_t fallback) const {
    const TlvItem* item = Find(tag, occurrence, required);
    if (!item) return fallback;
    try {
        return ReadPackedDecimal(item->value.data(), item->value.size());
    } catch (const CException& e) {
        throw CException(u"Błąd konwersji pola " + Occurrence(tag, occurrence) + u" na Int", e);
    }
}

std::u16string TlvList::GetString(std::uint16_t tag, int occurrence, bool required,
                                  std::u16string_view fallback) const {
    const TlvItem* item = Find(tag, occurrence, required);
    if (!item) return std::u16string(fallback);
    return dl::platform::Cp1250ToUtf16(
        std::string_view(reinterpret_cast<const char*>(item->value.data()), item->value.size()));
}

// Seven bytes are century, year, month, day, hour, minute and second; four bytes give a date whose
// time stays 00:00:00. The year is part[0] * 100 + part[1].
std::time_t TlvList::GetDate(std::uint16_t tag, int occurrence, bool required, std::time_t fallback) const {
    const TlvItem* item = Find(tag, occurrence, required);
    if (!item) return fallback;
    const auto bad = [] { return InvalidData(u"Nieprawidłowy format daty"); };
    const std::size_t size = item->value.size();
    if (size != 7 && size != 4) throw bad();
    int part[7] = {};
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned high = item->value[i] >> 4, low = item->value[i] & 0x0F;
        if (high > 9 || low > 9) throw bad();
        part[i] = static_cast<int>(high * 10 + low);
    }
    const int year = part[0] * 100 + part[1], month = part[2], day = part[3];
    const int hour = part[4], minute = part[5], second = part[6];
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        throw bad();
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies to this local time.
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1)) throw bad();
    return time;
}

// A tag above 0xFF writes its high byte first. Lengths up to 127 take one byte, 128 to 255 take
// 0x81 and one byte, and larger ones take 0x82 and two bytes: 300 becomes 82 01 2C. The result is
// a member buffer, valid until the next Serialize of this list.
const std::vector<std::uint8_t>& TlvList::Serialize() const {
    m_buffer.clear();
    for (const TlvItem& item : m_items) {
        if (item.tag > 0xFF) m_buffer.push_back(static_cast<std::uint8_t>(item.tag >> 8));
        m_buffer.push_back(static_cast<std::uint8_t>(item.tag & 0xFF));
        const std::size_t size = item.value.size();
        if (size > 255) {
            m_buffer.push_back(0x82);
            m_buffer.push_back(static_cast<std::uint8_t>(size >> 8));
        } else if (size > 127) {
            m_buffer.push_back(0x81);
        }
        m_buffer.push_back(static_cast<std::uint8_t>(size & 0xFF));
        m_buffer.insert(m_buffer.end(), item.value.begin(), item.value.end());
    }
    return m_buffer;
}

std::string TlvList::ToHex() const {
    const std::vector<std::uint8_t>& bytes = Serialize();
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        hex += kHexDigits[b >> 4];
        hex += kHexDigits[b & 0x0F];
    }
    return hex;
}

// An odd length cannot be whole bytes; all pairs are converted before any TLV is parsed.
void TlvList::ParseHex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw InvalidData(u"Nieprawidłowa długość tekstowego bufora zawartości TLV");
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) throw InvalidData(u"Nieprawidłowa zawartość tekstowego bufora TLV");
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    ParseBytes(bytes.data(), bytes.size());
}

// Items are collected locally and assigned only at the end, so a failure leaves the list's
// previous items as they were.
void TlvList::ParseBytes(const std::uint8_t* data, std::size_t size) {
    std::vector<TlvItem> items;
    std::size_t at = 0;
    const auto shortHeader = [] { return InvalidData(u"Nieprawidłowa długość bufora przy odczycie nagłówka Tlv"); };
    while (at < size) {
        // A first tag byte with all five low bits set announces a second tag byte; the header then
        // needs three bytes instead of two.
        const bool twoByteTag = (data[at] & 0x1F) == 0x1F;
        if (size - at < (twoByteTag ? 3u : 2u)) throw shortHeader();
        std::uint16_t tag = data[at++];
        if (twoByteTag) tag = static_cast<std::uint16_t>(tag << 8 | data[at++]);
        std::size_t length = data[at++];
        if (length & 0x80) {
            // 0x81 and 0x82 announce one and two length bytes; the writer never uses another form,
            // and a form it never writes is taken as data that cannot be read.
            const std::size_t count = length & 0x7F;
            if (count != 1 && count != 2) throw shortHeader();
            if (size - at < count) throw shortHeader();
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = length << 8 | data[at++];
        }
        // The declared length must fit in what remains, or the frame is rejected rather than read
        // past its end.
        if (size - at < length) throw InvalidData(u"Nieprawidłowa długość bufora przy odczycie zawartości Tlv");
        items.push_back(TlvItem{tag, std::vector<std::uint8_t>(data + at, data + at + length)});
        at += length;
    }
    m_items = std::move(items);
}

bool IsKnownApplication(int appId) {
    switch (appId) {
        case 1: case 2: case 4: case 5: case 6: case 7: case 8: case 9: case 10: return true;
        default: return false;
    }
}

// The 12 fixed bytes are STX, "UP0", four id digits, two FS, ETX and the LRC, which is why ids are
// limited to 0-99.
std::vector<std::uint8_t> BuildFrame(const TerminalMessage& message) {
    if (message.appId < 0 || message.appId > 99 || message.operationId < 0 || message.operationId > 99)
        throw CException(u"Nieprawidłowy identyfikator aplikacji lub operacji", kResultInternalError);
    const std::string text = dl::platform::Utf16ToCp1250(message.text);
    const std::string hex = message.fields.ToHex();
    // Filled by position: the whole size is known at once.
    std::vector<std::uint8_t> frame(12 + text.size() + hex.size());
    std::size_t at = 0;
    const auto put = [&frame, &at](std::uint8_t b) { frame[at++] = b; };
    for (const std::uint8_t b : {kStx, std::uint8_t{'U'}, std::uint8_t{'P'}, std::uint8_t{'0'}}) put(b);
    for (const int id : {message.appId, message.operationId}) {
        put(static_cast<std::uint8_t>('0' + id / 10));
        put(static_cast<std::uint8_t>('0' + id % 10));
    }
    put(kFs);
    for (const char c : text) put(static_cast<std::uint8_t>(c));
    put(kFs);
    for (const char c : hex) put(static_cast<std::uint8_t>(c));
    put(kEtx);
    std::uint8_t lrc = 0;
    // The LRC is the XOR of every byte after STX up to and including ETX.
    for (std::size_t i = 1; i < at; ++i) lrc ^= frame[i];
    put(lrc);
    return frame;
}

TerminalMessage ParseFrame(const std::uint8_t* data, std::size_t size) {
    // STX, the first FS after the eight-byte header, and ETX before the LRC must sit at fixed
    // positions; the LRC is recomputed over the same range BuildFrame uses.
    if (size < kShortestFrame || data[0] != kStx || data[8] != kFs || data[size - 2] != kEtx)
        throw InvalidData(u"Nieprawidłowa podstawowa struktura pakietu");
    std::uint8_t lrc = 0;
    for (std::size_t i = 1; i + 1 < size; ++i) lrc ^= data[i];
    if (lrc != data[size - 1]) throw InvalidData(u"Nieprawidłowa suma kontrolna LRC pakietu");
    if (data[1] != 'U' || data[2] != 'P' || (data[3] != '0' && data[3] != '1'))
        throw InvalidData(u"Nieprawidłowy nagłówek pakietu");
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    TerminalMessage message;
    // Only the ids accepted by IsKnownApplication are taken; any other is invalid data.
    if (!digit(data[4]) || !digit(data[5]) || !IsKnownApplication((data[4] - '0') * 10 + (data[5] - '0')))
        throw InvalidData(u"Nierozpoznany identyfikator aplikacji");
    message.appId = (data[4] - '0') * 10 + (data[5] - '0');
    if (!digit(data[6]) || !digit(data[7])) throw InvalidData(u"Nieprawidłowy identyfikator operacji");
    message.operationId = (data[6] - '0') * 10 + (data[7] - '0');
    const std::size_t etx = size - 2;
    // The text runs from position 9 to the next FS, or to ETX when there is none; in that case the
    // fields stay empty.
    std::size_t fs = 9;
    while (fs < etx && data[fs] != kFs) ++fs;
    message.text = dl::platform::Cp1250ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 9), fs - 9));
    // Fields are parsed only when at least one character lies between the FS and ETX.
    if (fs < etx && etx - fs > 1)
        message.fields.ParseHex(std::string_view(reinterpret_cast<const char*>(data + fs + 1), etx - fs - 1));
    // The key is the frame without its LRC, with the header digit at position 3 set to '0', so
    // frames that differ only in that digit share a key.
    message.key.assign(data, data + size - 1);
    message.key[3] = '0';
    return message;
}

}  // namespace junomat
