// The card transaction slip and its reversals of libquorra through its exports, against the simulated
// Dravo printer: the form the printer holds (wide and narrow "2D", older "0E"), the results, cash-back,
// DCC by provider and scheme, contactless, the key list and the extra AID/TC printout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cp852_text.h"
#include "quorra_session.h"

namespace {

// Returns the text between the first and the last non-space character, so "  ab " gives "ab" (a =
// 2, last = 3, length 2); an empty or all-blank text gives an empty string.
std::string Trim(const std::string& t) {
    const auto a = t.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(' ') - a + 1);
}
// The trimmed texts of the lines with one of the codes, in order.
std::vector<std::string> TextsOn(const Lines& lines, const std::vector<std::string>& codes) {
    // The result follows the order of the lines, not of the codes; a line is added once for each
    // entry in codes that equals its code, so a repeated code would add it twice.
    std::vector<std::string> out;
    for (const auto& [c, t] : lines)
        for (const std::string& code : codes)
            if (c == code) out.push_back(Trim(t));
    return out;
}
// Builds the padding of the expected texts; each form right-aligns its fields, so the blanks count
// is what places a value in its column.
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// The identity given to the simulated printer; the model and sub-model together decide which slip
// form the library uses.
struct Printer {
    int model = 69;
    int subModel = 1;
};
// Model 69 prints the wide "2D" form, model 50 with sub-model 16 the narrow "2D" form, and model
// 40 the older "0E" form; the DCC tests also use model 50 with sub-model 1, whose slip ends with
// an FF line.
const Printer kWide{69, 1}, kNarrow{50, 16}, kOlder{40, 1};

// The lambda sets the simulated identity's sub-model from p; the INI text is passed through for
// the tests that switch library settings.
struct Session : PrinterSession {
    explicit Session(Printer p, const std::string& ini = "")
        : PrinterSession(p.model, ini, [&](sim::DravoIdentity& id) { id.subModel = p.subModel; }) {}
};

// The transaction's arguments, a plain approved sale by default.
struct Tx {
    // result 1 is an approved transaction; verification 1 gives the signature-not-required line, 3
    // is used as a PIN transaction and 2 brings the signature part of a refund.
    int ctlsSwitch = 0, result = 1, type = 1, copy = 1, verification = 1;
    std::string heading = "SKLEP", tid = "T1", mid = "MID-1";
    int number07 = 12, pNumber = 5, sNumber = 6, four = 7, number08 = 3;
    std::string copyText = "KOPIA DLA SPRZEDAWCY", cardName = "VISA", code;
    int marker1 = 'C';
    std::string card = "************1234", expiry = "2512";
    // Amounts are in hundredths: amount 1250 prints as "PLN 12,50", converted 1500 as "EUR ...
    // 15,00", and rate 41234 with 4 decimals as "4,1234".
    int amount = 1250, cashBack = 0, converted = 0, rate = 41234, rateDecimals = 4;
    std::string currency = "EUR";
    int figure38 = 290, markup = 350, scheme = 1, provider = 0, marker2 = 0;
    std::string reference = "REF";
    int refNumber = 77, responseCode = 0;
    std::string responseText;
    // keys is a semicolon-separated NAME=value list, for example "TID=123;MID=M-77", read by the
    // library.
    std::string aid = "A0000000031010", tc = "TC1", footer74, footer76, keys;

    // Passes every field in the export's order, with a literal 0 between the response text and the
    // AID.
    int Call(QuorraLibrary& q) const {
        return q.qvPrEFT_Transaction(
            ctlsSwitch, result, type, copy, verification, heading.c_str(), tid.c_str(), mid.c_str(), number07, pNumber,
            sNumber, four, number08, copyText.c_str(), cardName.c_str(), code.c_str(), marker1, card.c_str(),
            expiry.c_str(), amount, cashBack, converted, rate, rateDecimals, currency.c_str(), figure38, markup, scheme,
            provider, marker2, reference.c_str(), refNumber, responseCode, responseText.c_str(), 0, aid.c_str(),
            tc.c_str(), footer74.c_str(), footer76.c_str(), keys.c_str());
    }
    // The plain reversal takes no expiry, currency, rate or provider, which is why its slip shows
    // the card number without a date and no DCC lines.
    int Reversal(QuorraLibrary& q) const {
        return q.qvPrEFT_Reversal(ctlsSwitch, result, type, copy, verification, heading.c_str(), tid.c_str(),
                                  mid.c_str(), number07, pNumber, sNumber, four, number08, copyText.c_str(),
                                  cardName.c_str(), code.c_str(), marker1, card.c_str(), amount, cashBack,
                                  reference.c_str(), refNumber, responseCode, responseText.c_str(), keys.c_str());
    }
    // The extended reversal adds the DCC fields; only provider 4 turns them into printed lines.
    int ReversalExt(QuorraLibrary& q) const {
        return q.qvPrEFT_Reversal_Ext(ctlsSwitch, result, type, copy, verification, heading.c_str(), tid.c_str(),
                                      mid.c_str(), number07, pNumber, sNumber, four, number08, copyText.c_str(),
                                      cardName.c_str(), code.c_str(), marker1, card.c_str(), amount, converted, rate,
                                      rateDecimals, currency.c_str(), figure38, markup, provider, cashBack,
                                      reference.c_str(), refNumber, responseCode, responseText.c_str(), keys.c_str());
    }
};

// An approved sale without a signature on each form: every line code in order, and the texts of the
// lines that carry the arguments.
TEST(QuorraEftSlip, ApprovedSaleOnEachForm) {
    // codes is the complete sequence of line codes of the form and texts the exact, untrimmed text
    // expected on some of them.
    struct Case {
        const char* name;
        Printer printer;
        const char* form;
        std::vector<std::string> codes;
        std::vector<std::pair<std::string, std::string>> texts;
    };
    const Case cases[] = {
        {"wide",
         kWide,
         "2D",
         {"01", "05", "06", "07", "08", "11", "0A", "0C", "0D", "0E", "0F",
          "1F", "17", "22", "23", "  ", "51", "2F", "55", "54", "71", "75"},
         {{"05", Blanks(17) + "SKLEP"},
          {"07", " 12" + Blanks(10) + "   7"},
          {"08", "    3" + Blanks(11) + "   7"},
          {"11", " T1" + Blanks(21) + "MID-1"},
          {"0A", "  5" + Blanks(5) + Blanks(19) + "6"},
          {"0C", "KOPIA DLA SPRZEDAWCY" + Blanks(11)},
          {"0E", "VISA" + Blanks(21) + " (C)(-)"},
          {"0F", "************1234" + Blanks(4) + "   12/25"},
          {"17", Blanks(24) + "REF (77)"},
          {"23", Blanks(20) + "PLN 12,50"},
          {"2F", Blanks(4) + "Podpis niewymagany" + Blanks(11)},
          {"71", Blanks(19) + "A0000000031010"},
          {"75", Blanks(30) + "TC1"}}},
        {"narrow",
         kNarrow,
         "2D",
         {"01", "05", "06", "07", "08", "09", "0B", "0C", "0D", "0E", "0F",
          "1F", "20", "22", "23", "22", "51", "2F", "55", "54", "71", "75"},
         {{"09", " T1" + Blanks(21) + "MID-1"},
          {"0B", "0         S: 6" + Blanks(5) + Blanks(9) + "P: 5"},
          {"20", Blanks(15) + "REF (77)"}}},
        {"older",
         kOlder,
         "0E",
         {"01", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14", "15", "16", "17", "18", "21", "24", "25"},
         {{"09", " T1" + Blanks(21) + "MID-1"},
          {"10", "0         S: 6" + Blanks(5) + Blanks(9) + "P: 5"},
          {"13", "VISA" + Blanks(21) + " (C)(-)"},
          {"14", "************1234" + Blanks(4) + "   12/25"},
          {"18", Blanks(20) + "PLN 12,50"},
          {"21", "     Podpis niewymagany" + Blanks(6)}}},
    };
    // A fresh session per form, so the frames read belong to that slip alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.printer);
        ASSERT_TRUE(s.ok);
        // Tx{} is the default approved sale with the no-signature verification.
        ASSERT_EQ(Tx{}.Call(s.q), 0) << s.q.qvError();
        const Lines lines = FormLines(s.printer, c.form);
        EXPECT_EQ(Codes(lines), c.codes);
        // Compared untrimmed, so the expected blanks check each field's column.
        for (const auto& [code, text] : c.texts) EXPECT_EQ(TextOf(lines, code), text) << code;
    }
}

// The result texts on each form (a PIN transaction, so that no signature text shares the lines), and
// the identifiers line printed only for results 1, 2 and 6.
TEST(QuorraEftSlip, ResultTextsOnEachForm) {
    // Cp852 gives the printer's code page bytes for the Polish letters, the form the library sends
    // them in.
    const std::string retain = Cp852("ZATRZYMAĆ KARTĘ"), printError = Cp852("BŁĄD WYDRUKU");
    // The response text, and on the newer forms a line naming the response code.
    const std::vector<std::string> declined = {"ODMOWA", "BRAK SRODKOW", "Kod odpowiedzi: 51"};
    struct Case {
        int result;
        std::vector<std::string> newer;  // wide on 41, narrow on 2F
        std::vector<std::string> older;  // 21, 22, 23
    };
    const Case cases[] = {
        {1, {}, {"Transakcja potwierdzona", "kodem PIN"}},
        {2, declined, {"ODMOWA", "BRAK SRODKOW"}},
        {3, {"OPERACJA NIEWYKONALNA"}, {"", "OPERACJA NIEWYKONALNA"}},
        {4, {"OPERACJA PRZERWANA"}, {"", "OPERACJA PRZERWANA"}},
        {5, {printError}, {"", printError}},
        {6, {retain, "BRAK SRODKOW", "Kod odpowiedzi: 51"}, {retain, "BRAK SRODKOW"}},
        {9, {printError}, {"", printError}},
    };
    for (const Case& c : cases) {
        for (const Printer p : {kWide, kNarrow, kOlder}) {
            SCOPED_TRACE(std::to_string(c.result) + " on model " + std::to_string(p.model));
            Session s(p);
            ASSERT_TRUE(s.ok);
            Tx tx;
            tx.result = c.result;
            tx.verification = 3;
            tx.responseCode = 51;
            tx.responseText = "BRAK SRODKOW";
            ASSERT_EQ(tx.Call(s.q), 0) << s.q.qvError();
            const bool older = p.model == 40;
            const Lines lines = FormLines(s.printer, older ? "0E" : "2D");
            if (older) EXPECT_EQ(TextsOn(lines, {"21", "22", "23"}), c.older);
            else EXPECT_EQ(TextsOn(lines, {p.model == 69 ? "41" : "2F"}), c.newer);
            // Only results 1, 2 and 6 print the terminal and merchant line, which is 11 on the
            // wide form and 09 on the others.
            const bool held = c.result == 1 || c.result == 2 || c.result == 6;
            // TextOf answers "(none)" when the slip has no line with the code.
            EXPECT_EQ(TextOf(lines, p.model == 69 ? "11" : "09") != "(none)", held);
            EXPECT_EQ(TextOf(lines, "51") != "(none)", !older && c.result == 1);
        }
    }
    // Without a response text the older form names the response code.
    Session s(kOlder);
    ASSERT_TRUE(s.ok);
    Tx tx;
    tx.result = 2;
    tx.responseCode = 51;
    ASSERT_EQ(tx.Call(s.q), 0);
    EXPECT_EQ(TextsOn(FormLines(s.printer, "0E"), {"22", "23"}),
              (std::vector<std::string>{"ODMOWA", "Kod odpowiedzi: 51"}));
}

// The key list overrides the identifiers; without it the arguments are printed.
TEST(QuorraEftSlip, KeyListOverridesTerminalAndMerchant) {
    for (const Printer p : {kWide, kNarrow, kOlder}) {
        SCOPED_TRACE(p.model);
        Session s(p);
        ASSERT_TRUE(s.ok);
        Tx tx;
        // The X entry is not one of the identifier keys; TID and MID replace the tid and mid
        // arguments.
        tx.keys = "X=1;TID=123;MID=M-77";
        ASSERT_EQ(tx.Call(s.q), 0);
        const Lines lines = FormLines(s.printer, p.model == 40 ? "0E" : "2D");
        const std::string code = p.model == 69 ? "11" : "09";
        // Same layout as the default " T1" plus 21 blanks plus "MID-1", with the key values in
        // place.
        EXPECT_EQ(TextOf(lines, code), " 123" + Blanks(21) + "M-77");
    }
}

// Cash-back on the newer forms, refused with 769 on the older one before anything is sent.
TEST(QuorraEftSlip, CashBack) {
    {
        Session s(kWide);
        ASSERT_TRUE(s.ok);
        Tx tx;
        tx.cashBack = 5000;
        ASSERT_EQ(tx.Call(s.q), 0);
        const Lines lines = FormLines(s.printer, "2D");
        EXPECT_EQ(TextOf(lines, "25"), Blanks(20) + "PLN 50,00");
        EXPECT_EQ(TextOf(lines, "26"), Blanks(20) + "PLN 62,50");
    }
    Session s(kOlder);
    ASSERT_TRUE(s.ok);
    Tx tx;
    tx.cashBack = 5000;
    // The older form refuses cash-back with error 769, for the sale and the reversal alike.
    EXPECT_EQ(tx.Call(s.q), -2);
    EXPECT_EQ(s.q.qvError(), 769);
    EXPECT_EQ(tx.Reversal(s.q), -2);
    EXPECT_EQ(s.q.qvError(), 769);
    // No Z frame is checked, which shows the refusal comes before any slip line is sent.
    for (const auto& f : s.printer.Frames()) EXPECT_NE(f.mnemonic, "Z") << "nothing printed";
}

// A DCC sale by provider and scheme: the converted amounts and the provider's notice.
TEST(QuorraEftSlip, DccByProviderAndScheme) {
    struct Case {
        Printer printer;
        int provider, scheme;
        std::vector<std::string> codes;  // from 31 to the end
        std::vector<std::pair<std::string, std::string>> texts;
    };
    // The codes shared by every DCC case after the amount block.
    const std::vector<std::string> tail = {"51", "2F", "55", "54", "56", "57", "71", "75", "77"};
    // Builds a case's expected codes: its own head, the shared tail, the provider's notice lines,
    // then the closing E0.
    const auto join = [&tail](std::vector<std::string> head, const std::vector<std::string>& notice) {
        head.insert(head.end(), tail.begin(), tail.end());
        head.insert(head.end(), notice.begin(), notice.end());
        head.push_back("E0");
        return head;
    };
    // Provider 1 prints the rate as " 4,1234 PLN" on 36 and the markup on C8; provider 4 puts
    // rate, figure and markup on 37 to 39; provider 5 names its lines on 3A and 40.
    const Case cases[] = {
        {kWide,
         1,
         1,
         join({"31", "35", "36", "41", "42", "44", "45", "50"},
              {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "E0", "2F", "2F"}),
         {{"36", " 4,1234 PLN"}, {"C8", "3,5% "}, {"45", "EUR" + Blanks(30) + "15,00"}}},
        {kWide,
         1,
         2,
         join({"31", "35", "36", "41", "42", "44", "45", "50"}, {"D0", "D1", "D2", "D3", "D4", "E0", "2F", "2F"}),
         {}},
        {kWide,
         4,
         1,
         join({"31", "32", "35", "37", "38", "39", "2F", "2F", "41", "42", "44", "45", "50"},
              {"A1", "A2", "A3", "A4", "A5", "A6", "A7"}),
         {{"37", "     4,1234"}, {"38", "       2,90"}, {"39", "      3,50%"}, {"A5", "EUR   "}}},
        {{50, 1},
         4,
         2,
         join({"31", "32", "35", "37", "38", "39", "3A", "42", "44", "45", "50"},
              {"A8", "A9", "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"}),
         {{"3A", "    eSe"}, {"B0", "EUR   "}}},
        {kWide,
         5,
         1,
         join({"31", "32", "35", "36", "38", "39", "3A", "3B", "40", "41", "42", "44", "45", "50"},
              {"81", "82", "83", "84", "85", "86", "87", "88", "8A", "8B", "8C", "A0", "A1", "A2", "A3", "A4", "A5",
               "A6", "A7"}),
         {{"3A", " USBank"}, {"40", "   ELAVON "}, {"8A", "EUR   "}}},
        {kNarrow,
         5,
         2,
         join({"31", "32", "35", "36", "38", "39", "3A", "3B", "2F", "30", "42", "44", "45", "50"},
              {"81", "82", "83", "84", "85", "86", "87", "88", "8A", "8B", "8C", "8D", "8E", "8F", "90", "91",
               "92", "93", "94", "A0", "A8", "A9", "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"}),
         {{"30", Blanks(27) + "ELAVON"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("provider " + std::to_string(c.provider) + " scheme " + std::to_string(c.scheme) + " model " +
                     std::to_string(c.printer.model));
        Session s(c.printer);
        ASSERT_TRUE(s.ok);
        Tx tx;
        tx.converted = 1500;
        tx.provider = c.provider;
        tx.scheme = c.scheme;
        ASSERT_EQ(tx.Call(s.q), 0) << s.q.qvError();
        Lines lines = FormLines(s.printer, "2D");
        const std::vector<std::string> all = Codes(lines);
        std::vector<std::string> codes;
        bool on = false;
        for (const std::string& code : all) {
            // on latches at the first "31", so only the codes from the DCC block onwards are
            // compared.
            on = on || code == "31";
            if (on) codes.push_back(code);
        }
        // Model 50 below sub-model 16 ends its slip with an FF line, which the expected lists
        // leave out.
        if (c.printer.model == 50 && c.printer.subModel < 16) codes.pop_back();  // the closing FF
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(TextOf(lines, "23"), "(none)") << "the PLN amount goes on the DCC lines";
        for (const auto& [code, text] : c.texts) EXPECT_EQ(TextOf(lines, code), text) << code;
    }
}

// The DCC decimals from the key list, and the FF line closing a model 50's slip.
TEST(QuorraEftSlip, DccDecimalsAndTheModel50End) {
    Session s({50, 1});
    ASSERT_TRUE(s.ok);
    Tx tx;
    tx.converted = 1500;
    tx.provider = 4;
    // DCCDECIMALPOINT=3 places the point three digits from the right, so 1500 prints as "1,500"
    // instead of "15,00".
    tx.keys = "DCCDECIMALPOINT=3";
    ASSERT_EQ(tx.Call(s.q), 0);
    const Lines lines = FormLines(s.printer, "2D");
    EXPECT_EQ(TextOf(lines, "45"), "EUR" + Blanks(30) + "1,500");
    EXPECT_EQ(lines.back().first, "FF");
    EXPECT_EQ(TextOf(lines, "41"), "(none)") << "no line 41 on model 50";
}

// Contactless: the scheme's mark, the card's text and the amount block, whose switch is reversed
// between the wide and the narrow form.
TEST(QuorraEftSlip, Contactless) {
    struct Case {
        Printer printer;
        int ctlsSwitch;
        bool amountBlock;
    };
    // The wide form shows the amount block when the switch is 1, the narrow form when it is 0.
    const Case cases[] = {{kWide, 1, true}, {kWide, 0, false}, {kNarrow, 0, true}, {kNarrow, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.printer.model) + " switch " + std::to_string(c.ctlsSwitch));
        Session s(c.printer);
        ASSERT_TRUE(s.ok);
        Tx tx;
        tx.ctlsSwitch = c.ctlsSwitch;
        tx.verification = 3;
        // CTLS marks a contactless sale, CTLSAMOUNT is the text shown in the amount block, and
        // PANSEQ gives the "PSN: 01" line.
        tx.keys = "CTLS=1;CTLSAMOUNT=PLN 12,50;PANSEQ=01";
        ASSERT_EQ(tx.Call(s.q), 0);
        const Lines lines = FormLines(s.printer, "2D");
        const bool wide = c.printer.model == 69;
        std::vector<std::string> expected = {"VISA CONTACTLESS", "Karta bezstykowa"};
        if (c.amountBlock) expected.push_back("Kwota na karcie bezstykowej");
        // "PSN: 01" comes before the scheme's mark in the collected texts.
        expected.insert(expected.begin(), "PSN: 01");
        EXPECT_EQ(TextsOn(lines, {"41", "2F", "29"}), expected);
        EXPECT_EQ(TextOf(lines, "45") != "(none)", c.amountBlock);
        if (c.amountBlock) {
            EXPECT_EQ(Trim(TextOf(lines, "45")), "PLN 12,50");
        }
        EXPECT_EQ(TextOf(lines, wide ? "29" : "2F"), wide ? Blanks(26) + "PSN: 01" : Blanks(24) + "PSN: 01");
    }
}

// A refund on each newer form: its amount line and the signature part.
TEST(QuorraEftSlip, Refund) {
    for (const Printer p : {kWide, kNarrow}) {
        SCOPED_TRACE(p.model);
        Session s(p);
        ASSERT_TRUE(s.ok);
        Tx tx;
        // type 2 is a refund; verification 2 brings its signature part.
        tx.type = 2;
        tx.verification = 2;
        ASSERT_EQ(tx.Call(s.q), 0);
        const Lines lines = FormLines(s.printer, "2D");
        EXPECT_EQ(TextOf(lines, "27"), Blanks(20) + "PLN 12,50");
        EXPECT_EQ(TextOf(lines, "23"), "(none)");
        EXPECT_EQ(TextOf(lines, "4A") != "(none)", p.model == 69);
        if (p.model != 69) {
            EXPECT_EQ(Trim(TextOf(lines, "2F")), Cp852("Proszę uznać moje konto."));
        }
        for (const char* code : {"54", "58", "59", "5A"}) EXPECT_NE(TextOf(lines, code), "(none)") << code;
        EXPECT_EQ(TextOf(lines, "5B"), "(none)");
    }
}

// The mobile-payment reference and the code text before the markers.
TEST(QuorraEftSlip, MobilePaymentAndCodeText) {
    Session s(kWide);
    ASSERT_TRUE(s.ok);
    Tx tx;
    // The IKO key adds the mobile-payment reference, printed on 41 with its number on 45.
    tx.keys = "IKO=987654";
    tx.code = "X1";
    tx.marker2 = 'M';
    ASSERT_EQ(tx.Call(s.q), 0);
    const Lines lines = FormLines(s.printer, "2D");
    EXPECT_EQ(TextsOn(lines, {"41", "45"}), (std::vector<std::string>{Cp852("Płatność IKO:"), "987654"}));
    EXPECT_EQ(TextOf(lines, "0E"), "VISA" + Blanks(15) + "Kod:X1 (C)(M)");
}

// The reversals on each form, the extended one with its DCC amounts.
TEST(QuorraEftSlip, Reversals) {
    const std::string voided = Cp852("UNIEWAŻNIENIE"), done = Cp852("Transakcja unieważniona");
    struct Case {
        Printer printer;
        bool extended;
        int result;
        std::vector<std::string> tail;  // the texts from the void mark on
        int provider = 4;
    };
    const Case cases[] = {
        {kWide, false, 1, {voided, done}},
        {kWide, false, 2, {voided, "ODMOWA"}},
        {kNarrow, false, 1, {voided, "", done}},
        {kWide, true, 1, {"", voided, done}},  // the DCC block's empty 41 first
        {kWide, true, 1, {voided, done}, 5},   // only provider 4 has the block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.printer.model) + (c.extended ? " ext " : " ") + std::to_string(c.result));
        Session s(c.printer);
        ASSERT_TRUE(s.ok);
        Tx tx;
        tx.result = c.result;
        tx.cashBack = 500;
        tx.converted = 1500;
        tx.provider = c.provider;
        // The TID key replaces the terminal identifier on reversals too.
        tx.keys = "TID=999";
        ASSERT_EQ(c.extended ? tx.ReversalExt(s.q) : tx.Reversal(s.q), 0) << s.q.qvError();
        const Lines lines = FormLines(s.printer, "2D");
        const bool wide = c.printer.model == 69;
        EXPECT_EQ(TextsOn(lines, {wide ? "41" : "2F"}), c.tail);
        // Each reversal slip ends with an E4 line.
        EXPECT_EQ(lines.back().first, "E4");
        EXPECT_EQ(Trim(TextOf(lines, wide ? "11" : "09")).substr(0, 3), "999");
        EXPECT_EQ(TextOf(lines, "0E"), "VISA" + Blanks(21) + " (C)(-)");
        EXPECT_EQ(TextOf(lines, "0F"), "************1234" + Blanks(4)) << "a reversal carries no expiry";
        EXPECT_EQ(TextOf(lines, "25"), Blanks(21) + "PLN 5,00");
        EXPECT_EQ(TextOf(lines, "31") != "(none)", c.extended && c.provider == 4) << "the DCC amounts";
        EXPECT_EQ(TextOf(lines, "37") != "(none)", c.extended && c.provider == 4);
    }
    Session s(kOlder);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(Tx{}.Reversal(s.q), 0);
    const Lines lines = FormLines(s.printer, "0E");
    EXPECT_EQ(TextsOn(lines, {"21", "22", "23", "24"}), (std::vector<std::string>{voided, "", done, ""}));
    EXPECT_EQ(TextOf(lines, "18"), Blanks(20) + "PLN 12,50");
}

// The extra AID/TC printout after an older-form slip, by the INI setting.
TEST(QuorraEftSlip, ExtraAidTcPrintout) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        // The INI line switches the extra AID/TC printout on; an empty INI leaves it off.
        Session s(kOlder, on ? "PrintAdditionalEFTInfo=1\n" : "");
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(Tx{}.Call(s.q), 0) << s.q.qvError();
        std::string all;
        // Joins the fields of every printed Z command, so the AID and TC are found wherever they
        // were printed.
        for (const auto& f : s.printer.Frames())
            if (f.kind == sim::DravoFrame::Kind::Command && f.mnemonic == "Z")
                all += std::string(f.fields.begin(), f.fields.end()) + "\n";
        EXPECT_EQ(all.find("A0000000031010") != std::string::npos, on) << all;
        EXPECT_EQ(all.find("TC1") != std::string::npos, on);
    }
}

// A missing paper ends the call before anything is printed.
TEST(QuorraEftSlip, NoPaper) {
    Session s(kWide);
    ASSERT_TRUE(s.ok);
    // With paper out the call fails with -2 and error 784, and no form line reaches the printer.
    s.printer.SetPaperOut(true);
    EXPECT_EQ(Tx{}.Call(s.q), -2);
    EXPECT_EQ(s.q.qvError(), 784);
    EXPECT_TRUE(FormLines(s.printer, "2D").empty());
    QuorraLibrary idle{QUORRA_QUICK_SO};
    // Without a started session the call answers -1.
    EXPECT_EQ(Tx{}.Call(idle), -1);
}

// A refused line stops the lines after it; the slip is still closed and the call then reports the
// line's mapped error.
TEST(QuorraEftSlip, RefusedLineReportedAfterTheEnd) {
    for (const Printer p : {kWide, kOlder}) {
        SCOPED_TRACE(p.model);
        Session s(p);
        ASSERT_TRUE(s.ok);
        // The simulator refuses one Z command with its code 114, which the library reports as
        // error 771.
        s.printer.NakNthCommand("Z", 4, 114);
        EXPECT_EQ(Tx{}.Call(s.q), -2);
        EXPECT_EQ(s.q.qvError(), 771);
        EXPECT_EQ(FormLines(s.printer, p.model == 40 ? "0E" : "2D").size(), 4u) << "lines 5 on are not sent";
        s.printer.ClearFrames();
        // The failed slip leaves no state behind: the next call prints up to the last code of its
        // form, 25 on the older form and 75 on the wide one.
        EXPECT_EQ(Tx{}.Call(s.q), 0) << "the next slip prints: " << s.q.qvError();
        EXPECT_EQ(Codes(FormLines(s.printer, p.model == 40 ? "0E" : "2D")).back(), p.model == 40 ? "25" : "75");
    }
}

}  // namespace
