// The byte layout of the API records is an external interface: hosts and the remote server pass the
// records as raw bytes. The C and C++ views of the header must agree with each other and with the
// fixed offsets and widths.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/support/records_layout.h"
#include "fprn_records.h"

namespace {

#define F(rec, field) {#rec "." #field, {offsetof(rec, field), sizeof(((rec*)0)->field)}},
#define S(rec) {#rec, {0, sizeof(rec)}},

using Layout = std::map<std::string, std::pair<size_t, size_t>>;

const Layout& CxxLayout() {
    static const Layout layout = {
#include "core/support/records_fields.inc"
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
        {"FPrnConfig", 0, 356 + sizeof(void*)},
        {"FPrnConfig.szDeviceId", 36, 64},
        {"FPrnConfig.szHost", 100, 256},
        {"FPrnConfig.pfnProgress", 356, sizeof(void*)},
        {"FPrnItem", 0, 652},
        {"FPrnItem.szUnit", 120, 16},
        {"FPrnItem.szDescription", 136, 256},
        {"FPrnItem.szReserved", 396, 256},
        {"FPrnBillHeader", 0, 1804},
        {"FPrnBillHeader.szBuyer", 4, 320},
        {"FPrnBillHeader.szLine", 328, 448},
        {"FPrnBillHeader.nHeaderFlags", 1800, 4},
        {"FPrnBillTotals", 0, 2228},
        {"FPrnBillTotals.dAmount", 0, 80},
        {"FPrnBillTotals.szText", 180, 2048},
        {"FPrnBillFooter", 0, 756},
        {"FPrnBillFooter.nLineCode", 28, 24},
        {"FPrnBillFooter.szLine", 52, 704},
        {"FPrnReportRequest", 0, 44},
        {"FPrnPlu", 0, 44},
        {"FPrnPlu.dVatRate", 32, 8},
        {"FPrnNoFiscRequest", 0, 1260},
        {"FPrnNoFiscRequest.dAmount", 220, 8},
        {"FPrnNoFiscRequest.dCashBack", 228, 8},
        {"FPrnNoFiscRequest.szLine", 92, 128},
        {"FPrnPgmData", 0, 452},
        {"FPrnPgmData.szLine", 68, 384},
        {"FPrnStatus", 0, 172},
        {"FPrnStatus.szId", 40, 80},
        {"FPrnStatus.nCounter", 152, 20},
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
