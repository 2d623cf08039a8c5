/*
 * Frames, sends and reads commands of a Giga-protocol printer. SendFrame builds a body of a
 * sequence byte, two marker bytes, a two-digit command number, the data and a checksum, escapes it
 * and writes it between 0xC0 delimiters. Exchange reads the reply back, and Command accepts only
 * replies whose bytes 3 and 4 are "O0", while Query only checks the length and markers. Line and
 * payment builders pack fixed-width decimal fields through Digits, which rejects negative or
 * oversized values. m_nReceiptTotal keeps a running total in grosze, fed by Line and AdjustTotal,
 * and a payment is never sent below it.
 */
#include "printers/giga/giga.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cp1250_literal.h"

using namespace dl::literals;

namespace {

// Frame delimiter, escape byte and the two escape codes, in the usual scheme where a delimiter or
// escape byte inside the body becomes a two-byte pair.
constexpr unsigned char kEnd = 0xC0;
constexpr unsigned char kEsc = 0xDB;
constexpr unsigned char kEscEnd = 0xDC;
constexpr unsigned char kEscEsc = 0xDD;
constexpr unsigned char kMarker1 = 0xAA;
constexpr unsigned char kMarker2 = 0x55;
// Seconds allowed for writing, flushing and reading the rest of a reply.
constexpr int kLinkSeconds = 5;
// Seconds allowed for the first byte of a reply to arrive.
constexpr int kFirstByteSeconds = 10;
// Most bytes read after the opening delimiter of a reply.
constexpr int kReplyLimit = 255;
constexpr int kShortestReply = 7;  // read after the opening delimiter, the closing one included

CChrArr Trimmed(const CChrArr& text) { return TrimByte(text, ' '); }

// A reply body starts with the sequence byte, and the two markers must follow it at offsets 1 and
// 2.
bool Markers(const CChrArr& body) {
    return body.GetLength() >= 3 && body.GetAt(1) == kMarker1 && body.GetAt(2) == kMarker2;
}

// NaN gives 0. Values at or below -2^31 give INT_MIN and values at or above 2^31-1 give INT_MAX.
// Others truncate toward zero, so -3.7 gives -3.
int ClampInt(double v) {
    if (!(v > -2147483648.0)) return v != v ? 0 : -2147483647 - 1;
    if (v >= 2147483647.0) return 2147483647;
    return static_cast<int>(v);
}

}  // namespace

// ---- pieces ----

CChrArr CGiga::Escape(const CChrArr& body) {
    // 0xC0 becomes DB DC and 0xDB becomes DB DD, so a delimiter never appears inside a frame.
    CChrArr out;
    for (int i = 0; i < body.GetLength(); ++i) {
        const unsigned char c = body.GetAt(i);
        if (c == kEnd) {
            out += kEsc;
            out += kEscEnd;
        } else if (c == kEsc) {
            out += kEsc;
            out += kEscEsc;
        } else {
            out += c;
        }
    }
    return out;
}

CChrArr CGiga::Unescape(const CChrArr& escaped) {
    CChrArr out;
    for (int i = 0; i < escaped.GetLength(); ++i) {
        const unsigned char c = escaped.GetAt(i);
        if (c != kEsc) {
            out += c;
            continue;
        }
        // An escape byte at the end, or one followed by anything other than DC or DD, stops
        // decoding and drops the rest.
        const int next = i + 1 < escaped.GetLength() ? escaped.GetAt(i + 1) : -1;
        if (next == kEscEnd) out += kEnd;
        else if (next == kEscEsc) out += kEsc;
        else break;  // a broken escape ends the body
        ++i;
    }
    return out;
}

// The checksum is the complement of the low byte of the byte sum: bytes 01 and 02 sum to 3 and
// give 0xFC.
unsigned char CGiga::Check(const CChrArr& bytes) {
    unsigned sum = 0;
    for (int i = 0; i < bytes.GetLength(); ++i) sum += bytes.GetAt(i);
    return static_cast<unsigned char>(~sum & 0xFF);
}

CChrArr CGiga::MapUnit(const CChrArr& unit) {
    CChrArr u = Trimmed(unit);
    // Cubic and square metres get the printer's unit names, and every unit is padded with spaces
    // to 4 bytes: "kg" becomes "kg  ".
    if (u == "m3" || u == "m^3") u = CChrArr("m.sz");
    else if (u == "m2" || u == "m^2") u = CChrArr("m.kw");
    return PadRight(u, 4, ' ');
}

std::int64_t CGiga::Grosze(double value) {
    // Adding 0.1 before truncating keeps 12.34, stored as 1233.999..., at 1234 grosze. Non-finite
    // or huge values give -1, which Digits refuses.
    const double v = value * 100.0 + 0.1;
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e15) return -1;
    return static_cast<std::int64_t>(std::trunc(v));
}

bool CGiga::Digits(std::int64_t value, int width, CChrArr& out) {
    // The value is zero-padded to width: 42 with width 4 gives "0042". A negative or too-long
    // value returns false and leaves out unchanged.
    if (value < 0) return false;
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) > width) return false;
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    out += MakeChrArr(text);
    return true;
}

std::int64_t CGiga::SaleQuantity(double quantity, std::int64_t price, std::int64_t value) {
    // The quantity is scaled to thousandths: 1.2345 gives q4 12345, q 1234 and a cut digit 5. At a
    // price of 1000 grosze, p is 1234000, so v is 1234 grosze. A value of 1235 then raises q to
    // 1235.
    const double scaled = quantity * 10000.0 + 0.1;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e15) return -1;
    const auto q4 = static_cast<std::int64_t>(std::trunc(scaled));
    std::int64_t q = q4 / 10;
    if (q4 % 10 != 0) {
        // A fourth decimal was cut: round up when the cut quantity no longer reaches the line value.
        const std::int64_t p = q * price;
        std::int64_t v = p / 1000;
        if (p % 1000 >= 500) ++v;
        if (v < value) ++q;
    }
    return q;
}

// ---- link ----

int CGiga::Open(int port, int farex) {
    m_nError = 0;
    m_nPort = port;
    m_bFarex = farex;
    if (!m_pSerial) return 0;
    // The port opens at 9600 baud, 8 data bits, no parity and 1 stop bit, with 1024-byte buffers.
    // An open result or a pending error fails the call.
    const int opened = m_pSerial->Open(port, 1024, 1024, 9600, 8, 'N', 1);
    if (opened != 0 || m_pSerial->GetError() != 0) {
        m_nError = opened != 0 ? opened : m_pSerial->GetError();
        return 0;
    }
    m_pSerial->ClearOutput(port);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    m_pSerial->ClearInput(port);
    // A fresh start, never the one held: a late reply of the last session cannot pass for a new one.
    const int held = m_nSequence;
    do {
        const int r = m_Random ? m_Random() : std::rand();
        // The remainder is folded into 0..99 even for a negative r. The loop draws again until the
        // value differs from the sequence held.
        m_nSequence = ((r % 100) + 100) % 100;
    } while (m_nSequence == held);
    return 1;
}

// Reuses a port that is already open: it only clears both buffers and keeps the current sequence.
int CGiga::Attach(int port, int farex) {
    m_nError = 0;
    m_nPort = port;
    m_bFarex = farex;
    if (!m_pSerial) return 0;
    m_pSerial->ClearOutput(port);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    m_pSerial->ClearInput(port);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    return 1;
}

// ---- exchange ----

void CGiga::NextSequence() {
    // The sequence runs 1..99 and skips 0: 99 becomes 1.
    m_nSequence = (m_nSequence + 1) % 100;
    if (m_nSequence == 0) m_nSequence = 1;
}

int CGiga::WriteFrame(const CChrArr& frame) {
    DumpSent(frame);
    // An empty frame counts as sent. A partial write sets GIGA_SHORT_WRITE, and a full one must
    // also flush within the link time.
    if (frame.IsEmpty()) return 1;
    const int written = m_pSerial->Write(m_nPort, frame, kLinkSeconds);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    if (written < frame.GetLength()) {
        m_nError = GIGA_SHORT_WRITE;
        return 0;
    }
    return (m_nError = m_pSerial->Flush(m_nPort, kLinkSeconds)) == 0 ? 1 : 0;
}

int CGiga::SendFrame(int command, const CChrArr& data) {
    if (!m_pSerial) return 0;
    // Output still pending is flushed first. Any input waiting is the rest of an old reply, so the
    // call waits 0.1 s and then clears it.
    if ((m_nError = m_pSerial->Flush(m_nPort, kLinkSeconds)) != 0) return 0;
    if (m_pSerial->GetInputCount(m_nPort) > 0) {
        // The rest of a late answer: let it arrive, then drop it.
        m_pSerial->Delay(0.1);
        m_pSerial->ClearInput(m_nPort);
    }
    NextSequence();
    CChrArr body;
    body += static_cast<unsigned char>(m_nSequence);
    body += kMarker1;
    body += kMarker2;
    // The command number is cut to its low byte modulo 100, as two digits: 130 goes out as "30".
    body += FormatUnsigned(static_cast<unsigned>(command & 0xFF) % 100, 10, 2, '0');
    body += data;
    // The checksum covers the sequence, markers, command and data, before escaping.
    body += Check(body);
    CChrArr frame;
    frame += kEnd;
    frame += Escape(body);
    frame += kEnd;
    return WriteFrame(frame);
}

int CGiga::Exchange(int command, const CChrArr& data, int& whole, CChrArr& body) {
    whole = 0;
    body.RemoveAll();
    m_nError = 0;
    if (!SendFrame(command, data)) return 0;
    CChrArr start = m_pSerial->Read(m_nPort, 1, kFirstByteSeconds);
    // A read error empties what was read, so the delimiter check below fails with that error kept.
    if ((m_nError = m_pSerial->GetError()) != 0) start.RemoveAll();
    DumpReceived(start);
    if (start.GetLength() != 1 || start.GetAt(0) != kEnd) return 0;
    CChrArr rest = m_pSerial->ReadUntil(m_nPort, kEnd, kReplyLimit, kLinkSeconds);
    if ((m_nError = m_pSerial->GetError()) != 0) rest.RemoveAll();
    DumpReceived(rest);
    if (rest.IsEmpty() || rest.GetAt(rest.GetLength() - 1) != kEnd) return 0;
    // whole is the raw reply length with both delimiters, before unescaping. body is the unescaped
    // content between them.
    whole = rest.GetLength() + 1;
    body = Unescape(rest.Left(rest.GetLength() - 1));
    return 1;
}

int CGiga::Command(int command, CChrArr& data) {
    int whole = 0;
    CChrArr body;
    const int read = Exchange(command, data, whole, body);
    // data is replaced by the reply body even on failure, when it may be empty.
    data = body;
    // At least 7 raw bytes must follow the opening delimiter, and the body must carry both markers
    // and "O0" at bytes 3 and 4.
    if (!read || whole - 1 < kShortestReply) return 0;
    return Markers(body) && body.GetLength() >= 5 && body.GetAt(3) == 'O' && body.GetAt(4) == '0' ? 1 : 0;
}

int CGiga::Query(int command, int minimum, CChrArr& body) {
    int whole = 0;
    if (!Exchange(command, CChrArr(), whole, body)) return 0;
    // minimum is compared with the raw length including both delimiters, so callers also check the
    // body length before indexing.
    return whole >= minimum && Markers(body) ? 1 : 0;
}

int CGiga::ReadPrinterState(int& state) {
    CChrArr body;
    if (!Query(47, 6, body) || body.GetLength() < 6) return 0;  // no state byte: no state
    const unsigned char c = body.GetAt(5);
    // The state is body byte 5 less '0': '3' gives 3, and a byte below '0' gives -1.
    state = c >= '0' ? c - '0' : -1;
    return 1;
}

int CGiga::ReadStatusRecord(GigaStatusRecord& out) {
    CChrArr body;
    if (!Query(41, 53, body) || body.GetLength() < 5 + 45) return 0;
    // Takes 45 data bytes from offset 5. Bytes 0 to 7 become "xx.xx.xxxx" and 8 to 11 become
    // "xx:xx". Bytes 14 to 19 are the number, 20 to 31 the amount (multiplied by 100) and 41 to 42
    // the state.
    const CChrArr d = body.Mid(5, 45);
    out = GigaStatusRecord{};
    const CChrArr date = d.Mid(0, 2) + "." + d.Mid(2, 2) + "." + d.Mid(4, 4);
    const CChrArr time = d.Mid(8, 2) + ":" + d.Mid(10, 2);
    CopyToBuffer(out.szDate, date, sizeof out.szDate);
    CopyToBuffer(out.szTime, time, sizeof out.szTime);
    out.nNumber = ClampInt(ParseDouble(d.Mid(14, 6)));
    out.dAmount = ParseDouble(d.Mid(20, 12)) * 100.0;
    out.nState = ClampInt(ParseDouble(d.Mid(41, 2)));
    return 1;
}

int CGiga::ReadVatRates(double (&rates)[9]) {
    // Every slot is preset to -3, so a failed query leaves no stale rate.
    for (double& r : rates) r = -3.0;
    CChrArr body;
    if (!Query(91, 44, body) || body.GetLength() < 5 + 36) return 0;
    for (int i = 0; i < 9; ++i) {
        const CChrArr group = body.Mid(5 + 4 * i, 4);
        // Nine 4-digit groups follow offset 5. "9999" gives -3 and "1000" gives -1; any other
        // group is hundredths of a percent, so "2300" gives 23.
        if (group == "9999") rates[i] = -3.0;
        else if (group == "1000") rates[i] = -1.0;
        else rates[i] = ParseDouble(group) / 100.0;
    }
    return 1;
}

// ---- receipt ----

int CGiga::Line(int command, const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                double deposit, double value) {
    const std::int64_t grosze = Grosze(price);
    const std::int64_t q = SaleQuantity(quantity, grosze, Grosze(value));
    CChrArr data;
    // The fields go in this order: 9-digit quantity, 4-byte unit, 10-digit price, 2-digit slot,
    // then a deposit ('1' and 10 digits, or 11 zeros) and the trimmed name of up to 32 bytes.
    if (grosze < 0 || !Digits(q, 9, data)) return 0;
    data += MapUnit(unit);
    if (!Digits(grosze, 10, data) || !Digits(slot & 0xFF, 2, data)) return 0;
    // Command 31 voids a line, so its price and deposit are subtracted from the running total.
    const std::int64_t sign = command == 31 ? -1 : 1;
    std::int64_t depositGrosze = 0;
    if (deposit > 0.0) {
        depositGrosze = Grosze(deposit);
        data += '1';
        if (!Digits(depositGrosze, 10, data)) return 0;
    } else {
        data += CChrArr("00000000000");
    }
    data += Trimmed(name.Left(32));
    // The total is updated before the command goes out, whatever the printer answers. A field that
    // fails to format returns earlier and changes nothing.
    AddToTotal(grosze, sign * q);
    if (depositGrosze > 0) AddToTotal(depositGrosze, sign * q);
    return Command(command, data);
}

int CGiga::SaleLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, double deposit,
                    double value) {
    return Line(30, name, slot, price, quantity, unit, deposit, value);
}

int CGiga::VoidLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, double deposit,
                    double value) {
    return Line(31, name, slot, price, quantity, unit, deposit, value);
}

int CGiga::PackagingLine(int command, const CChrArr& name, double price, double quantity, const CChrArr& unit) {
    // Packaging quantities are truncated to thousandths without the rounding up of SaleQuantity:
    // 1.2349 gives 1234.
    const double scaled = quantity * 10000.0 + 0.1;
    const std::int64_t q =
        std::isfinite(scaled) && std::fabs(scaled) < 9.0e15 ? static_cast<std::int64_t>(std::trunc(scaled)) / 10 : -1;
    CChrArr data;
    if (!Digits(q, 9, data)) return 0;
    data += MapUnit(unit);
    if (!Digits(Grosze(price), 10, data)) return 0;
    data += Trimmed(name.Left(20));
    return Command(command, data);
}

int CGiga::Discount(double value, int kind) {
    // Only a Farex printer takes this command. The sign of value is dropped.
    if (!m_bFarex) return 0;
    const double v = std::fabs(value);
    CChrArr data;
    switch (kind) {
        case 1:
        case 3:
            // Kinds 1 and 3 send '2' and a 10-digit grosze amount. Kinds 2 and 4 send '0' and 4
            // digits, so 12.5 becomes "1250".
            data += '2';
            if (!Digits(Grosze(v), 10, data)) return 0;
            break;
        case 2:
        case 4:
            data += '0';
            if (!Digits(Grosze(v), 4, data)) return 0;
            break;
        default: return 0;
    }
    // Kinds 1 and 2 use command 32, and kinds 3 and 4 use command 38.
    return Command(kind <= 2 ? 32 : 38, data);
}

bool CGiga::PaymentData(const GigaPayment& pay, CChrArr& data) const {
    char mode = '1';
    CChrArr name("Do zapłaty"_w1250.c_str());
    double amount = pay.dDue;
    // Cash wins with mode '0'. Otherwise the last non-zero further payment gives the name and
    // amount, since the loop does not stop: when entries 1 and 3 are both set, entry 3 is used.
    if (pay.dCash != 0.0) {
        mode = '0';
        name = CChrArr("Gotówka"_w1250.c_str());
        amount = pay.dCash;
    } else {
        for (int i = 0; i < 5; ++i) {
            if (pay.dFurther[i] == 0.0) continue;
            name = pay.Names[i];
            amount = pay.dFurther[i];
        }
        // On a Farex the name gets a leading "-". The mode is '1' when the first further payment
        // is set and '2' otherwise.
        if (m_bFarex) {
            name = CChrArr("-") + name;
            mode = pay.dFurther[0] != 0.0 ? '1' : '2';
        }
    }
    // Any packaging amount brings back the plain "Do zapłaty" line for the amount due.
    if (pay.dPackaging[0] != 0.0 || pay.dPackaging[1] != 0.0) {
        mode = '1';
        name = CChrArr("Do zapłaty"_w1250.c_str());
        amount = pay.dDue;
    }
    // Spaces in the name become underscores, and the name is then padded to 20 bytes.
    name = ReplaceByte(' ', Trimmed(name), '_');
    std::int64_t grosze = Grosze(amount);
    // The amount sent is never below the running total: 10.00 due with a total of 1005 grosze
    // sends 1005.
    if (m_nReceiptTotal > grosze) grosze = m_nReceiptTotal;
    data.RemoveAll();
    data += static_cast<unsigned char>(mode);
    data += PadRight(name, 20, ' ');
    return Digits(grosze, 10, data);
}

int CGiga::Payment(const GigaPayment& pay) {
    CChrArr data;
    if (!PaymentData(pay, data)) return 0;
    return Command(33, data);
}

int CGiga::CashInOut(int kind, double amount) {
    // Kind 1 sends command 35 and kind 2 sends command 36; any other kind returns 0 unsent.
    if (kind != 1 && kind != 2) return 0;
    CChrArr data;
    if (!Digits(Grosze(amount), 10, data)) return 0;
    return Command(kind == 1 ? 35 : 36, data);
}

int CGiga::HeaderText(const CChrArr& text) {
    // Header text goes as '0' plus 17 padded bytes. The footer text below uses command 86 without
    // a prefix, the same command that Report sends for type 9.
    CChrArr data("0");
    data += PadRight(text, 17, ' ');
    return Command(7, data);
}

int CGiga::FooterText(const CChrArr& text) {
    CChrArr data = PadRight(text, 17, ' ');
    return Command(86, data);
}

int CGiga::Report(int type) {
    int command = 0;
    // Report types map to command numbers; any unlisted type returns 0 without sending.
    switch (type) {
        case 5: command = 20; break;
        case 8: command = 90; break;
        case 9: command = 86; break;
        case 15: command = 88; break;
        case 16: command = 87; break;
        default: return 0;
    }
    return Command(command);
}

int CGiga::ReportByNumbers(int first, int last) {
    CChrArr data;
    // Each report number takes 4 digits, so 10000 or a negative number fails before sending.
    if (!Digits(first, 4, data) || !Digits(last, 4, data)) return 0;
    data += '0';
    return Command(21, data);
}

int CGiga::ReportByDates(const CChrArr& from, const CChrArr& to, int kind) {
    // Each date must be 8 bytes. Bytes 0 to 1, 3 to 4 and 6 to 7 are kept, so " 5.03.24" becomes
    // "050324" once the leading space turns into '0'.
    if (from.GetLength() != 8 || to.GetLength() != 8) return 0;
    if (kind != 6 && kind != 7) return 0;
    CChrArr data;
    for (const CChrArr* date : {&from, &to}) {
        CChrArr day = date->Mid(0, 2);
        if (day.GetAt(0) == ' ') day.SetAt(0, '0');
        data += day;
        data += date->Mid(3, 2);
        data += date->Mid(6, 2);
    }
    // Kind 6 ends the data with '1', and kind 7 ends it with '0'.
    data += kind == 6 ? '1' : '0';
    return Command(22, data);
}

int CGiga::ProgramText(int a, int n, const CChrArr& text) {
    CChrArr data;
    // a must fit 1 digit and n 3 digits. The text is padded to 14 bytes.
    if (!Digits(a, 1, data) || !Digits(n, 3, data)) return 0;
    data += PadRight(text, 14, ' ');
    return Command(98, data);
}

int CGiga::ProgramNumber(int a, int n) {
    CChrArr data;
    if (!Digits(a, 1, data) || !Digits(n, 3, data)) return 0;
    return Command(99, data);
}

// ---- running total ----

void CGiga::AddToTotal(std::int64_t amount, std::int64_t quantity) {
    // Price in grosze times quantity in thousandths, rounded half up on the magnitude: 1999 × 1500
    // is 2998500, which gives 2999 grosze. The sign comes from the quantity.
    std::int64_t p = amount * quantity;
    if (p < 0) p = -p;
    std::int64_t r = p / 1000;
    if (p % 1000 >= 500) ++r;
    m_nReceiptTotal += quantity < 0 ? -r : r;
}

void CGiga::AdjustTotal(std::int64_t amount, int kind) {
    // Kinds 3 and 4 raise the total and kinds 1 and 2 lower it; any other kind leaves it
    // unchanged.
    if (kind == 3 || kind == 4) m_nReceiptTotal += amount;
    else if (kind == 1 || kind == 2) m_nReceiptTotal -= amount;
}

int CGiga::FindVatSlot(double rate, const double (&rates)[9]) {
    // The error is set first and cleared only on a match, so callers check m_nError. Rates -3 and
    // -2 never match.
    m_nError = GIGA_BAD_VAT_SLOT;
    if (rate == -3.0 || rate == -2.0) return 0;
    bool seenZero = false;
    for (int i = 0; i < 9; ++i) {
        // -4 takes the second slot whose rate is 0: with rates 23, 8, 0, 5, 0 it returns slot 5.
        // Any other rate takes the first equal slot, counted from 1, so 8 gives 2.
        if (rate == -4.0) {
            if (rates[i] != 0.0) continue;
            if (!seenZero) {
                seenZero = true;
                continue;
            }
        } else if (rates[i] != rate) {
            continue;
        }
        m_nError = 0;
        return i + 1;
    }
    return 0;
}
