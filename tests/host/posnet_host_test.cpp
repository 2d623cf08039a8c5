// The Posnet thermal printers driven as an ERP drives them: libnorrat
// loaded with dlopen, only its exports called, the job polled with FPrnIsDone and read back with
// FPrnError and FPrnErrMsg. The printer is the simulator on a pseudo-terminal; the card terminal
// is the fake terminal program that libbrisko loads. Each test loads the library afresh.
//
// The library is the test build of libnorrat: the shipped sources and exports, with its pauses (the
// 3 s before a receipt closes, the 1 s after a status read, the card payment's pauses) running a
// hundred times faster (tests/host/fast_pauses.cpp). One receipt goes through the shipped library
// itself at its real pace. The slower paths (failure pauses, drawer back-off, card waits, a printer
// that stops answering) are covered by the driver tests (tests/printers/pt_fprn_test.cpp).
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "norrat.h"
#include "sim/posnet/posnet_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/posnet_sim_testing.h"
#include "tests/cardterm/fake_terminal_program.h"
#include "tests/printers/posnet_test_support.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/tcp_peer.h"
#include "tests/support/norrat_exports.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using Fake = FakeTerminalProgram;
using fprn_test::CardSale;
using fprn_test::Footer;
using fprn_test::Packaging;
using fprn_test::Report;
using fprn_test::Sale;

constexpr int kCom = 5;
constexpr const char kLibrary[] = NORRAT_FAST_SO;
constexpr const char kTerminal[] = "OICEFTerminal.OEFTTerminal.1";
constexpr const char kAuthorization[] = "OICFiscalPrinterLib.OICFPEFTAuthorization";

// Windows-1250 of a UTF-8 text, converted here on its own so that the expectations do not share the
// library's converter.
std::string W(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

class PosnetHost : public ::testing::Test {
protected:
    PosnetHost() {
        setenv("DL_AUTOMATION_PROVIDER", FAKE_PROGRAM_SO, 1);
        Fake::Reset();
    }
    ~PosnetHost() override {
        if (handle) dlclose(handle);
        peer.SetResponder(nullptr);
    }

    // The traffic dumps and card-payment traces of the test go to a folder of its own.
    struct TempFolder {
        TempFolder() {
            char pattern[] = "/tmp/posnet_hostXXXXXX";
            if (mkdtemp(pattern)) path = pattern;
            setenv("TMPDIR", path.c_str(), 1);
        }
        ~TempFolder() {
            unsetenv("TMPDIR");
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };

    // The printer of a model on the pseudo-terminal, and the library loaded and created.
    void Start(int model) {
        peer.SetResponder(nullptr);
        printer = std::make_unique<sim::PosnetSimulator>(model);
        printer->SetClock({2024, 2, 1, 9, 5, 7});
        ServeWith(peer, *printer);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
    }

    FPrnConfig Config(int type) const { return fprn_test::Config(type, kCom, {}, &ProgressRecorder::Callback); }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int started) {
        if (started != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return api.FPrnError();
    }

    // A fresh library, as a host that starts again sees it.
    void Reload(const char* library = kLibrary) {
        if (handle) dlclose(handle);
        handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        api = Norrat(handle);
        progress.Clear();
    }

    std::vector<sim::PosnetFrame> Frames() const { return printer->Frames(); }

    TempFolder temp;
    std::unique_ptr<sim::PosnetSimulator> printer;  // outlives the peer's use of it
    PtyPeer peer{kCom};
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
};

// ---- whole receipts, one type of each model ----

struct ReceiptCase {
    int type;
    int model;
    const char* closedBy;  // "$e" or "$x"
    bool footerOnClose;    // the close carries the footer lines
    bool numberedPackaging;
};

const ReceiptCase kReceiptCases[] = {
    {200, 1, "$e", false, false}, {201, 2, "$e", true, false},  {215, 3, "$x", true, false},
    {219, 4, "$x", true, true},   {207, 5, "$e", false, false}, {209, 6, "$e", true, false},
    {220, 7, "$e", true, false},  {221, 9, "$x", true, false},  {206, 12, "$e", true, true},
};

// Records in a page of their own, then made read-only: a library that wrote into them would crash.
template <class T>
class ReadOnlyCopy {
public:
    ReadOnlyCopy(const T* records, std::size_t count) : m_size(sizeof(T) * count) {
        m_page = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_page == MAP_FAILED) throw std::runtime_error("mmap");
        std::memcpy(m_page, records, m_size);
        ::mprotect(m_page, m_size, PROT_READ);
    }
    ~ReadOnlyCopy() { ::munmap(m_page, m_size); }
    ReadOnlyCopy(const ReadOnlyCopy&) = delete;
    ReadOnlyCopy& operator=(const ReadOnlyCopy&) = delete;
    const T* Get() const { return static_cast<const T*>(m_page); }

private:
    std::size_t m_size;
    void* m_page;
};

std::string FileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PosnetReceiptHost : public PosnetHost {
protected:
    void OpenItemsAndEnd(const ReceiptCase& c);
};

class PosnetWholeReceipt : public PosnetReceiptHost, public ::testing::WithParamInterface<ReceiptCase> {};

// Open with a buyer line, a packaging line ahead of the first sale and a name longer than the
// printer takes; a sale, a voided line and one more sale through FPrnPrintItem; end with cash, a
// card form and two footer lines.
TEST_P(PosnetWholeReceipt, OpenItemsAndEnd) { OpenItemsAndEnd(GetParam()); }

// The same receipt through the shipped library, whose pauses take their real time.
TEST_F(PosnetReceiptHost, ShippedLibraryOpenItemsAndEnd) {
    Reload(NORRAT_SO);
    OpenItemsAndEnd(kReceiptCases[0]);
}

void PosnetReceiptHost::OpenItemsAndEnd(const ReceiptCase& c) {
    Start(c.model);
    const FPrnConfig config = Config(c.type);

    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    std::snprintf(header.szBuyer[0], sizeof header.szBuyer[0], "%s", W("Klient Łódź").c_str());
    FPrnItem lines[3] = {Packaging("Butelka", 0.50), Sale(W("Chleb żytni"), 23.0, 4.50, 2, "szt"),
                         Sale("", 8.0, 1.99, 1, "szt")};
    std::memset(lines[2].szName, 'M', sizeof lines[2].szName);  // 48 bytes, no NUL of its own
    // The host keeps its lines in read-only memory: the library only reads them.
    ReadOnlyCopy<FPrnItem> readOnly(lines, 3);
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, readOnly.Get(), 3, &header)), 0) << Describe(Frames());
    EXPECT_EQ(readOnly.Get()[2].szName[47], 'M');
    EXPECT_THAT(Texts(progress.Notices(), FPRN_PROGRESS_PERCENT),
                ElementsAre("Butelka", W("Chleb żytni"), std::string(47, 'M')));

    FPrnItem more = Sale("Woda", 5.0, 1.50, 4, "but");
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &more)), 0) << Describe(Frames());
    FPrnItem voided = Sale("Woda", 5.0, 1.50, 1, "but");
    voided.nKind = FPRN_LINE_VOID;
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &voided)), 0) << Describe(Frames());
    FPrnItem last = Sale("Sok", 23.0, 3.00, 1, "szt");
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &last)), 0) << Describe(Frames());

    // The voided line (number 0) takes its value off the receipt again.
    const double total = 9.00 + 1.99 + 6.00 - 1.50 + 3.00 + (c.numberedPackaging ? 0.50 : 0.0);
    EXPECT_EQ(printer->LastReceipt().LinesTotal(), static_cast<std::int64_t>(total * 100 + 0.5));
    // Hosts pack their records to 4 bytes: the totals may sit at an address that is no multiple of 8.
    alignas(8) unsigned char storage[sizeof(FPrnBillTotals) + 4];
    FPrnBillTotals& totals = *new (storage + 4) FPrnBillTotals{};
    totals.dAmount[0] = totals.dAmount[1] = total;
    FPrnBillFooter footer = Footer({"Dziekujemy", "Kasa 1"});
    if (std::string(c.closedBy) == "$x") {
        totals.dAmount[2] = 10.00;          // cash
        totals.dAmount[3] = total - 10.00;  // payment form 1
        std::snprintf(footer.szLine[6], sizeof footer.szLine[6], "%s", "Karta");
    } else {
        totals.dAmount[2] = 50.00;
    }
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << Describe(Frames());

    for (const auto& f : Frames()) EXPECT_TRUE(f.accepted) << Describe(Frames());
    if (c.model == 9) {
        EXPECT_EQ(Commands(Frames()).front(), "#e 0");  // the mode comes first
    }
    const sim::PosnetReceipt r = printer->LastReceipt();
    EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed) << Describe(Frames());
    EXPECT_EQ(r.closedBy, c.closedBy);
    EXPECT_EQ(r.header, std::vector<std::string>{sim::Utf8ToMazovia("Klient Łódź")});
    ASSERT_GE(r.lines.size(), 3u) << Describe(Frames());
    // Sale lines 1, 2, 3 ...; the packaging that came first follows the first sale, numbered where
    // the model wants a packaging sale line; the voided line goes out as line 0 and still takes its
    // number.
    std::vector<int> numbers;
    std::vector<char> letters;
    for (const auto& l : r.lines) {
        numbers.push_back(l.number);
        letters.push_back(l.rate);
    }
    if (c.numberedPackaging) {
        EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 0, 6})) << Describe(Frames());
        EXPECT_EQ(letters, (std::vector<char>{'A', 'P', 'B', 'C', 'C', 'A'}));
        EXPECT_TRUE(r.packaging.empty());
    } else {
        EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 0, 5})) << Describe(Frames());
        EXPECT_EQ(letters, (std::vector<char>{'A', 'B', 'C', 'C', 'A'}));
        ASSERT_EQ(r.packaging.size(), 1u);
        EXPECT_EQ(r.packaging[0].code, 6);
        EXPECT_EQ(r.packaging[0].amount, 50);
    }
    EXPECT_EQ(r.lines[0].name, sim::Utf8ToMazovia("Chleb żytni"));
    EXPECT_EQ(r.lines[c.numberedPackaging ? 2 : 1].name, std::string(40, 'M'));  // the printer takes 40
    EXPECT_EQ(r.total, static_cast<std::int64_t>(total * 100 + 0.5));
    if (c.footerOnClose) {
        EXPECT_EQ(r.footer, (std::vector<std::string>{"Dziekujemy", "Kasa 1"})) << Describe(Frames());
    }
    if (std::string(c.closedBy) == "$x") {
        EXPECT_EQ(r.formNames.at(0), "Karta");
        EXPECT_EQ(r.paid, 1000);
    } else {
        EXPECT_EQ(r.paid, 5000);
    }
    EXPECT_EQ(printer->ReceiptsClosed(), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, PosnetWholeReceipt, ::testing::ValuesIn(kReceiptCases),
                         [](const auto& param) { return "Type" + std::to_string(param.param.type); });

TEST_F(PosnetHost, CancelAnOpenReceipt) {
    Start(1);
    const FPrnConfig config = Config(200);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb", 23.0, 4.50, 1, "szt");
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << Describe(Frames());
    EXPECT_TRUE(printer->ReceiptOpen());
    printer->ClearFrames();
    ASSERT_EQ(Finish(api.FPrnCancelBill(&config)), 0) << Describe(Frames());
    EXPECT_THAT(Commands(Frames()), ElementsAre("$e 0"));
    EXPECT_EQ(peer.Received().back(), 0x05);  // CAN went before the frame, the ENQ after it
    EXPECT_EQ(printer->ReceiptsCancelled(), 1);
    EXPECT_FALSE(printer->ReceiptOpen());
}

// Another local user planted FIFOs, links and foreign files under every dump name of the shared
// temporary folder: the receipt prints all the same, and none of them is written into.
TEST_F(PosnetHost, PlantedDumpNamesNeitherBlockNorReceiveTheReceipt) {
    namespace fs = std::filesystem;
    const fs::path dir = temp.path;
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    int planted = 0;
    for (const char* prefix : {"TQS_", "TQR_", "TQT_", "TQX_"}) {
        for (int d = 0; d < 10; ++d, ++planted) {
            const fs::path p = dir / (prefix + std::to_string(d) + ".dat");
            switch (planted % 3) {
                case 0: ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); break;
                case 1: fs::create_symlink(victim, p); break;
                default: std::ofstream(p) << "keep"; fs::permissions(p, fs::perms(0666));
            }
        }
    }
    Start(1);
    const FPrnConfig config = Config(200);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb", 23.0, 4.50, 1, "szt");
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << Describe(Frames());
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[1] = 4.50;
    totals.dAmount[2] = 5.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << Describe(Frames());
    EXPECT_FALSE(printer->ReceiptOpen());
    EXPECT_EQ(FileText(victim), "keep");
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink() && e.path() != victim) {
            EXPECT_EQ(FileText(e.path()), "keep") << e.path();
        }
    }
}

// Nothing goes to the printer for an empty receipt; the job fails as an unfinished receipt.
TEST_F(PosnetHost, ReceiptWithoutLinesIsRefused) {
    Start(1);
    const FPrnConfig config = Config(200);
    FPrnBillHeader header{};
    EXPECT_EQ(Finish(api.FPrnOpenBill(&config, nullptr, 0, &header)), FPRN_GENERIC_ERROR);
    EXPECT_TRUE(Frames().empty());
}

// ---- status and VAT rates ----

FPrnStatus g_status;
FPrnVatRates g_statusRates;
FPrnVatRates g_vatRates;

struct StatusCase {
    int type;
    int model;
    std::vector<std::string> commands;
    std::string version;  // canned "#v" reply text ("" when the model is not asked)
    std::string expectedModel;
};

// The record the host receives: the model name (asked only of models 3, 4 and 9, cut to 31
// characters), the printer's number (cut to 15), date and time, the counter, the status flags and
// the DLE bits; every other field as the job area held it.
TEST_F(PosnetHost, StatusCallbackRecord) {
    const StatusCase cases[] = {
        {200, 1, {"#s 1", "#c "}, "", "POSNET DF-300"},
        {219, 4, {"#s 7", "#v ", "#c "}, std::string(40, 'V'), std::string(31, 'V')},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.type);
        Start(c.model);
        printer->SetPaperOut(true);
        const std::string rates =
            c.model == 4 ? "23.00/8.00/5.00/0.00/0.00/0.00/99.99/" : "23.00/8.00/5.00/0.00/99.99/99.99/";
        const std::string amounts =
            c.model == 4 ? "1.00/2.00/3.00/4.00/5.00/6.00/7.00/8.00/" : "1.00/2.00/3.00/4.00/5.00/6.00/7.00/";
        printer->SetQueryReply("#s", "1#X1;0;1;1;2;Q;24;2;1/" + rates + "42/" + amounts + "13.00/ABCDEFGHIJKLMNOPQRS");
        if (!c.version.empty()) printer->SetQueryReply("#v", "1#R" + c.version);
        std::memset(&g_status, 0, sizeof g_status);
        const FPrnConfig config = Config(c.type);
        ASSERT_EQ(Finish(api.FPrnReadStatus(&config,
                                            [](FPrnStatus* status, FPrnVatRates* r) {
                                                g_status = *status;
                                                g_statusRates = *r;
                                            })),
                  0)
            << Describe(Frames());
        EXPECT_EQ(Commands(Frames()), c.commands);
        EXPECT_EQ(std::string(g_status.szModel), c.expectedModel);
        EXPECT_EQ(std::string(g_status.szId[1]), "ABCDEFGHIJKLMNO");
        EXPECT_EQ(std::string(g_status.szId[3]), "01.02.24");
        EXPECT_EQ(std::string(g_status.szId[4]), "09:05");
        EXPECT_EQ(g_status.nValue[0], 42);
        EXPECT_EQ(g_status.nCounter[1], 2 | 4);  // the third and fourth status fields are "1"
        EXPECT_EQ(g_status.nCounter[2], 1 | 2);  // on-line, out of paper
        const FPrnStatus zero{};
        EXPECT_EQ(g_status.nStatus1, 0);
        EXPECT_EQ(g_status.nStatus2, 0);
        EXPECT_EQ(std::memcmp(g_status.szId[0], zero.szId[0], 16), 0);
        EXPECT_EQ(std::memcmp(g_status.szId[2], zero.szId[2], 16), 0);
        EXPECT_EQ(g_status.nValue[1], 0);
        EXPECT_EQ(g_status.nCounter[0], 0);
        EXPECT_EQ(std::memcmp(g_status.szText, zero.szText, sizeof zero.szText), 0);
        const std::vector<double> got(g_statusRates.dRate, g_statusRates.dRate + 8);
        if (c.model == 4) EXPECT_EQ(got, (std::vector<double>{23, 8, 5, 0, -1.0, 0, -3.0, -3.0}));
        else EXPECT_EQ(got, (std::vector<double>{23, 8, 5, 0, 99.99, 99.99, -3.0, -3.0}));
        Reload();
    }
}

// The newer command set's status read: the mode command (not on model 10), the model's status
// query, the printer's own name and the clock; the rates with the model's markers.
TEST_F(PosnetHost, NewerStatusPerModel) {
    const struct {
        int type;
        int model;
        std::vector<std::string> commands;
        std::vector<double> rates;
    } cases[] = {
        {226, 9, {"#e 0", "#s 7", "#v ", "#c "}, {23, 8, 5, 0, -1.0, 0, -3.0, -3.0}},
        {223, 10, {"#s 23", "#v ", "#c "}, {23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0}},
        {267, 18, {"#e 0", "#s 23", "#v ", "#c "}, {23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Start(c.model);
        std::memset(&g_status, 0, sizeof g_status);
        const FPrnConfig config = Config(c.type);
        ASSERT_EQ(Finish(api.FPrnReadStatus(&config,
                                            [](FPrnStatus* status, FPrnVatRates* r) {
                                                g_status = *status;
                                                g_statusRates = *r;
                                            })),
                  0)
            << Describe(Frames());
        EXPECT_EQ(Commands(Frames()), c.commands);
        EXPECT_NE(std::string(g_status.szModel), "");
        EXPECT_NE(std::string(g_status.szModel), "POSNET DF-300");
        EXPECT_EQ(std::string(g_status.szId[3]), "01.02.24");
        EXPECT_EQ(std::vector<double>(g_statusRates.dRate, g_statusRates.dRate + 8), c.rates);
        Reload();
    }
}

TEST_F(PosnetHost, VatCallbackRatesPerModel) {
    struct Case {
        int type;
        int model;
        std::vector<double> printerRates;
        std::vector<double> rates;
    };
    const Case cases[] = {
        {200, 1, {23, 8, 5, 0}, {23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0}},
        {201, 2, {23, 8, 5, 0, 7, 3}, {23, 8, 5, 0, 7, 3, -1.0, -3.0}},
        {219, 4, {23, 8, 5, 0, 0, 0}, {23, 8, 5, 0, -1.0, 0, -3.0, -3.0}},             // the model's fixed markers
        {209, 6, {23, 8, 5, 0, 99.99, 99.99}, {23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0}},  // 99.99: not in use
        // The newer command set: "#s" "7" and the fixed last slots on model 9, the newer reply with
        // its markers on 10 and 18 (18 starts slot 7 as exempt).
        {226, 9, {23, 8, 5, 0}, {23, 8, 5, 0, -1.0, 0, -3.0, -3.0}},
        {223, 10, {23, 8, 5, 0}, {23, 8, 5, 0, -3.0, -3.0, -3.0, -3.0}},
        {267, 18, {23, 8, 5, 0}, {23, 8, 5, 0, -3.0, -3.0, -1.0, -3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Start(c.model);
        printer->SetVatRates(c.printerRates);
        const FPrnConfig config = Config(c.type);
        ASSERT_EQ(Finish(api.FPrnReadVAT(&config, [](FPrnVatRates* r) { g_vatRates = *r; })), 0) << Describe(Frames());
        EXPECT_EQ(std::vector<double>(g_vatRates.dRate, g_vatRates.dRate + 8), c.rates);
        EXPECT_THAT(progress.Codes(), ElementsAre(1, 2, 4, 9, 4, 10, 11));
        progress.Clear();
    }
}

// ---- reports, article check, non-fiscal printouts, service operations ----

TEST_F(PosnetHost, Reports) {
    struct Case {
        int type;
        int model;
        int kind;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {200, 1, 0, {"#r 0"}},
        {215, 3, 0, {"#r 1;24;02;01"}},  // daily report of the date
        {200, 1, 1, {"#o 24;02;01;24;02;29;0"}},
        {200, 1, 3, {"#o 24;02;01;24;02;29;1"}},
        {200, 1, 9, {"#t 0"}},
        {200, 1, 2, {}},  // not served: nothing sent, a failure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " kind " + std::to_string(c.kind));
        Start(c.model);
        const FPrnConfig config = Config(c.type);
        const FPrnReportRequest request = Report(c.kind, "01.02.24", "29.02.24");
        EXPECT_EQ(Finish(api.FPrnReport(&config, &request)), c.commands.empty() ? 999999 : 0);
        EXPECT_EQ(Commands(Frames()), c.commands) << Describe(Frames());
        for (const auto& f : Frames()) EXPECT_TRUE(f.accepted) << Describe(Frames());
    }
}

TEST_F(PosnetHost, ArticleCheckWritesTheSlots) {
    Start(1);
    const FPrnConfig config = Config(200);
    FPrnPlu entries[3] = {{"Chleb", 23.0, 0}, {"", 8.0, 0}, {"Woda", 5.0, 0}};
    std::snprintf(entries[1].szName, sizeof entries[1].szName, "%s", W("Masło").c_str());
    ASSERT_EQ(Finish(api.FPrnCheckPLU(&config, entries, 3)), 0) << Describe(Frames());
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 2);
    EXPECT_EQ(entries[2].nSlot, 3);
    EXPECT_THAT(Commands(Frames()), ElementsAre("#s 1", "#b 0", "#b 1", "#b 1", "#b 1", "#b 2"));

    // A rate the printer does not have stops the check before anything is sent; the entries after
    // it keep what they held.
    printer->ClearFrames();
    FPrnPlu unknown[3] = {{"Chleb", 23.0, 0}, {"Sok", 7.0, 55}, {"Woda", 5.0, 77}};
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, unknown, 3)), 103);
    EXPECT_EQ(api.FPrnErrMsg(), W("Błędne oznaczenie stawki PTU (lub brak)"));
    EXPECT_EQ(unknown[0].nSlot, 1);
    EXPECT_EQ(unknown[1].nSlot, 0);
    EXPECT_EQ(unknown[2].nSlot, 77);
    EXPECT_THAT(Commands(Frames()), ElementsAre("#s 1"));
}

TEST_F(PosnetHost, NonFiscalKinds) {
    struct Case {
        int kind;
        std::vector<std::string> commands;
        std::string data;
    };
    const Case cases[] = {
        {FPRN_NOFISC_CASH_IN, {"#i 0"}, "12.50/"},
        {FPRN_NOFISC_CASH_OUT, {"#d 0"}, "12.50/"},
        {FPRN_NOFISC_SHIFT_REPORT, {"#k 0"}, "Zmiana 2\rJan\r"},
        {FPRN_NOFISC_PACKAGING_RETURN, {"#w 0"}, "12.50Butelka\r"},
        {FPRN_NOFISC_CASH_OTHER, {"#z "}, "12.50/"},
        {FPRN_NOFISC_CASHIER_LOGIN, {"#p 0"}, "Jan\r001\r"},
        {FPRN_NOFISC_CASHIER_LOGOUT, {"#q 0"}, "Jan\r001\r"},
        {FPRN_NOFISC_FORM, {}, ""},
        {6, {}, ""},
        {FPRN_NOFISC_CARD_REFUND, {}, ""},  // a card refund is not carried out
        {FPRN_NOFISC_TOPUP_VOUCHER, {}, ""},
    };
    Start(1);
    const FPrnConfig config = Config(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        printer->ClearFrames();
        Fake::ClearLog();
        FPrnNoFiscRequest request{};
        request.nKind = c.kind;
        request.dAmount = 12.50;
        std::snprintf(request.szText1, sizeof request.szText1, "Jan");
        std::snprintf(request.szText2, sizeof request.szText2, "Zmiana 2");
        std::snprintf(request.szText3, sizeof request.szText3, "001");
        std::snprintf(request.szLine[0], sizeof request.szLine[0], " Butelka ");
        // A kind that is not carried out is a failure the host must see.
        EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &request)), c.commands.empty() ? 999999 : 0);
        EXPECT_EQ(Commands(Frames()), c.commands) << Describe(Frames());
        if (!c.commands.empty()) {
            EXPECT_EQ(Frames()[0].data, c.data);
            EXPECT_TRUE(Frames()[0].accepted) << Describe(Frames());
        }
        EXPECT_TRUE(Fake::Log().empty());
    }
}

TEST_F(PosnetHost, DrawerToDoAndProgramming) {
    Start(1);
    const FPrnConfig config = Config(200);
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_THAT(Commands(Frames()), ElementsAre("$d 1"));

    // A refusal, ours (nothing sent) or the printer's (no receipt to cancel), is a failure.
    const std::tuple<int, std::vector<std::string>, int> todo[] = {
        {1, {"$d 3"}, 0}, {2, {}, 999999}, {3, {}, 999999}, {4, {"$e 0"}, 999999}, {5, {"$d 4"}, 0}};
    for (const auto& [n, commands, error] : todo) {
        SCOPED_TRACE("todo " + std::to_string(n));
        printer->ClearFrames();
        EXPECT_EQ(Finish(api.FPrnToDo(&config, n)), error);
        EXPECT_EQ(Commands(Frames()), commands) << Describe(Frames());
    }

    FPrnPgmData data{};
    std::snprintf(data.szText1, sizeof data.szText1, "03.04.25");
    std::snprintf(data.szText2, sizeof data.szText2, "10:20");
    data.nValue4 = 5;
    data.nValue7 = 2;
    const std::pair<int, std::vector<std::string>> pgm[] = {
        {1, {"$c 25;04;03;10;20;00;"}}, {6, {"#l  5"}}, {8, {"#e 2"}}, {2, {}}, {11, {}}};
    for (const auto& [n, commands] : pgm) {
        SCOPED_TRACE("pgm " + std::to_string(n));
        printer->ClearFrames();
        EXPECT_EQ(Finish(api.FPrnPgm(&config, n, &data)), commands.empty() ? 999999 : 0);
        EXPECT_EQ(Commands(Frames()), commands) << Describe(Frames());
    }
    EXPECT_EQ(printer->Clock().year, 2025);
}

// ---- card payment at the printer ----

int CountLog(const std::string& part) {
    const auto log = Fake::Log();
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST_F(PosnetHost, CardSaleApproved) {
    for (const int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        Start(1);
        Fake::Reset();
        Fake::Script(kAuthorization, 216,
                     {FakeAnswer::Int(10), FakeAnswer::Int(90), FakeAnswer::Int(140), FakeAnswer::Int(160)});
        Fake::Script(kAuthorization, 217, {FakeAnswer::Int(flags)});
        const FPrnConfig config = Config(200);
        const FPrnNoFiscRequest sale = CardSale(12.34);
        EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &sale)), 0);
        EXPECT_THAT(
            Texts(progress.Notices(), FPRN_PROGRESS_PERCENT),
            ElementsAre(W("Uruchomianie terminala płatniczego"), W("Wymiana danych z terminalem płatniczym"),
                        W("Transakcja rozpoczęta"), W("Oczekiwanie na wprowadzenie kodu PIN"),
                        W("Drukowanie potwierdzenia (pozytywna autoryzacja)"), W("Transakcja zakończona poprawnie")));
        EXPECT_EQ(CountLog(".put 207 \"1234\""), 1);
        EXPECT_EQ(CountLog(".call 3 ("), flags);  // the printer goes to the program when it asks
        EXPECT_EQ(CountLog(".call 7 ("), 0);
        EXPECT_TRUE(Frames().empty());  // the printer itself is left to the terminal program
        Reload();
    }
}

TEST_F(PosnetHost, CardSaleDeclined) {
    for (const int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        Start(1);
        Fake::Reset();
        Fake::Script(kAuthorization, 216, {FakeAnswer::Int(10), FakeAnswer::Int(150), FakeAnswer::Int(160)});
        Fake::Script(kAuthorization, 217, {FakeAnswer::Int(flags)});
        Fake::Script(kAuthorization, 215, {FakeAnswer::Int(0x1F)});
        const FPrnConfig config = Config(200);
        const FPrnNoFiscRequest sale = CardSale(5.00);
        EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &sale)), 9999);
        EXPECT_EQ(api.FPrnErrMsg(), W("Nieokreślony błąd : 9999"));
        EXPECT_THAT(Texts(progress.Notices(), FPRN_PROGRESS_PERCENT),
                    ElementsAre(W("Uruchomianie terminala płatniczego"), W("Wymiana danych z terminalem płatniczym"),
                                W("Transakcja rozpoczęta"), W("Drukowanie potwierdzenia (odmowa lub błąd)"),
                                W("Błąd nr 1F:Drukowanie potwierdzenia (odmowa lub błąd)"),
                                W("Transakcja zakończona poprawnie")));
        EXPECT_EQ(CountLog(".call 3 ("), flags);
        EXPECT_EQ(CountLog(".call 7 ("), 1);  // minimised once the program has finished
        Reload();
    }
}

TEST_F(PosnetHost, CardSaleWithoutTheTerminalProgram) {
    Start(1);
    Fake::RefuseCreation(kTerminal);
    const FPrnConfig config = Config(200);
    const FPrnNoFiscRequest sale = CardSale(5.00);
    EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &sale)), 9999);
    EXPECT_THAT(Texts(progress.Notices(), FPRN_PROGRESS_PERCENT),
                ElementsAre(W("Uruchomianie terminala płatniczego"),
                            W("Błąd komunikacji z terminalem - skontaktuj się z serwisem.")));
}

// ---- user break ----

// Waits until the fake terminal program has seen count calls containing part.
void WaitForCalls(const std::string& part, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountLog(part) < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no call " << part;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A terminal program that never ends its transaction, and one that never gets ready: the user's
// break ends the wait with -7 and the terminal program is let go.
TEST_F(PosnetHost, BreakEndsTheCardWaits) {
    struct Case {
        const char* name;
        const char* waitFor;  // the call the job repeats while it waits
        std::string notice;   // what the job shows while it waits
    };
    const Case cases[] = {
        {"polling", ".call 2 (", W("Oczekiwanie na dane karty płatniczej")},
        {"start", ".call 1 (", W("Oczekiwanie na gotowość terminala płatniczego")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1);
        Fake::Reset();
        if (std::string(c.name) == "polling") {
            Fake::Script(kAuthorization, 216, {FakeAnswer::Int(20)});
        } else {
            Fake::Script(kTerminal, 1, {FakeAnswer::Bool(false)});
            Fake::Script(kAuthorization, 211, {FakeAnswer::Text("999998")});
        }
        const FPrnConfig config = Config(200);
        const FPrnNoFiscRequest sale = CardSale(5.00);
        ASSERT_EQ(api.FPrnPrintNoFisc(&config, &sale), 1);
        WaitForCalls(c.waitFor, 2);
        EXPECT_EQ(api.FPrnBreakJob(), 1);
        EXPECT_EQ(Finish(1), -7);
        EXPECT_EQ(api.FPrnErrMsg(), W("Transmisja przerwana przez użytkownika"));
        EXPECT_THAT(Texts(progress.Notices(), FPRN_PROGRESS_PERCENT), Contains(c.notice));
        EXPECT_GE(CountLog(" destroyed"), 2);  // terminal and authorization let go
        Reload();
    }
}

}  // namespace

// ---- the newer command set against a scripted printer ----
// The printer accepts every command and answers the rate read; what the library sent is read back
// frame by frame.

namespace newer {

using posnet_test::ScriptedPrinter;

// The "#s" reply of the rate read: 23, 8, 5 and 0 % in slots 1-4.
std::string RatesReply(bool older) {
    return std::string("\x1bP") + (older ? "1#X" : "2#X") +
           "0;0;0;0;0;0;24;1;1/23/8/5/0/101/101/7/1/2/3/4/5/6/7/x\x1b\\";
}

// Each frame's parameters and mnemonic ("0$h").
std::vector<std::string> Heads(const ScriptedPrinter& printer) {
    std::vector<std::string> out;
    for (const std::string& frame : printer.Frames()) {
        const std::size_t at = frame.find_first_of("$#", 2);
        out.push_back(at == std::string::npos ? frame : frame.substr(2, at));
    }
    return out;
}

class PosnetNewerHost : public PosnetHost {
protected:
    // The scripted printer on the pseudo-terminal (and on a loopback socket for the networked types).
    void Serve() {
        peer.SetResponder(nullptr);
        ServeWith(peer, printer);
        ServeWith(tcp, printer);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
    }
    // The answers of an opening's mode command (where the model sends it) and rate read.
    void AnswerOpening(bool mode, bool older = false) {
        if (mode) printer.QueueReply("");
        printer.QueueReply(RatesReply(older));
    }
    FPrnConfig TcpConfig(int type) const {
        FPrnConfig c = Config(type);
        c.nConnection = FPRN_CONNECTION_TCP;
        c.nPort = static_cast<int>(TcpPeer::kLoopback);
        c.nTcpPort = tcp.Port();
        return c;
    }
    // This printer goes before the base's destructor clears the pseudo-terminal's responder: both
    // peers let go of it here (each waits for a feed already running).
    ~PosnetNewerHost() override {
        peer.SetResponder(nullptr);
        tcp.SetResponder(nullptr);
    }

    ScriptedPrinter printer;
    TcpPeer tcp;
};

// The percent check writes its verdict into the host's line: a percent that does not give the
// line's hundredths becomes an amount; outside the discount group the discount is dropped.
TEST_F(PosnetNewerHost, PercentCheckWritesBackIntoTheHostsLine) {
    const struct {
        int type;
        bool mode;
        double quantity, price, discount, discValue;
        int kind;
        double written;
    } cases[] = {
        {266, true, 1, 19.99, 15, 16.99, FPRN_LINE_DISCOUNT_PERCENT, 15},
        {266, true, 3, 10.00, 10, 27.01, FPRN_LINE_DISCOUNT_AMOUNT, 2.99},
        {223, false, 3, 10.00, 10, 27.01, FPRN_LINE_DISCOUNT_PERCENT, 0},
    };
    Serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        printer.Clear();
        AnswerOpening(c.mode);
        const FPrnConfig config = Config(c.type);
        FPrnItem line = Sale("Towar", 23.0, c.price, c.quantity);
        line.nKind = FPRN_LINE_DISCOUNT_PERCENT;
        line.dDiscount = c.discount;
        line.dDiscValue = c.discValue;
        line.dDiscPrice = c.discValue / c.quantity;
        const FPrnBillHeader header{};
        ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0);
        EXPECT_EQ(line.nKind, c.kind);
        EXPECT_NEAR(line.dDiscount, c.written, 1e-9);
        ASSERT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    }
}

// A networked type under connection kind 11: nPort 0 fails without a byte sent; with the address
// the receipt runs over TCP, its later jobs on the same connection.
TEST_F(PosnetNewerHost, NetworkedTypeOverTcp) {
    Serve();
    FPrnConfig config = TcpConfig(275);
    config.nPort = 0;
    FPrnItem line = Sale("Chleb", 23.0, 2.00);
    const FPrnBillHeader header{};
    EXPECT_NE(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0);
    EXPECT_TRUE(printer.Events().empty());

    config = TcpConfig(275);
    AnswerOpening(true);
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0);
    FPrnItem more = Sale("Woda", 8.0, 1.50);
    ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &more)), 0);
    FPrnBillTotals totals{};
    totals.dAmount[1] = 3.50;
    totals.dAmount[2] = 5.00;
    const FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0);
    EXPECT_EQ(Heads(printer), (std::vector<std::string>{"0#e", "23#s", "0$h", "001;0;0;0$l", "002;0;0;0$l",
                                                        "0;0;0;0;0;0;0;0;0;0;1;0$y"}));
    EXPECT_FALSE(tcp.Received().empty());
}

// Option bit 3 with a card payment: the receipt ended by its own end-of-receipt job closes through
// the payment terminal (approved with either printer-wanted flag, or declined), over TCP too; the
// one-call receipt closes with "$y" without the terminal.
TEST_F(PosnetNewerHost, CardCloseOnlyInTheEndOfReceiptJob) {
    const struct {
        int flags;
        bool approved;
        bool tcp;
    } cases[] = {{0, true, true}, {1, true, true}, {0, false, true}, {1, true, false}};
    Serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + (c.approved ? " approved" : " declined") + (c.tcp ? " tcp" : ""));
        Fake::Reset();
        if (c.approved)
            Fake::Script(kAuthorization, 216,
                         {FakeAnswer::Int(10), FakeAnswer::Int(90), FakeAnswer::Int(140), FakeAnswer::Int(160)});
        else Fake::Script(kAuthorization, 216, {FakeAnswer::Int(10), FakeAnswer::Int(150), FakeAnswer::Int(160)});
        Fake::Script(kAuthorization, 217, {FakeAnswer::Int(c.flags)});
        printer.Clear();
        AnswerOpening(true);
        FPrnConfig config = c.tcp ? TcpConfig(267) : Config(267);
        config.nOptions = FPRN_OPTION_CARD_PAYMENT;
        FPrnItem line = Sale("Chleb", 23.0, 20.00);
        const FPrnBillHeader header{};
        ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0);
        FPrnBillTotals totals{};
        totals.dAmount[1] = 20.00;
        totals.dAmount[3] = 20.00;
        const FPrnBillFooter footer{};
        const int error = Finish(api.FPrnEndBill(&config, &totals, &footer));
        EXPECT_EQ(CountLog(".put 207 \"2000\""), 1);
        if (c.approved) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(CountLog(".call 3 ("), c.flags);
        } else {
            EXPECT_NE(error, 0);
            EXPECT_EQ(Heads(printer).back(), "0$e");
        }
    }
    // The one-call receipt: "$y" with the card as the first form, no terminal.
    Fake::Reset();
    printer.Clear();
    AnswerOpening(true);
    FPrnConfig config = Config(267);
    config.nOptions = FPRN_OPTION_CARD_PAYMENT;
    FPrnItem line = Sale("Chleb", 23.0, 20.00);
    const FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[1] = 20.00;
    totals.dAmount[3] = 20.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnPrintBill(&config, &line, 1, &header, &totals, &footer)), 0);
    EXPECT_EQ(CountLog(".put 207"), 0);
    EXPECT_EQ(Heads(printer).back(), "0;0;0;0;0;0;0;0;1;0;0;1;0$y");
}

// ---- the newer command set against the simulator, one type of each model ----

struct NewerCase {
    int type;
    int model;
    std::vector<std::string> commands;
    bool networked;
};

// The opening (mode command where the model sends it, the rate read), a sale line, a second one
// through FPrnPrintItem and the close: "$y" with the cash, or model 11's close with lines.
std::vector<std::string> Sequence(bool mode, const char* status, const char* line, const char* close) {
    std::vector<std::string> out;
    if (mode) out.push_back("#e 0");
    out.push_back(std::string("#s ") + status);
    out.push_back("$h 0");
    out.push_back(std::string("$l 001") + line);
    out.push_back(std::string("$l 002") + line);
    out.push_back(close);
    return out;
}
const char kCashClose[] = "$y 0;0;0;0;0;0;0;0;0;0;1;0";

const NewerCase kNewerCases[] = {
    {222, 8, Sequence(true, "23", "", kCashClose), false},
    {226, 9, Sequence(true, "7", "", kCashClose), false},
    {223, 10, Sequence(false, "23", "", kCashClose), false},
    {224, 11, Sequence(false, "23", "", "$e 1;0"), false},
    {227, 13, Sequence(true, "23", "", kCashClose), false},
    {241, 14, Sequence(true, "23", "", kCashClose), false},
    {258, 15, Sequence(true, "7", "", kCashClose), false},
    {262, 16, Sequence(true, "23", "", kCashClose), false},
    {252, 17, Sequence(true, "23", "", kCashClose), false},
    {267, 18, Sequence(true, "23", "", kCashClose), true},
    {266, 19, Sequence(true, "23", ";0;0;0", kCashClose), true},
    {275, 20, Sequence(true, "23", ";0;0;0", kCashClose), true},
    {276, 21, Sequence(true, "23", "", kCashClose), true},
    {277, 22, Sequence(true, "23", ";0;0;0", kCashClose), true},
    {239, 23, Sequence(true, "23", "", kCashClose), false},
};

class PosnetNewerReceipt : public PosnetHost, public ::testing::WithParamInterface<NewerCase> {
protected:
    ~PosnetNewerReceipt() override { tcp.SetResponder(nullptr); }
    void TwoLines(bool overTcp) {
        const NewerCase& c = GetParam();
        Start(c.model);
        FPrnConfig config = Config(c.type);
        if (overTcp) {
            ServeWith(tcp, *printer);
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nPort = static_cast<int>(TcpPeer::kLoopback);
            config.nTcpPort = tcp.Port();
        }
        FPrnItem line = Sale("Chleb", 23.0, 2.00, 2, "szt");
        const FPrnBillHeader header{};
        ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << Describe(Frames());
        FPrnItem more = Sale("Woda", 8.0, 1.50, 1, "szt");
        ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &more)), 0) << Describe(Frames());
        FPrnBillTotals totals{};
        totals.dAmount[1] = 5.50;
        totals.dAmount[2] = 10.00;
        const FPrnBillFooter footer{};
        ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << Describe(Frames());
        EXPECT_EQ(Commands(Frames()), c.commands) << Describe(Frames());
        for (const auto& f : Frames()) EXPECT_TRUE(f.accepted) << Describe(Frames());
        const sim::PosnetReceipt r = printer->LastReceipt();
        EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
        EXPECT_EQ(r.total, 550);
        EXPECT_EQ(r.paid, 1000);
        ASSERT_EQ(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[0].rate, 'A');
        EXPECT_EQ(r.lines[1].rate, 'B');
        if (overTcp) {
            EXPECT_FALSE(tcp.Received().empty());
        }
    }
    TcpPeer tcp;
};

TEST_P(PosnetNewerReceipt, TwoLines) { TwoLines(false); }
INSTANTIATE_TEST_SUITE_P(EveryModel, PosnetNewerReceipt, ::testing::ValuesIn(kNewerCases),
                         [](const auto& param) { return "Type" + std::to_string(param.param.type); });

// The networked types over TCP.
class PosnetNewerTcpReceipt : public PosnetNewerReceipt {};
TEST_P(PosnetNewerTcpReceipt, TwoLines) { TwoLines(true); }
std::vector<NewerCase> NetworkedCases() {
    std::vector<NewerCase> out;
    for (const NewerCase& c : kNewerCases)
        if (c.networked) out.push_back(c);
    return out;
}
INSTANTIATE_TEST_SUITE_P(Networked, PosnetNewerTcpReceipt, ::testing::ValuesIn(NetworkedCases()),
                         [](const auto& param) { return "Type" + std::to_string(param.param.type); });

// ---- the newer command set's hard cases against the simulator ----

class PosnetNewerCases : public PosnetHost {
protected:
    // Opens a receipt of one 2 x 2.00 line with the header, and ends it with cash or as totals say.
    int Open(int type, const FPrnBillHeader& header, FPrnItem line = Sale("Chleb", 23.0, 2.00, 2, "szt"),
             int options = 0) {
        config = Config(type);
        config.nOptions = options;
        return Finish(api.FPrnOpenBill(&config, &line, 1, &header));
    }
    int End(FPrnBillTotals totals, const FPrnBillFooter& footer = FPrnBillFooter{}) {
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    static FPrnBillTotals Cash(double total) {
        FPrnBillTotals totals{};
        totals.dAmount[1] = total;
        totals.dAmount[2] = total;
        return totals;
    }
    FPrnConfig config{};
};

FPrnBillHeader Invoice() {
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    fprn_test::SetText(header.szBuyer[0], "Firma ABC");
    fprn_test::SetText(header.szBuyer[1], "5260250995");
    fprn_test::SetText(header.szBuyer[2], "ul. Prosta 1");
    fprn_test::SetText(header.szBuyer[4], "00-001    Warszawa");
    return header;
}

// Invoices: 17 closes with "$y", 18 with "$e" 1 and the long address split, 20-22 with the invoice
// close; 23 takes none and the receipt is cancelled.
TEST_F(PosnetNewerCases, Invoices) {
    const struct {
        int type;
        int model;
        const char* closedBy;
    } cases[] = {{252, 17, "$y"}, {267, 18, "$e"}, {275, 20, "$e"}, {276, 21, "$e"}, {277, 22, "$e"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Start(c.model);
        FPrnBillHeader header = Invoice();
        fprn_test::SetText(header.szBuyer[3], std::string(40, 'a') + std::string(20, 'b'));
        ASSERT_EQ(Open(c.type, header), 0) << Describe(Frames());
        ASSERT_EQ(End(Cash(4.00)), 0) << Describe(Frames());
        const sim::PosnetReceipt r = printer->LastReceipt();
        EXPECT_TRUE(r.invoice);
        EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
        EXPECT_EQ(r.closedBy, c.closedBy);
        if (c.model == 18) {
            ASSERT_GE(r.buyer.size(), 4u);
            EXPECT_EQ(r.buyer[2], std::string(40, 'a'));
            EXPECT_EQ(r.buyer[3], std::string(20, 'b'));
        }
        Reload();
    }
    Start(23);
    EXPECT_NE(Open(239, Invoice()), 0);
    // Nothing was opened: the failure sequence's cancel meets no receipt.
    EXPECT_EQ(Commands(Frames()), (std::vector<std::string>{"#e 0", "#s 23", "$e 0"}));
    EXPECT_EQ(printer->LastReceipt().end, sim::PosnetReceipt::End::None);
}

// The buyer's tax number: model 16 prints a number of 10 characters before the receipt (not one of
// 9), 17 sends "$z" after the opening, 23 puts "NIP:" into the next close only.
TEST_F(PosnetNewerCases, TaxNumbers) {
    const struct {
        int type;
        int model;
        std::string number;
        bool printout;
        std::string command;
        std::string closeField;
    } cases[] = {
        {262, 16, "123456789", false, "", ""},
        {262, 16, "1234567890", true, "", ""},
        {252, 17, "1234567890", false, "1234567890", ""},
        {239, 23, "1234567890", false, "", "NIP:1234567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.number);
        Start(c.model);
        FPrnBillHeader header{};
        header.nHeaderKind = 2;
        fprn_test::SetText(header.szBuyer[1], c.number);
        ASSERT_EQ(Open(c.type, header), 0) << Describe(Frames());
        ASSERT_EQ(End(Cash(4.00)), 0) << Describe(Frames());
        const sim::PosnetReceipt r = printer->LastReceipt();
        EXPECT_EQ(r.end, sim::PosnetReceipt::End::Closed);
        EXPECT_EQ(r.taxCommand, c.command);
        EXPECT_EQ(r.closeTaxField, c.closeField);
        const auto commands = Commands(Frames());
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "$w 0;42;0"), c.printout ? 1 : 0);
        if (c.model == 23) {
            // The next customer's receipt carries none.
            ASSERT_EQ(Open(c.type, FPrnBillHeader{}), 0);
            ASSERT_EQ(End(Cash(4.00)), 0);
            EXPECT_EQ(printer->LastReceipt().closeTaxField, "");
        }
        Reload();
    }
}

// Descriptions (option bit 13): empty on 16, 18, 21 gives the plain line, on 19, 20, 22 a line with
// an empty description; a long one is cut to 25, 35 and 160.
TEST_F(PosnetNewerCases, Descriptions) {
    const struct {
        int type;
        int model;
        std::string description;
        bool described;
        std::size_t sent;
    } cases[] = {
        {262, 16, "", false, 0},
        {267, 18, "", false, 0},
        {276, 21, "", false, 0},
        {266, 19, "", true, 0},
        {275, 20, "", true, 0},
        {277, 22, "", true, 0},
        {262, 16, std::string(200, 'd'), true, 25},
        {267, 18, std::string(200, 'd'), true, 35},
        {266, 19, std::string(200, 'd'), true, 160},
        {276, 21, std::string(200, 'd'), true, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.description.size()));
        Start(c.model);
        FPrnItem line = Sale("Chleb", 23.0, 2.00, 2, "szt");
        fprn_test::SetText(line.szDescription, c.description);
        ASSERT_EQ(Open(c.type, FPrnBillHeader{}, line, FPRN_OPTION_DESCRIPTIONS), 0) << Describe(Frames());
        const sim::PosnetReceipt r = printer->LastReceipt();
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0].described, c.described);
        EXPECT_EQ(r.lines[0].description.size(), c.sent);
        ASSERT_EQ(End(Cash(4.00)), 0) << Describe(Frames());
        Reload();
    }
}

// The named form: all payments 0 name dAmount[1]; "przelew" with dAmount[3] becomes the named form,
// "Przelew" stays the first form; a payment list with a "karta" name on model 16.
TEST_F(PosnetNewerCases, PaymentForms) {
    const struct {
        std::string name;
        double cash, form1;
        std::vector<std::pair<int, std::string>> forms;  // form number and printed name
    } cases[] = {
        {"Bon",
         0,
         0,
         {{4,
           "p\x92"
           "at:Bon"}}},
        {"przelew",
         0,
         4.00,
         {{4,
           "p\x92"
           "at:przelew"}}},
        {"Przelew", 0, 4.00, {{1, "Karta"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(20);
        ASSERT_EQ(Open(275, FPrnBillHeader{}), 0) << Describe(Frames());
        FPrnBillTotals totals{};
        totals.dAmount[1] = 4.00;
        totals.dAmount[2] = c.cash;
        totals.dAmount[3] = c.form1;
        fprn_test::SetText(totals.szPaymentName, c.name);
        FPrnBillFooter footer{};
        fprn_test::SetText(footer.szLine[6], "Karta");
        ASSERT_EQ(End(totals, footer), 0) << Describe(Frames());
        std::vector<std::pair<int, std::string>> got;
        for (const auto& p : printer->LastReceipt().payments)
            if (p.form != 0) got.emplace_back(p.form, p.name);
        EXPECT_EQ(got, c.forms) << Describe(Frames());
        Reload();
    }
    Start(16);
    ASSERT_EQ(Open(262, FPrnBillHeader{}), 0);
    FPrnBillTotals totals{};
    totals.dAmount[1] = 4.00;
    fprn_test::SetText(totals.szText, W("<FPRN_PAYMENTS><PAYMENT desc= \"Gotówka\" amount= \"1.00\" currency_code= "
                                        "\"PLN\" currency_rate= \"1\" currency_amount= \"1.00\"></PAYMENT><PAYMENT "
                                        "desc= \"karta Visa\" amount= \"3.00\" currency_code= \"PLN\" currency_rate= "
                                        "\"1\" currency_amount= \"3.00\"></PAYMENT></FPRN_PAYMENTS>"));
    ASSERT_EQ(End(totals), 0) << Describe(Frames());
    const sim::PosnetReceipt r = printer->LastReceipt();
    EXPECT_EQ(r.paid, 100);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& p : r.payments)
        if (!p.name.empty()) got.emplace_back(p.form, p.name);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "Visa"}}));
}

// A kind-11 packaging line: model 8 prints the refund alone; 13 the numbered return, after which
// the close prints no deposit refund; 9 the older numbered return, and the refund at the end.
TEST_F(PosnetNewerCases, PackagingReturns) {
    const struct {
        int type;
        int model;
        std::vector<int> codes;  // the packaging entries of the receipt
    } cases[] = {{222, 8, {10}}, {227, 13, {10}}, {226, 9, {10, 10}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Start(c.model);
        ASSERT_EQ(Open(c.type, FPrnBillHeader{}), 0) << Describe(Frames());
        FPrnItem bottle = Packaging("0005 Butelka", 0.50, 11, 2);
        bottle.dDiscPrice = 0.50;
        ASSERT_EQ(Finish(api.FPrnPrintItem(&config, &bottle)), 0) << Describe(Frames());
        FPrnBillTotals totals = Cash(4.00);
        totals.dAmount[7] = 1.00;
        ASSERT_EQ(End(totals), 0) << Describe(Frames());
        std::vector<int> codes;
        for (const auto& p : printer->LastReceipt().packaging) codes.push_back(p.code);
        EXPECT_EQ(codes, c.codes) << Describe(Frames());
        Reload();
    }
}

// Non-fiscal kind 12: the top-up voucher with copy number 1 in the model's layout.
TEST_F(PosnetNewerCases, TopUpVoucher) {
    Start(16);
    config = Config(262);
    FPrnNoFiscRequest voucher = fprn_test::NoFisc(FPRN_NOFISC_TOPUP_VOUCHER, 0);
    fprn_test::SetText(voucher.szText, "GSM;Operator;Siec;25.00;2025;KOD;2024-02-01 09:05:07;Opis;12345");
    ASSERT_EQ(Finish(api.FPrnPrintNoFisc(&config, &voucher)), 0) << Describe(Frames());
    const sim::PosnetPrintout p = printer->LastPrintout();
    EXPECT_EQ(p.number, 23);
    EXPECT_TRUE(p.closed);
    std::vector<int> codes;
    for (const auto& l : p.lines) codes.push_back(l.code);
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 6, 13, 14}));
    ASSERT_FALSE(p.lines.empty());
    EXPECT_EQ(p.lines[0].data.substr(0, 5), "   1\r");
}

}  // namespace newer
