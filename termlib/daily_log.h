// The daily log: one text file a local date, "log/JMLog_YYYYMMDD.txt" in the storage folder, lines in
// Windows-1250 ("YY/MM/DD hh:mm:ss.mmm [CC] text" CR LF). Session events, failures and, when the link
// reports packets, a dump of every frame. The first line of a new local date closes the old day's file
// and opens the new one, under the log's own lock, so that no line lands in another date's file.
//
// Files are made only where that is safe: the log folder owner-only when created, the file through
// the tree's safe open (new files 0600; an existing name only when it is a regular file of ours, never
// through a link).
//
// No card number reaches the file: every line goes through the card-number mask in its mode for logs
// (a number inside a longer run of digits masked too; digits parted by single blanks, dashes, dots or
// slashes, and digits in UTF-16, read as one run). A frame's dump shows each field by what its tag
// holds in its application: card data hidden whole; a text masked by its characters (unless its bytes
// read as one card number in packed decimal); numbers, dates and times as they are. A field of an
// unlisted tag, or one that is not what its tag says, is masked as text and as packed decimal; so is
// every other byte of the frame, whatever its shape, also read as hex, and a byte that is no text is
// written as its hex value "<0xHH>". A day's file is
// bounded, by its size on disk, so that several processes logging to it together keep the bound: the
// line that would take it past the size limit is replaced by one line saying that the rest of the day
// is not logged (unless the file ends with that line already), and nothing more is written to it
// (also after a restart the same day); the next day's file starts empty. Another process holding the
// file's lock delays a line by one busy time-out of the journal at most (less under a WaitBound), and
// the lines after it not at all until the lock is free again: such lines are lost.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "termlib/exception.h"
#include "termlib/thread_messages.h"

namespace junomat {

class CDailyLog {
public:
    static constexpr std::uint64_t kDefaultSizeLimit = 64ull << 20;

    CDailyLog() = default;
    ~CDailyLog() { Close(); }
    CDailyLog(const CDailyLog&) = delete;
    CDailyLog& operator=(const CDailyLog&) = delete;

    // Switches the log on for the folder (UTF-8, no trailing '/') and opens today's file; code 8 when
    // the folder or the file cannot be made.
    void Open(const std::string& storageFolder);
    // Flushes and closes; the log is off until the next Open.
    void Close();
    bool IsOpen() const;

    // One line, stamped with time (the local time now when null). Nothing when the log is off.
    // Failures are CExceptions (8 opening, 9 converting or writing).
    void Write(const char* code, std::u16string_view text, const SystemTime* time = nullptr);
    // The same for the line of a failure: a write that fails loses the line and raises nothing.
    void WriteQuietly(const char* code, std::u16string_view text, const SystemTime* time = nullptr) noexcept;
    // A frame sent ("->") or received ("<-"), with its card data masked; frames of the eVoucher
    // cryptographic operations (application 4, operation 5) are not written. A failure is written
    // with "E5".
    void DumpPacket(bool received, const std::vector<std::uint8_t>& packet, const SystemTime& time) noexcept;

    // The log file's name for a date.
    static std::string FileName(const std::string& storageFolder, const SystemTime& date);

    // The bound of a day's file in bytes (kDefaultSizeLimit unless changed, as tests do).
    void SetSizeLimit(std::uint64_t bytes);

    // While one lives, the lines its thread writes to the log wait for the file's lock no later than
    // the deadline (platform clock), which the caller shares with its other waits; scopes nest.
    class WaitBound {
    public:
        WaitBound(CDailyLog& log, std::uint64_t deadline);
        ~WaitBound();
        WaitBound(const WaitBound&) = delete;
        WaitBound& operator=(const WaitBound&) = delete;

    private:
        CDailyLog& m_log;
        std::uint64_t m_previous;
    };

private:
    void OpenForToday();  // under m_mutex
    void CloseFile();     // under m_mutex
    // A line as it goes to the file; masked: masked already (a dump, whose fields are masked one by
    // one, so that a tag and a length never join a value's digits), else through the card-number mask.
    void WriteLine(const char* code, std::u16string_view text, const SystemTime* time, bool masked);
    void Append(const std::string& line);  // under m_mutex

    mutable std::mutex m_mutex;
    // The WaitBound deadlines of the threads under one (the innermost), under m_boundsMutex: its own
    // lock, so that a bound comes and goes while another thread waits for the file's lock under m_mutex.
    mutable std::mutex m_boundsMutex;
    std::vector<std::pair<std::thread::id, std::uint64_t>> m_waitBounds;
    std::string m_folder;
    bool m_on = false;
    int m_fd = -1;
    int m_reader = -1;  // the open file for reading its end, -1 when it cannot be
    SystemTime m_date;
    std::uint64_t m_limit = kDefaultSizeLimit;
    std::uint64_t m_size = 0;  // of the open file after this log's last line
    bool m_full = false;       // the open file got its last line
    bool m_lockGaveUp = false; // the last wait for the file's lock timed out
};

// The dump text of a frame: STX, ETX (with the LRC after it) and FS by name, every other byte that
// is text as the character of its value, the others as "<0xHH>"; card numbers masked, a hidden byte
// a '*'.
std::u16string PacketDumpText(const std::vector<std::uint8_t>& packet);

// Creates a folder owner-only; true when it exists afterwards as a folder (made or found).
bool MakeOwnFolder(const std::string& path);

// Takes the exclusive flock of fd, trying without blocking (another process may hold it as long as it
// likes) and sleeping on the platform clock between tries until deadline; at least one try. 0 when
// taken, else the reason (EWOULDBLOCK: still held at the deadline).
int LockUntil(int fd, std::uint64_t deadline);

}  // namespace junomat
