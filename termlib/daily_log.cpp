#include "termlib/daily_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/fs.h"

namespace junomat {

namespace {

bool SameDate(const SystemTime& a, const SystemTime& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

enum class Mask { kNone, kAll, kEnds };

// What of a field's value the dump hides: card numbers keep their first six and last four
// characters, the other card and key data is hidden whole.
Mask MaskOf(int app, int op, unsigned tag) {
    switch (tag) {
        case 0xDF09: return app == 1 || app == 10 ? Mask::kEnds : Mask::kNone;
        case 0xDF28: return app == 10 ? Mask::kEnds : Mask::kNone;
        case 0xDF6A:
        case 0xDF6B:
        case 0xDF6C:
        case 0xDF65:
        case 0xDF67:
        case 0xDF2A: return Mask::kAll;
        case 0xDF01:
        case 0xDF02: return app == 2 && op == 51 ? Mask::kAll : Mask::kNone;
        default: return Mask::kNone;
    }
}

// Masks the values of the field text [begin, end) in place; false when the items do not parse.
bool MaskFields(std::u16string& text, std::size_t begin, std::size_t end, int app, int op) {
    std::size_t at = begin;
    const auto byte = [&](std::size_t& pos, unsigned& value) {
        if (end - pos < 2) return false;
        const int high = HexValue(text[pos]), low = HexValue(text[pos + 1]);
        if (high < 0 || low < 0) return false;
        value = static_cast<unsigned>(high * 16 + low);
        pos += 2;
        return true;
    };
    while (at < end) {
        unsigned b = 0, tag = 0, length = 0;
        if (!byte(at, b)) return false;
        tag = b;
        if ((b & 0x1F) == 0x1F) {
            if (!byte(at, b)) return false;
            tag = tag << 8 | b;
        }
        if (!byte(at, b)) return false;
        if (b < 0x80) {
            length = b;
        } else if (b == 0x81 || b == 0x82) {
            for (unsigned n = b - 0x80; n > 0; --n) {
                unsigned more = 0;
                if (!byte(at, more)) return false;
                length = length << 8 | more;
            }
        } else {
            return false;
        }
        if ((end - at) / 2 < length) return false;
        const std::size_t valueEnd = at + 2 * std::size_t{length};
        for (std::size_t i = at; i < valueEnd; ++i)
            if (HexValue(text[i]) < 0) return false;
        switch (MaskOf(app, op, tag)) {
            case Mask::kNone: break;
            case Mask::kAll:
                for (std::size_t i = at; i < valueEnd; ++i) text[i] = u'*';
                break;
            case Mask::kEnds:
                for (std::size_t i = at + 12; i + 8 < valueEnd; ++i) text[i] = u'*';
                break;
        }
        at = valueEnd;
    }
    return true;
}

bool FrameIds(const std::vector<std::uint8_t>& packet, int& app, int& op) {
    if (packet.size() < 8 || packet[0] != kStx) return false;
    for (std::size_t i = 4; i < 8; ++i)
        if (packet[i] < '0' || packet[i] > '9') return false;
    app = (packet[4] - '0') * 10 + (packet[5] - '0');
    op = (packet[6] - '0') * 10 + (packet[7] - '0');
    return true;
}

}  // namespace

bool MakeOwnFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::u16string PacketDumpText(const std::vector<std::uint8_t>& packet) {
    // The bytes as characters first, so that the masking works on the field text as it is shown.
    std::u16string raw(packet.begin(), packet.end());
    int app = -1, op = -1;
    FrameIds(packet, app, op);
    const std::size_t firstFs = raw.find(char16_t{kFs});
    if (firstFs != std::u16string::npos) {
        std::size_t fieldsBegin = raw.find(char16_t{kFs}, firstFs + 1);
        fieldsBegin = fieldsBegin == std::u16string::npos ? firstFs + 1 : fieldsBegin + 1;
        std::size_t fieldsEnd = raw.find(char16_t{kEtx}, fieldsBegin);
        if (fieldsEnd == std::u16string::npos) fieldsEnd = raw.size();
        std::u16string masked = raw;
        if (MaskFields(masked, fieldsBegin, fieldsEnd, app, op)) {
            raw = std::move(masked);
        } else {
            for (std::size_t i = fieldsBegin; i < fieldsEnd; ++i) raw[i] = u'*';
        }
    }
    std::u16string text;
    text.reserve(raw.size() + 32);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        switch (packet[i]) {
            case kStx: text += u"<STX>"; break;
            case kFs: text += u"<FS>"; break;
            case kEtx:
                text += u"<ETX>";
                if (i + 1 < raw.size()) {
                    char lrc[16];
                    std::snprintf(lrc, sizeof lrc, "<LRC 0x%02X>", packet[i + 1]);
                    text += Ascii(lrc);
                    ++i;
                }
                break;
            default: text += raw[i]; break;
        }
    }
    return text;
}

std::string CDailyLog::FileName(const std::string& storageFolder, const SystemTime& date) {
    char name[32];
    std::snprintf(name, sizeof name, "JMLog_%04u%02u%02u.txt", date.wYear % 10000u, date.wMonth % 100u,
                  date.wDay % 100u);
    return storageFolder + "/log/" + name;
}

void CDailyLog::Open(const std::string& storageFolder) {
    std::lock_guard lock(m_mutex);
    CloseFile();
    m_folder = storageFolder;
    m_on = true;
    OpenForToday();
}

void CDailyLog::OpenForToday() {
    const SystemTime now = LocalSystemTime();
    if (m_fd >= 0) {
        if (SameDate(now, m_date)) return;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throw CException(u"Błąd zamykania pliku dotychczasowego pliku logowania.", kResultSystemError);
    }
    if (!MakeOwnFolder(m_folder + "/log"))
        throw CException(u"Nie można utworzyć katalogu dla plików logowania", kResultSystemError);
    const int fd = dl::platform::OpenOwnFileForWriting(FileName(m_folder, now), false);
    if (fd < 0) throw CException(u"Nie udało się utworzyć pliku logowania", kResultSystemError);
    // Every line goes to the end, also when a reader or another writer has the file open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    m_fd = fd;
    m_date = now;
}

void CDailyLog::CloseFile() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

void CDailyLog::Close() {
    std::lock_guard lock(m_mutex);
    CloseFile();
    m_on = false;
}

bool CDailyLog::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_on;
}

void CDailyLog::Write(const char* code, std::u16string_view text, const SystemTime* time) {
    std::lock_guard lock(m_mutex);
    if (!m_on) return;
    OpenForToday();
    const SystemTime stamp = time ? *time : LocalSystemTime();
    char head[64];
    std::snprintf(head, sizeof head, "%02u/%02u/%02u %02u:%02u:%02u.%03u [%.2s] ", stamp.wYear % 100u,
                  stamp.wMonth % 100u, stamp.wDay % 100u, stamp.wHour % 100u, stamp.wMinute % 100u,
                  stamp.wSecond % 100u, stamp.wMilliseconds % 1000u, code);
    std::string line = head;
    line += dl::platform::Utf16ToCp1250(text);
    line += "\r\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw CException(u"Błąd zapisu do pliku logowania. Logowanie tego typu zdarzeń zostanie zablokowane",
                             kResultInternalError);
        done += static_cast<std::size_t>(n);
    }
}

void CDailyLog::WriteQuietly(const char* code, std::u16string_view text, const SystemTime* time) noexcept {
    try {
        Write(code, text, time);
    } catch (...) {
        // The line of a failure is lost rather than turned into a failure of its own.
    }
}

void CDailyLog::DumpPacket(bool received, const std::vector<std::uint8_t>& packet, const SystemTime& time) noexcept {
    if (!IsOpen()) return;
    int app = -1, op = -1;
    if (FrameIds(packet, app, op) && app == 4 && op == 5) return;
    try {
        Write(received ? "<-" : "->", PacketDumpText(packet), &time);
    } catch (const CException& e) {
        WriteQuietly("E5", u"Błąd zapisywania treści pakietu do logu: " + e.FullText());
    } catch (...) {
        WriteQuietly("E5", u"Błąd zapisywania treści pakietu do logu: ");
    }
}

}  // namespace junomat
