/*
 * Tests the receipt parsers: the building blocks ReadElement, TakeElement, ReadAttribute and
 * TakeField, and the ParsePayments and ParseGsmVoucher functions that fill driver records from
 * host text. Payment text is an FPRN_PAYMENTS block of PAYMENT elements, with attributes either
 * inside the opening tag or between the tags, each written as name= "value" with exactly one
 * blank. Guard structures surround the output records with known bytes so that any write past a
 * record shows. FieldText wraps fixed-width host fields that may lack a NUL. Random and truncated
 * input from a fixed-seed generator must keep counts in range, strings terminated and guards
 * intact.
 */
#include "core/receipt_parsers.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chr_arr_testing.h"
#include "core/cp1250_literal.h"

using namespace dl::literals;
using namespace std::string_literals;

namespace {

// Puts all five attributes in the opening tag. The defaults give PLN, rate 1 and currency amount
// 0, which the first payment test reads back as such.
std::string Payment(const std::string& desc, const std::string& amount, const std::string& code = "PLN",
                    const std::string& rate = "1", const std::string& currencyAmount = "0") {
    return "<PAYMENT desc= \"" + desc + "\" amount= \"" + amount + "\" currency_code= \"" + code +
           "\" currency_rate= \"" + rate + "\" currency_amount= \"" + currencyAmount + "\"></PAYMENT>";
}

std::string Block(const std::string& payments) { return "<FPRN_PAYMENTS>" + payments + "</FPRN_PAYMENTS>"; }

// The payment array of a driver with guard bytes on both sides.
struct GuardedPayments {
    static constexpr unsigned char kGuard = 0xC5;
    unsigned char before[64];
    FPrnPayment payments[kFPrnMaxPayments];
    unsigned char after[64];
    // The whole object is filled with the guard byte, payments included, so unwritten payment
    // slots hold non-zero bytes rather than zeros.
    GuardedPayments() { std::memset(static_cast<void*>(this), kGuard, sizeof *this); }
    bool guardsIntact() const {
        // Compares all 64 bytes on both sides; a single changed byte fails.
        for (int i = 0; i < 64; ++i)
            if (before[i] != kGuard || after[i] != kGuard) return false;
        return true;
    }
};

int Parse(GuardedPayments& g, const std::string& text, int initialCount = 77) {
    // Starting at 77 catches a parser that returns a count without also storing it in count.
    int count = initialCount;
    const int result = ParsePayments(g.payments, count, Chr(text));
    EXPECT_EQ(result, count);
    return result;
}

TEST(ReceiptParsers, ReadElement) {
    const struct {
        std::string text;
        bool found;
        std::string value;
    } cases[] = {
        {"x<T>abc</T>y", true, "abc"},
        {"<T></T>", true, ""},
        {"<T>a</T><T>b</T>", true, "a"},
        {"<T>abc", false, ""},
        {"abc</T>", false, ""},
        {"</T>junk<T>abc", false, ""},  // a closing tag before the opening does not close it
        {"</T><T>abc</T>", true, "abc"},
        {"<TT>abc</TT>", false, ""},
        {"<T x>abc</T>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every not-found case expects an empty value, so the preset "stale" shows that a miss
        // clears the output.
        CChrArr value("stale");
        EXPECT_EQ(ReadElement(Chr(c.text), "T", value), c.found);
        EXPECT_EQ(Str(value), c.value);
    }
}

TEST(ReceiptParsers, TakeElement) {
    const struct {
        std::string text, element, rest;
    } cases[] = {
        {"<P>a</P>\n<P>b</P>", "<P>a</P>", "\n<P>b</P>"},
        {"junk<P x= \"1\"></P>tail", "<P x= \"1\"></P>", "tail"},      // text before goes with it
        {"<P x= \"1\"></P><P>b</P>", "<P x= \"1\"></P>", "<P>b</P>"},  // the first opening wins
        {"<P>b</P><P x= \"1\"></P>", "<P>b</P>", "<P x= \"1\"></P>"},
        {"</P><P>a</P>", "<P>a</P>", ""},
        {"no element", "", "no element"},
        {"<P>open only", "", "<P>open only"},
        {"<P x= \"1\">no close", "", "<P x= \"1\">no close"},
        {"<P x= \"1\"> </P>", "", "<P x= \"1\"> </P>"},  // attributes need "></P>"
        {"</P>", "", "</P>"},
        {"<PX>a</PX>", "", "<PX>a</PX>"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CChrArr text = Chr(c.text);
        // The first complete element is returned and removed from text along with anything before
        // it. With no complete element, the result is empty and text is left as it was.
        EXPECT_EQ(Str(TakeElement(text, "P")), c.element);
        EXPECT_EQ(Str(text), c.rest);
    }
}

TEST(ReceiptParsers, ReadAttributeMatchesWholeNames) {
    const struct {
        std::string element, name;
        bool found;
        std::string value;
    } cases[] = {
        {"<P currency_amount= \"9\" amount= \"5\"></P>", "amount", true, "5"},
        {"<P currency_amount= \"9\"></P>", "amount", false, ""},
        {"<P amount= \"5\"></P>", "currency_amount", false, ""},
        {"<P>amount= \"5\"</P>", "amount", true, "5"},  // right after the opening tag
        {"<P\tamount= \"5\"></P>", "amount", true, "5"},
        {"<P\r\namount= \"5\"></P>", "amount", true, "5"},
        {"amount= \"5\"", "amount", true, "5"},
        {"<P amount=\"5\"></P>", "amount", false, ""},  // exactly one blank after '='
        {"<P amount=  \"5\"></P>", "amount", false, ""},
        {"<P amount = \"5\"></P>", "amount", false, ""},
        {"<P amount= \"5></P>", "amount", false, ""},
        {"<P desc= \"\"></P>", "desc", true, ""},
        {"<P desc= \"a b=c\" amount= \"1\"></P>", "desc", true, "a b=c"},
        {"<P xamount= \"1\" amount= \"2\"></P>", "amount", true, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element + " / " + c.name);
        CChrArr value("stale");
        // The name must stand whole, with a blank, tab, CR, LF, '>' or the start of the text
        // before it and exactly "= \"" after it. The value runs to the next quote, and an unclosed
        // quote counts as not found.
        EXPECT_EQ(ReadAttribute(Chr(c.element), Chr(c.name), value), c.found);
        EXPECT_EQ(Str(value), c.value);
    }
}

TEST(ReceiptParsers, TakeField) {
    const struct {
        std::string text, field, rest;
    } cases[] = {{"GSM;a;b", "GSM", "a;b"}, {"a", "a", ""}, {"a;", "a", ""}, {";b", "", "b"}, {"", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CChrArr text = Chr(c.text);
        // The text is split at the first ';' and the separator is dropped; with no ';', the whole
        // text becomes the field.
        EXPECT_EQ(Str(TakeField(text)), c.field);
        EXPECT_EQ(Str(text), c.rest);
    }
}

TEST(ReceiptParsers, PaymentsInBothElementForms) {
    // F3 is above 127; comparing szDesc as a std::string shows such bytes are kept unchanged.
    const std::string cash = "Got\xF3wka";
    const std::string text = "Dzi\xEAkujemy\n" +
                             Block(Payment("Karta", "12.50") + "\n" + "<PAYMENT>desc= \"" + cash +
                                   "\" amount= \" 7.5\" currency_code= \"EUR\" currency_rate= \"4.3210\" "
                                   "currency_amount= \"1.74\"</PAYMENT>") +
                             "\n";
    GuardedPayments g;
    // The first payment has its attributes in the opening tag, the second between the tags. The
    // text around the block is ignored.
    ASSERT_EQ(Parse(g, text), 2);
    EXPECT_STREQ(g.payments[0].szDesc, "Karta");
    EXPECT_EQ(g.payments[0].dAmount, 12.5);
    EXPECT_STREQ(g.payments[0].szCurrencyCode, "PLN");
    EXPECT_EQ(g.payments[0].dCurrencyRate, 1.0);
    EXPECT_EQ(g.payments[0].dCurrencyAmount, 0.0);
    EXPECT_EQ(g.payments[1].szDesc, cash);
    // The amount " 7.5" with a leading blank is still read as 7.5, and the rate "4.3210" as 4.321.
    EXPECT_EQ(g.payments[1].dAmount, 7.5);
    EXPECT_STREQ(g.payments[1].szCurrencyCode, "EUR");
    EXPECT_EQ(g.payments[1].dCurrencyRate, 4.321);
    EXPECT_EQ(g.payments[1].dCurrencyAmount, 1.74);
    EXPECT_TRUE(g.guardsIntact());
}

TEST(ReceiptParsers, AmountIsNotReadOutOfCurrencyAmount) {
    // currency_amount first: a search for the bare name would take its value for the amount.
    const std::string element =
        "<PAYMENT desc= \"Przelew\" currency_amount= \"3.00\" currency_rate= \"1\" currency_code= \"PLN\" "
        "amount= \"25.00\"></PAYMENT>";
    GuardedPayments g;
    ASSERT_EQ(Parse(g, Block(element)), 1);
    // 25 comes only from the amount attribute, while 3 lands in dCurrencyAmount.
    EXPECT_EQ(g.payments[0].dAmount, 25.0);
    EXPECT_EQ(g.payments[0].dCurrencyAmount, 3.0);
}

TEST(ReceiptParsers, PaymentFieldsAreCutToTheirWidths) {
    GuardedPayments g;
    // A 100-character description and a 30-character code are given.
    ASSERT_EQ(Parse(g, Block(Payment(std::string(100, 'd'), "1", std::string(30, 'C')))), 1);
    // 63 and 15 characters remain, leaving room in each field for a terminator; the guard check
    // shows nothing spilled.
    EXPECT_EQ(std::string(g.payments[0].szDesc), std::string(63, 'd'));
    EXPECT_EQ(std::string(g.payments[0].szCurrencyCode), std::string(15, 'C'));
    EXPECT_TRUE(g.guardsIntact());
}

TEST(ReceiptParsers, MalformedBlocksGiveNoPayments) {
    std::string ten, eleven;
    // Ten payments, P0 to P9, with amounts 1 to 10.
    for (int i = 0; i < 10; ++i) ten += Payment("P" + std::to_string(i), std::to_string(i + 1)) + "\n";
    eleven = ten + Payment("P10", "11");
    const std::string missingAmount =
        "<PAYMENT desc= \"Karta\" currency_code= \"PLN\" currency_rate= \"1\" currency_amount= \"0\"></PAYMENT>";
    const struct {
        const char* what;
        std::string text;
        int expected;
    } cases[] = {
        {"ten payments fit", Block(ten), 10},
        {"an eleventh payment refuses the block", Block(eleven), 0},
        {"a payment lacking an attribute after good ones", Block(Payment("A", "1") + missingAmount), 0},
        {"a payment lacking an attribute before good ones", Block(missingAmount + Payment("A", "1")), 0},
        {"an attribute without the blank",
         Block("<PAYMENT desc=\"A\" amount= \"1\" currency_code= \"PLN\" "
               "currency_rate= \"1\" currency_amount= \"0\"></PAYMENT>"),
         0},
        {"no block", Payment("A", "1"), 0},
        {"no closing of the block", "<FPRN_PAYMENTS>" + Payment("A", "1"), 0},
        {"empty text", "", 0},
        {"an empty block", Block(""), 0},
        {"a block of text only", Block("nothing here"), 0},
        {"a payment without its closing tag ends the list",
         Block(Payment("A", "1") + "<PAYMENT desc= \"B\" amount= \"2\">"), 1},
    };
    // An eleventh payment, or any payment missing an attribute, rejects the whole block with 0. A
    // payment lacking its closing tag only ends the list after the good ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedPayments g;
        EXPECT_EQ(Parse(g, c.text), c.expected);
        EXPECT_TRUE(g.guardsIntact());
    }

    GuardedPayments g;
    // The tenth slot holds P9 with amount 10, so the payments keep the order of the text.
    ASSERT_EQ(Parse(g, Block(ten)), 10);
    EXPECT_STREQ(g.payments[9].szDesc, "P9");
    EXPECT_EQ(g.payments[9].dAmount, 10.0);
}

TEST(ReceiptParsers, TotalsFieldWithoutNulIsReadWithinItsWidth) {
    // A host fills the whole 2048-byte text without a NUL; the block is cut by the width.
    FPrnBillTotals totals;
    std::memset(&totals, 0, sizeof totals);
    const std::string block = Block(Payment("Karta", "1.00"));
    // Blanks rather than NULs fill the rest of the field, so its 2048 bytes hold no terminator at
    // all.
    std::memset(totals.szText, ' ', sizeof totals.szText);
    std::memcpy(totals.szText, block.data(), block.size());
    auto host = std::make_unique<FPrnBillTotals>(totals);  // on the heap: reads past it are caught
    FPrnPayment payments[kFPrnMaxPayments] = {};
    // Starting at -1 shows that the count is actually written.
    int count = -1;
    // The one-argument FieldText is given the array itself, unlike the pointer-and-length form
    // used in the random tests.
    EXPECT_EQ(ParsePayments(payments, count, FieldText(host->szText)), 1);
    EXPECT_EQ(count, 1);
}

// ---- voucher ----

// The voucher record of a driver with guard bytes on both sides.
struct GuardedVoucher {
    static constexpr unsigned char kGuard = 0x5A;
    unsigned char before[64];
    FPrnGsmVoucher voucher;
    unsigned char after[64];
    GuardedVoucher() {
        std::memset(before, kGuard, sizeof before);
        // Unlike GuardedPayments, the voucher starts zeroed, so fields the parser never sets read
        // as empty.
        std::memset(&voucher, 0, sizeof voucher);
        std::memset(after, kGuard, sizeof after);
    }
    bool guardsIntact() const {
        for (int i = 0; i < 64; ++i)
            if (before[i] != kGuard || after[i] != kGuard) return false;
        return true;
    }
};

TEST(ReceiptParsers, GsmVoucherFillsTheFields) {
    const std::string text =
        "GSM;Do\xB3\x61\x64uj konto;1234-5678-9012;25.00;Orange;48600100200;"
        "2024-03-05 14:07:09;SN000123;OP42";
    GuardedVoucher g;
    // Semicolon-separated: GSM, two fields, the amount, two more fields, the date and time, then
    // fields 7 and 8.
    ParseGsmVoucher(g.voucher, Chr(text));
    EXPECT_STREQ(g.voucher.szField1, "Do\xB3\x61\x64uj konto");
    EXPECT_STREQ(g.voucher.szField2, "1234-5678-9012");
    EXPECT_EQ(g.voucher.dAmount, 25.0);
    EXPECT_STREQ(g.voucher.szField4, "Orange");
    EXPECT_STREQ(g.voucher.szField5, "48600100200");
    // The date is the first 10 characters and the time the 8 after the separator; the separator
    // itself is not kept.
    EXPECT_STREQ(g.voucher.szDate, "2024-03-05");
    EXPECT_STREQ(g.voucher.szTime, "14:07:09");
    EXPECT_STREQ(g.voucher.szField7, "SN000123");
    EXPECT_STREQ(g.voucher.szField8, "OP42");
    EXPECT_STREQ(g.voucher.szLongText, "");
    EXPECT_STREQ(g.voucher.szShortText, "");
    EXPECT_EQ(g.voucher.nCopyNumber, 0);
    EXPECT_TRUE(g.guardsIntact());
}

TEST(ReceiptParsers, GsmVoucherMissingAndLongFields) {
    GuardedVoucher g;
    // szField4 is left full of 'x' with no terminator; a missing fourth field must still come out
    // empty.
    std::memset(g.voucher.szField4, 'x', sizeof g.voucher.szField4);  // must be cleared
    g.voucher.dAmount = 3.0;
    // The amount "1e1" is read as 10.0, replacing the preset 3.0. Field 1 goes from 300 characters
    // to 255 and field 2 from 40 to 33.
    ParseGsmVoucher(g.voucher, Chr("GSM;" + std::string(300, 'a') + ";" + std::string(40, 'b') + ";1e1"));
    EXPECT_EQ(std::string(g.voucher.szField1), std::string(255, 'a'));
    EXPECT_EQ(std::string(g.voucher.szField2), std::string(33, 'b'));
    EXPECT_EQ(g.voucher.dAmount, 10.0);
    EXPECT_STREQ(g.voucher.szField4, "");
    EXPECT_STREQ(g.voucher.szDate, "");
    EXPECT_STREQ(g.voucher.szField8, "");
    EXPECT_TRUE(g.guardsIntact());

    GuardedVoucher h;
    ParseGsmVoucher(
        h.voucher, Chr("GSM;a;b;c;" + std::string(30, '4') + ";" + std::string(30, '5') + ";2024-03-05T14:07:09EXTRA;" +
                       std::string(30, '7') + ";" + std::string(20, '8') + ";ninth"));
    // The amount "c" is not a number and gives 0.0.
    EXPECT_EQ(h.voucher.dAmount, 0.0);
    EXPECT_EQ(std::string(h.voucher.szField4), std::string(25, '4'));
    EXPECT_EQ(std::string(h.voucher.szField5), std::string(25, '5'));
    // From "2024-03-05T14:07:09EXTRA" the date takes 2024-03-05 and the time 14:07:09; EXTRA is
    // dropped.
    EXPECT_STREQ(h.voucher.szDate, "2024-03-05");
    EXPECT_STREQ(h.voucher.szTime, "14:07:09");
    EXPECT_EQ(std::string(h.voucher.szField7), std::string(25, '7'));
    EXPECT_EQ(std::string(h.voucher.szField8), std::string(15, '8'));
    EXPECT_TRUE(h.guardsIntact());

    GuardedVoucher d;  // a short date field
    // A 7-character date field is kept whole, and the time stays empty.
    ParseGsmVoucher(d.voucher, Chr("GSM;;;;;;2024-03"));
    EXPECT_STREQ(d.voucher.szDate, "2024-03");
    EXPECT_STREQ(d.voucher.szTime, "");
}

TEST(ReceiptParsers, OnlyAGsmVoucherIsParsed) {
    // Only an exact "GSM" at the start, followed by ';' or the end of text, is accepted.
    // Lowercase, a blank before or after, a longer word, an empty text or "GS" leave every byte of
    // the 0x33-filled record as it was.
    for (const std::string text : {"gsm;a;b;1", "GSM ;a;b;1", "GSMX;a;b;1", " GSM;a", "", ";GSM;a", "GS"}) {
        SCOPED_TRACE(text);
        GuardedVoucher g;
        std::memset(&g.voucher, 0x33, sizeof g.voucher);
        FPrnGsmVoucher before;
        std::memcpy(&before, &g.voucher, sizeof before);
        ParseGsmVoucher(g.voucher, Chr(text));
        EXPECT_EQ(std::memcmp(&before, &g.voucher, sizeof before), 0);
    }
    GuardedVoucher g;
    // The word alone is accepted and clears the fields.
    ParseGsmVoucher(g.voucher, Chr("GSM"));  // the word alone: every field empty
    EXPECT_STREQ(g.voucher.szField1, "");
    EXPECT_EQ(g.voucher.dAmount, 0.0);
}

// ---- random and truncated input ----

// A deterministic generator: the same cases on every machine and library.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^64, so the seed alone fixes the sequence. Shifting by
        // 33 keeps the top 31 bits.
        m_state = m_state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    // n must be positive; the result runs from 0 to n-1, so Below(1) is always 0.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t m_state;
};

std::string RandomPaymentsText(Lcg& rng) {
    // The fragments include amounts at and beyond the range of double, plus a piece holding a zero
    // byte that the s suffix keeps.
    static const std::string kPieces[] = {"<FPRN_PAYMENTS>",
                                          "</FPRN_PAYMENTS>",
                                          "<PAYMENT>",
                                          "</PAYMENT>",
                                          "<PAYMENT ",
                                          "></PAYMENT>",
                                          "desc= \"",
                                          "amount= \"",
                                          "currency_code= \"",
                                          "currency_rate= \"",
                                          "currency_amount= \"",
                                          "\"",
                                          " ",
                                          "\n",
                                          "\t",
                                          ">",
                                          "<",
                                          "=",
                                          "12.50",
                                          "-1e308",
                                          "1e400",
                                          "Got\xF3wka",
                                          "\xFF\0\x80"s};
    std::string text;
    // Between 0 and 59 pieces.
    const int pieces = rng.Below(60);
    for (int i = 0; i < pieces; ++i) {
        if (rng.Below(8) == 0) {
            // A raw random byte in 1 of 8 pieces.
            text += static_cast<char>(rng.Below(256));
        } else if (rng.Below(4) == 0) {
            // A full payment in 7 of 32 pieces (7/8 times 1/4). Its description reaches 79
            // characters and its code 29, beyond the field widths.
            text += Payment(std::string(static_cast<std::size_t>(rng.Below(80)), 'd'), "1.5",
                            std::string(static_cast<std::size_t>(rng.Below(30)), 'c'));
        } else {
            // The remaining 21 of 32 pieces are single fragments.
            text += kPieces[rng.Below(static_cast<int>(std::size(kPieces)))];
        }
    }
    // Half the texts are wrapped in a block.
    if (rng.Below(2)) text = Block(text);
    // The text is cut to a random length from 0 to its full size, which splits tags, quotes and
    // numbers.
    return text.substr(0, static_cast<std::size_t>(rng.Below(static_cast<int>(text.size()) + 1)));
}

// True when a NUL lies within the first width bytes, meaning the string ends inside its field.
bool TerminatedWithin(const char* field, std::size_t width) { return std::memchr(field, 0, width) != nullptr; }

TEST(ReceiptParsers, RandomAndTruncatedPaymentBlocksStayInBounds) {
    Lcg rng(20240305);
    for (int round = 0; round < 3000; ++round) {
        std::string text = RandomPaymentsText(rng);
        // Well-formed blocks are needed so that counts near the limit are reached at all.
        if (round % 3 == 0) {  // a well-formed block of up to 12 payments, possibly cut by the field
            std::string many;
            // Between 0 and kFPrnMaxPayments + 2 payments, so some blocks go past the limit.
            const int payments = rng.Below(kFPrnMaxPayments + 3);
            for (int i = 0; i < payments; ++i)
                many += Payment(std::string(static_cast<std::size_t>(rng.Below(70)), 'd'), "1.00",
                                std::string(static_cast<std::size_t>(rng.Below(20)), 'c'));
            text = Block(many);
        }
        // The host field on the heap, exactly 2048 bytes, possibly without a NUL.
        auto field = std::make_unique<char[]>(2048);
        // Half the time the rest of the field is 'z', so a text shorter than 2048 bytes has no
        // terminator.
        std::memset(field.get(), rng.Below(2) ? 'z' : 0, 2048);
        // Text longer than the field is cut at 2048 bytes, as a host field would be.
        std::memcpy(field.get(), text.data(), std::min<std::size_t>(text.size(), 2048));

        GuardedPayments g;
        int count = -1;
        const int result = ParsePayments(g.payments, count, FieldText(field.get(), 2048));
        // The returned count, the stored count, the range 0 to kFPrnMaxPayments and both
        // terminators must hold for every round.
        ASSERT_EQ(result, count);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, kFPrnMaxPayments);
        ASSERT_TRUE(g.guardsIntact()) << "round " << round;
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(TerminatedWithin(g.payments[i].szDesc, sizeof g.payments[i].szDesc));
            ASSERT_TRUE(TerminatedWithin(g.payments[i].szCurrencyCode, sizeof g.payments[i].szCurrencyCode));
        }
    }
}

TEST(ReceiptParsers, RandomAndTruncatedVouchersStayInBounds) {
    Lcg rng(77);
    for (int round = 0; round < 3000; ++round) {
        // Three texts in four start with GSM, so most rounds reach the field parsing.
        std::string text = rng.Below(4) ? "GSM" : "";
        const int fields = rng.Below(12);
        for (int f = 0; f < fields; ++f) {
            text += ';';
            // The first field reaches 399 characters, beyond the 255 kept in szField1; the others
            // reach 59.
            const int length = rng.Below(f == 0 ? 400 : 60);
            // Nine characters in ten are digits, so the amount and date fields often look nearly
            // valid.
            for (int i = 0; i < length; ++i)
                text += rng.Below(10) ? static_cast<char>('0' + rng.Below(10)) : static_cast<char>(rng.Below(256));
        }
        text = text.substr(0, static_cast<std::size_t>(rng.Below(static_cast<int>(text.size()) + 1)));
        // The request's long text on the heap, exactly 1024 bytes, possibly without a NUL.
        auto field = std::make_unique<char[]>(1024);
        // Filling with ';' adds many empty fields after the text; filling with zero ends it.
        std::memset(field.get(), rng.Below(2) ? ';' : 0, 1024);
        std::memcpy(field.get(), text.data(), std::min<std::size_t>(text.size(), 1024));

        GuardedVoucher g;
        ParseGsmVoucher(g.voucher, FieldText(field.get(), 1024));
        ASSERT_TRUE(g.guardsIntact()) << "round " << round;
        const FPrnGsmVoucher& v = g.voucher;
        ASSERT_TRUE(TerminatedWithin(v.szDate, sizeof v.szDate));
        ASSERT_TRUE(TerminatedWithin(v.szTime, sizeof v.szTime));
        ASSERT_TRUE(TerminatedWithin(v.szField1, sizeof v.szField1));
        ASSERT_TRUE(TerminatedWithin(v.szField2, sizeof v.szField2));
        ASSERT_TRUE(TerminatedWithin(v.szField4, sizeof v.szField4));
        ASSERT_TRUE(TerminatedWithin(v.szField5, sizeof v.szField5));
        ASSERT_TRUE(TerminatedWithin(v.szField7, sizeof v.szField7));
        ASSERT_TRUE(TerminatedWithin(v.szField8, sizeof v.szField8));
        // The long text, short text and copy number stay untouched by the parser in every round.
        ASSERT_EQ(v.szLongText[0], '\0');
        ASSERT_EQ(v.szShortText[0], '\0');
        ASSERT_EQ(v.nCopyNumber, 0);
    }
}

}  // namespace
