// The Shamal protocol object and driver against a hand-scripted printer on a pseudo-terminal: frames,
// the sequence number, every broken reply, the reply parses, the field formats, and the driver's
// receipts, payments, packaging, failures and queries. Pauses pass at once and are added up.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/cp1250_literal.h"
#include "printers/shamal/fs_fprn.h"
#include "printers/shamal/shamal.h"
#include "tests/support/fprn_builders.h"
#include "tests/support/link_fixture.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_clock.h"

using namespace dl::literals;
using namespace fprn_test;

namespace {

// Runs the protocol object and the file driver against ScriptedPrinter, which the fixture serves
// on a pseudo-terminal. Feed splits each completed frame into code, sequence and fields, records
// it, and answers from scripts keyed by command code. Tests set those scripts through Answer, Fail
// and SetReplyCodes, call the object or the driver, and then check the recorded requests, error
// numbers, notices and pause totals. OpenDriver and OpenReceipt clear the requests, progress and
// pauses after their own setup, so later checks see only the step under test. Frame and Split
// rebuild the wire format here, so the object's own framing is checked against them.
constexpr int kCom = 11;
const std::string kEsc = "\x1b";
const std::string kCr = "\r";

// Gives two upper-case hex digits of the low byte only: 0xBE gives "BE" and 0x1FF gives "FF".
std::string Hex(int v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// The frame of a body, computed here on its own.
std::string Frame(const std::string& body) {
    // The check starts at 0xFF and every body byte is XORed into it. For the body "A" (0x41) it is
    // 0xBE, so the frame is ESC, then "PABE", then ESC and a backslash.
    int check = 0xFF;
    for (unsigned char c : body) check ^= c;
    return kEsc + "P" + body + Hex(check) + kEsc + "\\";
}

std::string S(const CChrArr& a) { return MakeCString(a); }
// Builds a CChrArr byte by byte, which lets test bodies be handed to the object's static helpers.
CChrArr A(const std::string& s) {
    CChrArr out;
    for (unsigned char c : s) out += c;
    return out;
}

// Splits at each CR. A field left after the last CR is kept only if it is not empty. So "A\r1\r"
// gives {"A","1"}, "a\r\rb" gives {"a","","b"}, and empty data gives no fields.
std::vector<std::string> Split(const std::string& data) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : data) {
        if (c == '\r') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    return fields;
}

// Holds one decoded request: the two-character command code, the sequence parsed from two hex
// digits, and the fields that followed, split at each CR.
struct Request {
    std::string code;
    int sequence;
    std::vector<std::string> fields;
};

// How a reply goes wrong.
enum class Fault { None, BadStart, NoEsc, BadEnd, BadCheck, BadSequence, NoSeparator, Silence, OtherCode, Short };

// A printer that answers every frame from a script: the fields after the error number per command
// code, the error number, and a fault.
class ScriptedPrinter {
public:
    // Bytes before a complete ESC and backslash terminator wait in m_buffer. A frame split across
    // writes is therefore decoded once its end arrives. Several frames in one write each get a
    // reply, and the replies are joined in order.
    Bytes Feed(const Bytes& in) {
        std::lock_guard lock(m_mutex);
        m_buffer.append(in.begin(), in.end());
        Bytes out;
        for (std::size_t end; (end = m_buffer.find(kEsc + "\\")) != std::string::npos;) {
            const std::string frame = m_buffer.substr(0, end + 2);
            m_buffer.erase(0, end + 2);
            // Drops ESC and P at the front, and the two check digits plus the terminator at the
            // back. The check is not verified here.
            const std::string body = frame.substr(2, frame.size() - 6);
            // The body holds the code at 0-1, the sequence in hex at 2-3 and a CR at 4, with
            // fields from 5 on. So "%e01\rA\r1\r" decodes to "%e", 1 and {"A","1"}.
            Request r{body.substr(0, 2), std::stoi(body.substr(2, 2), nullptr, 16), Split(body.substr(5))};
            m_requests.push_back(r);
            const std::string reply = Reply(r);
            out.insert(out.end(), reply.begin(), reply.end());
        }
        return out;
    }

    // Called by Feed, under the lock.
    std::string Reply(const Request& r) {
        // Only the command named in Fail gets the scripted number and fault. Every other command
        // gets number 0 and a well-formed frame.
        Fault fault = Fault::None;
        std::string number = "0";
        if (r.code == failCode) {
            fault = fault_;
            number = error;
        }
        // The reply code is the request code with its ASCII letters raised, so "%e" becomes "%E",
        // unless replyCodes names another code for this request.
        std::string code = r.code;
        for (char& c : code)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (auto it = replyCodes.find(r.code); it != replyCodes.end()) code = it->second;
        if (fault == Fault::OtherCode) code = "XX";
        std::string data = number + kCr;
        if (auto it = answers.find(r.code); it != answers.end()) data += it->second;
        // BadSequence answers with one more than the request's number, and 255 wraps to 0.
        const int seq = fault == Fault::BadSequence ? (r.sequence + 1) & 0xFF : r.sequence;
        // The reply body is code, sequence, CR, then the error number, a CR and the scripted
        // fields. NoSeparator drops only the CR after the sequence.
        std::string body = code + Hex(seq) + (fault == Fault::NoSeparator ? "" : kCr) + data;
        // The frame is built with a correct check first, so each fault below changes just one part
        // of it.
        std::string frame = Frame(body);
        switch (fault) {
            case Fault::BadStart: frame[1] = 'Q'; break;
            // Keeps ESC and P, then adds 600 filler bytes with no ESC anywhere, so no terminator
            // ever arrives.
            case Fault::NoEsc: frame = frame.substr(0, 2) + std::string(600, 'x'); break;
            case Fault::BadEnd: frame.back() = '/'; break;
            // The last two bytes are ESC and the backslash, so size - 3 is the second check digit;
            // its low bit is flipped.
            case Fault::BadCheck: frame[frame.size() - 3] ^= 1; break;
            case Fault::Silence: return {};
            // Sends a correctly delimited frame holding only the code, with no sequence, check or
            // data.
            case Fault::Short: return kEsc + "P" + code + kEsc + "\\";
            default: break;
        }
        return frame;
    }

    std::vector<Request> Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Reads the codes from the locked copy that Requests returns.
    std::vector<std::string> Codes() {
        std::vector<std::string> codes;
        for (const Request& r : Requests()) codes.push_back(r.code);
        return codes;
    }
    // Forgets only the recorded requests; the script and any partial frame in m_buffer stay.
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    // The script is set by the test while the peer's thread answers from it: under the lock.
    void Fail(const std::string& code, const std::string& number, Fault f = Fault::None) {
        std::lock_guard lock(m_mutex);
        failCode = code;
        error = number;
        fault_ = f;
    }
    // The fields after the error number in the reply to a command.
    void Answer(const std::string& code, const std::string& fields) {
        std::lock_guard lock(m_mutex);
        answers[code] = fields;
    }
    // Keys are request codes as sent; each value replaces the upper-cased code in the reply frame.
    void SetReplyCodes(std::map<std::string, std::string> codes) {
        std::lock_guard lock(m_mutex);
        replyCodes = std::move(codes);
    }

private:
    std::map<std::string, std::string> answers;     // fields after the error number
    std::map<std::string, std::string> replyCodes;  // a reply code other than the request's in upper case
    // The command whose reply carries error and fault_; it is empty until Fail is called.
    std::string failCode;
    std::string error = "0";
    Fault fault_ = Fault::None;
    std::mutex m_mutex;
    // Holds bytes received that do not yet end in ESC and a backslash.
    std::string m_buffer;
    std::vector<Request> m_requests;
};

// Fields 1-28 of a status reply with these rates in 15-21.
std::string StatusFields(const std::vector<std::string>& rates, int upTo = 28) {
    // rates must hold at least seven entries. With upTo below 26, field 26 and possibly field 24
    // are left out; at 22 the data stops right after the rates.
    std::string data;
    for (int i = 1; i <= upTo; ++i) {
        std::string field = "1";
        if (i >= 15 && i <= 21) field = rates[i - 15];
        if (i == 24) field = "4711";
        if (i == 26) field = "ABC1234567890123456";
        data += field + kCr;
    }
    return data;
}

// Holds seven values for fields 15-21. The parse tests expect "101" to read as -1, "100" and "" as
// -3, and an eighth rate of -3.
const std::vector<std::string> kRates = {"23.00", "8.00", "5.00", "0.00", "101", "100", ""};

class Shamal : public ::testing::Test {
protected:
    // Default answers for status, model and clock are set before the printer is served, so each
    // test changes only what it needs.
    Shamal() {
        printer.Answer("*c", StatusFields(kRates));
        printer.Answer("*f", "SHAMAL\rSF-300\r");
        printer.Answer("*d", "2024-02-01 09:05:07\r");
        link.Serve(printer);
        serial.SetProgressFn(&ProgressRecorder::Callback);
        link.Wire(shamal);
        driver.AttachSerial(&serial);
        config = Config(237, kCom);
    }
    ~Shamal() override {
        driver.Close(kCom);
        shamal.Close();
        link.peer.SetResponder(nullptr);
    }
    void OpenDriver() {
        driver.Close(kCom);  // as the job that ran before would have
        ASSERT_EQ(driver.Open(kCom, &config), 1);
        // Whatever Open sent is forgotten, so the checks that follow see only requests made after
        // opening.
        printer.Clear();
        pauses.ResetPaused();
    }
    // Opens a receipt with one 23 % sale of 10.00 and the buyer "Firma", with kind placed in
    // nHeaderKind. It then clears requests, progress and pauses.
    void OpenReceipt(int kind = 0) {
        OpenDriver();
        FPrnBillHeader header{};
        header.nHeaderKind = kind;
        SetText(header.szBuyer[0], "Firma");
        FPrnItem line = Sale("Chleb", 23.0, 10.00);
        ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
        printer.Clear();
        progress.Clear();
        pauses.ResetPaused();
    }
    // Returns the fields of the first request with this code. An empty result means there was no
    // such request, or one with no fields.
    std::vector<std::string> Fields(const std::string& code) {
        for (const Request& r : printer.Requests())
            if (r.code == code) return r.fields;
        return {};
    }

    ScriptedPrinter printer;
    ScopedInstantPauses pauses;
    LinkOnPty link{kCom};
    COstrel& serial = link.serial;
    CShamal shamal;
    CFS_FPRN driver;
    ProgressRecorder progress;
    FPrnConfig config{};
};

// ---- frames and fields ----

TEST(ShamalFrame, CancelWithSequenceOne) {
    // A cancel body with sequence 1 and the fields "A" and "1". BuildFrame must match the frame
    // built here, and FrameCheck the XOR begun at 0xFF.
    const std::string body = "%e01\rA\r1\r";
    EXPECT_EQ(S(CShamal::BuildFrame(A(body))), Frame(body));
    int check = 0xFF;
    for (unsigned char c : body) check ^= c;
    EXPECT_EQ(CShamal::FrameCheck(A(body)), check);
}

TEST(ShamalFields, Numbers) {
    struct Case {
        double value;
        int width, decimals;
        bool fits;
        const char* text;
    } cases[] = {
        {12.5, 9, 2, true, "12.50"},          {1.0, 6, 0, true, "1"},       {1.2346, 7, 3, true, "1.235"},
        {999999.99, 9, 2, true, "999999.99"}, {1000000.0, 9, 2, false, ""}, {1e300, 10, 2, false, ""},
        {-5.0, 9, 2, true, "-5.00"},          {0.0 / 0.0, 9, 2, false, ""},
    };
    // Width counts every character, including the sign and the point. 999999.99 has nine and fits
    // width 9, while 1000000.00 has ten and does not. A value that does not fit, or a NaN, returns
    // false with empty output; 1.2346 at three decimals rounds to 1.235.
    for (const Case& c : cases) {
        CChrArr out;
        EXPECT_EQ(CShamal::NumberField(c.value, c.width, c.decimals, out), c.fits) << c.value;
        EXPECT_EQ(S(out), c.text) << c.value;
    }
}

TEST(ShamalFields, UnitsDatesTexts) {
    const std::pair<const char*, const char*> units[] = {{"kg", "3"}, {"kg.", "3"}, {"szt.", "1"}, {"szt", "1"},
                                                         {"l", "0"},  {"", "0"},    {"SZT", "0"},  {" kg ", "3"}};
    // Unit matching trims spaces and is case-sensitive: " kg " gives 3 and "SZT" gives 0. An
    // unknown or empty unit also gives 0.
    for (auto [unit, code] : units) EXPECT_EQ(S(CShamal::UnitCode(CChrArr(unit))), code) << unit;
    const std::pair<const char*, const char*> dates[] = {
        {"01.02.24", "240201"}, {" 1.02.24", "240201"}, {"1.02.24", ""}, {"01.02.2024", ""}};
    // Dates go from DD.MM.YY to YYMMDD. A leading space may stand in for the day's zero, but a
    // one-digit day without it, or a four-digit year, gives empty text.
    for (auto [date, text] : dates) EXPECT_EQ(S(CShamal::ReportDate(CChrArr(date))), text) << date;
    // Cut or padded, code page 852, control bytes blank, trimmed.
    EXPECT_EQ(S(CShamal::TextField(CChrArr("\xAF\xF3\xB3w\rab\x1b"
                                           "c"),
                                   25)),
              "\xBD\xA2\x88w ab c");
    // The cut comes before the trim. The first 25 bytes are two spaces and 23 characters, and
    // trimming leaves those 23.
    EXPECT_EQ(S(CShamal::TextField(CChrArr("  Chleb razowy pszenny duzy bochenek"), 25)), "Chleb razowy pszenny du");
    // Only letters are raised; the punctuation in front stays.
    EXPECT_EQ(S(CShamal::ReplyCode(CChrArr("+g"))), "+G");
    EXPECT_EQ(S(CShamal::ReplyCode(CChrArr(")a"))), ")A");
}

TEST(ShamalErrors, Texts) {
    struct Case {
        int code;
        std::string text;
    } cases[] = {
        {101, ""},
        {102, std::string("Błąd w nazwie towaru"_w1250)},
        {201, std::string("Nie możliwe do wykonania ponieważ nie wszytkie dane zostały przeczytane"_w1250)},
        {1010, "Brak papieru"},
        {1016, "Brak komunikacji z kontrolerem drukarki"},
        {1017, std::string("Nieokreślony błąd"_w1250)},
        {1255, std::string("Nieokreślony błąd"_w1250)},
        {1102, std::string("Nieokreślony błąd"_w1250)},
        {10001, std::string("Nieokreślony błąd"_w1250)},
        {9999, std::string("Nieokreślony błąd"_w1250)},
        {-5, COstrelECR::GetErrorText(-5)},
    };
    // Printer numbers arrive offset by 1000, so 1010 is the printer's 10. 1017, 1255 and 1102 read
    // as unknown, even though 102 has a text of its own. Codes in the 1xx range keep separate
    // texts, 101 an empty one, and negative link codes fall back to COstrelECR::GetErrorText.
    for (const Case& c : cases) EXPECT_EQ(CShamal::ErrorText(c.code), c.text) << c.code;
    // StatusErrorText takes the printer's own number, without the 1000 offset.
    EXPECT_EQ(CShamal::StatusErrorText(10), "Brak papieru");
}

// ---- exchange ----

TEST_F(Shamal, SequenceStartsAtOneSurvivesOpenAndWraps) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    // The first request after the object is built carries sequence 1.
    ASSERT_EQ(shamal.CancelReceipt(), 1);
    shamal.Close();
    // Reopening does not reset the counter, so the next request carries 2.
    ASSERT_EQ(shamal.Open(kCom), 1);
    ASSERT_EQ(shamal.PluEnd(), 1);
    // The counter is advanced before sending, so after 254 the requests carry 255, then 0, then 1.
    shamal.m_nShamalSequence = 254;
    ASSERT_EQ(shamal.PluEnd(), 1);
    ASSERT_EQ(shamal.PluEnd(), 1);
    ASSERT_EQ(shamal.PluEnd(), 1);
    const auto requests = printer.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].sequence, 1);
    EXPECT_EQ(requests[0].fields, (std::vector<std::string>{"A", "1"}));
    EXPECT_EQ(requests[1].sequence, 2);
    EXPECT_EQ(requests[2].sequence, 255);
    EXPECT_EQ(requests[3].sequence, 0);
    EXPECT_EQ(requests[4].sequence, 1);
    const Bytes sent = link.peer.Received();
    // The start of the bytes on the wire must be exactly the expected cancel frame.
    const std::string first(sent.begin(), sent.begin() + Frame("%e01\rA\r1\r").size());
    EXPECT_EQ(first, Frame("%e01\rA\r1\r"));
}

TEST_F(Shamal, BrokenRepliesFailWithTheirCodesAndAPause) {
    struct Case {
        Fault fault;
        int error;
    } cases[] = {
        {Fault::BadStart, 10006},   {Fault::NoEsc, 10004},          {Fault::BadEnd, 10002},
        {Fault::BadCheck, 10001},   {Fault::BadSequence, 10000},    {Fault::NoSeparator, 9999},
        {Fault::OtherCode, 999999}, {Fault::Silence, LINK_TIMEOUT}, {Fault::Short, 999999},
    };
    ASSERT_EQ(shamal.Open(kCom), 1);
    for (const Case& c : cases) {
        printer.Fail("%e", "0", c.fault);
        // Only the Silence case needs its pauses to complete at once.
        pauses.SetInstantSteps(c.fault == Fault::Silence);  // the 5 s of silence pass at once
        pauses.ResetPaused();
        EXPECT_EQ(shamal.CancelReceipt(), 0);
        EXPECT_EQ(shamal.m_nError, c.error) << static_cast<int>(c.fault);
        // A reply that was read but belongs to another command is no failed request: no pause.
        EXPECT_EQ(pauses.PausedMs(), c.fault == Fault::OtherCode ? 0u : 200u) << static_cast<int>(c.fault);
        printer.Fail("", "0");
        // Leftover bytes from a broken reply, such as the 600 filler bytes, are dropped so the
        // next case starts with empty input.
        serial.ClearInput(kCom);
    }
}

TEST_F(Shamal, NoPauseAfterTheUsersBreak) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    // The break is set before the request, so the exchange ends with LINK_USER_BREAK.
    serial.Break();
    EXPECT_EQ(shamal.CancelReceipt(), 0);
    EXPECT_EQ(shamal.m_nError, LINK_USER_BREAK);
    EXPECT_EQ(pauses.PausedMs(), 0u);
    // Cleared before the fixture's teardown closes the driver and the object.
    serial.ResetBreak();
}

TEST_F(Shamal, PrinterErrorNumbers) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    // Numbers map to 1000 plus the printer's number. A negative or too-long number reads as the
    // generic 999999.
    const std::pair<const char*, int> cases[] = {{"10", 1010}, {"206", 1206}, {"-3", 999999}, {"9999999", 999999}};
    for (auto [number, error] : cases) {
        printer.Fail("%e", number);
        EXPECT_EQ(shamal.CancelReceipt(), 0);
        EXPECT_EQ(shamal.m_nError, error) << number;
    }
    printer.Fail("", "0");
    // With the fault cleared, the same call succeeds and m_nError returns to 0.
    EXPECT_EQ(shamal.CancelReceipt(), 1);
    EXPECT_EQ(shamal.m_nError, 0);
}

TEST_F(Shamal, DrawerAndOtherReportsTakeEitherAnswer) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    // The replies within each pair are swapped, so a request passes only if its partner's code is
    // accepted as its answer.
    printer.SetReplyCodes({{"+c", "+K"}, {"+k", "+C"}, {"(d", "*G"}, {"*g", "(D"}});
    EXPECT_EQ(shamal.Drawer(false), 1);
    EXPECT_EQ(shamal.Drawer(true), 1);
    EXPECT_EQ(shamal.OtherReport(8), 1);
    EXPECT_EQ(shamal.OtherReport(9), 1);
    // Drawer(false) sends +c and Drawer(true) sends +k; OtherReport 8 and 9 send (d and *g.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"+c", "+k", "(d", "*g"}));
    EXPECT_EQ(Fields("(d"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Fields("*g"), (std::vector<std::string>{"1"}));
}

TEST_F(Shamal, StatusParse) {
    struct Case {
        std::string data;
        bool ok;
    } cases[] = {
        {StatusFields(kRates), true},
        {StatusFields(kRates, 27), false},  // field 28 missing
        {StatusFields(kRates, 22), false},
        {"", false},
        {"1\r1\r", false},
    };
    ASSERT_EQ(shamal.Open(kCom), 1);
    for (const Case& c : cases) {
        printer.Answer("*c", c.data);
        ShamalStatus status{};
        EXPECT_EQ(shamal.ReadStatus(status), c.ok ? 1 : 0) << c.data;
        if (!c.ok) continue;
        // From kRates: 23, 8, 5 and 0 read as given, "101" as -1, and "100" and the empty field as
        // -3. The eighth rate has no field and also reads -3.
        const double expected[8] = {23.0, 8.0, 5.0, 0.0, -1.0, -3.0, -3.0, -3.0};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(status.dRates[i], expected[i]) << i;
        EXPECT_EQ(status.nNumber, 4711);
        // Field 26 has 19 characters, but only the first 15 are kept.
        EXPECT_EQ(S(status.Text), "ABC123456789012");
    }
    // The first status request sent the single field "0".
    EXPECT_EQ(Fields("*c"), (std::vector<std::string>{"0"}));
}

TEST_F(Shamal, ModelAndClock) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    CChrArr model, date, time;
    ASSERT_EQ(shamal.ReadModel(model), 1);
    // The two model fields are joined with one space.
    EXPECT_EQ(S(model), "SHAMAL SF-300");
    ASSERT_EQ(shamal.ReadDateTime(date, time), 1);
    // The reply's YYYY-MM-DD date becomes DD.MM.YY, and the time loses its seconds.
    EXPECT_EQ(S(date), "01.02.24");
    EXPECT_EQ(S(time), "09:05");
    // A reply cut off inside the time fails the read.
    printer.Answer("*d", "2024-02-01 09:");
    EXPECT_EQ(shamal.ReadDateTime(date, time), 0);
}

TEST_F(Shamal, SlotOutsideOneToSevenSendsNothing) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    // Slot 8 and slot 0 are both refused with 103 before anything is written.
    EXPECT_EQ(shamal.SaleLine(CChrArr("A"), 8, 1, 1, CChrArr(), 0, 1, false), 0);
    EXPECT_EQ(shamal.m_nError, 103);
    EXPECT_EQ(shamal.PluName(CChrArr("A"), 0), 0);
    EXPECT_EQ(shamal.m_nError, 103);
    EXPECT_TRUE(link.peer.Received().empty());
}

// The protocol has no code for a number that does not fit its field: such a refusal reads 999999
// and sends nothing.
TEST_F(Shamal, NumbersWiderThanTheirFieldsReadTheGenericCode) {
    ASSERT_EQ(shamal.Open(kCom), 1);
    const struct {
        const char* what;
        std::function<int(CShamal&)> call;
    } cases[] = {
        {"price", [](CShamal& s) { return s.SaleLine(CChrArr("A"), 1, 1e9, 1, CChrArr(), 0, 1, false); }},
        {"value", [](CShamal& s) { return s.SaleLine(CChrArr("A"), 1, 1, 1, CChrArr(), 0, 1e10, false); }},
        {"quantity", [](CShamal& s) { return s.SaleLine(CChrArr("A"), 1, 1, 1e7, CChrArr(), 0, 1, false); }},
        // A fractional quantity without the three-decimal format would print as another quantity.
        {"fraction without decimals",
         [](CShamal& s) { return s.SaleLine(CChrArr("A"), 1, 4.00, 0.25, CChrArr("kg"), 0, 1.00, false); }},
        {"report number", [](CShamal& s) { return s.NumberReport(1, 1000000); }},
    };
    // m_nError is cleared first, so each case must set 999999 itself.
    for (const auto& c : cases) {
        shamal.m_nError = 0;
        EXPECT_EQ(c.call(shamal), 0) << c.what;
        EXPECT_EQ(shamal.m_nError, 999999) << c.what;
    }
    // None of the cases wrote a frame.
    EXPECT_TRUE(link.peer.Received().empty());
}

// ---- driver ----

TEST_F(Shamal, OpenBillHoldsDepositsUntilTheFirstSale) {
    OpenDriver();
    FPrnBillHeader header{};
    FPrnItem lines[] = {Packaging("Butelka", 0.50), Sale("Piwo", 23.0, 3.00, 2, "szt."), Packaging("Skrzynka", 0.30)};
    ASSERT_EQ(driver.OpenBill(kCom, lines, 3, &header), 1);
    // *c is the status read. The deposit given before the sale goes out after %c, and the later
    // deposit follows in order.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "%b", "%c", "%d", "%d"}));
    const auto requests = printer.Requests();
    EXPECT_EQ(requests[1].fields, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(requests[2].fields,
              (std::vector<std::string>{"Piwo", "2", "1", "0", "3.00", "6.00", "0", "0", "", "0", ""}));
    // The held deposit of 0.50 keeps its own fields, and the second deposit carries 0.30 in field
    // 2.
    EXPECT_EQ(requests[3].fields, (std::vector<std::string>{"1", "1", "0.50", "0.50", "1", "0"}));
    EXPECT_EQ(requests[4].fields[2], "0.30");
}

TEST_F(Shamal, OpenBillAmountsByKind) {
    struct Case {
        int kind;
        const char* price;
        const char* value;
    } cases[] = {{0, "10.00", "20.00"}, {1, "9.00", "18.00"}, {7, "9.00", "18.00"}};
    OpenDriver();
    for (const Case& c : cases) {
        printer.Clear();
        FPrnBillHeader header{};
        FPrnItem line = Sale("Chleb", 23.0, 10.00, 2);
        line.dDiscPrice = 9.00;
        line.dDiscValue = 18.00;
        line.nKind = c.kind;
        ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
        // Fields 4 and 5 are the unit price and the line value. Kind 0 sends dPrice and 2 × 10.00
        // = 20.00, while kinds 1 and 7 send the discounted 9.00 and 18.00.
        const auto fields = Fields("%c");
        ASSERT_EQ(fields.size(), 11u);
        EXPECT_EQ(fields[4], c.price) << c.kind;
        EXPECT_EQ(fields[5], c.value) << c.kind;
        EXPECT_EQ(fields[9], "0") << c.kind;  // voided kinds go out plain here
    }
}

TEST_F(Shamal, OpenBillOfPackagingOnlySendsTheSum) {
    OpenDriver();
    FPrnBillHeader header{};
    FPrnItem lines[] = {Packaging("A", 0.50), Packaging("B", 0.25)};
    ASSERT_EQ(driver.OpenBill(kCom, lines, 2, &header), 1);
    // With no sale there is no %c. The deposits go out as one %d whose amount is their sum: 0.50 +
    // 0.25 = 0.75.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "%b", "%d"}));
    EXPECT_EQ(Fields("%d")[2], "0.75");
}

TEST_F(Shamal, OpenBillFailuresCancelAfterTheOpening) {
    struct Case {
        std::string failing;
        std::vector<std::string> codes;
    } cases[] = {
        {"*c", {"*c"}},
        {"%b", {"*c", "%b", "%e"}},
        {"%c", {"*c", "%b", "%c", "%e"}},
    };
    OpenDriver();
    // A failure at *c stops before anything is opened, so no %e follows. Once %b has been sent, a
    // refusal is followed by a cancel.
    for (const Case& c : cases) {
        printer.Clear();
        progress.Clear();
        pauses.ResetPaused();
        printer.Fail(c.failing, "10");
        FPrnBillHeader header{};
        FPrnItem line = Sale("Chleb", 23.0, 1.00);
        EXPECT_EQ(driver.OpenBill(kCom, &line, 1, &header), 0);
        EXPECT_EQ(printer.Codes(), c.codes) << c.failing;
        EXPECT_EQ(driver.m_nError, 1010);
        EXPECT_EQ(driver.m_strError, "Brak papieru");
        // Each failing case adds 2000 ms of pauses, counted from the ResetPaused above.
        EXPECT_EQ(pauses.PausedMs(), 2000u);
        // The last progress notice carries the printer's text and the 1010 error.
        EXPECT_EQ(progress.Notices().back(), (Notice{6, "Brak papieru", 0, 1010, {}}));
    }
    printer.Clear();
    printer.Fail("", "0");
    FPrnBillHeader header{};
    // A receipt of packaging only whose deposit is refused is cancelled like any other.
    printer.Fail("%d", "104");
    FPrnItem deposit = Packaging("Butelka", 0.50);
    EXPECT_EQ(driver.OpenBill(kCom, &deposit, 1, &header), 0);
    // Printer number 104 reads as 1104.
    EXPECT_EQ(driver.m_nError, 1104);
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "%b", "%d", "%e"}));
    printer.Clear();
    printer.Fail("", "0");
    FPrnItem line = Sale("Chleb", 7.0, 1.00);  // no slot at 7 %
    EXPECT_EQ(driver.OpenBill(kCom, &line, 1, &header), 0);
    EXPECT_EQ(driver.m_nError, 103);
    // The slot lookup fails after %b, so %c is never sent and the receipt is cancelled.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "%b", "%e"}));
}

TEST_F(Shamal, PrintItemKinds) {
    OpenReceipt();
    FPrnItem voided = Sale("Mleko", 8.0, 2.50);
    voided.nKind = 7;
    FPrnItem returned = Packaging("Butelka", 0.50, 11, 2);
    returned.dPrice = 0.25;
    const FPrnItem lines[] = {voided, Packaging("A", 0.40, 10), Packaging("B", 0.60, 12), returned,
                              Packaging("C", 0.70, 13)};
    for (const FPrnItem& line : lines) EXPECT_EQ(driver.PrintItem(kCom, &line), 1);
    // Of the five lines, only the voided sale and the deposits with 10 and 12 send a request at
    // once. The line with 11 is held, and the one with 13 sends nothing.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"%c", "%d", "%d"}));
    // Field 9 is 1 for a voided line here, unlike in OpenBill.
    EXPECT_EQ(printer.Requests()[0].fields[9], "1");
    // Only the sale is counted, not the deposits.
    EXPECT_EQ(driver.m_nItemCount, 1);
    FPrnItem other = Packaging("D", 0.70, 0);
    // A packaging line with 0 in that place is refused.
    EXPECT_EQ(driver.PrintItem(kCom, &other), 0);

    printer.Clear();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 10.00;
    totals.dAmount[2] = 10.00;
    totals.dAmount[7] = 0.50;
    FPrnBillFooter footer{};
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    // EndBill sends %f first, then the held line, then %i.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"%f", "%d", "%i"}));
    // The held line goes out with quantity 2 to three decimals, price 0.25 and value 2 × 0.25 =
    // 0.50.
    EXPECT_EQ(Fields("%d"), (std::vector<std::string>{"1", "2.000", "0.25", "0.50", "1", "0"}));
    EXPECT_EQ(Fields("%f"), (std::vector<std::string>{"10.00", "10.00", "0", "0", "", "", "", "", ""}));
}

TEST_F(Shamal, RefusedPrintItemIsDoneWithItsError) {
    OpenReceipt();
    printer.Fail("%c", "10");
    FPrnItem line = Sale("Mleko", 8.0, 2.50);
    EXPECT_EQ(driver.PrintItem(kCom, &line), 1);
    EXPECT_EQ(driver.m_nError, 1010);
    EXPECT_EQ(pauses.PausedMs(), 2000u);
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"%c"}));
}

TEST_F(Shamal, EndBillPayments) {
    struct Case {
        double amount[6];
        const char* name;
        std::vector<std::vector<std::string>> payments;
    } cases[] = {
        {{0, 15, 0, 0, 10, 5}, "", {{"2", "10.00"}, {"3", "5.00"}}},
        {{15, 15, 0, 0, 0, 0}, "", {{"4", "15.00"}}},
        {{0, 15, 5, 10, 0, 0}, "przelew", {{"4", "10.00"}}},
        {{0, 15, 5, 10, 0, 0}, "Przelew", {{"1", "10.00"}}},
        {{0, 15, 15, 0, 0, 0}, "", {}},
    };
    // Each case opens a fresh receipt. amount[4] and amount[5] go out as payment codes 2 and 3,
    // and amount[0] as code 4. amount[3] is code 4 when szPaymentName is "przelew" and code 1 for
    // "Przelew", so the name match is case-sensitive. With none of these set, no %g is sent.
    for (const Case& c : cases) {
        OpenReceipt();
        FPrnBillTotals totals{};
        for (int i = 0; i < 6; ++i) totals.dAmount[i] = c.amount[i];
        SetText(totals.szPaymentName, c.name);
        FPrnBillFooter footer{};
        ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
        std::vector<std::vector<std::string>> payments;
        for (const Request& r : printer.Requests())
            if (r.code == "%g") payments.push_back(r.fields);
        EXPECT_EQ(payments, c.payments) << c.name;
        // %f closes the receipt after any payments.
        EXPECT_EQ(printer.Codes().back(), "%f");
    }
    FPrnBillTotals totals{};
    totals.nPaymentKind = 1;
    FPrnBillFooter footer{};
    printer.Clear();
    // nPaymentKind 1 is refused with 999999 before any request is sent.
    EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 0);
    EXPECT_EQ(driver.m_nError, 999999);
    EXPECT_TRUE(printer.Codes().empty());
}

TEST_F(Shamal, InvoiceOpensAndClosesAsInvoice) {
    OpenDriver();
    FPrnBillHeader header{};
    header.nHeaderKind = 1;
    SetText(header.szBuyer[0], std::string("Firma Łódź sp. z o.o. ul. Długa 1 00-001"_w1250));
    FPrnItem line = Sale("Chleb", 23.0, 10.00);
    ASSERT_EQ(driver.OpenBill(kCom, &line, 1, &header), 1);
    // Header kind 1 sends 1 as the first field of %b. The buyer text is converted to the printer's
    // code page and cut short.
    EXPECT_EQ(Fields("%b"), (std::vector<std::string>{"1",
                                                      "Firma \x9D\xA2"
                                                      "d\xAB sp. z o.o. ul. D\x88uga"}));
    printer.Clear();
    FPrnBillTotals totals{};
    totals.dAmount[1] = 10.00;
    totals.dAmount[2] = 10.00;
    SetText(totals.szCode, "KOD");
    FPrnBillFooter footer = Footer({"Jan", "Nowak", "", "x", "Ł5"});
    // Closing an invoice sends %h, whose fields are checked below.
    ASSERT_EQ(driver.EndBill(kCom, &totals, &footer), 1);
    const auto fields = Fields("%h");
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[0], "0");
    // Fields 1 and 3 are padded with spaces to 40 characters, the empty one included, while field
    // 5 is sent empty.
    EXPECT_EQ(fields[1], "Jan" + std::string(37, ' '));
    EXPECT_EQ(fields[3], std::string(40, ' '));
    EXPECT_EQ(fields[5], "");
    EXPECT_EQ(fields[6], "Ł5");  // not converted
    EXPECT_EQ(fields[7], "10.00");
    EXPECT_EQ(fields[9], "KOD");
}

TEST_F(Shamal, EndBillFailureDoesNotCancel) {
    OpenReceipt();
    printer.Fail("%f", "10");
    FPrnBillTotals totals{};
    totals.dAmount[1] = 10.00;
    totals.dAmount[2] = 10.00;
    FPrnBillFooter footer{};
    EXPECT_EQ(driver.EndBill(kCom, &totals, &footer), 0);
    EXPECT_EQ(driver.m_nError, 1010);
    // Unlike a failed OpenBill, no %e follows the refusal.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"%f"}));
}

TEST_F(Shamal, CheckPlu) {
    OpenDriver();
    FPrnPlu entries[] = {Plu("Chleb", 23.0, 9), Plu("Mleko", 8.0, 9)};
    ASSERT_EQ(driver.CheckPLU(kCom, entries, 2), 1);
    // The rates are read first. A +g with the fields 1 and 48 comes before one (e per entry, and
    // +h follows.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "+g", "(e", "(e", "+h"}));
    EXPECT_EQ(Fields("+g"), (std::vector<std::string>{"1", "48"}));
    EXPECT_EQ(Fields("(e"), (std::vector<std::string>{"Chleb", "0"}));
    // nSlot is filled from the rate's place in the status: 8 % is the second rate, so it gets 2.
    EXPECT_EQ(entries[1].nSlot, 2);

    printer.Clear();
    FPrnPlu missing[] = {Plu("Chleb", 23.0, 9), Plu("Mleko", 7.0, 9), Plu("Ser", 8.0, 9)};
    // 7 % has no slot, so the check fails with 103 after the status read alone.
    EXPECT_EQ(driver.CheckPLU(kCom, missing, 3), 0);
    EXPECT_EQ(driver.m_nError, 103);
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c"}));
    // Slots are filled in order up to the missing rate: the first entry gets 1, and the third
    // keeps its 9.
    EXPECT_EQ(missing[0].nSlot, 1);
    EXPECT_EQ(missing[2].nSlot, 9);

    printer.Clear();
    printer.Fail("(e", "202");
    EXPECT_EQ(driver.CheckPLU(kCom, entries, 2), 0);
    EXPECT_EQ(driver.m_nError, 1202);
    // After a refused (e the remaining entries are skipped, but +h is still sent.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "+g", "(e", "+h"}));
}

TEST_F(Shamal, ReportsCashCashierDrawerToDo) {
    OpenDriver();
    struct Case {
        std::function<int()> call;
        int result;
        std::string code;
        std::vector<std::string> fields;
    } cases[] = {
        {[&] {
             // Kind 0 sends ")a" with a "0" before the date in YYMMDD form.
             auto r = Report(0, "01.02.24");
             return driver.Report(kCom, &r);
         },
         1,
         ")a",
         {"0240201"}},
        {[&] {
             // Kind 1 sends both dates run together; the leading space in the second date stands
             // in for a zero.
             auto r = Report(1, "01.02.24", " 9.02.24");
             return driver.Report(kCom, &r);
         },
         1,
         "'d",
         {"240201240209"}},
        {[&] {
             auto r = Report(2);
             // Kind 2 sends a "0", then both numbers zero-padded to six digits.
             r.nFrom = 5;
             r.nTo = 120;
             return driver.Report(kCom, &r);
         },
         1,
         "'h",
         {"0", "000005", "000120"}},
        {[&] {
             auto r = Report(3, "01.02.24", "09.02.24");
             return driver.Report(kCom, &r);
         },
         1,
         "'e",
         {"240201240209"}},
        {[&] {
             auto r = Report(7);
             return driver.Report(kCom, &r);
         },
         1,
         "(d",
         {"0"}},
        {[&] {
             auto r = Report(8);
             return driver.Report(kCom, &r);
         },
         1,
         "*g",
         {"1"}},
        {[&] {
             // Kind 5 is refused without a request.
             auto r = Report(5);
             return driver.Report(kCom, &r);
         },
         0,
         "",
         {}},
        {[&] {
             // A date without its leading zeros is refused before sending.
             auto r = Report(0, "1.2.24");
             return driver.Report(kCom, &r);
         },
         0,
         "",
         {}},
        {[&] {
             auto r = NoFisc(1, 100);
             return driver.PrintNoFisc(kCom, &r);
         },
         1,
         ")c",
         {"100.00"}},
        {[&] {
             auto r = NoFisc(2, 50.5);
             return driver.PrintNoFisc(kCom, &r);
         },
         1,
         ")d",
         {"50.50"}},
        {[&] {
             // Kind 10 cuts szText1 to ten characters and szText3 to three.
             auto r = NoFisc(10, 0);
             SetText(r.szText1, "Kowalski Jan");
             SetText(r.szText3, "0123");
             return driver.PrintNoFisc(kCom, &r);
         },
         1,
         ")f",
         {"Kowalski J", "012"}},
        {[&] {
             auto r = NoFisc(11, 0);
             SetText(r.szText1, "Ewa");
             return driver.PrintNoFisc(kCom, &r);
         },
         1,
         ")h",
         {"Ewa", ""}},
        {[&] {
             auto r = NoFisc(3, 0);
             return driver.PrintNoFisc(kCom, &r);
         },
         0,
         "",
         {}},
        {[&] { return driver.OpenDrawer(kCom); }, 1, "+c", {}},
        {[&] { return driver.ToDo(kCom, 1); }, 1, "+k", {}},
        {[&] { return driver.ToDo(kCom, 2); }, 1, "+h", {}},
        {[&] { return driver.ToDo(kCom, 3); }, 0, "", {}},
        {[&] { return driver.Pgm(kCom, 1, nullptr); }, 0, "", {}},
        {[&] { return driver.CancelBill(kCom); }, 1, "%e", {"A", "1"}},
    };
    // i tags each failure with its case.
    int i = 0;
    for (const Case& c : cases) {
        printer.Clear();
        EXPECT_EQ(c.call(), c.result) << i;
        const auto requests = printer.Requests();
        if (c.code.empty()) {
            EXPECT_TRUE(requests.empty()) << i;
        } else {
            ASSERT_EQ(requests.size(), 1u) << i;
            EXPECT_EQ(requests[0].code, c.code) << i;
            EXPECT_EQ(requests[0].fields, c.fields) << i;
        }
        ++i;
    }
    printer.Clear();
    // A report refused with printer number 4 reads as 1004.
    printer.Fail(")a", "4");
    auto daily = Report(0, "01.02.24");
    EXPECT_EQ(driver.Report(kCom, &daily), 0);
    EXPECT_EQ(driver.m_nError, 1004);
}

TEST_F(Shamal, StatusAndVat) {
    OpenDriver();
    FPrnStatus status{};
    FPrnVatRates rates{};
    ASSERT_EQ(driver.ReadStatus(kCom, &status, &rates), 1);
    // ReadStatus sends the status, model and clock reads in that order.
    EXPECT_EQ(printer.Codes(), (std::vector<std::string>{"*c", "*f", "*d"}));
    EXPECT_STREQ(status.szModel, "SHAMAL SF-300");
    // szId[1] takes the 15-character text, szId[3] and szId[4] the date and time, and nValue[0]
    // field 24.
    EXPECT_STREQ(status.szId[1], "ABC123456789012");
    EXPECT_STREQ(status.szId[3], "01.02.24");
    EXPECT_STREQ(status.szId[4], "09:05");
    EXPECT_EQ(status.nValue[0], 4711);
    EXPECT_EQ(rates.dRate[4], -1.0);
    EXPECT_EQ(rates.dRate[7], -3.0);
    // The three reads add up to 1500 ms of pauses in total.
    EXPECT_EQ(pauses.PausedMs(), 1500u);

    FPrnVatRates vat{};
    ASSERT_EQ(driver.ReadVAT(kCom, &vat), 1);
    EXPECT_EQ(vat.dRate[0], 23.0);
    EXPECT_EQ(vat.dRate[5], -3.0);
    printer.Fail("*c", "5");
    // A failed read still overwrites the rates, so the 23.0 read above becomes -3.
    EXPECT_EQ(driver.ReadVAT(kCom, &vat), 0);
    EXPECT_EQ(driver.m_nError, 1005);
    EXPECT_EQ(vat.dRate[0], -3.0);
}

}  // namespace
