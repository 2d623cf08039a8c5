// The simulated printer's documents of the newer command set: the invoice's opening and close, the
// buyer's tax number, the print option and the formatted printouts.
#include <array>

#include "sim/posnet/posnet_fields.h"
#include "sim/posnet/posnet_internal.h"
#include "sim/posnet/posnet_models.h"
#include "sim/posnet/posnet_simulator.h"

namespace sim {

using namespace posnet;

namespace {

// Longest footer line and invoice text that CloseInvoice accepts, in bytes.
constexpr std::size_t kMaxFooterLine = 40;
constexpr std::size_t kMaxTaxNumber = 13;

// Printable bytes and LF: the one-field address carries its line break on purpose.
bool AddressText(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Unlike PrintableText, this lets LF through; CR cannot reach here, because TakeField ends
        // each field at it.
        if ((b < 0x20 && b != '\n') || b == 0x7F) return false;
    }
    return true;
}

// Empty, or one or two printable fields each ended by CR.
std::optional<std::string> PrintoutData(std::string_view data) {
    std::string_view rest = data;
    // Each pass takes one CR-ended field. A third field, a tail without a final CR, or a
    // non-printable field rejects the whole data; "a\rb\r" passes, while "a\rb\rc\r" and "a" fail.
    for (int fields = 0; !rest.empty(); ++fields) {
        const auto field = TakeField(rest, kCr);
        if (fields == 2 || !field || !PrintableText(*field)) return std::nullopt;
    }
    return Text(data);
}

}  // namespace

std::string PosnetSimulator::BeginInvoice(const PosnetFrame& frame) {
    const NewerRules* newer = m_rules->newer;
    // m_rules->newer is null on models without the newer command set, so every command here checks
    // it first.
    if (!newer || !newer->invoices) return "no invoices on this model";
    // "1;0;1;0;0;0;0;0;0;" and "0" with the extra texts, "1" without.
    const auto p = Split(frame.parameters, ';');
    static constexpr std::array<std::string_view, 9> kFixed = {"1", "0", "1", "0", "0", "0", "0", "0", "0"};
    // Expects exactly ten parts: the nine fixed values, then a 0/1 flag; "1;0;1;0;0;0;0;0;0;1"
    // splits into exactly ten.
    if (p.size() != 10 || !Flag(p[9])) return "bad parameters";
    for (std::size_t i = 0; i < kFixed.size(); ++i)
        if (p[i] != kFixed[i]) return "bad parameters";

    // Buyer, three address lines, tax number, two texts, two extra texts, "#buyer#" or "",
    // and on models 20-22 the address as one field.
    static constexpr std::array<std::size_t, 11> kLimits = {15, 40, 40, 40, 20, 16, 20, 26, 26, 17, 256};
    // Every field must end in CR. Sizes are checked in raw bytes, before the printable check.
    const std::size_t count = newer->oneFieldAddress ? 11 : 10;
    std::string_view rest = frame.data;
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < count; ++i) {
        const auto field = TakeField(rest, kCr);
        if (!field || field->size() > kLimits[i]) return "bad invoice field";
        // Only the eleventh field, the one-field address, may carry LF.
        if (i == 10 ? !AddressText(*field) : !PrintableText(*field)) return "bad invoice field";
        fields.push_back(Text(*field));
    }
    if (!rest.empty()) return "unexpected data";
    // When the tax field is sent, it must be the buyer wrapped in hashes: buyer "ABC" needs
    // "#ABC#", and a 15-byte buyer gives 17 bytes, which is that field's limit.
    if (!fields[9].empty() && fields[9] != "#" + fields[0] + "#") return "tax field is not the buyer's";
    // Where the address goes as one field, the three lines are a blank, the last line and a blank.
    if (newer->oneFieldAddress && (fields[1] != " " || fields[3] != " ")) return "address lines beside the one field";
    // The receipt is rebuilt from scratch, so the lines and payments of any earlier receipt are
    // dropped. buyer keeps every field in order, with the tax field at index 9.
    m_receipt = PosnetReceipt{};
    m_receipt.end = PosnetReceipt::End::Open;
    m_receipt.invoice = true;
    m_receipt.buyer = std::move(fields);
    m_receiptOpen = true;
    return {};
}

std::string PosnetSimulator::CloseInvoice(const PosnetFrame& frame) {
    if (!m_receipt.invoice) return "no open invoice";
    // "1;00;" 3 or 0 ";0;0;1;0;" then "1;1" (the extra texts) or "2;2".
    const auto p = Split(frame.parameters, ';');
    // Expects nine parts. The eighth and ninth must match each other and be 1 or 2; the third says
    // whether three footer lines follow (3) or none (0).
    if (p.size() != 9 || p[0] != "1" || p[1] != "00" || (p[2] != "3" && p[2] != "0") || p[3] != "0" || p[4] != "0" ||
        p[5] != "1" || p[6] != "0" || p[7] != p[8] || (p[7] != "1" && p[7] != "2"))
        return "bad parameters";
    std::string_view rest = frame.data;
    const auto first = TakeField(rest, kCr);
    // Data order: three blanks, the optional footer lines, an empty field, two texts, then the
    // amounts, with each text field ending in CR.
    if (!first || *first != "   ") return "bad first field";
    std::vector<std::string> footer;
    if (p[2] == "3") {
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            const auto line = TakeField(rest, kCr);
            if (!line || line->size() > kMaxFooterLine || !PrintableText(*line)) return "bad footer line";
            any = any || !line->empty();
            footer.push_back(Text(*line));
        }
        // The announced footer lines must not all be empty.
        if (!any) return "footer lines announced, none sent";
    }
    const auto empty = TakeField(rest, kCr);
    if (!empty || !empty->empty()) return "bad texts";
    std::vector<std::string> texts;
    for (int i = 0; i < 2; ++i) {
        const auto text = TakeField(rest, kCr);
        if (!text || text->size() > kMaxFooterLine || !PrintableText(*text)) return "bad invoice text";
        // With flag 2 the text slots are still sent, but they must stay empty.
        if (p[7] == "2" && !text->empty()) return "invoice text without its flag";
        texts.push_back(Text(*text));
    }
    // The amounts end with a slash, as in "10.00/8.50/0.00/", which splits into four parts with
    // the last one empty: paid is 1000 and total is 850 hundredths.
    const auto a = Split(rest, '/');
    if (a.size() != 4 || !a.back().empty()) return "bad amounts";
    const auto paid = ParseAmount(a[0]);
    const auto total = ParseAmount(a[1]);
    if (!paid || *paid < 0 || !total || *total < 0 || a[2] != "0.00") return "bad amounts";
    if (m_strictAmounts) {
        bool discounts = false;
        // Only a receipt whose lines carry no discount has its total compared with LinesTotal.
        for (const PosnetSaleLine& l : m_receipt.lines) discounts = discounts || l.discountKind != 0;
        if (!discounts && *total != m_receipt.LinesTotal()) return "total differs from the lines";
    }
    m_receipt.footer = std::move(footer);
    m_receipt.invoiceTexts = std::move(texts);
    m_receipt.total = *total;
    m_receipt.paid = *paid;
    // A payment record of kind 0 is added only when the paid amount is nonzero.
    if (*paid) m_receipt.payments.push_back({0, "", *paid});
    return FinishClose("$e");
}

std::string PosnetSimulator::TaxNumberCommand(const PosnetFrame& frame) {
    if (!m_rules->newer || !m_rules->newer->taxCommand) return "unknown mnemonic";
    if (!m_receiptOpen) return "no open receipt";
    if (frame.parameters != "100;1") return "bad parameters";
    std::string_view rest = frame.data;
    const auto number = TakeField(rest, kCr);
    // Expects one non-empty field of at most 13 bytes, ending in CR, with nothing after it; a
    // second call replaces the stored number.
    if (!number || number->empty() || number->size() > kMaxTaxNumber || !PrintableText(*number) || !rest.empty())
        return "bad tax number";
    m_receipt.taxCommand = Text(*number);
    return {};
}

std::string PosnetSimulator::PrintOptionCommand(const PosnetFrame& frame) {
    if (!m_rules->newer || !m_rules->newer->style16) return "unknown mnemonic";
    if (!frame.data.empty()) return "unexpected data";
    // Any other parameters leave m_printOption unchanged.
    if (frame.parameters == "6;0") m_printOption = 0;
    else if (frame.parameters == "6;1") m_printOption = 1;
    else return "bad parameters";
    return {};
}

std::string PosnetSimulator::PrintoutCommand(const PosnetFrame& frame) {
    const NewerRules* newer = m_rules->newer;
    if (!newer) return "unknown mnemonic";
    if (m_receiptOpen) return "not allowed in a receipt";
    const auto p = Split(frame.parameters, ';');
    // The second part is the printout number in two digits; only 23 and 42 may open or close a
    // printout.
    if (p.size() < 2) return "bad parameters";
    const auto n = ParseNumber(p[1], 2, 2);
    const bool known = n && (*n == 23 || *n == 42);
    if (p[0] == "0") {
        if (m_printoutOpen) return "a printout is open";
        // Opening takes "0;nn;0" with no data. A second open while a printout is open is refused.
        if (p.size() != 3 || !known || p[2] != "0" || !frame.data.empty()) return "bad parameters";
        m_printout = PosnetPrintout{};
        m_printout.number = *n;
        m_printoutOpen = true;
        return {};
    }
    if (p[0] == "1") {
        if (!m_printoutOpen) return "no open printout";
        const std::size_t size = newer->closePrintoutTail ? 4 : 3;
        // Closing must name the open printout's number. Models with closePrintoutTail need a
        // fourth part "0", as in "1;23;0;0".
        if (p.size() != size || !known || *n != m_printout.number || p[2] != "0" || (size == 4 && p[3] != "0") ||
            !frame.data.empty())
            return "bad parameters";
        m_printout.closed = true;
        m_printoutOpen = false;
        return {};
    }
    // A line: "n;c;0", or on model 16 "n;code" and "n;254;1".
    const auto number = ParseNumber(p[0], 2, 2);
    if (!m_printoutOpen) return "no open printout";
    if (!number || *number != m_printout.number) return "bad printout number";
    std::optional<int> code;
    if (newer->style16) {
        code = ParseNumber(p[1], 1, 3);
        const bool tail = p.size() == 3 && p[2] == "1";
        // Here the code is 0-255 with no leading zero, and it is 254 exactly when a third part "1"
        // follows. With printout 23, "23;5" and "23;254;1" pass, while "23;05", "23;254" and
        // "23;5;1" fail.
        if (!code || *code > 255 || (p[1].size() > 1 && p[1][0] == '0') || (*code == 254) != tail ||
            (p.size() != 2 && !tail))
            return "bad parameters";
    } else {
        code = ParseNumber(p[1], 1, 1);
        // Elsewhere the code is one digit and the third part must be "0".
        if (!code || p.size() != 3 || p[2] != "0") return "bad parameters";
    }
    const auto data = PrintoutData(frame.data);
    if (!data) return "bad printout text";
    // The limit is checked before adding, so at most kMaxReceiptLines lines are kept.
    if (m_printout.lines.size() >= kMaxReceiptLines) return "too many printout lines";
    m_printout.lines.push_back({*code, *data});
    return {};
}

}  // namespace sim
