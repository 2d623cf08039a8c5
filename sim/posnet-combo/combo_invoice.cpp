// The invoice on the simulated Combo printer: its start in either shape and the parts that only an
// invoice takes. Its lines, packaging, end and cancellation are the receipt's (combo_receipt.cpp).
#include "sim/posnet-combo/combo_fields.h"
#include "sim/posnet-combo/combo_simulator.h"

namespace sim {

using namespace combo_fields;

namespace {

// Code for a comment with more lines than kCommentLines.
constexpr std::uint32_t kLineCount = 0x43080A;

// The comment's limits: lines and bytes a line.
constexpr std::size_t kCommentLines = 6;
constexpr std::size_t kCommentWidth = 56;

// True when the name is present, whatever its value.
bool Has(const std::map<std::string, std::string>& p, const char* name) { return p.count(name) != 0; }

// Starts with one empty line, so an empty text is one empty line and each line feed adds one.
// "a\nb\n" gives three lines, the last one empty, and that empty line counts toward the six.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n') lines.emplace_back();
        else lines.back() += c;
    }
    return lines;
}

}  // namespace

ComboSimulator::Outcome ComboSimulator::BeginInvoice(const Params& p, const Params& pushed) {
    // Sort the entries into the two shapes before anything else: a request of no shape starts nothing.
    static const char* const kByParts[] = {"nm", "cc", "fn"};
    static const char* const kWhole[] = {"nb", "ni", "pd", "pt", "ps", "sc", "ss"};
    // An entry from either list, or a pushed na, selects its shape. A request with neither falls
    // to the by-parts branch and is refused for a missing nm.
    bool byParts = false;
    bool whole = Has(pushed, "na");
    for (const char* name : kByParts) byParts = byParts || Has(p, name);
    for (const char* name : kWhole) whole = whole || Has(p, name);
    if (byParts && whole) return Refuse(kParameter, "entries of both invoice starts");
    if (whole) {
        for (const char* name : {"nb", "ni", "pd", "pt", "ps"})
            if (!Has(p, name)) return Refuse(kMissingField, std::string("missing ") + name);
        if (!Has(pushed, "na")) return Refuse(kMissingField, "missing pushed value na");
        // ps,T demands both sc and ss; any other ps value forbids both.
        const bool signatures = p.at("ps") == "T";
        if (Has(p, "sc") != signatures || Has(p, "ss") != signatures)
            return Refuse(kParameter, signatures ? "ps,T without both signatures" : "signatures with ps,N");
    } else {
        for (const char* name : {"nm", "fn"})
            if (!Has(p, name)) return Refuse(kMissingField, std::string("missing ") + name);
    }
    std::string note;
    // State is checked only after the shape rules, so a malformed start is refused with its
    // parameter code even while another document is open.
    if (const std::uint32_t code = Busy(note)) return Refuse(code, note);

    ComboInvoice invoice;
    invoice.compact = whole;
    // Copies an entry only when it is present and leaves absent fields empty. An empty number is
    // what InvoicePart, SaleLine and EndReceipt read as "no number given yet".
    auto take = [&p](const char* name, std::string& field) {
        if (const auto it = p.find(name); it != p.end()) field = it->second;
    };
    take("nm", invoice.initNumber);
    take("cc", invoice.copy);
    take("fn", invoice.width);
    take("nb", invoice.number);
    take("ni", invoice.nip);
    take("pd", invoice.paymentDate);
    take("pt", invoice.paymentForm);
    take("sc", invoice.signature1);
    take("ss", invoice.signature2);
    invoice.signatures = Has(p, "ps") && p.at("ps") == "T";
    // The whole shape arrives with its buyer, so lines may follow at once; the by-parts shape
    // still needs trfvnumber and trfvbuyer first.
    if (whole) {
        invoice.buyerGiven = true;
        invoice.buyer = pushed.at("na");
    }
    // The reset drops the earlier document's lines, payments and footer. From here the invoice
    // goes through the receipt's own requests.
    m_receipt = ComboReceipt{};
    m_receipt.end = ComboReceipt::End::Open;
    m_receipt.invoice = std::move(invoice);
    return {};
}

ComboSimulator::Outcome ComboSimulator::InvoicePart(const std::string& name, const Params& p, const Params& pushed) {
    if (m_receipt.end != ComboReceipt::End::Open) return Refuse(kNoTransaction, "no invoice open");
    if (!m_receipt.invoice) return Refuse(kTransactionState, "a receipt is open, not an invoice");
    ComboInvoice& invoice = *m_receipt.invoice;
    // Once a sale line or packaging exists, the number and buyer can no longer be given.
    const bool linesStarted = !m_receipt.lines.empty() || !m_receipt.packaging.empty();

    // Number and buyer belong only to the by-parts shape, each given once. Free text may be
    // appended any number of times while the invoice is open; the comment only once.
    if (name == "trfvnumber") {
        if (invoice.compact || !invoice.number.empty() || linesStarted)
            return Refuse(kTransactionState, "the invoice number is not taken now");
        invoice.number = p.at("nb");
    } else if (name == "trfvbuyer") {
        if (invoice.compact || invoice.buyerGiven || linesStarted)
            return Refuse(kTransactionState, "the buyer is not taken now");
        invoice.nip = p.at("ni");
        invoice.buyerGiven = true;
        invoice.buyer = pushed.at("na");
        if (Has(pushed, "ad")) invoice.address = pushed.at("ad");
    } else if (name == "trfvfreedata") {
        invoice.freeText.push_back(pushed.at("tx"));
    } else if (name == "trfvcomment") {
        if (invoice.commented) return Refuse(kTransactionState, "the invoice has its comment");
        const std::string& comment = pushed.at("nc");
        const std::vector<std::string> lines = SplitLines(comment);
        if (lines.size() > kCommentLines) return Refuse(kLineCount, "a comment of more than 6 lines");
        for (const std::string& line : lines)
            if (line.size() > kCommentWidth) return Refuse(kBadFieldLength, "a comment line longer than 56");
        // The comment is stored whole, line feeds kept, only after every line has passed.
        invoice.commented = true;
        invoice.comment = comment;
    } else {
        return Refuse(kUnknownRequest, "unknown request");
    }
    return {};
}

}  // namespace sim
