// CPAY_Service: the payment-terminal service of the PayTel (type 904) and ITCARD (type 905)
// terminals. Card sales, ITCARD refunds and sales with cash-back run the common transaction flow on
// CPayTel_EFT; the status read names the terminal by its identifier and offers to pair a PayTel
// terminal that refuses coded queries; report kind 0 is the settlement; the terminal check is one
// status query. The link is TCP, always to port 5002 (PayTel) or 5555 (ITCARD) of the configured
// address, or the serial port at 19200 (PayTel) or 115200 (ITCARD) 8N1.
#pragma once

#include "eft/frame/eft_service.h"
#include "eft/paytel/paytel_eft.h"

class CPAY_Service final : public CEftService {
public:
    ~CPAY_Service() override { StopAndJoin(); }

    CEftProtocol& Protocol() override { return m_Protocol; }
    int Open(int port, const FPrnConfig* config) override;
    int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) override;
    int Report(int port, const FPrnReportRequest* request) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;

    CPayTel_EFT m_Protocol;

private:
    // A failed step of the terminal's: its code, 999999 when it recorded none.
    int Refused();
    // The pairing question; true on Yes.
    static bool AskToPair();
};
