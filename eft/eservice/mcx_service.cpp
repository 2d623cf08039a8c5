#include "eft/eservice/mcx_service.h"

int CMCX_Service::Open(int port, const FPrnConfig*) {
    // Both links are needed: the socket carries TCP, the serial link the pauses and notices.
    if (!m_pSerial || !m_pSocket || !m_pJob) return 0;
    FPrnConfig& config = m_pJob->config;
    if (!PrepareOpen(config)) return 0;
    // Notices of the TCP link reach the same host callback.
    m_pSocket->SetProgressFn(m_pSerial->ProgressFn());
    // The terminal listens on port 3000 only, whatever the host gave.
    config.nTcpPort = CMcxSystems_EFT::kTcpPort;
    if (config.nConnection == FPRN_CONNECTION_TCP && config.nPort == 0) {
        // No connection by host name: the open fails at once without a code of its own.
        m_Protocol.m_nError = 0;
        return Finish(0);
    }
    return Finish(Connect(port, config));
}
