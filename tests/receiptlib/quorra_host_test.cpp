// libquorra through its exports, loaded as a host loads it, against the simulated Dravo printer over
// TCP and on a pseudo-terminal. The library is a test build whose waits last a twentieth of their
// time, so that a silent printer costs little; each test loads a fresh copy (a fresh session).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "cp852_text.h"
#include "dravo_frames.h"
#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Address(const sim::DravoSimulator& printer) { return "127.0.0.1:" + std::to_string(printer.TcpPort()); }

class QuorraHost : public ::testing::Test {
protected:
    QuorraLibrary q{QUORRA_QUICK_SO};

    // A printer served on TCP, started through qvStart4.
    int StartTcp(sim::DravoSimulator& printer) {
        std::string error;
        EXPECT_TRUE(printer.StartOnTcp(error)) << error;
        return q.qvStart4("test", Address(printer).c_str());
    }
};

TEST_F(QuorraHost, LoadsWithAllItsExports) {
    ASSERT_TRUE(q.Loaded());
    ASSERT_NE(q.qvStart, nullptr);
    ASSERT_NE(q.qvAnyCommand, nullptr);
    ASSERT_NE(q.Symbol("qvPr_eCash_"), nullptr);
    ASSERT_NE(q.Symbol("qvGetTaxRec"), nullptr);
}

// Both profiles, on both links: the start identifies the printer, cancels nothing it need not, sends
// "t1" and clears the display, and the session then answers the state reads.
TEST_F(QuorraHost, StartsSessionsForBothProfilesOnBothLinks) {
    struct Case {
        int model;
        bool tcp;
    };
    for (const Case c : {Case{69, true}, Case{31, true}, Case{69, false}, Case{31, false}}) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << (c.tcp ? " tcp" : " pty"));
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(c.model);
        std::string error;
        int r;
        if (c.tcp) {
            ASSERT_TRUE(printer.StartOnTcp(error)) << error;
            r = lib.qvStart4("test", Address(printer).c_str());
        } else {
            ASSERT_TRUE(printer.StartOnPty(error)) << error;
            setenv("FPRN_COM3", printer.PtyPath().c_str(), 1);
            r = lib.qvStart("test", 3);
        }
        ASSERT_EQ(r, 0) << "qvError " << lib.qvError();
        EXPECT_EQ(lib.qvError(), 0);
        const auto trace = printer.Trace();
        EXPECT_EQ(Count(trace, "LF"), 1);
        EXPECT_EQ(Count(trace, "t1"), 1);
        EXPECT_EQ(Count(trace, "T"), 0) << "no receipt was open";
        EXPECT_GE(Count(trace, "G"), 1) << "the display is cleared";
        int flag = -1;
        EXPECT_EQ(lib.qvStatReceipt(&flag), 0);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(lib.qvStatCoverOpened(&flag), 0);
        EXPECT_EQ(flag, 0);
        char name[33] = {};
        EXPECT_EQ(lib.qvGetUFMFirmwareVersion(33, name), 0);
        EXPECT_EQ(std::string(name), c.model == 69 ? "KV-M73FVA" : "KV-M53FVA");
        EXPECT_EQ(lib.qvStop(), 0);
    }
}

// Models the library does not drive: refused with 771, and the session is not left to later exports.
TEST_F(QuorraHost, RefusesModelsItDoesNotDrive) {
    for (const int model : {21, 60, 75}) {
        SCOPED_TRACE(model);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(model);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        EXPECT_EQ(lib.qvStart4("test", Address(printer).c_str()), -2);
        EXPECT_EQ(lib.qvError(), 771);
        const std::uint64_t frames = printer.FrameCount();
        int mode = 0;
        EXPECT_EQ(lib.qvStatMode(&mode), -1);
        EXPECT_EQ(lib.qvStornoTicket(), -1);
        EXPECT_EQ(printer.FrameCount(), frames);
    }
}

// The open printout is ended with the form closed, "N" and the ready wait (status polls on the KV-64
// model) before "t1".
TEST_F(QuorraHost, StartCancelsAnOpenReceiptAndEndsAnOpenPrintout) {
    for (const int model : {69, 31}) {
        SCOPED_TRACE(model);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(model);
        printer.SetReceiptOpen(true);
        printer.SetPrintoutOpen(true);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        ASSERT_EQ(lib.qvStart4("test", Address(printer).c_str()), 0) << lib.qvError();
        EXPECT_FALSE(printer.ReceiptOpen());
        EXPECT_FALSE(printer.PrintoutOpen());
        const auto trace = printer.Trace();
        EXPECT_EQ(Count(trace, "T"), 1);
        EXPECT_EQ(Count(trace, "Z"), 1);
        EXPECT_EQ(Count(trace, "N"), 1);
        const auto at = [&](const std::string& what, std::ptrdiff_t from = 0) {
            return std::find(trace.begin() + from, trace.end(), what) - trace.begin();
        };
        const auto n = at("N");
        EXPECT_LT(at("Z"), n);
        EXPECT_LT(n, at("t1"));
        if (model == 31) {
            EXPECT_LT(at("+09", n), at("t1")) << "the ready wait after N";
        }
    }
}

// The product query ("Lc") at the start: every printer but the "KV-M73" of edition "FV" itself.
TEST_F(QuorraHost, StartAsksTheProductOfEveryPrinterButTheKVM73FV) {
    struct Case {
        const char* family;
        const char* edition;
        int queries;
    };
    for (const Case c : {Case{"26", "FVA", 1}, Case{"26", "FV", 0}, Case{"26", "FVX", 1}, Case{"MI", "FV", 1}}) {
        SCOPED_TRACE(std::string(c.family) + " " + c.edition);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(69, c.family);
        sim::DravoIdentity id = printer.Identity();
        id.edition = c.edition;
        printer.SetIdentity(id);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        ASSERT_EQ(lib.qvStart4("test", Address(printer).c_str()), 0) << lib.qvError();
        EXPECT_EQ(Count(printer.Trace(), "Lc"), c.queries);
    }
}

// A day record of the fiscal memory: written, type 'P', the day number in BCD, the check byte.
Bytes DayRecord(int day) {
    const auto bcd = [](int v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
    Bytes rec(96, 0);
    rec[0] = 0x80;
    rec[1] = 'P';
    rec[2] = bcd(day / 100);
    rec[3] = bcd(day % 100);
    rec[6] = bcd(15);
    rec[7] = bcd(12);
    rec[8] = bcd(26);
    for (int i = 2; i <= 94; ++i) rec[95] ^= rec[static_cast<std::size_t>(i)];
    return rec;
}

// After qvStop a start on another printer forgets the first one: its last day is read from the new
// printer's fiscal memory, and a receipt-invoice begun on the first printer refuses nothing.
TEST_F(QuorraHost, StartOnAnotherPrinterForgetsTheFirstOnesDayAndReceiptInvoice) {
    // Family "XX": no extended error report, so the last day is kept between calls.
    sim::DravoSimulator first(69, "XX"), second(69, "XX");
    first.AddFiscalRecord(DayRecord(1));
    for (const int day : {5, 6, 7}) second.AddFiscalRecord(DayRecord(day));
    ASSERT_EQ(StartTcp(first), 0) << q.qvError();
    int day = -1;
    ASSERT_EQ(q.qvGetLastDay(&day), 0) << q.qvError();
    EXPECT_EQ(day, 1);
    const auto beginInvoice = q.Fn<decltype(::qvBeginInvoice)>("qvBeginInvoice");
    ASSERT_TRUE(beginInvoice);
    ASSERT_EQ(beginInvoice("FIRMA"), 0) << q.qvError();
    EXPECT_EQ(q.qvStornoLineTicket(1, "X", 'A', "szt", 100, 1000, 0), -4) << "refused during a receipt-invoice";
    EXPECT_EQ(q.qvStop(), 0);

    ASSERT_EQ(StartTcp(second), 0) << q.qvError();
    second.ClearFrames();
    ASSERT_EQ(q.qvGetLastDay(&day), 0) << q.qvError();
    EXPECT_EQ(day, 7);
    EXPECT_GT(Count(second.Trace(), "LH"), 0) << "read from the new printer";
    EXPECT_EQ(q.qvStornoLineTicket(1, "X", 'A', "szt", 100, 1000, 0), -2) << "no receipt-invoice here";
    EXPECT_EQ(q.qvError(), 770);
}

TEST_F(QuorraHost, StartFailsOnAPrinterItCannotBringToIdle) {
    struct Case {
        const char* what;
        bool documentOpen, paperOut;
        int code;
    };
    for (const Case c : {Case{"document open", true, false, 779}, Case{"paper out", false, true, 784}}) {
        SCOPED_TRACE(c.what);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(69);
        printer.SetDocumentOpen(c.documentOpen);
        printer.SetPaperOut(c.paperOut);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        EXPECT_EQ(lib.qvStart4("test", Address(printer).c_str()), -2);
        EXPECT_EQ(lib.qvError(), c.code);
        int mode = 0;
        EXPECT_EQ(lib.qvStatMode(&mode), -1) << "a failed start leaves no session";
    }
}

TEST_F(QuorraHost, SecondStartKeepsTheConnectionAndCancelsTheReceipt) {
    sim::DravoSimulator printer(69);
    ASSERT_EQ(StartTcp(printer), 0);
    printer.SetReceiptOpen(true);
    printer.ClearFrames();
    EXPECT_EQ(q.qvStart4("test", Address(printer).c_str()), 0);
    EXPECT_EQ(printer.LineResets(), 1);
    EXPECT_FALSE(printer.ReceiptOpen());
    const auto trace = printer.Trace();
    EXPECT_EQ(Count(trace, "LF"), 0) << "the short path does not identify the printer again";
    EXPECT_EQ(Count(trace, "T"), 1);
}

TEST_F(QuorraHost, StopThenStartRunsTheFullStartOnANewConnection) {
    sim::DravoSimulator printer(69);
    ASSERT_EQ(StartTcp(printer), 0);
    EXPECT_EQ(q.qvStop(), 0);
    EXPECT_EQ(q.qvError(), 0);
    EXPECT_EQ(q.qvStart4("test", Address(printer).c_str()), 0);
    EXPECT_EQ(Count(printer.Trace(), "LF"), 2);
    EXPECT_EQ(printer.LineResets(), 2);
}

TEST_F(QuorraHost, BeforeAStartPrinterExportsAnswerMinusOneAndAnyCommandFailsWith514) {
    int flag = 0;
    EXPECT_EQ(q.qvStatMode(&flag), -1);
    EXPECT_EQ(q.qvError(), 0);
    const unsigned char frame[] = {0x1B, '+', 0x09};
    unsigned char reply[16];
    int length = 7;
    EXPECT_EQ(q.qvAnyCommand(3, frame, 16, reply, &length, 200), -2);
    EXPECT_EQ(q.qvError(), 514);
    EXPECT_EQ(length, 0);
}

TEST_F(QuorraHost, AnyCommandPassesFramesAndAnswers) {
    sim::DravoSimulator printer(69);
    ASSERT_EQ(StartTcp(printer), 0);
    const Bytes t1 = {0x1B, 0x80, 't', '1', 0x1B, 0x83};
    const Bytes unknown = {0x1B, 0x80, 'W', 0x1B, 0x83};
    const Bytes ident = {0x1B, '+', 'v'};
    struct Case {
        const char* what;
        Bytes frame;
        int oversize;
        Bytes reply;
        int length;
    };
    const std::string id = "26;RO;FVA;2.04.6500;";
    const Case cases[] = {
        {"ACK", t1, 0, {0x06}, 1},
        {"NAK", unknown, 0, {0x15}, 1},
        {"data", ident, 0, Bytes(id.begin(), id.end()), static_cast<int>(id.size())},
        {"600 bytes", ident, 600, Bytes(512, 'x'), 512},
        {"the next exchange after 600 bytes", t1, 0, {0x06}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.oversize) printer.OversizeNextAnswer(c.oversize);
        unsigned char reply[1024] = {};
        int length = -1;
        ASSERT_EQ(q.qvAnyCommand(static_cast<int>(c.frame.size()), c.frame.data(), 1024, reply, &length, 2000), 0);
        EXPECT_EQ(q.qvError(), 0);
        ASSERT_EQ(length, c.length);
        EXPECT_EQ(Bytes(reply, reply + length), c.reply);
    }
}

TEST_F(QuorraHost, AnyCommandRefusesBadArgumentsAndReportsSilence) {
    sim::DravoSimulator printer(69);
    ASSERT_EQ(StartTcp(printer), 0);
    const std::uint64_t frames = printer.FrameCount();
    unsigned char big[513] = {0x1B, '+', 0x09};
    unsigned char reply[16];
    int length = 0;
    EXPECT_EQ(q.qvAnyCommand(513, big, 16, reply, &length, 1000), -2);
    EXPECT_EQ(q.qvError(), 771);
    EXPECT_EQ(q.qvAnyCommand(-1, big, 16, reply, &length, 1000), -2);
    EXPECT_EQ(q.qvAnyCommand(3, nullptr, 16, reply, &length, 1000), -2);
    EXPECT_EQ(q.qvAnyCommand(3, big, -1, reply, &length, 1000), -2);
    EXPECT_EQ(q.qvError(), 771);
    EXPECT_EQ(printer.FrameCount(), frames) << "nothing is sent";

    printer.Line().SetSilent(true);
    EXPECT_EQ(q.qvAnyCommand(3, big, 16, reply, &length, 1000), -2);
    EXPECT_EQ(q.qvError(), 514);
    printer.Line().SetSilent(false);
    EXPECT_EQ(q.qvAnyCommand(3, big, 16, reply, &length, 1000), 0);
    EXPECT_EQ(length, 2);
}

// The printer's error numbers as a cancelled receipt meets them.
TEST_F(QuorraHost, MapsThePrintersErrorNumbers) {
    sim::DravoSimulator printer(69);
    ASSERT_EQ(StartTcp(printer), 0);
    struct Case {
        int printerError;
        int code;
    };
    for (const Case c : {Case{34, 257}, Case{0, 769}, Case{90, 0}, Case{49, 514}, Case{115, 772}, Case{82, 770}}) {
        SCOPED_TRACE(c.printerError);
        printer.SetReceiptOpen(true);
        printer.NakNext(1, c.printerError);
        EXPECT_EQ(q.qvStornoTicket(), -2);
        EXPECT_EQ(q.qvError(), c.code);
    }
}

TEST_F(QuorraHost, ErrorTextsByCode) {
    struct Case {
        int code;
        const char* classText;
        const char* detailText;
    };
    const Case cases[] = {
        {0, "Wykonanie poprawne", "Wykonanie poprawne"},
        {-1, "Wykonanie poprawne", "Wykonanie poprawne"},
        {1, "Inny błąd", "Wykonanie poprawne"},
        {257, "Błąd krytyczny", "Błąd fiskalny drukarki"},
        {260, "Błąd krytyczny", "Wykonanie poprawne"},
        {514, "Błąd niekrytyczny", "Błąd komunikacji z drukarką fiskalną"},
        {519, "Błąd niekrytyczny", "Wykonanie poprawne"},
        {769, "Błąd w czasie pracy", "Inny błąd drukarki fiskalnej"},
        {773, "Błąd w czasie pracy", "Towar zablokowany"},
        {784, "Błąd w czasie pracy", "Brak papieru"},
        {785, "Błąd w czasie pracy", "Nieznany rozkaz"},
        {786, "Błąd w czasie pracy", "Błąd sumy kontrolnej ramki"},
        {794, "Błąd w czasie pracy", "Niedozwolona operacja na pamięci"},
        {795, "Błąd w czasie pracy", "Wykonanie poprawne"},
        {796, "Błąd w czasie pracy", "Log nie został poprawnie otwarty"},
        {803, "Błąd w czasie pracy", "Rabat lub podwyższenie niedozwolone"},
        {804, "Błąd w czasie pracy", "Przekroczono dobowy limit paragonów"},
        {805, "Błąd w czasie pracy", "Proszę czekać"},
        {806, "Błąd w czasie pracy", "Wykonanie poprawne"},
        {811, "Błąd w czasie pracy", "Rabat niedozwolony"},
        {815, "Błąd w czasie pracy", "Błąd odczytu pliku"},
        {816, "Błąd w czasie pracy", "Wykonanie poprawne"},
        {1025, "Wykonanie poprawne", "Błąd wydruku grafiki"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        char classText[39] = {}, detailText[39] = {};
        EXPECT_EQ(q.qvParMessage(c.code, classText, detailText), 0);
        EXPECT_EQ(std::string(classText), Cp852(c.classText));
        EXPECT_EQ(std::string(detailText), Cp852(c.detailText));
    }
    EXPECT_EQ(q.qvParMessage(514, nullptr, nullptr), 0);
    // qvDefString replaces a text for the process, cut to its width.
    EXPECT_EQ(q.qvDefString(204, "Brak polaczenia z drukarka fiskalna, sprawdz kabel"), 0);
    char classText[39], detailText[39];
    q.qvParMessage(514, classText, detailText);
    EXPECT_EQ(std::string(detailText), std::string("Brak polaczenia z drukarka fiskalna, sprawdz kabel").substr(0, 38));
    int width = 0;
    EXPECT_EQ(q.qvParString(439, detailText, &width), 0);
    EXPECT_EQ(width, 38);
    EXPECT_EQ(std::string(detailText), "");
    EXPECT_EQ(q.qvParString(105, detailText, &width), -2);
    EXPECT_EQ(q.qvError(), 771);
}

TEST_F(QuorraHost, FixedAnswers) {
    using NoArgs = int();
    struct Case {
        const char* name;
        int answer;
    };
    const Case cases[] = {{"qvParCounter", -3},   {"qvejParDump", -3},      {"qvParSummaryReport", -3},
                          {"qvParTime", 0},       {"qvDispStop", 0},        {"qvParExtraData", 0},
                          {"qvBeDefPLU", 1},      {"qvStart3", 1},          {"qvKasaWalutowa", 1},
                          {"qvAptLineTicket", 1}, {"Greece_SetFootnote", 1}, {"qvSetExtRS232FuncPointer", 1},
                          {"qvParFeedLine", -3},  {"qvPrState", 1},         {"qvDefNFiscalDisp", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* fn = q.Fn<NoArgs>(c.name);
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(), c.answer);
        EXPECT_EQ(q.qvError(), 0);
    }
    int value = 5;
    EXPECT_EQ(q.qvParMaxShiftNo(&value), 0);
    EXPECT_EQ(value, 0);
    value = 5;
    EXPECT_EQ(q.qvParPayment(&value), -3);
    EXPECT_EQ(value, 0);
    int major = 0, minor = 0;
    char name[16] = {};
    EXPECT_EQ(q.qvParLibVersion(&major, &minor, name), 0);
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 37);
    EXPECT_EQ(std::string(name), "Kelda");
}

// Addresses that reach no printer, and the buyer's taxpayer number the firmware may refuse.
TEST_F(QuorraHost, StartFailuresOfTheLinkAndTheBuyersNumber) {
    struct Case {
        const char* address;
        int code;
    };
    const Case cases[] = {{"127.0.0.1", 771}, {"127.0.0.1:", 771}, {"localhost:1", 514}, {"127.0.0.1:1", 514}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        EXPECT_EQ(lib.qvStart4("test", c.address), -2);
        EXPECT_EQ(lib.qvError(), c.code);
    }
    for (const int model : {69, 31}) {
        SCOPED_TRACE(model);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(model);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        ASSERT_EQ(lib.qvStart4("test", Address(printer).c_str()), 0);
        // Model 69 on firmware 2.04 prints it with "j"; model 31 has no "j" and no cashier-line setting.
        EXPECT_EQ(lib.qvSetExtraData(9, 0, "5260001246"), model == 69 ? 0 : -2);
        EXPECT_EQ(lib.qvError(), model == 69 ? 0 : 770);
        EXPECT_EQ(lib.qvSetExtraData(42, 0, nullptr), 0) << "unknown types are accepted";
    }
}

// The function log through the exports: the level, the folder (created), the argument formats.
TEST_F(QuorraHost, FunctionLogThroughTheExports) {
    const std::string folder = TestTempFolder() + "/logs";
    EXPECT_EQ(q.qvDefConfigParam(13, 0, folder.c_str()), 0);
    EXPECT_EQ(q.qvDefConfigParam(14, 100001, nullptr), -2);
    EXPECT_EQ(q.qvError(), 771);
    EXPECT_EQ(q.qvSetDebugLevel(9), 0);
    EXPECT_EQ(q.qvSetExtraData(4, 7, "tekst"), 0);
    int mode = 0;
    EXPECT_EQ(q.qvStatMode(&mode), -1);
    std::ifstream in(folder + "/keldix.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_EQ(log.find("qvDefConfigParam(14, 100001)"), std::string::npos) << "level 0 until qvSetDebugLevel";
    EXPECT_NE(log.find("[0x0000] qvSetDebugLevel(9) (Kelda 10.37.0)"), std::string::npos) << log;
    EXPECT_NE(log.find("[0x0000] qvSetExtraData(4, 7, tekst, len:5)"), std::string::npos) << log;
    EXPECT_NE(log.find("[    -1] qvStatMode()"), std::string::npos) << log;
}

// Model 73: the power-status thread reports the power state; a printer that stops answering fails
// the host's next export at once, without traffic.
std::mutex g_powerMutex;
std::condition_variable g_powerChanged;
std::vector<int> g_powerStates;
void OnPower(int state) {
    std::lock_guard lock(g_powerMutex);
    g_powerStates.push_back(state);
    g_powerChanged.notify_all();
}
bool WaitForPowerStates(std::size_t count) {
    std::unique_lock lock(g_powerMutex);
    return g_powerChanged.wait_for(lock, std::chrono::seconds(20), [&] { return g_powerStates.size() >= count; });
}

TEST_F(QuorraHost, Model73ReportsPowerStatesAndAnOffPrinterFailsAtOnce) {
    g_powerStates.clear();
    sim::DravoSimulator printer(73);
    printer.SetPowerFlags(true, false);
    q.qvSetPowerStatusFuncPointer(OnPower);
    ASSERT_EQ(StartTcp(printer), 0) << q.qvError();
    ASSERT_TRUE(WaitForPowerStates(1));
    EXPECT_EQ(g_powerStates[0], 1);
    printer.SetPowerFlags(true, true);
    ASSERT_TRUE(WaitForPowerStates(2));
    EXPECT_EQ(g_powerStates[1], 3);
    printer.SetPowerFlags(false, false);
    ASSERT_TRUE(WaitForPowerStates(3));
    EXPECT_EQ(g_powerStates[2], 0);
    printer.SetSwitchedOff(true);
    ASSERT_TRUE(WaitForPowerStates(4));
    EXPECT_EQ(g_powerStates[3], 3);
    const auto isQuery = [](const sim::DravoFrame& f) { return f.kind != sim::DravoFrame::Kind::Query || f.query != 'f'; };
    const auto hostFrames = [&] {
        const auto frames = printer.Frames();
        return std::count_if(frames.begin(), frames.end(), isQuery);
    };
    const auto before = hostFrames();
    int flag = 0;
    EXPECT_EQ(q.qvStatMode(&flag), -2);
    EXPECT_EQ(q.qvError(), 514);
    EXPECT_EQ(hostFrames(), before);
    EXPECT_EQ(q.qvStop(), 0);
}

// Model 73 with its power and battery flags both set: the callback receives 3, the value also given
// for a printer that does not answer, but this printer answers and the exports go on exchanging.
TEST_F(QuorraHost, Model73WithPowerAndBatteryFlagsStillExchanges) {
    g_powerStates.clear();
    sim::DravoSimulator printer(73);
    printer.SetPowerFlags(true, true);
    q.qvSetPowerStatusFuncPointer(OnPower);
    ASSERT_EQ(StartTcp(printer), 0) << q.qvError();
    ASSERT_TRUE(WaitForPowerStates(1));
    EXPECT_EQ(g_powerStates[0], 3);
    int mode = -1;
    EXPECT_EQ(q.qvStatMode(&mode), 0) << q.qvError();
    EXPECT_EQ(mode, 1);
    int state = -1;
    EXPECT_EQ(q.qvGetPropertyValue(1, &state, 0, nullptr), 0);
    EXPECT_EQ(state, 3) << "the property gives the state as reported";
    EXPECT_EQ(q.qvStop(), 0);
}

// A line that never falls quiet: the drain before each exchange gives up at its limits, so a start
// ends with 514 instead of hanging. Two bytes a millisecond on the pseudo-terminal (too few for the
// byte limit) meet the drain's time limit, a flood its byte limit. A simulator held up for 10 ms on a
// busy machine leaves the line quiet for once, and the start may then go further: that start is made
// again (without the limits, no start would ever end). The full start after a stop ends the same way,
// and within about a second and a half: on the pseudo-terminal the port's opening finds the line
// talking, gives it a second to fall quiet and then fails, so the baud detection gives up at its first
// rate instead of draining twice per exchange through all four (some five seconds of this library's
// time, most of it real). The opening's second is the library's and real alike here: its drain waits
// in steps too short for this build to shorten.
TEST_F(QuorraHost, AStartOnAChatteringLineEndsWith514) {
    struct Case {
        const char* what;
        bool tcp;
        std::size_t burst;
        int intervalMs;
    };
    for (const Case c :
         {Case{"pty trickle", false, 2, 1}, Case{"pty flood", false, 512, 1}, Case{"tcp flood", true, 16384, 1}}) {
        SCOPED_TRACE(c.what);
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(69);
        std::string error;
        const auto start = [&] {
            return c.tcp ? lib.qvStart4("test", Address(printer).c_str()) : lib.qvStart("test", 4);
        };
        if (c.tcp) {
            ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        } else {
            ASSERT_TRUE(printer.StartOnPty(error)) << error;
            setenv("FPRN_COM4", printer.PtyPath().c_str(), 1);
        }
        ASSERT_EQ(start(), 0) << lib.qvError();
        printer.Line().SetChatter(c.burst, std::chrono::milliseconds(c.intervalMs));
        ASSERT_TRUE(printer.Line().WaitForChatter(c.tcp ? 16384 : 1, std::chrono::seconds(10)));
        bool ended = false;
        for (int attempt = 0; attempt < 5 && !ended; ++attempt) ended = start() == -2 && lib.qvError() == 514;
        EXPECT_TRUE(ended) << "the start never ended with 514";
        EXPECT_EQ(lib.qvStop(), 0);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(start(), -2);
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_EQ(lib.qvError(), 514);
        EXPECT_EQ(Count(printer.Trace(), "LF"), 1) << "the printer was never identified again";
        EXPECT_LT(took, std::chrono::seconds(2)) << "the full start gave up within about a second and a half";
        printer.Line().SetChatter(0, std::chrono::milliseconds(0));
        lib.qvStop();
    }
}

// The status reads on both command sets: model 31 (older set, KV-64 profile), model 69 (newer set,
// KV-47 profile) and model 50 (newer set, KV-64 profile), each flag set alone on the printer. The
// receipt flag falls back on the newer set: to the document state on the KV-64 profile, to the device
// status's receipt bit on the KV-47 profile.
TEST_F(QuorraHost, StatusReadsOnBothCommandSets) {
    struct Flags {
        int mode, shift, document, noPaper, noPaperExt, cover;
        int receipt[3];  // models 31, 69, 50
    };
    using Set = void (*)(sim::DravoSimulator&, bool);
    struct State {
        const char* what;
        Set set;
        Flags flags;
    };
    const State states[] = {
        {"idle", [](sim::DravoSimulator&, bool) {}, {1, 0, 0, 0, 0, 0, {0, 0, 0}}},
        {"mode bit", [](sim::DravoSimulator& p, bool on) { p.SetModeBit(on); }, {0, 0, 0, 0, 0, 0, {0, 0, 0}}},
        {"day open", [](sim::DravoSimulator& p, bool on) { p.SetDayOpen(on); }, {1, 1, 0, 0, 0, 0, {0, 0, 0}}},
        {"receipt open", [](sim::DravoSimulator& p, bool on) { p.SetReceiptOpen(on); },
         {1, 0, 0, 0, 0, 0, {1, 1, 1}}},
        {"receipt still printing", [](sim::DravoSimulator& p, bool on) { p.SetReceiptPrinting(on); },
         {1, 0, 0, 0, 0, 0, {0, 1, 0}}},
        {"invoice open", [](sim::DravoSimulator& p, bool on) { p.SetInvoiceOpen(on); },
         {1, 0, 0, 0, 0, 0, {0, 0, 1}}},
        {"document open", [](sim::DravoSimulator& p, bool on) { p.SetDocumentOpen(on); },
         {1, 0, 1, 0, 0, 0, {0, 0, 0}}},
        {"paper out", [](sim::DravoSimulator& p, bool on) { p.SetPaperOut(on); }, {1, 0, 0, 1, 1, 0, {0, 0, 0}}},
        {"cover open", [](sim::DravoSimulator& p, bool on) { p.SetCoverOpen(on); }, {1, 0, 0, 0, 0, 1, {0, 0, 0}}},
    };
    const int models[] = {31, 69, 50};
    for (int m = 0; m < 3; ++m) {
        QuorraLibrary lib(QUORRA_QUICK_SO);
        sim::DravoSimulator printer(models[m]);
        std::string error;
        ASSERT_TRUE(printer.StartOnTcp(error)) << error;
        ASSERT_EQ(lib.qvStart4("test", Address(printer).c_str()), 0) << lib.qvError();
        const auto denom = lib.Fn<decltype(::qvStatDenom)>("qvStatDenom");
        ASSERT_NE(denom, nullptr);
        for (const State& st : states) {
            SCOPED_TRACE(testing::Message() << "model " << models[m] << ", " << st.what);
            st.set(printer, true);
            const auto read = [&](auto fn) {
                int flag = -1;
                EXPECT_EQ(fn(&flag), 0) << lib.qvError();
                EXPECT_EQ(lib.qvError(), 0);
                return flag;
            };
            EXPECT_EQ(read(lib.qvStatMode), st.flags.mode) << "qvStatMode";
            EXPECT_EQ(read(lib.qvStatShift), st.flags.shift) << "qvStatShift";
            EXPECT_EQ(read(lib.qvStatReceipt), st.flags.receipt[m]) << "qvStatReceipt";
            EXPECT_EQ(read(lib.qvStatDocument), st.flags.document) << "qvStatDocument";
            EXPECT_EQ(read(lib.qvStatNoPaper), st.flags.noPaper) << "qvStatNoPaper";
            EXPECT_EQ(read(lib.qvStatNoPaperExt), st.flags.noPaperExt) << "qvStatNoPaperExt";
            EXPECT_EQ(read(lib.qvStatCoverOpened), st.flags.cover) << "qvStatCoverOpened";
            EXPECT_EQ(read(denom), 1) << "qvStatDenom";
            st.set(printer, false);
        }
        // A read the printer does not answer fails with 514.
        printer.Line().SetSilent(true);
        int flag = -1;
        EXPECT_EQ(lib.qvStatMode(&flag), -2);
        EXPECT_EQ(lib.qvError(), 514);
        printer.Line().SetSilent(false);
        EXPECT_EQ(lib.qvStop(), 0);
    }
}

// A host that unloads the library without qvStop: the unload stops the power-status thread (a thread
// left running would run code that is no longer mapped).
TEST_F(QuorraHost, UnloadingStopsThePowerStatusThread) {
    sim::DravoSimulator printer(73);
    std::string error;
    ASSERT_TRUE(printer.StartOnTcp(error)) << error;
    {
        QuorraLibrary lib(QUORRA_QUICK_SO);
        ASSERT_EQ(lib.qvStart4("test", Address(printer).c_str()), 0);
    }
    const auto polls = Count(printer.Trace(), "+66");
    EXPECT_GE(polls, 1);
    int mode = 0;
    EXPECT_EQ(q.qvStatMode(&mode), -1) << "another copy of the library knows no session";
}

}  // namespace
