#include "sim/posnet/posnet_simulator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "sim/posnet/posnet_fields.h"

namespace sim {

using posnet::AllDigits;
using posnet::FormatAmount;
using posnet::kCr;
using posnet::ParseAmount;
using posnet::ParseNumber;
using posnet::ParseQuantity;
using posnet::PrintableText;
using posnet::Split;
using posnet::TakeField;

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kCan = 0x18;
// Longer frames are dropped: the host never sends more than about a thousand bytes.
constexpr std::size_t kMaxFrame = 2048;
constexpr std::size_t kMaxNameLength = 40;
constexpr std::size_t kFixedQuantityWidth = 16;  // the quantity field of a fixed-width line
constexpr std::size_t kPackagingTotal = 7;  // index in the daily totals after A-G
constexpr int kSlots = 7;                   // rate slots a sale line can use: A-F and G or Z

bool ModelIn(int model, std::initializer_list<int> models) {
    for (const int m : models)
        if (m == model) return true;
    return false;
}

// Models whose sale lines may carry a unit after the quantity.
bool UnitModel(int model) { return model == 1 || model == 9 || (model >= 13 && model <= 23); }

// Models whose status reply lists seven rates (and eight totals) instead of six (and seven).
bool SevenRateModel(int model) { return ModelIn(model, {3, 4, 9, 15, 16, 18, 23}); }

// The letter of the seventh VAT slot.
char SeventhLetter(int model) {
    return ModelIn(model, {4, 8, 10, 11, 13, 14, 17, 18, 19, 20, 21, 22, 23}) ? 'G' : 'Z';
}

bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Models whose host reads 99.99 in the status reply as a slot not in use.
bool UnusedMarkModel(int model) { return model == 5 || model == 6 || model == 7; }

// Models on which the host fixes slots E, F and the seventh whatever the reply says (exempt, 0 %, not
// in use).
bool FixedTailModel(int model) { return model == 4 || model == 12; }

// The rates the status reply lists by default: 23, 8, 5 and 0 % in use. Where the host reads 99.99 as
// unused, E and F are listed so; on models 4 and 12 the host takes E and F as in use (exempt and 0 %),
// so they are listed with 0 %; elsewhere only the slots in use are listed. The seventh slot is never
// listed: the host then takes it as the exempt slot (not on models 4 and 12, where it is not in use).
std::vector<double> DefaultRates(int model) {
    if (UnusedMarkModel(model)) return {23, 8, 5, 0, PosnetSimulator::kVatUnused, PosnetSimulator::kVatUnused};
    if (FixedTailModel(model)) return {23, 8, 5, 0, 0, 0};
    return {23, 8, 5, 0};
}

bool IsUnused(double rate) { return std::fabs(rate - PosnetSimulator::kVatUnused) < 0.001; }

std::int64_t Percent(std::int64_t value, std::int64_t hundredthsOfPercent) {
    const std::int64_t scaled = value * hundredthsOfPercent;
    return scaled >= 0 ? (scaled + 5000) / 10000 : -((-scaled + 5000) / 10000);
}

std::int64_t Magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// a + b, held at the int64 limits instead of overflowing.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void CountUp(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// A line value the rounded price and quantity can give (see the header): with p the price in
// hundredths, q the quantity in ten-thousandths and v the value in hundredths, exactly
// (2p - 1)(2q - 1) - 20000 <= 40000 v <= (2p + 1)(2q + 1) + 20000, the lower bound taking p and q
// as at least 0.
bool ValueFitsPriceTimesQuantity(std::int64_t price, std::int64_t quantity, std::int64_t value) {
    using Wide = __int128;
    const Wide low = std::max<Wide>(0, 2 * Wide{price} - 1) * std::max<Wide>(0, 2 * Wide{quantity} - 1) - 20000;
    const Wide high = (2 * Wide{price} + 1) * (2 * Wide{quantity} + 1) + 20000;
    const Wide v = 40000 * Wide{value};
    return v >= low && v <= high;
}

// A flag parameter: "0" or "1".
std::optional<bool> Flag(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

// Two-digit date and time parameters.
bool TwoDigits(std::string_view text, int low, int high) {
    const auto v = ParseNumber(text, 2, 2);
    return v && *v >= low && *v <= high;
}

bool DateParameters(const std::vector<std::string_view>& p, std::size_t at) {
    return p.size() >= at + 3 && TwoDigits(p[at], 0, 99) && TwoDigits(p[at + 1], 1, 12) &&
           TwoDigits(p[at + 2], 1, 31);
}

std::string Text(std::string_view v) { return std::string(v); }

}  // namespace

std::int64_t PosnetSaleLine::Net() const {
    switch (discountKind) {
    case 1: return value - Magnitude(discount);
    case 2: return value - Percent(value, Magnitude(discount));
    case 3: return value + Magnitude(discount);
    case 4: return value + Percent(value, Magnitude(discount));
    default: return value;
    }
}

std::int64_t PosnetSaleLine::Signed() const { return cancelling ? -Net() : Net(); }

std::int64_t PosnetReceipt::LinesTotal() const {
    std::int64_t sum = 0;
    for (const PosnetSaleLine& l : lines) sum = SaturatingAdd(sum, l.Signed());
    return sum;
}

std::uint8_t PosnetCheck(std::string_view body) {
    std::uint8_t check = 0xFF;
    for (const char c : body) check ^= static_cast<std::uint8_t>(c);
    return check;
}

PosnetSimulator::PosnetSimulator(int model) : m_model(model) {
    if (model < 1 || model > 23) throw std::invalid_argument("Posnet model must be 1-23");
    m_vatRates = DefaultRates(model);
    m_dailyTotals.assign(8, 0);
}

// ---- the line -------------------------------------------------------------------------------------

Bytes PosnetSimulator::Feed(const Bytes& in) {
    std::lock_guard lock(m_mutex);
    Bytes out;
    for (const std::uint8_t b : in) Take(b, out);
    return out;
}

void PosnetSimulator::ResetLine() {
    std::lock_guard lock(m_mutex);
    m_lex = Lex::Idle;
    m_frame.clear();
}

void PosnetSimulator::Take(std::uint8_t byte, Bytes& out) {
    switch (m_lex) {
    case Lex::Idle:
        if (byte == kEsc) m_lex = Lex::Escape;
        else if (byte == kEnq) Answer(out, {EnqByte()});
        else if (byte == kDle) Answer(out, {DleByte()});
        // CAN and anything else: nothing to drop, nothing to say.
        return;
    case Lex::Escape:
        if (byte == 'P') {
            m_frame = {kEsc, 'P'};
            m_lex = Lex::Frame;
        } else if (byte != kEsc) {
            m_lex = Lex::Idle;
            Take(byte, out);
        }
        return;
    case Lex::Frame:
        if (byte == kEnq) {
            Answer(out, {EnqByte()});
        } else if (byte == kDle) {
            Answer(out, {DleByte()});
        } else if (byte == kCan) {
            m_frame.clear();
            m_lex = Lex::Idle;
        } else {
            m_frame.push_back(byte);
            if (byte == kEsc) {
                m_lex = Lex::FrameEscape;
            } else if (m_frame.size() > kMaxFrame) {
                PosnetFrame f;
                f.raw = m_frame;
                f.note = "frame too long";
                Record(std::move(f));
                m_lastAccepted = false;
                m_frame.clear();
                m_lex = Lex::Idle;
            }
        }
        return;
    case Lex::FrameEscape:
        if (byte == '\\') {
            m_frame.push_back(byte);
            m_lex = Lex::Idle;
            EndFrame(out);
            m_frame.clear();
            return;
        }
        {
            PosnetFrame f;
            f.raw = m_frame;
            f.note = "frame broken by ESC without '\\'";
            Record(std::move(f));
            m_lastAccepted = false;
        }
        m_frame.clear();
        if (byte == 'P') {
            m_frame = {kEsc, 'P'};
            m_lex = Lex::Frame;
        } else {
            m_lex = Lex::Idle;
            Take(byte, out);
        }
        return;
    }
}

void PosnetSimulator::Answer(Bytes& out, const Bytes& bytes) {
    if (m_silent) return;
    out.insert(out.end(), m_garbage.begin(), m_garbage.end());
    m_garbage.clear();
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint8_t PosnetSimulator::EnqByte() const {
    if (m_enqAnswer) return *m_enqAnswer;
    std::uint8_t b = 0x60;
    if (m_lastAccepted) b |= 0x04;
    if (m_receiptOpen) b |= 0x08;
    return b;
}

std::uint8_t PosnetSimulator::DleByte() const {
    if (m_dleAnswer) return *m_dleAnswer;
    std::uint8_t b = 0x70;
    if (m_mechanismError) b |= 0x01;
    if (m_paperOut) b |= 0x02;
    if (!m_offline) b |= 0x04;
    return b;
}

bool PosnetSimulator::Ready() const { return !m_offline && !m_paperOut && !m_mechanismError; }

bool PosnetSimulator::CheckExpected(std::string_view mnemonic, std::string_view parameters) const {
    if (mnemonic == "#s" || mnemonic == "#v") return false;
    if (mnemonic != "$d") return true;
    if (parameters == "6") return true;
    if (!ModelIn(m_model, {9, 10, 15, 16, 17, 19, 20, 21, 22})) return false;
    return parameters.starts_with('6') || parameters.starts_with('7') || parameters.starts_with("10") ||
           parameters.starts_with("11");
}

bool PosnetSimulator::IsQuery(std::string_view mnemonic) const {
    return mnemonic == "#s" || mnemonic == "#u" || mnemonic == "#v" || mnemonic == "#c";
}

void PosnetSimulator::EndFrame(Bytes& out) {
    PosnetFrame f;
    f.raw = m_frame;
    // Between ESC 'P' and ESC '\'.
    const std::string body(m_frame.begin() + 2, m_frame.end() - 2);
    std::string reason;
    const std::size_t at = body.find_first_of("$#");
    if (at == std::string::npos || at + 1 >= body.size() || body[at + 1] < 'a' || body[at + 1] > 'z') {
        f.parameters = body;
        reason = "no mnemonic";
    } else {
        f.parameters = body.substr(0, at);
        f.mnemonic = body.substr(at, 2);
        std::string tail = body.substr(at + 2);
        const bool expected = CheckExpected(f.mnemonic, f.parameters);
        const std::size_t n = tail.size();
        const bool looksLikeCheck = n >= 2 && UpperHex(tail[n - 2]) && UpperHex(tail[n - 1]);
        // Where no check belongs, two trailing hex digits are a check only when they stand after the
        // mnemonic or after the end of a field; otherwise they are data.
        const bool isCheck =
            looksLikeCheck && (expected || n == 2 || tail[n - 3] == kCr || tail[n - 3] == '/');
        if (isCheck) {
            f.hasCheck = true;
            f.data = tail.substr(0, n - 2);
            const int sent = HexValue(tail[n - 2]) * 16 + HexValue(tail[n - 1]);
            f.checkOk = sent == PosnetCheck(f.parameters + f.mnemonic + f.data);
        } else {
            f.data = tail;
        }
        bool parametersOk = true;
        for (const char c : f.parameters)
            if (!((c >= '0' && c <= '9') || c == ';' || c == ' ')) parametersOk = false;
        if (!parametersOk) {
            reason = "bad parameters";
        } else if (expected && !f.hasCheck) {
            reason = "check missing";
        } else if (expected && !f.checkOk) {
            reason = "check wrong";
        } else if (!expected && f.hasCheck) {
            reason = "check where none belongs";
        } else if (m_refused.count(f.mnemonic)) {
            reason = "refused on request";
        } else {
            reason = Execute(f, out);
        }
    }
    f.accepted = reason.empty();
    f.note = reason;
    m_lastAccepted = f.accepted;
    Record(std::move(f));
}

void PosnetSimulator::Record(PosnetFrame&& frame) {
    if (m_frames.size() == kFrameHistory) {
        m_frames.pop_front();
        ++m_firstFrame;
    }
    m_frames.push_back(std::move(frame));
}

// ---- commands --------------------------------------------------------------------------------------

std::string PosnetSimulator::Execute(const PosnetFrame& frame, Bytes& out) {
    const std::string& m = frame.mnemonic;
    std::string reason;
    if (IsQuery(m)) return Query(frame, out);
    if (!Ready()) return "printer not ready (off-line, out of paper or mechanism error)";
    if (m == "$h") reason = BeginReceipt(frame);
    else if (m == "$l") reason = SaleLine(frame);
    else if (m == "$d") reason = DCommand(frame);
    else if (m == "$e") reason = EndReceipt(frame);
    else if (m == "$x") reason = CloseDiscount(frame);
    else if (m == "$y") reason = ClosePayments(frame);
    else if (m == "$c") reason = SetClockCommand(frame);
    else if (m == "#b") reason = NameCheckCommand(frame);
    else reason = ServiceCommand(frame);
    if (reason.empty()) {
        const auto canned = m_cannedReplies.find(m);
        if (canned != m_cannedReplies.end()) Answer(out, ReplyFrame(canned->second));
    }
    return reason;
}

std::string PosnetSimulator::BeginReceipt(const PosnetFrame& frame) {
    if (m_receiptOpen) return "a receipt is already open";
    if (m_nameCheck.open) return "a name check is open";
    int count = 0;
    if (frame.parameters != "0") {
        const auto p = Split(frame.parameters, ';');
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
    if (!rest.empty()) return "header lines do not match their count";
    m_receipt = PosnetReceipt{};
    m_receipt.end = PosnetReceipt::End::Open;
    m_receipt.header = std::move(header);
    m_receiptOpen = true;
    return {};
}

std::string PosnetSimulator::SaleLine(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    if (m_receipt.lines.size() >= kMaxReceiptLines) return "too many lines in the receipt";
    PosnetSaleLine line;
    line.data = frame.data;
    const auto p = Split(frame.parameters, ';');
    if (p.size() > 2) return "bad parameters";
    // Three digits; the single "0" belongs to the packaging line only (checked below).
    const bool shortZero = p[0] == "0";
    const auto number = shortZero ? std::optional<int>(0) : ParseNumber(p[0], 3, 3);
    if (!number || *number > 255) return "bad line number";
    line.number = *number;
    line.cancelling = *number == 0;
    if (p.size() == 2) {
        const auto kind = ParseNumber(p[1], 1, 1);
        if (!kind || *kind < 1 || *kind > 4) return "bad discount kind";
        line.discountKind = *kind;
    }

    std::string_view rest = frame.data;
    const auto name = TakeField(rest, kCr);
    if (!name) return "bad name";
    const auto quantityField = TakeField(rest, kCr);
    if (!quantityField) return "bad quantity";
    const auto fields = Split(rest, '/');
    const std::size_t expected = line.discountKind ? 5 : 4;
    if (fields.size() != expected || !fields.back().empty()) return "bad amounts";
    if (fields[0].size() != 1) return "bad rate letter";
    line.rate = fields[0][0];

    if (line.rate == 'P') {
        // The packaging line: name "1", quantity "1", no discount; line "0" or 001-255.
        if (p[0] == "000") return "bad line number";
        if (line.discountKind) return "bad parameters";
        if (*name != "1") return "bad name";
        if (*quantityField != "1") return "bad quantity";
        line.name = "1";
        line.quantityText = "1";
        line.quantity = 10000;
    } else {
        if (shortZero) return "bad line number";
        const int slot = RateSlot(line.rate);
        if (slot < 0) return "bad rate letter";
        if (!SlotInUse(slot)) return "rate not in use";
        if (name->empty() || name->size() > kMaxNameLength || !PrintableText(*name)) return "bad name";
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
        if (!text.empty() && text.front() == ' ') {
            if (!fixedWidth) return "bad quantity";
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        } else {
            cut = fixedWidth;
        }
        const auto quantity = ParseQuantity(text, UnitModel(m_model), cut);
        if (!quantity || quantity->value <= 0) return "bad quantity";
        line.quantityText = Text(quantity->text);
        line.quantity = quantity->value;
        line.unit = Text(quantity->unit);
    }

    const auto price = ParseAmount(fields[1]);
    const auto value = ParseAmount(fields[2]);
    if (!price || *price < 0) return "bad price";
    if (!value || *value < 0) return "bad value";
    line.price = *price;
    line.value = *value;
    if (line.discountKind) {
        const auto discount = ParseAmount(fields[3]);
        if (!discount) return "bad discount";
        if ((line.discountKind == 2 || line.discountKind == 4) && (*discount < 0 || *discount >= 10000))
            return "bad discount percentage";
        line.discount = *discount;
    }
    if (m_strictAmounts && !ValueFitsPriceTimesQuantity(line.price, line.quantity, line.value))
        return "value is not price x quantity";
    m_receipt.lines.push_back(std::move(line));
    return {};
}

std::string PosnetSimulator::DCommand(const PosnetFrame& frame) {
    const auto p = Split(frame.parameters, ';');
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
    case 11:
        break;
    default:
        return "unknown $d code";
    }
    if (p.size() > 2 || (p.size() == 2 && p[1] != "1") || (*code < 10 && p[0].size() != 1))
        return "bad parameters";
    if (!m_receiptOpen) return "no open receipt";
    if (m_receipt.packaging.size() >= kMaxReceiptLines) return "too many packaging entries in the receipt";
    PosnetPackaging entry;
    entry.code = *code;
    std::string_view rest = frame.data;
    const auto amountField = TakeField(rest, '/');
    const auto amount = amountField ? ParseAmount(*amountField) : std::nullopt;
    if (!amount || *amount < 0) return "bad amount";
    entry.amount = *amount;
    if (p.size() == 2) {
        const auto numberField = TakeField(rest, kCr);
        const auto number = numberField ? ParseNumber(*numberField, 4, 4) : std::nullopt;
        if (!number || *number < 1) return "bad packaging number";
        entry.number = *number;
        const auto quantityField = TakeField(rest, kCr);
        const auto quantity = quantityField ? ParseQuantity(*quantityField, false) : std::nullopt;
        if (!quantity || quantity->value <= 0) return "bad packaging quantity";
        entry.quantity = Text(*quantityField);
    }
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
        CountUp(m_receiptsCancelled);
        return {};
    }
    // "1;00", or "1;0" [";" lines] [";0;" kind].
    const auto p = Split(frame.parameters, ';');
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
    if (!first || first->size() > 8 || !PrintableText(*first)) return "bad first field";
    std::vector<std::string> footer;
    for (int i = 0; i < lines; ++i) {
        const auto line = TakeField(rest, kCr);
        if (!line || !PrintableText(*line)) return "bad footer line";
        footer.push_back(Text(*line));
    }
    const auto amounts = Split(rest, '/');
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
    if ((m_model == 18 || m_model == 23) && *paid > 0 && *paid < *total) return "paid below the total";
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
    if (*paid) m_receipt.payments.push_back({0, "", *paid});
    return FinishClose("$e");
}

std::string PosnetSimulator::CloseDiscount(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    // n;0;0;kind;paid;form1;form2;form3;deposit;return;extra (flags 0/1).
    const auto p = Split(frame.parameters, ';');
    if (p.size() != 11 || p[1] != "0" || p[2] != "0") return "bad parameters";
    const auto n = ParseNumber(p[0], 1, 1);
    const auto kind = ParseNumber(p[3], 1, 1);
    if (!n || *n > 5 || !kind || *kind > 2) return "bad parameters";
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
    for (int i = 0; i < 5; ++i) {
        const auto slot = TakeField(rest, kCr);
        if (!slot || !PrintableText(*slot)) return "bad footer line";
        if (i >= *n && !slot->empty()) return "footer line beyond its count";
        if (i == *n - 1 && slot->empty()) return "last footer line empty";
        if (i < *n) footer.push_back(Text(*slot));
    }
    std::vector<std::string> forms;
    for (int i = 0; i < 3; ++i) {
        const auto name = TakeField(rest, kCr);
        if (!name || !PrintableText(*name)) return "bad form name";
        forms.push_back(Text(*name));
    }
    // total, percent, paid, form 1-3, deposit, return, extra.
    const auto a = Split(rest, '/');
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
    for (int i = 0; i < 3; ++i)
        if (v[3 + i]) m_receipt.payments.push_back({i + 1, forms[i], v[3 + i]});
    m_receipt.formNames = std::move(forms);
    return FinishClose("$x");
}

std::string PosnetSimulator::ClosePayments(const PosnetFrame& frame) {
    if (!m_receiptOpen) return "no open receipt";
    // n;0;0;0;kind;deposit;return;tax;F;extra;paid[;form]...;0
    const auto p = Split(frame.parameters, ';');
    if (p.size() < 12 || p[1] != "0" || p[2] != "0" || p[3] != "0" || p.back() != "0") return "bad parameters";
    const auto n = ParseNumber(p[0], 1, 1);
    const auto kind = ParseNumber(p[4], 1, 1);
    const auto deposit = Flag(p[5]);
    const auto depositReturn = Flag(p[6]);
    const auto tax = Flag(p[7]);
    const auto formCount = ParseNumber(p[8], 1, 1);
    const auto extra = Flag(p[9]);
    const auto paid = Flag(p[10]);
    if (!n || *n > 3 || !kind || *kind > 2 || !deposit || !depositReturn || !tax || !formCount ||
        *formCount > 5 || !extra || !paid)
        return "bad parameters";
    const auto count = static_cast<std::size_t>(*formCount);
    if (p.size() != 12 + count) return "bad parameters";
    std::vector<int> formNumbers;
    for (std::size_t i = 0; i < count; ++i) {
        const auto form = ParseNumber(p[11 + i], 1, 1);
        if (!form || *form < 1 || *form > 5 || (!formNumbers.empty() && *form <= formNumbers.back()))
            return "bad payment forms";
        formNumbers.push_back(*form);
    }

    std::string_view rest = frame.data;
    const auto first = TakeField(rest, kCr);
    const auto second = TakeField(rest, kCr);
    const auto taxNumber = TakeField(rest, kCr);
    if (!first || !second || !taxNumber || !first->empty() || !second->empty() || !PrintableText(*taxNumber))
        return "bad opening fields";
    if (*tax != !taxNumber->empty()) return "tax number flag disagrees with the tax number";
    // The texts up to the last CR: footer lines, form names, and "" "1" for each deposit kind.
    const std::size_t lastCr = rest.rfind(kCr);
    std::string_view texts = lastCr == std::string_view::npos ? std::string_view{} : rest.substr(0, lastCr);
    const std::string_view amountsText = lastCr == std::string_view::npos ? rest : rest.substr(lastCr + 1);
    std::vector<std::string_view> segments;
    if (lastCr != std::string_view::npos) segments = Split(texts, kCr);
    const std::size_t markers = 2 * ((*deposit ? 1 : 0) + (*depositReturn ? 1 : 0));
    if (segments.size() < count + markers) return "bad texts";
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
    for (std::size_t i = lines + count; i < segments.size(); i += 2)
        if (!segments[i].empty() || segments[i + 1] != "1") return "bad deposit marker";

    // total, rest, percent, paid, the forms, extra, [deposit], [return].
    const auto a = Split(amountsText, '/');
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
        if (v[4 + i] == 0) return "a payment form without an amount";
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
        // rest = total + deposit - deposit refund - forms 1 to 3 (cash and forms 4 and 5 stay out).
        std::int64_t expectedRest = v[0] + depositAmount - returnAmount;
        for (std::size_t i = 0; i < count; ++i)
            if (formNumbers[i] <= 3) expectedRest -= v[4 + i];
        if (Magnitude(v[1] - expectedRest) > 1) return "rest differs from total + deposits - forms 1-3";
    }
    m_receipt.footer = std::move(footer);
    m_receipt.taxNumber = Text(*taxNumber);
    m_receipt.total = v[0];
    m_receipt.rest = v[1];
    m_receipt.discountKind = *kind;
    m_receipt.discountPercent = v[2];
    m_receipt.paid = v[3];
    m_receipt.extra = extraAmount;
    m_receipt.deposit = depositAmount;
    m_receipt.depositReturn = returnAmount;
    if (v[3]) m_receipt.payments.push_back({0, "", v[3]});
    for (std::size_t i = 0; i < count; ++i) m_receipt.payments.push_back({formNumbers[i], names[i], v[4 + i]});
    return FinishClose("$y");
}

std::string PosnetSimulator::FinishClose(const std::string& mnemonic) {
    m_receipt.end = PosnetReceipt::End::Closed;
    m_receipt.closedBy = mnemonic;
    m_receiptOpen = false;
    CountUp(m_receiptsClosed);
    m_lastTotal = m_receipt.total;
    for (const PosnetSaleLine& l : m_receipt.lines) {
        const int slot = l.rate == 'P' ? static_cast<int>(kPackagingTotal) : RateSlot(l.rate);
        if (slot < 0) continue;
        std::int64_t& total = m_dailyTotals[static_cast<std::size_t>(slot)];
        total = SaturatingAdd(total, l.Signed());
    }
    return {};
}

std::string PosnetSimulator::SetClockCommand(const PosnetFrame& frame) {
    if (m_receiptOpen) return "not allowed in a receipt";
    // YY;MM;DD;hh;mm;ss;
    const auto p = Split(frame.parameters, ';');
    if (p.size() != 7 || !p[6].empty() || !DateParameters(p, 0) || !TwoDigits(p[3], 0, 23) ||
        !TwoDigits(p[4], 0, 59) || !TwoDigits(p[5], 0, 59) || !frame.data.empty())
        return "bad parameters";
    PosnetClock c;
    c.year = 2000 + *ParseNumber(p[0], 2, 2);
    c.month = *ParseNumber(p[1], 2, 2);
    c.day = *ParseNumber(p[2], 2, 2);
    c.hour = *ParseNumber(p[3], 2, 2);
    c.minute = *ParseNumber(p[4], 2, 2);
    c.second = *ParseNumber(p[5], 2, 2);
    m_clock = c;
    return {};
}

std::string PosnetSimulator::NameCheckCommand(const PosnetFrame& frame) {
    if (m_receiptOpen) return "not allowed in a receipt";
    if (frame.parameters == "0") {
        if (!frame.data.empty()) return "unexpected data";
        m_nameCheck = NameCheck{};
        m_nameCheck.open = true;
        return {};
    }
    if (!m_nameCheck.open) return "no name check open";
    if (frame.parameters == "2") {
        if (!frame.data.empty()) return "unexpected data";
        m_nameCheck.open = false;
        return {};
    }
    if (frame.parameters != "1") return "bad parameters";
    std::string_view rest = frame.data;
    const auto name = TakeField(rest, kCr);
    if (!name || name->empty() || name->size() > kMaxNameLength || !PrintableText(*name)) return "bad name";
    if (rest.size() != 2 || rest[1] != '/' || RateSlot(rest[0]) < 0) return "bad rate letter";
    if (m_nameCheck.names < std::numeric_limits<std::uint64_t>::max()) ++m_nameCheck.names;
    return {};
}

std::string PosnetSimulator::ServiceCommand(const PosnetFrame& frame) {
    const std::string& m = frame.mnemonic;
    const std::string& params = frame.parameters;
    const auto p = Split(params, ';');
    const bool noData = frame.data.empty();
    const bool known = m == "#r" || m == "#t" || m == "#o" || m == "#i" || m == "#d" || m == "#z" || m == "#p" ||
                       m == "#q" || m == "#k" || m == "#w" || m == "#f" || m == "#l" || m == "#e";
    if (!known) return "unknown mnemonic";
    // Inside a receipt only the settings that print nothing: the mode and the level.
    if (m_receiptOpen && m != "#e" && m != "#l") return "not allowed in a receipt";
    if (m == "#r") {
        if (params == "0") return noData ? "" : "unexpected data";
        if (p.size() != 4 || p[0] != "1" || !DateParameters(p, 1)) return "bad parameters";
        return noData ? "" : "unexpected data";
    }
    if (m == "#t") return params == "0" && noData ? "" : "bad parameters";
    if (m == "#o") {
        bool ok = DateParameters(p, 0) && DateParameters(p, 3);
        if (m_model == 5) ok = ok && (p.size() == 6 || (p.size() == 7 && p[6] == "1"));
        else ok = ok && p.size() == 7 && Flag(p[6]).has_value();
        return ok && noData ? "" : "bad parameters";
    }
    if (m == "#i" || m == "#d" || m == "#z") {
        if (params != (m == "#z" ? "" : "0")) return "bad parameters";
        std::string_view rest = frame.data;
        const auto field = TakeField(rest, '/');
        const auto amount = field ? ParseAmount(*field) : std::nullopt;
        if (!amount || *amount < 0 || !rest.empty()) return "bad amount";
        return {};
    }
    if (m == "#p" || m == "#q" || m == "#k") {
        if (params != "0") return "bad parameters";
        std::string_view rest = frame.data;
        const auto first = TakeField(rest, kCr);
        const auto second = TakeField(rest, kCr);
        if (!first || !second || !rest.empty() || !PrintableText(*first) || !PrintableText(*second))
            return "bad texts";
        return {};
    }
    if (m == "#w") {
        if (m_model == 9 || m_model == 15) return "unknown mnemonic";
        if (params != "0") return "bad parameters";
        // amount, the text right after it, CR.
        std::string_view rest = frame.data;
        const std::size_t point = rest.find('.');
        if (point == std::string_view::npos || rest.size() < point + 3 || !ParseAmount(rest.substr(0, point + 3)))
            return "bad amount";
        rest.remove_prefix(point + 3);
        if (rest.empty() || rest.back() != kCr || !PrintableText(rest.substr(0, rest.size() - 1)))
            return "bad text";
        return {};
    }
    if (m == "#f") {
        if (p.size() != 4 || !p[3].empty()) return "bad parameters";
        const int limits[3] = {8, 4, 4};
        for (int i = 0; i < 3; ++i) {
            const auto c = ParseNumber(p[i], 1, 1);
            if (!c || *c > limits[i]) return "bad parameters";
        }
        std::string_view rest = frame.data;
        for (int i = 0; i < 18; ++i) {
            const auto text = TakeField(rest, kCr);
            if (!text || !PrintableText(*text)) return "bad texts";
        }
        for (int i = 0; i < 2; ++i) {
            const auto when = TakeField(rest, kCr);
            if (!when || when->size() != 14 || (*when)[2] != '-' || (*when)[5] != '-') return "bad date";
        }
        for (int i = 0; i < 23; ++i) {
            const auto field = TakeField(rest, '/');
            if (!field || !ParseAmount(*field)) return "bad amounts";
        }
        for (int i = 0; i < 3; ++i) {
            auto number = TakeField(rest, kCr);
            if (number && number->starts_with('-')) number->remove_prefix(1);
            if (!number || !AllDigits(*number) || number->size() > 10) return "bad numbers";
        }
        return rest.empty() ? "" : "unexpected data";
    }
    if (m == "#l") {
        if (params.size() != 2 || !noData) return "bad parameters";
        const std::string_view all = params;
        const std::string_view digits = all[0] == ' ' ? all.substr(1) : all;
        const auto level = ParseNumber(digits, 1, 2);
        // " 0" to " 9", "10" to "20".
        const bool blank = params[0] == ' ';
        return level && *level <= 20 && blank == (*level < 10) ? "" : "bad parameters";
    }
    // "#e"
    const auto mode = ParseNumber(params, 1, 1);
    return mode && *mode <= 3 && noData ? "" : "bad parameters";
}

// ---- queries ---------------------------------------------------------------------------------------

std::string PosnetSimulator::Query(const PosnetFrame& frame, Bytes& out) {
    const std::string& m = frame.mnemonic;
    if (!frame.data.empty()) return "unexpected data";
    std::string body;
    if (m == "#s" || m == "#u") {
        std::string expected = "1";
        if (m_model == 5 || m_model == 12) expected = "0";
        else if (m_model == 6 || m_model == 7) expected = "";
        else if (SevenRateModel(m_model)) expected = "7";
        if ((m == "#u") != (m_model == 5)) return "not the status query of this model";
        if (frame.parameters != expected) return "bad parameters";
        body = StatusBody();
    } else {
        if (!frame.parameters.empty()) return "bad parameters";
        body = m == "#v" ? VersionBody() : ClockBody();
    }
    const auto canned = m_cannedReplies.find(m);
    if (canned != m_cannedReplies.end()) body = canned->second;
    Answer(out, ReplyFrame(body));
    return {};
}

Bytes PosnetSimulator::ReplyFrame(const std::string& body) const {
    Bytes reply;
    reply.reserve(body.size() + 604);
    reply.push_back(kEsc);
    reply.push_back(m_broken == BrokenReply::BadStart ? 'Q' : 'P');
    for (const char c : body) reply.push_back(static_cast<std::uint8_t>(c));
    if (m_broken == BrokenReply::NoEscape) {
        // No ESC anywhere after the start, and more bytes than the host reads looking for one.
        for (std::size_t i = 2; i < reply.size(); ++i)
            if (reply[i] == kEsc) reply[i] = ' ';
        if (reply.size() < 602) reply.resize(602, ' ');
        return reply;
    }
    reply.push_back(kEsc);
    reply.push_back(m_broken == BrokenReply::BadEnd ? '/' : '\\');
    return reply;
}

std::string PosnetSimulator::StatusBody() const {
    const PosnetClock c = Now();
    std::string body = "1#X";
    // Six status fields (the third: a receipt is open), then the date as year;month;day.
    body += "0;1;";
    body += m_receiptOpen ? '1' : '0';
    body += ";0;0;0;";
    body += std::to_string(c.year % 100) + ";" + std::to_string(c.month) + ";" + std::to_string(c.day) + "/";
    // The rates as listed, the receipt counter, then one day's total for each listed rate and one for
    // all the rest (unlisted slots and packaging): n rates, 1 + (n + 1) amounts, so that the host
    // finds n = (slashes - 3) / 2 rates in what follows the status part.
    const std::size_t n = m_vatRates.size();
    for (const double rate : m_vatRates) body += FormatAmount(std::llround(rate * 100)) + "/";
    body += std::to_string(m_receiptsClosed) + "/";
    std::int64_t others = 0;
    for (std::size_t i = 0; i < m_dailyTotals.size(); ++i) {
        const bool listed = i < n && i < static_cast<std::size_t>(kSlots);
        if (!listed) others = SaturatingAdd(others, m_dailyTotals[i]);
    }
    for (std::size_t i = 0; i < n; ++i)
        body += FormatAmount(i < static_cast<std::size_t>(kSlots) ? m_dailyTotals[i] : 0) + "/";
    body += FormatAmount(others) + "/";
    body += FormatAmount(m_lastTotal) + "/";
    body += m_serialNumber;
    return body;
}

std::string PosnetSimulator::VersionBody() const { return "1#RPosnet Thermal 4.01"; }

std::string PosnetSimulator::ClockBody() const {
    const PosnetClock c = Now();
    return "1#C" + std::to_string(c.year % 100) + ";" + std::to_string(c.month) + ";" + std::to_string(c.day) + ";" +
           std::to_string(c.hour) + ";" + std::to_string(c.minute) + ";" + std::to_string(c.second);
}

PosnetClock PosnetSimulator::Now() const {
    if (m_clock) return *m_clock;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    PosnetClock c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    return c;
}

int PosnetSimulator::RateSlot(char letter) const {
    if (letter >= 'A' && letter <= 'F') return letter - 'A';
    if (letter == SeventhLetter(m_model)) return 6;
    return -1;
}

// The slots the host can select from the status reply (see the header).
bool PosnetSimulator::SlotInUse(int slot) const {
    if (FixedTailModel(m_model) && slot >= 4) return slot != 6;
    const auto at = static_cast<std::size_t>(slot);
    if (at < m_vatRates.size()) return !IsUnused(m_vatRates[at]);
    return slot == 6;
}

// ---- inspection and settings -----------------------------------------------------------------------

int PosnetSimulator::Model() const { return m_model; }

std::vector<PosnetFrame> PosnetSimulator::Frames() const {
    std::lock_guard lock(m_mutex);
    return std::vector<PosnetFrame>(m_frames.begin(), m_frames.end());
}

void PosnetSimulator::ClearFrames() {
    std::lock_guard lock(m_mutex);
    m_firstFrame += m_frames.size();
    m_frames.clear();
}

std::uint64_t PosnetSimulator::FrameCount() const {
    std::lock_guard lock(m_mutex);
    return m_firstFrame + m_frames.size();
}

std::vector<PosnetFrame> PosnetSimulator::FramesSince(std::uint64_t& cursor) const {
    std::lock_guard lock(m_mutex);
    const std::uint64_t end = m_firstFrame + m_frames.size();
    std::vector<PosnetFrame> frames;
    if (cursor < end) {
        const std::uint64_t from = std::max(cursor, m_firstFrame) - m_firstFrame;
        frames.assign(m_frames.begin() + static_cast<std::ptrdiff_t>(from), m_frames.end());
    }
    cursor = end;
    return frames;
}

bool PosnetSimulator::LastCommandAccepted() const {
    std::lock_guard lock(m_mutex);
    return m_lastAccepted;
}

bool PosnetSimulator::ReceiptOpen() const {
    std::lock_guard lock(m_mutex);
    return m_receiptOpen;
}

int PosnetSimulator::ReceiptsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsClosed;
}

int PosnetSimulator::ReceiptsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_receiptsCancelled;
}

std::vector<std::string> PosnetSimulator::ReceiptLines() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (const PosnetSaleLine& l : m_receipt.lines) lines.push_back(l.data);
    return lines;
}

PosnetReceipt PosnetSimulator::LastReceipt() const {
    std::lock_guard lock(m_mutex);
    return m_receipt;
}

void PosnetSimulator::Refuse(const std::string& mnemonic) {
    std::lock_guard lock(m_mutex);
    m_refused.insert(mnemonic);
}

void PosnetSimulator::Unrefuse(const std::string& mnemonic) {
    std::lock_guard lock(m_mutex);
    m_refused.erase(mnemonic);
}

void PosnetSimulator::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

void PosnetSimulator::SetBrokenReply(BrokenReply kind) {
    std::lock_guard lock(m_mutex);
    m_broken = kind;
}

void PosnetSimulator::SetPaperOut(bool on) {
    std::lock_guard lock(m_mutex);
    m_paperOut = on;
}

void PosnetSimulator::SetMechanismError(bool on) {
    std::lock_guard lock(m_mutex);
    m_mechanismError = on;
}

void PosnetSimulator::SetOffline(bool on) {
    std::lock_guard lock(m_mutex);
    m_offline = on;
}

void PosnetSimulator::SetEnqAnswer(std::optional<std::uint8_t> byte) {
    std::lock_guard lock(m_mutex);
    m_enqAnswer = byte;
}

void PosnetSimulator::SetDleAnswer(std::optional<std::uint8_t> byte) {
    std::lock_guard lock(m_mutex);
    m_dleAnswer = byte;
}

void PosnetSimulator::QueueGarbage(const Bytes& bytes) {
    std::lock_guard lock(m_mutex);
    m_garbage.insert(m_garbage.end(), bytes.begin(), bytes.end());
}

void PosnetSimulator::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_replyDelay = delay;
}

std::chrono::milliseconds PosnetSimulator::ReplyDelay() const {
    std::lock_guard lock(m_mutex);
    return m_replyDelay;
}

void PosnetSimulator::SetQueryReply(const std::string& mnemonic, std::optional<std::string> body) {
    std::lock_guard lock(m_mutex);
    if (body) m_cannedReplies[mnemonic] = std::move(*body);
    else m_cannedReplies.erase(mnemonic);
}

void PosnetSimulator::SetVatRates(const std::vector<double>& rates) {
    std::lock_guard lock(m_mutex);
    // Up to 8, more than any model lists: a longer list is a fault on purpose (see the header).
    const std::size_t count = std::min<std::size_t>(rates.size(), 8);
    m_vatRates.clear();
    for (std::size_t i = 0; i < count; ++i) m_vatRates.push_back(std::isnan(rates[i]) ? 0.0 : std::clamp(rates[i], -999.99, 999.99));
}

std::vector<double> PosnetSimulator::VatRates() const {
    std::lock_guard lock(m_mutex);
    return m_vatRates;
}

void PosnetSimulator::SetClock(const PosnetClock& clock) {
    std::lock_guard lock(m_mutex);
    m_clock = clock;
}

PosnetClock PosnetSimulator::Clock() const {
    std::lock_guard lock(m_mutex);
    return Now();
}

void PosnetSimulator::SetStrictAmounts(bool on) {
    std::lock_guard lock(m_mutex);
    m_strictAmounts = on;
}

std::vector<std::int64_t> PosnetSimulator::DailyTotals() const {
    std::lock_guard lock(m_mutex);
    return m_dailyTotals;
}

// ---- display ---------------------------------------------------------------------------------------

std::string DescribeFrame(const PosnetFrame& frame) {
    auto show = [](std::string_view text) {
        std::string out;
        for (const char c : text) out += c == kCr ? std::string("\u23CE") : MazoviaToUtf8(std::string_view(&c, 1));
        return out;
    };
    std::string line = frame.mnemonic.empty() ? std::string("??") : frame.mnemonic;
    if (!frame.parameters.empty()) line += " " + show(frame.parameters);
    if (!frame.data.empty()) line += " \"" + show(frame.data) + "\"";
    if (frame.hasCheck && frame.raw.size() >= 6) {
        line += " check ";
        line += static_cast<char>(frame.raw[frame.raw.size() - 4]);
        line += static_cast<char>(frame.raw[frame.raw.size() - 3]);
        line += frame.checkOk ? " ok" : " wrong";
    }
    line += frame.accepted ? " -> accepted" : " -> refused (" + frame.note + ")";
    return line;
}

}  // namespace sim
