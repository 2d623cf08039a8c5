// The local journal of authorised transactions: "db/junomat.db" in the storage folder, one SQLite 3
// database with eight tables (no keys, no indexes), purged of old rows when a session opens it. Once a
// result was kept (the journal refused it at first), a ninth table records the ids of the kept rows
// inserted since (journal_records.h), so that each lands once.
//
// One connection and one current statement: preparing a statement finalizes the one before. The
// message-queue thread inserts while callers read, so every use (a prepare with its binds, steps and
// column reads) runs under the journal's lock: hold the lock of Lock() for the whole statement.
//
// The file is made crash-safe and private: the db folder owner-only when created, the file 0600 when
// created (SQLite gives its -wal and -shm files beside it the same mode), opened without following
// links, synchronous FULL. Other programs read the file while the library runs (reports, backups, the
// sqlite3 command): the journal is kept in write-ahead-log mode, so that a reader never makes a write
// fail and a write never blocks a reader, and every statement that meets a lock waits for it up to
// kBusyTimeoutMs (on the platform clock) before it fails. The file stays an ordinary SQLite 3
// database. SQL only with bound parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "termlib/exception.h"
#include "termlib/thread_messages.h"

struct sqlite3;
struct sqlite3_stmt;

namespace junomat {

class CJournal;

// The current statement of a journal. Every failure is a CException with code 9.
class CSqlStatement {
public:
    explicit CSqlStatement(sqlite3* db) : m_db(db) {}
    ~CSqlStatement() { Finalize(); }
    CSqlStatement(const CSqlStatement&) = delete;
    CSqlStatement& operator=(const CSqlStatement&) = delete;

    void Prepare(std::u16string_view sql);
    void Finalize() noexcept;
    bool Prepared() const { return m_statement != nullptr; }

    // Each binds the next parameter (1, 2, ...); the first bind after a step starts the statement over.
    void BindText(std::u16string_view text);
    void BindInt(std::int32_t value);
    void BindInt64(std::int64_t value);
    // "YYYY-MM-DD hh:mm:ss".
    void BindDateTime(const SystemTime& time);

    // One step that must finish the statement.
    void Execute();
    // One step: true with a row ready, false when the rows are done.
    bool NextRow();
    // Whether the last failure since the last Prepare met a lock another connection held past the
    // busy time-out.
    bool FailedBusy() const;

    std::int32_t ColumnInt(int column) const;
    std::int64_t ColumnInt64(int column) const;
    std::u16string ColumnText(int column) const;
    SystemTime ColumnDateTime(int column) const;

private:
    void Ready() const;  // a prepared statement, else "Brak zapytania SQL"
    void RowReady() const;
    void BeforeBind();
    [[noreturn]] void Fail(std::u16string_view text);  // finalizes, then throws text and SQLite's message

    sqlite3* const m_db;
    sqlite3_stmt* m_statement = nullptr;
    int m_bound = 0;
    bool m_stepped = false;
    bool m_rowReady = false;
    int m_failure = 0;  // SQLite's result code of the last failure
};

class CJournal {
public:
    CJournal() = default;
    ~CJournal() { Close(); }
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // How long a statement waits for a lock another connection holds before it fails.
    static constexpr unsigned kBusyTimeoutMs = 5000;

    // Opens (creating when missing) the journal of the storage folder (UTF-8, no trailing '/'), makes
    // sure of its tables and deletes the rows older than retentionDays before today (a negative
    // number deletes nothing; none: no purge). Code 8 for the folder and the file, 9 (or the inner
    // code) for the tables and the purge.
    void Open(const std::string& storageFolder, std::optional<int> retentionDays);
    void Close() noexcept;
    bool IsOpen() const { return m_db != nullptr; }

    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }
    // The current statement; only under Lock(). Code 9 when the journal is not open.
    CSqlStatement& Statement();
    // Ends a transaction left open by a failure, leaving the statement as it is; only under Lock().
    void RollBack() noexcept;
    // How long a statement waits for a lock another connection holds before it fails: kBusyTimeoutMs
    // unless set otherwise, as a try of kept rows does with what is left of its time. Set it under
    // Lock() on an open journal, and set it back before the lock goes.
    void SetBusyTimeout(std::uint64_t ms) { m_busyTimeoutMs = ms; }

    static std::string FileName(const std::string& storageFolder) { return storageFolder + "/db/junomat.db"; }
    // The tables in their order, with their columns and declared types.
    static const char* const kTables[8];

private:
    void Run(std::u16string_view sql);
    // Switches the file to write-ahead logging; a file held by another connection meanwhile stays in
    // its mode until the next open (the busy time-out still covers its writes).
    void UseWriteAheadLog() noexcept;
    static int WaitWhileBusy(void* journal, int tries);

    std::mutex m_mutex;
    std::uint64_t m_busySince = 0;  // when the lock the current statement waits for was first met
    std::uint64_t m_busyTimeoutMs = kBusyTimeoutMs;
    sqlite3* m_db = nullptr;
    std::unique_ptr<CSqlStatement> m_statement;
};

}  // namespace junomat
