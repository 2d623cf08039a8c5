// CTovaq_SComm: the serial port under the serial link: port number, line settings, queue sizes,
// handshaking, DTR and RTS, and an input buffer of bytes fetched from the driver and not yet taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"

// Handshaking kinds of the port.
enum SerialHandshake { kHandshakeNone = 0, kHandshakeXonXoff = 1, kHandshakeRts = 2, kHandshakeRtsXonXoff = 3 };

// Windows modem-status bits, as hosts and protocols know them.
enum ModemStatusBit { kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemRlsd = 0x80 };

class CTovaq_SComm {
public:
    // -1 for a bad port number.
    int m_nSio_Error = 0;
    // Last operating-system error of a port operation (0 none; 6 no port open).
    int m_lLastError = 0;

    // Port 1..255, stored only while closed; other values set m_nSio_Error to -1.
    void SetPortNumber(int port);
    int PortNumber() const { return m_nPort; }
    // "baud,parity,data bits,stop bits", for example "9600,N,8,1"; false when it does not parse.
    bool SetSettings(const std::string& text);
    void SetQueueSizes(int input, int output);
    void SetHandshaking(int kind) { m_nHandshaking = kind; }
    void SetXonXoff(bool on) { m_bXonXoff = on; }
    // The DTR and RTS modes of the last open (0 off, 1 on, 2 handshake).
    void SetLineModes(int dtrMode, int rtsMode);

    // Opens the port with the stored settings (message boxes on failure); false on failure.
    bool SetPortOpen(bool open);
    bool IsOpen() const { return m_port.IsOpen(); }
    int Fd() const { return m_port.Fd(); }
    int Baud() const { return m_nBaud; }

    // Fetches everything the driver holds into the input buffer; the buffer's length, -1 on failure.
    int FetchInput();
    // Takes count bytes (0: all) from the front of the input buffer; fewer bytes than count: none.
    std::vector<std::uint8_t> TakeInput(std::size_t count);
    std::size_t BufferedInput() const { return m_input.size(); }
    void DiscardInput();
    // Hands bytes to the driver without waiting; the count taken, -1 on failure.
    long WriteSome(const std::uint8_t* data, std::size_t size);
    // Bytes still queued for output. Only this port's own writes fill the queue: once the driver
    // has reported it empty, it stays empty until the next write, and the answer (0) is known
    // without asking the driver again.
    int OutputCount() const;
    void PurgeOutput();

    bool Cts() const { return m_port.Cts(); }
    int ModemStatus() const;
    void SetDtr(bool on) { m_port.SetDtr(on); }
    void SetRts(bool on) { m_port.SetRts(on); }

private:
    dl::platform::SerialPort m_port;
    int m_nPort = 1;
    int m_nBaud = 9600;
    char m_cParity = 'N';
    int m_nDataBits = 8;
    int m_nStopBits = 1;
    int m_nInQueue = 1024;
    int m_nOutQueue = 1024;
    int m_nHandshaking = kHandshakeNone;
    bool m_bXonXoff = false;
    int m_nDtrMode = 1;
    int m_nRtsMode = 1;
    std::vector<std::uint8_t> m_input;
    mutable bool m_bOutputEmpty = false;  // the driver reported the output queue empty since the last write
};
