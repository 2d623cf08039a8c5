/*
 * Converts the interface's records between their NDR wire bytes and the library structures.
 * ReadRecord aligns the reader, takes exactly kWireSize bytes and passes them to Decode, which
 * zeroes the record and fills it through that record's Members walk on a MemberReader. WriteRecord
 * runs the matching walk on a MemberWriter over a zeroed array, then aligns and writes the array.
 * The Members overloads are the single statement of each layout, and Decode and WriteRecord assert
 * that every walk ends exactly at kWireSize. ReadLines decodes the conformant line array, checks
 * it against its separate count and clips it.
 */
#include "remote/rnorrat/rnorrat_wire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <limits>

namespace dl::remote::wire {

namespace {

// Walks the members of one structure in declaration order, each at its natural alignment counted
// from the structure's start, as NDR lays them out.
class MemberReader {
public:
    // bytes: the structure's wire bytes, or empty when the reader could not supply them (every member
    // then stays as it is).
    explicit MemberReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Scalars are returned rather than stored through a reference: the records are packed to 4
    // bytes, so a double member need not sit at a multiple of 8 in memory.
    int Long() {
        // The bytes are assembled little-endian: 01 00 00 00 gives 1, and FF FF FF FF gives -1
        // through the cast from uint32.
        const auto at = Take(4, 4);
        if (!at) return 0;
        return static_cast<int>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
    }
    double Double() {
        const auto at = Take(8, 8);
        if (!at) return 0.0;
        std::uint64_t bits = 0;
        // at[7] is shifted in first and at[0] last, so at[0] ends up as the low byte, the same
        // little-endian order that Long uses.
        for (int i = 7; i >= 0; --i) bits = bits << 8 | at[i];
        return std::bit_cast<double>(bits);
    }
    // A fixed char array; its last byte becomes NUL whatever was sent.
    template <std::size_t N>
    void Text(char (&text)[N]) {
        static_assert(N > 0);
        // Takes N bytes at alignment 1, so a text uses its full declared width on the wire
        // whatever its length.
        const auto at = Take(N, 1);
        if (!at) return;
        std::copy_n(at, N, reinterpret_cast<std::uint8_t*>(text));
        // A char[5] sent as "abcde" with no NUL arrives as "abcd". Bytes after an earlier NUL are
        // copied as they came.
        text[N - 1] = '\0';
    }
    template <std::size_t M, std::size_t N>
    void Text(char (&texts)[M][N]) {
        for (auto& t : texts) Text(t);
    }
    void Skip(std::size_t count, std::size_t alignment) { Take(count, alignment); }

    // The structure's wire size, which the walk must have covered exactly.
    std::size_t Offset() const { return m_pos; }

private:
    const std::uint8_t* Take(std::size_t count, std::size_t alignment) {
        // Rounds the position up to the alignment. At 6 with alignment 4 it moves to 8, and at 36
        // with alignment 8 it moves to 40; this is how padding such as the 4 bytes before dAmount
        // gets skipped.
        m_pos = (m_pos + alignment - 1) / alignment * alignment;
        const std::size_t at = m_pos;
        m_pos += count;
        // The position advances even when there are no bytes, so a walk over an empty span still
        // ends at the record's wire size.
        if (m_bytes.empty()) return nullptr;
        assert(m_pos <= m_bytes.size());
        return m_bytes.data() + at;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

class MemberWriter {
public:
    explicit MemberWriter(std::span<std::uint8_t> bytes) : m_bytes(bytes) {}

    void Long(int value) {
        auto* at = Take(4, 4);
        for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
    void Double(double value) {
        auto* at = Take(8, 8);
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    template <std::size_t N>
    void Text(const char (&text)[N]) {
        // All N bytes go out, including whatever follows the text's NUL in the source array.
        std::copy_n(reinterpret_cast<const std::uint8_t*>(text), N, Take(N, 1));
    }
    template <std::size_t M, std::size_t N>
    void Text(const char (&texts)[M][N]) {
        for (const auto& t : texts) Text(t);
    }
    std::size_t Offset() const { return m_pos; }

private:
    std::uint8_t* Take(std::size_t count, std::size_t alignment) {
        m_pos = (m_pos + alignment - 1) / alignment * alignment;
        assert(m_pos + count <= m_bytes.size());
        std::uint8_t* at = m_bytes.data() + m_pos;
        m_pos += count;
        return at;
    }

    std::span<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// The members of each record, in the interface's order. One walk serves both directions where a record
// travels both ways; the walk's end is checked against the record's wire size.
void Members(MemberReader& m, FPrnConfig& r) {
    // The order of these calls is the wire layout: nine longs, the two texts, then the 4-byte
    // callback slot. Moving any line shifts every member after it.
    r.nDeviceType = m.Long();
    r.nPort = m.Long();
    r.nBaud = m.Long();
    r.nReserved1 = m.Long();
    r.nReserved2 = m.Long();
    r.nConnection = m.Long();
    r.nTcpPort = m.Long();
    r.nReserved3 = m.Long();
    r.nOptions = m.Long();
    m.Text(r.szDeviceId);
    m.Text(r.szHost);
    m.Skip(4, 4);  // the client's progress-callback slot: nothing to call on this side
    r.pfnProgress = nullptr;
}

void Members(MemberReader& m, FPrnItem& r) {
    m.Text(r.szName);
    r.dVatRate = m.Double();
    r.dPrice = m.Double();
    r.dDiscPrice = m.Double();
    r.dQuantity = m.Double();
    r.dValue = m.Double();
    r.dDiscValue = m.Double();
    r.dPackaging = m.Double();
    r.dDiscount = m.Double();
    r.nKind = m.Long();
    r.nQtyFormat = m.Long();
    m.Text(r.szUnit);
    m.Text(r.szDescription);
    r.nReserved = m.Long();
    m.Text(r.szReserved);
}

void Members(MemberReader& m, FPrnBillHeader& r) {
    r.nHeaderKind = m.Long();
    m.Text(r.szBuyer);
    r.nLineCount = m.Long();
    m.Text(r.szLine);
    m.Text(r.szText);
    r.nHeaderFlags = m.Long();
}

void Members(MemberReader& m, FPrnBillTotals& r) {
    for (int i = 0; i < 10; ++i) r.dAmount[i] = m.Double();
    r.nPaymentKind = m.Long();
    m.Text(r.szPaymentName);
    m.Text(r.szCode);
    m.Text(r.szText);
}

void Members(MemberReader& m, FPrnBillFooter& r) {
    r.nEnd1 = m.Long();
    r.nEnd2 = m.Long();
    r.nOpenDrawer = m.Long();
    r.nDrawerDelayMs = m.Long();
    r.nEnd3 = m.Long();
    r.nEnd4 = m.Long();
    r.nExtraLines = m.Long();
    for (int i = 0; i < 6; ++i) r.nLineCode[i] = m.Long();
    m.Text(r.szLine);
}

void Members(MemberReader& m, FPrnReportRequest& r) {
    r.nKind = m.Long();
    r.nFrom = m.Long();
    r.nTo = m.Long();
    m.Text(r.szFrom);
    m.Text(r.szTo);
}

void Members(MemberReader& m, FPrnPlu& r) {
    m.Text(r.szName);
    r.dVatRate = m.Double();
    r.nSlot = m.Long();
}

void Members(MemberReader& m, FPrnNoFiscRequest& r) {
    r.nKind = m.Long();
    m.Text(r.szText1);
    m.Text(r.szText2);
    m.Text(r.szText3);
    m.Text(r.szLine);
    r.dAmount = m.Double();  // 4 bytes of padding before it on the wire
    r.dCashBack = m.Double();
    m.Text(r.szText);
}

void Members(MemberReader& m, FPrnPgmData& r) {
    m.Text(r.szText1);
    m.Text(r.szText2);
    r.nValue1 = m.Long();
    r.nValue2 = m.Long();
    r.nValue3 = m.Long();
    m.Text(r.szShort);
    r.nValue4 = m.Long();
    r.nValue5 = m.Long();
    r.nValue6 = m.Long();
    r.nValue7 = m.Long();
    m.Text(r.szLine);
}

// Status and rates are only ever sent back to the client, so they have writer walks and no reader
// walks.
void Members(MemberWriter& m, const FPrnStatus& r) {
    m.Long(r.nStatus1);
    m.Long(r.nStatus2);
    m.Text(r.szModel);
    m.Text(r.szId);
    for (int i = 0; i < 4; ++i) m.Long(r.nValue[i]);
    m.Text(r.szText);
    for (int i = 0; i < 5; ++i) m.Long(r.nCounter[i]);
}

void Members(MemberWriter& m, const FPrnVatRates& r) {
    for (int i = 0; i < 8; ++i) m.Double(r.dRate[i]);
}

// Each record's wire size: its member walk must end exactly there.
template <class Record>
constexpr std::size_t kWireSize = 0;
template <>
constexpr std::size_t kWireSize<FPrnConfig> = kConfigSize;
template <>
constexpr std::size_t kWireSize<FPrnItem> = kItemSize;
template <>
constexpr std::size_t kWireSize<FPrnBillHeader> = kBillHeaderSize;
template <>
constexpr std::size_t kWireSize<FPrnBillTotals> = kBillTotalsSize;
template <>
constexpr std::size_t kWireSize<FPrnBillFooter> = kBillFooterSize;
template <>
constexpr std::size_t kWireSize<FPrnReportRequest> = kReportRequestSize;
template <>
constexpr std::size_t kWireSize<FPrnPlu> = kPluSize;
template <>
constexpr std::size_t kWireSize<FPrnNoFiscRequest> = kNoFiscRequestSize;
template <>
constexpr std::size_t kWireSize<FPrnPgmData> = kPgmDataSize;
template <>
constexpr std::size_t kWireSize<FPrnStatus> = kStatusSize;
template <>
constexpr std::size_t kWireSize<FPrnVatRates> = kVatRatesSize;

// Decodes one record from exactly its wire bytes (empty: leaves it zeroed).
template <class Record>
void Decode(std::span<const std::uint8_t> bytes, Record& record) {
    // Zeroing first is what leaves a record empty when bytes is empty: Long and Double then return
    // 0, and Text leaves the array untouched.
    record = Record{};
    MemberReader members(bytes);
    Members(members, record);
    assert(members.Offset() == kWireSize<Record>);
}

template <class Record>
void ReadRecord(dl::rpc::NdrReader& in, Record& record) {
    in.Align(kAlignment<Record>);
    Decode(in.ReadView(kWireSize<Record>), record);
}

template <class Record>
void WriteRecord(dl::rpc::NdrWriter& out, const Record& record) {
    // The array is value-initialized, so the alignment padding between members goes out as zeros.
    std::array<std::uint8_t, kWireSize<Record>> bytes{};
    MemberWriter members(bytes);
    Members(members, record);
    assert(members.Offset() == bytes.size());
    out.Align(kAlignment<Record>);
    out.WriteBytes(bytes);
}

}  // namespace

void Read(dl::rpc::NdrReader& in, FPrnConfig& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnItem& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnBillHeader& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnBillTotals& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnBillFooter& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnReportRequest& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnPlu& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnNoFiscRequest& record) { ReadRecord(in, record); }
void Read(dl::rpc::NdrReader& in, FPrnPgmData& record) { ReadRecord(in, record); }

std::vector<FPrnItem> ReadLines(dl::rpc::NdrReader& in, std::size_t maxLines) {
    // The conformance is the element count the client declared. The element bytes follow at once,
    // and the count argument comes after them.
    const std::uint32_t maxCount = in.ReadConformance(kItemSize, kAlignment<FPrnItem>);
    // Every declared element is consumed, so the arguments that follow decode from the right
    // offset even when lines are dropped later.
    const auto elements = in.ReadView(std::size_t{maxCount} * kItemSize);
    const std::int32_t count = in.ReadI32();
    if (!in.Ok()) return {};
    // The declared size must fit in an int32 and equal the count argument. A size of 3 with a
    // count of 2 fails the reader and returns no lines.
    if (maxCount > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        static_cast<std::int32_t>(maxCount) != count) {
        in.Fail();
        return {};
    }
    // 300 declared lines with a maxLines of 250 give 250 decoded lines; a size of 0 gives an empty
    // vector.
    std::vector<FPrnItem> lines(std::min<std::size_t>(maxCount, maxLines));
    // Each element is decoded from its own kItemSize slice, starting at i times kItemSize, with
    // the same NUL termination as a single record.
    for (std::size_t i = 0; i < lines.size(); ++i) Decode(elements.subspan(i * kItemSize, kItemSize), lines[i]);
    return lines;
}

void Write(dl::rpc::NdrWriter& out, const FPrnStatus& record) { WriteRecord(out, record); }
void Write(dl::rpc::NdrWriter& out, const FPrnVatRates& record) { WriteRecord(out, record); }

}  // namespace dl::remote::wire
