// A blocking DCE/RPC client on loopback for the runtime's tests and benchmark. Every wait has a
// generous limit so that a broken server fails a test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>

#include "support/wire.h"

namespace rpctest {

class TestClient {
public:
    explicit TestClient(std::uint16_t port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    bool Send(const Bytes& bytes);
    // One whole PDU, or nothing when the connection ended or the limit passed.
    std::optional<Reply> ReadPdu(int limitMs = 10000);
    // True when the server closes the connection within the limit (whatever it sends first is dropped).
    bool WaitClosed(int limitMs = 10000);
    // Closes with a reset instead of an orderly close.
    void Reset();
    void Close();

    // Binds the test interface on context 0.
    std::optional<BindAckView> BindTestInterface(std::uint16_t maxRecv = 5840, std::uint32_t callId = 1);

    struct Result {
        bool fault = false;
        std::uint32_t status = 0;
        bool didNotExecute = false;
        Bytes stub;
        int fragments = 0;
    };
    // Sends one request (in fragments of at most fragmentStub bytes of stub, 0: one fragment) and
    // collects the response fragments.
    std::optional<Result> Call(std::uint32_t callId, std::uint16_t opnum, const Bytes& stub,
                               std::size_t fragmentStub = 0, std::uint16_t contextId = 0);

private:
    bool ReadExactly(std::uint8_t* to, std::size_t count, int limitMs);

    int m_fd = -1;
};

}  // namespace rpctest
