// The newer Posnet command set (CPosnetTh2001), byte for byte, against a hand-scripted printer on a
// pseudo-terminal: the payment-form numbers, the rate markers of each model group, the "$w"
// parameters of each model, the closes, invoices, tax numbers, packaging and description lines,
// and the status reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/ui.h"
#include "printers/posnet-thermal/posnet_th2001.h"
#include "printers/posnet-thermal/pth_fprn.h"
#include "tests/support/fprn_builders.h"
#include "tests/printers/posnet_test_support.h"

using namespace dl::literals;
using namespace posnet_test;
using namespace fprn_test;

namespace {

// Checks the newer Posnet command set (CPosnetTh2001) and the CPTH_FPRN driver above it byte for
// byte against a scripted printer on a pseudo-terminal, port kCom. The PosnetTh2001 fixture drives
// the protocol object directly: a test picks a model, calls one command and compares the recorded
// frame bodies. The PthDriver fixture opens the driver for a printer type and queues the replies
// that the opening's mode command and rate read consume. It then reduces each frame to its
// parameters and mnemonic, which checks a whole command order at once. Pauses cost no time, but
// their total is kept so close timing can still be checked.
constexpr int kCom = 7;

// Copies the view into an owned std::string, so the code-page literals can be stored in the case
// tables and joined with +.
std::string W(std::string_view s) { return std::string(s); }
// Builds a reply as the scripted printer returns it: ESC 'P', the body, ESC '\', with no check
// characters added.
std::string Reply(const std::string& body) { return "\x1bP" + body + "\x1b\\"; }

class PosnetTh2001 : public ScriptedProtocolTest<CPosnetTh2001> {
protected:
    PosnetTh2001() : ScriptedProtocolTest(kCom) {}

    ScopedInstantPauses pauses;  // the closes' pauses pass at once and are added up

    // The frame bodies received, without ESC 'P', check and ESC '\'.
    std::vector<std::string> Bodies() const {
        // Only the two leading and two trailing bytes are cut, so each body still ends with its
        // two check characters; callers drop them with substr(0, size - 2). For example, the frame
        // ESC P "0;23;0$w" + check + ESC '\' is 14 long, and substr(2, 10) gives "0;23;0$w" plus
        // the check.
        std::vector<std::string> out;
        for (const std::string& frame : printer.Frames()) {
            std::string body = frame.substr(2, frame.size() - 4);
            out.push_back(body);
        }
        return out;
    }
    // The last frame's body with its check removed (every frame checked here carries one).
    std::string LastBody() const {
        const std::string frame = printer.LastFrame();
        // A frame under six characters cannot hold prefix, check and terminator, so it is returned
        // unchanged; substr from position 2 would throw on a frame shorter than two characters.
        if (frame.size() < 6) return frame;
        // Two bytes off the front (ESC 'P') and six off the length: the two-character check and
        // ESC '\' at the end.
        return frame.substr(2, frame.size() - 6);
    }
};

// Lines fill szLine in the order given and each one, including an empty string, raises nLineCount,
// so {"", "x"} gives a count of 2.
PosnetCloseFooter FooterWith(std::initializer_list<const char*> lines) {
    PosnetCloseFooter footer{};
    for (const char* line : lines) std::strcpy(footer.szLine[footer.nLineCount++], line);
    return footer;
}

// ---- payment forms ----

TEST(PosnetTh2001Forms, NumberByName) {
    // Matching ignores case, Polish capitals included. Names that match no known word give 4 when
    // they are three or more characters long ("abc"), and 0 when shorter or empty ("ab", "").
    const std::pair<std::string, int> cases[] = {
        {W("gotówka"_w1250), 0},
        {W("GOTÓWKA"_w1250), 0},
        {"karta Visa", 1},
        {W("Karta płatnicza"_w1250), 1},
        {"czek", 2},
        {"Czek bankowy", 2},
        {"Bonus", 3},
        {"bon", 3},
        {"barter", 4},
        {"inna forma", 4},
        {W("PRZEDPŁATA"_w1250), 4},
        {W("sprzedaż ratalna"_w1250), 5},
        {"kredyt kupiecki", 5},
        {"przelew", 6},
        {"Przelew bankowy", 6},
        {"VOUCHER", 7},
        {"ab", 0},
        {"abc", 4},
        {"", 0},
    };
    // The name is streamed on failure so the case can be found in the table.
    for (const auto& [name, number] : cases) EXPECT_EQ(CPosnetTh2001::PaymentFormNumber(Chr(name)), number) << name;
}

TEST(PosnetTh2001Forms, LowerCaseCoversThePolishCapitals) {
    // Each of the nine Polish capitals maps to its small letter, the space passes through
    // unchanged and A-Z are lowered as usual.
    EXPECT_EQ(Text(CPosnetTh2001::LowerCase(Chr(W("ĄĆĘŁŃÓŚŹŻ AZ"_w1250)))), W("ąćęłńóśźż az"_w1250));
}

// ---- the rates of the status reply, by marker group ----

TEST_F(PosnetTh2001, ParseRatesByMarkerGroup) {
    struct Case {
        int model;
        std::string text;
        int result;
        // Eight slots are compared even when fewer rates are parsed, so the slots the parse leaves
        // alone must stay at -9.
        std::vector<double> rates;  // the first eight after the call (preset -9)
    };
    // In the expected rates, -3 marks an unused rate and -1 an exempt one. Take model 10 with
    // "99.99/98.99/…": 99.99 becomes -3 and 98.99 becomes -1. On model 8 the same 99.99 stays a
    // plain rate, because only 101 and 100 are markers there.
    const Case cases[] = {
        // Models 10, 11, 17, 19-22: 99.99 and 101 unused, 98.99 and 100 exempt.
        {10, "99.99/98.99/7/1/2/3", 1, {-3, -1, -9, -9, -9, -9, -9, -9}},
        {17, "98.99/8/5/x/1/2/", 1, {-1, 8, -9, -9, -9, -9, -9, -9}},
        {21, "101/100/23/x/1/2/3/4/", 1, {-3, -1, 23, -9, -9, -9, -9, -9}},
        // Models 8, 13, 14, 16, 18, 23: only 101 and 100 are markers.
        {8, "99.99/100/x/1/2/3/", 1, {99.99, -1, -9, -9, -9, -9, -9, -9}},
        {16, "101/98.99/x/1/2/3/", 1, {-3, 98.99, -9, -9, -9, -9, -9, -9}},
        // Seven rates on 18 and 23: a 0 in slot 7 is the exempt slot.
        {18, "23/8/5/0/101/101/0/x/1/2/3/4/5/6/7/8/", 1, {23, 8, 5, 0, -3, -3, -1, -9}},
        {13, "23/8/5/0/101/101/0/x/1/2/3/4/5/6/7/8/", 1, {23, 8, 5, 0, -3, -3, 0, -9}},
        // An empty field is a rate of 0.
        {20, "/x/1/2/", 1, {0, -9, -9, -9, -9, -9, -9, -9}},
        // Models 9 and 15: one rate fewer, values kept, the last three slots fixed.
        {9, "23/101/x/1/2/3/", 1, {23, -9, -9, -9, -1, 0, -3, -9}},
        {15, "99.99/x/1/2/3/4/", 1, {99.99, -9, -9, -9, -1, 0, -3, -9}},
        // Too few fields, too many rates.
        {8, "23/8/5", 0, {-9, -9, -9, -9, -9, -9, -9, -9}},
        {8, std::string(21, '/'), 0, {-9, -9, -9, -9, -9, -9, -9, -9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.text);
        // The model goes straight into m_nModel, which ParseRates reads to choose the marker
        // group; no frame is involved.
        posnet.m_nModel = c.model;
        double rates[8];
        // Every slot starts at -9, so a slot the parse does not write still shows -9 and can be
        // told apart from a parsed 0.
        for (double& r : rates) r = -9;
        CChrArr text = Chr(c.text);
        EXPECT_EQ(posnet.ParseRates(text, rates), c.result);
        for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(rates[i], c.rates[static_cast<std::size_t>(i)]) << i;
    }
}

TEST(PosnetTh2001Values, CountLikeTheOlderRates) {
    const struct {
        std::string text;
        int result;
        int read;
    } cases[] = {{"1/2/x", 1, 1}, {"1/2/3/4/5/6/7/8/9/x", 1, 8}, {"1/x", 0, 0}, {"1/2/3/4/5/6/7/8/9/10/x", 0, 0}};
    for (const auto& c : cases) {
        // Zeroed so that a case returning 0 leaves nothing uninitialised to compare.
        double values[8]{};
        CChrArr text = Chr(c.text);
        EXPECT_EQ(CPosnetTh2001::ParseValues(text, values), c.result) << c.text;
        for (int i = 0; i < c.read; ++i) EXPECT_DOUBLE_EQ(values[i], i + 1) << c.text;
    }
}

// ---- "$w" printouts ----

TEST_F(PosnetTh2001, PrintoutParametersByModel) {
    const struct {
        int model;
        int n;
        int code;
        const char* parameters;  // nullptr: refused without sending
    } cases[] = {
        {20, 23, 0, "23;0;0"},     {20, 23, 6, "23;6;0"},   {14, 42, 5, "42;5;0"}, {16, 42, 25, "42;25"},
        {16, 42, 254, "42;254;1"}, {16, 42, 255, "42;255"}, {20, 23, 10, nullptr}, {20, 5, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + std::to_string(c.code));
        Model(c.model);
        const int result = posnet.PrintoutLine(c.n, c.code, Chr("x\r"));
        // A refused line returns 0, sets POSNET_BAD_ARGUMENT and puts nothing on the line.
        if (!c.parameters) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(posnet.m_nError, POSNET_BAD_ARGUMENT);
            EXPECT_TRUE(printer.Frames().empty());
            continue;
        }
        EXPECT_EQ(result, 1);
        // The text "x\r" follows "$w" exactly as passed, with no padding.
        EXPECT_EQ(LastBody(), std::string(c.parameters) + "$wx\r");
    }
    const struct {
        int model;
        const char* body;
    } closes[] = {{20, "1;23;0$w"}, {14, "1;23;0;0$w"}, {16, "1;23;0;0$w"}};
    for (const auto& c : closes) {
        Model(c.model);
        EXPECT_EQ(posnet.ClosePrintout(23), 1);
        EXPECT_EQ(LastBody(), c.body) << c.model;
    }
}

TEST_F(PosnetTh2001, VoucherLayoutsByModel) {
    FPrnGsmVoucher voucher{};
    // The network name carries a Polish letter, so the recoded byte in the expected bodies shows
    // the code-page conversion.
    std::strcpy(voucher.szField2, "Sieć"_w1250.c_str());
    std::strcpy(voucher.szField8, "12345");
    std::strcpy(voucher.szField5, "KOD");
    std::strcpy(voucher.szField7, "Instrukcja");
    std::strcpy(voucher.szField4, "2025");
    voucher.dAmount = 25;
    voucher.nCopyNumber = 1;
    const struct {
        int model;
        std::vector<std::string> bodies;
    } cases[] = {
        {16,
         {"0;23;0$w", "23;0$w   1\rSie\x8d             \r", "23;1$w12345          \r", "23;2$wKOD                \r",
          "23;3$wTELEKARTA Plus" + std::string(24, ' ') + "\r", "23;6$w25.00" + std::string(17, ' ') + "\r",
          "23;13$wInstrukcja\r", "23;14$w2025      \r", "1;23;0;0$w"}},
        {20,
         {"0;23;0$w", "23;0;0$w  1\rSie\x8d   \r", "23;1;0$w12345          \r", "23;2;0$wKOD                \r",
          "23;3;0$w" + std::string(33, ' ') + "\r", "23;4;0$w" + std::string(9, ' ') + "\r", "23;5;0$w\r",
          "23;6;0$w25.00\r", "23;7;0$w\r", "23;8;0$w\r", "23;9;0$w\r", "1;23;0$w"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Model(c.model);
        EXPECT_EQ(posnet.PrintVoucher(voucher), 1);
        std::vector<std::string> bodies;
        // Cuts the two check characters so the table can hold bare bodies.
        for (const std::string& b : Bodies()) bodies.push_back(b.substr(0, b.size() - 2));  // the checks
        EXPECT_EQ(bodies, c.bodies);
    }
    // Model 14: printout 42, lines of 24 and the long text in two halves.
    Model(14);
    // An 86-character long text; on model 14 the fourth line frame carries its first 43
    // characters, one half.
    std::memset(voucher.szLongText, 'L', 86);
    EXPECT_EQ(posnet.PrintVoucher(voucher), 1);
    const auto bodies = Bodies();
    // Model 14 also sends nine frames, but on printout 42 instead of 23.
    ASSERT_EQ(bodies.size(), 9u);
    // 52 = 8 characters of "42;3;0$w" + 43 letters + "\r".
    EXPECT_EQ(bodies[4].substr(0, 52), "42;3;0$w" + std::string(43, 'L') + "\r");
    EXPECT_EQ(bodies[8].substr(0, 10), "1;42;0;0$w");
}

// ---- closes ----

TEST_F(PosnetTh2001, CloseWithFormsSendsOnlyTheFormsUsed) {
    Model(20);
    PosnetCloseTotals totals{};
    totals.dTotal = 10;
    totals.dPayment2 = 10;
    PosnetCloseFooter footer = FooterWith({"", "Dziękujemy"_w1250.c_str()});
    // The form name is printed after the footer line; the amounts list starts with the 10.00 total
    // and carries the same 10.00 again in the fifth place.
    std::strcpy(footer.szFormName[1], "Karta");
    EXPECT_EQ(posnet.CloseWithForms(totals, footer), 1);
    // One footer line sent (the empty first one is not counted), one form: number 2.
    EXPECT_EQ(LastBody(), W("1;0;0;0;0;0;0;0;1;0;0;2;0$y\r\r\rDzi\x91kujemy\rKarta\r10.00/0.00/0.00/0.00/10.00/0.00/"));
}

TEST_F(PosnetTh2001, CloseWithFormsNamedFormByModel) {
    PosnetCloseTotals totals{};
    totals.dTotal = 5;
    totals.dNamedPayment = 5;
    PosnetCloseFooter footer{};
    std::strcpy(footer.szPaymentName, "przelew bankowy zagraniczny");
    const struct {
        int model;
        std::string name;
        // The pause total each model spends inside the close: 3000 ms on 20 and 14, 1000 ms on 16.
        unsigned pausedMs;
    } cases[] = {{20,
                  W("p\x92"
                    "at:przelew bankowy zagraniczny"),
                  3000},
                 {14, "przelew bankowy", 3000},
                 {16,
                  W("p\x92"
                    "at:przelew bankowy zagraniczny"),
                  1000}};
    for (const auto& c : cases) {
        Model(c.model);
        // Cleared for each case, so PausedMs holds one close's pauses and not the running total.
        pauses.ResetPaused();
        EXPECT_EQ(posnet.CloseWithForms(totals, footer), 1);
        // The name is found as the line after the three empty footer slots and just before the
        // first amount, "5.00/".
        EXPECT_NE(LastBody().find("\r\r\r" + c.name + "\r5.00/"), std::string::npos) << c.model << LastBody();
        EXPECT_EQ(pauses.PausedMs(), c.pausedMs) << c.model;
    }
}

TEST_F(PosnetTh2001, CloseRefusals) {
    Model(20);
    PosnetCloseTotals totals{};
    // Kind 1 is refused with POSNET_BAD_ARGUMENT; kind 2 passes that check but a 100 percent
    // discount is then refused with POSNET_BAD_DISCOUNT.
    totals.nKind = 1;
    const PosnetCloseFooter footer{};
    EXPECT_EQ(posnet.CloseWithForms(totals, footer), 0);
    EXPECT_EQ(posnet.m_nError, POSNET_BAD_ARGUMENT);
    totals.nKind = 2;
    totals.dDiscountPercent = 100;
    EXPECT_EQ(posnet.CloseWithForms(totals, footer), 0);
    EXPECT_EQ(posnet.m_nError, POSNET_BAD_DISCOUNT);
    // Both refusals happen before anything is sent.
    EXPECT_TRUE(printer.Frames().empty());
}

TEST_F(PosnetTh2001, DeferredTaxNumberGoesOnTheNextCloseOnly) {
    Model(23);
    // On model 23 the number is only stored: the call returns 1 with no frame.
    EXPECT_EQ(posnet.PrintTaxNumber(Chr("1234567890")), 1);
    EXPECT_TRUE(printer.Frames().empty());
    PosnetCloseTotals totals{};
    totals.dTotal = 1;
    totals.dPaid = 1;
    const PosnetCloseFooter footer{};
    EXPECT_EQ(posnet.CloseWithForms(totals, footer), 1);
    // 41 = 26 characters of the twelve-field parameter line with "$y\r" + 15 of
    // "NIP:1234567890\r", so the number fills the first footer slot.
    EXPECT_EQ(LastBody().substr(0, 41), "0;0;0;0;0;0;0;0;0;0;1;0$y\rNIP:1234567890\r");
    EXPECT_EQ(posnet.CloseWithForms(totals, footer), 1);
    // 28 = the same 26 + "\r\r": the second close finds the first slot empty, so the stored number
    // served one close only.
    EXPECT_EQ(LastBody().substr(0, 28), "0;0;0;0;0;0;0;0;0;0;1;0$y\r\r\r");
}

TEST_F(PosnetTh2001, CloseWithPaymentsCashAndForms) {
    Model(16);
    FPrnPayment payments[3]{};
    std::strcpy(payments[0].szDesc, "GOTÓWKA"_w1250.c_str());
    payments[0].dAmount = 20;
    std::strcpy(payments[1].szDesc, "karta Visa");
    payments[1].dAmount = 15;
    std::strcpy(payments[2].szDesc, "przelew");
    payments[2].dAmount = 5;
    PosnetCloseTotals totals{};
    totals.dTotal = 40;
    const PosnetCloseFooter footer{};
    // Cash is taken out of the list. The two other forms are counted (the 2) and numbered by name,
    // 1 for the card and 6 for the transfer. "karta " is dropped from the printed name.
    EXPECT_EQ(posnet.CloseWithPayments(totals, footer, payments, 3), 1);
    // The cash amount is written back into the caller's totals.
    EXPECT_DOUBLE_EQ(totals.dPaid, 20);
    EXPECT_EQ(LastBody(), "0;0;0;0;0;0;0;0;2;0;1;1;6;0$y\r\r\rVisa\rprzelew\r40.00/40.00/0.00/20.00/15.00/5.00/0.00/");
}

// ---- invoices ----

TEST_F(PosnetTh2001, InvoiceOpeningByModel) {
    // m and l end up joined by "\n" after the "#Firma#" marker; h, the postal code and city line,
    // is sent as the third line.
    CChrArr m = Chr("ul. Długa 1"_w1250.c_str()), l = Chr("Piętro 2"_w1250.c_str()), h = Chr("00-001 Warszawa");
    Model(23);
    // Model 23 refuses the invoice opening with 0 and sends nothing.
    EXPECT_EQ(posnet.BeginInvoice(Chr("Firma"), Chr("1234567890"), m, l, h, Chr("Warszawa"), Chr("00-001"), CChrArr(),
                                  CChrArr(), 0, 0),
              0);
    EXPECT_TRUE(printer.Frames().empty());

    Model(20);
    EXPECT_EQ(posnet.BeginInvoice(Chr("Firma"), Chr("1234567890"), m, l, h, Chr("Warszawa"), Chr("00-001"),
                                  Chr("tekst 1"), Chr("tekst 2"), 1, 1),
              1);
    EXPECT_EQ(LastBody(), W("1;0;1;0;0;0;0;0;0;0$hFirma\r \r00-001 Warszawa\r \r1234567890\r00-001\rWarszawa\r"
                            "tekst 1\rtekst 2\r#Firma#\rul. D\x92uga 1\nPi\x91tro 2\r"));
    // Set because texts were given, so CloseInvoice repeats "tekst 1" and "tekst 2" in its own
    // frame.
    EXPECT_TRUE(posnet.m_bInvoiceTexts);
    EXPECT_EQ(posnet.CloseInvoice(10, 20, Chr("a"), CChrArr(), CChrArr()), 1);
    // The amounts come out in reverse order: the second argument, 20, first, then the first
    // argument, 10.
    EXPECT_EQ(LastBody(), "1;00;3;0;0;1;0;1;1$e   \ra\r\r\r\rtekst 1\rtekst 2\r20.00/10.00/0.00/");
}

// ---- packaging ----

TEST_F(PosnetTh2001, PackagingFrames) {
    Model(13);
    const struct {
        std::function<int()> call;
        std::string body;
    } cases[] = {
        {[&] { return posnet.PackagingIssueLine(7, 2.0, 0.5); }, "6$d0.50/0007\r2\r"},
        {[&] { return posnet.PackagingReturnLine(7, 0.25, 0.5); }, "10$d0.50/0007\r0.25\r"},
        {[&] { return posnet.PackagingIssueLine(7, -3, 0.5); }, "7$d0.50/0007\r3\r"},
        {[&] { return posnet.PackagingReturnLine(7, -1.5, 0.5); }, "11$d0.50/0007\r1.5\r"},
        {[&] { return posnet.PackagingIssueLine(0, 2, 0.5); }, "6$d0.50/"},
        {[&] { return posnet.PackagingRefund(1.2); }, "10$d1.20/"},
    };
    for (const auto& c : cases) {
        // Cleared so LastFrame is this call's only frame.
        printer.Clear();
        EXPECT_EQ(c.call(), 1);
        const std::string frame = printer.LastFrame();
        // Model 13 checks only "$d" "6" exactly.
        EXPECT_TRUE(frame == Framed(c.body, false) || frame == Framed(c.body)) << c.body;
    }
}

// ---- sale line with a description ----

TEST_F(PosnetTh2001, DescriptionLines) {
    // Seventy characters, longer than any model's limit: model 19 keeps 60 and model 21 keeps 40.
    const std::string longName(70, 'N');
    const struct {
        int model;
        std::string name;
        std::string description;
        int kind;
        std::string body;
    } cases[] = {
        {19, "Chleb", "razowy\tkrojony", 0, "001;0;0;1$lChleb\r1. szt\rA/2.00/2.00/razowy krojony\r"},
        {19, "Chleb", "", 0, "001;0;0;0$lChleb\r1. szt\rA/2.00/2.00/\r"},
        {16, "Chleb", "", 0, "001;0;0;0$lChleb\r1. szt\rA/2.00/2.00/0.00/\r"},
        {16, "Chleb", std::string(30, 'd'), 1,
         "001;1;0;1$lChleb\r1. szt\rA/2.00/2.00/0.50/\r" + std::string(25, 'd') + "\r"},
        {19, longName, "", 0, "001;0;0;0$l" + std::string(60, 'N') + "\r1. szt\rA/2.00/2.00/\r"},
        {21, longName, "", 0, "001;0;0;0$l" + std::string(40, 'N') + "\r1. szt\rA/2.00/2.00/\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.description);
        Model(c.model);
        EXPECT_EQ(posnet.SaleLineWithDescription(1, Chr(c.name), Chr(c.description), 1, 2.0, 1, Chr("szt"), 0, 2.0,
                                                 c.kind, 0.5, 0, CChrArr()),
                  1);
        EXPECT_EQ(LastBody(), c.body);
    }
    // Slot 7 is 'G' on model 16 in this line alone.
    Model(16);
    // Rate slot 7 passed as the third argument prints the letter G on model 16.
    EXPECT_EQ(posnet.SaleLineWithDescription(1, Chr("a"), CChrArr(), 7, 1, 1, CChrArr(), 0, 1, 0, 0, 0, CChrArr()), 1);
    EXPECT_NE(LastBody().find("\rG/"), std::string::npos);
}

// ---- tax numbers ----

TEST_F(PosnetTh2001, TaxNumberByModel) {
    Model(17);
    // Model 17 trims the surrounding spaces and sends the number in one "100;1$z" frame, dashes
    // kept.
    EXPECT_EQ(posnet.PrintTaxNumber(Chr(" 123-456-78-90 ")), 1);
    EXPECT_EQ(LastBody(), "100;1$z123-456-78-90\r");
    Model(16);
    EXPECT_EQ(posnet.PrintTaxNumber(Chr("1234567890")), 1);
    // Model 16 prints the number as a printout 42 line, between a "6;0$r" frame and two "6;1$r"
    // frames.
    const std::vector<std::string> expected = {"6;0$r",      "0;42;0$w",   "42;255$w", "42;25$wNIP 1234567890\r",
                                               "42;254;1$w", "1;42;0;0$w", "6;1$r",    "6;1$r"};
    std::vector<std::string> bodies;
    for (const std::string& b : Bodies()) bodies.push_back(b.substr(0, b.size() - 2));
    EXPECT_EQ(bodies, expected);
}

// ---- status and VAT rates ----

TEST_F(PosnetTh2001, VatRatesOfTheNewerReply) {
    const struct {
        int model;
        std::string query;
        std::string reply;
        int result;
        std::vector<double> rates;
    } cases[] = {
        {20, "23#s", "2#X0;0;0;0;0;0;24;1;1/23/8/5/0/101/99.99/x/1/2/3/4/5/6/7", 1, {23, 8, 5, 0, -3, -3, -3, -3}},
        {18, "23#s", "2#X0;0;0;0;0;0;24;1;1/23/8/x/1/2", 1, {23, -3, -3, -3, -3, -3, -1, -3}},
        {9, "7#s", "1#X0;0;0;0;0;0;24;1;1/23/8/5/x/1/2/3/4", 1, {23, 8, -3, -3, -1, 0, -3, -3}},
        {20, "23#s", "1#X0/23/8/5/x/1/2", 0, {-3, -3, -3, -3, -3, -3, -3, -3}},
        {20, "23#s", "2#X/23/8/5/x/1/2", 0, {-3, -3, -3, -3, -3, -3, -3, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.reply);
        Model(c.model);
        printer.QueueReply(Reply(c.reply));
        // Left uninitialised on purpose: all eight slots are compared in every case, so the read
        // must write each one even when it fails, and a failed read leaves them all at -3.
        double rates[8];
        EXPECT_EQ(posnet.ReadVatRates(rates), c.result);
        // The query goes out in the Framed(..., false) form.
        EXPECT_EQ(printer.LastFrame(), Framed(c.query, false));
        for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(rates[i], c.rates[static_cast<std::size_t>(i)]) << i;
    }
}

TEST_F(PosnetTh2001, PrinterStatusOfTheNewerReply) {
    Model(10);
    // The status fields come first, then the date as year;month;day, then the day field and the
    // rates, after which come the number, three amounts, a value and a text.
    printer.QueueReply(Reply("2#X1;0;1;0;2;3;24;2;15/23/8/101/7/10.00/20.00/30.00/4.5/ABC123"));
    PosnetStatusInfo info{};
    ASSERT_EQ(posnet.ReadPrinterStatus(info), 1);
    EXPECT_EQ(printer.Sequence(), "DF");
    EXPECT_EQ(info.nOnline, 1);
    // The status fields are kept as their characters, '1' and not 1, except field 3, which is kept
    // as a number.
    EXPECT_EQ(info.nStatusField1, '1');
    EXPECT_EQ(info.bStatusField3, 1);
    EXPECT_EQ(info.nStatusField5, '2');
    EXPECT_EQ(info.nStatusField6, '3');
    // "24;2;15" is turned around and padded into "15.02.24".
    EXPECT_STREQ(info.szStatusDate, "15.02.24");
    EXPECT_DOUBLE_EQ(info.dStatusRates[0], 23);
    EXPECT_DOUBLE_EQ(info.dStatusRates[1], 8);
    // 101 in the third rate is read as unused (-3) on model 10.
    EXPECT_DOUBLE_EQ(info.dStatusRates[2], -3);
    EXPECT_EQ(info.nStatusNumber, 7);
    EXPECT_DOUBLE_EQ(info.dStatusAmounts[2], 30);
    EXPECT_DOUBLE_EQ(info.dStatusValue, 4.5);
    EXPECT_STREQ(info.szStatusText, "ABC123");
}

// ---- the driver (CPTH_FPRN) against the scripted printer ----

// The status reply of the rate read: 23, 8, 5 and 0 % in slots 1-4.
std::string RatesReply(int model) {
    // Models 9 and 15 get the older "1#X" prefix and the rest get "2#X". This is how ReadVatRates
    // in the previous test reads each group.
    const bool older = model == 9 || model == 15;
    return Reply(std::string(older ? "1#X" : "2#X") + "0;0;0;0;0;0;24;1;1/23/8/5/0/101/101/7/1/2/3/4/5/6/7/x");
}

class PthDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // Progress is recorded through ProgressRecorder, and the scripted printer is served on the
        // link's pseudo-terminal before any test opens the driver.
        link.serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Serve(printer);
    }
    void TearDown() override { driver.Close(kCom); }

    // The type's printer on the pseudo-terminal, opened through the driver.
    void Start(int type, int options = 0) {
        // Closes any earlier session first, so a loop can reopen the driver for each type.
        driver.Close(kCom);
        driver.AttachSerial(&link.serial);
        driver.AttachSocket(&socket);
        config = Config(type, link.ComPort());
        config.nOptions = options;
        ASSERT_EQ(driver.Open(link.ComPort(), &config), 1);
        // The Open traffic is dropped, so later heads start with the bill opening.
        printer.Clear();
    }
    // The rate read of an opening answered: a refused-then-accepted or silent mode command leaves
    // the reply for the "#s" frame.
    void AnswerOpening(int type) {
        const int model = CPTH_FPRN::ModelOf(type);
        // Every model but 10 and 11 first sends a mode command ("0#e"); its empty reply is queued
        // ahead of the rate reply, so the "#s" frame gets the rates.
        if (model != 10 && model != 11) printer.QueueReply("");
        printer.QueueReply(RatesReply(model));
    }
    int Open(int type, FPrnItem* lines, int count, const FPrnBillHeader& header, int options = 0) {
        Start(type, options);
        AnswerOpening(type);
        return driver.OpenBill(link.ComPort(), lines, count, &header);
    }
    // Each frame's parameters and mnemonic ("0$h").
    std::vector<std::string> Heads() const {
        std::vector<std::string> out;
        for (const std::string& frame : printer.Frames()) {
            // Searches from position 2, past ESC 'P'. substr(2, at) takes at characters and so
            // reaches two past the '$' or '#'. For "\x1bP0$h…", at is 3 and the head is "0$h". A
            // frame with neither character is kept whole.
            const std::size_t at = frame.find_first_of("$#", 2);
            out.push_back(at == std::string::npos ? frame : frame.substr(2, at));
        }
        return out;
    }
    std::string FrameWith(const std::string& head) const {
        for (const std::string& frame : printer.Frames())
            if (frame.compare(2, head.size(), head) == 0) return frame.substr(2 + head.size());
        return {};
    }

    ScriptedPrinter printer;
    ScopedInstantPauses pauses;
    LinkOnPty link{kCom};
    COstrelSocket socket;
    CPTH_FPRN driver;
    ProgressRecorder progress;
    // Kept as a member so the address handed to driver.Open stays valid through the whole test.
    FPrnConfig config{};
};

TEST(PthModels, EveryServedTypeHasItsModel) {
    // Type 200, like 222, gives model 8.
    const std::pair<int, int> cases[] = {{222, 8},  {226, 9},  {257, 9},  {223, 10}, {229, 10}, {230, 10}, {233, 10},
                                         {234, 10}, {238, 10}, {250, 10}, {251, 10}, {224, 11}, {227, 13}, {235, 13},
                                         {241, 14}, {258, 15}, {262, 16}, {252, 17}, {253, 17}, {265, 17}, {267, 18},
                                         {266, 19}, {275, 20}, {276, 21}, {277, 22}, {239, 23}, {200, 8}};
    for (const auto& [type, model] : cases) EXPECT_EQ(CPTH_FPRN::ModelOf(type), model) << type;
}

// The opening by type: the mode command where the model wants it, the rate read, the opening and a
// sale line.
TEST_F(PthDriver, OpeningSequenceByModel) {
    const struct {
        int type;
        std::vector<std::string> heads;
    } cases[] = {
        {222, {"0#e", "23#s", "0$h", "001$l"}}, {224, {"23#s", "0$h", "001$l"}},        {223, {"23#s", "0$h", "001$l"}},
        {226, {"0#e", "7#s", "0$h", "001$l"}},  {262, {"0#e", "23#s", "0$h", "001$l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FPrnItem line = Sale("Chleb", 23.0, 2.00);
        EXPECT_EQ(Open(c.type, &line, 1, FPrnBillHeader{}), 1);
        EXPECT_EQ(Heads(), c.heads);
        // One sale line printed, one counted.
        EXPECT_EQ(driver.m_nItemCount, 1);
    }
}

// The percent check: a percent that does not give the line's hundredths goes out as an amount, and
// the caller's line says so afterwards; outside the discount group the discount is dropped.
TEST_F(PthDriver, PercentCheckWritesBack) {
    const struct {
        int type;
        double quantity, price, discount, discValue;
        int kind;
        double sentDiscount;
        std::string head;
    } cases[] = {
        {266, 1, 19.99, 15, 16.99, FPRN_LINE_DISCOUNT_PERCENT, 15, "001;2;0;0$l"},
        {266, 3, 10.00, 10, 27.01, FPRN_LINE_DISCOUNT_AMOUNT, 2.99, "001;1;0;0$l"},
        {266, 2, 12.50, 10, 22.50, FPRN_LINE_DISCOUNT_PERCENT, 10, "001;2;0;0$l"},
        {223, 3, 10.00, 10, 27.01, FPRN_LINE_DISCOUNT_PERCENT, 0, "001$l"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.discValue));
        FPrnItem line = Sale("Towar", 23.0, c.price, c.quantity);
        line.nKind = FPRN_LINE_DISCOUNT_PERCENT;
        line.dDiscount = c.discount;
        // The discounted unit price is derived from the line value so the two agree: 16.99 / 1,
        // 27.01 / 3, 22.50 / 2.
        line.dDiscPrice = c.discValue / c.quantity;
        line.dDiscValue = c.discValue;
        EXPECT_EQ(Open(c.type, &line, 1, FPrnBillHeader{}), 1);
        EXPECT_EQ(line.nKind, c.kind);
        EXPECT_NEAR(line.dDiscount, c.sentDiscount, 1e-9);
        EXPECT_EQ(Heads().back(), c.head);
    }
}

// Descriptions (option bit 13): an empty one gives a plain line on 16, 18 and 21 and a line with
// an empty description on 19, 20 and 22; a long one is cut by model.
TEST_F(PthDriver, DescriptionsByModel) {
    const struct {
        int type;
        std::string description;
        std::string head;
        std::size_t sent;  // description characters sent
    } cases[] = {
        {262, "", "001$l", 0},
        {267, "", "001$l", 0},
        {276, "", "001$l", 0},
        {266, "", "001;0;0;0$l", 0},
        {275, "", "001;0;0;0$l", 0},
        {277, "", "001;0;0;0$l", 0},
        {262, std::string(200, 'd'), "001;0;0;1$l", 25},
        {267, std::string(200, 'd'), "001;0;0;1$l", 35},
        {266, std::string(200, 'd'), "001;0;0;1$l", 160},
        {276, std::string(200, 'd'), "001;0;0;1$l", 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.description.size()));
        FPrnItem line = Sale("Chleb", 23.0, 2.00);
        SetText(line.szDescription, c.description);
        EXPECT_EQ(Open(c.type, &line, 1, FPrnBillHeader{}, FPRN_OPTION_DESCRIPTIONS), 1);
        EXPECT_EQ(Heads().back(), c.head);
        const std::string frame = printer.Frames().back();
        // The frame is searched for the letter 'd', so the count is the number of description
        // characters sent.
        EXPECT_EQ(static_cast<std::size_t>(std::count(frame.begin(), frame.end(), 'd')), c.sent);
    }
}

// The buyer's tax number at the opening (header kind 2).
TEST_F(PthDriver, TaxNumberOpeningByModel) {
    const struct {
        int type;
        std::string number;
        // The mode command and rate read are removed first, so each list starts after the
        // opening's two frames.
        std::vector<std::string> heads;  // after the rate read
    } cases[] = {
        {262, "123456789", {"0$h", "001$l"}},
        {262,
         "1234567890",
         {"6;0$r", "0;42;0$w", "42;255$w", "42;25$w", "42;254;1$w", "1;42;0;0$w", "6;1$r", "6;1$r", "0$h", "001$l"}},
        {252, "123", {"0$h", "100;1$z", "001$l"}},
        {239, "1234567890", {"0$h", "001$l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.number);
        FPrnBillHeader header{};
        header.nHeaderKind = 2;
        SetText(header.szBuyer[1], c.number);
        FPrnItem line = Sale("Chleb", 23.0, 2.00);
        EXPECT_EQ(Open(c.type, &line, 1, header), 1);
        auto heads = Heads();
        heads.erase(heads.begin(), heads.begin() + 2);
        EXPECT_EQ(heads, c.heads);
    }
}

// Model 23: the tax number goes into the next "$y" close only, and a cancel drops it.
TEST_F(PthDriver, DeferredTaxNumberAndCancel) {
    FPrnBillHeader header{};
    header.nHeaderKind = 2;
    SetText(header.szBuyer[1], "5260250995");
    FPrnItem line = Sale("Chleb", 23.0, 2.00);
    ASSERT_EQ(Open(239, &line, 1, header), 1);
    EXPECT_EQ(driver.CancelBill(kCom), 1);
    FPrnItem again = Sale("Chleb", 23.0, 2.00);
    // OpenBill is called directly here, not through Open, so the mode command's empty reply and
    // the rate reply are queued by hand.
    printer.QueueReply("");
    printer.QueueReply(RatesReply(23));
    ASSERT_EQ(driver.OpenBill(kCom, &again, 1, &header), 1);
    printer.Clear();
    FPrnBillTotals totals{};
    totals.dAmount[1] = totals.dAmount[2] = 2.00;
    const FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    // The number stored at this opening reaches its close; the cancelled opening before it had
    // also stored one.
    EXPECT_NE(printer.LastFrame().find("$y\rNIP:5260250995\r"), std::string::npos);

    // A cancelled receipt's number does not reach the next customer's close.
    printer.QueueReply("");
    printer.QueueReply(RatesReply(23));
    ASSERT_EQ(driver.OpenBill(kCom, &again, 1, &header), 1);
    EXPECT_EQ(driver.CancelBill(kCom), 1);
    const FPrnBillHeader plain{};
    printer.QueueReply("");
    printer.QueueReply(RatesReply(23));
    ASSERT_EQ(driver.OpenBill(kCom, &again, 1, &plain), 1);
    printer.Clear();
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    // Nothing of the number given to the cancelled receipt appears after an opening with a plain
    // header.
    EXPECT_EQ(printer.LastFrame().find("NIP:"), std::string::npos);
}

// The named form: every payment 0 names dAmount[1]; "przelew" with dAmount[3] moves the transfer to
// the named form; "Przelew" does not (the comparison is exact).
TEST_F(PthDriver, NamedPaymentAndTransfer) {
    const struct {
        std::string name;
        double payment1;
        std::string parameters;
        std::string names;
    } cases[] = {
        {"Bon", 0, "0;0;0;0;0;0;0;0;1;0;0;4;0$y",
         W("p\x92"
           "at:Bon\r")},
        {"przelew", 25, "0;0;0;0;0;0;0;0;1;0;1;4;0$y",
         W("p\x92"
           "at:przelew\r")},
        {"Przelew", 25, "0;0;0;0;0;0;0;0;1;0;1;1;0$y", "Karta\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FPrnItem line = Sale("Chleb", 23.0, 25.00);
        ASSERT_EQ(Open(222, &line, 1, FPrnBillHeader{}), 1);
        printer.Clear();
        FPrnBillTotals totals{};
        totals.dAmount[1] = 25;
        // The second amount is set to 1 only when a transfer amount is given, and 0 otherwise.
        totals.dAmount[2] = c.payment1 > 0 ? 1 : 0;
        totals.dAmount[3] = c.payment1;
        SetText(totals.szPaymentName, c.name);
        FPrnBillFooter footer{};
        SetText(footer.szLine[6], "Karta");
        ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
        const std::string frame = printer.LastFrame();
        EXPECT_EQ(frame.substr(2, c.parameters.size()), c.parameters);
        EXPECT_NE(frame.find("\r\r\r" + c.names + "25.00/"), std::string::npos) << frame;
    }
}

// A payment list on model 16: "karta" is blanked out of the printed name, the form number comes
// from the name as given.
TEST_F(PthDriver, PaymentListOnModel16) {
    FPrnItem line = Sale("Chleb", 23.0, 30.00);
    ASSERT_EQ(Open(262, &line, 1, FPrnBillHeader{}), 1);
    printer.Clear();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 30;
    // The payments travel as FPRN_PAYMENTS markup in szText: cash of 10.00 and a card of 20.00.
    SetText(totals.szText, W("<FPRN_PAYMENTS><PAYMENT desc= \"Gotówka\" amount= \"10.00\" currency_code= \"PLN\" "
                             "currency_rate= \"1\" currency_amount= \"10.00\"></PAYMENT><PAYMENT desc= \"karta Visa\" "
                             "amount= \"20.00\" currency_code= \"PLN\" currency_rate= \"1\" currency_amount= "
                             "\"20.00\"></PAYMENT></FPRN_PAYMENTS>"_w1250));
    const FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    const std::string frame = printer.LastFrame();
    // 31 = 25 characters of the thirteen fields + "$y" + "\r\r\r" + "V": form 1 and a printed name
    // that begins "Visa", with "karta " removed.
    EXPECT_EQ(frame.substr(2, 31), "0;0;0;0;0;0;0;0;1;0;1;1;0$y\r\r\rV") << frame;
}

// Kind-11 packaging lines: model 8 prints the refund alone; 13 the numbered return and no deposit
// refund at the end; 9 the older numbered return and the refund at the end.
TEST_F(PthDriver, PackagingReturnsByModel) {
    const struct {
        int type;
        std::string itemHead;
        bool refundAtEnd;
    } cases[] = {{222, "10$d", false}, {227, "10$d", false}, {226, "10;1$d", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FPrnItem line = Sale("Chleb", 23.0, 2.00);
        ASSERT_EQ(Open(c.type, &line, 1, FPrnBillHeader{}), 1);
        printer.Clear();
        FPrnItem bottle = Packaging("0005 Butelka", 0.50, 11, 2);
        bottle.dDiscPrice = 0.50;
        ASSERT_EQ(driver.PrintItem(kCom, &bottle), 1);
        EXPECT_EQ(Heads(), std::vector<std::string>{c.itemHead});
        printer.Clear();
        FPrnBillTotals totals{};
        totals.dAmount[1] = totals.dAmount[2] = 2.00;
        // Amount 7 holds the packaging refund that model 9 sends at the end.
        totals.dAmount[7] = 1.00;
        const FPrnBillFooter footer{};
        ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
        EXPECT_EQ(Heads().front() == "10$d", c.refundAtEnd);
    }
}

// Invoices: model 17 opens with "$h" and ends with "$y"; 20 ends with "$e"; 23 refuses and cancels.
TEST_F(PthDriver, InvoicesByModel) {
    const struct {
        int type;
        int opened;
        std::string close;
    } cases[] = {{252, 1, "$y"}, {275, 1, "$e"}, {262, 1, "$e"}, {239, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FPrnBillHeader header{};
        header.nHeaderKind = 1;
        SetText(header.szBuyer[0], "Firma");
        SetText(header.szBuyer[1], "5260250995");
        SetText(header.szBuyer[2], "ul. Prosta 1");
        SetText(header.szBuyer[4], "00-001    Warszawa");
        FPrnItem line = Sale("Chleb", 23.0, 2.00);
        EXPECT_EQ(Open(c.type, &line, 1, header), c.opened);
        if (c.opened == 0) {
            // The opening frames come first, then the refused invoice is followed by "0$e" and the
            // call returns 0.
            EXPECT_EQ(Heads(), (std::vector<std::string>{"0#e", "23#s", "0$e"}));
            continue;
        }
        // Index 2 skips the mode command and the rate read.
        EXPECT_EQ(Heads()[2], "1;0;1;0;0;0;0;0;0;1$h");
        printer.Clear();
        FPrnBillTotals totals{};
        totals.dAmount[1] = totals.dAmount[2] = 2.00;
        const FPrnBillFooter footer{};
        ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
        EXPECT_NE(Heads().back().find(c.close), std::string::npos) << Heads().back();
    }
}

// Model 18: an address line of 60 characters after a short one is split over the last two lines.
TEST_F(PthDriver, Model18SplitsTheLongAddressLine) {
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    SetText(header.szBuyer[0], "Firma");
    SetText(header.szBuyer[2], "ul. Prosta 1");
    // Sixty characters in the fourth buyer line, after the short third one.
    SetText(header.szBuyer[3], std::string(40, 'a') + std::string(20, 'b'));
    FPrnItem line = Sale("Chleb", 23.0, 2.00);
    ASSERT_EQ(Open(267, &line, 1, header), 1);
    // The line is split after its 40th character: 40 'a' on one line and 20 'b' on the next.
    EXPECT_NE(FrameWith("1;0;1;0;0;0;0;0;0;1$h")
                  .find("ul. Prosta 1\r" + std::string(40, 'a') + "\r" + std::string(20, 'b') + "\r"),
              std::string::npos);
}

// A networked type under connection kind 11 with no address fails without traffic; under kind 0 it
// opens the serial port.
TEST_F(PthDriver, TcpTypeWithoutAddress) {
    driver.AttachSerial(&link.serial);
    driver.AttachSocket(&socket);
    config = Config(267, 0);
    config.nConnection = FPRN_CONNECTION_TCP;
    config.nTcpPort = 6666;
    // With the TCP kind and no address the open fails before any traffic reaches the printer.
    EXPECT_EQ(driver.Open(0, &config), 0);
    EXPECT_TRUE(printer.Events().empty());
    config.nConnection = 0;
    config.nPort = link.ComPort();
    // The same driver and config, switched back to connection 0, open the serial port and leave
    // m_bUseTcp false.
    EXPECT_EQ(driver.Open(link.ComPort(), &config), 1);
    EXPECT_FALSE(driver.m_Posnet.m_bUseTcp);
}

// Non-fiscal kind 4: the form printout with its fixed period; kind 12: the voucher with copy 1.
TEST_F(PthDriver, FormAndVoucherPrintouts) {
    Start(275);
    FPrnNoFiscRequest form = NoFisc(FPRN_NOFISC_FORM, 0);
    SetText(form.szText1, "Tekst");
    // Every message box takes its default answer so the printout runs without a person; the
    // handler is removed right after.
    dl::platform::SetMessageBoxHandler([](const dl::platform::MessageBoxRequest& box) { return box.defaultAnswer; });
    EXPECT_EQ(driver.PrintNoFisc(kCom, &form), 1);
    dl::platform::SetMessageBoxHandler({});
    EXPECT_NE(printer.LastFrame().find("#f"), std::string::npos);
    printer.Clear();
    FPrnNoFiscRequest voucher = NoFisc(FPRN_NOFISC_TOPUP_VOUCHER, 0);
    // The voucher fields come from one ';'-separated text.
    SetText(voucher.szText, "GSM;a;b;c;d;e;f;g;h");
    EXPECT_EQ(driver.PrintNoFisc(kCom, &voucher), 1);
    ASSERT_GE(printer.Frames().size(), 2u);
    // 12 = "23;0;0$w" + the copy number right-aligned in three characters + "\r"; frame 0 is the
    // printout opening.
    EXPECT_EQ(printer.Frames()[1].substr(2, 12), "23;0;0$w  1\r");
}

}  // namespace
