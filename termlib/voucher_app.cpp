// The eVoucher (4) and fleet-card (2) applications of the session. eVoucher transactions may be
// accepted provisionally one after the other (the terminal's code 50) and are then confirmed or
// cancelled as a whole; the results of the accepted ones wait in the session until the final answer
// journals them together. The cryptographic services pass the host's data through to the terminal.
//
// How the eVoucher final messages are matched and what they do:
//
// Every voucher, confirmation and cancellation sent awaits one final message. They wait in a list in
// the order they were sent; a voucher keeps the callback it was started with, a confirmation or
// cancellation takes the callback of the last voucher. The terminal's messages carry nothing that
// names the request they answer, and a final message may be lost, so the host is taken to wait for
// each voucher's answer before it sends anything else, and for each confirmation's or cancellation's
// answer before the next confirmation or cancellation. It may start vouchers meanwhile: a voucher's
// provisional answer may come before the confirmation's or cancellation's, any other answer is taken
// to come after it (a terminal ends what it was asked first). So:
// - a provisional answer (50 accepted, 04 declined but unfinished) answers the newest waiting voucher;
// - any other final message answers the newest waiting confirmation or cancellation, or, when none
//   waits, the newest waiting voucher;
// - what was sent before the operation answered and still waits ends with the status "operation
//   time-out" (65) and a zeroed record, oldest first and before the answer: its final never came.
//   That is every older voucher and, when a confirmation or cancellation is answered, every older
//   confirmation or cancellation too (they keep waiting while vouchers are answered). A confirmation
//   ended so journals the results it carries (see below);
// - a message with no operation to answer (only while a batch is pending) is taken as the open
//   batch's own: a provisional answer joins the batch, a 00 journals the batch's results.
// A lost final thus costs its own operation only, as long as the host keeps to that order; a host
// that does not (two vouchers, or two confirmations or cancellations, sent before the first one's
// answer) sees the older one ended with 65 and the newer one take the older one's answer. Nothing
// tells a voucher's final answer from that of a confirmation or cancellation sent before it: while
// one waits, such an answer is taken as its own, whether that one's answer was lost or is still to
// come (and then answers the voucher).
//
// The open batch is the vouchers accepted since the last confirmation or cancellation. A 50 adds its
// result to it, raises the result number and sets the pending flag (04 sets the flag only). A
// confirmation or cancellation clears the flag and resets the number to 1 at once, so the next voucher
// starts a new batch; a confirmation carries the open batch's results along, a cancellation drops
// them there and then (they are never journaled). Nothing sent later can reach a batch that was
// confirmed or cancelled.
//
// What the answered operation does with the final message:
// - a voucher answered 00 journals its own result and leaves the open batch waiting for its
//   confirmation or cancellation; answered 50 or 04, see above; any other code is only told;
// - a confirmation answered 00 journals the results it carries (its own record when it carries
//   none); the callback gets the record when fewer than two results were confirmed, else none; any
//   other code drops them: the terminal did not confirm them;
// - a cancellation journals nothing, whatever its answer.
// Each answer reaches the callback of the operation it answers, after what it journals.
//
// A final message that fails to decode (its code, or the record of a 00, 50 or 04) is logged and
// leaves the pending flag and the open batch as they were, but it still answers its operation (and
// ends what waited before it), so that the next message meets the next one: that operation's callback
// gets status 65 with a zeroed record, as its outcome is not known (one that answers no operation, the
// pending batch's own, calls nobody). A voucher's or cancellation's answer thus ends with nothing
// journaled. A confirmation's answer
// journals the results it carries, as does a confirmation whose final never came: the host was told
// each of them with its record when it was accepted and confirmed them, and no other message will
// ever come for that batch; dropping them would lose vouchers the terminal most likely sold.
//
// The callback stays registered for the final messages while an operation waits or a batch is
// pending; a session that ends forgets all of this.
#include "termlib/voucher_app.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include "termlib/app_requests.h"
#include "termlib/journal_records.h"
#include "termlib/junomat_session.h"
#include "termlib/result_records.h"

namespace junomat {

namespace {

constexpr int kVoucherApp = 4;
constexpr int kFleetApp = 2;
constexpr int kRequestOperation = 1;
constexpr int kConfirmOperation = 3;
constexpr int kCancelOperation = 4;
constexpr int kCryptoOperation = 5;
constexpr int kFinalOperation = 51;

constexpr std::uint32_t kEvAllowedFlags = 0x800C;
constexpr std::uint32_t kEvFlagMode4 = 0x0004;
constexpr std::uint32_t kEvFlagMode8 = 0x0008;
constexpr std::size_t kMaxBarCode = 50;
constexpr std::uint32_t kMaxModeDigit = 15;
constexpr std::int32_t kMaxFleetMode = 9;

}  // namespace

int EvStatus(const std::u16string& code) {
    switch (ResponseCode(code, u"Nieprawidłowy status zakończenia transakcji eVoucher")) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_DECLINED_HOST;
        case 2: return JUNOMAT_STATUS_DECLINED;
        case 3: return JUNOMAT_STATUS_ABORTED;
        case 4: return JUNOMAT_STATUS_DECLINED_UNFINISHED;
        case 50: return JUNOMAT_STATUS_ACCEPTED;
        case 99: return JUNOMAT_STATUS_DECLINED_INVALID_DATA;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

bool EvSetsPending(int status) {
    return status == JUNOMAT_STATUS_ACCEPTED || status == JUNOMAT_STATUS_DECLINED_UNFINISHED;
}

int EvCryptoStatus(const std::u16string& code) {
    switch (ResponseCode(code, u"Nieprawidłowy status operacji")) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 2: return JUNOMAT_STATUS_DECLINED;
        case 5: return JUNOMAT_STATUS_NOT_SUPPORTED;
        case 6: return JUNOMAT_STATUS_NO_SESSION_KEY;
        case 7: return JUNOMAT_STATUS_INTERNAL_FAILURE;
        case 99: return JUNOMAT_STATUS_DECLINED_INVALID_DATA;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

int UtaStatus(const std::u16string& code) {
    switch (ResponseCode(code, u"Nieprawidłowy status zakończenia transakcji flotowej")) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_CARD_ERROR;
        case 2: return JUNOMAT_STATUS_PIN_ERROR;
        case 3: return JUNOMAT_STATUS_DECLINED;
        case 4: return JUNOMAT_STATUS_ABORTED;
        case 5: return JUNOMAT_STATUS_CARD_NOT_SUPPORTED;
        case 99: return JUNOMAT_STATUS_DECLINED_INVALID_DATA;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

std::u16string CouponText(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
    std::u16string text;
    for (const std::uint8_t b : bytes) {
        text += static_cast<char16_t>(u'0' + (b >> 4));
        text += static_cast<char16_t>(u'0' + (b & 0x0F));
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

int CJunomat::EvAppTransaction(JunomatResultFn callback, const char16_t* barCode, std::int32_t mode,
                               std::uint32_t flags, std::int32_t operatorCode) {
    if (!m_endpoint) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        CheckOperatorCode(operatorCode);
        const std::u16string code = barCode ? std::u16string(barCode) : std::u16string();
        if (code.size() > kMaxBarCode) throw BadArgument(u"Zbyt długi ciąg barcode");
        if (flags & ~kEvAllowedFlags) throw BadArgument(u"Użyto nieobsługiwanej flagi");
        if ((flags & kEvFlagMode4) && (flags & kEvFlagMode8)) throw BadArgument(u"Niedozwolona kombinacja flag");
        std::uint32_t modeValue = static_cast<std::uint32_t>(mode) & 0xFF;
        if (flags & kEvFlagMode4) modeValue |= 0x04;
        if (flags & kEvFlagMode8) modeValue |= 0x08;
        // The mode travels as one hexadecimal digit.
        if (modeValue > kMaxModeDigit) throw BadArgument(u"Niepoprawny tryb transakcji");

        TerminalMessage request;
        request.appId = kVoucherApp;
        request.operationId = kRequestOperation;
        request.text = u"0";
        request.text += static_cast<char16_t>(modeValue < 10 ? u'0' + modeValue : u'A' + (modeValue - 10));
        std::uint64_t id = 0;
        AnyCallback previous = nullptr;
        {
            // Waits before the request goes: the terminal's answer may come at once.
            std::lock_guard lock(m_evMutex);
            id = ++m_evNextId;
            request.fields.AddInt(0xDF49, m_evResultNumber);
            if (!code.empty()) request.fields.AddString(0xDF28, code);
            if (operatorCode != -1) request.fields.AddInt(0xDF05, operatorCode);
            m_evAwaiting.push_back({EvOperationKind::kVoucher, reinterpret_cast<AnyCallback>(callback), {}, id});
            previous = m_evCallback;
            m_evCallback = reinterpret_cast<AnyCallback>(callback);
        }

        try {
            SendWithCallback(request, reinterpret_cast<AnyCallback>(callback), {{kFinalOperation}});
        } catch (const CException&) {
            // The voucher did not go: it awaits nothing, and what waited before keeps its callback.
            std::lock_guard lock(m_evMutex);
            std::erase_if(m_evAwaiting, [&](const EvOperation& op) { return op.id == id; });
            m_evCallback = previous;
            KeepEvCallbackRegistered();
            throw;
        }
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [EvAppTransaction]: " + e.FullText());
        return e.Code();
    }
}

int CJunomat::EvAppFinalize(bool confirm) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        int number = 1;  // the batch's, should the request not go
        {
            std::lock_guard lock(m_evMutex);
            number = std::exchange(m_evResultNumber, 1);
            if (!m_evPending) throw CException(u"Nie można użyć motody w tym trybie transakcji", kResultInternalError);
        }
        const AnyCallback callback = m_registry.Alias(kVoucherApp, kFinalOperation, kFinalOperation);
        if (!callback) throw CException(u"Nie zainicjowano transakcji eVoucher", kResultInternalError);
        std::uint64_t id = 0;
        std::vector<EvAppResult> batch;
        {
            // Waits before the request goes: the terminal's answer may come at once. A cancelled
            // batch's results go now; a confirmed batch's go along with its confirmation.
            std::lock_guard lock(m_evMutex);
            id = ++m_evNextId;
            // A voucher accepted since the check joined the batch: its number goes with the batch too.
            number += std::exchange(m_evResultNumber, 1) - 1;
            batch = m_evResults;
            m_evPending = false;
            EvOperation op{confirm ? EvOperationKind::kConfirm : EvOperationKind::kCancel, callback, {}, id};
            if (confirm) op.results.swap(m_evResults);
            m_evResults.clear();
            m_evAwaiting.push_back(std::move(op));
        }
        TerminalMessage request;
        request.appId = kVoucherApp;
        request.operationId = confirm ? kConfirmOperation : kCancelOperation;
        try {
            m_endpoint->SendRequest(request);
        } catch (const CException&) {
            // Not sent: the batch is pending again with its results and its result number, to be
            // confirmed or cancelled anew; a voucher accepted meanwhile joins it after them.
            std::lock_guard lock(m_evMutex);
            const auto op = std::find_if(m_evAwaiting.begin(), m_evAwaiting.end(),
                                         [&](const EvOperation& o) { return o.id == id; });
            if (op != m_evAwaiting.end()) {
                m_evResults.insert(m_evResults.begin(), batch.begin(), batch.end());
                m_evResultNumber += number - 1;
                m_evPending = true;
                m_evAwaiting.erase(op);
            }
            throw;
        }
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [EvAppFinalizeTrx]: " + e.FullText());
        return e.Code();
    }
}

int CJunomat::EvAppCrypto(bool decrypt, const std::uint8_t* data, std::int32_t length, std::int32_t* status,
                          char16_t* result) {
    if (!m_endpoint) return kResultNotInitialised;
    if (!data || length < 1 || !status || (decrypt && !result)) return kResultInvalidArgument;
    try {
        TerminalMessage request;
        request.appId = kVoucherApp;
        request.operationId = kCryptoOperation;
        request.text = decrypt ? u"01" : u"00";
        request.fields.AddBinary(0xDF2F, data, static_cast<std::size_t>(length));
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(0, request, kCryptoOperation);
        const int outcome = EvCryptoStatus(answer->text);
        std::u16string coupon;
        if (decrypt && outcome == JUNOMAT_STATUS_AUTHORISED) {
            const std::size_t limit = static_cast<std::size_t>(length);
            coupon = answer->fields.GetString(0xDF4A, 1, false);
            if (!coupon.empty()) {
                if (coupon.size() > limit) coupon.resize(limit);
            } else if (const TlvItem* bytes = answer->fields.Find(0xDF2A, 1, false)) {
                coupon = CouponText(bytes->value, limit);
            }
        }
        *status = outcome;
        if (decrypt && outcome == JUNOMAT_STATUS_AUTHORISED) {
            std::copy(coupon.begin(), coupon.end(), result);
            result[coupon.size()] = 0;
        }
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [EvAppCryptoOperation]: " + e.FullText());
        return e.Code();
    }
}

int CJunomat::UtaAppTransaction(JunomatResultFn callback, std::int32_t mode, const char16_t* data) {
    if (!m_endpoint) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        // The mode travels as one decimal digit.
        if (mode < 0 || mode > kMaxFleetMode) throw BadArgument(u"Niepoprawny tryb transakcji");
        TerminalMessage request;
        request.appId = kFleetApp;
        request.operationId = kRequestOperation;
        request.text = u"0";
        request.text += static_cast<char16_t>(u'0' + mode);
        if (data) request.fields.AddString(0xDF02, data);
        SendWithCallback(request, reinterpret_cast<AnyCallback>(callback), {{kFinalOperation}});
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [UtaAppTransaction]: " + e.FullText());
        return e.Code();
    }
}

void CJunomat::ResetVoucherState() {
    std::lock_guard lock(m_evMutex);
    m_evPending = false;
    m_evResultNumber = 1;
    m_evResults.clear();
    m_evAwaiting.clear();
    m_evCallback = nullptr;
}

void CJunomat::KeepEvCallbackRegistered() {
    if (m_evCallback && (m_evPending || !m_evAwaiting.empty()))
        m_registry.Register(m_evCallback, false, kVoucherApp, kFinalOperation);
}

void CJunomat::DecodeVoucher(TerminalMessage& message, AnyCallback callback) {
    if (message.operationId != kFinalOperation) return;
    // Decoded whole before anything changes; a failure still answers its operation below.
    std::optional<int> status;
    EvAppResult record{};
    std::optional<CException> failure;
    try {
        status = EvStatus(message.text);
        if (status == JUNOMAT_STATUS_AUTHORISED || EvSetsPending(*status)) FillEvAppResult(message.fields, record);
    } catch (const CException& e) {
        failure = e;
    }
    if (!callback) {
        // No operation waits and no batch is pending (the callback stays registered while either
        // holds): a voucher sold is journaled, anything else only logged.
        if (failure) throw *failure;
        if (*status == JUNOMAT_STATUS_AUTHORISED) JournalResult(JournalTable::kEv, &record);
        return;
    }
    const bool provisional = status && EvSetsPending(*status);

    std::vector<EvAppResult> journaled;
    std::vector<AnyCallback> timedOut;  // of the operations whose final never came, oldest first
    AnyCallback answer = callback;
    bool answeredOne = false;
    bool withRecord = true;
    {
        std::lock_guard lock(m_evMutex);
        const auto newest = [&](bool voucher) {
            const auto op = std::find_if(m_evAwaiting.rbegin(), m_evAwaiting.rend(), [&](const EvOperation& o) {
                return (o.kind == EvOperationKind::kVoucher) == voucher;
            });
            return op == m_evAwaiting.rend() ? m_evAwaiting.end() : std::prev(op.base());
        };
        auto op = provisional ? m_evAwaiting.end() : newest(false);
        if (op == m_evAwaiting.end()) op = newest(true);
        std::optional<EvOperation> answered;
        if (op != m_evAwaiting.end()) {
            // What waited before the answered operation and is no longer waited for ends here, untold by
            // the terminal: every voucher, and every confirmation or cancellation when one of those is
            // answered (a voucher's answer may overtake a confirmation's or cancellation's).
            const bool voucherAnswered = op->kind == EvOperationKind::kVoucher;
            std::deque<EvOperation> waiting;
            for (auto o = m_evAwaiting.begin(); o != op; ++o) {
                if (voucherAnswered && o->kind != EvOperationKind::kVoucher) {
                    waiting.push_back(std::move(*o));
                    continue;
                }
                // A confirmation's results are journaled all the same: the host was told of each with its
                // record and confirmed them, and no message will come for them any more.
                if (o->kind == EvOperationKind::kConfirm)
                    journaled.insert(journaled.end(), o->results.begin(), o->results.end());
                timedOut.push_back(o->callback);
            }
            answered = std::move(*op);
            std::move(std::next(op), m_evAwaiting.end(), std::back_inserter(waiting));
            m_evAwaiting.swap(waiting);
            answer = answered->callback;
            answeredOne = true;
        }
        if (failure) {
            // Nothing else will come for a confirmed batch: it is journaled, untold.
            if (answered && answered->kind == EvOperationKind::kConfirm)
                journaled.insert(journaled.end(), answered->results.begin(), answered->results.end());
        } else if (provisional) {
            m_evPending = true;
            if (*status == JUNOMAT_STATUS_ACCEPTED) {
                m_evResults.push_back(record);
                ++m_evResultNumber;
            }
        } else if (*status == JUNOMAT_STATUS_AUTHORISED) {
            std::vector<EvAppResult>* batch = nullptr;
            if (!answered) batch = &m_evResults;  // the pending batch's own message
            else if (answered->kind == EvOperationKind::kConfirm) batch = &answered->results;
            if (batch) {
                if (batch->empty()) journaled.push_back(record);
                else journaled.insert(journaled.end(), batch->begin(), batch->end());
                withRecord = batch->size() < 2;
                batch->clear();
            } else if (answered->kind == EvOperationKind::kVoucher) {
                journaled.push_back(record);
            }
        }
        KeepEvCallbackRegistered();
    }
    for (const EvAppResult& r : journaled) JournalResult(JournalTable::kEv, &r);
    const EvAppResult zero{};
    for (const AnyCallback c : timedOut)
        Deliver([&] { reinterpret_cast<JunomatResultFn>(c)(JUNOMAT_STATUS_TIMEOUT, &zero); });
    if (failure) {
        // The operation answered ended, how is not known: its own callback hears that much. A
        // message that answers none (the pending batch's own) ends nothing.
        if (answeredOne) DeliverOutcomeUnknown<EvAppResult>(answer);
        throw *failure;
    }
    Deliver([&] { reinterpret_cast<JunomatResultFn>(answer)(*status, withRecord ? &record : nullptr); });
}

void CJunomat::DecodeFleet(TerminalMessage& message, AnyCallback callback) {
    if (message.operationId != kFinalOperation) return;
    const auto resultCallback = reinterpret_cast<JunomatResultFn>(callback);
    int status = 0;
    UtaAppResult record{};
    try {
        status = UtaStatus(message.text);
        if (status == JUNOMAT_STATUS_AUTHORISED) FillUtaAppResult(message.fields, record);
    } catch (const CException&) {
        DeliverOutcomeUnknown<UtaAppResult>(callback);
        throw;
    }
    if (status == JUNOMAT_STATUS_AUTHORISED) JournalResult(JournalTable::kUta, &record);
    if (callback) Deliver([&] { resultCallback(status, &record); });
}

}  // namespace junomat
