/*
 * Talks to the terminal over UDP. Synchronize broadcasts a discovery datagram on the broadcast
 * port, waits for the terminal's matching reply, then binds the exchange socket on the
 * communication port that Read and Write use. The exchange socket, terminal address, synchronised
 * flag and reader-idle flag are shared with the reader started in the constructor and kept under
 * m_mutex. Unsynchronize signals m_unsynchronize and waits on m_idleChanged until Read reports
 * idle, and only then closes the socket. Release sends a synchronised terminal a '.' datagram and
 * waits for a '.' reply.
 */
#include "termlib/ethernet_endpoint.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"

namespace junomat {

using dl::platform::UdpSocket;

namespace {

// Appends the platform error number in decimal to the text; every socket failure built here
// carries kResultSystemError.
CException SocketError(std::u16string text, int error) {
    return CException(std::move(text) + Dec(error), kResultSystemError);
}

}  // namespace

CEthernetEndpoint::CEthernetEndpoint(std::uint16_t commPort, std::uint16_t broadcastPort, unsigned timeoutMs,
                                     bool log, ThreadMessageQueue* queue)
    : CPosObject(timeoutMs, log, queue), m_commPort(commPort), m_broadcastPort(broadcastPort) {
    StartReader();
}

CEthernetEndpoint::~CEthernetEndpoint() {
    StopReader();
    std::lock_guard lock(m_mutex);
    m_exchange.Close();
}

bool CEthernetEndpoint::Synchronized() const {
    std::lock_guard lock(m_mutex);
    return m_synchronized;
}

std::uint32_t CEthernetEndpoint::TerminalAddress() const {
    std::lock_guard lock(m_mutex);
    return m_terminal;
}

// Clearing the flag and the event makes Read go idle, and the wait ends once Read has set
// m_readerIdle or the endpoint is stopping. Only then are the socket closed and the signal
// cleared, so the socket is not closed while Read polls it.
void CEthernetEndpoint::Unsynchronize() {
    std::unique_lock lock(m_mutex);
    m_synchronized = false;
    m_synchronizedEvent.Clear();
    m_unsynchronize.Signal();
    m_idleChanged.wait(lock, [this] { return m_readerIdle || Stopping(); });
    m_exchange.Close();
    m_unsynchronize.Clear();
}

// Loops on ReceiveFrom and waits for readability whenever it would block. The deadline is fixed at
// TimeoutMs from the call, and skipped datagrams do not extend it. Returns the byte count or a
// negative platform error, -kWsaETimedOut once the time is spent.
long CEthernetEndpoint::ReceiveWithin(UdpSocket& socket, std::uint8_t* buffer, std::size_t max,
                                      std::uint32_t& address, std::uint16_t& port, bool skipDiscoveryRequests) {
    dl::platform::Clock& clock = dl::platform::CurrentClock();
    const std::uint64_t deadline = clock.NowMs() + TimeoutMs();
    for (;;) {
        const long n = socket.ReceiveFrom(buffer, max, address, port);
        // The host's own broadcast comes back to it (Linux delivers it to the sending host too).
        if (n > 0 && skipDiscoveryRequests && buffer[0] == '?') continue;
        if (n != -dl::platform::kWsaEWouldBlock) return n;
        // The remaining time is clamped to 0 once the deadline has passed, so the last wait does
        // not block.
        if (!WaitReadable(socket.Fd(), deadline > clock.NowMs() ? deadline - clock.NowMs() : 0))
            return -dl::platform::kWsaETimedOut;
    }
}

void CEthernetEndpoint::Synchronize(std::uint32_t terminalId) {
    // The id is written with "%08u", so it may have at most eight decimal digits.
    if (terminalId > 99999999)
        throw CException(u"Nieprawidłowy numer terminala: " + Dec(terminalId), kResultInvalidArgument);
    // Any earlier session is ended and its socket closed before discovery starts.
    Unsynchronize();

    const dl::platform::HostAddress host = dl::platform::TerminalHostAddress();
    switch (host.failure) {
        case dl::platform::HostAddress::kNone: break;
        case dl::platform::HostAddress::kHostName: throw SocketError(u"Błąd gethostname, errcode: ", host.error);
        case dl::platform::HostAddress::kResolve: throw SocketError(u"Błąd getaddrinfo, errcode: ", host.error);
        case dl::platform::HostAddress::kNoInterface:
            throw CException(u"Nieprawidłowy lub brak pierwszego interfejsu sieciowego", kResultSystemError);
    }
    // With the host's address given (tests), discovery binds it as the exchange socket does; else
    // any address.
    const bool hostGiven = std::getenv("JUNOMAT_HOST_ADDR") != nullptr;

    UdpSocket discovery;
    if (const int e = discovery.Open()) throw SocketError(u"Błąd tworzenia gniazdka wysyłającego UDP, errcode: ", e);
    if (const int e = discovery.Bind(hostGiven ? host.address : 0, m_broadcastPort))
        throw SocketError(u"Błąd przydziału portu " + Dec(m_broadcastPort) + u", errcode: ", e);
    if (const int e = discovery.EnableBroadcast()) throw SocketError(u"Błąd setsockopt - SO_BROADCAST, errcode: ", e);

    // Layout: '?', the host's IPv4 address big-endian in bytes 1-4, the communication port in
    // bytes 5-6, 0x80 in byte 7, and the eight-digit id (1234 becomes "00001234") in bytes 8-15;
    // the rest of kDatagram stays zero.
    std::uint8_t request[kDatagram] = {'?'};
    request[1] = static_cast<std::uint8_t>(host.address >> 24);
    request[2] = static_cast<std::uint8_t>(host.address >> 16);
    request[3] = static_cast<std::uint8_t>(host.address >> 8);
    request[4] = static_cast<std::uint8_t>(host.address);
    request[5] = static_cast<std::uint8_t>(m_commPort >> 8);
    request[6] = static_cast<std::uint8_t>(m_commPort);
    request[7] = 0x80;
    char id[16];
    std::snprintf(id, sizeof id, "%08u", static_cast<unsigned>(terminalId));
    std::memcpy(request + 8, id, 8);
    if (const long n = discovery.SendTo(dl::platform::TerminalBroadcastAddress(), m_broadcastPort, request,
                                        sizeof request);
        n < 0)
        throw SocketError(u"Błąd podczas wysyłania komunikatu rozgłoszeniowego, errcode: ", static_cast<int>(-n));

    std::vector<std::uint8_t> answer(kReceiveBuffer);
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    const long n = ReceiveWithin(discovery, answer.data(), answer.size(), from, fromPort, true);
    if (n == -dl::platform::kWsaETimedOut)
        throw CException(u"Terminal nie odpowiedział na czas pakietem zwrotnym synchronizacji", kResultTimeout);
    // The reply must be exactly kDatagram bytes; any other length is reported as kWsaEMsgSize.
    if (n < 0 || static_cast<std::size_t>(n) != kDatagram)
        throw SocketError(u"Błąd podczas odbioru pakietu zwrotnego syncronizacji, errcode: ",
                          n < 0 ? static_cast<int>(-n) : dl::platform::kWsaEMsgSize);
    if (answer[0] == 'x') throw CException(u"Terminal jest wywłaszczony przez innego hosta", kResultHeldByOtherHost);
    // A valid reply starts with ':', echoes the same eight digits at offset 8 and has bit 0 of
    // byte 7 set.
    if (answer[0] != ':' || std::memcmp(answer.data() + 8, id, 8) != 0 || !(answer[7] & 1))
        throw CException(u"Odebrano nieprawidłowy pakiet zwrotny synchronizacji", kResultInvalidData);

    // The exchange socket is bound before the lock is taken, so a bind failure leaves the endpoint
    // unsynchronised and without a socket.
    UdpSocket exchange;
    if (const int e = exchange.Open()) throw SocketError(u"Błąd tworzenia gniazdka nasłuchowego UDP, errcode: ", e);
    if (const int e = exchange.Bind(host.address, m_commPort))
        throw SocketError(u"Błąd przydziału portu " + Dec(m_commPort) + u", errcode: ", e);
    discovery.Close();

    std::lock_guard lock(m_mutex);
    m_exchange = std::move(exchange);
    // Read and Write then use the reply's source address; the reply's port is not kept, and both
    // use m_commPort.
    m_terminal = from;
    m_synchronized = true;
    m_synchronizedEvent.Signal();
    NoteExchange();
}

// Does nothing if not synchronised; otherwise it copies the terminal's address before
// Unsynchronize ends the session.
void CEthernetEndpoint::Release(std::uint32_t terminalId) {
    std::uint32_t terminal = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_synchronized) return;
        terminal = m_terminal;
    }
    Unsynchronize();
    UdpSocket socket;
    if (const int e = socket.Open()) throw SocketError(u"Błąd tworzenia gniazdka wysyłającego UDP, errcode: ", e);
    if (std::getenv("JUNOMAT_HOST_ADDR")) {
        const dl::platform::HostAddress host = dl::platform::TerminalHostAddress();
        if (const int e = socket.Bind(host.address, 0))
            throw SocketError(u"Błąd przydziału portu 0, errcode: ", e);
    }
    std::uint8_t request[kDatagram] = {'.'};
    char id[16];
    // Reducing the id modulo 100000000 keeps it to eight digits, whereas Synchronize refuses
    // larger ids.
    std::snprintf(id, sizeof id, "%08u", static_cast<unsigned>(terminalId % 100000000));
    std::memcpy(request + 8, id, 8);
    // Sent from a fresh socket to the terminal's address on the broadcast port; the socket is
    // bound explicitly only when the host address is given.
    if (const long n = socket.SendTo(terminal, m_broadcastPort, request, sizeof request); n < 0)
        throw SocketError(u"Błąd podczas wysyłania komunikatu zwalniającego terminal, errcode: ", static_cast<int>(-n));
    std::vector<std::uint8_t> answer(kReceiveBuffer);
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    const long n = ReceiveWithin(socket, answer.data(), answer.size(), from, fromPort, false);
    if (n == -dl::platform::kWsaETimedOut)
        throw CException(u"Terminal nie odpowiedział na czas pakietem zwrotnym zwalniania terminala przez hosta",
                         kResultTimeout);
    if (n < 0)
        throw SocketError(u"Błąd podczas odbioru pakietu zwrotnego zwalniania terminala przez hosta, errcode: ",
                          static_cast<int>(-n));
    // Only the first byte of the reply is checked.
    if (n < 1 || answer[0] != '.')
        throw CException(u"Odebrano nieprawidłowy pakiet zwrotny zwalniania terminala przez hosta",
                         kResultInvalidData);
}

// Blocks until a datagram arrives from the terminal's address and communication port, and returns
// 0 once stopping. Each pass publishes m_readerIdle: idle while unsynchronised, busy while it
// holds the socket's descriptor.
std::size_t CEthernetEndpoint::Read(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        int fd = -1;
        {
            std::lock_guard lock(m_mutex);
            if (!m_synchronized) {
                m_readerIdle = true;
                m_idleChanged.notify_all();
            } else {
                m_readerIdle = false;
                fd = m_exchange.Fd();
            }
        }
        if (Stopping()) return 0;
        if (fd < 0) {
            // Idle until synchronised (no time-out: the reader waits for the terminal or the stop).
            pollfd fds[2] = {{m_synchronizedEvent.Fd(), POLLIN, 0}, {StopFd(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            continue;
        }
        pollfd fds[3] = {{fd, POLLIN, 0}, {StopFd(), POLLIN, 0}, {m_unsynchronize.Fd(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            throw CException(u"Ethernet Read: Błąd ReadFrom: " + Dec(dl::platform::WinsockErrorOf(errno)) + u"\n",
                             kResultSystemError);
        if (Stopping()) return 0;
        // An unsynchronize signal takes priority over pending data: the reader reports idle and
        // loops without reading, so that Unsynchronize can close the socket.
        if (fds[2].revents & POLLIN) {
            std::lock_guard lock(m_mutex);
            m_readerIdle = true;
            m_idleChanged.notify_all();
            continue;
        }
        // POLLERR is also read, so ReceiveFrom collects the socket's pending error.
        if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
        std::uint32_t from = 0;
        std::uint16_t port = 0;
        long n = 0;
        std::uint32_t terminal = 0;
        {
            std::lock_guard lock(m_mutex);
            // Checked again under the lock, because the session may have ended while poll was
            // waiting.
            if (!m_synchronized) continue;
            n = m_exchange.ReceiveFrom(buffer, capacity, from, port);
            terminal = m_terminal;
        }
        if (n == -dl::platform::kWsaEWouldBlock) continue;
        if (n < 0) {
            // An error reported for an earlier datagram (an unreachable port) is no failure of this read.
            if (-n == dl::platform::kWsaEConnRefused) continue;
            throw CException(u"Ethernet Read: Błąd ReadFrom: " + Dec(-n) + u"\n", kResultSystemError);
        }
        if (from != terminal || port != m_commPort) continue;  // not the terminal
        if (static_cast<std::size_t>(n) > capacity) n = static_cast<long>(capacity);
        // A zero-length datagram is skipped, so 0 is returned only on stop.
        if (n > 0) return static_cast<std::size_t>(n);
    }
}

// Drops data silently while unsynchronised; otherwise it sends to the terminal's address on
// m_commPort, the same port Read accepts datagrams from.
void CEthernetEndpoint::Write(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (!m_synchronized) return;
    const long n = m_exchange.SendTo(m_terminal, m_commPort, data, size);
    if (n < 0) throw CException(u"Ethernet Write: Błąd SendTo(). error: " + Dec(-n), kResultInternalError);
}

}  // namespace junomat
