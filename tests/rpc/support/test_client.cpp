/*
 * Opens a blocking TCP connection to a loopback port and speaks DCE/RPC over it, using the PDU
 * builders and readers from wire.h. Call and BindTestInterface send a whole request with Send,
 * then pull replies one PDU at a time through ReadPdu. ReadPdu reads the 16-byte header first to
 * learn the fragment length, then reads the rest. Every read waits with poll, so each wait for
 * data gives up after limitMs instead of blocking forever. A failed constructor leaves m_fd at -1,
 * which Send, ReadPdu and WaitClosed check before doing anything.
 */
#include "support/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/test_interface.h"

namespace rpctest {

// A failed socket or connect leaves m_fd at -1, so Connected reports false.
TestClient::TestClient(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return;
    }
    // TCP_NODELAY sends each small PDU at once instead of holding it back to merge with later
    // writes; a failure to set it is ignored.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TestClient::~TestClient() { Close(); }

void TestClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void TestClient::Reset() {
    if (m_fd < 0) return;
    // A linger of zero seconds makes the close that follows abort the connection with a reset
    // instead of an orderly shutdown.
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

bool TestClient::Send(const Bytes& bytes) {
    std::size_t at = 0;
    while (m_fd >= 0 && at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return
        // instead of a SIGPIPE; a partial send advances at and the loop continues.
        const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    // An empty buffer on a closed client still reports false.
    return m_fd >= 0;
}

bool TestClient::ReadExactly(std::uint8_t* to, std::size_t count, int limitMs) {
    std::size_t got = 0;
    while (got < count) {
        pollfd p{m_fd, POLLIN, 0};
        // The limit restarts for each chunk, so a peer that trickles bytes can stretch the total
        // wait past limitMs; a timeout or poll error returns false.
        if (::poll(&p, 1, limitMs) <= 0) return false;
        const ssize_t n = ::recv(m_fd, to + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // A recv of 0 means the peer closed in the middle of the PDU.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Reply> TestClient::ReadPdu(int limitMs) {
    if (m_fd < 0) return std::nullopt;
    Bytes bytes(16);
    if (!ReadExactly(bytes.data(), 16, limitMs)) return std::nullopt;
    // Bytes 8 and 9 of the header hold the whole PDU length; for example, 40 means 24 more bytes
    // follow the header.
    const std::uint16_t length = Get16(bytes, 8);
    if (length < 16) return std::nullopt;
    bytes.resize(length);
    if (!ReadExactly(bytes.data() + 16, length - 16, limitMs)) return std::nullopt;
    auto pdus = SplitPdus(bytes);
    // SplitPdus parses the header fields into a Reply, and exactly one PDU is expected from this
    // buffer.
    if (pdus.size() != 1) return std::nullopt;
    return pdus.front();
}

bool TestClient::WaitClosed(int limitMs) {
    if (m_fd < 0) return true;
    std::uint8_t sink[4096];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        // Data that arrives before the close is read and dropped; only a poll timeout counts as
        // the connection staying open.
        if (::poll(&p, 1, limitMs) <= 0) return false;
        const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;  // end of stream, or reset
    }
}

std::optional<BindAckView> TestClient::BindTestInterface(std::uint16_t maxRecv, std::uint32_t callId) {
    // Offers context 0 with the test interface and the NDR transfer syntax. The reply is parsed
    // only if it is a type 12 or 15 PDU, so any other answer gives nullopt.
    if (!Send(Bind(callId, {NdrContext(0, kTestInterfaceUuid)}, 5840, maxRecv))) return std::nullopt;
    const auto reply = ReadPdu();
    if (!reply) return std::nullopt;
    return ReadBindAck(*reply);
}

std::optional<TestClient::Result> TestClient::Call(std::uint32_t callId, std::uint16_t opnum, const Bytes& stub,
                                                   std::size_t fragmentStub, std::uint16_t contextId) {
    if (!Send(RequestFragments(callId, contextId, opnum, stub, fragmentStub))) return std::nullopt;

    Result result;
    for (;;) {
        const auto reply = ReadPdu();
        // A reply for another call id ends the call as a failure, as does a timeout or a closed
        // connection.
        if (!reply || reply->callId != callId) return std::nullopt;
        ++result.fragments;
        // A fault PDU ends the call early. It counts as one of the fragments, and its status is
        // read at offset 24.
        if (reply->IsFault()) {
            result.fault = true;
            result.status = reply->FaultStatus();
            result.didNotExecute = reply->DidNotExecute();
            return result;
        }
        if (reply->type != 2) return std::nullopt;
        const Bytes piece = reply->Stub();
        result.stub.insert(result.stub.end(), piece.begin(), piece.end());
        // Flag 0x02 marks the last fragment. Earlier stubs are appended in order, so a reply cut
        // into 3 fragments gives fragments 3 and one joined stub.
        if (reply->flags & 0x02) return result;
    }
}

}  // namespace rpctest
