// CElzabMera: the Mera link, sale and discount lines, the text rules and the document commands.
#include "printers/elzab/elzab_mera.h"

#include <algorithm>

#include "core/polish_letters.h"

namespace {

// These are the fixed lengths the commands below check their blocks against: 61 bytes for a 0x05
// sale line and 69 for a 0x1A discount line, whose 22-byte text is its last field.
constexpr int kItemLineLength = 61;
// A 0x04 line is this base plus its description bytes less three, so it grows with the text: three
// one-blank lines make six bytes and a 66-byte line.
constexpr int kDescribedLineBase = 63;
constexpr int kDiscountLineLength = 69;
constexpr int kDiscountTextWidth = 22;
constexpr int kInvoiceNumberWidth = 20;
// OpenInvoiceEx follows the 20-byte number with this many zero bytes, one more zero byte and the
// flag byte, 35 bytes in all.
constexpr int kInvoiceExZeros = 13;
constexpr int kInvoiceTextLength = 240;
constexpr int kNipWidth = 13;
constexpr int kReceiptNipLength = 42;
constexpr int kBuyerWidth = 42;
constexpr int kHeaderWidth = 40;
// The reply to '8' is one leading byte, which ReadHeaderLine drops, followed by the text.
constexpr int kHeaderLineReply = 41;
constexpr int kConfigLength = 3;
// SetConfigBit tests and sets this bit of the second byte of a three-byte configuration block.
constexpr int kConfigBit = 0x02;
// DescriptionPrintLines pads a text to ten lines of 42 bytes; its last line may take up to 126
// bytes, three lines' worth, before it is cut.
constexpr int kPrintedTextLength = 420;
constexpr int kPrintedLines = 10;
constexpr int kLastPrintedLineLength = 126;
constexpr int kMaxPrintedCount = 10;
constexpr int kFooterCodeF = 'F';

CChrArr Trim(const CChrArr& text) { return TrimByte(text, ' '); }

// Bytes from the 1-based position `from` to `to` inclusive; empty when the range is.
CChrArr Range(const CChrArr& text, int from, int to) {
    // Example: "abcdef" from 2 to 4 gives "bcd"; a start below 1 or an end before the start gives
    // an empty text.
    if (from < 1 || to < from) return {};
    return text.Mid(from - 1, to - from + 1);
}

// Trimmed and cut to the width; an empty line is one blank.
CChrArr FinishLine(const CChrArr& line, int width) {
    CChrArr out = Trim(line).Left(width);
    return out.IsEmpty() ? CChrArr(" ") : out;
}

bool IsBlankLine(const CChrArr& line) { return Trim(line).IsEmpty(); }

// One break of a window of positions first..last (1-based): the start of the next line, 0 when the
// window holds no candidate above its first position. A line feed ends the scan (and wins); one at
// the window's first position counts as a blank there.
int ChooseBreak(const CChrArr& text, int first, int last, bool& lineFeed) {
    int blank = 0;
    int punct = 0;
    lineFeed = false;
    for (int p = first; p <= last && p <= text.GetLength(); ++p) {
        const unsigned char c = text.GetAt(p - 1);
        if (c == '\n') {
            // A line feed is also remembered as a blank. One at the first position therefore ends
            // nothing, and if no later candidate turns up, the check below returns 0 for it.
            blank = p;
            if (p > first) {
                lineFeed = true;
                break;
            }
        } else if (c == ' ') {
            blank = p;
        } else if (c == ',' || c == '.') {
            punct = p;
        }
    }
    if (lineFeed) return blank;
    // Candidates only at the first position leave nothing to break at, so the caller cuts at the
    // width instead.
    if (std::max(blank, punct) <= first) return 0;
    // A comma or full stop after the last blank ends the line itself, so the next line begins one
    // byte later; a blank starts the next line and is trimmed off it. Example: in "ab cd,ef" with
    // window 1..6, the blank is at 3 and the comma at 6, so the result is 7, the 'e'.
    return punct > blank ? punct + 1 : blank;
}

bool IsBlankOrLf(const CChrArr& text, int position) {
    // Positions outside the text never count as a blank or line feed.
    if (position < 1 || position > text.GetLength()) return false;
    const unsigned char c = text.GetAt(position - 1);
    return c == ' ' || c == '\n';
}

// The 1-based position of the first line feed from `from` on; 0 when none.
int FindLf(const CChrArr& text, int from) {
    if (from < 1) from = 1;
    if (from > text.GetLength()) return 0;
    // Find takes and returns 0-based indexes (-1 when absent), and the conversion keeps callers
    // 1-based. Example: "a\nb" searched from 1 gives 2.
    const int i = text.Find('\n', from - 1);
    return i < 0 ? 0 : i + 1;
}

}  // namespace

// ---- link ----

int CElzabMera::OpenTcp(std::uint32_t address, int tcpPort, int model) {
    // The last error is cleared and the model recorded before the link is opened; the result is
    // the link's own.
    m_nError = 0;
    m_nModel = model;
    return OpenTcpLink(address, tcpPort);
}

// ---- VAT rates ----

int CElzabMera::ReadVatRates(double (&rates)[8]) {
    // Every slot starts as not in use; a failed exchange leaves them that way and returns 0, and
    // the eighth slot is never filled from the reply.
    for (double& rate : rates) rate = -3.0;
    CChrArr reply;
    if (!ExchangeD(0xD1, 14, reply)) return 0;
    for (int i = 0; i < 7; ++i) {
        // Each rate is two bytes, high byte first, in hundredths: 0x08 0xFC is 2300, so 23.0. A
        // high byte of 0x80 or 0x40 marks a special slot whatever the low byte is.
        const unsigned char high = reply.GetAt(2 * i);
        const unsigned char low = reply.GetAt(2 * i + 1);
        if (high == 0x80) rates[i] = -3.0;
        else if (high == 0x40) rates[i] = -1.0;
        else rates[i] = ((high << 8) | low) / 100.0;
    }
    return 1;
}

// ---- sale, discount and markup lines ----

int CElzabMera::ItemLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                         int qtyFormat, double value, unsigned char discountFlag) {
    // The name goes to code page 852 before the 40-character rule; a name the rule leaves shorter
    // than 10 bytes fails the line before anything is sent.
    const CChrArr field = NormalizeItemName40(ConvertCp1250ToCp852(name));
    if (field.GetLength() < 10) return FailLine(ELZAB_BAD_NAME);
    // The discount flag fills the single middle byte that the 0x04 line fills with description
    // lines.
    return SendSaleLine(0x05, field, CChrArr(discountFlag, 1), slot, price, quantity, unit, qtyFormat, value,
                        kItemLineLength);
}

int CElzabMera::ItemLineWithDescription(const CChrArr& name, int slot, double price, double quantity,
                                        const CChrArr& unit, int qtyFormat, double value, const CChrArr& description) {
    const CChrArr field = NormalizeItemName40(ConvertCp1250ToCp852(name));
    if (field.GetLength() < 10) return FailLine(ELZAB_BAD_NAME);
    CChrArr lines[3];
    // Each of the three lines is followed by a line feed, even a one-blank line, so the middle
    // part is never shorter than six bytes.
    DescriptionLines(description, lines);
    CChrArr middle;
    for (const CChrArr& line : lines) {
        middle += line;
        middle += kLf;
    }
    return SendSaleLine(0x04, field, middle, slot, price, quantity, unit, qtyFormat, value,
                        kDescribedLineBase + middle.GetLength() - 3);
}

int CElzabMera::DiscountLine(const CChrArr& name, int slot, int kind, double amount, const CChrArr& text,
                             int negative) {
    // Only kinds 1 and 3 have a letter; this check runs first, so a bad kind fails before the name
    // is converted.
    unsigned char letter = 0;
    if (kind == 1) letter = 'R';
    else if (kind == 3) letter = 'N';
    else return FailLine(ELZAB_BAD_BLOCK);
    const CChrArr field = NormalizeItemName40(ConvertCp1250ToCp852(name));
    if (field.GetLength() < 10) return FailLine(ELZAB_BAD_NAME);
    std::uint32_t hundredths = 0;
    const unsigned char slotByte = SlotByte(slot);
    // A slot for which SlotByte answers 0, or an amount Hundredths refuses, fails the line as a
    // bad block.
    if (slotByte == 0 || !Hundredths(amount, hundredths)) return FailLine(ELZAB_BAD_BLOCK);
    CChrArr line;
    // The sign byte is '-' only when negative is exactly 1, and a blank for any other value.
    line += static_cast<unsigned char>(negative == 1 ? '-' : ' ');
    line += letter;
    line += field;
    line += slotByte;
    line += U32(hundredths);
    line += Cp852Field(text, kDiscountTextWidth);
    // A name or text of an unexpected width shows up here as a total other than 69, and the line
    // fails instead of going out misframed.
    if (line.GetLength() != kDiscountLineLength) return FailLine(ELZAB_BAD_BLOCK);
    return ExchangeB(0x1A, line);
}

// ---- texts ----

CChrArr CElzabMera::BlankControlChars(CChrArr text) {
    // Line feeds become blanks too, which is why callers break lines before they blank the text.
    for (int i = 0; i < text.GetLength(); ++i)
        if (text.GetAt(i) < 32) text.SetAt(i, ' ');
    return text;
}

void CElzabMera::BreakLines(const CChrArr& original, int width, int& start2, int& start3) {
    // Carriage returns and tabs become blanks one for one, so only line feeds force breaks and the
    // positions still match the caller's text.
    const CChrArr text = ReplaceByte('\t', ReplaceByte('\r', original, ' '), ' ');
    const int n = text.GetLength();
    if (width < 1) width = 1;
    // A text that fits on one line breaks only at line feeds. With none, both starts are n + 1,
    // one past the end; a start3 equal to n, when there is no second line feed, tells SplitText
    // that no third line starts.
    if (n <= width) {
        const int first = FindLf(text, 1);
        if (first == 0) {
            start2 = start3 = n + 1;
            return;
        }
        start2 = first;
        const int second = FindLf(text, first + 1);
        start3 = second != 0 ? second : n;
        return;
    }

    bool lineFeed = false;
    int s2 = ChooseBreak(text, 1, width, lineFeed);
    if (s2 == 0 || (!lineFeed && IsBlankOrLf(text, width + 1))) s2 = width + 1;
    start2 = s2;

    // What is left from s2 on, its first byte counted unless it is the blank or line feed the
    // line broke at: a line that starts after a comma must not come out one byte too wide.
    int rest = n - s2;
    if (!IsBlankOrLf(text, s2)) ++rest;
    // A second break is needed when the rest is wider than one line or the text is wider than two;
    // otherwise the third start is the next line feed, or n when there is none.
    if (rest > width || n > 2 * width) {
        // The second window begins after s2, so a blank at s2 itself cannot be chosen again.
        int s3 = ChooseBreak(text, s2 + 1, s2 + width, lineFeed);
        if (s3 == 0 || (!lineFeed && IsBlankOrLf(text, s2 + width + 1))) s3 = s2 + width;
        // The second line holds at most width bytes, like the first.
        start3 = std::min(s3, s2 + width);
        return;
    }
    const int lf = FindLf(text, s2 + 1);
    start3 = lf != 0 ? lf : n;
}

void CElzabMera::BreakLinesMulti(const CChrArr& text, int width, int n, int* starts) {
    // All n entries are cleared first, so entries past the last start read 0.
    for (int i = 0; i < n; ++i) starts[i] = 0;
    int found = 0;
    int base = 0;  // bytes of the text before the part still to break
    while (found < n && base < text.GetLength()) {
        const CChrArr rest = text.Mid(base);
        const int length = rest.GetLength();
        int s2 = 0;
        int s3 = 0;
        BreakLines(rest, width, s2, s3);
        if (s2 > length) break;  // the rest is one line
        const int previous = found > 0 ? starts[found - 1] : 1;
        // Starts must increase: a rest that begins with a line feed yields s2 = 1, which is the
        // previous start, and it is skipped.
        if (base + s2 > previous) starts[found++] = base + s2;
        // A third start at the rest's last byte only marks its end: the line before runs on to it.
        if (found == n || s3 <= s2 || s3 >= length) break;
        starts[found++] = base + s3;
        // The next rest begins at the third line's start, so that line is broken again as the
        // rest's first line. Each pass records at most two starts and moves forward by at least
        // one byte, since s3 is above s2.
        base += s3 - 1;
    }
}

void CElzabMera::SplitText(const CChrArr& input, int width, CChrArr& line1, CChrArr& line2, CChrArr& line3) {
    if (width < 1) width = kDescriptionWidth;
    line1.RemoveAll();
    line2.RemoveAll();
    line3.RemoveAll();
    CChrArr text = Trim(input);
    if (!text.IsEmpty()) {
        text = Trim(PadRight(text, 3 * width, ' '));
        int s2 = 0;
        int s3 = 0;
        BreakLines(text, width, s2, s3);
        // Breaks are found while the line feeds are still present and the text is blanked only
        // afterwards; the lengths stay the same, so the ranges below cut the same bytes.
        text = BlankControlChars(text);
        const int n = text.GetLength();
        line1 = Range(text, 1, s2 - 1);
        // A start3 below n marks a third line, which takes the rest, up to three widths, before
        // FinishLine cuts it; otherwise the second line runs to the end. Example: width 10 and
        // "hello world foo" give starts 6 and 15, so the lines are "hello", "world foo" and one
        // blank.
        if (s3 < n) {
            line2 = Range(text, s2, s3 - 1);
            line3 = text.Mid(s3 - 1, 3 * width);
        } else {
            line2 = Range(text, s2, s3);
        }
    }
    line1 = FinishLine(line1, width);
    line2 = FinishLine(line2, width);
    line3 = FinishLine(line3, width);
}

void CElzabMera::DescriptionLines(const CChrArr& description, CChrArr (&lines)[3]) {
    // The description is converted to code page 852 only after trimming, and SplitText cuts each
    // line to 36.
    const CChrArr text = Trim(PadRight(Trim(description), kDescriptionLength, ' '));
    SplitText(ConvertCp1250ToCp852(text), kDescriptionWidth, lines[0], lines[1], lines[2]);
}

void CElzabMera::DescriptionPrintLines(const CChrArr& input, CChrArr (&lines)[10], int& count) {
    count = 0;
    const CChrArr raw = Trim(PadRight(input, kPrintedTextLength, ' '));
    int starts[kPrintedLines];
    // Breaks are found on the raw text so its line feeds still end lines; control characters are
    // blanked only in the text the lines are cut from.
    BreakLinesMulti(raw, kInvoiceTextWidth, kPrintedLines, starts);
    const CChrArr text = BlankControlChars(raw);
    // Line k runs from its start to the byte before the next; the tenth takes what is left.
    int begin = 1;
    for (int k = 0; k < kPrintedLines && begin <= text.GetLength(); ++k) {
        // A line is the last when it is the tenth or when no further start was found.
        const bool last = k == kPrintedLines - 1 || starts[k] == 0;
        const CChrArr piece = last ? text.Mid(begin - 1, kLastPrintedLineLength) : Range(text, begin, starts[k] - 1);
        CChrArr line = Trim(piece);
        if (line.GetLength() > kDescriptionWidth) line = line.Left(kInvoiceTextWidth);
        // Lines that trim to nothing are dropped, so count can be lower than the number of starts.
        if (!line.IsEmpty()) lines[count++] = line;
        if (last) break;
        begin = starts[k];
    }
}

int CElzabMera::PrintDescription(const CChrArr& text, int& printed) {
    CChrArr lines[kPrintedLines];
    int count = 0;
    DescriptionPrintLines(text, lines, count);
    // The counter carries across calls: starting at 9 with five lines, two are printed and the
    // counter ends at 11.
    for (int i = 0; i < count && printed <= kMaxPrintedCount; ++i) {
        PrintFooterLine(kFooterCodeF, lines[i]);
        ++printed;
    }
    return 1;
}

// ---- documents ----

int CElzabMera::CheckBeforeInvoice() {
    int status[2];
    // Status bytes 1 and 2 are read before any check; a failed read returns 0 with the code the
    // read left.
    if (!ReadStatusByte(1, &status[0]) || !ReadStatusByte(2, &status[1])) return 0;
    if (!CheckDisplay(status) || !CheckPaper(status)) return 0;
    // A cancelled receipt is the one failing state let through, and its code is cleared so the
    // invoice command starts with no error.
    if (!CheckStatus(status) && m_nError != ELZAB_RECEIPT_CANCELLED) return 0;
    m_nError = 0;
    return 1;
}

int CElzabMera::OpenInvoiceEx(const CChrArr& text, int flag) {
    if (!CheckBeforeInvoice()) return 0;
    // The number is trimmed and padded to 20 bytes; with the 13 zeros, one more zero byte and the
    // flag (1 only when flag is 1), the block is 35 bytes.
    CChrArr block = PadRight(Trim(text), kInvoiceNumberWidth, ' ');
    block += FillBytes(0, kInvoiceExZeros);
    block += static_cast<unsigned char>(0);
    block += static_cast<unsigned char>(flag == 1 ? 1 : 0);
    return ExchangeE('J', block, true);
}

int CElzabMera::OpenInvoice(const CChrArr& text) {
    if (!CheckBeforeInvoice()) return 0;
    return ExchangeE('M', PadRight(Trim(text), kInvoiceNumberWidth, ' '), true);
}

CChrArr CElzabMera::InvoiceBuyerBlock(const CChrArr& name, const CChrArr& address, const CChrArr& text3,
                                      const CChrArr& text4, const CChrArr& text5) {
    // The name and address are converted to code page 852 and have control characters blanked
    // before their lengths decide the layout.
    const auto prepared = [](const CChrArr& t) { return Trim(BlankControlChars(ConvertCp1250ToCp852(t))); };
    const CChrArr buyer = prepared(name);
    const CChrArr where = prepared(address);
    // The block opens with seven line feeds, and every text line after them ends in one.
    CChrArr block = FillBytes(kLf, 7);
    const auto line = [&block](const CChrArr& t) {
        block += t;
        block += kLf;
    };
    // When both fit in 42, each takes one line, followed by four line feeds. Otherwise each is
    // split into three lines: the name's second and third lines go out only when not blank, and
    // each one sent adds a line feed after the address, whose three lines always go out.
    if (buyer.GetLength() <= kBuyerWidth && where.GetLength() <= kBuyerWidth) {
        line(Trim(PadRight(buyer, kBuyerWidth, ' ')));
        line(Trim(PadRight(where, kBuyerWidth, ' ')));
        block += FillBytes(kLf, 4);
    } else {
        CChrArr n1, n2, n3, a1, a2, a3;
        SplitText(buyer, kBuyerWidth, n1, n2, n3);
        SplitText(where, kBuyerWidth, a1, a2, a3);
        int extra = 0;
        line(n1);
        for (const CChrArr* more : {&n2, &n3}) {
            if (IsBlankLine(*more)) continue;
            line(*more);
            ++extra;
        }
        line(a1);
        line(a2);
        line(a3);
        block += FillBytes(kLf, extra);
    }
    // Texts 5, 4 and 3 follow in that order, one line each.
    for (const CChrArr* t : {&text5, &text4, &text3})
        line(Trim(PadRight(BlankControlChars(ConvertCp1250ToCp852(*t)), kBuyerWidth, ' ')));
    return block;
}

int CElzabMera::InvoiceBuyer(const CChrArr& name, const CChrArr& address, const CChrArr& text3, const CChrArr& text4,
                             const CChrArr& text5) {
    return ExchangeF('L', InvoiceBuyerBlock(name, address, text3, text4, text5));
}

int CElzabMera::InvoiceBuyerText(const CChrArr& text) {
    // The text is converted before trimming and padded to 240; control characters are blanked
    // last, so any line feeds in it print as blanks.
    const CChrArr block = BlankControlChars(PadRight(Trim(ConvertCp1250ToCp852(text)), kInvoiceTextLength, ' '));
    return ExchangeF('N', block);
}

int CElzabMera::InvoiceBuyerNip(const CChrArr& text) {
    // The tax number is not converted to code page 852; it is padded to 13 bytes.
    return ExchangeF('O', BlankControlChars(PadRight(Trim(text), kNipWidth, ' ')));
}

int CElzabMera::ReceiptBuyerNip(const CChrArr& text) {
    // The number is padded to 13, blanked, trimmed again, then padded to the 42-byte field that
    // 'K' takes.
    const CChrArr nip = Trim(BlankControlChars(PadRight(Trim(text), kNipWidth, ' ')));
    return ExchangeF('K', PadRight(nip, kReceiptNipLength, ' '));
}

// ---- printouts ----

int CElzabMera::SendFormatted(CChrArr block) {
    // ESC 'Q' closes each formatted block; both printouts pass through here.
    block += kEsc;
    block += static_cast<unsigned char>('Q');
    return ExchangeB('s', block);
}

int CElzabMera::PrintPackagingRefund(double amount) {
    m_nError = 0;
    // The amount is formatted in 11 places with two decimals, then trimmed of its padding.
    const CChrArr value = Trim(FormatDouble(amount, 11, 2));
    return SendFormatted(CChrArr("5450\n23PLN ") + value + "\nC3OPAK.ZWROTNE\nE5\n");
}

int CElzabMera::PrintVoucher(const FPrnGsmVoucher& voucher) {
    m_nError = 0;
    // A host's LF or ESC inside a field must neither end a line early nor end the block.
    const auto field = [](const char* text, std::size_t width) { return BlankControlChars(FieldText(text, width)); };
    CChrArr block("2320\n01");
    block += field(voucher.szDate, sizeof voucher.szDate);
    block += "\n11";
    block += field(voucher.szTime, sizeof voucher.szTime);
    block += "\n41";
    block += field(voucher.szField8, sizeof voucher.szField8);
    block += "\n81TELEKARTA Plus\n12";
    block += field(voucher.szField5, sizeof voucher.szField5);
    block += "\n13";
    block += field(voucher.szField7, sizeof voucher.szField7);
    block += "\n23PLN ";
    block += Trim(FormatDouble(voucher.dAmount, 11, 2));
    block += "\n33";
    block += field(voucher.szField4, sizeof voucher.szField4);
    block += "\n53\n";
    return SendFormatted(block);
}

// ---- header lines and configuration ----

CChrArr CElzabMera::HeaderBlock(const CChrArr& line0, const CChrArr& line1, const CChrArr& line2) {
    CChrArr block;
    int k = 0;
    for (const CChrArr* line : {&line0, &line1, &line2}) {
        // Each line is its index byte 0, 1 or 2, its width-40 code page 852 field and the XOR of
        // the field's bytes; bytes 0x41 and 0x42 alone would give 0x03.
        const CChrArr text = Cp852Field(*line, kHeaderWidth);
        unsigned char check = 0;
        for (int i = 0; i < text.GetLength(); ++i) check ^= text.GetAt(i);
        block += static_cast<unsigned char>(k++);
        block += text;
        block += check;
    }
    return block;
}

int CElzabMera::ProgramHeader(const CChrArr& line0, const CChrArr& line1, const CChrArr& line2) {
    CChrArr unused;
    ReadHeaderLine(0, unused);
    return ExchangeE('.', HeaderBlock(line0, line1, line2), true);
}

int CElzabMera::ReadHeaderLine(int n, CChrArr& text) {
    text.RemoveAll();
    // n must fit in the command's one byte; a bad n fails with ELZAB_BAD_BLOCK and an empty text.
    if (n < 0 || n > 255) {
        m_nError = ELZAB_BAD_BLOCK;
        return 0;
    }
    if (!ExchangeE('8', CChrArr(static_cast<unsigned char>(n), 1), true)) return 0;
    const CChrArr reply = ReadBytes(kHeaderLineReply);
    // A reply shorter than 41 bytes fails with the text left empty.
    if (reply.GetLength() != kHeaderLineReply) return 0;
    text = ConvertCp852ToCp1250(reply.Mid(1));
    return 1;
}

int CElzabMera::SetConfigBit(bool on) {
    // Configuration block 0 is read (0xDF with block byte 0) before it is changed, so the other
    // bits are written back as read.
    if (!ExchangeE(0xDF, CChrArr(static_cast<unsigned char>(0), 1), true)) return 0;
    CChrArr block = ReadBytes(kConfigLength);
    if (block.GetLength() != kConfigLength) return 0;
    const bool set = (block.GetAt(1) & kConfigBit) != 0;
    // Nothing is written when the bit already matches. Example: a second byte of 0x05 turned on
    // gives 0x07, and 0x07 turned off gives 0x05.
    if (on == set) return 1;
    block.SetAt(1, static_cast<unsigned char>(on ? block.GetAt(1) | kConfigBit : block.GetAt(1) & ~kConfigBit));
    return WriteConfig(0, block);
}

int CElzabMera::WriteConfig(int block, const CChrArr& bytes) {
    // The block number must fit one byte and the data must be exactly 3 bytes; otherwise nothing
    // is sent and the error is ELZAB_BAD_BLOCK.
    if (block < 0 || block > 255 || bytes.GetLength() != kConfigLength) {
        m_nError = ELZAB_BAD_BLOCK;
        return 0;
    }
    return ExchangeE(0xDE, CChrArr(static_cast<unsigned char>(block), 1) + bytes, true);
}
