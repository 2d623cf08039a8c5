/*
 * Speaks the Shamal frame protocol over the serial link. Each command is a two-character code, a
 * sequence number and CR-ended fields, wrapped as ESC 'P', body, check, ESC '\'. Request sends one
 * frame and reads its reply; Command then checks the reply code and the printer's error number,
 * and each public method builds the fields of one command and hands them to Command. All calls
 * share the sequence number, advanced before every frame, and m_nError. m_nError holds 0 or the
 * link, frame or printer error of the last step, with printer errors stored as 1000 plus their
 * number. Text goes out in code page 852 with control bytes blanked.
 */
#include "printers/shamal/shamal.h"

#include <cmath>

#include "core/polish_letters.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCr = 0x0D;
constexpr int kLinkSeconds = 5;   // every drain, write and read
constexpr int kReplyLimit = 512;  // a reply body longer than this has lost its end
constexpr int kShortestBody = 8;  // code, sequence, CR, check and the closing ESC
constexpr double kFailurePause = 0.2;
constexpr int kLargestPrinterError = 998999;  // 1000 + n must stay a plain job code

// A field with its CR.
void AddField(CChrArr& fields, const CChrArr& field) {
    // Every field ends with CR, empty fields and the last field included.
    fields += field;
    fields += kCr;
}

void AddField(CChrArr& fields, const char* field) { AddField(fields, CChrArr(field)); }

// Accepts digits in either case; any other byte gives -1.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hexadecimal digits, -1 when they are not.
int HexByte(const CChrArr& text, int at) {
    const int high = HexValue(text.GetAt(at));
    const int low = HexValue(text.GetAt(at + 1));
    // "3F" gives 63; "3G" gives -1, which no check value can match.
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Only the low byte is written, as two digits padded with '0': 5 becomes "05".
CChrArr Hex2(int value) { return FormatUnsigned(static_cast<unsigned>(value & 0xFF), 16, 2, '0'); }

// Control bytes become blanks: CR or ESC would end the frame early.
CChrArr Printable(const CChrArr& text) {
    CChrArr out = text;
    // Bytes at or above 0x20 are left as they are.
    for (int i = 0; i < out.GetLength(); ++i)
        if (out.GetAt(i) < 0x20) out.SetAt(i, ' ');
    return out;
}

CChrArr Trimmed(const CChrArr& text) { return TrimByte(text, ' '); }

// A number read off a reply field as an int (integer part), clamped to the int range.
int IntegerPart(const CChrArr& field) {
    const double d = ParseDouble(field);
    // NaN (d != d) gives 0. Anything not above the lowest int gives the lowest int, anything from
    // the highest int up gives the highest int, and the rest is cut toward zero: "12.7" gives 12
    // and "-3.9" gives -3.
    if (!(d > -2147483648.0)) return d != d ? 0 : -2147483647 - 1;
    if (d >= 2147483647.0) return 2147483647;
    return static_cast<int>(d);
}

}  // namespace

// ---- link ----

int CShamal::Open(int port) {
    m_nError = 0;
    m_nPort = port;
    // 19200 baud, 8 data bits, no parity, 1 stop bit; the queues are cleared only once the link is
    // open.
    if (!OpenSerialLink(port, 19200, 8, 'N', 1)) return 0;
    return ClearSerialQueues(port);
}

int CShamal::Attach(int port) {
    m_nError = 0;
    m_nPort = port;
    // Takes the port without setting the line or clearing its queues.
    return AttachLink(port);
}

// ---- frames ----

int CShamal::FrameCheck(const CChrArr& body) {
    // Starts from 0xFF and XORs in every body byte: body "AB" gives 0xFF ^ 0x41 ^ 0x42 = 0xFC.
    int check = 0xFF;
    for (int i = 0; i < body.GetLength(); ++i) check ^= body.GetAt(i);
    return check;
}

CChrArr CShamal::BuildFrame(const CChrArr& body) {
    CChrArr frame;
    frame += kEsc;
    frame += static_cast<unsigned char>('P');
    frame += body;
    // The check covers only the body, not the ESC 'P' start or the closing pair.
    frame += Hex2(FrameCheck(body));
    frame += kEsc;
    frame += static_cast<unsigned char>('\\');
    return frame;
}

// Replies carry the request code with its ASCII letters upper-cased: "%b" is answered by "%B" and
// "*c" by "*C"; other characters stay the same.
CChrArr CShamal::ReplyCode(const CChrArr& code) {
    CChrArr upper = code;
    for (int i = 0; i < upper.GetLength(); ++i) {
        const unsigned char c = upper.GetAt(i);
        if (c >= 'a' && c <= 'z') upper.SetAt(i, static_cast<unsigned char>(c - 'a' + 'A'));
    }
    return upper;
}

int CShamal::SendFrame(const CChrArr& code, const CChrArr& data) {
    // Each send first waits for the output to drain, and a failure there keeps its error.
    if ((m_nError = LinkFlush(kLinkSeconds)) != 0) return 0;
    if (LinkInputCount() > 0) {
        // A late answer to an earlier frame: let it finish, then drop it.
        Pause(0.1);
        LinkClearInput();
    }
    CChrArr body = code;
    body += Hex2(m_nShamalSequence);
    body += kCr;
    body += data;
    // Two sequence digits and the CR give at least three bytes, so only an empty code is stopped
    // here.
    if (body.GetLength() < 4) return 0;
    return LinkSend(BuildFrame(body), kLinkSeconds, SHAMAL_SHORT_WRITE);
}

int CShamal::ReadReply(int sequence, CChrArr& code, CChrArr& data) {
    code.RemoveAll();
    data.RemoveAll();
    // An error the read already set is kept; only a short read that set none gets
    // SHAMAL_BAD_REPLY_START.
    const CChrArr start = LinkRead(2, kLinkSeconds);
    if (start.GetLength() != 2) {
        if (m_nError == 0) m_nError = SHAMAL_BAD_REPLY_START;
        return 0;
    }
    if (start.GetAt(0) != kEsc || start.GetAt(1) != 'P') {
        m_nError = SHAMAL_BAD_REPLY_START;
        return 0;
    }
    // Reads up to and including the next ESC, at most 512 bytes.
    CChrArr body = LinkReadUntil(kEsc, kReplyLimit, kLinkSeconds);
    if (m_nError == LINK_INPUT_OVERFLOW) m_nError = SHAMAL_BAD_REPLY_BODY;  // no ESC within the limit
    if (m_nError != 0) return 0;
    if (body.IsEmpty() || body.GetAt(body.GetLength() - 1) != kEsc) {
        m_nError = SHAMAL_BAD_REPLY_BODY;
        return 0;
    }
    // Below 8 bytes, the sequence, CR and check cannot all be present, so the reply is refused
    // before they are read by position.
    if (body.GetLength() < kShortestBody) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    const CChrArr end = LinkRead(1, kLinkSeconds);
    if (end.GetLength() != 1) {
        if (m_nError == 0) m_nError = SHAMAL_BAD_REPLY_END;
        return 0;
    }
    if (end.GetAt(0) != '\\') {
        m_nError = SHAMAL_BAD_REPLY_END;
        return 0;
    }
    body = body.Left(body.GetLength() - 1);  // the closing ESC
    // The two bytes before the ESC are the check, compared with the XOR of everything before them;
    // bad hex digits give -1 and always fail.
    const int check = HexByte(body, body.GetLength() - 2);
    body = body.Left(body.GetLength() - 2);
    if (check != FrameCheck(body)) {
        m_nError = SHAMAL_BAD_CHECK;
        return 0;
    }
    // The reply must carry the sequence number of the frame it answers, so a late reply to another
    // frame is refused.
    if (HexByte(body, 2) != sequence) {
        m_nError = SHAMAL_BAD_SEQUENCE;
        return 0;
    }
    if (body.GetAt(4) != kCr) {
        m_nError = SHAMAL_NO_DATA_SEPARATOR;
        return 0;
    }
    CChrArr fields = body.Mid(5);
    // One trailing CR is dropped so that no empty field follows the last one.
    if (!fields.IsEmpty() && fields.GetAt(fields.GetLength() - 1) == kCr) fields = fields.Left(fields.GetLength() - 1);
    bool separatorsOnly = true;
    for (int i = 0; i < fields.GetLength() && separatorsOnly; ++i) separatorsOnly = fields.GetAt(i) == kCr;
    code = body.Left(2);
    // A reply with no fields or only CRs becomes "0", which Command reads as error number 0,
    // meaning success.
    data = separatorsOnly ? CChrArr("0") : fields;
    return 1;
}

int CShamal::Request(CChrArr& code, CChrArr& data) {
    m_nError = 0;
    // Advanced before each frame and wrapping around: 255 is followed by 0.
    m_nShamalSequence = (m_nShamalSequence + 1) % 256;
    const int sequence = m_nShamalSequence;
    const bool done = SendFrame(code, data) == 1 && ReadReply(sequence, code, data) == 1;
    if (done) return 1;
    code.RemoveAll();
    data.RemoveAll();
    // A failed exchange leaves code and data empty and waits 0.2 s, except after a user break.
    if (m_nError != LINK_USER_BREAK) Pause(kFailurePause);
    return 0;
}

int CShamal::ErrorNumber(CChrArr& data) { return IntegerPart(TakeField(data)); }

// Takes the text before the first CR and removes it, with its CR, from data; with no CR left, the
// whole rest is taken. "12\rAB" gives "12" and leaves "AB".
CChrArr CShamal::TakeField(CChrArr& data) {
    const int at = data.Find(kCr);
    if (at < 0) {
        CChrArr all = data;
        data.RemoveAll();
        return all;
    }
    CChrArr field = data.Left(at);
    data = data.Mid(at + 1);
    return field;
}

int CShamal::Command(const char* request, const CChrArr& fields, CChrArr& data, const char* other) {
    CChrArr code(request);
    data = fields;
    if (!Request(code, data)) return 0;
    // `other` is a second reply code accepted for commands that may be answered with another code.
    if (!(code == ReplyCode(CChrArr(request))) && !(other && code == other)) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    // The first field is the printer's error number; it is consumed here, so data keeps only the
    // fields after it for the caller.
    const int number = ErrorNumber(data);
    if (number == 0) return 1;
    // Error number 5 gives 1000 + 5 = 1005; a negative number or one above 998999 gives
    // SHAMAL_UNEXPECTED.
    m_nError = number > 0 && number <= kLargestPrinterError ? 1000 + number : SHAMAL_UNEXPECTED;
    return 0;
}

// ---- fields ----

CChrArr CShamal::PrinterText(const CChrArr& text) { return ConvertCp1250ToCp852(Printable(text)); }

// Padded to the width, converted with control bytes blanked, then trimmed of blanks.
CChrArr CShamal::TextField(const CChrArr& text, int width) { return Trimmed(PrinterText(PadRight(text, width, ' '))); }

CChrArr CShamal::UnitCode(const CChrArr& unit) {
    const CChrArr u = Trimmed(PrinterText(unit));
    // Compared after conversion: "szt" and "kg", with or without the dot, give codes 1 and 3, and
    // any other unit gives 0.
    if (u == "szt." || u == "szt") return CChrArr("1");
    if (u == "kg." || u == "kg") return CChrArr("3");
    return CChrArr("0");
}

CChrArr CShamal::ReportDate(const CChrArr& date) {
    // Only an eight-character text is taken; any other length gives an empty result, which the
    // report methods refuse.
    if (date.GetLength() != 8) return CChrArr();
    CChrArr d = date;
    if (d.GetAt(0) == ' ') d.SetAt(0, '0');
    // A leading blank becomes '0', then characters 6-7, 3-4 and 0-1 are joined: " b.cd.ef" becomes
    // "0b.cd.ef" and then "efcd0b".
    return d.Mid(6, 2) + d.Mid(3, 2) + d.Mid(0, 2);
}

bool CShamal::NumberField(double value, int width, int decimals, CChrArr& out) {
    out.RemoveAll();
    // NaN and infinities are refused, and so is a value whose trimmed text is longer than the
    // width: 1234567 with 2 decimals needs 10 characters and does not fit width 9.
    if (!std::isfinite(value)) return false;
    const CChrArr text = Trimmed(FormatDouble(value, width, decimals));
    if (text.GetLength() > width) return false;
    out = text;
    return true;
}

bool CShamal::AddNumber(CChrArr& fields, double value, int width, int decimals) {
    CChrArr number;
    if (!NumberField(value, width, decimals, number)) {
        // A refused number is recorded as SHAMAL_UNEXPECTED, and the command is not sent.
        m_nError = SHAMAL_UNEXPECTED;
        return false;
    }
    AddField(fields, number);
    return true;
}

// ---- receipt ----

int CShamal::OpenReceipt(bool invoice, const CChrArr& buyer) {
    m_nError = 0;
    CChrArr fields;
    // An invoice sends "1" and the buyer cut to 32 characters; a receipt sends "0" twice.
    if (invoice) {
        AddField(fields, "1");
        AddField(fields, TextField(buyer.Left(32), 32));
    } else {
        AddField(fields, "0");
        AddField(fields, "0");
    }
    return Command("%b", fields);
}

int CShamal::SaleLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit, int qtyFormat,
                      double value, bool voided) {
    m_nError = 0;
    if (slot < 1 || slot > 7) {
        m_nError = SHAMAL_BAD_VAT_SLOT;
        return 0;
    }
    // Without the three-decimal format the quantity goes out whole: a fractional one (0.25 kg) would
    // print as another quantity, so it is refused like a number too wide for its field.
    if (qtyFormat != 1 && quantity != std::floor(quantity)) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    CChrArr fields;
    AddField(fields, TextField(name, 25));
    // Format 1 sends the quantity at width 7 with three decimals; any other format sends it at
    // width 6 with none.
    if (!(qtyFormat == 1 ? AddNumber(fields, quantity, 7, 3) : AddNumber(fields, quantity, 6, 0))) return 0;
    AddField(fields, UnitCode(unit));
    // Slots 1-7 go out as the digits '0' to '6'.
    AddField(fields, CChrArr(static_cast<unsigned char>('0' + slot - 1), 1));
    if (!AddNumber(fields, price, 9, 2) || !AddNumber(fields, value, 10, 2)) return 0;
    // The fields after the value are fixed, apart from the voided flag.
    AddField(fields, "0");
    AddField(fields, "0");
    AddField(fields, CChrArr());
    AddField(fields, voided ? "1" : "0");
    AddField(fields, CChrArr());
    return Command("%c", fields);
}

int CShamal::DepositLine(double quantity, double price, double value) {
    m_nError = 0;
    CChrArr fields;
    AddField(fields, "1");
    if (!AddNumber(fields, quantity, 10, 3) || !AddNumber(fields, price, 10, 2) || !AddNumber(fields, value, 10, 2))
        return 0;
    AddField(fields, "1");
    AddField(fields, "0");
    return Command("%d", fields);
}

int CShamal::DepositAmount(double amount) {
    m_nError = 0;
    CChrArr fields;
    // The same "%d" layout as DepositLine, with the quantity written as "1" and the amount used as
    // both price and value.
    AddField(fields, "1");
    AddField(fields, "1");
    if (!AddNumber(fields, amount, 10, 2) || !AddNumber(fields, amount, 10, 2)) return 0;
    AddField(fields, "1");
    AddField(fields, "0");
    return Command("%d", fields);
}

int CShamal::CancelReceipt() {
    CChrArr fields;
    // Sets no m_nError itself; Request clears it before the frame.
    AddField(fields, "A");
    AddField(fields, "1");
    return Command("%e", fields);
}

int CShamal::CloseReceipt(double due) {
    m_nError = 0;
    CChrArr fields;
    // The due amount is sent twice, followed by two "0" fields and five empty ones.
    if (!AddNumber(fields, due, 9, 2) || !AddNumber(fields, due, 9, 2)) return 0;
    AddField(fields, "0");
    AddField(fields, "0");
    for (int i = 0; i < 5; ++i) AddField(fields, CChrArr());
    return Command("%f", fields);
}

int CShamal::PaymentAmount(int form, double amount) {
    m_nError = 0;
    CChrArr fields;
    AddField(fields, CChrArr(static_cast<unsigned char>('0' + form), 1));
    if (!AddNumber(fields, amount, 9, 2)) return 0;
    return Command("%g", fields);
}

int CShamal::SendPayments(const double (&further)[5]) {
    // Slot i of further is paid with form digit kFormDigit[i], so the fourth slot goes with 5 and
    // the fifth with 4. Zero amounts are skipped, and the first refusal ends the list with the
    // later payments unsent.
    static constexpr int kFormDigit[5] = {1, 2, 3, 5, 4};
    for (int i = 0; i < 5; ++i)
        if (further[i] != 0.0 && PaymentAmount(kFormDigit[i], further[i]) != 1) return 0;
    return 1;
}

int CShamal::CloseInvoice(const CChrArr (&texts)[4], const CChrArr& fifth, double due, const CChrArr& code) {
    m_nError = 0;
    CChrArr fields;
    AddField(fields, "0");
    // Unlike TextField, these lines keep their padding to 40 and are not trimmed; the fifth text
    // only has its control bytes blanked and is not converted.
    for (const CChrArr& text : texts) AddField(fields, PrinterText(PadRight(text, 40, ' ')));
    AddField(fields, CChrArr());
    AddField(fields, Printable(fifth));
    if (!AddNumber(fields, due, 9, 2)) return 0;
    AddField(fields, "0");
    // The code is cut to 31 characters.
    AddField(fields, PrinterText(code.Left(31)));
    return Command("%h", fields);
}

int CShamal::EndPackaging() { return Command("%i", CChrArr()); }

// ---- article names ----

int CShamal::PluBegin() {
    CChrArr fields;
    AddField(fields, "1");
    AddField(fields, "48");
    return Command("+g", fields);
}

int CShamal::PluName(const CChrArr& name, int slot) {
    m_nError = 0;
    if (slot < 1 || slot > 7) {
        m_nError = SHAMAL_BAD_VAT_SLOT;
        return 0;
    }
    CChrArr fields;
    AddField(fields, TextField(name, 25));
    AddField(fields, CChrArr(static_cast<unsigned char>('0' + slot - 1), 1));
    return Command("(e", fields);
}

int CShamal::PluEnd() { return Command("+h", CChrArr()); }

// ---- other documents ----

int CShamal::Drawer(bool kick) {
    CChrArr data;
    // Each drawer command also accepts the other one's reply code: "+k" takes "+C" and "+c" takes
    // "+K".
    return kick ? Command("+k", CChrArr(), data, "+C") : Command("+c", CChrArr(), data, "+K");
}

int CShamal::CashInOut(int kind, double amount) {
    m_nError = 0;
    CChrArr fields;
    if (!AddNumber(fields, amount, 9, 2)) return 0;
    // Kind 1 sends ")c"; any other kind sends ")d".
    return Command(kind == 1 ? ")c" : ")d", fields);
}

int CShamal::CashierLogin(bool login, const CChrArr& name, const CChrArr& code) {
    CChrArr fields;
    // The name is fitted to 10 characters and the code to 3.
    AddField(fields, TextField(name, 10));
    AddField(fields, TextField(code, 3));
    return Command(login ? ")f" : ")h", fields);
}

int CShamal::DailyReport(const CChrArr& date) {
    m_nError = 0;
    const CChrArr day = ReportDate(date);
    if (day.IsEmpty()) return 0;
    CChrArr fields;
    // The date goes after a "0" in a single field.
    AddField(fields, CChrArr("0") + day);
    return Command(")a", fields);
}

int CShamal::PeriodicReport(int type, const CChrArr& from, const CChrArr& to) {
    m_nError = 0;
    const CChrArr first = ReportDate(from);
    const CChrArr last = ReportDate(to);
    if (first.IsEmpty() || last.IsEmpty()) return 0;
    CChrArr fields;
    // Both dates go in one field, first then last; type 6 sends "'d" and any other type "'e".
    AddField(fields, first + last);
    return Command(type == 6 ? "'d" : "'e", fields);
}

int CShamal::NumberReport(int from, int to) {
    m_nError = 0;
    // Both numbers must lie in 0-999999 and are sent as six zero-padded digits.
    if (from < 0 || from > 999999 || to < 0 || to > 999999) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    CChrArr fields;
    AddField(fields, "0");
    AddField(fields, FormatUnsigned(static_cast<unsigned>(from), 10, 6, '0'));
    AddField(fields, FormatUnsigned(static_cast<unsigned>(to), 10, 6, '0'));
    return Command("'h", fields);
}

int CShamal::OtherReport(int type) {
    CChrArr data;
    CChrArr fields;
    // Type 8 sends "(d" with "0" and accepts "*G"; any other type sends "*g" with "1" and accepts
    // "(D".
    if (type == 8) {
        AddField(fields, "0");
        return Command("(d", fields, data, "*G");
    }
    AddField(fields, "1");
    return Command("*g", fields, data, "(D");
}

// ---- queries ----

int CShamal::ReadStatus(ShamalStatus& status) {
    CChrArr data;
    // data then holds the fields after the error number, counted from 1 below.
    if (!Command("*c", CChrArr("0\r"), data)) return 0;
    double rates[8];
    for (double& rate : rates) rate = -3.0;
    bool whole = !data.IsEmpty();
    // Fields 15-21 fill rates 0-6, and rate 7 stays -3. A value of 101 becomes -1, while 100 or an
    // empty field gives -3. An empty field with nothing after it means the reply ran out.
    for (int i = 1; i <= 21 && whole; ++i) {
        const CChrArr field = TakeField(data);
        if (field.IsEmpty() && data.IsEmpty()) whole = false;
        if (i < 15 || field.IsEmpty()) continue;
        const double value = ParseDouble(field);
        rates[i - 15] = value == 101.0 ? -1.0 : value == 100.0 ? -3.0 : value;
    }
    CChrArr later[7];  // fields 22-28
    // Fields 22-28 must each be non-empty; one missing field refuses the whole reply.
    for (int i = 0; i < 7 && whole; ++i) {
        later[i] = TakeField(data);
        whole = !later[i].IsEmpty();
    }
    if (!whole) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    // status is written only once the reply is whole, so a refused read leaves it unchanged.
    for (int i = 0; i < 8; ++i) status.dRates[i] = rates[i];
    // Field 24 becomes the number, and up to 15 characters of field 26 become the text.
    status.nNumber = IntegerPart(later[2]);
    status.Text = later[4].Left(15);
    return 1;
}

int CShamal::ReadModel(CChrArr& model) {
    CChrArr data;
    if (!Command("*f", CChrArr("0\r"), data)) return 0;
    const CChrArr first = TakeField(data);
    const CChrArr second = TakeField(data);
    if (first.IsEmpty() || second.IsEmpty()) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    // Both of the first two fields are required, and they are joined by a blank.
    model = first + " " + second;
    return 1;
}

int CShamal::ReadDateTime(CChrArr& date, CChrArr& time) {
    CChrArr data;
    if (!Command("*d", CChrArr("0\r"), data)) return 0;
    // At least 16 characters are needed so that the five time characters from position 12 exist.
    if (data.GetLength() <= 15) {
        m_nError = SHAMAL_UNEXPECTED;
        return 0;
    }
    // Positions from 1: the year at 3-4, the month at 6-7, the day at 9-10, the time from 12.
    date = data.Mid(8, 2) + "." + data.Mid(5, 2) + "." + data.Mid(2, 2);
    time = data.Mid(11, 5);
    return 1;
}
