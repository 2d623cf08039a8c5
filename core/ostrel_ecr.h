// The device-protocol bases. COstrelECR ties a protocol object to the serial link and gives it the
// port number, the last error, the shared error texts, the VAT-slot lookup, progress notices and a
// trace log. COstrelEth adds the TCP link; COstrelFPrn adds what printer protocols that run over
// either link need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/chr_arr.h"
#include "core/ostrel.h"
#include "core/ostrel_socket.h"
#include "core/traffic_dump.h"

class COstrelECR {
public:
    COstrelECR() = default;
    virtual ~COstrelECR() = default;
    COstrelECR(const COstrelECR&) = delete;
    COstrelECR& operator=(const COstrelECR&) = delete;

    // Protocols override one of these with their own line settings.
    virtual int Open(int port);            // Open(port, 9600)
    virtual int Open(int port, int baud);  // 8N1, queues of 1024; 1 on success, 0 with m_nError

    int Close();  // the link error of a close with 1 s of drain
    void Notify(int code, std::string_view text, int percent, int error);
    // Negative codes: the serial link's texts; others the shared table ("Nieokreślony błąd" for
    // codes it does not know).
    static std::string GetErrorText(int code);
    // The 1-based slot of the rate among the eight, 0 with error 103 when none. -4.0 selects the
    // second slot at 0 %; -3.0 and -2.0 match nothing.
    int FindVatSlot(double rate, const double (&rates)[8]);

    // A trace file TQDATA_<mmdd_HHMMSS>.txt in the temporary folder (best effort). The trace is
    // only ever kept of exchanges with a payment terminal, so card numbers in it are always masked.
    void OpenTraceLog();
    void CloseTraceLog();
    // One entry: direction 'S' sent, 'R' received, 'L' a free-text log line, any other a note.
    void TraceBytes(const CChrArr& data, char direction);

    // The traffic dumps of this link (core/traffic_dump.h): verbatim, or with card numbers masked
    // when m_bMaskCardNumbers is set. They carry the free functions' names so that a protocol
    // class's own dump calls go through its link's setting.
    void DumpSent(const CChrArr& data);
    void DumpReceived(const CChrArr& data);
    void DumpTrace(const CChrArr& data);
    void DumpReadUntil(const CChrArr& data);
    // Hands over what the masked dumps and the trace still hold back (the link closes).
    void ReleaseHeldTraffic();

    COstrel* m_pSerial = nullptr;
    int m_nPort = 0;
    int m_bTraceLog = 0;
    int m_nError = 0;
    // A payment-terminal link: its dumps mask card numbers. Set at construction (CEftProtocol does
    // for every terminal protocol), before anything is dumped.
    bool m_bMaskCardNumbers = false;

private:
    CMaskedTraffic& MaskedTraffic();
    void Dump(TrafficDump kind, const CChrArr& data);

    std::unique_ptr<CMaskedTraffic> m_pMasked;  // made on first use
};

class COstrelEth : public COstrelECR {
public:
    using COstrelECR::Open;

    // Starts a connection to the IPv4 address (first octet most significant) or the host name;
    // false with m_nError when it cannot be started. The link is up once WaitConnected says so.
    bool Connect(std::uint32_t address, int port);
    bool Connect(const char* host, int port);
    // Waits up to 5 s for the connection (blocked in poll): -7 on a user break, -5 or the socket's
    // error when it does not come.
    bool WaitConnected();
    int Disconnect();
    // Waits (at least 1 s) for data and receives up to 1024 bytes of it.
    CChrArr ReceivePending(int timeout);

    // Twins of the serial link's operations; the port argument is not used.
    CChrArr Read(int port, int count, int timeout);
    CChrArr ReadUntil(int port, unsigned char terminator, int maxLength, int timeout);
    int Write(int port, const CChrArr& data, int timeout);
    void SendBytes(const CChrArr& data);
    int FindByte(int port, unsigned char b);
    int GetInputCount(int port);
    void ClearInput(int port);
    void ClearOutput(int port);
    int Flush(int port, int timeout);
    void ClearBuffer() { m_RxBuffer.RemoveAll(); }
    bool IsBreak() const;
    void Notify(int code, std::string_view text, int percent, int error);
    static std::string GetErrorText(int code);

    COstrelSocket* m_pSocket = nullptr;
    CChrArr m_RxBuffer;

private:
    // Receives what arrives until NowSeconds() passes the deadline (a user break, -7, ends it).
    CChrArr ReceiveBefore(long long deadline);
    // Blocks until the socket has what events asks (0: nothing, only the break), a user break comes
    // or timeoutMs pass.
    void WaitOnSocket(short events, int timeoutMs);
    // Clears the link's state before a connect; false without a socket.
    bool ResetForConnect();
    bool StartedConnect(int result);
    // Takes what has arrived without waiting; false when the connection is gone (m_nError set).
    bool ReceiveNow();
    bool ReceiveInto(CChrArr& out);
};

// The printer protocols' link: the serial link or the TCP link, whichever the last open chose, behind
// one set of primitives. A family's protocol class builds its framing on these and never asks which
// link it runs on.
class COstrelFPrn : public COstrelEth {
public:
    bool m_bUseTcp = false;  // every exchange goes through the socket instead of the serial link
    int m_nModel = 0;        // the model variant of the device type
    // While set, the primitives below hand nothing to the traffic dumps: for exchanges that carry
    // key material, which must never reach a file.
    bool m_bNoDumps = false;

    // Opens the serial port with these line settings and queues of 1024 and chooses the serial link
    // for every exchange; 1, or 0 with the port's error in m_nError. The family sets its handshake
    // and modem lines afterwards and then empties the queues.
    int OpenSerialLink(int port, int baud, int dataBits, char parity, int stopBits);
    // The serial link's last error must be clear; then the output and the input queue are emptied,
    // the error checked after each. 1, or 0 with the first error in m_nError.
    int ClearSerialQueues(int port);
    // Takes over the link an earlier job opened (serial or TCP, as that job chose): nothing to do on
    // TCP; on serial the link's last error must be clear, then both queues are emptied. 1 on
    // success, 0 with the first error in m_nError.
    int AttachLink(int port);
    // Starts a TCP connection to the IPv4 address; from now on every exchange uses the socket.
    int OpenTcpLink(std::uint32_t address, int tcpPort);
    // Ends the TCP connection (its result) or closes the serial port (1).
    int CloseLink();

    // Waits up to `timeout` seconds for the output to drain; the link error (0 when done).
    int LinkFlush(int timeout);
    int LinkInputCount();
    void LinkClearInput();
    void LinkClearOutput();
    // The error of the last link operation: the serial link's own, or m_nError on TCP, where the
    // socket operations keep their result.
    int LinkLastError() const;

    // Exactly `count` bytes within `timeout` seconds, or empty with the link error in m_nError;
    // what was read is dumped as received traffic.
    CChrArr LinkRead(int count, int timeout);
    // The bytes up to and including `terminator`, at most maxLength of them, or empty with the link
    // error in m_nError; dumped as received traffic.
    CChrArr LinkReadUntil(unsigned char terminator, int maxLength, int timeout);
    // Writes the bytes (dumped as sent traffic, also when empty) and drains the output. 1 on
    // success; 0 with the link error in m_nError, or with shortWriteError when fewer bytes went out.
    int LinkSend(const CChrArr& bytes, int timeout, int shortWriteError);

    // A pause on the serial link's clock (the socket's when there is no serial link); a user break
    // ends it early.
    void Pause(double seconds);
    // Progress to the host through the link the printer uses; on TCP the serial link's callback
    // stands in when none was given to the socket.
    void NotifyHost(int code, std::string_view text, int percent, int error);
    // Whether the user broke off the job (the serial link's flag, else the socket's).
    bool UserBroke() const;
};
