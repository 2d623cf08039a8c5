// The eVoucher and fleet-card applications of libjunomat as a host drives them: the requests byte for
// byte, a batch of vouchers accepted one by one and then confirmed or cancelled, the journal rows the
// authorised results leave, the cryptographic pass-through (kept out of the packet dump), and the
// fleet-card results.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "junomat_host.h"
#include "other_process.h"

namespace {

// What a result callback was called with; the record copied as the application's record.
template <class Record>
struct Results : CallbackLog<std::tuple<int, bool, Record>> {
    void Add(int32_t status, const void* result) {
        Record r{};
        if (result) std::memcpy(&r, result, sizeof r);
        CallbackLog<std::tuple<int, bool, Record>>::Add({status, result != nullptr, r});
    }
};
// One call of a numbered voucher callback: its number, the status, whether a record came, its STAN.
using VoucherCall = std::tuple<int, int, bool, int>;
using VoucherCalls = CallbackLog<VoucherCall>;
Results<EvAppResult>* g_vouchers = nullptr;
Results<UtaAppResult>* g_fleet = nullptr;

void DL_STDCALL OnVoucher(int32_t status, const void* result) { g_vouchers->Add(status, result); }
void DL_STDCALL OnFleet(int32_t status, const void* result) { g_fleet->Add(status, result); }

// A final voucher message: value 20.00 with the STAN, paid by method 1.
JunomatFrame Voucher(const std::string& code, std::uint8_t stan) {
    return JunomatFrame{4,
                        51,
                        code,
                        {{0xDF02, {0x20, 0x00}},
                         {0xDF03, {stan}},
                         {0xDF08, {0x12, 0x34, 0x56, 0x78}},
                         {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}},
                         {0xDF29, {0x01}},
                         {0xDF2A, B("1234-5678")},
                         {0xDF2B, B("Operator")}}};
}

JunomatFrame Fleet(const std::string& code) {
    JunomatFrame f{2, 51, code, {}};
    if (code == "00")
        f.fields = {{0xDF01, B("%B4111111111111111^FLOTA^2812?")},
                    {0xDF02, B(";4111111111111111=2812?")},
                    {0xDF03, B("123456")},
                    {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}}};
    return f;
}

class Apps : public JunomatSession {
protected:
    void SetUp() override {
        JunomatSession::SetUp();
        g_vouchers = &m_vouchers;
        g_fleet = &m_fleet;
        StartPty();
        ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    }
    void TearDown() override {
        JunomatSession::TearDown();
        g_vouchers = nullptr;
        g_fleet = nullptr;
    }

    Results<EvAppResult> m_vouchers;
    Results<UtaAppResult> m_fleet;
    decltype(::EvAppTransaction)* EvAppTransaction = BIND(m_lib, EvAppTransaction);
    decltype(::EvAppConfirmTransaction)* EvAppConfirmTransaction = BIND(m_lib, EvAppConfirmTransaction);
    decltype(::EvAppCancelTransaction)* EvAppCancelTransaction = BIND(m_lib, EvAppCancelTransaction);
    decltype(::EvAppSetSessionKey)* EvAppSetSessionKey = BIND(m_lib, EvAppSetSessionKey);
    decltype(::EvAppDecryptCoupon)* EvAppDecryptCoupon = BIND(m_lib, EvAppDecryptCoupon);
    decltype(::UtaAppTransaction)* UtaAppTransaction = BIND(m_lib, UtaAppTransaction);
};

TEST_F(Apps, VoucherRequestsAndTheirRefusals) {
    struct Case {
        const char16_t* barCode;
        int32_t mode;
        uint32_t flags;
        int32_t operatorCode;
        const char* text;  // the frame text, or the refusal
    };
    const std::u16string code51(51, u'7');
    const std::vector<Case> cases = {
        {u"590123", 1, 0x0008, 12, "09"},
        {nullptr, 2, 0x0004, -1, "06"},
        {u"", 0x10A, 0x8000, -1, "0A"},  // the low byte of the mode
        {nullptr, 3, 0x000C, -1, "Niedozwolona kombinacja flag"},
        {nullptr, 3, 0x0001, -1, "Użyto nieobsługiwanej flagi"},
        {nullptr, 8, 0x0008, -1, "08"},
        {nullptr, 0x110, 0, -1, "Niepoprawny tryb transakcji"},  // 16 is no one digit
        {nullptr, 12, 0x0004, -1, "0C"},
        {nullptr, 0x13, 0x0004, -1, "Niepoprawny tryb transakcji"},
        {code51.c_str(), 1, 0, -1, "Zbyt długi ciąg barcode"},
        {nullptr, 1, 0, 10000, "Niepoprawny kod operatora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t before = Requests(4, 1, false).size();
        const int result = EvAppTransaction(OnVoucher, c.barCode, c.mode, c.flags, c.operatorCode);
        if (std::strlen(c.text) != 2) {
            EXPECT_EQ(result, JUNOMAT_INVALID_ARGUMENT);
            EXPECT_EQ(LastLine("E3"), std::string("[E3] Błąd [EvAppTransaction]: ") + c.text);
            EXPECT_EQ(Requests(4, 1, false).size(), before);
            continue;
        }
        ASSERT_EQ(result, JUNOMAT_OK);
        std::vector<sim::JunomatField> fields = {{0xDF49, {0x01}}};
        if (c.barCode && *c.barCode) fields.push_back({0xDF28, B("590123")});
        if (c.operatorCode != -1) fields.push_back({0xDF05, {0x12}});
        ASSERT_EQ(Requests(4, 1, false).size(), before + 1);
        EXPECT_EQ(Requests(4, 1, false).back().raw, sim::JunomatFramed(JunomatFrame{4, 1, c.text, fields}));
    }
    EXPECT_EQ(EvAppTransaction(nullptr, nullptr, 1, 0, -1), JUNOMAT_INVALID_ARGUMENT);
}

TEST_F(Apps, TwoVouchersConfirmedAndFinishedAreJournaledTogether) {
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x11)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x12)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    EXPECT_EQ(Requests(4, 1, false)[1].fields.at(0).value, Bytes{0x02});  // DF49: the second result

    m_terminal.AnswerWith(4, 3, {Voucher("00", 0x13)});
    ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(3));
    EXPECT_EQ(Requests(4, 3, false).at(0).raw, sim::JunomatFramed(JunomatFrame{4, 3, "", {}}));
    const auto results = m_vouchers.Taken();
    EXPECT_EQ(std::get<0>(results[0]), JUNOMAT_STATUS_ACCEPTED);
    EXPECT_TRUE(std::get<1>(results[0]));
    EXPECT_EQ(std::get<2>(results[0]).stan, 11);
    EXPECT_EQ(std::get<2>(results[0]).value, 2000u);
    EXPECT_EQ(std::u16string(std::get<2>(results[0]).topUpCode), u"1234-5678");
    EXPECT_EQ(std::get<2>(results[1]).stan, 12);
    EXPECT_EQ(std::get<0>(results[2]), 0);
    EXPECT_FALSE(std::get<1>(results[2]));
    Drain(4);
    // The stored results, not the final one; the top-up code stays out of the journal.
    EXPECT_EQ(Sqlite("SELECT * FROM ev_trx;"),
              "2000|11|-1|12345678|2026-12-15 10:20:30|1\n2000|12|-1|12345678|2026-12-15 10:20:30|1\n");

    // The batch is over: the next voucher is number 1 again and confirming has nothing to confirm.
    EXPECT_EQ(EvAppConfirmTransaction(), JUNOMAT_INTERNAL_ERROR);
    m_terminal.AnswerWith(4, 1, {});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    EXPECT_EQ(Requests(4, 1, false).back().fields.at(0).value, Bytes{0x01});
}

// A confirmed batch whose final comes while another process holds the journal's write lock: the
// host is told at once, every voucher of the batch is kept (the journal is asked once for the
// message, not once a voucher), and each lands once when the lock is gone.
TEST_F(Apps, AConfirmedBatchUnderAnotherWritersLockIsKeptWholeAndLandsOnce) {
    for (std::uint8_t stan : {0x11, 0x12}) {
        m_terminal.AnswerWith(4, 1, {Voucher("50", stan)});
        ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
        ASSERT_TRUE(m_vouchers.WaitFor(stan - 0x10));
    }
    {
        SqliteProcess writer(m_folder + "/db/junomat.db", kHoldWriteLock);
        ASSERT_EQ(writer.Line(), "held");
        m_terminal.AnswerWith(4, 3, {Voucher("00", 0x13)});
        ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
        ASSERT_TRUE(m_vouchers.WaitFor(3));
        EXPECT_EQ(std::get<0>(m_vouchers.Taken().back()), 0);
        Drain(4);
        EXPECT_EQ(writer.End(), "done");
    }
    const std::string refused =
        "[E4] Nie zapisano transakcji w lokalnej bazie danych (ev_trx), zachowano ją do ponownego zapisu: Nie "
        "zakończono wykonywania SQL";
    EXPECT_EQ(Lines("E4"), (std::vector<std::string>{refused, refused}));
    EXPECT_EQ(Sqlite("SELECT count(*) FROM ev_trx;"), "0\n");
    ASSERT_EQ(Close(), JUNOMAT_OK);
    EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM ev_trx;"), "11,12\n");
}

// Two fleet results equal in every column (a fleet row has no STAN: one card, one mileage, one second)
// kept under another writer's lock are two results, and land as two rows; the kept file written
// again as a crash between the rows' insert and their removal from it leaves it lands none of them a
// second time. Their frames are equal in every byte too, back to back with nothing but the second
// transaction's request between them: the terminal took that request, so that its final is no repeat.
TEST_F(Apps, TwoEqualFleetResultsKeptUnderALockLandAsTwoRowsAndOnlyOnce) {
    std::string kept;
    {
        SqliteProcess writer(m_folder + "/db/junomat.db", kHoldWriteLock);
        ASSERT_EQ(writer.Line(), "held");
        for (std::size_t n = 1; n <= 2; ++n) {
            m_terminal.AnswerWith(2, 1, {Fleet("00")});
            ASSERT_EQ(UtaAppTransaction(OnFleet, 1, nullptr), JUNOMAT_OK);
            ASSERT_TRUE(m_fleet.WaitFor(n));
            EXPECT_EQ(std::get<0>(m_fleet.Taken().back()), 0);
        }
        Drain(2);
        std::ifstream in(m_folder + "/db/junomat.kept", std::ios::binary);
        kept.assign(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(writer.End(), "done");
    }
    ASSERT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2) << kept;
    const std::string rows = "SELECT count(*), count(DISTINCT second_track || mileage || trx_datetime) FROM uta_trx;";
    EXPECT_EQ(Sqlite(rows), "0|0\n");
    ASSERT_EQ(Close(), JUNOMAT_OK);
    EXPECT_EQ(Sqlite(rows), "2|1\n");

    // The file as a crash after the commit left it.
    WriteFile(m_folder + "/db/junomat.kept", kept);
    ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    EXPECT_EQ(Sqlite(rows), "2|1\n");
    EXPECT_FALSE(std::ifstream(m_folder + "/db/junomat.kept").good());
}

TEST_F(Apps, OneVoucherFinishedAtOnce) {
    m_terminal.AnswerWith(4, 1, {Voucher("00", 0x21)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, u"590", 1, 0, 12), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    const auto results = m_vouchers.Taken();
    EXPECT_EQ(std::get<0>(results[0]), 0);
    EXPECT_TRUE(std::get<1>(results[0]));
    EXPECT_EQ(std::get<2>(results[0]).stan, 21);
    Drain(4);
    EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx;"), "21\n");
    // No pending transaction: confirm and cancel fail with 9 and send nothing.
    EXPECT_EQ(EvAppConfirmTransaction(), JUNOMAT_INTERNAL_ERROR);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [EvAppFinalizeTrx]: Nie można użyć motody w tym trybie transakcji");
    EXPECT_EQ(EvAppCancelTransaction(), JUNOMAT_INTERNAL_ERROR);
    EXPECT_TRUE(Requests(4, 3, false).empty());
    EXPECT_TRUE(Requests(4, 4, false).empty());
}

TEST_F(Apps, AnUnfinishedVoucherIsCancelledAndNothingIsJournaled) {
    m_terminal.AnswerWith(4, 1, {Voucher("04", 0x31)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    EXPECT_EQ(std::get<0>(m_vouchers.Taken()[0]), JUNOMAT_STATUS_DECLINED_UNFINISHED);
    EXPECT_EQ(std::get<2>(m_vouchers.Taken()[0]).stan, 31);

    m_terminal.AnswerWith(4, 4, {JunomatFrame{4, 51, "03", {}}});
    ASSERT_EQ(EvAppCancelTransaction(), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    EXPECT_EQ(Requests(4, 4, false).at(0).raw, sim::JunomatFramed(JunomatFrame{4, 4, "", {}}));
    const auto cancelled = m_vouchers.Taken()[1];
    EXPECT_EQ(std::get<0>(cancelled), JUNOMAT_STATUS_ABORTED);
    EXPECT_TRUE(std::get<1>(cancelled));
    EvAppResult zero{};
    EXPECT_EQ(std::memcmp(&std::get<2>(cancelled), &zero, sizeof zero), 0);
    Drain(4);
    EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM ev_trx;"), "0\n");
}

TEST_F(Apps, AcceptedVouchersOfACancelledBatchAreNeverJournaledWithALaterOne) {
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x41)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    m_terminal.AnswerWith(4, 4, {JunomatFrame{4, 51, "03", {}}});
    ASSERT_EQ(EvAppCancelTransaction(), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    m_terminal.AnswerWith(4, 1, {Voucher("00", 0x42)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(3));
    EXPECT_TRUE(std::get<1>(m_vouchers.Taken()[2]));
    Drain(4);
    EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx;"), "42\n");
}

// A voucher started after the confirmation, before the batch's final message: the final journals the
// confirmed batch whole and tells so as (0, none); the new voucher's own answer still reaches its
// callback and stands alone.
TEST_F(Apps, AVoucherStartedBeforeTheConfirmedBatchEndsTakesNothingFromIt) {
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x61)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x62)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    m_terminal.AnswerWith(4, 3, {});
    ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
    m_terminal.AnswerWith(4, 1, {});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    EXPECT_EQ(Requests(4, 1, false).back().fields.at(0).value, Bytes{0x01});  // a new batch
    m_terminal.Send(Voucher("00", 0x63));                                     // the confirmed batch's final
    ASSERT_TRUE(m_vouchers.WaitFor(3));
    m_terminal.Send(Voucher("00", 0x64));  // the new voucher's
    ASSERT_TRUE(m_vouchers.WaitFor(4));
    const auto results = m_vouchers.Taken();
    EXPECT_EQ(std::get<0>(results[2]), 0);
    EXPECT_FALSE(std::get<1>(results[2]));
    EXPECT_EQ(std::get<0>(results[3]), 0);
    EXPECT_TRUE(std::get<1>(results[3]));
    EXPECT_EQ(std::get<2>(results[3]).stan, 64);
    Drain(4);
    EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx ORDER BY rowid;"), "61\n62\n64\n");
}

// A cancelled batch's results go when it is cancelled: neither its final message nor a later batch
// journals them, also when the next voucher starts before the cancellation's answer.
TEST_F(Apps, ACancelledBatchLeavesNothingForTheNextOne) {
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x71)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x72)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    m_terminal.AnswerWith(4, 4, {});
    ASSERT_EQ(EvAppCancelTransaction(), JUNOMAT_OK);
    m_terminal.AnswerWith(4, 1, {});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    m_terminal.Send(JunomatFrame{4, 51, "03", {}});  // the cancellation's answer
    ASSERT_TRUE(m_vouchers.WaitFor(3));
    m_terminal.Send(Voucher("50", 0x73));  // the new voucher, accepted
    ASSERT_TRUE(m_vouchers.WaitFor(4));
    m_terminal.AnswerWith(4, 3, {Voucher("00", 0x74)});
    ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(5));
    const auto results = m_vouchers.Taken();
    EXPECT_EQ(std::get<0>(results[2]), JUNOMAT_STATUS_ABORTED);
    EXPECT_EQ(std::get<0>(results[3]), JUNOMAT_STATUS_ACCEPTED);
    EXPECT_EQ(std::get<0>(results[4]), 0);
    EXPECT_TRUE(std::get<1>(results[4]));  // one result stored: the record comes with it
    Drain(4);
    EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx ORDER BY rowid;"), "73\n");
}

TEST_F(Apps, AFinalThatFailsToDecodeChangesNothing) {
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x51)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    JunomatFrame bad = Voucher("50", 0x52);
    bad.fields[4].value = {0x04};  // payment method above 3
    m_terminal.Send(bad);
    Drain(4);
    EXPECT_EQ(m_vouchers.Taken().size(), 1u);
    // Still pending with its first result: the confirmation finishes the batch of one.
    m_terminal.AnswerWith(4, 3, {Voucher("00", 0x53)});
    ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    Drain(4);
    EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx;"), "51\n");
}

// Vouchers, confirmations and cancellations in the orders a host and a terminal may take, finals
// that fail to decode or never come among them: each final reaches the callback of the operation it
// answers, an operation whose final never came ends with the time-out status, and every voucher the
// host was told of with its record and did not see cancelled lands in ev_trx once.
// The host starts each voucher with a callback of its own (a confirmation or cancellation takes the
// last voucher's); the steps run one after the other, each final taken by the library before the
// next step.
VoucherCalls* g_calls = nullptr;
template <int N>
void DL_STDCALL OnNumbered(int32_t status, const void* result) {
    EvAppResult r{};
    if (result) std::memcpy(&r, result, sizeof r);
    g_calls->Add({N, status, result != nullptr, r.stan});
}
constexpr JunomatResultFn kNumbered[] = {nullptr, OnNumbered<1>, OnNumbered<2>, OnNumbered<3>};

TEST_F(Apps, EachFinalAnswersItsOwnOperationWhateverTheOrder) {
    enum Kind { kStart, kConfirm, kCancel, kFinal, kUndecodable, kBadCode };
    struct Step {
        Kind kind;
        int n = 0;           // kStart: the callback's number; a final: its STAN
        std::string code{};  // a final's code
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<VoucherCall> calls;  // callback number, status, with a record, its STAN
        std::string rows;                // the STANs ev_trx gained
        std::size_t unclaimed = 0;       // finals that met no operation waiting, each named in the log
    };
    constexpr int kAccepted = JUNOMAT_STATUS_ACCEPTED;
    constexpr int kTimeOut = JUNOMAT_STATUS_TIMEOUT;
    const std::vector<Case> cases = {
        // Two of confirmations and cancellations sent before the first one's answer: the answer is taken
        // as the newer one's, the older one's final as lost (its batch journaled all the same); the
        // cancelled batch stays out, and the late second final meets nothing waiting.
        {"a voucher accepted after the confirmation, cancelled before the confirmed batch's final",
         {{kStart, 1},
          {kFinal, 0x11, "50"},
          {kConfirm},
          {kStart, 2},
          {kFinal, 0x12, "50"},
          {kCancel},
          {kFinal, 0x13, "00"},
          {kFinal, 0, "03"}},
         {{1, kAccepted, true, 11}, {2, kAccepted, true, 12}, {1, kTimeOut, true, 0}, {2, 0, true, 13}},
         "11\n",
         1},
        // A final that fails to decode ends the operation it answers with the time-out status and a
        // zeroed record: its outcome is not known.
        {"the cancellation's answer fails to decode, then a voucher",
         {{kStart, 1}, {kFinal, 0x21, "50"}, {kCancel}, {kUndecodable, 0x22, "00"}, {kStart, 2}, {kFinal, 0x23, "00"}},
         {{1, kAccepted, true, 21}, {1, kTimeOut, true, 0}, {2, 0, true, 23}},
         "23\n"},
        {"a voucher started before the cancellation's answer, which fails to decode",
         {{kStart, 1}, {kFinal, 0x24, "50"}, {kCancel}, {kStart, 2}, {kUndecodable, 0x25, "00"}, {kFinal, 0x26, "00"}},
         {{1, kAccepted, true, 24}, {1, kTimeOut, true, 0}, {2, 0, true, 26}},
         "26\n"},
        {"the confirmation's 00 fails to decode, then a voucher",
         {{kStart, 1}, {kFinal, 0x31, "50"}, {kConfirm}, {kUndecodable, 0x32, "00"}, {kStart, 2}, {kFinal, 0x33, "00"}},
         {{1, kAccepted, true, 31}, {1, kTimeOut, true, 0}, {2, 0, true, 33}},
         "31\n33\n"},
        {"two confirmed, the confirmation's code unreadable, a voucher started before it",
         {{kStart, 1},
          {kFinal, 0x34, "50"},
          {kStart, 2},
          {kFinal, 0x35, "50"},
          {kConfirm},
          {kStart, 3},
          {kBadCode, 0, "0"},
          {kFinal, 0x36, "00"}},
         {{1, kAccepted, true, 34}, {2, kAccepted, true, 35}, {2, kTimeOut, true, 0}, {3, 0, true, 36}},
         "34\n35\n36\n"},
        {"a voucher finished at once while a batch is pending",
         {{kStart, 1}, {kFinal, 0x41, "50"}, {kStart, 2}, {kFinal, 0x42, "00"}, {kConfirm}, {kFinal, 0x43, "00"}},
         {{1, kAccepted, true, 41}, {2, 0, true, 42}, {2, 0, true, 43}},
         "42\n41\n"},
        {"a voucher's acceptance overtakes the confirmation's final",
         {{kStart, 1},
          {kFinal, 0x44, "50"},
          {kConfirm},
          {kStart, 2},
          {kFinal, 0x45, "50"},
          {kFinal, 0x46, "00"},
          {kConfirm},
          {kFinal, 0x47, "00"}},
         {{1, kAccepted, true, 44}, {2, kAccepted, true, 45}, {1, 0, true, 46}, {2, 0, true, 47}},
         "44\n45\n"},
        {"a declined confirmation journals nothing",
         {{kStart, 1}, {kFinal, 0x51, "50"}, {kConfirm}, {kFinal, 0, "02"}},
         {{1, kAccepted, true, 51}, {1, JUNOMAT_STATUS_DECLINED, true, 0}},
         ""},
        // Finals that never come: each costs its own operation only, which ends with the time-out
        // status when a newer one is answered.
        {"a voucher's final lost, the next voucher accepted and its batch confirmed",
         {{kStart, 1}, {kStart, 2}, {kFinal, 0x61, "50"}, {kConfirm}, {kFinal, 0x62, "00"}},
         {{1, kTimeOut, true, 0}, {2, kAccepted, true, 61}, {2, 0, true, 62}},
         "61\n"},
        {"a voucher's final lost, then the pending batch confirmed",
         {{kStart, 1}, {kFinal, 0x63, "50"}, {kStart, 2}, {kConfirm}, {kFinal, 0x64, "00"}},
         {{1, kAccepted, true, 63}, {2, kTimeOut, true, 0}, {2, 0, true, 64}},
         "63\n"},
        {"a voucher's final lost, the next one finished at once",
         {{kStart, 1}, {kStart, 2}, {kFinal, 0x65, "00"}},
         {{1, kTimeOut, true, 0}, {2, 0, true, 65}},
         "65\n"},
        {"a voucher's final lost, then the pending batch cancelled",
         {{kStart, 1}, {kFinal, 0x66, "50"}, {kStart, 2}, {kCancel}, {kFinal, 0, "03"}},
         {{1, kAccepted, true, 66}, {2, kTimeOut, true, 0}, {2, JUNOMAT_STATUS_ABORTED, true, 0}},
         ""},
        {"a confirmation's final lost, the next batch confirmed",
         {{kStart, 1},
          {kFinal, 0x67, "50"},
          {kConfirm},
          {kStart, 2},
          {kFinal, 0x68, "50"},
          {kConfirm},
          {kFinal, 0x69, "00"}},
         {{1, kAccepted, true, 67}, {2, kAccepted, true, 68}, {1, kTimeOut, true, 0}, {2, 0, true, 69}},
         "67\n68\n"},
        {"a cancellation's final lost, the next batch confirmed",
         {{kStart, 1},
          {kFinal, 0x71, "50"},
          {kCancel},
          {kStart, 2},
          {kFinal, 0x72, "50"},
          {kConfirm},
          {kFinal, 0x73, "00"}},
         {{1, kAccepted, true, 71}, {2, kAccepted, true, 72}, {1, kTimeOut, true, 0}, {2, 0, true, 73}},
         "72\n"},
        // The one order the library cannot tell from a late confirmation's final (as in the cases
        // above): the voucher's 00 is taken as the confirmation's answer, and the voucher, still
        // waiting, ends when the next one is answered; its result is not journaled.
        {"a confirmation's final lost, then a voucher finished at once",
         {{kStart, 1}, {kFinal, 0x74, "50"}, {kConfirm}, {kStart, 2}, {kFinal, 0x75, "00"}, {kStart, 3},
          {kFinal, 0x76, "00"}},
         {{1, kAccepted, true, 74}, {1, 0, true, 75}, {2, kTimeOut, true, 0}, {3, 0, true, 76}},
         "74\n76\n"},
        // Nor can it tell a voucher's final answer that overtakes the confirmation's or cancellation's
        // answer: the two answers are taken the other way round.
        {"a voucher's 00 before the confirmation's 00",
         {{kStart, 1}, {kFinal, 0x81, "50"}, {kConfirm}, {kStart, 2}, {kFinal, 0x82, "00"}, {kFinal, 0x83, "00"}},
         {{1, kAccepted, true, 81}, {1, 0, true, 82}, {2, 0, true, 83}},
         "81\n83\n"},
        {"a voucher's decline before the confirmation's 00",
         {{kStart, 1}, {kFinal, 0x84, "50"}, {kConfirm}, {kStart, 2}, {kFinal, 0, "02"}, {kFinal, 0x85, "00"}},
         {{1, kAccepted, true, 84}, {1, JUNOMAT_STATUS_DECLINED, true, 0}, {2, 0, true, 85}},
         "85\n"},
        {"a voucher's 00 before the cancellation's answer",
         {{kStart, 1}, {kFinal, 0x86, "50"}, {kCancel}, {kStart, 2}, {kFinal, 0x87, "00"}, {kFinal, 0, "03"}},
         {{1, kAccepted, true, 86}, {1, 0, true, 87}, {2, JUNOMAT_STATUS_ABORTED, true, 0}},
         ""},
    };
    m_terminal.AnswerWith(4, 1, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoucherCalls calls;
        g_calls = &calls;
        const std::string firstRow = Sqlite("SELECT COALESCE(MAX(rowid), 0) + 1 FROM ev_trx;");
        const std::size_t errors = Lines("E4").size();
        std::size_t undecodable = 0;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case kStart: ASSERT_EQ(EvAppTransaction(kNumbered[step.n], nullptr, 1, 0, -1), JUNOMAT_OK); break;
                case kConfirm: ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK); break;
                case kCancel: ASSERT_EQ(EvAppCancelTransaction(), JUNOMAT_OK); break;
                case kFinal:
                case kUndecodable: {
                    JunomatFrame final = step.n ? Voucher(step.code, static_cast<std::uint8_t>(step.n))
                                                : JunomatFrame{4, 51, step.code, {}};
                    if (step.kind == kUndecodable) final.fields[4].value = {0x04};  // payment method above 3
                    m_terminal.Send(final);
                    break;
                }
                case kBadCode: m_terminal.Send(JunomatFrame{4, 51, step.code, {}}); break;
            }
            if (step.kind >= kFinal) Drain(4);
            if (step.kind >= kUndecodable) ++undecodable;
        }
        EXPECT_EQ(calls.Taken(), c.calls);
        EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx WHERE rowid >= " + firstRow.substr(0, firstRow.size() - 1) +
                         " ORDER BY rowid;"),
                  c.rows);
        // Each final that failed to decode or met no operation is logged, and nothing else went wrong.
        EXPECT_EQ(Lines("E4").size(), errors + undecodable + c.unclaimed);
        // Nothing waits any more: there is nothing to confirm.
        EXPECT_EQ(EvAppConfirmTransaction(), JUNOMAT_INTERNAL_ERROR);
        g_calls = nullptr;
    }
}

// A voucher or confirmation the terminal never took leaves the pending batch as it was: its
// callback stays registered and the batch can still be confirmed, and is journaled then.
TEST_F(Apps, ARequestTheTerminalNeverTookLeavesTheBatchToFinish) {
    ASSERT_EQ(Close(), JUNOMAT_OK);
    ASSERT_EQ(Init(kSerial, kTid, 1), JUNOMAT_OK);  // an acknowledgement waited for is one second
    m_terminal.AnswerWith(4, 1, {Voucher("50", 0x81)});
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(1));
    m_terminal.SetFault(JunomatFault::kNoAck, 3);
    EXPECT_EQ(EvAppTransaction(OnFleet, nullptr, 1, 0, -1), JUNOMAT_TIMEOUT);
    m_terminal.SetFault(JunomatFault::kNoAck, 3);
    EXPECT_EQ(EvAppConfirmTransaction(), JUNOMAT_TIMEOUT);
    m_terminal.AnswerWith(4, 3, {Voucher("00", 0x82)});
    ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
    ASSERT_TRUE(m_vouchers.WaitFor(2));
    Drain(4);
    EXPECT_EQ(std::get<0>(m_vouchers.Taken()[1]), 0);
    EXPECT_TRUE(m_fleet.Taken().empty());
    EXPECT_EQ(Sqlite("SELECT STAN FROM ev_trx;"), "81\n");
}

// A host that calls exit() while a result callback runs: in the callback on the library's thread (a
// voucher's, or a sale's with a voucher's final handed over behind it), or on its main thread while
// the callback still runs, so that the unload ends the session beside it. Each process ends as exit()
// was asked to, with no signal and no hang (the host's own alarm ends a hang), and the result it was
// told of is in the journal; a final delivered behind the callback is journaled by the unload, called
// back to nobody, and named in the log.
TEST_F(Apps, ExitInOrDuringAResultCallbackEndsTheHostNormally) {
    ASSERT_EQ(Close(), JUNOMAT_OK);  // the host process takes the terminal
    // A sale's final, authorised, with the STAN.
    const auto sale = [](std::uint8_t stan) {
        return JunomatFrame{1,
                            51,
                            "00",
                            {{0xDF01, {0x01}},
                             {0xDF02, {0x12, 0x34}},
                             {0xDF03, {0x01, stan}},
                             {0xDF04, B("A12345")},
                             {0xDF08, {0x12, 0x34, 0x56, 0x78}},
                             {0xDF07, {0x20, 0x26, 0x12, 0x15, 0x10, 0x20, 0x30}},
                             {0xDF09, B("4111223333444556")}}};
    };
    struct Case {
        const char* mode;
        int status;
        const char* table;  // where the result told of lands
    };
    const std::vector<Case> cases = {
        // Asked-for statuses apart from the host's own failure codes (2-9).
        {"exit-in-callback", 0, "ev_trx"},       {"exit-in-callback", 17, "ev_trx"},
        {"exit-in-sale-callback", 0, "pay_trx"}, {"exit-in-sale-callback", 27, "pay_trx"},
        {"exit-during-callback", 0, "pay_trx"},  {"exit-during-callback", 37, "pay_trx"},
    };
    m_terminal.AnswerWith(4, 1, {});
    std::uint8_t stan = 0x90;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.status));
        ++stan;
        const std::string mode = c.mode;
        ChildProcess host({JUNOMAT_ENDING_HOST, JUNOMAT_FAST_SO, m_folder, mode, std::to_string(c.status)});
        ASSERT_EQ(host.Line(), "ready");
        if (mode == "exit-in-callback") {
            m_terminal.AnswerWith(4, 1, {Voucher("00", stan)});
            ASSERT_TRUE(host.Write("go\n"));
        } else {
            m_terminal.AnswerWith(4, 1, {});
            m_terminal.AnswerWith(1, 1, {sale(stan)});
            ASSERT_TRUE(host.Write("go\n"));
            if (mode == "exit-in-sale-callback") {
                ASSERT_EQ(host.Line(), "called");
                // The waiting voucher's final, taken from the line while the sale's callback runs.
                m_terminal.Send(Voucher("00", stan));
                EXPECT_TRUE(m_terminal.WaitSent(10s));
            } else {
                ASSERT_EQ(host.Line(), "in callback");
            }
            ASSERT_TRUE(host.Write("exit\n"));
        }
        EXPECT_EQ(host.Line(), "");  // its output ends with it
        host.End();
        EXPECT_TRUE(WIFEXITED(host.Status()) && WEXITSTATUS(host.Status()) == c.status) << host.Status();
        const std::string number = std::to_string((stan >> 4) * 10 + (stan & 0x0F));
        EXPECT_EQ(Sqlite(std::string("SELECT STAN FROM ") + c.table + " ORDER BY rowid DESC LIMIT 1;"),
                  (std::string(c.table) == "pay_trx" ? "1" : "") + number + "\n");
        if (mode == "exit-in-sale-callback") {
            EXPECT_EQ(Sqlite("SELECT count(*) FROM ev_trx WHERE STAN = " + number + ";"), "1\n");
            EXPECT_TRUE(HasLine(m_folder,
                                "[E4] Zamknięto sesję przed przekazaniem komunikatu końcowego: aplikacja 4, "
                                "operacja 51, kod odpowiedzi \"00\", STAN " +
                                    number));
        }
        // The unload ended the session on the way out.
        std::vector<std::string> events;
        for (const std::string& e : Events(m_folder))
            if (e.rfind("[I", 0) == 0) events.push_back(e);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
                  (std::vector<std::string>{"[I4] Uwalnianie obiektu terminala POS",
                                            "[I3] Zamknięto port komunikacyjny z terminalem POS",
                                            "[I1] Dezaktywacja biblioteki JUNOMAT"}));
    }
    EXPECT_EQ(Sqlite("SELECT count(*) FROM ev_trx;"), "4\n");
    EXPECT_EQ(Sqlite("SELECT count(*) FROM pay_trx;"), "4\n");
}

// A confirmation or cancellation the terminal never took leaves the batch with its result number: the
// next voucher is the batch's second, and the batch confirmed then is journaled whole.
TEST_F(Apps, ABatchRestoredAfterARequestThatDidNotGoKeepsItsResultNumber) {
    ASSERT_EQ(Close(), JUNOMAT_OK);
    ASSERT_EQ(Init(kSerial, kTid, 1), JUNOMAT_OK);  // an acknowledgement waited for is one second
    struct Case {
        const char* name;
        decltype(::EvAppConfirmTransaction)* failing;
        std::uint8_t stan;
    };
    const std::vector<Case> cases = {{"confirmation", EvAppConfirmTransaction, 0x11},
                                     {"cancellation", EvAppCancelTransaction, 0x21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t told = m_vouchers.Taken().size();
        m_terminal.AnswerWith(4, 1, {Voucher("50", c.stan)});
        ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
        EXPECT_EQ(Requests(4, 1, false).back().fields.at(0).value, Bytes{0x01});
        ASSERT_TRUE(m_vouchers.WaitFor(++told));
        m_terminal.SetFault(JunomatFault::kNoAck, 3);
        EXPECT_EQ(c.failing(), JUNOMAT_TIMEOUT);

        m_terminal.AnswerWith(4, 1, {Voucher("50", c.stan + 1)});
        ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
        EXPECT_EQ(Requests(4, 1, false).back().fields.at(0).value, Bytes{0x02});  // DF49: the batch's second
        ASSERT_TRUE(m_vouchers.WaitFor(told + 1));
        m_terminal.AnswerWith(4, 3, {Voucher("00", c.stan + 2)});
        ASSERT_EQ(EvAppConfirmTransaction(), JUNOMAT_OK);
        ASSERT_TRUE(m_vouchers.WaitFor(told + 2));
        EXPECT_FALSE(std::get<1>(m_vouchers.Taken().back()));  // two confirmed: no record
        Drain(4);
    }
    EXPECT_EQ(Sqlite("SELECT group_concat(STAN) FROM ev_trx;"), "11,12,21,22\n");
}

TEST_F(Apps, CryptographicPassThrough) {
    const std::uint8_t data[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x08};
    int32_t status = -1;
    JunomatWChar coupon[8];
    struct Case {
        const char* name;
        JunomatFrame answer;
        int32_t length;
        int status;
        std::u16string coupon;
    };
    const std::vector<Case> cases = {
        {"DF2A", {4, 5, "00", {{0xDF2A, {0x1F, 0xA0}}}}, 4, 0, u"1?:0"},
        {"DF2A cut", {4, 5, "00", {{0xDF2A, {0x1F, 0xA0}}}}, 3, 0, u"1?:"},
        {"DF4A first", {4, 5, "00", {{0xDF4A, B("KOD-123")}, {0xDF2A, {0x1F}}}}, 4, 0, u"KOD-"},
        {"empty DF4A", {4, 5, "00", {{0xDF4A, {}}, {0xDF2A, {0x1F}}}}, 4, 0, u"1?"},
        {"no session key", {4, 5, "06", {{0xDF2A, {0x1F}}}}, 4, JUNOMAT_STATUS_NO_SESSION_KEY, u"(kept)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_terminal.AnswerWith(4, 5, {c.answer});
        std::memcpy(coupon, u"(kept)", 14);
        ASSERT_EQ(EvAppDecryptCoupon(data, c.length, &status, coupon), JUNOMAT_OK);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::u16string(coupon), c.coupon);
    }
    EXPECT_EQ(Requests(4, 5, false).back().raw,
              sim::JunomatFramed(JunomatFrame{4, 5, "01", {{0xDF2F, {0xA1, 0xB2, 0xC3, 0xD4}}}}));
    m_terminal.AnswerWith(4, 5, {JunomatFrame{4, 5, "05", {}}});
    ASSERT_EQ(EvAppSetSessionKey(data, 3, &status), JUNOMAT_OK);
    EXPECT_EQ(status, JUNOMAT_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Requests(4, 5, false).back().text, "00");

    m_terminal.AnswerWith(4, 5, {JunomatFrame{4, 5, "0", {}}});
    status = -1;
    EXPECT_EQ(EvAppSetSessionKey(data, 3, &status), JUNOMAT_INVALID_DATA);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [EvAppCryptoOperation]: Nieprawidłowy status operacji");

    const std::size_t sent = Requests(4, 5, false).size();
    EXPECT_EQ(EvAppSetSessionKey(data, 0, &status), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(EvAppSetSessionKey(nullptr, 3, &status), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(EvAppSetSessionKey(data, 3, nullptr), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(EvAppDecryptCoupon(data, 3, &status, nullptr), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(Requests(4, 5, false).size(), sent);

    // The frames of the cryptographic operations stay out of the packet dump; the others are in it.
    ASSERT_EQ(EvAppTransaction(OnVoucher, nullptr, 1, 0, -1), JUNOMAT_OK);
    Drain(4);
    bool voucherDumped = false;
    for (const std::string& l : LogLines(m_folder)) {
        EXPECT_EQ(l.find("UP00405"), std::string::npos) << l;
        if (l.rfind("[->]", 0) == 0 && l.find("UP00401") != std::string::npos) voucherDumped = true;
    }
    EXPECT_TRUE(voucherDumped);
}

TEST_F(Apps, FleetTransactions) {
    ASSERT_EQ(UtaAppTransaction(OnFleet, 3, u"PIN=1;KM=123456"), JUNOMAT_OK);
    EXPECT_EQ(Requests(2, 1, false).at(0).raw,
              sim::JunomatFramed(JunomatFrame{2, 1, "03", {{0xDF02, B("PIN=1;KM=123456")}}}));
    ASSERT_EQ(UtaAppTransaction(OnFleet, 0, nullptr), JUNOMAT_OK);
    EXPECT_EQ(Requests(2, 1, false).at(1).raw, sim::JunomatFramed(JunomatFrame{2, 1, "00", {}}));
    for (const int32_t mode : {-1, 10}) {
        EXPECT_EQ(UtaAppTransaction(OnFleet, mode, nullptr), JUNOMAT_INVALID_ARGUMENT);
        EXPECT_EQ(LastLine("E3"), "[E3] Błąd [UtaAppTransaction]: Niepoprawny tryb transakcji");
    }
    EXPECT_EQ(UtaAppTransaction(nullptr, 1, nullptr), JUNOMAT_INVALID_ARGUMENT);
    EXPECT_EQ(Requests(2, 1, false).size(), 2u);

    m_terminal.AnswerWith(2, 1, {Fleet("02")});
    ASSERT_EQ(UtaAppTransaction(OnFleet, 1, nullptr), JUNOMAT_OK);
    ASSERT_TRUE(m_fleet.WaitFor(1));
    m_terminal.AnswerWith(2, 1, {Fleet("00")});
    ASSERT_EQ(UtaAppTransaction(OnFleet, 1, nullptr), JUNOMAT_OK);
    ASSERT_TRUE(m_fleet.WaitFor(2));
    const auto results = m_fleet.Taken();
    EXPECT_EQ(std::get<0>(results[0]), JUNOMAT_STATUS_PIN_ERROR);
    EXPECT_TRUE(std::get<1>(results[0]));
    UtaAppResult zero{};
    EXPECT_EQ(std::memcmp(&std::get<2>(results[0]), &zero, sizeof zero), 0);
    EXPECT_EQ(std::get<0>(results[1]), 0);
    EXPECT_EQ(std::u16string(std::get<2>(results[1]).secondTrack), u";4111111111111111=2812?");
    EXPECT_EQ(std::get<2>(results[1]).mileage, 123456);
    Drain(4);
    // One row, for the authorised one, its tracks masked.
    EXPECT_EQ(Sqlite("SELECT * FROM uta_trx;"),
              "%B411111******1111************|;411111******1111******|123456|2026-12-15 10:20:30\n");
}

}  // namespace
