#include "termlib/journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <span>

#include "platform/clock.h"
#include "platform/code_page.h"
#include "termlib/daily_log.h"

namespace junomat {

namespace {

// Every SQL failure in this file is reported with kResultInternalError, the code 9 the header
// promises.
CException InternalError(std::u16string text) { return CException(std::move(text), kResultInternalError); }

// A null connection gives an empty message, so the callers can append the result to their own text
// unconditionally.
std::u16string SqliteMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return Ascii(message ? message : "");
}

// Reads up to count decimal digits starting at from and stops at the first non-digit or the end of
// the text, returning what it has read so far; for example Digits(u"12:3x", 3, 2) reads '3', stops
// at 'x' and returns 3, while a start past the end returns 0.
int Digits(const std::u16string& text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count && i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return value;
        value = value * 10 + (text[i] - u'0');
    }
    return value;
}

}  // namespace

// Each entry is a table name, one space, then its column list, so Open can append it to CREATE
// TABLE and cut the name at the first space for the purge. The order, from pay_trx to gift_trx, is
// the same as that of kTableRules in journal_records.cpp.
const char* const CJournal::kTables[8] = {
    "pay_trx (trx_type INT, amount INT64, STAN INT, auth_code TEXT, oper_code INT, tid TEXT, "
    "trx_datetime DATETIME, pan TEXT)",
    "ev_trx (amount INT64, STAN INT, oper_code INT, tid TEXT, trx_datetime DATETIME, pay_method INT)",
    "pv_trx (trx_amount INT64, provision_amount INT64, rebate_amount INT64, trx_count INT, STAN INT, RRN TEXT, "
    "oper_code INT, tid TEXT, trx_datetime DATETIME, pay_method INT)",
    "uta_trx (first_track TEXT, second_track TEXT, mileage INT, trx_datetime DATETIME)",
    "loy_trx (trx_type INT, amount INT64, STAN INT, oper_code INT, tid TEXT, trx_datetime DATETIME, "
    "points_before_trx INT, points_qty INT, second_track TEXT)",
    "bb_trx (trx_amount INT64, provision_amount INT64, trx_count INT, STAN INT, RRN TEXT, oper_code INT, tid TEXT, "
    "trx_datetime DATETIME, pay_method INT, product_type INT)",
    "cpn_trx (trx_type INT, amount INT64, oper_code INT, tid TEXT, trx_datetime DATETIME, RRN TEXT, pattern_id INT)",
    "gift_trx (trx_type INT, amount INT64, oper_code INT, tid TEXT, trx_datetime DATETIME, stan INT, pan TEXT, "
    "receipt_nr TEXT)",
};

// --- CSqlStatement ---

void CSqlStatement::Finalize() noexcept {
    // Clearing the bind counter and both step flags lets the next Prepare start binding again at
    // parameter 1.
    if (m_statement) sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_bound = 0;
    m_stepped = false;
    m_rowReady = false;
}

void CSqlStatement::Fail(std::u16string_view text) {
    // The error code and message are read before Finalize, while they still describe the call that
    // failed.
    m_failure = m_db ? sqlite3_errcode(m_db) : SQLITE_ERROR;
    const std::u16string message = std::u16string(text) + SqliteMessage(m_db);
    Finalize();
    throw InternalError(message);
}

void CSqlStatement::Ready() const {
    if (!m_statement) throw InternalError(u"Brak zapytania SQL");
}

void CSqlStatement::RowReady() const {
    Ready();
    if (!m_rowReady) throw InternalError(u"Dane nie gotowe");
}

void CSqlStatement::Prepare(std::u16string_view sql) {
    Finalize();
    // Clearing the failure here limits FailedBusy to failures of this statement.
    m_failure = SQLITE_OK;
    const std::string text = dl::platform::Utf16ToUtf8(sql);
    // SQLite returns SQLITE_OK with no statement for SQL that is empty or only a comment; that
    // case is treated as a failure too.
    if (sqlite3_prepare_v2(m_db, text.c_str(), static_cast<int>(text.size()), &m_statement, nullptr) != SQLITE_OK ||
        !m_statement)
        Fail(u"Błąd w zapytaniu SQL:");
}

void CSqlStatement::BeforeBind() {
    Ready();
    // The first bind after a step resets the statement and restarts at parameter 1, so a statement
    // can be executed again with a new set of values. For example, after Execute, BindInt(5) fills
    // parameter 1 again.
    if (m_stepped) {
        sqlite3_reset(m_statement);
        m_stepped = false;
        m_rowReady = false;
        m_bound = 0;
    }
}

void CSqlStatement::BindText(std::u16string_view text) {
    BeforeBind();
    // Stored in Windows-1250, as the hosts' other tools read and write the file.
    const std::string bytes = dl::platform::Utf16ToCp1250(text);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because the converted string is destroyed when
    // this method returns.
    if (sqlite3_bind_text(m_statement, m_bound + 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        Fail(u"Błąd bindowania wartości typu TEXT:");
    ++m_bound;
}

void CSqlStatement::BindInt(std::int32_t value) {
    BeforeBind();
    if (sqlite3_bind_int(m_statement, m_bound + 1, value) != SQLITE_OK) Fail(u"Błąd bindowania wartości typu INT:");
    ++m_bound;
}

void CSqlStatement::BindInt64(std::int64_t value) {
    BeforeBind();
    if (sqlite3_bind_int64(m_statement, m_bound + 1, value) != SQLITE_OK) Fail(u"Błąd bindowania wartości typu INT64:");
    ++m_bound;
}

void CSqlStatement::BindDateTime(const SystemTime& time) {
    BeforeBind();
    char text[40];
    // The modulo keeps each part within its width (a year of 12345 is written as 2345), so the
    // text is always 19 characters and sorts in time order, which the BETWEEN in ReadRecords and
    // the purge rely on.
    const int n =
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear % 10000u, time.wMonth % 100u,
                      time.wDay % 100u, time.wHour % 100u, time.wMinute % 100u, time.wSecond % 100u);
    if (sqlite3_bind_text(m_statement, m_bound + 1, text, n, SQLITE_TRANSIENT) != SQLITE_OK)
        Fail(u"Błąd bindowania wartości typu DATETIME:");
    ++m_bound;
}

void CSqlStatement::Execute() {
    Ready();
    m_stepped = true;
    m_rowReady = false;
    // Anything other than SQLITE_DONE is a failure, a SELECT that returns a row included;
    // SQLITE_ROW is then the stored code.
    if (const int rc = sqlite3_step(m_statement); rc != SQLITE_DONE) {
        m_failure = rc;
        Finalize();
        throw InternalError(u"Nie zakończono wykonywania SQL");
    }
}

bool CSqlStatement::NextRow() {
    Ready();
    m_stepped = true;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        m_rowReady = true;
        return true;
    }
    // After the last row, or after an error, the statement is finalized. Column reads and further
    // steps then throw "Brak zapytania SQL" until the next Prepare.
    Finalize();
    if (rc == SQLITE_DONE) return false;
    m_failure = rc;
    throw InternalError(u"Błąd pobierania wiersza danych: " + Dec(rc));
}

bool CSqlStatement::FailedBusy() const {
    // The low byte is the primary code, so extended codes such as SQLITE_BUSY_SNAPSHOT also count
    // as busy.
    const int primary = m_failure & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::int32_t CSqlStatement::ColumnInt(int column) const {
    RowReady();
    return sqlite3_column_int(m_statement, column);
}

std::int64_t CSqlStatement::ColumnInt64(int column) const {
    RowReady();
    return sqlite3_column_int64(m_statement, column);
}

std::u16string CSqlStatement::ColumnText(int column) const {
    RowReady();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // A NULL column returns a null pointer and becomes an empty string.
    if (!text) return {};
    return dl::platform::Cp1250ToUtf16(
        std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))));
}

SystemTime CSqlStatement::ColumnDateTime(int column) const {
    // Parses the fixed positions of "YYYY-MM-DD hh:mm:ss" that BindDateTime writes; a part that is
    // short or missing reads as 0 through Digits.
    const std::u16string text = ColumnText(column);
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(Digits(text, 0, 4));
    t.wMonth = static_cast<std::uint16_t>(Digits(text, 5, 2));
    t.wDay = static_cast<std::uint16_t>(Digits(text, 8, 2));
    t.wHour = static_cast<std::uint16_t>(Digits(text, 11, 2));
    t.wMinute = static_cast<std::uint16_t>(Digits(text, 14, 2));
    t.wSecond = static_cast<std::uint16_t>(Digits(text, 17, 2));
    return t;
}

// --- CJournal ---

CSqlStatement& CJournal::Statement() {
    if (!m_statement) throw InternalError(u"Brak zapytania SQL");
    return *m_statement;
}

void CJournal::RollBack() noexcept {
    // A non-zero autocommit means that no transaction is open, so there is nothing to roll back.
    if (!m_db || sqlite3_get_autocommit(m_db)) return;
    // It uses a statement of its own so that the current statement, which the caller may still
    // read, is left untouched; a failure of the rollback is ignored.
    sqlite3_stmt* rollback = nullptr;
    if (sqlite3_prepare_v2(m_db, "ROLLBACK;", -1, &rollback, nullptr) == SQLITE_OK && rollback) sqlite3_step(rollback);
    sqlite3_finalize(rollback);
}

void CJournal::Run(std::u16string_view sql) {
    // Only after Open has created m_statement.
    m_statement->Prepare(sql);
    m_statement->Execute();
}

// SQLite calls this each time a statement meets a lock, with tries counted from 0 for that wait.
// Returning 1 makes SQLite try again after the 10 ms sleep, and returning 0 fails the statement.
// With the default 5000 ms that is about 500 tries. The limit is read on every call, so a
// SetBusyTimeout made under the lock applies to the very next wait.
int CJournal::WaitWhileBusy(void* context, int tries) {
    auto* journal = static_cast<CJournal*>(context);
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    const std::uint64_t now = clock.NowMs();
    if (tries == 0) journal->m_busySince = now;
    if (now - journal->m_busySince >= journal->m_busyTimeoutMs) return 0;  // SQLite fails the statement with "busy"
    clock.SleepMs(10);
    return 1;
}

void CJournal::UseWriteAheadLog() noexcept {
    try {
        m_statement->Prepare(u"PRAGMA journal_mode = WAL;");
        while (m_statement->NextRow()) {}
    } catch (const CException&) {
        // Kept in the mode it has; the next open tries again.
    }
    m_statement->Finalize();
}

void CJournal::Open(const std::string& storageFolder, std::optional<int> retentionDays) {
    // The lock keeps Open and Close from running at the same time as a statement of another
    // thread.
    std::lock_guard lock(m_mutex);
    if (m_db) throw InternalError(u"Lokalna baza danych jest już otwarta");
    if (!MakeOwnFolder(storageFolder + "/db"))
        throw CException(u"Nie można utworzyć katalogu dla lokalnej bazy danych", kResultSystemError);
    const std::string file = FileName(storageFolder);
    // A new file is the owner's alone (SQLite gives its own journal file the same mode).
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // When the open fails, SQLite may still return a handle that carries the message; it is
        // closed before the throw, and closing a null handle does nothing.
        const std::u16string message = db ? SqliteMessage(db) : Ascii(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw CException(u"Błąd otwierania połączenia z bazą danych:" + message, kResultSystemError);
    }
    m_db = db;
    // The handler gets this object as its context, so the journal must stay at its address while
    // it is open; it cannot be copied.
    sqlite3_busy_handler(db, &CJournal::WaitWhileBusy, this);
    m_statement = std::make_unique<CSqlStatement>(db);
    try {
        try {
            Run(u"PRAGMA auto_vacuum = FULL;");
            UseWriteAheadLog();
            Run(u"PRAGMA synchronous = FULL;");
            for (const char* table : kTables) Run(u"CREATE TABLE IF NOT EXISTS " + Ascii(table) + u";");
        } catch (const CException& e) {
            throw CException(u"Błąd podczas tworzenia tablic w lokalnej bazie danych", e);
        }
        try {
            char days[32];
            // The modifier text for date('now', ?): retentionDays 30 gives "-30 days", which
            // deletes every row whose trx_datetime text sorts before the date 30 days back.
            std::snprintf(days, sizeof days, "-%d days", retentionDays.value_or(0));
            // With no retention value the span is empty and nothing is deleted.
            for (const char* table : retentionDays ? std::span(kTables) : std::span<const char* const>()) {
                const std::string name(table, std::string_view(table).find(' '));
                m_statement->Prepare(u"DELETE FROM " + Ascii(name) + u" WHERE trx_datetime < date('now', ?);");
                m_statement->BindText(Ascii(days));
                m_statement->Execute();
            }
            m_statement->Finalize();
        } catch (const CException& e) {
            throw CException(u"Błąd podczas usuwania danych", e);
        }
    } catch (...) {
        // On any failure the statement is destroyed before the connection is closed, and m_db is
        // cleared, so IsOpen is false and a later Open can try again.
        m_statement.reset();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

void CJournal::Close() noexcept {
    std::lock_guard lock(m_mutex);
    // The statement goes first because the connection does not close while a prepared statement
    // still exists; a second Close finds nothing to do.
    m_statement.reset();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

}  // namespace junomat
