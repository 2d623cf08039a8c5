// The payment application of libjunomat as a host drives it: the exports against the simulated
// terminal (the requests byte for byte, the results, the currency question, the additional data, the
// POS report), and the journal the authorised payments leave, read back by PayAppReport.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>

#include "junomat_host.h"
#include "other_process.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    bool hasRecord = false;
    PayAppResult record{};
    std::vector<std::pair<std::uint32_t, Bytes>> data;  // the additional data, copied in the callback
};

using Outcomes = CallbackLog<Outcome>;
Outcomes* g_outcomes = nullptr;

void DL_STDCALL OnResult(int32_t status, const void* result) {
    Outcome o;
    o.status = status;
    if (result) {
        o.hasRecord = true;
        std::memcpy(&o.record, result, sizeof o.record);
        for (int i = 0; i < o.record.additionalDataCount; ++i) {
            const PayAppDataItem& item = o.record.additionalData[i];
            o.data.emplace_back(item.tag, Bytes(item.value, item.value + item.length));
        }
        o.record.additionalData = nullptr;
    }
    g_outcomes->Add(std::move(o));
}

// A final payment message: a sale of 12.34 authorised with STAN 123 at 2026-12-15 10:20:30.
JunomatFrame Final(const std::string& code, std::vector<sim::JunomatField> extra = {}, bool withStan = true) {
    JunomatFrame f{1, 51, code, {{0xDF01, {0x01}}, {0xDF02, {0x12, 0x34}}}};
    if (withStan) f.fields.push_back({0xDF03, {0x01, 0x23}});
    f.fields.push_back({0xDF04, B("A12345")});
    f.fields.push_back({0xDF08, {0x12, 0x34, 0x56, 0x78}});
    f.fields.push_back({0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}});
    f.fields.push_back({0xDF09, B("4111223333444556")});
    f.fields.push_back({0xDF55, B("VISA")});
    for (auto& e : extra) f.fields.push_back(e);
    return f;
}

// The currency question of dialog 0A0B0C0D: 978 EUR at 1.234.
JunomatFrame Question() {
    return JunomatFrame{1,
                        70,
                        "",
                        {{0xDF5A, {0x00}},
                         {0xDF5C, {0x01}},
                         {0xDF5B, {0x0A, 0x0B, 0x0C, 0x0D}},
                         {0xDF90, {0x01}},
                         {0xDF91, {0x09, 0x78}},
                         {0xDF92, B("EURO")},
                         {0xDF93, {0x30, 0x00, 0x12, 0x34}},
                         {0xDF94, B("4.2801 PLN")}}};
}

// The storage under the journal, for a journal that turns read-only under the library: SQLite's own
// unix layer, made the process's default, whose writes are refused while Refuse(true) holds, as a
// file system remounted read-only refuses them. File modes would not do: SQLite writes through the
// descriptors it opened, and root passes any mode anyway. SQLite and the library above it are the
// real ones (the library shares the test's SQLite).
class RefusingStorage {
public:
    RefusingStorage() {
        static const bool installed = [] {
            s_real = sqlite3_vfs_find(nullptr);
            s_vfs = *s_real;
            s_vfs.zName = "refusing-unix";
            s_vfs.pNext = nullptr;
            s_vfs.xOpen = &Open;
            return sqlite3_vfs_register(&s_vfs, 1) == SQLITE_OK;
        }();
        EXPECT_TRUE(installed);
    }
    ~RefusingStorage() { s_refuse = false; }
    void Refuse(bool refuse) { s_refuse = refuse; }

private:
    // The unix layer has several kinds of file (the database, its write-ahead log and index): each
    // kind's methods get a copy whose write may refuse.
    static constexpr int kKinds = 4;
    static int Write(sqlite3_file* file, const void* data, int count, sqlite3_int64 offset) {
        if (s_refuse) return SQLITE_IOERR_WRITE;
        for (int i = 0; i < s_kinds; ++i)
            if (file->pMethods == &s_methods[i]) return s_realMethods[i]->xWrite(file, data, count, offset);
        return SQLITE_IOERR_WRITE;
    }
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        const int rc = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods) return rc;
        std::lock_guard lock(s_mutex);
        int kind = 0;
        while (kind < s_kinds && s_realMethods[kind] != file->pMethods) ++kind;
        if (kind == s_kinds) {
            if (kind == kKinds) return rc;  // left as it is: the test then fails on its rows
            s_realMethods[kind] = file->pMethods;
            s_methods[kind] = *file->pMethods;
            s_methods[kind].xWrite = &Write;
            ++s_kinds;
        }
        file->pMethods = &s_methods[kind];
        return rc;
    }

    static inline std::atomic<bool> s_refuse{false};
    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs{};
    static inline std::mutex s_mutex;
    static inline std::atomic<int> s_kinds{0};
    static inline const sqlite3_io_methods* s_realMethods[kKinds] = {};
    static inline sqlite3_io_methods s_methods[kKinds] = {};
};

class Payment : public JunomatSession {
protected:
    void SetUp() override {
        JunomatSession::SetUp();
        g_outcomes = &m_outcomes;
    }
    void TearDown() override {
        JunomatSession::TearDown();
        g_outcomes = nullptr;
    }
    void Open() {
        StartPty();
        ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    }
    // An authorised sale with the STAN, its callback the count-th so far.
    void Sale(std::uint8_t stan, std::size_t count) {
        JunomatFrame final = Final("00");
        final.fields[2].value = {stan};
        m_terminal.AnswerWith(1, 1, {final});
        ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
        ASSERT_TRUE(m_outcomes.WaitFor(count));
        EXPECT_EQ(m_outcomes.Taken().back().status, 0);
        Drain(1);
    }
    std::string Journal() const { return m_folder + "/db/junomat.db"; }
    std::string KeptFile() const { return m_folder + "/db/junomat.kept"; }
    // The kept file's lines ("-" when there is no file).
    std::string Kept() const {
        std::ifstream in(KeptFile(), std::ios::binary);
        if (!in) return "-";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A storage folder of its own for a case of a table.
    void UseFolder(const std::string& name) {
        m_folder = TestTempFolder() + "/" + name;
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        m_folder16 = dl::platform::Utf8ToUtf16(m_folder);
    }

    Outcomes m_outcomes;
    decltype(::PayAppSell)* PayAppSell = BIND(m_lib, PayAppSell);
    decltype(::PayAppRefund)* PayAppRefund = BIND(m_lib, PayAppRefund);
    decltype(::PayAppReversal)* PayAppReversal = BIND(m_lib, PayAppReversal);
    decltype(::PayAppPreAuthCompletion)* PayAppPreAuthCompletion = BIND(m_lib, PayAppPreAuthCompletion);
    decltype(::PayAppEodReportRequest)* PayAppEodReportRequest = BIND(m_lib, PayAppEodReportRequest);
    decltype(::PayAppPosReportRequest)* PayAppPosReportRequest = BIND(m_lib, PayAppPosReportRequest);
    decltype(::PayAppDccDecision)* PayAppDccDecision = BIND(m_lib, PayAppDccDecision);
    decltype(::PayAppPrintReceiptCopy)* PayAppPrintReceiptCopy = BIND(m_lib, PayAppPrintReceiptCopy);
    decltype(::GiftAppPrintReceiptCopy)* GiftAppPrintReceiptCopy = BIND(m_lib, GiftAppPrintReceiptCopy);
    decltype(::PayAppReport)* PayAppReport = BIND(m_lib, PayAppReport);
    decltype(::FreeReportData)* FreeReportData = BIND(m_lib, FreeReportData);
};

TEST_F(Payment, StartsSendTheirFieldsInOrderByteForByte) {
    Open();
    const std::u16string title42(42, u'T');
    struct Case {
        const char* name;
        std::function<int()> start;
        JunomatFrame request;
    };
    const std::vector<Case> cases = {
        {"sale 12.34, 0x8002",
         [&] { return PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1); },
         {1, 1, "", {{0xDF01, {0x01}}, {0xDF02, {'!', 0x12, 0x34}}, {0xDF0B, {0x00, 0x02}}}}},
        {"cash-back, 0x8023, operator 12",
         [&] { return PayAppSell(OnResult, 5000, 2000, u"Tytuł", 0x8023, 12); },
         {1,
          1,
          "",
          {{0xDF01, {0x08}},
           {0xDF02, {'!', 0x50, 0x00}},
           {0xDF0C, {'!', 0x20, 0x00}},
           {0xDF0A, {'T', 'y', 't', 'u', 0xB3}},
           {0xDF0B, {0x00, 0x07}},
           {0xDF05, {0x12}}}}},
        {"0x8000 alone, empty title",
         [&] { return PayAppSell(OnResult, 100, 0, u"", 0x8000, -1); },
         {1, 1, "", {{0xDF01, {0x01}}, {0xDF02, {'!', 0x01, 0x00}}}}},
        {"title of 42",
         [&] { return PayAppSell(OnResult, 1, 0, title42.c_str(), 0, -1); },
         {1, 1, "", {{0xDF01, {0x01}}, {0xDF02, {0x01}}, {0xDF0A, Bytes(42, 'T')}}}},
        {"refund",
         [&] { return PayAppRefund(OnResult, 999, 0x0001, 9999); },
         {1, 1, "", {{0xDF01, {0x03}}, {0xDF02, {0x09, 0x99}}, {0xDF0B, {0x00, 0x01}}, {0xDF05, {0x99, 0x99}}}}},
        {"reversal STAN 999999",
         [&] { return PayAppReversal(OnResult, 5, 999999, 0, -1); },
         {1, 1, "", {{0xDF01, {0x02}}, {0xDF02, {0x05}}, {0xDF03, {0x99, 0x99, 0x99}}}}},
        {"completion",
         [&] { return PayAppPreAuthCompletion(OnResult, 7, u"AB12", 42, 0, -1); },
         {1, 1, "", {{0xDF01, {0x06}}, {0xDF02, {0x07}}, {0xDF03, {0x42}}, {0xDF04, B("AB12")}}}},
        {"end of day",
         [&] { return PayAppEodReportRequest(OnResult, -1); },
         {1, 1, "", {{0xDF01, {0x70}}, {0xDF02, {0x00}}}}},
        {"receipt copy", [&] { return PayAppPrintReceiptCopy(); }, {1, 80, "", {}}},
        {"gift receipt copy", [&] { return GiftAppPrintReceiptCopy(); }, {10, 80, "", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Requests(c.request.app, c.request.op).size();
        ASSERT_EQ(c.start(), JUNOMAT_OK);
        const auto sent = Requests(c.request.app, c.request.op);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().raw, sim::JunomatFramed(c.request));
    }
}

TEST_F(Payment, ArgumentsOutOfRangeFailWithTheirTextsAndSendNothing) {
    Open();
    const std::u16string title43(43, u'T');
    struct Case {
        std::function<int()> start;
        const char* text;
    };
    const std::vector<Case> cases = {
        {[&] { return PayAppSell(OnResult, 1, 0, nullptr, 0x0004, -1); }, "Użyto nieobsługiwanej flagi"},
        {[&] { return PayAppSell(OnResult, 1, 0, nullptr, 0, 0); }, "Niepoprawny kod operatora"},
        {[&] { return PayAppSell(OnResult, 1, 0, nullptr, 0, 10000); }, "Niepoprawny kod operatora"},
        {[&] { return PayAppSell(OnResult, 100000000, 0, nullptr, 0, -1); }, "Niepoprawna kwota"},
        {[&] { return PayAppSell(OnResult, 1, 100000000, nullptr, 0, -1); }, "Niepoprawna kwota cashback"},
        {[&] { return PayAppSell(OnResult, 1, 0, title43.c_str(), 0, -1); }, "Niepoprawny ciąg tytułu płatności"},
        {[&] { return PayAppReversal(OnResult, 1, 1000000, 0, -1); }, "Nieprawidłowy numer STAN"},
        {[&] { return PayAppPreAuthCompletion(OnResult, 1, u"A", 1000000, 0, -1); }, "Nieprawidłowy numer STAN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.start(), JUNOMAT_INVALID_ARGUMENT);
        EXPECT_EQ(Lines("E3").back(), std::string("[E3] Błąd [PayAppStart]: ") + c.text);
    }
    const std::size_t lines = Lines("E3").size();
    EXPECT_EQ(PayAppSell(nullptr, 1, 0, nullptr, 0, -1), JUNOMAT_INVALID_ARGUMENT);  // no callback: no line
    int32_t code = 0;
    EXPECT_EQ(PayAppPosReportRequest(OnResult, 0, nullptr, -1), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(PayAppPosReportRequest(nullptr, 0, &code, -1), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(Lines("E3").size(), lines);
    EXPECT_TRUE(Requests(1, 1).empty());
}

TEST_F(Payment, FinalMessagesGiveTheirStatusAndRecord) {
    Open();
    // A final that cannot be read is logged, and its payment ends with the outcome unknown (65) and a
    // zeroed record.
    struct Case {
        JunomatFrame final;
        int status;
        bool record;
        const char* e4;
    };
    const std::vector<Case> cases = {
        {Final("00"), 0, true, nullptr},
        {Final("05"), 66, true, nullptr},
        {Final("04"), 128, true, nullptr},
        {Final("99"), 17, true, nullptr},
        {Final("01", {}, false), 16, false, nullptr},
        {Final("0"), 65, true, "[E4] Nieprawidłowy status zakończenia transakcji płatniczej"},
        {Final("00", {{0xDF04, B("1234567890123")}}), 65, true, "[E4] Zbyt długi ciąg kodu autoryzacji"},
    };
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final.text);
        JunomatFrame final = c.final;
        if (c.e4 && final.text == "00") {  // the over-long code replaces the good one
            final.fields.erase(final.fields.begin() + 3);
        }
        m_terminal.AnswerWith(1, 1, {final});
        ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
        Drain(1);
        const auto outcomes = m_outcomes.Taken();
        ASSERT_EQ(outcomes.size(), ++delivered);
        EXPECT_EQ(outcomes.back().status, c.status);
        EXPECT_EQ(outcomes.back().hasRecord, c.record);
        if (c.e4) {
            EXPECT_EQ(Lines("E4").back(), c.e4);
            const PayAppResult zero{};
            EXPECT_EQ(std::memcmp(&outcomes.back().record, &zero, sizeof zero), 0);
        }
    }
    // The record of the first, authorised one, field by field.
    const PayAppResult r = m_outcomes.Taken().front().record;
    EXPECT_EQ(r.transactionType, 1);
    EXPECT_EQ(r.amount, 1234u);
    EXPECT_EQ(r.stan, 123);
    EXPECT_EQ(W(r.authorisationCode), u"A12345");
    EXPECT_EQ(r.operatorCode, -1);
    EXPECT_EQ(W(r.terminalId), u"12345678");
    EXPECT_EQ(std::vector<int>({r.transactionTime.wYear, r.transactionTime.wMonth, r.transactionTime.wDayOfWeek,
                                r.transactionTime.wDay, r.transactionTime.wHour, r.transactionTime.wMinute,
                                r.transactionTime.wSecond, r.transactionTime.wMilliseconds}),
              std::vector<int>({2026, 12, 0, 15, 10, 20, 30, 0}));
    EXPECT_EQ(W(r.cardNumber), u"4111223333444556");  // the callback gets the number as sent
    EXPECT_EQ(W(r.cardName), u"VISA");
    EXPECT_EQ(r.valueDF50, -1);
    EXPECT_EQ(r.currencyConversionOffered, 0);
    EXPECT_EQ(r.additionalDataCount, 0);
}

TEST_F(Payment, CurrencyQuestionRoundTripAndASecondQuestionReachesNobody) {
    Open();
    m_terminal.AnswerWith(1, 1, {Question(), Question()});
    ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    Drain(1);
    const auto question = m_outcomes.Taken();
    ASSERT_EQ(question.size(), 1u);  // the second question found no entry
    const PayAppResult& q = question[0].record;
    EXPECT_EQ(question[0].status, JUNOMAT_STATUS_DIALOG);
    EXPECT_EQ(q.currencyConversionOffered, 1);
    EXPECT_EQ(q.valueDF90, 1);
    EXPECT_EQ(q.valueDF91, 978);
    EXPECT_EQ(W(q.currency), u"EUR");  // cut to the field
    EXPECT_FLOAT_EQ(q.exchangeRate, 1.234f);
    EXPECT_EQ(W(q.valueDF94), u"4.2801 PLN");
    EXPECT_EQ(q.valueDF5C, 1);
    std::int32_t dialogId = 0;
    std::memcpy(&dialogId, q.dialogId, 4);

    m_terminal.AnswerWith(
        1, 71,
        {Final(
            "00",
            {{0xDF90, {0x01}}, {0xDF91, {0x09, 0x78}}, {0xDF92, B("EUR")}, {0xDF93, {0x12, 0x34}}, {0xDF94, B("x")}})});
    ASSERT_EQ(PayAppDccDecision(dialogId, 1), JUNOMAT_OK);
    ASSERT_EQ(Requests(1, 71).size(), 1u);
    EXPECT_EQ(Requests(1, 71)[0].raw,
              sim::JunomatFramed(JunomatFrame{1, 71, "", {{0xDF5B, {0x0A, 0x0B, 0x0C, 0x0D}}, {0xDF5D, {0x02}}}}));
    ASSERT_TRUE(m_outcomes.WaitFor(2));
    const Outcome final = m_outcomes.Taken()[1];
    EXPECT_EQ(final.status, 0);
    EXPECT_EQ(final.record.currencyConversionOffered, 1);
    EXPECT_FLOAT_EQ(final.record.exchangeRate, 1234.0f);

    ASSERT_EQ(PayAppDccDecision(dialogId, 0), JUNOMAT_OK);
    EXPECT_EQ(Requests(1, 71)[1].fields.back().value, Bytes{0x01});
}

TEST_F(Payment, AdditionalDataPartsAreCollectedDeliveredOnceAndCleared) {
    Open();
    m_terminal.AnswerWith(1, 1,
                          {JunomatFrame{1, 54, "1", {{0xDF60, {0x01}}, {0xDF61, B("AB")}}},
                           JunomatFrame{1, 54, "2", {{0xDF62, {0x02, 0x03}}}}, Final("00")});
    ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    using Data = std::vector<std::pair<std::uint32_t, Bytes>>;
    EXPECT_EQ(m_outcomes.Taken()[0].data, (Data{{0xDF60, {0x01}}, {0xDF61, B("AB")}, {0xDF62, {0x02, 0x03}}}));
    EXPECT_EQ(m_outcomes.Taken()[0].record.additionalDataCount, 3);

    // Without flag bit 1 the parts reach nobody, and the list of the last payment is gone.
    JunomatFrame second = Final("00");
    second.fields[2].value = {0x02};  // STAN 2: another payment's final
    m_terminal.AnswerWith(1, 1, {JunomatFrame{1, 54, "1", {{0xDF60, {0x09}}}}, second});
    ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8000, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(2));
    EXPECT_TRUE(m_outcomes.Taken()[1].data.empty());
}

TEST_F(Payment, PosReportAnswersAndItsRecords) {
    Open();
    struct Case {
        const char* text;
        int result;
        int code;
    };
    std::size_t outcomes = 0;
    for (const Case& c : {Case{"0000", 0, 0}, Case{"00", 2, 0}, Case{"0012", 0, 12}}) {
        SCOPED_TRACE(c.text);
        JunomatFrame record = Final("");
        record.op = 56;
        record.fields[0].value = {0x71};
        // Each report ends in the same frame: its record comes between, so that it is no repeat.
        m_terminal.AnswerWith(1, 1, {JunomatFrame{1, 55, c.text, {}}, record, Final("00", {}, false)});
        std::int32_t code = -1;
        EXPECT_EQ(PayAppPosReportRequest(OnResult, 0, &code, 12), c.result);
        EXPECT_EQ(code, c.code);
        outcomes += 2;
        ASSERT_TRUE(m_outcomes.WaitFor(outcomes));
        const auto list = m_outcomes.Taken();
        EXPECT_EQ(list[outcomes - 2].status, JUNOMAT_STATUS_REPORT_DATA);
        EXPECT_EQ(list[outcomes - 2].record.transactionType, 71);
        EXPECT_EQ(list[outcomes - 1].status, 0);
        EXPECT_FALSE(list[outcomes - 1].hasRecord);
    }
    EXPECT_EQ(Requests(1, 1)[0].raw, sim::JunomatFramed(JunomatFrame{1, 1, "", {{0xDF01, {0x71}}, {0xDF05, {0x12}}}}));
    EXPECT_EQ(Lines("E3").size(), 0u);
}

TEST_F(Payment, AStartThatIsNotAcknowledgedLeavesNoCallbackBehind) {
    StartPty();
    ASSERT_EQ(Init(kSerial, kTid, 1), JUNOMAT_OK);
    m_terminal.SetFault(JunomatFault::kNoAck, 3);
    EXPECT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_TIMEOUT);
    EXPECT_EQ(Lines("E3").size(), 1u);
    EXPECT_EQ(Lines("E3").at(0).rfind("[E3] Błąd [PayAppStart]: ", 0), 0u);
    m_terminal.Send(JunomatFrame{1, 54, "1", {{0xDF60, {0x01}}}});
    m_terminal.Send(Question());
    m_terminal.Send(Final("00"));
    Drain(1);
    EXPECT_TRUE(m_outcomes.Taken().empty());
}

TEST_F(Payment, AFinalRightAfterTheAcknowledgementIsAlwaysDelivered) {
    StartUdp();
    ASSERT_EQ(Init(kUdp), JUNOMAT_OK);
    ASSERT_EQ(Synchronize(), JUNOMAT_OK);
    constexpr std::size_t kRounds = 25;
    for (std::size_t i = 0; i < kRounds; ++i) {
        m_terminal.SetFault(JunomatFault::kFrameAfterAck);
        JunomatFrame final = Final("00");
        final.fields[2].value = {static_cast<std::uint8_t>((i / 10) << 4 | i % 10)};  // a STAN a round
        m_terminal.AnswerWith(1, 1, {final});
        ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
        ASSERT_TRUE(m_outcomes.WaitFor(i + 1)) << "round " << i;
    }
}

TEST_F(Payment, AuthorisedPaymentsAreJournaledMaskedAndReportedBack) {
    Open();
    m_terminal.AnswerWith(1, 1, {Final("00"), Final("05")});  // the declined one is not journaled
    ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    Drain(1);
    EXPECT_EQ(Sqlite("SELECT * FROM pay_trx;"), "1|1234|123|A12345|-1|12345678|2026-12-15 10:20:30|411122******4556\n");

    // Rows another program wrote are read by position; the texts come back from Windows-1250.
    Sqlite(
        "INSERT INTO pay_trx VALUES (3, 4000000000, 7, CAST(X'B3' AS TEXT), 12, '00000001', "
        "'2026-12-15 10:20:31', '1234');");
    int32_t count = -1;
    PayAppResult* rows = nullptr;
    ASSERT_EQ(PayAppReport(At(2026, 12, 15, 10, 20, 30), At(2026, 12, 15, 10, 20, 31), &count, &rows), JUNOMAT_OK);
    ASSERT_EQ(count, 2);
    ASSERT_NE(rows, nullptr);
    PayAppResult expected{};
    expected.transactionType = 1;
    expected.amount = 1234;
    expected.stan = 123;
    std::memcpy(expected.authorisationCode, u"A12345", 14);
    expected.operatorCode = -1;
    std::memcpy(expected.terminalId, u"12345678", 18);
    expected.transactionTime = At(2026, 12, 15, 10, 20, 30);
    std::memcpy(expected.cardNumber, u"411122******4556", 34);
    EXPECT_EQ(std::memcmp(&rows[0], &expected, sizeof expected), 0);  // every unmapped field 0
    EXPECT_EQ(rows[1].amount, 4000000000u);
    EXPECT_EQ(W(rows[1].authorisationCode), u"ł");
    EXPECT_EQ(W(rows[1].cardNumber), u"1234");
    FreeReportData(rows);

    struct Edge {
        SYSTEMTIME from, to;
        bool rowsSet, countGiven;
        int result, count;
        const char* e3;
    };
    PayAppResult* notNull = reinterpret_cast<PayAppResult*>(&expected);
    const std::vector<Edge> edges = {
        {At(2026, 12, 15, 10, 20, 30), At(2026, 12, 15, 10, 20, 30), false, true, 4, -1,
         "Nieprawidłowa zależność pomiędzy przedziałami dat"},
        {At(2026, 12, 15, 10, 20, 29), At(2026, 12, 15, 10, 20, 30), false, true, 0, 1, nullptr},
        {At(2026, 12, 16, 0, 0, 0), At(2026, 12, 17, 0, 0, 0), false, true, 0, 0, nullptr},
        {At(2026, 12, 15, 0, 0, 0), At(2026, 12, 16, 0, 0, 0), true, true, 4, -1,
         "Wskaźnik do danych raportu nie jest ustawiony na NULL"},
        {At(2026, 12, 15, 0, 0, 0), At(2026, 12, 16, 0, 0, 0), false, false, 4, -1,
         "Nie przekazano wskaźnika na ilość pobranych rekordów"},
    };
    for (const Edge& e : edges) {
        count = -1;
        rows = e.rowsSet ? notNull : nullptr;
        EXPECT_EQ(PayAppReport(e.from, e.to, e.countGiven ? &count : nullptr, &rows), e.result);
        EXPECT_EQ(count, e.count);
        if (e.e3) {
            EXPECT_EQ(Lines("E3").back(), std::string("[E3] Błąd [GetReport]: ") + e.e3);
        }
        if (e.count == 0) {
            EXPECT_EQ(rows, nullptr);
        }
        if (e.count > 0) FreeReportData(rows);
    }
    EXPECT_EQ(PayAppReport(At(2026, 1, 1, 0, 0, 0), At(2026, 1, 2, 0, 0, 0), &count, nullptr),
              JUNOMAT_INVALID_ARGUMENT);
}

// Rows of every table written by the sqlite3 program, read back by the report exports by position.
TEST_F(Payment, EveryReportExportReadsItsTable) {
    Open();
    const std::string when = "'2026-12-15 08:00:00'";
    for (const std::string& insert : {
             "INSERT INTO ev_trx VALUES (4000000001, 2, 3, '00000004', " + when + ", 1);",
             "INSERT INTO pv_trx VALUES (11, 12, 13, 14, 15, 'RRN5', 16, '00000005', " + when + ", 2);",
             "INSERT INTO uta_trx VALUES (';1111', ';2222', 123456, " + when + ");",
             "INSERT INTO loy_trx VALUES (1, 21, 22, 23, '00000007', " + when + ", 24, 25, ';3333');",
             "INSERT INTO bb_trx VALUES (31, 32, 33, 34, 'RRN8', 35, '00000008', " + when + ", 3, 2);",
             "INSERT INTO cpn_trx VALUES (2, 41, 42, '00000009', " + when + ", 'RRN9', 43);",
             "INSERT INTO gift_trx VALUES (3, 51, 52, '00000010', " + when + ", 53, '5555', 'PARAGON');",
         })
        ASSERT_EQ(Sqlite(insert), "") << insert;
    const SYSTEMTIME from = At(2026, 12, 15, 8, 0, 0), to = At(2026, 12, 15, 8, 0, 1);
    int32_t count = 0;
    const auto time = [](const SYSTEMTIME& t) { return t.wYear * 10000 + t.wMonth * 100 + t.wDay + t.wHour; };
    {
        EvAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, EvAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::make_tuple(r->value, r->stan, r->operatorCode, W(r->terminalId), time(r->transactionTime),
                                  r->paymentMethod),
                  std::make_tuple(4000000001u, 2, 3, std::u16string(u"00000004"), 20261223, 1));
        FreeReportData(r);
    }
    {
        PvAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, PvAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::make_tuple(r->amount, r->commission, r->rebate, r->billCount, r->stan, W(r->rrn),
                                  r->operatorCode, W(r->terminalId), r->paymentMethod),
                  std::make_tuple(11u, 12u, 13u, 14, 15, std::u16string(u"RRN5"), 16, std::u16string(u"00000005"), 2));
        FreeReportData(r);
    }
    {
        UtaAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, UtaAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::make_tuple(W(r->firstTrack), W(r->secondTrack), r->mileage, time(r->transactionTime)),
                  std::make_tuple(std::u16string(u";1111"), std::u16string(u";2222"), 123456, 20261223));
        FreeReportData(r);
    }
    {
        LoyAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, LoyAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::make_tuple(r->transactionType, r->amount, r->stan, r->operatorCode, W(r->terminalId),
                                  r->pointsBefore, r->points, r->valueDF0E, W(r->secondTrack)),
                  std::make_tuple(1, 21u, 22, 23, std::u16string(u"00000007"), 24, 25, 0, std::u16string(u";3333")));
        FreeReportData(r);
    }
    {
        BBAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, BBAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::make_tuple(r->amount, r->commission, r->billCount, r->stan, W(r->rrn), r->operatorCode,
                                  W(r->terminalId), r->paymentMethod, r->productType),
                  std::make_tuple(31u, 32u, 33, 34, std::u16string(u"RRN8"), 35, std::u16string(u"00000008"), 3, 2));
        FreeReportData(r);
    }
    {
        CpnAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, CpnAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(
            std::make_tuple(r->transactionType, r->amount, r->operatorCode, W(r->terminalId), W(r->rrn), r->patternId),
            std::make_tuple(2, 41u, 42, std::u16string(u"00000009"), std::u16string(u"RRN9"), 43));
        FreeReportData(r);
    }
    {
        GiftAppResult* r = nullptr;
        ASSERT_EQ(BIND(m_lib, GiftAppReport)(from, to, &count, &r), JUNOMAT_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::make_tuple(r->transactionType, r->amount, r->operatorCode, W(r->terminalId), r->stan,
                                  W(r->cardNumber), W(r->receiptNumber), r->productDialog),
                  std::make_tuple(3, 51u, 52, std::u16string(u"00000010"), 53, std::u16string(u"5555"),
                                  std::u16string(u"PARAGON"), static_cast<GiftAppDialog*>(nullptr)));
        FreeReportData(r);
    }
    PayAppResult* none = nullptr;
    EXPECT_EQ(PayAppReport(from, to, &count, &none), JUNOMAT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Payment, AnInsertThatFailsIsLoggedAndTheHostStillHearsOfThePayment) {
    Open();
    ASSERT_EQ(Sqlite("DROP TABLE pay_trx;"), "");
    m_terminal.AnswerWith(1, 1, {Final("00")});
    ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    EXPECT_EQ(m_outcomes.Taken()[0].status, 0);
    const auto e4 = Lines("E4");
    ASSERT_EQ(e4.size(), 1u);
    EXPECT_NE(e4[0].find("SQL"), std::string::npos) << e4[0];
}

// A reader in another process (a report tool, a backup, the sqlite3 command) holds a read transaction
// across Initialization and across an authorised payment: both go through, the row is in pay_trx,
// and the reader's view stayed its own until it ended.
TEST_F(Payment, AReaderInAnotherProcessCostsNoPayment) {
    Open();
    Sale(0x01, 1);
    ASSERT_EQ(Close(), JUNOMAT_OK);
    SqliteProcess reader(Journal(),
                         "import sqlite3, sys\n"
                         "c = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True, isolation_level=None)\n"
                         "c.execute('BEGIN')\n"
                         "print(c.execute('SELECT count(*) FROM pay_trx').fetchone()[0], flush=True)\n"
                         "sys.stdin.read()\n"
                         "print(c.execute('SELECT count(*) FROM pay_trx').fetchone()[0], flush=True)\n");
    ASSERT_EQ(reader.Line(), "1");  // its read transaction is open
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    Sale(0x02, 2);
    EXPECT_EQ(Lines("E4"), std::vector<std::string>{});
    EXPECT_EQ(Sqlite("SELECT STAN FROM pay_trx ORDER BY rowid;"), "1\n2\n");
    EXPECT_EQ(reader.End(), "1");  // still in its own transaction
    EXPECT_EQ(Sqlite("PRAGMA journal_mode;"), "wal\n");
}

// A writer in another process holds the journal past the busy time-out (on the library's fast
// clock): the payment's insert fails, the result is kept, and it lands after the next payment's
// callback once the writer is done. The log names each try.
TEST_F(Payment, AJournalBusyPastTheTimeOutKeepsThePaymentForTheNextWrite) {
    Open();
    SqliteProcess writer(Journal(), kHoldWriteLock);
    ASSERT_EQ(writer.Line(), "held");
    Sale(0x01, 1);
    EXPECT_EQ(writer.End(), "done");
    EXPECT_EQ(Sqlite("SELECT count(*) FROM pay_trx;"), "0\n");
    Sale(0x02, 2);
    EXPECT_EQ(Sqlite("SELECT STAN FROM pay_trx ORDER BY rowid;"), "2\n1\n");
    EXPECT_EQ(Lines("E4"), (std::vector<std::string>{
                               "[E4] Nie zapisano transakcji w lokalnej bazie danych (pay_trx), zachowano ją do "
                               "ponownego zapisu: Nie zakończono wykonywania SQL",
                               "[E4] Zapisano zachowaną transakcję w lokalnej bazie danych (pay_trx)",
                           }));
}

// The journal's storage turns read-only under the library: every authorised result is kept, in
// order, and lands once the storage takes writes again, after the next journal write, at Close, or
// at the library's unload; the host heard of each at once, and the log names each try. A result the
// journal just refused tries none of the kept ones.
TEST_F(Payment, AJournalThatTurnsReadOnlyKeepsEveryAuthorisedResultUntilItLands) {
    RefusingStorage storage;
    Open();
    const std::string stans = "SELECT group_concat(STAN) FROM pay_trx;";
    storage.Refuse(true);
    Sale(0x01, 1);
    Sale(0x02, 2);
    EXPECT_EQ(Sqlite(stans), "\n");
    storage.Refuse(false);
    Sale(0x03, 3);  // the next write, then the kept ones
    EXPECT_EQ(Sqlite(stans), "3,1,2\n");

    storage.Refuse(true);
    Sale(0x04, 4);
    storage.Refuse(false);
    ASSERT_EQ(Close(), JUNOMAT_OK);  // at Close
    EXPECT_EQ(Sqlite(stans), "3,1,2,4\n");

    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    storage.Refuse(true);
    Sale(0x05, 5);
    ASSERT_EQ(Close(), JUNOMAT_OK);  // still refused at Close
    storage.Refuse(false);
    m_lib.Unload();  // at the unload
    EXPECT_EQ(Sqlite(stans), "3,1,2,4,5\n");

    const std::string kept =
        "[E4] Nie zapisano transakcji w lokalnej bazie danych (pay_trx), zachowano ją do ponownego zapisu: ";
    const std::string again =
        "[E4] Ponowny zapis zachowanej transakcji w lokalnej bazie danych (pay_trx) nie powiódł się: ";
    const std::string landed = "[E4] Zapisano zachowaną transakcję w lokalnej bazie danych (pay_trx)";
    const std::string why = "Nie zakończono wykonywania SQL";
    EXPECT_EQ(Lines("E4"), (std::vector<std::string>{kept + why, kept + why, landed, landed, kept + why, landed,
                                                     kept + why, again + why, landed}));
}

// A host process ends while its authorised sale is kept (another process holds the journal's write
// lock): it exits as a host does, without dlclose, with the library loaded to be unloaded or not to
// be, or it is killed in the sale's callback. The result was in the kept file (owner-only, the card
// number masked) before the callback; it lands at the unload when the lock is gone by then, else
// at the next Initialization, once in either case.
TEST_F(Payment, AKeptResultOutlivesEveryExitOfItsHostAndLandsOnce) {
    StartPty();
    struct Case {
        const char* mode;
        bool releasedBeforeExit;  // the lock is gone before the host exits
    };
    const std::vector<Case> cases = {
        {"exit", true}, {"nodelete", true}, {"exit", false}, {"nodelete", false}, {"kill", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        SCOPED_TRACE(std::string(c.mode) + (c.releasedBeforeExit ? ", released before the exit" : ", held"));
        UseFolder("case" + std::to_string(n));
        ChildProcess host({JUNOMAT_ENDING_HOST, JUNOMAT_FAST_SO, m_folder, c.mode});
        ASSERT_EQ(host.Line(), "ready");
        SqliteProcess writer(Journal(), kHoldWriteLock);
        ASSERT_EQ(writer.Line(), "held");
        JunomatFrame final = Final("00");
        final.fields[2].value = {static_cast<std::uint8_t>(n)};
        m_terminal.AnswerWith(1, 1, {final});
        ASSERT_TRUE(host.Write("sell\n"));
        const bool killed = std::string(c.mode) == "kill";
        if (!killed) {
            ASSERT_EQ(host.Line(), "closed");
        } else {
            host.End();
        }
        EXPECT_EQ(ModeOf(KeptFile()), 0600u);
        const std::string kept = Kept();
        EXPECT_NE(kept.find("411122******4556"), std::string::npos) << kept;
        EXPECT_EQ(kept.find("4111223333444556"), std::string::npos) << kept;
        EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1) << kept;

        if (c.releasedBeforeExit) {
            EXPECT_EQ(writer.End(), "done");
        }
        host.End();
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(host.Status()) && WTERMSIG(host.Status()) == SIGKILL);
        } else {
            EXPECT_TRUE(WIFEXITED(host.Status()) && WEXITSTATUS(host.Status()) == 0) << host.Status();
        }
        writer.End();
        const std::string row = std::to_string(n) + "|411122******4556\n";
        EXPECT_EQ(Sqlite("SELECT STAN, pan FROM pay_trx;"), c.releasedBeforeExit ? row : "");
        EXPECT_EQ(Kept(), c.releasedBeforeExit ? "-" : kept);

        ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
        EXPECT_EQ(Sqlite("SELECT STAN, pan FROM pay_trx;"), row);
        EXPECT_EQ(Kept(), "-");
        ASSERT_EQ(Close(), JUNOMAT_OK);
        // Landed at the host's unload or at this start, and nothing the unload wrote is garbage: its SQL
        // and texts are built from nothing that exit() destroyed before it.
        EXPECT_EQ(LastLine("E4"), "[E4] Zapisano zachowaną transakcję w lokalnej bazie danych (pay_trx)");
        for (const std::string& line : Lines("E4")) {
            EXPECT_EQ(line.find("syntax error"), std::string::npos) << line;
            EXPECT_EQ(line.find("no column"), std::string::npos) << line;
        }
    }
}

// A child the host forks without exec exits with exit(), the library still loaded in it: the session is
// the parent's, so the child's exit ends nothing of it (it stopped the parent's message thread through
// the quit event they share, and released the terminal). The parent's sale is called back, journaled,
// and its Close is the only release of the terminal in the log.
TEST_F(Payment, AForkedChildThatExitsLeavesTheParentsSessionAlone) {
    StartPty();
    ChildProcess host({JUNOMAT_ENDING_HOST, JUNOMAT_FAST_SO, m_folder, "fork-exit"});
    ASSERT_EQ(host.Line(), "ready");
    JunomatFrame final = Final("00");
    final.fields[2].value = {0x07};
    m_terminal.AnswerWith(1, 1, {final});
    ASSERT_TRUE(host.Write("sell\n"));
    EXPECT_EQ(host.Line(), "closed");
    host.End();
    EXPECT_TRUE(WIFEXITED(host.Status()) && WEXITSTATUS(host.Status()) == 0) << host.Status();
    EXPECT_EQ(Sqlite("SELECT STAN, pan FROM pay_trx;"), "7|411122******4556\n");
    EXPECT_EQ(Lines("I4"), std::vector<std::string>{"[I4] Uwalnianie obiektu terminala POS"});
}

// A crash between a kept row's insert and its removal from the kept file: the row, found by its id,
// is not written again, only taken off the file. Lines an older version wrote (no id) still land,
// unless their table has a row equal in every column, as that version decided. A line of the file
// that is no row stays as it is and is logged once; a file of nothing else is not read again until it
// changes, and a row added to it then lands.
TEST_F(Payment, AKeptRowAlreadyInItsTableIsNotWrittenAgain) {
    Open();
    {
        SqliteProcess writer(Journal(), kHoldWriteLock);
        ASSERT_EQ(writer.Line(), "held");
        Sale(0x01, 1);
        EXPECT_EQ(writer.End(), "done");
    }
    std::string kept = Kept();
    ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1) << kept;
    ASSERT_EQ(kept.rfind("k:", 0), 0u) << kept;
    ASSERT_EQ(Close(), JUNOMAT_OK);  // lands, and the file goes
    ASSERT_EQ(Kept(), "-");
    const auto writeKept = [&](const std::string& lines, int flags) { WriteFile(KeptFile(), lines, flags); };
    const std::string withoutId = kept.substr(kept.find('\t') + 1);
    const auto withStan = [&](const std::string& line, const char* stan) {
        std::string changed = line;
        const std::string from = "\tl:1234\ti:1\t";
        changed.replace(changed.find(from), from.size(), std::string("\tl:1234\ti:") + stan + "\t");
        return changed;
    };
    // As a crash after the insert's commit left the file, with an older version's lines after it: its
    // copy of the same row, and a row of its own.
    writeKept(kept + withoutId + "pay_trx\tnot a row\n" + withStan(withoutId, "9"), O_EXCL);
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    const std::string stans = "SELECT group_concat(STAN) FROM pay_trx;";
    EXPECT_EQ(Sqlite(stans), "1,9\n");
    EXPECT_EQ(Kept(), "pay_trx\tnot a row\n");
    Sale(0x02, 2);  // the pass after it leaves the line as it is, unlogged
    Sale(0x03, 3);  // and this one does not read it again
    EXPECT_EQ(Sqlite(stans), "1,9,2,3\n");
    EXPECT_EQ(Kept(), "pay_trx\tnot a row\n");
    // Changed in place (by hand, or a program of the staff's): read again.
    writeKept("pay_trx\tnot a row\nk:" + std::string(32, 'f') + "\t" + withStan(withoutId, "10"), O_TRUNC);
    Sale(0x04, 4);
    EXPECT_EQ(Sqlite(stans), "1,9,2,3,4,10\n");
    EXPECT_EQ(Kept(), "pay_trx\tnot a row\n");
    const auto e4 = Lines("E4");
    EXPECT_EQ(std::count(e4.begin(), e4.end(), "[E4] Pominięto nieprawidłowy wiersz 3 pliku zachowanych transakcji"),
              1);
    EXPECT_EQ(std::count(e4.begin(), e4.end(), "[E4] Zapisano zachowaną transakcję w lokalnej bazie danych (pay_trx)"),
              5);
}

// A kept file of many lines that are no row names the first five in the log and counts the rest in one
// line, once per process: it must not fill the day's log at every start. A row among them still lands.
TEST_F(Payment, ManyLinesThatAreNoRowAreCountedNotEachLogged) {
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += "pay_trx\tnot a row " + std::to_string(i) + "\n";
    lines += "k:" + std::string(32, 'e') +
             "\tpay_trx\ti:1\tl:100\ti:77\ts:A1\ti:-1\ts:12345678\td:2026-12-15 10:20:30\ts:411122******4556\n";
    lines += "pay_trx\tnot a row 1\n";  // the same line again: named once
    ASSERT_EQ(mkdir((m_folder + "/db").c_str(), 0700), 0);
    WriteFile(KeptFile(), lines);
    Open();
    Sale(0x01, 1);  // its pass finds the same lines: nothing more logged
    ASSERT_EQ(Close(), JUNOMAT_OK);
    EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM pay_trx;"), "77,1\n");
    std::vector<std::string> skipped;
    for (const std::string& line : Lines("E4"))
        if (line.rfind("[E4] Pominięto", 0) == 0) skipped.push_back(line);
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i)
        expected.push_back("[E4] Pominięto nieprawidłowy wiersz " + std::to_string(i) + " pliku zachowanych transakcji");
    expected.push_back("[E4] Pominięto kolejne nieprawidłowe wiersze pliku zachowanych transakcji (7)");
    EXPECT_EQ(skipped, expected);
    const std::string kept = Kept();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 13) << kept;
}

// Another process holds the storage folder's lock, so that the kept file takes nothing, and another
// the journal's write lock: the host hears of each sale all the same, while both locks are still held
// (every lock is waited for one busy time-out at most, on the library's fast clock). The result is held
// in memory and goes straight to the journal at the next journal write, or to the kept file at the
// next Initialization. A Close that leaves a result in memory only returns 8 and says so; an unload
// that loses one (it has no result to return) says so in the log. Never twice.
TEST_F(Payment, AResultNeitherTheJournalNorTheKeptFileTakesIsNeverLostSilently) {
    Open();
    const std::string stans = "SELECT group_concat(STAN) FROM pay_trx;";
    const std::string inMemory =
        "[E3] Błąd dezaktywacji [Close]: Transakcje (1) nie zostały zapisane ani w lokalnej bazie danych, ani w "
        "pliku zachowanych transakcji: są tylko w pamięci";
    {
        FlockProcess folder(m_folder + "/db");
        ASSERT_EQ(folder.Line(), "held");
        {
            SqliteProcess writer(Journal(), kHoldWriteLock);
            ASSERT_EQ(writer.Line(), "held");
            Sale(0x01, 1);  // called back with both locks held
            EXPECT_EQ(writer.End(), "done");
        }
        EXPECT_EQ(Kept(), "-");
        Sale(0x02, 2);  // the next write, then the one held
        EXPECT_EQ(Sqlite(stans), "2,1\n");
        {
            SqliteProcess writer(Journal(), kHoldWriteLock);
            ASSERT_EQ(writer.Line(), "held");
            Sale(0x03, 3);
            EXPECT_EQ(Close(), JUNOMAT_SYSTEM_ERROR);  // the session ends all the same
            EXPECT_EQ(LastLine("E3"), inMemory);
            EXPECT_EQ(writer.End(), "done");
        }
        EXPECT_EQ(folder.End(), "done");
    }
    // Filed and landed at the next start; a Close with nothing in memory is a success.
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    EXPECT_EQ(Sqlite(stans), "2,1,3\n");
    EXPECT_EQ(Kept(), "-");
    EXPECT_EQ(Close(), JUNOMAT_OK);

    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    {
        FlockProcess folder(m_folder + "/db");
        ASSERT_EQ(folder.Line(), "held");
        SqliteProcess writer(Journal(), kHoldWriteLock);
        ASSERT_EQ(writer.Line(), "held");
        Sale(0x04, 4);
        EXPECT_EQ(Close(), JUNOMAT_SYSTEM_ERROR);
        m_lib.Unload();  // both still held
        EXPECT_EQ(LastLine("E4"),
                  "[E4] Utracono transakcje (1): nie przyjęła ich ani lokalna baza danych, ani plik zachowanych "
                  "transakcji");
        EXPECT_EQ(writer.End(), "done");
        EXPECT_EQ(folder.End(), "done");
    }
    EXPECT_EQ(Sqlite(stans), "2,1,3\n");
    const auto e3 = Lines("E3");
    EXPECT_EQ(std::count(e3.begin(), e3.end(), inMemory), 2);
}

// A kept file the library may not use as it is does not stay in the way. Each case sets one up in a
// storage folder of its own, then a host process opens a session there (its first pass deals with the
// file), sells while another process holds the journal's write lock, and is killed in the sale's
// callback: the result is in a fresh owner-only kept file, and lands at the next start with the rows
// the refused file of ours held. What is not ours is moved aside within db/, untouched, for the staff;
// a stale temporary file goes.
TEST_F(Payment, ARefusedKeptFileIsMovedAsideAndResultsAreKeptInAFreshOne) {
    StartPty();
    const std::string oldRow =
        "k:0123456789abcdef0123456789abcdef\tpay_trx\ti:1\tl:500\ti:77\ts:A1\ti:-1\ts:12345678\td:2026-12-14 "
        "09:00:00\ts:411122******4556";
    struct Case {
        const char* name;
        std::function<void(const std::string& db)> setUp;
        std::string landedBefore;  // the STANs of the refused file's rows that land
        int aside;                 // entries moved aside
    };
    const auto file = [](const std::string& path, const std::string& bytes, mode_t mode) {
        WriteFile(path, bytes, O_EXCL, mode);
    };
    const std::vector<Case> cases = {
        {"ours, group-writable (umask 002)",
         [&](const std::string& db) { file(db + "/junomat.kept", oldRow + "\n", 0664); }, "77,", 0},
        {"ours, writable by all", [&](const std::string& db) { file(db + "/junomat.kept", oldRow + "\n", 0666); },
         "77,", 0},
        {"another user's",
         [&](const std::string& db) {
             file(db + "/junomat.kept", oldRow + "\n", 0600);
             ASSERT_EQ(chown((db + "/junomat.kept").c_str(), 4242, 4242), 0);
         },
         "", 1},
        {"a second link",
         [&](const std::string& db) {
             file(db + "/elsewhere", oldRow + "\n", 0600);
             ASSERT_EQ(link((db + "/elsewhere").c_str(), (db + "/junomat.kept").c_str()), 0);
         },
         "", 1},
        {"a symbolic link",
         [&](const std::string& db) {
             file(db + "/target", oldRow + "\n", 0600);
             ASSERT_EQ(symlink("target", (db + "/junomat.kept").c_str()), 0);
         },
         "", 1},
        {"a folder", [&](const std::string& db) { ASSERT_EQ(mkdir((db + "/junomat.kept").c_str(), 0700), 0); }, "",
         1},
        {"a folder at the temporary name",
         [&](const std::string& db) { ASSERT_EQ(mkdir((db + "/junomat.kept.tmp").c_str(), 0700), 0); }, "", 1},
        {"a stale temporary file", [&](const std::string& db) { file(db + "/junomat.kept.tmp", "half a li", 0600); },
         "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && geteuid() != 0) continue;  // only root gives files away
        UseFolder("refused" + std::to_string(n));
        const std::string db = m_folder + "/db";
        ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
        c.setUp(db);
        const auto entries = [&] {
            std::vector<std::string> names;
            DIR* dir = opendir(db.c_str());
            if (!dir) return names;
            while (dirent* e = readdir(dir))
                if (std::string(e->d_name).rfind("junomat.kept.refused-", 0) == 0) names.push_back(e->d_name);
            closedir(dir);
            return names;
        };

        ChildProcess host({JUNOMAT_ENDING_HOST, JUNOMAT_FAST_SO, m_folder, "kill"});
        ASSERT_EQ(host.Line(), "ready");
        {
            SqliteProcess writer(Journal(), kHoldWriteLock);
            ASSERT_EQ(writer.Line(), "held");
            JunomatFrame final = Final("00");
            final.fields[2].value = {0x05};
            m_terminal.AnswerWith(1, 1, {final});
            ASSERT_TRUE(host.Write("sell\n"));
            host.End();
            EXPECT_TRUE(WIFSIGNALED(host.Status()) && WTERMSIG(host.Status()) == SIGKILL);
            EXPECT_EQ(writer.End(), "done");
        }
        // The result, in a fresh file of the owner's alone.
        EXPECT_EQ(ModeOf(KeptFile()), 0600u);
        const std::string kept = Kept();
        EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1) << kept;
        EXPECT_NE(kept.find("\ti:5\t"), std::string::npos) << kept;
        struct stat st {};
        EXPECT_EQ(stat(KeptFile().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid());
        EXPECT_EQ(entries().size(), static_cast<std::size_t>(c.aside));
        EXPECT_EQ(ModeOf(db + "/junomat.kept.tmp"), 0u);  // gone, or moved aside

        ASSERT_EQ(m_init(m_folder16.c_str(), kSerial, kTid, OnPhase, 30, 1, 7), JUNOMAT_OK);
        EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM pay_trx;"), c.landedBefore + "5\n");
        EXPECT_EQ(Kept(), "-");
        ASSERT_EQ(Close(), JUNOMAT_OK);
        // What was moved aside is as it was, and named in the log; a link's target was never touched.
        for (const std::string& name : entries()) {
            EXPECT_TRUE(HasLine(m_folder, "[E4] " +
                                              std::string(std::string(c.name) == "a folder at the temporary name"
                                                              ? "Tymczasowy plik zachowanych transakcji nie jest "
                                                                "zwykłym plikiem"
                                                              : "Plik zachowanych transakcji nie jest zwykłym "
                                                                "plikiem użytkownika") +
                                              ": przeniesiono go do " + name + " i pozostawiono do sprawdzenia"))
                << name;
        }
        if (std::string(c.name) == "a symbolic link") {
            std::ifstream in(db + "/target");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), oldRow + "\n");
        }
    }
}

// A thousand kept rows (left by another process, or by this one before a crash) land in the one pass
// after the next sale's callback, in one transaction, and the sale after it is called back (when each
// row had a transaction and a search of its table, landing them held the next callback for seconds).
// What such a pass costs is measured in bench/junomat_kept_bench, not here.
TEST_F(Payment, AThousandKeptRowsLandWithoutHoldingUpTheNextCallback) {
    Open();
    Sale(0x01, 1);
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "k:%032x\t", i);
        lines += id + std::string("pay_trx\ti:1\tl:100\ti:") + std::to_string(1000 + i) +
                 "\ts:A1\ti:-1\ts:12345678\td:2026-12-15 10:20:30\ts:411122******4556\n";
    }
    WriteFile(KeptFile(), lines);
    // The pass runs on the message thread after the sale's callback and before the phase message the
    // sale is drained with: all of them are in when Sale returns.
    Sale(0x02, 2);
    EXPECT_EQ(Sqlite("SELECT count(*), count(DISTINCT STAN), min(STAN), max(STAN) FROM pay_trx WHERE STAN >= 1000;"),
              "1000|1000|1000|1999\n");
    EXPECT_EQ(Kept(), "-");
    Sale(0x03, 3);
    EXPECT_EQ(Sqlite("SELECT count(*) FROM pay_trx;"), "1003\n");
    EXPECT_EQ(Kept(), "-");
}

// Under another process's write lock, kept rows cost the host nothing: each sale waits one busy
// time-out for its own insert (on the library's fast clock) and tries none of the kept rows; Close
// and the unload each wait once and stop there; the rows stay kept for the next start, in their
// order.
TEST_F(Payment, KeptRowsNeverHoldUpTheHostWhileTheJournalIsLocked) {
    Open();
    SqliteProcess writer(Journal(), kHoldWriteLock);
    ASSERT_EQ(writer.Line(), "held");
    for (std::uint8_t stan = 1; stan <= 3; ++stan) {
        const auto start = std::chrono::steady_clock::now();
        Sale(stan, stan);
        // One fast busy time-out is a tenth of a second or so; three of them in a row would still pass
        // this, the log below counts the waits.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << int(stan);
    }
    const std::string kept =
        "[E4] Nie zapisano transakcji w lokalnej bazie danych (pay_trx), zachowano ją do ponownego zapisu: ";
    const std::string again =
        "[E4] Ponowny zapis zachowanej transakcji w lokalnej bazie danych (pay_trx) nie powiódł się: ";
    const std::string why = "Nie zakończono wykonywania SQL";
    EXPECT_EQ(Lines("E4"), (std::vector<std::string>{kept + why, kept + why, kept + why}));

    ASSERT_EQ(Close(), JUNOMAT_OK);
    m_lib.Unload();
    // The unload's open of the journal met the lock first: one wait, and no row tried after it.
    const std::string openFailed = "Błąd podczas tworzenia tablic w lokalnej bazie danych -> " + why;
    EXPECT_EQ(Lines("E4"),
              (std::vector<std::string>{kept + why, kept + why, kept + why, again + why, again + openFailed}));
    const std::string lines = Kept();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_EQ(writer.End(), "done");
    EXPECT_EQ(Sqlite("SELECT count(*) FROM pay_trx;"), "0\n");

    Library next(JUNOMAT_FAST_SO);
    ASSERT_EQ(BIND(next, Initialization)(m_folder16.c_str(), kSerial, kTid, nullptr, 30, 1, 7), JUNOMAT_OK);
    EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM pay_trx;"), "1,2,3\n");
    EXPECT_EQ(Kept(), "-");
    EXPECT_EQ(BIND(next, Close)(), JUNOMAT_OK);
}

// A card number the terminal writes with blanks, dashes, a filler or blanks around it reaches the host
// as it came, and is masked by its digits wherever it rests: in pay_trx, in the kept file while another
// process holds the journal, and in pay_trx once the kept rows land, also from a kept file whose lines
// hold the numbers in clear (as an older library, or a person, wrote them). A plain number beside them.
TEST_F(Payment, CardNumbersOfEveryShapeAreJournaledAndKeptMasked) {
    struct Shape {
        const char* sent;
        const char* masked;
    };
    const std::vector<Shape> shapes = {
        {"4496 6762 2158 6647", "4496 67** **** 6647"}, {"4496676221586647 ", "449667******6647 "},
        {" 4496676221586647", " 449667******6647"},     {"4496676221586647F", "449667******6647F"},
        {"4496-6762-2158-6647", "4496-67**-****-6647"}, {"4496676221586647", "449667******6647"},
    };
    Open();
    const auto sell = [&](const Shape& shape, std::uint8_t stan) {
        JunomatFrame final = Final("00");
        final.fields[2].value = {static_cast<std::uint8_t>(stan / 10 * 16 + stan % 10)};  // DF03, packed decimal
        final.fields[6].value = B(shape.sent);                                            // DF09
        m_terminal.AnswerWith(1, 1, {final});
        ASSERT_EQ(PayAppSell(OnResult, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
        ASSERT_TRUE(m_outcomes.WaitFor(stan));
        const Outcome o = m_outcomes.Taken().back();
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(W(o.record.cardNumber), dl::platform::Utf8ToUtf16(shape.sent));  // the host's record as sent
        Drain(1);
    };
    std::string rows;  // what pay_trx should hold, by STAN
    std::uint8_t stan = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.sent);
        sell(shape, ++stan);
        rows += std::to_string(stan) + "|" + shape.masked + "\n";
    }
    EXPECT_EQ(Sqlite("SELECT STAN, pan FROM pay_trx ORDER BY STAN;"), rows);

    std::vector<std::string> lines;
    {
        SqliteProcess writer(Journal(), kHoldWriteLock);
        ASSERT_EQ(writer.Line(), "held");
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(shape.sent);
            sell(shape, ++stan);
            rows += std::to_string(stan) + "|" + shape.masked + "\n";
        }
        const std::string kept = Kept();
        for (std::size_t from = 0, end; (end = kept.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(kept.substr(from, end - from));
        ASSERT_EQ(lines.size(), shapes.size()) << kept;
        // Every other line as it would be with the number in clear; the rest as the library wrote them.
        std::string file;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(shapes[i].sent);
            const std::string masked = std::string("s:") + shapes[i].masked;
            const std::size_t at = lines[i].find(masked);
            ASSERT_NE(at, std::string::npos) << lines[i];
            const std::size_t after = at + masked.size();
            EXPECT_TRUE(after == lines[i].size() || lines[i][after] == '\t') << lines[i];
            EXPECT_EQ(lines[i].find(shapes[i].sent), std::string::npos) << lines[i];
            if (i % 2 == 0) lines[i].replace(at + 2, std::strlen(shapes[i].masked), shapes[i].sent);
            file += lines[i] + "\n";
        }
        const int fd = open(KeptFile().c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
        close(fd);
        EXPECT_EQ(writer.End(), "done");
    }
    ASSERT_EQ(Close(), JUNOMAT_OK);  // the kept rows land
    EXPECT_EQ(Kept(), "-");
    EXPECT_EQ(Sqlite("SELECT STAN, pan FROM pay_trx ORDER BY STAN;"), rows);
    // Nothing on disk holds the number's middle digits, whatever parts them: not the journal (with its
    // write-ahead log), not the daily log, not a file left beside them.
    m_lib.Unload();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string digits;
        for (const char c : std::string(std::istreambuf_iterator<char>(in), {}))
            if (std::string_view(" -./", 4).find(c) == std::string_view::npos) digits += c;
        EXPECT_EQ(digits.find("622158"), std::string::npos) << entry.path();
    }
}

// Another process holds the lock of the day's log file (another program logging to it) as long as it
// likes: every result still reaches its callback and the journal (each line waits one busy time-out
// of the library's fast clock at most and is then given up, the lines after it do not wait), and once
// the lock is free the log is written again.
TEST_F(Payment, AnotherProcessHoldingTheLogFileLockHoldsUpNoResult) {
    Open();
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder + "/log")) file = entry.path();
    ASSERT_FALSE(file.empty());
    const auto finals = [&] {
        std::size_t n = 0;
        for (const std::string& l : LogLines(m_folder)) n += l.rfind("[<-] <STX>UP00151", 0) == 0;
        return n;
    };
    {
        FlockProcess holder(file);
        ASSERT_EQ(holder.Line(), "held");
        for (std::uint8_t stan = 1; stan <= 3; ++stan) Sale(stan, stan);
        EXPECT_EQ(finals(), 0u);
    }
    Sale(0x04, 4);
    EXPECT_EQ(finals(), 1u);
    EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM pay_trx;"), "1,2,3,4\n");
}

// What a callback of the table below was called with: whose it was (a number of its own), the bill
// flag (-1 for a plain result), the status, whether the record came zeroed, and its STAN where it has
// one (-1: none, or no record).
struct Called {
    int who = 0;
    int final = -1;
    int status = -1;
    bool zeroed = false;
    int stan = -1;
    bool operator==(const Called&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Called& c) {
    return out << "{" << c.who << ", " << c.final << ", " << c.status << ", " << (c.zeroed ? "zeroed" : "filled")
               << ", " << c.stan << "}";
}
CallbackLog<Called>* g_called = nullptr;

template <class Record>
Called CalledWith(int who, int final, int status, const void* result) {
    Called c{who, final, status};
    if (result) {
        Record r;
        std::memcpy(&r, result, sizeof r);
        const Record zero{};
        c.zeroed = std::memcmp(&r, &zero, sizeof r) == 0;
        if constexpr (requires { r.stan; }) c.stan = r.stan;
    }
    return c;
}
template <int Who, class Record>
void DL_STDCALL OnCalled(int32_t status, const void* result) {
    g_called->Add(CalledWith<Record>(Who, -1, status, result));
}
template <int Who, class Record>
void DL_STDCALL OnBillCalled(int32_t final, int32_t status, const void* result) {
    g_called->Add(CalledWith<Record>(Who, final, status, result));
}
// A sale's callback that holds the message-queue thread until the test lets it go (a host busy with
// its result) and then calls an export.
constexpr int kSlow = 9;
struct Latch {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    // The guard only ends a broken test's wait.
    bool Wait() {
        std::unique_lock lock(mutex);
        return opened.wait_for(lock, 10s, [&] { return open; });
    }
};
Latch* g_latch = nullptr;
std::function<void()>* g_whenAwake = nullptr;
void DL_STDCALL OnSlowSale(int32_t status, const void* result) {
    g_called->Add(CalledWith<PayAppResult>(kSlow, -1, status, result));
    g_latch->Wait();
    (*g_whenAwake)();
}

// A sale's callback that ends the session itself: what Close returned is a call of its own.
constexpr int kClosing = 8;
decltype(::Close)* g_close = nullptr;
void DL_STDCALL OnClosingSale(int32_t status, const void* result) {
    g_called->Add(CalledWith<PayAppResult>(kClosing, -1, status, result));
    g_called->Add({kClosing, -1, g_close()});
}

// Waits, blocked on the log folder's changes, until the log holds the line; false when it did not come
// within the guard.
bool WaitForLogLine(const std::string& folder, const std::string& line) {
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, (folder + "/log").c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE) < 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const auto guard = std::chrono::steady_clock::now() + 10s;
    bool found = false;
    while (!(found = HasLine(folder, line))) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(guard - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left));
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
    }
    ::close(fd);
    return found;
}

// A sale's final, authorised, with the STAN (packed decimal).
JunomatFrame SaleFinal(std::uint8_t stan) {
    JunomatFrame f = Final("00");
    f.fields[2].value = {stan};
    return f;
}
// An eVoucher final: 20.00, paid by method 1, with the STAN.
JunomatFrame EvFinal(const std::string& code, std::uint8_t stan) {
    return JunomatFrame{4,
                        51,
                        code,
                        {{0xDF02, {0x20, 0x00}},
                         {0xDF03, {stan}},
                         {0xDF08, {0x12, 0x34, 0x56, 0x78}},
                         {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}},
                         {0xDF29, {0x01}}}};
}

// Every final the terminal delivered reaches its operation's host once, or, when no operation waits for
// it, the journal and the log; a host always hears how its operation ended. Each case runs its own
// session in a storage folder of its own, then the callbacks it made, the STANs each table gained, the
// E4 lines of its log and every file of its folder are looked at. Operations follow each other as a
// host runs them, with nothing from the terminal between one's final and the next one's (no phase):
// finals equal in every byte are each their operation's own once the terminal took a request between
// them, whatever else came or did not; a final is a repeat only when sent again at once, before
// anything else, or when it carries the STAN of the last one in the same bytes. Beside the faults, the
// healthy cases the mends must leave alone: a plain sale, an eVoucher batch, two sales whose finals
// differ in a byte the journal does not keep. The library stays loaded from row to row and knows the
// last final with a STAN from session to session: no row sends the last STAN final of the row before
// it in the same bytes.
TEST_F(Payment, EveryDeliveredFinalReachesItsHostOnceOrTheJournal) {
    StartPty();
    const auto UtaAppTransaction = BIND(m_lib, UtaAppTransaction);
    const auto EvAppTransaction = BIND(m_lib, EvAppTransaction);
    const auto EvAppConfirmTransaction = BIND(m_lib, EvAppConfirmTransaction);
    const auto PvAppTransaction = BIND(m_lib, PvAppTransaction);
    const auto PvAppNewPaymentBarCode = BIND(m_lib, PvAppNewPaymentBarCode);
    const auto PvAppConfirmPayments = BIND(m_lib, PvAppConfirmPayments);
    const auto LoyAppFetchCardData = BIND(m_lib, LoyAppFetchCardData);
    const auto LoyAppAddPoints = BIND(m_lib, LoyAppAddPoints);
    const auto BBAppTransaction = BIND(m_lib, BBAppTransaction);
    const auto BBAppConfirmPayments = BIND(m_lib, BBAppConfirmPayments);
    const auto sell = [&](JunomatResultFn callback, std::vector<JunomatFrame> answers) {
        m_terminal.AnswerWith(1, 1, answers);
        ASSERT_EQ(PayAppSell(callback, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_OK);
    };
    const auto voucher = [&](std::vector<JunomatFrame> answers) {
        m_terminal.AnswerWith(4, 1, answers);
        ASSERT_EQ(EvAppTransaction(OnCalled<4, EvAppResult>, nullptr, 1, 0, -1), JUNOMAT_OK);
    };
    // A sale the terminal ends with these frames, the first one its final answer: the terminal missed
    // our acknowledgement of that answer and sends it again once the host ended the session and opened
    // the next one.
    const auto sendAgainAfterReopening = [&](std::vector<JunomatFrame> frames, const std::string& logLine) {
        sell(OnCalled<1, PayAppResult>, frames);
        ASSERT_TRUE(g_called->WaitFor(1));
        Sent();
        ASSERT_EQ(Close(), JUNOMAT_OK);
        ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
        m_terminal.Send(frames.front());
        EXPECT_TRUE(WaitForLogLine(m_folder, logLine));
    };
    // Sends frames from the terminal and waits until they went through the library.
    const auto send = [&](std::vector<JunomatFrame> frames) {
        for (const JunomatFrame& f : frames) m_terminal.Send(f);
        Drain(1);
    };
    const auto unclaimed = [](const std::string& final) {
        return "[E4] Odebrano komunikat końcowy, na który nie czeka żadna operacja: " + final;
    };
    const auto skipped = [](const std::string& final) {
        return "[E4] Pominięto powtórzony komunikat końcowy: " + final;
    };
    const std::string closedBefore = "[E4] Zamknięto sesję przed przekazaniem komunikatu końcowego: ";

    // A payment final whose card number is longer than its field (blanks in it), and a fleet final whose
    // second track is 41 characters: the outcome is not known.
    JunomatFrame longPan = SaleFinal(0x11);
    longPan.fields[6].value = B("4547  2803  8528  0847");
    std::string track = ";5413337362915015=2812101";
    track += std::string(40 - track.size(), '0') + "?";
    const JunomatFrame longTrack{2,
                                 51,
                                 "00",
                                 {{0xDF01, B("%B5413337362915015^FLOTA^2812?")},
                                  {0xDF02, B(track)},
                                  {0xDF03, B("123456")},
                                  {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}}}};
    // A Payvora bill and batch end with a payment method above 3.
    const JunomatFrame badBill{5,
                               53,
                               "00",
                               {{0xDF24, {0x10, 0x00}},
                                {0xDF25, {0x01}},
                                {0xDF27, {0x01}},
                                {0xDF29, {0x04}},
                                {0xDF08, {0x05}},
                                {0xDF23, B("RRN5")},
                                {0xDF03, {0x07}},
                                {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}}}};
    JunomatFrame badBatchEnd = badBill;
    badBatchEnd.op = 51;
    badBatchEnd.fields = {
        {0xDF30, {0x10, 0x00}}, {0xDF31, {0x01}},    {0xDF33, {0x01}}, {0xDF29, {0x04}},
        {0xDF08, {0x05}},       {0xDF23, B("RRN5")}, {0xDF03, {0x08}}, {0xDF07, badBill.fields[7].value}};
    JunomatFrame cardNumberCode = SaleFinal(0x61);
    cardNumberCode.text = "4547  2803  8528  0847";
    JunomatFrame otherCardName = SaleFinal(0x07);
    otherCardName.fields[7].value = B("Visa");  // DF55: not journaled
    // A decline as terminals send it: a response code, no STAN, no field.
    const JunomatFrame saleDecline{1, 51, "01", {}};
    // Two sales the terminal declines in equal bytes, whatever the host does between them.
    const auto twoDeclinedSales = [&](const std::function<void()>& between) {
        sell(OnCalled<1, PayAppResult>, {saleDecline});
        ASSERT_TRUE(g_called->WaitFor(1));
        between();
        sell(OnCalled<2, PayAppResult>, {saleDecline});
        ASSERT_TRUE(g_called->WaitFor(2));
    };
    const JunomatFrame fleetApproved{2,
                                     51,
                                     "00",
                                     {{0xDF01, B("%B4111111111111111^FLOTA^2812?")},
                                      {0xDF02, B(";4111111111111111=2812?")},
                                      {0xDF03, B("123456")},
                                      {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}}}};
    // One sale the terminal ends twice, with its final answer (51) and its other result (53).
    const auto endedTwice = [](Bytes stan) {
        JunomatFrame answer = SaleFinal(0x00);
        answer.fields[2].value = std::move(stan);
        JunomatFrame other = answer;
        other.op = 53;
        return std::make_pair(answer, other);
    };
    const auto sale777 = endedTwice({0x07, 0x77});
    const auto sale778 = endedTwice({0x07, 0x78});
    // The slow callback's latch and what it does when let go: both outlive every case, whatever fails.
    Latch latch;
    g_latch = &latch;
    std::function<void()> whenAwake = [&] {
        int32_t count = 0;
        PayAppResult* rows = nullptr;
        if (PayAppReport(At(2026, 1, 1), At(2027, 1, 1), &count, &rows) == JUNOMAT_OK) FreeReportData(rows);
        g_called->Add({kSlow, -1, -2});  // awake and through
    };
    g_whenAwake = &whenAwake;
    g_close = Close;
    // How a session ends right after a final was acknowledged and queued behind a slow callback. The
    // first sale's callback holds the message-queue thread until the session ended (the Close, or the
    // new Initialization, returned; the unload, which waits for that thread, took the second sale's
    // final over), and then calls an export. The session's end waits out its busy time-out on the
    // library's fast clock, handles the second final itself, journaled, and calls its host never: not
    // before the end (the thread is held), not after it.
    enum class Ending { kClose, kInitialization, kUnload };
    const auto endBehindSlowCallback = [&](Ending ending) {
        {
            std::lock_guard lock(latch.mutex);
            latch.open = false;
        }
        // Whatever fails below, the thread is let go, or the test's unload would wait for it.
        struct Opener {
            Latch& latch;
            ~Opener() { latch.Open(); }
        } opener{latch};
        const std::string takenOver = closedBefore + "aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 2";
        sell(OnSlowSale, {SaleFinal(0x01)});
        ASSERT_TRUE(g_called->WaitFor(1));  // the slow callback runs, and holds the thread
        sell(OnCalled<2, PayAppResult>, {SaleFinal(0x02)});
        Sent();  // the second sale's final is acknowledged, and waits behind the slow callback
        std::thread releaser;
        switch (ending) {
            case Ending::kClose: ASSERT_EQ(Close(), JUNOMAT_OK); break;
            case Ending::kInitialization: ASSERT_EQ(Init(kSerial), JUNOMAT_OK); break;
            case Ending::kUnload:
                // The unload joins the held thread: it is let go from here once the unload's Close took
                // the second final over.
                releaser = std::thread([&] {
                    EXPECT_TRUE(WaitForLogLine(m_folder, takenOver));
                    latch.Open();
                });
                m_lib.Unload();
                releaser.join();
                break;
        }
        // Journaled when the session ended, its host not told, and the log says why.
        EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM pay_trx;"), "1,2\n");
        EXPECT_TRUE(HasLine(m_folder, takenOver));
        latch.Open();
        ASSERT_TRUE(g_called->WaitFor(2));  // the slow callback is through
        if (ending == Ending::kClose) {
            ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
        }
        if (ending != Ending::kUnload) Drain(1);
        EXPECT_EQ(g_called->Taken(), (std::vector<Called>{{kSlow, -1, 0, false, 1}, {kSlow, -1, -2}}));
    };

    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<Called> calls;    // in order (the slow callback's cases look at theirs themselves)
        std::string journal;          // the STANs (uta_trx: the rows) of each table that gained some
        std::vector<std::string> e4;  // the log's E4 lines (one that a session ended first left out)
        std::string secret = {};      // digits of a card number no file may hold, separators left out
        int timeout = 30;
    };
    const std::vector<Case> cases = {
        {"a plain sale",
         [&] {
             sell(OnCalled<1, PayAppResult>, {SaleFinal(0x05)});
             Drain(1);
         },
         {{1, -1, 0, false, 5}},
         "pay_trx:5",
         {}},
        {"an eVoucher batch",
         [&] {
             voucher({EvFinal("50", 0x31)});
             Drain(4);
             voucher({EvFinal("50", 0x32)});
             EXPECT_EQ(Requests(4, 1).back().fields.at(0).value, Bytes{0x02});  // DF49: its second
             Drain(4);
             m_terminal.AnswerWith(4, 3, {EvFinal("00", 0x33)});
             ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
             Drain(4);
         },
         {{4, -1, 1, false, 31}, {4, -1, 1, false, 32}, {4, -1, 0, false, -1}},
         "ev_trx:31,32",
         {}},
        {"two sales whose values are equal",
         [&] {
             sell(OnCalled<1, PayAppResult>, {SaleFinal(0x07)});
             Drain(1);
             sell(OnCalled<1, PayAppResult>, {otherCardName});
             Drain(1);
         },
         {{1, -1, 0, false, 7}, {1, -1, 0, false, 7}},
         "pay_trx:7,7",
         {}},
        // A decline carries no field: two operations that end the same end in the same bytes.
        {"two fleet declines without fields, a phase of the second between them",
         [&] {
             m_terminal.AnswerWith(2, 1, {JunomatFrame{2, 51, "02", {}}});
             ASSERT_EQ(UtaAppTransaction(OnCalled<3, UtaAppResult>, 1, nullptr), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             m_terminal.AnswerWith(2, 1, {JunomatFrame{2, 52, "03", {}}, JunomatFrame{2, 51, "02", {}}});
             ASSERT_EQ(UtaAppTransaction(OnCalled<6, UtaAppResult>, 1, nullptr), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(2));
         },
         {{3, -1, JUNOMAT_STATUS_PIN_ERROR, true, -1}, {6, -1, JUNOMAT_STATUS_PIN_ERROR, true, -1}},
         "",
         {}},
        // Back to back, nothing from the terminal between the two finals: the second sale's request,
        // which the terminal took, parts them.
        {"two sales declined at once in equal bytes",
         [&] { twoDeclinedSales([] {}); },
         {{1, -1, JUNOMAT_STATUS_DECLINED_HOST}, {2, -1, JUNOMAT_STATUS_DECLINED_HOST}},
         "",
         {}},
        // Time passes between them (three attempts of the session's time-out on the library's clock) in a
        // start the terminal never took; the second sale's own request parts them all the same.
        {"two sales declined in equal bytes, a start the terminal never took between them",
         [&] {
             twoDeclinedSales([&] {
                 m_terminal.SetFault(JunomatFault::kNoAck, 3);
                 EXPECT_EQ(PayAppSell(OnCalled<3, PayAppResult>, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_TIMEOUT);
             });
         },
         {{1, -1, JUNOMAT_STATUS_DECLINED_HOST}, {2, -1, JUNOMAT_STATUS_DECLINED_HOST}},
         "",
         {},
         "",
         3},
        {"two sales declined in equal bytes, a connection test between them",
         [&] {
             twoDeclinedSales([&] {
                 JunomatWChar tid[9] = {};
                 EXPECT_EQ(ConnectionTest(1, tid), JUNOMAT_OK);
             });
         },
         {{1, -1, JUNOMAT_STATUS_DECLINED_HOST}, {2, -1, JUNOMAT_STATUS_DECLINED_HOST}},
         "",
         {}},
        {"two vouchers declined in equal bytes",
         [&] {
             voucher({JunomatFrame{4, 51, "01", {}}});
             ASSERT_TRUE(g_called->WaitFor(1));
             voucher({JunomatFrame{4, 51, "01", {}}});
             ASSERT_TRUE(g_called->WaitFor(2));
         },
         {{4, -1, JUNOMAT_STATUS_DECLINED_HOST, true, 0}, {4, -1, JUNOMAT_STATUS_DECLINED_HOST, true, 0}},
         "",
         {}},
        // Each bill is added by a request of its own.
        {"two bills of one batch refused in equal bytes",
         [&] {
             ASSERT_EQ(PvAppTransaction(OnBillCalled<5, PvAppResult>, 1, -1), JUNOMAT_OK);
             m_terminal.AnswerWith(5, 2, {JunomatFrame{5, 53, "01", {}}});
             ASSERT_EQ(PvAppNewPaymentBarCode(u"5901234123457"), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             ASSERT_EQ(PvAppNewPaymentBarCode(u"5901234123457"), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(2));
             m_terminal.AnswerWith(5, 3, {JunomatFrame{5, 51, "01", {}}});
             ASSERT_EQ(PvAppConfirmPayments(), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(3));
         },
         {{5, 0, JUNOMAT_STATUS_DECLINED_HOST, true, 0},
          {5, 0, JUNOMAT_STATUS_DECLINED_HOST, true, 0},
          {5, 1, JUNOMAT_STATUS_ABORTED, true, 0}},
         "",
         {}},
        // A fleet final carries no STAN: two cards of one fleet with one mileage in one second are two
        // transactions, two rows.
        {"two fleet transactions approved in equal bytes",
         [&] {
             m_terminal.AnswerWith(2, 1, {fleetApproved});
             ASSERT_EQ(UtaAppTransaction(OnCalled<3, UtaAppResult>, 1, nullptr), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             ASSERT_EQ(UtaAppTransaction(OnCalled<6, UtaAppResult>, 1, nullptr), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(2));
         },
         {{3, -1, 0}, {6, -1, 0}},
         "uta_trx:2",
         {}},
        // The card read's answer goes to its exchange: the points' equal answer, STAN and all, is the
        // points' own.
        {"a loyalty card read declined, then points declined in equal bytes",
         [&] {
             m_terminal.AnswerWith(7, 1, {JunomatFrame{7, 51, "01", {{0xDF03, {0x05}}}}});
             LoyCardData card{};
             int32_t status = -1;
             ASSERT_EQ(LoyAppFetchCardData(&card, &status, -1, 5), JUNOMAT_OK);
             EXPECT_NE(status, JUNOMAT_STATUS_AUTHORISED);
             ASSERT_EQ(LoyAppAddPoints(OnCalled<7, LoyAppResult>, 1000, nullptr, 0, 0, -1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
         },
         {{7, -1, JUNOMAT_STATUS_DECLINED_HOST, true, 0}},
         "",
         {}},
        // A batch that stays open ("08") answers with the batch's STAN and time each time it is
        // confirmed: every confirmation hears its answer, and the batch's end, its STAN the same, is
        // journaled.
        {"a Solvina batch that stays open answered twice in equal bytes, then its end",
         [&] {
             ASSERT_EQ(BBAppTransaction(OnBillCalled<8, BBAppResult>, 0, -1), JUNOMAT_OK);
             m_terminal.AnswerWith(8, 3, {BBFinal("08")});
             ASSERT_EQ(BBAppConfirmPayments(1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             ASSERT_EQ(BBAppConfirmPayments(1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(2));
             m_terminal.AnswerWith(8, 3, {BBFinal("00")});
             ASSERT_EQ(BBAppConfirmPayments(1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(3));
         },
         {{8, 1, 23, true, 0}, {8, 1, 23, true, 0}, {8, 1, 0, false, 9}},
         "bb_trx:9",
         {}},
        // Each bill's answer carries its batch's STAN, RRN and time: two bills of one amount are two.
        {"two bills of one batch paid in equal bytes, then the batch's end",
         [&] {
             ASSERT_EQ(PvAppTransaction(OnBillCalled<5, PvAppResult>, 1, -1), JUNOMAT_OK);
             m_terminal.AnswerWith(5, 2, {PvBill("00", {0x10, 0x00})});
             ASSERT_EQ(PvAppNewPaymentBarCode(u"5901234123457"), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             ASSERT_EQ(PvAppNewPaymentBarCode(u"5901234123457"), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(2));
             m_terminal.AnswerWith(5, 3, {WithStan(PvFinal("00"), {0x07})});
             ASSERT_EQ(PvAppConfirmPayments(), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(3));
         },
         {{5, 0, 0, false, 7}, {5, 0, 0, false, 7}, {5, 1, 0, false, 7}},
         "pv_trx:7",
         {}},
        // A decline with a STAN is no result the journal counts: the next one equal to it is news.
        {"two loyalty points declined in equal bytes with a STAN",
         [&] {
             m_terminal.AnswerWith(7, 1, {LoyFinal("01", 1)});
             ASSERT_EQ(LoyAppAddPoints(OnCalled<7, LoyAppResult>, 1000, nullptr, 0, 0, -1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             ASSERT_EQ(LoyAppAddPoints(OnCalled<7, LoyAppResult>, 1000, nullptr, 0, 0, -1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(2));
         },
         {{7, -1, JUNOMAT_STATUS_DECLINED_HOST, true, 0}, {7, -1, JUNOMAT_STATUS_DECLINED_HOST, true, 0}},
         "",
         {}},
        // The terminal missed the acknowledgement of the points' final and sends it again before it takes
        // the card read's request: that copy is no answer of the card read, which waits for its own.
        {"loyalty points' final sent again as a card read starts",
         [&] {
             m_terminal.AnswerWith(7, 1, {LoyFinal("00", 1)});
             ASSERT_EQ(LoyAppAddPoints(OnCalled<7, LoyAppResult>, 1000, nullptr, 0, 0, -1), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(1));
             Sent();
             m_terminal.SetFault(JunomatFault::kAgainBeforeAck);
             JunomatFrame read = WithStan(LoyFinal("00", 5), {0x18});
             read.fields.push_back({0xDF14, {0x20, 0x27, 0x06, 0x30}});
             read.fields.push_back({0xDF15, {0x03}});
             m_terminal.AnswerWith(7, 1, {read});
             LoyCardData card{};
             int32_t status = -1;
             ASSERT_EQ(LoyAppFetchCardData(&card, &status, -1, 5), JUNOMAT_OK);
             EXPECT_EQ(std::make_tuple(status, card.stan), std::make_tuple(JUNOMAT_STATUS_AUTHORISED, 18));
             Drain(7);
         },
         {{7, -1, 0, false, 11}},
         "loy_trx:11",
         {skipped("aplikacja 7, operacja 51, kod odpowiedzi \"00\", STAN 11")}},
        // The same message with the other protocol character (and so another check byte).
        {"a sale's decline sent again at once with protocol character 1",
         [&] {
             sell(OnCalled<1, PayAppResult>, {saleDecline});
             ASSERT_TRUE(g_called->WaitFor(1));
             Sent();
             m_terminal.SetFault(JunomatFault::kProtocolOne);
             send({saleDecline});
         },
         {{1, -1, JUNOMAT_STATUS_DECLINED_HOST}},
         "",
         {skipped("aplikacja 1, operacja 51, kod odpowiedzi \"01\", bez numeru STAN")}},
        // The next voucher's request, which the terminal took, is all that came between them.
        {"an eVoucher acceptance sent again after the next voucher started",
         [&] {
             voucher({EvFinal("50", 0x19)});
             ASSERT_TRUE(g_called->WaitFor(1));
             voucher({EvFinal("50", 0x19), EvFinal("50", 0x20)});
             EXPECT_EQ(Requests(4, 1).back().fields.at(0).value, Bytes{0x02});  // DF49: its second
             ASSERT_TRUE(g_called->WaitFor(2));
             m_terminal.AnswerWith(4, 3, {EvFinal("00", 0x21)});
             ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
             ASSERT_TRUE(g_called->WaitFor(3));
         },
         {{4, -1, 1, false, 19}, {4, -1, 1, false, 20}, {4, -1, 0, false, -1}},
         "ev_trx:19,20",
         {skipped("aplikacja 4, operacja 51, kod odpowiedzi \"50\", STAN 19")}},
        // The terminal missed the acknowledgement of an approved sale's final and sends it again once the
        // host ended that session and opened the next one: the result is in the journal already.
        {"a sale's final sent again after Close and Initialization",
         [&] {
             sendAgainAfterReopening({SaleFinal(0x23)},
                                     skipped("aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 23"));
         },
         {{1, -1, 0, false, 23}},
         "pay_trx:23",
         {skipped("aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 23")}},
        // The sale's other result after its final answer leaves that answer the one a copy is known by.
        {"a sale's final and its other result, the final sent again after Close and Initialization",
         [&] {
             sendAgainAfterReopening({sale778.first, sale778.second},
                                     skipped("aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 778"));
         },
         {{1, -1, 0, false, 778}},
         "pay_trx:778",
         {unclaimed("aplikacja 1, operacja 53, kod odpowiedzi \"00\", STAN 778"),
          skipped("aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 778")}},
        // No export waits for a payment's other result: named in the log, and the sale journaled once,
        // by its final answer.
        {"a sale's other result, then its final answer",
         [&] {
             sell(OnCalled<1, PayAppResult>, {sale777.second, sale777.first});
             ASSERT_TRUE(g_called->WaitFor(1));
         },
         {{1, -1, 0, false, 777}},
         "pay_trx:777",
         {unclaimed("aplikacja 1, operacja 53, kod odpowiedzi \"00\", STAN 777")}},
        // The true repeat: the terminal sends the decline again at once, before anything else.
        {"a sale's decline sent again at once",
         [&] {
             sell(OnCalled<1, PayAppResult>, {saleDecline, saleDecline});
             ASSERT_TRUE(g_called->WaitFor(1));
             Sent();
         },
         {{1, -1, JUNOMAT_STATUS_DECLINED_HOST}},
         "",
         {skipped("aplikacja 1, operacja 51, kod odpowiedzi \"01\", bez numeru STAN")}},
        {"a payment final whose card number does not fit",
         [&] {
             sell(OnCalled<1, PayAppResult>, {longPan});
             Drain(1);
         },
         {{1, -1, JUNOMAT_STATUS_TIMEOUT, true, 0}},
         "",
         {"[E4] Zbyt długi ciąg pola PAN"},
         "038528"},
        {"a fleet final whose second track does not fit",
         [&] {
             m_terminal.AnswerWith(2, 1, {longTrack});
             ASSERT_EQ(UtaAppTransaction(OnCalled<3, UtaAppResult>, 1, nullptr), JUNOMAT_OK);
             Drain(2);
         },
         {{3, -1, JUNOMAT_STATUS_TIMEOUT, true, -1}},
         "",
         {"[E4] Zakończenie transakcji flotowej: Zbyt długie pole second_track"},
         "736291"},
        {"a bill and its batch's end that cannot be read",
         [&] {
             ASSERT_EQ(PvAppTransaction(OnBillCalled<5, PvAppResult>, 1, -1), JUNOMAT_OK);
             m_terminal.AnswerWith(5, 2, {badBill});
             ASSERT_EQ(PvAppNewPaymentBarCode(u"5901234123457"), JUNOMAT_OK);
             Drain(5);
             m_terminal.AnswerWith(5, 3, {badBatchEnd});
             ASSERT_EQ(PvAppConfirmPayments(), JUNOMAT_OK);
             Drain(5);
         },
         {{5, 0, JUNOMAT_STATUS_TIMEOUT, true, 0}, {5, 1, JUNOMAT_STATUS_TIMEOUT, true, 0}},
         "",
         {"[E4] Nieprawidłowy sposób płatności", "[E4] Nieprawidłowy sposób płatności"}},
        {"an authorised final after a start that returned 1 (its acknowledgements lost)",
         [&] {
             m_terminal.SetFault(JunomatFault::kNoAck, 3);
             EXPECT_EQ(PayAppSell(OnCalled<1, PayAppResult>, 1234, 0, nullptr, 0x8002, -1), JUNOMAT_TIMEOUT);
             send({SaleFinal(0x41)});
         },
         {},
         "pay_trx:41",
         {unclaimed("aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 41")},
         "",
         1},
        {"the second of two sales' finals",
         [&] {
             sell(OnCalled<1, PayAppResult>, {});
             sell(OnCalled<2, PayAppResult>, {});  // takes the first one's registration, as ever
             send({SaleFinal(0x01), SaleFinal(0x02)});
         },
         {{2, -1, 0, false, 1}},
         "pay_trx:1,2",
         {unclaimed("aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 2")}},
        // A response code is two characters: of a text that is not one the line names the start only.
        {"a final nobody waits for whose response code is a card number",
         [&] { send({cardNumberCode}); },
         {},
         "",
         {unclaimed("aplikacja 1, operacja 51, kod odpowiedzi \"4547\u2026\", STAN 61"),
          "[E4] Nieprawidłowy status zakończenia transakcji płatniczej"}},
        // The terminal missed the acknowledgement of the first sale's final and sends it again after the
        // second sale's request, then the second sale's final.
        {"a sale's final repeated after the next sale started",
         [&] {
             sell(OnCalled<1, PayAppResult>, {SaleFinal(0x21)});
             ASSERT_TRUE(g_called->WaitFor(1));
             sell(OnCalled<2, PayAppResult>, {});
             for (const JunomatFrame& f : {SaleFinal(0x21), SaleFinal(0x22)}) m_terminal.Send(f);
             ASSERT_TRUE(g_called->WaitFor(2));
         },
         {{1, -1, 0, false, 21}, {2, -1, 0, false, 22}},
         "pay_trx:21,22",
         {"[E4] Pominięto powtórzony komunikat końcowy: aplikacja 1, operacja 51, kod odpowiedzi \"00\", STAN 21"}},
        {"an eVoucher acceptance repeated",
         [&] {
             voucher({EvFinal("50", 0x51), EvFinal("50", 0x51)});
             Drain(4);
             voucher({EvFinal("50", 0x52)});
             EXPECT_EQ(Requests(4, 1).back().fields.at(0).value, Bytes{0x02});  // DF49: its second, once
             Drain(4);
             m_terminal.AnswerWith(4, 3, {EvFinal("00", 0x53)});
             ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
             Drain(4);
         },
         {{4, -1, 1, false, 51}, {4, -1, 1, false, 52}, {4, -1, 0, false, -1}},
         "ev_trx:51,52",
         {"[E4] Pominięto powtórzony komunikat końcowy: aplikacja 4, operacja 51, kod odpowiedzi \"50\", STAN 51"}},
        // The callback's own Close waits for no callback (its own is one) and ends the session; the next
        // session's results reach their hosts.
        {"Close in the sale's callback",
         [&] {
             sell(OnClosingSale, {SaleFinal(0x31)});
             ASSERT_TRUE(g_called->WaitFor(2));
             ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
             sell(OnCalled<1, PayAppResult>, {SaleFinal(0x32)});
             Drain(1);
         },
         {{kClosing, -1, 0, false, 31}, {kClosing, -1, JUNOMAT_OK}, {1, -1, 0, false, 32}},
         "pay_trx:31,32",
         {}},
        {"Close right after a final queued behind a slow callback",
         [&] { endBehindSlowCallback(Ending::kClose); },
         {},
         "pay_trx:1,2",
         {}},
        {"a new Initialization right after a final queued behind a slow callback",
         [&] { endBehindSlowCallback(Ending::kInitialization); },
         {},
         "pay_trx:1,2",
         {}},
        // Last: it unloads the test's library.
        {"the unload right after a final queued behind a slow callback",
         [&] { endBehindSlowCallback(Ending::kUnload); },
         {},
         "pay_trx:1,2",
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFolder("final" + std::to_string(++n));
        CallbackLog<Called> called;
        g_called = &called;
        ASSERT_EQ(Init(kSerial, kTid, c.timeout), JUNOMAT_OK);
        c.run();
        if (m_lib.Loaded()) {
            ASSERT_EQ(Close(), JUNOMAT_OK);
        }
        const std::vector<Called> calls = called.Taken();
        // The cases of the slow callback look at their calls themselves.
        if (std::none_of(calls.begin(), calls.end(), [](const Called& call) { return call.who == kSlow; })) {
            EXPECT_EQ(calls, c.calls);
        }
        std::string journal;
        for (const char* table : {"pay_trx", "ev_trx", "pv_trx", "bb_trx", "loy_trx"}) {
            std::string stans = Sqlite(std::string("SELECT group_concat(STAN) FROM ") + table + ";");
            stans.pop_back();
            if (!stans.empty()) journal += (journal.empty() ? "" : " ") + std::string(table) + ":" + stans;
        }
        const std::string fleet = Sqlite("SELECT count(*) FROM uta_trx;");
        if (fleet != "0\n")
            journal += (journal.empty() ? "uta_trx:" : " uta_trx:") + fleet.substr(0, fleet.size() - 1);
        EXPECT_EQ(journal, c.journal);
        std::vector<std::string> e4;
        for (const std::string& line : Lines("E4"))
            if (line.rfind(closedBefore, 0) != 0) e4.push_back(line);
        EXPECT_EQ(e4, c.e4);
        if (!c.secret.empty()) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::string digits;
                for (const char ch : std::string(std::istreambuf_iterator<char>(in), {}))
                    if (std::string_view(" -./", 4).find(ch) == std::string_view::npos) digits += ch;
                EXPECT_EQ(digits.find(c.secret), std::string::npos) << entry.path();
            }
        }
        g_called = nullptr;
    }
    g_latch = nullptr;
    g_whenAwake = nullptr;
    g_close = nullptr;
}

}  // namespace
