/*
 * Report settles only on a daily-report request; a failed settlement keeps the protocol's error.
 */
#include "eft/elavon/eft_service.h"

int CEFT_Service::Report(int, const FPrnReportRequest* request) {
    if (!request || request->nKind != FPRN_REPORT_DAILY) return 0;
    if (m_Protocol.Settlement() == 1) return 1;
    TakeError(m_Protocol.m_nError);
    return 0;
}
