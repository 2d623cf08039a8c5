/*
 * Checks the requests that reach the simulated PED and builds its answers. CheckHeader picks the
 * operation from the port and the message type, CheckElements checks the body for that operation,
 * and PedSimulator::Answer builds the answer's elements and encodes them with WireAnswer. A
 * transaction answer is kept as the last transaction and, when its status 2/14 is "0", joins a
 * batch; both are guarded by m_mutex. The last-transaction query reads that record, and a
 * settlement takes the batch and empties it. LayOut, MakeArray and Filler fill fields that neither
 * the script nor the known values supply with fixed values, and a PedAnswerScript can omit,
 * replace, duplicate, add or pad elements and override the header.
 */
#include "sim/ped/ped_answers.h"

#include <algorithm>
#include <cstdio>

namespace sim::ped {

namespace {

bool Has(const std::vector<Tag>& tags, Tag tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

// Returns the first matching element's value, or nullptr when the tag is absent; callers take null
// to mean "not sent".
const std::string* Find(const PedElements& elements, Tag tag) {
    for (const PedElement& e : elements)
        if (e.tag == tag) return &e.value;
    return nullptr;
}

// The transaction type as a number, or -1 when it is not 1-2 plain digits.
int TypeNumber(const std::string& text) {
    // Example: "15" gives 15 and "7" gives 7, while "", "123" and "1a" give -1.
    if (text.empty() || text.size() > 2) return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Returns the first breach as text, or an empty string when the request is acceptable. Elements
// must follow the order of TransactionRequestFields, each tag at most once. next moves past the
// position of every tag seen, so a repeated tag lands below next. Example: with an order A, B, C,
// the sequence B, A fails at A, because position 0 is below next 1.
std::string CheckTransaction(const PedElements& elements) {
    const auto order = TransactionRequestFields();
    std::size_t next = 0;  // the first position of the order still open
    for (const PedElement& e : elements) {
        const auto it = std::find_if(order.begin(), order.end(), [&](const PedField& f) { return f.tag == e.tag; });
        if (it == order.end()) return "a transaction request does not carry " + TagName(e.tag);
        const auto at = static_cast<std::size_t>(it - order.begin());
        if (at < next) return TagName(e.tag) + " repeated or out of order";
        next = at + 1;
        const std::string why = CheckValue(*FindTagRule(e.tag), e.value);
        if (!why.empty()) return why;
    }
    // Mandatory fields are checked only after every element has passed, so a misplaced element is
    // reported before a missing one.
    for (const PedField& f : order)
        if (f.mandatory && !Find(elements, f.tag)) return "mandatory " + TagName(f.tag) + " missing";
    const int type = TypeNumber(*Find(elements, PedTag(2, 9)));
    // Types outside 0-15 are refused here, as are texts that are not one or two digits, which give
    // -1.
    if (type < 0 || type > 15) return "transaction type " + *Find(elements, PedTag(2, 9)) + " out of 0-15";
    const std::string& flag = *Find(elements, PedTag(2, 91));
    // The first byte is compared with the values 0 and 1, not with the characters '0' and '1'.
    if (flag[0] != 0 && flag[0] != 1) return "2/91 is neither 0 nor 1";
    // The digits class admits '-', but an amount below zero is no amount.
    for (unsigned k = 1; k <= 4; ++k)
        if (const std::string* amount = Find(elements, PedTag(2, k)); amount && amount->find('-') != std::string::npos)
            return "amount " + std::to_string(k) + " is negative";
    // Amounts 2/2, 2/3 and 2/4 each need their label at tag k + 4, that is 2/6, 2/7 and 2/8; 2/1
    // needs none.
    for (unsigned k = 2; k <= 4; ++k)
        if (Find(elements, PedTag(2, k)) && !Find(elements, PedTag(2, k + 4)))
            return "amount " + std::to_string(k) + " without its label";
    // Requirements by type: types 2, 3 and 9 need 2/10, types 7, 13 and 15 need 2/13, and type 10
    // needs 2/21.
    if ((type == 2 || type == 3 || type == 9) && !Find(elements, PedTag(2, 10)))
        return "type " + std::to_string(type) + " without 2/10";
    if ((type == 7 || type == 13 || type == 15) && !Find(elements, PedTag(2, 13)))
        return "type " + std::to_string(type) + " without 2/13";
    if (type == 10 && !Find(elements, PedTag(2, 21))) return "type 10 without 2/21";
    return "";
}

std::string CheckSettlement(const PedElements& elements) {
    // Exactly one element, 2/0, is allowed; an empty list, extra elements or another tag all fail
    // with the same text.
    if (elements.size() != 1 || elements[0].tag != PedTag(2, 0)) return "a settlement request carries 2/0 alone, once";
    return CheckValue(*FindTagRule(PedTag(2, 0)), elements[0].value);
}

}  // namespace

// Returns the operation only when the version, the port and type pair, the query body and the
// announced length all pass. Otherwise it returns nullopt and puts the first failing check in
// note; note is left untouched on success. The checks run in that order, so a wrong version is
// reported even when the type is also unknown on that port.
std::optional<PedOperation> CheckHeader(const PedSimulatorConfig& config, std::uint16_t port, const PedHeader& header,
                                        std::string& note) {
    std::optional<PedOperation> operation;
    if (port == config.transactionPort && header.type == kTransactionType) operation = PedOperation::kTransaction;
    if (port == config.transactionPort && header.type == kLastTransactionType)
        operation = PedOperation::kLastTransaction;
    if (port == config.settlementPort && header.type == kSettlementType) operation = PedOperation::kSettlement;
    if (port == config.statePort && header.type == kStateType) operation = PedOperation::kState;
    char type[8];
    std::snprintf(type, sizeof type, "0x%04X", header.type);
    if (header.version != kProtocolVersion) {
        note = "version " + std::to_string(header.version);
    } else if (!operation) {
        note = "type " + std::string(type) + " on port " + std::to_string(port);
    } else if ((*operation == PedOperation::kLastTransaction || *operation == PedOperation::kState) &&
               header.length != 0) {
        note = "a query with a body of " + std::to_string(header.length) + " bytes";
    } else if (header.length > kMaxMessage - kHeaderSize) {
        note = "an announced length of " + std::to_string(header.length);
    } else {
        return operation;
    }
    return std::nullopt;
}

// Last-transaction and state queries must carry no elements at all.
std::string CheckElements(PedOperation operation, const PedElements& elements) {
    switch (operation) {
        case PedOperation::kTransaction: return CheckTransaction(elements);
        case PedOperation::kSettlement: return CheckSettlement(elements);
        default: return elements.empty() ? "" : "a query with elements";
    }
}

// Builds a fixed value for a field nobody supplied, varied by the tag's low 16 bits (number) and
// by seed, so that the records of an array differ. Integer fields and tags without a rule get
// IntegerValue of (number + seed) & 0xFF. Other formats get at most width - 1 characters, capped
// by the rule's maxLength, and a width of 0 gives an empty value.
std::string Filler(Tag tag, std::size_t width, std::size_t seed) {
    const PedTagRule* rule = FindTagRule(tag);
    const std::size_t number = tag & 0xFFFF;
    if (!rule || rule->format == PedFormat::kInteger) return IntegerValue((number + seed) & 0xFF);
    const std::size_t length = std::min<std::size_t>(rule->maxLength, width > 0 ? width - 1 : 0);
    std::string value;
    switch (rule->format) {
        case PedFormat::kDigits:
            // Example: number 27, seed 0 and length 3 give "789"; seed 1 gives "890".
            for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('0' + (i + number + seed) % 10);
            break;
        case PedFormat::kHex:
            for (std::size_t i = 0; i < length; ++i) value += "0123456789ABCDEF"[(i + number + seed) % 16];
            break;
        case PedFormat::kLettersDigits:
            for (std::size_t i = 0; i < length; ++i) value += "KLMNOPQRST0123456789"[(i + number + seed) % 20];
            break;
        case PedFormat::kBytes:
            // The bytes run from 1 to 255 and are never zero.
            for (std::size_t i = 0; i < length; ++i) value += static_cast<char>((i + number + seed) % 255 + 1);
            break;
        default: {
            // A text value starts with F, the tag name, the seed after a dot when it is non-zero,
            // and a space, followed by letters. resize cuts the whole to length, so a short field
            // may hold only part of that prefix.
            value = "F" + TagName(tag) + (seed ? "." + std::to_string(seed) : "") + " ";
            for (std::size_t i = 0; value.size() < length; ++i) value += static_cast<char>('a' + i % 26);
            value.resize(length);
        }
    }
    return value;
}

// Example: "000120" gives "120", and both "000" and "" give "0".
std::string WithoutLeadingZeros(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Builds count records: record i takes known[i]'s value for each field found there, and otherwise
// a Filler seeded i + 1, which mandatoryOnly skips for optional fields. The count passed to
// EncodeRecordArray is script.announced's value for this layout's tag when one is given, so it can
// differ from the number of records encoded.
std::string MakeArray(const PedArrayLayout& layout, std::size_t count, const PedAnswerScript& script,
                      const std::vector<FieldValues>& known) {
    std::vector<PedElements> records;
    for (std::size_t i = 0; i < count; ++i) {
        PedElements record;
        const FieldValues* values = i < known.size() ? &known[i] : nullptr;
        for (const PedField& f : layout.fields) {
            if (values) {
                if (const auto it = values->find(f.tag); it != values->end()) {
                    record.push_back({f.tag, it->second});
                    continue;
                }
            }
            if (script.mandatoryOnly && !f.mandatory) continue;
            record.push_back({f.tag, Filler(f.tag, f.width, i + 1)});
        }
        records.push_back(std::move(record));
    }
    const auto announced = script.announced.find(layout.tag);
    return EncodeRecordArray(announced != script.announced.end() ? announced->second : count, records);
}

// Lays out a record in field order. For each field: skip it when it is scripted as omitted; else
// use the scripted value; else, for an array field, build it from a scripted record count or take
// the known value, and never fill it. Then mandatoryOnly drops optional fields, and the remaining
// ones take the known value or, unless omitUnknown, a Filler. Omission beats a scripted value for
// a tag in fields, but scripted tags outside fields are appended even when they are listed in
// omit.
PedElements LayOut(std::span<const PedField> fields, const FieldValues& values, const PedAnswerScript& script,
                   bool omitUnknown) {
    PedElements elements;
    for (const PedField& f : fields) {
        if (Has(script.omit, f.tag)) continue;
        if (const auto it = script.values.find(f.tag); it != script.values.end()) {
            elements.push_back({f.tag, it->second});
            continue;
        }
        if (const PedArrayLayout* array = FindArrayLayout(f.tag)) {
            if (const auto it = script.records.find(f.tag); it != script.records.end())
                elements.push_back({f.tag, MakeArray(*array, it->second, script)});
            else if (const auto known = values.find(f.tag); known != values.end())
                elements.push_back({f.tag, known->second});
            continue;
        }
        if (script.mandatoryOnly && !f.mandatory) continue;
        if (const auto it = values.find(f.tag); it != values.end()) elements.push_back({f.tag, it->second});
        else if (!omitUnknown) elements.push_back({f.tag, Filler(f.tag, f.width)});
    }
    // Values for tags the record has no field of come last.
    for (const auto& [tag, value] : script.values)
        if (std::none_of(fields.begin(), fields.end(), [tag = tag](const PedField& f) { return f.tag == tag; }))
            elements.push_back({tag, value});
    return elements;
}

std::string WireAnswer(std::uint16_t requestType, PedElements elements, const PedAnswerScript& script) {
    // Each duplicated tag gets a copy inserted right after its first occurrence; a tag absent from
    // the elements is ignored.
    for (const Tag tag : script.duplicate) {
        const auto it =
            std::find_if(elements.begin(), elements.end(), [tag](const PedElement& e) { return e.tag == tag; });
        if (it != elements.end()) elements.insert(it + 1, *it);
    }
    elements.insert(elements.end(), script.extra.begin(), script.extra.end());
    std::string body = EncodeElements(elements);
    // The padding element's text is script.size - kHeaderSize - body size - 8 characters of 'x';
    // when script.size is smaller than kHeaderSize + body + 8, nothing is added.
    if (script.size >= kHeaderSize + body.size() + 8)
        body += EncodeElement(kFillerTag, std::string(script.size - kHeaderSize - body.size() - 8, 'x'));
    PedHeader header;
    // Scripted length, version and type replace the real ones. By default the answer type is the
    // request type plus one, so a request of type 0x0010 is answered with 0x0011.
    header.length = script.length.value_or(static_cast<std::uint32_t>(body.size()));
    header.version = script.version.value_or(kProtocolVersion);
    header.type = script.type.value_or(static_cast<std::uint16_t>(requestType + 1));
    return EncodeHeader(header) + body;
}

// The PED's own values of the fields every answer shares.
const FieldValues kTerminal = {
    {PedTag(1, 2), "1234567890"},  // acquirer merchant identifier
    {PedTag(1, 8), "87654321"},
    {PedTag(2, 23), "985"},  // transaction currency
    {PedTag(2, 37), "985"},
};

// The request's values that a transaction answer repeats, and those the last-transaction record
// gives next to the answer's.
const Tag kEchoed[] = {PedTag(2, 0),  PedTag(2, 38), PedTag(2, 10), PedTag(2, 11),
                       PedTag(2, 90), PedTag(2, 13), PedTag(2, 21)};
const Tag kKept[] = {PedTag(2, 1), PedTag(2, 2), PedTag(2, 3), PedTag(2, 4),  PedTag(2, 5), PedTag(2, 6),
                     PedTag(2, 7), PedTag(2, 8), PedTag(2, 9), PedTag(2, 12), PedTag(2, 91)};

// The leading digits of a text as a number (a scripted value may be anything).
std::uint64_t Number(const std::string& text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        // Stops at the first non-digit or once the value passes 10^14, so the result stays well
        // inside 64 bits; "120abc" gives 120 and "" gives 0.
        if (c < '0' || c > '9' || value > 100000000000000ULL) break;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// The state answer is a single integer element, 8/4, holding State(); it is laid out like any
// record, so the script can still replace or omit it.
std::string PedSimulator::Answer(PedOperation operation, const PedRequest& request, const PedAnswerScript& script) {
    PedElements elements;
    switch (operation) {
        case PedOperation::kTransaction: elements = TransactionAnswer(request, script); break;
        case PedOperation::kLastTransaction: elements = LastTransactionAnswer(script); break;
        case PedOperation::kSettlement: elements = SettlementAnswer(request, script); break;
        case PedOperation::kState: {
            PedField state[] = {{PedTag(8, 4), 0, 1, true}};
            elements = LayOut(state, {{PedTag(8, 4), IntegerValue(static_cast<std::uint8_t>(State()))}}, script, true);
            break;
        }
    }
    return WireAnswer(request.header.type, std::move(elements), script);
}

PedElements PedSimulator::TransactionAnswer(const PedRequest& request, const PedAnswerScript& script) {
    // The state passes through card inserted, PIN entry and authorising before the answer is
    // built, and ends at completion.
    SetState(PedState::kCardInserted);
    SetState(PedState::kPinEntry);
    SetState(PedState::kAuthorising);
    FieldValues values = kTerminal;
    std::size_t number;
    {
        std::lock_guard lock(m_mutex);
        // The counter is taken under the lock, so concurrent transactions get distinct numbers.
        number = ++m_transactions;
    }
    values[PedTag(2, 14)] = "0";  // authorised
    values[PedTag(2, 15)] = "5";
    values[PedTag(2, 16)] = "261214120000";
    values[PedTag(2, 17)] = "VISA";
    values[PedTag(2, 18)] = "************1234";
    values[PedTag(2, 19)] = "2401";
    values[PedTag(2, 20)] = "2812";
    values[PedTag(2, 21)] = "A1B2C3";
    values[PedTag(2, 22)] = "0";
    // The reference 2/10 is the count modulo 10^6, so the 1,000,001st transaction gets "1". A 2/10
    // in the request replaces it in the echo loop below, as a request's 2/21 replaces "A1B2C3".
    values[PedTag(2, 10)] = std::to_string(number % 1000000);
    // The answer's amounts 2/27 and 2/28 repeat the request's 2/1 and 2/2 without leading zeros,
    // so "000000001250" gives "1250".
    values[PedTag(2, 27)] = WithoutLeadingZeros(*request.Value(PedTag(2, 1)));
    if (const std::string* second = request.Value(PedTag(2, 2))) values[PedTag(2, 28)] = WithoutLeadingZeros(*second);
    for (const Tag tag : kEchoed)
        if (const std::string* value = request.Value(tag)) values[tag] = *value;
    // Without a second amount the answer has none.
    PedAnswerScript shaped = script;
    // 2/28 is omitted through a copy of the script when the request had no second amount, unless
    // the script sets 2/28 itself.
    if (!request.Value(PedTag(2, 2)) && !shaped.values.count(PedTag(2, 28))) shaped.omit.push_back(PedTag(2, 28));
    PedElements elements = LayOut(TransactionResultFields(), values, shaped, false);

    // What the PED keeps: the request's values next to the answer's as it went out.
    FieldValues kept;
    // The request's values go in first; emplace does not overwrite, so for a tag present in both
    // the request's value stays in the kept record.
    for (const Tag tag : kKept)
        if (const std::string* value = request.Value(tag)) kept[tag] = *value;
    for (const PedElement& e : elements) kept.emplace(e.tag, e.value);
    {
        std::lock_guard lock(m_mutex);
        m_last = kept;
        const auto status = kept.find(PedTag(2, 14));
        // Only a record whose 2/14 went out as "0" joins the batch, so a scripted non-zero status
        // still becomes the last transaction but is not settled.
        if (status != kept.end() && status->second == "0") m_batch.push_back(kept);
    }
    SetState(PedState::kCompletion);
    return elements;
}

PedElements PedSimulator::LastTransactionAnswer(const PedAnswerScript& script) {
    std::optional<FieldValues> last;
    {
        std::lock_guard lock(m_mutex);
        last = m_last;
    }
    // Before any transaction there is no record, and the answer then carries only what the script
    // adds in WireAnswer.
    if (!last) return {};
    return LayOut(LastTransactionFields(), *last, script, true);
}

PedElements PedSimulator::SettlementAnswer(const PedRequest& request, const PedAnswerScript& script) {
    std::vector<FieldValues> batch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the batch, so each approved transaction is settled once and a second
        // settlement finds none.
        batch.swap(m_batch);
    }
    FieldValues values = kTerminal;
    values[PedTag(2, 0)] = *request.Value(PedTag(2, 0));
    values[PedTag(2, 59)] = "0";
    std::uint64_t sum = 0;
    for (FieldValues& entry : batch) {
        // A missing 2/27 is created empty and counts as 0. Example: amounts "1250" and "300" sum
        // to 1550, and the total 2/60 becomes "000000001550", kept to twelve digits by the modulo.
        sum += Number(entry[PedTag(2, 27)]);
        entry[PedTag(2, 98)] = entry[PedTag(2, 18)];
        entry[PedTag(2, 77)] = "VI";
    }
    char total[16];
    std::snprintf(total, sizeof total, "%012llu", static_cast<unsigned long long>(sum % 1000000000000ULL));
    values[PedTag(2, 60)] = total;
    const PedArrayLayout& entries = *FindArrayLayout(PedTag(2, 80));
    // The entry array 2/80 is built from the batch only when the script gives no record count for
    // it; otherwise LayOut builds it from fillers.
    if (!script.records.count(PedTag(2, 80))) values[PedTag(2, 80)] = MakeArray(entries, batch.size(), script, batch);
    return LayOut(SettlementResultFields(), values, script, false);
}

}  // namespace sim::ped
