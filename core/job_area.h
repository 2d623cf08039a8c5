// The job area: the request of the current job, copied from the host's call. Written only by the
// caller's thread while no job runs, read by the worker while one runs.
#pragma once

#include <array>

#include "fprn_records.h"

// Lines that FPrnPrintBill copies at most.
inline constexpr int kMaxBillLines = 250;

// A payment terminal's kept connection: taken from the first terminal configuration and held
// until the terminal session ends, so that the end of a receipt can reach the same terminal.
struct FPrnSessionLatch {
    bool bSet;
    FPrnConfig kept;  // only nDeviceType, nPort, nBaud, nConnection, nTcpPort and szHost are filled
};

struct CJobArea {
    int nJob;
    FPrnConfig config;
    FPrnProgressFn pfnProgress;  // the job's progress callback, installed in the serial link
    const FPrnItem* pLines;
    int nLineCount;
    std::array<FPrnItem, kMaxBillLines> billLines;  // the copy of FPrnPrintBill
    FPrnBillHeader header;
    const FPrnBillTotals* pTotals;
    FPrnBillTotals billTotals;  // the copy of FPrnPrintBill
    FPrnBillFooter footer;
    FPrnPlu* pPlu;
    int nPluCount;
    FPrnReportRequest report;
    FPrnNoFiscRequest noFisc;
    FPrnPgmData pgm;
    FPrnStatusFn pfnStatus;
    FPrnVatFn pfnVat;
    FPrnStatus status;
    FPrnVatRates rates;
    FPrnVatRates ratesForHost;
    FPrnSessionLatch latch;
};

// Copies a host text field of width n: at most n-1 characters, never reading past the field,
// always NUL-terminated.
template <std::size_t N>
void CopyHostText(char (&dst)[N], const char (&src)[N]) {
    std::size_t n = 0;
    while (n + 1 < N && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}
