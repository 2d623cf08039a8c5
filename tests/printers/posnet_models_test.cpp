// The Posnet model table, row by row, written out as the rows the printers' documentation gives;
// a model number outside 1-23 reads as the defaults.
#include <gtest/gtest.h>

#include <string>

#include "printers/posnet-thermal/posnet_models.h"
#include "printers/posnet-thermal/posnet_thermal.h"

namespace {

// "<slot-7 letter> <status query>(<its parameters>) <close> | <the properties that are set>".
std::string Describe(const PosnetModel& m) {
    std::string out;
    out += m.cSlotSevenLetter;
    out += std::string(" ") + m.pszStatusQuery + "(" + m.pszStatusParameters + ") ";
    switch (m.eClose) {
        case PosnetClose::Plain: out += "plain"; break;
        case PosnetClose::WithLines: out += "lines"; break;
        case PosnetClose::Discount: out += "discount"; break;
    }
    out += " |";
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
        {8, "G #s(1) plain | clock dle"},
        {9, "Z #s(7) discount | check units clock eight dle slip mode bynumber paykind version dated"},
        {10, "G #s(1) plain | check clock dle"},
        {11, "G #s(1) plain | clock dle"},
        {12, "Z #s(0) lines | clock fixed numbered deposits"},
        {13, "G #s(1) plain | units clock dle"},
        {14, "G #s(1) plain | units normunits clock dle"},
        {15, "Z #s(7) plain | check units anyversion clock eight dle slip"},
        {16, "Z #s(7) plain | check units clock eight dle"},
        {17, "G #s(1) plain | check units clock dle f17"},
        {18, "G #s(7) plain | units waits shortcash clock eight exempt0 dle f18"},
        {19, "G #s(1) plain | check units clock dle f17"},
        {20, "G #s(1) plain | check units clock dle f17 f22"},
        {21, "G #s(1) plain | check units clock dle f17 f22"},
        {22, "G #s(1) plain | check units clock dle f17 f22"},
        {23, "G #s(7) plain | units shortcash clock eight exempt0 dle f18"},
        {24, "G #s(1) plain | clock dle"},
        {-1, "G #s(1) plain | clock dle"},
    };
    for (const auto& r : rows) EXPECT_EQ(Describe(PosnetModelRow(r.model)), r.row) << "model " << r.model;
}

TEST(PosnetModels, TheProtocolObjectAsksTheRowOfItsModel) {
    CPosnetThermal posnet;
    for (int model : {0, 5, 18, 23, 30}) {
        posnet.m_nModel = model;
        EXPECT_EQ(&posnet.Model(), &PosnetModelRow(model)) << model;
    }
}

}  // namespace
