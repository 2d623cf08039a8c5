#include "termlib/junomat_session.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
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
// Of a message's one busy time-out, what the journal's lock leaves for the kept file's.
constexpr std::uint64_t kKeepReserveMs = CJournal::kBusyTimeoutMs / 5;
// How long the pass after a result's callback lands kept rows before it leaves the rest for the next.
constexpr std::uint64_t kAfterWritePassMs = CJournal::kBusyTimeoutMs / 10;
// How many new lines that are no row a pass names in the log, one line each.
constexpr std::size_t kBadKeptLinesNamed = 5;
constexpr int kVoucherApp = 4;
constexpr int kFinalOperation = 51;
constexpr int kResultOperation = 53;
constexpr std::uint16_t kStanTag = 0xDF03;

// The messages that end an operation: its final answer (51) of the applications that have one, and
// the results of the payment (53) and of each bill (53).
bool IsFinal(int appId, int operationId) {
    switch (appId) {
        case 1:
        case 5:
        case 8: return operationId == kFinalOperation || operationId == kResultOperation;
        case 2:
        case 4:
        case 7:
        case 9:
        case 10: return operationId == kFinalOperation;
        default: return false;
    }
}

// The STAN of a message, when it carries one (the fleet answer's DF03 is its mileage: no STAN); one
// that does not read is taken as missing.
std::optional<std::uint64_t> StanOf(const TerminalMessage& message) {
    if (message.appId == 2) return std::nullopt;
    try {
        if (message.fields.Find(kStanTag, 1, false)) return message.fields.GetInt(kStanTag);
    } catch (const CException&) {
        // Told as missing.
    }
    return std::nullopt;
}

// Whether a final is one the journal counts under the STAN it carries: an authorised final answer
// (those an application journals are among them), or the eVoucher's provisional acceptance, kept for
// its batch's rows.
bool JournalCounts(const TerminalMessage& message) {
    if (message.operationId != kFinalOperation || !StanOf(message)) return false;
    return message.text == u"00" || (message.appId == kVoucherApp && message.text == u"50");
}

// A final as the log names it: application, operation, response code and STAN. A response code has two
// characters, four at most: of a longer text, which may be anything, only the first four go into the
// line, so that no run of digits the log's mask cannot tell (a card number parted by two blanks)
// reaches the file.
std::u16string Describe(const TerminalMessage& message) {
    constexpr std::size_t kCodeShown = 4;
    const std::u16string code =
        message.text.size() > kCodeShown ? message.text.substr(0, kCodeShown) + u"\u2026" : message.text;
    std::u16string text = u"aplikacja " + Dec(message.appId) + u", operacja " + Dec(message.operationId) +
                          u", kod odpowiedzi \"" + code + u"\"";
    const std::optional<std::uint64_t> stan = StanOf(message);
    return text + (stan ? u", STAN " + Dec(static_cast<long long>(*stan)) : u", bez numeru STAN");
}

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
    const CDailyLog::WaitBound logWait(m_log, m_unloadDeadline);
    Close();
    StopThread();
    WriteKeptAtUnload();
}

CJunomat::HandlingScope::HandlingScope(CJunomat& session, Handling& handling) : m_session(session) {
    std::lock_guard lock(m_session.m_handlingsMutex);
    m_session.m_handlings.emplace_back(std::this_thread::get_id(), &handling);
}

CJunomat::HandlingScope::~HandlingScope() {
    std::lock_guard lock(m_session.m_handlingsMutex);
    const auto mine = std::find_if(m_session.m_handlings.rbegin(), m_session.m_handlings.rend(),
                                   [](const auto& h) { return h.first == std::this_thread::get_id(); });
    if (mine != m_session.m_handlings.rend()) m_session.m_handlings.erase(std::next(mine).base());
}

CJunomat::Handling* CJunomat::CurrentHandling() const {
    std::lock_guard lock(m_handlingsMutex);
    const auto mine = std::find_if(m_handlings.rbegin(), m_handlings.rend(),
                                   [](const auto& h) { return h.first == std::this_thread::get_id(); });
    return mine == m_handlings.rend() ? nullptr : mine->second;
}

void CJunomat::JournalResult(JournalTable table, const void* record) noexcept {
    try {
        Handling loose;  // a result journaled outside a message's handling
        Handling* current = CurrentHandling();
        Handling& handling = current ? *current : loose;
        const JournalRow row = RowOf(table, record);
        const auto [journal, folder] = CurrentJournal();
        // One busy time-out for the message, whatever other processes hold: the journal's lock is
        // waited for up to a reserve, which is left for the kept file's lock.
        const std::uint64_t now = dl::platform::CurrentClock().NowMs();
        const std::uint64_t deadline = handling.deadline ? handling.deadline : now + CJournal::kBusyTimeoutMs;
        const std::uint64_t journalDeadline = deadline > kKeepReserveMs ? deadline - kKeepReserveMs : 0;
        try {
            if (!journal) throw CException(u"Brak lokalnej bazy danych", kResultInternalError);
            // A journal that refused this message's first result is not asked again for the others
            // (a confirmed voucher batch): each try could wait out the busy time-out anew.
            if (handling.journalRefusal) throw CException(*handling.journalRefusal, kResultInternalError);
            InsertRow(*journal, row, nullptr, journalDeadline > now ? journalDeadline - now : 0);
            handling.journaled = true;
        } catch (const CException& e) {
            handling.journalRefusal = e.FullText();
            {
                // The log is best effort: its line leaves the reserve to the kept file's lock.
                const CDailyLog::WaitBound logWait(m_log, journalDeadline);
                m_log.WriteQuietly("E4", u"Nie zapisano transakcji w lokalnej bazie danych (" +
                                             Ascii(TableName(table)) + u"), zachowano ją do ponownego zapisu: " +
                                             *handling.journalRefusal);
            }
            std::lock_guard lock(m_keptMutex);
            Keep(folder, row, deadline);
        }
    } catch (...) {
        m_log.WriteQuietly("E4", u"Błąd wewnętrzny");
    }
}

void CJunomat::Keep(const std::string& folder, JournalRow row, std::uint64_t lockDeadline) noexcept {
    try {
        row.keptId = CKeptFile::NewId();
        const std::string line = KeptLine(row);
        Remember(folder);
        try {
            if (folder.empty()) throw CException(u"Brak lokalnej bazy danych", kResultInternalError);
            CKeptFile(folder, &m_log).Append({line}, lockDeadline);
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

std::size_t CJunomat::Unfiled(const std::string& folder) const {
    return static_cast<std::size_t>(
        std::count_if(m_unfiled.begin(), m_unfiled.end(), [&](const UnfiledResult& u) { return u.folder == folder; }));
}

std::size_t CJunomat::LandKept(CJournal* journal, std::span<const JournalRow> rows, const std::u16string& openFailure,
                               std::uint64_t lockDeadline, std::uint64_t workDeadline, bool& stop) noexcept {
    if (rows.empty() || stop) return 0;
    std::size_t landed = 0;
    bool busy = false;
    try {
        if (!journal) throw CException(openFailure, kResultInternalError);
        const std::uint64_t now = dl::platform::CurrentClock().NowMs();
        landed = InsertKeptRows(*journal, rows, lockDeadline > now ? lockDeadline - now : 0, workDeadline, &busy);
    } catch (const CException& e) {
        m_log.WriteQuietly("E4", u"Ponowny zapis zachowanej transakcji w lokalnej bazie danych (" +
                                     Ascii(TableName(rows.front().table)) + u") nie powiódł się: " + e.FullText());
        // A busy journal stays busy for the rest; without a journal none can be written.
        stop = busy || !journal;
        return 0;
    }
    for (std::size_t i = 0; i < landed; ++i)
        m_log.WriteQuietly("E4", u"Zapisano zachowaną transakcję w lokalnej bazie danych (" +
                                     Ascii(TableName(rows[i].table)) + u")");
    if (landed < rows.size()) stop = true;  // the pass's time is up
    return landed;
}

void CJunomat::RetryKept(CJournal* journal, const std::string& folder, const std::u16string& openFailure,
                         std::uint64_t lockDeadline, std::uint64_t workDeadline, bool purge) noexcept {
    std::lock_guard lock(m_keptMutex);
    try {
        if (folder.empty()) return;
        std::vector<std::string> unfiled;
        for (const UnfiledResult& u : m_unfiled)
            if (u.folder == folder) unfiled.push_back(u.line);
        if (unfiled.empty() && !purge) {
            // Cheap when there is nothing to do: no file, or one whose lines are all no row, as the last
            // pass left it.
            const std::optional<CKeptFile::Look> look = CKeptFile::LookAt(folder);
            if (!look) {
                std::erase(m_keptFolders, folder);
                return;
            }
            const auto only = m_onlyBadKeptLines.find(folder);
            if (only != m_onlyBadKeptLines.end() && only->second == *look) return;
        }
        m_onlyBadKeptLines.erase(folder);
        CKeptFile file(folder, &m_log);
        bool stop = false;
        // What could not be filed before goes to the file first, so that it outlives the process; while
        // the file still takes nothing, it goes to the journal straight away.
        if (!unfiled.empty()) {
            std::size_t filed = 0;
            try {
                file.Append(unfiled, lockDeadline);
                filed = unfiled.size();
            } catch (const CException& e) {
                m_log.WriteQuietly("E4", u"Nie zapisano pliku zachowanych transakcji: " + e.FullText());
                std::vector<JournalRow> rows;
                for (const std::string& line : unfiled) {
                    std::optional<JournalRow> row = RowOfKeptLine(line);
                    if (!row) break;  // never: the lines are this library's own
                    rows.push_back(std::move(*row));
                }
                filed = LandKept(journal, rows, openFailure, lockDeadline, workDeadline, stop);
            }
            // The first ones went, in their order.
            for (auto u = m_unfiled.begin(); u != m_unfiled.end() && filed > 0;) {
                if (u->folder != folder) {
                    ++u;
                    continue;
                }
                u = m_unfiled.erase(u);
                --filed;
            }
        }
        bool left = Unfiled(folder) > 0;
        CKeptFile::Contents contents;
        try {
            contents = file.Lines(lockDeadline);
        } catch (const CException& e) {
            m_log.WriteQuietly("E4", u"Nie odczytano pliku zachowanych transakcji: " + e.FullText());
            Remember(folder);
            return;
        }
        std::vector<JournalRow> rows;
        std::vector<std::size_t> rowLines;  // the line of each row
        bool bad = false;
        std::size_t newBad = 0;  // lines that are no row, not logged before
        for (std::size_t i = 0; i < contents.lines.size(); ++i) {
            std::optional<JournalRow> row = RowOfKeptLine(contents.lines[i]);
            if (row) {
                rows.push_back(std::move(*row));
                rowLines.push_back(i);
                continue;
            }
            // Left in the file as it is, for someone to look at.
            bad = true;
            if (m_badKeptLines.insert(std::hash<std::string>()(contents.lines[i])).second &&
                ++newBad <= kBadKeptLinesNamed)
                m_log.WriteQuietly("E4", u"Pominięto nieprawidłowy wiersz " + Dec(static_cast<long long>(i + 1)) +
                                             u" pliku zachowanych transakcji");
        }
        // A file of many such lines names the first few only: it must not fill the day's log at every start.
        if (newBad > kBadKeptLinesNamed)
            m_log.WriteQuietly("E4", u"Pominięto kolejne nieprawidłowe wiersze pliku zachowanych transakcji (" +
                                         Dec(static_cast<long long>(newBad - kBadKeptLinesNamed)) + u")");
        const std::size_t landed = LandKept(journal, rows, openFailure, lockDeadline, workDeadline, stop);
        // The lines written leave the file in one rewrite at the end: a crash before it writes no row
        // twice, as the next try finds each one's id in the journal.
        std::vector<std::string> written;
        for (std::size_t k = 0; k < landed; ++k) written.push_back(contents.lines[rowLines[k]]);
        left = left || bad || landed < rows.size();
        bool removed = true;
        try {
            file.Remove(written, lockDeadline);
        } catch (const CException& e) {
            // Written once all the same: the next try finds the rows' ids in the journal.
            m_log.WriteQuietly("E4", u"Nie zapisano pliku zachowanych transakcji: " + e.FullText());
            left = true;
            removed = false;
        }
        if (purge && journal && removed && !stop) {
            std::vector<std::string> stillKept;
            for (std::size_t k = landed; k < rows.size(); ++k) stillKept.push_back(rows[k].keptId);
            try {
                const std::uint64_t now = dl::platform::CurrentClock().NowMs();
                PurgeKeptIds(*journal, stillKept, lockDeadline > now ? lockDeadline - now : 0);
            } catch (const CException& e) {
                m_log.WriteQuietly("E4", u"Nie usunięto starych identyfikatorów zachowanych transakcji: " +
                                             e.FullText());
            }
        }
        if (bad && rows.empty() && Unfiled(folder) == 0 && contents.look)
            m_onlyBadKeptLines[folder] = *contents.look;
        if (left || stop) Remember(folder);
        else std::erase(m_keptFolders, folder);
    } catch (...) {
        m_log.WriteQuietly("E4", u"Błąd wewnętrzny");
    }
}

std::pair<std::shared_ptr<CJournal>, std::string> CJunomat::CurrentJournal() {
    std::lock_guard journalLock(m_journalMutex);
    return {m_journal, m_journalFolder};
}

void CJunomat::RetryKeptAfterWrite() noexcept {
    const auto [journal, folder] = CurrentJournal();
    // No wait for a lock: the journal just took a result, and a lock met now would hold up the next
    // message; a row not written now waits for the next try.
    const std::uint64_t now = dl::platform::CurrentClock().NowMs();
    std::uint64_t end = now + kAfterWritePassMs;
    if (const std::uint64_t finish = m_finishDeadline.load(); finish && finish < end) end = finish;
    if (journal) RetryKept(journal.get(), folder, {}, now, end);
}

std::uint64_t CJunomat::PassDeadline() const {
    if (m_unloadDeadline) return m_unloadDeadline;
    return dl::platform::CurrentClock().NowMs() + CJournal::kBusyTimeoutMs;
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
            RetryKept(&journal, folder, {}, m_unloadDeadline, m_unloadDeadline);
        } catch (const CException& e) {
            RetryKept(nullptr, folder, e.FullText(), m_unloadDeadline, m_unloadDeadline);
        }
        journal.Close();
        std::size_t lost = 0;
        {
            std::lock_guard lock(m_keptMutex);
            lost = Unfiled(folder);
        }
        if (lost > 0)
            m_log.WriteQuietly("E4", u"Utracono transakcje (" + Dec(static_cast<long long>(lost)) +
                                         u"): nie przyjęła ich ani lokalna baza danych, ani plik zachowanych "
                                         u"transakcji");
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
        while (auto message = m_queue.TakeToHandle()) {
            ProcessWindowMessage(std::move(*message));
            m_queue.Handled();
        }
        m_dumpDeadline = 0;  // what comes next found the thread idle
        if (quit) return;
    }
}

void CJunomat::ProcessWindowMessage(ThreadMessage message) noexcept {
    // One busy time-out for a message, its log lines' waits for the log file's lock included. Packet
    // dumps handled one after the other and the message after them share one: a frame's dump that
    // waited for the log counts against the result it carries, so that the result still reaches its
    // callback within one busy time-out of the frame, whatever other processes hold.
    const bool dump = message.id == kMsgReceivedPacket || message.id == kMsgSentPacket;
    Handling handling;
    handling.deadline =
        m_dumpDeadline ? m_dumpDeadline : dl::platform::CurrentClock().NowMs() + CJournal::kBusyTimeoutMs;
    // A Close that finishes the session's messages ends their waits at its own deadline: a message
    // taken up just before it would else hold the journal for a busy time-out of its own, which the
    // Close's teardown waits behind.
    if (const std::uint64_t finish = m_finishDeadline.load(); finish && finish < handling.deadline)
        handling.deadline = finish;
    handling.session = message.session;
    m_dumpDeadline = dump ? handling.deadline : 0;
    Handle(message, handling);
    // After the callback: a journal that took this message's result may take the kept ones too; one
    // that just refused it would only make the host's next message wait.
    if (handling.journaled && !handling.journalRefusal) RetryKeptAfterWrite();
    // The message's parameters go with it here, whatever happened.
}

void CJunomat::Handle(ThreadMessage& message, Handling& handling) noexcept {
    const SystemTime time = message.time ? *message.time : LocalSystemTime();
    const HandlingScope scope(*this, handling);
    const CDailyLog::WaitBound logWait(m_log, handling.deadline);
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
    if (handling.delivering) m_queue.EndDelivery();
}

bool CJunomat::MayCallHost() {
    Handling* handling = CurrentHandling();
    if (!handling || handling->delivering) return true;
    if (!handling->callbacks) return false;
    // Checked and counted under the lock the session's end takes: a callback either is under way
    // when a Close ends the session, and the Close waits for it, or is never called.
    handling->delivering = m_queue.BeginDelivery(handling->session);
    if (!handling->delivering) handling->callbacks = false;
    return handling->delivering;
}

bool CJunomat::Repeated(const TerminalMessage& message) {
    if (!IsFinal(message.appId, message.operationId)) return false;
    // The terminal sends a frame again, before it sends or takes anything else, when it missed our
    // acknowledgement: the link tells when nothing passed between a frame and its equal. Once anything
    // did (a request the terminal took, any frame of its own), an equal final is an operation's own: a
    // decline carries no STAN and often no field, so that two operations often end in the same bytes.
    if (message.resent) return true;
    // A result the journal counts is one transaction wherever it comes: its equal after the next start,
    // or after a Close and a new Initialization, is that one again. Nothing else is known by its STAN:
    // a decline, a batch that stays open ("08"), each bill's result and a payment's other result carry
    // the STAN of a transaction or a batch that goes on, and a second one equal to it is news.
    if (message.key.empty() || !JournalCounts(message)) return false;
    std::lock_guard lock(m_finalsMutex);
    if (m_lastCountedFinal == message.key) return true;
    m_lastCountedFinal = message.key;
    return false;
}

void CJunomat::DecodeResult(TerminalMessage& message) {
    const bool final = IsFinal(message.appId, message.operationId);
    // A final the library has handled already: neither delivered nor journaled again.
    if (Repeated(message)) {
        m_log.WriteQuietly("E4", u"Pominięto powtórzony komunikat końcowy: " + Describe(message));
        return;
    }
    const AnyCallback callback = m_registry.Take(message.appId, message.operationId);
    if (!callback) {
        if (!final) return;  // nobody asked for it
        // A final no operation waits for (a start that seemed to fail, a second start that took the
        // registration) is no less the terminal's result: logged, and journaled when authorised, by the
        // application's decoding without a callback.
        m_log.WriteQuietly("E4",
                           u"Odebrano komunikat końcowy, na który nie czeka żadna operacja: " + Describe(message));
        DecodeApplication(message, nullptr);
        return;
    }
    // Its operation's session ended before it got here: journaled all the same, its host not told. A
    // final that may call its host holds its delivery from here on, its journaling included.
    if (final && !MayCallHost())
        m_log.WriteQuietly("E4", u"Zamknięto sesję przed przekazaniem komunikatu końcowego: " + Describe(message));
    switch (message.operationId) {
        case kPhaseOperation: {
            const int phase = PhaseOf(message.text);
            const std::u16string text = PhaseText(message.appId, phase);
            Deliver([&] { reinterpret_cast<JunomatPhaseFn>(callback)(message.appId, phase, text.c_str()); });
            break;
        }
        case kDialogPhaseOperation: {
            if (message.appId != 1 && message.appId != 10) break;
            const std::uint64_t choice = message.fields.GetInt(kDialogChoiceTag);
            if (choice > 255) throw CException(u"Nieprawidłowy identyfikator fazy", kResultInvalidData);
            const int phase = 0x100 | static_cast<int>(choice);
            const std::u16string text = PhaseText(message.appId, phase);
            Deliver([&] { reinterpret_cast<JunomatPhaseFn>(callback)(message.appId, phase, text.c_str()); });
            break;
        }
        default: DecodeApplication(message, callback); break;
    }
}

void CJunomat::DecodeApplication(TerminalMessage& message, AnyCallback callback) {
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
        const std::uint64_t deadline = PassDeadline();
        RetryKept(journal.get(), m_storageFolder, {}, deadline, deadline, true);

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
        else Teardown(false, PassDeadline());
        return e.Code();
    }
}

int CJunomat::Close() {
    if (!m_endpoint) return kResultNotInitialised;
    // One busy time-out in all, the log's lines and the pass of the kept results together.
    const std::uint64_t deadline = PassDeadline();
    const CDailyLog::WaitBound logWait(m_log, deadline);
    try {
        m_log.Write("I4", u"Uwalnianie obiektu terminala POS");
        try {
            m_endpoint->Release(m_terminalNumber);
        } catch (const CException& e) {
            m_log.WriteQuietly("E4", u"Błąd uwalniania terminala: " + e.FullText());
        }
        m_endpoint.reset();
        m_log.Write("I3", u"Zamknięto port komunikacyjny z terminalem POS");
        // The finals the terminal delivered before the line closed are handled before the session's
        // registrations go.
        FinishMessages(deadline);
        // Results neither the journal nor the kept file took are no success: the host hears of them
        // here, as the unload, which has no result, cannot tell it.
        const std::size_t unfiled = Teardown(true, deadline);
        m_finishDeadline = 0;
        return unfiled > 0 ? kResultSystemError : kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd dezaktywacji [Close]: " + e.FullText());
        m_endpoint.reset();
        FinishMessages(deadline);
        Teardown(true, deadline);
        m_finishDeadline = 0;
        return e.Code();
    }
}

void CJunomat::FinishMessages(std::uint64_t deadline) noexcept {
    // What the thread takes up from now on waits no longer than this Close (until its teardown ends).
    m_finishDeadline = deadline;
    // The thread's own Close (in a callback, or a host that called exit() in one) cannot wait for
    // itself: the callback it runs in is one of the deliveries.
    const bool waits = m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id();
    const auto waitUntil = [&](auto done) {
        dl::platform::Clock& clock = dl::platform::CurrentClock();
        for (;;) {
            m_queue.ClearHandled();
            if (done()) break;
            const std::uint64_t now = clock.NowMs();
            if (now >= deadline) break;
            pollfd fd{m_queue.HandledFd(), POLLIN, 0};
            clock.Poll(&fd, 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX)));
        }
    };
    if (waits) waitUntil([&] { return m_queue.Idle(); });
    // What the thread still handles of this session (a callback slower than the time-out, or one
    // that waits for this Close's lock) calls nobody back from now on, unless its call was decided
    // already: that one is waited for, within the same time-out.
    m_queue.EndSession();
    if (waits) waitUntil([&] { return !m_queue.Delivering(); });
    // What it did not get to is handled here: its finals journaled, its callbacks not called, so that
    // none comes after the Close.
    std::deque<ThreadMessage> left = m_queue.TakeAll();
    for (ThreadMessage& message : left) {
        Handling handling;
        handling.deadline = deadline;
        handling.session = message.session;
        handling.callbacks = false;
        Handle(message, handling);
    }
}

std::size_t CJunomat::Teardown(bool closing, std::uint64_t deadline) noexcept {
    std::size_t unfiled = 0;
    if (const std::shared_ptr<CJournal> journal = Journal())
        RetryKept(journal.get(), m_journalFolder, {}, deadline, deadline);
    {
        std::lock_guard lock(m_keptMutex);
        unfiled = Unfiled(m_journalFolder);
    }
    if (closing && unfiled > 0)
        m_log.WriteQuietly("E3", u"Błąd dezaktywacji [Close]: Transakcje (" + Dec(static_cast<long long>(unfiled)) +
                                     u") nie zostały zapisane ani w lokalnej bazie danych, ani w pliku "
                                     u"zachowanych transakcji: są tylko w pamięci");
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
    return unfiled;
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
