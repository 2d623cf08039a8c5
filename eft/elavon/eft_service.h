// CEFT_Service: the payment-terminal service of the Elavon PIN-entry devices (type 900), the
// default device object of libtendra. Card sales, refunds and sales with cash-back run the common
// transaction flow on CElavon_EFT; the status read names the terminal and gives the PED's state;
// report kind 0 is the settlement (a failed one leaves the PED operation's code as the job's error);
// the terminal check asks the PED's state.
//
// The connection: kind 11 with an IPv4 address goes to that address; kind 11 without one fails at
// once; any other kind goes to 1.1.1.2 when the port number is not 0, else fails at once. The TCP
// port of the configuration is not used: the PED listens on ports of its own.
#pragma once

#include "eft/elavon/elavon_eft.h"
#include "eft/frame/eft_service.h"

class CEFT_Service final : public CEftService {
public:
    ~CEFT_Service() override { StopAndJoin(); }

    CEftProtocol& Protocol() override { return m_Protocol; }

    CElavon_EFT m_Protocol;
};
