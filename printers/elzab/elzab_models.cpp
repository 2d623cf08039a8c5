/*
 * Finds a model number's ElzabModel by scanning a constant table row by row. Each row names only
 * the properties that differ, and the rest keep the initializers in ElzabModel. A number with no
 * row gets a default-constructed ElzabModel.
 */
#include "printers/elzab/elzab_models.h"

namespace {

struct Row {
    int model;
    ElzabModel properties;
};

// clang-format off
constexpr Row kModels[] = {
    {0, {.bPauseAfterLine = true}},
    {1, {.bEndOfLines = true, .bTransferLine = true}},
    {3, {.bEndOfLines = true, .bTransferLine = true}},
    {5, {.bCtsHandshake = false, .nFooterAWidth = 14, .bTrimFooterA = true, .bDescriptions = true}},
    {6, {.bCtsHandshake = false, .bTcpLink = true, .bTcpErrorTexts = true, .nFooterAWidth = 14, .bTrimFooterA = true,
         .bDescriptions = true}},
    {7, {.bCtsHandshake = false, .bTcpLink = true, .bNetwork = true, .bTcpErrorTexts = true, .nFooterAWidth = 14,
         .bTrimFooterA = true, .bDescriptions = true}},
    {8, {.bCtsHandshake = false, .bTcpLink = true, .bNetwork = true, .bTcpErrorTexts = true, .nFooterAWidth = 14,
         .bTrimFooterA = true, .bDescriptions = true}},
};
// clang-format on

constexpr ElzabModel kDefaults{};

}  // namespace

const ElzabModel& ElzabModelRow(int model) {
    for (const Row& row : kModels)
        if (row.model == model) return row.properties;
    // The defaults are one static object, so the returned reference stays valid for every caller.
    return kDefaults;
}
