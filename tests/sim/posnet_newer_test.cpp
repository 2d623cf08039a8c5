// The newer command set on the simulated printer: the receipt closes with named forms and the
// payment list, invoices, the buyer's tax number, formatted printouts, numbered packaging and sale
// lines with descriptions, each sent as raw frames the way the host builds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/posnet_test_util.h"

namespace {

using namespace posnet_test;
using sim::PosnetReceipt;
using sim::PosnetSimulator;

// One frame for one model: the body without framing, and whether Command must report it accepted.
struct Case {
    int model;
    std::string body;
    bool accepted;
};

// Frames that carry no check on the model (packaging "$d" 7, 10, 11 outside models 9, 10, 15-17, 19-22).
bool WithCheck(int model, const std::string& body) {
    // The models on which the packaging codes other than 6 carry a check.
    const bool checked = model == 9 || model == 10 || model == 15 || model == 16 || model == 17 || model >= 19;
    // Frames without "$d", and packaging code 6, are always sent with a check.
    if (body.find("$d") == std::string::npos || body.starts_with("6$d")) return true;
    // Models 18 and 23 are excluded from the rule above. Example: model 13 with "10$d…" gives
    // false, so the frame goes without a check; model 20 gives true.
    return checked && model != 23 && model != 18;
}

// A receipt with one line of 25.00 at A is open.
void OpenWithLine(PosnetSimulator& printer) {
    ASSERT_TRUE(Command(printer, "0$h"));
    const int m = printer.Model();
    // Models 1, 9 and 13 up take the quantity with a unit ("5. szt"); the rest take the bare
    // number.
    const std::string quantity = m == 1 || m == 9 || m >= 13 ? "5. szt" : "5";
    // The note of the last frame tells why a refused line was refused.
    ASSERT_TRUE(Command(printer, "001$lChleb\r" + quantity + "\rA/5.00/25.00/")) << printer.Frames().back().note;
}

void Expect(PosnetSimulator& printer, const Case& c) {
    // The check is sent or left out as WithCheck decides, so a refusal here comes from the body,
    // not from the framing.
    EXPECT_EQ(Command(printer, c.body, WithCheck(c.model, c.body)), c.accepted) << printer.Frames().back().note;
}

TEST(PosnetNewer, TheCloseWithFormsAndWithThePaymentList) {
    // One payment: the ninth parameter is the count, and the forms after it line up with the names
    // and amounts that follow the text fields.
    const std::string card = "0;0;0;0;0;0;0;0;1;0;0;1;0$y";
    // Each case runs on a fresh printer with the 25.00 line already open, so only the close itself
    // decides the outcome.
    const Case cases[] = {
        // Model 23 prints the buyer's tax number kept from the opening in the second field.
        {23, card + "\rNIP:1234567890\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", true},
        {23, card + "\rNIP:\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {17, card + "\rNIP:1234567890\r\rKarta\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        // The payment list: forms 0-7 in any order, zero amounts, a rest the frame cannot prove.
        {17, "0;0;0;0;0;0;0;0;2;0;1;6;1;0$y\r\r\rprzelew\rkarta\r25.00/25.00/0.00/5.00/10.00/10.00/0.00/", true},
        {20, "0;0;0;0;0;0;0;0;2;0;0;7;0;0$y\r\r\rvoucher\rgot\r25.00/0.00/0.00/0.00/25.00/0.00/0.00/", true},
        {17, "0;0;0;0;0;0;0;0;1;0;0;8;0$y\r\r\rX\r25.00/0.00/0.00/0.00/25.00/0.00/", false},
        {14, "0;0;0;0;0;0;0;0;2;0;1;6;1;0$y\r\r\rprzelew\rkarta\r25.00/25.00/0.00/5.00/10.00/10.00/0.00/", false},
        {14, "0;0;0;0;0;0;0;0;2;0;0;2;1;0$y\r\r\rA\rB\r25.00/0.00/0.00/0.00/20.00/5.00/0.00/", false},
        {14, card + "\r\r\rKarta\r25.00/0.00/0.00/0.00/0.00/0.00/", false},
        {13, card + "\r\r\rKarta\r25.00/0.00/0.00/0.00/0.00/0.00/", true},
        {14, card + "\r\r\rKarta\r25.00/7.00/0.00/0.00/25.00/0.00/", false},
        {13, card + "\r\r\rKarta\r25.00/7.00/0.00/0.00/25.00/0.00/", true},
        // Ten payments: a two-digit count where the list goes.
        {20,
         "0;0;0;0;0;0;0;0;10;0;0;1;1;1;1;1;1;1;1;1;1;0$y\r\r\rK\rK\rK\rK\rK\rK\rK\rK\rK\rK\r"
         "25.00/0.00/0.00/0.00/2.50/2.50/2.50/2.50/2.50/2.50/2.50/2.50/2.50/2.50/0.00/",
         true},
        {14,
         "0;0;0;0;0;0;0;0;10;0;0;1;1;1;1;1;1;1;1;1;1;0$y\r\r\rK\rK\rK\rK\rK\rK\rK\rK\rK\rK\r"
         "25.00/0.00/0.00/0.00/2.50/2.50/2.50/2.50/2.50/2.50/2.50/2.50/2.50/2.50/0.00/",
         false},
        {20, "0;0;0;0;0;0;0;0;02;0;0;1;1;0$y\r\r\rK\rK\r25.00/0.00/0.00/0.00/20.00/5.00/0.00/", false},
        // Deposit markers: "1" "1" or "" "1" on the newer models, only "" "1" on the older ones.
        {14, "0;0;0;0;0;1;0;0;1;0;0;1;0$y\r\r\rKarta\r1\r1\r25.00/5.00/0.00/0.00/25.00/0.00/5.00/", true},
        {14, "0;0;0;0;0;1;0;0;1;0;0;1;0$y\r\r\rKarta\r\r1\r25.00/5.00/0.00/0.00/25.00/0.00/5.00/", true},
        {14, "0;0;0;0;0;1;0;0;1;0;0;1;0$y\r\r\rKarta\r1\r\r25.00/5.00/0.00/0.00/25.00/0.00/5.00/", false},
        {1, "0;0;0;0;0;1;0;0;1;0;0;1;0$y\r\r\rKarta\r1\r1\r25.00/5.00/0.00/0.00/25.00/0.00/5.00/", false},
        {1, "0;0;0;0;0;1;0;0;1;0;0;1;0$y\r\r\rKarta\r\r1\r25.00/5.00/0.00/0.00/25.00/0.00/5.00/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.body);
        PosnetSimulator printer(c.model);
        OpenWithLine(printer);
        Expect(printer, c);
    }

    // The payment-list close again, on model 17, to read what the receipt kept.
    PosnetSimulator printer(17);
    OpenWithLine(printer);
    ASSERT_TRUE(Command(printer, cases[3].body));
    auto r = printer.LastReceipt();
    // Amounts are kept in hundredths: 25.00 becomes 2500.
    EXPECT_EQ(r.rest, 2500);
    // Three payments from a two-entry list: the 5.00 cash comes first, then forms 6 and 1 in frame
    // order.
    ASSERT_EQ(r.payments.size(), 3u);
    EXPECT_EQ(r.payments[0].amount, 500);  // cash
    EXPECT_EQ(r.payments[1].form, 6);
    EXPECT_EQ(r.payments[1].name, "przelew");
    EXPECT_EQ(r.payments[2].form, 1);

    // Model 23 keeps the second text field of the close as it was sent.
    PosnetSimulator printer23(23);
    OpenWithLine(printer23);
    ASSERT_TRUE(Command(printer23, cases[0].body));
    EXPECT_EQ(printer23.LastReceipt().closeTaxField, "NIP:1234567890");
}

// Ten fields after "$h", the last the buyer's name between hashes; the last parameter is 1.
const std::string kInvoice17 =
    "1;0;1;0;0;0;0;0;0;1$hFirma\rUl. Polna 1\r\r00-001 Wies\r1234567890\r2024-01-01\r"
    "Przelew 14 dni\r\r\r#Firma#\r";
// Eleven fields with last parameter 0; the eleventh is an address that may hold LF, and blanks
// fill fields the model needs.
const std::string kInvoice20 =
    "1;0;1;0;0;0;0;0;0;0$hFirma\r \r00-001 Wies\r \r1234567890\r2024-01-01\r"
    "Przelew 14 dni\rTekst 1\rTekst 2\r\rUl. Polna 1\n00-001 Wies\r";

TEST(PosnetNewer, InvoicesOpenOnTheirModelsWithTheirFields) {
    // The cases show which models open invoices (16–18, 20, 22) and that each expects its own
    // field count.
    const Case cases[] = {
        {17, kInvoice17, true},
        {16, kInvoice17, true},
        {18, kInvoice17, true},
        {20, kInvoice20, true},
        {22, kInvoice20, true},
        {23, kInvoice17, false},  // no invoices on model 23
        {8, kInvoice17, false},
        {20, kInvoice17, false},  // the one-field address is missing
        {17, kInvoice20, false},  // one field too many
        {17, "1;0;1;0;0;0;0;0;0;1$hFirma\r\r\r\r\r\r\r\r\r#Inna#\r", false},
        {17, "1;0;1;0;0;0;0;0;0;1$hFirma z nazwa za dluga\r\r\r\r\r\r\r\r\r\r", false},
        {17, "1;0;1;0;0;0;0;0;1;1$hFirma\r\r\r\r\r\r\r\r\r\r", false},
        {17, "1;0;1;0;0;0;0;0;0;2$hFirma\r\r\r\r\r\r\r\r\r\r", false},
        {17, "1;0;1;0;0;0;0;0;0;1$hFirma\r\r\r\r\r\r\r\r\r\rx", false},
        {17, "1;0;1;0;0;0;0;0;0;1$hFir\nma\r\r\r\r\r\r\r\r\r\r", false},  // LF only in the one field
        {20, "1;0;1;0;0;0;0;0;0;1$hFirma\rUl. Polna 1\r\r \r\r\r\r\r\r\rUl. Polna 1\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.body);
        PosnetSimulator printer(c.model);
        Expect(printer, c);
        // A refused opening leaves no document open, an accepted one leaves it open.
        EXPECT_EQ(printer.ReceiptOpen(), c.accepted);
    }
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, kInvoice20));
    const auto r = printer.LastReceipt();
    EXPECT_TRUE(r.invoice);
    // The eleven fields are kept in frame order, the address with its LF intact.
    ASSERT_EQ(r.buyer.size(), 11u);
    EXPECT_EQ(r.buyer[0], "Firma");
    EXPECT_EQ(r.buyer[10], "Ul. Polna 1\n00-001 Wies");
    // While one invoice is open a second opening is refused.
    EXPECT_FALSE(Command(printer, kInvoice20));  // one document at a time
}

TEST(PosnetNewer, AnInvoiceClosesWithTheInvoiceCloseOrAsAReceipt) {
    struct CloseCase {
        std::string close;
        bool accepted;
    };
    // Each close runs on a fresh model-20 invoice holding one 25.00 line at A. The three leading
    // spaces must be there (two are refused), the paid amount must cover the total, and the
    // declared line count and text flags must match the fields sent.
    const CloseCase cases[] = {
        {"1;00;3;0;0;1;0;2;2$e   \rL1\r\r\r\r\r\r25.00/25.00/0.00/", true},
        {"1;00;0;0;0;1;0;2;2$e   \r\r\r\r25.00/25.00/0.00/", true},
        {"1;00;0;0;0;1;0;1;1$e   \r\rTekst 1\rTekst 2\r30.00/25.00/0.00/", true},
        {"1;00;0;0;0;1;0;2;2$e   \r\rTekst 1\r\r25.00/25.00/0.00/", false},  // a text without its flag
        {"1;00;3;0;0;1;0;2;2$e   \r\r\r\r\r\r\r25.00/25.00/0.00/", false},   // three lines announced, all empty
        {"1;00;0;0;0;1;0;1;2$e   \r\r\r\r25.00/25.00/0.00/", false},
        {"1;00;0;0;0;1;0;2;2$e   \r\r\r\r25.00/25.00/1.00/", false},
        {"1;00;0;0;0;1;0;2;2$e   \r\r\r\r25.00/24.00/0.00/", false},
        {"1;00;0;0;0;1;0;2;2$e  \r\r\r\r25.00/25.00/0.00/", false},
        {"1;00$e   \r25.00/25.00/", true},  // the plain close of models 16, 18 and 19
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.close);
        PosnetSimulator printer(20);
        ASSERT_TRUE(Command(printer, kInvoice20));
        ASSERT_TRUE(Command(printer, "001$lChleb\r5. szt\rA/5.00/25.00/"));
        EXPECT_EQ(Command(printer, c.close), c.accepted) << printer.Frames().back().note;
        // ReceiptsClosed counts only accepted closes, so a refused close leaves it at 0.
        EXPECT_EQ(printer.ReceiptsClosed(), c.accepted ? 1 : 0);
    }
    PosnetSimulator printer(20);
    ASSERT_TRUE(Command(printer, kInvoice20));
    ASSERT_TRUE(Command(printer, "001$lChleb\r5. szt\rA/5.00/25.00/"));
    // cases[2] pays 30.00 against a 25.00 total and carries both texts.
    ASSERT_TRUE(Command(printer, cases[2].close));
    const auto r = printer.LastReceipt();
    EXPECT_EQ(r.invoiceTexts, (std::vector<std::string>{"Tekst 1", "Tekst 2"}));
    EXPECT_EQ(r.paid, 3000);
    EXPECT_EQ(r.total, 2500);
    // Slot 0 (A) of the day's totals grows by the 2500 total, not by the 3000 paid.
    EXPECT_EQ(printer.DailyTotals()[0], 2500);

    // The invoice close needs an invoice.
    PosnetSimulator plain(20);
    OpenWithLine(plain);
    // An invoice close on a plain receipt is refused and the receipt stays open.
    EXPECT_FALSE(Command(plain, cases[1].close));
    EXPECT_TRUE(plain.ReceiptOpen());
}

TEST(PosnetNewer, TheBuyerTaxNumberCommand) {
    // The number may carry dashes; 14 digits, an empty number, a 0 flag, a missing CR or bytes
    // after it are refused, as are models 16 and 23.
    const Case cases[] = {
        {17, "100;1$z1234567890\r", true},
        {22, "100;1$z123-456-78-90\r", true},
        {16, "100;1$z1234567890\r", false},
        {23, "100;1$z1234567890\r", false},
        {17, "100;0$z1234567890\r", false},
        {17, "100;1$z12345678901234\r", false},
        {17, "100;1$z\r", false},
        {17, "100;1$z1234567890", false},
        {17, "100;1$z1234567890\rx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.body);
        PosnetSimulator outside(c.model);
        // Every case, accepted ones too, is refused when no receipt is open.
        EXPECT_FALSE(Command(outside, c.body));  // only in a receipt
        PosnetSimulator printer(c.model);
        OpenWithLine(printer);
        Expect(printer, c);
        if (c.accepted) {
            // "100;1$z" is seven bytes, and size − 8 drops those and the final CR: for
            // "100;1$z1234567890\r" (18 bytes) this gives substr(7, 10), "1234567890".
            EXPECT_EQ(printer.LastReceipt().taxCommand, c.body.substr(7, c.body.size() - 8));
        }
    }
}

// The tax number as a printout on model 16, and the voucher printouts of models 14 and 20.
TEST(PosnetNewer, FormattedPrintouts) {
    // A printout as a series of frames that must each be accepted, and the codes its kept lines
    // must have, in order.
    struct Run {
        int model;
        std::vector<std::string> frames;
        std::vector<int> codes;
    };
    // Opening and closing frames and the "$r" frames add no line: the first run sends eight frames
    // but keeps three codes, 255, 25 and 254.
    const Run runs[] = {
        {16,
         {"6;0$r", "0;42;0$w", "42;255$w", "42;25$wNIP 1234567890\r", "42;254;1$w", "1;42;0;0$w", "6;1$r", "6;1$r"},
         {255, 25, 254}},
        {16,
         {"0;23;0$w", "23;0$w   1\rAAA\r", "23;3$wTELEKARTA Plus\r", "23;6$w12.50\r", "23;13$wB\r", "23;14$wC\r",
          "1;23;0;0$w"},
         {0, 3, 6, 13, 14}},
        {14, {"0;42;0$w", "42;0;0$w  1\rAAA\r", "42;5;0$wB\r", "42;6;0$w\r", "1;42;0;0$w"}, {0, 5, 6}},
        {20, {"0;23;0$w", "23;0;0$w  1\rAAA\r", "23;6;0$w12.50\r", "23;9;0$w", "1;23;0$w"}, {0, 6, 9}},
        {9, {"0;23;0$w", "23;4;0$wX\r", "1;23;0$w"}, {4}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.model);
        PosnetSimulator printer(run.model);
        for (const std::string& frame : run.frames)
            EXPECT_TRUE(Command(printer, frame)) << frame << ": " << printer.Frames().back().note;
        const auto printout = printer.LastPrintout();
        // The printout must read as closed after its closing frame.
        EXPECT_TRUE(printout.closed);
        std::vector<int> codes;
        for (const auto& line : printout.lines) codes.push_back(line.code);
        EXPECT_EQ(codes, run.codes);
        // Every run leaves the print option at 1, the runs with no "$r" frame included.
        EXPECT_EQ(printer.PrintOption(), 1);
    }

    // Refused: what the model does not write so, and printouts out of place.
    struct Refusal {
        // A frame refused after an optional frame that must first be accepted.
        int model;
        std::string before;  // accepted first ("" for nothing)
        std::string body;
    };
    // Among them: unknown codes or extra parameters for the model, a second opening or a receipt
    // while a printout is open, a line or close with no printout open, a printout inside a
    // receipt, and model 1, which refuses printouts.
    const Refusal refusals[] = {
        {16, "0;42;0$w", "42;254$w"},
        {16, "0;42;0$w", "42;25;1$w"},
        {16, "0;42;0$w", "1;42;0$w"},
        {16, "0;42;0$w", "42;5;0$w"},
        {16, "0;42;0$w", "42;07$w"},
        {16, "0;42;0$w", "42;256$w"},
        {14, "0;42;0$w", "1;42;0$w"},
        {20, "0;23;0$w", "1;23;0;0$w"},
        {20, "0;23;0$w", "23;12;0$w"},
        {20, "0;23;0$w", "42;1;0$w"},
        {20, "0;23;0$w", "23;1;1$w"},
        {20, "0;23;0$w", "23;1;0$wA\rB\rC\r"},
        {20, "0;23;0$w", "23;1;0$wA"},
        {20, "0;23;0$w", "0;23;0$w"},
        {20, "0;23;0$w", "0$h"},
        {20, "", "23;1;0$wA\r"},
        {20, "", "1;23;0$w"},
        {20, "", "0;24;0$w"},
        {20, "0$h", "0;23;0$w"},
        {1, "", "0;23;0$w"},
        {20, "", "6;0$r"},
        {16, "", "6;2$r"},
        {16, "", "6;1$rx"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.before + " " + c.body);
        PosnetSimulator printer(c.model);
        // An empty before leaves the printer fresh, with no document open.
        if (!c.before.empty()) {
            ASSERT_TRUE(Command(printer, c.before));
        }
        EXPECT_FALSE(Command(printer, c.body));
    }
}

TEST(PosnetNewer, NumberedPackagingAndTheRefund) {
    // A numbered frame takes a four-digit number from 0001 to 9999 and a quantity after CR; a
    // number of 0000 or 42, quantities 0 or 3.50, bytes after the last CR or a missing quantity
    // are refused. Models 8 and 18 take only the short unnumbered form.
    const Case cases[] = {
        {13, "6$d2.50/0042\r3\r", true},
        {13, "10$d2.50/0042\r1.5\r", true},
        {14, "7$d2.50/9999\r0.125\r", true},
        {14, "11$d2.50/0001\r2\r", true},
        {8, "10$d2.50/", true},
        {18, "10$d12.00/", true},
        {8, "10$d2.50/0001\r1\r", false},
        {13, "6$d2.50/0000\r3\r", false},
        {13, "6$d2.50/0042\r0\r", false},
        {13, "6$d2.50/42\r3\r", false},
        {13, "6$d2.50/0042\r3.50\r", false},
        {13, "6$d2.50/0042\r3\rx", false},
        {13, "6$d2.50/0042\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.body);
        PosnetSimulator printer(c.model);
        OpenWithLine(printer);
        Expect(printer, c);
    }
    PosnetSimulator printer(13);
    OpenWithLine(printer);
    // WithCheck(13, "10$d…") is false, so this frame is sent without a check.
    ASSERT_TRUE(Command(printer, cases[1].body, false));
    const auto r = printer.LastReceipt();
    ASSERT_EQ(r.packaging.size(), 1u);
    EXPECT_EQ(r.packaging[0].code, 10);
    EXPECT_EQ(r.packaging[0].number, 42);
    EXPECT_EQ(r.packaging[0].quantity, "1.5");
    // The 2.50 amount is kept as 250 and the quantity as its text.
    EXPECT_EQ(r.packaging[0].amount, 250);
}

TEST(PosnetNewer, SaleLinesWithADescription) {
    const std::string name60(60, 'N');
    // Limits shown here: a 60-byte name on models 19, 20 and 22 only (61 refused), descriptions up
    // to 160 bytes on 22 (161 refused), and extra text up to 25 bytes on 16 (26 refused).
    const Case cases[] = {
        {20, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/Swiezy/razowy\r", true},
        {20, "001;0;0;0$lChleb\r1. szt\rA/1.00/1.00/\r", true},
        {21, "001;1;0;1$lChleb\r2. szt\rA/5.00/10.00/1.00/\ropis\r", true},
        {18, "001;4;16;0$lChleb\r2. szt\rA/5.00/10.00/10.00/Tekst\r\r", true},
        {16, "001;0;0;1$lChleb\r1. szt\rG/1.00/1.00/0.00/opis\r", true},
        {16, "001;2;0;1$lChleb\r1. szt\rA/1.00/1.00/5.00/\r" + std::string(25, 'o') + "\r", true},
        {19, "001;0;0;0$l" + name60 + "\r1. szt\rA/1.00/1.00/\r", true},
        {22, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/" + std::string(160, 'o') + "\r", true},
        // Refused.
        {17, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/opis\r", false},  // no descriptions on model 17
        {23, "001;0;0;0$lChleb\r1. szt\rA/1.00/1.00/\r", false},
        {16, "001;0;0;1$lChleb\r1. szt\rZ/1.00/1.00/0.00/opis\r", false},  // G in these lines
        {16, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/opis\r", false},       // the 0.00 of kind 0
        {16, "001;2;0;1$lChleb\r1. szt\rA/1.00/1.00/5.00/\r" + std::string(26, 'o') + "\r", false},
        {22, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/" + std::string(161, 'o') + "\r", false},
        {21, "001;0;0;0$l" + name60 + "\r1. szt\rA/1.00/1.00/\r", false},  // 60 only on 19, 20, 22
        {19, "001;0;0;0$l" + name60 + "N\r1. szt\rA/1.00/1.00/\r", false},
        {20, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/\r", false},  // flag without a description
        {20, "001;0;0;0$lChleb\r1. szt\rA/1.00/1.00/opis\r", false},
        {20, "001;0;5;0$lChleb\r1. szt\rA/1.00/1.00/\r", false},  // a code without a discount
        {20, "001;1;05;0$lChleb\r1. szt\rA/1.00/1.00/0.10/\r\r", false},
        {20, "001;5;0;0$lChleb\r1. szt\rA/1.00/1.00/\r", false},
        {20, "001;1;0;0$lChleb\r1. szt\rA/1.00/1.00/0.10/\r", false},  // the extra text is missing
        {20, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/opis\rx\r", false},
        {20, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/opis", false},
        {20, "001;0;0;1$lChleb\r1. szt\rA/1.00/1.00/op\tis\r", false},
        {20, "0;0;0;0$l1\r1\rP/1.00/1.00/\r", false},
        {20, "001;0;0$lChleb\r1. szt\rA/1.00/1.00/\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.body);
        PosnetSimulator printer(c.model);
        // Only a receipt is opened; each case is the first sale line.
        ASSERT_TRUE(Command(printer, "0$h"));
        Expect(printer, c);
    }

    PosnetSimulator printer(16);
    ASSERT_TRUE(Command(printer, "0$h"));
    ASSERT_TRUE(Command(printer, cases[4].body));
    // Discount kind 1 with 1.00: 2 × 5.00 = 10.00 less 1.00 gives the 900 checked below, with
    // Extra as its extra text.
    ASSERT_TRUE(Command(printer, "002;1;0;1$lMleko\r2. szt\rA/5.00/10.00/1.00/Extra\ropis 2\r"));
    const auto r = printer.LastReceipt();
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_TRUE(r.lines[0].described);
    EXPECT_EQ(r.lines[0].description, "opis");
    EXPECT_EQ(r.lines[1].extra, "Extra");
    EXPECT_EQ(r.lines[1].Net(), 900);
    // The close totals 1.00 at G plus 9.00 at A, which is the 10.00 sent.
    ASSERT_TRUE(Command(printer, "1;00$e   \r10.00/10.00/"));
    // Model 16 takes the G line into slot 6, so slot 6 holds 100 and slot 0 the 900 net of the
    // discounted line.
    EXPECT_EQ(printer.DailyTotals()[6], 100);  // G is the seventh slot here
    EXPECT_EQ(printer.DailyTotals()[0], 900);
}

}  // namespace
