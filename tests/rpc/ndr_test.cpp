// NDR primitives, conformant arrays, strings and unique pointers; UUIDs on the wire.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/rpc/ndr_reader.h"
#include "platform/rpc/ndr_writer.h"
#include "platform/rpc/uuid.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using dl::rpc::NdrReader;
using dl::rpc::NdrWriter;

// One read on a fresh reader: the value it must return (0 on failure), whether the reader is still
// Ok, and the position afterwards.
struct PrimitiveCase {
    const char* name;
    Bytes data;
    std::function<std::uint64_t(NdrReader&)> read;
    std::uint64_t value;
    bool ok;
    std::size_t position;  // after the read
};

TEST(RpcNdrReader, PrimitivesAlignLittleEndianAndStopAtTheEnd) {
    const auto u8 = [](NdrReader& r) { return std::uint64_t{r.ReadU8()}; };
    const auto u16 = [](NdrReader& r) { return std::uint64_t{r.ReadU16()}; };
    const auto u32 = [](NdrReader& r) { return std::uint64_t{r.ReadU32()}; };
    const auto u64 = [](NdrReader& r) { return r.ReadU64(); };
    // Wraps a read so that one byte is consumed first, which forces alignment padding before the
    // wrapped read.
    const auto afterByte = [](auto read) {
        return [read](NdrReader& r) {
            r.ReadU8();
            return read(r);
        };
    };
    // Each value is aligned to its own size from the start of the data, so after one byte a u16
    // skips 1, a u32 skips 3 and a u64 skips 7. A failed read leaves the position where it was: 0
    // for the short u32, and 1 when the padding itself would pass the end.
    const std::vector<PrimitiveCase> cases = {
        {"u8", {0xAB}, u8, 0xAB, true, 1},
        {"u16", {0x34, 0x12}, u16, 0x1234, true, 2},
        {"u32", {0x78, 0x56, 0x34, 0x12}, u32, 0x12345678, true, 4},
        {"u64", {8, 7, 6, 5, 4, 3, 2, 1}, u64, 0x0102030405060708, true, 8},
        {"u16 after a byte skips one pad byte", {0, 0xEE, 0x34, 0x12}, afterByte(u16), 0x1234, true, 4},
        {"u32 after a byte skips three", {0, 0xEE, 0xEE, 0xEE, 1, 0, 0, 0}, afterByte(u32), 1, true, 8},
        {"u64 after a byte skips seven", {0, 1, 1, 1, 1, 1, 1, 1, 9, 0, 0, 0, 0, 0, 0, 0}, afterByte(u64), 9, true, 16},
        {"u32 short by one", {1, 2, 3}, u32, 0, false, 0},
        {"padding past the end", {0, 0, 0}, afterByte(u32), 0, false, 1},
        {"empty", {}, u8, 0, false, 0},
    };
    for (const auto& c : cases) {
        NdrReader r(c.data);
        // A failed read returns 0, not partial bytes.
        EXPECT_EQ(c.read(r), c.value) << c.name;
        EXPECT_EQ(r.Ok(), c.ok) << c.name;
        EXPECT_EQ(r.Position(), c.position) << c.name;
    }
}

TEST(RpcNdrReader, AFailureIsStickyAndLaterReadsYieldZero) {
    const Bytes data = {1, 0, 0, 0, 2, 0, 0, 0};
    NdrReader r(data);
    EXPECT_EQ(r.ReadU32(), 1u);
    // After the u32 the position is 4, so no padding is needed, but a u64 needs 8 bytes and only 4
    // are left.
    EXPECT_EQ(r.ReadU64(), 0u);  // needs 8 aligned bytes, only 4 left
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.ReadU32(), 0u);  // the 2 is not handed out after the failure
    // After a failure, Remaining reports 0 even though 4 bytes were never read.
    EXPECT_EQ(r.Remaining(), 0u);
    std::array<std::uint8_t, 2> out{9, 9};
    // ReadBytes on a failed reader zero-fills its output instead of leaving the old contents.
    r.ReadBytes(out);
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0, 0}));
}

// -2 is FE FF FF FF, then 4 pad bytes bring the first double to an 8-byte boundary. Doubles are
// IEEE 754 little-endian: 1234.5 is 0x40934A0000000000 and -0.125 is 0xBFC0000000000000.
TEST(RpcNdrReader, DoublesAndSignedLongs) {
    NdrWriter w;
    w.WriteI32(-2);
    w.WriteDouble(1234.5);
    w.WriteDouble(-0.125);
    EXPECT_EQ(w.Data(), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0, 0,    0,    0,     //
                               0,    0,    0,    0,    0, 0x4A, 0x93, 0x40,  //
                               0,    0,    0,    0,    0, 0,    0xC0, 0xBF}));
    NdrReader r(w.Data());
    EXPECT_EQ(r.ReadI32(), -2);
    EXPECT_EQ(r.ReadDouble(), 1234.5);
    EXPECT_EQ(r.ReadDouble(), -0.125);
    EXPECT_TRUE(r.Ok());
}

struct ConformanceCase {
    const char* name;
    Bytes data;
    std::size_t elementSize;
    std::size_t elementAlignment;
    std::uint32_t count;
    bool ok;
    std::size_t position;
};

// ReadConformance reads a u32 count, pads to the element alignment and checks that the elements
// fit the bytes left, without consuming them. For two 16-byte records at alignment 8: a 4-byte
// count, 4 pad bytes and 32 bytes make 40, so 39 bytes fail at position 8. A count of zero with
// nothing after it succeeds at position 4, skipping the padding. A huge count fails at position 4,
// just after the count.
TEST(RpcNdrReader, ConformantArrayCountMustFitTheBytesReceived) {
    const std::vector<ConformanceCase> cases = {
        {"three bytes present", {3, 0, 0, 0, 'a', 'b', 'c'}, 1, 1, 3, true, 4},
        {"zero records at the very end", {0, 0, 0, 0}, 8, 8, 0, true, 4},
        {"count larger than the bytes", {4, 0, 0, 0, 'a', 'b', 'c'}, 1, 1, 0, false, 4},
        {"a hostile count", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 1, 1, 0, false, 4},
        {"8-aligned records: pad then two of 16",
         [] {
             Bytes b = {2, 0, 0, 0, 0, 0, 0, 0};
             b.resize(8 + 32, 0);
             return b;
         }(),
         16, 8, 2, true, 8},
        {"8-aligned records: one byte short",
         [] {
             Bytes b = {2, 0, 0, 0, 0, 0, 0, 0};
             b.resize(8 + 31, 0);
             return b;
         }(),
         16, 8, 0, false, 8},
        {"count truncated", {1, 0}, 1, 1, 0, false, 0},
    };
    for (const auto& c : cases) {
        NdrReader r(c.data);
        EXPECT_EQ(r.ReadConformance(c.elementSize, c.elementAlignment), c.count) << c.name;
        EXPECT_EQ(r.Ok(), c.ok) << c.name;
        EXPECT_EQ(r.Position(), c.position) << c.name;
    }
}

// Builds a conformant varying string: the maximum count, offset and actual count as u32 values,
// then the raw characters. The counts include the terminating NUL.
Bytes StringBytes(std::uint32_t max, std::uint32_t offset, std::uint32_t actual, const std::string& chars) {
    NdrWriter w;
    w.WriteU32(max);
    w.WriteU32(offset);
    w.WriteU32(actual);
    w.WriteBytes(Bytes(chars.begin(), chars.end()));
    return w.Take();
}

// A string is accepted only with offset 0, an actual count from 1 up to the maximum, enough bytes,
// a final NUL and no earlier NUL. The returned text has no NUL.
TEST(RpcNdrReader, ConformantVaryingStrings) {
    struct Case {
        const char* name;
        Bytes data;
        std::string text;
        bool ok;
    };
    const std::string nul(1, '\0');
    const std::vector<Case> cases = {
        {"plain", StringBytes(4, 0, 4, "abc" + nul), "abc", true},
        {"empty string is just the NUL", StringBytes(1, 0, 1, nul), "", true},
        {"max count above the actual count", StringBytes(10, 0, 3, "ab" + nul), "ab", true},
        {"offset not zero", StringBytes(4, 1, 3, "bc" + nul), "", false},
        {"actual count above max count", StringBytes(2, 0, 3, "ab" + nul), "", false},
        {"no terminating NUL", StringBytes(3, 0, 3, "abc"), "", false},
        {"NUL before the end", StringBytes(4, 0, 4, "a" + nul + "b" + nul), "", false},
        {"actual count zero", StringBytes(0, 0, 0, ""), "", false},
        {"fewer characters than counted", StringBytes(8, 0, 8, "abc" + nul), "", false},
        {"header truncated", {4, 0, 0, 0, 0, 0}, "", false},
    };
    for (const auto& c : cases) {
        NdrReader r(c.data);
        EXPECT_EQ(r.ReadString(), c.text) << c.name;
        EXPECT_EQ(r.Ok(), c.ok) << c.name;
    }
}

TEST(RpcNdrWriter, StringsPointersAndArraysReadBack) {
    NdrWriter w;
    w.WriteU8(7);
    // A present pointer writes a nonzero referent id and an absent one writes zero; the reader
    // only reports which of the two it saw.
    w.WriteUniquePointer(true);
    w.WriteString("Zażółć");  // bytes as given, here UTF-8
    w.WriteUniquePointer(false);
    w.WriteUniquePointer(true);
    // A count of 2, then padding to 8, so the two doubles that follow are aligned. The reader,
    // given element size and alignment 8, finds both in the bytes left.
    w.WriteConformance(2, 8);
    w.WriteDouble(1.5);
    w.WriteDouble(2.5);
    const Bytes& d = w.Data();
    EXPECT_EQ(d[4], 0x00);  // first referent id 0x00020000, after three pad bytes
    EXPECT_EQ(d[6], 0x02);

    NdrReader r(d);
    EXPECT_EQ(r.ReadU8(), 7);
    EXPECT_TRUE(r.ReadUniquePointer());
    EXPECT_EQ(r.ReadString(), "Zażółć");
    EXPECT_FALSE(r.ReadUniquePointer());
    EXPECT_TRUE(r.ReadUniquePointer());
    EXPECT_EQ(r.ReadConformance(8, 8), 2u);
    EXPECT_EQ(r.ReadDouble(), 1.5);
    EXPECT_EQ(r.ReadDouble(), 2.5);
    EXPECT_TRUE(r.Ok());
    // Nothing is left over, so the writer's padding matches what the reader skips.
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(RpcUuid, TextAndWireForms) {
    // Parse accepts mixed case, and ToString prints lowercase.
    const auto id = dl::rpc::Uuid::Parse("906B0CE0-c70b-1067-b317-00dd010662da");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->ToString(), "906b0ce0-c70b-1067-b317-00dd010662da");
    std::array<std::uint8_t, 16> wire{};
    id->ToWire(wire);
    // On the wire the first three fields are little-endian (906b0ce0 becomes e0 0c 6b 90, c70b
    // becomes 0b c7, 1067 becomes 67 10). The last eight bytes stay in text order.
    EXPECT_EQ(wire, (std::array<std::uint8_t, 16>{0xe0, 0x0c, 0x6b, 0x90, 0x0b, 0xc7, 0x67, 0x10, 0xb3, 0x17, 0x00,
                                                  0xdd, 0x01, 0x06, 0x62, 0xda}));
    EXPECT_EQ(dl::rpc::Uuid::FromWire(wire), *id);

    // Refused: an empty string, no hyphens, a non-hex digit, one digit too many, and a wrong
    // separator.
    for (const char* bad : {"", "906b0ce0c70b1067b31700dd010662da", "906b0ce0-c70b-1067-b317-00dd010662dx",
                            "906b0ce0-c70b-1067-b317-00dd010662da0", "906b0ce0+c70b-1067-b317-00dd010662da"})
        EXPECT_FALSE(dl::rpc::Uuid::Parse(bad)) << bad;

    // The 20-byte wire form is the 16-byte UUID, then the major version at offset 16 and the minor
    // version at offset 18.
    const dl::rpc::SyntaxId syntax{*id, 1, 0};
    std::array<std::uint8_t, 20> syntaxWire{};
    syntax.ToWire(syntaxWire);
    EXPECT_EQ(syntaxWire[16], 1);
    EXPECT_EQ(syntaxWire[18], 0);
    EXPECT_EQ(dl::rpc::SyntaxId::FromWire(syntaxWire), syntax);
}

TEST(RpcUuid, FeatureNegotiationIsRecognisedWhateverItsFlags) {
    // Only the two bytes after 4540 differ between these three, and all are recognised. A change
    // in the final group, as checked below, gives a different identifier.
    for (const char* text : {"6cb71c2c-9812-4540-0300-000000000000", "6cb71c2c-9812-4540-0100-000000000000",
                             "6cb71c2c-9812-4540-0000-000000000000"})
        EXPECT_TRUE(dl::rpc::IsFeatureNegotiation({*dl::rpc::Uuid::Parse(text), 1, 0})) << text;
    // The NDR transfer syntax is not mistaken for feature negotiation.
    EXPECT_FALSE(dl::rpc::IsFeatureNegotiation(dl::rpc::NdrSyntax()));
    EXPECT_FALSE(dl::rpc::IsFeatureNegotiation({*dl::rpc::Uuid::Parse("6cb71c2c-9812-4540-0300-000000000001"), 1, 0}));
}

}  // namespace
