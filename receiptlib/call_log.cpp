/*
 * Writes a function log and a communication log as text files in one folder, and provides a
 * printf-style Format helper. One QvLog holds the level, folder, size limit, backup count and the
 * name and arguments of the call in progress. Every public method takes the single global mutex;
 * Rotate and Append rely on the caller holding it. Begin or SetArgs records a call, Call writes it
 * and clears it, and Note, Comm and Event add lines. Each line rotates its file by size, then
 * opens it, appends and closes it.
 */
#include "receiptlib/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/fs.h"

namespace quorra {

namespace {

std::mutex g_logMutex;

std::string Stamp() {
    const std::tm t = dl::platform::LocalTimeNow();
    return Format("%02d.%02d.%d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
}

// Creates every folder along the path (both separators count).
void MakeFolders(const std::string& folder) {
    std::string path;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const char c = folder[i];
        // A separator ends a folder name, so each prefix is created in turn. Failures, such as a
        // folder that already exists, are not checked, and a leading separator creates nothing.
        if ((c == '/' || c == '\\') && !path.empty()) ::mkdir(path.c_str(), 0700);
        path += c == '\\' ? '/' : c;
    }
    if (!path.empty()) ::mkdir(path.c_str(), 0700);
}

std::string Native(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

std::string Format(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass consumes args, so the copy serves a second pass when the text does not fit in
    // 512 bytes. The extra byte holds the terminator and is then dropped.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

QvLog& QvLog::Instance() {
    static QvLog log;
    return log;
}

void QvLog::SetLevel(int level) {
    std::lock_guard lock(g_logMutex);
    m_level = level;
}
int QvLog::Level() const {
    std::lock_guard lock(g_logMutex);
    return m_level;
}
void QvLog::SetFolder(const std::string& folder) {
    std::lock_guard lock(g_logMutex);
    m_folder = folder;
    if (!m_folder.empty() && m_folder.back() != '/' && m_folder.back() != '\\') m_folder += '/';
}
std::string QvLog::Folder() const {
    std::lock_guard lock(g_logMutex);
    return m_folder;
}
void QvLog::SetSizeLimit(unsigned long bytes) {
    std::lock_guard lock(g_logMutex);
    m_sizeLimit = bytes;
}
void QvLog::SetBackups(long count) {
    std::lock_guard lock(g_logMutex);
    m_backups = count;
}

void QvLog::Begin(const char* name, const std::string& args) {
    std::lock_guard lock(g_logMutex);
    m_name.assign(name, strnlen(name, 128));
    m_args = args.substr(0, 512);
}

void QvLog::SetArgs(const std::string& args) {
    std::lock_guard lock(g_logMutex);
    m_args = args.substr(0, 512);
}

std::string QvLog::FunctionLogPath() const { return Native(m_folder + "keldix.log"); }
std::string QvLog::CommLogPath() const { return Native(m_folder + "keldixcomm.log"); }

void QvLog::Rotate(const std::string& base, long backups) {
    // A limit of 0 turns rotation off. Otherwise the file rotates once its .log file reaches the
    // limit.
    if (m_sizeLimit == 0 || base.size() >= 242) return;
    struct stat st {};
    if (::stat((base + ".log").c_str(), &st) != 0 || st.st_size == 0 ||
        static_cast<unsigned long>(st.st_size) < m_sizeLimit)
        return;
    // With 3 backups, base.003 is deleted, base.002 becomes base.003, base.001 becomes base.002
    // and base.log becomes base.001. A count of 0, a negative count or one above 999 means 999.
    const long n = backups <= 0 || backups > 999 ? 999 : backups;
    ::unlink(Format("%s.%03ld", base.c_str(), n).c_str());
    for (long i = n - 1; i >= 1; --i)
        ::rename(Format("%s.%03ld", base.c_str(), i).c_str(), Format("%s.%03ld", base.c_str(), i + 1).c_str());
    ::rename((base + ".log").c_str(), (base + ".001").c_str());
}

void QvLog::Append(const std::string& base, bool& separatorDone, const std::string& line) {
    if (base.size() > 264) return;
    Rotate(base, m_backups);
    const std::string path = base + ".log";
    int fd = dl::platform::OpenOwnFileForWriting(path, false);
    if (fd < 0) {
        // A failed open is taken as a missing folder: the folders are made and the open is tried
        // once more before the line is dropped.
        MakeFolders(m_folder);
        fd = dl::platform::OpenOwnFileForWriting(path, false);
        if (fd < 0) return;
    }
    ::lseek(fd, 0, SEEK_END);
    std::string text;
    // Only the first line this process writes to each file is preceded by a row of 80 dashes.
    if (!separatorDone) text = std::string(80, '-') + "\n";
    separatorDone = true;
    text += line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void QvLog::Call(int code) {
    std::lock_guard lock(g_logMutex);
    // Level 9 logs every call, level 5 only calls with a non-zero code, and any other level none.
    // A call without a Begin name is never logged, and the name and arguments are cleared either
    // way.
    const bool write = !m_name.empty() && (m_level == 9 || (m_level == 5 && code != 0));
    if (write) {
        // A negative code appears as a six-wide decimal, so -6 becomes "[    -6]". Any other code
        // appears as four hex digits, so 6 becomes "[0x0006]".
        const std::string line = code >= 0
                                     ? Format("%s [0x%04x] %s(%s)", Stamp().c_str(), code, m_name.c_str(), m_args.c_str())
                                     : Format("%s [%6d] %s(%s)", Stamp().c_str(), code, m_name.c_str(), m_args.c_str());
        Append(Native(m_folder + "keldix"), m_funcSeparator, line);
    }
    m_name.clear();
    m_args.clear();
}

void QvLog::Note(const char* text) {
    std::lock_guard lock(g_logMutex);
    if (m_level != 9) return;
    Append(Native(m_folder + "keldix"), m_funcSeparator, Format("%s [0x%04x] %s()", Stamp().c_str(), 0, text));
}

void QvLog::Comm(const std::uint8_t* bytes, int length, int firstByte, const char* tag) {
    std::lock_guard lock(g_logMutex);
    if (m_level != 9) return;
    const char* name = m_name.empty() ? "Unknown" : m_name.c_str();
    std::string line;
    // An empty message whose byte is 0x06 or 0x15 is logged as that byte alone; anything else
    // becomes a hex dump.
    if (length > 0 || (firstByte != 0x06 && firstByte != 0x15)) {
        constexpr int kShown = 341;
        std::string hex;
        const int shown = length > kShown ? kShown : length;
        for (int i = 0; i < shown; ++i) {
            if (i) hex += ' ';
            hex += Format("%02X", bytes[i]);
        }
        // Past 341 bytes, the last shown byte and its space give way to "...".
        if (length > kShown) hex.replace(hex.size() - 3, 3, "...");
        line = Format("%s %s (%d) %s %s", Stamp().c_str(), name, length, tag, hex.c_str());
    } else {
        line = Format("%s %s {%d} %s %02x", Stamp().c_str(), name, 1, tag, firstByte);
    }
    Append(Native(m_folder + "keldixcomm"), m_commSeparator, line);
}

void QvLog::Event(const char* kind, const char* text, int number) {
    const std::string tag = Format("COMMLOG %s %s %d", kind, text, number);
    // With no bytes and firstByte 0, the dump branch runs with an empty hex text, so only the tag
    // is written.
    Comm(nullptr, 0, 0, tag.c_str());
}

}  // namespace quorra
