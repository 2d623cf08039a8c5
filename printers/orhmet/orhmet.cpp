/*
 * Runs the Orhmet frame dialogue and builds its fixed-width fields. Command clears stale input,
 * writes the two-letter code, and wants "I1" back before it writes the data frame. WaitDone then
 * wants "D1", and ReadFrame finds frame boundaries in whatever bytes arrive. The field builders
 * turn a name, a VAT slot, a price, a quantity and a percentage into the 40-byte "P2" record, and
 * amounts into the 19-byte "P3" record. Every field is built before anything is written, so a
 * value that does not fit sends nothing.
 */
#include "printers/orhmet/orhmet.h"

#include <algorithm>
#include <cmath>

#include "core/polish_letters.h"
#include "core/traffic_dump.h"

namespace {

// Widths of the price, quantity and amount fields (9) and of the article name (18).
constexpr int kFieldWidth = 9;
constexpr int kNameWidth = 18;
constexpr int kWriteTimeout = 5;
constexpr int kByteTimeout = 5;
constexpr int kEtxTimeout = 1;

// A number text of at most `width` characters: the blanks FormatDouble puts in front are dropped.
bool FitNumber(double value, int decimals, int width, CChrArr& out) {
    // NaN and infinity are refused before formatting.
    if (!std::isfinite(value)) return false;
    out = TrimLeadingBlanks(FormatDouble(value, width, decimals));
    // For example, 1234.5 with 2 decimals becomes "1234.50", 7 characters, and fits; 12345678.9
    // becomes "12345678.90", 11 characters, and is refused.
    return out.GetLength() <= width;
}

}  // namespace

// ---- link ----

int COrhmet::Open(int port) {
    m_nError = 0;
    m_nPort = port;
    if (!OpenSerialLink(port, 9600, 8, 'N', 1)) return 0;
    // The printer has no flow control: CTS, DTR, RTS and XON/XOFF are all switched off before the
    // queues are emptied of old bytes.
    m_pSerial->SetCtsHandshake(port, 0);
    m_pSerial->SetDtrMode(port, 0);
    m_pSerial->SetRtsMode(port, 0);
    m_pSerial->SetXonXoff(port, 0);
    return ClearSerialQueues(port);
}

int COrhmet::Attach(int port) {
    m_nError = 0;
    m_nPort = port;
    // The link is taken over as it stands, without setting the line parameters or clearing the
    // queues.
    return AttachLink(port);
}

std::string COrhmet::ErrorText(int code) {
    if (code == ORHMET_REFUSED_FUNCTION) return "Niepoprawny numer funkcji";
    return COstrelECR::GetErrorText(code);
}

// ---- exchange ----

int COrhmet::WriteFrame(const CChrArr& body) {
    CChrArr frame;
    frame += kStx;
    frame += body;
    frame += kEtx;
    // A frame that is not written whole sets ORHMET_SHORT_WRITE.
    return LinkSend(frame, kWriteTimeout, ORHMET_SHORT_WRITE);
}

CChrArr COrhmet::ReadCount(int count) { return LinkRead(count, kByteTimeout); }

// The rest of a frame goes to the dumps of reads up to a terminator, apart from single bytes.
CChrArr COrhmet::ReadToEtx(int maxLength) {
    if (!m_pSerial) {
        m_nError = LINK_NOT_OPEN;
        return {};
    }
    CChrArr read = m_pSerial->ReadUntil(m_nPort, kEtx, maxLength, kEtxTimeout);
    // On a link error the bytes read are dropped, so a partial frame is never parsed.
    if ((m_nError = m_pSerial->LinkError()) != 0) read.RemoveAll();
    DumpReadUntil(read);
    return read;
}

void COrhmet::RefusalNotice() {
    m_nError = ORHMET_REFUSED;
    // Notice 1 carries code 9999, and the caller then gets 0 after the 2 s pause.
    NotifyHost(1, ErrorText(ORHMET_REFUSED), 0, ORHMET_REFUSED);
    Pause(2.0);
}

int COrhmet::Command(const CChrArr& code, const CChrArr& data) {
    if ((m_nError = LinkFlush(kWriteTimeout)) != 0) return 0;
    if (LinkInputCount() > 0) {
        // Late words of an earlier exchange must not pass for this command's answer.
        Pause(0.1);
        LinkClearInput();
    }
    // Any code other than two letters is refused before anything is written.
    if (code.GetLength() != 2) return 0;
    if (!WriteFrame(code)) return 0;
    const CChrArr answer = ReadFrame(2);
    // An answer of another length, including the empty one from a failed ReadFrame, fails with
    // ReadFrame's error and no refusal notice. Only a 2-byte frame other than "I1" counts as a
    // refusal.
    if (answer.GetLength() != 2) return 0;
    if (!(answer == "I1")) {
        RefusalNotice();
        return 0;
    }
    // Commands without data ("P1", "PA", "L4", "D3", "Z1") end here, and the caller then reads
    // their data or "D1".
    if (data.IsEmpty()) return 1;
    return WriteFrame(data);
}

int COrhmet::WaitDone() {
    const CChrArr answer = ReadFrame(2);
    if (answer.GetLength() != 2) return 0;
    if (answer == "D1") return 1;
    RefusalNotice();
    return 0;
}

// Every pass counts toward the three tries, whatever it met (a frame, a time-out, stray bytes), so
// a printer that chatters cannot keep the reader going; a link error other than a time-out ends it
// at once.
CChrArr COrhmet::ReadFrame(int expected) {
    // One more byte than expected leaves room for the ETX, with 3 as the minimum: an "I1" reply
    // reads at most 3 bytes, and "D3" data at most 29.
    const int room = std::max(expected, 2) + 1;
    // FindByte's position is 1-based, with 0 when the byte is absent, as the reads below use it:
    // STX at position 4 means 3 bytes to drop.
    auto findInInput = [this](unsigned char b) { return m_pSerial ? m_pSerial->FindByte(m_nPort, b) : 0; };
    for (int pass = 0; pass < kTries; ++pass) {
        if (LinkInputCount() > 0) {
            const int stx = findInInput(kStx);
            if (stx > 1) {
                ReadCount(stx - 1);  // bytes before the frame: dropped
            } else if (stx == 0) {
                // With no STX waiting, everything up to an ETX is discarded. Without an ETX
                // either, the input is cleared and the reader waits 0.2 s; that pass reads no
                // frame.
                const int etx = findInInput(kEtx);
                if (etx > 0) {
                    ReadCount(etx);  // the tail of a frame whose start was lost
                } else if (findInInput(kEtx) == 0 && findInInput(kStx) == 0) {
                    LinkClearInput();
                    Pause(0.2);
                }
                // A user break is only checked on this resynchronising path.
                if (UserBroke()) {
                    m_nError = LINK_USER_BREAK;
                    return {};
                }
                continue;
            }
        }
        // The error is cleared each pass, so a time-out of an earlier pass does not fail a frame
        // that then arrives whole.
        m_nError = 0;
        const CChrArr first = ReadCount(1);
        if (first.GetLength() == 1 && first[0] == kStx) {
            const CChrArr rest = ReadToEtx(room);
            if (m_nError == 0) {
                // The rest includes the ETX, so "I1" arrives as 3 bytes; fewer means the frame
                // lacked even two data bytes.
                if (rest.GetLength() < 3) m_nError = ORHMET_SHORT_FRAME;
                else if (rest[rest.GetLength() - 1] == kEtx) return rest.Left(rest.GetLength() - 1);
                else m_nError = ORHMET_NO_ETX;
            }
        } else if (first.GetLength() == 1) {
            m_nError = ORHMET_NO_STX;
        }
        // Negative link errors other than a time-out end at once. The protocol's own positive
        // codes and time-outs use up the pass, and after three passes the last error stays.
        if (m_nError < 0 && m_nError != LINK_TIMEOUT) return {};
    }
    return {};
}

int COrhmet::CommandDone(const char* code, const CChrArr& data) {
    if (Command(CChrArr(code), data) != 1) return 0;
    return WaitDone();
}

// ---- fields ----

unsigned char COrhmet::RateLetter(int slot) {
    // Slots 1 to 6 give 'A' to 'F' (slot 3 is 'C'), and slot 7 gives 'Z'.
    if (slot == 7) return 'Z';
    return static_cast<unsigned char>('A' + slot - 1);
}

CChrArr COrhmet::NameField(const CChrArr& name) {
    static const CChrArr kAdvance("Zaliczka w stawce");
    CChrArr text = name;
    // "Zaliczka w stawce 23%" becomes "Zal. w st. 23%"; other names keep their text.
    if (name.Left(kAdvance.GetLength()) == kAdvance) text = CChrArr("Zal. w st.") + name.Mid(kAdvance.GetLength());
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] < 0x20) text[i] = ' ';
    return PadRight(ConvertCp1250ToMazovia(text), kNameWidth, ' ');
}

bool COrhmet::AmountField(double amount, CChrArr& out) {
    if (!FitNumber(amount, 2, kFieldWidth, out)) return false;
    // 12.5 is sent as "    12.50".
    out = PadLeft(out, kFieldWidth, ' ');
    return true;
}

bool COrhmet::QuantityField(double quantity, int quantityFormat, CChrArr& out) {
    // Format 1 gives 3 decimals ("1.500" then blanks), and any other format an integer,
    // left-aligned in 9 positions.
    if (!FitNumber(quantity, quantityFormat == 1 ? 3 : 0, kFieldWidth, out)) return false;
    out = PadRight(out, kFieldWidth, ' ');
    return true;
}

CChrArr COrhmet::SaleLineData(const CChrArr& name, int vatSlot, double price, double quantity, int quantityFormat,
                              double percent) {
    if (vatSlot < 1 || vatSlot > 7) {
        m_nError = ORHMET_BAD_VAT;
        return {};
    }
    CChrArr priceField;
    CChrArr quantityField;
    // The percentage goes in whole tenths, floored: 12.34 becomes 123. A negative value or one of
    // 100.0 or more sends nothing.
    const double tenths = std::floor(percent * 10.0);
    if (!AmountField(price, priceField) || !QuantityField(quantity, quantityFormat, quantityField) ||
        !(tenths >= 0.0 && tenths <= 999.0)) {
        m_nError = FPRN_GENERIC_ERROR;  // nothing is sent
        return {};
    }
    // The record is 18 bytes of name, 1 rate letter, 9 of price, 9 of quantity and 3 of tenths, 40
    // bytes in all.
    CChrArr data = NameField(name);
    data += RateLetter(vatSlot);
    data += priceField;
    data += quantityField;
    data += FormatUnsigned(static_cast<unsigned>(tenths), 10, 3, ' ');
    return data;
}

// ---- commands ----

int COrhmet::OpenReceipt() { return CommandDone("P1", {}); }

int COrhmet::SaleLine(const CChrArr& name, int vatSlot, double price, double quantity, const CChrArr&,
                      int quantityFormat, double percent) {
    m_nError = 0;
    const CChrArr data = SaleLineData(name, vatSlot, price, quantity, quantityFormat, percent);
    if (data.IsEmpty()) return 0;
    // Each sale line waits 0.1 s before its "P2".
    Pause(0.1);
    return CommandDone("P2", data);
}

int COrhmet::FinishLines() {
    if (CommandDone("PA", {}) != 1) return 0;
    // Whatever happens to the 10-byte totals frame, its error is cleared and the step counts as
    // done.
    ReadFrame(10);  // the printer's totals after the item list: not used
    m_nError = 0;
    return 1;
}

int COrhmet::Payment(unsigned char letter, double amount1, double amount2) {
    m_nError = 0;
    CChrArr first;
    CChrArr second;
    // Both amounts are checked before "P3" goes out; the data is the letter and two 9-byte
    // amounts, 19 bytes.
    if (!AmountField(amount1, first) || !AmountField(amount2, second)) {
        m_nError = FPRN_GENERIC_ERROR;  // nothing is sent
        return 0;
    }
    CChrArr data;
    data += letter;
    data += first;
    data += second;
    return CommandDone("P3", data);
}

int COrhmet::CancelReceipt() { return CommandDone("L4", {}); }

int COrhmet::ReadVatRates(double (&rates)[8]) {
    // The presets are set before the exchange, so even a failed read hands back -3.0 and -1.0.
    for (double& rate : rates) rate = -3.0;
    rates[6] = -1.0;
    if (Command(CChrArr("D3"), {}) != 1) return 0;
    const CChrArr data = ReadFrame(kVatDataRoom);
    if (data.IsEmpty()) return 0;
    // Both lengths are accepted, but only the first 16 bytes are read, as four 4-character groups.
    if (data.GetLength() != 24 && data.GetLength() != 28) {
        m_nError = FPRN_GENERIC_ERROR;
        return 0;
    }
    for (int slot = 0; slot < 4; ++slot) {
        const CChrArr group = data.Mid(slot * 4, 4);
        DumpTrace(group);
        const double value = ParseDouble(group);
        // A group is the rate in hundredths: "2300" becomes 23.0, and zero or below becomes 0.0.
        rates[slot] = value > 0.0 ? value / 100.0 : 0.0;
    }
    return WaitDone();
}

int COrhmet::DailyReport(int which) {
    // Any other number sends nothing and returns 0 with m_nError cleared.
    if (which != 6) return NotOnTheLine();
    return CommandDone("Z1", {});
}
