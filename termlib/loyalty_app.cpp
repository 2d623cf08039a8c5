// The loyalty (7) and coupon (9) applications: one request each (operation 1, the transaction type
// in DF01), acknowledged by the terminal, and a final message (51) with the outcome; the loyalty
// card read is an exchange that waits for its answer.
#include <cstring>

#include "termlib/app_requests.h"
#include "termlib/junomat_session.h"
#include "termlib/result_records.h"
#include "termlib/terminal_apps.h"

namespace junomat {

namespace {

// Application numbers go into every request's appId; the final operation (51) is the only one the
// start calls register their callback for, and the only one the decoders below act on.
constexpr int kLoyApp = 7;
constexpr int kCpnApp = 9;
constexpr int kRequestOperation = 1;
constexpr int kFinalOperation = 51;
// Loyalty transaction types, sent in DF01. DecodeLoyalty journals authorised results of types 1 to
// 3 only. Type 5 is used only by LoyAppFetchCardData, and FillLoyCardData refuses any answer whose
// DF01 is not 5.
constexpr int kLoyAddPoints = 1;
constexpr int kLoyCorrection = 2;
constexpr int kLoyPrizeDelivery = 3;
constexpr int kLoyPointsTransfer = 4;
constexpr int kLoyCardData = 5;
constexpr int kCpnPrint = 2;
constexpr int kCpnUse = 3;
// The only flag either start call accepts; any other set bit is refused. When it is set, "!" goes
// with each amount sent, or alone in DF02 for loyalty types without an amount.
constexpr std::uint32_t kFlagMarkAmounts = 0x8000;
// Length limits counted in UTF-16 code units of the text arguments, as TextOf returns them.
constexpr std::size_t kMaxReceiptNumber = 46;
constexpr std::size_t kMaxPrizeName = 16;
constexpr std::size_t kMaxExtendedPrizeId = 20;
constexpr std::size_t kMaxCouponBarCode = 32;
// A coupon STAN must be 1 to 9999 for printing. A pattern id is -1 for none, or 0 to 99999.
constexpr std::int32_t kMaxCouponStan = 9999;
constexpr std::int32_t kMaxPatternId = 99999;

// The shared table of loyalty and coupon response codes.
int LoyaltyTable(long code) {
    // Maps a numeric response code to a status. Codes outside 0, 1, 2, 3 and 99 do not throw: for
    // example, code 5 gives JUNOMAT_STATUS_UNRECOGNISED.
    switch (code) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_DECLINED_HOST;
        case 2: return JUNOMAT_STATUS_DECLINED;
        case 3: return JUNOMAT_STATUS_ABORTED;
        case 99: return JUNOMAT_STATUS_GENERAL_ERROR;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

// Byte offset of a LoyCardData member, so that each rule tells FillRecord where to write its tag.
// The macro is undefined right after the table so that the name does not leak.
#define AT(field) offsetof(LoyCardData, field)
// One rule per tag of a card-data answer: tag, kind, offset, a length limit for the terminal id
// (9) and the track text (38), and further columns passed to FillRecord as they stand. Only DF05
// has false and -1 there; only the track has its own error text.
constexpr FieldRule kCardRules[] = {
    {0xDF03, FieldKind::kInt, AT(stan), 0, true, 0, nullptr},
    {0xDF05, FieldKind::kInt, AT(operatorCode), 0, false, -1, nullptr},
    {0xDF08, FieldKind::kTerminalId, AT(terminalId), 9, true, 0, nullptr},
    {0xDF07, FieldKind::kTime, AT(transactionTime), 0, true, 0, nullptr},
    {0xDF12, FieldKind::kInt, AT(pointsBefore), 0, true, 0, nullptr},
    {0xDF14, FieldKind::kTime, AT(cardDate), 0, true, 0, nullptr},
    {0xDF15, FieldKind::kInt, AT(valueDF15), 0, true, 0, nullptr},
    {0xDF6B, FieldKind::kText, AT(secondTrack), 38, true, 0,
     u"Zbyt długi bufor ścieżki drugiej przy odczycie danych karty"},
};
#undef AT

// A text argument that is given and not empty.
bool Given(const char16_t* text) { return text && *text; }

}  // namespace

// The three status functions share LoyaltyTable. They differ only in the error text that
// ResponseCode uses when the message text is not a valid code.
int LoyAppStatus(const std::u16string& text) {
    return LoyaltyTable(ResponseCode(text, u"Nieprawidłowy status zakończenia transakcji płatniczej"));
}
int LoyCardReadStatus(const std::u16string& text) {
    return LoyaltyTable(ResponseCode(text, u"Nieprawidłowy status operacji"));
}
int CpnAppStatus(const std::u16string& text) {
    return LoyaltyTable(ResponseCode(text, u"Nieprawidłowy status zakończenia transakcji aplikacji kuponów"));
}

// DF01 is checked first, so a final message of another loyalty transaction is refused with
// kResultInvalidData before any field is read.
void FillLoyCardData(const TlvList& fields, LoyCardData& data) {
    if (fields.GetInt(0xDF01) != kLoyCardData)
        throw CException(u"Odebrano komunikat nie będący odpowiedzią na pytanie o dane karty lojalnościowej",
                         kResultInvalidData);
    LoyCardData filled{};
    FillRecord(fields, kCardRules, &filled);
    data = filled;  // the caller's buffer only when the whole answer was read
}

// The session check comes before the callback check. Any argument error is thrown inside the try,
// logged as E3 and returned as its code. kResultOk means only that the request was sent: the
// result reaches the callback later, through DecodeLoyalty.
int LoyAppStart(CJunomat& session, JunomatResultFn callback, const LoyaltyRequest& r) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        if (r.flags & ~kFlagMarkAmounts) throw BadArgument(u"Użyto nieobsługiwanej flagi");
        CheckOperatorCode(r.operatorCode);
        if (r.amount > kMaxAppAmount) throw BadArgument(u"Niepoprawna kwota");
        if (TextOf(r.receiptNumber).size() > kMaxReceiptNumber) throw BadArgument(u"Niepoprawny ciąg numeru paragonu");
        if (r.points > kMaxAppAmount) throw BadArgument(u"Niepoprawna liczba points_qty");
        if (r.prizeQuantity > kMaxAppAmount) throw BadArgument(u"Niepoprawna liczba prize_qty");
        if (TextOf(r.prizeName).size() > kMaxPrizeName) throw BadArgument(u"Niepoprawny ciąg nazwy nagrody");
        if (TextOf(r.extendedPrizeId).size() > kMaxExtendedPrizeId)
            throw BadArgument(u"Niepoprawny ciąg rozszerzonego identyfikatora nagrody");
        // A correction or a points transfer needs a nonzero point count. For other types, zero
        // points just leaves DF0E out.
        if ((r.type == kLoyCorrection || r.type == kLoyPointsTransfer) && r.points == 0)
            throw BadArgument(u"Nie podano liczby punktów");

        // Only adding points and corrections carry an amount and a receipt number. Type 1 with
        // amount 1250 and the flag sends DF02 as 1250 with "!", while type 3 with the flag sends
        // DF02 holding "!" alone.
        const bool withAmount = r.type == kLoyAddPoints || r.type == kLoyCorrection;
        const std::u16string mark = (r.flags & kFlagMarkAmounts) ? u"!" : u"";
        TerminalMessage request;
        request.appId = kLoyApp;
        request.operationId = kRequestOperation;
        request.fields.AddInt(0xDF01, r.type);
        if (withAmount) request.fields.AddInt(0xDF02, r.amount, mark);
        else if (!mark.empty()) request.fields.AddString(0xDF02, mark);
        if (r.operatorCode != -1) request.fields.AddInt(0xDF05, r.operatorCode);
        // A receipt number given for a type without an amount is not sent.
        if (withAmount && Given(r.receiptNumber)) request.fields.AddString(0xDF0D, r.receiptNumber);
        if (r.points != 0) request.fields.AddInt(0xDF0E, r.points);
        // Points added above still go with a prize delivery. A prize name together with nonzero
        // points is refused, so a prize is given either by points or by name.
        if (r.type == kLoyPrizeDelivery) {
            // A prize goes either for points or by its name.
            if (Given(r.prizeName)) {
                if (r.points != 0) throw BadArgument(u"Nieprawidłowy tryb wydania nagrody");
                request.fields.AddString(0xDF0F, r.prizeName);
            }
            if (r.prizeQuantity != 0) request.fields.AddInt(0xDF10, r.prizeQuantity);
            if (Given(r.extendedPrizeId)) request.fields.AddString(0xDF11, r.extendedPrizeId);
        }
        // The callback is cast to the shared callback type for the registry; DecodeLoyalty casts
        // it back before calling it.
        session.SendWithCallback(request, reinterpret_cast<AnyCallback>(callback), {{kFinalOperation}});
        return kResultOk;
    } catch (const CException& e) {
        session.Log().WriteQuietly("E3", u"Błąd [LoyAppStart]: " + e.FullText());
        return e.Code();
    }
}

// Synchronous. Transact waits up to timeoutSeconds for the final answer. *status is written before
// the card data is filled, so when FillLoyCardData throws, *status is already set, the call
// returns the exception's code and *data is left unchanged.
int LoyAppFetchCardData(CJunomat& session, LoyCardData* data, std::int32_t* status, std::int32_t operatorCode,
                        std::int32_t timeoutSeconds) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    try {
        if (!status) throw BadArgument(u"Nie przekazano wskaźnika do statusu operacji");
        if (!data) throw BadArgument(u"Nie przekazano wskaźnika do danych karty");
        CheckOperatorCode(operatorCode);
        // The timeout must be 1 to 999 seconds.
        if (timeoutSeconds < 1 || timeoutSeconds > 999) throw BadArgument(u"Nieprawidłowa wartość timeout'u");
        TerminalMessage request;
        request.appId = kLoyApp;
        request.operationId = kRequestOperation;
        request.fields.AddInt(0xDF01, kLoyCardData);
        if (operatorCode != -1) request.fields.AddInt(0xDF05, operatorCode);
        const std::unique_ptr<TerminalMessage> answer = session.Transact(request, kFinalOperation, timeoutSeconds);
        const int result = LoyCardReadStatus(answer->text);
        *status = result;
        // Card data is copied only on an authorised answer; on any other status, *data keeps what
        // the caller had.
        if (result == JUNOMAT_STATUS_AUTHORISED) FillLoyCardData(answer->fields, *data);
        return kResultOk;
    } catch (const CException& e) {
        session.Log().WriteQuietly("E3", u"Błąd [LoyAppFetchCardData]: " + e.FullText());
        return e.Code();
    }
}

// An amount of -1 means it is not given, and at most one of the two may be given. Printing needs
// one amount, a STAN, a bar code and a pattern id; using a coupon needs a bar code.
int CpnAppStart(CJunomat& session, JunomatResultFn callback, const CouponRequest& r) {
    if (!session.SessionOpen()) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        if (r.flags & ~kFlagMarkAmounts) throw BadArgument(u"Użyto nieobsługiwanej flagi");
        CheckOperatorCode(r.operatorCode);
        // For example, couponAmount 500 with saleAmount -1 sends DF02 = 500 and no DF46.
        const bool coupon = r.couponAmount != -1, sale = r.saleAmount != -1;
        if (coupon && r.couponAmount > kMaxAppAmount) throw BadArgument(u"Niepoprawna kwota kuponu");
        if (sale && r.saleAmount > kMaxAppAmount) throw BadArgument(u"Niepoprawna kwota sprzedaży");
        if (r.type == kCpnPrint && !coupon && !sale)
            throw BadArgument(u"Parametr amount_coupon lub amount_sell jest wymagany");
        if (coupon && sale) throw BadArgument(u"Możliwe jest ustawienie tylko jednego rodzaju kwoty");
        // The STAN range is checked only for printing. For other types, any STAN other than -1 is
        // sent in DF03 as given.
        if (r.type == kCpnPrint && (r.stan < 1 || r.stan > kMaxCouponStan))
            throw BadArgument(u"Nieprawidowa wartośc parametru STAN");
        const std::u16string barCode = TextOf(r.barCode);
        if (barCode.size() > kMaxCouponBarCode) throw BadArgument(u"Zbyt długi ciąg barcode");
        if ((r.type == kCpnPrint || r.type == kCpnUse) && barCode.empty())
            throw BadArgument(u"Parametr barcode jest wymagany");
        if (r.patternId != -1 && (r.patternId < 0 || r.patternId > kMaxPatternId))
            throw BadArgument(u"Nieprawidowa wartośc parametru pattern_id");
        if (r.type == kCpnPrint && r.patternId == -1) throw BadArgument(u"Parametr pattern_id jest wymagany");

        const std::u16string mark = (r.flags & kFlagMarkAmounts) ? u"!" : u"";
        TerminalMessage request;
        request.appId = kCpnApp;
        request.operationId = kRequestOperation;
        request.fields.AddInt(0xDF01, r.type);
        if (r.operatorCode != -1) request.fields.AddInt(0xDF05, r.operatorCode);
        if (coupon) request.fields.AddInt(0xDF02, r.couponAmount, mark);
        if (sale) request.fields.AddInt(0xDF46, r.saleAmount, mark);
        if (r.stan != -1) request.fields.AddInt(0xDF03, r.stan);
        // The validity period is sent only when validFrom has a nonzero year. validTo is then
        // always sent with it, both as YYYYMMDD.
        if (r.validFrom.wYear != 0) {
            AddSystemTime(request.fields, 0xDF43, r.validFrom, "%Y%m%d");
            AddSystemTime(request.fields, 0xDF44, r.validTo, "%Y%m%d");
        }
        // The transaction time is sent to the second, as YYYYMMDDhhmmss.
        if (r.transactionTime.wYear != 0) AddSystemTime(request.fields, 0xDF07, r.transactionTime, "%Y%m%d%H%M%S");
        if (!barCode.empty()) request.fields.AddString(0xDF28, barCode);
        if (r.patternId != -1) request.fields.AddInt(0xDF42, r.patternId);
        session.SendWithCallback(request, reinterpret_cast<AnyCallback>(callback), {{kFinalOperation}});
        return kResultOk;
    } catch (const CException& e) {
        session.Log().WriteQuietly("E3", u"Błąd [CpnAppStart]: " + e.FullText());
        return e.Code();
    }
}

// Messages other than the final are ignored. When the status or record cannot be read, the
// callback gets an unknown outcome and the exception goes on to the caller. Authorised results are
// journaled even when no callback is registered.
void DecodeLoyalty(CJunomat& session, TerminalMessage& message, AnyCallback callback) {
    if (message.operationId != kFinalOperation) return;
    const auto resultCallback = reinterpret_cast<JunomatResultFn>(callback);
    int status = 0;
    LoyAppResult record{};
    try {
        status = LoyAppStatus(message.text);
        if (status == JUNOMAT_STATUS_AUTHORISED) FillLoyAppResult(message.fields, record);
    } catch (const CException&) {
        session.DeliverOutcomeUnknown<LoyAppResult>(callback);
        throw;
    }
    // Points transfers and card reads leave no row.
    if (status == JUNOMAT_STATUS_AUTHORISED && record.transactionType >= kLoyAddPoints &&
        record.transactionType <= kLoyPrizeDelivery)
        session.JournalResult(JournalTable::kLoy, &record);
    // Non-authorised statuses are delivered too, with the zero-initialised record.
    if (callback) session.Deliver([&] { resultCallback(status, &record); });
}

// Works like DecodeLoyalty, except that every authorised coupon result is journaled, whatever its
// type.
void DecodeCoupon(CJunomat& session, TerminalMessage& message, AnyCallback callback) {
    if (message.operationId != kFinalOperation) return;
    const auto resultCallback = reinterpret_cast<JunomatResultFn>(callback);
    int status = 0;
    CpnAppResult record{};
    try {
        status = CpnAppStatus(message.text);
        if (status == JUNOMAT_STATUS_AUTHORISED) FillCpnAppResult(message.fields, record);
    } catch (const CException&) {
        session.DeliverOutcomeUnknown<CpnAppResult>(callback);
        throw;
    }
    if (status == JUNOMAT_STATUS_AUTHORISED) session.JournalResult(JournalTable::kCpn, &record);
    if (callback) session.Deliver([&] { resultCallback(status, &record); });
}

}  // namespace junomat
