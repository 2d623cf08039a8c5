// CJunomat: the library's one session object, from load to unload. Initialization opens a terminal
// session (daily log, journal, phase callbacks, the link), Close ends it; Synchronize binds the
// terminal and ConnectionTest asks it for its id. The message-queue thread takes what the link posts
// (1025-1028): it decodes the terminal messages nobody waits for, calls the host's callbacks and
// writes the packet dumps. The exports run every operation under the library's global lock; the
// registry, the log and the journal have locks of their own, because the message-queue thread uses
// them too.
//
// Every final message the terminal delivered (an operation's answer, 51, and the bill and payment
// results, 53) reaches its operation's host once, or, when no operation waits for it, the journal and
// the log; the library never ends a pending operation by itself:
// - a final that fails to decode ends its operation: the callback gets status 65 (the outcome is not
//   known) with a zeroed record, and the failure is logged;
// - a final no operation waits for is logged (E4: application, operation, response code, STAN) and,
//   when authorised, journaled as any result (a payment's other result, 53, which no export waits
//   for, is only logged: it may come beside the sale's own final answer);
// - a final is that one again, logged and neither delivered nor journaled, when it is the message the
//   terminal sent just before it with nothing else on the link between them (the terminal repeats a
//   frame whose acknowledgement it missed before it sends or takes anything else; such a frame never
//   answers an exchange either), or when it carries a result the journal counts (an authorised final
//   answer with a STAN, an eVoucher's provisional acceptance) and is the last such final again,
//   wherever it comes (after the next start, after a Close and a new Initialization); any other final
//   is a result of its own, however equal to one before. One message is equal bytes but for the
//   frame's protocol character and check byte;
// - Close, a new Initialization and the unload let the message-queue thread handle the finals queued
//   so far, one busy time-out at most; what it has not got to by then the Close handles in its stead,
//   journaled but called back to nobody, and what that thread still handles of the ended session calls
//   nobody back either. Whether a final's callback is called is decided before Close ends the session;
//   Close waits for a callback so decided within its busy time-out, and one slower than that may still
//   run when Close returns. While a Close finishes, no message's waits go past its deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "junomat.h"
#include "platform/event.h"
#include "termlib/callback_registry.h"
#include "termlib/daily_log.h"
#include "termlib/journal.h"
#include "termlib/journal_records.h"
#include "termlib/kept_file.h"
#include "termlib/pos_object.h"
#include "termlib/thread_messages.h"

namespace junomat {

// The build's four-part version (major, minor, build, revision).
void LibraryVersion(std::uint16_t (&parts)[4]);

// The status of an operation whose final message came but could not be read: its outcome is not
// known (the host looks in the journal), as for an eVoucher operation whose final never came.
inline constexpr int kStatusOutcomeUnknown = JUNOMAT_STATUS_TIMEOUT;

class CJunomat {
public:
    CJunomat();
    // Ends an open session and stops the message-queue thread.
    ~CJunomat();
    CJunomat(const CJunomat&) = delete;
    CJunomat& operator=(const CJunomat&) = delete;

    int Initialization(const char16_t* storageFolder, const char16_t* connection, const char16_t* terminalId,
                       JunomatPhaseFn phaseCallback, int timeoutSeconds, int logSwitch, int retentionDays);
    int Close();
    int Synchronize();
    int ConnectionTest(int appId, char16_t* terminalIdOut);

    bool SessionOpen() const { return m_endpoint != nullptr; }

    // Services of the applications.
    void SendRequest(const TerminalMessage& message) { m_endpoint->SendRequest(message); }
    // An operation of the application whose messages go to the callback of the request that started it.
    struct CallbackSlot {
        int operationId;
        bool persistent = false;
    };
    // Registers the callback under each slot of the request's application before the request goes (a
    // terminal that answers at once must find it), then sends; a request that does not go takes them
    // back.
    void SendWithCallback(const TerminalMessage& request, AnyCallback callback, std::span<const CallbackSlot> slots);
    void SendWithCallback(const TerminalMessage& request, AnyCallback callback,
                          std::initializer_list<CallbackSlot> slots) {
        SendWithCallback(request, callback, std::span(slots.begin(), slots.size()));
    }
    std::unique_ptr<TerminalMessage> Transact(const TerminalMessage& message, int awaitedOperation, int extraSeconds) {
        return m_endpoint->Transact(extraSeconds, message, awaitedOperation);
    }
    CCallbackRegistry& Registry() { return m_registry; }
    CDailyLog& Log() { return m_log; }
    std::shared_ptr<CJournal> Journal() {
        std::lock_guard lock(m_journalMutex);
        return m_journal;
    }
    void ClearAdditionalData() {
        std::lock_guard lock(m_additionalMutex);
        m_additionalData.clear();
    }

    // The payment application (1): the start of its eight transaction exports, the POS report, the
    // answer to the currency question, and the receipt copy that applications 1, 7, 8, 9 and 10 share.
    int PayAppStart(JunomatResultFn callback, int type, std::uint32_t amount, std::uint32_t cashBack,
                    const char16_t* title, std::int32_t stan, const char16_t* authorisationCode, std::uint32_t flags,
                    std::int32_t operatorCode);
    int PayAppPosReportRequest(JunomatResultFn callback, int dayClosing, std::int32_t* responseCode,
                               std::int32_t operatorCode);
    int PayAppDccDecision(std::int32_t dialogId, int accept);
    int PrintReceiptCopy(int appId);
    // The device-services application (6): open or close its mode, the card readers, the display, the
    // printer (without text: the last message again) and the bar-code session's start or stop.
    int DsAppOpenClose(bool open);
    int DsAppWaitForDevice(std::int32_t device, std::int32_t* status, std::int32_t timeoutSeconds);
    int DsAppProcCardExecute(std::int32_t finish, ChipCardBuffer* buffer, std::int32_t* status,
                             std::int32_t timeoutSeconds);
    int DsAppReadMagStripe(MagStripeData* data, std::int32_t* status, std::int32_t timeoutSeconds);
    int DsAppShowMessage(const char16_t* text);
    int DsAppPrintMessage(const char16_t* text, std::int32_t* status);
    int DsAppBarCodeSession(JunomatResultFn callback, bool start);
    // The eVoucher (4) and fleet-card (2) applications: a voucher, the confirmation or cancellation of
    // the vouchers accepted so far, the two cryptographic services (result: the decrypted coupon),
    // and a fleet-card transaction.
    int EvAppTransaction(JunomatResultFn callback, const char16_t* barCode, std::int32_t mode, std::uint32_t flags,
                         std::int32_t operatorCode);
    int EvAppFinalize(bool confirm);
    int EvAppCrypto(bool decrypt, const std::uint8_t* data, std::int32_t length, std::int32_t* status,
                    char16_t* result);
    int UtaAppTransaction(JunomatResultFn callback, std::int32_t mode, const char16_t* data);
    // Journals an authorised result, before the host hears of it. A result the journal refuses (busy
    // past the time-out, a full disk, a read-only file) is kept, not dropped: written to the kept file
    // of its storage folder (CKeptFile) with an identity of its own, or, when even that cannot be
    // written, held in memory and filed at the next try. Journal and kept file together wait one busy
    // time-out at most for a message, whatever other processes hold. The kept results are tried again
    // after the message's callback, when its own write went through (ProcessWindowMessage), and at
    // Initialization, Close and the library's unload. Every try is logged with "E4".
    void JournalResult(JournalTable table, const void* record) noexcept;
    // Calls the host with a message's result: not when the message is handled by a Close in the
    // message-queue thread's stead, nor once the session it came in ended.
    template <class F>
    void Deliver(F&& call) {
        if (MayCallHost()) call();
    }
    // Ends an operation whose final could not be read: its host hears that it ended, how is not
    // known (status 65), with a zeroed record. No callback: nobody to tell.
    template <class Record>
    void DeliverOutcomeUnknown(AnyCallback callback) {
        if (!callback) return;
        const Record zero{};
        Deliver([&] { reinterpret_cast<JunomatResultFn>(callback)(kStatusOutcomeUnknown, &zero); });
    }
    // Decided once for the message being handled, under the lock the session's end takes: a message
    // that may call its host holds a delivery until its handling ends, which a Close waits for.
    bool MayCallHost();
    // The report exports: the journal's records between from and to in one block for FreeReportData.
    int Report(JournalTable table, const SYSTEMTIME& from, const SYSTEMTIME& to, std::int32_t* rowCount, void** rows);

    // The handler of the message-queue thread: one message, whose parameters it frees whatever
    // happens.
    void ProcessWindowMessage(ThreadMessage message) noexcept;

    // How one message is handled, by the message-queue thread or by a Close in its stead: when its
    // journaling and log lines end their waits (0: none set), whether a result was journaled, why the
    // journal refused one (empty: it did not), the session it came in, whether it may call the host at
    // all, and whether it holds a delivery of its session (it does once it was found to call the host).
    struct Handling {
        std::uint64_t deadline = 0;
        bool journaled = false;
        std::optional<std::u16string> journalRefusal;
        std::uint64_t session = 0;
        bool callbacks = true;
        bool delivering = false;
    };

private:
    void StartThread();
    void StopThread() noexcept;
    void ThreadLoop();
    // One message on the handling's behalf; the log lines' waits end at its deadline.
    void Handle(ThreadMessage& message, Handling& handling) noexcept;
    // The handling the calling thread works on for a scope (they nest: a Close in a callback).
    class HandlingScope {
    public:
        HandlingScope(CJunomat& session, Handling& handling);
        ~HandlingScope();
        HandlingScope(const HandlingScope&) = delete;
        HandlingScope& operator=(const HandlingScope&) = delete;

    private:
        CJunomat& m_session;
    };
    // The handling of the calling thread (nullptr outside one).
    Handling* CurrentHandling() const;
    void DecodeResult(TerminalMessage& message);
    // A result by its application's decoding; without a callback (a final nobody waits for) it is
    // journaled and logged only.
    void DecodeApplication(TerminalMessage& message, AnyCallback callback);
    // Whether the message is a final handled already: the frame just before it again (the link tells),
    // or the last final the journal counts again. Such a final that is not becomes the last one.
    bool Repeated(const TerminalMessage& message);
    // Waits, until deadline at most, for the message-queue thread to handle what the link posted, ends
    // the session's messages, and handles what is left in the thread's stead (without callbacks).
    void FinishMessages(std::uint64_t deadline) noexcept;
    void DecodePayment(TerminalMessage& message, AnyCallback callback);
    void DecodeDevice(TerminalMessage& message, AnyCallback callback);
    void DecodeVoucher(TerminalMessage& message, AnyCallback callback);
    void DecodeFleet(TerminalMessage& message, AnyCallback callback);
    // Notes a storage folder whose kept file has rows left, for the unload; under m_keptMutex.
    void Remember(const std::string& folder);
    // Keeps a row the journal refused, with a new id; under m_keptMutex. The kept file's lock is waited
    // for until lockDeadline (platform clock) at most.
    void Keep(const std::string& folder, JournalRow row, std::uint64_t lockDeadline) noexcept;
    // Inserts kept rows in one transaction (journal null: the journal could not be opened, for the
    // reason given), logged; the number of the first rows inserted (or found inserted). stop is set when
    // no later row can be written now either (a busy journal, or none).
    std::size_t LandKept(CJournal* journal, std::span<const JournalRow> rows, const std::u16string& openFailure,
                         std::uint64_t lockDeadline, std::uint64_t workDeadline, bool& stop) noexcept;
    // One pass over the kept results of a storage folder: results that could not be filed go to the
    // file first, or to the journal when the file takes nothing; then the file's rows, in their order,
    // in one transaction, and the lines inserted leave the file in one rewrite. Locks other processes
    // hold (the journal's, the folder's) are waited for until lockDeadline at most (platform clock);
    // no row is begun after workDeadline, the rest is left for the next pass. purge: forget old ids of
    // rows inserted (the pass at Initialization). A file that holds nothing but lines that are no row
    // is not read again until it changes.
    void RetryKept(CJournal* journal, const std::string& folder, const std::u16string& openFailure,
                   std::uint64_t lockDeadline, std::uint64_t workDeadline, bool purge = false) noexcept;
    // The journal open now and its storage folder, taken together under the journal's lock.
    std::pair<std::shared_ptr<CJournal>, std::string> CurrentJournal();
    // The pass after a result's callback, on the message-queue thread: it waits for no lock and works a
    // short while at most, so that the next message is not held up.
    void RetryKeptAfterWrite() noexcept;
    // Where a pass at Initialization or Close ends its waits: one busy time-out from now, or the end of
    // the Close or the unload it belongs to.
    std::uint64_t PassDeadline() const;
    // The results of the folder held in memory only: neither the journal nor the kept file took them;
    // under m_keptMutex.
    std::size_t Unfiled(const std::string& folder) const;
    // At unload, with no session left: opens the journals of the folders with kept results once more
    // to write them, within the unload's one busy time-out. What cannot be written stays in the kept
    // file for the next start; what is held in memory only is lost, and the log says so.
    void WriteKeptAtUnload() noexcept;
    void ResetVoucherState();
    // Registers the eVoucher final message's callback again while an operation awaits or a batch is pending;
    // under m_evMutex.
    void KeepEvCallbackRegistered();
    // The report operation's checks of its arguments (code 4).
    void CheckReport(const SYSTEMTIME& from, const SYSTEMTIME& to, const std::int32_t* rowCount,
                     const void* const* rows) const;
    // Ends the session's parts; the number of results left in memory only (neither the journal nor the
    // kept file took them), which a Close (closing) logs before the log closes.
    // Its pass of the kept results waits until deadline at most.
    std::size_t Teardown(bool closing, std::uint64_t deadline) noexcept;

    struct AdditionalItem {
        std::uint32_t tag = 0;
        std::vector<std::uint8_t> value;
    };

    std::mutex m_additionalMutex;  // the message-queue thread fills, the callers' starts clear
    std::vector<AdditionalItem> m_additionalData;
    ThreadMessageQueue m_queue;  // outlives the endpoint, whose reader posts into it
    std::thread m_thread;
    dl::platform::WakeEvent m_quit;
    std::unique_ptr<CPosObject> m_endpoint;
    // The message-queue thread takes its own reference to insert, so that a Close meanwhile cannot
    // destroy the journal under it (a closed journal fails the insert with code 9).
    std::mutex m_journalMutex;
    std::shared_ptr<CJournal> m_journal;
    std::string m_journalFolder;  // the storage folder of the journal opened last
    // The kept results: the storage folders that may have some, and the lines that could not be filed
    // yet (held in memory until they can), with their folder.
    struct UnfiledResult {
        std::string folder;
        std::string line;
    };
    std::mutex m_keptMutex;
    std::vector<std::string> m_keptFolders;
    std::vector<UnfiledResult> m_unfiled;
    std::unordered_set<std::size_t> m_badKeptLines;  // hashes of lines that are no row, logged once
    // Per folder, the look of a kept file that holds nothing but lines that are no row.
    std::unordered_map<std::string, CKeptFile::Look> m_onlyBadKeptLines;
    std::uint64_t m_unloadDeadline = 0;  // while the library unloads: when its waits end
    // On the message-queue thread: the deadline of the run of packet dumps handled last, which the
    // message after them shares (0: the last message was no dump, or the queue ran empty since).
    std::uint64_t m_dumpDeadline = 0;
    // The handlings under way, each with its thread, innermost last: the message-queue thread's, and
    // a Close's in its stead. Kept here rather than in a thread_local, which in a loaded library keeps a
    // process that calls exit() in a callback from ending under the leak checker.
    mutable std::mutex m_handlingsMutex;
    std::vector<std::pair<std::thread::id, Handling*>> m_handlings;
    // The last final the journal counts (TerminalMessage::key), for telling it when it comes again;
    // kept from session to session until the unload.
    std::mutex m_finalsMutex;
    std::vector<std::uint8_t> m_lastCountedFinal;
    // While a Close (of its own, of an Initialization or of the unload) finishes the session's
    // messages: its deadline, past which no message the thread takes up waits (0: none finishes).
    std::atomic<std::uint64_t> m_finishDeadline{0};
    bool m_logSwitch = false;  // whether the last session logged
    std::u16string m_terminalId;
    std::uint32_t m_terminalNumber = 0;
    CCallbackRegistry m_registry;
    // The bar-code session: whether it runs, so that the delivery of a code renews the registration
    // only while it does.
    std::mutex m_barCodeMutex;
    bool m_barCodeSession = false;
    // The eVoucher state (the whole story is told in voucher_app.cpp): the pending flag, the number of
    // the next result, the open batch's accepted results, and the operations sent that still await
    // their final message, oldest first; a confirmation carries the results it confirms.
    enum class EvOperationKind { kVoucher, kConfirm, kCancel };
    struct EvOperation {
        EvOperationKind kind = EvOperationKind::kVoucher;
        AnyCallback callback = nullptr;
        std::vector<EvAppResult> results;
        std::uint64_t id = 0;
    };
    std::mutex m_evMutex;
    bool m_evPending = false;
    int m_evResultNumber = 1;
    std::vector<EvAppResult> m_evResults;
    std::deque<EvOperation> m_evAwaiting;
    // The last voucher's callback: the registry's entry for the final messages.
    AnyCallback m_evCallback = nullptr;
    std::uint64_t m_evNextId = 0;
    CDailyLog m_log;
    std::string m_storageFolder;
};

}  // namespace junomat
