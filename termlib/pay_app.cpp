// The payment application (1) of the session: its requests, and its messages on the message-queue
// thread (final results, additional data, report records, the currency question).
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "termlib/journal_records.h"
#include "termlib/junomat_session.h"
#include "termlib/result_records.h"

namespace junomat {

namespace {

// Operations of the payment application: 51 and 53 are finals, 54 carries additional data, 55
// answers a POS report request, 56 carries report records, 70 asks the currency question, 71
// answers a dialog and 80 asks for a receipt copy.
constexpr int kPayApp = 1;
constexpr int kRequestOperation = 1;
constexpr int kFinalOperation = 51;
constexpr int kFinalOtherOperation = 53;
constexpr int kAdditionalDataOperation = 54;
constexpr int kPosReportAnswerOperation = 55;
constexpr int kReportRecordOperation = 56;
constexpr int kCurrencyQuestionOperation = 70;
constexpr int kDialogAnswerOperation = 71;
constexpr int kReceiptCopyOperation = 80;

// Transaction types sent in DF01. PayAppStart turns a sale with nonzero cash back into type 8; end
// of day and the POS report are chosen by dayClosing.
constexpr int kTypeSale = 1;
constexpr int kTypeReversal = 2;
constexpr int kTypeCompletion = 6;
constexpr int kTypeSaleWithCashBack = 8;
constexpr int kTypeEndOfDay = 70;
constexpr int kTypePosReport = 71;

// The accepted flag bits are 0x0001, 0x0002, 0x0020 and 0x8000. The three low ones are packed into
// DF0B; 0x8000 only marks amounts with "!".
constexpr std::uint32_t kAllowedFlags = 0x8023;
constexpr std::uint32_t kFlagCollectAdditionalData = 0x0002;
constexpr std::uint32_t kFlagMarkAmounts = 0x8000;
constexpr std::uint32_t kMaxAmount = 99999999;
constexpr std::int32_t kMaxStan = 999999;
constexpr std::size_t kMaxTitle = 42;

CException BadArgument(const char16_t* text) { return CException(text, kResultInvalidArgument); }

// -1 means no operator code; any other value must be 1 to 9999.
void CheckOperator(std::int32_t operatorCode) {
    if (operatorCode != -1 && (operatorCode < 1 || operatorCode > 9999))
        throw BadArgument(u"Niepoprawny kod operatora");
}

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// A decimal text of digits only; code 2 otherwise.
std::int64_t DecimalOf(const std::u16string& text, const char16_t* what) {
    if (text.empty() || text.size() > 9) throw CException(what, kResultInvalidData);
    std::int64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') throw CException(what, kResultInvalidData);
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Tuples compare field by field, from year to milliseconds. CheckReport therefore accepts only
// from strictly before to, and equal moments are refused.
auto Moment(const SYSTEMTIME& t) {
    return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// Milliseconds and the day of the week are not carried over into the journal's time.
SystemTime AsSystemTime(const SYSTEMTIME& t) {
    SystemTime s;
    s.wYear = t.wYear;
    s.wMonth = t.wMonth;
    s.wDay = t.wDay;
    s.wHour = t.wHour;
    s.wMinute = t.wMinute;
    s.wSecond = t.wSecond;
    return s;
}

}  // namespace

int CJunomat::PayAppStart(JunomatResultFn callback, int type, std::uint32_t amount, std::uint32_t cashBack,
                          const char16_t* title, std::int32_t stan, const char16_t* authorisationCode,
                          std::uint32_t flags, std::int32_t operatorCode) {
    if (!m_endpoint) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        if (flags & ~kAllowedFlags) throw BadArgument(u"Użyto nieobsługiwanej flagi");
        CheckOperator(operatorCode);
        if (amount > kMaxAmount) throw BadArgument(u"Niepoprawna kwota");
        if (cashBack > kMaxAmount) throw BadArgument(u"Niepoprawna kwota cashback");
        const std::u16string titleText = Text(title);
        if (titleText.size() > kMaxTitle) throw BadArgument(u"Niepoprawny ciąg tytułu płatności");
        // STAN is checked only for reversals and completions, the only types that send it, and
        // must be 0 to 999999.
        if ((type == kTypeReversal || type == kTypeCompletion) && (stan < 0 || stan > kMaxStan))
            throw BadArgument(u"Nieprawidłowy numer STAN");

        // Clears additional data left from an earlier payment, so that it does not join this
        // payment's result.
        ClearAdditionalData();
        // For example, type 1 with cashBack 2000 is sent as type 8 with DF0C = 2000. For other
        // types, cashBack is validated but not sent.
        if (type == kTypeSale && cashBack != 0) type = kTypeSaleWithCashBack;

        TerminalMessage request;
        request.appId = kPayApp;
        request.operationId = kRequestOperation;
        const std::u16string mark = (flags & kFlagMarkAmounts) ? u"!" : u"";
        request.fields.AddInt(0xDF01, type);
        request.fields.AddInt(0xDF02, amount, mark);
        if (type == kTypeSaleWithCashBack) request.fields.AddInt(0xDF0C, cashBack, mark);
        if (!titleText.empty()) request.fields.AddString(0xDF0A, titleText);
        // Flag bits 0x0001, 0x0002 and 0x0020 become bits 0x01, 0x02 and 0x04 of DF0B's second
        // byte. For example, flags 0x0022 give {0x00, 0x06}; DF0B is left out when none is set.
        std::uint8_t bits = 0;
        if (flags & 0x0001) bits |= 0x01;
        if (flags & 0x0002) bits |= 0x02;
        if (flags & 0x0020) bits |= 0x04;
        if (bits) {
            const std::uint8_t df0b[2] = {0x00, bits};
            request.fields.AddBinary(0xDF0B, df0b, sizeof df0b);
        }
        if (operatorCode != -1) request.fields.AddInt(0xDF05, operatorCode);
        if (type == kTypeReversal || type == kTypeCompletion) request.fields.AddInt(0xDF03, stan);
        if (type == kTypeCompletion && authorisationCode && *authorisationCode)
            request.fields.AddString(0xDF04, authorisationCode);

        // The currency question, and the additional data when asked for, reach the same callback.
        const CallbackSlot slots[] = {{kFinalOperation}, {kCurrencyQuestionOperation}, {kAdditionalDataOperation}};
        // Without flag 0x0002 only the first two slots are registered, so additional-data messages
        // find no registration for this payment.
        SendWithCallback(request, reinterpret_cast<AnyCallback>(callback),
                         std::span(slots, (flags & kFlagCollectAdditionalData) ? 3 : 2));
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [PayAppStart]: " + e.FullText());
        return e.Code();
    }
}

// The callback is registered for the final and for report records before Transact, which waits for
// the report answer (55). The answer text is read as a decimal code and written to *responseCode.
// A code of 0 returns kResultOk only when the text is exactly "0000": "0" writes 0 but returns
// kResultInvalidData.
int CJunomat::PayAppPosReportRequest(JunomatResultFn callback, int dayClosing, std::int32_t* responseCode,
                                     std::int32_t operatorCode) {
    if (!m_endpoint) return kResultNotInitialised;
    if (!callback || !responseCode) return kResultInvalidArgument;
    try {
        CheckOperator(operatorCode);
        ClearAdditionalData();
        TerminalMessage request;
        request.appId = kPayApp;
        request.operationId = kRequestOperation;
        request.fields.AddInt(0xDF01, dayClosing ? kTypeEndOfDay : kTypePosReport);
        if (operatorCode != -1) request.fields.AddInt(0xDF05, operatorCode);
        m_registry.Register(reinterpret_cast<AnyCallback>(callback), false, kPayApp, kFinalOperation);
        m_registry.Register(reinterpret_cast<AnyCallback>(callback), true, kPayApp, kReportRecordOperation);
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(0, request, kPosReportAnswerOperation);
        const std::int64_t code = DecimalOf(answer->text, u"Nieprawidłowy kod odpowiedzi terminala");
        *responseCode = static_cast<std::int32_t>(code);
        return (code == 0 && answer->text != u"0000") ? kResultInvalidData : kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [PayAppPosReportReguest]: " + e.FullText());
        return e.Code();
    }
}

// The dialog id goes into DF5B as four bytes, lowest first: 0x01020304 gives {04, 03, 02, 01}. Any
// nonzero accept sends 2, and zero sends 1. The answer is sent without waiting for a reply.
int CJunomat::PayAppDccDecision(std::int32_t dialogId, int accept) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        TerminalMessage request;
        request.appId = kPayApp;
        request.operationId = kDialogAnswerOperation;
        const auto id = static_cast<std::uint32_t>(dialogId);
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
        request.fields.AddBinary(0xDF5B, bytes, sizeof bytes);
        request.fields.AddInt(0xDF5D, accept ? 2 : 1);
        m_endpoint->SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [PayAppOperatorResponse]: " + e.FullText());
        return e.Code();
    }
}

// The application number is passed through as given; the request has no fields and no reply is
// awaited.
int CJunomat::PrintReceiptCopy(int appId) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        TerminalMessage request;
        request.appId = appId;
        request.operationId = kReceiptCopyOperation;
        m_endpoint->SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [PrintReceiptCopy]: " + e.FullText());
        return e.Code();
    }
}

// Dispatches by operation: finals build, journal and deliver the result; 54 collects additional
// data; 56 and 70 go straight to the callback with their own statuses; any other operation is
// ignored.
void CJunomat::DecodePayment(TerminalMessage& message, AnyCallback callback) {
    const auto resultCallback = reinterpret_cast<JunomatResultFn>(callback);
    switch (message.operationId) {
        case kFinalOperation:
        case kFinalOtherOperation: {
            // The other final result (53) is not journaled when nobody waits for it, which is always:
            // none of the payment exports registers it, and a terminal may end one sale with it and
            // with its final answer (51) both, so that journaling it would count the sale twice. Its
            // log line says it came.
            if (!callback && message.operationId == kFinalOtherOperation) break;
            // Without a callback no payment waits for this final: it is only journaled.
            if (callback) {
                // With a payment waiting, its additional-data and report-record registrations are
                // dropped before the result is delivered.
                m_registry.Take(kPayApp, kAdditionalDataOperation);
                m_registry.Remove(kPayApp, kReportRecordOperation);
            }
            int status = 0;
            PayAppResult record{};
            bool hasRecord = false;
            try {
                status = PaymentStatus(message.text);
                // A final without DF03 has no record: nothing is journaled, and the callback gets
                // a null record.
                hasRecord = message.fields.Find(0xDF03, 1, false) != nullptr;
                if (hasRecord) FillPayAppResult(message.fields, record);
            } catch (const CException&) {
                // On a parse failure, a waiting payment gets an unknown outcome and its additional
                // data is cleared before the exception goes on.
                if (callback) {
                    DeliverOutcomeUnknown<PayAppResult>(callback);
                    ClearAdditionalData();
                }
                throw;
            }
            std::vector<AdditionalItem> data;
            std::vector<PayAppDataItem> items;
            if (hasRecord) {
                if (callback) {
                    {
                        std::lock_guard lock(m_additionalMutex);
                        data = m_additionalData;
                    }
                    for (AdditionalItem& item : data)
                        items.push_back({item.tag, static_cast<std::int32_t>(item.value.size()), item.value.data()});
                    record.additionalDataCount = static_cast<std::int32_t>(items.size());
                    record.additionalData = items.empty() ? nullptr : items.data();
                }
                // Only authorised results with a record are journaled. When a callback is present,
                // the record also carries the additional-data pointers.
                if (status == JUNOMAT_STATUS_AUTHORISED) JournalResult(JournalTable::kPay, &record);
            }
            if (callback) {
                Deliver([&] { resultCallback(status, hasRecord ? &record : nullptr); });
                ClearAdditionalData();
            }
            break;
        }
        // Text "1" or "01" starts the list anew; any other text appends the message's items. The
        // items are stored before Alias is checked, so they stay even when it fails.
        case kAdditionalDataOperation: {
            {
                std::lock_guard lock(m_additionalMutex);
                if (message.text == u"1" || message.text == u"01") m_additionalData.clear();
                for (const TlvItem& item : message.fields.Items()) m_additionalData.push_back({item.tag, item.value});
            }
            if (!m_registry.Alias(kPayApp, kFinalOperation, kAdditionalDataOperation))
                throw CException(u"Nie zainicjowano transakcji Płatności", kResultInternalError);
            break;
        }
        // Each report-record message is delivered as one record with JUNOMAT_STATUS_REPORT_DATA.
        case kReportRecordOperation: {
            PayAppResult record{};
            FillPayAppResult(message.fields, record);
            Deliver([&] { resultCallback(JUNOMAT_STATUS_REPORT_DATA, &record); });
            break;
        }
        // The currency question reaches the payment's callback with JUNOMAT_STATUS_DIALOG; the
        // host answers it through PayAppDccDecision.
        case kCurrencyQuestionOperation: {
            PayAppResult record{};
            FillPayAppDccQuestion(message.fields, record);
            Deliver([&] { resultCallback(JUNOMAT_STATUS_DIALOG, &record); });
            break;
        }
        default: break;
    }
}

// *rows must be null on entry, so that a block from an earlier report is not overwritten.
void CJunomat::CheckReport(const SYSTEMTIME& from, const SYSTEMTIME& to, const std::int32_t* rowCount,
                           const void* const* rows) const {
    if (!rows) throw BadArgument(u"Nie przekazano wskaźnika do danych raportu");
    if (*rows) throw BadArgument(u"Wskaźnik do danych raportu nie jest ustawiony na NULL");
    if (!rowCount) throw BadArgument(u"Nie przekazano wskaźnika na ilość pobranych rekordów");
    if (!(Moment(from) < Moment(to))) throw BadArgument(u"Nieprawidłowa zależność pomiędzy przedziałami dat");
}

// The rows are read into one vector and copied into a malloc block only when count is nonzero.
// With no rows, *rowCount is 0 and *rows stays null. The block belongs to the caller.
int CJunomat::Report(JournalTable table, const SYSTEMTIME& from, const SYSTEMTIME& to, std::int32_t* rowCount,
                     void** rows) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        CheckReport(from, to, rowCount, rows);
        const std::shared_ptr<CJournal> journal = Journal();
        // Journal() may return none; that is reported as an internal error.
        if (!journal) throw CException(u"Brak lokalnej bazy danych", kResultInternalError);
        std::size_t count = 0;
        const std::vector<unsigned char> records =
            ReadRecords(*journal, table, AsSystemTime(from), AsSystemTime(to), count);
        void* block = nullptr;
        if (count) {
            // One block that FreeReportData releases.
            block = std::malloc(records.size());
            if (!block) throw CException(u"Brak pamięci na dane raportu", kResultInternalError);
            std::memcpy(block, records.data(), records.size());
        }
        *rowCount = static_cast<std::int32_t>(count);
        *rows = block;
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [GetReport]: " + e.FullText());
        return e.Code();
    }
}

}  // namespace junomat
