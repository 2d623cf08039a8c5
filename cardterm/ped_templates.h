// The answer templates: one entry per field of each result record, with the element it comes from,
// where it lies, how wide it is and whether the answer must carry it.
#pragma once

#include <array>

#include "cardterm/ped_codec.h"

extern const std::array<PedFieldTemplate, 3> kTextNumbersFields;
extern const std::array<PedFieldTemplate, 2> kTextPairFields;
extern const std::array<PedFieldTemplate, 23> kSettlementEntryFields;
extern const PedRecordArray kTextNumbersArray;      // 99 records of 35 bytes
extern const PedRecordArray kTextPairsArray;        // 99 records of 56 bytes
extern const PedRecordArray kSettlementEntryArray;  // 950 records of 168 bytes

extern const std::array<PedFieldTemplate, 74> kTransactionResultTemplate;
extern const std::array<PedFieldTemplate, 85> kLastTransactionTemplate;
extern const std::array<PedFieldTemplate, 32> kSettlementResultTemplate;
