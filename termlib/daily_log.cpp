#include "termlib/daily_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/card_number_mask.h"
#include "core/cp1250_literal.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/fs.h"
#include "termlib/journal.h"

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

// What a listed field holds, and so how the dump shows its value. A field of an unlisted tag, and
// every byte outside the fields, may hold anything and goes through the whole mask: as text and as
// packed decimal.
enum class Holds {
    kCardData,  // hidden whole
    kText,      // masked by its characters, not by the hex digits of its bytes
    kNumber,    // packed decimal (an amount, a count, a STAN, a terminal id, flags, an id): as it is
    kDateTime,  // packed decimal date or date-time: as it is
};

constexpr unsigned On(int app) { return 1u << app; }
constexpr unsigned kPay = On(1), kFleet = On(2), kVoucher = On(4), kPayvora = On(5), kDevice = On(6),
                   kLoyalty = On(7), kSolvina = On(8), kCoupon = On(9), kGift = On(10);
constexpr unsigned kEveryApp = kPay | kFleet | kVoucher | kPayvora | kDevice | kLoyalty | kSolvina | kCoupon | kGift;
// The applications whose DF03 is a STAN and DF05 an operator code.
constexpr unsigned kWithStan = kEveryApp & ~(kFleet | kDevice);
constexpr unsigned kAnyFrame = ~0u;  // also a frame whose application is not known

struct ListedTag {
    unsigned tag;
    Holds holds;
    unsigned apps;  // bit n: application n
};

// The tags whose meaning the applications give, with what they hold there. A tag may mean another
// thing in another application (DF01 and DF02 are the fleet card's tracks, DF28 the gift-card number).
constexpr ListedTag kListedTags[] = {
    // Card data, by what the tag means: the EMV card number and track data, the library's own card
    // number, track, chip-card and coupon fields.
    {0x5A, Holds::kCardData, kAnyFrame},    // card number (PAN)
    {0x56, Holds::kCardData, kAnyFrame},    // track 1 data
    {0x57, Holds::kCardData, kAnyFrame},    // track 2 equivalent data
    {0x9F1F, Holds::kCardData, kAnyFrame},  // track 1 discretionary data
    {0x9F20, Holds::kCardData, kAnyFrame},  // track 2 discretionary data
    {0x9F6B, Holds::kCardData, kAnyFrame},  // track 2 data
    {0xDF09, Holds::kCardData, kAnyFrame},  // card number of a result
    {0xDF6A, Holds::kCardData, kAnyFrame},  // track 1
    {0xDF6B, Holds::kCardData, kAnyFrame},  // track 2
    {0xDF6C, Holds::kCardData, kAnyFrame},  // track 3
    {0xDF65, Holds::kCardData, kAnyFrame},  // chip-card command
    {0xDF67, Holds::kCardData, kAnyFrame},  // chip-card response
    {0xDF2A, Holds::kCardData, kAnyFrame},  // top-up code, encrypted coupon
    {0xDF28, Holds::kCardData, kGift},      // gift-card number
    {0xDF01, Holds::kCardData, kFleet},     // fleet card: first track
    {0xDF02, Holds::kCardData, kFleet},     // fleet card: second track, the request's card data
    // Date-times and dates.
    {0xDF07, Holds::kDateTime, kEveryApp & ~kDevice},  // transaction time
    {0xDF14, Holds::kDateTime, kLoyalty},              // card date
    {0xDF43, Holds::kDateTime, kCoupon},               // valid from
    {0xDF44, Holds::kDateTime, kCoupon},               // valid to
    {0xDF47, Holds::kDateTime, kGift},                 // date of a gift card
    // Numbers.
    {0xDF01, Holds::kNumber, kPay | kLoyalty | kCoupon | kGift},             // transaction type
    {0xDF02, Holds::kNumber, kPay | kVoucher | kLoyalty | kCoupon | kGift},  // amount, or "!"
    {0xDF03, Holds::kNumber, kWithStan},                                     // STAN
    {0xDF05, Holds::kNumber, kWithStan},                                     // operator code
    {0xDF08, Holds::kNumber, kEveryApp},                                     // terminal id
    {0xDF0B, Holds::kNumber, kPay | kGift},                                  // flag bytes
    {0xDF0C, Holds::kNumber, kPay},                                          // cash-back amount
    {0xDF0E, Holds::kNumber, kLoyalty},                                      // points
    {0xDF10, Holds::kNumber, kLoyalty},                                      // prize quantity
    {0xDF12, Holds::kNumber, kLoyalty},                                      // points before
    {0xDF13, Holds::kNumber, kLoyalty},                                      // points of the transaction
    {0xDF15, Holds::kNumber, kLoyalty},                                      // card value
    {0xDF22, Holds::kNumber, kPayvora | kSolvina},                           // bill amount
    {0xDF24, Holds::kNumber, kPayvora | kSolvina},                           // amount
    {0xDF25, Holds::kNumber, kPayvora | kSolvina},                           // commission
    {0xDF26, Holds::kNumber, kPayvora | kSolvina},                           // rebate
    {0xDF27, Holds::kNumber, kPayvora | kSolvina},                           // number of bills
    {0xDF29, Holds::kNumber, kVoucher | kPayvora | kSolvina},                // payment method
    {0xDF30, Holds::kNumber, kPayvora | kSolvina},                           // amount
    {0xDF31, Holds::kNumber, kPayvora | kSolvina},                           // commission
    {0xDF32, Holds::kNumber, kPayvora | kSolvina},                           // rebate, number of bills
    {0xDF33, Holds::kNumber, kPayvora},                                      // number of bills
    {0xDF35, Holds::kNumber, kSolvina},                                      // additional-data request
    {0xDF36, Holds::kNumber, kSolvina},                                      // values of a payment
    {0xDF37, Holds::kNumber, kSolvina},
    {0xDF38, Holds::kNumber, kSolvina},
    {0xDF39, Holds::kNumber, kSolvina},
    {0xDF3A, Holds::kNumber, kSolvina},
    {0xDF3B, Holds::kNumber, kSolvina},
    {0xDF42, Holds::kNumber, kCoupon},   // pattern id
    {0xDF46, Holds::kNumber, kCoupon},   // sale amount
    {0xDF48, Holds::kNumber, kGift},     // card value
    {0xDF49, Holds::kNumber, kVoucher},  // result number
    {0xDF4B, Holds::kNumber, kGift},     // dialog values
    {0xDF4C, Holds::kNumber, kGift},
    {0xDF5A, Holds::kNumber, kPay | kGift},  // dialog type
    {0xDF5B, Holds::kNumber, kPay | kGift},  // dialog id
    {0xDF5C, Holds::kNumber, kPay | kGift},
    {0xDF5D, Holds::kNumber, kPay | kGift},  // choice, dialog phase
    {0xDF90, Holds::kNumber, kPay},          // currency conversion
    {0xDF91, Holds::kNumber, kPay},
    {0xDF93, Holds::kNumber, kPay},  // exchange rate
    {0xDF60, Holds::kNumber, kDevice},  // open or close
    {0xDF61, Holds::kNumber, kDevice},  // device
    {0xDF62, Holds::kNumber, kDevice},  // time-out
    {0xDF64, Holds::kNumber, kDevice},  // device
    {0xDF66, Holds::kNumber, kDevice},  // track selection
    {0xDF68, Holds::kNumber, kDevice},  // status word
    {0xDF70, Holds::kNumber, kDevice},  // operation bits
    {0xDF71, Holds::kNumber, kDevice},  // chunk bits
    // Texts: references, authorisation codes, names, bar codes, receipt and account numbers.
    {0xDF03, Holds::kText, kFleet},                                          // mileage
    {0xDF04, Holds::kText, kPay},                                            // authorisation code
    {0xDF0A, Holds::kText, kPay},                                            // title
    {0xDF0D, Holds::kText, kLoyalty | kGift},                                // receipt number
    {0xDF0F, Holds::kText, kLoyalty},                                        // prize name
    {0xDF11, Holds::kText, kLoyalty},                                        // extended prize id
    {0xDF20, Holds::kText, kPayvora},                                        // account number
    {0xDF21, Holds::kText, kPayvora},                                        // invoice number
    {0xDF23, Holds::kText, kPayvora | kSolvina | kCoupon},                   // reference (RRN)
    {0xDF28, Holds::kText, kVoucher | kPayvora | kDevice | kSolvina | kCoupon},  // bar code
    {0xDF2B, Holds::kText, kVoucher},                                        // issuer name
    {0xDF2C, Holds::kText, kVoucher},                                        // coupon name
    {0xDF2D, Holds::kText, kVoucher},                                        // coupon serial number
    {0xDF34, Holds::kText, kSolvina},                                        // product type
    {0xDF40, Holds::kText, kSolvina},
    {0xDF41, Holds::kText, kSolvina},
    {0xDF4D, Holds::kText, kGift},  // dialog texts
    {0xDF50, Holds::kText, kPay},   // numbers as text
    {0xDF51, Holds::kText, kPay},
    {0xDF52, Holds::kText, kPay},
    {0xDF53, Holds::kText, kPay},
    {0xDF55, Holds::kText, kPay},     // card name
    {0xDF92, Holds::kText, kPay},     // currency
    {0xDF94, Holds::kText, kPay},
    {0xDF69, Holds::kText, kDevice},  // text to display
};

// What the field holds; false for a tag not listed for the application. The payment's additional
// data (operation 54) carry the issuer's tags of any meaning: there only card data is listed.
bool Listed(int app, int op, unsigned tag, Holds& holds) {
    for (const ListedTag& t : kListedTags) {
        if (t.tag != tag) continue;
        if (t.apps != kAnyFrame && (app <= 0 || app >= 32 || (t.apps >> app & 1u) == 0)) continue;
        if (app == 1 && op == 54 && t.holds != Holds::kCardData) continue;
        holds = t.holds;
        return true;
    }
    return false;
}

// A number field of at most this many bytes shows at most 12 digits in any reading: fewer than any
// card number has.
constexpr std::size_t kShownNumberBytes = 6;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDecimal(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
// A byte that is a character of a text: not a control byte, nor a byte above 0x7F that reads as
// packed decimal.
bool IsText(std::uint8_t b) { return b >= 0x20 && b != 0x7F && !(b >= 0x80 && IsDecimal(b)); }
bool IsHexOrBlank(std::uint8_t b) { return b == ' ' || HexValue(static_cast<char16_t>(b)) >= 0; }

// A packed decimal date (4 bytes) or date-time (6 or 7 bytes) of the years 1900 to 2099. A card
// number of 13 or 14 digits never starts with 19 or 20.
bool IsDateTime(std::string_view v) {
    if (v.size() != 4 && v.size() != 6 && v.size() != 7) return false;
    int d[7] = {};
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(v[i]);
        if (!IsDecimal(b)) return false;
        d[i] = (b >> 4) * 10 + (b & 0x0F);
    }
    return (d[0] == 19 || d[0] == 20) && d[2] >= 1 && d[2] <= 12 && d[3] >= 1 && d[3] <= 31 &&
           (v.size() == 4 || (d[4] <= 23 && d[5] <= 59)) && (v.size() < 7 || d[6] <= 59);
}

// Which characters of reading (one character a place) the card-number mask in its mode for logs
// changes: a number joined to other digits is masked too.
std::vector<bool> Masked(const std::string& reading) {
    std::string masked = reading;
    CCardNumberMask::MaskTextWithin(masked);
    std::vector<bool> changed(reading.size());
    for (std::size_t k = 0; k < reading.size(); ++k) changed[k] = masked[k] != reading[k];
    return changed;
}

// Which bytes the mask hides, reading them as text: digits parted by one blank, dash, dot or slash,
// and digits in UTF-16 (a zero byte beside each), are one run. What parts them stays.
std::vector<bool> HiddenAsText(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const auto parting = [](char c) { return c == ' ' || c == '-' || c == '.' || c == '/'; };
    std::string reading;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < n;) {
        if (i > 0 && IsDigit(bytes[i - 1]) && !IsDigit(bytes[i])) {
            std::size_t j = i;
            if (j < n && bytes[j] == '\0') ++j;
            if (j < n && parting(bytes[j])) ++j;
            if (j < n && bytes[j] == '\0') ++j;
            if (j < n && IsDigit(bytes[j])) {
                i = j;  // the run goes on
                continue;
            }
        }
        reading += IsDigit(bytes[i]) ? bytes[i] : 'x';
        at.push_back(i++);
    }
    const std::vector<bool> changed = Masked(reading);
    std::vector<bool> hidden(n);
    for (std::size_t k = 0; k < at.size(); ++k) hidden[at[k]] = changed[k];
    return hidden;
}

// Hides in shown, from at on, the width places of each hidden byte.
void Hide(std::u16string& shown, std::size_t at, std::size_t width, const std::vector<bool>& hidden) {
    for (std::size_t k = 0; k < hidden.size(); ++k)
        if (hidden[k])
            for (std::size_t i = 0; i < width; ++i) shown[at + width * k + i] = u'*';
}

// The bytes that hex digits stand for, two digits a byte.
std::string HexBytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
    return bytes;
}

// Whether a text value's bytes read, nibble by nibble, as one card number in packed decimal: a filler
// nibble F or 0 before it, and after it nothing, filler F nibbles, or the track's separator D and what
// follows it (an expiry, service data). Then the value is no text but card data, whatever characters
// its bytes also are. A value of digits, capitals and blanks only (a reference, a code, a receipt
// number) is read as the characters it shows.
bool IsPackedCardNumber(std::string_view nibbles, std::string_view bytes) {
    const auto code = [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || c == ' '; };
    if (std::all_of(bytes.begin(), bytes.end(), code)) return false;
    const auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c); };
    std::string_view digits = nibbles;
    if (!digits.empty() && (upper(digits.front()) == 'F' || digits.front() == '0')) digits.remove_prefix(1);
    const std::size_t end = digits.find_first_not_of("0123456789");
    if (end != std::string_view::npos) {
        const std::string_view tail = digits.substr(end);
        const bool fill = std::all_of(tail.begin(), tail.end(), [&](char c) { return upper(c) == 'F'; });
        if (!fill && upper(tail.front()) != 'D') return false;
        digits = digits.substr(0, end);
    }
    return CCardNumberMask::IsCardNumber(digits.data(), digits.size());
}

// A value shown as hex digits, shown[begin, end), masked by what it holds (unlisted: null). A value
// that is not what its tag says (a number too long, no date, a text with bytes that are no text or
// that read as a card number in packed decimal)
// goes through the whole mask: as text (a hidden byte's two hex digits '*') and as packed decimal
// (the hex digits are its nibbles), both readings of the value as it came, so that what one hides
// cannot split a number for the other.
void MaskValue(std::u16string& shown, std::size_t begin, std::size_t end, const Holds* holds) {
    const std::string nibbles(shown.begin() + static_cast<std::ptrdiff_t>(begin),
                              shown.begin() + static_cast<std::ptrdiff_t>(end));
    const std::string bytes = HexBytes(nibbles);
    if (holds) {
        switch (*holds) {
            case Holds::kCardData:
                for (std::size_t i = begin; i < end; ++i) shown[i] = u'*';
                return;
            case Holds::kNumber:
                if (bytes.size() <= kShownNumberBytes) return;
                break;
            case Holds::kDateTime:
                if (IsDateTime(bytes)) return;
                break;
            case Holds::kText:
                if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return IsText(static_cast<std::uint8_t>(c)); }) &&
                    !IsPackedCardNumber(nibbles, bytes)) {
                    Hide(shown, begin, 2, HiddenAsText(bytes));
                    return;
                }
                break;
        }
    }
    Hide(shown, begin, 2, HiddenAsText(bytes));
    Hide(shown, begin, 1, Masked(nibbles));
}

// Hides the bytes of packet[begin, end) that the mask hides reading them as packed decimal, two
// digits a byte (a byte with one nibble above 9 gives a half of a run); the bytes for which unread
// is true are not read. A run whose whole bytes are all hex digits or blanks is text (read as such
// and as hex elsewhere): its nibbles count only when its whole bytes are one card number, so that hex
// text is not starred for the numbers its nibbles happen to hold.
void MaskPacked(std::u16string& shown, const std::vector<std::uint8_t>& packet, std::size_t begin, std::size_t end,
                const std::vector<bool>& unread) {
    std::string nibbles;
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t b = packet[i];
        nibbles += !unread[i] && (b >> 4) <= 9 ? static_cast<char>('0' + (b >> 4)) : 'x';
        nibbles += !unread[i] && (b & 0x0F) <= 9 ? static_cast<char>('0' + (b & 0x0F)) : 'x';
    }
    for (std::size_t k = 0; k < nibbles.size();) {
        if (!IsDigit(nibbles[k])) {
            ++k;
            continue;
        }
        const std::size_t from = k;
        while (k < nibbles.size() && IsDigit(nibbles[k])) ++k;
        if (k - from < CCardNumberMask::kMinDigits) continue;
        bool text = true;
        const std::size_t firstByte = (from + 1) / 2, endByte = k / 2;  // the run's whole bytes
        for (std::size_t byte = firstByte; byte < endByte; ++byte) text = text && IsHexOrBlank(packet[begin + byte]);
        std::size_t at = from, count = k - from;
        if (text) {
            // Only the run's whole bytes, as one number.
            at = 2 * firstByte;
            count = 2 * (endByte - firstByte);
            if (!CCardNumberMask::IsCardNumber(nibbles.data() + at, count)) continue;
        }
        const std::vector<bool> changed = Masked(nibbles.substr(at, count));
        for (std::size_t j = 0; j < changed.size(); ++j)
            if (changed[j]) shown[begin + (at + j) / 2] = u'*';
    }
}

// Masks a part of a frame whose layout is not known, packet[begin, end) shown as shown[begin, end):
// the head and the frame's text, a bare text after the only FS, and the whole of a frame without an
// FS, with lost separators or of garbage. Its bytes as text; every run of hex digits in it read as
// bytes from its first digit and from its second, since a field shown as hex whose tag, length or
// separator was lost may start at either; and its bytes as packed decimal.
void MaskLoose(std::u16string& shown, const std::vector<std::uint8_t>& packet, std::size_t begin, std::size_t end,
               const std::vector<bool>& unread) {
    const std::string part(packet.begin() + static_cast<std::ptrdiff_t>(begin),
                           packet.begin() + static_cast<std::ptrdiff_t>(end));
    Hide(shown, begin, 1, HiddenAsText(part));
    std::size_t i = 0;
    while (i < part.size()) {
        if (HexValue(static_cast<unsigned char>(part[i])) < 0) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (i < part.size() && HexValue(static_cast<unsigned char>(part[i])) >= 0) ++i;
        for (std::size_t first = from; first < from + 2 && first < i; ++first)
            Hide(shown, begin + first, 2, HiddenAsText(HexBytes(std::string_view(part).substr(first, i - first))));
    }
    MaskPacked(shown, packet, begin, end, unread);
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
        Holds holds{};
        MaskValue(text, at, valueEnd, Listed(app, op, tag, holds) ? &holds : nullptr);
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
// Another process may hold it for long: it is tried without waiting until one busy time-out has
// passed on the platform clock (sleeping between tries), and then the line is given up, a log being
// best effort. Once a wait timed out (gaveUp), later lines try once only until the lock is taken
// again, so that a run of lines never adds up to more than one time-out.
class CAppendLock {
public:
    // bound: the writing thread's WaitBound deadline, 0 when none.
    CAppendLock(int fd, bool& gaveUp, std::uint64_t bound) : m_fd(fd) {
        dl::platform::Clock& clock = dl::platform::CurrentClock();
        std::uint64_t deadline = clock.NowMs() + (gaveUp ? 0 : CJournal::kBusyTimeoutMs);
        if (bound != 0) deadline = std::min(deadline, bound);
        const int error = LockUntil(m_fd, deadline);
        if (error == 0) {
            m_held = true;
            gaveUp = false;
        } else if (error == EWOULDBLOCK) {
            gaveUp = true;
            m_busy = true;
        }  // else no locking here: written without
    }
    ~CAppendLock() {
        if (m_held) ::flock(m_fd, LOCK_UN);
    }
    CAppendLock(const CAppendLock&) = delete;
    CAppendLock& operator=(const CAppendLock&) = delete;

    // Another holder kept the lock past the wait: the line is not written.
    bool Busy() const { return m_busy; }

private:
    int m_fd;
    bool m_held = false;
    bool m_busy = false;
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

int LockUntil(int fd, std::uint64_t deadline) {
    constexpr unsigned kRetryMs = 10;
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || clock.NowMs() >= deadline) return error;
        clock.SleepMs(kRetryMs);
    }
}

bool MakeOwnFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::u16string PacketDumpText(const std::vector<std::uint8_t>& packet) {
    // The bytes as characters first, so that the masking works on the field text as it is shown;
    // every reading is of the packet as it came.
    const std::size_t n = packet.size();
    std::u16string shown(packet.begin(), packet.end());
    int app = -1, op = -1;
    const bool ids = FrameIds(packet, app, op);
    // Not read as packed decimal: a well-formed head (STX, "UP", the protocol digit, the ids) and
    // the frame's own ETX and LRC. Their digits are what they are; read as nibbles they would join.
    std::vector<bool> unread(n);
    if (ids && packet[1] == 'U' && packet[2] == 'P' && (packet[3] == '0' || packet[3] == '1'))
        for (std::size_t i = 0; i < 8; ++i) unread[i] = true;
    if (n >= 2 && packet[n - 2] == kEtx) unread[n - 2] = unread[n - 1] = true;
    // The fields: after the second FS (the first when there is one only) up to the ETX. Each value is
    // masked on its own, so that no tag or length joins its digits; fields that do not parse are
    // hidden whole. After the only FS the codec reads a text, which may happen to parse as fields:
    // there the region is masked as a whole too. Every other byte, and a frame without an FS, is
    // masked as text of unknown layout.
    std::size_t fieldsBegin = n, fieldsEnd = n;
    const std::size_t firstFs = shown.find(char16_t{kFs});
    if (firstFs != std::u16string::npos) {
        const std::size_t secondFs = shown.find(char16_t{kFs}, firstFs + 1);
        fieldsBegin = secondFs == std::u16string::npos ? firstFs + 1 : secondFs + 1;
        fieldsEnd = shown.find(char16_t{kEtx}, fieldsBegin);
        if (fieldsEnd == std::u16string::npos) fieldsEnd = n;
        std::u16string masked = shown;
        if (MaskFields(masked, fieldsBegin, fieldsEnd, app, op)) {
            shown = std::move(masked);
        } else {
            for (std::size_t i = fieldsBegin; i < fieldsEnd; ++i) shown[i] = u'*';
        }
        if (secondFs == std::u16string::npos) MaskLoose(shown, packet, fieldsBegin, fieldsEnd, unread);
    }
    MaskLoose(shown, packet, 0, fieldsBegin, unread);
    MaskLoose(shown, packet, fieldsEnd, n, unread);
    // A hidden byte is a '*' whatever it was; a byte that is no text is written as its hex value, so
    // that what it holds can be seen (and was masked as packed decimal above).
    const auto hidden = [&](std::size_t i) { return shown[i] != packet[i]; };
    std::u16string text;
    text.reserve(n + 32);
    char hex[16];
    for (std::size_t i = 0; i < n; ++i) {
        if (hidden(i)) {
            text += u'*';
            continue;
        }
        switch (packet[i]) {
            case kStx: text += u"<STX>"; break;
            case kFs: text += u"<FS>"; break;
            case kEtx:
                text += u"<ETX>";
                if (i + 1 < n) {
                    ++i;
                    if (hidden(i)) {
                        text += u"<LRC 0x**>";
                    } else {
                        std::snprintf(hex, sizeof hex, "<LRC 0x%02X>", packet[i]);
                        text += Ascii(hex);
                    }
                }
                break;
            default:
                if (IsText(packet[i])) {
                    text += shown[i];
                } else {
                    std::snprintf(hex, sizeof hex, "<0x%02X>", packet[i]);
                    text += Ascii(hex);
                }
                break;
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
    m_lockGaveUp = false;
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

CDailyLog::WaitBound::WaitBound(CDailyLog& log, std::uint64_t deadline) : m_log(log), m_previous(0) {
    std::lock_guard lock(log.m_boundsMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto& [thread, bound] : log.m_waitBounds) {
        if (thread != self) continue;
        m_previous = bound;
        bound = std::min(bound, deadline);
        return;
    }
    log.m_waitBounds.emplace_back(self, deadline);
}

CDailyLog::WaitBound::~WaitBound() {
    std::lock_guard lock(m_log.m_boundsMutex);
    const std::thread::id self = std::this_thread::get_id();
    std::erase_if(m_log.m_waitBounds, [&](auto& entry) {
        if (entry.first != self) return false;
        entry.second = m_previous;
        return m_previous == 0;  // the outermost ends
    });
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
    if (!masked) {
        const std::vector<bool> hidden = HiddenAsText(body);
        for (std::size_t i = 0; i < body.size(); ++i)
            if (hidden[i]) body[i] = '*';
    }
    const std::string stamped = LineStamp(stamp);
    const std::string line = stamped + "[" + std::string(std::string_view(code).substr(0, 2)) + "] " + body + "\r\n";

    // The size on disk counts, not what this process wrote: other processes may log to the same file.
    std::uint64_t bound = 0;
    {
        std::lock_guard bounds(m_boundsMutex);
        for (const auto& [thread, deadline] : m_waitBounds)
            if (thread == std::this_thread::get_id()) bound = deadline;
    }
    const CAppendLock fileLock(m_fd, m_lockGaveUp, bound);
    if (fileLock.Busy()) return;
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
