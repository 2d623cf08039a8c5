/*
 * Drives the payment-terminal protocol over a TCP or serial link: each message is a payload of
 * FS-separated fields framed as STX, payload, ETX and an XOR check byte, acknowledged by ACK or
 * NAK. The first field of a payload is a six-digit hex sequence number and the second is the
 * message type. On PayTel, sale and refund payloads are coded, and coded answers decoded, through
 * a library loaded once per process and shared under a mutex. The builders and parsers feed the
 * transaction steps: CheckReady, then StartTransaction, then CheckProgress polled repeatedly.
 * TakeProgress turns each message into the caller's record, using the shared flags
 * m_bTransactionSent, m_bResultReceived and m_bApproved and the deadline in m_Tracker.
 */
#include "eft/paytel/paytel_eft.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/cp1250_literal.h"
#include "dl_abi.h"
#include "eft/frame/eft_texts.h"
#include "platform/clock.h"
#include "platform/dynlib.h"

using namespace dl::literals;

namespace {

// The identification we give of ourselves: in T2 and B1.
const CChrArr kIdentification[] = {"160", "KorvanaGS", "ERP Stelvo", "Stelvo Depot"};
// The shop field of every S1 sale and refund payload.
constexpr const char* kShop = "Stelvo Depot";
// A zero amount field, filled in where we send no amount, including the cash-back fields when
// there is no cash-back.
constexpr const char* kTwelveZeros = "000000000000";
// Amount fields are left-padded with zeros to this width; a longer number is kept whole, not cut.
constexpr int kAmountDigits = 12;

// How the operator's coding library is called.
using CodeFn = int DL_CDECL(const char* in, char* out, int outSize);
using GetKeyFn = int DL_CDECL(const char* keyText, const char* code, char* answer1, char* answer2);

// The coding library of the process: loaded once, never freed; its functions bound once.
struct Coder {
    // Guards every member below; callers copy a function pointer under the lock and call it after
    // releasing the lock.
    std::mutex mutex;
    dl::platform::DynLib library;
    CodeFn* encode = nullptr;
    CodeFn* decode = nullptr;
    GetKeyFn* getKey = nullptr;
    // Set only after all three functions bound, so no pointer is used unless the whole set was
    // found.
    bool bound = false;
};

// A function-local static: built on first use and shared by every CPayTel_EFT in the process.
Coder& TheCoder() {
    static Coder coder;
    return coder;
}

// The library beside the one that holds this code (or the program), then in the install folder,
// then through the system's search for libraries; never from the working folder. An empty handle
// when there is none anywhere; a file that is there but does not load counts as none too.
dl::platform::DynLib OpenCoderLibrary() {
    using dl::platform::DynLib;
    // An address inside this module, so FolderOf can find the folder of the file that holds this
    // code.
    static const int anchor = 0;
    std::error_code ignored;
    for (const std::string& folder : {DynLib::FolderOf(&anchor), std::string(DynLib::InstallFolder())}) {
        // Only absolute folders are tried, so a relative or empty folder never leads to a search
        // of the working folder.
        if (folder.empty() || folder.front() != '/') continue;
        const std::filesystem::path beside = std::filesystem::path(folder) / CPayTel_EFT::kCoderFile;
        // The error_code keeps a filesystem error from throwing; such a folder simply counts as
        // holding no file.
        if (!std::filesystem::exists(beside, ignored)) continue;
        try {
            // A file that is present ends the search: if it fails to load, the result is an empty
            // handle, without trying the next folder or the system search.
            return DynLib::OpenBeside(&anchor, CPayTel_EFT::kCoderFile, DynLib::Unload::Never);
        } catch (const dl::platform::DynLibError&) {
            return DynLib();
        }
    }
    try {
        // Reached only when neither folder holds the file.
        return DynLib::Open(CPayTel_EFT::kCoderFile, DynLib::Unload::Never);
    } catch (const dl::platform::DynLibError&) {
        return DynLib();
    }
}

// A text the coding library wrote: up to its NUL, never beyond the buffer's last byte.
CChrArr Written(const char* buffer, int size) {
    CChrArr text;
    // strnlen stops at size - 1, so the last byte is never taken as text even if the library wrote
    // no NUL; with size 8 and no NUL, at most 7 bytes come back. size must be at least 1.
    const std::size_t length = strnlen(buffer, static_cast<std::size_t>(size - 1));
    for (std::size_t i = 0; i < length; ++i) text += static_cast<unsigned char>(buffer[i]);
    return text;
}

// At most limit bytes of text, NUL-terminated, into buffer (limit + 1 bytes at least); a NUL inside
// the text ends it there, as the library would read it.
void CopyBounded(char* buffer, const CChrArr& text, int limit) {
    // n is the smaller of the length and the limit: 10 bytes of text with limit 4 copy 4 bytes and
    // put the NUL at buffer[4].
    const int n = text.GetLength() < limit ? text.GetLength() : limit;
    if (n > 0) std::memcpy(buffer, text.GetData(), static_cast<std::size_t>(n));
    // The NUL is written even for empty text, so the buffer is always a valid string.
    buffer[n] = '\0';
}

// Marks a pairing for as long as it runs: the primitives keep its frames out of the dumps.
class PairingGuard {
public:
    // The earlier no-dumps value is saved and restored on exit, so a flag that was already set
    // stays set; the pairing flag, by contrast, simply goes back to false.
    PairingGuard(bool& pairing, bool& noDumps) : m_pairing(pairing), m_noDumps(noDumps), m_wasNoDumps(noDumps) {
        m_pairing = true;
        m_noDumps = true;
    }
    // Runs on every way out of Pair, failures and exceptions included.
    ~PairingGuard() {
        m_pairing = false;
        m_noDumps = m_wasNoDumps;
    }
    PairingGuard(const PairingGuard&) = delete;
    PairingGuard& operator=(const PairingGuard&) = delete;

private:
    bool& m_pairing;
    bool& m_noDumps;
    bool m_wasNoDumps;
};

}  // namespace

// ---- links ----

int CPayTel_EFT::OpenTcp(std::uint32_t address, int tcpPort, int variant) {
    // The variant is recorded before the link opens, and the trace log is opened before
    // connecting.
    m_nError = 0;
    m_nVariant = variant;
    OpenTraceLog();
    return OpenTcpLink(address, tcpPort);
}

int CPayTel_EFT::OpenTcpByName(const std::string&, int, int) {
    m_nError = 0;
    return 0;
}

// The baud rate follows the variant. If opening the port or clearing its queues fails, the result
// is 0 and no trace log is opened.
int CPayTel_EFT::OpenSerial(int port, int, int variant) {
    m_nVariant = variant;
    m_nPort = port;
    m_nError = 0;
    const int baud = variant == PAYTEL_VARIANT_ITCARD ? kItcardBaud : kPayTelBaud;
    if (OpenSerialLink(port, baud, 8, 'N', 1) != 1) return 0;
    if (ClearSerialQueues(port) != 1) return 0;
    OpenTraceLog();
    return 1;
}

int CPayTel_EFT::Close() {
    // Serial links close through the COstrelECR base and report 1 whatever happens; TCP links
    // report Disconnect's result, with the log closed first.
    if (!m_bUseTcp) {
        COstrelECR::Close();
        CloseTraceLog();
        return 1;
    }
    CloseTraceLog();
    return Disconnect();
}

// Returns 1 both when the functions are bound and when no library is found at all. It returns 0
// only when a library loaded but a function is missing; that library stays open, so a later call
// retries the binding without loading it again.
int CPayTel_EFT::LoadCoder() {
    Coder& coder = TheCoder();
    std::lock_guard<std::mutex> lock(coder.mutex);
    if (!coder.library.IsOpen()) {
        coder.library = OpenCoderLibrary();
        if (!coder.library.IsOpen()) return 1;  // PayTel then runs plain; ITCARD needs no coder
    }
    if (!coder.bound) {
        try {
            // The functions are bound into locals first, so a failure part-way leaves the shared
            // pointers untouched and bound false.
            CodeFn* encode = nullptr;
            CodeFn* decode = nullptr;
            GetKeyFn* getKey = nullptr;
            coder.library.Bind("TQX_PayTel_GetKey", getKey);
            coder.library.Bind("TQX_PayTel_Encode", encode);
            coder.library.Bind("TQX_PayTel_Decode", decode);
            coder.encode = encode;
            coder.decode = decode;
            coder.getKey = getKey;
            coder.bound = true;
        } catch (const dl::platform::DynLibError&) {
            return 0;
        }
    }
    return 1;
}

bool CPayTel_EFT::CoderBound() {
    Coder& coder = TheCoder();
    std::lock_guard<std::mutex> lock(coder.mutex);
    return coder.bound;
}

// ---- link primitives ----

void CPayTel_EFT::Trace(const CChrArr& data) {
    // While pairing, nothing is traced, so the key exchange never reaches the trace log.
    if (!m_bPairing) TraceBytes(data, 'L');
}

int CPayTel_EFT::WriteBytes(const CChrArr& bytes) {
    Trace(bytes);
    return LinkSend(bytes, kTimeout, 10);
}

CChrArr CPayTel_EFT::ReadBytes(int count) {
    CChrArr read = LinkRead(count, kTimeout);
    Trace(read);
    return read;
}

CChrArr CPayTel_EFT::ReadToEtx(int maxLength) {
    CChrArr read = LinkReadUntil(kEtx, maxLength, kTimeout);
    Trace(read);
    return read;
}

unsigned char CPayTel_EFT::ReadByte() {
    const CChrArr read = ReadBytes(1);
    // An empty read gives 0, so callers always compare exactly one byte.
    return read.IsEmpty() ? 0 : read.GetAt(0);
}

// ---- frames ----

unsigned char CPayTel_EFT::ComputeLrc(const CChrArr& bytes) {
    // A plain XOR of every byte: the bytes 0x31 and 0x32 give 0x03.
    unsigned char lrc = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) lrc ^= bytes.GetAt(i);
    return lrc;
}

// The check byte covers the payload and the ETX but not the STX.
CChrArr CPayTel_EFT::BuildFrame(const CChrArr& payload) {
    CChrArr body = payload;
    body += kEtx;
    CChrArr frame(kStx, 1);
    frame += body;
    frame += ComputeLrc(body);
    return frame;
}

// Keeps an error that a deeper step already recorded and only fills in the generic one; it always
// returns 0, so a caller can simply return Fail().
int CPayTel_EFT::Fail() {
    if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
    return 0;
}

int CPayTel_EFT::SendFrame(const CChrArr& payload) {
    // Cleared first, so a later Fail reports only what went wrong with this frame.
    m_nError = 0;
    // Whatever waits now is no answer to this frame (a message the terminal sent on its own is lost).
    if (ClearTheWay(kTimeout) != 1) return 0;
    const CChrArr frame = BuildFrame(payload);
    if (frame.GetLength() < kMinFrame) return Fail();
    // Up to kSendAttempts writes. A failed write waits one second before the next attempt, except
    // after the last one.
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        if (WriteBytes(frame) != 1) {
            if (attempt < kSendAttempts) Pause(1.0);
            continue;
        }
        // One byte is read after each write; only an ACK counts as delivery.
        const unsigned char answer = ReadByte();
        if (IsAck(answer)) return 1;
        // A NAK gives the terminal a moment; a stray byte or silence (5 s already) does not.
        if (IsNak(answer) && attempt < kSendAttempts) Pause(1.0);
    }
    return Fail();
}

// Reads up to the ETX, at most kMaxFrame bytes, and requires an STX first and an ETX last. It then
// reads the check byte and verifies it over everything after the STX. These failure returns do not
// set m_nError themselves; callers that need an error go through Fail.
int CPayTel_EFT::ReceiveFrame(CChrArr& payload) {
    payload.RemoveAll();
    const CChrArr frame = ReadToEtx(kMaxFrame);
    const int n = frame.GetLength();
    if (n < kMinFrame || frame.GetAt(0) != kStx || frame.GetAt(n - 1) != kEtx) return 0;
    const CChrArr lrc = ReadBytes(1);
    if (lrc.GetLength() != 1) return 0;
    const CChrArr body = frame.Mid(1);
    if (lrc.GetAt(0) != ComputeLrc(body)) {
        // A bad check byte is answered with a NAK, so the terminal may send the frame again.
        SendControl(kNak);
        return 0;
    }
    // Drops the ETX, leaving only the payload.
    CChrArr received = body.Left(body.GetLength() - 1);
    // The ACK goes out before any decoding, so the terminal sees the frame accepted even if
    // decoding then fails.
    if (SendControl(kAck) != 1) return 0;
    // Only PayTel payloads that begin with ESC are coded.
    if (IsPayTel() && !received.IsEmpty() && received.GetAt(0) == kEsc) {
        // Acknowledged as any good frame; without a coder it cannot be read.
        if (!CoderBound()) {
            m_nError = FPRN_GENERIC_ERROR;
            return 0;
        }
        received = DecodePayload(received);
    }
    payload = received;
    return 1;
}

// Copies the encode pointer under the lock and calls it outside, returning an empty result when
// nothing is bound. The input is cut to kCoderBuffer - 1 bytes. The plain payload is traced in
// parentheses before coding, and the result is ESC followed by the coded text.
CChrArr CPayTel_EFT::EncodePayload(const CChrArr& payload) {
    Coder& coder = TheCoder();
    CodeFn* encode = nullptr;
    {
        std::lock_guard<std::mutex> lock(coder.mutex);
        encode = coder.bound ? coder.encode : nullptr;
    }
    if (!encode) return CChrArr();
    char in[kCoderBuffer] = {};
    char out[kCoderBuffer] = {};
    CopyBounded(in, payload, kCoderBuffer - 1);
    Trace("( " + payload + " )");
    encode(in, out, kCoderBuffer);
    const CChrArr coded = Written(out, kCoderBuffer);
    // Nothing coded of something: the library could not code it.
    if (coded.IsEmpty() && in[0] != '\0') return CChrArr();
    CChrArr result(kEsc, 1);
    result += coded;
    return result;
}

CChrArr CPayTel_EFT::DecodePayload(const CChrArr& payload) {
    // A payload without the leading ESC is returned unchanged. Otherwise the ESC is dropped before
    // decoding, and an empty result means no coder was bound.
    if (payload.IsEmpty() || payload.GetAt(0) != kEsc) return payload;
    Coder& coder = TheCoder();
    CodeFn* decode = nullptr;
    {
        std::lock_guard<std::mutex> lock(coder.mutex);
        decode = coder.bound ? coder.decode : nullptr;
    }
    if (!decode) return CChrArr();
    char in[kCoderBuffer] = {};
    char out[kCoderBuffer] = {};
    CopyBounded(in, payload.Mid(1), kCoderBuffer - 1);
    decode(in, out, kCoderBuffer);
    const CChrArr plain = Written(out, kCoderBuffer);
    Trace("( " + plain + " )");
    return plain;
}

// When coding yields nothing, the frame is never sent and a generic error is recorded.
int CPayTel_EFT::SendPayload(const CChrArr& payload, bool coded) {
    if (!coded) return SendFrame(payload);
    const CChrArr encoded = EncodePayload(payload);
    if (encoded.IsEmpty()) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    return SendFrame(encoded);
}

// ---- payloads ----

CChrArr CPayTel_EFT::NextField(CChrArr& text) { return TakeField(text, kFs); }

// Positions count from 1. A position of 0 or less gives an empty field. In "00001A<FS>T2<FS>…",
// field 1 is "00001A" and field 2 is "T2".
CChrArr CPayTel_EFT::FieldAt(const CChrArr& payload, int position) {
    CChrArr rest = payload;
    CChrArr field;
    for (int i = 1; i <= position; ++i) field = NextField(rest);
    return field;
}

// Reads digits from the start up to the first non-digit, with hex taking either letter case, and
// saturates at INT_MAX. "1A3x" in base 16 gives 419; "42 " in base 10 gives 42; an empty field
// gives 0.
int CPayTel_EFT::LeadingNumber(const CChrArr& field, int base) {
    long long value = 0;
    for (int i = 0; i < field.GetLength(); ++i) {
        const unsigned char c = field.GetAt(i);
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) break;
        value = value * base + digit;
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

// A field that does not start with a digit gives -1, so an empty result field is never taken as
// the success code 0.
int CPayTel_EFT::ResultCode(const CChrArr& field) { return StartsWithDigit(field) ? LeadingNumber(field, 10) : -1; }

// Six zero-padded hex digits: counter 26 gives "00001A".
CChrArr CPayTel_EFT::SequenceText(int counter) { return FormatUnsigned(static_cast<unsigned>(counter), 16, 6, '0'); }

// Increments first, then wraps to 0 past kLastSequence, so m_nSequence always holds the number of
// the last message we numbered, which SequenceMatches compares against.
CChrArr CPayTel_EFT::NextSequence() {
    if (++m_nSequence > kLastSequence) m_nSequence = 0;
    return SequenceText(m_nSequence);
}

// An answer matches only if its first field, read as hex, equals the latest number we sent;
// answers to an earlier message therefore fail.
bool CPayTel_EFT::SequenceMatches(const CChrArr& payload) const {
    return LeadingNumber(FieldAt(payload, 1), 16) == m_nSequence;
}

// Every field is followed by an FS, and one more FS closes the payload: {"00001A","T1"} becomes
// "00001A<FS>T1<FS><FS>".
CChrArr CPayTel_EFT::BuildPayload(std::initializer_list<CChrArr> fields) {
    CChrArr payload;
    for (const CChrArr& field : fields) {
        payload += field;
        payload += kFs;
    }
    payload += kFs;
    return payload;
}

// Rejects NaN, infinities and negatives. It rounds to grosz as floor(amount*100 + 0.1), so 12.34,
// whose product may come out as 1233.9999…, still gives 1234, which becomes "000000001234".
bool CPayTel_EFT::AmountField(double amount, CChrArr& field) {
    field.RemoveAll();
    if (!std::isfinite(amount) || amount < 0.0) return false;
    const double grosz = std::floor(amount * 100.0 + 0.1);
    // 2^63: the first whole number a signed 64-bit count cannot hold.
    if (!(grosz < 9223372036854775808.0)) return false;
    field = MakeChrArr(std::to_string(static_cast<long long>(grosz)));
    if (field.GetLength() < kAmountDigits) field = PadLeft(field, kAmountDigits, '0');
    return true;
}

CChrArr CPayTel_EFT::ConvertTerminalText(const CChrArr& text) { return ReplaceByte(0xB1, text, 0xB9); }

// ---- messages ----

void CPayTel_EFT::ClearResultTexts() {
    m_strAuthorisation.clear();
    m_strReference.clear();
    m_strFirstAmount.clear();
    m_strSecondAmount.clear();
}

// Sends T1 under a fresh sequence and reads up to three frames. A T2 with our sequence delivers
// the identifier from field 6 and clears busy. A T1 from the terminal meanwhile is answered, and
// any other frame or a failed read uses up one of the three reads. Result texts survive while a
// transaction has been sent.
int CPayTel_EFT::QueryStatus(int& busy, CChrArr& identifier, bool coded) {
    m_nError = 0;
    busy = 1;
    identifier.RemoveAll();
    if (!m_bTransactionSent) ClearResultTexts();
    const CChrArr payload = BuildPayload({NextSequence(), "T1"});
    if (SendPayload(payload, coded) != 1) return 0;
    for (int read = 0; read < 3; ++read) {
        CChrArr answer;
        if (ReceiveFrame(answer) != 1) continue;
        const CChrArr type = FieldAt(answer, 2);
        if (type == "T2" && SequenceMatches(answer)) {
            identifier = FieldAt(answer, 6);
            busy = 0;
            m_nError = 0;
            return 1;
        }
        if (type == "T1") AnswerStatusQuery(answer);
    }
    return Fail();
}

// Echoes the query's own sequence, then T2 and the four identification fields.
int CPayTel_EFT::AnswerStatusQuery(const CChrArr& payload) {
    if (!(FieldAt(payload, 2) == "T1")) return 0;
    return SendFrame(BuildPayload(
        {FieldAt(payload, 1), "T2", kIdentification[0], kIdentification[1], kIdentification[2], kIdentification[3]}));
}

// Makes up to three passes, pausing one second whenever fewer than two bytes are waiting. Silence
// throughout still returns 1. If something did arrive, it is consumed and must be a T1, or the
// result is 0.
int CPayTel_EFT::AnswerPendingQuery() {
    m_nError = 0;
    for (int pass = 0; pass < 3; ++pass) {
        if (LinkInputCount() > 1) {
            CChrArr type;
            CChrArr payload;
            if (ReceiveMessage(type, payload) != 1 || !(type == "T1")) return 0;
            if (AnswerStatusQuery(payload) != 1) return 0;
            m_nError = 0;
            return 1;
        }
        Pause(1.0);
    }
    m_nError = 0;
    return 1;
}

// A negative amount means a refund, refused on PayTel, and the amount is stored as positive.
// Cash-back is dropped for refunds and for any value not above zero, NaN included. m_dAmount and
// m_dCashBack later supply ParseResult's amount texts.
int CPayTel_EFT::SendTransaction(double amount, double cashBack) {
    m_dAmount = amount;
    m_dCashBack = 0.0;
    if (amount < 0.0) {
        m_dAmount = -amount;
        if (IsPayTel()) {
            // PayTel terminals take no refund from us.
            m_nError = FPRN_GENERIC_ERROR;
            return 0;
        }
        return SendRefund(-amount);
    }
    if (!(cashBack > 0.0)) return SendSale(amount, 0.0);
    m_dCashBack = cashBack;
    return SendSale(amount, cashBack);
}

int CPayTel_EFT::SendSale(double amount, double cashBack) {
    m_nError = 0;
    ClearResultTexts();
    const CChrArr sequence = NextSequence();
    CChrArr amountField;
    CChrArr cashBackField(kTwelveZeros);
    // The cash-back field stays all zeros unless cash-back is positive.
    if (!AmountField(amount, amountField) || (cashBack > 0.0 && !AmountField(cashBack, cashBackField))) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    // Type S1 with marker "S"; the refund below uses "Z". It is coded on PayTel and sent plain on
    // ITCARD.
    const CChrArr payload = BuildPayload(
        {sequence, "S1", "S", kShop, "/", amountField, amountField, kTwelveZeros, "PLN", cashBackField, cashBackField});
    return SendPayload(payload, IsPayTel());
}

int CPayTel_EFT::SendRefund(double amount) {
    m_nError = 0;
    ClearResultTexts();
    const CChrArr sequence = NextSequence();
    CChrArr amountField;
    if (!AmountField(amount, amountField)) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    const CChrArr payload = BuildPayload(
        {sequence, "S1", "Z", kShop, "/", amountField, amountField, kTwelveZeros, "PLN", kTwelveZeros, kTwelveZeros});
    return SendPayload(payload, IsPayTel());
}

// Checks for a user break first, through COstrelEth on TCP and UserBroke on serial. With fewer
// than kMinFrame bytes waiting, it reports LINK_TIMEOUT without reading, and TakeProgress reads
// that as silence.
int CPayTel_EFT::ReceiveMessage(CChrArr& type, CChrArr& payload) {
    m_nError = 0;
    type.RemoveAll();
    payload.RemoveAll();
    if (m_bUseTcp ? COstrelEth::IsBreak() : UserBroke()) {
        m_nError = LINK_USER_BREAK;
        return 0;
    }
    if (LinkInputCount() < kMinFrame) {
        m_nError = LINK_TIMEOUT;
        return 0;
    }
    if (ReceiveFrame(payload) != 1) return 0;
    type = FieldAt(payload, 2);
    // A T1 is accepted under any sequence, and on ITCARD so are I1, K3 and K4; every other type
    // must carry our last sequence.
    const bool anySequence = type == "T1" || (!IsPayTel() && (type == "I1" || type == "K3" || type == "K4"));
    if (anySequence || SequenceMatches(payload)) return 1;
    m_nError = FPRN_GENERIC_ERROR;
    return 0;
}

// A sequence mismatch returns 0 with m_nError left at 0, while a wrong type goes through Fail. The
// authorisation joins fields 5 and 7 with a space, the reference is field 6 and the terminal's
// text is field 11.
int CPayTel_EFT::ParseResult(const CChrArr& payload, int& resultCode, CChrArr& message) {
    m_nError = 0;
    resultCode = 0;
    message.RemoveAll();
    if (!SequenceMatches(payload)) return 0;
    if (!(FieldAt(payload, 2) == "S2")) return Fail();
    resultCode = ResultCode(FieldAt(payload, 3));
    m_strAuthorisation = MakeCString(FieldAt(payload, 5)) + " " + MakeCString(FieldAt(payload, 7));
    m_strReference = MakeCString(FieldAt(payload, 6));
    // The amount texts are filled only on approval, taken from the stored amounts rather than from
    // the message, 14 wide with 2 decimals.
    if (resultCode == 0) {
        m_strFirstAmount = MakeCString(FormatDouble(m_dAmount, 14, 2));
        m_strSecondAmount = MakeCString(FormatDouble(m_dCashBack, 14, 2));
    }
    message = ConvertTerminalText(FieldAt(payload, 11));
    return 1;
}

// The sequence is checked on PayTel only. The state is field 3 in decimal and the text is field 4.
int CPayTel_EFT::ParseProgress(const CChrArr& payload, int& state, CChrArr& message) {
    m_nError = 0;
    state = 0;
    message.RemoveAll();
    if (IsPayTel() && !SequenceMatches(payload)) return 0;
    if (!(FieldAt(payload, 2) == "I1")) return Fail();
    state = LeadingNumber(FieldAt(payload, 3), 10);
    message = ConvertTerminalText(FieldAt(payload, 4));
    return 1;
}

// The wait in seconds is field 3. The text in field 4 is returned as received, without the
// conversion the other parsers apply.
int CPayTel_EFT::ParseHostWait(const CChrArr& payload, int& seconds, CChrArr& message) {
    m_nError = 0;
    seconds = 0;
    message.RemoveAll();
    if (!SequenceMatches(payload)) return 0;
    if (!(FieldAt(payload, 2) == "L1")) return Fail();
    seconds = LeadingNumber(FieldAt(payload, 3), 10);
    message = FieldAt(payload, 4);
    return 1;
}

// first and second always come back as 0; only the text in field 5 is read.
int CPayTel_EFT::ParseInteraction(const CChrArr& payload, int& first, int& second, CChrArr& message) {
    m_nError = 0;
    first = 0;
    second = 0;
    message.RemoveAll();
    if (!(FieldAt(payload, 2) == "K3")) return Fail();
    message = ConvertTerminalText(FieldAt(payload, 5));
    return 1;
}

// first always comes back as 0; the question is field 4 and the two other texts are fields 5 and
// 6.
int CPayTel_EFT::ParseQuestion(const CChrArr& payload, int& first, CChrArr& secondText, CChrArr& thirdText,
                               CChrArr& question) {
    m_nError = 0;
    first = 0;
    secondText.RemoveAll();
    thirdText.RemoveAll();
    question.RemoveAll();
    if (!(FieldAt(payload, 2) == "K4")) return Fail();
    question = ConvertTerminalText(FieldAt(payload, 4));
    secondText = ConvertTerminalText(FieldAt(payload, 5));
    thirdText = ConvertTerminalText(FieldAt(payload, 6));
    return 1;
}

// Answers under the K3's own sequence, with type K0, "0" and an empty field.
int CPayTel_EFT::AnswerInteraction(const CChrArr& payload) {
    m_nError = 0;
    if (!(FieldAt(payload, 2) == "K3")) return 0;
    return SendFrame(BuildPayload({FieldAt(payload, 1), "K0", "0", CChrArr()}));
}

// Like AnswerInteraction, with the answer in the last field.
int CPayTel_EFT::AnswerQuestion(const CChrArr& payload, const CChrArr& answer) {
    m_nError = 0;
    if (!(FieldAt(payload, 2) == "K4")) return 0;
    return SendFrame(BuildPayload({FieldAt(payload, 1), "K0", "0", answer}));
}

// The sequence is used up even when the code is out of range. The code goes as three decimal
// digits, so 0 becomes "000", and the frame is sent plain.
int CPayTel_EFT::RequestReport(int code) {
    m_nError = 0;
    const CChrArr sequence = NextSequence();
    if (code < 0 || code > 999) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    return SendFrame(BuildPayload({sequence, "M1", FormatUnsigned(static_cast<unsigned>(code), 10, 3, '0')}));
}

// Whatever the send returns, the result is 1.
int CPayTel_EFT::SendCancel() {
    m_nError = 0;
    SendFrame(BuildPayload({NextSequence(), "P1"}));
    return 1;
}

// ---- pairing ----

int CPayTel_EFT::Pair() {
    // The steps run in a fixed order: B1 request, B2 keys, key derivation, B3 confirmation, B4
    // result. Any failure clears the received key text and code; on success they are kept.
    const PairingGuard guard(m_bPairing, m_bNoDumps);
    m_nError = 0;
    m_PairingKeyText.RemoveAll();
    m_PairingCode.RemoveAll();
    if (SendPairingRequest() == 1 && ReceivePairingKeys() == 1) {
        DeriveKeys();
        if (SendPairingConfirmation() == 1 && ReceivePairingResult() == 1) return 1;
    }
    m_PairingKeyText.RemoveAll();
    m_PairingCode.RemoveAll();
    return Fail();
}

int CPayTel_EFT::SendPairingRequest() {
    return SendFrame(BuildPayload(
        {NextSequence(), "B1", kIdentification[0], kIdentification[1], kIdentification[2], kIdentification[3]}));
}

// B2 needs our sequence and a result of 0 in field 7; the key text is field 8 and the code is
// field 9.
int CPayTel_EFT::ReceivePairingKeys() {
    CChrArr payload;
    if (ReceiveFrame(payload) != 1) return 0;
    if (!SequenceMatches(payload) || !(FieldAt(payload, 2) == "B2") || ResultCode(FieldAt(payload, 7)) != 0)
        return Fail();
    m_PairingKeyText = FieldAt(payload, 8);
    m_PairingCode = FieldAt(payload, 9);
    m_nError = 0;
    return 1;
}

// The inputs are cut to kKeyTextLimit and kCodeLimit. With no coder bound, both derived keys stay
// empty and B3 carries empty fields. The stack copies of the inputs and answers are zeroed after
// use.
void CPayTel_EFT::DeriveKeys() {
    m_DerivedKey1.RemoveAll();
    m_DerivedKey2.RemoveAll();
    char keyText[kKeyTextLimit + 1] = {};
    char code[kCodeLimit + 1] = {};
    CopyBounded(keyText, m_PairingKeyText, kKeyTextLimit);
    CopyBounded(code, m_PairingCode, kCodeLimit);
    Coder& coder = TheCoder();
    GetKeyFn* getKey = nullptr;
    {
        std::lock_guard<std::mutex> lock(coder.mutex);
        getKey = coder.bound ? coder.getKey : nullptr;
    }
    if (getKey) {
        char answer1[kKeyAnswerBuffer] = {};
        char answer2[kCodeAnswerBuffer] = {};
        getKey(keyText, code, answer1, answer2);
        m_DerivedKey1 = Written(answer1, kKeyAnswerBuffer);
        m_DerivedKey2 = Written(answer2, kCodeAnswerBuffer);
        std::memset(answer1, 0, sizeof answer1);
        std::memset(answer2, 0, sizeof answer2);
    }
    std::memset(keyText, 0, sizeof keyText);
    std::memset(code, 0, sizeof code);
}

int CPayTel_EFT::SendPairingConfirmation() {
    return SendFrame(BuildPayload({NextSequence(), "B3", m_DerivedKey1, m_DerivedKey2}));
}

int CPayTel_EFT::ReceivePairingResult() {
    // Waits up to ten two-second pauses, about 20 s, for more than kMinFrame bytes, then pauses 2
    // s more before reading. B4 must carry our sequence and a result of 0 in field 3.
    for (int look = 0; look < 10; ++look) {
        if (LinkInputCount() > kMinFrame) break;
        Pause(2.0);
    }
    Pause(2.0);
    CChrArr payload;
    if (ReceiveFrame(payload) != 1) return 0;
    if (!SequenceMatches(payload) || !(FieldAt(payload, 2) == "B4") || ResultCode(FieldAt(payload, 3)) != 0)
        return Fail();
    m_nError = 0;
    return 1;
}

// ---- texts ----

std::string CPayTel_EFT::ErrorText(int code) { return EftTerminalErrorText(code); }
std::string CPayTel_EFT::ResultText(int code) { return EftTransactionResultText(code); }
std::string CPayTel_EFT::StateText(int state) { return EftTerminalStateText(state); }

// ---- the steps of the transaction flow ----

namespace {

// Held as windows-1250 bytes, so they compare byte for byte with the converted terminal texts.
constexpr auto& kDeclined = "Transakcja odrzucona (odmowa lub błąd)"_w1250;
constexpr auto& kCompleted = "Transakcja zakończona poprawnie"_w1250;
constexpr auto& kWaitingForCard = "Oczekiwanie na dane karty płatniczej"_w1250;
constexpr auto& kCustomerCopyQuestion = "DRUKOWAĆ KOPIĘ DLA KLIENTA?"_w1250;

// The states an I1 may report; any other code reads as waiting for the card.
constexpr int kProgressStates[] = {20, 30, 40, 50, 60, 70, 80, 90, 100, 101, 102, 110, 120, 130, 180};
bool IsProgressState(int state) {
    return std::find(std::begin(kProgressStates), std::end(kProgressStates), state) != std::end(kProgressStates);
}

std::string Text(const CChrArr& text) { return MakeCString(text); }

}  // namespace

// The variant goes into the tracker even when it is invalid. CheckReady is the only place that
// clears m_bTransactionSent, so it must run before each transaction. It then makes a plain status
// query and answers any pending T1.
int CPayTel_EFT::CheckReady(int variant) {
    m_Tracker.nVariant = variant;
    if (variant != PAYTEL_VARIANT_PAYTEL && variant != PAYTEL_VARIANT_ITCARD) return 0;
    m_bTransactionSent = false;
    m_bApproved = false;
    m_bResultReceived = false;
    int busy = 0;
    CChrArr identifier;
    if (QueryStatus(busy, identifier, false) != 1) return 0;
    m_TerminalIdentifier = identifier;
    return AnswerPendingQuery() == 1 ? 1 : 0;
}

// Answers any pending query first, ignoring the result, then checks the terminal. A generic error
// sets a communication step result; any other error sets 3.
int CPayTel_EFT::StartTransaction(EftTransactionState& record) {
    record.nState = 0;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    record.szMessage[0] = '\0';
    m_Tracker.nLastState = 0;
    m_Tracker.strLastText.clear();
    AnswerPendingQuery();
    int busy = 0;
    CChrArr identifier;
    if (QueryStatus(busy, identifier, false) != 1) {
        record.nStepResult = m_nError == FPRN_GENERIC_ERROR ? EFT_STEP_COMMUNICATION : 3;
        record.nState = EFT_STATE_FAILED;
        record.nErrorNumber = kErrorNumberFailed;
        SetMessage(record, ResultText(m_nError));
        return 0;
    }
    m_TerminalIdentifier = identifier;
    // A transaction already sent since the last CheckReady is refused here.
    if (AnswerPendingQuery() != 1 || m_bTransactionSent) {
        if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    if (SendTransaction(record.dAmount, record.dCashBack) != 1) {
        record.nState = EFT_STATE_FAILED;
        record.nErrorNumber = kErrorNumberFailed;
        SetMessage(record, kDeclined);
        return 0;
    }
    m_bTransactionSent = true;
    // The reference starts as the terminal identifier; an S2 later replaces it with the terminal's
    // reference field.
    m_strReference = Text(identifier);
    MarkStarted(record, m_Tracker, kAnswerWindow);
    return 1;
}

// The PayTel and ITCARD paths take the same steps here; the variants differ inside ReceiveMessage
// and TakeProgress.
int CPayTel_EFT::CheckProgress(EftTransactionState& record) {
    if (!IsPayTel()) return CheckProgressItcard(record);
    record.nState = EFT_STATE_FAILED;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    if (!m_bTransactionSent) return TakeProgress(record, 0, CChrArr(), CChrArr());
    CChrArr type;
    CChrArr payload;
    const int received = ReceiveMessage(type, payload);
    return TakeProgress(record, received, type, payload);
}

int CPayTel_EFT::CheckProgressItcard(EftTransactionState& record) {
    record.nState = EFT_STATE_FAILED;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    if (!m_bTransactionSent) return TakeProgress(record, 0, CChrArr(), CChrArr());
    CChrArr type;
    CChrArr payload;
    const int received = ReceiveMessage(type, payload);
    return TakeProgress(record, received, type, payload);
}

// Turns one poll into the record. failure marks the transaction failed; reported also stores the
// state and the text, cut to kEftMessageSize - 1, in the tracker so that silent polls can repeat
// them.
int CPayTel_EFT::TakeProgress(EftTransactionState& record, int received, const CChrArr& type, const CChrArr& payload) {
    record.nState = EFT_STATE_FAILED;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    auto failure = [&]() {
        record.nStepResult = EFT_STEP_COMMUNICATION;
        record.nState = EFT_STATE_FAILED;
        record.nErrorNumber = kErrorNumberFailed;
        SetMessage(record, kDeclined);
        if (m_nError == 0) m_nError = FPRN_GENERIC_ERROR;
        return 0;
    };
    auto reported = [&](const std::string& text) {
        SetMessage(record, text);
        m_Tracker.nLastState = record.nState;
        m_Tracker.strLastText = text.substr(0, kEftMessageSize - 1);
        return 1;
    };
    if (!m_bTransactionSent) return failure();
    if (received != 1) {
        // A result already received is reported again on every poll that brings nothing, as
        // completed after an approval.
        if (m_bResultReceived) {
            // The result is in; what the poll found (nothing, a break) changes nothing of it. The
            // poll's code stays for a decline.
            if (m_bApproved) {
                record.nStepResult = EFT_STEP_STARTED;
                record.nState = EFT_STATE_COMPLETED;
                record.nErrorNumber = 0;
                return reported(std::string(kCompleted));
            }
            record.nState = EFT_STATE_FAILED;
            record.nErrorNumber = 1;
            return reported(std::string(kDeclined));
        }
        // On silence, the last state and text are repeated until the deadline passes.
        if (m_nError == LINK_TIMEOUT) {
            if (NowSeconds() <= m_Tracker.nDeadline) {
                // Silence within the window: the transaction goes on as it stood.
                record.nStepResult = EFT_STEP_STARTED;
                record.nErrorNumber = 0;
                record.nState = m_Tracker.nLastState;
                SetMessage(record, m_Tracker.strLastText);
                return 1;
            }
            // Past the deadline, the record fails, with m_nError kept as LINK_TIMEOUT.
            record.nErrorNumber = kErrorNumberFailed;
            SetMessage(record, kDeclined);
            return 0;
        }
        if (m_nError == LINK_USER_BREAK) {
            // The cancel goes out although the break is set; the job ends with the break.
            SendCancel();
            // Restored because sending the cancel clears m_nError.
            m_nError = LINK_USER_BREAK;
        }
        return failure();
    }

    record.nStepResult = EFT_STEP_STARTED;
    // Any message received pushes the deadline kAnswerWindow seconds ahead.
    m_Tracker.nDeadline = NowSeconds() + kAnswerWindow;
    if (type == "T1") {
        if (AnswerStatusQuery(payload) != 1) return failure();
        record.nErrorNumber = 0;
        // A status query mid-transaction keeps the last state; a failed last state shows as
        // waiting for the card.
        record.nState = m_Tracker.nLastState == EFT_STATE_FAILED ? kStateWaitingForCard : m_Tracker.nLastState;
        return 1;
    }
    if (type == "I1") {
        record.nState = kStateWaitingForCard;
        record.nErrorNumber = 0;
        std::string text(kWaitingForCard);
        int state = 0;
        CChrArr message;
        if (ParseProgress(payload, state, message) == 1) {
            text = Text(message);
            // The terminal's text is shown even when its state code is unknown.
            if (IsProgressState(state)) record.nState = state;
        }
        return reported(text);
    }
    if (type == "S2") {
        int code = 0;
        CChrArr message;
        if (ParseResult(payload, code, message) != 1) return failure();
        m_bResultReceived = true;
        std::string text;
        // Code 0 approves and code 1 declines. Any other code, including -1 for a field without a
        // leading digit, fails with kErrorNumberFailed.
        if (code == 0) {
            record.nState = EFT_STATE_APPROVED;
            record.nErrorNumber = 0;
            // The record says approved, but the text is the completed-state text; later silent
            // polls then report EFT_STATE_COMPLETED.
            text = StateText(EFT_STATE_COMPLETED);
            m_bApproved = true;
        } else {
            if (code == 1) {
                record.nState = EFT_STATE_DECLINED;
                record.nErrorNumber = 0;
            } else {
                record.nErrorNumber = kErrorNumberFailed;
            }
            text = message.IsEmpty() ? std::string(kDeclined) : Text(message);
        }
        return reported(text);
    }
    if (type == "L1") {
        int seconds = 0;
        CChrArr message;
        if (ParseHostWait(payload, seconds, message) != 1) return failure();
        record.nErrorNumber = 0;
        record.nState = kStateHost;
        const int result = reported(message.IsEmpty() ? StateText(kStateHost) : Text(message));
        // Replaces the deadline set above with the longer of the terminal's wait and
        // kAnswerWindow: were the window 60 s, a wait of 90 s would give 90.
        m_Tracker.nDeadline = NowSeconds() + std::max<long long>(seconds, kAnswerWindow);
        return result;
    }
    // K3 and K4 are handled on ITCARD only; on PayTel they fall through to the unknown-type
    // failure.
    if (!IsPayTel() && type == "K3") {
        record.nState = kStateWaitingForCard;
        record.nErrorNumber = 0;
        std::string text(kWaitingForCard);
        int first = 0;
        int second = 0;
        CChrArr message;
        if (ParseInteraction(payload, first, second, message) == 1) {
            text = Text(message);
            AnswerInteraction(payload);
        }
        return reported(text);
    }
    if (!IsPayTel() && type == "K4") {
        record.nState = kStateWaitingForCard;
        record.nErrorNumber = 0;
        std::string text(kWaitingForCard);
        int first = 0;
        CChrArr secondText;
        CChrArr thirdText;
        CChrArr question;
        if (ParseQuestion(payload, first, secondText, thirdText, question) == 1) {
            text = Text(question);
            // The customer's copy is never printed here; any other question is answered yes.
            AnswerQuestion(payload, text == std::string_view(kCustomerCopyQuestion) ? "2" : "1");
        }
        return reported(text);
    }
    // Any other message type ends the transaction with a generic error.
    m_nError = FPRN_GENERIC_ERROR;
    return failure();
}

// ---- the service's operations ----

int CPayTel_EFT::CheckTerminal() {
    int busy = 0;
    CChrArr identifier;
    if (QueryStatus(busy, identifier, false) != 1) return Fail();
    m_TerminalIdentifier = identifier;
    return 1;
}

// On failure, the model text ends in "?" and the number is 0; on success, the model carries the
// terminal identifier and the number is 1.
int CPayTel_EFT::QueryIdentity(std::string& model, int& number) {
    model = IsPayTel() ? "PayTel ?" : "ITCARD ?";
    number = 0;
    if (CheckTerminal() != 1) return 0;
    model = (IsPayTel() ? "PayTel TID: " : "ITCARD TID: ") + Text(m_TerminalIdentifier);
    number = 1;
    return 1;
}

// Both strings are ignored; the check is one status query.
int CPayTel_EFT::TerminalCheck(const std::string&, const std::string&) { return CheckTerminal(); }
