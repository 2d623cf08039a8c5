#include "eft/junomat-client/jnm_service.h"

#include <cstdio>

std::string CJNM_Service::ConnectionText(int port, const FPrnConfig& config) {
    if (config.nConnection == FPRN_CONNECTION_TCP) {
        if (config.nPort == 0) return {};
        return "interface=ETH comm_port=5010 broadcast_port=5000";
    }
    if (port <= 0) return {};
    char text[96];
    // Two blanks before "baud", as the library's own hosts write it.
    std::snprintf(text, sizeof text, "interface=RS port=COM%d  baud=9600 parity=N data=8 stop=1", port);
    return text;
}

int CJNM_Service::Open(int port, const FPrnConfig* config) {
    if (!config || !PrepareOpen(*config)) return 0;
    // The reference the host reads back after a transaction is the configured terminal id.
    m_Protocol.m_strReference = m_Protocol.m_strTerminalId;
    const std::string connection = ConnectionText(port, *config);
    if (connection.empty()) {
        // No connection the library could open: the job fails without a code of its own.
        m_Protocol.m_nError = 0;
        return Finish(0);
    }
    return Finish(m_Protocol.Initialize(connection));
}
