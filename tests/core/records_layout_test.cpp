// The byte layout of the API records is an external interface: hosts and the remote server pass the
// records as raw bytes. The C and C++ views of the header must agree with each other and with the
// fixed offsets and widths.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/support/records_layout.h"
#include "fprn_records.h"

namespace {

#define F(rec, field) {#rec "." #field, {offsetof(rec, field), sizeof(((rec*)0)->field)}}
#define S(rec) {#rec, {0, sizeof(rec)}}

using Layout = std::map<std::string, std::pair<size_t, size_t>>;

const Layout& CxxLayout() {
    static const Layout layout = {
        S(FPrnConfig), F(FPrnConfig, nDeviceType), F(FPrnConfig, nPort), F(FPrnConfig, nBaud),
        F(FPrnConfig, nReserved1), F(FPrnConfig, nReserved2), F(FPrnConfig, nConnection), F(FPrnConfig, nTcpPort),
        F(FPrnConfig, nReserved3), F(FPrnConfig, nOptions), F(FPrnConfig, szDeviceId), F(FPrnConfig, szHost),
        F(FPrnConfig, pfnProgress),
        S(FPrnItem), F(FPrnItem, szName), F(FPrnItem, dVatRate), F(FPrnItem, dPrice), F(FPrnItem, dDiscPrice),
        F(FPrnItem, dQuantity), F(FPrnItem, dValue), F(FPrnItem, dDiscValue), F(FPrnItem, dPackaging),
        F(FPrnItem, dDiscount), F(FPrnItem, nKind), F(FPrnItem, nQtyFormat), F(FPrnItem, szUnit),
        F(FPrnItem, szDescription), F(FPrnItem, nReserved), F(FPrnItem, szReserved),
        S(FPrnBillHeader), F(FPrnBillHeader, nHeaderKind), F(FPrnBillHeader, szBuyer), F(FPrnBillHeader, nLineCount),
        F(FPrnBillHeader, szLine), F(FPrnBillHeader, szText), F(FPrnBillHeader, nHeaderFlags),
        S(FPrnBillTotals), F(FPrnBillTotals, dAmount), F(FPrnBillTotals, nPaymentKind),
        F(FPrnBillTotals, szPaymentName), F(FPrnBillTotals, szCode), F(FPrnBillTotals, szText),
        S(FPrnBillFooter), F(FPrnBillFooter, nEnd1), F(FPrnBillFooter, nEnd2), F(FPrnBillFooter, nOpenDrawer),
        F(FPrnBillFooter, nDrawerDelayMs), F(FPrnBillFooter, nEnd3), F(FPrnBillFooter, nEnd4),
        F(FPrnBillFooter, nExtraLines), F(FPrnBillFooter, nLineCode), F(FPrnBillFooter, szLine),
        S(FPrnReportRequest), F(FPrnReportRequest, nKind), F(FPrnReportRequest, nFrom), F(FPrnReportRequest, nTo),
        F(FPrnReportRequest, szFrom), F(FPrnReportRequest, szTo),
        S(FPrnPlu), F(FPrnPlu, szName), F(FPrnPlu, dVatRate), F(FPrnPlu, nSlot),
        S(FPrnNoFiscRequest), F(FPrnNoFiscRequest, nKind), F(FPrnNoFiscRequest, szText1),
        F(FPrnNoFiscRequest, szText2), F(FPrnNoFiscRequest, szText3), F(FPrnNoFiscRequest, szLine),
        F(FPrnNoFiscRequest, dAmount), F(FPrnNoFiscRequest, dCashBack), F(FPrnNoFiscRequest, szText),
        S(FPrnPgmData), F(FPrnPgmData, szText1), F(FPrnPgmData, szText2), F(FPrnPgmData, nValue1),
        F(FPrnPgmData, nValue2), F(FPrnPgmData, nValue3), F(FPrnPgmData, szShort), F(FPrnPgmData, nValue4),
        F(FPrnPgmData, nValue5), F(FPrnPgmData, nValue6), F(FPrnPgmData, nValue7), F(FPrnPgmData, szLine),
        S(FPrnStatus), F(FPrnStatus, nStatus1), F(FPrnStatus, nStatus2), F(FPrnStatus, szModel), F(FPrnStatus, szId),
        F(FPrnStatus, nValue), F(FPrnStatus, szText), F(FPrnStatus, nCounter),
        S(FPrnVatRates), F(FPrnVatRates, dRate),
    };
    return layout;
}

TEST(RecordsLayout, CAndCxxAgreeOnEveryField) {
    size_t count = 0;
    const LayoutEntry* c = CLayout(&count);
    ASSERT_EQ(count, CxxLayout().size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(c[i].name);
        const auto it = CxxLayout().find(c[i].name);
        ASSERT_NE(it, CxxLayout().end());
        EXPECT_EQ(c[i].offset, it->second.first);
        EXPECT_EQ(c[i].size, it->second.second);
    }
}

TEST(RecordsLayout, FixedOffsetsAndWidths) {
    // Offset and width of the fields hosts depend on most; the header's static_asserts hold the rest.
    struct Expect {
        const char* name;
        size_t offset;
        size_t size;
    };
    const Expect table[] = {
        {"FPrnConfig", 0, 356 + sizeof(void*)},  {"FPrnConfig.szDeviceId", 36, 64},
        {"FPrnConfig.szHost", 100, 256},          {"FPrnConfig.pfnProgress", 356, sizeof(void*)},
        {"FPrnItem", 0, 652},                     {"FPrnItem.szUnit", 120, 16},
        {"FPrnItem.szDescription", 136, 256},     {"FPrnItem.szReserved", 396, 256},
        {"FPrnBillHeader", 0, 1804},              {"FPrnBillHeader.szBuyer", 4, 320},
        {"FPrnBillHeader.szLine", 328, 448},      {"FPrnBillHeader.nHeaderFlags", 1800, 4},
        {"FPrnBillTotals", 0, 2228},              {"FPrnBillTotals.dAmount", 0, 80},
        {"FPrnBillTotals.szText", 180, 2048},     {"FPrnBillFooter", 0, 756},
        {"FPrnBillFooter.nLineCode", 28, 24},     {"FPrnBillFooter.szLine", 52, 704},
        {"FPrnReportRequest", 0, 44},             {"FPrnPlu", 0, 44},
        {"FPrnPlu.dVatRate", 32, 8},              {"FPrnNoFiscRequest", 0, 1260},
        {"FPrnNoFiscRequest.dAmount", 220, 8},    {"FPrnNoFiscRequest.dCashBack", 228, 8},
        {"FPrnNoFiscRequest.szLine", 92, 128},    {"FPrnPgmData", 0, 452},
        {"FPrnPgmData.szLine", 68, 384},          {"FPrnStatus", 0, 172},
        {"FPrnStatus.szId", 40, 80},              {"FPrnStatus.nCounter", 152, 20},
        {"FPrnVatRates", 0, 64},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        const auto it = CxxLayout().find(e.name);
        ASSERT_NE(it, CxxLayout().end());
        EXPECT_EQ(it->second.first, e.offset);
        EXPECT_EQ(it->second.second, e.size);
    }
}

}  // namespace
