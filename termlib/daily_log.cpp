#include "termlib/daily_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/card_number_mask.h"
#include "core/cp1250_literal.h"
#include "platform/code_page.h"
#include "platform/fs.h"

namespace junomat {

namespace {

using namespace dl::literals;

bool SameDate(const SystemTime& a, const SystemTime& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Fields whose values are card data by what the tag means, hidden whole: the EMV card number and
// track data, the library's own card number, track, chip-card and coupon fields, and the two tags
// that carry card data in one application only (elsewhere a bar code, a type and an amount). Every
// other value goes through the card-number mask, as text and as packed decimal.
struct CardDataTag {
    unsigned tag;
    int app;  // 0: in every application
};
constexpr CardDataTag kCardDataTags[] = {
    {0x5A, 0},     // card number (PAN)
    {0x56, 0},     // track 1 data
    {0x57, 0},     // track 2 equivalent data
    {0x9F1F, 0},   // track 1 discretionary data
    {0x9F20, 0},   // track 2 discretionary data
    {0x9F6B, 0},   // track 2 data
    {0xDF09, 0},   // card number of a result
    {0xDF6A, 0},   // track 1
    {0xDF6B, 0},   // track 2
    {0xDF6C, 0},   // track 3
    {0xDF65, 0},   // chip-card command
    {0xDF67, 0},   // chip-card response
    {0xDF2A, 0},   // top-up code, encrypted coupon
    {0xDF28, 10},  // gift-card number
    {0xDF01, 2},   // fleet card: first track
    {0xDF02, 2},   // fleet card: second track, the request's card data
};

bool IsCardData(int app, unsigned tag) {
    for (const CardDataTag& c : kCardDataTags)
        if (c.tag == tag && (c.app == 0 || c.app == app)) return true;
    return false;
}

// Masks the card numbers of view, a reading of text from at on in which character k stands for the
// width characters of text at at + width * k, and hides those of text whose character the mask changed.
// The log's one mask: a number joined to other digits is masked too.
void HideMasked(std::u16string& text, std::size_t at, std::size_t width, std::string view) {
    std::string masked = view;
    CCardNumberMask::MaskTextWithin(masked);
    for (std::size_t k = 0; k < view.size(); ++k)
        if (masked[k] != view[k])
            for (std::size_t i = 0; i < width; ++i) text[at + width * k + i] = u'*';
}

bool IsHexDigit(char16_t c) { return HexValue(c) >= 0; }

// The bytes that the hex digits text[from, to) stand for, two digits a byte.
std::string HexBytes(const std::u16string& text, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i + 1 < to; i += 2)
        bytes += static_cast<char>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
    return bytes;
}

// The card numbers in a value shown as hexadecimal text [begin, end): as text (the value's bytes as
// characters, a hidden byte's two hex digits '*') and as packed decimal (the hex digits are its
// nibbles). Both readings are of the value as it came, so that what one hides cannot split a number
// for the other.
void MaskValue(std::u16string& text, std::size_t begin, std::size_t end) {
    const std::string bytes = HexBytes(text, begin, end);
    const std::string nibbles(text.begin() + static_cast<std::ptrdiff_t>(begin),
                              text.begin() + static_cast<std::ptrdiff_t>(end));
    HideMasked(text, begin, 2, bytes);
    HideMasked(text, begin, 1, nibbles);
}

// Masks a part of a frame whose layout is not known, [begin, end) of raw (the frame's bytes as
// characters): the head and the frame's text, and the whole of a frame without an FS, with lost
// separators or of garbage. Its bytes as text, and every run of hex digits in it read as bytes from
// its first digit and from its second, since a field shown as hex whose tag, length or separator was
// lost may start at either.
void MaskLoose(std::u16string& raw, std::size_t begin, std::size_t end) {
    const std::u16string part = raw.substr(begin, end - begin);
    std::string text;
    for (const char16_t c : part) text += c < 0x80 ? static_cast<char>(c) : ' ';
    HideMasked(raw, begin, 1, std::move(text));
    std::size_t i = 0;
    while (i < part.size()) {
        if (!IsHexDigit(part[i])) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (i < part.size() && IsHexDigit(part[i])) ++i;
        for (std::size_t first = from; first < from + 2 && first < i; ++first)
            HideMasked(raw, begin + first, 2, HexBytes(part, first, i));
    }
}

// Masks the values of the field text [begin, end) in place; false when the items do not parse.
bool MaskFields(std::u16string& text, std::size_t begin, std::size_t end, int app) {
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
        if (IsCardData(app, tag)) {
            for (std::size_t i = at; i < valueEnd; ++i) text[i] = u'*';
        } else {
            MaskValue(text, at, valueEnd);
        }
        at = valueEnd;
    }
    return true;
}

// The last line of a day's file that reached its size limit, after its time stamp, as it is in the file.
// Constant: a line may still be written while the process's statics are destroyed at exit.
constexpr std::string_view kFullLineTail =
    "[E5] Osiągnięto maksymalny rozmiar pliku logowania. Pozostałe zdarzenia tego dnia nie będą zapisywane\r\n"_w1250;

// A line's date and time, and the blank after them.
std::string LineStamp(const SystemTime& stamp) {
    char head[32];
    std::snprintf(head, sizeof head, "%02u/%02u/%02u %02u:%02u:%02u.%03u ", stamp.wYear % 100u, stamp.wMonth % 100u,
                  stamp.wDay % 100u, stamp.wHour % 100u, stamp.wMinute % 100u, stamp.wSecond % 100u,
                  stamp.wMilliseconds % 1000u);
    return head;
}

// Whether the file of size bytes read through reader ends with the line that closes a full day.
bool EndsFull(int reader, std::uint64_t size) {
    if (reader < 0 || size < kFullLineTail.size()) return false;
    char end[kFullLineTail.size()];
    const ssize_t n = ::pread(reader, end, sizeof end, static_cast<off_t>(size - sizeof end));
    return n == static_cast<ssize_t>(sizeof end) && std::string_view(end, sizeof end) == kFullLineTail;
}

// A descriptor for reading the file open for writing as fd under the name path (the writer's is
// write-only); -1 when the name no longer leads to that file.
int OpenReader(const std::string& path, int fd) {
    const int reader = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reader < 0) return -1;
    struct stat writer {
    }, opened{};
    if (::fstat(fd, &writer) == 0 && ::fstat(reader, &opened) == 0 && writer.st_dev == opened.st_dev &&
        writer.st_ino == opened.st_ino)
        return reader;
    ::close(reader);
    return -1;
}

// The file's lock while a line is appended. Every process logging to the file takes it, so the size
// read before a line is the size the line lands after, and two processes together keep the bound.
class CAppendLock {
public:
    explicit CAppendLock(int fd) : m_fd(fd) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~CAppendLock() { ::flock(m_fd, LOCK_UN); }
    CAppendLock(const CAppendLock&) = delete;
    CAppendLock& operator=(const CAppendLock&) = delete;

private:
    int m_fd;
};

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
    // The fields: after the second FS (the first when there is one only) up to the ETX. Each value is
    // masked on its own, so that no tag or length joins its digits; fields that do not parse are
    // hidden whole. Every other byte, and a frame without an FS, is masked as text of unknown layout.
    std::size_t fieldsBegin = raw.size(), fieldsEnd = raw.size();
    const std::size_t firstFs = raw.find(char16_t{kFs});
    if (firstFs != std::u16string::npos) {
        fieldsBegin = raw.find(char16_t{kFs}, firstFs + 1);
        fieldsBegin = fieldsBegin == std::u16string::npos ? firstFs + 1 : fieldsBegin + 1;
        fieldsEnd = raw.find(char16_t{kEtx}, fieldsBegin);
        if (fieldsEnd == std::u16string::npos) fieldsEnd = raw.size();
        std::u16string masked = raw;
        if (MaskFields(masked, fieldsBegin, fieldsEnd, app)) {
            raw = std::move(masked);
        } else {
            for (std::size_t i = fieldsBegin; i < fieldsEnd; ++i) raw[i] = u'*';
        }
    }
    MaskLoose(raw, 0, fieldsBegin);
    MaskLoose(raw, fieldsEnd, raw.size());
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
        if (m_reader >= 0) ::close(m_reader);
        m_reader = -1;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throw CException(u"Błąd zamykania pliku dotychczasowego pliku logowania.", kResultSystemError);
    }
    if (!MakeOwnFolder(m_folder + "/log"))
        throw CException(u"Nie można utworzyć katalogu dla plików logowania", kResultSystemError);
    const std::string name = FileName(m_folder, now);
    const int fd = dl::platform::OpenOwnFileForWriting(name, false);
    if (fd < 0) throw CException(u"Nie udało się utworzyć pliku logowania", kResultSystemError);
    // Every line goes to the end, also when a reader or another writer has the file open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    struct stat st {};
    m_size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    m_reader = OpenReader(name, fd);
    m_full = EndsFull(m_reader, m_size);
    m_fd = fd;
    m_date = now;
}

void CDailyLog::SetSizeLimit(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_limit = bytes;
}

void CDailyLog::Append(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw CException(u"Błąd zapisu do pliku logowania. Logowanie tego typu zdarzeń zostanie zablokowane",
                             kResultInternalError);
        done += static_cast<std::size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
}

void CDailyLog::CloseFile() {
    if (m_reader >= 0) ::close(m_reader);
    m_reader = -1;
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
    WriteLine(code, text, time, false);
}

void CDailyLog::WriteLine(const char* code, std::u16string_view text, const SystemTime* time, bool masked) {
    std::lock_guard lock(m_mutex);
    if (!m_on) return;
    OpenForToday();
    if (m_full) return;
    const SystemTime stamp = time ? *time : LocalSystemTime();
    std::string body = dl::platform::Utf16ToCp1250(text);
    if (!masked) CCardNumberMask::MaskTextWithin(body);
    const std::string stamped = LineStamp(stamp);
    const std::string line = stamped + "[" + std::string(std::string_view(code).substr(0, 2)) + "] " + body + "\r\n";

    // The size on disk counts, not what this process wrote: other processes may log to the same file.
    const CAppendLock fileLock(m_fd);
    struct stat st {};
    const std::uint64_t size = ::fstat(m_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : m_size;
    if (size != m_size && EndsFull(m_reader, size)) {  // another process closed the day
        m_full = true;
        return;
    }
    m_size = size;
    // Room is kept for the line that closes the day; that line is written only where it fits.
    const std::size_t closing = stamped.size() + kFullLineTail.size();
    if (size + line.size() + closing > m_limit) {
        m_full = true;
        if (size + closing <= m_limit) Append(stamped + std::string(kFullLineTail));
        return;
    }
    Append(line);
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
        WriteLine(received ? "<-" : "->", PacketDumpText(packet), &time, true);
    } catch (const CException& e) {
        WriteQuietly("E5", u"Błąd zapisywania treści pakietu do logu: " + e.FullText());
    } catch (...) {
        WriteQuietly("E5", u"Błąd zapisywania treści pakietu do logu: ");
    }
}

}  // namespace junomat
