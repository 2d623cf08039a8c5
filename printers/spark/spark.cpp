/*
 * Speaks the Spark serial protocol. A request is STX, a command byte, its data, then ETX (or ETB
 * when more article names follow) and an XOR check over everything after STX. Command sends a
 * frame and reads one answer byte, resending once after NAK; on ENQ it acknowledges and reads the
 * printer's status frame instead. Replies with data arrive as STX, body, ETX and check and are
 * read by ReadReplyFrame. The field builders turn texts and numbers into fixed-width, zero-padded
 * strings that the commands join into frame data.
 */
#include "printers/spark/spark.h"

#include <cmath>
#include <cstdint>

#include "core/polish_letters.h"
#include "core/traffic_dump.h"

namespace {

constexpr int kWriteTimeout = 5;
constexpr int kReadTimeout = 5;
// This is 2^32; a scaled number must stay below it to fit the unsigned value given to
// FormatUnsigned.
constexpr double kBeyond32Bits = 4294967296.0;

}  // namespace

// ---- link ----

int CSpark::Open(int port) {
    m_nError = 0;
    m_nPort = port;
    // The link runs at 9600 baud, 8 data bits, even parity and 1 stop bit, with CTS handshake and
    // XON/XOFF off.
    if (!OpenSerialLink(port, 9600, 8, 'E', 1)) return 0;
    m_pSerial->SetCtsHandshake(port, 0);
    m_pSerial->SetSpareOption1(port, 0);
    m_pSerial->SetSpareOption2(port, 0);
    m_pSerial->SetDtrMode(port, 1);
    m_pSerial->SetRtsMode(port, 1);
    m_pSerial->SetXonXoff(port, 0);
    return ClearSerialQueues(port);
}

int CSpark::Attach(int port) {
    m_nError = 0;
    m_nPort = port;
    return AttachLink(port);
}

std::string CSpark::ErrorText(int code) {
    if (code == SPARK_REFUSED_FUNCTION) return "Niepoprawny numer funkcji";
    return COstrelECR::GetErrorText(code);
}

// ---- framing ----

unsigned char CSpark::Bcc(const CChrArr& bytes) {
    // The check is the XOR of every byte, e.g. 0x31 and 0x32 give 0x03. Both directions take it
    // over the command or body including its ETX/ETB, never over STX.
    unsigned char check = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) check ^= bytes[i];
    return check;
}

CChrArr CSpark::BuildFrame(unsigned char command, const CChrArr& data) {
    CChrArr body;
    body += command;
    body += data;
    // More article names follow this one.
    const bool more = command == 'C' && !data.IsEmpty() && data[0] == '0';
    body += more ? kEtb : kEtx;
    CChrArr frame;
    frame += kStx;
    frame += body;
    frame += Bcc(body);
    return frame;
}

// Late bytes of an earlier exchange must not pass for the answer to what comes next.
int CSpark::DrainAndClear() {
    // LinkFlush returns the link error, which is kept in m_nError. Pending input gets 0.1 s for
    // the rest of it to arrive before it is thrown away.
    if ((m_nError = LinkFlush(kWriteTimeout)) != 0) return 0;
    if (LinkInputCount() > 0) {
        Pause(0.1);
        LinkClearInput();
    }
    return 1;
}

int CSpark::SendFrame(unsigned char command, const CChrArr& data) {
    if (!DrainAndClear()) return 0;
    const CChrArr frame = BuildFrame(command, data);
    DumpTrace(frame);
    return SendBytes(frame);
}

int CSpark::SendBytes(const CChrArr& bytes) { return LinkSend(bytes, kWriteTimeout, SPARK_SHORT_WRITE); }

int CSpark::SendByte(unsigned char b) { return SendBytes(CChrArr(b, 1)); }

CChrArr CSpark::ReadBytes(int n) { return LinkRead(n, kReadTimeout); }

CChrArr CSpark::ReadToEtx(int max) {
    if (!m_pSerial) {
        m_nError = LINK_NOT_OPEN;
        return {};
    }
    CChrArr read = m_pSerial->ReadUntil(m_nPort, kEtx, max, kReadTimeout);
    // On a link error the partial read is dropped, so callers get either nothing or what was read
    // without error.
    if ((m_nError = m_pSerial->LinkError()) != 0) read.RemoveAll();
    DumpReadUntil(read);
    return read;
}

unsigned char CSpark::ReadByte() {
    const CChrArr b = ReadBytes(1);
    return b.GetLength() == 1 ? b[0] : 0;
}

CChrArr CSpark::ReadReplyFrame() {
    const CChrArr first = ReadBytes(1);
    if (first.GetLength() != 1 || first[0] != kStx) return {};
    const CChrArr body = ReadToEtx(kReplyRoom);
    // At least one byte must come before the ETX. A read that stopped at max or timed out before
    // an ETX fails the last-byte test.
    if (body.GetLength() < 2 || body[body.GetLength() - 1] != kEtx) return {};
    const CChrArr check = ReadBytes(1);
    if (check.GetLength() != 1) return {};
    const unsigned char computed = Bcc(body);
    if (check[0] != computed) {
        ShowMessageBytes(CheckByteNotice(check[0], computed));
        return {};
    }
    return body.Left(body.GetLength() - 1);
}

CChrArr CSpark::CheckByteNotice(unsigned char received, unsigned char computed) {
    CChrArr text("BCC -> ECR:");
    text += FormatUnsigned(received, 16, 10, ' ');
    text += " MY_BCC:";
    text += FormatUnsigned(computed, 16, 10, ' ');
    return text;
}

int CSpark::Command(unsigned char command, const CChrArr& data) {
    // There are at most two sends. After a NAK it waits 1 s, ends on a user break, or else
    // resends; a second NAK returns 0. Any other byte fails at once, including the 0 that ReadByte
    // gives when nothing arrives.
    for (int send = 0; send < 2; ++send) {
        if (!SendFrame(command, data)) return 0;
        const unsigned char answer = ReadByte();
        if (answer == kAck) return 1;
        if (answer == kEnq) {
            // The printer has a state to report instead of taking the command.
            if (SendByte(kAck)) {
                unsigned char s1 = 0;
                unsigned char s2 = 0;
                ReadStatusFrame(s1, s2);
            }
            return 0;
        }
        if (answer != kNak) return 0;
        Pause(1.0);
        if (UserBroke()) {
            m_nError = LINK_USER_BREAK;
            return 0;
        }
    }
    return 0;
}

// ---- status ----

int CSpark::SendEnq() {
    if (!DrainAndClear()) return 0;
    return SendByte(kEnq);
}

int CSpark::ReadStatusFrame(unsigned char& s1, unsigned char& s2) {
    const CChrArr data = ReadReplyFrame();
    if (data.GetLength() != 2) return 0;
    s1 = data[0];
    s2 = data[1];
    return 1;
}

int CSpark::QueryStatus(unsigned char& s1, unsigned char& s2) {
    s1 = 0;
    s2 = 0;
    if (!SendEnq()) return 0;
    return ReadStatusFrame(s1, s2);
}

int CSpark::IsReady() {
    unsigned char s1 = 0;
    unsigned char s2 = 0;
    // The printer counts as ready only when the query succeeds and the second status byte is '@'.
    return QueryStatus(s1, s2) == 1 && s2 == '@' ? 1 : 0;
}

int CSpark::GetVatRates(double (&rates)[8]) {
    // The fixed table is written before the query, so rates is filled even when the printer does
    // not answer; the result is the query's.
    for (int i = 0; i < 8; ++i) rates[i] = kVatRates[i];
    unsigned char s1 = 0;
    unsigned char s2 = 0;
    return QueryStatus(s1, s2);
}

int CSpark::ReadInfo(SparkInfo& info) {
    if (!SendFrame('S', CChrArr("1"))) return 0;
    const CChrArr data = ReadReplyFrame();
    // The reply must be exactly kInfoLength bytes long and is acknowledged before parsing. Fields
    // come from fixed offsets: the number from 5 digits at 26, the id from 11 bytes at 46, the
    // time from 58 and 60 joined by ':', and the date from 65, 67 and 69 joined by '.'.
    if (data.GetLength() != kInfoLength) return 0;
    if (!SendByte(kAck)) return 0;
    info.nNumber = ParseInteger(ExtractBytes(data, 26, 5), 10, 1);
    info.id = ExtractBytes(data, 46, 11);
    info.time = ExtractBytes(data, 58, 2) + ":" + ExtractBytes(data, 60, 2);
    info.date = ExtractBytes(data, 65, 2) + "." + ExtractBytes(data, 67, 2) + "." + ExtractBytes(data, 69, 2);
    return 1;
}

// ---- fields ----

unsigned char CSpark::SlotByte(int slot) {
    // Slots 1-6 become bytes 0x21-0x26 and slot 7 a blank; 0 marks any other slot as invalid.
    // SellItem sends this byte as the command itself.
    if (slot >= 1 && slot <= 6) return static_cast<unsigned char>(0x20 + slot);
    if (slot == 7) return ' ';
    return 0;
}

CChrArr CSpark::TextField(const CChrArr& text, int width) {
    CChrArr out = ConvertCp1250ToSpark(text);
    // An ETX or STX inside the data would end or restart the frame on the printer's side.
    for (int i = 0; i < out.GetLength(); ++i)
        if (out[i] < 0x20) out[i] = ' ';
    return PadRight(out, width, ' ');
}

bool CSpark::NumberField(double value, double scale, int digits, CChrArr& out) {
    if (!(value >= 0.0)) return false;  // negative or not a number
    // Adding 0.1 absorbs binary error before truncation. 0.29 * 100 is 28.999999999999996, which
    // floors to 28 alone but to 29 with 0.1 added.
    const double scaled = std::floor(value * scale + 0.1);
    if (!(scaled < kBeyond32Bits)) return false;
    out = FormatUnsigned(static_cast<unsigned>(scaled), 10, digits, '0');
    return true;
}

bool CSpark::WholeField(long long value, int digits, CChrArr& out) {
    if (value < 0 || value > static_cast<long long>(UINT32_MAX)) return false;
    out = FormatUnsigned(static_cast<unsigned>(value), 10, digits, '0');
    return true;
}

CChrArr CSpark::SellItemData(const CChrArr& name, int slot, double price, double quantity) {
    if (SlotByte(slot) == 0) {
        m_nError = SPARK_BAD_VAT;
        return {};
    }
    CChrArr priceField;
    CChrArr quantityField;
    // A negative, not-a-number or too-large price or quantity clears m_nError and gives empty
    // data, while a bad slot leaves SPARK_BAD_VAT.
    if (!NumberField(price, 100.0, 8, priceField) || !NumberField(quantity, 1000.0, 8, quantityField)) {
        m_nError = 0;
        return {};
    }
    // The data is the price in hundredths (8 digits), the quantity in thousandths (8 digits),
    // "01", then the name padded to kNameWidth. For example, 2.50 x 1 gives "00000250" and
    // "00001000".
    CChrArr data = priceField;
    data += quantityField;
    data += "01";
    data += TextField(name, kNameWidth);
    return data;
}

CChrArr CSpark::PayData(unsigned char form, double amount) {
    CChrArr amountField;
    if (!NumberField(amount, 100.0, 9, amountField)) return {};
    CChrArr data;
    // 'C' sends '6', 'K' sends '7' and any other form sends '8', followed by the amount in
    // hundredths over 9 digits.
    data += form == 'C' ? '6' : form == 'K' ? '7' : '8';
    data += amountField;
    return data;
}

CChrArr CSpark::CashData(int direction, double amount) {
    CChrArr amountField;
    if (!NumberField(amount, 100.0, 9, amountField)) return {};
    // Direction 1 sends "1" and any other direction "0"; '8' and the 9-digit amount follow.
    CChrArr data(direction == 1 ? "1" : "0");
    data += '8';
    data += amountField;
    return data;
}

// ---- commands ----

int CSpark::SellItem(const CChrArr& name, int slot, double price, double quantity) {
    m_nError = 0;
    const CChrArr data = SellItemData(name, slot, price, quantity);
    if (data.IsEmpty()) return 0;
    Pause(0.1);
    return Command(SlotByte(slot), data);
}

int CSpark::Pay(unsigned char form, double amount) {
    const CChrArr data = PayData(form, amount);
    if (data.IsEmpty()) return Refused();
    return Command('2', data);
}

int CSpark::CashInOut(int direction, double amount) {
    const CChrArr data = CashData(direction, amount);
    if (data.IsEmpty()) return Refused();
    // The same data goes with '9' and then with 't', and 't' is sent only once '9' is
    // acknowledged.
    if (Command('9', data) != 1) return 0;
    return Command('t', data);
}

int CSpark::SendNames(const FPrnPlu* entries, int count) {
    m_nError = 0;
    if (!entries || count <= 0 || count > kMaxNames) return 0;
    for (int i = 0; i < count; ++i) {
        // Only the low byte of the slot is used.
        const unsigned char slot = SlotByte(entries[i].nSlot & 0xFF);
        if (slot == 0) {
            m_nError = SPARK_BAD_VAT;
            return 0;
        }
        Pause(0.1);
        // Every name but the last starts with "0", which BuildFrame closes with ETB; the last
        // starts with "1" and closes with ETX.
        CChrArr data(i == count - 1 ? "1" : "0");
        data += slot;
        data += TextField(FieldText(entries[i].szName), kNameWidth);
        if (Command('C', data) != 1) return 0;
    }
    return 1;
}

int CSpark::Report(int kind) {
    switch (kind) {
        case 6: {
            CChrArr data;
            data += 0xE0;
            data += 'Z';
            return Command('I', data);
        }
        case 10: return Command('D', {});
        case 11: return Command('x', {});
        default: return Refused();
    }
}

int CSpark::SimpleCommand(int n) {
    switch (n) {
        case 1: return Command('0', {});
        case 2: return Command('a', {});
        case 4: return Command('e', {});
        case 5: return Command('7', {});
        case 20: return Command('b', {});
        case 21: return Command('r', {});
        default: return Refused();
    }
}

// ---- commands the driver does not use ----

int CSpark::SignedPercent(double value) {
    CChrArr number;
    // The magnitude, at most 100, goes in hundredths over 4 digits behind its sign: -7.5 gives
    // "-0750".
    if (!(std::fabs(value) <= 100.0) || !NumberField(std::fabs(value), 100.0, 4, number)) return Refused();
    CChrArr data(value < 0.0 ? "-" : "+");
    data += number;
    return Command('p', data);
}

int CSpark::CounterText(int kind, const CChrArr& text) {
    // Kind 2 sends 'L' and any other kind 'U', followed by the text padded to 20.
    CChrArr data(kind == 2 ? "L" : "U");
    data += TextField(text, 20);
    return Command('c', data);
}

int CSpark::Number5(long long value) {
    CChrArr data;
    if (!WholeField(value, 5, data)) return Refused();
    return Command('5', data);
}

int CSpark::Number3(long long value) {
    CChrArr data;
    if (!WholeField(value, 3, data)) return Refused();
    return Command('5', data);
}

int CSpark::HeaderC(long long n2, long long n5, const CChrArr& text) {
    CChrArr first;
    CChrArr second;
    if (!WholeField(n2, 2, first) || !WholeField(n5, 5, second)) return Refused();
    CChrArr data("C");
    data += first;
    data += second;
    data += TextField(text, 16);
    return Command('P', data);
}

int CSpark::HeaderD(long long n2, const CChrArr& text) {
    CChrArr number;
    if (!WholeField(n2, 2, number)) return Refused();
    CChrArr data("D");
    data += number;
    data += TextField(text, 14);
    return Command('P', data);
}

int CSpark::HeaderH(unsigned char b, const CChrArr& text) {
    CChrArr data("H");
    data += b;
    data += TextField(text, 50);
    return Command('P', data);
}

int CSpark::HeaderI(const CChrArr& text) {
    CChrArr data("I");
    data += TextField(text, 50);
    return Command('P', data);
}

int CSpark::NumberPair(long long n2, long long n5) {
    CChrArr first;
    CChrArr second;
    if (!WholeField(n2, 2, first) || !WholeField(n5, 5, second)) return Refused();
    return Command('o', first + second);
}

int CSpark::Text20(const CChrArr& text) { return Command('@', TextField(text, 20)); }
