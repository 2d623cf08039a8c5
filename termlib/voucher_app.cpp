// The eVoucher (4) and fleet-card (2) applications of the session. eVoucher transactions may be
// accepted provisionally one after the other (the terminal's code 50) and are then confirmed or
// cancelled as a whole; the results of the accepted ones wait in the session until the final answer
// journals them together. The cryptographic services pass the host's data through to the terminal.
#include "termlib/voucher_app.h"

#include <algorithm>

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
        int number = 1;
        {
            std::lock_guard lock(m_evMutex);
            number = m_evResultNumber;
            if (m_evFinalizing != EvFinalizing::kNone) m_evStartedSinceFinalizing = true;
        }
        request.fields.AddInt(0xDF49, number);
        if (!code.empty()) request.fields.AddString(0xDF28, code);
        if (operatorCode != -1) request.fields.AddInt(0xDF05, operatorCode);

        SendWithCallback(request, reinterpret_cast<AnyCallback>(callback), {{kFinalOperation}});
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [EvAppTransaction]: " + e.FullText());
        return e.Code();
    }
}

int CJunomat::EvAppFinalize(bool confirm) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        {
            std::lock_guard lock(m_evMutex);
            m_evResultNumber = 1;
            if (!m_evPending) throw CException(u"Nie można użyć motody w tym trybie transakcji", kResultInternalError);
        }
        if (!m_registry.Alias(kVoucherApp, kFinalOperation, kFinalOperation))
            throw CException(u"Nie zainicjowano transakcji eVoucher", kResultInternalError);
        {
            // Before the request goes: the terminal's final answer may come at once.
            std::lock_guard lock(m_evMutex);
            m_evPending = false;
            if (confirm) {
                m_evConfirmed.insert(m_evConfirmed.end(), m_evResults.begin(), m_evResults.end());
                m_evFinalizing = EvFinalizing::kConfirmed;
            } else {
                // A cancelled batch's results go now; nothing of it is ever journaled.
                m_evConfirmed.clear();
                m_evFinalizing = EvFinalizing::kCancelled;
            }
            m_evResults.clear();
            m_evStartedSinceFinalizing = false;
        }
        TerminalMessage request;
        request.appId = kVoucherApp;
        request.operationId = confirm ? kConfirmOperation : kCancelOperation;
        m_endpoint->SendRequest(request);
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
    m_evFinalizing = EvFinalizing::kNone;
    m_evConfirmed.clear();
    m_evStartedSinceFinalizing = false;
}

void CJunomat::DecodeVoucher(TerminalMessage& message, AnyCallback callback) {
    if (message.operationId != kFinalOperation) return;
    // Decoded whole before anything changes: a message that fails leaves the stored results and the
    // pending flag as they were.
    const int status = EvStatus(message.text);
    bool pending = EvSetsPending(status);
    {
        std::lock_guard lock(m_evMutex);
        pending = pending || m_evPending;
    }
    // The transaction's next message reaches the callback too, even when this one fails to decode.
    if (pending) m_registry.Register(callback, false, kVoucherApp, kFinalOperation);
    EvAppResult record{};
    if (status == JUNOMAT_STATUS_AUTHORISED || status == JUNOMAT_STATUS_ACCEPTED ||
        status == JUNOMAT_STATUS_DECLINED_UNFINISHED)
        FillEvAppResult(message.fields, record);

    std::vector<EvAppResult> journaled;
    bool withRecord = true;
    bool registerAgain = false;
    {
        std::lock_guard lock(m_evMutex);
        if (EvSetsPending(status)) m_evPending = true;
        // A provisional acceptance always belongs to the open batch; any other answer after a
        // confirmation or cancellation is that batch's final message.
        if (m_evFinalizing != EvFinalizing::kNone && !EvSetsPending(status)) {
            if (status == JUNOMAT_STATUS_AUTHORISED && m_evFinalizing == EvFinalizing::kConfirmed) {
                if (m_evConfirmed.empty()) journaled.push_back(record);
                else journaled.swap(m_evConfirmed);
                withRecord = journaled.size() < 2;
            }
            // Journaled, or a cancelled or failed batch's: gone either way.
            m_evConfirmed.clear();
            m_evFinalizing = EvFinalizing::kNone;
            registerAgain = m_evStartedSinceFinalizing && !pending;
            m_evStartedSinceFinalizing = false;
        } else if (status == JUNOMAT_STATUS_ACCEPTED) {
            m_evResults.push_back(record);
            ++m_evResultNumber;
        } else if (status == JUNOMAT_STATUS_AUTHORISED) {
            if (m_evResults.empty()) journaled.push_back(record);
            else journaled.swap(m_evResults);
            withRecord = journaled.size() < 2;
            m_evResults.clear();
        }
    }
    // The voucher started meanwhile is answered next.
    if (registerAgain) m_registry.Register(callback, false, kVoucherApp, kFinalOperation);
    for (const EvAppResult& r : journaled) JournalResult(JournalTable::kEv, &r);
    reinterpret_cast<JunomatResultFn>(callback)(status, withRecord ? &record : nullptr);
}

void CJunomat::DecodeFleet(TerminalMessage& message, AnyCallback callback) {
    if (message.operationId != kFinalOperation) return;
    const int status = UtaStatus(message.text);
    UtaAppResult record{};
    if (status == JUNOMAT_STATUS_AUTHORISED) {
        FillUtaAppResult(message.fields, record);
        JournalResult(JournalTable::kUta, &record);
    }
    reinterpret_cast<JunomatResultFn>(callback)(status, &record);
}

}  // namespace junomat
