/*
 * Implements the Dravo driver in three layers. Static codec helpers build frames and field texts.
 * The link layer sends a frame and reads the one-byte answer, and each command method assembles
 * its data and hands it to Command. Command goes through the virtual SendCommand, so a subclass
 * can change the transport while keeping the resend and the status draining. Queries bypass
 * Command: they send with SendCommand, then read the reply with ReadHeader and Receive. m_nError
 * holds the link failure of the failing step, and DrainStatus and Steps save and restore it across
 * their own cleanup frames.
 */
#include "printers/dravo/dravo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/polish_letters.h"
#include "core/shamal_errors.h"

namespace {

// Every flush, send and read waits at most this long.
constexpr int kLinkSeconds = 5;
// A frame goes out at most twice: first, then again after one NAK.
constexpr int kSends = 2;
constexpr double kNakPause = 1.0;
constexpr double kLargestAmount = 1e10;  // far beyond any receipt; keeps the text short and exact

// Collects raw bytes, including 0x00, which a string literal would stop at.
CChrArr Bytes(std::initializer_list<unsigned char> bytes) {
    CChrArr out;
    for (unsigned char b : bytes) out += b;
    return out;
}

// The field separators ESC 0x81 and ESC 0x82 used inside frame data.
CChrArr Sep1() { return Bytes({CDravo::kEsc, 0x81}); }
CChrArr Sep2() { return Bytes({CDravo::kEsc, 0x82}); }

CChrArr Cp852(const CChrArr& text) { return ConvertCp1250ToCp852(text); }

// Maps slot 1..8 to 'A'..'H' (slot 3 gives 0x43, 'C'); any other slot is refused, so the command
// is never sent.
bool RateLetter(int slot, unsigned char& letter) {
    if (slot < 1 || slot > 8) return false;
    letter = static_cast<unsigned char>(0x40 + slot);
    return true;
}

// 42 becomes "000042"; callers keep n within 0..999999.
CChrArr SixDigits(int n) { return FormatUnsigned(static_cast<unsigned>(n), 10, 6, '0'); }

}  // namespace

// ---- codec ----

CChrArr CDravo::BuildFrame(unsigned char letter, const CChrArr& data) {
    // The letter '+' gives ESC '+' data with no trailer; any other letter gives ESC 0x80 letter
    // data ESC 0x83, so 'C' with no data is the five bytes 1B 80 43 1B 83.
    CChrArr frame;
    frame += kEsc;
    if (letter == '+') {
        frame += static_cast<unsigned char>('+');
        frame += data;
        return frame;
    }
    frame += static_cast<unsigned char>(0x80);
    frame += letter;
    frame += data;
    frame += kEsc;
    frame += static_cast<unsigned char>(0x83);
    return frame;
}

bool CDravo::Amount(double value, int decimals, CChrArr& out) {
    // Refuses NaN, infinities and magnitudes of 1e10 or more. It appends to out, so on refusal the
    // caller's half-built data is dropped and nothing is sent.
    if (!std::isfinite(value) || std::fabs(value) >= kLargestAmount) return false;
    // The formatter's padding blanks are trimmed; a sign such as in -1.50 stays.
    out += TrimByte(FormatDouble(value, 0, decimals), ' ');
    return true;
}

CChrArr CDravo::HostText(const CChrArr& text) {
    CChrArr out = text;
    // ESC is among the bytes blanked, so a host text can neither open a separator nor end the
    // frame.
    for (int i = 0; i < out.GetLength(); ++i)
        if (out.GetAt(i) < 0x20) out.SetAt(i, ' ');
    return out;
}

// "AB" at width 4 pads to "AB  " and trims back to "AB"; a longer name is cut to width first.
CChrArr CDravo::Fit(const CChrArr& text, int width) { return TrimByte(PadRight(text, width, ' '), ' '); }

CChrArr CDravo::FormatCodeField(unsigned char letter1, unsigned char letter2, int flag, int number1, int number2,
                                const CChrArr& text) {
    CChrArr out;
    out += letter1;
    out += ":";
    out += letter2;
    out += flag == 1 ? "1:" : "0:";
    // Both numbers are clamped to 0..100, so 150 gives 100; PrintCode's call yields "I:D0:30:30:"
    // and then the text.
    out += FormatUnsigned(static_cast<unsigned>(std::clamp(number1, 0, 100)), 10, 0, '0');
    out += ":";
    out += FormatUnsigned(static_cast<unsigned>(std::clamp(number2, 0, 100)), 10, 0, '0');
    out += ":";
    out += text;
    return out;
}

std::string CDravo::ErrorText(int code) { return ShamalErrorText(code); }

// ---- link ----

int CDravo::Open(int port, int option) {
    // Port and option are kept for later steps; OpenDrawer and Payments read m_nOption.
    m_nError = 0;
    m_nPort = port;
    m_nOption = option;
    if (!OpenSerialLink(port, 9600, 8, 'N', 1)) return 0;
    m_pSerial->SetCtsHandshake(port, 1);
    return ClearSerialQueues(port);
}

int CDravo::Attach(int port, int option) {
    m_nError = 0;
    m_nPort = port;
    m_nOption = option;
    return AttachLink(port);
}

int CDravo::SendCommand(unsigned char letter, const CChrArr& data) {
    // Output must drain first; a flush failure is stored in m_nError and the frame is not sent.
    if ((m_nError = LinkFlush(kLinkSeconds)) != 0) return 0;
    if (LinkInputCount() > 0) {
        // A late answer to an earlier frame must not pass for this one's.
        Pause(0.1);
        LinkClearInput();
    }
    return Send(BuildFrame(letter, data));
}

int CDravo::Send(const CChrArr& bytes) { return LinkSend(bytes, kLinkSeconds, DRAVO_SHORT_WRITE); }

CChrArr CDravo::Receive(int n) { return LinkRead(n, kLinkSeconds); }

int CDravo::ReadByte() {
    const CChrArr b = Receive(1);
    // A timeout or short read yields 0, which is neither ACK nor NAK, so Command fails.
    return b.GetLength() == 1 ? b.GetAt(0) : 0;
}

int CDravo::Command(unsigned char letter, const CChrArr& data) {
    // Only NAK leads to a resend; ACK succeeds at once, and any other byte, 0 included, fails
    // without draining.
    for (int send = 1; send <= kSends; ++send) {
        if (SendCommand(letter, data) != 1) return 0;
        const int answer = ReadByte();
        if (answer == kAck) return 1;
        if (answer != kNak) return 0;
        Pause(kNakPause);
        // An operator break during the pause ends the command without a second send.
        if (UserBroke()) return 0;
    }
    // Reached only after both sends got NAK.
    DrainStatus();
    return 0;
}

void CDravo::DrainStatus() {
    // The status query's own link failure must not replace the error that led here.
    const int error = m_nError;
    // The reply's 8 data bytes are read and dropped whatever the header's count, so they cannot
    // pass for the next command's answer.
    if (SendCommand('+', Bytes({0x0C})) == 1) {
        const CChrArr header = Receive(4);
        if (header.GetLength() == 4 && header.GetAt(0) == kEsc && header.GetAt(1) == 'r') Receive(8);
    }
    m_nError = error;
}

int CDravo::ReadHeader() {
    const CChrArr header = Receive(4);
    // The third header byte is not checked; the fourth is the count.
    if (header.GetLength() != 4 || header.GetAt(0) != kEsc || header.GetAt(1) != 'r') return -1;
    return header.GetAt(3);
}

// ---- commands ----

int CDravo::BeginReceipt() { return Command('C', {}); }

int CDravo::BeginInvoice(const CChrArr& text) { return Command('C', Fit(HostText(text), 20)); }

bool CDravo::SaleData(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                      double value, unsigned char mark, CChrArr& data) const {
    unsigned char letter = 0;
    if (!RateLetter(slot, letter)) return false;
    // Order: name, 00 0A 0D, quantity, unit, '*', price, '=', ESC 0x81, mark, value, ESC 0x82,
    // letter; 2 szt at 1.50 in slot 1 ends "2szt*1.50=" ESC 0x81 'a' "3.00" ESC 0x82 'A'.
    data = Cp852(Fit(HostText(name), 40));
    data += Bytes({0x00, 0x0A, 0x0D});
    // qtyFormat 1 gives four decimals, any other value none.
    if (!Amount(quantity, qtyFormat == 1 ? 4 : 0, data)) return false;
    data += Cp852(Fit(HostText(unit), 4));
    data += "*";
    if (!Amount(price, 2, data)) return false;
    data += "=";
    data += Sep1();
    data += mark;
    if (!Amount(value, 2, data)) return false;
    data += Sep2();
    data += letter;
    return true;
}

int CDravo::Sale(unsigned char mark, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                 int qtyFormat, double value) {
    CChrArr data;
    if (!SaleData(name, slot, price, quantity, unit, qtyFormat, value, mark, data)) return 0;
    return Command('D', data);
}

int CDravo::SellItem(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                     double value) {
    // The marks 'a' and 'c' tell a sale from a void in the same 'D' frame.
    return Sale('a', name, slot, price, quantity, unit, qtyFormat, value);
}

int CDravo::VoidItem(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                     double value) {
    return Sale('c', name, slot, price, quantity, unit, qtyFormat, value);
}

int CDravo::LineDiscount(const CChrArr& name, int slot, int type, double amount, int isVoid) {
    // Any type but 1 or 3 cancels the open receipt and records 9999, so the caller sees a failure.
    if (type != 1 && type != 3) {
        CancelReceipt();
        m_nError = DRAVO_SHORT_WRITE;
        return 0;
    }
    unsigned char letter = 0;
    if (!RateLetter(slot, letter)) return 0;
    CChrArr data = Cp852(Fit(HostText(name), 20));
    data += static_cast<unsigned char>(0x00);
    data += static_cast<unsigned char>(isVoid == 1 ? 'c' : 'a');
    data += Sep1();
    data += static_cast<unsigned char>(type == 1 ? 'A' : 'U');
    // The amount's sign is dropped; isVoid's 'a' or 'c' is sent instead.
    if (!Amount(std::fabs(amount), 2, data)) return 0;
    data += Sep2();
    data += letter;
    return Command('d', data);
}

int CDravo::Packaging(double amount) {
    CChrArr data = Sep1();
    // A negative amount is marked 'c' and still keeps its minus sign, as in "-2.00".
    data += static_cast<unsigned char>(amount >= 0.0 ? 'a' : 'c');
    data += Sep2();
    if (!Amount(amount, 2, data)) return 0;
    return Command('O', data);
}

int CDravo::PackagingReturn(double price, double quantity, double value) {
    CChrArr data = "c";
    data += Sep1();
    // Quantity goes with three decimals here, unlike SaleData's zero or four.
    if (!Amount(quantity, 3, data)) return 0;
    data += "*";
    if (!Amount(price, 2, data)) return 0;
    data += "=";
    data += Sep2();
    if (!Amount(value, 2, data)) return 0;
    return Command('r', data);
}

int CDravo::Total(double amount) {
    CChrArr data = Sep1();
    data += "a";
    if (!Amount(amount, 2, data)) return 0;
    return Command('T', data);
}

int CDravo::CancelReceipt() { return Command('T', Sep1() + "c"); }

int CDravo::Payments(const DravoPayments& p) {
    const double* a = p.dAmount;
    auto pay = [this](const char* head, double amount) {
        CChrArr data = head;
        if (!Amount(amount, 2, data)) return 0;
        return Command('R', data);
    };
    // The "f" frame goes first when P7 or P8 is nonzero; these two have no amount frame of their
    // own. The first refused frame stops all later payments.
    if ((a[7] != 0.0 || a[8] != 0.0) && Command('R', "f") != 1) return 0;
    if (a[1] != 0.0 && pay("E", a[1]) != 1) return 0;
    if (a[2] != 0.0 && pay("G", a[2]) != 1) return 0;
    if (a[3] != 0.0 && pay("F", a[3]) != 1) return 0;
    // P4 goes as "+A" only when Voucher is exactly "bon towarowy", else as "z".
    if (a[4] != 0.0 && pay(p.Voucher == "bon towarowy" ? "+A" : "z", a[4]) != 1) return 0;
    if (a[5] != 0.0 && pay("K", a[5]) != 1) return 0;
    if (a[6] != 0.0) {
        CChrArr data = "a";
        data += Cp852(TrimByte(HostText(p.TransferName), ' '));
        // DF models (option 1) get only the name; others add a blank, byte 0x02 and the amount.
        if (m_nOption != 1) {
            data += " ";
            data += static_cast<unsigned char>(0x02);
            if (!Amount(a[6], 2, data)) return 0;
        }
        if (Command('R', data) != 1) return 0;
    }
    if (a[9] != 0.0 && pay("B", a[9]) != 1) return 0;
    const CChrArr code = Fit(HostText(p.Code), 24);
    // A code that is blank after trimming sends no frame.
    if (!code.IsEmpty() && Command('R', "R" + code) != 1) return 0;
    return 1;
}

int CDravo::PrintNip(const CChrArr& text) { return Command('R', "LNIP:" + HostText(text)); }

int CDravo::PrintCode(const CChrArr& text) {
    // "ABC" becomes the data "2I:D0:30:30:ABC".
    return Command('R', "2" + FormatCodeField('I', 'D', 0, 30, 30, HostText(text)));
}

int CDravo::EndReceipt() { return Command('E', {}); }

int CDravo::EndWithReturns(double amount) {
    CChrArr data;
    if (!Amount(amount, 2, data)) return 0;
    return Command('e', data);
}

int CDravo::InvoiceBuyer(const CChrArr (&lines)[5]) {
    CChrArr data;
    // Four lines, each ended by LF, go converted together in 'i'; the fifth goes unconverted in
    // 'j', and only after 'i' is acknowledged.
    for (int i = 0; i < 4; ++i) {
        data += HostText(lines[i]);
        data += static_cast<unsigned char>(0x0A);
    }
    if (Command('i', Cp852(data)) != 1) return 0;
    return Command('j', HostText(lines[4]));
}

int CDravo::OpenDrawer() { return Command('X', m_nOption == 1 ? Bytes({1, 1, 1}) : Bytes({1, 2})); }

int CDravo::SendNames(const NameEntry* entries, int count, int pass) {
    // Pass 2 opens with "a2"; only entries whose nSlot low byte equals pass are sent, and "c"
    // closes the upload.
    if (Command('W', Bytes({'a', static_cast<unsigned char>('0' + pass)})) != 1) return 0;
    for (int i = 0; i < count; ++i) {
        if ((entries[i].nSlot & 0xFF) != pass) continue;
        const std::string name = MakeCString(entries[i].Name);
        // Progress counts every entry scanned, so entry 3 of 4 reports 75; a count of 0 never
        // reaches the division.
        Notify(FPRN_PROGRESS_PERCENT, "Nazwa - " + name, static_cast<int>((i + 1) * 100LL / count), 0);
        if (Command('W', "b" + Cp852(Fit(HostText(entries[i].Name), 40))) != 1) return 0;
    }
    return Command('W', "c");
}

int CDravo::Steps(const char* const* codes, int count, const CChrArr& last) {
    bool all = true;
    // The loop stops at the first step not acknowledged; only the last code gets the caller's
    // text.
    for (int i = 0; i < count && all; ++i) {
        CChrArr data = codes[i];
        if (i == count - 1) data += last;
        all = Command('Z', data) == 1;
    }
    // The printout is always closed, also after a refused step.
    const int error = m_nError;
    // The 'N' close follows even a refused step; its own error must not hide the step's.
    const bool closed = Command('N', {}) == 1;
    // A step's nonzero error wins; after a refusal, which leaves 0, the close's error stays.
    if (!all && error != 0) m_nError = error;
    return all && closed ? 1 : 0;
}

int CDravo::CashOperation(int kind, double amount) {
    static const char* const kIn[] = {"0801", "0802", "0807"};
    static const char* const kOut[] = {"0801", "0803", "0807"};
    static const char* const kOther[] = {"2F01", "2F02", "2F40"};
    // Any other kind sends nothing. Kind 2 with 12.5 sends "0801", "0803", "080712.50", then 'N'.
    const char* const* codes = kind == 1 ? kIn : kind == 2 ? kOut : kind == 6 ? kOther : nullptr;
    if (!codes) return 0;
    CChrArr text;
    if (!Amount(amount, 2, text)) return 0;
    return Steps(codes, 3, text);
}

int CDravo::Cashier(const CChrArr& name, bool logout) {
    const char* const codes[] = {"0601", logout ? "0603" : "0602", "0604", "0610"};
    return Steps(codes, 4, HostText(name));
}

bool CDravo::ClockData(const CChrArr& date, const CChrArr& time, CChrArr& data) {
    // Date fields sit at offsets 0, 3 and 6 of eight bytes, time fields at 0 and 3 of five.
    if (date.GetLength() != 8 || time.GetLength() != 5) return false;
    data = "00,00,00;00,00,00";
    // Time "12:34" and date "05.06.24" turn the template into "00,34,12;05,06,24".
    auto put = [&data](int at, const CChrArr& from, int first) {
        data.SetAt(at - 1, from.GetAt(first));
        data.SetAt(at, from.GetAt(first + 1));
    };
    put(4, time, 3);  // minutes
    put(7, time, 0);  // hours
    put(10, date, 0);
    put(13, date, 3);
    put(16, date, 6);
    // A day given with a leading blank, as " 5.06.24", gets '0' in its place.
    if (data.GetAt(9) == ' ') data.SetAt(9, '0');
    for (int i = 0; i < data.GetLength(); ++i)
        if (data.GetAt(i) < 0x20) data.SetAt(i, ' ');
    return true;
}

int CDravo::SetClock(const CChrArr& date, const CChrArr& time) {
    CChrArr data;
    if (!ClockData(date, time, data)) return 0;
    return Command('I', data);
}

int CDravo::SetTillAndCashier(const CChrArr& till, const CChrArr& name) {
    // The till is padded to 3 bytes and the trimmed name to 21; only the name is converted to 852.
    CChrArr data = PadRight(HostText(till), 3, ' ');
    data += Cp852(PadRight(TrimByte(HostText(name), ' '), 21, ' '));
    return Command('J', data);
}

int CDravo::SetFooter(const CChrArr& line1, const CChrArr& line2, const CChrArr& line3) {
    CChrArr data = "S";
    const CChrArr* lines[] = {&line1, &line2, &line3};
    for (int i = 0; i < 3; ++i) {
        // Lines are joined by LF after "S", each led by "C0".
        if (i > 0) data += static_cast<unsigned char>(0x0A);
        data += "C0";
        data += Cp852(TrimByte(HostText(*lines[i]), ' '));
    }
    return Command('t', data);
}

int CDravo::SendSwitchP(int on) { return Command('g', on == 1 ? "P1" : "P0"); }

int CDravo::Report(int kind) {
    switch (kind) {
        // Other kinds return 0 and leave m_nError as it was.
        case 5: return Command('B', {});
        case 8: return Command('Y', {});
        case 15: return Command('K', "G");
        default: return 0;
    }
}

int CDravo::ReportByNumbers(int first, int last) {
    if (first < 0 || first > 999999 || last < 0 || last > 999999) return 0;
    // The range 1 to 25 sends "n000001" ESC 0x81 "000025".
    return Command('H', "n" + SixDigits(first) + Sep1() + SixDigits(last));
}

int CDravo::ReportByDates(int kind, const CChrArr& from, const CChrArr& to) {
    if (kind != 6 && kind != 19) return 0;
    if (from.GetLength() != 8 || to.GetLength() != 8) return 0;
    CChrArr data = kind == 6 ? "i" : "k";
    // Dots become dashes, so 01.02.24 goes as 01-02-24.
    data += HostText(ReplaceByte('.', from, '-'));
    data += Sep1();
    data += HostText(ReplaceByte('.', to, '-'));
    return Command('H', data);
}

int CDravo::AmountQ(double amount) {
    CChrArr data;
    if (!Amount(amount, 2, data)) return 0;
    return Command('Q', data + Sep2());
}

// ---- queries ----

int CDravo::ReadVatRates(double (&rates)[8]) {
    // These defaults stay when the query fails.
    for (double& r : rates) r = -3.0;
    rates[6] = -1.0;
    if (SendCommand('L', "N") != 1) return 0;
    if (ReadHeader() < 0) return 0;
    // 29 bytes are read whatever the header's count: one leading byte, then seven 4-byte fields.
    const CChrArr data = Receive(29);
    if (data.GetLength() != 29) return 0;
    for (int slot = 0; slot < 7; ++slot) {
        const CChrArr field = data.Mid(1 + slot * 4, 4);
        // Digits are hundredths, so "2300" gives 23.0; slot 7 is always -3.0.
        if (field == "????") rates[slot] = -3.0;
        else if (field == "====") rates[slot] = -1.0;
        else rates[slot] = ParseInteger(field, 10, 0) / 100.0;
    }
    rates[7] = -3.0;
    return 1;
}

int CDravo::ReadId(CChrArr& id) {
    if (SendCommand('L', "P") != 1) return 0;
    const int n = ReadHeader();
    if (n <= 0) return 0;
    const CChrArr data = Receive(n);
    if (data.GetLength() != n) return 0;
    // Only the first 11 bytes are kept, even when more arrive.
    id = data.Left(11);
    return 1;
}

int CDravo::ReadClock(CChrArr& date, CChrArr& time) {
    time = "00:00";
    date = "01.01.01";
    if (SendCommand('L', "G") != 1) return 0;
    const int n = ReadHeader();
    // Needs at least 11 bytes; "1234050624" gives 12:34 and 05.06.24.
    if (n <= 10) return 0;
    const CChrArr d = Receive(n);
    if (d.GetLength() != n) return 0;
    time = d.Mid(0, 2) + ":" + d.Mid(2, 2);
    date = d.Mid(4, 2) + "." + d.Mid(6, 2) + "." + d.Mid(8, 2);
    return 1;
}

int CDravo::ReadVersion(CChrArr& version) {
    if (SendCommand('+', "v") != 1) return 0;
    const int n = ReadHeader();
    if (n <= 0) return 0;
    const CChrArr data = Receive(n);
    if (data.GetLength() != n) return 0;
    version = data;
    return 1;
}

int CDravo::ReadInfo(CChrArr& id, double (&rates)[8]) {
    CChrArr read;
    if (ReadId(read) != 1) return 0;
    // ReadId has already cut the id to 11 bytes, so all of it is kept.
    id = read.Left(15);
    return ReadVatRates(rates);
}
