// The PED message codec: encoding a sale request and decoding the largest answers (a settlement of
// 950 entries, a transaction result with both arrays full). The codec must stay far below the wire
// time of such an answer on a local network.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brisko.h"
#include "cardterm/ped_codec.h"
#include "cardterm/ped_operations.h"
#include "cardterm/ped_templates.h"

namespace {

// Writes v as four bytes, least significant first: 0x00020010 gives 10 00 02 00.
std::string Le32(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
}
// One element: a tag with the group in the high 16 bits and the number in the low 16, then the
// value's length, then the value. E(2, 16, "261214120000") gives tag 0x00020010, length 12 and 20
// bytes in all.
std::string E(std::uint32_t group, std::uint32_t number, const std::string& value) {
    return Le32(group << 16 | number) + Le32(static_cast<std::uint32_t>(value.size())) + value;
}
// A record header uses the tag 0xFFFF, and its length counts the body plus the one element-count
// byte that follows. The count is cut to one byte, so it must match the number of elements in the
// body.
std::string Record(unsigned elements, const std::string& body) {
    return Le32(0xFFFF) + Le32(static_cast<std::uint32_t>(body.size() + 1)) +
           std::string(1, static_cast<char>(elements)) + body;
}
// A two-byte count, low byte first, then the record repeated: 950 gives B6 03. Counts above 65535
// lose their high bits.
std::string Array(std::size_t count, const std::string& record) {
    std::string b{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
    for (std::size_t i = 0; i < count; ++i) b += record;
    return b;
}

// The template is built once, outside the timed loop, with entries aimed into record, so record
// must outlive every decode. Each pass decodes the same body over the same record. Bytes processed
// turn the time into throughput per body byte.
template <std::size_t N>
void DecodeInto(benchmark::State& state, const std::string& body, const std::array<PedFieldTemplate, N>& fields,
                void* record) {
    std::uint32_t counts[2] = {};
    const std::vector<PedTemplateEntry> entries =
        RecordTemplate(fields.data(), fields.size(), static_cast<std::uint8_t*>(record), counts);
    for (auto _ : state) {
        const int status = DecodeTemplate(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(),
                                          entries.data(), entries.size(), nullptr);
        // A failed decode marks the run skipped, but the loop still runs on.
        if (status != kTlvOk) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Each pass checks, encodes and wraps the same request. body and message are reused across passes,
// so the timing covers their refill rather than their first allocation.
void SaleRequest(benchmark::State& state) {
    ElavonTransactionRequest r{};
    std::strcpy(r.szRequestId, "07");
    std::strcpy(r.szAmount1, "000000001250");
    std::strcpy(r.szLabel1, "Zakupy");
    std::strcpy(r.szTransactionType, "0");
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> message;
    for (auto _ : state) {
        CheckTransactionRequest(reinterpret_cast<const char*>(&r));
        EncodeTransactionRequest(reinterpret_cast<const char*>(&r), body);
        BuildRequest(2, body.data(), body.size(), kPedMessageLimit, message);
        benchmark::DoNotOptimize(message.data());
    }
}
BENCHMARK(SaleRequest);

void SettlementOf950Entries(benchmark::State& state) {
    // Eight elements are given, matching the count passed to Record.
    const std::string entry = Record(8, E(2, 16, "261214120000") + E(2, 10, "123456") + E(2, 83, "12345678") +
                                            E(2, 9, "0") + E(2, 84, std::string(1, '\1')) + E(2, 77, "PL") +
                                            E(2, 27, "1250") + E(2, 42, std::string(1, '\1')));
    // The 950 entries sit under element (2, 80), after the header elements.
    const std::string body = E(2, 0, "07") + E(2, 59, "0") + E(2, 60, "000001187500") + E(1, 2, "1234567890123456") +
                             E(1, 8, "42") + E(2, 37, "985") + E(2, 80, Array(950, entry));
    auto record = std::make_unique<ElavonSettlementResult>();
    DecodeInto(state, body, kSettlementResultTemplate, record.get());
}
BENCHMARK(SettlementOf950Entries);

void TransactionWithFullArrays(benchmark::State& state) {
    // The number records carry three elements each; the pair records below carry two, the second
    // with a 44-byte value.
    const std::string numbers = Record(3, E(9, 22, "VAT A") + E(9, 23, "12345678901") + E(9, 24, "12345678901"));
    const std::string pairs = Record(2, E(9, 26, "Linia") + E(9, 27, std::string(44, 'x')));
    // Both arrays hold 99 records, under (9, 21) and (9, 25).
    const std::string body = E(2, 0, "07") + E(2, 14, "0") + E(1, 2, "1234567890123456") + E(2, 42, "\1") +
                             E(2, 50, "\1") + E(2, 51, "\1") + E(2, 100, "\1") + E(2, 17, "VISA") +
                             E(9, 21, Array(99, numbers)) + E(9, 25, Array(99, pairs));
    auto record = std::make_unique<ElavonTransactionResult>();
    DecodeInto(state, body, kTransactionResultTemplate, record.get());
}
BENCHMARK(TransactionWithFullArrays);

}  // namespace

BENCHMARK_MAIN();
