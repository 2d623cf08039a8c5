// The Dravo receipt printers (types 232, 255 and the DF models 268-270) driven through libnorrat's
// exports as an ERP drives them, against the simulated printer on a pseudo-terminal: every frame the
// printer receives is compared byte for byte. The library is the test build whose pauses run a
// hundred times faster.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/dravo/dravo_simulator.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/norrat_exports.h"
#include "tests/support/progress_recorder.h"

namespace {

using fprn_test::NoFisc;
using fprn_test::Packaging;
using fprn_test::Plu;
using fprn_test::Report;
using fprn_test::Sale;
using fprn_test::SetText;

constexpr int kCom = 15;
const std::string kEsc = "\x1B";
const std::string S1 = "\x1B\x81";
const std::string S2 = "\x1B\x82";

FPrnStatus g_status;
FPrnVatRates g_rates;
void DL_CDECL OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
}
void DL_CDECL OnVat(FPrnVatRates* rates) { g_rates = *rates; }

// A command frame as the printer receives it.
std::string F(char letter, const std::string& data = {}) {
    return kEsc + "\x80" + std::string(1, letter) + data + kEsc + "\x83";
}
const std::string kRates = F('L', "N");
const std::string kStatusPoll = kEsc + "+\x0C";

// The data of a sale line.
std::string SaleData(const std::string& name, const std::string& qty, const std::string& unit, const std::string& price,
                     char mark, const std::string& value, char letter) {
    return name + std::string("\0\x0A\x0D", 3) + qty + unit + "*" + price + "=" + S1 + mark + value + S2 + letter;
}

class DravoHost : public ::testing::Test {
protected:
    void SetUp() override {
        // handle is opened by its member initializer before SetUp runs, so a failed dlopen stops
        // every test here with dlerror's text instead of crashing later inside the Norrat wrapper.
        ASSERT_NE(handle, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(printer.StartOnPty(error)) << error;
        // The variable's name is built from kCom and its value is the pseudo-terminal's path; the
        // third argument 1 overwrites a value left from an earlier test in the same process.
        setenv(("FPRN_COM" + std::to_string(kCom)).c_str(), printer.PtyPath().c_str(), 1);
        // FPrnCreate has to answer 1 before any job is started; Use(232) then gives each test the
        // 232 config unless the test calls Use itself.
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
        Use(232);
    }
    // The library is closed before the printer stops, so its port is no longer in use when the
    // printer goes away.
    ~DravoHost() override {
        if (handle) dlclose(handle);
        printer.Stop();
    }
    // Rebuilds the whole config for the given type with port kCom and the progress callback, so
    // any field a test set on config earlier is dropped.
    void Use(int type) { config = fprn_test::Config(type, kCom, {}, &ProgressRecorder::Callback); }

    // Turns a job's start into its result: -1000 when the export did not answer 1, otherwise
    // FPrnIsDone is polled every millisecond and FPrnError returned. Past the 60-second deadline
    // each pass adds a failure and calls FPrnBreakJob, and the loop still waits for the job to
    // end.
    int Finish(int begun) {
        if (begun != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return api.FPrnError();
    }
    // Text of every frame the printer has received, used only in failure messages.
    std::string Describe() const {
        std::string out;
        for (const auto& f : printer.Frames()) out += sim::DescribeFrame(f) + "\n";
        return out;
    }
    // The raw frames the printer received since the last call, each as one string.
    std::vector<std::string> Sent() {
        // m_seen survives between calls, so each call returns only the newer frames; the tests
        // call Sent() and drop the result to skip the frames of an opening.
        std::vector<std::string> out;
        const auto frames = printer.Frames();
        for (std::size_t i = m_seen; i < frames.size(); ++i)
            out.emplace_back(frames[i].raw.begin(), frames[i].raw.end());
        m_seen = frames.size();
        return out;
    }

    // lines.data() is passed as a non-const pointer, which lets the test afterwards read a value
    // the library wrote into an item, as lines[4].dValue below.
    int Open(const std::vector<FPrnItem>& lines, const FPrnBillHeader& header = {}) {
        return Finish(api.FPrnOpenBill(&config, lines.data(), static_cast<int>(lines.size()), &header));
    }
    int Item(const FPrnItem& item) { return Finish(api.FPrnPrintItem(&config, &item)); }
    int End(const FPrnBillTotals& totals, const FPrnBillFooter& footer = {}) {
        return Finish(api.FPrnEndBill(&config, &totals, &footer));
    }
    // Only slots 1 and 2 are filled and all others stay zero; Totals(10.00, 10.00) gives a total
    // of 10.00 with 10.00 in slot 2.
    static FPrnBillTotals Totals(double total, double cash) {
        FPrnBillTotals totals{};
        totals.dAmount[1] = total;
        totals.dAmount[2] = cash;
        return totals;
    }
    // For kind 2 and below the discount is value minus after, above 2 the other way round:
    // Adjusted("Mleko", 8.0, 10.00, 9.00, 2) gives dDiscount 1.00 and both dDiscPrice and
    // dDiscValue 9.00.
    static FPrnItem Adjusted(const char* name, double rate, double value, double after, int kind) {
        FPrnItem item = Sale(name, rate, value, 1);
        item.dDiscPrice = item.dDiscValue = after;
        item.dDiscount = kind <= 2 ? value - after : after - value;
        item.nKind = kind;
        return item;
    }

    sim::DravoSimulator printer;
    // Members are initialized in declaration order, so handle is already open when api is built
    // from it on the next line; moving api above handle would hand it a null handle.
    void* handle = dlopen(NORRAT_FAST_SO, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    ProgressRecorder progress;
    FPrnConfig config{};
    // Index into printer.Frames() of the first frame Sent() has not yet returned.
    std::size_t m_seen = 0;
};

// ---- receipts ----

TEST_F(DravoHost, ReceiptOnTheSerialModelsAndTheDfModels) {
    // The same receipt on 232 (discount folded into the line) and on 268 (the line at its price,
    // then the discount as its own command): packaging before the first sale goes out after it.
    struct Case {
        int type;
        std::vector<std::string> open;
    };
    const std::string bread = F('D', SaleData("Chleb", "2", "szt", "4.50", 'a', "9.00", 'A'));
    const std::string flour = F('D', SaleData("Maka", "1.5000", "kg", "3.20", 'a', "4.80", 'B'));
    // On the DF models the milk line goes out at its full 10.00, followed by a 'd' frame holding
    // its 1.00 adjustment; the literal length 7 keeps the zero byte after "Mleko".
    const std::vector<std::string> df = {kRates, F('C'), bread, F('O', S1 + "a" + S2 + "1.00"), flour,
                                         F('D', SaleData("Mleko", "1", "", "10.00", 'a', "10.00", 'B')),
                                         F('d', std::string("Mleko\0a", 7) + S1 + "A1.00" + S2 + "B")};
    // Types 232 and 255 expect the same frames, with milk at 9.00 and no 'd' frame; 268, 269 and
    // 270 all share the df list.
    const Case cases[] = {
        {232,
         {kRates, F('C'), bread, F('O', S1 + "a" + S2 + "1.00"), flour,
          F('D', SaleData("Mleko", "1", "", "9.00", 'a', "9.00", 'B'))}},
        {255,
         {kRates, F('C'), bread, F('O', S1 + "a" + S2 + "1.00"), flour,
          F('D', SaleData("Mleko", "1", "", "9.00", 'a', "9.00", 'B'))}},
        {268, df},
        {269, df},
        {270, df},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Use rebuilds config for each case, while the printer and m_seen carry over, so each case
        // starts its checks with a fresh Sent().
        Use(c.type);
        FPrnItem flourLine = Sale("Maka", 8.0, 3.20, 1.5, "kg");
        // The expected flour frame carries the quantity as "1.5000", while the bread line without
        // this setting carries "2".
        flourLine.nQtyFormat = 1;
        // The two 0.50 packaging lines come first here, yet the expected frames show a single 'O'
        // frame worth 1.00 right after the bread frame.
        std::vector<FPrnItem> lines = {Packaging("Butelka", 0.50), Packaging("Butelka", 0.50),
                                       Sale("Chleb", 23.0, 4.50, 2, "szt"), flourLine,
                                       Adjusted("Mleko", 8.0, 10.00, 9.00, 2)};
        ASSERT_EQ(Open(lines), 0) << Describe();
        EXPECT_EQ(Sent(), c.open);
        // The write-back: on 232 the line now carries the price after its discount.
        EXPECT_EQ(lines[4].dValue, c.type >= 268 ? 10.00 : 9.00);

        FPrnItem voided = Sale("Chleb", 23.0, 4.50, 2, "szt");
        // nKind 5 turns the mark in the bread frame from 'a' into 'c'; the rest of the frame is
        // the same as at the opening.
        voided.nKind = 5;
        ASSERT_EQ(Item(voided), 0) << Describe();
        // This packaging line sends no frame now: the expected list holds only the voided bread
        // line, and the 2.00 shows up in the 'r' frame at the end.
        ASSERT_EQ(Item(Packaging("Skrzynka", 2.00, 11, 2)), 0);  // kept for the end
        EXPECT_EQ(Sent(), (std::vector<std::string>{F('D', SaleData("Chleb", "2", "szt", "4.50", 'c', "9.00", 'A'))}));

        FPrnBillTotals totals = Totals(23.80, 30.00);
        totals.dAmount[6] = 1.00;
        totals.dAmount[7] = 2.00;
        ASSERT_EQ(End(totals), 0) << Describe();
        EXPECT_EQ(Sent(), (std::vector<std::string>{F('T', S1 + "a23.80"), F('R', "f"), F('R', "E30.00"),
                                                    F('r', "c" + S1 + "2.000*0.00=" + S2 + "2.00"), F('e', "22.80")}));
        // Every case has to close its receipt, otherwise the next type's opening would meet a
        // receipt still open.
        EXPECT_FALSE(printer.ReceiptOpen());
    }
}

TEST_F(DravoHost, PaymentFormsCodeAndTaxNumberLines) {
    struct Case {
        int type;
        const char* name;
        int amountIndex;
        std::vector<std::string> payments;
    };
    // The literal is split so that the escape ends after "02"; written as one literal, the hex
    // escape would go on to swallow the digits of 10.00.
    const std::string transfer232 =
        "aprzelew \x02"
        "10.00";
    // amountIndex chooses which totals slot carries 10.00 beside the payment name; the same
    // payment yields a different frame on 232 than on 268.
    const Case cases[] = {
        {232, "przelew", 3, {F('R', transfer232)}},   {268, "przelew", 3, {F('R', "aprzelew")}},
        {232, "bon towarowy", 5, {F('R', "z10.00")}}, {268, "bon towarowy", 5, {F('R', "+A10.00")}},
        {232, "czek", 4, {F('R', "F10.00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
        Use(c.type);
        ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}), 0) << Describe();
        // The frames of the opening are dropped, so expected only needs the ones from End.
        Sent();
        FPrnBillTotals totals{};
        totals.dAmount[1] = 10.00;
        totals.dAmount[c.amountIndex] = 10.00;
        SetText(totals.szPaymentName, c.name);
        ASSERT_EQ(End(totals), 0) << Describe();
        std::vector<std::string> expected = {F('T', S1 + "a10.00")};
        expected.insert(expected.end(), c.payments.begin(), c.payments.end());
        expected.push_back(F('E'));
        EXPECT_EQ(Sent(), expected);
    }

    // A DF receipt with the code line (header bit 0x200) and the buyer's tax number (kind 2).
    Use(268);
    FPrnBillHeader header{};
    header.nHeaderKind = 2;
    // Together with nHeaderKind 2 and szBuyer[1], this gives the last two 'R' frames of the
    // expected list.
    header.nHeaderFlags = 0x200;
    SetText(header.szBuyer[1], "1234567890");
    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}, header), 0) << Describe();
    Sent();
    FPrnBillTotals totals = Totals(10.00, 10.00);
    // Split for the same reason as transfer232; the expected frames carry this code as "AB 12".
    SetText(totals.szCode,
            "AB\x01"
            "12");
    ASSERT_EQ(End(totals), 0) << Describe();
    EXPECT_EQ(Sent(), (std::vector<std::string>{F('T', S1 + "a10.00"), F('R', "E10.00"), F('R', "RAB 12"),
                                                F('R', "2I:D0:30:30:AB 12"), F('R', "LNIP:1234567890"), F('E')}));
}

TEST_F(DravoHost, InvoiceWithItsBuyerLines) {
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    header.nHeaderFlags = 0x800;
    // The 'C' frame expected below carries this text without its two leading blanks.
    SetText(header.szBuyer[0], "  FV 7/2026");
    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}, header), 0) << Describe();
    const auto opened = Sent();
    // Four frames open this invoice; only the second and third are checked.
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[1], F('g', "P1"));
    EXPECT_EQ(opened[2], F('C', "FV 7/2026"));
    // The first four footer lines go out together in one 'i' frame, each ended by a newline, and
    // the fifth alone in a 'j' frame.
    const FPrnBillFooter footer = fprn_test::Footer({"Firma", "ul. Polna 1", "00-001 Wies", "NIP 1", "Uwagi"});
    ASSERT_EQ(End(Totals(10.00, 10.00), footer), 0) << Describe();
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{F('T', S1 + "a10.00"), F('i', "Firma\nul. Polna 1\n00-001 Wies\nNIP 1\n"),
                                        F('j', "Uwagi"), F('R', "E10.00"), F('E')}));
}

TEST_F(DravoHost, FailuresOfAReceipt) {
    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}), 0) << Describe();
    Sent();
    // A rate without a slot: 103, nothing sent.
    EXPECT_EQ(Item(Sale("Ryba", 7.0, 3.00)), 103);
    EXPECT_TRUE(Sent().empty());
    // A failed job leaves the port closed: the receipt starts again.
    printer.SetReceiptOpen(false);
    // A payment kind the printer has no form for: fails before anything is sent.
    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}), 0) << Describe();
    Sent();
    FPrnBillTotals totals = Totals(10.00, 10.00);
    // A nonzero payment kind is enough to make End fail here, even with the totals otherwise
    // matching.
    totals.nPaymentKind = 1;
    EXPECT_NE(End(totals), 0);
    EXPECT_TRUE(Sent().empty());
    printer.SetReceiptOpen(false);
    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}), 0) << Describe();
    Sent();

    // A NAK is resent once; a second one ends the command after the status is drained.
    printer.NakNext(1, sim::DravoSimulator::kErrRange);
    // One NAK: the same frame is sent twice and the job still ends with 0.
    EXPECT_EQ(Item(Sale("Ser", 23.0, 1.00)), 0) << Describe();
    const std::string cheese = F('D', SaleData("Ser", "1", "", "1.00", 'a', "1.00", 'A'));
    EXPECT_EQ(Sent(), (std::vector<std::string>{cheese, cheese}));
    // Two NAKs: both sends are refused, the status poll follows and the job fails.
    printer.NakNext(2, sim::DravoSimulator::kErrRange);
    EXPECT_NE(Item(Sale("Ser", 23.0, 1.00)), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{cheese, cheese, kStatusPoll}));
    printer.SetReceiptOpen(false);
    ASSERT_EQ(Open({Sale("Ser", 23.0, 12.00)}), 0) << Describe();
    Sent();

    // The drawer after the receipt: one more try when it is refused; the receipt stays a success.
    FPrnBillFooter footer{};
    footer.nOpenDrawer = 1;
    ASSERT_EQ(End(Totals(12.00, 12.00), footer), 0) << Describe();
    auto sent = Sent();
    // Four frames: the total, the payment, the end and then the drawer frame at index 3.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], F('X', "\x01\x02"));
    // A drawer the printer refuses: the command with its resend and drain, a pause, the same once more.
    ASSERT_EQ(Open({Sale("Ser", 23.0, 12.00)}), 0) << Describe();
    Sent();
    // Every 'X' frame is refused until NakCommand("", 0) clears this after End.
    printer.NakCommand("X", sim::DravoSimulator::kErrRange);
    ASSERT_EQ(End(Totals(12.00, 12.00), footer), 0) << Describe();
    printer.NakCommand("", 0);
    sent = Sent();
    // Nine frames: the three of the receipt, then two rounds of the drawer frame, its resend and
    // the status poll.
    ASSERT_EQ(sent.size(), 9u) << Describe();
    const std::string drawer = F('X', "\x01\x02");
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()),
              (std::vector<std::string>{drawer, drawer, kStatusPoll, drawer, drawer, kStatusPoll}));

    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}), 0);
    Sent();
    // Cancelling the open receipt sends one 'T' frame with the 'c' mark.
    EXPECT_EQ(Finish(api.FPrnCancelBill(&config)), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{F('T', S1 + "c")}));
}

TEST_F(DravoHost, AReceiptKeepsAtMost256ReturnedPackagingLines) {
    ASSERT_EQ(Open({Sale("Ser", 23.0, 10.00)}), 0) << Describe();
    Sent();
    const FPrnItem kept = Packaging("Skrzynka", 0.50, 11);
    // Each of the 256 kept packaging lines is accepted without sending a frame; the 257th is
    // refused with 999999.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Item(kept), 0) << i;
    EXPECT_EQ(Item(kept), 999999);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DravoHost, SilenceIsALinkTimeOut) {
    // With the printer switched off nothing answers, and the job's error is -5.
    printer.SetSwitchedOff(true);
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), -5);
}

// ---- service operations ----

TEST_F(DravoHost, StatusAndRates) {
    // Slots 5 and 6 unused, slot 7 the exempt one.
    printer.SetRates("2300080005000000????????" "====");
    // OnStatus receives both the status and the rates; the fields checked are those the printer
    // reports.
    EXPECT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0) << Describe();
    EXPECT_EQ(std::string(g_status.szId[1]), "ABC12345678");
    EXPECT_EQ(std::string(g_status.szId[3]), "15.12.26");
    EXPECT_EQ(std::string(g_status.szId[4]), "14:30");
    EXPECT_EQ(std::string(g_status.szModel), "26;RO;FVA;2.04.6500;");
    EXPECT_EQ(g_status.nValue[0], 0);
    // The status job sends four frames, and the rates request kRates is the second of them.
    EXPECT_EQ(Sent(), (std::vector<std::string>{F('L', "P"), kRates, kEsc + "+v", F('L', "G")}));

    EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0);
    // The groups of four give 23, 8, 5 and 0; the unused slots read -3 and the exempt one -1, and
    // the eighth slot, with no group in the string, also reads -3.
    const double expected[8] = {23.0, 8.0, 5.0, 0.0, -3.0, -3.0, -1.0, -3.0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_rates.dRate[i], expected[i]) << i;
}

TEST_F(DravoHost, CheckPluSendsEightPasses) {
    FPrnPlu plu[] = {Plu("Chleb", 23.0), Plu("Maslo", 5.0), Plu("Ser", 23.0)};
    // The slots are written back into plu: Chleb at 23.0 gets slot 1 and Maslo at 5.0 slot 3.
    EXPECT_EQ(Finish(api.FPrnCheckPLU(&config, plu, 3)), 0) << Describe();
    EXPECT_EQ(plu[0].nSlot, 1);
    EXPECT_EQ(plu[1].nSlot, 3);
    std::vector<std::string> expected = {kRates};
    // One pass per slot, 1 to 8: an 'a' frame with the pass number, a 'b' frame for each item in
    // that slot, then a 'c' frame; Chleb and Ser share pass 1.
    for (int pass = 1; pass <= 8; ++pass) {
        expected.push_back(F('W', "a" + std::to_string(pass)));
        if (pass == 1) {
            expected.push_back(F('W', "bChleb"));
            expected.push_back(F('W', "bSer"));
        }
        if (pass == 3) expected.push_back(F('W', "bMaslo"));
        expected.push_back(F('W', "c"));
    }
    EXPECT_EQ(Sent(), expected);
}

TEST_F(DravoHost, Reports) {
    struct Case {
        FPrnReportRequest request;
        std::vector<std::string> sent;
    };
    FPrnReportRequest numbers = Report(2);
    numbers.nFrom = 12;
    numbers.nTo = 345;
    // Dates go out with dashes instead of dots, numbers padded to six digits (12 becomes
    // "000012"); kind 5 and a date with a four-digit year fail before anything is sent.
    const Case cases[] = {
        {Report(0), {F('B')}},
        {Report(1, "01.12.26", "15.12.26"), {F('H', "i01-12-26" + S1 + "15-12-26")}},
        {numbers, {F('H', "n000012" + S1 + "000345")}},
        {Report(3, "01.12.26", "15.12.26"), {F('H', "k01-12-26" + S1 + "15-12-26")}},
        {Report(4), {F('K', "G")}},
        {Report(7), {F('Y')}},
        {Report(5), {}},
        {Report(1, "01.12.2026", "15.12.26"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.nKind);
        // Set again before every case, so a report that closes the day does not leave the next
        // case without an open day.
        printer.SetDayOpen(true);  // a day closing needs a day with sales
        const int error = Finish(api.FPrnReport(&config, &c.request));
        // A case succeeds exactly when it expects frames; an empty list stands for a refused
        // request.
        EXPECT_EQ(error == 0, !c.sent.empty());
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(DravoHost, NonFiscalOperationsDrawerProgrammingAndToDo) {
    FPrnNoFiscRequest login = NoFisc(FPRN_NOFISC_CASHIER_LOGIN, 0);
    SetText(login.szText1, "Anna");
    FPrnNoFiscRequest logout = NoFisc(FPRN_NOFISC_CASHIER_LOGOUT, 0);
    SetText(logout.szText1, "Anna");
    struct Case {
        FPrnNoFiscRequest request;
        std::vector<std::string> sent;
    };
    // Each operation is a run of 'Z' codes ending in an 'N' frame; kind 3 is refused and sends
    // nothing.
    const Case cases[] = {
        {NoFisc(1, 50.0), {F('Z', "0801"), F('Z', "0802"), F('Z', "080750.00"), F('N')}},
        {NoFisc(2, 5.5), {F('Z', "0801"), F('Z', "0803"), F('Z', "08075.50"), F('N')}},
        {NoFisc(9, 1.0), {F('Z', "2F01"), F('Z', "2F02"), F('Z', "2F401.00"), F('N')}},
        {login, {F('Z', "0601"), F('Z', "0602"), F('Z', "0604"), F('Z', "0610Anna"), F('N')}},
        {logout, {F('Z', "0601"), F('Z', "0603"), F('Z', "0604"), F('Z', "0610Anna"), F('N')}},
        {NoFisc(3, 1.0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.nKind);
        EXPECT_EQ(Finish(api.FPrnPrintNoFisc(&config, &c.request)) == 0, !c.sent.empty());
        EXPECT_EQ(Sent(), c.sent);
    }
    // A refused code ends the steps, the printout is still closed, the job fails.
    printer.NakNext(2, sim::DravoSimulator::kErrRange);
    const FPrnNoFiscRequest cashIn = NoFisc(1, 50.0);
    EXPECT_NE(Finish(api.FPrnPrintNoFisc(&config, &cashIn)), 0);
    // The refused first code is resent and followed by the status poll, and the closing 'N' frame
    // is still sent.
    EXPECT_EQ(Sent(), (std::vector<std::string>{F('Z', "0801"), F('Z', "0801"), kStatusPoll, F('N')}));

    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{F('X', "\x01\x02")}));
    Use(268);
    EXPECT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0);
    // The drawer frame on 268 differs from the one on 232 shown just above.
    EXPECT_EQ(Sent(), (std::vector<std::string>{F('X', "\x01\x01\x01")}));

    FPrnPgmData clock{};
    SetText(clock.szText1, "05.01.27");
    SetText(clock.szText2, "09:07");
    // Identical to clock except for the four-digit year, which the expected list shows being
    // refused with nothing sent.
    FPrnPgmData longDate = clock;
    SetText(longDate.szText1, "05.01.2027");
    FPrnPgmData till{};
    SetText(till.szShort, "7");
    // The blanks around the name are trimmed, and the expected frame pads it with eleven blanks.
    SetText(till.szLine[0], " Anna Nowak ");
    FPrnPgmData footer{};
    SetText(footer.szLine[3], " Dziekujemy ");
    SetText(footer.szLine[4], "Zapraszamy");
    // Even this empty line yields a trailing "C0" in the expected 't' frame.
    SetText(footer.szLine[5], "");
    FPrnPgmData switchOn{};
    switchOn.nValue5 = 1;
    struct Pgm {
        int n;
        FPrnPgmData data;
        std::vector<std::string> sent;
    };
    const Pgm pgms[] = {
        {1, clock, {F('I', "00,07,09;05,01,27")}},
        {1, longDate, {}},
        {4, till, {F('J', "7  Anna Nowak" + std::string(11, ' '))}},
        {10, footer, {F('t', "SC0Dziekujemy\nC0Zapraszamy\nC0")}},
        {11, switchOn, {F('g', "P1")}},
        {11, FPrnPgmData{}, {F('g', "P0")}},
        {2, clock, {}},
    };
    // 9 * 60 + 30 is 570 minutes, 09:30; the clock job sets 09:07, which is within the hour.
    printer.SetClockMinutes(9 * 60 + 30);  // the printer takes a clock at most an hour away
    for (const Pgm& p : pgms) {
        SCOPED_TRACE(p.n);
        EXPECT_EQ(Finish(api.FPrnPgm(&config, p.n, &p.data)) == 0, !p.sent.empty());
        EXPECT_EQ(Sent(), p.sent);
    }
    for (int n : {2, 4}) {
        printer.SetReceiptOpen(true);
        EXPECT_EQ(Finish(api.FPrnToDo(&config, n)), 0);
        EXPECT_EQ(Sent(), (std::vector<std::string>{F('T', S1 + "c")}));
    }
    EXPECT_NE(Finish(api.FPrnToDo(&config, 1)), 0);
    EXPECT_TRUE(Sent().empty());
}

// ---- networked DF models through libquorra ----

// The printer at 127.0.0.x:6090 reached through the real libquorra.so, which libnorrat loads from its
// own folder.
class DravoTcpHost : public ::testing::Test {
protected:
    // Both printers listen on port 6090, each at its own loopback address.
    static constexpr std::uint32_t kFirst = 0x7F00002C;   // 127.0.0.44
    static constexpr std::uint32_t kSecond = 0x7F00002D;  // 127.0.0.45

    void SetUp() override {
        ASSERT_NE(handle, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(first.StartOnTcp(error, kFirst, 6090)) << error;
        ASSERT_TRUE(second.StartOnTcp(error, kSecond, 6090)) << error;
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
        // The address goes into the config's port field as a 32-bit number; the test below
        // switches printers by writing kSecond into nPort.
        config = fprn_test::Config(268, static_cast<int>(kFirst));
        config.nConnection = 11;
    }
    ~DravoTcpHost() override {
        if (handle) dlclose(handle);
        first.Stop();
        second.Stop();
    }
    int Finish(int begun) {
        if (begun != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return api.FPrnError();
    }
    // Frames from index from onward; unlike Sent() nothing is remembered between calls, so callers
    // pass the count they have already seen.
    static std::vector<std::string> Raw(const sim::DravoSimulator& printer, std::size_t from = 0) {
        std::vector<std::string> out;
        const auto frames = printer.Frames();
        for (std::size_t i = from; i < frames.size(); ++i) out.emplace_back(frames[i].raw.begin(), frames[i].raw.end());
        return out;
    }
    static std::string Describe(const sim::DravoSimulator& printer) {
        std::string out;
        for (const auto& f : printer.Frames()) out += sim::DescribeFrame(f) + "\n";
        return out;
    }

    sim::DravoSimulator first, second;
    void* handle = dlopen(NORRAT_FAST_SO, RTLD_NOW | RTLD_LOCAL);
    Norrat api{handle};
    FPrnConfig config{};
};

TEST_F(DravoTcpHost, ReceiptsAndJobsOnOneSessionPerAddress) {
    FPrnItem line = Sale("Chleb", 23.0, 4.50, 2, "szt");
    FPrnBillHeader header{};
    ASSERT_EQ(Finish(api.FPrnOpenBill(&config, &line, 1, &header)), 0) << Describe(first);
    FPrnBillTotals totals{};
    totals.dAmount[1] = 9.00;
    totals.dAmount[2] = 10.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 0) << Describe(first);
    // After the library's own session start, the native frames unchanged.
    auto sent = Raw(first);
    // The frames before the first rates request belong to the library's session start; only the
    // frames from kRates on are compared exactly.
    const auto start = std::find(sent.begin(), sent.end(), kRates);
    ASSERT_NE(start, sent.end()) << Describe(first);
    // Number of session-start frames, which the second printer has to receive as well.
    const std::size_t session = static_cast<std::size_t>(start - sent.begin());
    EXPECT_EQ(std::vector<std::string>(start, sent.end()),
              (std::vector<std::string>{kRates, F('C'), F('D', SaleData("Chleb", "2", "szt", "4.50", 'a', "9.00", 'A')),
                                        F('T', S1 + "a9.00"), F('R', "E10.00"), F('E')}));
    EXPECT_FALSE(first.ReceiptOpen());

    // A second job reuses the session: no new start, no new connection.
    const int connections = first.LineResets();
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe(first);
    EXPECT_EQ(Raw(first, sent.size()), (std::vector<std::string>{kRates}));
    EXPECT_EQ(first.LineResets(), connections);
    EXPECT_EQ(g_rates.dRate[0], 23.0);

    // Another address: the first session is stopped, the second printer sees the same start.
    config.nPort = static_cast<int>(kSecond);
    ASSERT_EQ(Finish(api.FPrnOpenDrawer(&config)), 0) << Describe(second);
    const auto other = Raw(second);
    // The second printer sees the same session start followed by one drawer frame, the 268 form.
    ASSERT_EQ(other.size(), session + 1) << Describe(second);
    EXPECT_EQ(other.back(), F('X', "\x01\x01\x01"));
    EXPECT_EQ(std::vector<std::string>(other.begin(), other.end() - 1), std::vector<std::string>(sent.begin(), start));
}

TEST_F(DravoTcpHost, ABreakEndsThePauseAfterANak) {
    ASSERT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe(first);
    const std::size_t before = first.Frames().size();
    // Both sends of the next frame will be refused.
    first.NakNext(2, sim::DravoSimulator::kErrRange);
    const int begun = api.FPrnOpenDrawer(&config);
    ASSERT_EQ(begun, 1);
    // Each exchange through the library takes its 100 ms pause: the break comes while the first
    // frame is on its way, and the pause after its NAK ends it without a second one.
    api.FPrnBreakJob();
    EXPECT_NE(Finish(begun), 0);
    EXPECT_EQ(Raw(first, before), (std::vector<std::string>{F('X', "\x01\x01\x01")})) << Describe(first);
}

TEST_F(DravoTcpHost, APrinterGivenByHostNameIsNotReached) {
    // With port 0 and a host name, no printer is given by address.
    config.nPort = 0;
    SetText(config.szHost, "localhost");
    const int begun = api.FPrnOpenDrawer(&config);
    // The job may be refused at its start or fail later; either way the printer must see nothing.
    if (begun == 1) {
        EXPECT_NE(Finish(begun), 0);
    }
    EXPECT_TRUE(first.Frames().empty());
    // No frame and no connection reached the first printer, even though it listens on a loopback
    // address.
    EXPECT_EQ(first.LineResets(), 0);
}

}  // namespace
