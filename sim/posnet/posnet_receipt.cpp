// The simulated printer's receipt: opening it, sale lines and packaging entries, the three closes
// and cancelling, and the day's totals they feed.
#include "sim/posnet/posnet_simulator.h"

#include <algorithm>

#include "sim/posnet/posnet_fields.h"
#include "sim/posnet/posnet_internal.h"
#include "sim/posnet/posnet_models.h"

namespace sim {

using namespace posnet;

namespace {

// A line value the rounded price and quantity can give (see the header): with p the price in
// hundredths, q the quantity in ten-thousandths and v the value in hundredths, exactly
// (2p - 1)(2q - 1) - 20000 <= 40000 v <= (2p + 1)(2q + 1) + 20000, the lower bound taking p and q
// as at least 0.
bool ValueFitsPriceTimesQuantity(std::int64_t price, std::int64_t quantity, std::int64_t value) {
    using Wide = __int128;
    // __int128 keeps 40000 * value and the product of the two bounds from overflowing. Example:
    // price 199 and quantity 15000 (1.99 x 1.5) give low 11889603 and high 11990399. A value of
    // 298 or 299 fits; 297 (11880000) and 300 (12000000) do not.
    const Wide low = std::max<Wide>(0, 2 * Wide{price} - 1) * std::max<Wide>(0, 2 * Wide{quantity} - 1) - 20000;
    const Wide high = (2 * Wide{price} + 1) * (2 * Wide{quantity} + 1) + 20000;
    const Wide v = 40000 * Wide{value};
    return v >= low && v <= high;
}

}  // namespace

// Kinds: 1 is an amount off, 2 a percentage off, 3 an amount on and 4 a percentage on. The
// discount's sign is ignored. Percent rounds half away from zero: a value of 1000 with kind 2 and
// a discount of 1550 (15.50 %) gives 1000 - 155 = 845.
std::int64_t PosnetSaleLine::Net() const {
    switch (discountKind) {
        case 1: return value - Magnitude(discount);
        case 2: return value - Percent(value, Magnitude(discount));
        case 3: return value + Magnitude(discount);
        case 4: return value + Percent(value, Magnitude(discount));
        default: return value;
    }
}

// A cancelling line (line number 0) counts negatively in the receipt and in the day's totals.
std::int64_t PosnetSaleLine::Signed() const { return cancelling ? -Net() : Net(); }

std::int64_t PosnetReceipt::LinesTotal() const {
    std::int64_t sum = 0;
    // Saturating addition keeps a huge line from wrapping the sum round to the other sign.
    for (const PosnetSaleLine& l : lines) sum = SaturatingAdd(sum, l.Signed());
    return sum;
}

// While any receipt, name check or printout is open, a new receipt is refused. Parameters starting
// with "1;" open an invoice instead. "0" means no header lines; "0;n" means n (1-3) header lines,
// each ended by CR.
std::string PosnetSimulator::BeginReceipt(const PosnetFrame& frame) {
    if (m_receiptOpen) return "a receipt is already open";
    if (m_nameCheck.open) return "a name check is open";
    if (m_printoutOpen) return "a printout is open";
    if (frame.parameters.starts_with("1;")) return BeginInvoice(frame);
    int count = 0;
    if (frame.parameters != "0") {
        const auto p = Split(frame.parameters, ';');
        // A count is read only from exactly two parts whose first is "0", as one digit: "0;2"
        // gives two header lines, while "0;4" or "0;02" are refused.
        const auto n = p.size() == 2 && p[0] == "0" ? ParseNumber(p[1], 1, 1) : std::nullopt;
        if (!n || *n < 1 || *n > 3) return "bad parameters";
        count = *n;
    }
    std::string_view rest = frame.data;
    std::vector<std::string> header;
    for (int i = 0; i < count; ++i) {
        const auto line = TakeField(rest, kCr);
        if (!line || !PrintableText(*line)) return "bad header line";
        header.push_back(Text(*line));
    }
    // The data must be used up exactly: "0;1" with "A\rB\r" is refused.
    if (!rest.empty()) return "header lines do not match their count";
    // The receipt is replaced completely, so nothing from the previous receipt (lines, packaging,
    // payments) carries over.
    m_receipt = PosnetReceipt{};
    m_receipt.end = PosnetReceipt::End::Open;
    m_receipt.header = std::move(header);
    m_receiptOpen = true;
    return {};
}

std::string PosnetSimulator::SaleLine(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    // Refused before anything is parsed, so an over-long receipt never grows past
    // kMaxReceiptLines.
    if (m_receipt.lines.size() >= kMaxReceiptLines) return "too many lines in the receipt";
    PosnetSaleLine line;
    line.data = frame.data;
    const auto p = Split(frame.parameters, ';');
    // "nnn", "nnn;k", or the newer "nnn;k;c;d" of a line with a description.
    const NewerRules* newer = m_rules->newer;
    const bool described = p.size() == 4;
    // One, two or four parameters; three, or more than four, are refused.
    if (p.size() > 2 && !described) return "bad parameters";
    if (described && !(newer && newer->descriptions)) return "no descriptions on this model";
    // Three digits; the single "0" belongs to the packaging line only (checked below).
    const bool shortZero = p[0] == "0";
    const auto number = shortZero ? std::optional<int>(0) : ParseNumber(p[0], 3, 3);
    if (!number || *number > 255) return "bad line number";
    line.number = *number;
    // Line number 0 marks a cancelling line. This includes a packaging line sent with "0", whose
    // value is then subtracted.
    line.cancelling = *number == 0;
    line.described = described;
    bool descriptionFlag = false;
    if (described) {
        const auto kind = ParseNumber(p[1], 1, 1);
        if (!kind || *kind > 4) return "bad discount kind";
        line.discountKind = *kind;
        const auto code = ParseNumber(p[2], 1, 2);
        // The code is 0-9 as one digit, or exactly "16": "07" is refused for its two digits, while
        // "16" passes. With discount kind 0 only code 0 is allowed.
        if (!code || (*code > 9 && *code != 16) || (p[2].size() == 2 && *code != 16)) return "bad code";
        if (*kind == 0 && *code != 0) return "bad code";
        const auto flag = Flag(p[3]);
        if (!flag) return "bad description flag";
        descriptionFlag = *flag;
    } else if (p.size() == 2) {
        const auto kind = ParseNumber(p[1], 1, 1);
        // Without a description, a second parameter must be discount kind 1-4; kind 0 is taken
        // only on a described line.
        if (!kind || *kind < 1 || *kind > 4) return "bad discount kind";
        line.discountKind = *kind;
    }

    std::string_view rest = frame.data;
    const auto name = TakeField(rest, kCr);
    if (!name) return "bad name";
    const auto quantityField = TakeField(rest, kCr);
    if (!quantityField) return "bad quantity";
    std::vector<std::string_view> fields;
    // Rate letter, price, value, an optional discount, and the empty part after the closing '/'.
    std::size_t expected = line.discountKind ? 5 : 4;
    if (described) {
        // The amounts one by one (a description may hold '/'), then the texts.
        const bool zeroDiscount = newer->style16 && line.discountKind == 0;
        const std::size_t amounts = expected - 1 + (zeroDiscount ? 1 : 0);
        for (std::size_t i = 0; i < amounts; ++i) {
            const auto field = TakeField(rest, '/');
            if (!field) return "bad amounts";
            fields.push_back(*field);
        }
        // The empty entry stands in for the empty part after the last '/' that Split gives, so the
        // shared check below holds for both paths.
        fields.push_back({});
        expected = fields.size();
        if (zeroDiscount && fields[3] != "0.00") return "bad amounts";
        if (line.discountKind) {
            // The extra text exists only on a discounted line; it is limited to kMaxNameLength
            // printable bytes.
            const auto extra = TakeField(rest, kCr);
            if (!extra || extra->size() > kMaxNameLength || !PrintableText(*extra)) return "bad extra text";
            line.extra = Text(*extra);
        }
        const auto description = TakeField(rest, kCr);
        if (!description || !rest.empty()) return "bad description";
        if (description->size() > static_cast<std::size_t>(newer->descriptionLimit) || !PrintableText(*description))
            return "bad description";
        // Flag 1 needs a description that is not empty, and flag 0 needs an empty one.
        if (descriptionFlag == description->empty()) return "description flag disagrees with the description";
        line.description = Text(*description);
    } else {
        // Here the amounts are all that remains, so the data must end with '/' for the last part
        // to be empty.
        fields = Split(rest, '/');
    }
    if (fields.size() != expected || !fields.back().empty()) return "bad amounts";
    if (fields[0].size() != 1) return "bad rate letter";
    line.rate = fields[0][0];

    if (line.rate == 'P') {
        // The packaging line: name "1", quantity "1", no discount; line "0" or 001-255.
        if (p[0] == "000") return "bad line number";
        // A packaging line takes no discount kind, no description, and exactly "1" as both name
        // and quantity; its quantity is stored as 10000 (1.0000).
        if (line.discountKind || described) return "bad parameters";
        if (*name != "1") return "bad name";
        if (*quantityField != "1") return "bad quantity";
        line.name = "1";
        line.quantityText = "1";
        line.quantity = 10000;
    } else {
        if (shortZero) return "bad line number";
        const int slot = LineSlot(line);
        // A negative slot means the letter has no slot on this model.
        if (slot < 0) return "bad rate letter";
        if (!SlotInUse(slot)) return "rate not in use";
        // A described line uses the model's own name limit; any other uses 40 bytes.
        const std::size_t nameLimit = described ? static_cast<std::size_t>(newer->nameLimit) : kMaxNameLength;
        if (name->empty() || name->size() > nameLimit || !PrintableText(*name)) return "bad name";
        // Trailing blanks are cut off for the stored name; a name of blanks only is refused.
        std::string_view trimmed = *name;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
        if (trimmed.empty()) return "bad name";
        line.name = Text(trimmed);

        // A fixed-width line: the name has 40 bytes and the quantity exactly 16, right-aligned with
        // blanks or cut to 16. A quantity with leading blanks can only be such a line; one of 16
        // bytes after a 40-byte name may be either kind; any other is unpadded.
        std::string_view text = *quantityField;
        bool cut = false;
        const bool fixedWidth = name->size() == kMaxNameLength && text.size() == kFixedQuantityWidth;
        // Example: a 40-byte name and the quantity "          2.5 kg" (ten blanks, 16 bytes) is
        // stripped to "2.5 kg" with cut false. The same quantity after a 39-byte name is refused.
        if (!text.empty() && text.front() == ' ') {
            if (!fixedWidth) return "bad quantity";
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        } else {
            cut = fixedWidth;
        }
        const auto quantity = ParseQuantity(text, m_rules->unitQuantities, cut);
        // Zero and failed parses are refused alike.
        if (!quantity || quantity->value <= 0) return "bad quantity";
        line.quantityText = Text(quantity->text);
        line.quantity = quantity->value;
        line.unit = Text(quantity->unit);
    }

    const auto price = ParseAmount(fields[1]);
    const auto value = ParseAmount(fields[2]);
    // Price and value must not be negative. A flat discount may be any sign, since Net uses its
    // magnitude.
    if (!price || *price < 0) return "bad price";
    if (!value || *value < 0) return "bad value";
    line.price = *price;
    line.value = *value;
    if (line.discountKind) {
        const auto discount = ParseAmount(fields[3]);
        if (!discount) return "bad discount";
        // Percentage kinds take 0.00 to 99.99 %; 100.00 % (10000) is refused.
        if ((line.discountKind == 2 || line.discountKind == 4) && (*discount < 0 || *discount >= 10000))
            return "bad discount percentage";
        line.discount = *discount;
    }
    // With strict amounts, the value must be one that the rounded price and quantity can give; a
    // packaging line is checked with quantity 1.
    if (m_strictAmounts && !ValueFitsPriceTimesQuantity(line.price, line.quantity, line.value))
        return "value is not price x quantity";
    m_receipt.lines.push_back(std::move(line));
    return {};
}

std::string PosnetSimulator::DCommand(const PosnetFrame& frame) {
    const auto p = Split(frame.parameters, ';');
    // Codes 1, 3 and 4 take one digit and no data; 2 and 5 take one digit and a printable text as
    // the whole data. Both groups are accepted with or without an open receipt, and they change no
    // state.
    const auto code = ParseNumber(p[0], 1, 2);
    if (!code) return "bad parameters";
    switch (*code) {
        case 1:
        case 3:
        case 4:
            if (p.size() != 1 || p[0].size() != 1 || !frame.data.empty()) return "bad parameters";
            return {};
        case 2:
        case 5: {
            // One text as the whole data, no CR after it.
            if (p.size() != 1 || p[0].size() != 1) return "bad parameters";
            if (!PrintableText(frame.data)) return "bad text";
            return {};
        }
        case 6:
        case 7:
        case 10:
        case 11: break;
        default: return "unknown $d code";
    }
    // Packaging codes take at most an extra ";1". Codes below 10 must be one digit, so "06" is
    // refused.
    if (p.size() > 2 || (p.size() == 2 && p[1] != "1") || (*code < 10 && p[0].size() != 1)) return "bad parameters";
    if (!m_receiptOpen) return "no open receipt";
    if (m_receipt.packaging.size() >= kMaxReceiptLines) return "too many packaging entries in the receipt";
    PosnetPackaging entry;
    entry.code = *code;
    std::string_view rest = frame.data;
    const auto amountField = TakeField(rest, '/');
    // The amount ends at the first '/'; a missing '/' or a negative amount is refused.
    const auto amount = amountField ? ParseAmount(*amountField) : std::nullopt;
    if (!amount || *amount < 0) return "bad amount";
    entry.amount = *amount;
    // The newer set's numbered packaging carries number and quantity without ";1".
    const bool numbered = p.size() == 2 || (!rest.empty() && m_rules->newer && m_rules->newer->numberedPackaging);
    if (numbered) {
        const auto numberField = TakeField(rest, kCr);
        const auto number = numberField ? ParseNumber(*numberField, 4, 4) : std::nullopt;
        if (!number || *number < 1) return "bad packaging number";
        entry.number = *number;
        const auto quantityField = TakeField(rest, kCr);
        const auto quantity = quantityField ? ParseQuantity(*quantityField, false) : std::nullopt;
        if (!quantity || quantity->value <= 0) return "bad packaging quantity";
        // The quantity is stored as its text as sent, with no unit allowed; it must parse to a
        // value above zero.
        entry.quantity = Text(*quantityField);
    }
    // Anything left after the expected fields refuses the entry.
    if (!rest.empty()) return "unexpected data";
    m_receipt.packaging.push_back(std::move(entry));
    return {};
}

std::string PosnetSimulator::EndReceipt(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    if (frame.parameters == "0") {
        if (!frame.data.empty()) return "unexpected data";
        m_receipt.end = PosnetReceipt::End::Cancelled;
        m_receiptOpen = false;
        // A cancelled receipt counts in m_receiptsCancelled but never reaches FinishClose, so the
        // day's totals and the last total stay as they were.
        CountUp(m_receiptsCancelled);
        return {};
    }
    // "1;00", or "1;0" [";" lines] [";0;" kind]; nine parameters: the invoice close.
    const auto p = Split(frame.parameters, ';');
    // Nine parameters always go to the invoice close, before any of the checks below.
    if (p.size() == 9) return CloseInvoice(frame);
    // Accepted: "1;00", "1;0", "1;0;n", "1;0;0;k" and "1;0;n;0;k". With four parts p[2] must be
    // "0"; with five, p[3] must be "0".
    if (p.size() < 2 || p.size() > 5 || p[0] != "1" || (p[1] != "0" && p[1] != "00")) return "bad parameters";
    if (p[1] == "00" && p.size() != 2) return "bad parameters";
    int lines = 0;
    int kind = 0;
    if (p.size() == 3 || p.size() == 5) {
        const auto n = ParseNumber(p[2], 1, 1);
        if (!n || *n < 1 || *n > 3) return "bad parameters";
        lines = *n;
    }
    if (p.size() >= 4) {
        if (p[p.size() - 2] != "0") return "bad parameters";
        const auto k = ParseNumber(p.back(), 1, 1);
        if (!k || *k < 1 || *k > 2) return "bad parameters";
        kind = *k;
    }

    std::string_view rest = frame.data;
    const auto first = TakeField(rest, kCr);
    // The first field holds at most 8 printable bytes.
    if (!first || first->size() > 8 || !PrintableText(*first)) return "bad first field";
    std::vector<std::string> footer;
    for (int i = 0; i < lines; ++i) {
        const auto line = TakeField(rest, kCr);
        if (!line || !PrintableText(*line)) return "bad footer line";
        footer.push_back(Text(*line));
    }
    const auto amounts = Split(rest, '/');
    // Paid, total, the percentage only when a kind is set, and the empty part after the last '/'.
    if (amounts.size() != (kind ? 4u : 3u) || !amounts.back().empty()) return "bad amounts";
    const auto paid = ParseAmount(amounts[0]);
    const auto total = ParseAmount(amounts[1]);
    if (!paid || *paid < 0 || !total || *total < 0) return "bad amounts";
    std::int64_t percent = 0;
    if (kind) {
        const auto d = ParseAmount(amounts[2]);
        if (!d || *d < 0 || *d >= 10000) return "bad discount percentage";
        percent = *d;
    }
    // A paid amount of 0 always passes. With a total of 10.00, paying 5.00 is refused, but paying
    // 0 or 12.00 is accepted.
    if (m_rules->cashCoversTotal && *paid > 0 && *paid < *total) return "paid below the total";
    // The strict total check runs only when neither the receipt nor any line has a discount, and
    // then it must match LinesTotal to the hundredth.
    if (m_strictAmounts && kind == 0) {
        bool discounts = false;
        for (const PosnetSaleLine& l : m_receipt.lines) discounts = discounts || l.discountKind != 0;
        if (!discounts && *total != m_receipt.LinesTotal()) return "total differs from the lines";
    }
    m_receipt.footer = std::move(footer);
    m_receipt.total = *total;
    m_receipt.paid = *paid;
    m_receipt.discountKind = kind;
    m_receipt.discountPercent = percent;
    // Cash is recorded as form 0 with no name, and only when it is not zero.
    if (*paid) m_receipt.payments.push_back({0, "", *paid});
    return FinishClose("$e");
}

std::string PosnetSimulator::CloseDiscount(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    // n;0;0;kind;paid;form1;form2;form3;deposit;return;extra (flags 0/1).
    const auto p = Split(frame.parameters, ';');
    // Exactly eleven parameters are needed, and the second and third must be "0".
    if (p.size() != 11 || p[1] != "0" || p[2] != "0") return "bad parameters";
    const auto n = ParseNumber(p[0], 1, 1);
    const auto kind = ParseNumber(p[3], 1, 1);
    if (!n || *n > 5 || !kind || *kind > 2) return "bad parameters";
    // Seven 0/1 flags, for cash, forms 1-3, deposit, return and extra. Each must agree with
    // whether its amount v[2 + i] is nonzero.
    bool flags[7] = {};
    for (int i = 0; i < 7; ++i) {
        const auto f = Flag(p[4 + i]);
        if (!f) return "bad parameters";
        flags[i] = *f;
    }

    std::string_view rest = frame.data;
    const auto first = TakeField(rest, kCr);
    if (!first || first->size() > 8 || !PrintableText(*first)) return "bad first field";
    std::vector<std::string> footer;
    // There are always five footer slots. Those past n must be empty and slot n must not be: n = 2
    // expects "A", "B", "", "", "". With n = 0 every slot is empty.
    for (int i = 0; i < 5; ++i) {
        const auto slot = TakeField(rest, kCr);
        if (!slot || !PrintableText(*slot)) return "bad footer line";
        if (i >= *n && !slot->empty()) return "footer line beyond its count";
        if (i == *n - 1 && slot->empty()) return "last footer line empty";
        if (i < *n) footer.push_back(Text(*slot));
    }
    std::vector<std::string> forms;
    // Three form names always follow, printable and possibly empty.
    for (int i = 0; i < 3; ++i) {
        const auto name = TakeField(rest, kCr);
        if (!name || !PrintableText(*name)) return "bad form name";
        forms.push_back(Text(*name));
    }
    // total, percent, paid, form 1-3, deposit, return, extra.
    const auto a = Split(rest, '/');
    // Nine amounts, none negative, then the empty part after the closing '/'.
    if (a.size() != 10 || !a.back().empty()) return "bad amounts";
    std::int64_t v[9] = {};
    for (int i = 0; i < 9; ++i) {
        const auto amount = ParseAmount(a[i]);
        if (!amount || *amount < 0) return "bad amounts";
        v[i] = *amount;
    }
    if (v[1] >= 10000) return "bad discount percentage";
    for (int i = 0; i < 7; ++i)
        if (flags[i] != (v[2 + i] != 0)) return "a flag disagrees with its amount";
    if (m_strictAmounts && *kind == 0) {
        bool discounts = false;
        for (const PosnetSaleLine& l : m_receipt.lines) discounts = discounts || l.discountKind != 0;
        if (!discounts && v[0] != m_receipt.LinesTotal()) return "total differs from the lines";
    }
    m_receipt.footer = std::move(footer);
    m_receipt.total = v[0];
    m_receipt.discountKind = *kind;
    m_receipt.discountPercent = v[1];
    m_receipt.paid = v[2];
    m_receipt.deposit = v[6];
    m_receipt.depositReturn = v[7];
    m_receipt.extra = v[8];
    if (v[2]) m_receipt.payments.push_back({0, "", v[2]});
    // Forms 1-3 are recorded with their names only when their amounts are not zero; all three
    // names are kept anyway.
    for (int i = 0; i < 3; ++i)
        if (v[3 + i]) m_receipt.payments.push_back({i + 1, forms[i], v[3 + i]});
    m_receipt.formNames = std::move(forms);
    return FinishClose("$x");
}

std::string PosnetSimulator::ClosePayments(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    // n;0;0;0;kind;deposit;return;tax;F;extra;paid[;form]...;0
    const auto p = Split(frame.parameters, ';');
    // At least twelve parts: eleven fixed ones, the form numbers, and a closing "0". Parts 2-4
    // must be "0".
    if (p.size() < 12 || p[1] != "0" || p[2] != "0" || p[3] != "0" || p.back() != "0") return "bad parameters";
    const auto n = ParseNumber(p[0], 1, 1);
    const auto kind = ParseNumber(p[4], 1, 1);
    const auto deposit = Flag(p[5]);
    const auto depositReturn = Flag(p[6]);
    const auto tax = Flag(p[7]);
    // The host's payment list: up to 10 forms numbered 0-7 in any order; else forms 1-5 ascending.
    const bool list = m_rules->newer && m_rules->newer->paymentList;
    // The form count has one digit, or two on models with the payment list, where only "10" may
    // use two digits; "05" is refused. A count of 0 leaves p.size() at exactly 12.
    const auto formCount = ParseNumber(p[8], 1, list ? 2 : 1);
    const auto extra = Flag(p[9]);
    const auto paid = Flag(p[10]);
    if (!n || *n > 3 || !kind || *kind > 2 || !deposit || !depositReturn || !tax || !formCount ||
        *formCount > (list ? 10 : 5) || (p[8].size() == 2 && *formCount < 10) || !extra || !paid)
        return "bad parameters";
    const auto count = static_cast<std::size_t>(*formCount);
    // Example: two forms need fourteen parts, that is eleven fixed, two form numbers and the
    // closing "0".
    if (p.size() != 12 + count) return "bad parameters";
    std::vector<int> formNumbers;
    for (std::size_t i = 0; i < count; ++i) {
        const auto form = ParseNumber(p[11 + i], 1, 1);
        if (list) {
            if (!form || *form > 7) return "bad payment forms";
        } else if (!form || *form < 1 || *form > 5 || (!formNumbers.empty() && *form <= formNumbers.back())) {
            return "bad payment forms";
        }
        formNumbers.push_back(*form);
    }

    std::string_view rest = frame.data;
    const auto first = TakeField(rest, kCr);
    const auto second = TakeField(rest, kCr);
    const auto taxNumber = TakeField(rest, kCr);
    // The first opening field must be empty, and the third (the tax number) printable. The tax
    // flag must match whether that number is present.
    if (!first || !second || !taxNumber || !first->empty() || !PrintableText(*taxNumber)) return "bad opening fields";
    // The second field: empty, or on model 23 the buyer's tax number kept from the opening.
    const bool nip = m_rules->newer && m_rules->newer->taxOnClose && second->starts_with("NIP:") && second->size() > 4;
    if (!second->empty() && (!nip || !PrintableText(*second))) return "bad opening fields";
    if (*tax != !taxNumber->empty()) return "tax number flag disagrees with the tax number";
    // The texts up to the last CR: footer lines, form names, and "" "1" for each deposit kind.
    const std::size_t lastCr = rest.rfind(kCr);
    std::string_view texts = lastCr == std::string_view::npos ? std::string_view{} : rest.substr(0, lastCr);
    const std::string_view amountsText = lastCr == std::string_view::npos ? rest : rest.substr(lastCr + 1);
    std::vector<std::string_view> segments;
    if (lastCr != std::string_view::npos) segments = Split(texts, kCr);
    // Each deposit kind that is switched on adds two marker segments after the form names.
    const std::size_t markers = 2 * ((*deposit ? 1 : 0) + (*depositReturn ? 1 : 0));
    if (segments.size() < count + markers) return "bad texts";
    // Example: n = 1, two forms and a deposit need 1 + 2 + 2 = 5 segments. Footer lines must
    // number at most 3 and at most n, and they are 0 exactly when n is 0.
    const std::size_t lines = segments.size() - count - markers;
    if (lines > 3 || lines > static_cast<std::size_t>(*n) || (lines == 0) != (*n == 0)) return "bad footer lines";
    std::vector<std::string> footer;
    for (std::size_t i = 0; i < lines; ++i) {
        if (segments[i].empty() || !PrintableText(segments[i])) return "bad footer line";
        footer.push_back(Text(segments[i]));
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        if (!PrintableText(segments[lines + i])) return "bad form name";
        names.push_back(Text(segments[lines + i]));
    }
    // Each deposit kind: "" "1" (the older close) or, on the newer models, "1" "1".
    const bool newerMarkers = m_rules->newer != nullptr;
    // The segments past the footer and names are exactly the markers, an even number, so
    // segments[i + 1] is always in range.
    for (std::size_t i = lines + count; i < segments.size(); i += 2) {
        const bool firstOk = segments[i].empty() || (newerMarkers && segments[i] == "1");
        if (!firstOk || segments[i + 1] != "1") return "bad deposit marker";
    }

    // total, rest, percent, paid, the forms, extra, [deposit], [return].
    const auto a = Split(amountsText, '/');
    // Total, rest, percentage, cash, one amount per form, extra, then deposit and return when
    // flagged.
    const std::size_t amountCount = 5 + count + (*deposit ? 1 : 0) + (*depositReturn ? 1 : 0);
    if (a.size() != amountCount + 1 || !a.back().empty()) return "bad amounts";
    std::vector<std::int64_t> v;
    for (std::size_t i = 0; i < amountCount; ++i) {
        const auto amount = ParseAmount(a[i]);
        if (!amount) return "bad amounts";
        if (i != 1 && *amount < 0) return "bad amounts";  // only the rest may be negative
        v.push_back(*amount);
    }
    if (v[2] >= 10000) return "bad discount percentage";
    if (*paid != (v[3] != 0)) return "cash flag disagrees with its amount";
    for (std::size_t i = 0; i < count; ++i)
        if (v[4 + i] == 0 && !list) return "a payment form without an amount";
    std::size_t at = 4 + count;
    const std::int64_t extraAmount = v[at++];
    if (*extra != (extraAmount != 0)) return "extra flag disagrees with its amount";
    std::int64_t depositAmount = 0;
    std::int64_t returnAmount = 0;
    if (*deposit) depositAmount = v[at++];
    if (*depositReturn) returnAmount = v[at++];
    if ((*deposit && depositAmount == 0) || (*depositReturn && returnAmount == 0)) return "deposit without amount";
    if (m_strictAmounts) {
        if (*kind == 0) {
            bool discounts = false;
            for (const PosnetSaleLine& l : m_receipt.lines) discounts = discounts || l.discountKind != 0;
            if (!discounts && v[0] != m_receipt.LinesTotal()) return "total differs from the lines";
        }
        // rest = total + deposit - deposit refund - forms 1 to 3 (cash and forms 4 and 5 stay out);
        // not checked where the host may send its payment list (see the header).
        std::int64_t expectedRest = v[0] + depositAmount - returnAmount;
        // Example: a total of 50.00, a deposit of 1.00, form 2 at 20.00 and form 4 at 10.00 give
        // an expected rest of 31.00. A rest of 30.99 to 31.01 passes.
        for (std::size_t i = 0; i < count; ++i)
            if (formNumbers[i] <= 3) expectedRest -= v[4 + i];
        if (!list && Magnitude(v[1] - expectedRest) > 1) return "rest differs from total + deposits - forms 1-3";
    }
    m_receipt.footer = std::move(footer);
    m_receipt.taxNumber = Text(*taxNumber);
    m_receipt.closeTaxField = Text(*second);
    m_receipt.total = v[0];
    m_receipt.rest = v[1];
    m_receipt.discountKind = *kind;
    m_receipt.discountPercent = v[2];
    m_receipt.paid = v[3];
    m_receipt.extra = extraAmount;
    m_receipt.deposit = depositAmount;
    m_receipt.depositReturn = returnAmount;
    if (v[3]) m_receipt.payments.push_back({0, "", v[3]});
    // Every form is recorded in the order sent, with its name, even when its amount is zero.
    for (std::size_t i = 0; i < count; ++i) m_receipt.payments.push_back({formNumbers[i], names[i], v[4 + i]});
    return FinishClose("$y");
}

// Used by all three closes. The last total is the host's total, not the line sum. Each line adds
// its signed value to its slot, and 'P' lines go to index kPackagingTotal. Lines with a negative
// slot, the receipt discount and the "$d" packaging entries are not added.
std::string PosnetSimulator::FinishClose(const std::string& mnemonic) {
    m_receipt.end = PosnetReceipt::End::Closed;
    m_receipt.closedBy = mnemonic;
    m_receiptOpen = false;
    CountUp(m_receiptsClosed);
    m_lastTotal = m_receipt.total;
    for (const PosnetSaleLine& l : m_receipt.lines) {
        const int slot = l.rate == 'P' ? static_cast<int>(kPackagingTotal) : LineSlot(l);
        if (slot < 0) continue;
        std::int64_t& total = m_dailyTotals[static_cast<std::size_t>(slot)];
        total = SaturatingAdd(total, l.Signed());
    }
    return {};
}

}  // namespace sim
