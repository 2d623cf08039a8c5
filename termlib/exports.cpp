// The C exports of libjunomat. Every export but GetJunomatVersion and FreeReportData finds the session
// object under the library's re-entrant global lock and runs its operation there; no exception leaves
// an export. The session object is made when the library is loaded and destroyed when it is unloaded:
// it is taken out under the lock, then destroyed without the lock held, so that a callback that calls
// an export meanwhile gets 10 instead of a deadlock.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/guarded_call.h"
#include "junomat.h"
#include "termlib/junomat_session.h"
#include "termlib/terminal_apps.h"

using junomat::CJunomat;

namespace {

// Stays 0 until Attach has stored the session and g_loader, because it is set last. Detach never
// clears it, so after unload calls are refused because g_junomat is null.
std::atomic<int> g_loaded{0};
// A plain object: it needs no construction order and nothing to free at unload.
std::recursive_mutex g_lock;
// Only Attach and Detach's exchange write this. Detach can swap it to null between Call's first
// check and Call taking g_lock, so Call reads it again under the lock.
std::atomic<CJunomat*> g_junomat{nullptr};
// The process that loaded the library: a child the host forked (without exec) has a copy of the session
// but none of its own (no message thread, and the terminal line and the journal are the parent's), so
// its calls find no session and its exit ends none.
pid_t g_loader = 0;

// Runs one operation on the session and returns its code. It returns 10 when there is no usable
// session: before Attach finishes, after Detach has taken the session, or in a process other than
// the loader.
template <class F>
int32_t Call(F&& operation) noexcept {
    // The whole body runs inside GuardedCall, which is given kResultInternalError (9) as its
    // fallback result. The lambda captures operation by reference, which holds because it runs
    // before Call returns.
    return GuardedCall<int32_t>(junomat::kResultInternalError, [&]() -> int32_t {
        // This quick check runs without the lock, so a call made before load completes or after
        // unload returns 10 without waiting on g_lock.
        if (!g_loaded.load() || !g_junomat.load()) return junomat::kResultNotInitialised;
        // A child the host forked has a copy of the parent's session, not a session of its own.
        if (::getpid() != g_loader) return junomat::kResultNotInitialised;
        // Holding g_lock for the whole operation serialises all exports across threads. Because
        // the mutex is recursive, an export called on the same thread while an operation holds it
        // re-enters instead of deadlocking.
        std::lock_guard lock(g_lock);
        CJunomat* session = g_junomat.load();
        // Null here means Detach took the session while this call waited for the lock.
        if (!session) return junomat::kResultNotInitialised;
        // The operation's return value becomes the export's result unchanged.
        return operation(*session);
    });
}

// Shared by the PayApp transaction exports, which differ only in the type they pass and in which
// arguments they fill. For example, PayAppRefund passes type 3 with no cash-back, title, stan or
// authorisation code.
int32_t PayStart(JunomatResultFn callback, int type, uint32_t amount, uint32_t cashBack, const JunomatWChar* title,
                 int32_t stan, const JunomatWChar* authorisationCode, uint32_t flags, int32_t operatorCode) {
    return Call([&](CJunomat& session) {
        return session.PayAppStart(callback, type, amount, cashBack, title, stan, authorisationCode, flags,
                                   operatorCode);
    });
}

// Packs the loyalty arguments into a LoyaltyRequest and runs LoyAppStart. The four LoyApp start
// exports pass types 1 to 4, with zero or null for the fields their operation does not use.
int32_t LoyaltyStart(JunomatResultFn callback, int type, uint32_t amount, const JunomatWChar* receiptNumber,
                     int32_t points, int32_t prizeQuantity, const JunomatWChar* prizeName,
                     const JunomatWChar* extendedPrizeId, uint32_t flags, int32_t operatorCode) {
    // The request is filled before Call, so building it needs neither the lock nor a session. It
    // lives on this frame until Call has returned.
    junomat::LoyaltyRequest request;
    request.type = type;
    request.amount = amount;
    request.receiptNumber = receiptNumber;
    request.points = points;
    request.prizeQuantity = prizeQuantity;
    request.prizeName = prizeName;
    request.extendedPrizeId = extendedPrizeId;
    request.flags = flags;
    request.operatorCode = operatorCode;
    // LoyAppStart is a free function that takes the session, whereas the PayApp path calls a
    // member of the session.
    return Call([&](CJunomat& session) { return junomat::LoyAppStart(session, callback, request); });
}

// The three coupon exports build their own CouponRequest and come through here; the request is
// passed by reference into the locked operation.
int32_t CouponStart(JunomatResultFn callback, const junomat::CouponRequest& request) {
    return Call([&](CJunomat& session) { return junomat::CpnAppStart(session, callback, request); });
}

// Packs a GiftRequest for GiftAppStart. The callers pass -1 for an amount or stan they do not
// supply, and a value-initialised SYSTEMTIME when no transaction time applies.
int32_t GiftStart(JunomatResultFn callback, int type, int64_t amount, const JunomatWChar* receiptNumber,
                  const JunomatWChar* cardNumber, int32_t stan, const SYSTEMTIME& transactionTime, uint32_t flags,
                  int32_t operatorCode) {
    junomat::GiftRequest request;
    request.type = type;
    request.amount = amount;
    request.receiptNumber = receiptNumber;
    request.cardNumber = cardNumber;
    request.stan = stan;
    request.transactionTime = transactionTime;
    request.flags = flags;
    request.operatorCode = operatorCode;
    return Call([&](CJunomat& session) { return junomat::GiftAppStart(session, callback, request); });
}

// Reprints a receipt for one application, chosen by the id each caller passes: 1 PayApp, 7 LoyApp,
// 8 BBApp, 9 CpnApp, 10 GiftApp.
int32_t ReceiptCopy(int appId) {
    return Call([&](CJunomat& session) { return session.PrintReceiptCopy(appId); });
}

// Reads one journal table between two times. session.Report writes the row count and a pointer to
// the rows through rowCount and rows, and the typed Record** is passed on as void**.
template <class Record>
int32_t Report(junomat::JournalTable table, const SYSTEMTIME& from, const SYSTEMTIME& to, int32_t* rowCount,
               Record** rows) {
    // The caller releases the rows with FreeReportData, which calls std::free, so the memory
    // Report hands out must come from the malloc family.
    return Call(
        [&](CJunomat& session) { return session.Report(table, from, to, rowCount, reinterpret_cast<void**>(rows)); });
}

// Runs when the library is loaded, before any export can be called through it.
__attribute__((constructor)) void Attach() {
    // The session is built before g_loader and g_loaded are stored, so Call never sees g_loaded
    // set without a session.
    g_junomat = std::make_unique<CJunomat>().release();  // owned by the loaded library until Detach
    // Records the loading process; Call and Detach compare getpid() with it to tell a forked child
    // from the loader.
    g_loader = ::getpid();
    // Set last, marking the session and g_loader as ready for Call.
    g_loaded = 1;
}

// Runs when the library is unloaded or the process exits.
__attribute__((destructor)) void Detach() {
    // There is nothing to end when Attach never finished.
    if (!g_loaded.load()) return;
    // A forked child that exits leaves the parent's session alone: ending it here would release the
    // parent's terminal, stop the parent's message thread through the quit event they share, and close
    // the parent's journal connection.
    if (::getpid() != g_loader) return;
    std::unique_ptr<CJunomat> session;
    {
        // Taking g_lock first lets an operation that is running on another thread finish before
        // the pointer is cleared. Every later Call then sees null and returns 10.
        std::lock_guard lock(g_lock);
        // exchange clears the global and hands its old value to the local owner in one step, so no
        // second reader can take the same session.
        session.reset(g_junomat.exchange(nullptr));
    }
    session.reset();  // ends the session and stops the message-queue thread, without the lock
}

}  // namespace

extern "C" {

// Goes through Call like the others, so it also returns 10 before load completes, after unload, or
// in a forked child.
int32_t DL_STDCALL Initialization(const JunomatWChar* storageFolder, const JunomatWChar* connection,
                                  const JunomatWChar* terminalId, JunomatPhaseFn phaseCallback, int32_t timeout,
                                  int32_t logSwitch, int32_t retentionDays) {
    return Call([&](CJunomat& session) {
        return session.Initialization(storageFolder, connection, terminalId, phaseCallback, timeout, logSwitch,
                                      retentionDays);
    });
}

// g_junomat is left in place, so later exports still reach the same session object; only Detach
// destroys it.
int32_t DL_STDCALL Close(void) {
    return Call([](CJunomat& session) { return session.Close(); });
}

int32_t DL_STDCALL Synchronize(void) {
    return Call([](CJunomat& session) { return session.Synchronize(); });
}

// terminalId is a writable buffer handed on to the session as it is.
int32_t DL_STDCALL ConnectionTest(int32_t appId, JunomatWChar* terminalId) {
    return Call([&](CJunomat& session) { return session.ConnectionTest(appId, terminalId); });
}

// Skips Call because it needs no session. It works before Initialization and in a forked child,
// and never takes g_lock.
int32_t DL_STDCALL GetJunomatVersion(uint16_t* major, uint16_t* minor, uint16_t* build, uint16_t* revision) {
    // All four outputs are required; if any is null the call returns 4 and writes nothing.
    if (!major || !minor || !build || !revision) return junomat::kResultInvalidArgument;
    std::uint16_t parts[4];
    // LibraryVersion fills the array in the order major, minor, build, revision, which the four
    // stores below depend on.
    junomat::LibraryVersion(parts);
    *major = parts[0];
    *minor = parts[1];
    *build = parts[2];
    *revision = parts[3];
    return junomat::kResultOk;
}

// Also skips Call, so rows can be freed without the session or the lock; std::free ignores a null
// pointer.
void DL_STDCALL FreeReportData(void* rows) { std::free(rows); }

// The applications' functions by name.
int32_t DL_STDCALL BBAppCancelPayments(void) {
    // Cancelling and confirming share BBAppFinalizeBatch. Cancelling passes false and a payment
    // method of 0; confirming passes true and the caller's method.
    return Call([](CJunomat& session) { return junomat::BBAppFinalizeBatch(session, false, 0); });
}
int32_t DL_STDCALL BBAppConfirmPayments(int32_t paymentMethod) {
    return Call([&](CJunomat& session) { return junomat::BBAppFinalizeBatch(session, true, paymentMethod); });
}
// The amount and the two extra values are passed on as 64-bit numbers, with no checks here.
int32_t DL_STDCALL BBAppNewPayment(const JunomatWChar* barCode, int64_t amount, int64_t valueDF36, int64_t valueDF37) {
    return Call(
        [&](CJunomat& session) { return junomat::BBAppNewPayment(session, barCode, amount, valueDF36, valueDF37); });
}
// App id 8 selects the BBApp receipt.
int32_t DL_STDCALL BBAppPrintReceiptCopy(void) { return ReceiptCopy(8); }
// BBApp rows come from the kBB journal table. Each app's Report export differs only in its table
// and row type.
int32_t DL_STDCALL BBAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, BBAppResult** rows) {
    return Report(junomat::JournalTable::kBB, from, to, rowCount, rows);
}
// mode and operatorCode go to BBAppTransaction unchanged, and results come back through the bill
// callback rather than the plain result callback.
int32_t DL_STDCALL BBAppTransaction(JunomatBillResultFn callback, int32_t mode, int32_t operatorCode) {
    return Call([&](CJunomat& session) { return junomat::BBAppTransaction(session, callback, mode, operatorCode); });
}
// Issuing is coupon type 1 and keeps the caller's flags. Fields it does not set stay as
// CouponRequest's default construction leaves them.
int32_t DL_STDCALL CpnAppIssueCoupon(JunomatResultFn callback, int64_t couponAmount, int64_t saleAmount,
                                     int32_t patternId, uint32_t flags, int32_t operatorCode) {
    junomat::CouponRequest request;
    request.type = 1;
    request.flags = flags;
    request.couponAmount = couponAmount;
    request.saleAmount = saleAmount;
    request.patternId = patternId;
    request.operatorCode = operatorCode;
    return CouponStart(callback, request);
}
// Printing is coupon type 2 and is the only coupon operation that passes a stan, a transaction
// time and a validity window.
int32_t DL_STDCALL CpnAppPrintCoupon(JunomatResultFn callback, int64_t couponAmount, int64_t saleAmount, int32_t stan,
                                     const JunomatWChar* barCode, int32_t patternId, SYSTEMTIME transactionTime,
                                     SYSTEMTIME validFrom, SYSTEMTIME validTo, int32_t operatorCode) {
    junomat::CouponRequest request;
    request.type = 2;
    request.flags = 0x8000;  // printing always marks its amounts
    request.couponAmount = couponAmount;
    request.saleAmount = saleAmount;
    request.stan = stan;
    request.barCode = barCode;
    request.patternId = patternId;
    request.transactionTime = transactionTime;
    request.validFrom = validFrom;
    request.validTo = validTo;
    request.operatorCode = operatorCode;
    return CouponStart(callback, request);
}
// App id 9 selects the CpnApp receipt.
int32_t DL_STDCALL CpnAppPrintReceiptCopy(void) { return ReceiptCopy(9); }
int32_t DL_STDCALL CpnAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, CpnAppResult** rows) {
    return Report(junomat::JournalTable::kCpn, from, to, rowCount, rows);
}
// Using a coupon is type 3 and identifies the coupon only by bar code and pattern.
int32_t DL_STDCALL CpnAppUseCoupon(JunomatResultFn callback, const JunomatWChar* barCode, int32_t patternId,
                                   int32_t operatorCode) {
    junomat::CouponRequest request;
    request.type = 3;
    request.flags = 0x8000;  // using always marks its amounts
    request.barCode = barCode;
    request.patternId = patternId;
    request.operatorCode = operatorCode;
    return CouponStart(callback, request);
}
// Closing and opening share DsAppOpenClose and differ only in the flag.
int32_t DL_STDCALL DsAppClose(void) {
    return Call([](CJunomat& session) { return session.DsAppOpenClose(false); });
}
int32_t DL_STDCALL DsAppOpen(void) {
    return Call([](CJunomat& session) { return session.DsAppOpenClose(true); });
}
// Differs from DsAppPrintMessage only in passing a null text; the status output is passed through
// in the same way.
int32_t DL_STDCALL DsAppPrintLastMessage(int32_t* status) {
    return Call([&](CJunomat& session) { return session.DsAppPrintMessage(nullptr, status); });
}
int32_t DL_STDCALL DsAppPrintMessage(const JunomatWChar* text, int32_t* status) {
    return Call([&](CJunomat& session) { return session.DsAppPrintMessage(text, status); });
}
int32_t DL_STDCALL DsAppProcCardExecute(int32_t finish, ChipCardBuffer* buffer, int32_t* status, int32_t timeout) {
    return Call([&](CJunomat& session) { return session.DsAppProcCardExecute(finish, buffer, status, timeout); });
}
int32_t DL_STDCALL DsAppReadMagStripe(MagStripeData* tracks, int32_t* status, int32_t timeout) {
    return Call([&](CJunomat& session) { return session.DsAppReadMagStripe(tracks, status, timeout); });
}
int32_t DL_STDCALL DsAppShowMessage(const JunomatWChar* text) {
    return Call([&](CJunomat& session) { return session.DsAppShowMessage(text); });
}
// Starting passes the caller's callback with true; stopping passes no callback and false.
int32_t DL_STDCALL DsAppStartBarCodeSession(JunomatResultFn callback) {
    return Call([&](CJunomat& session) { return session.DsAppBarCodeSession(callback, true); });
}
int32_t DL_STDCALL DsAppStopBarCodeSession(void) {
    return Call([](CJunomat& session) { return session.DsAppBarCodeSession(nullptr, false); });
}
int32_t DL_STDCALL DsAppWaitForDevice(int32_t device, int32_t* status, int32_t timeout) {
    return Call([&](CJunomat& session) { return session.DsAppWaitForDevice(device, status, timeout); });
}
// Cancelling and confirming share EvAppFinalize and differ only in the flag.
int32_t DL_STDCALL EvAppCancelTransaction(void) {
    return Call([](CJunomat& session) { return session.EvAppFinalize(false); });
}
int32_t DL_STDCALL EvAppConfirmTransaction(void) {
    return Call([](CJunomat& session) { return session.EvAppFinalize(true); });
}
// Decrypting and setting the session key share EvAppCrypto. Decryption passes true and a result
// buffer; setting the key passes false and no buffer.
int32_t DL_STDCALL EvAppDecryptCoupon(const uint8_t* data, int32_t length, int32_t* status, JunomatWChar* result) {
    return Call([&](CJunomat& session) { return session.EvAppCrypto(true, data, length, status, result); });
}
int32_t DL_STDCALL EvAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, EvAppResult** rows) {
    return Report(junomat::JournalTable::kEv, from, to, rowCount, rows);
}
int32_t DL_STDCALL EvAppSetSessionKey(const uint8_t* data, int32_t length, int32_t* status) {
    return Call([&](CJunomat& session) { return session.EvAppCrypto(false, data, length, status, nullptr); });
}
int32_t DL_STDCALL EvAppTransaction(JunomatResultFn callback, const JunomatWChar* barCode, int32_t mode, uint32_t flags,
                                    int32_t operatorCode) {
    return Call(
        [&](CJunomat& session) { return session.EvAppTransaction(callback, barCode, mode, flags, operatorCode); });
}
// Activation is gift type 4, with no stan (-1) and a value-initialised transaction time.
int32_t DL_STDCALL GiftAppActivation(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber,
                                     const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode) {
    return GiftStart(callback, 4, amount, receiptNumber, cardNumber, -1, SYSTEMTIME{}, flags, operatorCode);
}
int32_t DL_STDCALL GiftAppCardStatus(JunomatResultFn callback, const JunomatWChar* cardNumber, uint32_t flags,
                                     int32_t operatorCode) {
    // Card status is gift type 5 and also sends -1 for the amount, with no receipt number.
    return GiftStart(callback, 5, -1, nullptr, cardNumber, -1, SYSTEMTIME{}, flags, operatorCode);
}
// App id 10 selects the GiftApp receipt.
int32_t DL_STDCALL GiftAppPrintReceiptCopy(void) { return ReceiptCopy(10); }
int32_t DL_STDCALL GiftAppProductDecision(int32_t dialogType, int32_t dialogId, int32_t choice, uint32_t amount) {
    return Call([&](CJunomat& session) {
        return junomat::GiftAppProductDecision(session, dialogType, dialogId, choice, amount);
    });
}
// Recharge is gift type 3 and takes the same arguments as selling.
int32_t DL_STDCALL GiftAppRecharge(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber,
                                   const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode) {
    return GiftStart(callback, 3, amount, receiptNumber, cardNumber, -1, SYSTEMTIME{}, flags, operatorCode);
}
int32_t DL_STDCALL GiftAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, GiftAppResult** rows) {
    return Report(junomat::JournalTable::kGift, from, to, rowCount, rows);
}
// Reversal is gift type 2: no amount (-1), the caller's stan and transaction time, and flags fixed
// at 0x8000 because the export takes none.
int32_t DL_STDCALL GiftAppReversal(JunomatResultFn callback, const JunomatWChar* cardNumber, int32_t stan,
                                   SYSTEMTIME transactionTime, int32_t operatorCode) {
    return GiftStart(callback, 2, -1, nullptr, cardNumber, stan, transactionTime, 0x8000, operatorCode);
}
// Selling is gift type 1.
int32_t DL_STDCALL GiftAppSell(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber,
                               const JunomatWChar* cardNumber, uint32_t flags, int32_t operatorCode) {
    return GiftStart(callback, 1, amount, receiptNumber, cardNumber, -1, SYSTEMTIME{}, flags, operatorCode);
}
// Adding points is loyalty type 1 and correction is type 2; both pass an amount and a receipt
// number but no prize fields.
int32_t DL_STDCALL LoyAppAddPoints(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber,
                                   int32_t points, uint32_t flags, int32_t operatorCode) {
    return LoyaltyStart(callback, 1, amount, receiptNumber, points, 0, nullptr, nullptr, flags, operatorCode);
}
int32_t DL_STDCALL LoyAppCorrection(JunomatResultFn callback, uint32_t amount, const JunomatWChar* receiptNumber,
                                    int32_t points, uint32_t flags, int32_t operatorCode) {
    return LoyaltyStart(callback, 2, amount, receiptNumber, points, 0, nullptr, nullptr, flags, operatorCode);
}
int32_t DL_STDCALL LoyAppFetchCardData(LoyCardData* cardData, int32_t* status, int32_t operatorCode, int32_t timeout) {
    return Call([&](CJunomat& session) {
        return junomat::LoyAppFetchCardData(session, cardData, status, operatorCode, timeout);
    });
}
// Points transfer is loyalty type 4, with no amount or receipt number.
int32_t DL_STDCALL LoyAppPointsTransfer(JunomatResultFn callback, int32_t points, uint32_t flags,
                                        int32_t operatorCode) {
    return LoyaltyStart(callback, 4, 0, nullptr, points, 0, nullptr, nullptr, flags, operatorCode);
}
// App id 7 selects the LoyApp receipt.
int32_t DL_STDCALL LoyAppPrintReceiptCopy(void) { return ReceiptCopy(7); }
// Prize delivery is loyalty type 3 and is the only loyalty start that passes a prize quantity,
// name and extended id.
int32_t DL_STDCALL LoyAppPrizeDelivery(JunomatResultFn callback, int32_t prizeQuantity, int32_t points,
                                       const JunomatWChar* prizeName, const JunomatWChar* extendedPrizeId,
                                       uint32_t flags, int32_t operatorCode) {
    return LoyaltyStart(callback, 3, 0, nullptr, points, prizeQuantity, prizeName, extendedPrizeId, flags,
                        operatorCode);
}
int32_t DL_STDCALL LoyAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, LoyAppResult** rows) {
    return Report(junomat::JournalTable::kLoy, from, to, rowCount, rows);
}
// Cash is PayApp type 4 and carries only an amount.
int32_t DL_STDCALL PayAppCash(JunomatResultFn callback, uint32_t amount, uint32_t flags, int32_t operatorCode) {
    return PayStart(callback, 4, amount, 0, nullptr, 0, nullptr, flags, operatorCode);
}
// dialogId and accept go to the session unchanged.
int32_t DL_STDCALL PayAppDccDecision(int32_t dialogId, int32_t accept) {
    return Call([&](CJunomat& session) { return session.PayAppDccDecision(dialogId, accept); });
}
// The end-of-day report request is PayApp type 70, with no amount and flags forced to 0.
int32_t DL_STDCALL PayAppEodReportRequest(JunomatResultFn callback, int32_t operatorCode) {
    return PayStart(callback, 70, 0, 0, nullptr, 0, nullptr, 0, operatorCode);
}
// Unlike the end-of-day request, this goes straight to the session method, which also receives
// responseCode as an output.
int32_t DL_STDCALL PayAppPosReportRequest(JunomatResultFn callback, int32_t dayClosing, int32_t* responseCode,
                                          int32_t operatorCode) {
    return Call([&](CJunomat& session) {
        return session.PayAppPosReportRequest(callback, dayClosing, responseCode, operatorCode);
    });
}
// Pre-authorisation is PayApp type 5. Its completion is type 6 and also passes a stan and an
// authorisation code.
int32_t DL_STDCALL PayAppPreAuth(JunomatResultFn callback, uint32_t amount, uint32_t flags, int32_t operatorCode) {
    return PayStart(callback, 5, amount, 0, nullptr, 0, nullptr, flags, operatorCode);
}
int32_t DL_STDCALL PayAppPreAuthCompletion(JunomatResultFn callback, uint32_t amount,
                                           const JunomatWChar* authorisationCode, int32_t stan, uint32_t flags,
                                           int32_t operatorCode) {
    return PayStart(callback, 6, amount, 0, nullptr, stan, authorisationCode, flags, operatorCode);
}
// App id 1 selects the PayApp receipt.
int32_t DL_STDCALL PayAppPrintReceiptCopy(void) { return ReceiptCopy(1); }
// Reading card data is PayApp type 60 and carries no amount.
int32_t DL_STDCALL PayAppReadCardData(JunomatResultFn callback, uint32_t flags, int32_t operatorCode) {
    return PayStart(callback, 60, 0, 0, nullptr, 0, nullptr, flags, operatorCode);
}
int32_t DL_STDCALL PayAppRefund(JunomatResultFn callback, uint32_t amount, uint32_t flags, int32_t operatorCode) {
    return PayStart(callback, 3, amount, 0, nullptr, 0, nullptr, flags, operatorCode);
}
int32_t DL_STDCALL PayAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, PayAppResult** rows) {
    return Report(junomat::JournalTable::kPay, from, to, rowCount, rows);
}
// Reversal is PayApp type 2 and passes a stan but, unlike completion, no authorisation code.
int32_t DL_STDCALL PayAppReversal(JunomatResultFn callback, uint32_t amount, int32_t stan, uint32_t flags,
                                  int32_t operatorCode) {
    return PayStart(callback, 2, amount, 0, nullptr, stan, nullptr, flags, operatorCode);
}
// Selling is PayApp type 1 and is the only PayApp export with a cash-back amount and a payment
// title.
int32_t DL_STDCALL PayAppSell(JunomatResultFn callback, uint32_t amount, uint32_t cashBackAmount,
                              const JunomatWChar* paymentTitle, uint32_t flags, int32_t operatorCode) {
    return PayStart(callback, 1, amount, cashBackAmount, paymentTitle, 0, nullptr, flags, operatorCode);
}
// Cancelling and confirming share PvAppFinalizeBatch and differ only in the flag.
int32_t DL_STDCALL PvAppCancelPayments(void) {
    return Call([](CJunomat& session) { return junomat::PvAppFinalizeBatch(session, false); });
}
int32_t DL_STDCALL PvAppConfirmPayments(void) {
    return Call([](CJunomat& session) { return junomat::PvAppFinalizeBatch(session, true); });
}
// A payment is added either from a bar code or from an amount with account and invoice numbers.
int32_t DL_STDCALL PvAppNewPaymentBarCode(const JunomatWChar* barCode) {
    return Call([&](CJunomat& session) { return junomat::PvAppNewPaymentBarCode(session, barCode); });
}
int32_t DL_STDCALL PvAppNewPaymentInvoice(uint32_t amount, const JunomatWChar* accountNumber,
                                          const JunomatWChar* invoiceNumber) {
    return Call([&](CJunomat& session) {
        return junomat::PvAppNewPaymentInvoice(session, amount, accountNumber, invoiceNumber);
    });
}
int32_t DL_STDCALL PvAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, PvAppResult** rows) {
    return Report(junomat::JournalTable::kPv, from, to, rowCount, rows);
}
int32_t DL_STDCALL PvAppTransaction(JunomatBillResultFn callback, int32_t mode, int32_t operatorCode) {
    return Call([&](CJunomat& session) { return junomat::PvAppTransaction(session, callback, mode, operatorCode); });
}
int32_t DL_STDCALL UtaAppReport(SYSTEMTIME from, SYSTEMTIME to, int32_t* rowCount, UtaAppResult** rows) {
    return Report(junomat::JournalTable::kUta, from, to, rowCount, rows);
}
// mode and data go to the session unchanged.
int32_t DL_STDCALL UtaAppTransaction(JunomatResultFn callback, int32_t mode, const JunomatWChar* data) {
    return Call([&](CJunomat& session) { return session.UtaAppTransaction(callback, mode, data); });
}

// Lists ordinals 1 to 68, each with its export's name and address. An initialiser list longer than
// JUNOMAT_ORDINAL_COUNT would not compile, and a shorter one would leave zero-filled entries at
// the end.
const JunomatOrdinal JunomatOrdinalTable[JUNOMAT_ORDINAL_COUNT] = {
    {1, "BBAppCancelPayments", reinterpret_cast<void*>(&BBAppCancelPayments)},
    {2, "BBAppConfirmPayments", reinterpret_cast<void*>(&BBAppConfirmPayments)},
    {3, "BBAppNewPayment", reinterpret_cast<void*>(&BBAppNewPayment)},
    {4, "BBAppPrintReceiptCopy", reinterpret_cast<void*>(&BBAppPrintReceiptCopy)},
    {5, "BBAppReport", reinterpret_cast<void*>(&BBAppReport)},
    {6, "BBAppTransaction", reinterpret_cast<void*>(&BBAppTransaction)},
    {7, "Close", reinterpret_cast<void*>(&Close)},
    {8, "ConnectionTest", reinterpret_cast<void*>(&ConnectionTest)},
    {9, "CpnAppIssueCoupon", reinterpret_cast<void*>(&CpnAppIssueCoupon)},
    {10, "CpnAppPrintCoupon", reinterpret_cast<void*>(&CpnAppPrintCoupon)},
    {11, "CpnAppPrintReceiptCopy", reinterpret_cast<void*>(&CpnAppPrintReceiptCopy)},
    {12, "CpnAppReport", reinterpret_cast<void*>(&CpnAppReport)},
    {13, "CpnAppUseCoupon", reinterpret_cast<void*>(&CpnAppUseCoupon)},
    {14, "DsAppClose", reinterpret_cast<void*>(&DsAppClose)},
    {15, "DsAppOpen", reinterpret_cast<void*>(&DsAppOpen)},
    {16, "DsAppPrintLastMessage", reinterpret_cast<void*>(&DsAppPrintLastMessage)},
    {17, "DsAppPrintMessage", reinterpret_cast<void*>(&DsAppPrintMessage)},
    {18, "DsAppProcCardExecute", reinterpret_cast<void*>(&DsAppProcCardExecute)},
    {19, "DsAppReadMagStripe", reinterpret_cast<void*>(&DsAppReadMagStripe)},
    {20, "DsAppShowMessage", reinterpret_cast<void*>(&DsAppShowMessage)},
    {21, "DsAppStartBarCodeSession", reinterpret_cast<void*>(&DsAppStartBarCodeSession)},
    {22, "DsAppStopBarCodeSession", reinterpret_cast<void*>(&DsAppStopBarCodeSession)},
    {23, "DsAppWaitForDevice", reinterpret_cast<void*>(&DsAppWaitForDevice)},
    {24, "EvAppCancelTransaction", reinterpret_cast<void*>(&EvAppCancelTransaction)},
    {25, "EvAppConfirmTransaction", reinterpret_cast<void*>(&EvAppConfirmTransaction)},
    {26, "EvAppDecryptCoupon", reinterpret_cast<void*>(&EvAppDecryptCoupon)},
    {27, "EvAppReport", reinterpret_cast<void*>(&EvAppReport)},
    {28, "EvAppSetSessionKey", reinterpret_cast<void*>(&EvAppSetSessionKey)},
    {29, "EvAppTransaction", reinterpret_cast<void*>(&EvAppTransaction)},
    {30, "FreeReportData", reinterpret_cast<void*>(&FreeReportData)},
    {31, "GetJunomatVersion", reinterpret_cast<void*>(&GetJunomatVersion)},
    {32, "GiftAppActivation", reinterpret_cast<void*>(&GiftAppActivation)},
    {33, "GiftAppCardStatus", reinterpret_cast<void*>(&GiftAppCardStatus)},
    {34, "GiftAppPrintReceiptCopy", reinterpret_cast<void*>(&GiftAppPrintReceiptCopy)},
    {35, "GiftAppProductDecision", reinterpret_cast<void*>(&GiftAppProductDecision)},
    {36, "GiftAppRecharge", reinterpret_cast<void*>(&GiftAppRecharge)},
    {37, "GiftAppReport", reinterpret_cast<void*>(&GiftAppReport)},
    {38, "GiftAppReversal", reinterpret_cast<void*>(&GiftAppReversal)},
    {39, "GiftAppSell", reinterpret_cast<void*>(&GiftAppSell)},
    {40, "Initialization", reinterpret_cast<void*>(&Initialization)},
    {41, "LoyAppAddPoints", reinterpret_cast<void*>(&LoyAppAddPoints)},
    {42, "LoyAppCorrection", reinterpret_cast<void*>(&LoyAppCorrection)},
    {43, "LoyAppFetchCardData", reinterpret_cast<void*>(&LoyAppFetchCardData)},
    {44, "LoyAppPointsTransfer", reinterpret_cast<void*>(&LoyAppPointsTransfer)},
    {45, "LoyAppPrintReceiptCopy", reinterpret_cast<void*>(&LoyAppPrintReceiptCopy)},
    {46, "LoyAppPrizeDelivery", reinterpret_cast<void*>(&LoyAppPrizeDelivery)},
    {47, "LoyAppReport", reinterpret_cast<void*>(&LoyAppReport)},
    {48, "PayAppCash", reinterpret_cast<void*>(&PayAppCash)},
    {49, "PayAppDccDecision", reinterpret_cast<void*>(&PayAppDccDecision)},
    {50, "PayAppEodReportRequest", reinterpret_cast<void*>(&PayAppEodReportRequest)},
    {51, "PayAppPosReportRequest", reinterpret_cast<void*>(&PayAppPosReportRequest)},
    {52, "PayAppPreAuth", reinterpret_cast<void*>(&PayAppPreAuth)},
    {53, "PayAppPreAuthCompletion", reinterpret_cast<void*>(&PayAppPreAuthCompletion)},
    {54, "PayAppPrintReceiptCopy", reinterpret_cast<void*>(&PayAppPrintReceiptCopy)},
    {55, "PayAppReadCardData", reinterpret_cast<void*>(&PayAppReadCardData)},
    {56, "PayAppRefund", reinterpret_cast<void*>(&PayAppRefund)},
    {57, "PayAppReport", reinterpret_cast<void*>(&PayAppReport)},
    {58, "PayAppReversal", reinterpret_cast<void*>(&PayAppReversal)},
    {59, "PayAppSell", reinterpret_cast<void*>(&PayAppSell)},
    {60, "Synchronize", reinterpret_cast<void*>(&Synchronize)},
    {61, "PvAppCancelPayments", reinterpret_cast<void*>(&PvAppCancelPayments)},
    {62, "PvAppConfirmPayments", reinterpret_cast<void*>(&PvAppConfirmPayments)},
    {63, "PvAppNewPaymentBarCode", reinterpret_cast<void*>(&PvAppNewPaymentBarCode)},
    {64, "PvAppNewPaymentInvoice", reinterpret_cast<void*>(&PvAppNewPaymentInvoice)},
    {65, "PvAppReport", reinterpret_cast<void*>(&PvAppReport)},
    {66, "PvAppTransaction", reinterpret_cast<void*>(&PvAppTransaction)},
    {67, "UtaAppReport", reinterpret_cast<void*>(&UtaAppReport)},
    {68, "UtaAppTransaction", reinterpret_cast<void*>(&UtaAppTransaction)},
};

}  // extern "C"
