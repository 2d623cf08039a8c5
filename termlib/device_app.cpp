// The device-services application (6) of the session: the terminal's display, printer, card readers
// and bar-code scanner outside a payment. Every operation but the bar-code session is one exchange
// whose answer is checked whole before the caller's status and buffers are written, so that a failed
// exchange leaves them as they were. Nothing of it is journaled.
#include "termlib/device_app.h"

#include <algorithm>
#include <cstring>

#include "termlib/app_requests.h"
#include "termlib/junomat_session.h"
#include "termlib/voucher_app.h"

namespace junomat {

namespace {

// Builds the device-service requests (application 6) from the caller's arguments, sends each one
// through m_endpoint's Transact, and maps the terminal's response code to a JUNOMAT status with
// DsStatus or DsPrintStatus. Display and printer text is first rewritten by DsDisplayText or
// DsPrintText. DsPrintChunks then splits printer text into as many Transact calls as the link's
// limit needs, and the loop stops at the first chunk that is not authorised. The bar-code session
// works differently: it registers a callback in m_registry under m_barCodeMutex and sends one
// request without waiting, and DecodeDevice then reports each code and registers the callback
// again while m_barCodeSession stays true. Every public method returns kResultNotInitialised when
// there is no endpoint, and logs any CException before returning its code.
constexpr int kDeviceApp = 6;
constexpr int kOpenCloseOperation = 1;
constexpr int kWaitOperation = 2;
// Shared by the chip reader, the magnetic-stripe reader and the bar-code scanner; requests and
// answers name the device in field 0xDF64, and the card answers are checked against it.
constexpr int kCardOperation = 3;
constexpr int kDisplayOperation = 4;
constexpr int kPrintOperation = 5;

constexpr int kMagStripeReader = 1;
constexpr int kChipCardReader = 2;
constexpr int kBarCodeScanner = 4;

// Flags sent in the card operation's 0xDF70 field and in each print chunk's 0xDF71 field;
// DsPrintChunks combines them per chunk.
constexpr int kBitStart = 0x01;
constexpr int kBitExchange = 0x02;
constexpr int kBitFinish = 0x04;

// Counts characters of the converted display text, so the two-character Polish codes and every
// line prefix count against it.
constexpr std::size_t kMaxDisplayText = 256;
// Bounds both the caller's request length and the length of the answer that memcpy later writes
// into buffer->data.
constexpr std::int32_t kMaxChipData = 128;

constexpr const char16_t* kNoStatusPointer = u"Nie przekazano wskaźnika do statusu operacji";
constexpr const char16_t* kBadStatus = u"Nieprawidłowy status operacji";
constexpr const char16_t* kOtherDevice = u"Terminal zwrócił dane dla innego urządzenia";

// Faults in the content of an answer, as opposed to the caller's arguments, carry
// kResultInvalidData.
CException BadAnswer(const char16_t* text) { return CException(text, kResultInvalidData); }

// Accepts 1 to 999 inclusive, so zero is refused here, even though open/close, display and print
// pass 0 to Transact themselves.
void CheckTimeout(std::int32_t seconds) {
    if (seconds < 1 || seconds > 999) throw BadArgument(u"Nieprawidłowa wartość timeout'u");
}

// Every request in this file starts here, so appId is always kDeviceApp; the caller adds the
// fields.
TerminalMessage Request(int operation) {
    TerminalMessage request;
    request.appId = kDeviceApp;
    request.operationId = operation;
    return request;
}

// The two-character code of a Polish letter, nullptr for any other character.
const char16_t* PolishCode(char16_t c) {
    // Ź and ź map to X and x because Z and z are already taken by Ż and ż.
    switch (c) {
        case u'Ą': return u"\\A";
        case u'ą': return u"\\a";
        case u'Ć': return u"\\C";
        case u'ć': return u"\\c";
        case u'Ę': return u"\\E";
        case u'ę': return u"\\e";
        case u'Ł': return u"\\L";
        case u'ł': return u"\\l";
        case u'Ń': return u"\\N";
        case u'ń': return u"\\n";
        case u'Ó': return u"\\O";
        case u'ó': return u"\\o";
        case u'Ś': return u"\\S";
        case u'ś': return u"\\s";
        case u'Ź': return u"\\X";
        case u'ź': return u"\\x";
        case u'Ż': return u"\\Z";
        case u'ż': return u"\\z";
        default: return nullptr;
    }
}

}  // namespace

// Splits the text at each '\n', so a text with no '\n' is one line and a trailing '\n' adds a
// final empty line; for example "ab\n" gives "~<ab|".
std::u16string DsDisplayText(std::u16string_view text) {
    enum class Align { kLeft, kCentre, kRight };
    Align align = Align::kLeft;
    bool emphasis = false;
    std::u16string out;
    std::size_t begin = 0;
    // '|' goes before every line but the first, empty lines included, so the number of lines is
    // preserved.
    for (bool firstLine = true;; firstLine = false) {
        const std::size_t end = std::min(text.find(u'\n', begin), text.size());
        const std::u16string_view line = text.substr(begin, end - begin);
        if (!firstLine) out += u'|';
        // The line's control characters set the state its own prefix already shows.
        for (const char16_t c : line) {
            // For "\x0Bhi" the VT sets centre before the prefix is written, giving "~.hi"; centre
            // then stays in force for the following lines until FF or CR changes it.
            switch (c) {
                case 0x08: emphasis = true; break;
                case 0x09: emphasis = false; break;
                case 0x0B: align = Align::kCentre; break;
                case 0x0C: align = Align::kLeft; break;
                case 0x0D: align = Align::kRight; break;
                default: break;
            }
        }
        // An empty line gets no prefix but can still have changed nothing; the state it carries
        // goes on to the next line.
        if (!line.empty()) {
            if (emphasis) out += u'*';
            out += align == Align::kLeft ? u"~<" : align == Align::kCentre ? u"~." : u"~>";
        }
        for (const char16_t c : line) {
            // Keeps 0x20-0x7B, 0x7D and 0x7E, so '|' (0x7C) appears only as the separator; control
            // characters, already applied above, are dropped here.
            if ((c >= 0x20 && c <= 0x7B) || c == 0x7D || c == 0x7E) out += c;
            else if (const char16_t* code = PolishCode(c)) out += code;
        }
        if (end == text.size()) break;
        begin = end + 1;
    }
    return out;
}

// Turns a literal backslash followed by 'n' into "\#0A" and a lone backslash into '/', so "a\b"
// gives "a/b"; the only backslashes left in the output start a code.
std::u16string DsPrintText(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\\') {
            if (i + 1 < text.size() && text[i + 1] == u'n') {
                out += u"\\#0A";
                ++i;
            } else {
                out += u'/';
            }
        } else if (const char16_t* code = PolishCode(c)) {
            out += code;
        } else if (c >= 0x20 && c <= 0x7E) {
            out += c;
        }
    }
    return out;
}

// Cuts the text into chunks of at most limit characters, and shortens a chunk that would split a
// backslash code.
std::vector<PrintChunk> DsPrintChunks(const std::u16string& text, std::size_t limit) {
    std::vector<PrintChunk> chunks;
    if (text.empty()) {
        chunks.push_back({std::u16string(), kBitFinish});
        return chunks;
    }
    constexpr std::size_t kLongestCode = 3;  // a backslash this close to the end may start a code cut in two
    std::size_t at = 0;
    for (bool first = true;; first = false) {
        const int firstBit = first ? kBitStart : 0;
        // Only the last chunk carries kBitFinish and only the first carries kBitStart, so a text
        // that fits in one chunk gets all three bits (0x07).
        if (text.size() - at <= limit) {
            chunks.push_back({text.substr(at), kBitExchange | firstBit | kBitFinish});
            return chunks;
        }
        std::size_t length = limit;
        // rfind searches at or before the last position of this chunk's window, and slash >= at
        // keeps the match inside the current chunk.
        const std::size_t slash = text.rfind(u'\\', at + limit - 1);
        // With limit 10 and a backslash at 8, 8+3 >= 10 gives a chunk of 8 that ends before the
        // code; a backslash at 6 lets a four-character code such as "\#0A" fit in 6-9. Requiring
        // slash > at means a backslash at the chunk's own start does not give length 0.
        if (slash != std::u16string::npos && slash >= at && slash + kLongestCode >= at + limit && slash > at)
            length = slash - at;
        chunks.push_back({text.substr(at, length), kBitExchange | firstBit});
        at += length;
    }
}

// Codes 4 and 5 are card faults and 11 is an abort; any code not listed, such as 12, is
// unrecognised.
int DsStatus(const std::u16string& code, const char16_t* badZero) {
    switch (ResponseCode(code, badZero)) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_TIMEOUT;
        case 2:
        case 3:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 99: return JUNOMAT_STATUS_GENERAL_ERROR;
        case 4:
        case 5: return JUNOMAT_STATUS_CARD_ERROR;
        case 11: return JUNOMAT_STATUS_ABORTED;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

// The printer's codes differ from the device codes: 20 is out of paper, and codes such as 4 or 11,
// which DsStatus recognises, are unrecognised here.
int DsPrintStatus(const std::u16string& code) {
    switch (ResponseCode(code, kBadStatus)) {
        case 0: return JUNOMAT_STATUS_AUTHORISED;
        case 1: return JUNOMAT_STATUS_TIMEOUT;
        case 2:
        case 21:
        case 99: return JUNOMAT_STATUS_GENERAL_ERROR;
        case 20: return JUNOMAT_STATUS_NO_PAPER;
        default: return JUNOMAT_STATUS_UNRECOGNISED;
    }
}

// Sends 1 to open and 2 to close in field 0xDF60, with timeout 0.
int CJunomat::DsAppOpenClose(bool open) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        TerminalMessage request = Request(kOpenCloseOperation);
        request.fields.AddInt(0xDF60, open ? 1 : 2);
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(0, request, kOpenCloseOperation);
        // The mode's switch has no status to report a refusal in: anything but "00" fails.
        if (answer->text != u"00")
            throw CException(u"Błąd operacji otwarcia/zamknięcia aplikacji", kResultInternalError);
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [DsAppOpenClose]: " + e.FullText());
        return e.Code();
    }
}

// *status is written only after a complete exchange. Any exception, whether from a bad argument,
// the transport or ResponseCode, leaves *status untouched and returns that exception's code.
int CJunomat::DsAppWaitForDevice(std::int32_t device, std::int32_t* status, std::int32_t timeoutSeconds) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        if (!status) throw BadArgument(kNoStatusPointer);
        CheckTimeout(timeoutSeconds);
        // Any device the terminal knows goes as it is; packed decimal has no negative numbers.
        if (device < 0) throw BadArgument(u"Nieprawidłowy identyfikator urządzenia");
        TerminalMessage request = Request(kWaitOperation);
        request.fields.AddInt(0xDF61, device);
        request.fields.AddInt(0xDF62, timeoutSeconds);
        // The same number of seconds goes both in field 0xDF62 and as Transact's own timeout.
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(timeoutSeconds, request, kWaitOperation);
        *status = DsStatus(answer->text, kBadStatus);
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [DsAppWaitForDevice]: " + e.FullText());
        return e.Code();
    }
}

// A null buffer sends no data and sets no exchange bit, and finish sets kBitFinish; this method
// never sets kBitStart.
int CJunomat::DsAppProcCardExecute(std::int32_t finish, ChipCardBuffer* buffer, std::int32_t* status,
                                   std::int32_t timeoutSeconds) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        if (!status) throw BadArgument(kNoStatusPointer);
        // A negative length would be the size of a copy.
        if (buffer && (buffer->length < 0 || buffer->length > kMaxChipData))
            throw BadArgument(u"Nieprawidłowa długość bufora operacji karty procesorowej");
        CheckTimeout(timeoutSeconds);
        TerminalMessage request = Request(kCardOperation);
        request.fields.AddInt(0xDF62, timeoutSeconds);
        request.fields.AddInt(0xDF70, (finish ? kBitFinish : 0) | (buffer ? kBitExchange : 0));
        request.fields.AddInt(0xDF64, kChipCardReader);
        if (buffer) request.fields.AddBinary(0xDF65, buffer->data, static_cast<std::size_t>(buffer->length));
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(timeoutSeconds, request, kCardOperation);

        // The answer is validated into locals first, and *status and the buffer are written only
        // after the device and length checks pass, so a throw leaves both as they were.
        const int result = DsStatus(answer->text, kBadStatus);
        std::vector<std::uint8_t> response;
        std::uint16_t statusWord = 0;
        if (result == JUNOMAT_STATUS_AUTHORISED) {
            if (answer->fields.GetInt(0xDF64) != kChipCardReader) throw BadAnswer(kOtherDevice);
            if (buffer) {
                // A missing 0xDF67 leaves response empty, which later sets buffer->length to 0.
                if (const TlvItem* data = answer->fields.Find(0xDF67, 1, false)) response = data->value;
                if (response.size() > static_cast<std::size_t>(kMaxChipData))
                    throw BadAnswer(u"Nieprawidłowa długość zwróconego bufora karty procesorowej");
                const TlvItem* word = answer->fields.Find(0xDF68, 1, false);
                // The status word is read big-endian from exactly two bytes, so 0x12 0x34 gives
                // 0x1234; a field of any other size, or no field, leaves it 0.
                if (word && word->value.size() == 2)
                    statusWord = static_cast<std::uint16_t>(word->value[0] << 8 | word->value[1]);
            }
        }
        *status = result;
        // When the status is not authorised, the buffer keeps the request's own data and length.
        if (result == JUNOMAT_STATUS_AUTHORISED && buffer) {
            buffer->length = static_cast<std::int32_t>(response.size());
            if (!response.empty()) std::memcpy(buffer->data, response.data(), response.size());
            buffer->statusWord = statusWord;
        }
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [DsAppProcCardExecute]: " + e.FullText());
        return e.Code();
    }
}

int CJunomat::DsAppReadMagStripe(MagStripeData* data, std::int32_t* status, std::int32_t timeoutSeconds) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        if (!status) throw BadArgument(kNoStatusPointer);
        if (!data) throw BadArgument(u"Nie przekazano wskaźnika do bufora danych karty magnetycznej");
        // selection is a mask of tracks 1 to 3 (bits 0x1, 0x2, 0x4), so 1 to 7 means at least one
        // track is chosen.
        const std::int32_t selection = data->trackSelection;
        if (selection < 1 || selection > 7)
            throw BadArgument(u"Ustawiono nieprawidłowe flagi wybierające ścieżki do odczytu");
        CheckTimeout(timeoutSeconds);
        TerminalMessage request = Request(kCardOperation);
        request.fields.AddInt(0xDF62, timeoutSeconds);
        request.fields.AddInt(0xDF70, kBitStart | kBitFinish);
        request.fields.AddInt(0xDF64, kMagStripeReader);
        request.fields.AddInt(0xDF66, selection);
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(timeoutSeconds, request, kCardOperation);

        const int result = DsStatus(answer->text, kBadStatus);
        // Works on a copy so that a track that is too long throws with *data unchanged; the copy
        // keeps trackSelection.
        MagStripeData tracks = *data;
        if (result == JUNOMAT_STATUS_AUTHORISED) {
            if (answer->fields.GetInt(0xDF64) != kMagStripeReader) throw BadAnswer(kOtherDevice);
            // All three tracks are cleared, so tracks that were not selected come back empty.
            std::memset(tracks.track1, 0, sizeof tracks.track1);
            std::memset(tracks.track2, 0, sizeof tracks.track2);
            std::memset(tracks.track3, 0, sizeof tracks.track3);
            struct Track {
                int bit;
                std::uint16_t tag;
                JunomatWChar* field;
                std::size_t capacity;
                const char16_t* tooLong;
            };
            const Track rules[] = {
                {0x1, 0xDF6A, tracks.track1, std::size(tracks.track1),
                 u"Zbyt długi bufor ścieżki pierwszej przy odczycie karty magnetycznej"},
                {0x2, 0xDF6B, tracks.track2, std::size(tracks.track2),
                 u"Zbyt długi bufor ścieżki drugiej przy odczycie karty magnetycznej"},
                {0x4, 0xDF6C, tracks.track3, std::size(tracks.track3),
                 u"Zbyt długi bufor ścieżki trzeciej przy odczycie karty magnetycznej"},
            };
            for (const Track& t : rules) {
                if (!(selection & t.bit)) continue;
                const std::u16string text = answer->fields.GetString(t.tag, 1, false);
                // Using '>=' leaves room for the terminator that memset put there, so a track of
                // capacity N holds at most N-1 characters.
                if (text.size() >= t.capacity) throw BadAnswer(t.tooLong);
                std::copy(text.begin(), text.end(), t.field);
            }
        }
        *status = result;
        if (result == JUNOMAT_STATUS_AUTHORISED) *data = tracks;
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", e.FullText());
        return e.Code();
    }
}

// The display has no status: as with open/close, only an answer of exactly "00" succeeds, and any
// other answer gives kResultInternalError.
int CJunomat::DsAppShowMessage(const char16_t* text) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        if (!text || !*text) throw BadArgument(u"Brak tekstu do wyświetlenia");
        const std::u16string shown = DsDisplayText(text);
        if (shown.size() > kMaxDisplayText) throw BadArgument(u"Tekst do wyświetlenia jest zbyt długi");
        TerminalMessage request = Request(kDisplayOperation);
        request.fields.AddString(0xDF69, shown);
        const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(0, request, kDisplayOperation);
        if (answer->text != u"00") throw CException(u"Błąd operacji wyświetlenia tekstu", kResultInternalError);
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [DsAppShowMessage]: " + e.FullText());
        return e.Code();
    }
}

// A null text gives DsPrintChunks an empty string and so one finish-only chunk; a non-null text
// that converts to nothing is refused instead.
int CJunomat::DsAppPrintMessage(const char16_t* text, std::int32_t* status) {
    if (!m_endpoint) return kResultNotInitialised;
    try {
        if (!status) throw BadArgument(kNoStatusPointer);
        std::u16string printed;
        if (text) {
            printed = DsPrintText(text);
            if (printed.empty()) throw BadArgument(u"Brak tekstu do wydrukowania");
        }
        const std::vector<PrintChunk> chunks =
            DsPrintChunks(printed, static_cast<std::size_t>(m_endpoint->GetInterfaceType()));
        int result = JUNOMAT_STATUS_AUTHORISED;
        for (const PrintChunk& chunk : chunks) {
            TerminalMessage request = Request(kPrintOperation);
            request.text = chunk.text;
            request.fields.AddInt(0xDF71, chunk.bits);
            const std::unique_ptr<TerminalMessage> answer = m_endpoint->Transact(0, request, kPrintOperation);
            // Chunks are sent in order, and the first status that is not authorised stops the
            // rest. A transport throw midway leaves *status unchanged even though earlier chunks
            // were already printed.
            result = DsPrintStatus(answer->text);
            if (result != JUNOMAT_STATUS_AUTHORISED) break;
        }
        *status = result;
        return kResultOk;
    } catch (const CException& e) {
        m_log.WriteQuietly("E3", u"Błąd [DsAppPrintMessage]: " + e.FullText());
        return e.Code();
    }
}

// A start registers the callback under (6, card operation) and sends a start request with timeout
// 0 through SendRequest, which does not wait for an answer; a stop takes the registration and
// sends a finish.
int CJunomat::DsAppBarCodeSession(JunomatResultFn callback, bool start) {
    if (!m_endpoint) return kResultNotInitialised;
    // The callback may be null on a stop, since stopping only takes the registration away.
    if (start && !callback) return kResultInvalidArgument;
    try {
        {
            // Under the lock that the delivery of a code renews the registration under, so that a
            // stop is never undone by a code that was being delivered.
            std::lock_guard lock(m_barCodeMutex);
            if (start) m_registry.Register(reinterpret_cast<AnyCallback>(callback), false, kDeviceApp, kCardOperation);
            else m_registry.Take(kDeviceApp, kCardOperation);
            m_barCodeSession = start;
        }
        TerminalMessage request = Request(kCardOperation);
        request.fields.AddInt(0xDF64, kBarCodeScanner);
        request.fields.AddInt(0xDF62, 0);
        request.fields.AddInt(0xDF70, start ? kBitStart : kBitFinish);
        m_endpoint->SendRequest(request);
        return kResultOk;
    } catch (const CException& e) {
        // Only a failed start is rolled back; a failed stop leaves the registration taken and the
        // session flag false.
        if (start) {
            std::lock_guard lock(m_barCodeMutex);
            m_registry.Remove(kDeviceApp, kCardOperation);
            m_barCodeSession = false;
        }
        m_log.WriteQuietly("E3", u"Błąd [DsAppBarCodeSession]: " + e.FullText());
        return e.Code();
    }
}

void CJunomat::DecodeDevice(TerminalMessage& message, AnyCallback callback) {
    // Only card-operation messages are handled; any other message returns without calling the
    // callback.
    if (message.operationId != kCardOperation) return;
    const int result = DsStatus(message.text, u"Nieprawidłowy status odczytu barcodu");
    std::u16string code;
    if (result == JUNOMAT_STATUS_AUTHORISED) {
        code = message.fields.GetString(0xDF28);
        // The next code reaches the callback too; a non-zero status ends the session.
        std::lock_guard lock(m_barCodeMutex);
        if (m_barCodeSession) m_registry.Register(callback, false, kDeviceApp, kCardOperation);
    } else {
        std::lock_guard lock(m_barCodeMutex);
        m_barCodeSession = false;
    }
    // An empty code, which includes every non-authorised result, reaches the callback as nullptr.
    Deliver([&] { reinterpret_cast<JunomatResultFn>(callback)(result, code.empty() ? nullptr : code.c_str()); });
}

}  // namespace junomat
