/*
 * Holds the per-model property rows as one constant table and hands a row out by model number
 * through PosnetModelRow. Row n-1 belongs to model n, and the array is sized by kPosnetModelCount.
 * Each row is written with designated initializers, so any property a row leaves out takes the
 * default member initializer of PosnetModel. C++ requires designators to follow declaration order,
 * so a property added to a row must sit where the struct declares it, not at the row's end. The
 * one-letter aliases only shorten the enum names inside the rows. A separate default-built row,
 * kUnknownModel, answers every number the table does not cover.
 */
#include "printers/posnet-thermal/posnet_models.h"

namespace {

using C = PosnetClose;
using M = PosnetRateMarkers;
using P = PosnetPackaging;
using T = PosnetTaxNumber;
using V = PosnetVoucher;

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
    /* 8 */ {.bModeFirst = true, .bRefundsPackagingReturns = true},
    /* 9 */ {.bCheckOnPackagingFrames = true, .cSlotSevenLetter = 'Z', .bUnits = true, .pszStatusParameters = "7",
             .bEightRates = true, .bPackagingSlipAsReceipt = true, .bModeFirst = true, .bPackagingByNumber = true,
             .bChecksPaymentKind = true, .eClose = C::Discount, .bReadsVersion = true, .bDatedDailyReport = true,
             .bOlderStatusReply = true, .eRateMarkers = M::Kept, .bExemptPreset = true, .bPlainNamedForm = true,
             .ePackaging = P::ByNumber},
    /* 10 */ {.bCheckOnPackagingFrames = true, .eRateMarkers = M::NinetyNine},
    /* 11 */ {.eClose = C::WithLines, .eRateMarkers = M::NinetyNine},
    /* 12 */ {.cSlotSevenLetter = 'Z', .pszStatusParameters = "0", .bFixedLastSlots = true, .bDleInStatus = false,
              .bNumberedPackagingLines = true, .bDepositsInTotal = true, .eClose = C::WithLines},
    /* 13 */ {.bUnits = true, .bModeFirst = true, .bPaymentList = true, .ePackaging = P::Numbered},
    /* 14 */ {.bUnits = true, .bNormalisesUnits = true, .bModeFirst = true, .bPlainNamedForm = true,
              .ePackaging = P::Numbered, .bPrintoutCloseExtra = true, .eVoucher = V::Wide},
    /* 15 */ {.bCheckOnPackagingFrames = true, .cSlotSevenLetter = 'Z', .bUnits = true, .pszStatusParameters = "7",
              .bVersionEchoAnyLine = true, .bEightRates = true, .bPackagingSlipAsReceipt = true, .bModeFirst = true,
              .bDatedDailyReport = true, .bOlderStatusReply = true, .eRateMarkers = M::Kept, .bExemptPreset = true,
              .ePackaging = P::ByNumber},
    /* 16 */ {.bCheckOnPackagingFrames = true, .cSlotSevenLetter = 'Z', .bUnits = true, .pszStatusParameters = "7",
              .bEightRates = true, .bModeFirst = true, .bDatedDailyReport = true, .bExemptPreset = true,
              .bInvoiceGroup = true, .bInvoiceClosePlain = true, .bLineDiscounts = true, .nDescriptionLength = 25,
              .nDescriptionLineCut = 25, .bDescriptionLineOwnFields = true, .eTaxNumber = T::Printout,
              .bTaxNumberClosingHash = true, .bPaymentList = true, .bBlanksCardWord = true,
              .bShortFormsCloseWait = true, .ePackaging = P::ByNumber, .bPrintoutLineCodes = true,
              .bPrintoutCloseExtra = true, .eVoucher = V::Telekarta},
    /* 17 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bModeFirst = true,
              .bDatedDailyReport = true, .eRateMarkers = M::NinetyNine, .bInvoiceGroup = true, .bLineDiscounts = true,
              .eTaxNumber = T::Command, .bPaymentList = true, .ePackaging = P::ByNumber},
    /* 18 */ {.bUnits = true, .bWaitsForPrinter = true, .bDropsShortCash = true, .pszStatusParameters = "7",
              .bEightRates = true, .bExemptReadAsZero = true, .bFamily18 = true, .bModeFirst = true,
              .bDatedDailyReport = true, .bExemptPreset = true, .bInvoiceGroup = true, .bInvoiceClosePlain = true,
              .bLineDiscounts = true, .nDescriptionLength = 35, .eTaxNumber = T::Command,
              .bTaxNumberClosingHash = true, .bPaymentList = true, .bBlanksCardWord = true, .bSplitsLongAddress = true},
    /* 19 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bModeFirst = true,
              .bDatedDailyReport = true, .eRateMarkers = M::NinetyNine, .bInvoiceGroup = true,
              .bInvoiceClosePlain = true, .bLineDiscounts = true, .nDescriptionLength = 160,
              .bEmptyDescriptionSent = true, .bLongNames = true, .eTaxNumber = T::Command, .bPaymentList = true,
              .bBlanksCardWord = true, .ePackaging = P::ByNumber},
    /* 20 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bFamily22 = true,
              .bModeFirst = true, .bDatedDailyReport = true, .eRateMarkers = M::NinetyNine, .bInvoiceGroup = true,
              .bLineDiscounts = true, .nDescriptionLength = 160, .bEmptyDescriptionSent = true, .bLongNames = true,
              .eTaxNumber = T::Command, .bPaymentList = true, .ePackaging = P::ByNumber},
    /* 21 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bFamily22 = true,
              .bModeFirst = true, .bDatedDailyReport = true, .eRateMarkers = M::NinetyNine, .bInvoiceGroup = true,
              .bLineDiscounts = true, .nDescriptionLength = 160, .eTaxNumber = T::Command, .bPaymentList = true,
              .ePackaging = P::ByNumber},
    /* 22 */ {.bCheckOnPackagingFrames = true, .bUnits = true, .bFamily17 = true, .bFamily22 = true,
              .bModeFirst = true, .bDatedDailyReport = true, .eRateMarkers = M::NinetyNine, .bInvoiceGroup = true,
              .bLineDiscounts = true, .nDescriptionLength = 160, .bEmptyDescriptionSent = true, .bLongNames = true,
              .eTaxNumber = T::Command, .bPaymentList = true, .ePackaging = P::ByNumber},
    /* 23 */ {.bUnits = true, .bDropsShortCash = true, .pszStatusParameters = "7", .bEightRates = true,
              .bExemptReadAsZero = true, .bFamily18 = true, .bModeFirst = true, .bDatedDailyReport = true,
              .bExemptPreset = true, .bInvoiceGroup = true, .bRefusesInvoice = true, .eTaxNumber = T::Deferred,
              .bPaymentList = true, .bBlanksCardWord = true},
};
// clang-format on

constexpr PosnetModel kUnknownModel{};

}  // namespace

// Callers get a reference rather than a row of their own. The table and the default row are both
// namespace-scope constexpr objects with static storage duration, so the reference stays valid for
// the whole run and can be kept without any lifetime concern.
const PosnetModel& PosnetModelRow(int model) {
    // Both ends of the range are checked before the index is formed. Model 1 reads kModels[0] and
    // model 23 reads kModels[22], the last row. Zero, 24 and every negative number fall through,
    // so nothing reads outside the array. For example, model 9 comes back with bModeFirst, eClose
    // Discount, M::Kept markers and P::ByNumber packaging set, and every property it does not name
    // at its default.
    if (model >= 1 && model <= kPosnetModelCount) return kModels[model - 1];
    // An unknown number is not reported as an error; it simply gets every default. The status
    // query is then "#s" with "1", slot 7's letter is 'G', the older driver closes with
    // PosnetClose::Plain, and the newer one reads rates with PosnetRateMarkers::Hundred.
    return kUnknownModel;
}
