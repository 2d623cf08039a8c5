#include "printers/posnet-thermal/posnet_thermal.h"
#include "printers/posnet-thermal/posnet_frame_fields.h"

#include <algorithm>
#include <cmath>

#include "core/cp1250_literal.h"
#include "core/polish_letters.h"
#include "fprn_records.h"

using namespace dl::literals;

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kEnq = 0x05;
constexpr unsigned char kDle = 0x10;
constexpr unsigned char kCan = 0x18;
constexpr int kLinkSeconds = 5;   // every write, drain and read
constexpr int kReplyLimit = 512;  // a reply body longer than this has lost its end
// Upper bound on WaitUntilReady's polls. Each poll that finds a problem pauses 3 s, so reported
// problems can hold the wait for up to 60 × 3 s.
constexpr int kReadyPolls = 60;

}  // namespace

// ---- open, attach, close ----

int CPosnetThermal::Open(int port, int model) {
    m_nError = 0;
    m_nPort = port;
    m_nModel = model;
    // The serial line runs at 9600 baud, 8 data bits, no parity and one stop bit. If the link does
    // not open, Open returns before any line option is set.
    if (!OpenSerialLink(port, 9600, 8, 'N', 1)) return 0;
    m_pSerial->SetCtsHandshake(port, 0);
    m_pSerial->SetSpareOption1(port, 0);
    m_pSerial->SetSpareOption2(port, 0);
    m_pSerial->SetDtrMode(port, 1);
    m_pSerial->SetRtsMode(port, 1);
    m_pSerial->SetXonXoff(port, 3);
    // Open succeeds only if the queues can also be cleared once the options are set.
    return ClearSerialQueues(port);
}

int CPosnetThermal::Attach(int port, int model) {
    m_nError = 0;
    m_nPort = port;
    m_nModel = model;
    // Unlike Open, sets no line options and keeps the link as it is.
    return AttachLink(port);
}

int CPosnetThermal::OpenTcp(std::uint32_t address, int tcpPort, int model) {
    m_nError = 0;
    m_nTcpPort = tcpPort;  // kept, so that the link can be opened again the same way
    m_nModel = model;
    return OpenTcpLink(address, tcpPort);
}

int CPosnetThermal::Close() { return CloseLink(); }

// ---- frames ----

int CPosnetThermal::FrameCheck(const CChrArr& body) {
    // XOR of every body byte, starting from 0xFF. Example: body "6$d" gives 0xFF^0x36=0xC9,
    // ^0x24=0xED, ^0x64=0x89, sent as the two digits "89".
    int check = 0xFF;
    for (int i = 0; i < body.GetLength(); ++i) check ^= body.GetAt(i);
    return check;
}

bool CPosnetThermal::FrameCarriesCheck(const CChrArr& parameters, const CChrArr& mnemonic) const {
    // "#s" and "#v" never carry a check, and every mnemonic other than "$d" always does. For "$d",
    // the parameters "6" alone always carry one. Other "$d" frames carry one only on models
    // flagged for it, and only when the parameters start with 6, 7, 10 or 11.
    if (mnemonic == "#s" || mnemonic == "#v") return false;
    if (!(mnemonic == "$d")) return true;
    if (parameters == "6") return true;
    if (!Model().bCheckOnPackagingFrames) return false;
    using posnet_fields::StartsWith;
    return StartsWith(parameters, "6") || StartsWith(parameters, "7") || StartsWith(parameters, "10") ||
           StartsWith(parameters, "11");
}

int CPosnetThermal::SendFrame(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data) {
    // The link's result is stored, so a successful flush leaves m_nError at 0.
    if ((m_nError = LinkFlush(kLinkSeconds)) != 0) return 0;
    if (LinkInputCount() > 0) {
        // Something the printer said earlier and nobody asked for: let it finish, then drop it,
        // so that it is not taken for the answer to this frame.
        Pause(0.1);
        LinkClearInput();
    }
    const CChrArr body = parameters + mnemonic + data;
    // A body under two bytes cannot hold a mnemonic, so nothing is sent and the flush's 0 stays in
    // m_nError.
    if (body.GetLength() < 2) return 0;
    CChrArr frame;
    // Layout example: ESC 'P' "6$d" "89" ESC '\'. The check sits between the body and the closing
    // ESC.
    frame += kEsc;
    frame += static_cast<unsigned char>('P');
    frame += body;
    if (FrameCarriesCheck(parameters, mnemonic))
        frame += FormatUnsigned(static_cast<unsigned>(FrameCheck(body)), 16, 2, '0');
    frame += kEsc;
    frame += static_cast<unsigned char>('\\');
    return SendBytes(frame);
}

int CPosnetThermal::SendBytes(const CChrArr& bytes) { return LinkSend(bytes, kLinkSeconds, POSNET_SHORT_WRITE); }

// ---- status bytes ----

// One status enquiry: the byte sent, the range of valid answers, and whether an answer outside it is
// an error of its own (for ENQ) or leaves the read's error (for DLE).
int CPosnetThermal::ReadStatusByte(unsigned char enquiry, unsigned char low, unsigned char high, bool strict,
                                   unsigned char& status) {
    // Cleared first, so every failing path leaves status at 0.
    status = 0;
    if (!SendBytes(CChrArr(enquiry, 1))) return 0;
    const CChrArr answer = ReadCount(1);
    // A missing answer byte returns 0 with the error the link read left.
    if (answer.GetLength() != 1) return 0;
    const unsigned char b = answer.GetAt(0);
    if (b < low || b > high) {
        if (strict) m_nError = POSNET_BAD_ARGUMENT;
        return 0;
    }
    status = b;
    return 1;
}

int CPosnetThermal::ReadEnqStatus(unsigned char& status) { return ReadStatusByte(kEnq, 0x60, 0x6F, true, status); }

int CPosnetThermal::ReadDleStatus(unsigned char& status) { return ReadStatusByte(kDle, 0x70, 0x77, false, status); }

int CPosnetThermal::SendCancelByte() { return SendBytes(CChrArr(kCan, 1)); }

// ---- replies ----

CChrArr CPosnetThermal::ReadCount(int n) { return LinkRead(n, kLinkSeconds); }

CChrArr CPosnetThermal::ReadToEscape(int maxLength) { return LinkReadUntil(kEsc, maxLength, kLinkSeconds); }

CChrArr CPosnetThermal::ReadReplyFrame() {
    // A reply must arrive framed as ESC 'P', body, ESC '\'.
    const CChrArr start = ReadCount(2);
    if (start.GetLength() != 2) return {};
    if (start.GetAt(0) != kEsc || start.GetAt(1) != 'P') {
        m_nError = POSNET_BAD_REPLY_START;
        return {};
    }
    // The read stops after the ESC and includes it, which the check at the end of the body relies
    // on.
    const CChrArr body = ReadToEscape(kReplyLimit);
    if (m_nError == LINK_INPUT_OVERFLOW) {
        // The link gives up at the limit without the ESC: the reply has lost its end.
        m_nError = POSNET_REPLY_TOO_LONG;
        return {};
    }
    // Five bytes or fewer, ESC included, counts as no reply without setting an error of its own.
    if (body.GetLength() <= 5) return {};
    if (body.GetAt(body.GetLength() - 1) != kEsc) {
        m_nError = POSNET_REPLY_TOO_LONG;
        return {};
    }
    const CChrArr end = ReadCount(1);
    if (end.GetLength() != 1) return {};
    if (end.GetAt(0) != '\\') {
        m_nError = POSNET_BAD_REPLY_END;
        return {};
    }
    // The trailing ESC is dropped, so callers get only the body.
    return body.Left(body.GetLength() - 1);
}

int CPosnetThermal::ReadReply(CChrArr& body) {
    body = ReadReplyFrame();
    // An empty body is failure; m_nError holds the reason when one was set.
    return body.IsEmpty() ? 0 : 1;
}

int CPosnetThermal::ExchangeWithRetry(const CChrArr& parameters, const CChrArr& mnemonic, CChrArr& data, int tries) {
    // Between 1 and 10 sends are made, whatever the caller asks for.
    tries = std::clamp(tries, 1, 10);
    const CChrArr sentParameters = parameters;
    const CChrArr sentMnemonic = mnemonic;
    // Copies are needed because data is also the reply buffer: a failed ReadReply empties it, and
    // a resend must still carry the original fields.
    const CChrArr sentData = data;
    for (;;) {
        if (SendFrame(sentParameters, sentMnemonic, sentData) && ReadReply(data)) return 1;
        // A user break ends the retries at once, with no pause.
        if (m_nError == LINK_USER_BREAK) return 0;
        // Pauses happen only in the last tries. With tries = 5 there are five sends, with 0.2 s
        // pauses after the fourth and fifth.
        if (tries < 3) Pause(0.2);
        if (--tries <= 0) return 0;
    }
}

int CPosnetThermal::ExchangeCommand(const CChrArr& parameters, const CChrArr& mnemonic, const CChrArr& data) {
    // No reply frame is read. The ENQ status byte alone decides success through StatusOk.
    if (!SendFrame(parameters, mnemonic, data)) return 0;
    unsigned char status = 0;
    if (!ReadEnqStatus(status)) return 0;
    return StatusOk(status);
}

// ---- readiness ----

int CPosnetThermal::DrainLink() {
    // Same opening as SendFrame, but stray input gets a full second to finish before it is
    // dropped.
    if ((m_nError = LinkFlush(kLinkSeconds)) != 0) return 0;
    if (LinkInputCount() > 0) {
        Pause(1.0);
        LinkClearInput();
    }
    return 1;
}

int CPosnetThermal::WaitUntilReady() {
    for (int poll = 0; poll < kReadyPolls; ++poll) {
        // The break is checked before each poll, so a break raised during a pause ends the wait at
        // the next round.
        if (m_pSerial && m_pSerial->LinkError() == LINK_USER_BREAK) {
            m_nError = LINK_USER_BREAK;
            return 0;
        }
        if (!DrainLink()) return 0;
        unsigned char status = 0;
        if (!ReadDleStatus(status)) {
            // A break during the enquiry ends the wait as a break during a pause does.
            if (m_nError == LINK_USER_BREAK) return 0;
            // A failed status read still uses up a poll, after draining whatever half-answer
            // arrived.
            if (!DrainLink()) return 0;
            continue;
        }
        std::string_view problem;
        // Checked in this order, so only the first problem found is shown: off-line, then
        // mechanism, then paper.
        if (!DleOnline(status)) problem = "Drukarka w stanie off-line ..."_w1250;
        else if (DleMechanismError(status)) problem = "Błąd mechanizmu drukującego ..."_w1250;
        else if (DlePaperOut(status)) problem = "Brak papieru ..."_w1250;
        else break;
        NotifyHost(FPRN_PROGRESS_PERCENT, problem, 50, 0);
        Pause(3.0);
    }
    // This notice replaces any problem notice before returning.
    NotifyHost(FPRN_PROGRESS_PERCENT, "Proszę czekać ..."_w1250, 50, 0);
    return 1;
}

// ---- models, texts, helpers ----

bool CPosnetThermal::IsModel(int family) const {
    // Only the families 17, 22 and 18 map to model flags; any other number is false.
    switch (family) {
        case 17: return Model().bFamily17;
        case 22: return Model().bFamily22;
        case 18: return Model().bFamily18;
        default: return false;
    }
}

std::string CPosnetThermal::ErrorText(int code) {
    switch (code) {
        case 1: return std::string("Nie zainicjowany zegar RTC"_w1250);
        case 2: return std::string("Błąd bajtu kontrolnego"_w1250);
        case 3: return std::string("Zła ilość parametrów"_w1250);
        case 4: return std::string("Błąd danych"_w1250);
        case 5: return std::string("Błąd wykonania zapisu do RTC lub błąd jego odczytu"_w1250);
        case 6: return std::string("Błąd odczytu totalizerów"_w1250);
        case 7: return std::string("Data wcześniejsza od daty ostatniego zapisu w pamięci fiskalnej"_w1250);
        case 8: return std::string("Błąd operacji - niezerowe totalizery !"_w1250);
        case 9: return std::string("Błąd operacji I/O"_w1250);
        case 11: return std::string("Zła ilość wartości PTU lub błąd liczby"_w1250);
        case 13: return std::string("Próba fiskalizacji sfiskalizowanego urządzenia"_w1250);
        case 14: return std::string("Próba przesłania do RAM nagłówka dla urządzenia sfiskalizowanego"_w1250);
        case 15: return std::string("Błąd w dodatkowych liniach nagłówka (np. za długie opisy)"_w1250);
        case 16: return std::string("Błędna nazwa (pusta lub za długa)"_w1250);
        case 17: return std::string("Błędne oznaczenie ilości - puste lub za długie"_w1250);
        case 18:
        // Codes 18 and 103 share one text. Codes not listed here go to the base class.
        case 103: return std::string("Błędne oznaczenie stawki PTU (lub brak)"_w1250);
        case 19: return std::string("Błąd wartości CENA (syntaktyka, zakres lub brak)"_w1250);
        case 20: return std::string("Błąd wartości BRUTTO (syntaktyka, zakres lub brak)"_w1250);
        case 21: return std::string("Sekwencja odebrana przez drukarkę przy wyłączonym trybie transakcji"_w1250);
        case 22: return std::string("Błąd operacji STORNO"_w1250);
        case 23: return std::string("Błędna liczba linii paragonu"_w1250);
        case 24: return std::string("Przepełnienie bufora drukarki"_w1250);
        case 25: return std::string("Błędny kod terminala/kasjera (zła długość lub format)"_w1250);
        case 26: return std::string("Błąd kwoty WPŁATA"_w1250);
        case 27: return std::string("Błędna suma całkowita TOTAL lub błędna kwota RABAT"_w1250);
        case 28: return std::string("Przepełnienie totalizera"_w1250);
        case 29: return std::string("Żądanie zakończenia nie zainicjowanej transakcji"_w1250);
        case 30: return std::string("Błąd kwoty WPŁATA (syntaktyka)"_w1250);
        case 31: return std::string("Nadmiar dodawania (przekroczenie zakresu gotówki w kasie)"_w1250);
        case 32: return std::string("Wartość ujemna po odjęciu - przyjęto ZERO"_w1250);
        case 33: return std::string("Błąd napisu <zmiana>, <kasjer>, <numer> lub <kaucja>"_w1250);
        case 34: return std::string("Błąd jednej z kwot lub pozostałych napisów"_w1250);
        case 35: return std::string("Zerowy stan totalizerów"_w1250);
        case 36: return std::string("Już istnieje zapis o tej dacie"_w1250);
        case 37: return std::string("Operacja przerwana z klawiatury"_w1250);
        case 38: return std::string("Błąd nazwy"_w1250);
        case 39: return std::string("Błąd oznaczenia PTU"_w1250);
        case 40: return std::string("Brak w RAM nagłówka"_w1250);
        case 41: return std::string("Błąd napisu <numer_kasy> (za długi lub zawierający błędne znaki)"_w1250);
        case 42: return std::string("Błąd napisu <numer_kasjera>"_w1250);
        case 43: return std::string("Błąd napisu <numer_par>"_w1250);
        case 44: return std::string("Błąd napisu <kontrahent>"_w1250);
        case 45: return std::string("Błąd napisu <terminal>"_w1250);
        case 46: return std::string("Błąd napisu <nazwa_karty>"_w1250);
        case 47: return std::string("Błąd napisu <numer_karty>"_w1250);
        case 48: return std::string("Błąd napisu <data_m>"_w1250);
        case 49: return std::string("Błąd napisu <data_r>"_w1250);
        case 50: return std::string("Błąd napisu <kod_autoryz>"_w1250);
        case 51: return std::string("Błąd wartości <kwota>"_w1250);
        default: return COstrelEth::GetErrorText(code);
    }
}

CChrArr CPosnetThermal::ToMazovia(CChrArr text) { return ConvertCp1250ToMazovia(text); }

CChrArr CPosnetThermal::NormaliseUnit(CChrArr unit) {
    // Blanks are trimmed first, then an exact match: " m^3 " becomes "m.sz", while "M3" is
    // returned unchanged.
    unit = TrimByte(unit, ' ');
    if (unit == "m3" || unit == "m^3") return CChrArr("m.sz");
    if (unit == "m2" || unit == "m^2") return CChrArr("m.kw");
    return unit;
}

int CPosnetThermal::FindVatSlot(double rate, const double (&rates)[8]) {
    // Sets POSNET_BAD_VAT ahead of the base-class search, which yields the slot.
    m_nError = POSNET_BAD_VAT;
    return COstrelECR::FindVatSlot(rate, rates);
}

namespace {

CChrArr TakeField(CChrArr& text, unsigned char separator) {
    // Removes the first field and its separator from text. "a;b" yields "a" and leaves "b"; the
    // next call yields "b" and leaves an empty text. An empty text keeps yielding empty fields.
    const int at = text.Find(separator);
    if (at < 0) {
        CChrArr all = text;
        text.RemoveAll();
        return all;
    }
    CChrArr field = text.Left(at);
    text = text.Mid(at + 1);
    return field;
}

}  // namespace

CChrArr CPosnetThermal::TakeSemicolonField(CChrArr& text) { return TakeField(text, ';'); }
CChrArr CPosnetThermal::TakeSlashField(CChrArr& text) { return TakeField(text, '/'); }

CChrArr CPosnetThermal::AmountText(double value) {
    // Two decimals with leading blanks trimmed, e.g. 12.5 becomes "12.50".
    CChrArr text = TrimLeadingBlanks(FormatDouble(value, 0, 2));
    // A small negative value rounds to "-0.00", which is no amount the printer knows.
    if (text == "-0.00") text = "0.00";
    return text;
}

CChrArr CPosnetThermal::QuantityText(double value) {
    // Finite whole values get no decimals: 3.0 becomes "3".
    if (std::isfinite(value) && std::floor(value) == value) return TrimLeadingBlanks(FormatDouble(value, 0, 0));
    CChrArr text = TrimLeadingBlanks(FormatDouble(value, 0, 4));
    // At most three trailing zeros are dropped, so one decimal always stays: 1.5 becomes "1.5000"
    // and then "1.5", and 2.0001 is kept whole.
    for (int dropped = 0; dropped < 3 && text.GetLength() > 0 && text.GetAt(text.GetLength() - 1) == '0'; ++dropped)
        text = text.Left(text.GetLength() - 1);
    return text;
}

// An ESC inside a field would be read as the start of the frame's end marker, and replies are read
// only up to ESC.
CChrArr CPosnetThermal::FrameSafe(CChrArr text) { return ReplaceByte('\r', ReplaceByte(kEsc, text, ' '), ' '); }
