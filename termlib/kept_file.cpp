#include "termlib/kept_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/unique_fd.h"
#include "termlib/daily_log.h"
#include "termlib/exception.h"

namespace junomat {

namespace {

constexpr const char* kName = "junomat.kept";
constexpr const char* kTemporary = "junomat.kept.tmp";

[[noreturn]] void Fail(const char16_t* what, int error) {
    char buffer[128];
    const char* reason = ::strerror_r(error, buffer, sizeof buffer);
    throw CException(std::u16string(what) + Ascii(reason ? reason : ""), kResultSystemError);
}

void WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(u"Błąd zapisu pliku zachowanych transakcji: ", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

void RandomBytes(unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out + done, count - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == count) return;
    // No entropy to be had: the time, the process and a count still tell one row from another.
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t parts[2] = {
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec),
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter};
    std::memcpy(out, parts, std::min(count, sizeof parts));
}

std::string RandomHex(std::size_t bytes) {
    unsigned char raw[16] = {};
    bytes = std::min(bytes, sizeof raw);
    RandomBytes(raw, bytes);
    std::string hex;
    for (std::size_t i = 0; i < bytes; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", raw[i]);
        hex += pair;
    }
    return hex;
}

CKeptFile::Look LookOf(const struct stat& st) {
    CKeptFile::Look look;
    look.device = st.st_dev;
    look.inode = st.st_ino;
    look.size = static_cast<std::uint64_t>(st.st_size);
    look.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    look.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return look;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string CKeptFile::NewId() { return RandomHex(16); }

std::optional<CKeptFile::Look> CKeptFile::LookAt(const std::string& storageFolder) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, FileName(storageFolder).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return LookOf(st);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return Look{};  // something the next use will have to deal with
}

// The db folder, open and locked for the life of the object.
class CKeptFile::Locked {
public:
    Locked(const std::string& storageFolder, bool create, std::uint64_t deadline, CDailyLog* log)
        : m_db(storageFolder + "/db"), m_log(log) {
        if (create && !MakeOwnFolder(m_db)) Fail(u"Nie można utworzyć katalogu dla lokalnej bazy danych: ", errno);
        dl::UniqueFd fd(::open(m_db.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.Valid()) {
            if (!create && errno == ENOENT) return;  // nothing kept
            Fail(u"Błąd otwierania katalogu lokalnej bazy danych: ", errno);
        }
        // Tried without blocking: another process may hold the lock for as long as it likes.
        if (const int error = LockUntil(fd.Get(), deadline); error != 0)
            Fail(u"Błąd blokady pliku zachowanych transakcji: ", error);
        m_fd = fd.Release();
    }
    ~Locked() {
        if (m_fd < 0) return;
        // Released first: a child the host forked shares the descriptor's lock until it is.
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    bool Exists() const { return m_fd >= 0; }

    // The file's lines. A file that may not be used as it is is dealt with first (see the header).
    std::vector<std::string> Read(std::optional<Look>* look = nullptr) {
        if (look) look->reset();
        if (m_fd < 0) return {};
        struct stat named {};
        if (::fstatat(m_fd, kName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            Fail(u"Błąd otwierania pliku zachowanych transakcji: ", errno);
        }
        if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || named.st_nlink != 1) {
            // Not opened at all (a device or a FIFO could block or act on an open).
            MoveAside(kName, u"Plik zachowanych transakcji nie jest zwykłym plikiem użytkownika");
            return {};
        }
        const dl::UniqueFd fd(::openat(m_fd, kName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == ENOENT) return {};
            if (errno != EACCES && errno != EPERM) Fail(u"Błąd otwierania pliku zachowanych transakcji: ", errno);
            MoveAside(kName, u"Pliku zachowanych transakcji nie można odczytać");
            return {};
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) Fail(u"Błąd odczytu pliku zachowanych transakcji: ", errno);
        if (st.st_dev != named.st_dev || st.st_ino != named.st_ino)
            Fail(u"Błąd otwierania pliku zachowanych transakcji: ", EAGAIN);  // replaced meanwhile
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail(u"Błąd odczytu pliku zachowanych transakcji: ", errno);
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<std::string> lines = SplitLines(bytes);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // Ours, but others may write it: the same lines in a file of the owner's alone, in place of
            // it in one rename.
            Write(lines);
            Note(u"Plik zachowanych transakcji był dostępny do zapisu dla innych: jego wiersze przeniesiono do "
                 u"nowego pliku tylko dla właściciela");
            if (look && ::fstatat(m_fd, kName, &st, AT_SYMLINK_NOFOLLOW) == 0) *look = LookOf(st);
        } else if (look) {
            *look = LookOf(st);
        }
        return lines;
    }

    // Writes the lines as the whole file, or removes the file when there are none.
    void Write(const std::vector<std::string>& lines) {
        if (lines.empty()) {
            if (::unlinkat(m_fd, kName, 0) != 0 && errno != ENOENT)
                Fail(u"Błąd usuwania pliku zachowanych transakcji: ", errno);
        } else {
            std::string bytes;
            for (const std::string& line : lines) bytes += line + '\n';
            // The lock is held: the temporary name is this writer's alone; one left by a crash goes.
            RemoveStaleTemporary();
            dl::UniqueFd fd(::openat(m_fd, kTemporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.Valid()) Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
            try {
                WriteAll(fd.Get(), bytes);
                if (::fsync(fd.Get()) != 0) Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
                if (::close(fd.Release()) != 0 && errno != EINTR)
                    Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
                if (::renameat(m_fd, kTemporary, m_fd, kName) != 0)
                    Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
            } catch (...) {
                ::unlinkat(m_fd, kTemporary, 0);
                throw;
            }
        }
        if (::fsync(m_fd) != 0) Fail(u"Błąd zapisu katalogu lokalnej bazy danych: ", errno);
    }

private:
    void Note(const std::u16string& text) {
        if (m_log) m_log->WriteQuietly("E4", text);
    }

    void RemoveStaleTemporary() {
        if (::unlinkat(m_fd, kTemporary, 0) == 0 || errno == ENOENT) return;
        if (errno != EISDIR && errno != EPERM) Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
        MoveAside(kTemporary, u"Tymczasowy plik zachowanych transakcji nie jest zwykłym plikiem");
    }

    // Renames what is at the name to a new name in db/ (the entry itself, never what a link names),
    // and leaves it there for the staff.
    void MoveAside(const char* name, const std::u16string& why) {
        for (int attempt = 0;; ++attempt) {
            // Eight hex digits: no run of digits in the name that the log's card-number mask could take.
            const std::string aside = std::string(kName) + ".refused-" + RandomHex(4);
            int rc = ::renameat2(m_fd, name, m_fd, aside.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without the flag: a random name is new all the same.
                rc = ::renameat(m_fd, name, m_fd, aside.c_str());
            }
            if (rc != 0) {
                if (errno == EEXIST && attempt < 8) continue;
                Fail(u"Błąd przenoszenia pliku zachowanych transakcji: ", errno);
            }
            if (::fsync(m_fd) != 0) Fail(u"Błąd zapisu katalogu lokalnej bazy danych: ", errno);
            Note(why + u": przeniesiono go do " + Ascii(aside.c_str()) + u" i pozostawiono do sprawdzenia");
            return;
        }
    }

    std::string m_db;
    CDailyLog* m_log;
    int m_fd = -1;
};

void CKeptFile::Append(const std::vector<std::string>& added, std::uint64_t lockDeadline) {
    if (added.empty()) return;
    Locked locked(m_folder, true, lockDeadline, m_log);
    std::vector<std::string> lines = locked.Read();
    lines.insert(lines.end(), added.begin(), added.end());
    locked.Write(lines);
}

CKeptFile::Contents CKeptFile::Lines(std::uint64_t lockDeadline) {
    Locked locked(m_folder, false, lockDeadline, m_log);
    Contents contents;
    contents.lines = locked.Read(&contents.look);
    return contents;
}

void CKeptFile::Remove(const std::vector<std::string>& written, std::uint64_t lockDeadline) {
    if (written.empty()) return;
    Locked locked(m_folder, false, lockDeadline, m_log);
    if (!locked.Exists()) return;
    std::unordered_map<std::string, std::size_t> goes;
    for (const std::string& line : written) ++goes[line];
    const std::vector<std::string> lines = locked.Read();
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (const std::string& line : lines) {
        const auto at = goes.find(line);
        if (at != goes.end() && at->second > 0) {
            --at->second;  // the first lines equal to it go; another process may have taken it already
            continue;
        }
        kept.push_back(line);
    }
    if (kept.size() != lines.size()) locked.Write(kept);
}

}  // namespace junomat
