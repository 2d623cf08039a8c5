/*
 * Builds, sends and decodes the serial frames of a fiscal printer protocol. Each command goes out
 * as kEsc, 'C', the command byte, its data and an additive checksum, and the printer answers with
 * a two-byte acknowledgement (the command echoed, then a status) that carries the same kind of
 * checksum. Numbers travel as packed BCD, amounts as ten digits in five bytes, and texts are
 * converted and padded with blanks to fixed widths. Each operation clears m_nError and builds its
 * data with a helper that refuses out-of-range input before anything is sent. It then goes through
 * Send and Command, which retry on link or framing faults; queries use Ask to read a second reply
 * frame and decode fixed byte positions.
 */
#include "printers/tpline/tp_line.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/polish_letters.h"
#include "core/traffic_dump.h"

namespace {

constexpr int kLinkSeconds = 5;  // every drain, write and read
// Seconds Command waits between tries of one frame.
constexpr double kRetryPause = 0.2;
constexpr int kMaxTries = 10;
constexpr int kLongestPackedName = 99;  // the length must fit the one BCD byte in front of the name

// Command bytes.
constexpr unsigned char kOpenReceipt = '0';
constexpr unsigned char kSell = '1';
constexpr unsigned char kSubtotal = '5';
constexpr unsigned char kClose = '6';
constexpr unsigned char kVoid = '7';
constexpr unsigned char kCancel = '8';
constexpr unsigned char kSellWithoutQuantity = '9';
constexpr unsigned char kPayCash = 0x06;
constexpr unsigned char kPayForm4 = 0x07;
constexpr unsigned char kPayForm3 = 0x08;
constexpr unsigned char kAbandon = 0x13;
constexpr unsigned char kDrawer = 0x83;
constexpr unsigned char kSetDate = 0x10;
constexpr unsigned char kSetTime = 0x11;
constexpr unsigned char kSetSwitch = 0x14;
constexpr unsigned char kSetValue4 = 0x16;
constexpr unsigned char kSetValue2 = 0x17;
constexpr unsigned char kNames = 't';
constexpr unsigned char kClock = 'S';

// Appends byte by byte, so zero bytes stay in the data.
CChrArr Bytes(std::initializer_list<unsigned char> bytes) {
    CChrArr out;
    for (unsigned char b : bytes) out += b;
    return out;
}

// A nibble above 9 becomes '?', and DecimalValue stops there, so a byte that is not BCD never
// reads as part of a number.
char Digit(int nibble) { return nibble < 10 ? static_cast<char>('0' + nibble) : '?'; }

bool AllDigits(const CChrArr& text) {
    if (text.IsEmpty()) return false;
    for (int i = 0; i < text.GetLength(); ++i)
        if (text.GetAt(i) < '0' || text.GetAt(i) > '9') return false;
    return true;
}

// n as `width` zero-padded digits (n must fit).
CChrArr Digits(unsigned n, int width) { return FormatUnsigned(n, 10, width, '0'); }

// The two-digit pair at `at` of a text as one BCD byte; false unless both are digits.
bool PackPair(const CChrArr& text, int at, CChrArr& out) {
    // Mid comes back shorter at the end of the text, and the length check refuses that case.
    const CChrArr pair = text.Mid(at, 2);
    if (pair.GetLength() != 2 || !AllDigits(pair)) return false;
    out += CTpLine::PackBcd(pair);
    return true;
}

// One answer byte as its two BCD digits.
CChrArr Pair(const CChrArr& answer, int at) { return CTpLine::BcdDigits(answer.Mid(at, 1)); }

}  // namespace

// ---- codec ----

int CTpLine::Checksum(const CChrArr& bytes) {
    // Each byte is added with its index and only the low 8 bits are kept: {0x10, 0x20} gives 0x10
    // + 0 + 0x20 + 1 = 0x31.
    unsigned sum = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) sum += bytes.GetAt(i) + static_cast<unsigned>(i);
    return static_cast<int>(sum & 0xFF);
}

CChrArr CTpLine::BuildFrame(unsigned char command, const CChrArr& data) {
    CChrArr frame;
    // The checksum covers the leading kEsc and 'C' as well; ReadReply checks replies the same way
    // over every byte before the check byte.
    frame += kEsc;
    frame += static_cast<unsigned char>('C');
    frame += command;
    frame += data;
    frame += static_cast<unsigned char>(Checksum(frame));
    return frame;
}

// Two digits per byte, high nibble first, and an odd last digit goes alone in the low nibble:
// "1234" gives 0x12 0x34, and "123" gives 0x12 0x03. Empty or non-digit input gives no bytes.
CChrArr CTpLine::PackBcd(const CChrArr& digits) {
    if (digits.IsEmpty()) return {};
    if (!AllDigits(digits)) return {};
    CChrArr out;
    int i = 0;
    for (; i + 1 < digits.GetLength(); i += 2)
        out += static_cast<unsigned char>(((digits.GetAt(i) - '0') << 4) | (digits.GetAt(i + 1) - '0'));
    if (i < digits.GetLength()) out += static_cast<unsigned char>(digits.GetAt(i) - '0');
    return out;
}

// The digits of n with no padding, packed: 5 gives 0x05 and 99 gives 0x99, but 100 gives two
// bytes, 0x10 0x00.
CChrArr CTpLine::PackNumber(int n) {
    if (n < 0) return {};
    return PackBcd(FormatUnsigned(static_cast<unsigned>(n), 10, 0, '0'));
}

// High nibble first: 0x12 reads "12", and 0xF0 reads "?0".
CChrArr CTpLine::BcdDigits(const CChrArr& bytes) {
    CChrArr out;
    for (int i = 0; i < bytes.GetLength(); ++i) {
        out += static_cast<unsigned char>(Digit(bytes.GetAt(i) >> 4));
        out += static_cast<unsigned char>(Digit(bytes.GetAt(i) & 0x0F));
    }
    return out;
}

// The bytes come least significant first, so {0x34, 0x12} reads "1234".
CChrArr CTpLine::UnpackBcd(const CChrArr& bytes) {
    CChrArr reversed = bytes;
    reversed.MakeReverse();
    return BcdDigits(reversed);
}

// Reads leading digits only and stops at the first other byte, so "12?4" gives 12. Empty input
// gives 0, and the result is clamped at 2147483647.
int CTpLine::DecimalValue(const CChrArr& digits) {
    long long value = 0;
    for (int i = 0; i < digits.GetLength() && digits.GetAt(i) >= '0' && digits.GetAt(i) <= '9'; ++i) {
        value = value * 10 + (digits.GetAt(i) - '0');
        if (value > 2147483647LL) return 2147483647;
    }
    return static_cast<int>(value);
}

bool CTpLine::PackAmount(double value, double scale, CChrArr& out) {
    const double scaled = value * scale + 0.1;
    // Checked before the conversion (NaN fails it too): a field must never be wrapped or emptied.
    if (!(scaled >= 0.0 && scaled < 4294967296.0)) return false;
    // Always five bytes. 12.34 at scale 100 gives 1234.1, then 1234, then "0000001234", then 00 00
    // 00 12 34; the added 0.1 lifts a binary 1233.9999 back to 1234.
    out += PackBcd(Digits(static_cast<unsigned>(scaled), 10));
    return true;
}

CChrArr CTpLine::PrinterText(const CChrArr& text, int width) {
    // A negative width leaves the text unpadded.
    return ConvertCp1250ToMazovia(width < 0 ? text : PadRight(text, width, ' '));
}

int CTpLine::SlotByte(int slot) {
    // Slots 1-6 go as themselves and slot 7 as 0; -1 tells callers to refuse the slot.
    if (slot < 1 || slot > 7) return -1;
    return slot == 7 ? 0 : slot;
}

int CTpLine::Weekday(int year, int month, int day) {
    using namespace std::chrono;
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return 0;
    // ISO numbering, 1 Monday to 7 Sunday, so 0 is free to mean an impossible date.
    return static_cast<int>(weekday{sys_days{date}}.iso_encoding());
}

// ---- link ----

int CTpLine::Open(int port) {
    m_nError = 0;
    m_nPort = port;
    // 4800 baud, 8 data bits, no parity, 1 stop bit; CTS handshake and XON/XOFF off, DTR and RTS
    // on. The result is that of clearing the queues.
    if (!OpenSerialLink(port, 4800, 8, 'N', 1)) return 0;
    m_pSerial->SetCtsHandshake(port, 0);
    m_pSerial->SetSpareOption1(port, 0);
    m_pSerial->SetSpareOption2(port, 0);
    m_pSerial->SetDtrMode(port, 1);
    m_pSerial->SetRtsMode(port, 1);
    m_pSerial->SetXonXoff(port, 0);
    return ClearSerialQueues(port);
}

int CTpLine::Attach(int port) {
    m_nError = 0;
    m_nPort = port;
    // Attach takes over the link without applying any line settings.
    return AttachLink(port);
}

std::string CTpLine::ErrorText(int code) {
    if (code == TPLINE_REFUSED_FUNCTION) return "Niepoprawny numer funkcji";
    return COstrelECR::GetErrorText(code);
}

// ---- exchange ----

int CTpLine::SendFrame(unsigned char command, const CChrArr& data) {
    // A failed drain leaves its code in m_nError; a good one sets it back to 0 for this try.
    if ((m_nError = LinkFlush(kLinkSeconds)) != 0) return 0;
    if (LinkInputCount() > 0) {
        // The rest of a late answer to an earlier frame must not pass for this one's.
        Pause(0.1);
        LinkClearInput();
    }
    return SendBytes(BuildFrame(command, data));
}

int CTpLine::SendBytes(const CChrArr& bytes) { return LinkSend(bytes, kLinkSeconds, TPLINE_SHORT_WRITE); }

CChrArr CTpLine::ReadBytes(int n) { return LinkRead(n, kLinkSeconds); }

CChrArr CTpLine::ReadReply(int n) {
    // The n reply bytes and the check byte after them; a short read gives an empty result.
    const CChrArr read = ReadBytes(n + 1);
    if (read.GetLength() != n + 1) return {};
    CChrArr bytes = read.Left(n);
    if (Checksum(bytes) != read.GetAt(n)) {
        m_nError = TPLINE_BAD_CHECKSUM;
        return {};
    }
    return bytes;
}

int CTpLine::ReadAnswer(unsigned char command, int n, CChrArr& out) {
    out = ReadReply(n);
    // The reply counts only when its first byte echoes the command.
    return out.GetLength() == n && n > 0 && out.GetAt(0) == command ? 1 : 0;
}

int CTpLine::Command(unsigned char command, CChrArr& data, int tries) {
    // Out-of-range counts are clamped, so 0 still sends once and 50 sends at most ten times.
    tries = std::clamp(tries, 1, kMaxTries);
    // Every try sends the same data: the buffer that receives the acknowledgement is not resent.
    const CChrArr payload = data;
    for (;;) {
        // data is overwritten with the two-byte acknowledgement, which is why payload keeps the
        // bytes to send.
        const bool answered = SendFrame(command, payload) == 1 && ReadAnswer(command, 2, data) == 1;
        // A nonzero status is the printer's refusal: it ends the command at once with no retry and
        // no error code.
        if (answered) return data.GetAt(1) == 0 ? 1 : 0;
        if (m_nError == LINK_USER_BREAK) return 0;
        if (tries < kTries) Pause(kRetryPause);
        // After the last try the result is 0 with the last try's code, which is 0 when only the
        // echo was wrong.
        if (--tries <= 0) return 0;
    }
}

int CTpLine::Send(unsigned char command, const CChrArr& data, int tries) {
    m_nError = 0;
    // Command overwrites its buffer, so the caller's data is copied.
    CChrArr buffer = data;
    return Command(command, buffer, tries);
}

int CTpLine::Ask(unsigned char command, const CChrArr& data, int n, CChrArr& answer) {
    answer.RemoveAll();
    // The acknowledgement is read inside Send; the answer frame comes after it.
    if (!Send(command, data)) return 0;
    // The clock query waits 1 s and then up to three more seconds for input; 'R' waits up to
    // twenty.
    if (command == kClock) {
        Pause(1.0);
        WaitForInput(3);
    } else if (command == 'R') {
        WaitForInput(20);
    }
    return ReadAnswer(command, n, answer);
}

void CTpLine::WaitForInput(int pauses) {
    // Stops early once input arrives or the user breaks.
    for (int i = 0; i < pauses && LinkInputCount() == 0 && !UserBroke(); ++i) Pause(1.0);
}

// ---- receipt ----

bool CTpLine::NameField(const CChrArr& name, int limit, CChrArr& data) {
    // The length goes as PackNumber bytes, so kLongestPackedName 99 keeps it to one byte; a
    // 100-character name would need two.
    if (name.GetLength() > limit) return false;
    data += PackNumber(name.GetLength());
    data += PrinterText(name);
    return true;
}

bool CTpLine::SaleData(const CChrArr& name, int slot, double price, double quantity, CChrArr& data) {
    m_nError = 0;
    data.RemoveAll();
    const int slotByte = SlotByte(slot);
    if (slotByte < 0) {
        m_nError = TPLINE_BAD_VAT_SLOT;
        return false;
    }
    // Layout: quantity in thousandths (1.5 gives "0000001500"), price in hundredths, the slot
    // byte, 0x00, then the name field. A refused number leaves m_nError at 0.
    if (!PackAmount(quantity, 1000.0, data) || !PackAmount(price, 100.0, data)) return false;
    data += static_cast<unsigned char>(slotByte);
    data += static_cast<unsigned char>(0x00);
    return NameField(name, kLongestPackedName, data);
}

int CTpLine::OpenReceipt() { return Send(kOpenReceipt, {}); }

int CTpLine::SellItem(const CChrArr& name, int slot, double price, double quantity) {
    CChrArr data;
    if (!SaleData(name, slot, price, quantity, data)) return 0;
    return Send(kSell, data, kOnce);
}

int CTpLine::VoidItem() { return Send(kVoid, {}, kOnce); }

bool CTpLine::DiscountFrame(int kind, double value, unsigned char& command, CChrArr& data) {
    data.RemoveAll();
    switch (kind) {
        // Kind 1 is an amount in five bytes. Kinds 2 and 4 are percentages in two bytes.
        case 1: command = '3'; return PackAmount(value, 100.0, data);
        case 2:
        case 4: {
            command = kind == 2 ? '2' : '4';
            // The limit keeps four digits: 12.5 gives 1250.1, then "1250", then 0x12 0x50. A
            // negative value fails the next check, and NaN fails this one.
            if (!(value <= 99.99)) return false;
            const double scaled = value * 100.0 + 0.1;
            if (!(scaled >= 0.0)) return false;
            data = PackBcd(Digits(static_cast<unsigned>(scaled), 4));
            return true;
        }
        // Kind 3 and every other kind send nothing and return 0 with no error code.
        default: return false;
    }
}

int CTpLine::Discount(int kind, double value) {
    m_nError = 0;
    unsigned char command = 0;
    CChrArr data;
    if (!DiscountFrame(kind, value, command, data)) return 0;
    return Send(command, data, kOnce);
}

int CTpLine::Subtotal() { return Send(kSubtotal, {}); }

int CTpLine::PayCash(double amount) {
    m_nError = 0;
    CChrArr data;
    if (!PackAmount(amount, 100.0, data)) return 0;
    return Send(kPayCash, data, kOnce);
}

int CTpLine::PayForm4(const CChrArr& text, double amount) {
    m_nError = 0;
    // A 16-character text, then the amount.
    CChrArr data = PrinterText(text, 16);
    if (!PackAmount(amount, 100.0, data)) return 0;
    return Send(kPayForm4, data, kOnce);
}

int CTpLine::PayForm3(const CChrArr& textA, const CChrArr& textB, double amount) {
    m_nError = 0;
    // Texts of 10 and 21 characters, then the amount.
    CChrArr data = PrinterText(textA, 10) + PrinterText(textB, 21);
    if (!PackAmount(amount, 100.0, data)) return 0;
    return Send(kPayForm3, data, kOnce);
}

int CTpLine::CloseReceipt() { return Send(kClose, {}, kOnce); }
int CTpLine::CancelReceipt() { return Send(kCancel, {}); }
int CTpLine::AbandonReceipt() { return Send(kAbandon, {}); }
int CTpLine::OpenDrawer() { return Send(kDrawer, {}); }
int CTpLine::PlainCommand(unsigned char command) { return Send(command, {}); }

// ---- other documents, reports and settings ----

int CTpLine::CashInOut(int direction, double amount, const CChrArr& text1, const CChrArr& text2) {
    m_nError = 0;
    // Direction 1 is sent as 'h' and 2 as 'i'; the data is the amount, then two 24-character
    // texts.
    if (direction != 1 && direction != 2) return 0;
    CChrArr data;
    if (!PackAmount(amount, 100.0, data)) return 0;
    data += PrinterText(text1, 24);
    data += PrinterText(text2, 24);
    return Send(direction == 1 ? 'h' : 'i', data, kOnce);
}

int CTpLine::Report(int kind) {
    m_nError = 0;
    switch (kind) {
        // Kinds 6, 10, 11 and 12 map to '@', 'C', 'D' and 'E'; any other kind sends nothing.
        case 6: return Send('@', {}, kOnce);
        case 10: return Send('C', {}, kOnce);
        case 11: return Send('D', {}, kOnce);
        case 12: return Send('E', {}, kOnce);
        default: return 0;
    }
}

bool CTpLine::NumbersFrame(int kind, int first, int last, unsigned char& command, CChrArr& data) {
    data.RemoveAll();
    if (kind != 8 && kind != 9) return false;
    if (first < 1 || first > last || last > 9999) return false;
    command = kind == 8 ? 'B' : 'F';
    for (int number : {first, last}) {
        // Each number is four digits with its low pair first: 1234 gives 0x34 0x12, so the range
        // 1-1234 goes as 0x01 0x00 0x34 0x12.
        const CChrArr digits = Digits(static_cast<unsigned>(number), 4);
        data += PackBcd(digits.Mid(2, 2));
        data += PackBcd(digits.Mid(0, 2));
    }
    return true;
}

int CTpLine::ReportByNumbers(int kind, int first, int last) {
    m_nError = 0;
    unsigned char command = 0;
    CChrArr data;
    if (!NumbersFrame(kind, first, last, command, data)) return 0;
    return Send(command, data, kOnce);
}

bool CTpLine::DatesData(const CChrArr& from, const CChrArr& to, CChrArr& data) {
    data.RemoveAll();
    // Each text is eight bytes as digit pair, any byte, digit pair, any byte, digit pair. The
    // separators are not checked, and the six pairs become six bytes.
    if (from.GetLength() != 8 || to.GetLength() != 8) return false;
    for (const CChrArr* date : {&from, &to})
        for (int at : {0, 3, 6})
            if (!PackPair(*date, at, data)) return false;
    return true;
}

int CTpLine::ReportByDates(const CChrArr& from, const CChrArr& to) {
    m_nError = 0;
    CChrArr data;
    if (!DatesData(from, to, data)) return 0;
    return Send('A', data, kOnce);
}

bool CTpLine::TimeData(const CChrArr& text, CChrArr& data) {
    data.RemoveAll();
    // Five bytes, digit pair, any byte, digit pair; neither pair is range-checked, and 0x00 closes
    // the data.
    if (text.GetLength() != 5 || !PackPair(text, 0, data) || !PackPair(text, 3, data)) return false;
    data += static_cast<unsigned char>(0x00);
    return true;
}

int CTpLine::SetTime(const CChrArr& text) {
    m_nError = 0;
    CChrArr data;
    if (!TimeData(text, data)) return 0;
    return Send(kSetTime, data);
}

bool CTpLine::DateData(const CChrArr& text, CChrArr& data) {
    data.RemoveAll();
    if (text.GetLength() != 8) return false;
    if (!PackPair(text, 0, data) || !PackPair(text, 3, data) || !PackPair(text, 6, data)) return false;
    const int day = DecimalValue(text.Mid(0, 2));
    const int month = DecimalValue(text.Mid(3, 2));
    // A two-digit year is taken as 20YY for the weekday check.
    const int year = 2000 + DecimalValue(text.Mid(6, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // A day its month lacks (31.02) is no date either: the printer would take it as one.
    const int weekday = Weekday(year, month, day);
    if (weekday == 0) return false;
    // Three date bytes and then the weekday, four bytes in all.
    data += static_cast<unsigned char>(weekday);
    return true;
}

int CTpLine::SetDate(const CChrArr& text) {
    m_nError = 0;
    CChrArr data;
    if (!DateData(text, data)) return 0;
    return Send(kSetDate, data);
}

int CTpLine::SetValue4(int n) {
    m_nError = 0;
    if (n < 0 || n > 9999) return 0;
    // Four digits in two bytes: 42 gives "0042", then 0x00 0x42.
    return Send(kSetValue4, PackBcd(Digits(static_cast<unsigned>(n), 4)));
}

int CTpLine::SetValue2(int n) {
    m_nError = 0;
    if (n < 1 || n > 99) return 0;
    // 1-99 always packs into one byte.
    return Send(kSetValue2, PackNumber(n));
}

// 1 sends 0x01; any other value sends 0x00.
int CTpLine::SetSwitch(int value) { return Send(kSetSwitch, Bytes({static_cast<unsigned char>(value == 1)})); }

int CTpLine::SellWithoutQuantity(const CChrArr& name, int slot, double price) {
    m_nError = 0;
    const int slotByte = SlotByte(slot);
    if (slotByte < 0) {
        m_nError = TPLINE_BAD_VAT_SLOT;
        return 0;
    }
    CChrArr data;
    if (!PackAmount(price, 100.0, data)) return 0;
    data += static_cast<unsigned char>(slotByte);
    data += static_cast<unsigned char>(0x00);
    if (!NameField(name, kLongestPackedName, data)) return 0;
    return Send(kSellWithoutQuantity, data, kOnce);
}

int CTpLine::SendNames(const NameEntry* entries, int count) {
    // The list is framed by an opening 01 00 00 and a closing 03 00 00. A failure part-way returns
    // at once without the closing frame.
    if (!Send(kNames, Bytes({0x01, 0x00, 0x00}))) return 0;
    for (int i = 0; i < count; ++i) {
        // Reset for each entry, so m_nError only ever describes the entry that failed.
        m_nError = 0;
        const int slotByte = SlotByte(entries[i].nSlot);
        if (slotByte < 0) {
            m_nError = TPLINE_BAD_VAT_SLOT;
            return 0;
        }
        CChrArr data = Bytes({0x02, static_cast<unsigned char>(slotByte)});
        if (!NameField(entries[i].Name, kNameLimit, data)) return 0;
        if (!Send(kNames, data)) return 0;
    }
    return Send(kNames, Bytes({0x03, 0x00, 0x00}));
}

// ---- queries ----

int CTpLine::ReadClock(CChrArr& date, CChrArr& time) {
    CChrArr answer;
    if (!Ask(kClock, {}, 8, answer)) return 0;
    // Bytes 1-3 become dotted pairs and bytes 5-6 a colon pair; byte 4 is not used.
    date = Pair(answer, 1) + "." + Pair(answer, 2) + "." + Pair(answer, 3);
    time = Pair(answer, 5) + ":" + Pair(answer, 6);
    return 1;
}

int CTpLine::ReadCounter(int which, int& value) {
    m_nError = 0;
    unsigned char command = 0;
    switch (which) {
        case 0: command = 'P'; break;
        case 2: command = 'X'; break;
        case 3: command = 'R'; break;
        default: return 0;
    }
    CChrArr answer;
    if (!Ask(command, {}, 2, answer)) return 0;
    DumpTrace(answer);
    // The raw byte, not BCD-decoded, so the value lies between 0 and 255. Kind 1 and every other
    // kind are refused above.
    value = answer.GetAt(1);
    return 1;
}

int CTpLine::Query(unsigned char command, TpLineAnswer& out) {
    m_nError = 0;
    int n = 0;
    switch (command) {
        // Each length counts the echo byte: 'Q' is the echo plus three data bytes.
        case 'Q': n = 4; break;
        case 'e': n = 11; break;
        case 'U': n = 14; break;
        case 'T': n = 11; break;
        case 'f': n = 7; break;
        default: return 0;
    }
    CChrArr a;
    if (!Ask(command, {}, n, a)) return 0;
    out = TpLineAnswer{};
    switch (command) {
        case 'Q':
            DumpTrace(a);
            out.nRaw[0] = a.GetAt(1);
            out.nNumber[0] = DecimalValue(BcdDigits(a.Mid(2, 2)));
            break;
        case 'e':
            out.nNumber[0] = DecimalValue(BcdDigits(a.Mid(1, 2)));
            out.nNumber[1] = DecimalValue(BcdDigits(a.Mid(3, 2)));
            out.Time = Pair(a, 8) + ":" + Pair(a, 9);
            break;
        case 'U':
            out.Text = a.Mid(1, 10);
            out.Date = Pair(a, 11) + "." + Pair(a, 12) + "." + Pair(a, 13);
            break;
        case 'T': out.Text = a.Mid(1, 10); break;
        default:  // 'f'
            DumpTrace(a);
            // One byte, so reversing it changes nothing: 0x42 gives 42.
            out.nNumber[0] = DecimalValue(UnpackBcd(a.Mid(1, 1)));
            out.nRaw[0] = a.GetAt(2);
            out.nRaw[1] = a.GetAt(3);
            break;
    }
    return 1;
}

int CTpLine::ReadVatRates(double (&rates)[8]) {
    // These presets are what callers get on any failure, -3.0 for every slot but the seventh,
    // which holds -1.0.
    for (double& rate : rates) rate = -3.0;
    rates[6] = -1.0;
    CChrArr x;
    if (!Ask('X', {}, 2, x)) return 0;
    DumpTrace(x);
    // The same raw 'X' byte that ReadCounter(2) returns, used here as a record number.
    const int record = x.GetAt(1);
    // Record 0 uses a fixed table for slots 1-3 and leaves the others preset.
    if (record == 0) {
        rates[0] = 22.0;
        rates[1] = 7.0;
        rates[2] = 0.0;
        return 1;
    }
    CChrArr y;
    // The record goes packed (12 gives 0x12). Answer bytes 4-9 hold slots 1-6.
    if (!Ask('Y', PackNumber(record), 11, y)) return 0;
    DumpTrace(y);
    for (int slot = 0; slot < 6; ++slot) {
        const unsigned char b = y.GetAt(4 + slot);
        // 0xFF marks an unused slot; a byte that is not two decimal digits is no rate either.
        if ((b >> 4) > 9 || (b & 0x0F) > 9) continue;
        // Whole percent from two BCD digits: 0x23 gives 23.0, and 0xFF is skipped, which leaves
        // -3.0.
        rates[slot] = (b >> 4) * 10 + (b & 0x0F);
    }
    return 1;
}
