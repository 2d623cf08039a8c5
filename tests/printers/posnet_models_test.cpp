// The Posnet model table, row by row, written out as the rows the printers' documentation gives;
// a model number outside 1-23 reads as the defaults.
#include <gtest/gtest.h>

#include <string>

#include "printers/posnet-thermal/posnet_models.h"
#include "printers/posnet-thermal/posnet_thermal.h"

namespace {

// "<slot-7 letter> <status query>(<its parameters>) <close> | <the properties that are set>".
std::string Describe(const PosnetModel& m) {
    // Describe prints a row's columns in a fixed order, and each expected string below lists its
    // set properties in that same order, so reordering the flag calls means rewriting every
    // expected row.
    std::string out;
    out += m.cSlotSevenLetter;
    out += std::string(" ") + m.pszStatusQuery + "(" + m.pszStatusParameters + ") ";
    // The switch has no default, so an eClose outside these three cases adds no word and the text
    // shows two spaces before the bar.
    switch (m.eClose) {
        case PosnetClose::Plain: out += "plain"; break;
        case PosnetClose::WithLines: out += "lines"; break;
        case PosnetClose::Discount: out += "discount"; break;
    }
    out += " |";
    // The lambda appends " name" only when its property is set, so an unset property leaves no
    // trace and a model with none set ends at " |".
    const auto flag = [&](bool set, const char* name) {
        if (set) out += std::string(" ") + name;
    };
    flag(m.bCheckOnPackagingFrames, "check");
    flag(m.bUnits, "units");
    flag(m.bNormalisesUnits, "normunits");
    flag(m.bWaitsForPrinter, "waits");
    flag(m.bDropsShortCash, "shortcash");
    flag(m.bVersionEchoAnyLine, "anyversion");
    flag(m.bClockQuery, "clock");
    flag(m.bEightRates, "eight");
    flag(m.bRate9999Unused, "9999");
    flag(m.bExemptReadAsZero, "exempt0");
    flag(m.bFixedLastSlots, "fixed");
    flag(m.bDleInStatus, "dle");
    flag(m.bShortPeriodicReport, "shortperiodic");
    flag(m.bPackagingSlipAsReceipt, "slip");
    flag(m.bFamily17, "f17");
    flag(m.bFamily18, "f18");
    flag(m.bFamily22, "f22");
    flag(m.bModeFirst, "mode");
    flag(m.bNumberedPackagingLines, "numbered");
    flag(m.bPackagingByNumber, "bynumber");
    flag(m.bChecksPaymentKind, "paykind");
    flag(m.bDepositsInTotal, "deposits");
    flag(m.bReadsVersion, "version");
    flag(m.bDatedDailyReport, "dated");
    return out;
}

// EveryRow compares all models 0 to 23 plus 24 and -1, and the last two expect the same text as
// model 0, which is how the out-of-range cases show up as the defaults.
TEST(PosnetModels, EveryRow) {
    const struct {
        int model;
        const char* row;
    } rows[] = {
        {0, "G #s(1) plain | clock dle"},
        {1, "Z #s(1) plain | units clock dle"},
        {2, "Z #s(1) lines | clock dle paykind"},
        {3, "Z #s(7) discount | clock eight dle paykind version dated"},
        {4, "G #s(7) discount | clock eight exempt0 fixed dle numbered paykind deposits version"},
        {5, "Z #u(0) plain | clock 9999 shortperiodic"},
        {6, "Z #s() lines | clock 9999 paykind"},
        {7, "Z #s() lines | 9999 paykind"},
        {8, "G #s(1) plain | clock dle mode"},
        {9, "Z #s(7) discount | check units clock eight dle slip mode bynumber paykind version dated"},
        {10, "G #s(1) plain | check clock dle"},
        {11, "G #s(1) lines | clock dle"},
        {12, "Z #s(0) lines | clock fixed numbered deposits"},
        {13, "G #s(1) plain | units clock dle mode"},
        {14, "G #s(1) plain | units normunits clock dle mode"},
        {15, "Z #s(7) plain | check units anyversion clock eight dle slip mode dated"},
        {16, "Z #s(7) plain | check units clock eight dle mode dated"},
        {17, "G #s(1) plain | check units clock dle f17 mode dated"},
        {18, "G #s(7) plain | units waits shortcash clock eight exempt0 dle f18 mode dated"},
        {19, "G #s(1) plain | check units clock dle f17 mode dated"},
        {20, "G #s(1) plain | check units clock dle f17 f22 mode dated"},
        {21, "G #s(1) plain | check units clock dle f17 f22 mode dated"},
        {22, "G #s(1) plain | check units clock dle f17 f22 mode dated"},
        {23, "G #s(7) plain | units shortcash clock eight exempt0 dle f18 mode dated"},
        {24, "G #s(1) plain | clock dle"},
        {-1, "G #s(1) plain | clock dle"},
    };
    // Streaming the model number names the failing row in the message, since all rows share one
    // test and EXPECT_EQ keeps checking after a mismatch.
    for (const auto& r : rows) EXPECT_EQ(Describe(PosnetModelRow(r.model)), r.row) << "model " << r.model;
}

// The newer driver's columns: "<markers> <tax number> <packaging> <voucher> <description length> |
// <the properties that are set>".
std::string DescribeNewer(const PosnetModel& m) {
    // DescribeNewer is the second view of the same rows, printing the newer columns and their own
    // property list with the same appending rule as Describe.
    std::string out;
    // Any marker other than Kept or Hundred prints "99".
    out += m.eRateMarkers == PosnetRateMarkers::Kept      ? "kept"
           : m.eRateMarkers == PosnetRateMarkers::Hundred ? "100"
                                                          : "99";
    // These arrays are indexed by each enum's integer value, so eTaxNumber at 1 prints "z" and at
    // 3 prints "w", and the arrays must follow the enums' order.
    const char* const tax[] = {"-", "z", "later", "w"};
    const char* const packaging[] = {"amount", "numbered", "bynumber"};
    const char* const voucher[] = {"std", "wide", "tk"};
    // Description length and line cut print as "length/cut", for example 25/25 for model 16,
    // 35/160 for model 18 and 0/160 for the models with no length set.
    out += std::string(" ") + tax[static_cast<int>(m.eTaxNumber)] + " " + packaging[static_cast<int>(m.ePackaging)] +
           " " + voucher[static_cast<int>(m.eVoucher)] + " " + std::to_string(m.nDescriptionLength) + "/" +
           std::to_string(m.nDescriptionLineCut) + " |";
    const auto flag = [&](bool set, const char* name) {
        if (set) out += std::string(" ") + name;
    };
    flag(m.bOlderStatusReply, "olderstatus");
    flag(m.bExemptPreset, "exempt");
    flag(m.bInvoiceGroup, "invoices");
    flag(m.bRefusesInvoice, "noinvoice");
    flag(m.bInvoiceClosePlain, "plaininvoice");
    flag(m.bLineDiscounts, "discounts");
    flag(m.bEmptyDescriptionSent, "emptydesc");
    flag(m.bLongNames, "longnames");
    flag(m.bDescriptionLineOwnFields, "ownfields");
    flag(m.bTaxNumberClosingHash, "hash#");
    flag(m.bPaymentList, "payments");
    flag(m.bPlainNamedForm, "plainname");
    flag(m.bBlanksCardWord, "nokarta");
    flag(m.bShortFormsCloseWait, "shortwait");
    flag(m.bRefundsPackagingReturns, "refund");
    flag(m.bSplitsLongAddress, "split");
    flag(m.bPrintoutLineCodes, "codes");
    flag(m.bPrintoutCloseExtra, "closeextra");
    return out;
}

// NewerSetRows checks only models 8 to 11 and 13 to 23, so models 0 to 7 and 12 are not compared
// on these columns.
TEST(PosnetModels, NewerSetRows) {
    const struct {
        int model;
        const char* row;
    } rows[] = {
        {8, "100 - amount std 0/160 | refund"},
        {9, "kept - bynumber std 0/160 | olderstatus exempt plainname"},
        {10, "99 - amount std 0/160 |"},
        {11, "99 - amount std 0/160 |"},
        {13, "100 - numbered std 0/160 | payments"},
        {14, "100 - numbered wide 0/160 | plainname closeextra"},
        {15, "kept - bynumber std 0/160 | olderstatus exempt"},
        {16,
         "100 w bynumber tk 25/25 | exempt invoices plaininvoice discounts ownfields hash# payments nokarta "
         "shortwait codes closeextra"},
        {17, "99 z bynumber std 0/160 | invoices discounts payments"},
        {18, "100 z amount std 35/160 | exempt invoices plaininvoice discounts hash# payments nokarta split"},
        {19, "99 z bynumber std 160/160 | invoices plaininvoice discounts emptydesc longnames payments nokarta"},
        {20, "99 z bynumber std 160/160 | invoices discounts emptydesc longnames payments"},
        {21, "99 z bynumber std 160/160 | invoices discounts payments"},
        {22, "99 z bynumber std 160/160 | invoices discounts emptydesc longnames payments"},
        {23, "100 later amount std 0/160 | exempt invoices noinvoice payments nokarta"},
    };
    // As in EveryRow, the model number is streamed into each failure so one mismatched row can be
    // found among the others.
    for (const auto& r : rows) EXPECT_EQ(DescribeNewer(PosnetModelRow(r.model)), r.row) << "model " << r.model;
}

// The check compares addresses, so Model() must hand back the very row object that PosnetModelRow
// gives for m_nModel, not a copy, even for 30, which lies outside the table.
TEST(PosnetModels, TheProtocolObjectAsksTheRowOfItsModel) {
    CPosnetThermal posnet;
    for (int model : {0, 5, 18, 23, 30}) {
        // m_nModel is set directly, without Open, so the check relies on Model() looking up the
        // row from that field each time it is called.
        posnet.m_nModel = model;
        // Each failure message carries the model number, since all five models are checked in one
        // loop.
        EXPECT_EQ(&posnet.Model(), &PosnetModelRow(model)) << model;
    }
}

}  // namespace
