#include "eft/firstdata/fd_service.h"

int CFD_Service::Open(int port, const FPrnConfig* config) {
    // Both links are needed: the socket carries TCP, the serial link the pauses and notices.
    if (!config || !m_pSerial || !m_pSocket) return 0;
    if (!PrepareOpen(*config)) return 0;
    // Notices of the TCP link reach the same host callback.
    m_pSocket->SetProgressFn(m_pSerial->ProgressFn());
    if (config->nConnection == FPRN_CONNECTION_TCP && config->nPort == 0) {
        // No connection by host name: the open fails at once without a code of its own.
        m_Protocol.m_nError = 0;
        return Finish(0);
    }
    return Finish(Connect(port, *config));
}
