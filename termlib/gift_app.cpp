// The gift-card application (10): sale, reversal, recharge, activation and card status. A
// transaction may stop for the cashier's product choice (operation 70), which reaches the host's
// callback with status 2 and a dialog that lives only during the call; the host answers with a
// product decision and the transaction goes on to its final message (51).
#include <cstring>

#include "termlib/app_requests.h"
#include "termlib/junomat_session.h"
#include "termlib/result_records.h"
#include "termlib/terminal_apps.h"

namespace junomat {

namespace {

// The application number set as appId in every request; DecodeGift's registry calls also use it to
// find the entries for the final message and the dialog.
constexpr int kGiftApp = 10;
constexpr int kRequestOperation = 1;
constexpr int kFinalOperation = 51;
// A product dialog reaches the host as operation 70; the host's answer goes back as 71 through
// GiftAppProductDecision.
constexpr int kProductDialogOperation = 70;
constexpr int kDialogAnswerOperation = 71;
constexpr int kTypeReversal = 2;
constexpr int kTypeCardStatus = 5;
// The union of the three flags below, 0x8000 | 0x4000 | 0x0010; GiftAppStart rejects a request
// that has any other bit set.
constexpr std::uint32_t kAllowedFlags = 0xC010;
constexpr std::uint32_t kFlagCardStatusDetail = 0x0010;
constexpr std::uint32_t kFlagExtended = 0x4000;
constexpr std::uint32_t kFlagMarkAmounts = 0x8000;
// A reversal needs a STAN from 1 to 9999.
constexpr std::int32_t kMaxStan = 9999;
constexpr std::size_t kMaxCardNumber = 37;
constexpr std::size_t kMaxReceiptNumber = 46;
// The dialog type read from DF5A decides what FillGiftAppDialog reads: the amount for type 0, the
// DF4B and DF4C values for type 1, and neither for type 2.
constexpr int kDialogWithAmount = 0;
constexpr int kDialogWithLimits = 1;
constexpr int kDialogChoiceOnly = 2;

#define AT(field) offsetof(GiftAppDialog, field)
// Read for every dialog type: DF5A and DF5C with the flag set, DF5B without, the same flag
// FillGiftAppDialog sets per type for the amount and the two values.
constexpr FieldRule kDialogRules[] = {
    {0xDF5A, FieldKind::kInt, AT(dialogType), 0, true, 0, nullptr},
    {0xDF5C, FieldKind::kInt, AT(valueDF5C), 0, true, 0, nullptr},
    {0xDF5B, FieldKind::kBytes4, AT(dialogId), 0, false, 0, nullptr},
};
#undef AT

}  // namespace

// Any code outside 0..6 and 99 maps to the unrecognised status; for example, 7 gives
// JUNOMAT_STATUS_UNRECOGNISED.
int GiftAppStatus(const std::u16string& text) {
    switch (ResponseCode(text, u"Nieprawidłowy status zakończenia transakcji karą podarunkową")) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_DECLINED_HOST;
        case 2: return JUNOMAT_STATUS_DECLINED;
        case 3: return JUNOMAT_STATUS_ABORTED;
        case 4: return JUNOMAT_STATUS_DECLINED_TOO_FEW_PARAMETERS;
        case 5: return JUNOMAT_STATUS_DECLINED_NO_FUNDS;
        case 6: return JUNOMAT_STATUS_DECLINED_CARD_EXPIRED;
        case 99: return JUNOMAT_STATUS_GENERAL_ERROR;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

void FillGiftAppDialog(const TlvList& fields, GiftAppResult& result, GiftAppDialog& dialog,
                       std::vector<std::u16string>& texts) {
    const FieldRule terminalId{0xDF08, FieldKind::kTerminalId, offsetof(GiftAppResult, terminalId), 9, true, 0,
                               nullptr};
    // The terminal id goes into the result, not the dialog; the callback receives both, through
    // result.productDialog.
    FillRecord(fields, &terminalId, 1, &result);
    FillRecord(fields, kDialogRules, &dialog);
    // Read again after FillRecord has filled DF5A under its rule; a type outside 0..2 throws a
    // CException with kResultInvalidData.
    const int type = static_cast<int>(fields.GetInt(0xDF5A));
    if (type != kDialogWithAmount && type != kDialogWithLimits && type != kDialogChoiceOnly)
        throw CException(u"Nieobsługiwany typ dialogu", kResultInvalidData);
    if (type != kDialogChoiceOnly) {
        const bool limits = type == kDialogWithLimits;
        // For type 0 the amount has the flag set and the two values do not; for type 1 it is the
        // other way round.
        const FieldRule rules[] = {
            {0xDF02, FieldKind::kInt, offsetof(GiftAppDialog, amount), 0, !limits, 0, nullptr},
            {0xDF4B, FieldKind::kInt, offsetof(GiftAppDialog, valueDF4B), 0, limits, 0, nullptr},
            {0xDF4C, FieldKind::kInt, offsetof(GiftAppDialog, valueDF4C), 0, limits, 0, nullptr},
        };
        FillRecord(fields, rules, &dialog);
    }
    // Cleared first so that a reused vector holds only this dialog's texts. DF4D occurrences are
    // read from number 1 and stop at the first missing or empty one: with 1 and 2 set, 3 empty and
    // 4 set, two texts are taken and 4 is never read.
    texts.clear();
    for (int n = 1;; ++n) {
        if (!fields.Find(0xDF4D, n, false)) break;
        std::u16string text = fields.GetString(0xDF4D, n);
        if (text.empty()) break;
        texts.push_back(std::move(text));
    }
}

int GiftAppStart(CJunomat& session, JunomatResultFn callback, const GiftRequest& r) {
    // These two checks return before the try, so they are not logged.
    if (!session.SessionOpen()) return kResultNotInitialised;
    if (!callback) return kResultInvalidArgument;
    try {
        if (r.flags & ~kAllowedFlags) throw BadArgument(u"Użyto nieobsługiwanej flagi");
        CheckOperatorCode(r.operatorCode);
        // An amount of -1 means no amount and skips the limit.
        if (r.amount != -1 && r.amount > kMaxAppAmount) throw BadArgument(u"Niepoprawna kwota");
        if (r.type == kTypeReversal) {
            if (r.stan < 1 || r.stan > kMaxStan) throw BadArgument(u"Nieprawidowa wartośc parametru STAN");
            if (r.transactionTime.wYear == 0) throw BadArgument(u"Nieprawidowa wartośc parametru trx_date_time");
        }
        const std::u16string card = TextOf(r.cardNumber), receipt = TextOf(r.receiptNumber);
        if (card.size() > kMaxCardNumber) throw BadArgument(u"Zbyt długi ciąg pan_number");
        if (receipt.size() > kMaxReceiptNumber) throw BadArgument(u"Zbyt długi ciąg (receipt_nr");

        TerminalMessage request;
        request.appId = kGiftApp;
        request.operationId = kRequestOperation;
        request.fields.AddInt(0xDF01, r.type);
        // For example, the extended flag with type 5 and the detail flag gives 0x07, and no flags
        // give 0x02; the detail flag on any type other than 5 adds nothing.
        std::uint8_t mode = (r.flags & kFlagExtended) ? 0x06 : 0x02;
        if (r.type == kTypeCardStatus && (r.flags & kFlagCardStatusDetail)) mode |= 0x01;
        const std::uint8_t df0b[2] = {0x00, mode};
        request.fields.AddBinary(0xDF0B, df0b, sizeof df0b);
        if (r.operatorCode != -1) request.fields.AddInt(0xDF05, r.operatorCode);
        // The mark is added with the amount; with no amount the "!" alone becomes DF02's value.
        const std::u16string mark = (r.flags & kFlagMarkAmounts) ? u"!" : u"";
        if (r.amount != -1) request.fields.AddInt(0xDF02, r.amount, mark);
        else if (!mark.empty()) request.fields.AddString(0xDF02, mark);
        // Optional fields are sent only when set: STAN not -1, a time with a non-zero year (14
        // digits, seconds included), and non-empty card and receipt numbers.
        if (r.stan != -1) request.fields.AddInt(0xDF03, r.stan);
        if (r.transactionTime.wYear != 0) AddSystemTime(request.fields, 0xDF07, r.transactionTime, "%Y%m%d%H%M%S");
        if (!card.empty()) request.fields.AddString(0xDF28, card);
        if (!receipt.empty()) request.fields.AddString(0xDF0D, receipt);

        // Registered before the request goes; the product dialogs reach the same callback.
        session.SendWithCallback(request, reinterpret_cast<AnyCallback>(callback),
                                 {{kFinalOperation}, {kProductDialogOperation}});
        // kResultOk means only that the request was sent; the outcome arrives later through the
        // callback.
        return kResultOk;
    } catch (const CException& e) {
        // Every check or send failure inside the try is logged under "E3", and its code is
        // returned.
        session.Log().WriteQuietly("E3", u"Błąd [GiftAppStart]: " + e.FullText());
        return e.Code();
    }
}

int GiftAppProductDecision(CJunomat& session, std::int32_t dialogType, std::int32_t dialogId, std::int32_t choice,
                           std::uint32_t amount) {
    // No callback is passed: the answer relies on the callback GiftAppStart registered.
    if (!session.SessionOpen()) return kResultNotInitialised;
    CCallbackRegistry& registry = session.Registry();
    bool rearmed = false;
    try {
        TerminalMessage request;
        request.appId = kGiftApp;
        request.operationId = kDialogAnswerOperation;
        request.fields.AddInt(0xDF5A, dialogType);
        AddDialogId(request.fields, 0xDF5B, dialogId);
        request.fields.AddInt(0xDF5D, choice);
        // Only a type 1 dialog sends back the amount chosen within its limits.
        if (dialogType == kDialogWithLimits) request.fields.AddInt(0xDF02, amount);
        // A further dialog of the transaction may follow the acknowledgement at once.
        rearmed = registry.Alias(kGiftApp, kFinalOperation, kProductDialogOperation) != nullptr;
        session.SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        // The op-70 entry is removed only when Alias returned one, so a failed send leaves no
        // dialog entry for this transaction.
        if (rearmed) registry.Remove(kGiftApp, kProductDialogOperation);
        session.Log().WriteQuietly("E3", u"Błąd [GiftAppOperatorResponse]: " + e.FullText());
        return e.Code();
    }
}

void DecodeGift(CJunomat& session, TerminalMessage& message, AnyCallback callback) {
    // The callback is cast back to the result type GiftAppStart registered it as.
    const auto resultCallback = reinterpret_cast<JunomatResultFn>(callback);
    switch (message.operationId) {
        case kProductDialogOperation: {
            GiftAppResult result{};
            GiftAppDialog dialog{};
            std::vector<std::u16string> texts;
            FillGiftAppDialog(message.fields, result, dialog, texts);
            // The dialog, its array and its texts live for the call only.
            std::vector<const JunomatWChar*> pointers;
            for (const std::u16string& text : texts) pointers.push_back(text.c_str());
            dialog.textCount = static_cast<std::int32_t>(pointers.size());
            dialog.texts = pointers.empty() ? nullptr : pointers.data();
            result.productDialog = &dialog;
            session.Deliver([&] { resultCallback(JUNOMAT_STATUS_DIALOG, &result); });
            break;
        }
        case kFinalOperation: {
            // Without a callback no transaction waits for this final: it is only journaled.
            if (callback) session.Registry().Take(kGiftApp, kProductDialogOperation);
            int status = 0;
            GiftAppResult record{};
            try {
                status = GiftAppStatus(message.text);
                // Only these three statuses read a result record; any other status delivers the
                // zeroed record.
                if (status == JUNOMAT_STATUS_AUTHORISED || status == JUNOMAT_STATUS_DECLINED_NO_FUNDS ||
                    status == JUNOMAT_STATUS_DECLINED_CARD_EXPIRED)
                    FillGiftAppResult(message.fields, record);
            } catch (const CException&) {
                // A final message that cannot be decoded still ends the host's wait, with an
                // unknown outcome, before the exception goes on to the caller.
                session.DeliverOutcomeUnknown<GiftAppResult>(callback);
                throw;
            }
            // A card status changes nothing on the card: no row.
            if (status == JUNOMAT_STATUS_AUTHORISED && record.transactionType != kTypeCardStatus)
                session.JournalResult(JournalTable::kGift, &record);
            // The journal row is written before delivery, and it is written even when there is no
            // callback to deliver to.
            if (callback) session.Deliver([&] { resultCallback(status, &record); });
            break;
        }
        default: break;
    }
}

}  // namespace junomat
