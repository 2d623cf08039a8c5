// The R_Norrat stubs byte by byte: where every member of every record sits on the wire and which
// library field it lands in, the line array and its checks, the out records, the string results, and
// requests that do not hold what a procedure takes. The procedures are called as the runtime calls
// them, with the request's stub data; the expected layouts are written out here from the records'
// member lists, not taken from the stubs.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rpc/status.h"
#include "remote/rnorrat/rnorrat_interface.h"
#include "support/recording_rnorrat_handler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using dl::rpc::AuthLevel;
using rnorrattest::RecordedCall;

constexpr std::uint8_t kPad = 0xAA;  // what the tests put in padding: the stubs must skip it unread

// Stub data as a client lays it out: alignment counted from the start of the stub.
struct Stub {
    // b holds the stub bytes; all alignment is counted from its first byte.
    Bytes b;
    // Pads with kPad up to the next multiple of n; nothing is added when the size is already
    // aligned.
    Stub& Align(std::size_t n) {
        while (b.size() % n) b.push_back(kPad);
        return *this;
    }
    // Writes the low 32 bits little-endian after aligning to 4, so 0x80000000 and INT_MIN produce
    // the same four bytes.
    Stub& Long(std::int64_t v) {
        Align(4);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        return *this;
    }
    Stub& Raw(const Bytes& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    Stub& Record(const Bytes& wire, std::size_t alignment) { return Align(alignment).Raw(wire); }
};

// Wire bytes of the records' sizes; never 0, so that a text's last byte always needs clearing.
Bytes Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(1 + rng() % 255);
    return b;
}

// These are the records' sizes on the wire. kStatus and kVat are out records: 172 + 4 padding + 64
// + a 4-byte result gives the 244-byte R_FPrnReadStatus response.
constexpr std::size_t kConfig = 360, kItem = 652, kHeader = 1804, kTotals = 2228, kFooter = 756, kReport = 44,
                      kPlu = 44, kNoFisc = 1264, kPgm = 452, kStatus = 172, kVat = 64;

Bytes Config(unsigned seed = 1) { return Noise(kConfig, seed); }

class StubTest : public ::testing::Test {
protected:
    // Calls procedure opnum with the stub data as the runtime does; the fault status (0: answered).
    std::uint32_t Call(std::uint16_t opnum, const Bytes& stub) {
        // The level matches the minimum the interface is built with below, so the call is not
        // refused for its level.
        dl::rpc::CallInfo call;
        call.opnum = opnum;
        call.authLevel = AuthLevel::Integrity;
        call.authType = 10;
        dl::rpc::NdrReader in(stub);
        dl::rpc::NdrWriter out;
        // at() throws for an operation number that has no entry. The response bytes are kept even
        // when the call returns a fault.
        const std::uint32_t status = m_iface.procedures.at(opnum)(call, in, out);
        m_response = out.Take();
        return status;
    }
    // When nothing was recorded, this reports a failure and returns an empty record, so the checks
    // that follow compare against zeros instead of reading past the list.
    RecordedCall Last() {
        const auto calls = m_handler->Calls();
        if (calls.empty()) {
            ADD_FAILURE() << "no call reached the handler";
            return {};
        }
        return calls.back();
    }

    std::shared_ptr<rnorrattest::RecordingRNorratHandler> m_handler =
        std::make_shared<rnorrattest::RecordingRNorratHandler>();
    dl::rpc::ServerInterface m_iface = dl::remote::MakeRNorratInterface(m_handler, AuthLevel::Integrity);
    Bytes m_response;
};

template <class R>
Bytes MemoryOf(const R& r) {
    Bytes b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

// Where a record's wire bytes go in memory, and its text arrays (whose last byte becomes NUL).
struct Segment {
    // memory and wire are the offsets where a run of length bytes starts in the record and in the
    // stub data.
    std::size_t memory, wire, length;
};
struct Texts {
    // offset is where the first text array starts, size is the length of each array, and count is
    // how many arrays follow one another.
    std::size_t offset, size, count;
};
#define TEXT(R, f) \
    Texts { offsetof(R, f), sizeof(R::f), 1 }
// For a two-dimensional text field, each row is one text: its length is the row size and its count
// is the row count.
#define TEXTS(R, f) \
    Texts { offsetof(R, f), sizeof(R::f[0]), std::extent_v<decltype(R::f)> }

struct Layout {
    std::size_t memorySize;
    std::vector<Segment> segments;
    std::vector<Texts> texts;
};

// Only the first 356 of 360 wire bytes are copied, so the memory beyond them is expected to stay
// zero.
const Layout kConfigLayout{sizeof(FPrnConfig),
                           {{0, 0, 356}},  // the callback slot stays null
                           {TEXT(FPrnConfig, szDeviceId), TEXT(FPrnConfig, szHost)}};
const Layout kItemLayout{
    sizeof(FPrnItem),
    {{0, 0, kItem}},
    {TEXT(FPrnItem, szName), TEXT(FPrnItem, szUnit), TEXT(FPrnItem, szDescription), TEXT(FPrnItem, szReserved)}};
const Layout kHeaderLayout{
    sizeof(FPrnBillHeader),
    {{0, 0, kHeader}},
    {TEXTS(FPrnBillHeader, szBuyer), TEXTS(FPrnBillHeader, szLine), TEXT(FPrnBillHeader, szText)}};
const Layout kTotalsLayout{
    sizeof(FPrnBillTotals),
    {{0, 0, kTotals}},
    {TEXT(FPrnBillTotals, szPaymentName), TEXT(FPrnBillTotals, szCode), TEXT(FPrnBillTotals, szText)}};
const Layout kFooterLayout{sizeof(FPrnBillFooter), {{0, 0, kFooter}}, {TEXTS(FPrnBillFooter, szLine)}};
const Layout kReportLayout{
    sizeof(FPrnReportRequest), {{0, 0, kReport}}, {TEXT(FPrnReportRequest, szFrom), TEXT(FPrnReportRequest, szTo)}};
const Layout kPluLayout{sizeof(FPrnPlu), {{0, 0, kPlu}}, {TEXT(FPrnPlu, szName)}};
// The doubles sit 4 bytes further on the wire than in memory.
const Layout kNoFiscLayout{
    sizeof(FPrnNoFiscRequest),
    {{0, 0, 220}, {220, 224, 1040}},
    {TEXT(FPrnNoFiscRequest, szText1), TEXT(FPrnNoFiscRequest, szText2), TEXT(FPrnNoFiscRequest, szText3),
     TEXTS(FPrnNoFiscRequest, szLine), TEXT(FPrnNoFiscRequest, szText)}};
const Layout kPgmLayout{
    sizeof(FPrnPgmData),
    {{0, 0, kPgm}},
    {TEXT(FPrnPgmData, szText1), TEXT(FPrnPgmData, szText2), TEXT(FPrnPgmData, szShort), TEXTS(FPrnPgmData, szLine)}};

// Starts from an all-zero image of the memory size and copies each segment in. It then zeroes the
// last byte of every text: for example, three texts of 40 bytes at offset o clear bytes o+39, o+79
// and o+119.
Bytes Expected(const Layout& layout, const Bytes& wire) {
    Bytes m(layout.memorySize, 0);
    for (const auto& s : layout.segments) std::memcpy(m.data() + s.memory, wire.data() + s.wire, s.length);
    for (const auto& t : layout.texts)
        for (std::size_t i = 0; i < t.count; ++i) m[t.offset + (i + 1) * t.size - 1] = 0;
    return m;
}

// Reports the first differing byte, which names the misplaced member.
void ExpectSameBytes(const Bytes& got, const Bytes& expected, const std::string& what) {
    // ASSERT returns from this function, so a size mismatch skips the byte scan.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i]) {
            ADD_FAILURE() << what << ": first difference at memory offset " << i;
            return;
        }
}

// One record on its way to the handler through one procedure: the stub that carries the wire bytes w
// (with whatever precedes it), and the record the handler got.
struct RecordRow {
    // what names the row, wireSize is the length of the noise record under test, stub builds the
    // request around it, and got extracts the handler's copy as bytes.
    const char* what;
    std::uint16_t opnum;
    std::size_t wireSize;
    const Layout* layout;
    std::function<Bytes(const Bytes& w)> stub;
    std::function<Bytes(const RecordedCall&)> got;
};

// The neighbouring records use fixed seeds (77 to 80) that differ from the test's own seeds (101
// and up), so a record read from the wrong place shows up as a difference.
const Bytes kLine = Noise(kItem, 77);
const Bytes kHeaderBytes = Noise(kHeader, 78);
const Bytes kTotalsBytes = Noise(kTotals, 79);
const Bytes kFooterBytes = Noise(kFooter, 80);

// In the third row, the configuration ends at 360, the count brings the stub to 364, padding to 8
// brings it to 368, and the first line fills 368..1019. The second line therefore starts at 1020,
// which is 4 mod 8. In the R_FPrnPrintBill rows, the header ends at 1024 + 1804 = 2828, so the
// totals are padded to 2832.
const std::vector<RecordRow> kRecordRows = {
    {"FPrnConfig alone (R_FPrnCancelBill)", 4, kConfig, &kConfigLayout, [](const Bytes& w) { return w; },
     [](const RecordedCall& c) { return MemoryOf(c.config); }},
    {"FPrnItem after the configuration (R_FPrnPrintItem)", 12, kItem, &kItemLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 8).b; },
     [](const RecordedCall& c) { return c.lines.empty() ? Bytes{} : MemoryOf(c.lines[0]); }},
    {"FPrnItem as the second line of R_FPrnOpenBill (4 mod 8 on the wire)", 2, kItem, &kItemLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Long(2).Align(8).Raw(kLine).Raw(w).Long(2).Raw(kHeaderBytes).b; },
     [](const RecordedCall& c) { return c.lines.size() < 2 ? Bytes{} : MemoryOf(c.lines[1]); }},
    {"FPrnBillHeader after one line (R_FPrnOpenBill)", 2, kHeader, &kHeaderLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Long(1).Align(8).Raw(kLine).Long(1).Record(w, 4).b; },
     [](const RecordedCall& c) { return MemoryOf(c.header); }},
    {"FPrnBillTotals after the configuration (R_FPrnEndBill)", 3, kTotals, &kTotalsLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 8).Record(kFooterBytes, 4).b; },
     [](const RecordedCall& c) { return MemoryOf(c.totals); }},
    {"FPrnBillFooter after the totals (R_FPrnEndBill)", 3, kFooter, &kFooterLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(kTotalsBytes, 8).Record(w, 4).b; },
     [](const RecordedCall& c) { return MemoryOf(c.footer); }},
    {"FPrnBillHeader of R_FPrnPrintBill", 13, kHeader, &kHeaderLayout,
     [](const Bytes& w) {
         return Stub{}
             .Raw(Config())
             .Long(1)
             .Align(8)
             .Raw(kLine)
             .Long(1)
             .Record(w, 4)
             .Record(kTotalsBytes, 8)
             .Record(kFooterBytes, 4)
             .b;
     },
     [](const RecordedCall& c) { return MemoryOf(c.header); }},
    {"FPrnBillTotals of R_FPrnPrintBill, padded to 8 after the header", 13, kTotals, &kTotalsLayout,
     [](const Bytes& w) {
         return Stub{}
             .Raw(Config())
             .Long(1)
             .Align(8)
             .Raw(kLine)
             .Long(1)
             .Record(kHeaderBytes, 4)
             .Record(w, 8)
             .Record(kFooterBytes, 4)
             .b;
     },
     [](const RecordedCall& c) { return MemoryOf(c.totals); }},
    {"FPrnBillFooter of R_FPrnPrintBill", 13, kFooter, &kFooterLayout,
     [](const Bytes& w) {
         return Stub{}
             .Raw(Config())
             .Long(1)
             .Align(8)
             .Raw(kLine)
             .Long(1)
             .Record(kHeaderBytes, 4)
             .Record(kTotalsBytes, 8)
             .Record(w, 4)
             .b;
     },
     [](const RecordedCall& c) { return MemoryOf(c.footer); }},
    {"FPrnReportRequest (R_FPrnReport)", 10, kReport, &kReportLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 4).b; },
     [](const RecordedCall& c) { return MemoryOf(c.report); }},
    {"FPrnReportRequest (R_EftReport)", 25, kReport, &kReportLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 4).b; },
     [](const RecordedCall& c) { return MemoryOf(c.report); }},
    {"FPrnPlu (R_FPrnCheckPLU)", 14, kPlu, &kPluLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 8).Long(1).b; },
     [](const RecordedCall& c) { return MemoryOf(c.plu); }},
    {"FPrnNoFiscRequest, 1264 bytes on the wire (R_FPrnPrintNoFisc)", 15, kNoFisc, &kNoFiscLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 8).b; },
     [](const RecordedCall& c) { return MemoryOf(c.noFisc); }},
    {"FPrnNoFiscRequest as the card request (R_EftDoTransaction)", 19, kNoFisc, &kNoFiscLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Record(w, 8).b; },
     [](const RecordedCall& c) { return MemoryOf(c.noFisc); }},
    {"FPrnPgmData after the operation (R_FPrnPgm)", 17, kPgm, &kPgmLayout,
     [](const Bytes& w) { return Stub{}.Raw(Config()).Long(7).Record(w, 4).b; },
     [](const RecordedCall& c) { return MemoryOf(c.pgm); }},
};

TEST_F(StubTest, EveryRecordMemberLandsInItsFieldAndEveryTextEndsInNul) {
    // Each row gets a fresh seed, so no two records under test share their bytes.
    unsigned seed = 100;
    for (const auto& row : kRecordRows) {
        SCOPED_TRACE(row.what);
        const Bytes wire = Noise(row.wireSize, ++seed);
        ASSERT_EQ(Call(row.opnum, row.stub(wire)), 0u);
        const RecordedCall c = Last();
        ExpectSameBytes(row.got(c), Expected(*row.layout, wire), row.what);
        EXPECT_TRUE(c.config.pfnProgress == nullptr);  // a packed member: compared in place, never bound
    }
}

// Each row gives an operation number and whatever its stub carries after the configuration. The
// configuration must arrive the same way in every one of them.
TEST_F(StubTest, ConfigurationOfEveryProcedureIsConvertedAndItsCallbackSlotIgnored) {
    const Bytes wire = Noise(kConfig, 5);
    const Bytes expected = Expected(kConfigLayout, wire);
    const Bytes footer = Noise(kFooter, 6), totals = Noise(kTotals, 7);
    const struct {
        std::uint16_t opnum;
        Bytes after;
    } rows[] = {{4, {}},
                {5, {}},
                {6, {}},
                {7, {}},
                {21, {}},
                {22, {}},
                {11, {}},
                {18, {}},
                {26, {}},
                {16, Stub{}.Long(3).b},
                {3, Stub{}.Raw(totals).Raw(footer).b}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opnum);
        ASSERT_EQ(Call(row.opnum, Stub{}.Raw(wire).Raw(row.after).b), 0u);
        ExpectSameBytes(MemoryOf(Last().config), expected, "configuration");
    }
}

// The line array: maximum count, one alignment to 8, the elements 652 bytes apart, then the count.
Bytes OpenBillStub(std::int64_t maxCount, std::int64_t count, std::size_t linesSent, bool header = true) {
    Stub s;
    s.Raw(Config()).Long(maxCount).Align(8);
    for (std::size_t i = 0; i < linesSent; ++i) s.Raw(Noise(kItem, 1000 + static_cast<unsigned>(i)));
    s.Long(count);
    if (header) s.Record(kHeaderBytes, 4);
    return s.b;
}

// Requests are refused when the maximum count and the count differ, when the count is negative,
// when the lines run short, or when the header is missing. Up to 250 lines are handed over in
// full, and 300 lines give their first 250.
TEST_F(StubTest, LineArrayIsCheckedAgainstTheCountAndTheBytesThenClippedTo250) {
    const struct {
        const char* what;
        std::int64_t maxCount, count;
        std::size_t linesSent;
        bool header;
        int linesHandedOver;  // -1: refused as bad stub data
    } rows[] = {
        {"no lines", 0, 0, 0, true, 0},
        {"one line", 1, 1, 1, true, 1},
        {"three lines, the odd ones 4 mod 8 on the wire", 3, 3, 3, true, 3},
        {"250 lines", 250, 250, 250, true, 250},
        {"300 lines: the first 250", 300, 300, 300, true, 250},
        {"maximum count above the count", 3, 2, 3, true, -1},
        {"maximum count below the count", 2, 3, 2, true, -1},
        {"negative count and its maximum count", -1, -1, 0, true, -1},
        {"negative count, maximum count 1", 1, -1, 1, true, -1},
        {"maximum count 2^31 and the count wrapping to it", 0x80000000LL, INT_MIN, 0, true, -1},
        {"more lines announced than received", 2, 2, 1, false, -1},
        {"header missing", 1, 1, 1, false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = m_handler->CallCount();
        const std::uint32_t status = Call(2, OpenBillStub(row.maxCount, row.count, row.linesSent, row.header));
        // A negative linesHandedOver marks a row that must be refused.
        if (row.linesHandedOver < 0) {
            EXPECT_EQ(status, dl::rpc::fault::kBadStubData);
            EXPECT_EQ(m_handler->CallCount(), before) << "a refused request reached the handler";
            continue;
        }
        ASSERT_EQ(status, 0u);
        const RecordedCall c = Last();
        ASSERT_EQ(c.lines.size(), static_cast<std::size_t>(row.linesHandedOver));
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            ExpectSameBytes(MemoryOf(c.lines[i]), Expected(kItemLayout, Noise(kItem, 1000 + static_cast<unsigned>(i))),
                            "line " + std::to_string(i));
        // The header is read after all the lines that were sent, including the ones clipped from
        // the hand-over, so its bytes show the reader skipped the whole array.
        ExpectSameBytes(MemoryOf(c.header), Expected(kHeaderLayout, kHeaderBytes), "header after the lines");
    }
}

// The lines beyond 250 must still be skipped on the wire, so that the header, totals and footer
// that follow are read from the right offsets.
TEST_F(StubTest, PrintBillWith300LinesHandsOver250AndReadsWhatFollowsTheArray) {
    Stub s;
    s.Raw(Config()).Long(300).Align(8);
    for (unsigned i = 0; i < 300; ++i) s.Raw(Noise(kItem, 1000 + i));
    s.Long(300).Record(kHeaderBytes, 4).Record(kTotalsBytes, 8).Record(kFooterBytes, 4);
    ASSERT_EQ(Call(13, s.b), 0u);
    const RecordedCall c = Last();
    ASSERT_EQ(c.lines.size(), 250u);
    // The 250th line comes from seed 1000 + 249.
    ExpectSameBytes(MemoryOf(c.lines[249]), Expected(kItemLayout, Noise(kItem, 1249)), "line 250");
    ExpectSameBytes(MemoryOf(c.header), Expected(kHeaderLayout, kHeaderBytes), "header");
    ExpectSameBytes(MemoryOf(c.totals), Expected(kTotalsLayout, kTotalsBytes), "totals");
    ExpectSameBytes(MemoryOf(c.footer), Expected(kFooterLayout, kFooterBytes), "footer");
}

// The count after the PLU record hands over 0 entries for 0 and exactly 1 for any other value,
// negative or huge included.
TEST_F(StubTest, CheckPluPassesAtMostTheOneEntryItReceived) {
    const struct {
        std::int64_t sent;
        int handedOver;
    } rows[] = {{0, 0}, {1, 1}, {2, 1}, {250, 1}, {-1, 1}, {INT_MIN, 1}, {INT_MAX, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sent);
        ASSERT_EQ(Call(14, Stub{}.Raw(Config()).Record(Noise(kPlu, 3), 8).Long(row.sent).b), 0u);
        EXPECT_EQ(Last().count, row.handedOver);
    }
}

// Covers the operation of R_FPrnToDo and R_FPrnPgm and the index of R_EftGetTransactionResponse,
// from INT_MIN to INT_MAX.
TEST_F(StubTest, IntegersReachTheHandlerUnchanged) {
    for (std::int64_t v : {0LL, 1LL, -1LL, 5LL, static_cast<long long>(INT_MAX), static_cast<long long>(INT_MIN)}) {
        SCOPED_TRACE(v);
        ASSERT_EQ(Call(16, Stub{}.Raw(Config()).Long(v).b), 0u);
        EXPECT_EQ(Last().operation, v);
        ASSERT_EQ(Call(17, Stub{}.Raw(Config()).Long(v).Raw(Noise(kPgm, 9)).b), 0u);
        EXPECT_EQ(Last().operation, v);
        ASSERT_EQ(Call(20, Stub{}.Long(v).b), 0u);
        EXPECT_EQ(Last().index, v);
    }
}

Bytes Le32(std::uint32_t v) { return Stub{}.Long(v).b; }

// The status record takes bytes 0..171, zero padding fills 172..175, the rates take 176..239 and
// the result 240..243: 244 bytes. R_FPrnReadVAT has no status record, so its rates start at 0 and
// its result sits at 64.
TEST_F(StubTest, OutRecordsAndTheResultAreEncodedAfterTheirAlignment) {
    const Bytes status = Noise(kStatus, 21), rates = Noise(kVat, 22);
    std::memcpy(&m_handler->status, status.data(), kStatus);
    std::memcpy(&m_handler->rates, rates.data(), kVat);
    m_handler->result = 0x01020304;
    const Bytes withPad = Stub{}.Raw(status).Raw({0, 0, 0, 0}).Raw(rates).Raw(Le32(0x01020304)).b;
    const Bytes ratesOnly = Stub{}.Raw(rates).Raw(Le32(0x01020304)).b;
    const struct {
        std::uint16_t opnum;
        Bytes expected;  // status at 0, 4 bytes of padding, rates at 176, the result at 240
    } rows[] = {{11, withPad}, {26, withPad}, {18, ratesOnly}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opnum);
        ASSERT_EQ(Call(row.opnum, Config()), 0u);
        EXPECT_EQ(m_response, row.expected);
        EXPECT_TRUE(Last().outRecordsZeroed);
    }
}

// The handler's records are filled with 0x5A before it throws, yet the expected responses are all
// zeros. The call still answers with status 0, and R_Announce answers with no bytes.
TEST_F(StubTest, HandlerThatThrowsAnswersAFailedCallWithZeroedOutRecords) {
    std::memset(&m_handler->status, 0x5A, sizeof m_handler->status);
    std::memset(&m_handler->rates, 0x5A, sizeof m_handler->rates);
    m_handler->result = 1;
    m_handler->throwing = true;
    const struct {
        std::uint16_t opnum;
        Bytes stub;
        Bytes expected;
    } rows[] = {
        {11, Config(), Bytes(244, 0)}, {18, Config(), Bytes(68, 0)},
        {4, Config(), Bytes(4, 0)},    {8, {}, Bytes(4, 0)},
        {9, {}, Bytes(4, 0)},  // a null text
        {20, Le32(1), Bytes(4, 0)},    {0, Stub{}.Long(2).Long(0).Long(2).Raw({'x', 0}).b, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opnum);
        ASSERT_EQ(Call(row.opnum, row.stub), 0u);
        EXPECT_EQ(m_response, row.expected);
    }
}

TEST_F(StubTest, StringResultsAreUniquePointersToConformantVaryingStrings) {
    // Builds the expected encoding: the referent id 0x20000, the maximum count, offset 0 and the
    // actual count (each the length plus the NUL), then the characters and the NUL. "Brak papieru"
    // gives counts of 13.
    const auto text = [](std::string s) {
        Stub st;
        st.Long(0x20000)
            .Long(static_cast<std::int64_t>(s.size() + 1))
            .Long(0)
            .Long(static_cast<std::int64_t>(s.size() + 1));
        st.Raw(Bytes(s.begin(), s.end())).Raw({0});
        return st.b;
    };
    const struct {
        const char* what;
        std::optional<std::string> handed;
        Bytes expected;
    } rows[] = {
        {"a text", "Brak papieru", text("Brak papieru")},
        {"an empty text", "", text("")},
        {"Windows-1250 bytes as they are", "\xa3\xb9\x63\x7a\x6e\x6f\x9c\xe6",
         text("\xa3\xb9\x63\x7a\x6e\x6f\x9c\xe6")},
        {"a text cut at an embedded NUL", std::string("ab\0cd", 5), text("ab")},
        {"no text: a null pointer", std::nullopt, Le32(0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        m_handler->text = row.handed;
        for (auto [opnum, stub] : {std::pair<std::uint16_t, Bytes>{9, {}}, {24, {}}, {20, Le32(3)}}) {
            ASSERT_EQ(Call(opnum, stub), 0u);
            EXPECT_EQ(m_response, row.expected) << "opnum " << opnum;
        }
    }
}

TEST_F(StubTest, ModuleTextOfAnnounceIsAConformantVaryingString) {
    // Each row gives the maximum count, offset, actual count and the raw characters, with no
    // referent id in front.
    const auto str = [](std::uint32_t max, std::uint32_t offset, std::uint32_t actual, std::string chars) {
        return Stub{}.Long(max).Long(offset).Long(actual).Raw(Bytes(chars.begin(), chars.end())).b;
    };
    const struct {
        const char* what;
        Bytes stub;
        const char* module;  // null: bad stub data
    } rows[] = {
        {"the current version", str(17, 0, 17, std::string("R_Norrat v8.60.8", 17)), "R_Norrat v8.60.8"},
        {"an empty text", str(1, 0, 1, std::string(1, '\0')), ""},
        {"a maximum count above the actual count", str(40, 0, 3, std::string("ab\0", 3)), "ab"},
        {"no terminating NUL", str(2, 0, 2, "ab"), nullptr},
        {"actual count above the maximum", str(2, 0, 3, std::string("ab\0", 3)), nullptr},
        {"an offset", str(3, 1, 2, std::string("a\0", 2)), nullptr},
        {"fewer characters than counted", str(9, 0, 9, std::string("ab\0", 3)), nullptr},
        {"nothing at all", {}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = m_handler->CallCount();
        const std::uint32_t status = Call(0, row.stub);
        if (!row.module) {
            EXPECT_EQ(status, dl::rpc::fault::kBadStubData);
            EXPECT_EQ(m_handler->CallCount(), before);
            continue;
        }
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(Last().module, row.module);
        EXPECT_TRUE(m_response.empty());
    }
}

// Every procedure, with a request that holds exactly its arguments: it reaches its own method, and the
// same request one byte short reaches nothing.
struct ProcedureRow {
    std::uint16_t opnum;
    const char* procedure;
    Bytes stub;
    std::size_t responseSize;
};

// The stubs hold exactly each procedure's arguments. The text answers have size 4 + 12 + 3: the
// pointer, three counts, and "OK" with its NUL.
std::vector<ProcedureRow> ProcedureRows() {
    const Bytes c = Config();
    const Bytes announce = Stub{}.Long(2).Long(0).Long(2).Raw({'m', 0}).b;
    return {
        {0, "R_Announce", announce, 0},
        {1, "R_StopServer", {}, 0},
        {2, "R_FPrnOpenBill", OpenBillStub(1, 1, 1), 4},
        {3, "R_FPrnEndBill", Stub{}.Raw(c).Record(kTotalsBytes, 8).Record(kFooterBytes, 4).b, 4},
        {4, "R_FPrnCancelBill", c, 4},
        {5, "R_FPrnOpenDrawer", c, 4},
        {6, "R_FPrnIsDone", c, 4},
        {7, "R_FPrnBreakJob", c, 4},
        {8, "R_FPrnError", {}, 4},
        {9, "R_FPrnErrMsg", {}, 4 + 12 + 3},
        {10, "R_FPrnReport", Stub{}.Raw(c).Raw(Noise(kReport, 2)).b, 4},
        {11, "R_FPrnReadStatus", c, 244},
        {12, "R_FPrnPrintItem", Stub{}.Raw(c).Record(kLine, 8).b, 4},
        {13, "R_FPrnPrintBill",
         Stub{}
             .Raw(c)
             .Long(1)
             .Align(8)
             .Raw(kLine)
             .Long(1)
             .Record(kHeaderBytes, 4)
             .Record(kTotalsBytes, 8)
             .Record(kFooterBytes, 4)
             .b,
         4},
        {14, "R_FPrnCheckPLU", Stub{}.Raw(c).Record(Noise(kPlu, 2), 8).Long(1).b, 4},
        {15, "R_FPrnPrintNoFisc", Stub{}.Raw(c).Record(Noise(kNoFisc, 2), 8).b, 4},
        {16, "R_FPrnToDo", Stub{}.Raw(c).Long(1).b, 4},
        {17, "R_FPrnPgm", Stub{}.Raw(c).Long(1).Raw(Noise(kPgm, 2)).b, 4},
        {18, "R_FPrnReadVAT", c, 68},
        {19, "R_EftDoTransaction", Stub{}.Raw(c).Record(Noise(kNoFisc, 2), 8).b, 4},
        {20, "R_EftGetTransactionResponse", Le32(0), 4 + 12 + 3},
        {21, "R_EftIsDone", c, 4},
        {22, "R_EftBreakJob", c, 4},
        {23, "R_EftError", {}, 4},
        {24, "R_EftErrMsg", {}, 4 + 12 + 3},
        {25, "R_EftReport", Stub{}.Raw(c).Raw(Noise(kReport, 2)).b, 4},
        {26, "R_EftReadStatus", c, 244},
    };
}

// Dropping the last byte must make every non-empty request fail as bad stub data without a call.
// Requests with no arguments have no byte to drop and are skipped.
TEST_F(StubTest, EachOperationNumberReachesItsProcedureAndAShortRequestNone) {
    ASSERT_EQ(m_iface.procedures.size(), 27u);
    m_handler->text = "OK";
    for (const auto& row : ProcedureRows()) {
        SCOPED_TRACE(row.procedure);
        ASSERT_EQ(Call(row.opnum, row.stub), 0u);
        EXPECT_EQ(Last().procedure, row.procedure);
        EXPECT_EQ(m_response.size(), row.responseSize);
        if (row.stub.empty()) continue;
        const std::size_t before = m_handler->CallCount();
        EXPECT_EQ(Call(row.opnum, Bytes(row.stub.begin(), row.stub.end() - 1)), dl::rpc::fault::kBadStubData);
        EXPECT_EQ(m_handler->CallCount(), before);
    }
}

// A requested level below Connect is served at Connect, while higher levels are kept. A CallInfo
// left at its defaults fails the access check.
TEST_F(StubTest, InterfaceIsR_NorratOneZeroForAuthenticatedCallersOnly) {
    EXPECT_EQ(m_iface.id.uuid.ToString(), "906b0ce0-c70b-1067-b317-00dd010662da");
    EXPECT_EQ(m_iface.id.major, 1);
    EXPECT_EQ(m_iface.id.minor, 0);
    const struct {
        AuthLevel asked, served;
    } levels[] = {{AuthLevel::None, AuthLevel::Connect},
                  {AuthLevel::Connect, AuthLevel::Connect},
                  {AuthLevel::Integrity, AuthLevel::Integrity},
                  {AuthLevel::Privacy, AuthLevel::Privacy}};
    for (const auto& l : levels) EXPECT_EQ(dl::remote::MakeRNorratInterface(m_handler, l.asked).minAuthLevel, l.served);
    dl::rpc::CallInfo anonymous;
    ASSERT_TRUE(m_iface.accessCheck);
    EXPECT_FALSE(m_iface.accessCheck(anonymous));
}

}  // namespace
