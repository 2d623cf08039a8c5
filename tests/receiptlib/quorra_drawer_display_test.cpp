// The cash drawer and the customer display of libquorra through its exports, against the simulated
// Dravo printer: the drawer kinds, the printer's drawer port and its sensor per command set, the PC-port
// drawers against the recording port library placed beside the library copy (and without it), and the
// display texts on a numeric and a two-line display.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dravo_frames.h"
#include "quorra_library.h"
#include "sim/dravo/dravo_simulator.h"
#include "winio_fake.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string G(char line, const std::string& text) { return std::string("\x1B\x81") + line + text; }

// A printer of the model on TCP with a session started on it.
struct Session {
    explicit Session(int model, bool twoLineDisplay = false) : printer(model) {
        printer.SetAlphanumericDisplay(twoLineDisplay);
        std::string error;
        ok = printer.StartOnTcp(error);
        ok = ok && q.qvStart4("test", ("127.0.0.1:" + std::to_string(printer.TcpPort())).c_str()) == 0;
        printer.ClearFrames();
    }
    sim::DravoSimulator printer;
    QuorraLibrary q{QUORRA_QUICK_SO};
    bool ok = false;
};

TEST(QuorraDrawer, KindsAnswerTheirNamesAndSelectionRefusesTheUnavailable) {
    struct Case {
        int kind;
        int par;
        const char* name;
        int def;
    };
    const Case cases[] = {{-1, 1, "", -2},    {0, 0, "", 0}, {1, 0, "KV-64", 0},   {2, 0, "BEETLE", 0},
                          {3, 1, "", 1},      {4, 1, "", 1}, {5, 1, "", 1},        {6, 0, "KV-64", 0},
                          {7, 0, "Sedna", 0}, {8, 1, "", 1}, {9, 0, "TEC A20", 0}, {10, 1, "", -2}};
    Session s(50);
    ASSERT_TRUE(s.ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        char name[32] = "x";
        int count = -1;
        EXPECT_EQ(s.q.qvParDrawer(c.kind, name, &count), c.par);
        if (c.par == 0) {
            EXPECT_STREQ(name, c.name);
            EXPECT_EQ(count, c.kind == 0 ? 0 : 1);
        }
        // Kind 1 selected before each: a refused kind leaves it selected.
        ASSERT_EQ(s.q.qvDefDrawer(1, 0), 0);
        EXPECT_EQ(s.q.qvDefDrawer(c.kind, 0), c.def);
        if (c.def == -2) {
            EXPECT_EQ(s.q.qvError(), 771);
        }
        if (c.def == 1) {
            s.printer.ClearFrames();
            EXPECT_EQ(s.q.qvDrawerOpen(1), 0);
            EXPECT_EQ(FieldsOf(s.printer, "X").size(), 1u) << "kind 1 is still selected";
        }
    }
    // The KV-47 profile names its printer drawer after itself.
    Session kv47(69);
    ASSERT_TRUE(kv47.ok);
    char name[32] = "";
    int count = 0;
    EXPECT_EQ(kv47.q.qvParDrawer(6, name, &count), 0);
    EXPECT_STREQ(name, "KV-47");
    // Without a session the selection answers -1.
    QuorraLibrary idle{QUORRA_QUICK_SO};
    EXPECT_EQ(idle.qvDefDrawer(1, 0), -1);
    EXPECT_EQ(idle.qvDrawerOpen(1), -1);
}

// The printer's drawer port: "X" 30 70 opens it; the sensor is the device status on the newer command
// set, the drawer query on model 31 and unknown (0) on others; kind 6 reads it the other way round, also
// where nothing was asked.
TEST(QuorraDrawer, PrinterDrawerOpensAndReadsItsSensorPerCommandSet) {
    struct Case {
        int model;
        const char* query;  // the sensor's query in the trace, "" none
        int openState;      // kind 1 after opening
    };
    for (const Case c : {Case{50, "+0c", 1}, Case{31, "+0b", 1}, Case{40, "", 0}}) {
        SCOPED_TRACE(c.model);
        Session s(c.model);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.q.qvDefDrawer(1, 0), 0);
        int state = -1;
        ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, 0);
        ASSERT_EQ(s.q.qvDrawerOpen(1), 0);
        EXPECT_EQ(FieldsOf(s.printer, "X"), std::vector<std::string>{std::string("\x1E\x46")});
        EXPECT_TRUE(s.printer.DrawerOpen());
        s.printer.ClearFrames();
        ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, c.openState);
        const auto trace = s.printer.Trace();
        EXPECT_EQ(trace, *c.query ? std::vector<std::string>{c.query} : std::vector<std::string>{});
        ASSERT_EQ(s.q.qvDefDrawer(6, 0), 0);
        ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, 1 - c.openState);
        s.printer.SetDrawerOpen(false);
        ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, 1);
        // The printer's refusal of the pulse is not the host's concern: the sensor tells.
        s.printer.NakCommand("X", 114);
        EXPECT_EQ(s.q.qvDrawerOpen(1), 0);
        EXPECT_EQ(s.q.qvError(), 0);
    }
}

// The recording port library, copied beside the library copy, where libquorra looks for it first.
class PortLibrary {
public:
    PortLibrary() {
        path = TestTempFolder() + "/libwinio.so";
        std::filesystem::copy_file(WINIO_FAKE_SO, path, std::filesystem::copy_options::overwrite_existing);
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        reset = reinterpret_cast<decltype(reset)>(dlsym(handle, "WinIoFake_Reset"));
        setPort = reinterpret_cast<decltype(setPort)>(dlsym(handle, "WinIoFake_SetPort"));
        count = reinterpret_cast<decltype(count)>(dlsym(handle, "WinIoFake_CallCount"));
        call = reinterpret_cast<decltype(call)>(dlsym(handle, "WinIoFake_Call"));
    }
    ~PortLibrary() {
        if (handle) dlclose(handle);
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        for (int i = 0; i < count(); ++i) out.emplace_back(call(i));
        reset();
        return out;
    }
    std::string path;
    void* handle = nullptr;
    decltype(&WinIoFake_Reset) reset = nullptr;
    decltype(&WinIoFake_SetPort) setPort = nullptr;
    decltype(&WinIoFake_CallCount) count = nullptr;
    decltype(&WinIoFake_Call) call = nullptr;
};

TEST(QuorraDrawer, PortDrawersGoThroughThePortLibraryBesideTheLibrary) {
    PortLibrary ports;
    ASSERT_NE(ports.handle, nullptr) << dlerror();
    Session s(40);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(ports.Take(), std::vector<std::string>{}) << "nothing before a port drawer is selected";
    int state = -1;

    ASSERT_EQ(s.q.qvDefDrawer(2, 0), 0);
    EXPECT_EQ(ports.Take(), std::vector<std::string>{"InitializeWinIo()"});
    ports.setPort(0x310, 0x81);
    ASSERT_EQ(s.q.qvDrawerOpen(1), 0);
    ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(ports.Take(), (std::vector<std::string>{"GetPortVal(0x310,4)=0x81", "SetPortVal(0x310,0xC1,4)",
                                                      "GetPortVal(0x310,4)=0xC1"}));

    ASSERT_EQ(s.q.qvDefDrawer(7, 0), 0);  // bound once per process
    ASSERT_EQ(s.q.qvDrawerOpen(1), 0);
    EXPECT_EQ(ports.Take(), (std::vector<std::string>{"SetPortVal(0x48F,0x0,1)", "SetPortVal(0x48F,0x2,1)"}));
    for (const auto& [value, open] : {std::pair{0x80u, 0}, std::pair{0x7Fu, 1}}) {
        ports.setPort(0x48D, value);
        ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, open) << value;
    }
    ports.Take();

    ASSERT_EQ(s.q.qvDefDrawer(9, 0), 0);
    ports.setPort(0x48D, 0xFF);
    ASSERT_EQ(s.q.qvDrawerOpen(1), 0);
    EXPECT_EQ(ports.Take(), (std::vector<std::string>{"GetPortVal(0x48D,1)=0xFF", "SetPortVal(0x48D,0xFD,1)",
                                                      "GetPortVal(0x48D,1)=0xFD", "SetPortVal(0x48D,0xEF,1)"}));
    for (const auto& [value, open] : {std::pair{0x40u, 1}, std::pair{0x80u, 1}, std::pair{0x3Fu, 0}}) {
        ports.setPort(0x48C, value);
        ASSERT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, open) << value;
    }
    EXPECT_TRUE(s.printer.Trace().empty()) << "port drawers never talk to the printer";
}

TEST(QuorraDrawer, PortDrawersWithoutThePortLibraryStaySelectableAndSilent) {
    Session s(40);
    ASSERT_TRUE(s.ok);
    for (const int kind : {2, 7, 9}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(s.q.qvDefDrawer(kind, 0), 0);
        EXPECT_EQ(s.q.qvDrawerOpen(1), 0);
        int state = -1;
        EXPECT_EQ(s.q.qvDrawerIsOpen(1, &state), 0);
        EXPECT_EQ(state, 0) << "not the closed reading of a port that reads 0";
    }
    EXPECT_TRUE(s.printer.Trace().empty());
}

// Numeric displays: names suppressed, amounts right-aligned in 9 columns and dot-packed, a closing
// command after each update; the decimal separator is '.' on model 31, ',' elsewhere.
TEST(QuorraDisplay, NumericDisplayPacksAmountsAndClosesEachUpdate) {
    struct Case {
        int model;
        const char* sum;   // 1234567 on line 0
        const char* item;  // 350
    };
    for (const Case c : {Case{40, "     12345,67", "         3,50"}, Case{31, "    12345.67", "        3.50"}}) {
        SCOPED_TRACE(c.model);
        Session s(c.model);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.q.qvDispSum("SUMA", 1234567), 0) << s.q.qvError();
        EXPECT_EQ(FieldsOf(s.printer, "G"), (std::vector<std::string>{G('0', c.sum), G('2', "2")}));
        s.printer.ClearFrames();
        ASSERT_EQ(s.q.qvDispTicketLine("CHLEB", 0, 1500, 350), 0);
        EXPECT_EQ(FieldsOf(s.printer, "G"), (std::vector<std::string>{G('0', c.item), G('2', "1")}));
        s.printer.ClearFrames();
        ASSERT_EQ(s.q.qvDispSummary("SUMA", 1000, "RESZTA", 50), 0);
        const std::string change = c.model == 31 ? "0.50" : "0,50";
        const int points = c.model == 31 ? 1 : 0;
        EXPECT_EQ(FieldsOf(s.printer, "G"),
                  (std::vector<std::string>{G('0', std::string(4 - points + 5, ' ') + change), G('2', "3")}));
        char name[16] = "", chars[256] = "";
        int width = 0, lines = 0, suppress = 0, spare = -1;
        ASSERT_EQ(s.q.qvParFiscDisp(0, name, &width, &lines, chars, &suppress, &spare), 0);
        EXPECT_STREQ(name, "KV-64");
        EXPECT_EQ(width, 9);
        EXPECT_EQ(lines, 1);
        EXPECT_STREQ(chars, "1234567890.- ");
        EXPECT_EQ(suppress, 1);
        EXPECT_EQ(spare, 0);
        EXPECT_EQ(s.q.qvParFiscDisp(1, name, &width, &lines, chars, &suppress, &spare), 1);
        // A refused amount line fails the call; the error query stays unasked.
        s.printer.NakCommand("G", 66);
        s.printer.ClearFrames();
        EXPECT_EQ(s.q.qvDispSum("SUMA", 100), -2);
        EXPECT_EQ(s.printer.Trace(), std::vector<std::string>{"G"});
    }
}

TEST(QuorraDisplay, TwoLineDisplayShowsNamesAndAmountsOnTheirLines) {
    Session s(40, true);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.q.qvDispTicketLine("CHLEB", 0, 1500, 350), 0);
    EXPECT_EQ(FieldsOf(s.printer, "G"),
              (std::vector<std::string>{G('0', "1,5*CHLEB"), G('1', std::string(16, ' ') + "3,50")}));
    s.printer.ClearFrames();
    ASSERT_EQ(s.q.qvDispTicketLine("MASLO", 0, 2000, 0), 0);
    EXPECT_EQ(FieldsOf(s.printer, "G").at(0), G('0', "2*MASLO"));
    s.printer.ClearFrames();
    ASSERT_EQ(s.q.qvDispSummary("SUMA", 1000, "RESZTA", 50), 0);
    EXPECT_EQ(FieldsOf(s.printer, "G"), (std::vector<std::string>{G('0', "SUMA" + std::string(11, ' ') + "10,00"),
                                                                  G('1', "RESZTA" + std::string(10, ' ') + "0,50")}));
    EXPECT_EQ(s.printer.Display()['1'], "RESZTA" + std::string(10, ' ') + "0,50");
    char name[16] = "", chars[256] = "";
    int width = 0, lines = 0, suppress = -1, spare = -1;
    ASSERT_EQ(s.q.qvParFiscDisp(0, name, &width, &lines, chars, &suppress, &spare), 0);
    EXPECT_EQ(width, 20);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(std::string(chars).size(), 223u);
    EXPECT_EQ(suppress, 0);
}

// On the newer command set item lines and sums are the printer's own; a summary shows its second
// amount on line 3.
TEST(QuorraDisplay, NewerCommandSetShowsOnlyTheSummarysSecondAmount) {
    Session s(50);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.q.qvDispTicketLine("CHLEB", 0, 1500, 350), 0);
    EXPECT_EQ(s.q.qvDispSum("SUMA", 100), 0);
    EXPECT_TRUE(s.printer.Trace().empty());
    ASSERT_EQ(s.q.qvDispSummary("SUMA", 1000, "RESZTA", 50), 0);
    EXPECT_EQ(FieldsOf(s.printer, "G"), std::vector<std::string>{G('3', std::string(9, ' ') + "0,50")});
}

}  // namespace
