/*
 * Encodes and decodes the simulator's PED messages, building the header, the tag-length-value
 * elements and the record arrays from fixed-width little-endian integers written by PutLe and read
 * by GetLe. Each decoder walks an offset through its input and stops at the first piece that runs
 * past its bounds, with the reason in error. A record array decodes each record's elements by
 * handing DecodeElements the slice that the record's length marks out.
 */
#include "sim/ped/ped_message.h"

namespace sim::ped {

void PutLe(std::string& out, std::uint64_t value, std::size_t width) {
    // Byte i holds bits 8i to 8i+7, and bits above width*8 are dropped: PutLe(out, 0x0200, 2)
    // appends 0x00 and then 0x02.
    for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetLe(std::string_view in, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // The cast to unsigned char keeps a byte such as 0xFF at 255 instead of sign-extending it.
    // There is no bounds check, so at+width must lie within in.
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    return value;
}

std::string EncodeHeader(const PedHeader& header) {
    std::string out;
    PutLe(out, header.length, 4);
    PutLe(out, header.version, 2);
    PutLe(out, header.type, 2);
    return out;
}

PedHeader DecodeHeader(std::string_view in) {
    PedHeader header;
    header.length = static_cast<std::uint32_t>(GetLe(in, 0, 4));
    header.version = static_cast<std::uint16_t>(GetLe(in, 4, 2));
    header.type = static_cast<std::uint16_t>(GetLe(in, 6, 2));
    return header;
}

std::string EncodeElement(Tag tag, std::string_view value) {
    std::string out;
    PutLe(out, tag, 4);
    PutLe(out, value.size(), 4);
    out += value;
    return out;
}

std::string EncodeElements(const PedElements& elements) {
    std::string out;
    for (const PedElement& e : elements) out += EncodeElement(e.tag, e.value);
    return out;
}

std::optional<PedElements> DecodeElements(std::string_view body, std::string& error) {
    PedElements elements;
    std::size_t at = 0;
    while (at < body.size()) {
        // Fewer than 8 bytes left cannot hold a tag and a length.
        if (body.size() - at < 8) {
            error = "an element header runs beyond the body at byte " + std::to_string(at);
            return std::nullopt;
        }
        const auto tag = static_cast<Tag>(GetLe(body, at, 4));
        const std::uint64_t length = GetLe(body, at + 4, 4);
        // Comparing with the bytes left, rather than adding at+8+length, means a huge announced
        // length cannot wrap around.
        if (length > body.size() - at - 8) {
            error = "the value of " + TagName(tag) + " runs beyond the body";
            return std::nullopt;
        }
        elements.push_back({tag, std::string(body.substr(at + 8, length))});
        at += 8 + length;
    }
    return elements;
}

std::string EncodeRecordArray(std::size_t count, const std::vector<PedElements>& records) {
    std::string out;
    // The count keeps only its low 16 bits, and it is written whatever records.size() is.
    PutLe(out, count, 2);
    for (const PedElements& record : records) {
        const std::string elements = EncodeElements(record);
        PutLe(out, kArrayMarker, 4);
        // The length covers the element-count byte as well, hence +1. One element with a 3-byte
        // value takes 11 bytes, so the length is 12 and the whole record takes 4+4+12 = 20 bytes.
        PutLe(out, elements.size() + 1, 4);
        // The element count keeps only its low byte.
        PutLe(out, record.size(), 1);
        out += elements;
    }
    return out;
}

std::optional<PedRecordArray> DecodeRecordArray(std::string_view value, std::string& error) {
    if (value.size() < 2) {
        error = "a record array without its count";
        return std::nullopt;
    }
    PedRecordArray array;
    array.count = GetLe(value, 0, 2);
    std::size_t at = 2;
    while (at < value.size()) {
        // Nine bytes are needed here: the marker, the length and the count byte.
        if (value.size() - at < 9 || GetLe(value, at, 4) != kArrayMarker) {
            error = "record " + std::to_string(array.records.size() + 1) + " lacks its marker";
            return std::nullopt;
        }
        const std::uint64_t length = GetLe(value, at + 4, 4);
        // A length of 0 cannot even hold the count byte.
        if (length < 1 || length > value.size() - at - 8) {
            error = "record " + std::to_string(array.records.size() + 1) + " runs beyond the array";
            return std::nullopt;
        }
        const std::size_t elementCount = GetLe(value, at + 8, 1);
        auto elements = DecodeElements(value.substr(at + 9, length - 1), error);
        if (!elements) return std::nullopt;
        if (elements->size() != elementCount) {
            error = "record " + std::to_string(array.records.size() + 1) + " announces " +
                    std::to_string(elementCount) + " elements and holds " + std::to_string(elements->size());
            return std::nullopt;
        }
        array.records.push_back(std::move(*elements));
        // The 8 bytes are the marker and the length. The length already includes the count byte.
        at += 8 + length;
    }
    return array;
}

std::string IntegerValue(std::uint64_t value, std::size_t width) {
    std::string out;
    PutLe(out, value, width);
    return out;
}

}  // namespace sim::ped
