// The PED's messages as the simulator reads and writes them: an 8-byte header (body length, protocol
// version, message type; little-endian) and a body of tag-length-value elements (tag 4 bytes, length
// 4 bytes, value). A record array is an element whose value is a 2-byte record count followed by the
// records, each a marker 0x0000FFFF, a 4-byte length (the element-count byte and the elements), the
// element count and the elements. Bytes travel in std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ped/ped_tag_rules.h"

namespace sim::ped {

constexpr std::size_t kHeaderSize = 8;
constexpr std::uint16_t kProtocolVersion = 512;
constexpr std::uint32_t kArrayMarker = 0x0000FFFF;
// The largest message either side handles, header included.
constexpr std::size_t kMaxMessage = 409600;

// The request types, each answered by its code + 1.
constexpr std::uint16_t kTransactionType = 0x0200;
constexpr std::uint16_t kLastTransactionType = 0x0500;
constexpr std::uint16_t kSettlementType = 0x0800;
constexpr std::uint16_t kStateType = 0x1C00;

struct PedHeader {
    std::uint32_t length = 0;  // of the body
    std::uint16_t version = kProtocolVersion;
    std::uint16_t type = 0;
};

struct PedElement {
    Tag tag = 0;
    std::string value;
    bool operator==(const PedElement&) const = default;
};
using PedElements = std::vector<PedElement>;

void PutLe(std::string& out, std::uint64_t value, std::size_t width);
std::uint64_t GetLe(std::string_view in, std::size_t at, std::size_t width);

std::string EncodeHeader(const PedHeader& header);
// The first 8 bytes of in (which must hold them).
PedHeader DecodeHeader(std::string_view in);

std::string EncodeElement(Tag tag, std::string_view value);
std::string EncodeElements(const PedElements& elements);
// The elements of a body, in order; std::nullopt with the reason in error when one runs beyond it.
std::optional<PedElements> DecodeElements(std::string_view body, std::string& error);

// A record array's value: count, then the records (the count need not match them).
std::string EncodeRecordArray(std::size_t count, const std::vector<PedElements>& records);
// The parts of a record array's value; std::nullopt with the reason in error when malformed.
struct PedRecordArray {
    std::size_t count = 0;
    std::vector<PedElements> records;
};
std::optional<PedRecordArray> DecodeRecordArray(std::string_view value, std::string& error);

// An integer value of width bytes, little-endian.
std::string IntegerValue(std::uint64_t value, std::size_t width = 1);

}  // namespace sim::ped
