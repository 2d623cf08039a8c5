// CJNM_Service: the payment-terminal service of the multi-application terminal (type 901), reached
// through libjunomat (CJunomat_EFT). Card sales, refunds and sales with cash-back run the common
// transaction flow; the status read is the library's version and connection test; report kind 0 asks
// the terminal for its end-of-day report and then gives it ten seconds; the terminal check and the
// no-operation answer 1 without the library.
//
// The connection: kind 11 with an address goes over UDP (the library finds the terminal by broadcast:
// the address itself is not passed on); kind 11 without one fails at once; any other kind is the
// serial port COMn of the job's port number n, and port 0 fails at once.
#pragma once

#include "eft/frame/eft_service.h"
#include "eft/junomat-client/junomat_eft.h"

class CJNM_Service final : public CEftService {
public:
    ~CJNM_Service() override { StopAndJoin(); }

    CEftProtocol& Protocol() override { return m_Protocol; }
    int Open(int port, const FPrnConfig* config) override;

    // The library's connection text for the job: empty when the configuration names none it can use.
    static std::string ConnectionText(int port, const FPrnConfig& config);

    CJunomat_EFT m_Protocol;
};
