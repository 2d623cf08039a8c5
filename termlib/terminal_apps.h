// The bill-payment (5, 8), loyalty (7), coupon (9) and gift-card (10) applications of the session:
// their requests, the status tables of their answers and their messages on the message-queue thread.
// They use the session through its services (send, exchange, registry, log, journal) only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "junomat.h"
#include "termlib/callback_registry.h"
#include "termlib/terminal_message.h"

namespace junomat {

class CJunomat;

// The operation a status is read for: the batch's end or one bill.
enum class BillMessage { kFinal, kBill };

// JunomatStatus of a response code text; a zero not written "00" (or a text that is no number) fails
// with code 2 and the application's text.
int PvAppStatus(const std::u16string& text, BillMessage message);
int BBAppStatus(const std::u16string& text, BillMessage message);
int LoyAppStatus(const std::u16string& text);       // loyalty results
int LoyCardReadStatus(const std::u16string& text);  // the card read's answer
int CpnAppStatus(const std::u16string& text);
int GiftAppStatus(const std::u16string& text);

// A gift-card product dialog (operation 70): the terminal id into result, the dialog's fields into
// dialog and its texts (DF4D, up to the first missing or empty one) into texts.
void FillGiftAppDialog(const TlvList& fields, GiftAppResult& result, GiftAppDialog& dialog,
                       std::vector<std::u16string>& texts);
// The loyalty card read's answer; code 2 when it is not the answer to a card read (DF01 not 5).
void FillLoyCardData(const TlvList& fields, LoyCardData& data);

// The applications' operations; each returns the export's result.
int PvAppTransaction(CJunomat& session, JunomatBillResultFn callback, std::int32_t mode, std::int32_t operatorCode);
int PvAppNewPaymentInvoice(CJunomat& session, std::uint32_t amount, const char16_t* account, const char16_t* invoice);
int PvAppNewPaymentBarCode(CJunomat& session, const char16_t* barCode);
int PvAppFinalizeBatch(CJunomat& session, bool confirm);
int BBAppTransaction(CJunomat& session, JunomatBillResultFn callback, std::int32_t mode, std::int32_t operatorCode);
int BBAppNewPayment(CJunomat& session, const char16_t* barCode, std::int64_t amount, std::int64_t valueDF36,
                    std::int64_t valueDF37);
int BBAppFinalizeBatch(CJunomat& session, bool confirm, std::int32_t paymentMethod);

struct LoyaltyRequest {
    int type = 0;  // 1 add points, 2 correction, 3 prize delivery, 4 points transfer
    std::uint32_t amount = 0;
    const char16_t* receiptNumber = nullptr;
    std::int32_t points = 0;
    std::int32_t prizeQuantity = 0;
    const char16_t* prizeName = nullptr;
    const char16_t* extendedPrizeId = nullptr;
    std::uint32_t flags = 0;
    std::int32_t operatorCode = -1;
};
int LoyAppStart(CJunomat& session, JunomatResultFn callback, const LoyaltyRequest& request);
int LoyAppFetchCardData(CJunomat& session, LoyCardData* data, std::int32_t* status, std::int32_t operatorCode,
                        std::int32_t timeoutSeconds);

struct CouponRequest {
    int type = 0;  // 1 issue, 2 print, 3 use
    std::uint32_t flags = 0;
    std::int64_t couponAmount = -1;  // -1: not given
    std::int64_t saleAmount = -1;
    std::int32_t stan = -1;
    const char16_t* barCode = nullptr;
    std::int32_t patternId = -1;
    SYSTEMTIME transactionTime{};  // a zero year: not sent
    SYSTEMTIME validFrom{};
    SYSTEMTIME validTo{};
    std::int32_t operatorCode = -1;
};
int CpnAppStart(CJunomat& session, JunomatResultFn callback, const CouponRequest& request);

struct GiftRequest {
    int type = 0;              // 1 sale, 2 reversal, 3 recharge, 4 activation, 5 card status
    std::int64_t amount = -1;  // -1: no amount
    const char16_t* receiptNumber = nullptr;
    const char16_t* cardNumber = nullptr;
    std::int32_t stan = -1;
    SYSTEMTIME transactionTime{};
    std::uint32_t flags = 0;
    std::int32_t operatorCode = -1;
};
int GiftAppStart(CJunomat& session, JunomatResultFn callback, const GiftRequest& request);
int GiftAppProductDecision(CJunomat& session, std::int32_t dialogType, std::int32_t dialogId, std::int32_t choice,
                           std::uint32_t amount);

// The terminal's messages of these applications (after the registry gave their callback); a failure
// is a CException, which the message-queue thread logs with E4.
void DecodeBill(CJunomat& session, TerminalMessage& message, AnyCallback callback);
void DecodeLoyalty(CJunomat& session, TerminalMessage& message, AnyCallback callback);
void DecodeCoupon(CJunomat& session, TerminalMessage& message, AnyCallback callback);
void DecodeGift(CJunomat& session, TerminalMessage& message, AnyCallback callback);

}  // namespace junomat
