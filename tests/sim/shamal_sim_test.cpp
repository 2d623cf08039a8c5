// The simulated Shamal printer driven with raw frames: its framing, its strictness about requests and
// the dialogue, the receipt it keeps, its query replies, every fault it can be told to show, and
// serving on a pseudo-terminal. Frames are built and answers read here on their own, so that the
// tests do not lean on the simulator's code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/shamal/shamal_simulator.h"
#include "tests/support/raw_line.h"

namespace {

using sim::Bytes;
using sim::ShamalSimulator;
using Fields = std::vector<std::string>;
using Fault = ShamalSimulator::ReplyFault;

// Converts between text and Bytes one byte per char, so frames can be written as string literals
// and answers compared as text.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Formats the low byte of value as two upper-case hex digits: 0x1C3 gives "C3", 255 gives "FF".
// Used both for sequence numbers and for checks.
std::string Hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string CheckOf(const std::string& body) {
    unsigned check = 0xFF;
    for (const unsigned char c : body) check ^= c;
    return Hex2(check);
}

// The body is the two-char code, the sequence as two hex digits, a CR, then each field followed by
// its own CR. Body("%e", 1, {"A","1"}) is "%e01\rA\r1\r"; with no fields it is just "+h01\r".
std::string Body(const std::string& code, int seq, const Fields& fields) {
    std::string body = code + Hex2(static_cast<unsigned>(seq)) + "\r";
    for (const std::string& f : fields) body += f + "\r";
    return body;
}

// The check is computed over the body alone and placed between the body and the closing ESC \.
Bytes Request(const std::string& code, int seq, const Fields& fields) {
    const std::string body = Body(code, seq, fields);
    return B("\x1bP" + body + CheckOf(body) + "\x1b\\");
}

// One answer frame read back: code, sequence, error number and the rest of the fields.
struct Answer {
    std::string code;
    std::string seq;
    // Stays -1 only on a default-built Answer; Read always fills it from the first field.
    int error = -1;
    Fields fields;
};

// The answer when the bytes are exactly one well-formed frame with a right check, else std::nullopt.
std::optional<Answer> Read(const Bytes& bytes) {
    // 11 bytes is the least that holds ESC P, code, sequence, CR, check and ESC \, so indexing
    // body[4] below stays in range.
    const std::string a = S(bytes);
    if (a.size() < 11 || a.compare(0, 2, "\x1bP") != 0 || a.compare(a.size() - 2, 2, "\x1b\\") != 0)
        return std::nullopt;
    // Drops the two start bytes, the two check digits and the two end bytes.
    const std::string body = a.substr(2, a.size() - 6);
    // The check is compared as text, so a lower-case check in an answer fails here as well; the
    // byte after code and sequence must be the CR.
    if (CheckOf(body) != a.substr(a.size() - 4, 2) || body[4] != '\r') return std::nullopt;
    Answer answer;
    answer.code = body.substr(0, 2);
    answer.seq = body.substr(2, 2);
    Fields fields;
    std::string field;
    // Fields start after the CR at index 4; each CR ends one field, so an empty field is two CRs
    // in a row.
    for (std::size_t i = 5; i < body.size(); ++i) {
        if (body[i] == '\r') {
            fields.push_back(field);
            field.clear();
        } else {
            field += body[i];
        }
    }
    if (!field.empty() || fields.empty()) return std::nullopt;  // every field ends with CR
    // The first field is the error number; only the fields after it are handed back.
    answer.error = std::stoi(fields[0]);
    answer.fields.assign(fields.begin() + 1, fields.end());
    return answer;
}

// The host's side: numbers its requests and reads the answers.
struct Host {
    // Held by reference: a Host must not outlive the simulator it talks to.
    ShamalSimulator& printer;
    // The number last sent; starting at 0 makes the first request number 1.
    int seq = 0;
    Bytes Raw(const std::string& code, const Fields& fields) {
        // Counted before sending and wrapped mod 256, so after 0xFF the next request is 0x00, as
        // the wrap test expects.
        seq = (seq + 1) % 256;
        return printer.Feed(Request(code, seq, fields));
    }
    // The error number answered, -1 when the answer is not one good frame for this request.
    int Send(const std::string& code, const Fields& fields = {}) {
        const auto answer = Read(Raw(code, fields));
        // An answer carrying another sequence than the one just sent counts as no answer.
        if (!answer || answer->seq != Hex2(static_cast<unsigned>(seq))) return -1;
        std::string upper = code;
        // The printer answers with the request code upper-cased: "%e" becomes "%E", "+h" becomes
        // "+H"; ")a" keeps its ')' and only the letter changes.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (answer->code != upper) return -1;
        return answer->error;
    }
};

// A first field of "0" opens a plain receipt; the invoice test opens with "1" and the buyer in the
// second field instead.
const Fields kPlain = {"0", "0"};
// A %c line takes eleven fields; the refusal table shows ten are refused with 208. The slot field
// counts from 0 while the receipt records it plus one, so slot "1" appears as slot 2.
Fields Sale(const std::string& name, const std::string& qty, const std::string& unit, const std::string& slot,
            const std::string& price, const std::string& value, const std::string& voided = "0") {
    return {name, qty, unit, slot, price, value, "0", "0", "", voided, ""};
}
// 2.000 × 3.50 = 7.00; the receipt keeps quantities in thousandths (2000) and money in hundredths
// (700).
const Fields kBread = Sale("Chleb", "2.000", "1", "0", "3.50", "7.00");
// A second field of "1" marks a deposit, and its two amounts must match; a quantity such as
// "2.000" there marks returned packaging, taken only right after a closed receipt.
Fields DepositAmount(const std::string& a) { return {"1", "1", a, a, "1", "0"}; }
// The due amount is given twice and must match, followed by seven further fields.
Fields Close(const std::string& due) { return {due, due, "0", "0", "", "", "", "", ""}; }
// Changing the second field to "0" is refused with 208.
const Fields kCancel = {"A", "1"};
// Invoice closing texts are expected exactly 40 wide; a 39-wide one is refused in the refusal
// table.
std::string Pad40(const std::string& s) { return s + std::string(40 - s.size(), ' '); }

TEST(ShamalFrames, TheCancelRequestAndItsAnswerAreTheseBytes) {
    // C3 is the check traced at CheckOf.
    EXPECT_EQ(S(Request("%e", 1, kCancel)), "\x1bP%e01\rA\r1\rC3\x1b\\");
    EXPECT_EQ(sim::ShamalCheck("%e01\rA\r1\r"), 0xC3);
    ShamalSimulator printer;
    // The answer's check AE follows the same way: FF^'%'=DA, ^'E'=9F, ^'0'=AF, ^'1'=9E, ^CR=93,
    // ^'0'=A3, ^CR=AE.
    EXPECT_EQ(S(printer.Feed(Request("%e", 1, kCancel))), "\x1bP%E01\r0\rAE\x1b\\");
    // The history keeps each request as read: code as sent, sequence as a number, fields, check
    // result and the raw bytes.
    const auto frames = printer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].code, "%e");
    EXPECT_EQ(frames[0].sequence, 1);
    EXPECT_EQ(frames[0].fields, (Fields{"A", "1"}));
    EXPECT_TRUE(frames[0].checkOk);
    EXPECT_TRUE(frames[0].Accepted());
    EXPECT_EQ(frames[0].raw, Request("%e", 1, kCancel));
}

TEST(ShamalFrames, SplitAnywhereOrSeveralInOneFeedTheyAreTheSameFrames) {
    Bytes stream = Request("%b", 7, kPlain);
    const Bytes line = Request("%c", 8, kBread);
    stream.insert(stream.end(), line.begin(), line.end());
    // The cut runs through every byte position, both ends included, so one feed may be empty or
    // end anywhere inside either frame.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ShamalSimulator printer;
        Bytes answers = printer.Feed(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        const Bytes rest = printer.Feed(Bytes(stream.begin() + static_cast<long>(cut), stream.end()));
        answers.insert(answers.end(), rest.begin(), rest.end());
        // Whatever the split, the two answers come out whole and in order.
        EXPECT_EQ(S(answers),
                  "\x1bP%B07\r0\r" + CheckOf("%B07\r0\r") + "\x1b\\\x1bP%C08\r0\r" + CheckOf("%C08\r0\r") + "\x1b\\");
        // Only the %c adds a line, so exactly one line per fresh printer.
        EXPECT_EQ(printer.LastReceipt().lines.size(), 1u);
    }
}

TEST(ShamalFrames, TheSequenceRunsOnAndWrapsFromFFTo00) {
    ShamalSimulator printer;
    // A fresh printer takes FE as its first number, and FF, 00, 01 follow on. 03 skips 02 and goes
    // unanswered, yet 04 is answered after it, so the count continues from the unanswered frame's
    // number.
    const std::pair<int, int> cases[] = {{0xFE, 0}, {0xFF, 0}, {0x00, 0}, {0x01, 0}, {0x03, -1}, {0x04, 0}};
    for (const auto& [seq, error] : cases) {
        SCOPED_TRACE(seq);
        const Bytes answer = printer.Feed(Request("+h", seq, {}));
        if (error < 0) {
            EXPECT_TRUE(answer.empty());
            EXPECT_EQ(printer.Frames().back().note, "sequence 03 after 01");
        } else {
            const auto a = Read(answer);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->seq, Hex2(static_cast<unsigned>(seq)));
        }
    }
}

TEST(ShamalFrames, AFrameItCannotReadIsNotAnswered) {
    struct Case {
        const char* what;
        std::string raw;
        const char* note;
    };
    // Sequence 02 is the one expected after the host's first request, so only the fault in each
    // case makes a frame bad.
    const std::string good = Body("+h", 2, {});
    const Case cases[] = {
        {"wrong check", "\x1bP" + good + "00\x1b\\", "check 00, expected "},
        {"lower-case check", "\x1bP%e02\rA\r1\r" + std::string("c0") + "\x1b\\", "check is not"},
        {"no check", "\x1bP+h02\r\x1b\\", "too short"},
        {"sequence in lower case", "\x1bP+h0a\r" + CheckOf("+h0a\r") + "\x1b\\", "sequence number is not"},
        {"no CR after the sequence", "\x1bP+h02" + CheckOf("+h02") + "\x1b\\", "too short"},
        {"no CR after the sequence, with data", "\x1bP%e02A\r1\r" + CheckOf("%e02A\r1\r") + "\x1b\\", "no CR"},
        {"out of sequence", "\x1bP+h05\r" + CheckOf("+h05\r") + "\x1b\\", "sequence 05 after 01"},
        {"ESC inside",
         "\x1bP+h02\r\x1b"
         "A\x1b\\",
         "ESC inside"},
        {"too long", "\x1bP" + std::string(1100, 'x') + "\x1b\\", "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShamalSimulator printer;
        Host host{printer};
        // Sends number 1, giving the printer a count to hold the bad frame against.
        ASSERT_EQ(host.Send("+h"), 0);
        EXPECT_TRUE(printer.Feed(B(c.raw)).empty());
        const auto frames = printer.Frames();
        // The unanswered frame is still kept in the history, at index 1, with its note.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_FALSE(frames[1].answered);
        EXPECT_NE(frames[1].note.find(c.note), std::string::npos) << frames[1].note;
        // The line recovers: a good frame right after is answered.
        host.seq = frames[1].sequence >= 0 ? frames[1].sequence : 1;
        EXPECT_EQ(host.Send("+h"), 0) << sim::DescribeFrame(printer.Frames().back());
    }
}

TEST(ShamalFrames, BytesOutsideFramesAreCountedAndIgnored) {
    ShamalSimulator printer;
    // "junk" plus ESC 'Q' make the six stray bytes: an ESC not followed by 'P' starts no frame.
    Bytes stream = B("junk\x1bQ");
    const Bytes frame = Request("+h", 1, {});
    stream.insert(stream.end(), frame.begin(), frame.end());
    EXPECT_TRUE(Read(printer.Feed(stream)));
    EXPECT_EQ(printer.StrayBytes(), 6u);
}

TEST(ShamalFrames, AfterThePortIsOpenedAgainThePartialFrameIsForgottenAndTheSequenceGoesOnUnlessMadeFree) {
    for (const bool free : {false, true}) {
        SCOPED_TRACE(free);
        // The flag sets whether a reopened line may restart its numbering.
        ShamalSimulator printer(free);
        Host host{printer};
        // The first Send uses 0x41; any number is taken as the first.
        host.seq = 0x40;
        ASSERT_EQ(host.Send("+h"), 0);
        printer.Feed(B("\x1bP+h42\r"));  // left unfinished
        // The unfinished 0x42 frame is dropped and never counted, so 0x42 is still the number
        // expected next.
        printer.ResetLine();
        EXPECT_EQ(host.Send("+h"), 0);  // 0x42: goes on
        printer.ResetLine();
        host.seq = 0;
        // A host starting over at 01 is answered only by a printer built with the flag set.
        EXPECT_EQ(host.Send("+h"), free ? 0 : -1);  // a new host starts at 1
        // Three frames: 0x41, 0x42 and the restarted 01. The dropped partial frame is not kept.
        EXPECT_EQ(printer.Frames().size(), 3u);
    }
}

TEST(ShamalReceipt, APlainReceiptWithDepositsPaymentsAndReturnedPackaging) {
    ShamalSimulator printer;
    Host host{printer};
    // Names travel in CP852, so the Polish letters are converted before sending.
    const std::string name = sim::Utf8ToCp852("Żółć gęsta");
    ASSERT_EQ(host.Send("%b", kPlain), 0);
    ASSERT_EQ(host.Send("%c", kBread), 0);
    ASSERT_EQ(host.Send("%d", DepositAmount("0.50")), 0);
    ASSERT_EQ(host.Send("%c", Sale(name, "0.250", "3", "1", "12.00", "3.00")), 0);
    ASSERT_EQ(host.Send("%c", Sale("Mleko", "3", "0", "2", "2.99", "8.97")), 0);
    ASSERT_EQ(host.Send("%c", Sale("Mleko", "1", "0", "2", "2.99", "2.99", "1")), 0);
    EXPECT_TRUE(printer.ReceiptOpen());
    ASSERT_EQ(host.Send("%g", {"2", "10.00"}), 0);
    ASSERT_EQ(host.Send("%g", {"4", "5.00"}), 0);
    // Once a payment is taken, further sale lines are refused with 201.
    EXPECT_EQ(host.Send("%c", kBread), 201);  // no lines once paying began
    ASSERT_EQ(host.Send("%f", Close("15.98")), 0);
    EXPECT_FALSE(printer.ReceiptOpen());
    // Returned packaging is accepted right after the close: quantity 2.000, value 1.00.
    ASSERT_EQ(host.Send("%d", {"1", "2.000", "0.50", "1.00", "1", "0"}), 0);
    ASSERT_EQ(host.Send("%i"), 0);
    // A second end-of-packaging finds none open and is refused with 201.
    EXPECT_EQ(host.Send("%i"), 201);  // once

    const sim::ShamalReceipt r = printer.LastReceipt();
    EXPECT_EQ(r.end, sim::ShamalReceipt::End::Closed);
    EXPECT_EQ(r.closedBy, "%f");
    EXPECT_FALSE(r.invoice);
    // Four lines: the voided Mleko line is kept too.
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(sim::Cp852ToUtf8(r.lines[1].name), "Żółć gęsta");
    EXPECT_EQ(r.lines[1].quantity, 250);
    EXPECT_EQ(r.lines[1].unit, 3);
    EXPECT_EQ(r.lines[1].slot, 2);
    EXPECT_EQ(r.lines[2].quantity, 3000);
    EXPECT_EQ(r.lines[2].price, 299);
    EXPECT_TRUE(r.lines[3].voided);
    // The voided line counts against the total: 7.00 + 3.00 + 8.97 − 2.99 = 15.98, the due amount
    // given at the close.
    EXPECT_EQ(r.LinesTotal(), 700 + 300 + 897 - 299);
    // The 0.50 deposit stays apart from the lines, in hundredths.
    EXPECT_EQ(r.deposits, (std::vector<std::int64_t>{50}));
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_EQ(r.payments[1].form, 4);
    EXPECT_EQ(r.payments[1].amount, 500);
    EXPECT_EQ(r.due, 1598);
    ASSERT_EQ(r.returned.size(), 1u);
    EXPECT_EQ(r.returned[0].quantity, 2000);
    EXPECT_EQ(r.returned[0].value, 100);
    EXPECT_TRUE(r.packagingEnded);
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
}

TEST(ShamalReceipt, AnInvoiceClosesWithItsFortyWideTextsAndAReceiptOnlyOfDepositsCloses) {
    ShamalSimulator printer;
    Host host{printer};
    ASSERT_EQ(host.Send("%b", {"1", "Firma Sp. z o.o."}), 0);
    ASSERT_EQ(host.Send("%d", DepositAmount("0.80")), 0);
    // An invoice is not closed with %f; it takes %h.
    EXPECT_EQ(host.Send("%f", Close("0.80")), 201);
    // The four padded texts are followed by an empty field, a text taken as it is, the amount, a
    // flag and the code text.
    const Fields close = {"0", Pad40("Jan"), Pad40(""), Pad40("NIP 123"), Pad40("x"), "", "raw", "0.80", "0", "KOD"};
    ASSERT_EQ(host.Send("%h", close), 0);
    const auto r = printer.LastReceipt();
    EXPECT_TRUE(r.invoice);
    EXPECT_EQ(r.buyer, "Firma Sp. z o.o.");
    EXPECT_EQ(r.closedBy, "%h");
    // Five texts are kept: the four 40-wide ones and "raw". The empty field between them does not
    // appear.
    ASSERT_EQ(r.invoiceTexts.size(), 5u);
    EXPECT_EQ(r.invoiceTexts[2], Pad40("NIP 123"));
    EXPECT_EQ(r.invoiceTexts[4], "raw");
    EXPECT_EQ(r.codeText, "KOD");
    EXPECT_EQ(r.due, 80);
}

TEST(ShamalReceipt, CancelEndsTheOpenReceiptAndWithoutOneDoesNothing) {
    ShamalSimulator printer;
    Host host{printer};
    // A cancel with no receipt open is answered 0 but counts nothing.
    EXPECT_EQ(host.Send("%e", kCancel), 0);
    EXPECT_EQ(printer.ReceiptsCancelled(), 0);
    ASSERT_EQ(host.Send("%b", kPlain), 0);
    ASSERT_EQ(host.Send("%c", kBread), 0);
    EXPECT_EQ(host.Send("%e", kCancel), 0);
    EXPECT_EQ(printer.ReceiptsCancelled(), 1);
    EXPECT_EQ(printer.LastReceipt().end, sim::ShamalReceipt::End::Cancelled);
    EXPECT_FALSE(printer.ReceiptOpen());
}

// One refused command: the commands before it (all accepted), then it and the error number.
struct Refused {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    std::vector<std::pair<std::string, Fields>> before;
    std::string code;
    Fields fields;
    int error;
};

TEST(ShamalRefusals, WhatThePrinterRefusesAndWithWhichNumber) {
    const std::pair<std::string, Fields> open = {"%b", kPlain};
    const std::pair<std::string, Fields> line = {"%c", kBread};
    const std::pair<std::string, Fields> closed = {"%f", Close("7.00")};
    // The numbers group by cause: 102 name, 103 slot, 109 price width, 111 unit, 112 decimals, 115
    // payment form, 206 control byte, 201 command not allowed in this state, 208 malformed or
    // out-of-range fields.
    const Refused cases[] = {
        {"name of 26", {open}, "%c", Sale(std::string(26, 'a'), "1", "1", "0", "1.00", "1.00"), 102},
        {"empty name", {open}, "%c", Sale("", "1", "1", "0", "1.00", "1.00"), 102},
        {"name not trimmed", {open}, "%c", Sale("Chleb ", "1", "1", "0", "1.00", "1.00"), 102},
        {"slot 8", {open}, "%c", Sale("Chleb", "1", "1", "7", "1.00", "1.00"), 103},
        {"slot not in use", {open}, "%c", Sale("Chleb", "1", "1", "5", "1.00", "1.00"), 103},
        {"price too wide", {open}, "%c", Sale("Chleb", "1", "1", "0", "1000000.00", "1.00"), 109},
        {"unit 2", {open}, "%c", Sale("Chleb", "1", "2", "0", "1.00", "1.00"), 111},
        {"price with one decimal", {open}, "%c", Sale("Chleb", "1", "1", "0", "1.5", "1.50"), 112},
        {"quantity with two decimals", {open}, "%c", Sale("Chleb", "1.50", "1", "0", "1.00", "1.50"), 112},
        {"quantity 7 wide whole", {open}, "%c", Sale("Chleb", "1000000", "1", "0", "1.00", "1.00"), 208},
        {"quantity 0", {open}, "%c", Sale("Chleb", "0.000", "1", "0", "1.00", "0.00"), 208},
        {"negative value", {open}, "%c", Sale("Chleb", "1", "1", "0", "1.00", "-1.00"), 208},
        {"void flag 2", {open}, "%c", Sale("Chleb", "1", "1", "0", "1.00", "1.00", "2"), 208},
        {"ten fields", {open}, "%c", Fields(kBread.begin(), kBread.end() - 1), 208},
        {"a line without a receipt", {}, "%c", kBread, 201},
        {"a second opening", {open}, "%b", kPlain, 201},
        {"open mode 2", {}, "%b", {"2", "0"}, 208},
        {"buyer of 33", {}, "%b", {"1", std::string(33, 'b')}, 208},
        {"control byte in a name", {open}, "%c", Sale("Ch\x01leb", "1", "1", "0", "1.00", "1.00"), 206},
        {"payment form 6", {open, line}, "%g", {"6", "1.00"}, 115},
        {"payment 0", {open, line}, "%g", {"1", "0.00"}, 208},
        {"deposits that differ", {open}, "%d", {"1", "1", "0.50", "0.60", "1", "0"}, 208},
        {"deposit in the returned form", {open}, "%d", {"1", "1.000", "0.50", "0.50", "1", "0"}, 208},
        {"returned packaging without a receipt", {}, "%d", {"1", "1.000", "0.50", "0.50", "1", "0"}, 201},
        {"returned packaging after another command",
         {open, line, closed, {"+c", {}}},
         "%d",
         {"1", "1.000", "0.50", "0.50", "1", "0"},
         201},
        {"end of packaging with none", {open, line, closed}, "%i", {}, 201},
        {"close with nothing sold", {open}, "%f", Close("0.00"), 201},
        {"close with two amounts", {open, line}, "%f", {"7.00", "7.01", "0", "0", "", "", "", "", ""}, 208},
        {"invoice close of a plain receipt", {open, line}, "%h", {"0", "", "", "", "", "", "", "7.00", "0", ""}, 201},
        {"invoice text of 39",
         {{"%b", {"1", "B"}}, line},
         "%h",
         {"0", std::string(39, ' '), Pad40(""), Pad40(""), Pad40(""), "", "", "7.00", "0", ""},
         208},
        {"cash in inside a receipt", {open}, ")c", {"1.00"}, 201},
        {"report inside a receipt", {open}, ")a", {"0261214"}, 201},
        {"name check inside a receipt", {open}, "+g", {"1", "48"}, 201},
        {"name without a name check", {}, "(e", {"Chleb", "0"}, 201},
        {"opening during a name check", {{"+g", {"1", "48"}}}, "%b", kPlain, 201},
        {"name check slot 8", {{"+g", {"1", "48"}}}, "(e", {"Chleb", "7"}, 103},
        {"daily report on 31.02", {}, ")a", {"0260231"}, 208},
        {"daily report without the leading 0", {}, ")a", {"261214"}, 208},
        {"periodic report with one date", {}, "'d", {"261201"}, 208},
        {"number report of 5 digits", {}, "'h", {"0", "00001", "000009"}, 208},
        {"other report with the other digit", {}, "*g", {"0"}, 208},
        {"cashier name of 11", {}, ")f", {"Kowalskaxyz", "1"}, 208},
        {"cashier code of 4", {}, ")f", {"Anna", "1234"}, 208},
        {"drawer with a field", {}, "+c", {"1"}, 208},
        {"status with another field", {}, "*c", {"1"}, 208},
        {"unknown code", {}, "%z", {}, 208},
        {"cancel with other fields", {open}, "%e", {"A", "0"}, 208},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        ShamalSimulator printer;
        Host host{printer};
        // Every step before the refused command must itself be accepted, or the case would test
        // the wrong thing.
        for (const auto& [code, fields] : c.before) ASSERT_EQ(host.Send(code, fields), 0) << code;
        // Copied before the command so a refused %c can be shown to add no line.
        const sim::ShamalReceipt before = printer.LastReceipt();
        EXPECT_EQ(host.Send(c.code, c.fields), c.error) << printer.Frames().back().note;
        // Each refusal leaves a note in the history saying why.
        EXPECT_FALSE(printer.Frames().back().note.empty());
        EXPECT_EQ(printer.LastReceipt().lines.size(), before.lines.size());
    }
}

TEST(ShamalRefusals, DataMustEndWithCr) {
    ShamalSimulator printer;
    // Unlike a frame with no CR after the sequence, which goes unanswered, missing CR at the end
    // of the data is answered with 208.
    const std::string body = "%e01\rA\r1";
    EXPECT_EQ(Read(printer.Feed(B("\x1bP" + body + CheckOf(body) + "\x1b\\")))->error, 208);
}

TEST(ShamalServices, CashCashierReportsDrawerAndNameCheckAreRecorded) {
    ShamalSimulator printer;
    Host host{printer};
    // Cash in, then cash out; 20.50 is recorded as 2050.
    ASSERT_EQ(host.Send(")c", {"100.00"}), 0);
    ASSERT_EQ(host.Send(")d", {"20.50"}), 0);
    ASSERT_EQ(host.Send(")f", {"Anna", "7"}), 0);
    // The cashier shows as name and code joined by '/'.
    EXPECT_EQ(printer.Cashier(), "Anna/7");
    ASSERT_EQ(host.Send(")h", {"Anna", "7"}), 0);
    // Logging out with the same name and code leaves no cashier.
    EXPECT_FALSE(printer.Cashier());
    // Daily report date: a leading 0, then year, month, day. 0260231 is refused because there is
    // no 31 February.
    ASSERT_EQ(host.Send(")a", {"0261214"}), 0);
    // Periodic reports take two six-digit dates in one field.
    ASSERT_EQ(host.Send("'d", {"261201261214"}), 0);
    ASSERT_EQ(host.Send("'e", {"240229261214"}), 0);
    // Number report: a mode, then from and to as six digits each; five digits are refused.
    ASSERT_EQ(host.Send("'h", {"0", "000001", "000009"}), 0);
    ASSERT_EQ(host.Send("(d", {"0"}), 0);
    ASSERT_EQ(host.Send("*g", {"1"}), 0);
    // Both +c and +k are counted as drawer openings, giving two.
    ASSERT_EQ(host.Send("+c"), 0);
    ASSERT_EQ(host.Send("+k"), 0);
    // Ending a name check is answered even when none is open.
    ASSERT_EQ(host.Send("+h"), 0);  // also without a name check
    ASSERT_EQ(host.Send("+g", {"1", "48"}), 0);
    EXPECT_TRUE(printer.NameCheckOpen());
    // Slot "1" is recorded as 2, the same one-based shift as sale lines.
    ASSERT_EQ(host.Send("(e", {sim::Utf8ToCp852("Śliwka"), "1"}), 0);
    ASSERT_EQ(host.Send("+h"), 0);
    EXPECT_FALSE(printer.NameCheckOpen());

    const auto cash = printer.CashMoves();
    ASSERT_EQ(cash.size(), 2u);
    EXPECT_EQ(cash[1].code, ")d");
    EXPECT_EQ(cash[1].amount, 2050);
    std::vector<std::string> reports;
    for (const auto& r : printer.Reports()) reports.push_back(r.code);
    EXPECT_EQ(reports, (std::vector<std::string>{")a", "'d", "'e", "'h", "(d", "*g"}));
    EXPECT_EQ(printer.DrawerOpenings(), 2);
    ASSERT_EQ(printer.CheckedNames().size(), 1u);
    EXPECT_EQ(sim::Cp852ToUtf8(printer.CheckedNames()[0].first), "Śliwka");
    EXPECT_EQ(printer.CheckedNames()[0].second, 2);
}

TEST(ShamalServices, TheDrawerAndTheQueriesAreTakenInsideAReceipt) {
    ShamalSimulator printer;
    Host host{printer};
    ASSERT_EQ(host.Send("%b", kPlain), 0);
    // Unlike cash moves, reports and name checks, these are accepted inside an open receipt and
    // leave it open.
    for (const char* code : {"+c", "+k", "+h"}) EXPECT_EQ(host.Send(code), 0) << code;
    for (const char* code : {"*c", "*f", "*d"}) EXPECT_EQ(host.Send(code, {"0"}), 0) << code;
    EXPECT_TRUE(printer.ReceiptOpen());
}

// The answer's fields to a query (error number 0 expected).
Fields Ask(Host& host, const std::string& code) {
    // Uses Raw, not Send, so fields are returned even if the code or sequence check would fail;
    // Read still requires a good frame.
    const auto answer = Read(host.Raw(code, {"0"}));
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->error, 0);
    return answer->fields;
}

TEST(ShamalQueries, StatusModelAndClock) {
    ShamalSimulator printer;
    Host host{printer};
    // The two constants mark an exempt and an unused rate; the status reports them as 101.00 and
    // 100.00.
    printer.SetVatRates({23, 8, 5, 0, ShamalSimulator::kRateExempt, 7.5, ShamalSimulator::kRateUnused});
    printer.SetUniqueNumber("XYZ00000001");
    printer.SetClock({2026, 3, 9, 7, 5, 4});
    ASSERT_EQ(host.Send("%b", kPlain), 0);
    // Slot field 5 picks the sixth rate, 7.5, which this table puts in use; a default printer
    // refuses that slot with 103.
    ASSERT_EQ(host.Send("%c", Sale("Guma", "1", "0", "5", "1.00", "1.00")), 0);  // slot 6 now in use
    ASSERT_EQ(host.Send("%f", Close("1.00")), 0);

    const Fields status = Ask(host, "*c");
    // The status answer has 28 fields; rates sit at 14 to 20.
    ASSERT_EQ(status.size(), 28u);
    EXPECT_EQ(Fields(status.begin() + 14, status.begin() + 21),
              (Fields{"23.00", "8.00", "5.00", "0.00", "101.00", "7.50", "100.00"}));
    // Counts the single receipt closed above.
    EXPECT_EQ(status[23], "1");  // receipts closed
    EXPECT_EQ(status[25], "XYZ00000001");
    for (const std::size_t i : {21u, 22u, 24u, 26u, 27u}) EXPECT_FALSE(status[i].empty()) << i;

    printer.SetModel("Shamal", "T 2.01");
    EXPECT_EQ(Ask(host, "*f"), (Fields{"Shamal", "T 2.01"}));
    const Fields clock = Ask(host, "*d");
    ASSERT_EQ(clock.size(), 1u);
    const std::string& t = clock[0];  // positions counted from 1: 3-4 year, 6-7 month, 9-10 day, 12-16 time
    // From the clock 2026-03-09 07:05:04: year 26, month 03, day 09, time 07:05. Seconds are not
    // compared.
    EXPECT_EQ(t.substr(2, 2) + t.substr(5, 2) + t.substr(8, 2) + t.substr(11, 5),
              "260309"
              "07:05");
}

TEST(ShamalQueries, CannedReplyDataReplacesTheOwn) {
    ShamalSimulator printer;
    Host host{printer};
    // Canned data is sent in place of the printer's own fields; "\r\r" reads back as two empty
    // fields.
    printer.SetReplyData("*f", std::string("\r\r"));
    EXPECT_EQ(Ask(host, "*f"), (Fields{"", ""}));
    // std::nullopt removes the canned data, and the two real fields of the model answer return.
    printer.SetReplyData("*f", std::nullopt);
    EXPECT_EQ(Ask(host, "*f").size(), 2u);
}

TEST(ShamalFaults, APrinterErrorForACommandRefusesItAsOftenAsAsked) {
    ShamalSimulator printer;
    Host host{printer};
    // With no count given, the command fails once: the next %b is accepted.
    printer.FailCommand("%b", 10);
    EXPECT_EQ(host.Send("%b", kPlain), 10);
    // A failed command is not carried out.
    EXPECT_FALSE(printer.ReceiptOpen());
    EXPECT_EQ(host.Send("%b", kPlain), 0);
    printer.FailCommand("%c", 10, ShamalSimulator::kAlways);
    EXPECT_EQ(host.Send("%c", kBread), 10);
    EXPECT_EQ(host.Send("%c", kBread), 10);
    // Error 0 with count 0 stops the failing, so the next %c adds the receipt's first line.
    printer.FailCommand("%c", 0, 0);
    EXPECT_EQ(host.Send("%c", kBread), 0);
    EXPECT_EQ(printer.LastReceipt().lines.size(), 1u);
}

TEST(ShamalFaults, EachBrokenReplyIsSpoiledItsWayWhileTheCommandIsCarriedOut) {
    struct Case {
        Fault fault;
        // An empty answer means the host reads nothing for this request.
        std::string answer;  // what the host reads; <good> stands for the good reply
    };
    const std::string good = "\x1bP%B01\r0\r" + CheckOf("%B01\r0\r") + "\x1b\\";
    const Case cases[] = {
        {Fault::BadCheck, "\x1bP%B01\r0\r" + Hex2(std::stoul(CheckOf("%B01\r0\r"), nullptr, 16) ^ 0x5A) + "\x1b\\"},
        {Fault::BadSequence, "\x1bP%B02\r0\r" + CheckOf("%B02\r0\r") + "\x1b\\"},
        {Fault::BadStart, "\x1bQ%B01\r0\r" + CheckOf("%B01\r0\r") + "\x1b\\"},
        {Fault::NoEscape, "\x1bP" + std::string(600, 'x')},
        {Fault::BadEnd, "\x1bP%B01\r0\r" + CheckOf("%B01\r0\r") + "\x1b/"},
        {Fault::NoCr, "\x1bP%B010\r" + CheckOf("%B010\r") + "\x1b\\"},
        {Fault::Short, "\x1bP%B\x1b\\"},
        {Fault::WrongCode, "\x1bP%b01\r0\r" + CheckOf("%b01\r0\r") + "\x1b\\"},
        {Fault::Missing, ""},
        {Fault::Late, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        ShamalSimulator printer;
        Host host{printer};
        printer.BreakReply(c.fault, "%b");
        EXPECT_EQ(S(host.Raw("%b", kPlain)), c.answer);
        // The command is carried out whatever happens to its reply.
        EXPECT_TRUE(printer.ReceiptOpen());
        // The history keeps the reply as it would have been, unspoiled.
        EXPECT_EQ(printer.Frames().back().reply, B(good));
        // Number 02 is answered normally, so a spoiled reply does not disturb the printer's count.
        const std::string next = "\x1bP%C02\r0\r" + CheckOf("%C02\r0\r") + "\x1b\\";
        // A Late reply is held back and sent just before the next answer.
        EXPECT_EQ(S(host.Raw("%c", kBread)), c.fault == Fault::Late ? good + next : next);
    }
}

TEST(ShamalFaults, ABrokenReplyForAnyCodeAndStrayBytesAfterAReply) {
    ShamalSimulator printer;
    Host host{printer};
    // An empty code spoils replies to any code, here for the next two.
    printer.BreakReply(Fault::BadCheck, "", 2);
    EXPECT_EQ(host.Send("+h"), -1);
    EXPECT_EQ(host.Send("+c"), -1);
    EXPECT_EQ(host.Send("+h"), 0);
    printer.AppendAfterNextReply(B("\x06\x06"));
    const std::string answer = S(host.Raw("+h", {}));
    // The extra bytes follow the whole reply, so Read would not accept it; only the tail is
    // checked.
    EXPECT_EQ(answer.substr(answer.size() - 2), "\x06\x06");
    // The bytes are added to one reply only.
    EXPECT_EQ(host.Send("+h"), 0);
}

TEST(ShamalFaults, ASilentLineAnswersNothingButThePrinterStillWorks) {
    ShamalSimulator printer;
    Host host{printer};
    printer.SetSilent(true);
    // Nothing is answered, yet the receipt opens.
    EXPECT_TRUE(host.Raw("%b", kPlain).empty());
    EXPECT_TRUE(printer.ReceiptOpen());
    // Clearing faults also ends the silence.
    printer.ClearFaults();
    EXPECT_EQ(host.Send("%c", kBread), 0);
}

TEST(ShamalFrames, TheHistoryIsReadInStepsAndDescribed) {
    ShamalSimulator printer;
    Host host{printer};
    ASSERT_EQ(host.Send("%b", kPlain), 0);
    std::uint64_t cursor = 0;
    // FramesSince returns the frames after the cursor and moves the cursor past them: 0 to 1 here,
    // then 1 to 2 below.
    EXPECT_EQ(printer.FramesSince(cursor).size(), 1u);
    ASSERT_EQ(host.Send("%c", Sale(sim::Utf8ToCp852("Łódź"), "1", "1", "0", "1.00", "1.00")), 0);
    const auto frames = printer.FramesSince(cursor);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(cursor, 2u);
    // Description: code, #sequence, each field followed by ⏎, with the name shown in UTF-8, then
    // the check result and the error answered.
    EXPECT_EQ(sim::DescribeFrame(frames[0]), "%c #02 Łódź⏎1⏎1⏎0⏎1.00⏎1.00⏎0⏎0⏎⏎0⏎⏎ check ok -> 0");
    printer.ClearFrames();
    // Clearing empties the history, but the frame count keeps both.
    EXPECT_EQ(printer.FrameCount(), 2u);
    EXPECT_EQ(printer.Codes(), std::vector<std::string>{});
}

TEST(ShamalLetters, PolishLettersBothWays) {
    const std::string text = "Zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ";
    const std::string cp852 = sim::Utf8ToCp852(text);
    // Each of the 35 letters and spaces becomes one CP852 byte.
    EXPECT_EQ(cp852.size(), 35u);
    EXPECT_EQ(static_cast<unsigned char>(cp852[2]), 0xBE);  // ż
    EXPECT_EQ(sim::Cp852ToUtf8(cp852), text);
    // A character with no CP852 byte becomes '?'.
    EXPECT_EQ(sim::Utf8ToCp852("€"), "?");
    // Bytes that are not shown as text come back as \x escapes in upper-case hex.
    EXPECT_EQ(sim::Cp852ToUtf8("\x01\xFF"), "\\x01\\xFF");
}

// Reads until the bytes end with ESC '\' (or 10 s without them pass, a failure).
std::string ReadFrame(int fd) {
    std::string in;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in.size() < 2 || in.compare(in.size() - 2, 2, "\x1b\\") != 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error tries again; the deadline check above is what ends the wait.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        // A read of 0 or less adds nothing; the loop polls again.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
    }
    return in;
}

TEST(ShamalPty, AReceiptOverThePseudoTerminalWithAWaitedReplyDelay) {
    ShamalSimulator printer;
    // Filled from callbacks and read at the end, so both vectors are guarded by the mutex.
    std::vector<std::chrono::milliseconds> delays;
    std::mutex mutex;
    std::string error;
    // Each reply delay is passed to the callback; returning true lets the reply go out. Only the
    // delay values are recorded.
    ASSERT_TRUE(printer.Start(error, [&](std::chrono::milliseconds d, int) {
        std::lock_guard lock(mutex);
        delays.push_back(d);
        return true;
    })) << error;
    std::vector<std::string> report;
    printer.SetReport([&](const std::string& line) {
        std::lock_guard lock(mutex);
        report.push_back(line);
    });
    ASSERT_TRUE(printer.Serving());
    // Opens the pseudo-terminal's other end as a raw line, so the frames' bytes pass unchanged.
    const int fd = OpenRawLine(printer.PtyPath());
    ASSERT_GE(fd, 0);
    const std::pair<std::string, Fields> steps[] = {
        {"%b", kPlain}, {"%c", kBread}, {"%g", {"1", "7.00"}}, {"%f", Close("7.00")}};
    int seq = 0;
    for (const auto& [code, fields] : steps) {
        // The delay is set only before the close, so exactly one 300 ms wait is expected at the
        // end.
        if (code == "%f") printer.Line().SetReplyDelay(std::chrono::milliseconds(300));
        // Numbering starts at 1 and runs on through the four steps.
        const Bytes request = Request(code, ++seq, fields);
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        const auto answer = Read(B(ReadFrame(fd)));
        ASSERT_TRUE(answer) << code;
        EXPECT_EQ(answer->error, 0) << code;
    }
    close(fd);
    EXPECT_EQ(printer.ReceiptsClosed(), 1);
    EXPECT_EQ(printer.LastReceipt().payments.size(), 1u);
    // Stopping ends serving before the recorded delays and report lines are checked.
    printer.Stop();
    EXPECT_FALSE(printer.Serving());
    std::lock_guard lock(mutex);
    EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
    EXPECT_FALSE(report.empty());
}

}  // namespace
