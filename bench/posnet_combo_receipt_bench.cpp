// A receipt of 100 sale lines on a Posnet Combo printer (type 279): CCDF_FPRN's OpenBill with the 100
// lines, then EndBill with a payments block, against the recording stand-in of the Combo library
// linked into this program, which answers at once. What is measured is our own work: building the
// parameter texts, running each request through the library's functions, the discount rewrite,
// progress notices (and the stand-in's logging, which only makes the figure larger).
//
// Counters:
//   own_ms       wall time of the open, the two operations and the close, per receipt
//   text_bytes   bytes of the request names, parameter texts and response values of one receipt
//   wire_ms      time those bytes need on a 9600 baud line, 10 bits a byte (the frames of a real
//                library only add to it)
//   own_percent  own_ms as a share of wire_ms (goal: under 1 %)
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "printers/posnet-combo/cdf_fprn.h"
#include "tests/support/combo_fake.h"
#include "tests/support/fprn_builders.h"

namespace {

constexpr int kLines = 100;

// Bytes of the texts the receipt's requests carry, read from the stand-in's log.
long TextBytes() {
    long bytes = 0;
    for (const std::string& call : combo_fake::Calls()) {
        if (call.rfind("CreateRequest", 0) != 0) continue;
        const auto first = call.find(',');
        bytes += static_cast<long>(call.size() - first - 2);  // name, parameter text and their comma
    }
    return bytes + 7 * 6;  // the seven VAT pairs of "vatget"
}

void ComboReceipt(benchmark::State& state) {
    COstrel serial;
    CCDF_FPRN driver;
    driver.AttachSerial(&serial);
    FPrnConfig config = fprn_test::Config(279, 3);
    std::vector<FPrnItem> lines;
    for (int i = 0; i < kLines; ++i) {
        FPrnItem line = fprn_test::Sale("Artykul " + std::to_string(i), i % 2 ? 23.0 : 8.0, 1.99 + i, 1 + i % 3, "szt");
        if (i % 10 == 0) {
            line.nKind = FPRN_LINE_DISCOUNT_PERCENT;
            line.dDiscount = 10;
            line.dDiscValue = line.dValue * 0.9;
        }
        lines.push_back(line);
    }
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = 10000;
    fprn_test::SetText(totals.szText,
                       "<FPRN_PAYMENTS><PAYMENT desc= \"Karta\" amount= \"10000.00\" currency_code= \"PLN\" "
                       "currency_rate= \"1\" currency_amount= \"10000.00\"></PAYMENT></FPRN_PAYMENTS>");
    fprn_test::SetText(totals.szCode, "KOD 1234567890");
    FPrnBillFooter footer{};

    long bytes = 0;
    double ownMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ComboFake_Reset();
        std::vector<FPrnItem> copy = lines;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        int ok = driver.Open(config.nPort, &config);
        ok += driver.OpenBill(config.nPort, copy.data(), kLines, &header);
        ok += driver.EndBill(config.nPort, &totals, &footer);
        ok += driver.Close(config.nPort);
        ownMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ok != 4) state.SkipWithError("the receipt failed");
        state.PauseTiming();
        bytes = TextBytes();
        state.ResumeTiming();
    }
    const double wireMs = bytes * 10.0 / 9600.0 * 1000.0;
    const double perReceipt = ownMs / static_cast<double>(state.iterations());
    state.counters["own_ms"] = perReceipt;
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.counters["wire_ms"] = wireMs;
    state.counters["own_percent"] = wireMs > 0 ? 100.0 * perReceipt / wireMs : 0;
}
BENCHMARK(ComboReceipt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
