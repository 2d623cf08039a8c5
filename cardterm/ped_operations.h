// The four operations of the Elavon half. Each checks its input, builds one request, runs one
// exchange on its own port with its own answer time-out, checks the answer's header and type, and
// decodes the body into the caller's record. Results are ElavonResultCode values.
#pragma once

#include <cstdint>
#include <vector>

class CPedSettings;
class CPedLink;
struct PedTarget;

// On the PED the settings name when the call starts (the exports): whatever another caller sets
// meanwhile does not reach an operation under way.
int PedDoTransaction(const CPedSettings& settings, const char* request, void* result);
int PedGetLastTransactionData(const CPedSettings& settings, void* result);
int PedDoSettlement(const CPedSettings& settings, const char* requestId, void* result);
int PedGetState(const CPedSettings& settings, unsigned char* state);

// The same on a PED the caller names, on a given link (with the caller's break event): the entry of
// callers that keep their own PED per job, such as the payment-terminal services.
int PedDoTransaction(const PedTarget& target, const CPedLink& link, const char* request, void* result);
int PedGetLastTransactionData(const PedTarget& target, const CPedLink& link, void* result);
int PedDoSettlement(const PedTarget& target, const CPedLink& link, const char* requestId, void* result);
int PedGetState(const PedTarget& target, const CPedLink& link, unsigned char* state);

// The input checks of a transaction request (213 bytes): 0, else 3.
int CheckTransactionRequest(const char* request);

// The request body of a transaction, element by element in the PED's order; 0 or a TlvStatus.
int EncodeTransactionRequest(const char* request, std::vector<std::uint8_t>& body);

// Answer time-outs.
inline constexpr unsigned kTransactionTimeoutMs = 600000;
inline constexpr unsigned kSettlementTimeoutMs = 360000;
inline constexpr unsigned kQueryTimeoutMs = 5000;

// Sizes of the result records.
inline constexpr unsigned kTransactionResultSize = 10005;
inline constexpr unsigned kLastTransactionSize = 10144;
inline constexpr unsigned kSettlementResultSize = 159970;
