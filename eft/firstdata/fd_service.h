// CFD_Service: the payment-terminal service of the First Data terminals (type 903). Card sales,
// refunds and sales with cash-back run the common transaction flow on CFirstData_EFT; the status
// read and the terminal check are one identification exchange; report kind 0 is the terminal's
// report. The link is TCP to the configured address and port, or the serial port at 19200 8N1.
#pragma once

#include "eft/firstdata/first_data_eft.h"
#include "eft/frame/eft_service.h"

class CFD_Service final : public CEftService {
public:
    ~CFD_Service() override { StopAndJoin(); }

    CEftProtocol& Protocol() override { return m_Protocol; }
    int Open(int port, const FPrnConfig* config) override;

    CFirstData_EFT m_Protocol;
};
