// The kept file of a storage folder, "db/junomat.kept" beside the journal: the authorised results the
// journal refused, one line each (KeptLine), oldest first, until a later try inserts them. It lives on
// disk, so that a result survives any exit of the host (a kill, a crash, an unload that cannot write).
//
// Every change rewrites the file whole: a temporary file in db/ is written, synced and renamed over
// it, then the folder is synced, so that a crash leaves the old lines or the new ones, never a part.
// A temporary file a crash left behind is removed (moved aside when it cannot be).
//
// Each use holds an flock of the db folder, so that the processes on one storage folder share the
// file. The lock is never waited for without end: it is tried without blocking until the deadline the
// caller gives (on the platform clock), and released before its descriptor is closed, so that a
// child the host forked meanwhile does not keep it.
//
// The file is the owner's alone (0600) and never opened through a link. An existing one is used only
// when it is a regular file of the running user with one link and no write permission for others;
// any other is not left in the way of the results to come:
// - a regular file of ours with one link that others may write: its lines go into a fresh owner-only
//   file that replaces it in one rename (so that a crash leaves its lines in one place, never in
//   none or two);
// - anything else (another user's file, a link, a folder, a device): moved aside within db/ under a
//   new name ("junomat.kept.refused-" and 8 random hex digits), never followed, and left for the
//   staff to look at; a fresh file starts.
// Each such step writes a log line. Card numbers and tracks in the lines are masked already, as in
// the journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace junomat {

class CDailyLog;

class CKeptFile {
public:
    // The storage folder in UTF-8, no trailing '/'; the log for the lines of refused files, or none.
    explicit CKeptFile(std::string storageFolder, CDailyLog* log = nullptr)
        : m_folder(std::move(storageFolder)), m_log(log) {}

    static std::string FileName(const std::string& storageFolder) { return storageFolder + "/db/junomat.kept"; }

    // A new identity for a kept row: 32 lower-case hex digits from the system's entropy.
    static std::string NewId();

    // What is at the file's name, looked at without the lock: two looks are equal only when no
    // rewrite came between them.
    struct Look {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0;  // nanoseconds
        bool operator==(const Look&) const = default;
    };
    // None when nothing is at the name.
    static std::optional<Look> LookAt(const std::string& storageFolder);

    // Failures of the three below are CException, code 8, with the system's reason; a lock still held
    // by another at lockDeadline (platform clock) is one of them.

    // Adds lines at the end, in one rewrite (creating the db folder and the file when missing).
    void Append(const std::vector<std::string>& lines, std::uint64_t lockDeadline);
    // The lines, oldest first (none when there is no file), with the look of the file they were read
    // from.
    struct Contents {
        std::vector<std::string> lines;
        std::optional<Look> look;
    };
    Contents Lines(std::uint64_t lockDeadline);
    // Removes, for each of the lines, the first line equal to it, if any, in one rewrite; with no line
    // left, the file goes.
    void Remove(const std::vector<std::string>& lines, std::uint64_t lockDeadline);

private:
    class Locked;
    std::string m_folder;
    CDailyLog* m_log;
};

}  // namespace junomat
