// The records of the R_Norrat interface on the wire (NDR 2.0, little-endian) and their conversion to
// and from the library's records of fprn_records.h.
//
// A record travels as an NDR structure: its members in declaration order, each at its natural
// alignment counted from the start of the structure, which itself starts at the structure's alignment
// (8 for those holding a double, else 4). The library keeps the records packed to 4 bytes, so the
// two layouts agree except in FPrnNoFiscRequest, whose doubles the wire moves 4 bytes on (1264 bytes
// against 1260), and FPrnConfig, whose last member is a 32-bit integer on the wire and the progress
// callback in memory (the wire value is dropped; the decoded record's pfnProgress is null).
//
// Decoding copies each member into its field; every text array gets a NUL in its last byte, whatever
// the client sent. Readers follow NdrReader's rule: a short buffer makes the reader fail, and the
// record is then left zeroed or partly filled, which the caller does not use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fprn_records.h"
#include "platform/rpc/ndr_reader.h"
#include "platform/rpc/ndr_writer.h"

namespace dl::remote::wire {

// Bytes of each record on the wire, and its NDR alignment.
inline constexpr std::size_t kConfigSize = 360;
inline constexpr std::size_t kItemSize = 652;
inline constexpr std::size_t kBillHeaderSize = 1804;
inline constexpr std::size_t kBillTotalsSize = 2228;
inline constexpr std::size_t kBillFooterSize = 756;
inline constexpr std::size_t kReportRequestSize = 44;
inline constexpr std::size_t kPluSize = 44;
inline constexpr std::size_t kNoFiscRequestSize = 1264;
inline constexpr std::size_t kPgmDataSize = 452;
inline constexpr std::size_t kStatusSize = 172;
inline constexpr std::size_t kVatRatesSize = 64;

template <class Record>
inline constexpr std::size_t kAlignment = 4;
template <>
inline constexpr std::size_t kAlignment<FPrnItem> = 8;
template <>
inline constexpr std::size_t kAlignment<FPrnBillTotals> = 8;
template <>
inline constexpr std::size_t kAlignment<FPrnPlu> = 8;
template <>
inline constexpr std::size_t kAlignment<FPrnNoFiscRequest> = 8;
template <>
inline constexpr std::size_t kAlignment<FPrnVatRates> = 8;

// One record at the reader's position (aligned first).
void Read(dl::rpc::NdrReader& in, FPrnConfig& record);
void Read(dl::rpc::NdrReader& in, FPrnItem& record);
void Read(dl::rpc::NdrReader& in, FPrnBillHeader& record);
void Read(dl::rpc::NdrReader& in, FPrnBillTotals& record);
void Read(dl::rpc::NdrReader& in, FPrnBillFooter& record);
void Read(dl::rpc::NdrReader& in, FPrnReportRequest& record);
void Read(dl::rpc::NdrReader& in, FPrnPlu& record);
void Read(dl::rpc::NdrReader& in, FPrnNoFiscRequest& record);
void Read(dl::rpc::NdrReader& in, FPrnPgmData& record);

// A line array and the count that follows it: the conformant array's maximum count, one alignment to
// 8, the elements 652 bytes apart, then the 32-bit count. The maximum count must equal the count,
// fit in a signed 32-bit value and be covered by the bytes received; otherwise the reader fails.
// Only the first maxLines lines are decoded (the rest is checked for length and skipped).
std::vector<FPrnItem> ReadLines(dl::rpc::NdrReader& in, std::size_t maxLines);

// Out records, at the writer's position (aligned first).
void Write(dl::rpc::NdrWriter& out, const FPrnStatus& record);
void Write(dl::rpc::NdrWriter& out, const FPrnVatRates& record);

}  // namespace dl::remote::wire
