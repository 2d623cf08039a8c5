/*
 * Builds the PED's transaction request record and reads its answers for the Elavon service.
 * BuildRequest fills a zeroed ElavonTransactionRequest through Put and AmountDigits, then copies
 * it into the Request array that DoTransaction sends. Each operation hands the client's target and
 * a CPedLink on its break descriptor to a PED call. Answer records go into heap buffers that are
 * wiped afterwards, and bounded field texts are copied out only on ELAVON_OK.
 */
#include "eft/elavon/elavon_client.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "brisko.h"
#include "cardterm/ped_link.h"
#include "cardterm/ped_operations.h"
#include "core/cp1250_literal.h"

using namespace dl::literals;

// If the record's size or field offsets stop matching the header's constants, the build fails
// instead of sending fields in the wrong place.
static_assert(sizeof(ElavonTransactionRequest) == CElavonClient::kRequestSize);
static_assert(offsetof(ElavonTransactionRequest, szRequestId) == CElavonClient::kRequestIdAt);
static_assert(offsetof(ElavonTransactionRequest, szAmount1) == CElavonClient::kAmount1At);
static_assert(offsetof(ElavonTransactionRequest, szAmount2) == CElavonClient::kAmount2At);
static_assert(offsetof(ElavonTransactionRequest, szLabel1) == CElavonClient::kLabel1At);
static_assert(offsetof(ElavonTransactionRequest, szLabel2) == CElavonClient::kLabel2At);
static_assert(offsetof(ElavonTransactionRequest, szTransactionType) == CElavonClient::kTypeAt);
// The answer fields the service reads, where the PED's records keep them.
static_assert(offsetof(ElavonTransactionResult, szTransactionStatus) == 3);
static_assert(offsetof(ElavonTransactionResult, szAuthorisationCode) == 93);
static_assert(offsetof(ElavonTransactionResult, szAmount) == 237);
static_assert(offsetof(ElavonTransactionResult, szSecondAmount) == 250);
static_assert(offsetof(ElavonTransactionResult, szTag1_8) == 344);
static_assert(offsetof(ElavonLastTransaction, szRequestId) == 0);

namespace {

constexpr auto& kLabelSale = "Przyjęto kwotę"_w1250;
constexpr auto& kLabelRefund = "Zwrócono kwotę"_w1250;
constexpr const char kLabelCashBack[] = "CashBack";

// A text field of an answer record, up to its NUL and never beyond its width.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    // A field of N bytes with no terminating zero yields all N bytes and nothing beyond them.
    return std::string(field, strnlen(field, N));
}

// Writes a text into a field of the request record; the record is zeroed, so the NUL is there.
template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
    // A longer text is cut to N - 1 bytes, so the field's last byte keeps the record's zero.
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// An answer record on the heap (they are up to 160 kB), wiped before it is freed: nothing of an
// answer outlives the call that read it.
template <class Record>
class WipedRecord {
public:
    WipedRecord() : m_bytes(sizeof(Record)) {}
    // explicit_bzero is a clear the compiler may not drop as a dead store before the vector frees
    // its bytes.
    ~WipedRecord() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
    WipedRecord(const WipedRecord&) = delete;
    WipedRecord& operator=(const WipedRecord&) = delete;
    void* Data() { return m_bytes.data(); }
    const Record& Get() const { return *reinterpret_cast<const Record*>(m_bytes.data()); }

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace

bool CElavonClient::AmountDigits(double amount, std::string& digits) {
    digits.clear();
    // The 0.1 absorbs binary error: 19.99 × 100 lands just under 1999, adding 0.1 floors to 1999,
    // and the text becomes "000000001999".
    const double grosz = std::floor(amount * 100.0 + 0.1);
    if (!(grosz >= 0.0 && grosz <= kMaxGrosz)) return false;  // also not a number
    char text[16];
    std::snprintf(text, sizeof text, "%012lu", static_cast<unsigned long>(grosz));
    digits = text;
    return true;
}

std::string CElavonClient::RequestIdText(int requestId) {
    char text[8];
    // The unsigned cast makes negatives wrap before the modulo: 123 gives "23" and -1 gives "95".
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(requestId) % 100u);
    return text;
}

std::string CElavonClient::AddressText(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24 & 0xFFu, address >> 16 & 0xFFu, address >> 8 & 0xFFu,
                  address & 0xFFu);
    return text;
}

bool CElavonClient::BuildRequest(int requestId, double amount, double cashBack, Request& request) {
    // Zeroing first leaves the output all zeros on every false return, because the record is
    // copied in only at the end.
    request.fill('\0');
    ElavonTransactionRequest record{};
    Put(record.szRequestId, RequestIdText(requestId));
    std::string amount1;
    if (amount >= 0.0) {
        Put(record.szLabel1, kLabelSale);
        // The sale type is written first, and with cash-back it is overwritten by the
        // one-character cash-back type.
        Put(record.szTransactionType, kTypeSale);
        if (cashBack > 0.0) {
            std::string amount2;
            if (!AmountDigits(cashBack, amount2)) return false;
            Put(record.szLabel2, kLabelCashBack);
            Put(record.szAmount2, amount2);
            Put(record.szTransactionType, kTypeSaleWithCashBack);
        }
    } else {
        // A refund ignores cashBack; the amount's magnitude goes out as the first amount.
        Put(record.szLabel1, kLabelRefund);
        Put(record.szTransactionType, kTypeRefund);
        amount = -amount;
    }
    if (!AmountDigits(amount, amount1)) return false;
    Put(record.szAmount1, amount1);
    std::memcpy(request.data(), &record, sizeof record);
    return true;
}

// Address 0 skips parsing and leaves the target empty.
CElavonClient::CElavonClient(std::uint32_t address, bool tls, int breakFd)
    : m_target{address != 0 ? ParseTerminalAddress(AddressText(address).c_str()) : std::nullopt, tls},
      m_breakFd(breakFd) {}

bool CElavonClient::IsTerminalAddress(std::uint32_t address) {
    return ParseTerminalAddress(AddressText(address).c_str()).has_value();
}

int CElavonClient::DoTransaction(const Request& request, TransactionAnswer& answer) const {
    WipedRecord<ElavonTransactionResult> result;
    // The answer record is wiped when result leaves scope, on failure as well as on success.
    const int code = PedDoTransaction(m_target, CPedLink(m_breakFd), request.data(), result.Data());
    if (code != ELAVON_OK) return code;
    const ElavonTransactionResult& r = result.Get();
    answer.status = FieldText(r.szTransactionStatus);
    answer.authorisation = FieldText(r.szAuthorisationCode);
    answer.firstAmount = FieldText(r.szAmount);
    answer.secondAmount = FieldText(r.szSecondAmount);
    answer.reference = FieldText(r.szTag1_8);
    return code;
}

int CElavonClient::GetLastRequestId(std::string& requestId) const {
    WipedRecord<ElavonLastTransaction> result;
    const int code = PedGetLastTransactionData(m_target, CPedLink(m_breakFd), result.Data());
    if (code == ELAVON_OK) requestId = FieldText(result.Get().szRequestId);
    return code;
}

int CElavonClient::DoSettlement(int requestId) const {
    WipedRecord<ElavonSettlementResult> result;
    // The settlement answer is read into a wiped buffer but none of it is kept; only the code is
    // returned.
    return PedDoSettlement(m_target, CPedLink(m_breakFd), RequestIdText(requestId).c_str(), result.Data());
}

int CElavonClient::GetPedState(unsigned char& state) const {
    unsigned char byte = 0;
    // The caller's state changes only on ELAVON_OK.
    const int code = PedGetState(m_target, CPedLink(m_breakFd), &byte);
    if (code == ELAVON_OK) state = byte;
    return code;
}
