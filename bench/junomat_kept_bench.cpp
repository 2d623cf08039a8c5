// The terminal library's kept rows, through its session object as the message-queue thread drives it
// (a sale's final message, its callback, its journal row and the retry pass after it), with the
// journal on the local disk and the link open on the simulated terminal:
// - one pass landing 1 000 kept rows into a journal that holds 100 000 rows already;
// - a sale with a kept file of 20 000 lines that are no row, beside a sale with no kept file: the file
//   is read once, at Initialization, and then not again while it stays as it is; the figure is what
//   each sale pays for such a file left in place.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/code_page.h"
#include "sim/junomat-terminal/junomat_terminal_simulator.h"
#include "termlib/journal.h"
#include "termlib/journal_records.h"
#include "termlib/junomat_session.h"
#include "termlib/kept_file.h"
#include "termlib/terminal_message.h"

namespace {

using namespace junomat;

constexpr int kPayApp = 1;
constexpr int kFinalOperation = 51;

void DL_STDCALL OnResult(int32_t, const void*) {}

// An authorised sale as the journal keeps it, with an identity of its own.
JournalRow KeptSaleRow(std::int32_t stan) {
    PayAppResult sale{};
    sale.transactionType = 1;
    sale.amount = 1234;
    sale.stan = stan;
    std::u16string(u"A12345").copy(sale.authorisationCode, 6);
    std::u16string(u"12345678").copy(sale.terminalId, 8);
    sale.transactionTime.wYear = 2026;
    sale.transactionTime.wMonth = 12;
    sale.transactionTime.wDay = 15;
    sale.transactionTime.wHour = 10;
    std::u16string(u"411122******4556").copy(sale.cardNumber, 16);
    JournalRow row = RowOf(JournalTable::kPay, &sale);
    row.keptId = CKeptFile::NewId();
    return row;
}

// A session on a storage folder of its own whose journal holds journalRows rows, with a kept file of
// badLines lines that are no row, opened (with its daily log) on the simulated terminal.
class KeptSession {
public:
    KeptSession(std::size_t journalRows, std::size_t badLines) {
        char name[] = "/tmp/junomat_kept_bench.XXXXXX";
        if (!mkdtemp(name)) {
            m_error = "no temporary folder";
            return;
        }
        m_folder = name;
        if (journalRows > 0) {
            std::vector<JournalRow> rows;
            for (std::size_t i = 0; i < journalRows; ++i) rows.push_back(KeptSaleRow(static_cast<std::int32_t>(i)));
            CJournal journal;
            journal.Open(m_folder, std::nullopt);
            if (InsertKeptRows(journal, rows, 0, UINT64_MAX) != rows.size()) {
                m_error = "the journal took only some of its rows";
                return;
            }
        }
        if (badLines > 0) {
            std::vector<std::string> lines;
            for (std::size_t i = 0; i < badLines; ++i) lines.push_back("no row of any table " + std::to_string(i));
            CKeptFile(m_folder).Append(lines, dl::platform::CurrentClock().NowMs());
        }
        if (!m_terminal.StartPty(m_error)) return;
        setenv("FPRN_COM63", m_terminal.PtyPath().c_str(), 1);
        m_session = std::make_unique<CJunomat>();
        const std::u16string folder = dl::platform::Utf8ToUtf16(m_folder);
        if (m_session->Initialization(folder.c_str(), u"interface=rs port=COM63 baud=9600", u"12345678", nullptr, 30,
                                      1, -1) != 0)
            m_session.reset();
        sim::JunomatFrame final{kPayApp, kFinalOperation, "00", {{0xDF01, {0x01}}, {0xDF02, {0x12, 0x34}}}};
        final.fields.push_back({0xDF03, {0x01, 0x23}});
        final.fields.push_back({0xDF04, {'A', '1', '2', '3', '4', '5'}});
        final.fields.push_back({0xDF08, {0x12, 0x34, 0x56, 0x78}});
        final.fields.push_back({0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}});
        final.fields.push_back({0xDF09, {'4', '1', '1', '1', '2', '2', '3', '3', '3', '3', '4', '4', '4', '5', '5',
                                         '6'}});
        m_final = sim::JunomatFramed(final);
    }
    ~KeptSession() {
        if (m_session) m_session->Close();
        m_session.reset();
        unsetenv("FPRN_COM63");
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }

    // Why the session could not be set up; empty when it was.
    std::string Error() const {
        if (!m_error.empty()) return m_error;
        return m_session ? "" : "the session did not open";
    }
    const std::string& Folder() const { return m_folder; }

    // A sale's final message as the link posts it, handled as the message-queue thread handles it.
    void Sale() {
        m_session->Registry().Register(reinterpret_cast<AnyCallback>(OnResult), false, kPayApp, kFinalOperation);
        m_session->ProcessWindowMessage(MakeMessage(std::make_unique<TerminalMessage>(ParseFrame(m_final))));
    }

private:
    std::string m_folder;
    std::string m_error;
    sim::JunomatTerminalSimulator m_terminal;
    std::unique_ptr<CJunomat> m_session;
    std::vector<std::uint8_t> m_final;
};

// A sale whose pass lands 1 000 kept rows (another process left them) into a journal of 100 000 rows:
// the time of the sale with its pass; a sale alone costs what BM_Sale with no kept file does.
void BM_SaleLandingAThousandKeptRows(benchmark::State& state) {
    KeptSession session(100000, 0);
    if (!session.Error().empty()) {
        state.SkipWithError(session.Error().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> lines;
        for (int i = 0; i < 1000; ++i) lines.push_back(KeptLine(KeptSaleRow(1000 + i)));
        CKeptFile(session.Folder()).Append(lines, dl::platform::CurrentClock().NowMs());
        state.ResumeTiming();
        session.Sale();
        state.PauseTiming();
        const bool allLanded = !CKeptFile::LookAt(session.Folder());
        state.ResumeTiming();
        if (!allLanded) {
            state.SkipWithError("the pass left kept rows for the next one");
            return;
        }
    }
    state.counters["kept_rows_per_pass"] = 1000;
}
BENCHMARK(BM_SaleLandingAThousandKeptRows)->Iterations(10)->Unit(benchmark::kMillisecond);

// A sale, with no kept file (0) or with a kept file of 20 000 lines that are no row.
void BM_Sale(benchmark::State& state) {
    KeptSession session(0, static_cast<std::size_t>(state.range(0)));
    if (!session.Error().empty()) {
        state.SkipWithError(session.Error().c_str());
        return;
    }
    for (auto _ : state) session.Sale();
}
BENCHMARK(BM_Sale)->ArgName("bad_kept_lines")->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
