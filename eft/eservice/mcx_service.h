// CMCX_Service: the payment-terminal service of the eService terminals (type 902). Card sales,
// refunds and sales with cash-back run the common transaction flow on CMcxSystems_EFT; the status
// read names the terminal and whether it is idle; report kind 0 asks the terminal for its report
// and ends it; the terminal check is one status query. The link is TCP, always to port 3000 of the
// configured address, or the serial port at 115200 8N1.
#pragma once

#include "eft/eservice/mcx_systems_eft.h"
#include "eft/frame/eft_service.h"

class CMCX_Service final : public CEftService {
public:
    ~CMCX_Service() override { StopAndJoin(); }

    CEftProtocol& Protocol() override { return m_Protocol; }
    int Open(int port, const FPrnConfig* config) override;

    CMcxSystems_EFT m_Protocol;
};
