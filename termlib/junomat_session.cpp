#include "termlib/junomat_session.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/code_page.h"
#include "termlib/kept_file.h"
#include "termlib/phase_text.h"
#include "termlib/terminal_apps.h"

namespace junomat {

namespace {

constexpr int kPhaseOperation = 52;
constexpr int kDialogPhaseOperation = 71;
constexpr int kConnectionTestOperation = 99;
constexpr std::uint16_t kTerminalIdTag = 0xDF08;
constexpr std::uint16_t kDialogChoiceTag = 0xDF5D;
// Wherever the library walks all applications.
constexpr int kApplications[] = {5, 1, 4, 2, 6, 7, 8, 9, 10};

// The phase of a phase message: its text as a decimal number, 0 only as "00".
int PhaseOf(const std::u16string& text) {
    const CException bad(u"Nieprawidłowy identyfikator fazy", kResultInvalidData);
    if (text.empty()) throw bad;
    long long value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') throw bad;
        value = value * 10 + (c - u'0');
        if (value > INT_MAX) throw bad;
    }
    if (value == 0 && text != u"00") throw bad;
    return static_cast<int>(value);
}

}  // namespace

void LibraryVersion(std::uint16_t (&parts)[4]) {
    parts[0] = JUNOMAT_VERSION_MAJOR;
    parts[1] = JUNOMAT_VERSION_MINOR;
    parts[2] = JUNOMAT_VERSION_BUILD;
    parts[3] = JUNOMAT_VERSION_REVISION;
}

CJunomat::CJunomat() = default;

CJunomat::~CJunomat() {
    // The unload waits one busy time-out in all, for its Close and every folder with kept rows.
    m_unloadDeadline = dl::platform::CurrentClock().NowMs() + CJournal::kBusyTimeoutMs;
    Close();
    StopThread();
    WriteKeptAtUnload();
}

void CJunomat::JournalResult(JournalTable table, const void* record) noexcept {
    try {
        const JournalRow row = RowOf(table, record);
        std::shared_ptr<CJournal> journal;
        std::string folder;
        {
            std::lock_guard journalLock(m_journalMutex);
            journal = m_journal;
            folder = m_journalFolder;
        }
        try {
            if (!journal) throw CException(u"Brak lokalnej bazy danych", kResultInternalError);
            // A journal that refused this message's first result is not asked again for the others
            // (a confirmed voucher batch): each try could wait out the busy time-out anew.
            if (m_journalRefusal) throw CException(*m_journalRefusal, kResultInternalError);
            InsertRow(*journal, row);
            m_journaled = true;
        } catch (const CException& e) {
            m_journalRefusal = e.FullText();
            m_log.WriteQuietly("E4", u"Nie zapisano transakcji w lokalnej bazie danych (" + Ascii(TableName(table)) +
                                         u"), zachowano ją do ponownego zapisu: " + *m_journalRefusal);
            std::lock_guard lock(m_keptMutex);
            Keep(folder, row);
        }
    } catch (...) {
        m_log.WriteQuietly("E4", u"Błąd wewnętrzny");
    }
}

void CJunomat::Keep(const std::string& folder, const JournalRow& row) noexcept {
    try {
        const std::string line = KeptLine(row);
        Remember(folder);
        try {
            if (folder.empty()) throw CException(u"Brak lokalnej bazy danych", kResultInternalError);
            CKeptFile(folder).Append(line);
        } catch (const CException& e) {
            m_log.WriteQuietly("E4", u"Nie zapisano pliku zachowanych transakcji: " + e.FullText());
            m_unfiled.push_back({folder, line});
        }
    } catch (...) {
        m_log.WriteQuietly("E4", u"Błąd wewnętrzny");
    }
}

void CJunomat::Remember(const std::string& folder) {
    if (std::find(m_keptFolders.begin(), m_keptFolders.end(), folder) == m_keptFolders.end())
        m_keptFolders.push_back(folder);
}

CJunomat::KeptTry CJunomat::TryKeptRow(CJournal* journal, const JournalRow& row, const std::u16string& openFailure,
                                       std::uint64_t deadline) noexcept {
    const std::u16string table = Ascii(TableName(row.table));
    bool busy = false;
    try {
        if (!journal) throw CException(openFailure, kResultInternalError);
        const std::uint64_t now = dl::platform::CurrentClock().NowMs();
        InsertKeptRow(*journal, row, deadline > now ? deadline - now : 0, &busy);
    } catch (const CException& e) {
        m_log.WriteQuietly("E4", u"Ponowny zapis zachowanej transakcji w lokalnej bazie danych (" + table +
                                     u") nie powiódł się: " + e.FullText());
        // A busy journal stays busy for the rest; without a journal none can be written.
        return busy || !journal ? KeptTry::kStop : KeptTry::kFailed;
    }
    m_log.WriteQuietly("E4", u"Zapisano zachowaną transakcję w lokalnej bazie danych (" + table + u")");
    return KeptTry::kWritten;
}

void CJunomat::RetryKept(CJournal* journal, const std::string& folder, const std::u16string& openFailure,
                         std::uint64_t deadline) noexcept {
    std::lock_guard lock(m_keptMutex);
    try {
        if (folder.empty()) return;
        CKeptFile file(folder);
        // What could not be filed before goes to the file first, so that it outlives the process; while
        // the file still takes nothing, it goes to the journal straight away.
        bool stop = false;
        for (auto unfiled = m_unfiled.begin(); unfiled != m_unfiled.end();) {
            if (unfiled->folder != folder) {
                ++unfiled;
                continue;
            }
            try {
                file.Append(unfiled->line);
                unfiled = m_unfiled.erase(unfiled);
                continue;
            } catch (const CException& e) {
                m_log.WriteQuietly("E4", u"Nie zapisano pliku zachowanych transakcji: " + e.FullText());
            }
            const std::optional<JournalRow> row = RowOfKeptLine(unfiled->line);
            const KeptTry outcome = stop || !row ? KeptTry::kFailed : TryKeptRow(journal, *row, openFailure, deadline);
            stop = stop || outcome == KeptTry::kStop;
            if (outcome == KeptTry::kWritten) unfiled = m_unfiled.erase(unfiled);
            else ++unfiled;
        }
        bool left =
            std::any_of(m_unfiled.begin(), m_unfiled.end(), [&](const UnfiledResult& u) { return u.folder == folder; });
        std::vector<std::string> lines;
        try {
            lines = file.Lines();
        } catch (const CException& e) {
            m_log.WriteQuietly("E4", u"Nie odczytano pliku zachowanych transakcji: " + e.FullText());
            Remember(folder);
            return;
        }
        // The lines written leave the file in one rewrite at the end: a crash before it writes no row
        // twice, as the next try finds each in its table.
        std::vector<std::string> written;
        for (std::size_t i = 0; i < lines.size() && !stop; ++i) {
            const std::optional<JournalRow> row = RowOfKeptLine(lines[i]);
            if (!row) {
                // Left in the file as it is, for someone to look at.
                left = true;
                if (std::find(m_badKeptLines.begin(), m_badKeptLines.end(), lines[i]) == m_badKeptLines.end()) {
                    m_badKeptLines.push_back(lines[i]);
                    m_log.WriteQuietly("E4", u"Pominięto nieprawidłowy wiersz " + Dec(static_cast<long long>(i + 1)) +
                                                 u" pliku zachowanych transakcji");
                }
                continue;
            }
            const KeptTry outcome = TryKeptRow(journal, *row, openFailure, deadline);
            if (outcome != KeptTry::kWritten) {
                stop = outcome == KeptTry::kStop;
                left = true;
                continue;
            }
            written.push_back(lines[i]);
        }
        try {
            file.Remove(written);
        } catch (const CException& e) {
            // Written once all the same: the next try finds the rows in their table.
            m_log.WriteQuietly("E4", u"Nie zapisano pliku zachowanych transakcji: " + e.FullText());
            left = true;
        }
        if (left || stop) Remember(folder);
        else std::erase(m_keptFolders, folder);
    } catch (...) {
        m_log.WriteQuietly("E4", u"Błąd wewnętrzny");
    }
}

void CJunomat::RetryKeptAfterWrite() noexcept {
    std::shared_ptr<CJournal> journal;
    std::string folder;
    {
        std::lock_guard journalLock(m_journalMutex);
        journal = m_journal;
        folder = m_journalFolder;
    }
    // No wait of its own: the journal just took a result, and a lock met now would hold up the next
    // message; a row not written now waits for the next try.
    if (journal) RetryKept(journal.get(), folder, {}, dl::platform::CurrentClock().NowMs());
}

std::uint64_t CJunomat::PassDeadline() const {
    return m_unloadDeadline ? m_unloadDeadline : dl::platform::CurrentClock().NowMs() + CJournal::kBusyTimeoutMs;
}

void CJunomat::WriteKeptAtUnload() noexcept {
    std::vector<std::string> folders;
    {
        std::lock_guard lock(m_keptMutex);
        folders = m_keptFolders;
    }
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        try {
            if (m_logSwitch) m_log.Open(folder);
        } catch (const CException&) {
            // The tries go unlogged.
        }
        CJournal journal;
        try {
            // Opening waits for a lock too, within the unload's one time-out.
            const std::uint64_t now = dl::platform::CurrentClock().NowMs();
            journal.SetBusyTimeout(m_unloadDeadline > now ? m_unloadDeadline - now : 0);
            journal.Open(folder, std::nullopt);
            journal.SetBusyTimeout(CJournal::kBusyTimeoutMs);
            RetryKept(&journal, folder, {}, m_unloadDeadline);
        } catch (const CException& e) {
            RetryKept(nullptr, folder, e.FullText(), m_unloadDeadline);
        }
        journal.Close();
        m_log.Close();
    }
}

void CJunomat::SendWithCallback(const TerminalMessage& request, AnyCallback callback,
                                std::span<const CallbackSlot> slots) {
    for (const CallbackSlot& slot : slots)
        m_registry.Register(callback, slot.persistent, request.appId, slot.operationId);
    try {
        m_endpoint->SendRequest(request);
    } catch (const CException&) {
        for (const CallbackSlot& slot : slots) m_registry.Remove(request.appId, slot.operationId);
        throw;
    }
}

void CJunomat::StartThread() {
    if (m_thread.joinable()) return;
    try {
        m_thread = std::thread([this] { ThreadLoop(); });
    } catch (const std::system_error&) {
        throw CException(u"Nie można utworzyć wątku przetwarzania kolejki komuniktatów", kResultInternalError);
    }
}

void CJunomat::StopThread() noexcept {
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // A host callback called exit(), and the unload runs on this very thread: it cannot wait for
        // itself, and it never returns into the loop below, so it lets the thread go. What the
        // message being handled journaled went in before its callback; what waits in the queue after
        // it is dropped with the queue, as at a kill.
        m_thread.detach();
        return;
    }
    m_quit.Signal();
    m_thread.join();
}

void CJunomat::ThreadLoop() {
    for (;;) {
        pollfd fds[2] = {{m_queue.Fd(), POLLIN, 0}, {m_quit.Fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        const bool quit = fds[1].revents & POLLIN;
        // What was posted before the quit is still handled (and freed).
        while (auto message = m_queue.Take()) ProcessWindowMessage(std::move(*message));
        if (quit) return;
    }
}

void CJunomat::ProcessWindowMessage(ThreadMessage message) noexcept {
    const SystemTime time = message.time ? *message.time : LocalSystemTime();
    try {
        switch (message.id) {
            case kMsgTerminalMessage:
                if (message.message) DecodeResult(*message.message);
                break;
            case kMsgLinkError:
                if (message.error) m_log.WriteQuietly("E2", message.error->FullText(), &time);
                break;
            case kMsgReceivedPacket:
            case kMsgSentPacket:
                if (message.packet) m_log.DumpPacket(message.id == kMsgReceivedPacket, message.packet->bytes, time);
                break;
            default: break;
        }
    } catch (const CException& e) {
        m_log.WriteQuietly("E4", e.FullText(), &time);
    } catch (...) {
        m_log.WriteQuietly("E4", u"Błąd wewnętrzny", &time);
    }
    // After the callback: a journal that took this message's result may take the kept ones too; one
    // that just refused it would only make the host's next message wait.
    const bool refused = std::exchange(m_journalRefusal, std::nullopt).has_value();
    if (std::exchange(m_journaled, false) && !refused) RetryKeptAfterWrite();
    // The message's parameters go with it here, whatever happened.
}

void CJunomat::DecodeResult(TerminalMessage& message) {
    const AnyCallback callback = m_registry.Take(message.appId, message.operationId);
    if (!callback) return;  // nobody asked for it
    switch (message.operationId) {
        case kPhaseOperation: {
            const int phase = PhaseOf(message.text);
            const std::u16string text = PhaseText(message.appId, phase);
            reinterpret_cast<JunomatPhaseFn>(callback)(message.appId, phase, text.c_str());
            break;
        }
        case kDialogPhaseOperation: {
            if (message.appId != 1 && message.appId != 10) break;
            const std::uint64_t choice = message.fields.GetInt(kDialogChoiceTag);
            if (choice > 255) throw CException(u"Nieprawidłowy identyfikator fazy", kResultInvalidData);
            const int phase = 0x100 | static_cast<int>(choice);
            const std::u16string text = PhaseText(message.appId, phase);
            reinterpret_cast<JunomatPhaseFn>(callback)(message.appId, phase, text.c_str());
            break;
        }
        default:
            switch (message.appId) {
                case 1: DecodePayment(message, callback); break;
                case 2: DecodeFleet(message, callback); break;
                case 4: DecodeVoucher(message, callback); break;
                case 5:
                case 8: DecodeBill(*this, message, callback); break;
                case 6: DecodeDevice(message, callback); break;
                case 7: DecodeLoyalty(*this, message, callback); break;
                case 9: DecodeCoupon(*this, message, callback); break;
                case 10: DecodeGift(*this, message, callback); break;
                default: break;
            }
            break;
    }
}

int CJunomat::Initialization(const char16_t* storageFolder, const char16_t* connection, const char16_t* terminalId,
                             JunomatPhaseFn phaseCallback, int timeoutSeconds, int logSwitch, int retentionDays) {
    try {
        StartThread();
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd inicjalizacji [Open]: " + e.FullText());
        return e.Code();
    }
    try {
        const std::u16string tid = terminalId ? std::u16string(terminalId) : std::u16string();
        if (!terminalId || tid.size() != 8)
            throw CException(u"Nieprawidłowa długość parametru TID", kResultInvalidArgument);
        std::uint32_t number = 0;
        for (const char16_t c : tid) {
            if (c < u'0' || c > u'9') throw CException(u"Nieprawidłowa wartość parametru TID", kResultInvalidArgument);
            number = number * 10 + static_cast<std::uint32_t>(c - u'0');
        }
        if (timeoutSeconds < 1 || timeoutSeconds > 999)
            throw CException(u"Nieprawidłowa wartość timeout'u", kResultInvalidArgument);

        // The session open so far ends first, and releases its terminal under its own id.
        Close();
        m_registry.Clear();
        m_terminalId = tid;
        m_terminalNumber = number;

        if (!storageFolder || !*storageFolder)
            throw CException(u"Brak ścieżki lokalnego magazynu danych", kResultInvalidArgument);
        std::string folder = dl::platform::Utf16ToUtf8(storageFolder);
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        m_storageFolder = folder;

        m_logSwitch = logSwitch != 0;
        if (logSwitch != 0) m_log.Open(m_storageFolder);

        std::uint16_t version[4];
        LibraryVersion(version);
        m_log.Write("I1", u"Inicjacja biblioteki JUNOMAT ver " + Dec(version[0]) + u"." + Dec(version[1]) + u"." +
                              Dec(version[2]) + u"." + Dec(version[3]));

        auto journal = std::make_shared<CJournal>();
        journal->Open(m_storageFolder, retentionDays);
        {
            std::lock_guard lock(m_journalMutex);
            m_journal = journal;
            m_journalFolder = m_storageFolder;
        }
        RetryKept(journal.get(), m_storageFolder, {}, PassDeadline());

        if (phaseCallback) {
            const auto callback = reinterpret_cast<AnyCallback>(phaseCallback);
            for (const int app : kApplications) m_registry.Register(callback, true, app, kPhaseOperation);
            m_registry.Alias(1, kPhaseOperation, kDialogPhaseOperation);
            m_registry.Alias(10, kPhaseOperation, kDialogPhaseOperation);
        }

        const std::u16string text = connection ? std::u16string(connection) : std::u16string();
        m_endpoint = CreateEndpoint(text, static_cast<unsigned>(timeoutSeconds) * 1000u, logSwitch != 0, &m_queue);

        m_log.Write("I2", u"Otworzono port komunikacyjny z terminalem POS. TID=" + tid + u", connParams=" + text);
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd inicjalizacji [Open]: " + e.FullText());
        // No session stays open: one that was opened (endpoint included) ends as Close ends it.
        if (m_endpoint) Close();
        else Teardown();
        return e.Code();
    }
}

int CJunomat::Close() {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        m_log.Write("I4", u"Uwalnianie obiektu terminala POS");
        try {
            m_endpoint->Release(m_terminalNumber);
        } catch (const CException& e) {
            m_log.WriteQuietly("E4", u"Błąd uwalniania terminala: " + e.FullText());
        }
        m_endpoint.reset();
        m_log.Write("I3", u"Zamknięto port komunikacyjny z terminalem POS");
        Teardown();
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd dezaktywacji [Close]: " + e.FullText());
        m_endpoint.reset();
        Teardown();
        return e.Code();
    }
}

void CJunomat::Teardown() noexcept {
    if (const std::shared_ptr<CJournal> journal = Journal())
        RetryKept(journal.get(), m_journalFolder, {}, PassDeadline());
    m_log.WriteQuietly("I1", u"Dezaktywacja biblioteki JUNOMAT");
    m_registry.Clear();
    ClearAdditionalData();
    ResetVoucherState();
    {
        std::lock_guard lock(m_barCodeMutex);
        m_barCodeSession = false;
    }
    m_log.Close();
    std::shared_ptr<CJournal> journal;
    {
        std::lock_guard lock(m_journalMutex);
        journal.swap(m_journal);
    }
    if (journal) journal->Close();
}

int CJunomat::Synchronize() {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        m_endpoint->Synchronize(m_terminalNumber);
        m_log.Write("I4", u"Zsynchronizowano terminal POS");
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E4", u"Błąd synchronizacji [Synchronize]: " + e.FullText());
        return e.Code();
    }
}

int CJunomat::ConnectionTest(int appId, char16_t* terminalIdOut) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        TerminalMessage request;
        request.appId = appId;
        request.operationId = kConnectionTestOperation;
        if (terminalIdOut) {
            const std::uint8_t zeros[4] = {};
            request.fields.AddBinary(kTerminalIdTag, zeros, sizeof zeros);
        }
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(0, request, kConnectionTestOperation);
        if (terminalIdOut) {
            terminalIdOut[0] = 0;
            if (appId != 2 && appId != 6) {
                const std::uint64_t id = answer->fields.GetInt(kTerminalIdTag);
                // Eight digits fill the caller's nine characters.
                if (id > 99999999u)
                    throw CException(u"Błąd konwersji pola DF08 na Int",
                                     CException(u"Pole ma nieprawidłową długość", kResultInvalidData));
                char digits[16];
                std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(id));
                for (int i = 0; i < 9; ++i) terminalIdOut[i] = static_cast<char16_t>(digits[i]);
            }
        }
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd testu połączenia [ConnectionTest]: " + e.FullText());
        return e.Code();
    }
}

}  // namespace junomat
