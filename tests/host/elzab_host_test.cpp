// The Elzab FP-600 (types 203, 204, 228, 240) and Mera printers (259, 260, 272, 273, 274, 278, 283)
// driven as an ERP drives them: libnorrat loaded with dlopen, only its exports called, the job polled
// with FPrnIsDone and read back with FPrnError and FPrnErrMsg. The printer is a pseudo-terminal peer
// (or, for the Mera printers reached over TCP, a loopback socket) that plays a script of exchanges,
// so that every byte the library sends is checked exactly. Each test loads the library afresh.
//
// The library is the test build of libnorrat: the shipped sources and exports, with its pauses
// running a hundred times faster (tests/host/fast_pauses.cpp). Its message boxes go, as the shipped
// library's do without a handler of the host, to stderr, which each test captures in a file. The
// paths that wait out whole time-outs are covered by the driver tests
// (tests/printers/elzab_fp600_test.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "norrat.h"
#include "sim/elzab/elzab_simulator.h"
#include "tests/support/elzab_sim_testing.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scripted_elzab.h"
#include "tests/support/tcp_peer.h"
#include "tests/support/test_clock.h"
#include "tests/support/norrat_exports.h"

namespace {

using elzab_test::Exchange;
using elzab_test::Le;
using elzab_test::Script;
using elzab_test::ScriptedElzab;
using fprn_test::Footer;
using fprn_test::Packaging;
using fprn_test::Plu;
using fprn_test::Report;
using fprn_test::Sale;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The serial port number that every ElzabHost configuration names. The pseudo-terminal peer is
// built on the same number, so a job started with Config(type) reaches the peer and not a real
// port.
constexpr int kCom = 7;
// Reload passes this build-time path to dlopen each time it loads the library.
constexpr const char kLibrary[] = NORRAT_FAST_SO;

// The ASCII ACK and NAK bytes, the one-byte answers a scripted printer gives to commands that
// expect an acknowledgement. An empty answer in a script means the printer says nothing back.
const std::string kAck = "\x06";
const std::string kNak = "\x15";

// Windows-1250 of a UTF-8 text, converted here on its own so that the expectations do not share the
// library's converter.
std::string W(const std::string& utf8) {
    // The expectations are converted here with a converter of their own, so they do not share the
    // library's. iconv takes non-const char pointers, so the input is first copied into a mutable
    // string.
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    std::string in = utf8;
    // A Windows-1250 character is one byte, and its UTF-8 form is at least one byte, so
    // in.size()+1 bytes hold any result. The extra byte keeps the buffer non-empty for empty
    // input. Example: "Masło" is six UTF-8 bytes, because ł takes two, and it comes out as five.
    std::string out(in.size() + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // dstLeft counts the unused tail of the buffer, and the resize cuts that tail off.
    out.resize(out.size() - dstLeft);
    return out;
}

// Blanks pads the fixed-width fields of the blocks. Cmd puts ESC in front of a command byte: every
// command in these scripts starts with ESC, and CommandsIn counts commands by it. Status is the
// ACK-plus-one-byte answer of a status query.
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string Cmd(char c) { return std::string("\x1b") + c; }
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }
std::string Status(int b) { return kAck + Byte(b); }

// Scripts are joined in order, so a chain of + lays out the exchanges in the order the library
// must send them. a is taken by value, so neither operand is changed.
Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The version and VAT exchanges of a family-17 printer with the rates 23, 8, 5 and 0 (slot 7 is the
// exempt one the lines select with -1).
Script VatOfFamily17() {
    // Every receipt opening in this file starts with these two exchanges, so the library reads the
    // rates again before each '!'. FPrnPrintItem does not read them, as NoVatSlotCancelsTheReceipt
    // shows.
    return {{Cmd('\xFF'), kAck + "\x11"},
            {Cmd('\xD0'), kAck + std::string("\x08\xFC\x03\x20\x01\xF4\0\0\xFF\xFF\xFF\xFF", 12)}};
}

// These are the two status queries the library sends before '!'.
// ReceiptOpeningAgainstEveryStatusCase maps their bytes to errors: for example 0x02 in the second
// byte gives 1010, and 0x08 in the first gives 1004.
Script StatusBytes(int first, int second) { return {{Cmd('T'), Status(first)}, {Cmd('U'), Status(second)}}; }

// A sale line (0x06) as the printer must receive it; name in code page 852 before padding.
Script SaleLine(char sign, const std::string& name, char flag, unsigned quantity, int decimals, const std::string& unit,
                unsigned price, int slotByte, unsigned value) {
    // The block goes out in this order: the sign, the name padded to 28, the flag, the quantity,
    // the decimals, the unit padded to 4, the unit price, ESC with the VAT slot byte, and the line
    // value. Amounts are in hundredths: two items at 4.50 go as price 450 and value 900.
    std::string block = Byte(sign) + name + Blanks(28 - static_cast<int>(name.size())) + Byte(flag) + Le(quantity, 4) +
                        Byte(decimals) + unit + Blanks(4 - static_cast<int>(unit.size())) + Le(price, 4) + "\x1b" +
                        Byte(slotByte) + Le(value, 4);
    // Neither the command nor the block gets an answer in the script, so the library sends a line
    // without waiting for an acknowledgement. This is why a refused line only shows up at '$' (see
    // RefusedLineShowsAtTheEnd).
    return {{Cmd('\x06'), ""}, {block, ""}};
}

Script FooterLine(char code, const std::string& text, int width) {
    // The line goes out as ESC 0x09, the line code, the text padded to a width set by the code,
    // and a newline. The tests use width 28 for '0', 22 for '2', 31 for '>', 25 for '9' and 42 for
    // 'F'.
    return {{Cmd('\x09'), ""}, {Byte(code) + text + Blanks(width - static_cast<int>(text.size())) + "\n", ""}};
}

// What the host's callbacks received.
FPrnStatus g_status;
// The callbacks are plain function pointers and cannot capture, so what they receive is kept in
// globals. The counters let a test check that a callback fired exactly once. The globals outlive
// each test, so the fixture zeroes the counters, and the read tests zero them again before each
// case.
FPrnVatRates g_rates;
int g_statusCalls = 0;
int g_vatCalls = 0;
void OnStatus(FPrnStatus* status, FPrnVatRates* rates) {
    g_status = *status;
    g_rates = *rates;
    ++g_statusCalls;
}
void OnVat(FPrnVatRates* rates) {
    g_rates = *rates;
    ++g_vatCalls;
}

// The fixture of every test in this file. It redirects stderr into a per-test log, loads the
// library, attaches the scripted printer to the pseudo-terminal peer, and provides Play, which
// runs one job against one script and checks the bytes.
class ElzabHost : public ::testing::Test {
protected:
    // The order matters here. stderr is redirected before the library loads, so every message box
    // it writes lands in boxLog. The scripted printer is attached to the peer only once a library
    // exists.
    ElzabHost() {
        // Flushing first keeps any text buffered before the redirect on the real stderr, rather
        // than in the log.
        std::fflush(stderr);
        // savedStderr holds the real descriptor 2 until the destructor puts it back.
        savedStderr = dup(2);
        // O_TRUNC gives every test an empty log. temp is declared before boxLog, so its folder
        // already exists when this path is built.
        const int log = open(boxLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // After dup2, descriptor 2 keeps the file open, so the descriptor returned by open can be
        // closed.
        dup2(log, 2);
        close(log);
        Reload();
        ServeWith(peer, printer);
        g_statusCalls = g_vatCalls = 0;
    }
    ~ElzabHost() override {
        // The library is unloaded first so that no job of it still talks to the peer. The peer's
        // responder is then cleared, and stderr is flushed so the log is complete before the real
        // descriptor comes back.
        if (handle) dlclose(handle);
        peer.SetResponder(nullptr);
        std::fflush(stderr);
        dup2(savedStderr, 2);
        close(savedStderr);
        // Whatever else the library wrote (a sanitizer's report) is passed on.
        std::ifstream in(boxLog, std::ios::binary);
        // Lines with the message-box prefix belong to Boxes and are dropped. Any other line the
        // library wrote is echoed to the real stderr.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[message box] ", 0) != 0) std::fprintf(stderr, "%s\n", line.c_str());
    }

    // The traffic dumps of the test go to a folder of its own, and so does the message-box log.
    struct TempFolder {
        TempFolder() {
            // mkdtemp replaces the X's in place with a unique suffix. Setting TMPDIR sends
            // whatever the library writes to the temporary directory into this folder.
            char pattern[] = "/tmp/elzab_hostXXXXXX";
            if (mkdtemp(pattern)) path = pattern;
            setenv("TMPDIR", path.c_str(), 1);
        }
        ~TempFolder() {
            // remove_all is called with an error_code so that it does not throw, which this
            // destructor must not do.
            unsetenv("TMPDIR");
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };

    // A fresh library, as a host that starts again sees it.
    void Reload() {
        // Closing the previous handle first lets the next dlopen start from fresh library state,
        // as long as nothing else holds the library. RTLD_NOW resolves every symbol at load time,
        // so a missing export fails here. RTLD_LOCAL keeps the exports out of the global symbol
        // namespace. ASSERT leaves this void method early and fails the test.
        if (handle) dlclose(handle);
        handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        api = Norrat(handle);
        // FPrnCreate must succeed before any job starts. Notices from an earlier load are then
        // cleared, so Texts and Codes see only this load's notices.
        ASSERT_EQ(api.FPrnCreate(nullptr), 1);
        progress.Clear();
    }

    // fprn_test::Config builds the configuration for the type on port kCom, with progress reported
    // through the recorder's static callback.
    FPrnConfig Config(int type) const { return fprn_test::Config(type, kCom, {}, &ProgressRecorder::Callback); }

    // Waits for the job the export started and returns FPrnError; -1000 when it did not start.
    int Finish(int started) {
        // An export that returns anything other than 1 did not start a job. -1000 cannot be
        // confused with any FPrnError value the tests expect.
        if (started != 1) return -1000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polling every millisecond keeps the wait short. After 60 s the job is broken again on
        // every pass until FPrnIsDone reports that it has ended.
        while (!api.FPrnIsDone()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the job did not end";
                api.FPrnBreakJob();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return api.FPrnError();
    }

    // Plays the script while the job runs; the library must have sent exactly the script's bytes.
    // Returns FPrnError.
    template <class Start>
    int Play(const Script& script, Start&& start) {
        // Only the bytes received after this point belong to the job, so one test can run several
        // jobs on the same peer. The script is armed before the export starts, so the first answer
        // is ready when the first command arrives.
        const std::size_t before = peer.Received().size();
        printer.Play(script);
        const int error = Finish(start());
        const std::string sent = elzab_test::Sent(script);
        // The comparison is exact, so one byte too many or too few fails it.
        EXPECT_TRUE(peer.WaitReceived(before + sent.size()));
        const Bytes got = peer.Received();
        EXPECT_EQ(std::string(got.begin() + static_cast<long>(before), got.end()), sent);
        // This waits up to about two seconds for the scripted printer to play its last exchanges.
        // The error is returned even when these expectations fail, so callers still check it.
        for (int i = 0; i < 2000 && !printer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(printer.Finished());
        return error;
    }

    std::string ErrMsg() { return api.FPrnErrMsg(); }

    // Opens a receipt of one line of 1.00 at 23 %.
    void OpenReceipt(const FPrnConfig& config) {
        // This is exactly the opening sequence of a one-line receipt on a family-17 printer: the
        // rates, the status, '!', then the line of 100 at slot 1. FooterFailures calls it before
        // each FPrnEndBill, since each end closes the receipt.
        const FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
        const FPrnBillHeader header{};
        ASSERT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                           SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 100, 1, 100),
                       [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
                  0);
    }

    // The texts of the progress notices of a code.
    std::vector<std::string> Texts(int code) const {
        // Notices are kept in the order the callback received them, so ElementsAre checks their
        // order as well.
        std::vector<std::string> out;
        for (const Notice& n : progress.Notices())
            if (n.code == code) out.push_back(n.text);
        return out;
    }

    // The texts of the message boxes the library showed so far ("[message box] caption: text ->
    // answer" lines on stderr).
    std::vector<std::string> Boxes() const {
        // The box lines go through this process's stderr, so the stdio buffer is flushed before
        // the file is read.
        std::fflush(stderr);
        std::ifstream in(boxLog, std::ios::binary);
        std::vector<std::string> out;
        const std::string prefix = "[message box] ";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) != 0) continue;
            // The caption ends at the first ": " after the prefix, and the answer starts at the
            // last " -> ", so the text itself may contain either marker. Example: "[message box]
            // C: T -> A" yields "T". Lines without both markers, in that order, are skipped.
            const std::size_t text = line.find(": ", prefix.size());
            const std::size_t answer = line.rfind(" -> ");
            if (text == std::string::npos || answer == std::string::npos || answer < text) continue;
            out.push_back(line.substr(text + 2, answer - text - 2));
        }
        return out;
    }

    // Members are built in declaration order: the folder before the log path that uses it, and
    // printer before peer, so peer is destroyed first. api stays unbound until Reload binds it to
    // the handle.
    TempFolder temp;
    std::string boxLog = temp.path + "/stderr.txt";
    int savedStderr = -1;
    ScriptedElzab printer;  // outlives the peer's use of it
    PtyPeer peer{kCom};
    void* handle = nullptr;
    Norrat api{nullptr};
    ProgressRecorder progress;
};

// ---- whole receipts, one of each type ----

struct ReceiptCase {
    int type;
    bool endOfLines;    // models 1 and 3: 0x80 after the lines
    bool transferLine;  // models 1 and 3: the transfer footer line is a payment line
};

// Runs the whole-receipt test once for each ReceiptCase listed in INSTANTIATE_TEST_SUITE_P.
class ElzabReceipt : public ElzabHost, public ::testing::WithParamInterface<ReceiptCase> {};

// A receipt with a buyer tax number: a sale, a discounted, a marked-up and a voided line and a
// packaging line (which the printer does not get); one more voided line through FPrnPrintItem;
// then the end with the transfer payment, a footer line, the tax number and the drawer. The records
// and the exchanges each step must bring.
struct WholeReceipt {
    // The lines and their expected bytes, traced. Two items at 4.50 give 900 at slot 1. The amount
    // discount sends 9.00 as the price with flag '1'. The markup sends 11.00 with flag 0. Both of
    // those names go out filled with dots to ten characters. The void-kind line with quantity 2
    // goes out as an ordinary line of 300 at slot 5. The packaging line sends nothing.
    explicit WholeReceipt(const ReceiptCase& c) {
        header.nHeaderKind = 2;
        fprn_test::SetText(header.szBuyer[1], "1234567890");
        lines[0] = Sale(W("Chleb żytni"), 23.0, 4.50, 2, "szt");
        lines[1] = Sale(W("Masło"), 8.0, 10.00);
        lines[1].nKind = FPRN_LINE_DISCOUNT_AMOUNT;
        lines[1].dDiscPrice = lines[1].dDiscValue = 9.00;
        lines[2] = Sale("Kawa", 5.0, 10.00);
        lines[2].nKind = FPRN_LINE_MARKUP_AMOUNT;
        lines[2].dDiscPrice = lines[2].dDiscValue = 11.00;
        lines[3] = Sale("Woda mineralna", -1.0, 1.50, 2, "but");
        lines[3].nKind = FPRN_LINE_VOID + 1;
        lines[4] = Packaging("Butelka", 0.50);
        // This line is voided through FPrnPrintItem and goes out with sign '-' and value 150. The
        // total is therefore 900 + 900 + 1100 + 300 − 150 = 3050, the 30.50 of dAmount[0].
        voided = Sale("Woda mineralna", -1.0, 1.50, 1, "but");
        voided.nKind = FPRN_LINE_VOID;
        totals.dAmount[0] = 30.50;
        fprn_test::SetText(totals.szPaymentName, "przelew");
        footer = Footer({"Przelew bankowy", W("Dziękujemy")});
        // Code '2' makes the first footer line the transfer line, and '0' makes the second a plain
        // line.
        footer.nLineCode[0] = '2';
        footer.nLineCode[1] = '0';
        footer.nOpenDrawer = 1;

        open = VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
               SaleLine(' ', "Chleb \xBEytni", 0, 2, 0, "szt", 450, 1, 900) +
               SaleLine(' ', "Mas\x88o.....", '1', 1, 0, "", 900, 2, 900) +
               SaleLine(' ', "Kawa......", 0, 1, 0, "", 1100, 3, 1100) +
               SaleLine(' ', "Woda mineralna", 0, 2, 0, "but", 150, 5, 300);
        // On types 203 and 240 the opening closes the lines with 0x80.
        if (c.endOfLines) open = open + Script{{Cmd('\x80'), ""}};
        item = SaleLine('-', "Woda mineralna", 0, 1, 0, "but", 150, 5, 150);
        // The end sends the total first.
        end = {{Cmd('\x07') + Le(3050, 4), ""}};
        // When the transfer is a payment line, 0x81 carries the payment name "przelew" with the
        // whole 3050. Otherwise the '2' footer line goes out as text at width 22.
        if (c.transferLine) end = end + Script{{Cmd('\x81'), ""}, {"\x01przelew" + Blanks(6) + Le(3050, 4), ""}};
        else end = end + FooterLine('2', "Przelew bankowy", 22);
        // The buyer tax number given with header kind 2 comes out as a '>' footer line padded to
        // 31. nOpenDrawer adds 'W' after '$'.
        end = end + FooterLine('0', "Dzi\xA9kujemy", 28) + FooterLine('>', "NIP 1234567890", 31) +
              Script{{Cmd('$'), kAck}, {Cmd('W'), kAck}};
    }

    FPrnBillHeader header{};
    FPrnItem lines[5]{};
    FPrnItem voided{};
    FPrnBillTotals totals{};
    FPrnBillFooter footer{};
    Script open;
    Script item;
    Script end;
};

TEST_P(ElzabReceipt, OpenItemsAndEnd) {
    const ReceiptCase& c = GetParam();
    const FPrnConfig config = Config(c.type);
    WholeReceipt r(c);
    // Each of the five lines, packaging included, gives one percent notice named after its item.
    // Line k of 5 reports k × 100 / 5, so the first reports 20 and the last 100.
    ASSERT_EQ(Play(r.open, [&] { return api.FPrnOpenBill(&config, r.lines, 5, &r.header); }), 0) << ErrMsg();
    EXPECT_THAT(Texts(FPRN_PROGRESS_PERCENT),
                ElementsAre(W("Chleb żytni"), W("Masło"), "Kawa", "Woda mineralna", "Butelka"));
    std::vector<int> percents;
    for (const Notice& n : progress.Notices())
        if (n.code == FPRN_PROGRESS_PERCENT) percents.push_back(n.percent);
    EXPECT_THAT(percents, ElementsAre(20, 40, 60, 80, 100));
    ASSERT_EQ(Play(r.item, [&] { return api.FPrnPrintItem(&config, &r.voided); }), 0);
    EXPECT_EQ(Play(r.end, [&] { return api.FPrnEndBill(&config, &r.totals, &r.footer); }), 0) << ErrMsg();
}

// Each instance is named by its type, so a failure names the printer type.
INSTANTIATE_TEST_SUITE_P(EveryType, ElzabReceipt,
                         ::testing::Values(ReceiptCase{203, true, true}, ReceiptCase{204, false, false},
                                           ReceiptCase{228, false, false}, ReceiptCase{240, true, true}),
                         [](const auto& param) { return std::to_string(param.param.type); });

// The payment name here is "Przelew", not the "przelew" that WholeReceipt uses. No 0x81 payment
// line goes out: the '2' footer line is printed as text, '$' follows, and no drawer command is
// sent.
TEST_F(ElzabHost, TransferLineOnlyForTheExactPaymentName) {
    const FPrnConfig config = Config(203);
    FPrnItem line = Sale("Chleb razowy", 23.0, 100.00);
    FPrnBillHeader header{};
    ASSERT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 10000, 1, 10000),
                   [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              0);
    FPrnBillTotals totals{};
    totals.dAmount[0] = 100.00;
    fprn_test::SetText(totals.szPaymentName, "Przelew");
    FPrnBillFooter footer = Footer({"Przelew"});
    footer.nLineCode[0] = '2';
    EXPECT_EQ(Play(Script{{Cmd('\x07') + Le(10000, 4), ""}} + FooterLine('2', "Przelew", 22) + Script{{Cmd('$'), kAck}},
                   [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
              0);
}

TEST_F(ElzabHost, CancelSendsTheRunningTotalFirst) {
    // The open receipt holds 10.00 + 5.50 = 15.50, and that 1550 goes out with 0x07 before '#'.
    const FPrnConfig config = Config(204);
    FPrnItem lines[2] = {Sale("Chleb razowy", 23.0, 10.00), Sale("Bulki pszenne", 8.0, 5.50)};
    FPrnBillHeader header{};
    ASSERT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 1000, 1, 1000) +
                       SaleLine(' ', "Bulki pszenne", 0, 1, 0, "", 550, 2, 550),
                   [&] { return api.FPrnOpenBill(&config, lines, 2, &header); }),
              0);
    EXPECT_EQ(Play({{Cmd('\x07') + Le(1550, 4), ""}, {Cmd('#'), ""}}, [&] { return api.FPrnCancelBill(&config); }), 0);
    // The total stays until the next receipt opens: a second cancel sends it again.
    EXPECT_EQ(Play({{Cmd('\x07') + Le(1550, 4), ""}, {Cmd('#'), ""}}, [&] { return api.FPrnCancelBill(&config); }), 0);
}

TEST_F(ElzabHost, NoVatSlotCancelsTheReceipt) {
    // A 7 % rate has no slot among the printer's 23, 8, 5 and 0, so the line fails with 103 and
    // the receipt is cancelled. The error text also reaches the host as a device-error notice.
    const FPrnConfig config = Config(240);
    FPrnBillHeader header{};
    const std::string text = W("Błąd w stawce podatkowej towaru");

    // On the first line: nothing to total, the receipt is dropped at once.
    FPrnItem first = Sale("Chleb razowy", 7.0, 10.00);
    EXPECT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}, {Cmd('#'), ""}},
                   [&] { return api.FPrnOpenBill(&config, &first, 1, &header); }),
              103);
    EXPECT_EQ(ErrMsg(), text);
    EXPECT_THAT(progress.Notices(), Contains(Notice{FPRN_PROGRESS_DEVICE_ERROR, text, 0, 103}));

    // On a later line: the total of the lines before goes first.
    FPrnItem lines[2] = {Sale("Chleb razowy", 23.0, 10.00), Sale("Bulki pszenne", 7.0, 5.50)};
    // The first line goes out, then its 1000 is sent with 0x07 before '#'.
    EXPECT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 1000, 1, 1000) +
                       Script{{Cmd('\x07') + Le(1000, 4), ""}, {Cmd('#'), ""}},
                   [&] { return api.FPrnOpenBill(&config, lines, 2, &header); }),
              103);

    // Through FPrnPrintItem, with the rates the receipt opened with.
    FPrnItem good = Sale("Chleb razowy", 23.0, 10.00);
    ASSERT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 1000, 1, 1000),
                   [&] { return api.FPrnOpenBill(&config, &good, 1, &header); }),
              0);
    FPrnItem bad = Sale("Bulki pszenne", 7.0, 5.50);
    // FPrnPrintItem reads no rates. The job sends only 0x07 with the 1000 of the open receipt,
    // then '#'.
    EXPECT_EQ(Play({{Cmd('\x07') + Le(1000, 4), ""}, {Cmd('#'), ""}}, [&] { return api.FPrnPrintItem(&config, &bad); }),
              103);
}

TEST_F(ElzabHost, BadNameAndQuantityCancelTheReceipt) {
    const FPrnConfig config = Config(203);
    FPrnBillHeader header{};
    struct Case {
        FPrnItem line;
        int error;
        std::string text;
    };
    const Case cases[] = {
        {Sale("--", 23.0, 1.00), 102, W("Błąd w nazwie towaru")},
        {Sale("Chleb razowy", 23.0, 1.00, 0.5), 112, W("Błędna ilość miejsc po przecinku")},
        {Sale("Chleb razowy", 23.0, -1.00), 9999, W("Nieokreślony błąd")},
    };
    // Each case fails on the first line, after '!' but before the line's bytes, so the script has
    // '#' and no 0x07. "--" as a name gives 102, a fractional quantity gives 112, and a negative
    // price gives 9999, each with its own text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}, {Cmd('#'), ""}},
                       [&] { return api.FPrnOpenBill(&config, &c.line, 1, &header); }),
                  c.error);
        EXPECT_EQ(ErrMsg(), c.text);
    }
}

TEST_F(ElzabHost, OnlyPackagingLinesOrNoLines) {
    const FPrnConfig config = Config(203);
    FPrnBillHeader header{};
    FPrnItem packaging = Packaging("Butelka", 0.50);
    // A receipt of packaging lines alone opens with '!', then fails with 999999 and sends no
    // further byte. A count of zero fails before any I/O.
    EXPECT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}},
                   [&] { return api.FPrnOpenBill(&config, &packaging, 1, &header); }),
              999999);
    EXPECT_EQ(Play({}, [&] { return api.FPrnOpenBill(&config, &packaging, 0, &header); }), 999999);
    // A packaging line through FPrnPrintItem prints nothing; kinds 10 to 13 succeed.
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    ASSERT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 100, 1, 100),
                   [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              0);
    // Through FPrnPrintItem, a packaging line sends no bytes and succeeds. After its kind is set
    // to 0, it fails with 999999 and still sends nothing.
    EXPECT_EQ(Play({}, [&] { return api.FPrnPrintItem(&config, &packaging); }), 0);
    packaging.nKind = 0;
    EXPECT_EQ(Play({}, [&] { return api.FPrnPrintItem(&config, &packaging); }), 999999);
}

TEST_F(ElzabHost, WholeBillInOneJob) {
    // FPrnPrintBill runs the opening and the end in one job. With cash only and an empty footer,
    // the end is just 0x07 with 100, then '$'.
    const FPrnConfig config = Config(204);
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    FPrnBillHeader header{};
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[2] = 1.00;
    FPrnBillFooter footer{};
    const Script open = VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                        SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 100, 1, 100);
    EXPECT_EQ(Play(open + Script{{Cmd('\x07') + Le(100, 4), ""}, {Cmd('$'), kAck}},
                   [&] { return api.FPrnPrintBill(&config, &line, 1, &header, &totals, &footer); }),
              0);
    // A receipt that does not open is cancelled within the same job; the cancel's success does not
    // hide the failure.
    FPrnItem bad = Sale("Chleb razowy", 7.0, 1.00);
    // The failed line brings one '#' from the opening and a second from FPrnPrintBill's own
    // cancel. The result stays the line's 103.
    EXPECT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}, {Cmd('#'), ""}, {Cmd('#'), ""}},
                   [&] { return api.FPrnPrintBill(&config, &bad, 1, &header, &totals, &footer); }),
              103);
}

// ---- the status before '!' ----

TEST_F(ElzabHost, ReceiptOpeningAgainstEveryStatusCase) {
    const FPrnConfig config = Config(240);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    const Script sale = SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 100, 1, 100);
    struct Case {
        const char* name;
        Script afterVat;
        int error;
    };
    // The status bytes read after the rates decide the outcome. Paper out, a missing display, a
    // missing daily report and 0x00/0x09 stop the opening before '!' with their codes. The
    // cancelled-receipt and blocked-name bits still let the receipt open. A NAK to '!' repeats the
    // status read and '!' once. A second NAK ends in 999999 after a third status read, with no
    // '#'.
    const std::vector<Case> cases = {
        {"paper out", StatusBytes(0, 0x02), 1010},
        {"no display", StatusBytes(0x40, 0), 1007},
        {"report missing", StatusBytes(0x08, 0), 1004},
        {"0x00/0x09", StatusBytes(0, 0x09), 1000},
        {"receipt cancelled", StatusBytes(0x04, 0x10) + Script{{Cmd('!'), kAck}} + sale, 0},
        {"name blocked", StatusBytes(0x20, 0) + Script{{Cmd('!'), kAck}} + sale, 0},
        {"NAK once", StatusBytes(0, 0) + Script{{Cmd('!'), kNak}} + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} + sale,
         0},
        {"NAK twice",
         StatusBytes(0, 0) + Script{{Cmd('!'), kNak}} + StatusBytes(0, 0) + Script{{Cmd('!'), kNak}} +
             StatusBytes(0, 0),
         999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Play(VatOfFamily17() + c.afterVat, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
                  c.error);
        // An open receipt keeps the line: cancel it before the next case.
        if (c.error == 0) {
            EXPECT_EQ(
                Play({{Cmd('\x07') + Le(100, 4), ""}, {Cmd('#'), ""}}, [&] { return api.FPrnCancelBill(&config); }), 0);
        }
    }
}

// ---- VAT rates and status ----

TEST_F(ElzabHost, VatRatesOfTheThreeFamilies) {
    // d0 is the 0xD0 answer shared by the family-17 and family-44 cases.
    const FPrnConfig config = Config(204);
    const std::string d0 = kAck + std::string("\x08\xFC\x03\x20\x01\xF4\0\0\xFF\xFF\xFF\0", 12);
    struct Case {
        const char* name;
        Script script;
        std::vector<double> rates;
    };
    // Family 2 reads the rates with 'p' after 0xFF. When 0xFF is refused, the library asks '[' and
    // still takes the family-2 path. Families 17 and 44 both use 0xD0, yet the same answer gives
    // them different values in slots 4 and 5. -1 marks the exempt slot.
    const std::vector<Case> cases = {
        {"family 2",
         {{Cmd('\xFF'), kAck + "\x02"}, {Cmd('p'), kAck + std::string("\x17\x08\xFF\0", 4)}},
         {23, 8, -3, 0, -3, -3, -1, -3}},
        {"family 2 without 0xFF",
         {{Cmd('\xFF'), kNak}, {Cmd('['), Status(0)}, {Cmd('p'), kAck + std::string("\x17\x08\xFF\0", 4)}},
         {23, 8, -3, 0, -3, -3, -1, -3}},
        {"family 17", {{Cmd('\xFF'), kAck + "\x11"}, {Cmd('\xD0'), d0}}, {23, 8, 5, 0, -3, -3, -1, -3}},
        {"family 44", {{Cmd('\xFF'), kAck + "\x2C"}, {Cmd('\xD0'), d0}}, {23, 8, 5, 0, -1, 0, -3, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so a call from an earlier case cannot make this one pass.
        g_vatCalls = 0;
        EXPECT_EQ(Play(c.script, [&] { return api.FPrnReadVAT(&config, &OnVat); }), 0);
        EXPECT_EQ(g_vatCalls, 1);
        EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), c.rates);
    }
    // A family the driver does not know: a failure that says so without a code of the printer.
    EXPECT_EQ(Play({{Cmd('\xFF'), kAck + "\x09"}}, [&] { return api.FPrnReadVAT(&config, &OnVat); }), 999999);
}

Script StatusRead(int family, const Script& modelCode) {
    // A status read sends, in order: the version query, 'q', '5', 'f', the version again, 0xD0 for
    // the rates, then '[', 'T', 'U' and 'V'. modelCode is appended last, and the family-17 case
    // passes none. The assertions tie the answers to fields: 'q' to szId[1], '5' to the date and
    // time in szId[3] and szId[4], 'f' to nValue[0] of 300, and the four status bytes to
    // nCounter[1] to nCounter[4].
    const std::string d0 = kAck + std::string("\x08\xFC\x03\x20\x01\xF4\0\0\xFF\xFF\xFF\0", 12);
    return Script{{Cmd('\xFF'), kAck + Byte(family)},
                  {Cmd('q'), kAck + "ABC12345678"},
                  {Cmd('5'), kAck + std::string("\x02\x04\x01\x02\x03\x01\x02\x03\x05\x09", 10)},
                  {Cmd('f'), kAck + "\x2C\x01"},
                  {Cmd('\xFF'), kAck + Byte(family)},
                  {Cmd('\xD0'), d0},
                  {Cmd('['), Status(0x11)},
                  {Cmd('T'), Status(0x04)},
                  {Cmd('U'), Status(0x08)},
                  {Cmd('V'), Status(0x80)}} +
           modelCode;
}

TEST_F(ElzabHost, StatusReadOfFamily44WithAndWithoutModelCode) {
    const FPrnConfig config = Config(240);
    struct Case {
        const char* name;
        int family;
        Script modelCode;
        int status1;
    };
    // With a model code, nStatus1 reports it (0x3A). When 0xF6 is refused, nStatus1 falls back to
    // the family, 44. A family-17 printer is not asked for a model code and reports 17.
    const std::vector<Case> cases = {
        {"model code", 44, {{Cmd('\xF6'), kAck + std::string("\x3A\x00", 2)}}, 0x3A},
        {"model code refused", 44, {{Cmd('\xF6'), kNak}}, 44},
        {"family 17", 17, {}, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_statusCalls = 0;
        // Filling the status with 0x55 makes any field the read leaves alone fail, instead of
        // passing by chance.
        std::memset(&g_status, 0x55, sizeof g_status);
        EXPECT_EQ(Play(StatusRead(c.family, c.modelCode), [&] { return api.FPrnReadStatus(&config, &OnStatus); }), 0);
        ASSERT_EQ(g_statusCalls, 1);
        EXPECT_EQ(g_status.nStatus1, c.status1);
        EXPECT_STREQ(g_status.szId[1], "ABC12345678");
        EXPECT_STREQ(g_status.szId[3], "31.12.24");
        EXPECT_STREQ(g_status.szId[4], "23:59");
        EXPECT_EQ(g_status.nValue[0], 300);
        EXPECT_THAT(std::vector<int>(g_status.nCounter + 1, g_status.nCounter + 5),
                    ElementsAre(0x11, 0x04, 0x08, 0x80));
        EXPECT_EQ(g_rates.dRate[0], 23.0);
    }
    // Any query that fails fails the read, with the link's code.
    EXPECT_EQ(Play({{Cmd('\xFF'), kNak}, {Cmd('['), kNak}, {Cmd('['), kNak}},
                   [&] { return api.FPrnReadStatus(&config, &OnStatus); }),
              999999);
}

// ---- reports ----

TEST_F(ElzabHost, Reports) {
    const FPrnConfig config = Config(228);
    struct Case {
        FPrnReportRequest request;
        Script script;
        int error;
    };
    // Report kind 0 sends '%'. Kinds 1 and 3 send '(' and ')' followed by a 12-byte date block
    // answered with ACK. Kind 7 sends '"' and kind 8 sends '&'. A NAK gives 999999. A one-digit
    // day, a letter in a date, and the kinds 2 and 9 all fail with no bytes sent.
    const std::vector<Case> cases = {
        {Report(0), {{Cmd('%'), kAck}}, 0},
        {Report(1, "01.02.09", "28.02.09"),
         {{Cmd('('), ""}, {std::string("\0\x09\0\x02\0\x01\0\x09\0\x02\x02\x08", 12), kAck}},
         0},
        {Report(3, "01.02.09", "28.02.09"),
         {{Cmd(')'), ""}, {std::string("\0\x09\0\x02\0\x01\0\x09\0\x02\x02\x08", 12), kAck}},
         0},
        {Report(7), {{Cmd('"'), kAck}}, 0},
        {Report(8), {{Cmd('&'), kAck}}, 0},
        {Report(0), {{Cmd('%'), kNak}}, 999999},
        {Report(1, "1.02.09", "28.02.09"), {}, 999999},
        {Report(1, "01.02.09", "28.0x.09"), {}, 999999},
        {Report(2), {}, 999999},
        {Report(9), {}, 999999},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Play(cases[i].script, [&] { return api.FPrnReport(&config, &cases[i].request); }), cases[i].error);
    }
}

// ---- programming, to-do and the drawer ----

TEST_F(ElzabHost, ProgrammingToDoAndDrawer) {
    const FPrnConfig config = Config(203);
    // pgm fills only the FPrnPgmData fields these cases read.
    const auto pgm = [](int v1, int v2, const char* shortText, int v4, int v5) {
        FPrnPgmData d{};
        d.nValue1 = v1;
        d.nValue2 = v2;
        fprn_test::SetText(d.szShort, shortText);
        d.nValue4 = v4;
        d.nValue5 = v5;
        return d;
    };
    struct Case {
        const char* name;
        int n;  // 1..11 programming, 51..55 to-do (50 + n), 0 the drawer
        FPrnPgmData data;
        Script script;
        int error;
        std::string box;
    };
    // The clock case takes nValue1: -15 is sent, 61 is refused with a box. The register case sends
    // nValue2 as two digits ("07") followed by the two-character szShort; -1, 100 and a
    // one-character cashier code are refused. nValue4 is the number of lines to feed: 3 goes out
    // as one byte, 31 is refused without a box. The rounding place in nValue5 must be the
    // character '2', not the number 2. Failing cases send nothing.
    const std::vector<Case> cases = {
        {"clock", 1, pgm(-15, 0, "", 0, 0), {{Cmd('6'), ""}, {std::string("\0\x01\x05", 3), ""}}, 0, ""},
        {"clock range", 1, pgm(61, 0, "", 0, 0), {}, 999999, W("Błędny zakres minut")},
        {"register", 4, pgm(0, 7, "AB", 0, 0), {{Cmd('C'), ""}, {"07AB", ""}}, 0, ""},
        {"register negative", 4, pgm(0, -1, "AB", 0, 0), {}, 999999, W("Błędny numer kasy")},
        {"register 100", 4, pgm(0, 100, "AB", 0, 0), {}, 999999, W("Błędny numer kasy")},
        {"cashier", 4, pgm(0, 7, "A", 0, 0), {}, 999999, W("Błędny kod kasiera")},
        {"feed", 6, pgm(0, 0, "", 3, 0), {{Cmd('F'), ""}, {"\x03", ""}}, 0, ""},
        {"feed 31", 6, pgm(0, 0, "", 31, 0), {}, 999999, ""},
        {"rounding", 7, pgm(0, 0, "", 0, '2'), {{Cmd('t'), ""}, {"2", ""}}, 0, ""},
        {"rounding 2", 7, pgm(0, 0, "", 0, 2), {}, 999999, W("Błędna dana określająca miejsce zaokrąglenia")},
        {"programming 2", 2, pgm(0, 0, "", 0, 0), {}, 999999, ""},
        {"service u", 51, {}, {{Cmd('u'), kAck}}, 0, ""},
        {"service *", 52, {}, {{Cmd('*'), kAck}}, 0, ""},
        {"service * refused", 52, {}, {{Cmd('*'), kNak}}, 999999, ""},
        {"cancel", 54, {}, {{Cmd('#'), ""}}, 0, ""},
        {"to-do 3", 53, {}, {}, 999999, ""},
        {"drawer", 0, {}, {{Cmd('W'), kAck}}, 0, ""},
        {"drawer refused", 0, {}, {{Cmd('W'), kNak}}, 999999, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes accumulate in the log across the whole test, so the count taken before the job
        // shows whether this job added one, and which one.
        const std::size_t boxes = Boxes().size();
        const int error = Play(c.script, [&] {
            if (c.n == 0) return api.FPrnOpenDrawer(&config);
            if (c.n > 50) return api.FPrnToDo(&config, c.n - 50);
            return api.FPrnPgm(&config, c.n, &c.data);
        });
        EXPECT_EQ(error, c.error);
        const std::vector<std::string> shown = Boxes();
        if (c.box.empty()) {
            EXPECT_EQ(shown.size(), boxes);
        } else {
            ASSERT_EQ(shown.size(), boxes + 1);
            EXPECT_EQ(shown.back(), c.box);
        }
    }
    // Type 203 prints no cash-in printout: the request fails with no bytes sent.
    FPrnNoFiscRequest request = fprn_test::NoFisc(FPRN_NOFISC_CASH_IN, 5.0);
    EXPECT_EQ(Play({}, [&] { return api.FPrnPrintNoFisc(&config, &request); }), 999999);
}

// ---- the name check ----

TEST_F(ElzabHost, NameCheckWritesTheSlotsBack) {
    const FPrnConfig config = Config(204);
    std::vector<FPrnPlu> entries = {Plu(W("Chleb żytni"), 23.0), Plu("Woda mineralna", -1.0),
                                    Plu("Kawa ziarnista", 0.0)};
    // In the name-check block, each name is preceded by its slot byte and padded to 28, and ESC Q
    // ends the block. The slots found are written back into nSlot: 1 for 23 %, 7 for the exempt
    // -1, and 4 for 0 %.
    EXPECT_EQ(Play(VatOfFamily17() + Script{{Cmd('?'), ""},
                                            {"\x01"
                                             "Chleb \xBEytni" +
                                                 Blanks(17) + "\x07" + "Woda mineralna" + Blanks(14) + "\x04" +
                                                 "Kawa ziarnista" + Blanks(14) + "\x1bQ",
                                             ""}},
                   [&] { return api.FPrnCheckPLU(&config, entries.data(), 3); }),
              0);
    EXPECT_THAT(std::vector<int>({entries[0].nSlot, entries[1].nSlot, entries[2].nSlot}), ElementsAre(1, 7, 4));

    // A rate without a slot stops the check there.
    std::vector<FPrnPlu> unknown = {Plu("Chleb razowy", 8.0, 9), Plu("Kawa ziarnista", 7.0, 9),
                                    Plu("Sok owocowy", 5.0, 9)};
    // 8 % is found at slot 2. 7 % has none, so the check stops with 103 before '?' is sent. The
    // second entry's slot is left at 0, and the third keeps its initial 9.
    EXPECT_EQ(Play(VatOfFamily17(), [&] { return api.FPrnCheckPLU(&config, unknown.data(), 3); }), 103);
    EXPECT_THAT(std::vector<int>({unknown[0].nSlot, unknown[1].nSlot, unknown[2].nSlot}), ElementsAre(2, 0, 9));

    // At most 400 names: the slots are written, then the check is refused with its box.
    std::vector<FPrnPlu> many(401, Plu("Chleb razowy", 5.0));
    // Slots are written for all 401 entries (5 % gives 3) before the count is refused with a box.
    // A five-letter name is refused the same way. Neither case sends '?'.
    EXPECT_EQ(Play(VatOfFamily17(), [&] { return api.FPrnCheckPLU(&config, many.data(), 401); }), 999999);
    EXPECT_EQ(many[400].nSlot, 3);
    EXPECT_THAT(Boxes(), ElementsAre(W("Liczba sprawdzanych nazw - maksimum 400")));
    std::vector<FPrnPlu> shortName = {Plu("Chleb", 5.0)};
    EXPECT_EQ(Play(VatOfFamily17(), [&] { return api.FPrnCheckPLU(&config, shortName.data(), 1); }), 999999);
    EXPECT_EQ(Boxes().back(), W("Błędna nazwa towaru"));
}

// ---- the line ----

TEST_F(ElzabHost, StrayByteIsDiscarded) {
    const FPrnConfig config = Config(203);
    // The 'W' answer carries a stray 'Z' after the ACK, and the job still succeeds.
    EXPECT_EQ(Play({{Cmd('W'), kAck + "Z"}}, [&] { return api.FPrnOpenDrawer(&config); }), 0);
    // The next job empties the queues when it opens the line; within a job the next command drops it.
    EXPECT_EQ(Play({{Cmd('\xFF'), kAck + "\x11" + "Z"}, {Cmd('\xD0'), kAck + std::string(12, '\0')}},
                   [&] { return api.FPrnReadVAT(&config, &OnVat); }),
              0);
}

TEST_F(ElzabHost, BreakEndsATenSecondRead) {
    const FPrnConfig config = Config(240);
    // The scripted printer stays silent, so the drawer command waits for an ACK. Once both bytes
    // of ESC 'W' have arrived, FPrnBreakJob ends the wait, and the job reports -7 with its text.
    printer.Play({});  // silent: the drawer's ACK never comes
    ASSERT_EQ(api.FPrnOpenDrawer(&config), 1);
    ASSERT_TRUE(peer.WaitReceived(2));
    EXPECT_EQ(api.FPrnBreakJob(), 1);
    EXPECT_EQ(Finish(1), -7);
    EXPECT_EQ(ErrMsg(), W("Transmisja przerwana przez użytkownika"));
}

TEST_F(ElzabHost, LinkStaysOpenBetweenTheJobsOfAReceipt) {
    const FPrnConfig config = Config(240);
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    FPrnBillHeader header{};
    ASSERT_EQ(Play(VatOfFamily17() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       SaleLine(' ', "Chleb razowy", 0, 1, 0, "", 100, 1, 100),
                   [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              0);
    const std::vector<int> codes = progress.Codes();
    // The opening job reports its end before the receipt is finished by a separate job.
    EXPECT_THAT(codes, Contains(FPRN_PROGRESS_JOB_END));
    FPrnBillTotals totals{};
    totals.dAmount[0] = 1.00;
    totals.dAmount[2] = 1.00;  // cash: no transfer
    // The footer has nine lines coded '9', but only six go out, each at width 25. Cash in
    // dAmount[2] makes no transfer line.
    FPrnBillFooter footer = Footer({"x", "x", "x", "x", "x", "x", "x", "x", "x"});
    for (int& code : footer.nLineCode) code = '9';
    Script end = {{Cmd('\x07') + Le(100, 4), ""}};
    for (int i = 0; i < 6; ++i) end = end + FooterLine('9', "x", 25);  // at most six lines
    end = end + Script{{Cmd('$'), kAck}};
    EXPECT_EQ(Play(end, [&] { return api.FPrnEndBill(&config, &totals, &footer); }), 0);
}

TEST_F(ElzabHost, FooterFailures) {
    const FPrnConfig config = Config(204);
    FPrnBillTotals totals{};
    totals.dAmount[0] = 1.00;
    // A bad code on the second line: the lines stop there, the receipt still ends and '$' decides.
    FPrnBillFooter footer = Footer({"a", "b", "c"});
    footer.nLineCode[0] = '0';
    footer.nLineCode[1] = '@';
    footer.nLineCode[2] = '0';
    // Each FPrnEndBill here closes the receipt, so a new one is opened before every end.
    OpenReceipt(config);
    EXPECT_EQ(Play(Script{{Cmd('\x07') + Le(100, 4), ""}} + FooterLine('0', "a", 28) + Script{{Cmd('$'), kAck}},
                   [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
              0);
    OpenReceipt(config);
    EXPECT_EQ(Play(Script{{Cmd('\x07') + Le(100, 4), ""}} + FooterLine('0', "a", 28) + Script{{Cmd('$'), kNak}},
                   [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
              999999);
    // A bad fifth line fails the end without '$'.
    FPrnBillFooter five = Footer({"a", "b", "c", "d", "e"});
    // A bad fifth code, '/', stops the end after four lines, before '$' is sent.
    for (int i = 0; i < 4; ++i) five.nLineCode[i] = '0';
    five.nLineCode[4] = '/';
    Script lines = {{Cmd('\x07') + Le(100, 4), ""}};
    for (const char* t : {"a", "b", "c", "d"}) lines = lines + FooterLine('0', t, 28);
    OpenReceipt(config);
    EXPECT_EQ(Play(lines, [&] { return api.FPrnEndBill(&config, &totals, &five); }), 999999);
    // A negative total is not sent at all.
    totals.dAmount[0] = -1.00;
    OpenReceipt(config);
    // A negative total fails with 9999 before any byte reaches the printer.
    EXPECT_EQ(Play({}, [&] { return api.FPrnEndBill(&config, &totals, &five); }), 9999);
}

// ---- against the simulated printer ----

constexpr int kSimCom = 8;

// The library against the printer simulator, which decodes every command with its own code and
// keeps the receipt: what the driver sends must make sense to an independent reading, and the bytes
// are checked through the simulator's record of what it received.
class ElzabSimHost : public ElzabHost {
protected:
    // The library is closed and handle is nulled, so the base destructor does not close it again.
    // The simulator goes before the variable that names its pty is removed, and the base
    // destructor then restores stderr.
    ~ElzabSimHost() override {
        if (handle) dlclose(handle);
        handle = nullptr;
        sim.reset();
        unsetenv("FPRN_COM8");
    }

    void Start(int model, int family = 17) {
        // Each call replaces any earlier simulator. The fixed clock is what status reads report as
        // "31.12.24" and "23:59".
        sim = std::make_unique<sim::ElzabSimulator>(model, family);
        sim->SetClock({2024, 12, 31, 23, 59});
        std::string error;
        ASSERT_TRUE(sim->StartOnPty(error)) << error;
        // setenv overwrites the variable, so the next job on port 8 reaches the new
        // pseudo-terminal.
        setenv("FPRN_COM8", sim->PtyPath().c_str(), 1);
    }

    // Like Config, but on port kSimCom, which Start ties to the simulator's pseudo-terminal.
    FPrnConfig SimConfig(int type) const { return fprn_test::Config(type, kSimCom, {}, &ProgressRecorder::Callback); }

    // Runs a job and waits for the simulator to have taken the commands it sent: a job that ends
    // with a command that gets no answer may leave its bytes on their way, and the next job empties
    // the line's queues when it opens. Returns FPrnError.
    template <class Start>
    int SimJob(std::uint64_t commands, Start&& start) {
        // Frames are counted before the job starts, so only this job's commands are waited for. A
        // count of 0 skips the wait; tests that check the simulator's receipt rather than the
        // bytes pass 0.
        const std::uint64_t before = sim->FrameCount();
        const int error = Finish(start());
        if (commands) {
            EXPECT_TRUE(sim->WaitForFrames(before + commands, std::chrono::seconds(10)));
        }
        return error;
    }

    // The commands of a script (its exchanges that begin with ESC).
    static std::uint64_t CommandsIn(const Script& script) {
        // Data blocks do not start with ESC, so only commands are counted. Example: rates, status,
        // '!' and one sale line give 2 + 2 + 1 + 1 = 6, the count NoVatSlotOnTheFirstAndALaterLine
        // passes.
        std::uint64_t n = 0;
        for (const Exchange& e : script)
            if (!e.expect.empty() && e.expect[0] == '\x1b') ++n;
        return n;
    }

    // What the simulator received since the cursor, as bytes, and the cursor moved on.
    std::string ReceivedSince(std::uint64_t& cursor) {
        const sim::Bytes got = Received(sim->FramesSince(cursor));
        return std::string(got.begin(), got.end());
    }

    std::string Commands() {
        // These are the command bytes the simulator recorded, without their ESC, as expected
        // strings such as "\xFF\xD0TU!#" show.
        const sim::Bytes c = sim->Commands();
        return std::string(c.begin(), c.end());
    }

    // The simulator's waits (the quiet gap that ends an 'L' block) pass on it at once; the library
    // keeps its own clock.
    ScopedTestClock simClock;
    std::unique_ptr<sim::ElzabSimulator> sim;
};

// Pairs each type with its simulator model, in the same order as the cases of
// ReceiptOfEveryTypeAsThePrinterReadsIt, which indexes both arrays by i. Models 1 and 3 are the
// ones whose cases set endOfLines.
const int kModelOfType[][2] = {{203, 1}, {204, 0}, {228, 0}, {240, 3}};

TEST_F(ElzabSimHost, ReceiptOfEveryTypeAsThePrinterReadsIt) {
    const ReceiptCase cases[] = {{203, true, true}, {204, false, false}, {228, false, false}, {240, true, true}};
    // Each pass starts a new simulator and ends with Reload, so neither the printer's receipts nor
    // the library's state carry over to the next type.
    for (std::size_t i = 0; i < 4; ++i) {
        const ReceiptCase& c = cases[i];
        SCOPED_TRACE(c.type);
        Start(kModelOfType[i][1]);
        const FPrnConfig config = SimConfig(c.type);
        WholeReceipt r(c);
        // With the cursor at 0, the comparison covers every frame the simulator took during the
        // three jobs.
        std::uint64_t cursor = 0;
        ASSERT_EQ(SimJob(CommandsIn(r.open), [&] { return api.FPrnOpenBill(&config, r.lines, 5, &r.header); }), 0)
            << ErrMsg() << Describe(sim->Frames());
        ASSERT_EQ(SimJob(CommandsIn(r.item), [&] { return api.FPrnPrintItem(&config, &r.voided); }), 0)
            << Describe(sim->Frames());
        ASSERT_EQ(SimJob(CommandsIn(r.end), [&] { return api.FPrnEndBill(&config, &r.totals, &r.footer); }), 0)
            << ErrMsg() << Describe(sim->Frames());
        EXPECT_EQ(ReceivedSince(cursor), elzab_test::Sent(r.open + r.item + r.end));
        for (const sim::ElzabFrame& f : sim->Frames()) {
            EXPECT_TRUE(f.accepted) << sim::DescribeFrame(f);
        }

        // Five lines reach the printer: four from the opening, plus the one voided through
        // FPrnPrintItem, which the simulator records as negative. The packaging line is not among
        // them. Their total is the same 3050 that 0x07 sent.
        const sim::ElzabReceipt receipt = sim->LastReceipt();
        EXPECT_EQ(receipt.end, sim::ElzabReceipt::End::Closed);
        ASSERT_EQ(receipt.lines.size(), 5u);
        EXPECT_EQ(receipt.LinesTotal(), 3050);
        EXPECT_EQ(receipt.total, std::optional<std::int64_t>(3050));
        EXPECT_TRUE(receipt.lines[1].discounted);
        EXPECT_FALSE(receipt.lines[2].discounted);
        EXPECT_EQ(receipt.lines[3].rate, -1.0);
        EXPECT_TRUE(receipt.lines[4].negative);
        EXPECT_EQ(receipt.endOfLines, c.endOfLines);
        // With a transfer payment line, the '2' footer line is not printed as text, so only '0'
        // and '>' remain. The '>' text is padded to 31.
        EXPECT_EQ(receipt.payments.size(), c.transferLine ? 1u : 0u);
        std::vector<char> codes;
        for (const auto& line : receipt.footer) codes.push_back(line.code);
        EXPECT_EQ(codes, c.transferLine ? std::vector<char>({'0', '>'}) : std::vector<char>({'2', '0', '>'}));
        EXPECT_EQ(receipt.footer.back().text, "NIP 1234567890" + Blanks(17));
        EXPECT_EQ(sim->ReceiptsClosed(), 1);
        EXPECT_EQ(sim->DrawerOpenings(), 1);
        // The line as the pseudo-terminal holds it: 9600 baud, 1 stop bit, RTS/CTS.
        const auto line = sim->HostLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->baud, 9600);
        EXPECT_EQ(line->stopBits, 1);
        EXPECT_TRUE(line->rtsCts);
        Reload();
    }
}

TEST_F(ElzabSimHost, CancelWithTheRunningTotal) {
    Start(0);
    const FPrnConfig config = SimConfig(204);
    FPrnItem lines[2] = {Sale("Chleb razowy", 23.0, 10.00), Sale("Bulki pszenne", 8.0, 5.50)};
    FPrnBillHeader header{};
    // The opening sends seven commands: two for the rates, two for the status, '!' and two lines.
    ASSERT_EQ(SimJob(7, [&] { return api.FPrnOpenBill(&config, lines, 2, &header); }), 0) << Describe(sim->Frames());
    FPrnItem more = Sale("Woda mineralna", 5.0, 2.00, 3);
    ASSERT_EQ(SimJob(1, [&] { return api.FPrnPrintItem(&config, &more); }), 0);
    ASSERT_EQ(SimJob(2, [&] { return api.FPrnCancelBill(&config); }), 0);
    EXPECT_EQ(sim->ReceiptsCancelled(), 1);
    // 10.00 + 5.50 + 3 × 2.00 = 21.50, the 2150 that 0x07 carries before '#'.
    EXPECT_EQ(sim->LastReceipt().total, std::optional<std::int64_t>(2150));
    EXPECT_EQ(Commands().substr(Commands().size() - 2), std::string("\x07#"));
    for (const sim::ElzabFrame& f : sim->Frames()) {
        EXPECT_TRUE(f.accepted) << sim::DescribeFrame(f);
    }
}

TEST_F(ElzabSimHost, NoVatSlotOnTheFirstAndALaterLine) {
    Start(3);
    const FPrnConfig config = SimConfig(240);
    FPrnBillHeader header{};
    FPrnItem first = Sale("Chleb razowy", 7.0, 10.00);
    EXPECT_EQ(SimJob(6, [&] { return api.FPrnOpenBill(&config, &first, 1, &header); }), 103);
    // On the first line, '!' is followed directly by '#'. On a later line, 0x06 for the first line
    // and 0x07 with its 1000 come first, making eight commands.
    EXPECT_EQ(Commands(), std::string("\xFF\xD0TU!#"));
    EXPECT_EQ(sim->ReceiptsCancelled(), 1);
    sim->ClearFrames();
    FPrnItem lines[2] = {Sale("Chleb razowy", 23.0, 10.00), Sale("Bulki pszenne", 7.0, 5.50)};
    EXPECT_EQ(SimJob(8, [&] { return api.FPrnOpenBill(&config, lines, 2, &header); }), 103);
    EXPECT_EQ(Commands(), std::string("\xFF\xD0TU!\x06\x07#"));
    EXPECT_EQ(sim->ReceiptsCancelled(), 2);
    EXPECT_EQ(sim->LastReceipt().total, std::optional<std::int64_t>(1000));
}

TEST_F(ElzabSimHost, BadNameAndQuantity) {
    Start(1);
    const FPrnConfig config = SimConfig(203);
    FPrnBillHeader header{};
    FPrnItem badName = Sale("** ", 23.0, 1.00);
    // Neither bad line reaches the printer. Each opening takes six commands and is cancelled after
    // '!', so the last receipt has no lines.
    EXPECT_EQ(SimJob(6, [&] { return api.FPrnOpenBill(&config, &badName, 1, &header); }), 102);
    FPrnItem badQuantity = Sale("Chleb razowy", 23.0, 1.00, 1000000);
    EXPECT_EQ(SimJob(6, [&] { return api.FPrnOpenBill(&config, &badQuantity, 1, &header); }), 112);
    EXPECT_EQ(sim->ReceiptsCancelled(), 2);
    EXPECT_EQ(sim->LastReceipt().lines.size(), 0u);
}

TEST_F(ElzabSimHost, ReceiptOpeningAgainstThePrintersStatus) {
    struct Case {
        const char* name;
        std::function<void(sim::ElzabSimulator&)> set;
        int error;
        bool opened;
        std::uint64_t frames;  // the commands the opening sends
    };
    // The frame counts follow the order of the opening. A stop on the status takes four (rates and
    // status). A receipt that opens takes six ('!' and the line added). One NAK takes nine,
    // because the status and '!' are repeated. Two NAKs take ten, because of a third status read.
    // The "receipt cancelled" state is set up by feeding '!' and '#' to the simulator before its
    // frames are cleared.
    const std::vector<Case> cases = {
        {"paper out", [](sim::ElzabSimulator& p) { p.SetPaperOut(true); }, 1010, false, 4},
        {"no display", [](sim::ElzabSimulator& p) { p.SetDisplayMissing(true); }, 1007, false, 4},
        {"report missing", [](sim::ElzabSimulator& p) { p.SetDailyReportMissing(true); }, 1004, false, 4},
        {"0x00/0x09", [](sim::ElzabSimulator& p) { p.SetStatusBits(2, 0x09); }, 1000, false, 4},
        {"name blocked", [](sim::ElzabSimulator& p) { p.SetStatusBits(1, 0x20); }, 0, true, 6},
        {"NAK once", [](sim::ElzabSimulator& p) { p.RefuseNext('!'); }, 0, true, 9},
        {"NAK twice", [](sim::ElzabSimulator& p) { p.RefuseNext('!', 2); }, 999999, false, 10},
        {"receipt cancelled",
         [](sim::ElzabSimulator& p) {
             p.Feed({0x1B, '!'});
             p.Feed({0x1B, '#'});
         },
         0, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(3);
        c.set(*sim);
        sim->ClearFrames();
        const FPrnConfig config = SimConfig(240);
        FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
        FPrnBillHeader header{};
        EXPECT_EQ(SimJob(c.frames, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }), c.error)
            << Describe(sim->Frames());
        EXPECT_EQ(sim->ReceiptOpen(), c.opened);
        const std::string commands = Commands();
        // '!' is sent only when the status lets the opening go on. That covers success and the
        // 999999 of the double NAK.
        EXPECT_EQ(commands.find('!') != std::string::npos, c.error == 0 || c.error == 999999) << commands;
        if (c.opened) {
            EXPECT_EQ(SimJob(2, [&] { return api.FPrnCancelBill(&config); }), 0);
        }
        Reload();
    }
}

TEST_F(ElzabSimHost, VatRatesOfTheThreeFamilies) {
    struct Case {
        int family;
        bool versionRefused;
        std::vector<double> rates;
    };
    // Family 2 asks 'p' after 0xFF, or '[' then 'p' when the version query is refused. Families 17
    // and 44 ask 0xD0. The simulator's rates give family 44 its own slots 4 and 5.
    const std::vector<Case> cases = {
        {2, false, {23, 8, 5, 0, -3, -3, -1, -3}},
        {2, true, {23, 8, 5, 0, -3, -3, -1, -3}},
        {17, false, {23, 8, 5, 0, -3, -3, -1, -3}},
        {44, false, {23, 8, 5, 0, -1, 0, -3, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        Start(0, c.family);
        if (c.versionRefused) sim->RefuseNext(0xFF);
        const FPrnConfig config = SimConfig(228);
        g_vatCalls = 0;
        EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe(sim->Frames());
        EXPECT_EQ(g_vatCalls, 1);
        EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8), c.rates);
        EXPECT_EQ(Commands(), c.family == 2 ? (c.versionRefused ? std::string("\xFF[p") : std::string("\xFFp"))
                                            : std::string("\xFF\xD0"));
        Reload();
    }
}

TEST_F(ElzabSimHost, StatusReadOfFamily44WithAndWithoutModelCode) {
    for (const bool withCode : {true, false}) {
        SCOPED_TRACE(withCode);
        Start(3, 44);
        if (!withCode) sim->SetModelCode(std::nullopt);
        sim->SetCounter(300);
        const FPrnConfig config = SimConfig(240);
        g_statusCalls = 0;
        EXPECT_EQ(Finish(api.FPrnReadStatus(&config, &OnStatus)), 0) << Describe(sim->Frames());
        ASSERT_EQ(g_statusCalls, 1);
        // With a model code the simulator reports 46. Without one, the read falls back to family
        // 44. 0xF6 is asked in both cases, as the command string shows.
        EXPECT_EQ(g_status.nStatus1, withCode ? 46 : 44);
        EXPECT_STREQ(g_status.szId[1], "XYZ12345678");
        EXPECT_STREQ(g_status.szId[3], "31.12.24");
        EXPECT_STREQ(g_status.szId[4], "23:59");
        EXPECT_EQ(g_status.nValue[0], 300);
        EXPECT_EQ(g_rates.dRate[4], -1.0);
        EXPECT_EQ(Commands(), std::string("\xFFq5f\xFF\xD0[TUV\xF6"));
        Reload();
    }
}

TEST_F(ElzabSimHost, ReportsAndABadDate) {
    Start(0);
    const FPrnConfig config = SimConfig(204);
    const FPrnReportRequest daily = Report(0);
    const FPrnReportRequest periodic = Report(1, "01.02.24", "28.02.24");
    const FPrnReportRequest monthly = Report(3, "01.01.24", "31.01.24");
    const FPrnReportRequest bad = Report(1, "01.02.24", "28.02.2024");
    // The daily, periodic and monthly reports go out as '%', '(' and ')'. The date with a
    // four-digit year fails before any byte is sent, so only three reports reach the simulator.
    EXPECT_EQ(Finish(api.FPrnReport(&config, &daily)), 0);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &periodic)), 0);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &monthly)), 0);
    EXPECT_EQ(Finish(api.FPrnReport(&config, &bad)), 999999);
    const auto reports = sim->Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].command, '(');
    EXPECT_EQ(reports[1].from, "01.02.24");
    EXPECT_EQ(reports[1].to, "28.02.24");
    EXPECT_EQ(reports[2].command, ')');
    EXPECT_EQ(Commands(), "%()");
    // Dates the printer refuses (the first after the second) come back as NAK.
    const FPrnReportRequest reversed = Report(1, "28.02.24", "01.02.24");
    // The reversed range does reach the simulator, and its NAK gives 999999.
    EXPECT_EQ(Finish(api.FPrnReport(&config, &reversed)), 999999);
}

TEST_F(ElzabSimHost, ProgrammingToDoAndTheNameCheck) {
    Start(1);
    const FPrnConfig config = SimConfig(203);
    FPrnPgmData data{};
    data.nValue2 = 7;
    fprn_test::SetText(data.szShort, "AB");
    data.nValue4 = 3;
    data.nValue5 = '1';
    // Programs 4, 6 and 7 and to-dos 1 and 2 each send one command. The simulator stores register
    // "07", cashier "AB", three fed lines and rounding place '1'. Minutes of 75 are then refused
    // with a box before any byte is sent.
    EXPECT_EQ(SimJob(1, [&] { return api.FPrnPgm(&config, 4, &data); }), 0);
    EXPECT_EQ(SimJob(1, [&] { return api.FPrnPgm(&config, 6, &data); }), 0);
    EXPECT_EQ(SimJob(1, [&] { return api.FPrnPgm(&config, 7, &data); }), 0);
    EXPECT_EQ(SimJob(1, [&] { return api.FPrnToDo(&config, 1); }), 0);
    EXPECT_EQ(SimJob(1, [&] { return api.FPrnToDo(&config, 2); }), 0);
    EXPECT_EQ(sim->Register(), "07");
    EXPECT_EQ(sim->Cashier(), "AB");
    EXPECT_EQ(sim->LinesFed(), 3);
    EXPECT_EQ(sim->RoundingPlace(), '1');
    data.nValue1 = 75;
    EXPECT_EQ(Finish(api.FPrnPgm(&config, 1, &data)), 999999);
    EXPECT_EQ(Boxes().back(), W("Błędny zakres minut"));

    std::vector<FPrnPlu> entries = {Plu(W("Chleb żytni"), 23.0), Plu("Woda mineralna", -1.0)};
    // The name check sends three commands: the version query, 0xD0 and '?'. The slots come back as
    // 1 and 7, and the simulator reads the first name padded to 28.
    EXPECT_EQ(SimJob(3, [&] { return api.FPrnCheckPLU(&config, entries.data(), 2); }), 0) << Describe(sim->Frames());
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 7);
    const auto checked = sim->LastNameCheck();
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].name, "Chleb \xBEytni" + Blanks(17));
    EXPECT_EQ(checked[1].slot, 7);
}

TEST_F(ElzabSimHost, RefusedLineShowsAtTheEnd) {
    Start(3);
    const FPrnConfig config = SimConfig(240);
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    FPrnBillHeader header{};
    // Sale lines get no answer, so the refusal never reaches the opening job. The job returns 0
    // while the simulator sets 0x80 in status byte 2. '$' then gets a NAK, the end fails, and no
    // receipt is closed.
    sim->RefuseNext(0x06);
    // The line answers nothing, so the receipt seems to open well...
    ASSERT_EQ(SimJob(6, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }), 0);
    EXPECT_EQ(sim->StatusByte(2) & 0x80, 0x80);
    // ...and the printer's refusal comes back as the NAK of '$'.
    FPrnBillTotals totals{};
    totals.dAmount[0] = 1.00;
    FPrnBillFooter footer{};
    EXPECT_EQ(Finish(api.FPrnEndBill(&config, &totals, &footer)), 999999);
    EXPECT_EQ(sim->ReceiptsClosed(), 0);
}

TEST_F(ElzabSimHost, StrayByteIsDiscarded) {
    Start(0);
    const FPrnConfig config = SimConfig(204);
    // The 'Z' rides on the next answer, the version's. The rates are still read, and the first one
    // is 23.
    sim->AppendToNextAnswer({'Z'});
    EXPECT_EQ(Finish(api.FPrnReadVAT(&config, &OnVat)), 0) << Describe(sim->Frames());
    EXPECT_EQ(g_rates.dRate[0], 23.0);
}

TEST_F(ElzabSimHost, BreakEndsAReadOfTenSeconds) {
    Start(3);
    // With the line silent, the drawer command never gets its ACK. One received frame shows the
    // command arrived before the break.
    sim->Line().SetSilent(true);
    const FPrnConfig config = SimConfig(240);
    ASSERT_EQ(api.FPrnOpenDrawer(&config), 1);
    ASSERT_TRUE(sim->WaitForFrames(1, std::chrono::seconds(10)));
    EXPECT_EQ(api.FPrnBreakJob(), 1);
    EXPECT_EQ(Finish(1), -7);
    EXPECT_EQ(ErrMsg(), W("Transmisja przerwana przez użytkownika"));
}

// ---- the Mera printers (types 259, 260, 272, 273, 274, 278, 283) ----

// The rates of command 0xD1: 23, 8, 5, 0, two slots not in use, the slot lines select with -1.
Script VatOfMera() { return {{Cmd('\xD1'), kAck + std::string("\x08\xFC\x03\x20\x01\xF4\0\0\x80\0\x80\0\x40\0", 14)}}; }

// A Mera sale line (0x05, 40-character name, flag 0) as the printer must receive it.
Script MeraLine(char sign, const std::string& name, unsigned quantity, const std::string& unit, unsigned price,
                int slotByte, unsigned value) {
    // The layout differs from SaleLine in the 40-character name. The flag and decimals bytes are
    // both 0 here. Amounts are in hundredths, as before.
    return {
        {Cmd('\x05'), ""},
        {Byte(sign) + name + Blanks(40 - static_cast<int>(name.size())) + Byte(0) + Le(quantity, 4) + Byte(0) + unit +
             Blanks(4 - static_cast<int>(unit.size())) + Le(price, 4) + "\x1b" + Byte(slotByte) + Le(value, 4),
         ""}};
}

Script MeraDiscount(char letter, const std::string& name, int slotByte, unsigned amount, const std::string& text) {
    // A discount or markup record that follows its line. It holds a space, the letter ('R' for the
    // percent discount and 'N' for the amount markup in these tests), the name padded to 40, the
    // line's slot, the amount, and a text padded to 22. Example: 10 % off 2 × 10.00 is 200.
    return {{Cmd('\x1A'), ""},
            {std::string(" ") + letter + name + Blanks(40 - static_cast<int>(name.size())) + Byte(slotByte) +
                 Le(amount, 4) + text + Blanks(22 - static_cast<int>(text.size())),
             ""}};
}

Script PackagingLine(const std::string& signAndKind, unsigned amount) {
    // A packaging record: the sign and kind as two characters, two fields of 1, then the amount.
    // Unlike a sale line, it is answered with ACK. The tests map kinds 10 to 13 to " S", " Z",
    // "-S" and "-Z".
    return {{Cmd('\x17'), ""}, {signAndKind + Le(1, 2) + Le(1, 2) + Le(amount, 4), kAck}};
}

// A non-fiscal printout: 's', the formatted block, then ESC Q to end it.
Script Formatted(const std::string& block) { return {{Cmd('s'), ""}, {block + "\x1bQ", ""}}; }

// Adds a scripted printer behind a loopback TCP socket next to the serial one. SetUp attaches it
// after the base constructor has run, and the destructor clears its responder.
class MeraHost : public ElzabHost {
protected:
    ~MeraHost() override { tcp.SetResponder(nullptr); }

    // The configuration of a type on the scripted serial printer, or over TCP on the scripted
    // printer behind the loopback socket.
    FPrnConfig Serial(int type, int options = 0) const {
        // Serial keeps the serial link and only sets the option bits.
        FPrnConfig config = Config(type);
        config.nOptions = options;
        return config;
    }
    // Switches the connection to TCP: the loopback address goes in nPort, and the socket's port in
    // nTcpPort.
    FPrnConfig Tcp(int type) const {
        FPrnConfig config = Config(type);
        config.nConnection = FPRN_CONNECTION_TCP;
        config.nPort = static_cast<int>(TcpPeer::kLoopback);
        config.nTcpPort = tcp.Port();
        return config;
    }

    // Play, on the printer behind the socket.
    template <class Start>
    int PlayTcp(const Script& script, Start&& start) {
        // The same steps and checks as Play, but against the socket's peer and printer.
        const std::size_t before = tcp.Received().size();
        tcpPrinter.Play(script);
        const int error = Finish(start());
        const std::string sent = elzab_test::Sent(script);
        EXPECT_TRUE(tcp.WaitReceived(before + sent.size()));
        const Bytes got = tcp.Received();
        EXPECT_EQ(std::string(got.begin() + static_cast<long>(before), got.end()), sent);
        for (int i = 0; i < 2000 && !tcpPrinter.Finished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(tcpPrinter.Finished());
        return error;
    }

    void SetUp() override { ServeWith(tcp, tcpPrinter); }

    ScriptedElzab tcpPrinter;  // outlives the peer's use of it
    TcpPeer tcp;
};

// A receipt on a model-3 printer: the tax number taken by 'K', a percent discount, an amount markup,
// a line whose discount is already in its price, a packaging return; packaging through PrintItem; the
// end with a packaging refund, payment lines from the footer codes and skipped codes.
TEST_F(MeraHost, ReceiptWithDiscountsPackagingAndPaymentLines) {
    const FPrnConfig config = Serial(260);
    FPrnBillHeader header{};
    header.nHeaderKind = 2;
    fprn_test::SetText(header.szBuyer[1], "1234567890");
    FPrnItem lines[4] = {Sale("Chleb razowy", 23.0, 10.00, 2), Sale("Kawa ziarnista", 5.0, 10.00),
                         Sale("Maslo extra", 8.0, 10.00), Packaging("Butelka", -0.50, 0)};
    lines[0].nKind = FPRN_LINE_DISCOUNT_PERCENT;
    lines[0].dDiscount = 10.0;
    lines[0].dDiscPrice = 9.00;
    lines[0].dDiscValue = 18.00;
    lines[1].nKind = FPRN_LINE_MARKUP_AMOUNT;
    lines[1].dDiscount = 1.0;
    lines[1].dDiscPrice = lines[1].dDiscValue = 11.00;
    lines[2].nKind = FPRN_LINE_DISCOUNT_AMOUNT;
    lines[2].dDiscPrice = lines[2].dDiscValue = 9.00;
    // The opening, traced. The percent discount sends the line at its full 2000, then 'R' with
    // 200. The markup sends 1000, then 'N' with 100. The amount discount already in the price goes
    // as 900 with no record. The -0.50 packaging return goes as " Z" with 50, and 0x80 closes the
    // lines. The tax number goes with 'K', padded to 42, and a 0 answer means it was taken.
    const Script open =
        VatOfMera() + StatusBytes(0, 0) +
        Script{{Cmd('!'), kAck}, {Cmd('K') + "1234567890" + Blanks(32), std::string(1, '\0')}} +
        MeraLine(' ', "Chleb razowy", 2, "", 1000, 1, 2000) +
        MeraDiscount('R', "Chleb razowy", 1, 200, "procentowy 10.00 %") +
        MeraLine(' ', "Kawa ziarnista", 1, "", 1000, 3, 1000) + MeraDiscount('N', "Kawa ziarnista", 3, 100, "kwotowy") +
        MeraLine(' ', "Maslo extra", 1, "", 900, 2, 900) + PackagingLine(" Z", 50) + Script{{Cmd('\x80'), ""}};
    ASSERT_EQ(Play(open, [&] { return api.FPrnOpenBill(&config, lines, 4, &header); }), 0) << ErrMsg();

    struct Item {
        int kind;
        std::string line;
    };
    // Through FPrnPrintItem, each of the kinds 10 to 13 sends its own packaging record of 50.
    for (const Item& i : {Item{10, " S"}, Item{11, " Z"}, Item{12, "-S"}, Item{13, "-Z"}}) {
        FPrnItem packaging = Packaging("Butelka", 0.50, i.kind);
        EXPECT_EQ(Play(PackagingLine(i.line, 50), [&] { return api.FPrnPrintItem(&config, &packaging); }), 0) << i.kind;
    }

    FPrnBillTotals totals{};
    totals.dAmount[0] = 100.00;
    totals.dAmount[2] = 40.00;
    totals.dAmount[3] = 60.00;
    totals.dAmount[7] = 1.00;
    totals.dAmount[8] = 5.00;
    fprn_test::SetText(totals.szPaymentName, "przelew");
    FPrnBillFooter footer =
        Footer({"Przelew", "Gotowka", "pominieta", "Dziekujemy", "pominieta", "Reszta", "x", "y", "z"});
    const int codes[6] = {'2', ':', '8', '0', '9', '1'};
    std::copy(std::begin(codes), std::end(codes), footer.nLineCode);
    const std::string cash = "got\xA2wka" + Blanks(6);
    const Script end = PackagingLine(" Z", 100) +
                       Script{{Cmd('\x80'), ""}, {Cmd('\x07') + Le(10000, 4), ""},
                              {Cmd('\x81'), ""}, {"\x01przelew" + Blanks(6) + Le(6000, 4), ""},
                              {Cmd('\x81'), ""}, {"\x02" + cash + Le(4000, 4), ""}} +
                       FooterLine('0', "Dziekujemy", 28) +
                       Script{{Cmd('\x82'), ""}, {"\x03" + cash + Le(500, 4), ""}, {Cmd('$'), kAck}};
    EXPECT_EQ(Play(end, [&] { return api.FPrnEndBill(&config, &totals, &footer); }), 0) << ErrMsg();
}

// The cancel sends the total of the lines with their undiscounted values; a refused 'K' leaves the
// tax number for the footer.
TEST_F(MeraHost, CancelTotalAndRefusedTaxNumber) {
    const FPrnConfig config = Serial(273);
    FPrnBillHeader header{};
    header.nHeaderKind = 2;
    fprn_test::SetText(header.szBuyer[1], "1234567890");
    FPrnItem line = Sale("Chleb razowy", 23.0, 10.00, 2);
    line.nKind = FPRN_LINE_DISCOUNT_PERCENT;
    line.dDiscount = 10.0;
    line.dDiscValue = 18.00;
    // When 'K' is refused with "\x01", the receipt still opens, and the tax number comes out at
    // the end as the '>' footer line.
    const Script open = VatOfMera() + StatusBytes(0, 0) +
                        Script{{Cmd('!'), kAck}, {Cmd('K') + "1234567890" + Blanks(32), "\x01"}} +
                        MeraLine(' ', "Chleb razowy", 2, "", 1000, 1, 2000) +
                        MeraDiscount('R', "Chleb razowy", 1, 200, "procentowy 10.00 %");
    ASSERT_EQ(Play(open, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }), 0) << ErrMsg();
    // A packaging line of a kind that is none of 10 to 13 fails without I/O.
    FPrnItem other = Packaging("Butelka", 0.50, 0);
    EXPECT_EQ(Play({}, [&] { return api.FPrnPrintItem(&config, &other); }), 999999);
    // The cancel sends 2000, the undiscounted 2 × 10.00. The end below sends the 1800 left after
    // the discount.
    EXPECT_EQ(Play({{Cmd('\x07') + Le(2000, 4), ""}, {Cmd('#'), ""}}, [&] { return api.FPrnCancelBill(&config); }), 0);

    ASSERT_EQ(Play(open, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }), 0) << ErrMsg();
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[2] = 18.00;
    FPrnBillFooter footer{};
    EXPECT_EQ(
        Play(Script{{Cmd('\x07') + Le(1800, 4), ""}} + FooterLine('>', "NIP 1234567890", 31) + Script{{Cmd('$'), kAck}},
             [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
        0);
}

// Payment lines are numbered up to 4, one for each footer line that asks for one; a transfer line
// asked for after the fourth prints its footer text instead.
TEST_F(MeraHost, PaymentLinesUpToFour) {
    const FPrnConfig config = Serial(272);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb razowy", 23.0, 100.00);
    ASSERT_EQ(Play(VatOfMera() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                       MeraLine(' ', "Chleb razowy", 1, "", 10000, 1, 10000),
                   [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              0);
    FPrnBillTotals totals{};
    totals.dAmount[0] = 100.00;
    totals.dAmount[2] = 40.00;
    totals.dAmount[3] = 60.00;
    totals.dAmount[8] = 5.00;
    fprn_test::SetText(totals.szPaymentName, "przelew");
    FPrnBillFooter footer = Footer({"a", "b", "c", "d", "Przelew", "Koniec"});
    const int codes[6] = {'2', ':', '1', '2', '2', '0'};
    std::copy(std::begin(codes), std::end(codes), footer.nLineCode);
    const std::string cash = "got\xA2wka" + Blanks(6);
    const std::string transfer = "przelew" + Blanks(6) + Le(6000, 4);
    EXPECT_EQ(Play(Script{{Cmd('\x07') + Le(10000, 4), ""},
                          {Cmd('\x81'), ""},
                          {"\x01" + transfer, ""},
                          {Cmd('\x81'), ""},
                          {"\x02" + cash + Le(4000, 4), ""},
                          {Cmd('\x82'), ""},
                          {"\x03" + cash + Le(500, 4), ""},
                          {Cmd('\x81'), ""},
                          {"\x04" + transfer, ""}} +
                       FooterLine('2', "Przelew", 22) + FooterLine('0', "Koniec", 28) + Script{{Cmd('$'), kAck}},
                   [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
              0);
}

// Descriptions go out on models 5, 6 and 8 under option bit 13, never on model 3.
TEST_F(MeraHost, DescriptionsByModelAndOption) {
    struct Case {
        int type;
        int options;
        bool described;
    };
    // Types 272, 274 and 278 with the option send 0x04 with the description. 283 without the
    // option, and 259 even with it, send 0x05.
    const Case cases[] = {{272, FPRN_OPTION_DESCRIPTIONS, true},
                          {274, FPRN_OPTION_DESCRIPTIONS, true},
                          {278, FPRN_OPTION_DESCRIPTIONS, true},
                          {283, 0, false},
                          {259, FPRN_OPTION_DESCRIPTIONS, false}};
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    fprn_test::SetText(line.szDescription, "  razowy, na zakwasie  ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const FPrnConfig config = Serial(c.type, c.options);
        const std::string name = "Chleb razowy" + Blanks(28);
        const std::string amounts = Le(1, 4) + Byte(0) + Blanks(4) + Le(100, 4) + "\x1b" + Byte(1) + Le(100, 4);
        // The described line carries the description with its outer spaces trimmed, followed by
        // "\n \n \n". The plain line carries a zero flag byte in that place.
        const Script sale = c.described
                                ? Script{{Cmd('\x04'), ""}, {" " + name + "razowy, na zakwasie\n \n \n" + amounts, ""}}
                                : Script{{Cmd('\x05'), ""}, {" " + name + Byte(0) + amounts, ""}};
        EXPECT_EQ(Play(VatOfMera() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} + sale,
                       [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
                  0)
            << ErrMsg();
        EXPECT_EQ(Play({{Cmd('\x07') + Le(100, 4), ""}, {Cmd('#'), ""}}, [&] { return api.FPrnCancelBill(&config); }),
                  0);
    }
}

// The invoice header of the networked models as a host fills it.
FPrnBillHeader NetworkInvoice() {
    // An invoice header with two flag bits set. The first buyer field goes out with 'J', the
    // second with 'O', and the rest, with szLine[6], in the 'L' block. szText is printed at the
    // end of the invoice.
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    header.nHeaderFlags = 0x400 | 0x800;
    fprn_test::SetText(header.szBuyer[0], "FV 1/2024");
    fprn_test::SetText(header.szBuyer[1], "5261040828");
    fprn_test::SetText(header.szBuyer[2], "Hurtownia Spozywcza Jan Kowalski i Wspolnicy Spolka Jawna");
    fprn_test::SetText(header.szBuyer[3], "ul. Polna 1, 81-300 Gdynia");
    fprn_test::SetText(header.szBuyer[4], "2024-12-31  przelew 14 dni");
    fprn_test::SetText(header.szLine[6], "Zamowienie 77");
    fprn_test::SetText(header.szText, "Zaplata przelewem w terminie 14 dni od daty wystawienia faktury");
    return header;
}

Script InvoiceOpening() {
    // 'J' carries the first buyer field padded to 20, fourteen zero bytes, and the flag. 'L'
    // carries seven empty lines, then the long name broken between words onto two lines, the third
    // buyer field, two " " lines, an empty line and szLine[6]. The last buyer field follows, split
    // at its double space into two lines. Both are answered with a zero byte.
    return VatOfMera() + StatusBytes(0, 0) +
           Script{
               {Cmd('J'), kAck},
               {"FV 1/2024" + Blanks(11) + std::string(14, '\0') + "\x01", std::string(1, '\0')},
               {Cmd('L') + std::string(7, '\n') +
                    "Hurtownia Spozywcza Jan Kowalski i\nWspolnicy Spolka Jawna\nul. Polna 1, 81-300 Gdynia\n \n \n\n"
                    "Zamowienie 77\n2024-12-31\nprzelew 14 dni\n",
                std::string(1, '\0')}};
}

// An invoice on a model-8 printer over TCP: 'J' with the flag, the 'L' block with a long name,
// 'O' refused twice and taken the third time, a line, and the invoice text at the end; the
// connection serves every job of the document.
TEST_F(MeraHost, InvoiceOverTcpOnModel8) {
    const FPrnConfig config = Tcp(278);
    const FPrnBillHeader header = NetworkInvoice();
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    const std::string nip = Cmd('O') + "5261040828   ";
    // 'O' is answered "\x01" twice and 0 the third time, so the library sends it up to three
    // times.
    ASSERT_EQ(PlayTcp(InvoiceOpening() + Script{{nip, "\x01"}, {nip, "\x01"}, {nip, std::string(1, '\0')}} +
                          MeraLine(' ', "Chleb razowy", 1, "", 100, 1, 100),
                      [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              0)
        << ErrMsg();
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[2] = 1.00;
    fprn_test::SetText(totals.szPaymentName, "przelew");
    FPrnBillFooter footer = Footer({"Przelew"});
    footer.nLineCode[0] = '2';
    // An invoice prints no payment lines: the footer line goes out as it is.
    EXPECT_EQ(PlayTcp(Script{{Cmd('\x07') + Le(100, 4), ""}} + FooterLine('2', "Przelew", 22) +
                          FooterLine('F', "Zaplata przelewem w terminie 14 dni od", 42) +
                          FooterLine('F', "daty wystawienia faktury", 42) + Script{{Cmd('$'), kAck}},
                      [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
              0)
        << ErrMsg();
    EXPECT_TRUE(peer.Received().empty());  // nothing went to the serial line
}

TEST_F(MeraHost, InvoiceTaxNumberRefusedThreeTimes) {
    const FPrnConfig config = Tcp(283);
    const FPrnBillHeader header = NetworkInvoice();
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    const std::string nip = Cmd('O') + "5261040828   ";
    // After three refusals of 'O', the invoice is cancelled with '#' and the opening fails with
    // 999999.
    EXPECT_EQ(PlayTcp(InvoiceOpening() + Script{{nip, "\x01"}, {nip, "\x01"}, {nip, "\x01"}, {Cmd('#'), ""}},
                      [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              999999);
}

// On the other models the invoice opens with 'M', its buyer goes as 240 bytes of 'N', one 'O'.
TEST_F(MeraHost, InvoiceOnModel3) {
    const FPrnConfig config = Serial(259);
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    header.nHeaderFlags = 0x400;
    fprn_test::SetText(header.szBuyer[0], "FV 2/2024");
    fprn_test::SetText(header.szBuyer[1], "5261040828");
    fprn_test::SetText(header.szBuyer[2], " Firma ABC ");
    fprn_test::SetText(header.szBuyer[3], "ul. Polna 1");
    fprn_test::SetText(header.szText, "Tekst faktury");
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    // The first buyer field goes with 'M', padded to 20. 'N' carries the trimmed name and the
    // address as two fields of 120 characters each: nine characters plus 111 blanks, and eleven
    // plus 109. The tax number goes with 'O', padded to 13.
    const Script open =
        VatOfMera() + StatusBytes(0, 0) +
        Script{{Cmd('M'), kAck},
               {"FV 2/2024" + Blanks(11), std::string(1, '\0')},
               {Cmd('N') + "Firma ABC" + Blanks(111) + "ul. Polna 1" + Blanks(109), std::string(1, '\0')},
               {Cmd('O') + "5261040828   ", std::string(1, '\0')}} +
        MeraLine(' ', "Chleb razowy", 1, "", 100, 1, 100);
    ASSERT_EQ(Play(open, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }), 0) << ErrMsg();
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[2] = 1.00;
    FPrnBillFooter footer{};
    // No invoice text on a printer that is not networked.
    EXPECT_EQ(Play({{Cmd('\x07') + Le(100, 4), ""}, {Cmd('$'), kAck}},
                   [&] { return api.FPrnEndBill(&config, &totals, &footer); }),
              0);

    // A refused 'O' drops the half-opened invoice.
    EXPECT_EQ(
        Play(VatOfMera() + StatusBytes(0, 0) +
                 Script{{Cmd('M'), kAck},
                        {"FV 2/2024" + Blanks(11), std::string(1, '\0')},
                        {Cmd('N') + "Firma ABC" + Blanks(111) + "ul. Polna 1" + Blanks(109), std::string(1, '\0')},
                        {Cmd('O') + "5261040828   ", "\x01"},
                        {Cmd('#'), ""}},
             [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
        999999);
}

// 'J' refused: the status bytes name the printer's reason.
TEST_F(MeraHost, InvoiceRefusedWithThePrintersReason) {
    const FPrnConfig config = Serial(283);
    const FPrnBillHeader header = NetworkInvoice();
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    // A NAK to 'J' makes the library read 'T' and 'U'. 0x08 in the first byte gives 1004 with its
    // text, as it does for a receipt.
    EXPECT_EQ(Play(VatOfMera() + StatusBytes(0, 0) + Script{{Cmd('J'), kNak}} + StatusBytes(0x08, 0),
                   [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              1004);
    EXPECT_EQ(ErrMsg(), W("Nie został wykonany raport dobowy za poprzedni dzień sprzedaży"));
}

TEST_F(MeraHost, NonFiscalPrintouts) {
    const FPrnConfig config = Serial(260);
    struct Case {
        int kind;
        const char* text;
        Script script;
        int error;
    };
    // Kind 5 is refused with no bytes sent. For kind 12, the text is split at ';' into fields that
    // go to numbered lines. The seventh field gives the date and the time, and the fourth gives
    // the amount as "PLN 25.00". A text without separators leaves those lines empty and the amount
    // at "PLN 0.00".
    const std::vector<Case> cases = {
        {0, "", Formatted("5021\n4112.50\n51\n"), 0},
        {1, "", Formatted("204012.50\n50\n"), 0},
        {4, "", Formatted("1010\n4012.50\n50\n"), 0},
        {8, "", Formatted("5450\n23PLN 12.50\nC3OPAK.ZWROTNE\nE5\n"), 0},
        {12, "to nie jest bon", Formatted("2320\n01\n11\n41\n81TELEKARTA Plus\n12\n13\n23PLN 0.00\n33\n53\n"), 0},
        {12, "GSM;a;b;25.00;d;e;2024-12-31 10:20:30;g;h",
         Formatted("2320\n012024-12-31\n1110:20:30\n41h\n81TELEKARTA Plus\n12e\n13g\n23PLN 25.00\n33d\n53\n"), 0},
        {5, "", {}, 999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        FPrnNoFiscRequest request = fprn_test::NoFisc(c.kind, 12.50);
        fprn_test::SetText(request.szText, c.text);
        EXPECT_EQ(Play(c.script, [&] { return api.FPrnPrintNoFisc(&config, &request); }), c.error);
    }
}

TEST_F(MeraHost, HeaderLinesAndConfigurationBit) {
    const FPrnConfig config = Serial(278);
    const std::string digits = "0123456789";
    FPrnPgmData data{};
    fprn_test::SetText(data.szLine[3], digits + digits + digits + digits + "ABCDE");
    fprn_test::SetText(data.szLine[4], "abc");
    const std::string zero(1, '\0');
    // Program 10 reads the header lines with '8' and writes them back with '.'. The 45 characters
    // of szLine[3] are cut to 40, and "abc" is padded to 40.
    EXPECT_EQ(Play({{Cmd('8'), kAck},
                    {zero, zero + zero + Blanks(40)},
                    {Cmd('.'), kAck},
                    {zero + digits + digits + digits + digits + zero + "\x01" + "abc" + Blanks(37) + "\x40" + "\x02" +
                         Blanks(40) + zero,
                     zero}},
                   [&] { return api.FPrnPgm(&config, 10, &data); }),
              0);
    struct Case {
        int on;
        std::string block;
        std::string written;  // empty: nothing written
    };
    // Program 11 reads a block with 0xDF. When bit 0x02 of its second byte differs from nValue5,
    // the block is written back through 0xDE with that bit set or cleared: 0x01 becomes 0x03, and
    // 0xFF becomes 0xFD. A block that is already right is not written.
    const std::vector<Case> cases = {
        {1, std::string("\x10\x01\x20"), std::string("\x10\x03\x20")},
        {0, std::string("\x10\xFF\x20"), std::string("\x10\xFD\x20")},
        {1, std::string("\x10\x02\x20"), ""},
        {0, std::string("\x10\x01\x20"), ""},
    };
    for (const Case& c : cases) {
        data.nValue5 = c.on;
        Script script = {{Cmd('\xDF'), kAck}, {zero, zero + c.block}};
        if (!c.written.empty()) script = script + Script{{Cmd('\xDE'), kAck}, {zero + c.written, zero}};
        EXPECT_EQ(Play(script, [&] { return api.FPrnPgm(&config, 11, &data); }), 0);
    }
}

// A status read takes the rates of 0xD1: the family is asked once.
TEST_F(MeraHost, StatusReadWithTheMeraRates) {
    const FPrnConfig config = Serial(274);
    // The status read asks the family once. 0xD1 then takes the place of the second version query
    // and 0xD0, and nStatus1 reports the family, 17.
    const Script script = {{Cmd('\xFF'), kAck + "\x11"},
                           {Cmd('q'), kAck + "ABC12345678"},
                           {Cmd('5'), kAck + std::string("\x02\x04\x01\x02\x03\x01\x02\x03\x05\x09", 10)},
                           {Cmd('f'), kAck + "\x2C\x01"},
                           VatOfMera()[0],
                           {Cmd('['), Status(0x11)},
                           {Cmd('T'), Status(0x04)},
                           {Cmd('U'), Status(0x08)},
                           {Cmd('V'), Status(0x80)}};
    EXPECT_EQ(Play(script, [&] { return api.FPrnReadStatus(&config, &OnStatus); }), 0);
    EXPECT_EQ(g_status.nStatus1, 17);
    EXPECT_EQ(std::vector<double>(g_rates.dRate, g_rates.dRate + 8),
              (std::vector<double>{23, 8, 5, 0, -3, -3, -1, -3}));
    // A refused 0xD1 is a failure with no status read after it.
    EXPECT_EQ(Play({{Cmd('\xD1'), kNak}}, [&] { return api.FPrnReadVAT(&config, &OnVat); }), 999999);
}

TEST_F(MeraHost, TcpPrinterThatClosesMidReceipt) {
    const FPrnConfig config = Tcp(274);
    FPrnBillHeader header{};
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    ASSERT_EQ(PlayTcp(VatOfMera() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                          MeraLine(' ', "Chleb razowy", 1, "", 100, 1, 100),
                      [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }),
              0);
    // The printer's side closes the connection between the opening and the end.
    tcp.CloseConnection();
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[2] = 1.00;
    FPrnBillFooter footer{};
    // The printer's side ends the connection; what the socket sees first (its end, an error of the
    // receive, the reset, or a send on the closed connection) names the failure, always in the words
    // of the TCP link.
    const int error = Finish(api.FPrnEndBill(&config, &totals, &footer));
    // Any of four failures is accepted, since the socket may report any of them first. The message
    // must match the code, and the same text must reach the host exactly once as a device-error
    // notice.
    const std::map<int, std::string> texts = {{LINK_CONNECTION_LOST, W("Błąd obsługi połączenia: utrata połączenia")},
                                              {LINK_BAD_PARAMETER, W("Błąd obsługi połączenia: niewłaściwy parametr")},
                                              {10054, "The virtual circuit was reset by the remote side."},
                                              {10058,
                                               "The socket has been shut down; it is not possible to call "
                                               "Receive on a socket after ShutDown has been invoked with "
                                               "nHow set to 0 or 2."}};
    ASSERT_TRUE(texts.count(error)) << error;
    EXPECT_EQ(ErrMsg(), texts.at(error));
    EXPECT_THAT(Texts(FPRN_PROGRESS_DEVICE_ERROR), ElementsAre(ErrMsg()));
}

TEST_F(MeraHost, TcpWithoutAnAddressDoesNotStart) {
    // With nPort at 0 the TCP configuration has no address. The read fails with 999999 whether or
    // not it started, and neither peer receives a byte.
    FPrnConfig config = Tcp(278);
    config.nPort = 0;
    const int started = api.FPrnReadVAT(&config, &OnVat);
    if (started == 1) Finish(started);
    EXPECT_EQ(api.FPrnError(), 999999);
    EXPECT_TRUE(tcp.Received().empty());
    EXPECT_TRUE(peer.Received().empty());
}

// ---- the Mera printers against the simulated printer ----

// A receipt on a model-3 printer as the printer reads it: a percent discount, a packaging return,
// the tax number taken by 'K', then the end with the transfer and cash payment lines.
TEST_F(ElzabSimHost, MeraReceiptAsThePrinterReadsIt) {
    Start(3);
    const FPrnConfig config = SimConfig(260);
    FPrnBillHeader header{};
    header.nHeaderKind = 2;
    fprn_test::SetText(header.szBuyer[1], "1234567890");
    FPrnItem lines[2] = {Sale("Chleb razowy", 23.0, 10.00, 2), Packaging("Butelka", -0.50, 0)};
    lines[0].nKind = FPRN_LINE_DISCOUNT_PERCENT;
    lines[0].dDiscount = 10.0;
    lines[0].dDiscValue = 18.00;
    // SimJob(0) does not wait for frames; the checks read the simulator's receipt instead. With
    // 18.00 due, the transfer takes 10.00 from dAmount[3] and cash 8.00 from dAmount[2]. Both
    // footer lines become payments, so the footer is empty.
    ASSERT_EQ(SimJob(0, [&] { return api.FPrnOpenBill(&config, lines, 2, &header); }), 0)
        << ErrMsg() << Describe(sim->Frames());
    FPrnBillTotals totals{};
    totals.dAmount[0] = 18.00;  // the printer counts packaging apart from the lines
    totals.dAmount[2] = 8.00;
    totals.dAmount[3] = 10.00;
    fprn_test::SetText(totals.szPaymentName, "przelew");
    FPrnBillFooter footer = Footer({"Przelew", W("Gotówka")});
    footer.nLineCode[0] = '2';
    footer.nLineCode[1] = ':';
    ASSERT_EQ(SimJob(0, [&] { return api.FPrnEndBill(&config, &totals, &footer); }), 0)
        << ErrMsg() << Describe(sim->Frames());
    for (const sim::ElzabFrame& f : sim->Frames()) {
        EXPECT_TRUE(f.accepted) << sim::DescribeFrame(f);
    }
    const sim::ElzabReceipt receipt = sim->LastReceipt();
    EXPECT_EQ(receipt.end, sim::ElzabReceipt::End::Closed);
    EXPECT_EQ(receipt.total, std::optional<std::int64_t>(1800));
    EXPECT_EQ(receipt.packaging.size(), 1u);
    EXPECT_EQ(receipt.receiptNip, "1234567890" + Blanks(32));
    EXPECT_EQ(receipt.discounts.size(), 1u);
    EXPECT_EQ(receipt.payments.size(), 2u);
    EXPECT_TRUE(receipt.footer.empty());
}

// An invoice on a model-8 printer over TCP as the printer reads it: 'J', the 'L' block, 'O', a line
// with its description, and the invoice text at the end.
TEST_F(ElzabSimHost, MeraInvoiceOverTcp) {
    sim = std::make_unique<sim::ElzabSimulator>(8, 17);
    std::string why;
    ASSERT_TRUE(sim->StartOnTcp(why)) << why;
    FPrnConfig config = SimConfig(278);
    config.nConnection = FPRN_CONNECTION_TCP;
    config.nPort = 0x7F000001;
    config.nTcpPort = sim->TcpPort();
    config.nOptions = FPRN_OPTION_DESCRIPTIONS;
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    header.nHeaderFlags = 0x400 | 0x800;
    fprn_test::SetText(header.szBuyer[0], "FV 1/2024");
    fprn_test::SetText(header.szBuyer[1], "5261040828");
    fprn_test::SetText(header.szBuyer[2], "Hurtownia Spozywcza Jan Kowalski i Wspolnicy Spolka Jawna");
    fprn_test::SetText(header.szBuyer[3], "ul. Polna 1, 81-300 Gdynia");
    fprn_test::SetText(header.szBuyer[4], "2024-12-31  przelew 14 dni");
    fprn_test::SetText(header.szLine[6], "Zamowienie 77");
    fprn_test::SetText(header.szText, "Zaplata przelewem w terminie 14 dni od daty wystawienia faktury");
    FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
    fprn_test::SetText(line.szDescription, "razowy, na zakwasie");
    ASSERT_EQ(SimJob(0, [&] { return api.FPrnOpenBill(&config, &line, 1, &header); }), 0)
        << ErrMsg() << Describe(sim->Frames());
    FPrnBillTotals totals{};
    totals.dAmount[0] = totals.dAmount[2] = 1.00;
    FPrnBillFooter footer{};
    ASSERT_EQ(SimJob(0, [&] { return api.FPrnEndBill(&config, &totals, &footer); }), 0)
        << ErrMsg() << Describe(sim->Frames());
    for (const sim::ElzabFrame& f : sim->Frames()) {
        EXPECT_TRUE(f.accepted) << sim::DescribeFrame(f);
    }
    const sim::ElzabReceipt receipt = sim->LastReceipt();
    EXPECT_TRUE(receipt.invoice);
    EXPECT_EQ(receipt.end, sim::ElzabReceipt::End::Closed);
    EXPECT_EQ(receipt.invoiceFlag, 1);
    EXPECT_EQ(receipt.buyerNip, "5261040828   ");
    // These are the buyer lines as the simulator splits the 'L' block. The invoice text comes back
    // as two footer lines.
    EXPECT_THAT(receipt.buyerLines, ElementsAre("Hurtownia Spozywcza Jan Kowalski i", "Wspolnicy Spolka Jawna",
                                                "ul. Polna 1, 81-300 Gdynia", " ", " ", "", "Zamowienie 77",
                                                "2024-12-31", "przelew 14 dni"));
    std::vector<std::string> footerTexts;
    for (const auto& f : receipt.footer) footerTexts.push_back(f.text);
    EXPECT_EQ(footerTexts.size(), 2u);
}

// Every Mera type against the simulated printer, over the serial line and, for the types that serve
// TCP, over loopback TCP: a receipt of two lines, the first discounted, then an invoice. Each command
// must reach the printer byte for byte as the driver means it, and the printer must accept it.
TEST_F(ElzabSimHost, EveryMeraTypePrintsAReceiptAndAnInvoice) {
    struct Case {
        int type;
        int model;
        bool tcp;
    };
    const Case cases[] = {{259, 3, false}, {260, 3, false}, {272, 5, false}, {273, 5, false}, {274, 6, false},
                          {278, 8, false}, {283, 8, false}, {274, 6, true},  {278, 8, true},  {283, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.tcp ? " over TCP" : " over the serial line"));
        const bool networked = c.model == 8;
        FPrnConfig config = SimConfig(c.type);
        // A TCP case builds its simulator directly, with the same fixed clock Start sets. A serial
        // case goes through Start.
        if (c.tcp) {
            sim = std::make_unique<sim::ElzabSimulator>(c.model, 17);
            sim->SetClock({2024, 12, 31, 23, 59});
            std::string why;
            ASSERT_TRUE(sim->StartOnTcp(why)) << why;
            config.nConnection = FPRN_CONNECTION_TCP;
            config.nPort = 0x7F000001;
            config.nTcpPort = sim->TcpPort();
        } else {
            Start(c.model);
        }
        // The cursor starts at 0 for each new simulator, and ReceivedSince moves it on after each
        // job, so each comparison covers one job.
        std::uint64_t cursor = 0;

        // The receipt.
        FPrnBillHeader receiptHeader{};
        FPrnItem lines[2] = {Sale("Chleb razowy", 23.0, 10.00, 2), Sale("Maslo extra", 8.0, 5.00)};
        lines[0].nKind = FPRN_LINE_DISCOUNT_PERCENT;
        lines[0].dDiscount = 10.0;
        lines[0].dDiscPrice = 9.00;
        lines[0].dDiscValue = 18.00;
        const Script receiptOpen = VatOfMera() + StatusBytes(0, 0) + Script{{Cmd('!'), kAck}} +
                                   MeraLine(' ', "Chleb razowy", 2, "", 1000, 1, 2000) +
                                   MeraDiscount('R', "Chleb razowy", 1, 200, "procentowy 10.00 %") +
                                   MeraLine(' ', "Maslo extra", 1, "", 500, 2, 500) + Script{{Cmd('\x80'), ""}};
        ASSERT_EQ(SimJob(CommandsIn(receiptOpen), [&] { return api.FPrnOpenBill(&config, lines, 2, &receiptHeader); }),
                  0)
            << ErrMsg() << Describe(sim->Frames());
        EXPECT_EQ(ReceivedSince(cursor), elzab_test::Sent(receiptOpen));
        FPrnBillTotals receiptTotals{};
        receiptTotals.dAmount[0] = receiptTotals.dAmount[2] = 23.00;
        FPrnBillFooter noFooter{};
        const Script receiptEnd = {{Cmd('\x07') + Le(2300, 4), ""}, {Cmd('$'), kAck}};
        ASSERT_EQ(SimJob(CommandsIn(receiptEnd), [&] { return api.FPrnEndBill(&config, &receiptTotals, &noFooter); }),
                  0)
            << ErrMsg() << Describe(sim->Frames());
        EXPECT_EQ(ReceivedSince(cursor), elzab_test::Sent(receiptEnd));
        const sim::ElzabReceipt receipt = sim->LastReceipt();
        EXPECT_FALSE(receipt.invoice);
        EXPECT_EQ(receipt.end, sim::ElzabReceipt::End::Closed);
        EXPECT_EQ(receipt.lines.size(), 2u);
        EXPECT_EQ(receipt.discounts.size(), 1u);
        // 2 × 10.00 − 2.00 + 5.00 = 23.00, the 2300 sent with 0x07.
        EXPECT_EQ(receipt.total, std::optional<std::int64_t>(2300));

        // The invoice: 'J' and 'L' with the invoice text at the end on the networked model, 'M' and
        // 'N' on the others.
        FPrnBillHeader invoiceHeader = NetworkInvoice();
        Script invoiceOpen = InvoiceOpening();
        Script invoiceEnd = Script{{Cmd('\x07') + Le(100, 4), ""}} +
                            FooterLine('F', "Zaplata przelewem w terminie 14 dni od", 42) +
                            FooterLine('F', "daty wystawienia faktury", 42) + Script{{Cmd('$'), kAck}};
        // Models other than 8 get a header without the second flag bit and with no invoice text,
        // opened with 'M' and 'N'. Their end is just the total and '$'.
        if (!networked) {
            invoiceHeader = FPrnBillHeader{};
            invoiceHeader.nHeaderKind = 1;
            invoiceHeader.nHeaderFlags = 0x400;
            fprn_test::SetText(invoiceHeader.szBuyer[0], "FV 2/2024");
            fprn_test::SetText(invoiceHeader.szBuyer[1], "5261040828");
            fprn_test::SetText(invoiceHeader.szBuyer[2], "Firma ABC");
            fprn_test::SetText(invoiceHeader.szBuyer[3], "ul. Polna 1");
            invoiceOpen =
                VatOfMera() + StatusBytes(0, 0) +
                Script{{Cmd('M'), kAck},
                       {"FV 2/2024" + Blanks(11), std::string(1, '\0')},
                       {Cmd('N') + "Firma ABC" + Blanks(111) + "ul. Polna 1" + Blanks(109), std::string(1, '\0')}};
            invoiceEnd = {{Cmd('\x07') + Le(100, 4), ""}, {Cmd('$'), kAck}};
        }
        // Both variants end the opening with the tax number in 'O' and one line of 100.
        invoiceOpen = invoiceOpen + Script{{Cmd('O') + "5261040828   ", std::string(1, '\0')}} +
                      MeraLine(' ', "Chleb razowy", 1, "", 100, 1, 100);
        FPrnItem line = Sale("Chleb razowy", 23.0, 1.00);
        ASSERT_EQ(SimJob(CommandsIn(invoiceOpen), [&] { return api.FPrnOpenBill(&config, &line, 1, &invoiceHeader); }),
                  0)
            << ErrMsg() << Describe(sim->Frames());
        EXPECT_EQ(ReceivedSince(cursor), elzab_test::Sent(invoiceOpen));
        FPrnBillTotals invoiceTotals{};
        invoiceTotals.dAmount[0] = invoiceTotals.dAmount[2] = 1.00;
        ASSERT_EQ(SimJob(CommandsIn(invoiceEnd), [&] { return api.FPrnEndBill(&config, &invoiceTotals, &noFooter); }),
                  0)
            << ErrMsg() << Describe(sim->Frames());
        EXPECT_EQ(ReceivedSince(cursor), elzab_test::Sent(invoiceEnd));
        const sim::ElzabReceipt invoice = sim->LastReceipt();
        EXPECT_TRUE(invoice.invoice);
        EXPECT_EQ(invoice.end, sim::ElzabReceipt::End::Closed);
        EXPECT_EQ(invoice.total, std::optional<std::int64_t>(100));
        EXPECT_EQ(invoice.buyerNip, "5261040828   ");

        for (const sim::ElzabFrame& f : sim->Frames()) {
            EXPECT_TRUE(f.accepted) << sim::DescribeFrame(f);
        }
        // The simulator is fresh for each case, so it has closed exactly the receipt and the
        // invoice.
        EXPECT_EQ(sim->ReceiptsClosed(), 2);
        Reload();
    }
}

}  // namespace
