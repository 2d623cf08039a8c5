// CElzabMera: the text rules as tables (line breaking, three-line splits, description lines, the
// printed invoice text, the 'L' buyer block, the 40-character name rule, the header block), and the
// Mera commands on the line byte for byte against a hand-scripted printer on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "printers/elzab/elzab_mera.h"
#include "tests/printers/elzab_test_support.h"

using namespace elzab_test;

namespace {

// Passed to the scripted fixture's constructor in MeraLine.
constexpr int kCom = 11;
// ACK, NAK and ESC are the ASCII control bytes 0x06, 0x15 and 0x1B. In the scripts ACK and NAK are
// the printer's replies, and ESC opens every command.
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEsc = "\x1b";
// Built with the count constructor because a "\0" literal would give an empty std::string, not one
// zero byte.
const std::string kZero(1, '\0');

// Padding to the fixed field widths, as in the 40-character name and header fields.
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// Every Mera command on the line is ESC followed by one command character.
std::string Cmd(char c) { return kEsc + c; }
// One raw byte, used for indices, check bytes and status values that are not printable.
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }
// Drops blanks and line feeds so that text split into lines can be compared with the input,
// wherever the breaks fell and whichever blanks were trimmed.
std::string NoBlanks(std::string s) {
    std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
    return s;
}

// ---- line breaking ----

TEST(MeraText, BreakLines) {
    // start2 and start3 are 1-based positions where the second and third lines begin. At a blank
    // or line feed the position is that character. After a full stop or comma it is the next
    // character. A hard cut gives width+1, and text that has ended gives its length+1. Example:
    // "abcdef ghijklmnop" at width 10 has its blank at position 7, so start2 is 7, and the rest
    // runs to the end, so start3 is 18-1=17.
    struct Case {
        const char* name;
        std::string text;
        int width;
        int start2;
        int start3;
    };
    const std::vector<Case> cases = {
        {"last blank within the width, a letter after it", "abcdef ghijklmnop", 10, 7, 17},
        {"a blank just after the width keeps the whole width", "ab, cdefgh ijklm", 10, 11, 16},
        {"after a full stop that lies after the blank", "abc defg.hijklmno", 10, 10, 17},
        {"after a comma at the end of the width", "abcdefghi,jklmnopqr,stuvw", 10, 11, 21},
        {"a blank before a comma wins", "abc,defg hijklmno", 10, 9, 17},
        {"a word longer than the width is cut", "abcdefghijklmnopqrstuvwxy", 10, 11, 21},
        {"second break at a blank", "abcdefghi jklmnopqr stuvw", 10, 10, 20},
        {"second line never wider than the width", "abcdefghijklmnopqrst,uvw", 10, 11, 21},
        {"line feed later in a long text", "abcd\nefghijklmnop", 10, 5, 15},
        {"line feed at position 1 of a long text is a blank", "\nabcdefghijklmno", 10, 11, 16},
        {"line feed in the second window", "abcdefghi jk\nlmnopqrstuvw", 10, 10, 13},
        {"tab counts as a blank", "abc\tdefghijkl", 10, 4, 13},
        {"short text", "abc", 10, 4, 4},
        {"short text, line feed at position 1", "\nabc", 10, 1, 4},
        {"short text, two line feeds", "ab\ncd\nef", 10, 3, 6},
        {"the rest fits, a line feed in it", "abcdef ghij\nkl", 10, 7, 12},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a call that never writes the outputs fail the comparison.
        int s2 = -1;
        int s3 = -1;
        CElzabMera::BreakLines(Chr(c.text), c.width, s2, s3);
        EXPECT_EQ(s2, c.start2) << c.name;
        EXPECT_EQ(s3, c.start3) << c.name;
        // These bounds hold for every case: the second line starts within the first window and the
        // third within two windows.
        EXPECT_LE(s2, c.width + 1) << c.name;
        EXPECT_LE(s3, 2 * c.width + 1) << c.name;
    }
}

// The lines come back trimmed, and an empty line is a single blank. Text beyond three widths is
// dropped: 35 x's at width 10 give three lines of 10, and the last 5 are lost.
TEST(MeraText, SplitText) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        std::string line1, line2, line3;
    };
    const std::vector<Case> cases = {
        {"empty", "", 10, " ", " ", " "},
        {"blanks only", "     ", 10, " ", " ", " "},
        {"one line", "  abc  ", 10, "abc", " ", " "},
        {"two lines, the second to the end", "abcdef ghijklmnop", 10, "abcdef", "ghijklmnop", " "},
        {"three lines", "aaaa bbbb cccc dddd eeee ffff", 10, "aaaa bbbb", "cccc dddd", "eeee ffff"},
        {"line feeds become blanks", "ab\ncd\nef", 10, "ab", "cd", "ef"},
        {"width below 1 is 36", std::string(36, 'x') + " y", 0, std::string(36, 'x'), "y", " "},
        {"cut to three widths", std::string(35, 'x'), 10, "xxxxxxxxxx", "xxxxxxxxxx", "xxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        CChrArr l1, l2, l3;
        CElzabMera::SplitText(Chr(c.text), c.width, l1, l2, l3);
        EXPECT_EQ(Text(l1), c.line1) << c.name;
        EXPECT_EQ(Text(l2), c.line2) << c.name;
        EXPECT_EQ(Text(l3), c.line3) << c.name;
    }
}

// Description lines are 36 wide and at most 108 characters in all. The text is converted from
// Windows-1250 to code page 852. A tab becomes a blank and the control byte 0x01 is dropped.
TEST(MeraText, DescriptionLines) {
    struct Case {
        const char* name;
        std::string text;  // Windows-1250
        std::string line1, line2, line3;
    };
    // 30 a's, a blank and 9 b's make 40 characters, over 36, so the text breaks at the blank after
    // the a's.
    const std::string a30(30, 'a');
    const std::vector<Case> cases = {
        {"exactly 36 without blanks", std::string(36, 'x'), std::string(36, 'x'), " ", " "},
        // Between 37 and 72 characters the second line runs to the end: no last letter alone.
        {"40 characters", a30 + " bbbbbbbbb", a30, "bbbbbbbbb", " "},
        {"72 characters", std::string(35, 'a') + " " + std::string(36, 'b'), std::string(35, 'a'), std::string(36, 'b'),
         " "},
        {"three lines of words", "Kawa ziarnista, palona w Polsce, 100% arabica, opakowanie 1 kg z zaworem aromatu",
         "Kawa ziarnista, palona w Polsce,", "100% arabica, opakowanie 1 kg z", "zaworem aromatu"},
        {"code page 852 and control bytes", "\xBF\xF3\xB3ty\tser\x01", "\xBE\xA2\x88ty ser", " ", " "},
        {"cut to 108", std::string(120, 'z'), std::string(36, 'z'), std::string(36, 'z'), std::string(36, 'z')},
    };
    for (const Case& c : cases) {
        CChrArr lines[3];
        CElzabMera::DescriptionLines(Chr(c.text), lines);
        EXPECT_EQ(Text(lines[0]), c.line1) << c.name;
        EXPECT_EQ(Text(lines[1]), c.line2) << c.name;
        EXPECT_EQ(Text(lines[2]), c.line3) << c.name;
    }
}

// The printed invoice text gives the text back in order, nothing lost or repeated, in lines of at
// most 42 characters.
TEST(MeraText, PrintedTextLines) {
    struct Case {
        const char* name;
        std::string text;
        int lines;
    };
    std::string words;
    // Builds numbered words until the text is at least 300 characters, with a comma after every
    // fourth word, so breaks can fall on both blanks and commas.
    for (int i = 0; words.size() < 300; ++i) words += "slowo" + std::to_string(i) + (i % 4 == 3 ? ", " : " ");
    const std::vector<Case> cases = {
        {"one line", "Zaplacono przelewem", 1},
        {"exactly 42", std::string(42, 'q'), 1},
        {"words over many lines", words.substr(0, 300), 8},
        {"a long word cut", std::string(100, 'w'), 3},
        {"line feeds", "Termin platnosci: 14 dni\nKonto: 12 3456\nDziekujemy", 3},
        {"commas and full stops", "Uwagi.Towar odebrano,bez zastrzezen.Faktura korygujaca nie dotyczy.Koniec", 2},
    };
    for (const Case& c : cases) {
        // Ten slots give room for the most lines any case needs. The method reports the count
        // through count.
        CChrArr lines[10];
        int count = 0;
        CElzabMera::DescriptionPrintLines(Chr(c.text), lines, count);
        EXPECT_EQ(count, c.lines) << c.name;
        std::string joined;
        for (int i = 0; i < count; ++i) {
            EXPECT_LE(lines[i].GetLength(), 42) << c.name << " line " << i;
            // No line may come back empty, so blank runs never produce a line of their own.
            EXPECT_GT(lines[i].GetLength(), 0) << c.name << " line " << i;
            joined += Text(lines[i]);
        }
        // Order and content survive the split; only blanks and line feeds may move or vanish.
        EXPECT_EQ(NoBlanks(joined), NoBlanks(c.text)) << c.name;
    }
}

// Unlike BreakLines, unused starts are 0, not length+1. The text is 44 characters with blanks at
// 5, 10, 15 and so on. At width 10 each window's last blank (10, 20, 30, 40) is a start. The last
// 4 characters fit, so slots 5 and 6 stay 0.
TEST(MeraText, BreakLinesMultiStartsIncrease) {
    const std::string text = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";
    int starts[6];
    CElzabMera::BreakLinesMulti(Chr(text), 10, 6, starts);
    EXPECT_EQ(std::vector<int>(starts, starts + 6), (std::vector<int>{10, 20, 30, 40, 0, 0}));
}

// Leading blanks and dashes are stripped, the name is cut to 40, and full stops are added. "A", 30
// dashes and "B" gets 8 stops, reaching 40. With 38 dashes the same 8 stops would make 48, so the
// name is refused. A name made only of dashes is refused too.
TEST(MeraText, NameRuleAtForty) {
    struct Case {
        std::string in;   // code page 852
        std::string out;  // before the blank padding; "" when refused
    };
    const Case cases[] = {
        {"Chleb", "Chleb....."},
        {"  -Mleko", "Mleko....."},
        {std::string(45, 'x'), std::string(40, 'x')},
        {"Ser \xBE\xA2\x88ty", "Ser \xBE\xA2\x88ty.."},
        {"A" + std::string(38, '-') + "B", ""},  // no room left for the full stops
        {"A" + std::string(30, '-') + "B", "A" + std::string(30, '-') + "B........"},
        {"----------", ""},
    };
    for (const Case& c : cases) {
        const std::string got = Text(CElzabMera::NormalizeItemName40(Chr(c.in)));
        // A refused name is only checked to be shorter than 10 characters, not for its exact
        // content.
        if (c.out.empty()) {
            EXPECT_LT(got.size(), 10u) << c.in;
        } else {
            // Every accepted name comes back padded with blanks to exactly 40.
            EXPECT_EQ(got, c.out + Blanks(40 - static_cast<int>(c.out.size()))) << c.in;
        }
    }
}

// The block opens with seven line feeds. The buyer name follows, split at blanks into lines of up
// to 40, then the address, cut hard at 42 (45 x's give 42 and 3). Texts 5, 4 and 3 close the block
// in that reverse order. Bytes are converted to code page 852 and a tab becomes a blank.
TEST(MeraText, InvoiceBuyerBlockLayouts) {
    struct Case {
        const char* name;
        std::string buyer, address, text3, text4, text5;
        std::string block;
    };
    const std::string a30(30, 'a');
    const std::string b19(19, 'b');
    const std::string lf7(7, '\n');
    const std::vector<Case> cases = {
        {"short name and address", " Jan Kowalski ", "ul. Polna 1", "t3", "t4", "t5",
         lf7 + "Jan Kowalski\nul. Polna 1\n\n\n\n\nt5\nt4\nt3\n"},
        {"name of 50, address of 20", a30 + " " + b19, "ul. Polna 1, Gdynia.", "", "2024-01-01", "",
         lf7 + a30 + "\n" + b19 + "\nul. Polna 1, Gdynia.\n \n \n\n\n2024-01-01\n\n"},
        {"long name in three lines", std::string(40, 'n') + " " + std::string(40, 'm') + " " + std::string(30, 'k'),
         "Adres", "", "", "",
         lf7 + std::string(40, 'n') + "\n" + std::string(40, 'm') + "\n" + std::string(30, 'k') +
             "\nAdres\n \n \n\n\n\n\n\n"},
        {"long address, one name line", "Firma", std::string(45, 'x'), "", "", "",
         lf7 + "Firma\n" + std::string(42, 'x') + "\nxxx\n \n\n\n\n"},
        {"code page 852, control bytes",
         "Zak\xB3"
         "ad\tPiekarski",
         "\xAFytnia 5", "", "", "",
         lf7 + "Zak\x88"
               "ad Piekarski\n\xBDytnia 5\n\n\n\n\n\n\n\n"},
    };
    for (const Case& c : cases) {
        const std::string got =
            Text(CElzabMera::InvoiceBuyerBlock(Chr(c.buyer), Chr(c.address), Chr(c.text3), Chr(c.text4), Chr(c.text5)));
        EXPECT_EQ(got, c.block) << c.name;
        const auto lines = std::count(got.begin(), got.end(), '\n');
        // The total number of line feeds depends on how many name and address lines were used. In
        // these cases it comes to 14 (one name line, two address lines), 16 or 18 (three name
        // lines).
        EXPECT_TRUE(lines == 14 || lines == 16 || lines == 18) << c.name << " " << lines;
    }
}

// Each of the three header lines is an index byte, 40 characters and a check byte: 42 bytes, 126
// in all. "ABCDE" past the 40th character is dropped before the check byte is computed.
TEST(MeraText, HeaderBlockWithCheckBytes) {
    const std::string digits = "0123456789";
    const std::string block =
        Text(CElzabMera::HeaderBlock(Chr(digits + digits + digits + digits + "ABCDE"), Chr("abc"), Chr("")));
    ASSERT_EQ(block.size(), 126u);
    // A line of 45 is cut to 40 before its check byte: the four runs of digits cancel out.
    EXPECT_EQ(block.substr(0, 42), Byte(0) + digits + digits + digits + digits + Byte(0));
    // Three letters and 37 blanks: the blanks enter the exclusive-or.
    EXPECT_EQ(block.substr(42, 42), Byte(1) + "abc" + Blanks(37) + Byte(0x40));
    // An empty third line becomes 40 blanks, an even count, so its check byte is 0.
    EXPECT_EQ(block.substr(84, 42), Byte(2) + Blanks(40) + Byte(0));
}

// ---- on the line ----

class MeraLine : public ScriptedElzabTestOf<CElzabMera> {
protected:
    // Each script step pairs the bytes the host must send with the printer's reply.
    MeraLine() : ScriptedElzabTestOf<CElzabMera>(kCom) {}

    // Runs the operation against the script; the host must have sent exactly the script's bytes.
    int Run(const Script& script, const std::function<int()>& operation) {
        // Only bytes sent after this point belong to the operation, so earlier traffic is skipped
        // in the comparison.
        const std::size_t before = peer.Received().size();
        // The script is played before the operation runs, because the operation reads the replies
        // the script supplies.
        printer.Play(script);
        const int result = operation();
        const std::string sent = Sent(script);
        // Reads until the peer holds everything sent before plus this script's expected bytes.
        const std::string all = Received(before + sent.size());
        EXPECT_EQ(all.substr(before), sent);
        // Polls for up to 2000 ms for the scripted printer to reach the end of its script.
        // Unplayed steps then fail the check below.
        for (int i = 0; i < 2000 && !printer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(printer.Finished());
        return result;
    }
};

// result is the operation's return value. error is the expected m_nError afterwards.
struct MeraCase {
    const char* name;
    std::function<int(CElzabMera&)> operation;
    Script script;
    int result;
    int error;
};

// Both status queries are answered with ACK and one status byte. Invoice openings read them first:
// a paper-out status ends the case with no 'J' sent, and after a NAK the status is read again for
// the reason.
Script Status(int first, int second) { return {{Cmd('T'), kAck + Byte(first)}, {Cmd('U'), kAck + Byte(second)}}; }

// Lets status steps prefix the command steps of an invoice case.
Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(MeraLine, CommandsByteForByte) {
    // "Chleb" after the name rule: five full stops, then blanks to 40.
    const std::string chleb = "Chleb....." + Blanks(30);
    // The price 10.0 and the value 20.0 appear as 1000 and 2000, so amounts travel in hundredths.
    // The unit "szt" is padded with a blank to four characters.
    const std::string amounts = Le(2, 4) + Byte(0) + "szt " + Le(1000, 4) + kEsc + Byte(6) + Le(2000, 4);
    // The invoice number is trimmed and padded with blanks to 20. Leading and trailing blanks in "
    // FV 12/2024 " do not reach the line.
    const std::string invoice = "FV 12/2024" + Blanks(10);
    // Rejected input (a bad name, a fractional quantity with a description, discount kind 2, a
    // negative amount) sends only ESC '#' with no reply, returns 0 and sets the matching error
    // code. A reply byte other than 0 after 'M', 'O' or 0xDE also returns 0, but leaves m_nError
    // at 0.
    const std::vector<MeraCase> cases = {
        {"sale line of 61",
         [](CElzabMera& m) { return m.ItemLine(Chr("Chleb"), 5, 10.0, 2, Chr("szt"), 0, 20.0, 0); },
         {{Cmd('\x05'), ""}, {" " + chleb + Byte(0) + amounts, ""}},
         1,
         0},
        {"sale line with description",
         [](CElzabMera& m) {
             // With a description the command is 0x04 instead of 0x05. The description follows the
             // name as three lines, each ended by a line feed, with empty lines sent as one blank.
             return m.ItemLineWithDescription(Chr("Chleb"), 5, 10.0, 2, Chr("szt"), 0, 20.0,
                                              Chr("razowy, na zakwasie"));
         },
         {{Cmd('\x04'), ""}, {" " + chleb + "razowy, na zakwasie\n \n \n" + amounts, ""}},
         1,
         0},
        {"sale line, bad name",
         [](CElzabMera& m) { return m.ItemLine(Chr("--"), 1, 1, 1, Chr(""), 0, 1, 0); },
         {{Cmd('#'), ""}},
         0,
         ELZAB_BAD_NAME},
        {"sale line, bad quantity",
         [](CElzabMera& m) { return m.ItemLineWithDescription(Chr("Chleb"), 1, 1, 0.5, Chr(""), 0, 1, Chr("x")); },
         {{Cmd('#'), ""}},
         0,
         ELZAB_BAD_QUANTITY},
        {"discount line",
         [](CElzabMera& m) { return m.DiscountLine(Chr("Chleb"), 5, 1, 2.0, Chr("procentowy 10.00 %"), 0); },
         {{Cmd('\x1A'), ""}, {" R" + chleb + Byte(6) + Le(200, 4) + "procentowy 10.00 %" + Blanks(4), ""}},
         1,
         0},
        {"markup line, negative flag",
         [](CElzabMera& m) { return m.DiscountLine(Chr("Chleb"), 1, 3, 0.5, Chr("kwotowy"), 1); },
         {{Cmd('\x1A'), ""}, {"-N" + chleb + Byte(1) + Le(50, 4) + "kwotowy" + Blanks(15), ""}},
         1,
         0},
        {"discount line of kind 2",
         [](CElzabMera& m) { return m.DiscountLine(Chr("Chleb"), 1, 2, 1.0, Chr(""), 0); },
         {{Cmd('#'), ""}},
         0,
         ELZAB_BAD_BLOCK},
        {"negative discount",
         [](CElzabMera& m) { return m.DiscountLine(Chr("Chleb"), 1, 1, -1.0, Chr(""), 0); },
         {{Cmd('#'), ""}},
         0,
         ELZAB_BAD_BLOCK},
        {"invoice 'J'", [](CElzabMera& m) { return m.OpenInvoiceEx(Chr(" FV 12/2024 "), 1); },
         Status(0, 0) + Script{{Cmd('J'), kAck}, {invoice + std::string(14, '\0') + Byte(1), kZero}}, 1, 0},
        {"invoice 'J' after a cancelled receipt", [](CElzabMera& m) { return m.OpenInvoiceEx(Chr("FV 12/2024"), 0); },
         Status(0x04, 0x10) + Script{{Cmd('J'), kAck}, {invoice + std::string(15, '\0'), kZero}}, 1, 0},
        {"invoice 'J' without paper", [](CElzabMera& m) { return m.OpenInvoiceEx(Chr("FV 12/2024"), 0); },
         Status(0, 0x02), 0, ELZAB_PAPER_OUT},
        {"invoice 'J' refused: the printer's reason",
         [](CElzabMera& m) { return m.OpenInvoiceEx(Chr("FV 12/2024"), 0); },
         Status(0, 0) + Script{{Cmd('J'), kNak}} + Status(0x08, 0), 0, ELZAB_REPORT_MISSING},
        {"invoice 'M'", [](CElzabMera& m) { return m.OpenInvoice(Chr("FV 12/2024")); },
         Status(0, 0) + Script{{Cmd('M'), kAck}, {invoice, kZero}}, 1, 0},
        {"invoice 'M' result byte not 0", [](CElzabMera& m) { return m.OpenInvoice(Chr("FV 12/2024")); },
         Status(0, 0) + Script{{Cmd('M'), kAck}, {invoice, "\x01"}}, 0, 0},
        {"buyer text 'N'",
         [](CElzabMera& m) { return m.InvoiceBuyerText(Chr("Firma \xAF\x0A")); },
         {{Cmd('N') + "Firma \xBD" + Blanks(233), kZero}},
         1,
         0},
        {"buyer tax number 'O'",
         [](CElzabMera& m) { return m.InvoiceBuyerNip(Chr(" 123-456-78-90 ")); },
         {{Cmd('O') + "123-456-78-90", kZero}},
         1,
         0},
        {"'O' refused",
         [](CElzabMera& m) { return m.InvoiceBuyerNip(Chr("1234567890")); },
         {{Cmd('O') + "1234567890   ", "\x02"}},
         0,
         0},
        {"receipt tax number 'K' of 20",
         [](CElzabMera& m) { return m.ReceiptBuyerNip(Chr("PL1234567890ABCDEFGH")); },
         {{Cmd('K') + "PL1234567890A" + Blanks(29), kZero}},
         1,
         0},
        {"packaging refund",
         [](CElzabMera& m) { return m.PrintPackagingRefund(12.5); },
         {{Cmd('s'), ""}, {"5450\n23PLN 12.50\nC3OPAK.ZWROTNE\nE5\n" + kEsc + "Q", ""}},
         1,
         0},
        {"header line read",
         [](CElzabMera& m) {
             // The reply carries 0, the index and 40 characters in code page 852. The lambda
             // returns 1 only if the text came back converted and matches, so the text check flows
             // into the case's result.
             CChrArr text;
             const int r = m.ReadHeaderLine(2, text);
             return r == 1 && Text(text) ==
                                  "\xAF"
                                  "abka" +
                                      Blanks(35)
                        ? 1
                        : 0;
         },
         {{Cmd('8'), kAck},
          {Byte(2), kZero + Byte(2) +
                        "\xBD"
                        "abka" +
                        Blanks(35)}},
         1,
         0},
        {"header programmed",
         [](CElzabMera& m) { return m.ProgramHeader(Chr("abc"), Chr(""), Chr("")); },
         {{Cmd('8'), kAck},
          {Byte(0), kZero + Byte(0) + Blanks(40)},
          {Cmd('.'), kAck},
          {Byte(0) + "abc" + Blanks(37) + Byte(0x40) + Byte(1) + Blanks(40) + Byte(0) + Byte(2) + Blanks(40) + Byte(0),
           kZero}},
         1,
         0},
        {"configuration bit set",
         [](CElzabMera& m) { return m.SetConfigBit(true); },
         {{Cmd('\xDF'), kAck}, {kZero, kZero + "\x10\x01\x20"}, {Cmd('\xDE'), kAck}, {kZero + "\x10\x03\x20", kZero}},
         1,
         0},
        {"configuration bit cleared",
         [](CElzabMera& m) { return m.SetConfigBit(false); },
         {{Cmd('\xDF'), kAck}, {kZero, kZero + "\x10\xFF\x20"}, {Cmd('\xDE'), kAck}, {kZero + "\x10\xFD\x20", kZero}},
         1,
         0},
        {"configuration bit unchanged",
         [](CElzabMera& m) { return m.SetConfigBit(true); },
         {{Cmd('\xDF'), kAck}, {kZero, kZero + std::string("\x00\x02\x00", 3)}},
         1,
         0},
        {"configuration write refused",
         [](CElzabMera& m) { return m.SetConfigBit(true); },
         {{Cmd('\xDF'), kAck},
          {kZero, kZero + std::string(3, '\0')},
          {Cmd('\xDE'), kAck},
          {kZero + std::string(1, '\0') + "\x02" + std::string(1, '\0'), "\x05"}},
         0,
         0},
    };
    for (const MeraCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so an error code left by an earlier case cannot satisfy or
        // spoil this one.
        fp.m_nError = 0;
        EXPECT_EQ(Run(c.script, [&] { return c.operation(fp); }), c.result);
        EXPECT_EQ(fp.m_nError, c.error);
    }
}

TEST_F(MeraLine, VatRatesOfCommandD1) {
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::vector<double> rates;
    };
    // After a refusal all eight rates read -3, not the starting 1, so every slot is overwritten
    // even when the printer answers NAK.
    const std::vector<double> preset(8, -3.0);
    const std::vector<Case> cases = {
        {"markers and hundredths",
         kAck + std::string("\x08\xFC\x03\x20\x80\x00\x40\x00\x01\xF4\x00\x00\x80\x00", 14),
         1,
         {23, 8, -3, -1, 5, 0, -3, -3}},
        {"refused, no status read", kNak, 0, preset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting every slot at 1 shows any slot the method leaves untouched.
        double rates[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(Run({{Cmd('\xD1'), c.reply}}, [&] { return fp.ReadVatRates(rates); }), c.result);
        EXPECT_EQ(std::vector<double>(rates, rates + 8), c.rates);
    }
}

// Each printed line is ESC 0x09, then 'F', 42 characters padded with blanks, and a line feed.
// "Zaplata przelewem w terminie 14 dni od" is 38 characters plus 4 blanks. The counter grows by
// the number of lines printed: 3 becomes 5.
TEST_F(MeraLine, DescriptionPrintedInFooterLines) {
    const std::string text = "Zaplata przelewem w terminie 14 dni od daty wystawienia faktury";
    int printed = 3;
    EXPECT_EQ(Run({{Cmd('\x09'), ""},
                   {"FZaplata przelewem w terminie 14 dni od" + Blanks(4) + "\n", ""},
                   {Cmd('\x09'), ""},
                   {"Fdaty wystawienia faktury" + Blanks(18) + "\n", ""}},
                  [&] { return fp.PrintDescription(Chr(text), printed); }),
              1);
    EXPECT_EQ(printed, 5);
    // Once the count is above 10 nothing more is printed.
    printed = 11;
    // An empty script shows that nothing is sent, yet the call still returns 1 and leaves the
    // counter as it was.
    EXPECT_EQ(Run({}, [&] { return fp.PrintDescription(Chr(text), printed); }), 1);
    EXPECT_EQ(printed, 11);
}

}  // namespace
