// The terminal on the local network over UDP. Synchronize finds it: a discovery datagram goes to the
// broadcast address at broadcast_port, the terminal that answers (and is not held by another host)
// becomes the peer, and frames then go as datagrams between the host's comm_port and the terminal's.
// Datagrams from any other sender are skipped. Release hands the terminal back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/event.h"
#include "platform/udp.h"
#include "termlib/pos_object.h"

namespace junomat {

class CEthernetEndpoint final : public CPosObject {
public:
    static constexpr int kInterfaceType = 768;
    static constexpr std::size_t kDatagram = 16;  // discovery and release datagrams

    CEthernetEndpoint(std::uint16_t commPort, std::uint16_t broadcastPort, unsigned timeoutMs, bool log,
                      ThreadMessageQueue* queue);
    ~CEthernetEndpoint() override;

    int GetInterfaceType() const override { return kInterfaceType; }
    void Synchronize(std::uint32_t terminalId) override;
    void Release(std::uint32_t terminalId) override;

    bool Synchronized() const;
    // The terminal's address (first octet most significant); 0 until synchronised.
    std::uint32_t TerminalAddress() const;

protected:
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override;
    void Write(const std::uint8_t* data, std::size_t size) override;

private:
    // Stops the exchange and waits until the reader no longer uses its socket.
    void Unsynchronize();
    // One datagram from the socket within the time-out, skipping those the filter refuses; the
    // length, or -error (-kWsaETimedOut when none came).
    long ReceiveWithin(dl::platform::UdpSocket& socket, std::uint8_t* buffer, std::size_t max,
                       std::uint32_t& address, std::uint16_t& port, bool skipDiscoveryRequests);

    const std::uint16_t m_commPort;
    const std::uint16_t m_broadcastPort;

    mutable std::mutex m_mutex;
    std::condition_variable m_idleChanged;
    bool m_synchronized = false;
    bool m_readerIdle = true;
    dl::platform::UdpSocket m_exchange;
    std::uint32_t m_terminal = 0;
    dl::platform::WakeEvent m_synchronizedEvent;  // set while synchronised
    dl::platform::WakeEvent m_unsynchronize;      // tells the reader to leave the socket
};

}  // namespace junomat
