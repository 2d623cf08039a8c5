#include "cardterm/ped_operations.h"

#include <cstring>

#include "brisko.h"
#include "cardterm/ped_settings.h"

int PedDoTransaction(const CPedSettings&, const char*, void* result) {
    std::memset(result, 0, kTransactionResultSize);
    return ELAVON_NO_CONNECTION;
}

int PedGetLastTransactionData(const CPedSettings&, void* result) {
    std::memset(result, 0, kLastTransactionSize);
    return ELAVON_NO_CONNECTION;
}

int PedDoSettlement(const CPedSettings&, const char*, void* result) {
    std::memset(result, 0, kSettlementResultSize);
    return ELAVON_NO_CONNECTION;
}

int PedGetState(const CPedSettings&, unsigned char* state) {
    *state = 0;
    return ELAVON_NO_CONNECTION;
}
