/* The record layout as a C compiler sees the public header; compared with C++ and with the fixed
 * offsets by records_layout_test.cpp. */
#include "core/support/records_layout.h"

#include <stddef.h>

#include "fprn_records.h"

#define F(rec, field) {#rec "." #field, offsetof(rec, field), sizeof(((rec *)0)->field)}
#define S(rec) {#rec, 0, sizeof(rec)}

static const LayoutEntry kLayout[] = {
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

const LayoutEntry *CLayout(size_t *count) {
    *count = sizeof kLayout / sizeof kLayout[0];
    return kLayout;
}
