// CFp600: the link, the exchange shapes, the status bytes, the error texts and the encodings.
#include "printers/elzab/fp600.h"

#include <cmath>

#include "core/cp1250_literal.h"
#include "core/polish_letters.h"

using namespace dl::literals;

namespace {

// Every drain and every argument write waits up to this many seconds. A reply read waits for the
// link's own time, set just below.
constexpr int kWriteSeconds = 5;
constexpr int kSerialReadSeconds = 10;
constexpr int kTcpReadSeconds = 5;
// Indexed by ReadStatusByte's n: n 0 sends '[', n 1 'T', n 2 'U' and n 3 'V'. ExplainRefusal and
// BeginReceipt only read bytes 1 and 2.
constexpr unsigned char kStatusCommands[4] = {'[', 'T', 'U', 'V'};

// Copies a Windows-1250 literal into the std::string that the error text functions return, so each
// text keeps its code page bytes.
std::string W(std::string_view cp1250) { return std::string(cp1250); }

}  // namespace

// ---- link ----

int CFp600::Open(int port, int model) {
    // Cleared first, so that a failure below reports only the code this call sets.
    m_nError = 0;
    m_nPort = port;
    // Stored before the port opens, because Model() reads m_nModel to pick the handshake just
    // below.
    m_nModel = model;
    if (!OpenSerialLink(port, 9600, 8, 'E', 1)) return 0;
    // Only switching CTS on is checked, and a failure there ends the open with the serial link's
    // code. Switching it off leaves m_nError as it was.
    if (Model().bCtsHandshake) {
        m_pSerial->SetCtsHandshake(port, 1);
        if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    } else {
        m_pSerial->SetCtsHandshake(port, 0);
    }
    // The queues are emptied with the error of the line options checked first.
    return ClearSerialQueues(port);
}

// Sets the same port and model state as Open, so that Model() and later exchanges see this
// printer. It configures nothing itself and leaves the link to AttachLink.
int CFp600::Attach(int port, int model) {
    m_nError = 0;
    m_nPort = port;
    m_nModel = model;
    return AttachLink(port);
}

int CFp600::Close() {
    CloseLink();
    return 1;
}

int CFp600::SendCommand(unsigned char command) {
    // A failed drain ends the call before anything is read or written, with the link's code in
    // m_nError.
    if ((m_nError = LinkFlush(kWriteSeconds)) != 0) return 0;
    const int waiting = LinkInputCount();
    // Over TCP the look for stale input is also where a connection the printer closed shows: the
    // command is not written into it.
    if (m_bUseTcp && m_nError != 0) return 0;
    if (waiting > 0) {
        // A late reply to an earlier command: let it arrive whole, then drop it, so that it is
        // never taken for the answer to this one.
        Pause(0.1);
        LinkClearInput();
    }
    // ESC and the command byte go out as one two-byte block through SendData, so the same 5 s
    // write time and short-write code apply.
    CChrArr frame;
    frame += kEsc;
    frame += command;
    return SendData(frame);
}

int CFp600::SendData(const CChrArr& data) {
    // Any result of LinkSend other than 1 becomes 0. ELZAB_BAD_BLOCK is passed as the code for a
    // block written short.
    if (LinkSend(data, kWriteSeconds, ELZAB_BAD_BLOCK) == 1) return 1;
    return 0;
}

CChrArr CFp600::ReadBytes(int n) {
    // A read that succeeds leaves the code an earlier step stored.
    const int before = m_nError;
    // 10 s on serial and 5 s on TCP; a short read returns fewer bytes than n.
    CChrArr reply = LinkRead(n, m_bUseTcp ? kTcpReadSeconds : kSerialReadSeconds);
    // If an earlier step left 1013 and this read succeeds, 1013 is still there afterwards. A
    // failed read replaces it with the link's code.
    if (m_nError == 0) m_nError = before;
    return reply;
}

unsigned char CFp600::ReadByte() {
    const CChrArr reply = ReadBytes(1);
    // A short or empty read gives 0, which both IsAck and IsNak reject. A silent printer therefore
    // fails shape A and is never taken for a NAK.
    return reply.GetLength() == 1 ? reply.GetAt(0) : 0;
}

int CFp600::SimpleCommand(unsigned char command) {
    if (!SendCommand(command)) return 0;
    return IsAck(ReadByte()) ? 1 : 0;
}

int CFp600::ClearBuffers() {
    m_nError = 0;
    LinkClearOutput();
    LinkClearInput();
    return 1;
}

// ---- exchange shapes ----

int CFp600::ExchangeB(unsigned char command, const CChrArr& arguments) {
    // Short-circuits: the arguments are written only when the command went out, and nothing is
    // read back.
    return SendCommand(command) && SendData(arguments) ? 1 : 0;
}

int CFp600::ExchangeC(unsigned char command, const CChrArr& arguments) {
    if (!ExchangeB(command, arguments)) return 0;
    return IsAck(ReadByte()) ? 1 : 0;
}

int CFp600::ExchangeD(unsigned char command, int n, CChrArr& reply, bool explainNak) {
    // Emptied first, so a failure at any step returns no stale reply to the caller.
    reply.RemoveAll();
    if (!SendCommand(command)) return 0;
    const unsigned char answer = ReadByte();
    if (!IsAck(answer)) {
        // Only a NAK is explained. A timeout (byte 0) or any other byte fails with whatever code
        // the read left.
        if (explainNak && IsNak(answer)) ExplainRefusal();
        return 0;
    }
    reply = ReadBytes(n);
    // Fewer than n bytes is a failure even though the ACK came. For example, n 4 with 3 bytes read
    // returns 0 and leaves the partial block in reply.
    return reply.GetLength() == n ? 1 : 0;
}

int CFp600::ExchangeE(unsigned char command, const CChrArr& arguments, bool explainNak) {
    if (!SendCommand(command)) return 0;
    const unsigned char answer = ReadByte();
    if (!IsAck(answer)) {
        if (explainNak && IsNak(answer)) ExplainRefusal();
        return 0;
    }
    // The arguments go out only after the ACK. The single result byte must then be exactly 0, so a
    // result of 5 fails.
    if (!SendData(arguments)) return 0;
    const CChrArr result = ReadBytes(1);
    return result.GetLength() == 1 && result.GetAt(0) == 0 ? 1 : 0;
}

int CFp600::ExchangeF(unsigned char command, const CChrArr& arguments) {
    if (!ExchangeB(command, arguments)) return 0;
    // Unlike E, no ACK comes between the command and its arguments; the one byte read after the
    // block is the result.
    const CChrArr result = ReadBytes(1);
    return result.GetLength() == 1 && result.GetAt(0) == 0 ? 1 : 0;
}

int CFp600::ExplainRefusal() {
    int status[2];
    // Bytes 1 and 2 land in status[0] and status[1], the layout the Check methods index. If either
    // read fails, m_nError keeps the read's code.
    if (!ReadStatusByte(1, &status[0]) || !ReadStatusByte(2, &status[1])) return 0;
    return CheckStatus(status);
}

// ---- status ----

int CFp600::ReadStatusByte(int n, int* value) {
    // Guards the index into kStatusCommands. An n out of range fails without I/O and without
    // touching m_nError.
    if (n < 0 || n > 3) return 0;
    // A failed send, a NAK or a short data block each use up one attempt. Only a NAK is followed
    // by a pause before the retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!SendCommand(kStatusCommands[n])) continue;
        const unsigned char answer = ReadByte();
        if (IsAck(answer)) {
            const CChrArr reply = ReadBytes(1);
            if (reply.GetLength() == 1) {
                *value = reply.GetAt(0);
                return 1;
            }
        } else if (IsNak(answer)) {
            Pause(0.1);
        }
    }
    return 0;
}

int CFp600::CheckDisplay(const int status[2]) {
    m_nError = 0;
    // Only bit 0x40 of byte 1 decides. For example, 0x44 fails here with 1007 even though
    // CheckStatus would pass it for bit 0x04.
    if (status[0] & 0x40) {
        m_nError = ELZAB_NO_DISPLAY;
        return 0;
    }
    return 1;
}

int CFp600::CheckPaper(const int status[2]) {
    m_nError = 0;
    // Only bit 0x02 of byte 2 is tested. A byte 2 of 0x12 fails here with 1010 before CheckStatus
    // could report 1013 for its 0x10.
    if (status[1] & 0x02) {
        m_nError = ELZAB_PAPER_OUT;
        return 0;
    }
    return 1;
}

int CFp600::CheckStatus(const int status[2]) {
    m_nError = 0;
    const int first = status[0];
    const int second = status[1];
    // Any combination the tests below do not match stays 1000.
    int code = ELZAB_STATUS_ERROR;
    // The first test that matches wins, so the order sets priority. Byte 1 0x28 gives 1004 before
    // 0x20 is looked at, and byte 2 bit 0x10 beats every byte 1 bit. Byte 1 0 with byte 2 8
    // passes, but byte 1 0 with byte 2 4 stays 1000.
    if (first == 0 && second == 0) code = 0;
    else if (second & 0x10) code = ELZAB_RECEIPT_CANCELLED;
    else if (first & 0x08) code = ELZAB_REPORT_MISSING;
    else if (first & 0x04) code = 0;
    else if (first & 0x20) code = ELZAB_NAME_BLOCKED;
    else if (first == 0 && second == 8) code = 0;
    m_nError = code;
    return code == 0 ? 1 : 0;
}

// ---- error texts ----

std::string CFp600::StatusErrorText(int n) {
    // n is the status code minus 1000, so 1004 arrives as 4. Zero and anything above 16 share the
    // default text.
    switch (n) {
        case 1: return W("Brak wolnego miejsca w bazie kontrolnej nazw i stawek"_w1250);
        case 2: return W("W pamięci znajduje się dokument do wydrukowania"_w1250);
        case 3: return W("W pamięci fiskalnej zostało mniej niż 30 rekordów do zapisania"_w1250);
        case 4: return W("Nie został wykonany raport dobowy za poprzedni dzień sprzedaży"_w1250);
        case 5: return W("Błąd w pamięci CMOS"_w1250);
        case 6: return W("Nastąpiło zablokowanie nazwy towaru w paragonie"_w1250);
        case 7: return W("Brak wyświetlacza klienta"_w1250);
        case 8: return W("Brak komunikacji z kontrolerem drukarki"_w1250);
        case 9: return W("W buforze drukowania są znaki do wydrukowania"_w1250);
        case 10: return W("Brak papieru"_w1250);
        case 11: return W("Awaria drukarki"_w1250);
        case 12: return W("Za niskie napięcie akumulatora - powiadom serwis"_w1250);
        case 13: return W("Nastąpiło unieważnienie paragonu"_w1250);
        case 14: return W("W pamięci paragonu pozostało mniej niż 1kB miejsca"_w1250);
        case 15: return W("Wydruk dokumentu zatrzymany z powodu braku papieru"_w1250);
        case 16: return W("Brak komunikacji z kontrolerem drukarki"_w1250);
        default: return W("Nieokreślony błąd"_w1250);
    }
}

std::string CFp600::ErrorText(int code) const {
    // Codes 1001..1255 are looked up by their offset. 1000 itself is outside that range and falls
    // through to the base class text at the end.
    if (code >= 1001 && code <= 1255) return StatusErrorText(code - 1000);
    switch (code) {
        // Code 101 gives an empty text instead of the base class one.
        case 101: return {};
        case 102: return W("Błąd w nazwie towaru"_w1250);
        case 103: return W("Błąd w stawce podatkowej towaru"_w1250);
        case 104: return W("Brak miejsca na opakowanie (maks. 64 opakowań)"_w1250);
        case 105: return W("Błędny numer towaru"_w1250);
        case 107: return W("Brak miejsca w buforze na towary wiązane (maks. 256 wiązań)"_w1250);
        case 108: return W("Za duży kod kreskowy"_w1250);
        case 109: return W("Za duża cena"_w1250);
        case 110: return W("Numer grupy towarowej poza dozwolonym zakresem"_w1250);
        case 111: return W("Numer jednostki miary poza dozwolonym zakresem"_w1250);
        case 112: return W("Błędna ilość miejsc po przecinku"_w1250);
        case 113: return W("Błąd w informacji o blokadzie towaru (nie 0 lub 1)"_w1250);
        case 114: return W("Błąd w informacji o opakowaniu (nie 0 lub 1)"_w1250);
        case 115: return W("Numer płatności poza dozwolonym zakresem"_w1250);
        case 200: return W("Pod podanym numerem towaru jest nowa nazwa lub stawka"_w1250);
        case 201: return W("Nie możliwe do wykonania ponieważ nie wszytkie dane zostały przeczytane"_w1250);
        case 202: return W("Pod podanym numerem towar nie zdefiniowany"_w1250);
        case 203: return W("Numer kasjera poza dozwolonym zakresem"_w1250);
        case 204: return W("Pod podanym numerem kasjer nie zdefiniowany"_w1250);
        case 205: return W("Kasjer do skasowania ma otwartą zmianę"_w1250);
        case 206: return W("W ciągu który ma być znakami tekstu jest kod mniejszy od 20 HEX"_w1250);
        case 207: return W("Zbyt duży rabat"_w1250);
        case 208: return W("Parametr N poza zakresem"_w1250);
        case 209: return W("Towar do skasowania lub zastąpienia ma niezerowe obroty lub zwroty"_w1250);
        case 210: return W("Liczba wierszy do wysunięcia jest poza dozwolonym zakresem"_w1250);
        default: break;
    }
    // Codes this switch does not know, link and socket codes among them, get the base class text,
    // chosen per model by bTcpErrorTexts.
    return Model().bTcpErrorTexts ? COstrelEth::GetErrorText(code) : COstrelECR::GetErrorText(code);
}

// ---- encodings ----

bool CFp600::Hundredths(double amount, std::uint32_t& out) {
    // The 0.1 lifts a product that lands just under a whole number. For example, 12.34 may scale
    // to 1233.999…; adding 0.1 makes 1234.099…, which truncates to 1234.
    const double scaled = amount * 100.0 + 0.1;
    // Checked before the conversion: nothing is wrapped into the field (NaN fails both tests).
    if (!(scaled >= 0.0 && scaled < 4294967296.0)) return false;
    out = static_cast<std::uint32_t>(scaled);
    return true;
}

CChrArr CFp600::U16(unsigned value) {
    CChrArr out;
    // 0x1234 goes out as 0x34 then 0x12; bits above 16 are dropped.
    out += static_cast<unsigned char>(value & 0xFF);
    out += static_cast<unsigned char>((value >> 8) & 0xFF);
    return out;
}

CChrArr CFp600::U32(std::uint32_t value) {
    CChrArr out;
    for (int i = 0; i < 4; ++i) out += static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    return out;
}

int CFp600::EncodeQuantity(double quantity, int qtyFormat, std::uint32_t& integer, int& decimals) {
    integer = 0;
    decimals = 0;
    // The sign is dropped here; callers write it as a separate '-' or blank byte.
    const double q = std::fabs(quantity);
    if (!std::isfinite(q)) return ELZAB_BAD_BLOCK;
    double scaled = std::trunc(q);
    // With format 1 the integer keeps as many decimals as the thresholds allow. 12.5 takes 4
    // decimals and becomes 125000; 1234.5 takes 2 and becomes 123450. A quantity of 999999 or more
    // keeps 0 decimals.
    if (qtyFormat == 1 && q < 999999.0) {
        if (q >= 9999.95) {
            scaled = std::trunc(q * 10.0 + 0.1);
            decimals = 1;
        } else if (q >= 999.995) {
            scaled = std::trunc(q * 100.0 + 0.1);
            decimals = 2;
        } else if (q >= 99.9995) {
            scaled = std::trunc(q * 1000.0 + 0.1);
            decimals = 3;
        } else {
            scaled = std::trunc(q * 10000.0 + 0.1);
            decimals = 4;
        }
    }
    // Checked as a double, before any conversion: a quantity whose integer would not even fit an
    // int is refused as a value outside its field; one that fits but lies outside the printer's
    // range as a bad quantity.
    if (scaled >= 2147483648.0) return ELZAB_BAD_BLOCK;
    // A quantity below 1 with no decimals fails here. For example, 0.5 with format 0 truncates to
    // 0 and gives 112, while with format 1 it becomes 5000 with 4 decimals.
    if (scaled < 1.0 || scaled > 999999.0) return ELZAB_BAD_QUANTITY;
    integer = static_cast<std::uint32_t>(scaled);
    return 0;
}

unsigned char CFp600::SlotByte(int slot) {
    switch (slot) {
        case 5: return 6;
        case 6: return 7;
        case 7: return 5;
        // A result of 0 marks a slot outside 1..8; SendSaleLine refuses the line on it.
        default: return slot >= 1 && slot <= 8 ? static_cast<unsigned char>(slot) : 0;
    }
}

bool CFp600::IsNameChar(unsigned char b) {
    // Each byte is wrapped as a one-byte array so the shared StartsWith… tests can classify it.
    const CChrArr one(b, 1);
    return StartsWithLetter(one) || StartsWithDigit(one) || StartsWithPolishLetter(one) || b == '.' || b == '/' ||
           b == '%';
}

CChrArr CFp600::NormalizeItemName(const CChrArr& text, int width) {
    CChrArr name = TrimByte(text, ' ');
    if (name.IsEmpty()) return name;
    int first = 0;
    while (first < name.GetLength() && !IsNameChar(name.GetAt(first))) ++first;
    // Leading bytes that are not name characters are blanked and then removed by the trim below.
    // For example, "--Mleko" becomes "Mleko".
    for (int i = 0; i < first; ++i) name.SetAt(i, ' ');
    name = TrimLeadingBlanks(name);
    if (name.IsEmpty()) return name;
    int count = 0;
    // Every name character counts, wherever it stands; blanks and other bytes inside the name do
    // not.
    for (int i = 0; i < name.GetLength(); ++i)
        if (IsNameChar(name.GetAt(i))) ++count;
    if (count >= 10) return PadRight(name, width, ' ');
    // "Mleko 2%" is 8 bytes with 7 name characters. It needs 3 full stops, and 3 ≤ 28 − 8, so it
    // becomes "Mleko 2%..." padded to 28.
    if (10 - count <= width - name.GetLength()) return PadRight(name + FillBytes('.', 10 - count), width, ' ');
    // Refused when the full stops would not fit. A 27-byte name with 8 name characters needs 2
    // more bytes but has room for only 1. The empty result fails the callers' length-under-10
    // test.
    return {};  // refused
}

// Converted before padding, so the width counts code page 852 bytes.
CChrArr CFp600::Cp852Field(const CChrArr& text, int width) { return PadRight(ConvertCp1250ToCp852(text), width, ' '); }
