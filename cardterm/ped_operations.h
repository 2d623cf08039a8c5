// The four operations of the Elavon half. The PED link is not built yet: each operation clears its
// result as it always does first, and then ends as an exchange with an unreachable PED does.
#pragma once

class CPedSettings;

int PedDoTransaction(const CPedSettings& settings, const char* request, void* result);
int PedGetLastTransactionData(const CPedSettings& settings, void* result);
int PedDoSettlement(const CPedSettings& settings, const char* requestId, void* result);
int PedGetState(const CPedSettings& settings, unsigned char* state);

// Sizes of the result records.
inline constexpr unsigned kTransactionResultSize = 10005;
inline constexpr unsigned kLastTransactionSize = 10144;
inline constexpr unsigned kSettlementResultSize = 159970;
