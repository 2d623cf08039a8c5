#include "termlib/kept_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "termlib/daily_log.h"
#include "termlib/exception.h"

namespace junomat {

namespace {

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

}  // namespace

// The db folder, open and locked for the life of the object (the lock goes with the descriptor).
class CKeptFile::Locked {
public:
    Locked(const std::string& storageFolder, bool create) : m_db(storageFolder + "/db") {
        if (create && !MakeOwnFolder(m_db)) Fail(u"Nie można utworzyć katalogu dla lokalnej bazy danych: ", errno);
        m_fd = ::open(m_db.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            if (!create && errno == ENOENT) return;  // nothing kept
            Fail(u"Błąd otwierania katalogu lokalnej bazy danych: ", errno);
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(m_fd);
                Fail(u"Błąd blokady pliku zachowanych transakcji: ", error);
            }
        }
    }
    ~Locked() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    bool Exists() const { return m_fd >= 0; }
    std::string File() const { return m_db + "/junomat.kept"; }

    std::vector<std::string> Read() const {
        std::vector<std::string> lines;
        if (m_fd < 0) return lines;
        const int fd = ::open(File().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return lines;
            Fail(u"Błąd otwierania pliku zachowanych transakcji: ", errno);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            ::close(fd);
            Fail(u"Plik zachowanych transakcji nie jest zwykłym plikiem użytkownika: ", EPERM);
        }
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                Fail(u"Błąd odczytu pliku zachowanych transakcji: ", error);
            }
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        for (std::size_t start = 0; start < bytes.size();) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            lines.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // Writes the lines as the whole file, or removes the file when there are none.
    void Write(const std::vector<std::string>& lines) const {
        const std::string file = File();
        if (lines.empty()) {
            if (::unlink(file.c_str()) != 0 && errno != ENOENT)
                Fail(u"Błąd usuwania pliku zachowanych transakcji: ", errno);
        } else {
            std::string bytes;
            for (const std::string& line : lines) bytes += line + '\n';
            // The lock is held: the temporary name is this writer's alone; one left by a crash goes.
            const std::string temporary = file + ".tmp";
            if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
                Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
            try {
                WriteAll(fd, bytes);
                if (::fsync(fd) != 0) Fail(u"Błąd zapisu pliku zachowanych transakcji: ", errno);
            } catch (...) {
                ::close(fd);
                ::unlink(temporary.c_str());
                throw;
            }
            if (::close(fd) != 0 && errno != EINTR) {
                const int error = errno;
                ::unlink(temporary.c_str());
                Fail(u"Błąd zapisu pliku zachowanych transakcji: ", error);
            }
            if (::rename(temporary.c_str(), file.c_str()) != 0) {
                const int error = errno;
                ::unlink(temporary.c_str());
                Fail(u"Błąd zapisu pliku zachowanych transakcji: ", error);
            }
        }
        if (::fsync(m_fd) != 0) Fail(u"Błąd zapisu katalogu lokalnej bazy danych: ", errno);
    }

private:
    std::string m_db;
    int m_fd = -1;
};

void CKeptFile::Append(const std::string& line) {
    const Locked locked(m_folder, true);
    std::vector<std::string> lines = locked.Read();
    lines.push_back(line);
    locked.Write(lines);
}

std::vector<std::string> CKeptFile::Lines() {
    const Locked locked(m_folder, false);
    return locked.Read();
}

void CKeptFile::Remove(const std::vector<std::string>& written) {
    if (written.empty()) return;
    const Locked locked(m_folder, false);
    if (!locked.Exists()) return;
    std::vector<std::string> lines = locked.Read();
    bool changed = false;
    for (const std::string& line : written) {
        const auto at = std::find(lines.begin(), lines.end(), line);
        if (at == lines.end()) continue;  // another process took it already
        lines.erase(at);
        changed = true;
    }
    if (changed) locked.Write(lines);
}

}  // namespace junomat
