// CFp600: the command set (receipt, reports, queries, settings and service commands).
#include "printers/elzab/fp600.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "core/cp1250_literal.h"
#include "core/polish_letters.h"

using namespace dl::literals;

namespace {

// 1 sign + 28 name + 1 middle + 4 quantity + 1 decimals + 4 unit + 4 price + ESC + slot + 4 value
// = 49.
constexpr int kItemLineLength = 49;
// 1 sign + 1 kind + 2 article + 2 quantity + 4 price = 10.
constexpr int kPackagingLineLength = 10;
// 1 payment number + 13 name + 4 amount = 18.
constexpr int kPaymentLineLength = 18;
constexpr int kPaymentNameWidth = 13;
constexpr int kUnitWidth = 4;
constexpr int kMaxCheckedNames = 400;

// The width of a footer line code's text; 0 for a code the printer does not take.
int FooterWidth(int code, const ElzabModel& model) {
    // Indexed by code − '0'. For example, 'C' is 19 past '0' and gets 33, while '@' gets 0 and is
    // refused.
    static constexpr int kWidths[] = {
        28, 31, 22, 27, 30, 26,  26, 30, 31, 25, 30, 26, 32, 24, 31, 22,  // '0'..'?'
        0,  16, 16, 33, 27, 350, 42, 21,                                  // '@'..'G' ('A' per model)
    };
    if (code < '0' || code > 'G') return 0;
    // 'A' takes its width from the model row, so the 16 in the table for 'A' is never read.
    if (code == 'A') return model.nFooterAWidth;
    return kWidths[code - '0'];
}

// Every byte below 32 as a blank: a host's LF or ESC must neither end the line early nor start a
// command of its own.
CChrArr BlankControlBytes(CChrArr text) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (text.GetAt(i) < 32) text.SetAt(i, ' ');
    return text;
}

// The digit value of a date character; -1 when it is none.
int DigitValue(unsigned char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// The six digit values of "DD.MM.YY" (year, month, day), or false.
bool DateDigits(const CChrArr& date, CChrArr& out) {
    if (date.GetLength() != 8) return false;
    // The positions are read year first, then month, then day. The separators at positions 2 and 5
    // are never looked at, so 12 bytes of digit values result for two dates.
    static constexpr int kOrder[6] = {6, 7, 3, 4, 0, 1};
    for (int position : kOrder) {
        int value = DigitValue(date.GetAt(position));
        // A blank in place of the day's tens digit is taken as 0.
        if (position == 0 && date.GetAt(0) == ' ') value = 0;
        if (value < 0) return false;
        out += static_cast<unsigned char>(value);
    }
    return true;
}

// A byte above 9 shows as '?', so a bad clock reply still gives strings of fixed shape.
unsigned char DigitChar(unsigned char value) { return value <= 9 ? static_cast<unsigned char>('0' + value) : '?'; }

CChrArr Bytes(std::initializer_list<unsigned char> bytes) {
    CChrArr out;
    for (unsigned char b : bytes) out += b;
    return out;
}

}  // namespace

int CFp600::RefuseInput(const char* text) {
    ShowMessageText(text);
    m_nError = 0;
    return 0;
}

int CFp600::FailLine(int code) {
    // The cancel goes first because its own SendCommand may overwrite m_nError. Its result is
    // ignored, so the line's code is what the caller sees.
    CancelReceipt();
    m_nError = code;
    return 0;
}

// ---- receipt ----

int CFp600::BeginReceipt() {
    int status[2];
    if (!ReadStatusByte(1, &status[0]) || !ReadStatusByte(2, &status[1])) return 0;
    // CheckDisplay and CheckPaper each reset m_nError, so CheckStatus runs last and its code is
    // the one tested. 1013 and 1006 fall through to the open.
    if (!CheckDisplay(status) || !CheckPaper(status)) return 0;
    if (!CheckStatus(status) && m_nError != ELZAB_RECEIPT_CANCELLED && m_nError != ELZAB_NAME_BLOCKED) return 0;
    // A failed send, or a reply that is neither ACK nor NAK, just retries. After a NAK, a state
    // that now judges bad ends the open, and that includes 1013 and 1006, which were tolerated
    // above. If the status cannot be read, the retry goes ahead without a pause.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Cleared on each attempt, so a tolerated 1013 or 1006 from the check above is not left
        // behind by a successful open.
        m_nError = 0;
        if (!SendCommand('!')) continue;
        const unsigned char answer = ReadByte();
        if (IsAck(answer)) return 1;
        if (!IsNak(answer)) continue;
        if (ReadStatusByte(1, &status[0]) && ReadStatusByte(2, &status[1])) {
            if (!CheckStatus(status)) return 0;
            Pause(0.1);
        }
    }
    return 0;
}

int CFp600::SendSaleLine(unsigned char command, const CChrArr& name, const CChrArr& middle, int slot, double price,
                         double quantity, const CChrArr& unit, int qtyFormat, double value, int length) {
    std::uint32_t integer = 0;
    int decimals = 0;
    // Every refusal below goes through FailLine, so the open receipt is cancelled before the line
    // fails.
    if (const int code = EncodeQuantity(quantity, qtyFormat, integer, decimals); code != 0) return FailLine(code);
    std::uint32_t priceHundredths = 0;
    std::uint32_t valueHundredths = 0;
    const unsigned char slotByte = SlotByte(slot);
    // The slot, price and value are all checked before the block is built, so a refused line sends
    // only the cancel.
    if (slotByte == 0 || !Hundredths(price, priceHundredths) || !Hundredths(value, valueHundredths))
        return FailLine(ELZAB_BAD_BLOCK);
    CChrArr line;
    // The sign travels as its own byte because the encoded quantity is unsigned.
    line += static_cast<unsigned char>(quantity < 0 ? '-' : ' ');
    line += name;
    line += middle;
    line += U32(integer);
    line += static_cast<unsigned char>(decimals);
    line += Cp852Field(unit, kUnitWidth);
    line += U32(priceHundredths);
    // ESC followed by the slot byte sits inside the argument block; SlotByte has already turned
    // slot 5 into 6, for example.
    line += kEsc;
    line += slotByte;
    line += U32(valueHundredths);
    // A name or middle of another width breaks the length. For example, a 30-byte name makes 51
    // bytes, and the receipt is cancelled with 9999.
    if (line.GetLength() != length) return FailLine(ELZAB_BAD_BLOCK);
    // Shape B: nothing is read, so the printer's refusal shows only in a later reply.
    return ExchangeB(command, line);
}

int CFp600::PrintItemLine(const CChrArr& name, int slot, double price, double quantity, const CChrArr& unit,
                          int qtyFormat, double value, unsigned char discountFlag) {
    // Converted before the name rule, so name characters are judged in code page 852.
    const CChrArr field = NormalizeItemName(ConvertCp1250ToCp852(name), kNameWidth);
    if (field.GetLength() < 10) return FailLine(ELZAB_BAD_NAME);
    return SendSaleLine(0x06, field, CChrArr(discountFlag, 1), slot, price, quantity, unit, qtyFormat, value,
                        kItemLineLength);
}

int CFp600::SendTotal(double amount) {
    std::uint32_t hundredths = 0;
    // Unlike a sale line, a bad total does not cancel the receipt; it only fails with 9999.
    if (!Hundredths(amount, hundredths)) {
        m_nError = ELZAB_BAD_BLOCK;
        return 0;
    }
    return ExchangeB(0x07, U32(hundredths));
}

// Only the command goes out and no reply is read, the same as the cancel below.
int CFp600::EndOfLines() { return SendCommand(0x80); }

int CFp600::CancelReceipt() { return SendCommand('#'); }

// Waits for the ACK, unlike the end of lines and the cancel.
int CFp600::EndReceipt() { return SimpleCommand('$'); }

int CFp600::PrintFooterLine(int code, const CChrArr& text) {
    const ElzabModel& model = Model();
    const int width = FooterWidth(code, model);
    // An unknown code, '@' included, fails with m_nError 0 and sends nothing.
    if (width == 0) {
        m_nError = 0;
        return 0;
    }
    // The text of code 'A' goes out without conversion to code page 852.
    const CChrArr converted = code == 'A' ? text : ConvertCp1250ToCp852(text);
    CChrArr block = CChrArr(static_cast<unsigned char>(code), 1) + PadRight(BlankControlBytes(converted), width, ' ');
    // On models with bTrimFooterA, the padding just added is trimmed again; the leading 'A' keeps
    // the start from being cut.
    if (code == 'A' && model.bTrimFooterA) block = TrimByte(block, ' ');
    // Added after the blanking, so this LF is the only byte below 32 in the block.
    block += kLf;
    return ExchangeB(0x09, block);
}

int CFp600::PackagingLine(int article, double quantity, double price, unsigned char kind) {
    if (article < 1 || article > 65535) return FailLine(ELZAB_BAD_ARTICLE);
    // Packaging counts whole units only: 2.7 goes out as 2, and −3 as '-' with 3.
    const double whole = std::trunc(std::fabs(quantity));
    if (!(whole < 2147483648.0)) return FailLine(ELZAB_BAD_BLOCK);  // not a number, or beyond any int
    if (whole < 1.0 || whole > 65535.0) return FailLine(ELZAB_BAD_QUANTITY);
    std::uint32_t hundredths = 0;
    if (!Hundredths(price, hundredths)) return FailLine(ELZAB_BAD_BLOCK);
    CChrArr line;
    line += static_cast<unsigned char>(quantity < 0 ? '-' : ' ');
    line += kind;
    line += U16(static_cast<unsigned>(article));
    line += U16(static_cast<unsigned>(whole));
    line += U32(hundredths);
    if (line.GetLength() != kPackagingLineLength) return FailLine(ELZAB_BAD_BLOCK);
    // Shape C, so the printer's ACK is awaited, unlike sale and payment lines.
    return ExchangeC(0x17, line);
}

namespace {

// The block of a payment line, or empty when a value does not fit its field.
CChrArr PaymentBlock(int number, const CChrArr& name, double amount) {
    std::uint32_t hundredths = 0;
    // Any bad field gives an empty block, which the callers catch because its length is not 18.
    if (number < 0 || number > 255 || !CFp600::Hundredths(amount, hundredths)) return {};
    CChrArr line;
    line += static_cast<unsigned char>(number);
    line += CFp600::Cp852Field(name, kPaymentNameWidth);
    line += CFp600::U32(hundredths);
    return line;
}

}  // namespace

int CFp600::PaymentLine(int number, const CChrArr& name, double amount) {
    const CChrArr line = PaymentBlock(number, name, amount);
    // A bad block cancels the open receipt, just as a bad sale line does.
    if (line.GetLength() != kPaymentLineLength) return FailLine(ELZAB_BAD_BLOCK);
    return ExchangeB(0x81, line);
}

int CFp600::SecondPaymentLine(int number, const CChrArr& name, double amount) {
    const CChrArr line = PaymentBlock(number, name, amount);
    if (line.GetLength() != kPaymentLineLength) return FailLine(ELZAB_BAD_BLOCK);
    return ExchangeB(0x82, line);
}

// ---- reports ----

int CFp600::PrintReport(int kind) {
    // Cleared so that an unknown kind fails with 0 and not with a stale code.
    m_nError = 0;
    switch (kind) {
        case 5: return SimpleCommand('%');
        case 8: return SimpleCommand('"');
        case 9: return SimpleCommand('&');
        default: return 0;
    }
}

int CFp600::PrintPeriodicReport(int kind, const CChrArr& from, const CChrArr& to) {
    m_nError = 0;
    if (kind != 6 && kind != 7) return 0;
    // A character that is not a digit would go out as a byte outside 0..9: the report is refused.
    CChrArr dates;
    // Both dates go into one 12-byte block, the from date first.
    if (!DateDigits(from, dates) || !DateDigits(to, dates)) return 0;
    return ExchangeC(kind == 6 ? '(' : ')', dates);
}

// ---- queries ----

int CFp600::ReadVersion(int* family) {
    // Sent as a bare command; a printer that knows it answers ACK and one family byte.
    if (!SendCommand(0xFF)) return 0;
    if (IsAck(ReadByte())) {
        const CChrArr reply = ReadBytes(1);
        if (reply.GetLength() != 1) return 0;
        *family = reply.GetAt(0);
        return 1;
    }
    // A printer that does not know the command is of the oldest family.
    int status = 0;
    // The status read only confirms that the printer answers; its value is not used.
    if (!ReadStatusByte(0, &status)) return 0;
    *family = 2;
    return 1;
}

int CFp600::ReadVatRates(double (&rates)[8]) {
    int family = 0;
    if (!ReadVersion(&family)) return 0;
    // Families other than 2, 17 and 44 fail with m_nError 0, and no rate is touched.
    if (family != 2 && family != 17 && family != 44) {
        m_nError = 0;
        return 0;
    }
    // Every slot starts at −3.0 and index 6 at −1.0; the replies below overwrite only the slots
    // they carry.
    for (double& rate : rates) rate = -3.0;
    rates[6] = -1.0;
    CChrArr reply;
    if (family == 2) {
        // Family 2 answers four bytes, each a whole rate: 0x16 reads as 22.0, and 0xFF as −3.0.
        if (!ExchangeD('p', 4, reply)) return 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char b = reply.GetAt(i);
            rates[i] = b == 0xFF ? -3.0 : b;
        }
        return 1;
    }
    // The other families answer six pairs, high byte first, in hundredths. 0x08 0x98 is 2200,
    // which gives 22.0; a high byte of 0xFF marks the slot unused.
    if (!ExchangeD(0xD0, 12, reply)) return 0;
    for (int i = 0; i < 6; ++i) {
        const unsigned char high = reply.GetAt(2 * i);
        const unsigned char low = reply.GetAt(2 * i + 1);
        rates[i] = high == 0xFF ? -3.0 : ((high << 8) | low) / 100.0;
    }
    if (family == 44) {
        rates[4] = -1.0;
        rates[5] = 0.0;
        rates[6] = -3.0;
    }
    return 1;
}

int CFp600::ReadClock(CChrArr& date, CChrArr& time) {
    CChrArr d;
    // The ten reply bytes are digit values: 0–1 year, 2–3 month, 4–5 day, 6–7 hour and 8–9 minute.
    if (!ExchangeD('5', 10, d)) return 0;
    const auto c = [&](int i) { return DigitChar(d.GetAt(i)); };
    date = Bytes({c(4), c(5), '.', c(2), c(3), '.', c(0), c(1)});
    time = Bytes({c(6), c(7), ':', c(8), c(9)});
    return 1;
}

int CFp600::ReadCounter(int* value) {
    CChrArr reply;
    if (!ExchangeD('f', 2, reply)) return 0;
    *value = reply.GetAt(0) | (reply.GetAt(1) << 8);
    return 1;
}

int CFp600::ReadUniqueNumber(CChrArr& number) { return ExchangeD('q', 11, number); }

int CFp600::ReadModelCode(int* value) {
    if (!SendCommand(0xF6)) return 0;
    const unsigned char answer = ReadByte();
    // Here a NAK counts as an answer, so this call succeeds.
    if (IsNak(answer)) {
        *value = 44;
        return 1;
    }
    if (!IsAck(answer)) return 0;
    // Two bytes come back, but only the first is returned.
    const CChrArr reply = ReadBytes(2);
    if (reply.GetLength() != 2) return 0;
    *value = reply.GetAt(0);
    return 1;
}

// ---- settings and service ----

int CFp600::ShiftClock(int minutes) {
    // −25 goes out as 0, 2, 5: a sign flag of 0 for negative, then the tens and the units.
    if (minutes < -60 || minutes > 60) return RefuseInput("Błędny zakres minut"_w1250.c_str());
    const int magnitude = std::abs(minutes);
    return ExchangeB(
        '6', Bytes({static_cast<unsigned char>(minutes >= 0 ? 1 : 0), static_cast<unsigned char>(magnitude / 10),
                    static_cast<unsigned char>(magnitude % 10)}));
}

int CFp600::SetRegisterAndCashier(int number, const CChrArr& cashier) {
    // The number goes out as two ASCII digits, 7 as '0' '7'; the cashier's two bytes follow
    // unchanged.
    if (number < 0 || number >= 100) return RefuseInput("Błędny numer kasy"_w1250.c_str());
    if (cashier.GetLength() != 2) return RefuseInput("Błędny kod kasiera"_w1250.c_str());
    return ExchangeB('C', Bytes({static_cast<unsigned char>('0' + number / 10),
                                 static_cast<unsigned char>('0' + number % 10), cashier.GetAt(0), cashier.GetAt(1)}));
}

int CFp600::FeedPaper(int lines) {
    m_nError = 0;
    // Outside 1..30 the call fails with m_nError 0 and sends nothing.
    if (lines < 1 || lines > 30) return 0;
    return ExchangeB('F', Bytes({static_cast<unsigned char>(lines)}));
}

int CFp600::SetRoundingPlace(int place) {
    // place is a character code, not a digit value.
    if (place < '0' || place > '2') return RefuseInput("Błędna dana określająca miejsce zaokrąglenia"_w1250.c_str());
    return ExchangeB('t', Bytes({static_cast<unsigned char>(place)}));
}

int CFp600::CheckItemNames(const FPrnPlu* entries, int count) {
    m_nError = 0;
    // Checked before the sign, so 401 entries show the message box, while a negative count or null
    // entries fail silently.
    if (count > kMaxCheckedNames) return RefuseInput("Liczba sprawdzanych nazw - maksimum 400"_w1250.c_str());
    if (count < 0 || (count > 0 && !entries)) return 0;
    CChrArr block;
    for (int i = 0; i < count; ++i) {
        const FPrnPlu& entry = entries[i];
        // Reads the field up to one byte short of its array.
        const CChrArr name = FieldText(entry.szName, sizeof entry.szName - 1);
        // A name of 9 bytes or fewer stops the whole batch with a message box. Nothing is sent for
        // the entries before it.
        if (name.GetLength() <= 9) return RefuseInput("Błędna nazwa towaru"_w1250.c_str());
        if (entry.nSlot < 0 || entry.nSlot > 255) {
            m_nError = ELZAB_BAD_BLOCK;
            return 0;
        }
        block += static_cast<unsigned char>(entry.nSlot);
        // Each entry is 29 bytes: the slot byte, then the 28-byte name. The padding also turns an
        // empty, refused name into 28 blanks.
        block += PadRight(NormalizeItemName(ConvertCp1250ToCp852(name), kNameWidth), kNameWidth, ' ');
    }
    // ESC 'Q' ends the list inside the argument block.
    block += kEsc;
    block += static_cast<unsigned char>('Q');
    return ExchangeB('?', block);
}

int CFp600::PrintFormatted(int type, double amount) {
    m_nError = 0;
    // The amount is formatted with 2 decimals in 11 characters, then trimmed of blanks.
    const CChrArr value = TrimByte(FormatDouble(amount, 11, 2), ' ');
    CChrArr block;
    switch (type) {
        // Types 0..4 place the amount between fixed texts. Type 5 sends only ESC 'Q', and any
        // other type fails with m_nError 0.
        case 0: block = CChrArr("1010\n40") + value + "\n50\n"; break;
        case 1: block = CChrArr("2040") + value + "\n50\n"; break;
        case 2: block = CChrArr("3040") + value + "\n50\n"; break;
        case 3: block = CChrArr("4021\n41") + value + "\n51\n"; break;
        case 4: block = CChrArr("5021\n41") + value + "\n51\n"; break;
        case 5: break;
        default: return 0;
    }
    block += kEsc;
    block += static_cast<unsigned char>('Q');
    return ExchangeB('s', block);
}

// Shape A: the call succeeds only on an ACK, as do the two service commands below.
int CFp600::OpenDrawer() { return SimpleCommand('W'); }

int CFp600::ServiceCommandU() { return SimpleCommand('u'); }

int CFp600::ServiceCommandStar() { return SimpleCommand('*'); }
