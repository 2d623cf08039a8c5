// A Dravo receipt printer, simulated for tests and for the demo. It reads the host's bytes with its own
// code, independent of libquorra, so that a misreading in the library cannot hide in a shared helper.
//
// The protocol as the simulated printer takes it:
// - A quick query is ESC '+' and one byte; a framed command is ESC 0x80, a mnemonic of one to three
//   characters, its fields (ESC 0x81 and ESC 0x82 mark parameter blocks) and ESC 0x83. The data of
//   "(LD" is counted by its two length bytes (high first) and may hold ESC. Bytes outside a frame are
//   recorded as stray and ignored.
// - Answers: ACK (0x06) for a command carried out; NAK (0x15) for a refusal, after which the error
//   number query (ESC '+' 0x09) names the error in its second byte (0 once read by a later command);
//   ESC 'r', a 16-bit length (high byte first) and the data for a query or a reading command.
// - Error numbers: 82 a command out of order (a receipt to cancel or end when none is open, a receipt
//   begun while one is open, a sale with no receipt); 115 a tax letter outside A-G; 114 a field out of
//   range or out of shape (an amount that is not digits with the model's separator or '.', a line byte
//   outside '0'-'3', a drawer pulse that is not the two bytes 30 and 70, a bar code whose types,
//   symbology A-K, height or width 0-100 are out of range, or without data); 1 an unknown mnemonic or
//   query.
// - Forms: a "Z" line other than "01" belongs to the form its "01" opened (82 with no form or another
//   form open); "01" while a form is open is 82 too; form "00" line "FF" closes an open form, "N" ends it.
// - A printer without a cutter (property "cutter.option" "0") refuses "sC" with 1; a firmware without
//   the buyer's number command (family "26" before 2.03.0000, unless a model 69-74 from 2.04.0000)
//   refuses "j" with 1. "O" shows a deposit: ESC 0x81, 'a' or 'c', ESC 0x82 and an amount with '.'
//   and two decimals (the native driver's may carry a '-'); 'c' marks a returned one.
// - State: the identity (model and sub-code of "LF", the identification of ESC '+' 'v'), the status
//   bytes as the two profiles read them (the error-number answer's byte 0 is 0x60 when idle on the
//   KV-64 profile models 2, 21, 24, 25, 31, 40, 50 and 0x00 on all others), the properties "%r" reads
//   and "%s"/"%c" write, an open receipt, an open non-fiscal printout and an open invoice.
// - Faults, besides those of the line (LineFaults: silence, stray bytes, delay, dropped connections,
//   chatter): NAK the next n commands with an error number; leave a command unanswered and answer its
//   late ACK in place of a later status poll; cut the next answer short (fewer data bytes than
//   announced) or make it 600 bytes long; paper out, cover open; a printer switched off (answers
//   nothing). Logos of more than 1024 rows are refused (114).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/frame_history.h"
#include "sim/line_faults.h"
#include "sim/line_server.h"
#include "platform/serial_tap.h"
#include "sim/served_device.h"

namespace sim {

struct DravoFrame {
    enum class Kind { Query, Command, Stray, Broken };
    Kind kind = Kind::Command;
    std::uint8_t query = 0;     // Query: the byte after ESC '+'
    std::string mnemonic;       // Command
    std::vector<std::uint8_t> fields;  // Command: the bytes after the mnemonic, before ESC 0x83
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> answer;  // what the printer meant to answer (before faults)
    int error = 0;                     // the error number of a NAK
};

struct DravoIdentity {
    int model = 69;
    int subModel = 1;
    std::string family = "26";
    std::string variant = "RO";
    std::string edition = "FVA";
    std::string firmware = "2.04.6500";
};

class DravoSimulator : public RecordedFrames<DravoFrame>, public StreamDevice {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr int kErrUnknown = 1;
    static constexpr int kErrOrder = 82;
    static constexpr int kErrRange = 114;
    static constexpr int kErrTaxLetter = 115;

    // A printer of the model (family: the identification's family code; empty: one fitting the model).
    explicit DravoSimulator(int model = 69, const std::string& family = "");
    ~DravoSimulator() override;

    Bytes Feed(const Bytes& in) override;
    LineFaults* Faults() override { return &m_line; }
    void LineReset() override;
    std::vector<std::string> TakeReport() override;
    LineFaults& Line() { return m_line; }
    void ResetLine() { LineReset(); }

    // Serving itself on a pseudo-terminal or a loopback TCP port (address: first octet most significant).
    bool StartOnPty(std::string& error);
    // port 0: any free port.
    bool StartOnTcp(std::string& error, std::uint32_t address = 0x7F000001, int port = 0);
    void Stop();
    std::string PtyPath() const;
    int TcpPort() const;
    // What ports of this process opened on the pseudo-terminal asked of the line, in order ("line
    // 9600,N,8,2", "DTR on", ...).
    std::vector<std::string> HostLineEvents() const;

    // State.
    DravoIdentity Identity() const;
    void SetIdentity(const DravoIdentity& identity);
    bool KV64Profile() const;
    void SetReceiptOpen(bool open);
    bool ReceiptOpen() const;
    void SetPrintoutOpen(bool open);
    bool PrintoutOpen() const;
    void SetInvoiceOpen(bool open);
    void SetDocumentOpen(bool open);
    void SetPaperOut(bool out);
    // The error-number answer's byte 0 reads busy (not idle) while the paper is in.
    void SetNotIdle(bool busy);
    void SetCoverOpen(bool open);
    // The status record's mode bit (byte 0 bit 1), which the printer sets outside its fiscal mode.
    void SetModeBit(bool set);
    // A receipt still being printed: the device status's receipt bit (byte 0 bit 5) reads set while
    // the status record (byte 0 bit 3) already reads the receipt closed.
    void SetReceiptPrinting(bool printing);
    void SetPowerFlags(bool power, bool battery);
    void SetSwitchedOff(bool off);
    void SetWideFooter(bool wide);
    void SetAlphanumericDisplay(bool on);
    // The cash drawer on the printer's drawer port: "X" opens it (its sensor bit then reads set in the
    // status bytes and the drawer query) until the test closes it.
    void SetDrawerOpen(bool open);
    // The single-sheet station of the KV-64 printers: its paper bit (0x20 of the error-number answer's
    // byte 0) reads set until a sheet is inserted; the end of a printout ("N") or of an invoice takes
    // the sheet, and the next page needs a new one.
    void InsertSheet();
    bool SheetInserted() const;
    // The invoice the printer keeps ("V" 'C' ... 'E'; 'a' cancels): open, the invoices ended, and the
    // invoice payment records taken outside an invoice (text 1 LF text 2 LF 'c' or 'a').
    bool InvoiceOpen() const;
    int InvoicesEnded() const;
    std::vector<std::string> InvoicePayments() const;
    bool DrawerOpen() const;
    int DrawerPulses() const;
    void SetProperty(const std::string& name, const std::string& value);
    std::string Property(const std::string& name) const;
    // The fiscal day and receipt: the running sum (hundredths) of the open receipt, its "R" lines, the
    // receipts ended, the day records written by the day closings, the stored header and footers, the
    // rates ("????" undefined, "====" exempt) and the clock (minutes of the day).
    void SetDayOpen(bool open);
    bool DayOpen() const;
    long ReceiptSum() const;
    int ReceiptsEnded() const;
    int DaysClosed() const;
    std::string Header() const;
    std::string Footers() const;
    std::string Rates() const;
    void SetRates(const std::string& twentyEight);
    int ClockMinutes() const;
    void SetClockMinutes(int minutes);
    // Tax record n (24 bytes) of the 1024-byte tax area: bytes 1000 - 24n on (records grow downward).
    void SetTaxRecord(int n, const Bytes& record);
    // A 96-byte fiscal-memory record appended as it is (a day closing appends a day record).
    void AddFiscalRecord(const Bytes& record);
    // The display lines shown, by line byte.
    std::map<char, std::string> Display() const;
    // The deposits shown with "O", as signed hundredths, in order.
    std::vector<long> Deposits() const;
    // How many times the line was (re)opened: TCP connections accepted, the pseudo-terminal opened.
    int LineResets() const;
    // Logos taken whole: every row of the announced size came before "(LA".
    int Logos() const;
    // Mnemonics (and "+xx" for queries, hex) of the frames kept, in order.
    std::vector<std::string> Trace() const;

    // Faults.
    void NakNext(int times, int error);
    // NAK every command of the mnemonic with the error (empty: none).
    void NakCommand(const std::string& mnemonic, int error);
    // NAK only the nth (1 = the next) command of the mnemonic from now on with the error.
    void NakNthCommand(const std::string& mnemonic, int nth, int error);
    void LateAckAfterPolls(int polls);
    void ShortNextAnswer(int missing);
    void OversizeNextAnswer(int length);

private:
    void Take(std::uint8_t b, Bytes& out);
    void Finish(DravoFrame&& frame, Bytes& out);
    Bytes Query(std::uint8_t q, int& error);
    Bytes Command(const std::string& mnemonic, const Bytes& fields, int& error);
    Bytes Data(const Bytes& data);
    std::string MnemonicOf(const Bytes& body, std::size_t& length) const;
    bool AmountOk(const std::string& text) const;
    long AmountOf(const std::string& text) const;
    Bytes ReceiptCommand(const std::string& m, const std::string& f, int& error);
    Bytes InvoiceCommand(const std::string& f, const Bytes& fields, int& error);
    bool LogoCommand(const std::string& m, const Bytes& fields);

    enum class Parse { Idle, Esc, Query, Body, BodyEsc, LdLength, LdData };
    Parse m_parse = Parse::Idle;
    Bytes m_raw;
    Bytes m_body;
    Bytes m_stray;
    int m_ldLeft = 0;
    int m_logoRowsLeft = -1, m_logoRowBytes = 0, m_logos = 0;  // -1: no logo announced

    DravoIdentity m_id;
    bool m_receipt = false, m_printout = false, m_invoice = false, m_document = false;
    bool m_paperOut = false, m_cover = false, m_power = true, m_battery = false, m_off = false;
    bool m_wideFooter = true, m_alnumDisplay = false, m_drawer = false, m_notIdle = false;
    bool m_modeBit = false, m_receiptPrinting = false;
    int m_drawerPulses = 0;
    bool m_sheet = false, m_invoiceTotalled = false;
    int m_invoiceLines = 0, m_invoicesEnded = 0;
    std::vector<std::string> m_invoicePayments;
    // The native command set totals a receipt ('T' 'a') before its payments and its end ('E', or
    // 'e' after packaging returns 'r'): between the two the receipt is open and totalled.
    bool m_totalled = false;
    // The open non-fiscal form's number ("Z" line "01" opens it, "N" or the line "00" "FF" closes it).
    std::string m_form;
    int m_lastError = 0;
    bool m_day = false;
    bool m_nativeLines = false;  // a sale line of the native driver: its total is not checked
    long m_sum = 0;
    long m_letters[7] = {};
    int m_rLines = 0, m_receiptsEnded = 0, m_daysClosed = 0, m_clock = 12 * 60;
    std::string m_header, m_footers, m_rates = "2300080005000000========????";
    Bytes m_taxArea = Bytes(1024, 0);
    std::vector<Bytes> m_fiscalRecords;
    std::map<std::string, std::string> m_properties;
    std::map<std::string, std::string> m_pendingProperties;
    std::map<char, std::string> m_display;
    std::vector<long> m_deposits;

    int m_nakTimes = 0, m_nakError = 0;
    std::string m_nakMnemonic;
    int m_nakMnemonicError = 0;
    std::string m_nakNthMnemonic;
    int m_nakNthLeft = 0, m_nakNthError = 0;
    int m_lateAckPolls = -1;   // armed for the next command
    int m_pollsLeft = -1;      // a command's ACK is held for this many status polls
    int m_shortBy = 0;
    int m_oversize = 0;

    int m_lineResets = 0;
    LineFaults m_line;
    std::uint64_t m_reported = 0;
    std::unique_ptr<ServedDevice> m_served;
    std::unique_ptr<dl::platform::SerialTap> m_tap;
};

std::string DescribeFrame(const DravoFrame& frame);

}  // namespace sim
