// What the commands of the Mera models do: the 40-byte sale lines and their descriptions, discount
// and markup lines, their VAT table, invoices and the buyer's data, header lines and the
// configuration block.
#include <string>

#include "sim/elzab/elzab_internal.h"

namespace sim {

using namespace elzab;

namespace {

// An empty view also counts as all blank, since find_first_not_of then returns npos; the callers
// rely on this to refuse an empty number or tax number.
bool AllBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

// The name is bytes 1..40 in both commands; only where the quantity starts differs. For 0x05 the
// flag byte is at 41 and the quantity at 42. For 0x04 it follows the three description lines. The
// checks the two commands share, from the quantity on, are left to AddSaleLine.
std::string ElzabSimulator::MeraSaleLine(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    SaleFields fields;
    fields.sign = a[0];
    fields.name = Text(a, 1, 40);
    if (f.command == 0x05) {
        fields.flag = a[41];
        fields.at = 42;
        return AddSaleLine(f, fields);
    }
    // 0x04: three LF-ended lines after the name, then the 19 bytes from the quantity on.
    std::size_t at = 41;
    // Each line runs from at up to its LF, and at moves past the LF. Example: "AB\n" "C\n" "DEF\n"
    // from 41 ends lines at 43, 45 and 49, so the quantity starts at 50.
    for (int i = 0; i < 3; ++i) {
        std::size_t lf = at;
        while (a[lf] != kLf) ++lf;
        // An LF right at at gives an empty line, which is split off here and refused by the check
        // below.
        fields.description.push_back(Text(a, at, lf - at));
        at = lf + 1;
    }
    // The lines are checked only after all three are split, first line first. For each line the
    // order is empty, then too long, then a control byte, so only the first fault found is
    // reported.
    for (const std::string& line : fields.description) {
        if (line.empty()) return "empty description line";
        if (line.size() > kMaxDescriptionLine) return "description line longer than 36";
        if (HasControl(line)) return "control byte in a description line";
    }
    fields.at = at;
    return AddSaleLine(f, fields);
}

// The layout is sign 0, kind 1, name 2..41, slot byte 42, four-byte amount at 43 and text 47..68,
// so 69 bytes in all. The line can only apply to the sale line received last, and it needs a
// receipt that is open and not yet totalled.
std::string ElzabSimulator::DiscountLine(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    if (!m_receiptOpen) return "no receipt open";
    if (m_receipt.total) return "the total was sent already";
    if (m_receipt.lines.empty()) return "no sale line to apply to";
    if (a[0] != ' ' && a[0] != '-') return "sign neither ' ' nor '-'";
    if (a[1] != 'R' && a[1] != 'N') return "kind neither 'R' nor 'N'";
    ElzabDiscount d;
    // Through ElzabDiscount::Signed, 'R' with ' ' and 'N' with '-' subtract from the total. 'R'
    // with '-' and 'N' with ' ' add to it.
    d.negative = a[0] == '-';
    d.kind = static_cast<char>(a[1]);
    d.name = Text(a, 2, 40);
    d.slotByte = a[42];
    d.amount = U32(a, 43);
    d.text = Text(a, 47, 22);
    const ElzabSaleLine& item = m_receipt.lines.back();
    // A 28-byte 0x06 name is padded with 12 blanks, so it matches a 40-byte 0x1A name that ends in
    // those blanks. A 0x05 or 0x04 name is already 40 bytes and is compared as it is.
    std::string padded = item.name;
    padded.resize(40, ' ');
    if (d.name != padded) return "the name is not the last sale line's";
    if (d.slotByte != item.slotByte) return "the slot is not the last sale line's";
    if (d.amount < 1) return "amount 0";
    // Only a discount is capped, and only by that one line's value, whatever its sign. A markup
    // has no upper bound.
    if (d.kind == 'R' && d.amount > item.value) return "discount above the line's value";
    if (HasControl(d.text)) return "control byte in the text";
    m_receipt.discounts.push_back(std::move(d));
    return "";
}

// Each of the six table entries goes out as two bytes, high byte first. A slot not in use (-1) is
// sent as 0x8000. Example: 2300 gives 0x08 0xFC. With the exempt slot after them, the block is 14
// bytes.
std::string ElzabSimulator::ReadMeraVat(const ElzabFrame&, Bytes& data) {
    for (const int rate : m_vat) {
        const int v = rate < 0 ? 0x8000 : rate;
        data.push_back(static_cast<std::uint8_t>(v >> 8));
        data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    data.push_back(0x40);  // slot 7: exempt
    data.push_back(0x00);
    return "";
}

// 'J' and 'M' at their command frame: as '!'.
std::string ElzabSimulator::DocumentReady(const ElzabFrame&, Bytes&) {
    // The reasons are tried in this order and the first one that holds is returned. Because it
    // reads the status bytes, bits set with SetStatusBits refuse it just as the state flags do.
    if (m_receiptOpen) return "a document is open";
    if (PaperOut()) return "paper out";
    if (StatusByteLocked(1) & kByte1DisplayMissing) return "customer display missing";
    if (StatusByteLocked(1) & kByte1ReportMissing) return "daily report missing";
    return "";
}

// Unlike DocumentReady, paper out, a missing display and a missing report do not block it; only an
// open document does.
std::string ElzabSimulator::HeaderReady(const ElzabFrame&, Bytes&) { return m_receiptOpen ? "a document is open" : ""; }

// For 'J', bytes 20..33 must all be zero and byte 34 is the flag; an 'M' block is only the 20-byte
// number. The field checks come before the blank-number check. The new document replaces m_receipt
// as a whole, so the previous receipt's data is gone.
std::string ElzabSimulator::OpenInvoice(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    ElzabReceipt invoice;
    invoice.invoiceNumber = Text(a, 0, 20);
    if (f.command == 'J') {
        for (std::size_t i = 20; i < 34; ++i)
            if (a[i] != 0) return "byte " + std::to_string(i + 1) + " not 0x00";
        if (a[34] > 1) return "flag neither 0 nor 1";
        invoice.invoiceFlag = a[34];
    }
    if (AllBlank(invoice.invoiceNumber)) return "no invoice number";
    m_receiptOpen = true;
    invoice.end = ElzabReceipt::End::Open;
    invoice.invoice = true;
    m_receipt = std::move(invoice);
    m_cancelShown = false;
    return "";
}

// Shared by 'L', 'N' and 'O': they need an invoice that has neither sale lines nor packaging lines
// yet.
std::string ElzabSimulator::BuyerDataReady() const {
    if (!m_receiptOpen || !m_receipt.invoice) return "no invoice open";
    if (!m_receipt.lines.empty() || !m_receipt.packaging.empty()) return "the invoice has lines already";
    return "";
}

// The whole block is split on LF. The first seven lines must be empty and only the lines after
// them are kept. Example: 14 lines store 7 buyer lines. The field checks run before
// BuyerDataReady, so a malformed block reports its own fault even when no invoice is open.
std::string ElzabSimulator::InvoiceBuyerLines(const ElzabFrame& f, Bytes&) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < f.args.size();) {
        std::size_t lf = at;
        while (f.args[lf] != kLf) ++lf;
        lines.push_back(Text(f.args, at, lf - at));
        at = lf + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < 7 && !lines[i].empty()) return "line " + std::to_string(i + 1) + " of the first seven not empty";
        if (lines[i].size() > kMaxBuyerLine) return "line " + std::to_string(i + 1) + " longer than 42";
        if (HasControl(lines[i])) return "control byte in line " + std::to_string(i + 1);
    }
    if (const std::string why = BuyerDataReady(); !why.empty()) return why;
    m_receipt.buyerLines.assign(lines.begin() + 7, lines.end());
    return "";
}

// A blank text is accepted here, unlike the tax numbers of 'O' and 'K'.
std::string ElzabSimulator::InvoiceBuyerText(const ElzabFrame& f, Bytes&) {
    const std::string text = Text(f.args, 0, 240);
    if (HasControl(text)) return "control byte in the text";
    if (const std::string why = BuyerDataReady(); !why.empty()) return why;
    m_receipt.buyerText = text;
    return "";
}

std::string ElzabSimulator::InvoiceBuyerNip(const ElzabFrame& f, Bytes&) {
    const std::string nip = Text(f.args, 0, 13);
    if (HasControl(nip)) return "control byte in the tax number";
    if (AllBlank(nip)) return "no tax number";
    if (const std::string why = BuyerDataReady(); !why.empty()) return why;
    m_receipt.buyerNip = nip;
    return "";
}

// Example: "1234567890" followed by 32 blanks is accepted. The whole 42-byte block is stored,
// blanks included. The document must be a receipt, not an invoice, and must have no lines yet.
std::string ElzabSimulator::ReceiptBuyerNip(const ElzabFrame& f, Bytes&) {
    const std::string block = Text(f.args, 0, 42);
    if (HasControl(block)) return "control byte in the tax number";
    if (AllBlank(block.substr(0, 13))) return "no tax number";
    if (!AllBlank(block.substr(13))) return "more than 13 characters";
    if (!m_receiptOpen || m_receipt.invoice) return "no receipt open";
    if (!m_receipt.lines.empty() || !m_receipt.packaging.empty()) return "the receipt has lines already";
    m_receipt.receiptNip = block;
    return "";
}

// There are three 42-byte records: a number k, 40 bytes of text, and the exclusive-or of those 40
// bytes. Record 1 starts at 42 and its check byte is at 83. All three are checked before m_header
// is replaced, so one bad record leaves all three lines unchanged. Line numbers in the messages
// are counted from 0.
std::string ElzabSimulator::ProgramHeader(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    std::array<std::string, 3> lines;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = k * 42;
        if (a[at] != k) return "line " + std::to_string(k) + " numbered " + std::to_string(a[at]);
        std::uint8_t check = 0;
        for (std::size_t i = 1; i <= 40; ++i) check ^= a[at + i];
        if (a[at + 41] != check) return "check byte of line " + std::to_string(k) + " wrong";
        lines[k] = Text(a, at + 1, 40);
    }
    m_header = std::move(lines);
    return "";
}

// The reply is 41 bytes: the line number itself, then that line's 40 bytes.
std::string ElzabSimulator::ReadHeaderLine(const ElzabFrame& f, Bytes& data) {
    const std::uint8_t n = f.args[0];
    if (n > 2) return "no header line " + std::to_string(n);
    data.push_back(n);
    data.insert(data.end(), m_header[n].begin(), m_header[n].end());
    return "";
}

std::string ElzabSimulator::ReadConfig(const ElzabFrame& f, Bytes& data) {
    if (f.args[0] != 0) return "no configuration block " + std::to_string(f.args[0]);
    data.assign(m_config.begin(), m_config.end());
    return "";
}

// Only block 0 is known. Its three bytes are arguments 1..3 and replace the whole block.
std::string ElzabSimulator::WriteConfig(const ElzabFrame& f, Bytes&) {
    const Bytes& a = f.args;
    if (a[0] != 0) return "no configuration block " + std::to_string(a[0]);
    m_config = {a[1], a[2], a[3]};
    return "";
}

}  // namespace sim
