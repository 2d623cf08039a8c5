// CPedLink: one exchange with the PED, one connection per exchange. It connects to the terminal
// address on the operation's port (at most 10 s), sets up TLS when asked (the PED's certificate is
// verified against one root certificate), sends the whole request, and receives the answer until the
// body length its header announces has arrived. Every path out of an exchange leaves no socket, no
// TLS object and no context behind. Waits block in poll on the socket (and on a break event when one
// is given) through the device layer's clock; no write raises SIGPIPE on a peer that has gone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint16_t kPedTransactionPort = 5188;
inline constexpr std::uint16_t kPedStatePort = 5189;
inline constexpr std::uint16_t kPedSettlementPort = 5191;

inline constexpr unsigned kPedConnectTimeoutMs = 10000;  // also bounds the TLS handshake and the send
inline constexpr unsigned kPedFollowUpTimeoutMs = 2000;  // between the pieces of one answer
// The whole answer, from its first byte, and never past the operation's own time-out: a PED that
// trickles cannot hold the caller for ever. As long as 80 pieces of the largest answer each arriving
// just within the follow-up time-out.
inline constexpr unsigned kPedCompletionTimeoutMs = 80 * (kPedFollowUpTimeoutMs + 50);

// The root certificate the PED's certificate must chain to: the file named by ELAVON_ROOT_CERT, else
// "TerminalRoot.pem" in the working folder.
std::string PedRootCertificatePath();

class CPedLink {
public:
    // wakeFd: a descriptor that becomes readable when the caller breaks the exchange (-1: none).
    explicit CPedLink(int wakeFd = -1) : m_wakeFd(wakeFd) {}

    // Runs one exchange. buffer holds the request in its first requestLength bytes and has room for
    // the whole answer (its size bounds the answer); on 0 the answer stands at its start and
    // received says how many bytes arrived (fewer than the header announces when the PED stopped
    // short, or not within answerTimeoutMs). Results: 0, 1 no connection (also: no address, TLS
    // set-up, or a break while connecting), 2 sending failed, 5 no answer within answerTimeoutMs, 6
    // receiving failed or broken, 10 closed before the first byte.
    int PedExchange(const std::array<std::uint8_t, 4>* address, std::uint16_t port, bool tls, unsigned answerTimeoutMs,
                    std::vector<std::uint8_t>& buffer, std::size_t requestLength, std::size_t& received) const;

private:
    int m_wakeFd;
};
