// The kept rows' parts on their own, against the real SQLite and the file system: a kept line with its
// id, the pass insert that lands each row once by its id (and a line of an older version by its
// values), ends at its deadline and waits for a lock no longer than it is told, the purge of old ids,
// and the kept file's folder lock, tried until its deadline and never waited for without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "support/private_temp_folder.h"
#include "support/test_clock.h"
#include "termlib/exception.h"
#include "termlib/journal.h"
#include "termlib/journal_records.h"
#include "termlib/kept_file.h"

namespace {

using namespace junomat;

// A fleet row (no STAN): two results of one card at one mileage and second are equal in every column.
JournalRow FleetRow(std::int32_t mileage, std::string id) {
    UtaAppResult fleet{};
    std::u16string(u";4111111111111111=2812?").copy(fleet.secondTrack, 23);
    fleet.mileage = mileage;
    fleet.transactionTime.wYear = 2026;
    fleet.transactionTime.wMonth = 12;
    fleet.transactionTime.wDay = 15;
    JournalRow row = RowOf(JournalTable::kUta, &fleet);
    row.keptId = std::move(id);
    return row;
}

std::string Id(char c) { return std::string(32, c); }

// The first column of each row of a query on the journal, through a connection of its own.
std::vector<std::string> Query(const std::string& folder, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open(CJournal::FileName(folder).c_str(), &db) != SQLITE_OK) return rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// A clock that moves a millisecond at every look, as a long pass of inserts would see it.
class LookingClock final : public dl::platform::Clock {
public:
    std::uint64_t NowMs() override { return ++m_now; }
    void SleepMs(unsigned ms) override { m_now += ms; }

private:
    std::atomic<std::uint64_t> m_now{1000};
};

class KeptRows : public testing::Test {
protected:
    void SetUp() override {
        m_folder = TestTempFolder() + "/store";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        m_journal.Open(m_folder, 7);
    }
    std::string Count(const std::string& table) {
        return Query(m_folder, "SELECT count(*) FROM " + table + ";").at(0);
    }

    std::string m_folder;
    CJournal m_journal;
};

TEST(KeptLines, CarryTheirIdAndRefuseABadOne) {
    const JournalRow row = FleetRow(7, Id('a'));
    const std::string line = KeptLine(row);
    EXPECT_EQ(line.rfind("k:" + Id('a') + "\tuta_trx\t", 0), 0u) << line;
    const auto back = RowOfKeptLine(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->keptId, Id('a'));
    EXPECT_EQ(back->values.size(), row.values.size());
    // A row without one writes and reads the line of the older version.
    const std::string old = KeptLine(FleetRow(7, ""));
    EXPECT_EQ(old, line.substr(line.find('\t') + 1));
    ASSERT_TRUE(RowOfKeptLine(old).has_value());
    EXPECT_EQ(RowOfKeptLine(old)->keptId, "");
    const std::string rest = line.substr(line.find('\t'));
    for (const std::string& id : {Id('a').substr(1), Id('a') + "a", Id('A'), Id('g'), std::string()}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(RowOfKeptLine("k:" + id + rest).has_value());
    }
    EXPECT_FALSE(RowOfKeptLine("k:" + Id('a')).has_value());
    EXPECT_FALSE(RowOfKeptLine("k:" + Id('a') + "\tk:" + Id('b') + rest).has_value());
}

TEST(KeptLines, NewIdsAreNewEveryTime) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = CKeptFile::NewId();
        EXPECT_TRUE(RowOfKeptLine("k:" + id + "\t" + KeptLine(FleetRow(1, ""))).has_value()) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

// Equal rows of their own identity are two rows; each lands once however often its line is tried;
// a line of the older version (no id) lands unless its table has an equal row.
TEST_F(KeptRows, EachRowLandsOnceByItsId) {
    ScopedTestClock clock;
    const std::vector<JournalRow> twins = {FleetRow(5, Id('1')), FleetRow(5, Id('2'))};
    EXPECT_EQ(InsertKeptRows(m_journal, twins, 0, UINT64_MAX), 2u);
    EXPECT_EQ(Count("uta_trx"), "2");
    EXPECT_EQ(InsertKeptRows(m_journal, twins, 0, UINT64_MAX), 2u);  // found, not written again
    EXPECT_EQ(Count("uta_trx"), "2");
    EXPECT_EQ(Query(m_folder, "SELECT id FROM kept_ids ORDER BY id;"), (std::vector<std::string>{Id('1'), Id('2')}));

    const std::vector<JournalRow> older = {FleetRow(5, ""), FleetRow(6, ""), FleetRow(6, "")};
    EXPECT_EQ(InsertKeptRows(m_journal, older, 0, UINT64_MAX), 3u);
    EXPECT_EQ(Query(m_folder, "SELECT mileage FROM uta_trx ORDER BY rowid;"),
              (std::vector<std::string>{"5", "5", "6"}));
    EXPECT_EQ(Count("kept_ids"), "2");
}

// A pass ends at its deadline, after one row at least, and the rest lands at the next; all it wrote
// is in the journal, nothing else.
TEST_F(KeptRows, APassEndsAtItsDeadline) {
    LookingClock looking;
    struct Installed {  // the clock goes back whatever happens in the test
        dl::platform::Clock* previous = &dl::platform::CurrentClock();
        explicit Installed(dl::platform::Clock* clock) { dl::platform::SetClock(clock); }
        ~Installed() { dl::platform::SetClock(previous); }
    } const installed(&looking);
    std::vector<JournalRow> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(FleetRow(i, CKeptFile::NewId()));
    std::size_t done = InsertKeptRows(m_journal, rows, 0, looking.NowMs() + 20);
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, 100u);
    EXPECT_EQ(Count("uta_trx"), std::to_string(done));
    while (done < rows.size()) {
        const std::size_t next =
            InsertKeptRows(m_journal, std::span(rows).subspan(done), 0, looking.NowMs() - 1);  // passed already
        EXPECT_EQ(next, 1u);
        done += next;
    }
    EXPECT_EQ(Query(m_folder, "SELECT count(DISTINCT mileage) FROM uta_trx;").at(0), "100");
}

// Another connection holds the write lock: the pass waits the time it is given (on the clock, at
// once), then fails as busy with nothing written.
TEST_F(KeptRows, ALockedJournalFailsThePassAfterItsWaitWithNothingWritten) {
    ScopedTestClock clock;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(CJournal::FileName(m_folder).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<JournalRow> rows = {FleetRow(1, Id('1')), FleetRow(2, Id('2'))};
    bool busy = false;
    const std::uint64_t before = clock.SleptMs();
    EXPECT_THROW(InsertKeptRows(m_journal, rows, 300, UINT64_MAX, &busy), CException);
    EXPECT_TRUE(busy);
    EXPECT_GE(clock.SleptMs() - before, 300u);
    EXPECT_LT(clock.SleptMs() - before, 400u);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(Count("uta_trx"), "0");
    EXPECT_EQ(InsertKeptRows(m_journal, rows, 0, UINT64_MAX), 2u);  // and lands once free
    EXPECT_EQ(Count("uta_trx"), "2");
}

// Ids of rows landed long ago are forgotten, but for those whose lines are still in the kept file.
TEST_F(KeptRows, OldIdsAreForgottenButNotThoseOfLinesStillKept) {
    PurgeKeptIds(m_journal, {}, 0);  // nothing was ever kept: no table, nothing done
    EXPECT_EQ(Query(m_folder, "SELECT count(*) FROM sqlite_master WHERE name = 'kept_ids';").at(0), "0");
    const std::vector<JournalRow> rows = {FleetRow(1, Id('1')), FleetRow(2, Id('2')), FleetRow(3, Id('3'))};
    ASSERT_EQ(InsertKeptRows(m_journal, rows, 0, UINT64_MAX), 3u);
    Query(m_folder, "UPDATE kept_ids SET landed = datetime('now', '-8 days') WHERE id <> '" + Id('3') + "';");
    PurgeKeptIds(m_journal, {Id('2')}, 0);
    EXPECT_EQ(Query(m_folder, "SELECT id FROM kept_ids ORDER BY id;"), (std::vector<std::string>{Id('2'), Id('3')}));
    EXPECT_EQ(Count("uta_trx"), "3");
}

// Another holder of the db folder's lock: the kept file's use tries until its deadline (on the clock,
// at once) and fails with 8, leaving the file as it was; once the lock is free it goes through.
TEST_F(KeptRows, TheFolderLockIsTriedUntilItsDeadlineOnly) {
    ScopedTestClock clock;
    CKeptFile file(m_folder);
    file.Append({"first"}, clock.clock().NowMs());
    const int other = open((m_folder + "/db").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    const std::uint64_t before = clock.SleptMs();
    const std::uint64_t deadline = clock.clock().NowMs() + CJournal::kBusyTimeoutMs;
    for (int use = 0; use < 3; ++use) {
        SCOPED_TRACE(use);
        try {
            if (use == 0) file.Append({"second"}, deadline);
            if (use == 1) file.Lines(deadline);
            if (use == 2) file.Remove({"first"}, deadline);
            ADD_FAILURE() << "went through a held lock";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), kResultSystemError);
            EXPECT_EQ(dl::platform::Utf16ToUtf8(e.FullText()).rfind("Błąd blokady pliku zachowanych transakcji: ", 0),
                      0u);
        }
    }
    EXPECT_GE(clock.SleptMs() - before, CJournal::kBusyTimeoutMs);
    EXPECT_LT(clock.SleptMs() - before, CJournal::kBusyTimeoutMs + 50);
    close(other);
    file.Append({"second"}, clock.clock().NowMs());  // one try is enough now
    EXPECT_EQ(file.Lines(clock.clock().NowMs()).lines, (std::vector<std::string>{"first", "second"}));
    struct stat st {};
    ASSERT_EQ(stat(CKeptFile::FileName(m_folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
