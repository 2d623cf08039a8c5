// The device-services application of libjunomat as a host drives it: the exports against the
// simulated terminal (the requests byte for byte, the answers into the caller's status and buffers,
// what a failure leaves untouched), the display and printer texts as they reach the terminal, and the
// bar-code session on the message-queue thread.
#include <cstring>
#include <functional>

#include "junomat_host.h"

namespace {

// What the bar-code callback was called with.
using Codes = CallbackLog<std::pair<int, std::u16string>>;  // "(none)" when no text came
// Global because OnCode is a plain callback with no context argument. SetUp points it at the
// fixture's log and TearDown clears it, so callbacks can only be recorded while a test is running.
Codes* g_codes = nullptr;

// Records each call as status plus text. The text is copied at once as a null-terminated
// JunomatWChar string, and a null text becomes "(none)" so that a call without a code can still
// sit in an expected list.
void DL_STDCALL OnCode(int32_t status, const void* text) {
    g_codes->Add({status, text ? std::u16string(static_cast<const JunomatWChar*>(text)) : u"(none)"});
}

// Builds a terminal answer for application 6 with the given operation and two-character result
// code. Fields default to none, so Answer(1, "00") is a bare success for open and close.
JunomatFrame Answer(int op, const std::string& code, std::vector<sim::JunomatField> fields = {}) {
    return JunomatFrame{6, op, code, std::move(fields)};
}

// Each test opens its own session, through Open over the pseudo-terminal or through Init directly
// for UDP.
class Device : public JunomatSession {
protected:
    // The log pointer is set after the base SetUp and cleared only after the base TearDown. Any
    // callback up to the end of the base TearDown still finds a log to write to.
    void SetUp() override {
        JunomatSession::SetUp();
        g_codes = &m_codes;
    }
    void TearDown() override {
        JunomatSession::TearDown();
        g_codes = nullptr;
    }
    // The timeout is the session's time-out in seconds; the wait test reads Open(1) as a 1 s
    // session.
    void Open(int timeout = 30) {
        StartPty();
        ASSERT_EQ(Init(kSerial, kTid, timeout), JUNOMAT_OK);
    }

    Codes m_codes;
    // Each member takes the export's declared type through decltype. A signature change in
    // junomat_host.h therefore shows up here at compile time, not as a bad call at run time.
    decltype(::DsAppOpen)* DsAppOpen = BIND(m_lib, DsAppOpen);
    decltype(::DsAppWaitForDevice)* DsAppWaitForDevice = BIND(m_lib, DsAppWaitForDevice);
    decltype(::DsAppProcCardExecute)* DsAppProcCardExecute = BIND(m_lib, DsAppProcCardExecute);
    decltype(::DsAppReadMagStripe)* DsAppReadMagStripe = BIND(m_lib, DsAppReadMagStripe);
    decltype(::DsAppShowMessage)* DsAppShowMessage = BIND(m_lib, DsAppShowMessage);
    decltype(::DsAppPrintMessage)* DsAppPrintMessage = BIND(m_lib, DsAppPrintMessage);
    decltype(::DsAppPrintLastMessage)* DsAppPrintLastMessage = BIND(m_lib, DsAppPrintLastMessage);
    decltype(::DsAppStartBarCodeSession)* DsAppStartBarCodeSession = BIND(m_lib, DsAppStartBarCodeSession);
    decltype(::DsAppStopBarCodeSession)* DsAppStopBarCodeSession = BIND(m_lib, DsAppStopBarCodeSession);
};

// Every argument here is valid: a real status pointer, a legal time-out and a real callback. The
// only possible source of JUNOMAT_NOT_INITIALISED is therefore the missing session.
TEST_F(Device, WithoutASessionEveryOperationReturns10) {
    int32_t status = 0;
    EXPECT_EQ(DsAppOpen(), JUNOMAT_NOT_INITIALISED);
    EXPECT_EQ(DsAppClose(), JUNOMAT_NOT_INITIALISED);
    EXPECT_EQ(DsAppWaitForDevice(2, &status, 10), JUNOMAT_NOT_INITIALISED);
    EXPECT_EQ(DsAppShowMessage(u"A"), JUNOMAT_NOT_INITIALISED);
    EXPECT_EQ(DsAppPrintLastMessage(&status), JUNOMAT_NOT_INITIALISED);
    EXPECT_EQ(DsAppStartBarCodeSession(OnCode), JUNOMAT_NOT_INITIALISED);
}

// Open and close share operation 1 and differ only in field DF60, 0x01 to open and 0x02 to close,
// so one queued "00" answer serves both calls.
TEST_F(Device, OpenAndCloseFailOnAnythingButDoubleZero) {
    Open();
    m_terminal.AnswerWith(6, 1, {Answer(1, "00")});
    EXPECT_EQ(DsAppOpen(), JUNOMAT_OK);
    EXPECT_EQ(DsAppClose(), JUNOMAT_OK);
    ASSERT_EQ(Requests(6, 1, false).size(), 2u);
    EXPECT_EQ(Requests(6, 1, false)[0].raw, sim::JunomatFramed(JunomatFrame{6, 1, "", {{0xDF60, {0x01}}}}));
    EXPECT_EQ(Requests(6, 1, false)[1].raw, sim::JunomatFramed(JunomatFrame{6, 1, "", {{0xDF60, {0x02}}}}));
    // "05" is a plain failure code. "0" shows that the code is matched as the whole two-character
    // string, not read as a number, since it still fails.
    for (const char* code : {"05", "0"}) {
        m_terminal.AnswerWith(6, 1, {Answer(1, code)});
        EXPECT_EQ(DsAppOpen(), JUNOMAT_INTERNAL_ERROR) << code;
        EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppOpenClose]: Błąd operacji otwarcia/zamknięcia aplikacji");
    }
}

// Before anything is sent, the time-out range is checked (0 and 1000 refused, 1 and 999 accepted),
// then the status pointer, then the device id. On these failures status is left at -1.
TEST_F(Device, WaitForDeviceChecksItsTimeOutAndWaitsBeyondTheSession) {
    Open(1);
    int32_t status = -1;
    for (const int32_t timeout : {0, 1000}) {
        EXPECT_EQ(DsAppWaitForDevice(2, &status, timeout), JUNOMAT_INVALID_ARGUMENT);
        EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppWaitForDevice]: Nieprawidłowa wartość timeout'u");
    }
    EXPECT_EQ(DsAppWaitForDevice(2, nullptr, 10), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppWaitForDevice]: Nie przekazano wskaźnika do statusu operacji");
    EXPECT_TRUE(Requests(6, 2, false).empty());
    EXPECT_EQ(status, -1);

    // The terminal's code goes into status while the return value reports only the exchange: "11"
    // gives JUNOMAT_OK with JUNOMAT_STATUS_ABORTED.
    m_terminal.AnswerWith(6, 2, {Answer(2, "11")});
    EXPECT_EQ(DsAppWaitForDevice(2, &status, 1), JUNOMAT_OK);
    EXPECT_EQ(status, JUNOMAT_STATUS_ABORTED);
    m_terminal.AnswerWith(6, 2, {Answer(2, "00")});
    EXPECT_EQ(DsAppWaitForDevice(4, &status, 999), JUNOMAT_OK);
    EXPECT_EQ(status, 0);
    // The device goes in DF61 and the time-out in DF62, both as packed decimal. A time-out of 1 is
    // 0x01; 999 is the two bytes 0x09 0x99, with the leading digit in a nibble of its own.
    ASSERT_EQ(Requests(6, 2, false).size(), 2u);
    EXPECT_EQ(Requests(6, 2, false)[0].raw,
              sim::JunomatFramed(JunomatFrame{6, 2, "", {{0xDF61, {0x02}}, {0xDF62, {0x01}}}}));
    EXPECT_EQ(Requests(6, 2, false)[1].raw,
              sim::JunomatFramed(JunomatFrame{6, 2, "", {{0xDF61, {0x04}}, {0xDF62, {0x09, 0x99}}}}));
    // Any other device goes as it is, in the field's packed decimal (the simulated terminal has only
    // devices 1, 2 and 4 and refuses the frame); only a negative one cannot go and is refused with 4.
    for (const auto& [device, packed] : {std::pair{3, 0x03}, std::pair{12, 0x12}}) {
        // Device 12 is sent as 0x12, not 0x0C, which shows the digits are packed and not written
        // in binary. EXPECT_NE accepts any outcome except a refusal, because the simulator rejects
        // these devices.
        const std::size_t before = Requests(6, 2, false).size();
        EXPECT_NE(DsAppWaitForDevice(device, &status, 5), JUNOMAT_INVALID_ARGUMENT);
        ASSERT_GT(Requests(6, 2, false).size(), before);
        EXPECT_EQ(Requests(6, 2, false)[before].raw,
                  sim::JunomatFramed(
                      JunomatFrame{6, 2, "", {{0xDF61, {static_cast<std::uint8_t>(packed)}}, {0xDF62, {0x05}}}}));
    }
    // A negative device is refused before sending, so the request count must stay at sent.
    const std::size_t sent = Requests(6, 2, false).size();
    EXPECT_EQ(DsAppWaitForDevice(-1, &status, 5), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppWaitForDevice]: Nieprawidłowy identyfikator urządzenia");
    EXPECT_EQ(Requests(6, 2, false).size(), sent);

    // The terminal answers after the session's time-out (1 s; 20 ms on the library's fast clock) but
    // within the device's (100 s more): the wait takes both.
    m_terminal.AnswerWith(6, 2, {Answer(2, "01")});
    // The late-answer fault delays the reply past the session time-out. The wait still succeeds
    // because it also allows the device's own time-out, and "01" maps to JUNOMAT_STATUS_TIMEOUT.
    m_terminal.SetFault(JunomatFault::kLateAnswer, 1, 200);
    status = -1;
    EXPECT_EQ(DsAppWaitForDevice(1, &status, 100), JUNOMAT_OK);
    EXPECT_EQ(status, JUNOMAT_STATUS_TIMEOUT);

    // No answer at all: code 1 and the status as it was.
    m_terminal.AnswerWith(6, 2, {});
    // With no answer queued, the call itself times out, and status keeps the -1 set here.
    status = -1;
    EXPECT_EQ(DsAppWaitForDevice(1, &status, 1), JUNOMAT_TIMEOUT);
    EXPECT_EQ(status, -1);
}

// Every case starts from a fresh buffer holding the four command bytes and status word 0x1234. A
// case that must leave the buffer alone is checked against exactly those values.
TEST_F(Device, ChipCardExchanges) {
    Open();
    const Bytes command = {0x00, 0xA4, 0x04, 0x00};
    const auto good = [](std::vector<sim::JunomatField> more) {
        std::vector<sim::JunomatField> f = {{0xDF64, {0x02}}};
        f.insert(f.end(), more.begin(), more.end());
        return Answer(3, "00", f);
    };
    struct Case {
        const char* name;
        bool withBuffer;
        int32_t length;
        int32_t finish;
        std::vector<JunomatFrame> answers;
        int result;
        int status;      // -1: left as it was
        Bytes response;  // what the buffer holds afterwards
        uint16_t word;
        const char* e3;
    };
    // The buffer's first four bytes are compared whenever the call fails or the status is not
    // zero, so untouched is the command itself.
    const Bytes untouched(command);
    // A one-byte DF68 leaves statusWord at 0, so only two bytes are taken as a status word. "04"
    // gives status 32 with result 0 and the buffer kept. A DF64 naming device 1, or 129 returned
    // bytes, gives result 2. Lengths 129 and -1 are refused with 4 before sending.
    const std::vector<Case> cases = {
        {"status word 90 00",
         true,
         4,
         0,
         {good({{0xDF67, {0x6F, 0x10}}, {0xDF68, {0x90, 0x00}}})},
         0,
         0,
         {0x6F, 0x10},
         0x9000,
         nullptr},
        {"one-byte DF68", true, 4, 0, {good({{0xDF67, {0x01}}, {0xDF68, {0x61}}})}, 0, 0, {0x01}, 0, nullptr},
        {"no DF67", true, 4, 1, {good({})}, 0, 0, {}, 0, nullptr},
        {"a card error", true, 4, 0, {Answer(3, "04", {{0xDF64, {0x01}}})}, 0, 32, untouched, 0x1234, nullptr},
        {"device 1 answered",
         true,
         4,
         0,
         {Answer(3, "00", {{0xDF64, {0x01}}, {0xDF67, {0x01}}})},
         2,
         -1,
         untouched,
         0x1234,
         "[E3] Błąd [DsAppProcCardExecute]: Terminal zwrócił dane dla innego urządzenia"},
        {"129 bytes answered",
         true,
         4,
         0,
         {good({{0xDF67, Bytes(129, 0x11)}})},
         2,
         -1,
         untouched,
         0x1234,
         "[E3] Błąd [DsAppProcCardExecute]: Nieprawidłowa długość zwróconego bufora karty procesorowej"},
        {"length 129",
         true,
         129,
         0,
         {},
         4,
         -1,
         untouched,
         0x1234,
         "[E3] Błąd [DsAppProcCardExecute]: Nieprawidłowa długość bufora operacji karty procesorowej"},
        {"length -1",
         true,
         -1,
         0,
         {},
         4,
         -1,
         untouched,
         0x1234,
         "[E3] Błąd [DsAppProcCardExecute]: Nieprawidłowa długość bufora operacji karty procesorowej"},
        {"finish without a buffer", false, 0, 1, {good({{0xDF67, {0x01}}})}, 0, 0, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_terminal.AnswerWith(6, 3, c.answers);
        ChipCardBuffer buffer{};
        buffer.length = c.length;
        std::memcpy(buffer.data, command.data(), command.size());
        buffer.statusWord = 0x1234;
        int32_t status = -1;
        const std::size_t before = Requests(6, 3, false).size();
        EXPECT_EQ(DsAppProcCardExecute(c.finish, c.withBuffer ? &buffer : nullptr, &status, 30), c.result);
        EXPECT_EQ(status, c.status);
        if (c.e3) {
            EXPECT_EQ(LastLine("E3"), c.e3);
        }
        if (c.withBuffer) {
            // On success with status 0 the buffer is compared up to its new length. For example,
            // "status word 90 00" leaves length 2 holding 6F 10 and statusWord 0x9000.
            EXPECT_EQ(Bytes(buffer.data, buffer.data + (c.result == 0 && c.status == 0 ? buffer.length : 4)),
                      c.response);
            EXPECT_EQ(buffer.statusWord, c.word);
        }
        // Cases without answers are argument errors, and they must not send anything.
        if (c.answers.empty()) {
            EXPECT_EQ(Requests(6, 3, false).size(), before);
            continue;
        }
        ASSERT_EQ(Requests(6, 3, false).size(), before + 1);
        // DF62 is the time-out 30 as packed 0x30. DF70 adds 0x04 for finish and 0x02 when a buffer
        // goes, and DF64 names device 2. DF65 carries the command only when a buffer was passed;
        // "finish without a buffer" therefore sends flags 0x04.
        std::vector<sim::JunomatField> fields = {
            {0xDF62, {0x30}},
            {0xDF70, {static_cast<std::uint8_t>((c.finish ? 0x04 : 0) | (c.withBuffer ? 0x02 : 0))}},
            {0xDF64, {0x02}}};
        if (c.withBuffer) fields.push_back({0xDF65, command});
        EXPECT_EQ(Requests(6, 3, false).back().raw, sim::JunomatFramed(JunomatFrame{6, 3, "", fields}));
    }
}

TEST_F(Device, MagneticStripeTracksAsSelected) {
    Open();
    const std::string track1 = "%B4111111111111111^DOE/JOHN^2812?";
    m_terminal.AnswerWith(
        6, 3,
        {Answer(3, "00", {{0xDF64, {0x01}}, {0xDF6A, B(track1)}, {0xDF6B, B(";4111=2812?")}, {0xDF6C, B(";333?")}})});
    // Selection 5 asks for tracks 1 and 3. Track 2 is cleared although the terminal sent it and
    // the caller had written 'Q' there, and the selection itself comes back unchanged.
    MagStripeData data{};
    data.trackSelection = 5;
    data.track2[0] = u'Q';
    int32_t status = -1;
    ASSERT_EQ(DsAppReadMagStripe(&data, &status, 20), JUNOMAT_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::u16string(data.track1), dl::platform::Utf8ToUtf16(track1));
    EXPECT_EQ(std::u16string(data.track2), u"");  // not selected: cleared
    EXPECT_EQ(std::u16string(data.track3), u";333?");
    EXPECT_EQ(data.trackSelection, 5);
    ASSERT_EQ(Requests(6, 3, false).size(), 1u);
    // The request carries DF62 0x20 (time-out 20 packed), DF70 0x05, device 1 in DF64, and the
    // selection again in DF66.
    EXPECT_EQ(Requests(6, 3, false)[0].raw,
              sim::JunomatFramed(
                  JunomatFrame{6, 3, "", {{0xDF62, {0x20}}, {0xDF70, {0x05}}, {0xDF64, {0x01}}, {0xDF66, {0x05}}}}));

    // 0 selects no track and 8 lies outside the three track bits, so both are refused without a
    // request.
    for (const int32_t selection : {0, 8}) {
        data.trackSelection = selection;
        EXPECT_EQ(DsAppReadMagStripe(&data, &status, 20), JUNOMAT_INVALID_ARGUMENT);
        EXPECT_EQ(LastLine("E3"), "[E3] Ustawiono nieprawidłowe flagi wybierające ścieżki do odczytu");
    }
    EXPECT_EQ(DsAppReadMagStripe(nullptr, &status, 20), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Nie przekazano wskaźnika do bufora danych karty magnetycznej");
    EXPECT_EQ(Requests(6, 3, false).size(), 1u);

    // A track longer than its field fails whole: nothing of the answer is written.
    m_terminal.AnswerWith(6, 3,
                          {Answer(3, "00", {{0xDF64, {0x01}}, {0xDF6A, B("A")}, {0xDF6B, B(std::string(38, '1'))}})});
    // Selection 3 reads tracks 1 and 2. A 38-character track 2 rejects the whole answer: track 1
    // keeps the earlier value instead of "A", and status stays -1.
    data.trackSelection = 3;
    status = -1;
    EXPECT_EQ(DsAppReadMagStripe(&data, &status, 20), JUNOMAT_INVALID_DATA);
    EXPECT_EQ(LastLine("E3"), "[E3] Zbyt długi bufor ścieżki drugiej przy odczycie karty magnetycznej");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(std::u16string(data.track1), dl::platform::Utf8ToUtf16(track1));
}

TEST_F(Device, DisplayTextsAsTheTerminalReadsThem) {
    Open();
    m_terminal.AnswerWith(6, 4, {Answer(4, "00")});
    // Each line is prefixed "~<" and lines are joined with "|". Polish letters become a backslash
    // plus a Latin letter, and a leading \v changes the prefix to "~.".
    const struct {
        const char16_t* text;
        std::string sent;
    } cases[] = {
        {u"Zażółć", "~<Za\\z\\o\\l\\c"},
        {u"A\nB", "~<A|~<B"},
        {u"\vZażółć", "~.Za\\z\\o\\l\\c"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(DsAppShowMessage(c.text), JUNOMAT_OK);
        EXPECT_EQ(Requests(6, 4, false).back().raw, sim::JunomatFramed(JunomatFrame{6, 4, "", {{0xDF69, B(c.sent)}}}));
    }
    const std::size_t sent = Requests(6, 4, false).size();
    // The limit of 256 applies to the encoded text, prefix included. "A" plus 127 'ą' is 2 + 1 +
    // 254 = 257 and is refused, while the case below is 2 + 1 + 252 + 1 = 256 and passes.
    const std::u16string tooLong = u"A" + std::u16string(127, u'ą');  // 2 + 1 + 254 characters
    EXPECT_EQ(DsAppShowMessage(tooLong.c_str()), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppShowMessage]: Tekst do wyświetlenia jest zbyt długi");
    // An empty text is refused as well; neither refusal sends a request.
    EXPECT_EQ(DsAppShowMessage(u""), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppShowMessage]: Brak tekstu do wyświetlenia");
    EXPECT_EQ(Requests(6, 4, false).size(), sent);
    const std::u16string longest = u"A" + std::u16string(126, u'ą') + u"B";  // 256
    EXPECT_EQ(DsAppShowMessage(longest.c_str()), JUNOMAT_OK);

    // A non-zero display code fails the call itself with an internal error; there is no status
    // output here.
    m_terminal.AnswerWith(6, 4, {Answer(4, "01")});
    EXPECT_EQ(DsAppShowMessage(u"A"), JUNOMAT_INTERNAL_ERROR);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppShowMessage]: Błąd operacji wyświetlenia tekstu");
}

// Serial printing splits text into 256-character chunks carried in the frame's text, with DF71
// marking the position. 600 characters go as 256 (0x03), 256 (0x02) and 88 (0x06), and a text in
// one chunk goes with 0x07.
TEST_F(Device, PrintingInChunksUntilAStatusIsNotZero) {
    Open();
    m_terminal.AnswerWith(6, 5, {Answer(5, "00")});
    int32_t status = -1;
    const std::u16string text(600, u'x');
    ASSERT_EQ(DsAppPrintMessage(text.c_str(), &status), JUNOMAT_OK);
    EXPECT_EQ(status, 0);
    auto sent = Requests(6, 5, false);
    ASSERT_EQ(sent.size(), 3u);
    const std::vector<std::pair<std::size_t, int>> chunks = {{256, 0x03}, {256, 0x02}, {88, 0x06}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(
            sent[i].raw,
            sim::JunomatFramed(JunomatFrame{
                6, 5, std::string(chunks[i].first, 'x'), {{0xDF71, {static_cast<std::uint8_t>(chunks[i].second)}}}}));
    }

    // The paper ran out after the first chunk: nothing more goes.
    m_terminal.AnswerWith(6, 5, {Answer(5, "20")});
    // "20" after the first chunk gives JUNOMAT_STATUS_NO_PAPER with JUNOMAT_OK, and only one
    // request is added (3 to 4).
    ASSERT_EQ(DsAppPrintMessage(text.c_str(), &status), JUNOMAT_OK);
    EXPECT_EQ(status, JUNOMAT_STATUS_NO_PAPER);
    EXPECT_EQ(Requests(6, 5, false).size(), 4u);

    m_terminal.AnswerWith(6, 5, {Answer(5, "00")});
    // The backslash-n pair becomes "\#0A", 'ń' becomes "\n", and the trailing lone backslash
    // becomes "/". DsAppPrintLastMessage sends an empty text with DF71 0x04.
    ASSERT_EQ(DsAppPrintMessage(u"Ala\\nkoń\\", &status), JUNOMAT_OK);
    EXPECT_EQ(Requests(6, 5, false).back().raw,
              sim::JunomatFramed(JunomatFrame{6, 5, "Ala\\#0Ako\\n/", {{0xDF71, {0x07}}}}));
    ASSERT_EQ(DsAppPrintLastMessage(&status), JUNOMAT_OK);
    EXPECT_EQ(Requests(6, 5, false).back().raw, sim::JunomatFramed(JunomatFrame{6, 5, "", {{0xDF71, {0x04}}}}));

    const std::size_t before = Requests(6, 5, false).size();
    // A text of only a newline and a tab counts as no text. A null status in DsAppPrintLastMessage
    // is logged under the DsAppPrintMessage name, and neither call sends anything.
    EXPECT_EQ(DsAppPrintMessage(u"\n\t", &status), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppPrintMessage]: Brak tekstu do wydrukowania");
    EXPECT_EQ(DsAppPrintLastMessage(nullptr), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [DsAppPrintMessage]: Nie przekazano wskaźnika do statusu operacji");
    EXPECT_EQ(Requests(6, 5, false).size(), before);
}

TEST_F(Device, UdpCarriesLongerChunks) {
    StartUdp();
    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);
    ASSERT_EQ(Synchronize(), JUNOMAT_OK);
    m_terminal.AnswerWith(6, 5, {Answer(5, "00")});
    // Encoded, this is 255 + 2 + 10 = 267 characters, with 'ą' as "\a". Over UDP it still goes as
    // a single 0x07 chunk, so the UDP chunk limit is above serial's 256.
    const std::u16string text = std::u16string(255, u'x') + u"ą" + std::u16string(10, u'y');
    int32_t status = -1;
    ASSERT_EQ(DsAppPrintMessage(text.c_str(), &status), JUNOMAT_OK);
    const auto sent = Requests(6, 5, false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, std::string(255, 'x') + "\\a" + std::string(10, 'y'));
    EXPECT_EQ(sent[0].fields.at(0).value, Bytes{0x07});
}

// Start sends one request (DF64 0x04, DF62 0x00, DF70 0x01). Each later answer calls OnCode on the
// message-queue thread: a "00" answer with DF28 passes status 0 and the code, and a non-zero code
// ends the session with the time-out status and no text.
TEST_F(Device, BarCodesUntilANonZeroStatus) {
    Open();
    m_terminal.AnswerWith(
        6, 3,
        {Answer(3, "00", {{0xDF28, B("5901234123457")}}), Answer(3, "00", {{0xDF28, B("ABC")}}), Answer(3, "01")});
    ASSERT_EQ(DsAppStartBarCodeSession(OnCode), JUNOMAT_OK);
    ASSERT_TRUE(m_codes.WaitFor(3));
    EXPECT_EQ(m_codes.Taken(), (std::vector<std::pair<int, std::u16string>>{
                                   {0, u"5901234123457"}, {0, u"ABC"}, {JUNOMAT_STATUS_TIMEOUT, u"(none)"}}));
    EXPECT_EQ(Requests(6, 3, false).at(0).raw,
              sim::JunomatFramed(JunomatFrame{6, 3, "", {{0xDF64, {0x04}}, {0xDF62, {0x00}}, {0xDF70, {0x01}}}}));
    // The session ended with the non-zero status.
    m_terminal.Send(Answer(3, "00", {{0xDF28, B("LATE")}}));
    Drain(6);
    EXPECT_EQ(m_codes.Taken().size(), 3u);
    EXPECT_EQ(DsAppStartBarCodeSession(nullptr), JUNOMAT_INVALID_ARGUMENT);
}

// Stop sends DF70 0x04. With the terminal never acknowledging, the stop returns JUNOMAT_TIMEOUT
// and logs an E3 line, yet the callback is already removed: the later code "2" is not delivered,
// so only "1" stays in the log.
TEST_F(Device, AStopTheTerminalNeverAnswersStillRemovesTheCallback) {
    Open(1);
    m_terminal.AnswerWith(6, 3, {Answer(3, "00", {{0xDF28, B("1")}})});
    ASSERT_EQ(DsAppStartBarCodeSession(OnCode), JUNOMAT_OK);
    ASSERT_TRUE(m_codes.WaitFor(1));
    m_terminal.AnswerWith(6, 3, {});
    m_terminal.SetFault(JunomatFault::kNoAck, 3);
    EXPECT_EQ(DsAppStopBarCodeSession(), JUNOMAT_TIMEOUT);
    EXPECT_EQ(LastLine("E3").rfind("[E3] Błąd [DsAppBarCodeSession]: ", 0), 0u);
    m_terminal.ClearFaults();
    m_terminal.Send(Answer(3, "00", {{0xDF28, B("2")}}));
    Drain(6);
    EXPECT_EQ(m_codes.Taken().size(), 1u);
    const auto stops = Requests(6, 3, false);
    EXPECT_EQ(stops.back().raw,
              sim::JunomatFramed(JunomatFrame{6, 3, "", {{0xDF64, {0x04}}, {0xDF62, {0x00}}, {0xDF70, {0x04}}}}));
}

}  // namespace
