// CElavon_EFT: the protocol object of the Elavon PIN-entry devices (PED). It does not frame the
// device's messages itself: every exchange is one blocking call of the PED operations libbrisko's
// Elavon exports run (CElavonClient), which connects to the PED on its own ports for each request.
// The address is kept by this object from the job's open, always without TLS, and travels with
// every call together with the job's break event.
//
// A transaction is synchronous: the start step returns once the PED has answered the request, so
// the common flow derives the outcome from the start (DerivesState) instead of asking for it, then
// asks the PED's state and last transaction once more to see it completed.
//
// Requests carry an identifier "01" ... "99", "00", ... from a counter that follows the PED: a
// completed transaction sets it to the identifier the PED reports as its last, and a failed
// settlement or last-transaction query sets it to 99, so that the next request is "00".
#pragma once

#include <cstdint>
#include <string>

#include "eft/elavon/elavon_client.h"
#include "eft/frame/eft_protocol.h"

class CElavon_EFT final : public CEftProtocol {
public:
    // The address used when the configuration names no TCP connection, only a port number.
    static constexpr std::uint32_t kFixedAddress = 0x01010102;  // 1.1.1.2
    static constexpr int kTries = 3;                            // calls of a transaction and of a state query
    static constexpr double kRetryPause = 0.1;                  // seconds after each failed call
    static constexpr int kLastRequestId = 99;
    // The PED's states (ElavonPedState) that the start of a transaction tells apart: idle, busy
    // with something (2-19), out of paper; any other is undetermined.
    static constexpr int kPedIdle = 1;
    static constexpr int kPedLastBusy = 19;
    static constexpr int kPedOutOfPaper = 20;
    static constexpr const char* kModel = "Elavon iCT220 EFT Terminal";

    // ---- the operations ----
    // Keeps the address for every later call of this job, TLS off: 1; 0 with code 3 when it is no
    // address a PED can have; address 0: 0 with no code.
    int Connect(std::uint32_t address);
    int Close();
    // One transaction of the amount (negative: a refund) and cash-back, tried up to three times
    // with one request identifier: 1 with the PED's transaction status and the result texts; else
    // 0 with the last call's code in m_nError.
    int DoTransaction(double amount, double cashBack, int& status);
    // The PED's state byte, asked up to three times: 1, or 0 with the last call's code.
    int GetPedState(int& state);
    // Follows the PED's last request identifier: 1; 0 with the code, the counter then 99.
    int GetLastTransactionData();
    // The settlement with the next request identifier: 1; 0 with the code, the counter then 99.
    int Settlement();
    // The request identifier the next request takes, and the counter moved on to it.
    int NextRequestId();

    // ---- texts ----
    // ElavonResultCode texts, the links' texts for their (negative) codes; every other code
    // "Nieokreślony błąd".
    std::string ErrorText(int code) override;
    // ElavonTransactionStatus texts; every other status "Status transakcji nieokreślony".
    static std::string StatusText(int status);
    // The number a status text reads as: one or two decimal digits; anything else reads as -1, a
    // status no table knows (never as 0, authorised).
    static int StatusNumber(const std::string& text);

    // ---- the steps of the transaction flow ----
    bool HasReadinessCheck() const override { return false; }
    bool DerivesState() const override { return true; }
    int StartTransaction(EftTransactionState& record) override;
    // The PED's state, then its last transaction: 1 when both answered.
    int CheckProgress(EftTransactionState& record) override;
    int YieldPrinter() override { return 1; }

    // ---- the service's operations ----
    int OpenTcp(std::uint32_t address, int tcpPort) override;
    // Any other connection kind: the fixed address when the port number is not 0.
    int OpenSerial(int port, int secondValue) override;
    int CloseConnection() override { return Close(); }
    int QueryIdentity(std::string& model, int& number) override;
    int RunReport() override { return Settlement(); }
    int TerminalCheck(const std::string& text40, const std::string& text16) override;

    int m_nCounter = 0;  // 0-99; the last request identifier given out
    std::uint32_t m_nAddress = 0;  // the PED's address for this job's calls; 0: none

private:
    // A client of this job's PED, woken by the job's break.
    CElavonClient Client() const;
    // The code of a failed call: -7 when the user broke the job off meanwhile.
    int CallCode(int code) const;
};
