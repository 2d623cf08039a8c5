// The bill-payment applications: Payvora (5) and Solvina (8). A batch opens with a transaction
// request, takes bills one by one (each answered with operation 53) and ends with a confirmation or
// a cancellation (answered with operation 51). Payvora aliases its batch registration onto 53 for
// each bill, so that exactly the next bill message arrives; Solvina registers 53 for the whole batch.
#include <cstring>

#include "termlib/app_requests.h"
#include "termlib/junomat_session.h"
#include "termlib/result_records.h"
#include "termlib/terminal_apps.h"

namespace junomat {

namespace {

// Application ids as carried in the frame. Operations 1 to 4 are the requests sent from here; 51
// and 53 are the terminal's answers, which DecodeBill handles.
constexpr int kPvApp = 5;
constexpr int kBBApp = 8;
constexpr int kOpenOperation = 1;
constexpr int kBillOperation = 2;
constexpr int kConfirmOperation = 3;
constexpr int kCancelOperation = 4;
constexpr int kFinalOperation = 51;
constexpr int kBillResultOperation = 53;
// The statuses BBAppStatus gives for Solvina code 4 on a bill and code 8 on a batch end.
// DecodeBill recognises kBatchStaysOpen and re-registers the batch callback for it.
constexpr int kBillNeedsMoreData = JUNOMAT_STATUS_DECLINED_TOO_FEW_PARAMETERS;
constexpr int kBatchStaysOpen = JUNOMAT_STATUS_DECLINED_BILL_PAYMENT;
// Length bounds in UTF-16 code units, as u16string::size counts them.
constexpr std::size_t kMaxAccount = 30;
constexpr std::size_t kMaxInvoice = 9;
constexpr std::size_t kMaxBarCode = 50;

// The frame text of a mode or payment method: '0' and its digit.
std::u16string ModeText(std::int32_t mode) {
    if (mode < 0 || mode > 9) throw BadArgument(u"Niepoprawny tryb transakcji");
    // Example: mode 3 gives u"03".
    return std::u16string{u'0', static_cast<char16_t>(u'0' + mode)};
}

// The batch's opening request: the mode in the text, the operator in DF05.
TerminalMessage OpenRequest(int app, std::int32_t mode, std::int32_t operatorCode) {
    // Checked before anything is built, so a bad operator code throws BadArgument and the request
    // is never sent.
    CheckOperatorCode(operatorCode);
    TerminalMessage request;
    request.appId = app;
    request.operationId = kOpenOperation;
    request.text = ModeText(mode);
    // -1 leaves DF05 out of the request entirely.
    if (operatorCode != -1) request.fields.AddInt(0xDF05, operatorCode);
    return request;
}

// The log line carries the prefix and the exception's full text, including inner exceptions. The
// exception's code becomes the API result.
int Failed(CJunomat& session, const char16_t* prefix, const CException& e) {
    session.Log().WriteQuietly("E3", prefix + e.FullText());
    return e.Code();
}

}  // namespace

// The same code means different things on a bill answer (53) and on a batch end (51). Example:
// code 1 on a bill gives DECLINED_HOST, and on the end gives ABORTED. Bad text throws from
// ResponseCode and is caught by DecodeBill.
int PvAppStatus(const std::u16string& text, BillMessage message) {
    const long code = ResponseCode(text, u"Nieprawidłowy status zakończenia płatności lub transakcji Payvory");
    const bool final = message == BillMessage::kFinal;
    switch (code) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return final ? JUNOMAT_STATUS_ABORTED : JUNOMAT_STATUS_DECLINED_HOST;
        case 2: return final ? JUNOMAT_STATUS_DECLINED : JUNOMAT_STATUS_DECLINED_INVALID_DATA;
        case 3: return final ? JUNOMAT_STATUS_UNRECOGNISED : JUNOMAT_STATUS_ABORTED;
        case 99: return final ? JUNOMAT_STATUS_DECLINED_INVALID_DATA : JUNOMAT_STATUS_UNRECOGNISED;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

// Codes 1 and 3 mean the same on bills and batch ends. Code 2 and any unlisted code give
// UNRECOGNISED.
int BBAppStatus(const std::u16string& text, BillMessage message) {
    const long code = ResponseCode(text, u"Nieprawidłowy status zakończenia płatności lub transakcji Solvina");
    const bool final = message == BillMessage::kFinal;
    switch (code) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_DECLINED;
        case 3: return JUNOMAT_STATUS_ABORTED;
        case 4: return final ? JUNOMAT_STATUS_UNRECOGNISED : kBillNeedsMoreData;
        case 5:
        case 6: return final ? JUNOMAT_STATUS_UNRECOGNISED : JUNOMAT_STATUS_DECLINED_INVALID_DATA;
        case 7: return final ? JUNOMAT_STATUS_DECLINED_PAYMENT_TYPE : JUNOMAT_STATUS_UNRECOGNISED;
        case 8: return final ? kBatchStaysOpen : JUNOMAT_STATUS_UNRECOGNISED;
        case 99: return final ? JUNOMAT_STATUS_DECLINED_INVALID_DATA : JUNOMAT_STATUS_UNRECOGNISED;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

int PvAppTransaction(CJunomat& session, JunomatBillResultFn callback, std::int32_t mode, std::int32_t operatorCode) {
    // The session check comes first, so without a session even a null callback yields
    // kResultNotInitialised.
    if (!session.SessionOpen()) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        const TerminalMessage request = OpenRequest(kPvApp, mode, operatorCode);
        // Only the batch end 51 is registered here. Each bill later gets its 53 route through the
        // Alias in PvAppBill.
        session.SendWithCallback(request, reinterpret_cast<AnyCallback>(callback), {{kFinalOperation}});
        return kResultOk;
    } catch (const CException& e) {
        return Failed(session, u"Błąd [PvAppTransaction]: ", e);
    }
}

namespace {

// A Payvora bill: the next bill message goes to the batch's callback.
int PvAppBill(CJunomat& session, const char16_t* prefix, TerminalMessage& request) {
    // Alias copies the batch's entry, with its persistence, under 53, so the bill's answer reaches
    // the same callback.
    CCallbackRegistry& registry = session.Registry();
    bool aliased = false;
    try {
        // Alias returns nullptr when no 51 entry exists, that is, when no batch was opened. In
        // that case nothing is sent.
        if (!registry.Alias(kPvApp, kFinalOperation, kBillResultOperation))
            throw CException(u"Nie zainicjowano transakcji Payvory", kResultInternalError);
        aliased = true;
        session.SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        // Sending failed after the alias was made, so the 53 entry is withdrawn. The 51 entry
        // stays, so the batch can still take another bill or be finalised.
        if (aliased) registry.Remove(kPvApp, kBillResultOperation);
        return Failed(session, prefix, e);
    }
}

}  // namespace

int PvAppNewPaymentInvoice(CJunomat& session, std::uint32_t amount, const char16_t* account, const char16_t* invoice) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    constexpr const char16_t* kPrefix = u"Błąd [PvAppNewPaymentInvoice]: ";
    TerminalMessage request;
    try {
        // TextOf turns a null pointer into an empty text, which the emptiness checks below then
        // reject.
        const std::u16string accountText = TextOf(account), invoiceText = TextOf(invoice);
        if (accountText.empty() || accountText.size() > kMaxAccount)
            throw BadArgument(u"Nieprawidłowy lub brak numeru konta");
        if (invoiceText.empty() || invoiceText.size() > kMaxInvoice)
            throw BadArgument(u"Nieprawidłowy lub brak numeru faktury");
        if (amount == 0) throw BadArgument(u"Podano zerową kwotę rachunku");
        request.appId = kPvApp;
        request.operationId = kBillOperation;
        request.fields.AddString(0xDF20, accountText);
        request.fields.AddString(0xDF21, invoiceText);
        request.fields.AddInt(0xDF22, amount);
    } catch (const CException& e) {
        return Failed(session, kPrefix, e);
    }
    // Rejected arguments return above, so no alias is made for a bill that is never sent.
    return PvAppBill(session, kPrefix, request);
}

int PvAppNewPaymentBarCode(CJunomat& session, const char16_t* barCode) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    constexpr const char16_t* kPrefix = u"Błąd [PvAppNewPaymentBarCode]: ";
    TerminalMessage request;
    try {
        const std::u16string code = TextOf(barCode);
        if (code.empty() || code.size() > kMaxBarCode) throw BadArgument(u"Nieprawidłowy lub brak kodu paskowego");
        request.appId = kPvApp;
        request.operationId = kBillOperation;
        request.fields.AddString(0xDF28, code);
    } catch (const CException& e) {
        return Failed(session, kPrefix, e);
    }
    return PvAppBill(session, kPrefix, request);
}

int PvAppFinalizeBatch(CJunomat& session, bool confirm) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    try {
        // The batch's registration answers the final message itself.
        if (!session.Registry().Alias(kPvApp, kFinalOperation, kFinalOperation))
            throw CException(u"Nie zainicjowano transakcji Payvory", kResultInternalError);
        TerminalMessage request;
        request.appId = kPvApp;
        // Both confirmation (3) and cancellation (4) are answered with 51. The Alias above of 51
        // onto itself changes nothing in the registry; it only fails when no batch is registered.
        request.operationId = confirm ? kConfirmOperation : kCancelOperation;
        session.SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        return Failed(session, u"Błąd [PvAppFinalizeBatch]: ", e);
    }
}

int BBAppTransaction(CJunomat& session, JunomatBillResultFn callback, std::int32_t mode, std::int32_t operatorCode) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        // OpenRequest throws before SendWithCallback is reached, so a bad mode or operator leaves
        // the registry untouched.
        const TerminalMessage request = OpenRequest(kBBApp, mode, operatorCode);
        // Every bill of the batch reaches the callback, then its end.
        session.SendWithCallback(request, reinterpret_cast<AnyCallback>(callback),
                                 {{kFinalOperation}, {kBillResultOperation, true}});
        return kResultOk;
    } catch (const CException& e) {
        return Failed(session, u"Błąd [BBAppTransaction]: ", e);
    }
}

int BBAppNewPayment(CJunomat& session, const char16_t* barCode, std::int64_t amount, std::int64_t valueDF36,
                    std::int64_t valueDF37) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    try {
        const std::u16string code = TextOf(barCode);
        // A null barCode simply leaves DF28 out. A given but empty or over-long one is rejected.
        if (barCode && (code.empty() || code.size() > kMaxBarCode)) throw BadArgument(u"Nieprawidłowy kod paskowy");
        // At least one of the four values must be present. Example: a null bar code with all three
        // numbers at -1 throws BadArgument.
        if (!barCode && amount == -1 && valueDF36 == -1 && valueDF37 == -1)
            throw BadArgument(u"Brak argumentów wywołania");
        TerminalMessage request;
        request.appId = kBBApp;
        request.operationId = kBillOperation;
        if (barCode) request.fields.AddString(0xDF28, code);
        // -1 is the marker for an absent value in each of the three numbers.
        if (amount != -1) request.fields.AddInt(0xDF22, amount);
        if (valueDF36 != -1) request.fields.AddInt(0xDF36, valueDF36);
        if (valueDF37 != -1) request.fields.AddInt(0xDF37, valueDF37);
        // Solvina bills go whether a batch is open or not: the terminal answers for its batch.
        session.SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        return Failed(session, u"Błąd [BBAppNewPayment]: ", e);
    }
}

int BBAppFinalizeBatch(CJunomat& session, bool confirm, std::int32_t paymentMethod) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    try {
        TerminalMessage request;
        request.appId = kBBApp;
        request.operationId = confirm ? kConfirmOperation : kCancelOperation;
        // Only a confirmation carries the payment method; example: 2 gives "02". ModeText throws
        // for values outside 0 to 9 before the registry is consulted.
        if (confirm) request.text = ModeText(paymentMethod);
        // An alias of 51 onto itself only checks that a Solvina batch registration exists; the
        // registry is left as it was.
        if (!session.Registry().Alias(kBBApp, kFinalOperation, kFinalOperation))
            throw CException(u"Nie zainicjowano transakcji Solvina", kResultInternalError);
        session.SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        return Failed(session, u"Błąd [BBAppFinalizeBatch]: ", e);
    }
}

void DecodeBill(CJunomat& session, TerminalMessage& message, AnyCallback callback) {
    const int operation = message.operationId;
    // Any other operation of these applications is ignored, and the callback is not called.
    if (operation != kFinalOperation && operation != kBillResultOperation) return;
    const auto billCallback = reinterpret_cast<JunomatBillResultFn>(callback);
    const BillMessage kind = operation == kFinalOperation ? BillMessage::kFinal : BillMessage::kBill;
    // The callback receives 1 for a batch end (51) and 0 for a bill answer (53).
    const int final = kind == BillMessage::kFinal ? 1 : 0;
    // Without a callback no batch waits for this message: an authorised end is only journaled.
    const auto deliver = [&](int status, const void* record) {
        if (callback) session.Deliver([&] { billCallback(final, status, record); });
    };
    if (message.appId == kPvApp) {
        int status = 0;
        PvAppResult record{};
        try {
            // Both the status parse and the record fill may throw. The Payvora record is filled
            // only for an authorised answer and otherwise stays zeroed.
            status = PvAppStatus(message.text, kind);
            if (status == JUNOMAT_STATUS_AUTHORISED) FillPvAppResult(message.fields, operation, record);
        } catch (const CException&) {
            // The bill or the batch ended, how is not known: the host hears that much.
            const PvAppResult zero{};
            deliver(kStatusOutcomeUnknown, &zero);
            // Rethrown after the zeroed notice, so the caller still sees the parse failure.
            throw;
        }
        // Only authorised batch ends are journaled; single bills never are.
        if (kind == BillMessage::kFinal && status == JUNOMAT_STATUS_AUTHORISED)
            session.JournalResult(JournalTable::kPv, &record);
        deliver(status, &record);
        return;
    }
    int status = 0;
    BBAppResult record{};
    try {
        status = BBAppStatus(message.text, kind);
        // A Solvina bill record is filled whatever its status, while a batch-end record is filled
        // only when authorised.
        if (kind == BillMessage::kBill) FillBBAppBill(message.fields, status, record);
        else if (status == JUNOMAT_STATUS_AUTHORISED) FillBBAppResult(message.fields, record);
    } catch (const CException&) {
        // An end that cannot be read closes the bill session as any other end does.
        if (callback && kind == BillMessage::kFinal) session.Registry().Remove(kBBApp, kBillResultOperation);
        const BBAppResult zero{};
        deliver(kStatusOutcomeUnknown, &zero);
        throw;
    }
    if (kind == BillMessage::kFinal) {
        if (status == JUNOMAT_STATUS_AUTHORISED) session.JournalResult(JournalTable::kBB, &record);
        // A failed bill payment keeps the batch open for its next final message; any other end
        // closes the bill session.
        if (callback) {
            // Example: end code 8 gives kBatchStaysOpen. The 51 entry is then replaced by a
            // non-persistent one, so the next end reaches the same callback while the 53 route
            // stays.
            if (status == kBatchStaysOpen) session.Registry().Register(callback, false, kBBApp, kFinalOperation);
            else session.Registry().Remove(kBBApp, kBillResultOperation);
        }
    }
    // Delivery comes after the journal and registry updates for this message.
    deliver(status, &record);
}

}  // namespace junomat
