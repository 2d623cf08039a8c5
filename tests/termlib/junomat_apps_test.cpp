// The bill-payment (Payvora, Solvina), loyalty, coupon and gift-card applications of libjunomat as a
// host drives them: the exports against the simulated terminal (requests byte for byte, argument
// checks with their texts, batches bill by bill, product dialogs), the results their callbacks get
// and the journal rows the report exports read back.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "junomat_host.h"

namespace {

// What a callback was called with: the bill flag (-1 for a plain result), the status, the record's
// bytes and, for a gift-card dialog, the dialog and its texts.
struct Outcome {
    // Bill flag as the Payvora and Solvina callbacks pass it; the loyalty, coupon and gift-card
    // callbacks have none, so Copied stores -1 for them.
    int final = -1;
    int status = -1;
    // Raw bytes of the result record, sizeof(Record) long. It stays empty when the library passed
    // a null result.
    Bytes record;
    bool dialog = false;
    // Copy of the gift-card product dialog. Its texts pointer is nulled once the texts are copied,
    // so nothing points into library memory after the callback returns.
    GiftAppDialog dialogFields{};
    // Dialog texts converted to owned strings, in the order the dialog listed them.
    std::vector<std::u16string> texts;

    // Rebuilds a result record from the stored bytes. Only min(sizeof r, record.size()) bytes are
    // copied, so an empty record (null result) gives a zero-initialised record rather than reading
    // past the buffer.
    template <class Record>
    Record As() const {
        Record r{};
        std::memcpy(&r, record.data(), std::min(sizeof r, record.size()));
        return r;
    }
};

using Outcomes = CallbackLog<Outcome>;
// Callbacks are plain functions with no context argument, so they reach the fixture's log through
// this pointer. SetUp sets it before Init and TearDown clears it.
Outcomes* g_outcomes = nullptr;

// Builds an Outcome from any callback. A null result leaves the record empty. Otherwise exactly
// sizeof(Record) bytes are copied, so pointers inside the record are kept as bare addresses, not
// as the data they point to.
template <class Record>
Outcome Copied(int final, int status, const void* result) {
    Outcome o;
    o.final = final;
    o.status = status;
    if (result) {
        const auto* bytes = static_cast<const std::uint8_t*>(result);
        o.record.assign(bytes, bytes + sizeof(Record));
    }
    return o;
}

// The two bill-session callbacks differ only in the record type whose size is copied.
void DL_STDCALL OnPv(int32_t final, int32_t status, const void* result) {
    g_outcomes->Add(Copied<PvAppResult>(final, status, result));
}
void DL_STDCALL OnBB(int32_t final, int32_t status, const void* result) {
    g_outcomes->Add(Copied<BBAppResult>(final, status, result));
}
// Loyalty and coupon callbacks carry no bill flag, so -1 is stored in its place.
void DL_STDCALL OnLoy(int32_t status, const void* result) { g_outcomes->Add(Copied<LoyAppResult>(-1, status, result)); }
void DL_STDCALL OnCpn(int32_t status, const void* result) { g_outcomes->Add(Copied<CpnAppResult>(-1, status, result)); }
// The dialog and its texts live only during the call: copied here.
void DL_STDCALL OnGift(int32_t status, const void* result) {
    // The record copy keeps only the productDialog address. The dialog itself is read through the
    // live pointer below, while the call is still running.
    Outcome o = Copied<GiftAppResult>(-1, status, result);
    const auto* r = static_cast<const GiftAppResult*>(result);
    if (r && r->productDialog) {
        o.dialog = true;
        // The struct copy keeps textCount and the dialog's scalar fields. The texts array is then
        // walked element by element so that each string is owned by the Outcome.
        o.dialogFields = *r->productDialog;
        for (int i = 0; i < r->productDialog->textCount; ++i) o.texts.emplace_back(r->productDialog->texts[i]);
        // Cleared after copying, so no later read can follow the library's text array once it is
        // gone.
        o.dialogFields.texts = nullptr;
    }
    g_outcomes->Add(std::move(o));
}

// A Solvina bill answer (53) of a product type.
JunomatFrame BBBill(const std::string& code, const std::string& product, std::vector<sim::JunomatField> extra = {}) {
    // The last two arguments set the code text and the DF34 product text, and extra fields are
    // appended after DF34. For example, BBBill("00", "1") reaches the host with productType 1 and
    // amount 1000, and the padded DF40 text comes back trimmed to "Gazownia".
    JunomatFrame f{8,
                   53,
                   code,
                   {{0xDF24, {0x10, 0x00}},
                    {0xDF25, {0x01}},
                    {0xDF08, {0x08}},
                    {0xDF23, B("RRN8")},
                    {0xDF27, {0x01}},
                    {0xDF40, B("  Gazownia  ")},
                    {0xDF41, B("Rachunek")},
                    {0xDF34, B(product)}}};
    // Appended fields go after DF34, so extra tags reach the library at the end of the frame.
    for (auto& e : extra) f.fields.push_back(e);
    return f;
}
// A coupon final answer (op 51) for app 9. Only the response code varies, and the tests read it
// back as status 0, amount 1500, RRN9 and pattern 7 when authorised.
JunomatFrame CpnFinal(const std::string& code) {
    return {9,
            51,
            code,
            {{0xDF01, {0x02}},
             {0xDF02, {0x15, 0x00}},
             {0xDF08, {0x09}},
             {0xDF07, kWhen},
             {0xDF23, B("RRN9")},
             {0xDF42, {0x07}}}};
}
// A gift-card final (op 51) whose DF01 byte is the transaction type. Tests pass 1, 3 and 5, and
// the card-number tests overwrite fields[5], which is DF09.
JunomatFrame GiftFinal(const std::string& code, std::uint8_t type) {
    return {10,
            51,
            code,
            {{0xDF01, {type}},
             {0xDF02, {0x50, 0x00}},
             {0xDF03, {0x12}},
             {0xDF08, {0x10}},
             {0xDF07, kWhen},
             {0xDF09, B("6274123456789012345")},
             {0xDF0D, B("R1")}}};
}
// A product dialog (op 70) with DF5A carrying the dialog type. DF5B holds the four bytes that a
// later GiftAppProductDecision must echo; extra fields come after DF5C.
JunomatFrame GiftDialog(std::uint8_t type, std::vector<sim::JunomatField> extra) {
    JunomatFrame f{
        10, 70, "", {{0xDF08, {0x10}}, {0xDF5A, {type}}, {0xDF5B, {0x01, 0x02, 0x03, 0x04}}, {0xDF5C, {0x03}}}};
    for (auto& e : extra) f.fields.push_back(e);
    return f;
}

// Fixture for the application exports. Every test runs against a freshly initialised library on a
// simulated serial terminal, with callbacks collected in m_outcomes and each export bound as a
// typed function pointer.
class TerminalApps : public JunomatSession {
protected:
    // The outcome log is published before Init so that any callback fired during or after
    // initialisation has somewhere to go.
    void SetUp() override {
        JunomatSession::SetUp();
        g_outcomes = &m_outcomes;
        StartPty();
        ASSERT_EQ(Init(kSerial), JUNOMAT_OK);
    }
    // The base teardown runs first. A callback arriving while the session shuts down still finds
    // the log, and only then is the pointer cleared.
    void TearDown() override {
        JunomatSession::TearDown();
        g_outcomes = nullptr;
    }
    // Sends a frame from the terminal and waits until it went through.
    void Deliver(const JunomatFrame& frame) {
        // Frames sent this way are unsolicited from the host's view. Drain(1) lets the library
        // consume the frame before the test checks outcomes or log lines.
        m_terminal.Send(frame);
        Drain(1);
    }
    // The one frame a call sent to (app, op), as the terminal read it.
    void ExpectSent(const std::function<int()>& call, const JunomatFrame& expected) {
        // Counts the requests already seen for (app, op) so that earlier traffic from the same
        // test does not hide a missing or doubled send.
        const std::size_t before = Requests(expected.app, expected.op).size();
        ASSERT_EQ(call(), JUNOMAT_OK);
        const auto sent = Requests(expected.app, expected.op);
        // Exactly one new frame: a call that sent nothing, or sent twice, fails here before the
        // byte comparison.
        ASSERT_EQ(sent.size(), before + 1);
        // Compares whole framed bytes, so field order, lengths and encodings all matter. For
        // example, amount 12345 must appear as the DF22 bytes 01 23 45.
        EXPECT_EQ(sent.back().raw, sim::JunomatFramed(expected));
    }
    // Each call fails with 4 and its text, logged with the prefix; nothing reaches the terminal.
    struct Refusal {
        // The export call under test, run once. It must fail without sending anything.
        std::function<int()> call;
        std::string text;
        // Most checks are argument checks; internal-error and invalid-data refusals set this
        // explicitly.
        int code = JUNOMAT_INVALID_ARGUMENT;
    };
    void ExpectRefused(const std::vector<Refusal>& refusals, const std::string& prefix) {
        // Frame count taken once, before all refusals, so a single stray send from any of them
        // fails the final comparison.
        const std::size_t frames = m_terminal.Count(JunomatUnitKind::kFrame, true);
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.text);
            // Every refusal must also leave its message as the newest E3 line, prefixed as given;
            // an empty prefix means the text is compared whole.
            EXPECT_EQ(r.call(), r.code);
            EXPECT_EQ(LastLine("E3"), "[E3] " + prefix + r.text);
        }
        EXPECT_EQ(m_terminal.Count(JunomatUnitKind::kFrame, true), frames);
    }
    template <class Record, class Report>
    std::vector<Record> Rows(Report report) {
        Record* rows = nullptr;
        int32_t count = 0;
        // The period covers 2026-01-01 to 2027-01-01, which spans every row the tests write.
        EXPECT_EQ(report(At(2026, 1, 1), At(2027, 1, 1), &count, &rows), JUNOMAT_OK);
        // When count is 0 this builds an empty vector from the [rows, rows) range without
        // dereferencing anything.
        std::vector<Record> out(rows, rows + count);
        // The row array belongs to the library and is returned after the copy. Later reads go only
        // through the vector.
        FreeReportData(rows);
        return out;
    }

    Outcomes m_outcomes;
// Declares a member pointer with the exact type of the exported function, initialised from the
// loaded library, so each call in the tests is type-checked against the export's signature.
#define EXPORT(name) decltype(::name)* name = BIND(m_lib, name)
    EXPORT(PvAppTransaction);
    EXPORT(PvAppNewPaymentInvoice);
    EXPORT(PvAppNewPaymentBarCode);
    EXPORT(PvAppConfirmPayments);
    EXPORT(PvAppCancelPayments);
    EXPORT(PvAppReport);
    EXPORT(BBAppTransaction);
    EXPORT(BBAppNewPayment);
    EXPORT(BBAppConfirmPayments);
    EXPORT(BBAppCancelPayments);
    EXPORT(BBAppReport);
    EXPORT(LoyAppAddPoints);
    EXPORT(LoyAppCorrection);
    EXPORT(LoyAppPrizeDelivery);
    EXPORT(LoyAppPointsTransfer);
    EXPORT(LoyAppFetchCardData);
    EXPORT(LoyAppReport);
    EXPORT(CpnAppIssueCoupon);
    EXPORT(CpnAppPrintCoupon);
    EXPORT(CpnAppUseCoupon);
    EXPORT(CpnAppReport);
    EXPORT(GiftAppSell);
    EXPORT(GiftAppReversal);
    EXPORT(GiftAppCardStatus);
    EXPORT(GiftAppProductDecision);
    EXPORT(GiftAppReport);
    EXPORT(FreeReportData);
#undef EXPORT
};

// Payvora request encoding and argument limits. A bill without an open transaction is refused as
// an internal error, and the transaction header carries the mode as its text.
TEST_F(TerminalApps, PayvoraBillsAreCheckedAndSentByteForByte) {
    // Before PvAppTransaction there is no open transaction, so both bill kinds are refused with an
    // internal error rather than an argument error.
    ExpectRefused({{[&] { return PvAppNewPaymentBarCode(u"5901234123457"); },
                    "Błąd [PvAppNewPaymentBarCode]: Nie zainicjowano transakcji Payvory", JUNOMAT_INTERNAL_ERROR},
                   {[&] { return PvAppNewPaymentInvoice(1, u"1", u"1"); },
                    "Błąd [PvAppNewPaymentInvoice]: Nie zainicjowano transakcji Payvory", JUNOMAT_INTERNAL_ERROR}},
                  "");
    // Mode 1 becomes the frame text "01" and operator 12 becomes DF05 byte 0x12. The same export
    // with operator -1 elsewhere sends no DF05.
    ExpectSent([&] { return PvAppTransaction(OnPv, 1, 12); }, {5, 1, "01", {{0xDF05, {0x12}}}});
    // 30 characters is the longest account accepted; 31 is refused, as is an empty account.
    const std::u16string account30(30, u'1'), account31(31, u'1');
    ExpectRefused(
        {{[&] { return PvAppNewPaymentInvoice(100, account31.c_str(), u"FV1"); },
          "Błąd [PvAppNewPaymentInvoice]: Nieprawidłowy lub brak numeru konta"},
         {[&] { return PvAppNewPaymentInvoice(100, u"", u"FV1"); },
          "Błąd [PvAppNewPaymentInvoice]: Nieprawidłowy lub brak numeru konta"},
         {[&] { return PvAppNewPaymentInvoice(100, u"1", u"FV/123/456"); },
          "Błąd [PvAppNewPaymentInvoice]: Nieprawidłowy lub brak numeru faktury"},
         {[&] { return PvAppNewPaymentInvoice(0, u"1", u"FV1"); },
          "Błąd [PvAppNewPaymentInvoice]: Podano zerową kwotę rachunku"},
         {[&] { return PvAppNewPaymentBarCode(std::u16string(51, u'5').c_str()); },
          "Błąd [PvAppNewPaymentBarCode]: Nieprawidłowy lub brak kodu paskowego"},
         {[&] { return PvAppTransaction(OnPv, 10, -1); }, "Błąd [PvAppTransaction]: Niepoprawny tryb transakcji"},
         {[&] { return PvAppTransaction(OnPv, 0, 0); }, "Błąd [PvAppTransaction]: Niepoprawny kod operatora"}},
        "");
    // The amount is packed two decimal digits per byte and left-padded: 12345 becomes 01 23 45.
    // The account and invoice texts go as given, in DF20 and DF21.
    ExpectSent([&] { return PvAppNewPaymentInvoice(12345, account30.c_str(), u"FV/1/2026"); },
               {5, 2, "", {{0xDF20, Bytes(30, '1')}, {0xDF21, B("FV/1/2026")}, {0xDF22, {0x01, 0x23, 0x45}}}});
    // The smallest accepted invoice: amount 1 becomes the single byte 01, and one-character
    // account and invoice numbers are sent as they are.
    ExpectSent([&] { return PvAppNewPaymentInvoice(1, u"1", u"F"); },
               {5, 2, "", {{0xDF20, B("1")}, {0xDF21, B("F")}, {0xDF22, {0x01}}}});
    // A barcode bill carries only DF28, with no amount or account fields.
    ExpectSent([&] { return PvAppNewPaymentBarCode(u"5901234123457"); }, {5, 2, "", {{0xDF28, B("5901234123457")}}});
    // Cancelling sends an empty op-4 frame, and it is accepted here while the transaction opened
    // above is still in effect.
    ExpectSent([&] { return PvAppCancelPayments(); }, {5, 4, "", {}});
    // A null callback is refused even when mode and operator are valid.
    EXPECT_EQ(PvAppTransaction(nullptr, 1, -1), JUNOMAT_INVALID_ARGUMENT);
}

// One Payvora batch end to end. Each bill answer is delivered once to the host with flag 0, the
// final arrives with flag 1, one journal row is written, and after that the batch is closed.
TEST_F(TerminalApps, APayvoraBatchDeliversEachBillOnceAndJournalsItsEnd) {
    // Each request to (5, 2) is answered with the given bill, so the barcode below gets bill "00"
    // with amount bytes 10 00.
    m_terminal.AnswerWith(5, 2, {PvBill("00", {0x10, 0x00})});
    m_terminal.AnswerWith(5, 3, {PvFinal("00")});
    ASSERT_EQ(PvAppTransaction(OnPv, 0, -1), JUNOMAT_OK);
    ASSERT_EQ(PvAppNewPaymentBarCode(u"5901234123457"), JUNOMAT_OK);
    // Waits for the first bill before anything else is delivered, so the unsolicited bill below
    // arrives after the request has already been answered.
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    // Exactly the next bill message: one more reaches nobody.
    Deliver(PvBill("01", {0x01}));
    // The extra bill found no waiting request, so it produced no callback.
    ASSERT_EQ(m_outcomes.Taken().size(), 1u);
    // The answer is replaced before the next request so that it gets a bill with code "01".
    m_terminal.AnswerWith(5, 2, {PvBill("01", {0x20, 0x00})});
    ASSERT_EQ(PvAppNewPaymentInvoice(2000, u"12", u"FV2"), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(2));
    ASSERT_EQ(PvAppConfirmPayments(), JUNOMAT_OK);
    // Confirming sends an empty op-3 frame; the prepared PvFinal answer then reaches the callback
    // as the third outcome.
    EXPECT_EQ(Requests(5, 3).back().raw, sim::JunomatFramed({5, 3, "", {}}));
    ASSERT_TRUE(m_outcomes.WaitFor(3));
    Deliver(PvFinal("00"));  // the batch is over
    const auto o = m_outcomes.Taken();
    ASSERT_EQ(o.size(), 3u);
    // The first bill: flag 0, status 0, and amount bytes 10 00 read back as 1000.
    EXPECT_EQ(std::make_tuple(o[0].final, o[0].status, o[0].As<PvAppResult>().amount), std::make_tuple(0, 0, 1000u));
    const PvAppResult bill = o[0].As<PvAppResult>();
    EXPECT_EQ(std::make_tuple(W(bill.rrn), bill.paymentMethod, W(bill.terminalId), bill.stan),
              std::make_tuple(std::u16string(u"RRN5"), 3, std::u16string(u"00000005"), 7));
    // A bill with code "01" reaches the host as status 16 and an empty amount.
    EXPECT_EQ(std::make_tuple(o[1].final, o[1].status, o[1].As<PvAppResult>().amount), std::make_tuple(0, 16, 0u));
    const PvAppResult end = o[2].As<PvAppResult>();
    // The end of the batch is flagged 1 and carries the batch totals: amount 3000 over two bills.
    EXPECT_EQ(std::make_tuple(o[2].final, o[2].status, end.amount, end.billCount, end.paymentMethod),
              std::make_tuple(1, 0, 3000u, 2, 1));
    // Only the batch end is journaled, not the single bills.
    const auto rows = Rows<PvAppResult>(PvAppReport);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::make_tuple(rows[0].amount, rows[0].billCount, rows[0].stan, W(rows[0].rrn)),
              std::make_tuple(3000u, 2, 8, std::u16string(u"RRN5")));
    // Finalising without a batch.
    EXPECT_EQ(PvAppConfirmPayments(), JUNOMAT_INTERNAL_ERROR);
    // The final closed the batch, so confirming again is refused. The log names the internal
    // finalising step rather than the export.
    EXPECT_EQ(LastLine("E3"), "[E3] Błąd [PvAppFinalizeBatch]: Nie zainicjowano transakcji Payvory");
}

TEST_F(TerminalApps, APayvoraBillTheTerminalDoesNotAcknowledgeReachesNobody) {
    // Re-initialising with the extra argument shortens the wait, so the unacknowledged request
    // below times out quickly.
    ASSERT_EQ(Init(kSerial, kTid, 1), JUNOMAT_OK);  // a short time-out for the silence
    ASSERT_EQ(PvAppTransaction(OnPv, 0, -1), JUNOMAT_OK);
    // The terminal withholds acknowledgements for the retries, so the bill request never counts as
    // sent.
    m_terminal.SetFault(JunomatFault::kNoAck, 3);
    EXPECT_EQ(PvAppNewPaymentBarCode(u"123"), JUNOMAT_TIMEOUT);
    m_terminal.ClearFaults();
    // The failed request left no waiting bill, so this answer gets no callback.
    Deliver(PvBill("00", {0x01}));
    EXPECT_TRUE(m_outcomes.Taken().empty());
    // The transaction itself is still open and takes the final.
    Deliver(PvFinal("03"));  // the batch is still open
    ASSERT_EQ(m_outcomes.Taken().size(), 1u);
    // Final code "03" reaches the host as status 128.
    EXPECT_EQ(m_outcomes.Taken()[0].status, 128);
}

TEST_F(TerminalApps, SolvinaBillsAndConfirmationsAreSentAsGiven) {
    // Solvina argument checks. A negative amount other than -1 fails while the field is being
    // encoded, which gives invalid data instead of an argument error. Confirming without a
    // transaction is refused as internal.
    ExpectRefused(
        {{[&] { return BBAppNewPayment(nullptr, -1, -1, -1); }, "Błąd [BBAppNewPayment]: Brak argumentów wywołania"},
         {[&] { return BBAppNewPayment(u"", 100, -1, -1); }, "Błąd [BBAppNewPayment]: Nieprawidłowy kod paskowy"},
         {[&] { return BBAppNewPayment(std::u16string(51, u'1').c_str(), -1, -1, -1); },
          "Błąd [BBAppNewPayment]: Nieprawidłowy kod paskowy"},
         {[&] { return BBAppConfirmPayments(1); }, "Błąd [BBAppFinalizeBatch]: Nie zainicjowano transakcji Solvina",
          JUNOMAT_INTERNAL_ERROR},
         {[&] { return BBAppNewPayment(nullptr, -2, -1, -1); },
          "Błąd [BBAppNewPayment]: Błąd dodawania pola 0xDF22 jako Int -> Wartość nie moze być mniejsza niż zero",
          JUNOMAT_INVALID_DATA}},
        "");
    // Bills go without a batch check.
    ExpectSent([&] { return BBAppNewPayment(nullptr, -1, -1, 37); }, {8, 2, "", {{0xDF37, {0x37}}}});
    // Text, amount and two byte fields in this order: DF28, DF22 (150 as 01 50), then DF36.
    // Arguments of -1 are left out, as the first call shows.
    ExpectSent([&] { return BBAppNewPayment(u"BC", 150, 36, -1); },
               {8, 2, "", {{0xDF28, B("BC")}, {0xDF22, {0x01, 0x50}}, {0xDF36, {0x36}}}});
    // The transaction header holds only the mode text "03" when the operator is -1.
    ExpectSent([&] { return BBAppTransaction(OnBB, 3, -1); }, {8, 1, "03", {}});
    // Mode 10 is refused at confirmation too, before any frame goes.
    ExpectRefused(
        {{[&] { return BBAppConfirmPayments(10); }, "Błąd [BBAppFinalizeBatch]: Niepoprawny tryb transakcji"}}, "");
    // Confirmation carries its mode as the frame text, with no fields.
    ExpectSent([&] { return BBAppConfirmPayments(2); }, {8, 3, "02", {}});
    ExpectSent([&] { return BBAppCancelPayments(); }, {8, 4, "", {}});
}

// Solvina bills delivered unsolicited during an open transaction. Readable bills reach the host,
// unreadable ones come as status 65 with a zeroed record, a declined final keeps the batch open,
// and ends are journaled even after the session is over.
TEST_F(TerminalApps, ASolvinaBatchStaysOpenAfterAFailedPaymentAndEndsWithItsRow) {
    ASSERT_EQ(BBAppTransaction(OnBB, 0, 12), JUNOMAT_OK);
    // Product "1" with code "00": status 0, productType 1, amount 1000.
    Deliver(BBBill("00", "1"));
    // Code "04" gives status 21 and no amount; DF35 bytes 01 01 read back as request 101, and DF38
    // byte 0x38 as 38.
    Deliver(BBBill("04", "2", {{0xDF35, {0x01, 0x01}}, {0xDF38, {0x38}}}));
    // Bills that cannot be read: their outcome is not known (65, a zeroed record).
    Deliver(BBBill("04", "2", {{0xDF35, {0x01, 0x50}}}));  // request type 150
    EXPECT_EQ(LastLine("E4"), "[E4] Nieprawidłowy typ rodzaju żądania dodatkowych parametrów aplikacji Solvina");
    // Product "7" is not a known bill type, so the bill is logged and its outcome reported as
    // unknown.
    Deliver(BBBill("00", "7"));
    EXPECT_EQ(LastLine("E4"), "[E4] Nieprawidłowy typ rachunku aplikacji Solvina");
    auto o = m_outcomes.Taken();
    ASSERT_EQ(o.size(), 4u);
    // Both unreadable bills still reach the host, with flag 0, status 65 and a record that is
    // present but zeroed, rather than a null result.
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(std::make_tuple(o[i].final, o[i].status), std::make_tuple(0, JUNOMAT_STATUS_TIMEOUT));
        EXPECT_EQ(o[i].record, Bytes(sizeof(BBAppResult), 0));
    }
    const BBAppResult first = o[0].As<BBAppResult>(), second = o[1].As<BBAppResult>();
    // Leading and trailing blanks of DF40 are stripped: "  Gazownia  " arrives as "Gazownia".
    EXPECT_EQ(std::make_tuple(o[0].final, o[0].status, first.productType, first.amount, W(first.textDF40)),
              std::make_tuple(0, 0, 1, 1000u, std::u16string(u"Gazownia")));
    EXPECT_EQ(std::make_tuple(o[1].final, o[1].status, second.productType, second.additionalDataRequest,
                              second.valueDF38, second.amount),
              std::make_tuple(0, 21, 2, 101, 38, 0u));

    ASSERT_EQ(BBAppConfirmPayments(1), JUNOMAT_OK);
    // Final code "08" becomes status 23 with flag 1, and the batch remains open for the bill
    // below.
    Deliver(BBFinal("08"));  // status 23: the batch stays open
    // Still inside the batch, so this bill reaches the host as productType 3.
    Deliver(BBBill("00", "3"));
    Deliver(BBFinal("00"));
    // The bill session is over: what comes now reaches no host; an authorised end is journaled all the
    // same, and each is named in the log.
    Deliver(BBBill("00", "1"));
    // An authorised end that arrives after the session closed; fields[4] is given STAN 10 so that
    // its row can be told apart from the first end.
    JunomatFrame late = BBFinal("00");
    late.fields[4].value = {0x10};  // STAN 10
    Deliver(late);
    o = m_outcomes.Taken();
    // Four earlier outcomes plus the declined final, bill 3 and the end. The bill and final sent
    // after the end add none.
    ASSERT_EQ(o.size(), 7u);
    EXPECT_EQ(std::make_tuple(o[4].final, o[4].status), std::make_tuple(1, 23));
    EXPECT_EQ(std::make_tuple(o[5].final, o[5].status, o[5].As<BBAppResult>().productType), std::make_tuple(0, 0, 3));
    const BBAppResult end = o[6].As<BBAppResult>();
    EXPECT_EQ(std::make_tuple(o[6].final, o[6].status, end.amount, end.billCount, end.paymentMethod, end.stan),
              std::make_tuple(1, 0, 2000u, 2, 2, 9));
    const auto rows = Rows<BBAppResult>(BBAppReport);
    // The in-session end (STAN 9) and the late authorised end (STAN 10) are both journaled, in
    // that order.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::make_tuple(rows[0].amount, rows[0].stan, W(rows[0].rrn)),
              std::make_tuple(2000u, 9, std::u16string(u"RRN8")));
    EXPECT_EQ(rows[1].stan, 10);
    const auto e4 = Lines("E4");
    ASSERT_GE(e4.size(), 2u);
    // Each unclaimed final is logged with its app, op and code, and with STAN only when the frame
    // carries one.
    const std::string unclaimed = "[E4] Odebrano komunikat końcowy, na który nie czeka żadna operacja: aplikacja 8, ";
    EXPECT_EQ(std::vector<std::string>(e4.end() - 2, e4.end()),
              (std::vector<std::string>{unclaimed + "operacja 53, kod odpowiedzi \"00\", bez numeru STAN",
                                        unclaimed + "operacja 51, kod odpowiedzi \"00\", STAN 10"}));
}

// Loyalty request encoding. Flag 0x8000 puts "!" at the start of DF02, amounts and points are
// packed as decimal digit pairs, and fields whose argument is empty, null, zero or -1 are left
// out.
TEST_F(TerminalApps, LoyaltyRequestsCarryTheirFieldsInOrder) {
    // A transfer with flag 0x8000 has no amount, so DF02 holds only "!", and 250 points go in DF0E
    // as 02 50.
    ExpectSent([&] { return LoyAppPointsTransfer(OnLoy, 250, 0x8000, -1); },
               {7, 1, "", {{0xDF01, {0x04}}, {0xDF02, B("!")}, {0xDF0E, {0x02, 0x50}}}});
    // The flag prefixes the amount: 1000 becomes "!" followed by 10 00. Operator 12 goes in DF05,
    // and the receipt in DF0D comes last.
    ExpectSent([&] { return LoyAppAddPoints(OnLoy, 1000, u"P/1", 0, 0x8000, 12); },
               {7, 1, "", {{0xDF01, {0x01}}, {0xDF02, {'!', 0x10, 0x00}}, {0xDF05, {0x12}}, {0xDF0D, B("P/1")}}});
    // An empty receipt string sends no DF0D, just as a null one does.
    ExpectSent([&] { return LoyAppCorrection(OnLoy, 5, u"", 3, 0, -1); },
               {7, 1, "", {{0xDF01, {0x02}}, {0xDF02, {0x05}}, {0xDF0E, {0x03}}}});
    // A prize by quantity: the name in DF0F, quantity 2 in DF10, the extended id in DF11.
    ExpectSent([&] { return LoyAppPrizeDelivery(OnLoy, 2, 0, u"Kubek", u"X1", 0, -1); },
               {7, 1, "", {{0xDF01, {0x03}}, {0xDF0F, B("Kubek")}, {0xDF10, {0x02}}, {0xDF11, B("X1")}}});
    // A prize paid in points: quantity 0 and no name, so only "!" and points 100 (DF0E 01 00) are
    // sent.
    ExpectSent([&] { return LoyAppPrizeDelivery(OnLoy, 0, 100, nullptr, nullptr, 0x8000, -1); },
               {7, 1, "", {{0xDF01, {0x03}}, {0xDF02, B("!")}, {0xDF0E, {0x01, 0x00}}}});
    const std::string prefix = "Błąd [LoyAppStart]: ";
    // All loyalty checks log under the shared LoyAppStart step. The limits shown: 8-digit amounts
    // and quantities, operator below 10000, receipts under 47 characters, prize names under 17 and
    // extended ids under 21.
    ExpectRefused(
        {{[&] { return LoyAppCorrection(OnLoy, 5, nullptr, 0, 0, -1); }, prefix + "Nie podano liczby punktów"},
         {[&] { return LoyAppPointsTransfer(OnLoy, 0, 0, -1); }, prefix + "Nie podano liczby punktów"},
         {[&] { return LoyAppPrizeDelivery(OnLoy, 1, 100, u"Kubek", nullptr, 0, -1); },
          prefix + "Nieprawidłowy tryb wydania nagrody"},
         {[&] { return LoyAppAddPoints(OnLoy, 1, nullptr, 1, 0x0001, -1); }, prefix + "Użyto nieobsługiwanej flagi"},
         {[&] { return LoyAppAddPoints(OnLoy, 1, nullptr, 1, 0, 10000); }, prefix + "Niepoprawny kod operatora"},
         {[&] { return LoyAppAddPoints(OnLoy, 100000000, nullptr, 1, 0, -1); }, prefix + "Niepoprawna kwota"},
         {[&] { return LoyAppAddPoints(OnLoy, 1, std::u16string(47, u'P').c_str(), 1, 0, -1); },
          prefix + "Niepoprawny ciąg numeru paragonu"},
         {[&] { return LoyAppPointsTransfer(OnLoy, 100000000, 0, -1); }, prefix + "Niepoprawna liczba points_qty"},
         {[&] { return LoyAppPrizeDelivery(OnLoy, 100000000, 1, nullptr, nullptr, 0, -1); },
          prefix + "Niepoprawna liczba prize_qty"},
         {[&] { return LoyAppPrizeDelivery(OnLoy, 1, 0, std::u16string(17, u'N').c_str(), nullptr, 0, -1); },
          prefix + "Niepoprawny ciąg nazwy nagrody"},
         {[&] { return LoyAppPrizeDelivery(OnLoy, 1, 1, nullptr, std::u16string(21, u'X').c_str(), 0, -1); },
          prefix + "Niepoprawny ciąg rozszerzonego identyfikatora nagrody"}},
        "");
    // Adding 0 points sends no DF0E.
    ExpectSent([&] { return LoyAppAddPoints(OnLoy, 1, nullptr, 0, 0, -1); },
               {7, 1, "", {{0xDF01, {0x01}}, {0xDF02, {0x01}}}});
    // A null callback is refused for loyalty too.
    EXPECT_EQ(LoyAppAddPoints(nullptr, 1, nullptr, 1, 0, -1), JUNOMAT_INVALID_ARGUMENT);
}

// Loyalty callbacks and journal rows. A points transfer and an authorised add both reach the host,
// but only the add writes a row, and its second track is stored masked.
TEST_F(TerminalApps, LoyaltyResultsAreJournaledExceptTransfers) {
    m_terminal.AnswerWith(7, 1, {LoyFinal("00", 4)});
    // The answer type 4 marks a transfer, whose record carries points and no amount.
    ASSERT_EQ(LoyAppPointsTransfer(OnLoy, 250, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    m_terminal.AnswerWith(7, 1, {LoyFinal("00", 1)});
    ASSERT_EQ(LoyAppAddPoints(OnLoy, 1000, nullptr, 250, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(2));
    // Code "99" reaches the host as status 129, with a record whose transaction type is 0.
    m_terminal.AnswerWith(7, 1, {LoyFinal("99", 1)});
    ASSERT_EQ(LoyAppAddPoints(OnLoy, 1000, nullptr, 250, 0, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(3));
    const auto o = m_outcomes.Taken();
    const LoyAppResult transfer = o[0].As<LoyAppResult>(), added = o[1].As<LoyAppResult>();
    EXPECT_EQ(std::make_tuple(o[0].status, transfer.transactionType, transfer.points, transfer.amount),
              std::make_tuple(0, 4, 250, 0u));
    EXPECT_EQ(std::make_tuple(o[1].status, added.transactionType, added.amount, added.pointsBefore, added.valueDF0E,
                              W(added.secondTrack)),
              std::make_tuple(0, 1, 1000u, 100, 250, std::u16string(u";6274000011112222=2706")));
    // A declined add gets no filled record, so it also leaves no journal row.
    EXPECT_EQ(std::make_tuple(o[2].status, o[2].As<LoyAppResult>().transactionType), std::make_tuple(129, 0));
    const auto rows = Rows<LoyAppResult>(LoyAppReport);
    ASSERT_EQ(rows.size(), 1u);
    // At rest the track keeps the first six and the last four PAN digits; everything else,
    // separator and date included, becomes '*'.
    EXPECT_EQ(std::make_tuple(rows[0].transactionType, rows[0].amount, W(rows[0].secondTrack)),
              std::make_tuple(1, 1000u, std::u16string(u";627400******2222*****")));
}

// The synchronous card read. It blocks until an answer of type 5 arrives, fills the caller's
// struct only from that answer, and leaves the struct untouched on a wrong type, a declined code
// or a time-out.
TEST_F(TerminalApps, LoyaltyCardReadWaitsForItsAnswer) {
    const JunomatFrame answer{7,
                              51,
                              "00",
                              {{0xDF01, {0x05}},
                               {0xDF03, {0x12}},
                               {0xDF08, {0x07}},
                               {0xDF07, kWhen},
                               {0xDF12, {0x01, 0x00}},
                               {0xDF14, {0x20, 0x27, 0x06, 0x30}},
                               {0xDF15, {0x03}},
                               {0xDF6B, B(";6274000011112222=2706")}}};
    m_terminal.AnswerWith(7, 1, {answer});
    LoyCardData card;
    // A fill pattern, so any byte the library writes shows up in the memcmp checks below.
    std::memset(&card, 0x5A, sizeof card);
    int32_t status = -1;
    // Operator 7 and a 5-unit timeout. The call returns only after the prepared answer has been
    // read.
    ASSERT_EQ(LoyAppFetchCardData(&card, &status, 7, 5), JUNOMAT_OK);
    // The request carries type 5 and, because an operator was given, DF05.
    EXPECT_EQ(Requests(7, 1).back().raw, sim::JunomatFramed({7, 1, "", {{0xDF01, {0x05}}, {0xDF05, {0x07}}}}));
    // DF03 byte 0x12 becomes STAN 12, DF12 bytes 01 00 give 100 points before, and the DF14 date
    // 2027-06-30 gives year 2027.
    EXPECT_EQ(std::make_tuple(status, card.stan, card.pointsBefore, card.cardDate.wYear, W(card.secondTrack)),
              std::make_tuple(0, 12, 100, 2027, std::u16string(u";6274000011112222=2706")));

    JunomatFrame other = answer;
    // The same answer with type 1, which is not a card-data reply.
    other.fields[0].value = {0x01};
    m_terminal.AnswerWith(7, 1, {other});
    std::memset(&card, 0x5A, sizeof card);
    LoyCardData before = card;
    // A reply of the wrong type fails the call and leaves every byte of the struct as it was.
    EXPECT_EQ(LoyAppFetchCardData(&card, &status, -1, 5), JUNOMAT_INVALID_DATA);
    EXPECT_EQ(std::memcmp(&before, &card, sizeof card), 0);
    EXPECT_EQ(LastLine("E3"),
              "[E3] Błąd [LoyAppFetchCardData]: Odebrano komunikat nie będący odpowiedzią na pytanie "
              "o dane karty lojalnościowej");
    // A declined card read still returns OK: status 16 reports the refusal and the struct stays
    // unchanged.
    m_terminal.AnswerWith(7, 1, {JunomatFrame{7, 51, "01", {}}});
    EXPECT_EQ(LoyAppFetchCardData(&card, &status, -1, 5), JUNOMAT_OK);
    EXPECT_EQ(status, 16);
    EXPECT_EQ(std::memcmp(&before, &card, sizeof card), 0);
    // No answer is prepared, so the read below can only end by timing out.
    m_terminal.AnswerWith(7, 1, {});                // a terminal that never answers
    ASSERT_EQ(Init(kSerial, kTid, 1), JUNOMAT_OK);  // a short time-out for the silence
    // A time-out leaves the struct unchanged as well.
    EXPECT_EQ(LoyAppFetchCardData(&card, &status, -1, 1), JUNOMAT_TIMEOUT);
    EXPECT_EQ(std::memcmp(&before, &card, sizeof card), 0);
    const std::string prefix = "Błąd [LoyAppFetchCardData]: ";
    // Both out pointers are required, and timeouts of 0 and 1000 are refused.
    ExpectRefused(
        {{[&] { return LoyAppFetchCardData(&card, nullptr, -1, 5); },
          prefix + "Nie przekazano wskaźnika do statusu operacji"},
         {[&] { return LoyAppFetchCardData(nullptr, &status, -1, 5); },
          prefix + "Nie przekazano wskaźnika do danych karty"},
         {[&] { return LoyAppFetchCardData(&card, &status, -1, 0); }, prefix + "Nieprawidłowa wartość timeout'u"},
         {[&] { return LoyAppFetchCardData(&card, &status, -1, 1000); }, prefix + "Nieprawidłowa wartość timeout'u"}},
        "");
}

// Coupon request encoding, including the date rules and the checks that all log under CpnAppStart.
TEST_F(TerminalApps, CouponRequestsCarryTheirFieldsInOrder) {
    // A printed coupon with its fields in the order shown. Operator 3 (the last argument) goes
    // second as DF05, STAN 12 becomes DF03, the valid-from and valid-to dates go in DF43 and DF44,
    // the transaction time goes in DF07, and pattern 7 comes last.
    ExpectSent(
        [&] {
            return CpnAppPrintCoupon(OnCpn, 1500, -1, 12, u"5901234123457", 7, At(2026, 12, 15, 10, 20, 30),
                                     At(2026, 12, 15), At(2027, 1, 31), 3);
        },
        {9,
         1,
         "",
         {{0xDF01, {0x02}},
          {0xDF05, {0x03}},
          {0xDF02, {'!', 0x15, 0x00}},
          {0xDF03, {0x12}},
          {0xDF43, {0x20, 0x26, 0x12, 0x15}},
          {0xDF44, {0x20, 0x27, 0x01, 0x31}},
          {0xDF07, kWhen},
          {0xDF28, B("5901234123457")},
          {0xDF42, {0x07}}}});
    // Without a valid-from date no validity goes, nor a transaction time without a year.
    ExpectSent(
        [&] { return CpnAppPrintCoupon(OnCpn, -1, 200, 1, u"B", 0, SYSTEMTIME{}, SYSTEMTIME{}, At(2027, 1, 1), -1); },
        {9,
         1,
         "",
         {{0xDF01, {0x02}}, {0xDF46, {'!', 0x02, 0x00}}, {0xDF03, {0x01}}, {0xDF28, B("B")}, {0xDF42, {0x00}}}});
    // An issue with every optional argument at -1 sends only the DF01 type.
    ExpectSent([&] { return CpnAppIssueCoupon(OnCpn, -1, -1, -1, 0, -1); }, {9, 1, "", {{0xDF01, {0x01}}}});
    // Pattern 99999, the largest accepted, is sent as 09 99 99, and amount 100 as 01 00.
    ExpectSent([&] { return CpnAppIssueCoupon(OnCpn, 100, -1, 99999, 0, -1); },
               {9, 1, "", {{0xDF01, {0x01}}, {0xDF02, {0x01, 0x00}}, {0xDF42, {0x09, 0x99, 0x99}}}});
    // Using a coupon sends just the type and the barcode.
    ExpectSent([&] { return CpnAppUseCoupon(OnCpn, u"5901234123457", -1, -1); },
               {9, 1, "", {{0xDF01, {0x03}}, {0xDF28, B("5901234123457")}}});
    const std::string prefix = "Błąd [CpnAppStart]: ";
    const SYSTEMTIME t = At(2026, 12, 15, 10, 0, 0);
    // STAN must lie between 1 and 9999. Only one of the two amounts may be set and a print needs
    // one of them, barcodes are capped below 33 characters, and pattern ids must stay below
    // 100000.
    ExpectRefused(
        {{[&] { return CpnAppPrintCoupon(OnCpn, 1, -1, 0, u"B", 1, t, t, t, -1); },
          prefix + "Nieprawidowa wartośc parametru STAN"},
         {[&] { return CpnAppPrintCoupon(OnCpn, 1, -1, 10000, u"B", 1, t, t, t, -1); },
          prefix + "Nieprawidowa wartośc parametru STAN"},
         {[&] { return CpnAppIssueCoupon(OnCpn, 1, 2, -1, 0, -1); },
          prefix + "Możliwe jest ustawienie tylko jednego rodzaju kwoty"},
         {[&] { return CpnAppPrintCoupon(OnCpn, -1, -1, 1, u"B", 1, t, t, t, -1); },
          prefix + "Parametr amount_coupon lub amount_sell jest wymagany"},
         {[&] { return CpnAppUseCoupon(OnCpn, nullptr, 1, -1); }, prefix + "Parametr barcode jest wymagany"},
         {[&] { return CpnAppUseCoupon(OnCpn, std::u16string(33, u'B').c_str(), 1, -1); },
          prefix + "Zbyt długi ciąg barcode"},
         {[&] { return CpnAppIssueCoupon(OnCpn, 100000000, -1, -1, 0, -1); }, prefix + "Niepoprawna kwota kuponu"},
         {[&] { return CpnAppIssueCoupon(OnCpn, -1, 100000000, -1, 0, -1); }, prefix + "Niepoprawna kwota sprzedaży"},
         {[&] { return CpnAppIssueCoupon(OnCpn, -1, -1, 100000, 0, -1); },
          prefix + "Nieprawidowa wartośc parametru pattern_id"},
         {[&] { return CpnAppPrintCoupon(OnCpn, 1, -1, 1, u"B", -1, t, t, t, -1); },
          prefix + "Parametr pattern_id jest wymagany"},
         {[&] { return CpnAppIssueCoupon(OnCpn, -1, -1, -1, 0x4000, -1); }, prefix + "Użyto nieobsługiwanej flagi"},
         // A valid-to date without a year while valid-from has one: no zero date goes.
         {[&] { return CpnAppPrintCoupon(OnCpn, 1, -1, 1, u"B", 1, t, t, SYSTEMTIME{}, -1); },
          prefix + "Błąd dodawania pola 0xDF44 jako DateTime -> Błąd konwersji"},
         {[&] { return CpnAppIssueCoupon(OnCpn, -5, -1, -1, 0, -1); },
          prefix + "Błąd dodawania pola 0xDF02 jako Int -> Wartość nie moze być mniejsza niż zero",
          JUNOMAT_INVALID_DATA}},
        "");
}

// Coupon results: an authorised use reaches the host with its record and is journaled; a declined
// one gets status 64 with an empty amount and writes no row.
TEST_F(TerminalApps, CouponResultsAreJournaledWhenAuthorised) {
    m_terminal.AnswerWith(9, 1, {CpnFinal("00")});
    ASSERT_EQ(CpnAppUseCoupon(OnCpn, u"B", -1, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(1));
    // The second request gets a declined final followed by a second frame with code "0".
    m_terminal.AnswerWith(9, 1, {CpnFinal("03"), CpnFinal("0")});
    ASSERT_EQ(CpnAppUseCoupon(OnCpn, u"B", -1, -1), JUNOMAT_OK);
    ASSERT_TRUE(m_outcomes.WaitFor(2));
    // Gives the second frame time to arrive, so the size check below proves it caused no further
    // callback.
    Drain(1);
    const auto o = m_outcomes.Taken();
    ASSERT_EQ(o.size(), 2u);
    const CpnAppResult r = o[0].As<CpnAppResult>();
    // The record reports the operator as -1, matching the request that gave none.
    EXPECT_EQ(std::make_tuple(o[0].status, r.transactionType, r.amount, W(r.rrn), r.patternId, r.operatorCode),
              std::make_tuple(0, 2, 1500u, std::u16string(u"RRN9"), 7, -1));
    EXPECT_EQ(std::make_tuple(o[1].status, o[1].As<CpnAppResult>().amount), std::make_tuple(64, 0u));
    const auto rows = Rows<CpnAppResult>(CpnAppReport);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(W(rows[0].rrn), u"RRN9");
}

// Gift-card request encoding. DF0B is derived from the transaction kind and flags, and "!" in DF02
// stands for an amount that is not sent.
TEST_F(TerminalApps, GiftCardRequestsCarryTheirFieldsInOrder) {
    const char16_t* card = u"6274123456789012345";
    // The expected DF0B values show a base of 2 for card status: 0x0010 adds 1 (giving 3), 0x4000
    // adds 4, so 0x4010 gives 7.
    ExpectSent([&] { return GiftAppCardStatus(OnGift, card, 0x4010, -1); },
               {10, 1, "", {{0xDF01, {0x05}}, {0xDF0B, {0x00, 0x07}}, {0xDF28, B("6274123456789012345")}}});
    ExpectSent([&] { return GiftAppCardStatus(OnGift, card, 0x0010, -1); },
               {10, 1, "", {{0xDF01, {0x05}}, {0xDF0B, {0x00, 0x03}}, {0xDF28, B("6274123456789012345")}}});
    // Flag 0x8000 leaves DF0B at 2 and adds DF02 "!". Operator 5 goes before it as DF05.
    ExpectSent([&] { return GiftAppCardStatus(OnGift, card, 0x8000, 5); }, {10,
                                                                            1,
                                                                            "",
                                                                            {{0xDF01, {0x05}},
                                                                             {0xDF0B, {0x00, 0x02}},
                                                                             {0xDF05, {0x05}},
                                                                             {0xDF02, B("!")},
                                                                             {0xDF28, B("6274123456789012345")}}});
    // A sale with 0x4000 gets DF0B 6, followed by the amount 5000 as 50 00, the card number and
    // the receipt.
    ExpectSent([&] { return GiftAppSell(OnGift, 5000, u"R1", card, 0x4000, -1); }, {10,
                                                                                    1,
                                                                                    "",
                                                                                    {{0xDF01, {0x01}},
                                                                                     {0xDF0B, {0x00, 0x06}},
                                                                                     {0xDF02, {0x50, 0x00}},
                                                                                     {0xDF28, B("6274123456789012345")},
                                                                                     {0xDF0D, B("R1")}}});
    // The sale ignores 0x0010, so DF0B stays 2; a null receipt and card send no DF0D or DF28.
    ExpectSent([&] { return GiftAppSell(OnGift, 1, nullptr, nullptr, 0x0010, -1); },  // 0x0010 is the card status's
               {10, 1, "", {{0xDF01, {0x01}}, {0xDF0B, {0x00, 0x02}}, {0xDF02, {0x01}}}});
    // A reversal sends "!" instead of an amount, STAN 9999 as 99 99, and the original transaction
    // time.
    ExpectSent([&] { return GiftAppReversal(OnGift, card, 9999, At(2026, 12, 15, 10, 20, 30), -1); },
               {10,
                1,
                "",
                {{0xDF01, {0x02}},
                 {0xDF0B, {0x00, 0x02}},
                 {0xDF02, B("!")},
                 {0xDF03, {0x99, 0x99}},
                 {0xDF07, kWhen},
                 {0xDF28, B("6274123456789012345")}}});
    const std::string prefix = "Błąd [GiftAppStart]: ";
    const SYSTEMTIME t = At(2026, 12, 15, 10, 0, 0);
    // Reversals need a STAN between 1 and 9999 and a time with a year. Sales reject flag 0x0001,
    // amounts above 8 digits, card numbers of 38 characters and receipts of 47.
    ExpectRefused(
        {{[&] { return GiftAppReversal(OnGift, card, 0, t, -1); }, prefix + "Nieprawidowa wartośc parametru STAN"},
         {[&] { return GiftAppReversal(OnGift, card, 10000, t, -1); }, prefix + "Nieprawidowa wartośc parametru STAN"},
         {[&] { return GiftAppReversal(OnGift, card, 1, SYSTEMTIME{}, -1); },
          prefix + "Nieprawidowa wartośc parametru trx_date_time"},
         {[&] { return GiftAppSell(OnGift, 1, nullptr, card, 0x0001, -1); }, prefix + "Użyto nieobsługiwanej flagi"},
         {[&] { return GiftAppSell(OnGift, 100000000, nullptr, card, 0, -1); }, prefix + "Niepoprawna kwota"},
         {[&] { return GiftAppSell(OnGift, 1, nullptr, std::u16string(38, u'6').c_str(), 0, -1); },
          prefix + "Zbyt długi ciąg pan_number"},
         {[&] { return GiftAppSell(OnGift, 1, std::u16string(47, u'R').c_str(), card, 0, -1); },
          prefix + "Zbyt długi ciąg (receipt_nr"}},
        "");
    // A null callback is refused for gift cards too.
    EXPECT_EQ(GiftAppSell(nullptr, 1, nullptr, card, 0, -1), JUNOMAT_INVALID_ARGUMENT);
}

// Product dialogs during a sale. A dialog reaches the host only while no decision is pending and
// only if its type's required fields are present. Each decision goes out as op 71 echoing DF5B,
// and after the final further dialogs reach nobody.
TEST_F(TerminalApps, GiftCardProductDialogsReachTheHostAndItsDecisionsTheTerminal) {
    ASSERT_EQ(GiftAppSell(OnGift, 5000, nullptr, nullptr, 0, -1), JUNOMAT_OK);
    Deliver(GiftDialog(0, {{0xDF02, {0x25, 0x00}}, {0xDF4D, B("Karta 25")}}));
    // DF5B is sent as 01 02 03 04 from the id 0x04030201. A type 0 decision sends no amount, even
    // though 2500 is given.
    ExpectSent([&] { return GiftAppProductDecision(0, 0x04030201, 2, 2500); },
               {10, 71, "", {{0xDF5A, {0x00}}, {0xDF5B, {0x01, 0x02, 0x03, 0x04}}, {0xDF5D, {0x02}}}});
    Deliver(GiftDialog(2, {{0xDF4D, B("Karta 50")}, {0xDF4D, B("Karta 100")}, {0xDF4D, B("Karta 200")}}));
    // The previous dialog is still waiting for its decision, so this one gets no callback.
    Deliver(GiftDialog(2, {}));  // not answered yet: reaches nobody
    // A type 1 decision is the one that carries the amount: 2500 as DF02 25 00.
    ExpectSent(
        [&] { return GiftAppProductDecision(1, 0x04030201, 1, 2500); },
        {10, 71, "", {{0xDF5A, {0x01}}, {0xDF5B, {0x01, 0x02, 0x03, 0x04}}, {0xDF5D, {0x01}}, {0xDF02, {0x25, 0x00}}}});
    const std::size_t before = m_outcomes.Taken().size();
    // A type 1 dialog without DF4B is dropped, and the E4 line names the missing tag.
    Deliver(GiftDialog(1, {{0xDF4C, {0x50}}}));  // type 1 without DF4B: not delivered
    EXPECT_EQ(m_outcomes.Taken().size(), before);
    EXPECT_NE(LastLine("E4").find("DF4B"), std::string::npos) << LastLine("E4");
    // A type 2 decision is accepted with amount 0, and the next dialog can then be delivered.
    ASSERT_EQ(GiftAppProductDecision(2, 0x04030201, 1, 0), JUNOMAT_OK);
    Deliver(GiftDialog(1, {{0xDF4B, {0x10}}, {0xDF4C, {0x50}}}));
    // The final ends the sale, so the dialog after it is not delivered.
    Deliver(GiftFinal("00", 1));
    Deliver(GiftDialog(2, {}));  // the transaction is over
    const auto o = m_outcomes.Taken();
    // Three dialogs (types 0, 2 and 1) plus the final.
    ASSERT_EQ(o.size(), 4u);
    // Dialog outcomes carry status 2. The DF02 bytes 25 00 read back as amount 2500 and DF5C as 3.
    EXPECT_EQ(std::make_tuple(o[0].status, o[0].dialog, o[0].dialogFields.dialogType, o[0].dialogFields.amount,
                              o[0].dialogFields.valueDF5C, o[0].texts.size()),
              std::make_tuple(2, true, 0, 2500u, 3, std::size_t{1}));
    EXPECT_EQ(W(o[0].As<GiftAppResult>().terminalId), u"00000010");
    EXPECT_EQ(std::make_tuple(o[1].dialogFields.dialogType, o[1].dialogFields.textCount, o[1].texts),
              std::make_tuple(2, 3, std::vector<std::u16string>{u"Karta 50", u"Karta 100", u"Karta 200"}));
    // The DF4B byte 0x10 reads as 10 and DF4C 0x50 as 50; no DF4D texts were sent, so the count is
    // 0.
    EXPECT_EQ(std::make_tuple(o[2].dialogFields.dialogType, o[2].dialogFields.valueDF4B, o[2].dialogFields.valueDF4C,
                              o[2].dialogFields.textCount),
              std::make_tuple(1, 10, 50, 0));
    const GiftAppResult sale = o[3].As<GiftAppResult>();
    EXPECT_EQ(std::make_tuple(o[3].status, o[3].dialog, sale.amount, W(sale.cardNumber), W(sale.receiptNumber)),
              std::make_tuple(0, false, 5000u, std::u16string(u"6274123456789012345"), std::u16string(u"R1")));
    const auto rows = Rows<GiftAppResult>(GiftAppReport);
    ASSERT_EQ(rows.size(), 1u);
    // The first six and the last four of the 19 digits stay visible in the journal.
    EXPECT_EQ(W(rows[0].cardNumber), u"627412*********2345");  // at rest masked
    // The packet dumps of the log keep it masked too (its digits as the field text shows them).
    std::size_t dumps = 0;
    // Every line of the session log is scanned: the full card number must appear in no packet
    // dump.
    for (const std::string& line : LogLines(m_folder)) {
        // Counts the dumps of the final frame, so the check cannot pass merely because no such
        // dump was written.
        if (line.find("UP01051") != std::string::npos && line.find("DF0913") != std::string::npos) ++dumps;
        EXPECT_EQ(line.find("36323734313233343536373839303132333435"), std::string::npos) << line;
    }
    EXPECT_GT(dumps, 0u);
}

// Maps gift-card final codes to host statuses and decides when the callback gets a filled record.
// No row is written for declined finals or for the type 5 answer.
TEST_F(TerminalApps, GiftCardFinalsCarryTheirRecordWhereTheStatusSays) {
    struct Case {
        JunomatFrame final;
        int status;
        bool filled;
    };
    // Codes 05 and 06 keep the record (statuses 24 and 25), 99, 04 and the unreadable "0" get a
    // zeroed one, and type 5 with 00 is authorised.
    const std::vector<Case> cases = {
        {GiftFinal("05", 1), 24, true},  {GiftFinal("06", 3), 25, true}, {GiftFinal("99", 1), 129, false},
        {GiftFinal("04", 1), 21, false}, {GiftFinal("0", 1), 65, false}, {GiftFinal("00", 5), 0, true},
    };
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final.text);
        m_terminal.AnswerWith(10, 1, {c.final});
        // Each case answers its own card-status request, so exactly one outcome is added per
        // iteration.
        ASSERT_EQ(GiftAppCardStatus(OnGift, u"1", 0, -1), JUNOMAT_OK);
        Drain(1);
        const auto o = m_outcomes.Taken();
        // A code that cannot be read leaves the outcome unknown, and is logged.
        if (c.status == JUNOMAT_STATUS_TIMEOUT) {
            // Only the unreadable code is logged; the other statuses are reported without an E4
            // line.
            EXPECT_EQ(LastLine("E4"), "[E4] Nieprawidłowy status zakończenia transakcji karą podarunkową");
        }
        ASSERT_EQ(o.size(), ++delivered);
        EXPECT_EQ(o.back().status, c.status);
        // Filled records carry amount 5000 and STAN 12 from the final; the rest are all zeros.
        EXPECT_EQ(o.back().As<GiftAppResult>().amount, c.filled ? 5000u : 0u);
        EXPECT_EQ(o.back().As<GiftAppResult>().stan, c.filled ? 12 : 0);
    }
    // Neither the declined ones nor the authorised card status leave a row.
    EXPECT_TRUE(Rows<GiftAppResult>(GiftAppReport).empty());
}

// A gift-card number with blanks in it reaches the host as sent and rests in gift_trx masked by its
// digits, as a plain one does.
TEST_F(TerminalApps, GiftCardNumbersAreJournaledMaskedWhateverTheirSeparators) {
    // Masking counts digits, not characters: blanks stay in place, the first six and last four
    // digits stay visible, and every other digit becomes '*'.
    const std::vector<std::pair<std::string, std::u16string>> cards = {
        {"6274 1234 5678 9012 345", u"6274 12** **** ***2 345"},
        {"6274123456789012345", u"627412*********2345"},
    };
    for (const auto& [sent, masked] : cards) {
        SCOPED_TRACE(sent);
        JunomatFrame final = GiftFinal("00", 1);
        // Overwrites the DF09 card number of the final, leaving its other fields as built.
        final.fields[5].value = B(sent);  // DF09
        m_terminal.AnswerWith(10, 1, {final});
        ASSERT_EQ(GiftAppSell(OnGift, 5000, nullptr, nullptr, 0, -1), JUNOMAT_OK);
        Drain(1);
        const auto o = m_outcomes.Taken();
        ASSERT_FALSE(o.empty());
        EXPECT_EQ(o.back().status, 0);
        // The callback gets the card number exactly as the terminal sent it, blanks included.
        EXPECT_EQ(W(o.back().As<GiftAppResult>().cardNumber), dl::platform::Utf8ToUtf16(sent));
        const auto rows = Rows<GiftAppResult>(GiftAppReport);
        ASSERT_FALSE(rows.empty());
        // Rows accumulate across iterations, so the newest row belongs to the card sent in this
        // iteration.
        EXPECT_EQ(W(rows.back().cardNumber), masked);
    }
}

}  // namespace
