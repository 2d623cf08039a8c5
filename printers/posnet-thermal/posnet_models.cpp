#include "printers/posnet-thermal/posnet_models.h"

namespace {

using C = PosnetClose;

// Row n-1 is model n; each row names where the model differs from the defaults.
// clang-format off
constexpr PosnetModel kModels[kPosnetModelCount] = {
    /* 1 */ {.cSlotSevenLetter = 'Z', .bUnits = true},
    /* 2 */ {.cSlotSevenLetter = 'Z', .bChecksPaymentKind = true, .eClose = C::WithLines},
    /* 3 */ {.cSlotSevenLetter = 'Z', .pszStatusParameters = "7", .bEightRates = true, .bChecksPaymentKind = true,
             .eClose = C::Discount, .bReadsVersion = true, .bDatedDailyReport = true},
    /* 4 */ {.pszStatusParameters = "7", .bEightRates = true, .bExemptReadAsZero = true, .bFixedLastSlots = true,
             .bNumberedPackagingLines = true, .bChecksPaymentKind = true, .bDepositsInTotal = true,
             .eClose = C::Discount, .bReadsVersion = true},
    /* 5 */ {.cSlotSevenLetter = 'Z', .pszStatusQuery = "#u", .pszStatusParameters = "0", .bRate9999Unused = true,
             .bDleInStatus = false, .bShortPeriodicReport = true},
    /* 6 */ {.cSlotSevenLetter = 'Z', .pszStatusParameters = "", .bRate9999Unused = true, .bDleInStatus = false,
             .bChecksPaymentKind = true, .eClose = C::WithLines},
    /* 7 */ {.cSlotSevenLetter = 'Z', .pszStatusParameters = "", .bClockQuery = false, .bRate9999Unused = true,
             .bDleInStatus = false, .bChecksPaymentKind = true, .eClose = C::WithLines},
    /* 8 */ {},
    /* 9 */ {.bCheckOnPackagingFrames = true, .cSlotSevenLetter = 'Z', .bUnits = true, .pszStatusParameters = "7",
             .bEightRates = true, .bPackagingSlipAsReceipt = true, .bModeFirst = true, .bPackagingByNumber = true,
             .bChecksPaymentKind = true, .eClose = C::Discount, .bReadsVersion = true, .bDatedDailyReport = true},
    /* 10 */ {.bCheckOnPackagingFrames = true},
    /* 11 */ {},
    /* 12 */ {.cSlotSevenLetter = 'Z', .pszStatusParameters = "0", .bFixedLastSlots = true, .bDleInStatus = false,
              .bNumberedPackagingLines = true, .bDepositsInTotal = true, .eClose = C::WithLines},
    /* 13 */ {.bUnits = true},
    /* 14 */ {.bUnits = true, .bNormalisesUnits = true},
    /* 15 */ {.bCheckOnPackagingFrames = true, .cSlotSevenLetter = 'Z', .bUnits = true, .pszStatusParameters = "7",
              .bVersionEchoAnyLine = true, .bEightRates = true, .bPackagingSlipAsReceipt = true},
    /* 16 */ {.bCheckOnPackagingFrames = true, .cSlotSevenLetter = 'Z', .bUnits = true, .pszStatusParameters = "7",
              .bEightRates = true},
    /* 17 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true},
    /* 18 */ {.bUnits = true, .bWaitsForPrinter = true, .bDropsShortCash = true, .pszStatusParameters = "7",
              .bEightRates = true, .bExemptReadAsZero = true, .bFamily18 = true},
    /* 19 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true},
    /* 20 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bFamily22 = true},
    /* 21 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bFamily22 = true},
    /* 22 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bFamily22 = true},
    /* 23 */ {.bUnits = true, .bDropsShortCash = true, .pszStatusParameters = "7", .bEightRates = true,
              .bExemptReadAsZero = true, .bFamily18 = true},
};
// clang-format on

constexpr PosnetModel kUnknownModel{};

}  // namespace

const PosnetModel& PosnetModelRow(int model) {
    if (model >= 1 && model <= kPosnetModelCount) return kModels[model - 1];
    return kUnknownModel;
}
