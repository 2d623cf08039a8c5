// The Posnet Combo requests beyond the receipt, against the recording stand-in of the Combo library:
// the invoice's start, free text and comment with their wrap, the buyer text, reports with their
// date template, cash and cashier texts, the top-up voucher form, status values and identity, the
// article check, programming and to-do operations, and the requests the driver never issues. The
// driver runs with its pauses on a test clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "printers/posnet-combo/cdf_fprn.h"
#include "printers/posnet-combo/fprn_combo.h"
#include "tests/printers/combo_test_support.h"
#include "tests/support/combo_fake.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace combo_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Blanks are only ever added, never cut: Pad("ab", 5) gives "ab   ", and a string already 5 bytes
// or longer comes back unchanged.
std::string Pad(const std::string& s, std::size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }

// "tx=" and the line padded to 40, as a free-text line is pushed.
std::string Tx(const std::string& line) { return "tx=" + Pad(line, 40); }

// Joins n copies of s. A count of zero or below gives an empty string, because the loop never
// runs.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Drives CFPrnCombo directly on port 3, so each test sees the Combo library requests one call
// makes, with no driver layer in between.
class ComboProtocol : public ::testing::Test {
protected:
    // Every test starts with an empty request log.
    ComboProtocol() { ComboFake_Reset(); }
    void OpenDevice(int subType = 0) {
        combo.Close();
        // The sub-type picks the device variant: the free-text tests use 3, the comment tests 2,
        // and the voucher test runs 0 to 4.
        ASSERT_EQ(combo.Open(3, subType), 1);
        // The log is emptied after opening, so the requests Open itself sends never reach the
        // expectations that follow.
        ComboFake_Reset();
    }
    CFPrnCombo combo;
};

// ---- invoice texts ----

TEST_F(ComboProtocol, FreeTextWrap) {
    // Each case gives a text and the exact pushed lines, each one "tx=" plus the line padded to
    // 40. In the third case "ab" goes out alone, the two blanks make no empty line, and the
    // 45-byte word is cut hard into 40 and 5. In the fourth case the remainder is 20 + 1 + 19 = 40
    // bytes, yet it still splits at its blank.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> pushed;
    } cases[] = {
        {"40 bytes without a blank: one line", std::string(40, 'x'), {Tx(std::string(40, 'x'))}},
        {"41 bytes: the second line of one byte", std::string(41, 'x'), {Tx(std::string(40, 'x')), Tx("x")}},
        {"two blanks, then a word longer than 40: nothing twice",
         "ab  " + std::string(45, 'y'),
         {Tx("ab"), Tx(std::string(40, 'y')), Tx(std::string(5, 'y'))}},
        {"a remainder of exactly 40 bytes splits at its blank",
         std::string(20, 'x') + " " + std::string(19, 'y'),
         {Tx(std::string(20, 'x')), Tx(std::string(19, 'y'))}},
        {"a host line feed starts a line", "one\ntwo", {Tx("one"), Tx("two")}},
        {"a carriage return becomes a blank", "one\rtwo", {Tx("one two")}},
        {"trimmed", "   abc   ", {Tx("abc")}},
    };
    // Every case reopens the device, so its log holds only that one call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDevice(3);
        EXPECT_EQ(combo.InvoiceFreeText(c.text.c_str()), 1);
        EXPECT_EQ(Pushed(), c.pushed);
        // Each pushed line travels with one free-data request on sc,2. No other request kind may
        // appear.
        for (const std::string& r : Requests()) EXPECT_EQ(r, "trfvfreedata:sc,2");
    }
}

TEST_F(ComboProtocol, FreeTextBounds) {
    OpenDevice(3);
    // The wrap gives at most 100 lines: words of 25 bytes take a line each.
    EXPECT_EQ(combo.InvoiceFreeText(Repeat(std::string(25, 'w') + " ", 150).c_str()), 1);
    // 150 words of 25 bytes plus a blank make 3900 bytes, under the 4000-byte cap. Two words with
    // their blank need 51 bytes, more than 40, so every word takes its own line. That gives 150
    // lines, of which only the first 100 are sent, and the last one sent is still a whole word.
    EXPECT_EQ(Requests().size(), 100u);
    EXPECT_EQ(Pushed().back(), Tx(std::string(25, 'w')));
    // Only 4000 bytes are wrapped.
    OpenDevice(3);
    // 4100 bytes of 'z' are cut to 4000 before wrapping, which gives exactly 100 full lines of 40.
    EXPECT_EQ(combo.InvoiceFreeText(std::string(4100, 'z').c_str()), 1);
    EXPECT_EQ(Requests().size(), 100u);
    // Host line feeds inside the wrapped lines: the sending stops after 101 lines.
    OpenDevice(3);
    // 300 "a\n" pairs are 600 bytes, and each feed starts a line. The count here stops at 101,
    // unlike the 100 of the plain wrap.
    EXPECT_EQ(combo.InvoiceFreeText(Repeat("a\n", 300).c_str()), 1);
    EXPECT_EQ(Requests().size(), 101u);
    // Nothing to print: 0, no request.
    OpenDevice(3);
    // Blanks alone trim to nothing. The result is 0, m_nError stays 0, and not a single library
    // call is made, not even a request start.
    EXPECT_EQ(combo.InvoiceFreeText("    "), 0);
    EXPECT_EQ(combo.m_nError, 0);
    EXPECT_THAT(Calls(), IsEmpty());
    // A refused line ends the sending, not the text's result; its code stays.
    ComboFake_Fail("GetRequestStatus", "trfvfreedata", 0x430807, 1, 1);
    EXPECT_EQ(combo.InvoiceFreeText("one\ntwo\nthree"), 1);
    EXPECT_EQ(combo.m_nError, 0x430807);
    EXPECT_THAT(Pushed(), ElementsAre(Tx("one"), Tx("two")));
}

TEST_F(ComboProtocol, PaymentTerms) {
    OpenDevice(3);
    // Both inputs are trimmed, and the due date's line goes out before the method's line. The
    // method line is cut at the 40-byte line, so the tail of "bankowe" is dropped rather than
    // wrapped onto a third line.
    EXPECT_EQ(combo.InvoicePaymentTerms(" Przelew na konto bankowe ", " 2024-03-31 "), 1);
    EXPECT_THAT(Pushed(),
                ElementsAre(Tx(W("Termin płatności: 2024-03-31")), Tx(W("Forma płatności: Przelew na konto ban"))));
}

TEST_F(ComboProtocol, CommentOfSixLinesOf56) {
    // The comment wraps into lines of at most 56 bytes and 6 lines. The lines are joined by "\n"
    // into one "nc=" push after a single "trfvcomment:" request. Case one: "Uwagi:" stands alone
    // without its trailing blank, and 60 'k's split hard into 56 and 4. Case two: 336 bytes hold 6
    // whole 50-byte words plus 30 bytes of a seventh. Each word fills a line, so the 6-line cap
    // keeps exactly six lines of 50 'c's.
    const struct {
        std::string text;
        std::string nc;
    } cases[] = {
        {"Uwagi: " + std::string(60, 'k'), "nc=Uwagi:\n" + std::string(56, 'k') + "\n" + std::string(4, 'k')},
        // 336 bytes are wrapped, into 6 lines at most.
        {Repeat(std::string(50, 'c') + " ", 10), "nc=" + Repeat(std::string(50, 'c') + "\n", 5) + std::string(50, 'c')},
    };
    for (const auto& c : cases) {
        // Sub-type 2 is used for the comment.
        OpenDevice(2);
        EXPECT_EQ(combo.InvoiceComment(c.text.c_str()), 1);
        EXPECT_THAT(Requests(), ElementsAre("trfvcomment:"));
        EXPECT_THAT(Pushed(), ElementsAre(c.nc));
    }
}

// ---- the driver ----

class ComboDriverJobs : public ::testing::Test {
protected:
    // Progress notices from the attached serial object are gathered by the recorder, so tests can
    // check their order, codes and percentages.
    ComboDriverJobs() {
        ComboFake_Reset();
        serial.SetProgressFn(&ProgressRecorder::Callback);
    }
    // The destructor body runs before the members are destroyed, so port 3 is closed while serial
    // and clock still exist.
    ~ComboDriverJobs() override { driver.Close(3); }

    // The driver opened on the type, its error cleared, the log and the notices emptied.
    void Open(int type, int options = 0) {
        // The driver is closed first, so each case can reopen it on another printer type.
        driver.Close(3);
        driver.AttachSerial(&serial);
        FPrnConfig config = fprn_test::Config(type, 3);
        // Only nOptions is changed on the built config, so cases differ by type and option bits
        // alone.
        config.nOptions = options;
        ASSERT_EQ(driver.Open(3, &config), 1);
        ComboFake_Reset();
        progress.Clear();
        // The pause total restarts here, so PausedMs reports only the pauses of the call under
        // test.
        clock.ResetPaused();
    }
    // True when any recorded notice carries the code. Tests use it to tell a failure report
    // (notice 6) from a silent refusal.
    bool NoticeOf(int code) const {
        for (const Notice& n : progress.Notices())
            if (n.code == code) return true;
        return false;
    }

    // The driver's pauses go to this clock rather than the wall clock, so the tests assert pause
    // lengths without waiting.
    ScopedTestClock clock;
    COstrel serial;
    CCDF_FPRN driver;
    ProgressRecorder progress;
};

FPrnBillHeader InvoiceHeader(const std::string& buyer, int flags = 0) {
    // The fields as the requests below use them. szBuyer[0] is the invoice number. szBuyer[1] is
    // the tax id, sent trimmed. szBuyer[4] is split at its comma into a date and a method.
    // szLine[0] is the footer barcode sent by flag 512 on type 280. szLine[5] and szLine[6] are
    // the ss and sc signatures under flag 2048 on type 242.
    FPrnBillHeader h{};
    h.nHeaderKind = 1;
    fprn_test::SetText(h.szBuyer[0], "FV 1/2024");
    fprn_test::SetText(h.szBuyer[1], " 1234567890 ");
    fprn_test::SetText(h.szBuyer[2], buyer);
    fprn_test::SetText(h.szBuyer[3], W("ul. Długa 1"));
    fprn_test::SetText(h.szBuyer[4], "2024-03-31, Przelew");
    fprn_test::SetText(h.szLine[0], "BARCODE1");
    fprn_test::SetText(h.szLine[5], "Anna Nowak");
    fprn_test::SetText(h.szLine[6], "Jan Kowalski");
    fprn_test::SetText(h.szText, "Dziekujemy");
    h.nHeaderFlags = flags;
    return h;
}

// The start of an invoice per group of sub-types.
TEST_F(ComboDriverJobs, InvoiceStart) {
    // The sale request that follows the start in every case. It shows that the start is complete
    // before the first item goes out.
    const std::string line = "trline:na,Chleb\nvt,0\npr,100\nil,1\njm,";
    // Types 279 and 280 split the start into several requests. They push the buyer as "na=", the
    // address as "ad=", and the date and method as two free-text lines. Types 263 and 242 put it
    // all into one trfvinit: the tax id gets "NIP:", the name and address go in one push, and ps
    // switches from N to T when signatures are asked for. vatget comes first for every type.
    const struct {
        const char* what;
        int type;
        int options;
        int flags;
        std::vector<std::string> requests;
        std::vector<std::string> pushed;
    } cases[] = {
        {"279: four requests, cc from option bit 14",
         279,
         FPRN_OPTION_POSNET_COMBO,
         0,
         {"vatget:", "trfvinit:nm,\ncc,1\nfn,40", "trfvnumber:nb,FV 1/2024\nsc,0", "trfvbuyer:ni,1234567890\nsc,0",
          "trfvfreedata:sc,2", "trfvfreedata:sc,2", line},
         {"na=Firma\r\n", "ad=" + W("ul. Długa 1"), Tx(W("Termin płatności: 2024-03-31")),
          Tx(W("Forma płatności: Przelew"))}},
        {"280 without the option, footer barcode first",
         280,
         0,
         512,
         {"vatget:", "ftrcfg:bc,BARCODE1", "trfvinit:nm,\nfn,40", "trfvnumber:nb,FV 1/2024\nsc,0",
          "trfvbuyer:ni,1234567890\nsc,0", "trfvfreedata:sc,2", "trfvfreedata:sc,2", line},
         {"na=Firma\r\n", "ad=" + W("ul. Długa 1"), Tx(W("Termin płatności: 2024-03-31")),
          Tx(W("Forma płatności: Przelew"))}},
        {"263: one request, the address after the buyer",
         263,
         0,
         0,
         {"vatget:", "trfvinit:nb,FV 1/2024\nni,NIP:1234567890\npd,2024-03-31\npt,Przelew\nps,N",
          "trline:na,Chleb\nvt,0\npr,100\nil,1\njm,"},
         {"na=Firma\r\n" + W("ul. Długa 1")}},
        {"242 with signatures",
         242,
         0,
         2048,
         {"vatget:",
          "trfvinit:nb,FV 1/2024\nni,NIP:1234567890\npd,2024-03-31\npt,Przelew\nps,T\nsc,Jan Kowalski\nss,Anna Nowak",
          "trline:na,Chleb\nvt,0\npr,100\nil,1\njm,"},
         {"na=Firma\r\n" + W("ul. Długa 1")}},
    };
    // Each case checks the requests, the pushed blocks, and that the driver now marks the document
    // as an invoice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.type, c.options);
        const FPrnBillHeader header = InvoiceHeader("Firma", c.flags);
        FPrnItem item = fprn_test::Sale("Chleb", 23.0, 1.00);
        EXPECT_EQ(driver.OpenBill(3, &item, 1, &header), 1);
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_EQ(Pushed(), c.pushed);
        EXPECT_TRUE(driver.m_bInvoice);
    }
    // A refused start: its code, and the document cancelled.
    Open(263);
    // A refused trfvinit makes OpenBill return 0 and keep the refusal's code. The last request is
    // then "prncancel:", so no half-open document stays on the printer.
    ComboFake_Fail("GetRequestStatus", "trfvinit", 0x4307EF, 0, 1);
    const FPrnBillHeader header = InvoiceHeader("Firma");
    FPrnItem item = fprn_test::Sale("Chleb", 23.0, 1.00);
    EXPECT_EQ(driver.OpenBill(3, &item, 1, &header), 0);
    EXPECT_EQ(driver.m_nError, 0x4307EF);
    EXPECT_EQ(Requests().back(), "prncancel:");
}

TEST(ComboBuyerText, Rebuild) {
    // A buyer of up to 40 bytes on one line ends with "\r\n". Anything longer is hard-wrapped at
    // 40 with "\n", and the text ends in "\n\n". For example, 52 'b's become 40 + "\n" + 12 +
    // "\n\n", and 41 'b's put a lone "b" before the address line. An empty line ends the text, so
    // the address after "\n\n" is dropped. A final line feed adds no extra line.
    const struct {
        std::string buyer;
        std::string text;
    } cases[] = {
        {"Firma", "Firma\r\n"},
        {std::string(40, 'b'), std::string(40, 'b') + "\r\n"},
        {std::string(52, 'b'), std::string(40, 'b') + "\n" + std::string(12, 'b') + "\n\n"},
        {std::string(41, 'b') + "\nul. X", std::string(40, 'b') + "\nb\nul. X\n\n"},
        {std::string(40, 'b') + "\nul. X", std::string(40, 'b') + "\nul. X\n\n"},
        {"Firma Handlowa Sp. z o.o.\n\nul. Krotka 2, Warszawa", "Firma Handlowa Sp. z o.o.\n\n"},
        {"Firma Handlowa Sp. z o.o.\nul. Krotka 2, Warszawa\n",
         "Firma Handlowa Sp. z o.o.\nul. Krotka 2, Warszawa\n\n"},
    };
    // A failing case prints the buyer text it started from.
    for (const auto& c : cases) EXPECT_EQ(S(CCDF_FPRN::BuyerText(c.buyer.c_str())), c.text) << c.buyer;
}

// The invoice's end: its text by sub-type, then "trend" with the total alone, 10 s, no payment and
// no footer line.
TEST_F(ComboDriverJobs, InvoiceEnd) {
    // Flag 1024 asks for the closing text. Type 279 sends it as free text and 263 as a comment,
    // while 242 sends nothing. A refused text never fails the end, though only the comment leaves
    // its code behind. Only a refused "trend" gives 0.
    const struct {
        const char* what;
        int type;
        int flags;
        const char* failing;  // a request the printer refuses
        int result;
        int error;
        std::vector<std::string> requests;
    } cases[] = {
        {"279: free text lines", 279, 1024, nullptr, 1, 0, {"trfvfreedata:sc,2", "trend:to,1234"}},
        {"279: a refused free-text line does not fail it",
         279,
         1024,
         "trfvfreedata",
         1,
         0,
         {"trfvfreedata:sc,2", "trend:to,1234"}},
        {"263: a comment", 263, 1024, nullptr, 1, 0, {"trfvcomment:", "trend:to,1234"}},
        {"263: a refused comment leaves its code",
         263,
         1024,
         "trfvcomment",
         1,
         0x430807,
         {"trfvcomment:", "trend:to,1234"}},
        {"242: no text", 242, 1024, nullptr, 1, 0, {"trend:to,1234"}},
        {"279: no text asked", 279, 0, nullptr, 1, 0, {"trend:to,1234"}},
        {"a refused end", 279, 0, "trend", 0, 0x430807, {"trend:to,1234"}},
    };
    // The bill is opened first and the log is then emptied, so only the end's requests are
    // compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.type);
        const FPrnBillHeader header = InvoiceHeader("Firma", c.flags);
        FPrnItem item = fprn_test::Sale("Chleb", 23.0, 1.00);
        ASSERT_EQ(driver.OpenBill(3, &item, 1, &header), 1);
        ComboFake_Reset();
        // The failure is armed after the reset, so the opening requests are not affected by it.
        if (c.failing) ComboFake_Fail("GetRequestStatus", c.failing, 0x430807, 0, 1);
        FPrnBillTotals totals{};
        // Only dAmount[1] reaches the printer, as hundredths: 12.34 becomes "to,1234". dAmount[2]
        // and szCode appear in no request.
        totals.dAmount[1] = 12.34;
        totals.dAmount[2] = 20;
        fprn_test::SetText(totals.szCode, "KOD");
        FPrnBillFooter footer{};
        EXPECT_EQ(driver.EndBill(3, &totals, &footer), c.result);
        EXPECT_EQ(driver.m_nError, c.error);
        EXPECT_EQ(Requests(), c.requests);
        // The last wait handed to the library is 10000 ms, the 10 s the end allows.
        EXPECT_EQ(Waits().back(), 10000);
    }
}

// ---- reports, cash, cashier ----

TEST_F(ComboDriverJobs, Reports) {
    // Daily dates take the dd-mm-yy template and go out as yyyy-mm-dd, so "31-12-21" becomes
    // "2021-12-31". Dots work as separators, and a leading blank may fill the day's first digit.
    // The 7-byte "1-02-24" and a four-digit year are refused without any request. Kinds 1 and 3
    // differ only in su,N against su,T. Kind 2 pads its numbers to 6 digits and refuses a negative
    // one. Kinds 4, 7, 8 and -1 send nothing.
    const struct {
        int kind;
        const char* from;
        const char* to;
        int nFrom, nTo;
        const char* request;  // nullptr: none
    } cases[] = {
        {0, "31-12-21", "", 0, 0, "dailyrep:da,2021-12-31"},
        {0, " 1.02.24", "", 0, 0, "dailyrep:da,2024-02-01"},
        {0, "1-02-24", "", 0, 0, nullptr},
        {0, "01-02-2024", "", 0, 0, nullptr},
        {1, "01-02-24", "28-02-24", 0, 0, "periodicrepbydates:fd,2024-02-01\ntd,2024-02-28\nsu,N"},
        {3, "01-02-24", "28-02-24", 0, 0, "periodicrepbydates:fd,2024-02-01\ntd,2024-02-28\nsu,T"},
        {1, "01-02-24", "28-2-24", 0, 0, nullptr},
        {2, "", "", 1, 30, "periodicrepbynumbers:fn,000001\ntn,000030\nsu,N"},
        {2, "", "", -1, 30, nullptr},
        {9, "", "", 0, 0, "cashstaterep:"},
        {4, "01-02-24", "", 0, 0, nullptr},
        {7, "01-02-24", "", 0, 0, nullptr},
        {8, "01-02-24", "", 0, 0, nullptr},
        {-1, "01-02-24", "", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.from);
        Open(242);
        FPrnReportRequest request = fprn_test::Report(c.kind, c.from, c.to);
        request.nFrom = c.nFrom;
        request.nTo = c.nTo;
        // A refused date or kind returns 0 but leaves m_nError at 0, the line below checks that.
        EXPECT_EQ(driver.Report(3, &request), c.request ? 1 : 0);
        if (c.request) {
            EXPECT_THAT(Requests(), ElementsAre(c.request));
        } else {
            EXPECT_THAT(Calls(), IsEmpty());
        }
        EXPECT_EQ(driver.m_nError, 0);
    }
    // A refused report: its code and text, no notice 6 and no pause.
    Open(242);
    // The refusal's code comes with its text in m_strError. A refused report raises no
    // device-error notice and makes no pause.
    ComboFake_Fail("GetRequestStatus", "dailyrep", 0x43017E, 0, 1);
    FPrnReportRequest request = fprn_test::Report(0, "01-02-24");
    EXPECT_EQ(driver.Report(3, &request), 0);
    EXPECT_EQ(driver.m_nError, 0x43017E);
    EXPECT_EQ(driver.m_strError, W("Próba wykonania raportu zerowego"));
    EXPECT_FALSE(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR));
    EXPECT_EQ(clock.PausedMs(), 0u);
}

TEST_F(ComboDriverJobs, CashAndCashier) {
    // Amounts go out in hundredths: 10.5 becomes "kw,1050". Cash-in is "wp,T" and cash-out "wp,N".
    // The kinds from form to 13 send nothing and report nothing. A negative amount is also refused
    // before any request, but it counts as a failure.
    const struct {
        int kind;
        double amount;
        const char* request;  // nullptr: none
    } cases[] = {
        {FPRN_NOFISC_CASH_IN, 10.5, "cash:kw,1050\nwp,T"},
        {FPRN_NOFISC_CASH_OUT, 10.5, "cash:kw,1050\nwp,N"},
        {FPRN_NOFISC_PACKAGING_RETURN, 10.5, "packret:kw,1050"},
        {FPRN_NOFISC_CASH_OTHER, 10.5, "stocash:kw,1050"},
        {FPRN_NOFISC_SHIFT_REPORT, 0, "shiftrep:sh,Zmiana 1\ndr,N"},
        {FPRN_NOFISC_CASHIER_LOGIN, 0, "login:na,Jan  Kowalski\nnk,7 \ndr,T"},
        {FPRN_NOFISC_CASHIER_LOGOUT, 0, "logout:na,Jan  Kowalski\nnk,7 "},
        {FPRN_NOFISC_CASH_IN, -0.01, nullptr},
        {FPRN_NOFISC_FORM, 1, nullptr},
        {FPRN_NOFISC_CARD_SALE, 1, nullptr},
        {6, 1, nullptr},
        {FPRN_NOFISC_CARD_REFUND, 1, nullptr},
        {13, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Open(263);
        FPrnNoFiscRequest request = fprn_test::NoFisc(c.kind, c.amount);
        // Line breaks become blanks. "Zmiana\n1" goes out as "Zmiana 1", and "Jan\r\nKowalski"
        // gives two blanks, one for the CR and one for the LF.
        fprn_test::SetText(request.szText1, c.kind == FPRN_NOFISC_SHIFT_REPORT ? "Zmiana\n1" : "Jan\r\nKowalski");
        // The tab in the cashier number becomes a blank, giving "nk,7 ". It is not trimmed.
        fprn_test::SetText(request.szText3, "7\t");
        EXPECT_EQ(driver.PrintNoFisc(3, &request), c.request ? 1 : 0);
        if (c.request) {
            EXPECT_THAT(Requests(), ElementsAre(c.request));
        } else {
            EXPECT_THAT(Calls(), IsEmpty());
        }
        // A refused amount is a failure report; an unknown kind is not.
        EXPECT_EQ(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR), c.amount < 0);
        EXPECT_EQ(clock.PausedMs(), c.amount < 0 ? 2000u : 0u);
    }
    Open(263);
    // A refused cash request keeps its code. Unlike a refused report, it raises the device-error
    // notice and the 2000 ms pause.
    ComboFake_Fail("GetRequestStatus", "cash", 0x4301F7, 0, 1);
    FPrnNoFiscRequest request = fprn_test::NoFisc(FPRN_NOFISC_CASH_OUT, 1000);
    EXPECT_EQ(driver.PrintNoFisc(3, &request), 0);
    EXPECT_EQ(driver.m_nError, 0x4301F7);
    EXPECT_TRUE(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR));
    EXPECT_EQ(clock.PausedMs(), 2000u);
}

// ---- the top-up voucher ----

FPrnGsmVoucher Voucher() {
    // Zero-initialised, so every field not set below stays empty or zero.
    FPrnGsmVoucher v{};
    std::snprintf(v.szDate, sizeof v.szDate, "2024-03-01");
    std::snprintf(v.szTime, sizeof v.szTime, "12:30:00");
    std::snprintf(v.szField1, sizeof v.szField1, "Operator");
    std::snprintf(v.szField2, sizeof v.szField2, "Nr 123");
    // Printed as "      25.00", the amount right-aligned to 11 bytes with two decimals.
    v.dAmount = 25;
    std::snprintf(v.szField4, sizeof v.szField4, "KOD");
    std::snprintf(v.szField5, sizeof v.szField5, "1234");
    // The blanks are trimmed on the form: the line reads "279=seria".
    std::snprintf(v.szField7, sizeof v.szField7, "  seria  ");
    std::snprintf(v.szField8, sizeof v.szField8, "abc");
    return v;
}

// The form's requests as "formline:<id>=<text>", "formcmd", "formstart", "formend".
std::vector<std::string> VoucherSteps(const std::string& lineExtra) {
    // Turns the log into readable steps, "id=text" for each form line and whole requests for
    // everything else. Form lines and pushes are paired in order. Each form line must have its
    // push, or p runs past the pushed list.
    std::vector<std::string> steps;
    for (std::size_t i = 0, p = 0; i < Requests().size(); ++i) {
        const std::string r = Requests()[i];
        // Every form line must begin with form 200's "fl," prefix. The line id is whatever follows
        // it.
        if (r.rfind("formline:", 0) == 0) {
            const std::string prefix = "formline:fn,200\nfl,";
            EXPECT_EQ(r.rfind(prefix, 0), 0u) << r;
            std::string id = r.substr(prefix.size());
            // For sub-types that add flags, the text after the id's first line feed must equal
            // lineExtra exactly. That part is then cut away, leaving the bare id.
            if (!lineExtra.empty()) {
                EXPECT_EQ(id.substr(id.find('\n')), lineExtra) << r;
                id = id.substr(0, id.find('\n'));
            }
            // The push's three-byte prefix is dropped, so only the line's text is compared.
            steps.push_back(id + "=" + Pushed()[p++].substr(3));
        } else {
            steps.push_back(r);
        }
    }
    return steps;
}

std::vector<std::string> ExpectedVoucher() {
    // The command that ends each group of lines. It recurs between the field groups and the
    // instruction paragraphs.
    const std::string cmd = "formcmd:fn,200\ncm,000";
    std::vector<std::string> s = {"formstart:fn,200\nfh,043",
                                  "269=TELEKARTA Plus" + std::string(19, ' '),
                                  "111=2024-03-01\n12:30:00\nOperator",
                                  "0=Nr 123",
                                  cmd,
                                  "272=      25.00",
                                  "280=KOD" + std::string(11, ' '),
                                  cmd,
                                  "282=1234" + std::string(15, ' '),
                                  cmd,
                                  "279=seria",
                                  "102=abc",
                                  cmd,
                                  "487=" + W("Aby zasilić konto wybierz jeden"),
                                  "593=" + W("ze sposobów:"),
                                  cmd};
    // Each instruction text is its own 593 line.
    for (const char* t :
         {"Sposób <NA RAZ, DWA, TRZY>", "W telefonie wpisz: *123*TELEKOD#", "naciśnij <zadzwoń> - zaczekaj na",
          "potwierdzenie zasilenia (SMS).", "Wyłącz a następnie ponownie", "włącz telefon."})
        s.push_back("593=" + W(t));
    s.push_back(cmd);
    // This line is built from a converted part, one raw byte and ">". The raw byte goes out
    // unconverted.
    s.push_back("593=" + W("Sposób <NA PIĄTKĘ") + "\x98>");
    for (const char* t : {"Zadzwoń ze swojego telefonu", "pod numer 5555 - zastosuj się", "do nagranych instrukcji,",
                          "wprowadz TELEKOD - zaczekaj na", "potwierdzenie zasilenia (SMS).",
                          "Wyłącz a następnie ponownie", "włącz telefon."})
        s.push_back("593=" + W(t));
    // Every voucher closes with form 200's end. The failure test counts on this.
    s.push_back("formend:fn,200");
    return s;
}

TEST_F(ComboProtocol, TopUpVoucher) {
    // All five sub-types must give identical steps. Only 2 and 3 append "\nsw,N\nsh,N" to each
    // line id.
    for (int subType : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(subType);
        OpenDevice(subType);
        EXPECT_EQ(combo.PrintTopUpVoucher(Voucher()), 1);
        EXPECT_EQ(VoucherSteps(subType == 2 || subType == 3 ? "\nsw,N\nsh,N" : ""), ExpectedVoucher());
    }
}

// The form end goes whatever happened; a failure before it keeps its code.
TEST_F(ComboProtocol, TopUpVoucherFailures) {
    // Counts traced through ExpectedVoucher. A refused 280 line is the 7th request, and the end
    // follows it, giving 8. A refused first command is the 5th, giving 6. A refused 269 and a
    // refused end give 3, keeping the line's code and not the end's. A refused end alone runs
    // every request and keeps its code. A refused start is the single request, and no end is sent.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, int>> failing;
        int error;
        std::size_t requests;
        bool ended;
    } cases[] = {
        {"a refused line", {{"formline|fl,280", 0x430807}}, 0x430807, 8, true},
        {"a refused command", {{"formcmd", 0x43080F}}, 0x43080F, 6, true},
        {"a refused line and end", {{"formline|fl,269", 0x430807}, {"formend", 0x430810}}, 0x430807, 3, true},
        {"a refused end", {{"formend", 0x430810}}, 0x430810, ExpectedVoucher().size(), true},
        {"a refused start", {{"formstart", 0x430810}}, 0x430810, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDevice();
        // Each failure picks one request by name, so several can fail in one run.
        for (const auto& [request, code] : c.failing) ComboFake_Fail("GetRequestStatus", request, code, 0, 1);
        EXPECT_EQ(combo.PrintTopUpVoucher(Voucher()), 0);
        EXPECT_EQ(combo.m_nError, c.error);
        EXPECT_EQ(Requests().size(), c.requests);
        // Whether the last request is the form's end, which is true for every case except a
        // refused start.
        EXPECT_EQ(Requests().back() == "formend:fn,200", c.ended);
    }
}

// ---- status ----

struct StatusValue {
    // Which library request returns the value.
    const char* request;
    const char* name;
    const char* value;
};
// Every value ReadStatus needs. StatusFailures leaves each one out in turn and expects the reading
// to fail at its request.
const StatusValue kStatusValues[] = {
    {"scomm", "fs", "1"},
    {"scomm", "tz", "0"},
    {"scomm", "ts", "0"},
    {"scomm", "hr", "1"},
    {"scomm", "nu", "OLD"},
    {"scnt", "rd", "12"},
    {"scnt", "hn", "3"},
    {"scnt", "bn", "17.9"},
    {"scnt", "fn", "2"},
    {"scnt", "nu", "ABC12345678901234"},
    {"rtcget", "da", "2024-02-01,09:05"},
    {"sid", "nm", "COMBO DF"},
    {"sid", "vr", "1.01"},
};

// The values, all but the one named.
void SetStatusValues(const char* leaveOut = nullptr) {
    // The old values of all four requests are cleared first, so a value left out is really absent.
    for (const char* r : {"scomm", "scnt", "rtcget", "sid"}) ComboFake_ClearValues(r);
    // The value named "request.name" in leaveOut is skipped. Nothing is skipped when leaveOut is
    // null.
    for (const StatusValue& v : kStatusValues)
        if (!leaveOut || std::string(v.request) + "." + v.name != leaveOut) ComboFake_Value(v.request, v.name, v.value);
}

TEST_F(ComboDriverJobs, Status) {
    // Types 242 and 243 skip "sid:" and report a fixed model. The others build the model from
    // sid's nm and vr.
    const struct {
        int type;
        const char* model;
        bool sid;
    } cases[] = {{242, "POSNET COMBO DF ", false},
                 {243, "POSNET COMBO DF ", false},
                 {261, "COMBO DF 1.01", true},
                 {263, "COMBO DF 1.01", true},
                 {279, "COMBO DF 1.01", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Open(c.type);
        SetStatusValues();
        FPrnStatus status{};
        // Prefilled fields show which ones ReadStatus overwrites and which it leaves alone.
        status.nStatus1 = 77;
        status.nStatus2 = 42;
        std::snprintf(status.szId[0], 16, "keep");
        status.nCounter[0] = 9;
        status.nCounter[1] = 5;
        status.nCounter[2] = 6;
        status.nCounter[3] = 8;
        status.nValue[1] = 4;
        FPrnVatRates rates{};
        ASSERT_EQ(driver.ReadStatus(3, &status, &rates), 1);
        std::vector<std::string> expected = {"scomm:", "scnt:", "vatget:"};
        if (c.sid) expected.push_back("sid:");
        expected.push_back("rtcget:");
        EXPECT_EQ(Requests(), expected);
        // nStatus1 is reset to 0, while nStatus2 keeps its 42.
        EXPECT_EQ(status.nStatus1, 0);
        EXPECT_EQ(status.nStatus2, 42);
        EXPECT_STREQ(status.szModel, c.model);
        EXPECT_STREQ(status.szId[0], "keep");
        // The 17-byte "nu" of scnt is cut to its first 15 bytes.
        EXPECT_STREQ(status.szId[1], "ABC123456789012");
        // rtcget's "2024-02-01,09:05" is split at the comma into the date as dd.mm.yy and the time
        // as given.
        EXPECT_STREQ(status.szId[3], "01.02.24");
        EXPECT_STREQ(status.szId[4], "09:05");
        // "bn" of "17.9" gives 17: the fraction is dropped. nValue[1] keeps its 4.
        EXPECT_EQ(status.nValue[0], 17);
        EXPECT_EQ(status.nValue[1], 4);
        // Counters 0 and 3 keep their values, while 1 and 2 are set to 0.
        EXPECT_EQ(status.nCounter[0], 9);
        EXPECT_EQ(status.nCounter[1], 0);
        EXPECT_EQ(status.nCounter[2], 0);
        EXPECT_EQ(status.nCounter[3], 8);
        EXPECT_THAT(std::vector<double>(std::begin(rates.dRate), std::end(rates.dRate)),
                    ElementsAre(23, 8, 5, 0, -3, -3, -1, -3));
        // One phase notice, then text notices at 10, 60 and 100 percent.
        EXPECT_EQ(progress.Notices(), (std::vector<Notice>{{FPRN_PROGRESS_PHASE, "", 0, 0, {}},
                                                           {FPRN_PROGRESS_TEXT, "", 10, 0, {}},
                                                           {FPRN_PROGRESS_TEXT, "", 60, 0, {}},
                                                           {FPRN_PROGRESS_TEXT, "", 100, 0, {}}}));
        // The reading pauses 1500 ms in all.
        EXPECT_EQ(clock.PausedMs(), 1500u);
    }
}

TEST_F(ComboDriverJobs, StatusFailures) {
    // A missing value fails the reading with 0 and no error code. The request that lacked the
    // value is the last one sent, so the reading stops there.
    for (const StatusValue& v : kStatusValues) {
        const std::string missing = std::string(v.request) + "." + v.name;
        SCOPED_TRACE(missing);
        Open(279);
        SetStatusValues(missing.c_str());
        FPrnStatus status{};
        FPrnVatRates rates{};
        EXPECT_EQ(driver.ReadStatus(3, &status, &rates), 0);
        EXPECT_EQ(driver.m_nError, 0);
        EXPECT_EQ(Requests().back(), std::string(v.request) + ":");
    }
    // The time is whatever follows the comma, even a lone "0". With no comma it stays empty and
    // the reading still succeeds. A date shorter than 10 bytes fails, leaving both fields empty.
    const struct {
        const char* da;
        int result;
        const char* date;
        const char* time;
    } clocks[] = {{"2024-02-01,0", 1, "01.02.24", "0"}, {"2024-02-01", 1, "01.02.24", ""}, {"2024-02-0", 0, "", ""}};
    for (const auto& c : clocks) {
        SCOPED_TRACE(c.da);
        Open(242);
        SetStatusValues();
        ComboFake_ClearValues("rtcget");
        ComboFake_Value("rtcget", "da", c.da);
        FPrnStatus status{};
        FPrnVatRates rates{};
        EXPECT_EQ(driver.ReadStatus(3, &status, &rates), c.result);
        EXPECT_STREQ(status.szId[3], c.date);
        EXPECT_STREQ(status.szId[4], c.time);
    }
    // A count that fits no int fails the reading; a refused request gives its code, without a notice 6.
    Open(242);
    SetStatusValues("scnt.bn");
    // "1e20" exceeds any int, so the count fails the reading.
    ComboFake_Value("scnt", "bn", "1e20");
    FPrnStatus status{};
    FPrnVatRates rates{};
    EXPECT_EQ(driver.ReadStatus(3, &status, &rates), 0);
    Open(242);
    SetStatusValues();
    // A refused scnt gives 0 and keeps its code. Like a refused report, it raises no device-error
    // notice.
    ComboFake_Fail("GetRequestStatus", "scnt", 0x10003, 0, 1);
    EXPECT_EQ(driver.ReadStatus(3, &status, &rates), 0);
    EXPECT_EQ(driver.m_nError, 0x10003);
    EXPECT_FALSE(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR));
}

// ---- the article check ----

TEST_F(ComboDriverJobs, ArticleCheck) {
    // vatget comes first, to map each rate to a slot.
    Open(242);
    FPrnPlu entries[] = {fprn_test::Plu("Chleb, razowy", 23.0), fprn_test::Plu("Mleko", 8.0),
                         fprn_test::Plu("Woda", 0.0)};
    // Each rate's slot goes into nSlot as the vt index plus one: 23 is vt,0 and slot 1, 8 is vt,1
    // and slot 2, 0 is vt,3 and slot 4.
    ASSERT_EQ(driver.CheckPLU(3, entries, 3), 1);
    EXPECT_EQ(entries[0].nSlot, 1);
    EXPECT_EQ(entries[1].nSlot, 2);
    EXPECT_EQ(entries[2].nSlot, 4);
    // A comma in a name goes out as a dot, while the progress text keeps the name as given.
    EXPECT_THAT(Requests(), ElementsAre("vatget:", "dbchkstart:ty,1", "dbchkline:vt,0\nna,Chleb. razowy",
                                        "dbchkline:vt,1\nna,Mleko", "dbchkline:vt,3\nna,Woda", "dbchkend:"));
    // Percent is position times 100 over the count, in integers: 1*100/3 = 33 and 2*100/3 = 66.
    EXPECT_EQ(progress.Notices(), (std::vector<Notice>{{FPRN_PROGRESS_PHASE, "", 0, 0, {}},
                                                       {FPRN_PROGRESS_PERCENT, "Nazwa - Chleb, razowy", 33, 0, {}},
                                                       {FPRN_PROGRESS_PERCENT, "Nazwa - Mleko", 66, 0, {}},
                                                       {FPRN_PROGRESS_PERCENT, "Nazwa - Woda", 100, 0, {}}}));

    // A rate without a slot: 103 before any article request; the slots so far written, 0 for it.
    Open(242);
    // Rate 7 has no slot. The check fails with 103 before dbchkstart. "A" already holds slot 1,
    // "B" is set to 0, and "C" keeps the 9 it came with.
    FPrnPlu unknown[] = {fprn_test::Plu("A", 23.0, 9), fprn_test::Plu("B", 7.0, 9), fprn_test::Plu("C", 8.0, 9)};
    EXPECT_EQ(driver.CheckPLU(3, unknown, 3), 0);
    EXPECT_EQ(driver.m_nError, 103);
    EXPECT_EQ(unknown[0].nSlot, 1);
    EXPECT_EQ(unknown[1].nSlot, 0);
    EXPECT_EQ(unknown[2].nSlot, 9);
    EXPECT_THAT(Requests(), ElementsAre("vatget:"));

    // Closing after a failure keeps the first failure's code.
    const struct {
        // A refused line stops the lines but still sends "dbchkend:". The first code wins over a
        // later refused end, and a refused end alone keeps its own code.
        const char* what;
        std::vector<std::pair<const char*, int>> failing;
        int error;
        std::vector<std::string> requests;
    } cases[] = {
        {"a refused line",
         {{"dbchkline|Mleko", 0x43083B}},
         0x43083B,
         {"vatget:", "dbchkstart:ty,1", "dbchkline:vt,0\nna,Chleb. razowy", "dbchkline:vt,1\nna,Mleko", "dbchkend:"}},
        {"a refused start and end",
         {{"dbchkstart", 0x43080C}, {"dbchkend", 0x430810}},
         0x43080C,
         {"vatget:", "dbchkstart:ty,1", "dbchkend:"}},
        {"a refused end",
         {{"dbchkend", 0x430810}},
         0x430810,
         {"vatget:", "dbchkstart:ty,1", "dbchkline:vt,0\nna,Chleb. razowy", "dbchkline:vt,1\nna,Mleko",
          "dbchkline:vt,3\nna,Woda", "dbchkend:"}},
    };
    // The same entries are reused, and their slots are rewritten by each run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(242);
        for (const auto& [request, code] : c.failing) ComboFake_Fail("GetRequestStatus", request, code, 0, 1);
        EXPECT_EQ(driver.CheckPLU(3, entries, 3), 0);
        EXPECT_EQ(driver.m_nError, c.error);
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_FALSE(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR));
    }
}

// ---- programming and to-do operations ----

TEST_F(ComboDriverJobs, PgmAndToDo) {
    // Program 1 sets the clock from dd-mm-yy and hh:mm. A one-digit hour is refused with a failure
    // report. Program 6 right-aligns the feed count to two places, so 5 becomes "ln, 5", and a
    // negative count is refused. Program 10 trims szLine[3] to szLine[5] and joins them with "\n".
    // An empty middle line stays when a later line is set, while trailing empty lines are dropped.
    // The 51-byte line is cut to 40: "Zapraszamy " and 29 'z's. Numbers 4, 7 and 2 send nothing
    // and report nothing.
    const struct {
        const char* what;
        int n;
        std::function<void(FPrnPgmData&)> fill;
        const char* request;  // nullptr: none
        const char* pushed;
        bool reported;  // a failure report (notice 6, 2 s)
    } cases[] = {
        {"clock", 1,
         [](FPrnPgmData& d) { fprn_test::SetText(d.szText1, "31-12-24"), fprn_test::SetText(d.szText2, "23:59"); },
         "rtcset:da,2024-12-31,23:59", nullptr, false},
        {"clock with a short time", 1,
         [](FPrnPgmData& d) { fprn_test::SetText(d.szText1, "31-12-24"), fprn_test::SetText(d.szText2, "3:59"); },
         nullptr, nullptr, true},
        {"paper 5", 6, [](FPrnPgmData& d) { d.nValue4 = 5; }, "papfeed:ln, 5", nullptr, false},
        {"paper 12", 6, [](FPrnPgmData& d) { d.nValue4 = 12; }, "papfeed:ln,12", nullptr, false},
        {"paper -1", 6, [](FPrnPgmData& d) { d.nValue4 = -1; }, nullptr, nullptr, true},
        {"footer info, three lines", 10,
         [](FPrnPgmData& d) {
             fprn_test::SetText(d.szLine[3], " Dziekujemy ");
             fprn_test::SetText(d.szLine[5], "Zapraszamy " + std::string(40, 'z'));
         },
         "ftrinfoset:lb,T", "tx=Dziekujemy\n\nZapraszamy zzzzzzzzzzzzzzzzzzzzzzzzzzzzz", false},
        {"footer info, two lines", 10,
         [](FPrnPgmData& d) { fprn_test::SetText(d.szLine[3], "a"), fprn_test::SetText(d.szLine[4], "b"); },
         "ftrinfoset:lb,T", "tx=a\nb", false},
        {"footer info, one line", 10, [](FPrnPgmData& d) { fprn_test::SetText(d.szLine[3], "a"); }, "ftrinfoset:lb,T",
         "tx=a", false},
        {"number 4", 4, [](FPrnPgmData&) {}, nullptr, nullptr, false},
        {"number 7", 7, [](FPrnPgmData&) {}, nullptr, nullptr, false},
        {"number 2", 2, [](FPrnPgmData&) {}, nullptr, nullptr, false},
    };
    // Every case starts from a zeroed FPrnPgmData that its lambda fills.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open(242);
        FPrnPgmData data{};
        c.fill(data);
        EXPECT_EQ(driver.Pgm(3, c.n, &data), c.request ? 1 : 0);
        if (c.request) {
            EXPECT_THAT(Requests(), ElementsAre(c.request));
        } else {
            EXPECT_THAT(Calls(), IsEmpty());
        }
        if (c.pushed) {
            EXPECT_THAT(Pushed(), ElementsAre(c.pushed));
        }
        EXPECT_EQ(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR), c.reported);
    }

    // To-do 1 sends "dspcmd:id,1\nst,2" and 10 opens the drawer. 2, 3, 5 and 0 return 0 without
    // any call.
    const struct {
        int n;
        const char* request;
    } todo[] = {{1, "dspcmd:id,1\nst,2"}, {10, "opendrwr:"}, {2, nullptr}, {3, nullptr}, {5, nullptr}, {0, nullptr}};
    for (const auto& c : todo) {
        SCOPED_TRACE(c.n);
        Open(263);
        EXPECT_EQ(driver.ToDo(3, c.n), c.request ? 1 : 0);
        if (c.request) {
            EXPECT_THAT(Requests(), ElementsAre(c.request));
        } else {
            EXPECT_THAT(Calls(), IsEmpty());
        }
    }
    Open(263);
    // A refused to-do keeps its code and raises no device-error notice.
    ComboFake_Fail("GetRequestStatus", "dspcmd", 0x4302D6, 0, 1);
    EXPECT_EQ(driver.ToDo(3, 1), 0);
    EXPECT_EQ(driver.m_nError, 0x4302D6);
    EXPECT_FALSE(NoticeOf(FPRN_PROGRESS_DEVICE_ERROR));
}

// ---- the requests the driver does not issue ----

TEST_F(ComboProtocol, RequestsNoDriverIssues) {
    // Output arrays shared by the lambdas that capture them by reference. Each read overwrites
    // them before they are checked.
    CChrArr a, b, c;
    // CFPrnCombo calls the driver never issues. The header is trimmed only at its ends and goes
    // out 11 + 112 = 123 bytes long. Money goes out in hundredths, so 1.5 becomes "pr,150". The
    // barcode form number 5 becomes "fh,005", and its text is trimmed with its line feed turned
    // into a blank. Command and type pad to 3 digits. Report numbers pad to at least 6: 1 becomes
    // 000001, but 1234567 stays whole. Cash report 10 and cash operation 3 send nothing. ClearLink
    // returns nothing, so its case gives 1 with the comma operator.
    const struct {
        const char* what;
        std::function<int(CFPrnCombo&)> run;
        std::vector<std::string> requests;
        std::vector<std::string> pushed;
    } cases[] = {
        {"footer info read",
         [&](CFPrnCombo& x) { return x.ReadFooterInfo(a) == 1 && S(a) == "Stopka"; },
         {"ftrinfoget:"},
         {}},
        {"header",
         [](CFPrnCombo& x) { return x.SetHeader(MakeChrArr("  Sklep\nABC  " + std::string(150, 'h'))); },
         {"hdrset:pr,T"},
         {"tx=Sklep\nABC  " + std::string(112, 'h')}},
        {"subtotal", [](CFPrnCombo& x) { return x.ShowSubtotal(); }, {"showsubtota:"}, {}},
        {"packaging printout", [](CFPrnCombo& x) { return x.BeginPackagingPrintout(); }, {"trpackinit:"}, {}},
        {"packaging end",
         [](CFPrnCombo& x) { return x.EndPackagingPrintout(1.5, false); },
         {"trpackprnend:pr,150"},
         {}},
        {"packaging end with footer end",
         [](CFPrnCombo& x) { return x.EndPackagingPrintout(1.5, true); },
         {"trpackprnend:pr,150", "trftrend:"},
         {}},
        {"barcode form",
         [](CFPrnCombo& x) { return x.PrintBarcodeForm(5, " 123\n45 "); },
         {"formstart:fn,003\nfh,005", "formbarcode:fn,003\nbc,123 45", "formend:fn,003"},
         {}},
        {"form command with a type",
         [](CFPrnCombo& x) { return x.FormCommand(200, 255, 7); },
         {"formcmd:fn,200\ncm,255\nty,007"},
         {}},
        {"device",
         [&](CFPrnCombo& x) { return x.QueryDevice(a, b, c) == 1 && S(a) + S(b) + S(c) == "dscpqe"; },
         {"sdev:"},
         {}},
        {"fiscal", [&](CFPrnCombo& x) { return x.QueryFiscal(a) == 1 && S(a) == "fs"; }, {"sfsk:"}, {}},
        {"printer", [&](CFPrnCombo& x) { return x.QueryPrinter(a) == 1 && S(a) == "pr"; }, {"sprn:"}, {}},
        {"totals", [&](CFPrnCombo& x) { return x.QueryTotals(a) == 1 && S(a) == "no"; }, {"stot:"}, {}},
        {"transaction", [&](CFPrnCombo& x) { return x.QueryTransaction(a) == 1 && S(a) == "to"; }, {"strns:"}, {}},
        {"periodic by numbers with a summary",
         [](CFPrnCombo& x) { return x.PeriodicReportByNumbers(7, 1, 1234567); },
         {"periodicrepbynumbers:fn,000001\ntn,1234567\nsu,T"},
         {}},
        {"cash report", [](CFPrnCombo& x) { return x.CashReport(9); }, {"cashrep:"}, {}},
        {"a cash report of another kind", [](CFPrnCombo& x) { return !x.CashReport(10); }, {}, {}},
        {"a cash operation of another type", [](CFPrnCombo& x) { return !x.CashOperation(3, 1); }, {}, {}},
        {"clearing the link", [](CFPrnCombo& x) { return x.ClearLink(), 1; }, {}, {}},
    };
    // Each case reopens the device, then presets its answers after the reset, which would
    // otherwise clear them.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        OpenDevice();
        // The footer read must return "Stopka".
        ComboFake_Value("ftrinfoget", "tx", "Stopka");
        // Every name answers with its own name, so the device query must join "ds", "cp" and "qe"
        // into "dscpqe".
        for (const char* r : {"sdev", "sfsk", "sprn", "stot", "strns"})
            for (const char* name : {"ds", "cp", "qe", "fs", "pr", "no", "to"}) ComboFake_Value(r, name, name);
        EXPECT_TRUE(t.run(combo));
        EXPECT_EQ(Requests(), t.requests);
        EXPECT_EQ(Pushed(), t.pushed);
    }
}

}  // namespace
