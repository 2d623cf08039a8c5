// libjunomat as a host drives it: dlopen and the exports only. The export list and the ordinal table,
// the answers without a session, and whole sessions against the simulated terminal on a
// pseudo-terminal and on UDP, with the daily log and journal files they leave.
#include <poll.h>

#include <atomic>
#include <sstream>
#include <type_traits>

#include "junomat_host.h"

namespace {

// Lists every export in ordinal order: an entry's position, counting from one, must equal the
// ordinal in the library's table, so adding, dropping or moving an entry shifts every ordinal
// after it. The order is not alphabetical (Synchronize sits at 60, before the Pv functions), so
// the list must not be sorted.
#define JUNOMAT_EXPORTS(X)      \
    X(BBAppCancelPayments)      \
    X(BBAppConfirmPayments)     \
    X(BBAppNewPayment)          \
    X(BBAppPrintReceiptCopy)    \
    X(BBAppReport)              \
    X(BBAppTransaction)         \
    X(Close)                    \
    X(ConnectionTest)           \
    X(CpnAppIssueCoupon)        \
    X(CpnAppPrintCoupon)        \
    X(CpnAppPrintReceiptCopy)   \
    X(CpnAppReport)             \
    X(CpnAppUseCoupon)          \
    X(DsAppClose)               \
    X(DsAppOpen)                \
    X(DsAppPrintLastMessage)    \
    X(DsAppPrintMessage)        \
    X(DsAppProcCardExecute)     \
    X(DsAppReadMagStripe)       \
    X(DsAppShowMessage)         \
    X(DsAppStartBarCodeSession) \
    X(DsAppStopBarCodeSession)  \
    X(DsAppWaitForDevice)       \
    X(EvAppCancelTransaction)   \
    X(EvAppConfirmTransaction)  \
    X(EvAppDecryptCoupon)       \
    X(EvAppReport)              \
    X(EvAppSetSessionKey)       \
    X(EvAppTransaction)         \
    X(FreeReportData)           \
    X(GetJunomatVersion)        \
    X(GiftAppActivation)        \
    X(GiftAppCardStatus)        \
    X(GiftAppPrintReceiptCopy)  \
    X(GiftAppProductDecision)   \
    X(GiftAppRecharge)          \
    X(GiftAppReport)            \
    X(GiftAppReversal)          \
    X(GiftAppSell)              \
    X(Initialization)           \
    X(LoyAppAddPoints)          \
    X(LoyAppCorrection)         \
    X(LoyAppFetchCardData)      \
    X(LoyAppPointsTransfer)     \
    X(LoyAppPrintReceiptCopy)   \
    X(LoyAppPrizeDelivery)      \
    X(LoyAppReport)             \
    X(PayAppCash)               \
    X(PayAppDccDecision)        \
    X(PayAppEodReportRequest)   \
    X(PayAppPosReportRequest)   \
    X(PayAppPreAuth)            \
    X(PayAppPreAuthCompletion)  \
    X(PayAppPrintReceiptCopy)   \
    X(PayAppReadCardData)       \
    X(PayAppRefund)             \
    X(PayAppReport)             \
    X(PayAppReversal)           \
    X(PayAppSell)               \
    X(Synchronize)              \
    X(PvAppCancelPayments)      \
    X(PvAppConfirmPayments)     \
    X(PvAppNewPaymentBarCode)   \
    X(PvAppNewPaymentInvoice)   \
    X(PvAppReport)              \
    X(PvAppTransaction)         \
    X(UtaAppReport)             \
    X(UtaAppTransaction)
// Expanded from the same list, so kOrdinalNames[i] is the name of ordinal i + 1; for example,
// kOrdinalNames[6] is "Close", ordinal 7.
constexpr const char* kOrdinalNames[] = {
#define NAME(n) #n,
    JUNOMAT_EXPORTS(NAME)
#undef NAME
};

// Calls a function with every argument zero (null pointers, zero numbers, an empty date-time).
template <class R, class... A>
void ExpectNotInitialised(R (*)(A...), void* f, const std::string& name) {
    // A function returning void gives nothing to compare, so it is skipped and never called.
    if constexpr (!std::is_void_v<R>) {
        // Initialization is the call that opens a session, and GetJunomatVersion answers without
        // one, so neither is expected to answer JUNOMAT_NOT_INITIALISED.
        if (name != "Initialization" && name != "GetJunomatVersion") {
            // The untyped symbol is cast back to the signature carried by the unused first
            // parameter and called with value-initialised arguments A{}..., so every pointer is
            // null and every number zero; the streamed name identifies the failing export.
            EXPECT_EQ(reinterpret_cast<R (*)(A...)>(f)(A{}...), JUNOMAT_NOT_INITIALISED) << name;
        }
    }
}

// The library is reached only through Library's loading and symbol lookup, as a host would, and
// its ordinal table is checked against the list above.
TEST(JunomatExports, TheOrdinalTableAndTheAnswersWithoutASession) {
    Library lib(JUNOMAT_SO);
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    // The table is a data symbol rather than a function; without it the loop below has nothing to
    // read.
    const auto* table = static_cast<const JunomatOrdinal*>(lib.Symbol("JunomatOrdinalTable"));
    ASSERT_NE(table, nullptr);
    // For each entry, the ordinal is one-based, the name matches the list at the same position,
    // and the address equals what Library::Symbol resolves for that name, so the table points at
    // the real exports.
    for (unsigned i = 0; i < JUNOMAT_ORDINAL_COUNT; ++i) {
        SCOPED_TRACE(kOrdinalNames[i]);
        EXPECT_EQ(table[i].ordinal, i + 1);
        EXPECT_STREQ(table[i].name, kOrdinalNames[i]);
        EXPECT_EQ(table[i].address, lib.Symbol(kOrdinalNames[i]));
    }
    // The nine that the payment-terminal service binds by ordinal.
    for (const auto& [ordinal, name] : std::vector<std::pair<unsigned, std::string>>{{7, "Close"},
                                                                                     {8, "ConnectionTest"},
                                                                                     {31, "GetJunomatVersion"},
                                                                                     {40, "Initialization"},
                                                                                     {49, "PayAppDccDecision"},
                                                                                     {50, "PayAppEodReportRequest"},
                                                                                     {56, "PayAppRefund"},
                                                                                     {59, "PayAppSell"},
                                                                                     {60, "Synchronize"}})
        EXPECT_EQ(table[ordinal - 1].name, name);

        // Before Initialization every operation answers 10.
#define NOT_INITIALISED(n) ExpectNotInitialised(static_cast<decltype(&::n)>(nullptr), lib.Symbol(#n), #n);
    // Expands to one check per export; the null pointer cast to decltype(&::n) carries the
    // export's declared signature from the header into the template, so each export is called with
    // arguments of its own types.
    JUNOMAT_EXPORTS(NOT_INITIALISED)
#undef NOT_INITIALISED

    std::uint16_t v[4] = {9, 9, 9, 9};
    // v is filled with 9 first, so a component the call left unwritten shows up as 9 instead of
    // passing as 0.
    EXPECT_EQ(BIND(lib, GetJunomatVersion)(&v[0], &v[1], &v[2], &v[3]), JUNOMAT_OK);
    EXPECT_EQ(std::vector<std::uint16_t>(v, v + 4), (std::vector<std::uint16_t>{1, 0, 0, 0}));
    // Null is passed: the call must simply return; nothing else is checked.
    BIND(lib, FreeReportData)(nullptr);
}

TEST_F(JunomatSession, TerminalIdsThatAreNotEightDigitsOpenNoSession) {
    StartPty();
    // Seven digits, nine digits, a non-digit and null are each refused, and after each one
    // ConnectionTest shows that no session was left open.
    for (const char16_t* tid : {u"1234567", u"123456789", u"1234567A", static_cast<const char16_t*>(nullptr)}) {
        EXPECT_EQ(Init(kSerial, tid), JUNOMAT_INVALID_ARGUMENT);
        EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_NOT_INITIALISED);
    }
    EXPECT_EQ(Init(kSerial, kTid, 0), JUNOMAT_INVALID_ARGUMENT);  // time-out out of 1-999
    // 1000 is the first value above the accepted range.
    EXPECT_EQ(Init(kSerial, kTid, 1000), JUNOMAT_INVALID_ARGUMENT);
    // An unknown interface in the connection string is refused in the same way as a bad id.
    EXPECT_EQ(Init(u"interface=XYZ"), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_NOT_INITIALISED);
    // Close without a session reports that, instead of succeeding.
    EXPECT_EQ(Close(), JUNOMAT_NOT_INITIALISED);
    // m_init is called directly so the folder argument itself can vary: both an empty folder
    // string and a null one are refused.
    EXPECT_EQ(m_init(u"", kSerial, kTid, nullptr, 30, 1, 7), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(m_init(nullptr, kSerial, kTid, nullptr, 30, 1, 7), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_NOT_INITIALISED);
}

TEST_F(JunomatSession, AJournalThatCannotBeMadeFailsTheSessionWithItsLine) {
    StartPty();
    ASSERT_TRUE(std::ofstream(m_folder + "/db").good());  // a file where the folder belongs
    // The plain file named db makes the journal folder impossible to create, so Initialization
    // answers SYSTEM_ERROR instead of opening a session.
    EXPECT_EQ(Init(kSerial), JUNOMAT_SYSTEM_ERROR);
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_NOT_INITIALISED);
    // The E3 line sits between the I1 pair of library start and deactivation, even though no
    // session was ever opened.
    EXPECT_EQ(Events(m_folder),
              (std::vector<std::string>{
                  "[I1] Inicjacja biblioteki JUNOMAT ver 1.0.0.0",
                  "[E3] Błąd inicjalizacji [Open]: Nie można utworzyć katalogu dla lokalnej bazy danych",
                  "[I1] Dezaktywacja biblioteki JUNOMAT",
              }));
}

TEST_F(JunomatSession, SerialSessionOpensBindsTestsAndCloses) {
    StartPty();
    m_folder16 += u"/";  // one trailing separator is dropped
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    EXPECT_EQ(Synchronize(), JUNOMAT_OK);
    char16_t tid[9] = u"xxxxxxxx";
    // The simulator's id comes back as text for application 1.
    EXPECT_EQ(ConnectionTest(1, tid), JUNOMAT_OK);
    EXPECT_EQ(std::u16string(tid), u"12345678");
    // Applications 2 and 6 succeed with an empty id: only the first character has to be zero.
    for (const int app : {2, 6}) {
        char16_t empty[9] = u"xxxxxxxx";
        EXPECT_EQ(ConnectionTest(app, empty), JUNOMAT_OK);
        EXPECT_EQ(empty[0], 0);
    }
    // The pointer is bound while a session is open, so it can be called after Close; this shows
    // that an application's own exports also check for a session.
    const auto coupon = BIND(m_lib, CpnAppUseCoupon);
    EXPECT_EQ(Close(), JUNOMAT_OK);
    EXPECT_EQ(Close(), JUNOMAT_NOT_INITIALISED);
    // An application's function without a session.
    EXPECT_EQ(coupon(nullptr, nullptr, 0, -1), JUNOMAT_NOT_INITIALISED);

    // The I2 line repeats the connection parameters as the library formats them, double space
    // included, so the expected text must match byte for byte.
    EXPECT_EQ(
        Events(m_folder),
        (std::vector<std::string>{
            "[I1] Inicjacja biblioteki JUNOMAT ver 1.0.0.0",
            "[I2] Otworzono port komunikacyjny z terminalem POS. TID=12345678, connParams=interface=RS port=COM7  "
            "baud=9600 parity=N data=8 stop=1",
            "[I4] Zsynchronizowano terminal POS",
            "[I4] Uwalnianie obiektu terminala POS",
            "[I3] Zamknięto port komunikacyjny z terminalem POS",
            "[I1] Dezaktywacja biblioteki JUNOMAT",
        }));
    // The folders are the owner's alone, and so are the files.
    EXPECT_EQ(ModeOf(m_folder + "/log"), 0700u);
    // ModeOf gives the permission bits: 0700 for both folders, 0600 for the journal.
    EXPECT_EQ(ModeOf(m_folder + "/db"), 0700u);
    EXPECT_EQ(ModeOf(m_folder + "/db/junomat.db"), 0600u);
    DIR* dir = opendir((m_folder + "/log").c_str());
    ASSERT_NE(dir, nullptr);
    // Every daily log file is checked; entries starting with a dot, such as "." and "..", are
    // skipped.
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            EXPECT_EQ(ModeOf(m_folder + "/log/" + e->d_name), 0600u) << e->d_name;
        }
    }
    closedir(dir);
}

TEST_F(JunomatSession, ConnectionTestPadsTheTerminalIdAndRefusesOneOfMoreThanEightDigits) {
    StartPty();
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    // DF08 as packed decimal 0x12 0x34 is the number 1234, which the library left-pads with zeros
    // to eight digits.
    m_terminal.AnswerWith(1, 99, {JunomatFrame{1, 99, "00", {{0xDF08, {0x12, 0x34}}}}});
    char16_t tid[9] = {};
    EXPECT_EQ(ConnectionTest(1, tid), JUNOMAT_OK);
    EXPECT_EQ(std::u16string(tid), u"00001234");
    // Five packed bytes give ten digits (0123456789), more than eight, so the answer is
    // INVALID_DATA.
    m_terminal.AnswerWith(1, 99, {JunomatFrame{1, 99, "00", {{0xDF08, {0x01, 0x23, 0x45, 0x67, 0x89}}}}});
    // Positions 9 and 10 are guard characters beyond the nine the library may write, and position
    // 11 ends the string.
    char16_t guarded[12] = u"xxxxxxxxxxx";
    EXPECT_EQ(ConnectionTest(1, guarded), JUNOMAT_INVALID_DATA);
    EXPECT_EQ(std::u16string(guarded + 9), u"xx");  // nothing beyond the caller's nine characters
    // A frame without DF08 fails only when the caller asks for the id; with a null buffer the same
    // frame gives success.
    m_terminal.AnswerWith(1, 99, {JunomatFrame{1, 99, "00", {}}});
    EXPECT_EQ(ConnectionTest(1, tid), JUNOMAT_INVALID_DATA);  // no DF08
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_OK);        // not asked for
    // The logged reason for the five-byte DF08 is the field's length.
    EXPECT_TRUE(HasLine(m_folder,
                        "[E3] Błąd testu połączenia [ConnectionTest]: Błąd konwersji pola DF08 na Int -> "
                        "Pole ma nieprawidłową długość"));
}

TEST_F(JunomatSession, PhaseMessagesReachTheCallbackAndOthersAreDroppedOrLogged) {
    StartPty();
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    // Frames arrive without any request: operation 52 carries a phase, and operation 71 with DF5D
    // carries a dialog choice.
    m_terminal.Send(JunomatFrame{1, 52, "00", {}});
    m_terminal.Send(JunomatFrame{1, 52, "0", {}});   // a phase 0 not written "00"
    m_terminal.Send(JunomatFrame{1, 51, "00", {}});  // nobody registered for it
    // Application 6 has its own phase text.
    m_terminal.Send(JunomatFrame{6, 52, "00", {}});
    // A dialog choice reaches the callback as phase 256 plus the DF5D option: DF5D 3 gives 259,
    // and DF5D 1 from application 10 gives 257.
    m_terminal.Send(JunomatFrame{1, 71, "", {{0xDF5D, {0x03}}}});
    m_terminal.Send(JunomatFrame{10, 71, "", {{0xDF5D, {0x01}}}});
    // Phase "12" of application 4 becomes phase 12, and its text names attempt 2.
    m_terminal.Send(JunomatFrame{4, 52, "12", {}});
    // Five calls are expected: the "0" phase and the final of operation 51 never reach the
    // callback.
    ASSERT_TRUE(m_phases.WaitFor(5));
    // The callback thread appends to calls under the same mutex, so the comparison holds it.
    std::lock_guard lock(m_phases.mutex);
    EXPECT_EQ(m_phases.calls, (std::vector<std::tuple<int, int, std::string>>{
                                  {1, 0, "Analiza pakietu, wybór aplikcaji PAYOPT do uruchomienia"},
                                  {6, 0, "Analiza pakietu, wybór aplikcaji DEVSRV do uruchomienia"},
                                  {1, 259, "Zatwierdzenie wyboru dialogu. Wybór opcji: 3"},
                                  {10, 257, "Zatwierdzenie wyboru dialogu. Wybór opcji: 1"},
                                  {4, 12, "Łączenie z hostem. Próba nr: 2"},
                              }));
    // The bad phase left one E4 line; the final nobody waited for is named in one.
    std::vector<std::string> errors;
    // rfind at position 0 is a prefix test, so only error lines are kept.
    for (const std::string& e : Events(m_folder))
        if (e.rfind("[E", 0) == 0) errors.push_back(e);
    EXPECT_EQ(errors, (std::vector<std::string>{"[E4] Nieprawidłowy identyfikator fazy",
                                                "[E4] Odebrano komunikat końcowy, na który nie czeka żadna operacja: "
                                                "aplikacja 1, operacja 51, kod odpowiedzi \"00\", bez numeru STAN"}));
}

TEST_F(JunomatSession, PacketDumpsMaskCardDataAndLeaveOutTheCryptographicFrames) {
    StartPty();
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    // A sixteen-digit card number as text for DF09.
    const sim::Bytes pan = {'4', '1', '1', '1', '2', '2', '3', '3', '3', '3', '4', '4', '5', '5', '6', '6'};
    m_terminal.SetFault(JunomatFault::kWrongLrc);  // the first attempt of the first frame
    // Only the last frame is a phase, and the single phase call waited for follows the others the
    // terminal sent before it.
    m_terminal.Send(JunomatFrame{1, 51, "00", {{0xDF09, pan}, {0xDF02, {0x12, 0x34}}}});
    // Application 4, operation 5 is the cryptographic frame; the final check looks for its header
    // UP00405.
    m_terminal.Send(JunomatFrame{4, 5, "00", {{0xDF2B, {0x01}}}});
    m_terminal.Send(JunomatFrame{7, 51, "00", {{0xDF6B, {'9', '9'}}}});
    m_terminal.Send(JunomatFrame{1, 52, "00", {}});
    ASSERT_TRUE(m_phases.WaitFor(1));
    std::vector<std::string> received;
    for (const std::string& l : LogLines(m_folder))
        if (l.rfind("[<-] ", 0) == 0) received.push_back(l.substr(5));
    // DF09's length 10 in hex is 16 bytes, whose 32 hex digits are all starred, while DF02 stays
    // readable.
    const std::string payment = "<STX>UP00151<FS>00<FS>DF0910********************************DF02021234<ETX>";
    // The frame with the bad LRC, then its good repetition.
    ASSERT_EQ(received.size(), 4u);
    // Only up to the ETX is compared, because the first copy's LRC differs from the repetition's.
    EXPECT_EQ(received[0].substr(0, payment.size()), payment);
    EXPECT_EQ(received[1].substr(0, payment.size()), payment);
    // DF6B's two bytes appear as four stars: that field is masked whole.
    EXPECT_EQ(received[2], "<STX>UP00751<FS>00<FS>DF6B02****<ETX><LRC 0x41>");
    EXPECT_EQ(received[3], "<STX>UP00152<FS>00<FS><ETX><LRC 0x30>");
    EXPECT_TRUE(HasLine(m_folder,
                        "[E2] Odebranie niepoprawnego komunikatu od terminala POS. Próba 1 -> "
                        "Nieprawidłowa suma kontrolna LRC pakietu"));
    // The cryptographic frame went to no dump, neither way (its acknowledgement is no frame).
    for (const std::string& l : LogLines(m_folder)) EXPECT_EQ(l.find("UP00405"), std::string::npos) << l;
}

// The payment's additional data (1, 54) with its EMV card data and card numbers in other fields, as
// text and as packed decimal, also inside a longer run of digits: nothing of a card number reaches
// the file, a number of which no 13 to 19 digits pass the check stays.
TEST_F(JunomatSession, TheAdditionalDataFrameReachesTheLogWithoutACardNumber) {
    StartPty();
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    const sim::Bytes bcd = {0x41, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};  // 4111111111111111, Luhn-valid
    sim::Bytes track2 = bcd;
    // The packed number starts the track, so the track must be masked as well.
    track2.insert(track2.end(), {0xD2, 0x81, 0x21, 0x01, 0x00, 0x00, 0x00, 0x0F});
    m_terminal.Send(JunomatFrame{1,
                                 54,
                                 "1",
                                 {{0x5A, bcd},
                                  {0x57, track2},
                                  {0xDF60, B("Karta 4111111111111111 zaakceptowana")},
                                  {0xDF61, bcd},
                                  {0xDF62, B("4111111111111112")},
                                  {0xDF63, {0x41, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x12}},
                                  {0xDF64, {0x41, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13}},
                                  {0xDF5F, {0x00, 0x00, 0x40, 0x69, 0x67, 0x61, 0x67, 0x25, 0x35, 0x14}}}});
    // Waits until application 1's frames have gone through the library, so the dump is in the log.
    Drain(1);
    std::string dump;
    for (const std::string& l : LogLines(m_folder))
        if (l.rfind("[<-] <STX>UP00154", 0) == 0) dump = l;
    ASSERT_GT(dump.size(), 3u);
    // Worked case: DF61 packed 4111111111111111 keeps its first six and last four digits
    // (411111******1111); in DF63 the last 13 digits 1111111111112 are masked as 111111***1112
    // behind the prefix 411.
    EXPECT_EQ(dump,
              "[<-] <STX>UP00154<FS>1<FS>"
              "5A08****************"
              "5710********************************"
              // As text, and its text's hex digits as packed decimal.
              "DF6024"
              "4B61727461********************************31207A61616B636570746F77616E61"
              "DF6108411111******1111"
              // 4111111111111112 fails the check, its last 13 digits pass it; 4111111111111113 stays.
              "DF62103431313*********************3132"
              "DF6308411111111***1112"
              "DF64084111111111111113"
              // A number padded with zeros.
              "DF5F0A0000406*********3514"
              "<ETX><LRC 0x" +
                  dump.substr(dump.size() - 3));
    // Nowhere in the file, in any form: the number as text, as the hex digits of its text, as packed decimal.
    for (const std::string& l : LogLines(m_folder))
        for (const char* form : {"4111111111111111", "34313131313131313131313131313131"})
            EXPECT_EQ(l.find(form), std::string::npos) << form << " in " << l;
}

// Frames that do not parse reach the log masked like any other: one without an FS with a track in
// its text, and a payment's final whose FS bytes were lost on the line, its card number as hex.
TEST_F(JunomatSession, FramesThatDoNotParseReachTheLogMasked) {
    StartPty();
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    // Builds a frame by hand, outside JunomatFrame's layout, so bodies without FS can be sent.
    const auto raw = [](const std::string& body) {  // STX, the body, ETX and its LRC
        sim::Bytes frame = {0x02};
        frame.insert(frame.end(), body.begin(), body.end());
        frame.push_back(0x03);
        std::uint8_t lrc = 0;
        // Starting from index 1 leaves STX out of the XOR and includes ETX, as the checksum
        // requires.
        for (std::size_t i = 1; i < frame.size(); ++i) lrc ^= frame[i];
        frame.push_back(lrc);
        return frame;
    };
    // A body without FS carrying track data as text; it cannot be split into fields.
    m_terminal.SendRaw(raw("UP00154 ;5105105105105100=25121011?"));
    // A payment final whose FS bytes are gone, so the code "00" runs straight into DF09 and its
    // hex text.
    m_terminal.SendRaw(
        raw("UP0015100DF0910"
            "34313131313131313131313131313131"
            "DF02021234"));
    Drain(1);
    std::vector<std::string> received;
    for (const std::string& l : LogLines(m_folder))
        if (l.rfind("[<-] ", 0) == 0) received.push_back(l.substr(5, l.find("<ETX>") - 5));
    ASSERT_GE(received.size(), 2u);
    // The track's number 5105105105105100 keeps its first six and last four digits.
    EXPECT_EQ(received[0], "<STX>UP00154 ;510510******5100=25121011?");
    // Even unparsed, the hex-text form of the number is found inside the run and masked.
    EXPECT_EQ(received[1], "<STX>UP0015100DF0910343*************************3131DF02021234");
    for (const std::string& l : LogLines(m_folder))
        for (const char* form : {"5105105105105100", "4111111111111111", "34313131313131313131313131313131"})
            EXPECT_EQ(l.find(form), std::string::npos) << form << " in " << l;
}

TEST_F(JunomatSession, UdpSessionAndATerminalHeldByAnotherHost) {
    StartUdp();
    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);
    EXPECT_EQ(Synchronize(), JUNOMAT_OK);
    char16_t tid[9] = {};
    EXPECT_EQ(ConnectionTest(1, tid), JUNOMAT_OK);
    EXPECT_EQ(std::u16string(tid), u"12345678");
    EXPECT_EQ(Close(), JUNOMAT_OK);
    // Releases() lists the release packets the simulator received; Close sent exactly one.
    ASSERT_EQ(Releases().size(), 1u);

    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);
    // The simulator now answers as though another host holds it, so Synchronize is refused and an
    // E4 line is logged.
    m_terminal.HoldFor(0x7F000001u);
    EXPECT_EQ(Synchronize(), JUNOMAT_HELD_BY_OTHER);
    EXPECT_TRUE(
        HasLine(m_folder, "[E4] Błąd synchronizacji [Synchronize]: Terminal jest wywłaszczony przez innego hosta"));
}

TEST_F(JunomatSession, CloseWhoseReleaseIsNotAnsweredStillCloses) {
    StartUdp();
    // A time-out of 2, instead of the usual 30, keeps the wait for the unanswered release short.
    ASSERT_EQ(Init(kUdp, kTid, 2), JUNOMAT_OK);
    ASSERT_EQ(Synchronize(), JUNOMAT_OK);
    // With the simulator stopped, the release gets no answer.
    m_terminal.Stop();
    // Close still succeeds and ends the session; the missing answer is only logged.
    EXPECT_EQ(Close(), JUNOMAT_OK);
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_NOT_INITIALISED);
    const std::vector<std::string> events = Events(m_folder);
    // Only the last four events are compared; the earlier ones are not in question.
    const std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "[I4] Uwalnianie obiektu terminala POS",
                        "[E4] Błąd uwalniania terminala: Terminal nie odpowiedział na czas pakietem zwrotnym "
                        "zwalniania terminala przez hosta",
                        "[I3] Zamknięto port komunikacyjny z terminalem POS",
                        "[I1] Dezaktywacja biblioteki JUNOMAT",
                    }));
}

TEST_F(JunomatSession, ReInitializationReleasesTheOldTerminalUnderItsOwnId) {
    StartUdp();
    // Reads the terminal id from bytes 8 to 15 of the i-th release packet.
    const auto releasedId = [&](std::size_t i) {
        const sim::Bytes d = Releases().at(i).raw;
        return std::string(d.begin() + 8, d.begin() + 16);
    };
    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);
    ASSERT_EQ(Synchronize(), JUNOMAT_OK);
    // A second Initialization while a session is open releases the old terminal first, even when
    // the id is the same.
    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);  // the same terminal id
    ASSERT_EQ(Releases().size(), 1u);
    EXPECT_EQ(releasedId(0), "12345678");
    ASSERT_EQ(Synchronize(), JUNOMAT_OK);

    EXPECT_EQ(Init(kUdp, u"1234567"), JUNOMAT_INVALID_ARGUMENT);  // a bad id ends the open session
    ASSERT_EQ(Releases().size(), 2u);
    EXPECT_EQ(releasedId(1), "12345678");
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_NOT_INITIALISED);

    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);
    ASSERT_EQ(Synchronize(), JUNOMAT_OK);
    ASSERT_EQ(Init(kUdp, u"87654321"), JUNOMAT_OK);  // another terminal: the old one goes with its own id
    ASSERT_EQ(Releases().size(), 3u);
    // The third release carries 12345678, the id of the session being replaced, not the new
    // 87654321.
    EXPECT_EQ(releasedId(2), "12345678");
}

TEST_F(JunomatSession, LogSwitchOffMakesNoLogFolderAndPolishFolderNamesWork) {
    StartPty();
    // A folder name with Polish letters checks that the UTF-16 folder argument reaches the file
    // system correctly.
    const std::string folder = m_folder + "/składnica";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    m_folder16 = dl::platform::Utf8ToUtf16(folder);
    ASSERT_EQ(Init(kSerial, kTid, 30, 0), JUNOMAT_OK);
    EXPECT_EQ(ConnectionTest(1, nullptr), JUNOMAT_OK);
    EXPECT_EQ(Close(), JUNOMAT_OK);
    struct stat st {};
    // A failing stat means no log folder was made, while the journal was still created with mode
    // 0600.
    EXPECT_NE(stat((folder + "/log").c_str(), &st), 0);
    EXPECT_EQ(ModeOf(folder + "/db/junomat.db"), 0600u);
}

// Unloading while a callback runs: the callback's calls get 10 and the unload finishes.
std::atomic<int> g_callbackResult{-1};
// Tells the callback to start calling the export once the test has begun the unload.
std::atomic<bool> g_unloading{false};
// Bound while the library is loaded; the callback calls it only during the unload.
decltype(::PayAppReport)* g_payAppReport = nullptr;

// Used as the phase callback: it records its entry, then polls the export about once a millisecond
// until the answer is no longer 4.
void DL_STDCALL CallingPhase(int32_t, int32_t, const JunomatWChar*) {
    g_phases->changed.notify_all();
    {
        std::lock_guard lock(g_phases->mutex);
        // This entry lets WaitFor(1) see that the callback has started.
        g_phases->calls.emplace_back(0, 0, "entered");
        g_phases->changed.notify_all();
    }
    // Until the unload took the session out, the call finds it (4: a report without its pointers;
    // nothing goes to the terminal).
    int result = 4;
    // 5000 rounds of about 1 ms cap the wait near five seconds, so a broken unload fails the test
    // instead of hanging it.
    for (int round = 0; round < 5000 && result == 4; ++round) {
        if (g_unloading.load()) result = g_payAppReport(SYSTEMTIME{}, SYSTEMTIME{}, nullptr, nullptr);
        // poll with no descriptors serves only as a one-millisecond sleep.
        if (result == 4) ::poll(nullptr, 0, 1);
    }
    // Stored atomically so the test thread can read it once Unload has returned.
    g_callbackResult = result;
}

TEST_F(JunomatSession, UnloadDuringACallbackDoesNotDeadlock) {
    StartPty();
    g_payAppReport = BIND(m_lib, PayAppReport);
    // CallingPhase is passed as the phase callback, so a phase message runs it on the library's
    // thread.
    ASSERT_EQ(m_init(m_folder16.c_str(), kSerial, kTid, CallingPhase, 30, 1, 7), JUNOMAT_OK);
    // Phase "01" starts the callback.
    m_terminal.Send(JunomatFrame{1, 52, "01", {}});
    ASSERT_TRUE(m_phases.WaitFor(1));
    // Set before Unload, so the callback's calls overlap the unload.
    g_unloading = true;
    m_lib.Unload();
    // The export answered 10 during the unload, and Unload returned while the callback was still
    // running, so there was no deadlock.
    EXPECT_EQ(g_callbackResult.load(), JUNOMAT_NOT_INITIALISED);
}

}  // namespace
