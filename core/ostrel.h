// COstrel: the one serial link object of a service library, shared by every driver and service
// (one job at a time uses it). Every operation that touches the port takes the port number first
// and leaves its result in the last link error (LinkErrorCode). Time-outs are whole seconds: a wait
// with time-out t ends between t and t + 1 s; 0 means one look without waiting, a negative value no
// limit. Every wait blocks in poll on the port and the user-break event, and ends at once on a user
// break (-7).
#pragma once

#include <string>

#include "core/chr_arr.h"
#include "core/link_hooks.h"
#include "core/tovaq_scomm.h"

// Text of a link error code (LinkErrorCode), Windows-1250.
std::string GetSerialErrorText(int code);

// Whether COM port n (1..16) exists and is free: opened exclusively and closed again. On failure
// the code (-1 bad number, -2 no such port, -4 in use) is kept for GetLastPortError.
bool ProbeSerialPort(int n);
int GetLastPortError();

// The line options of the last open of the link.
struct SerialSettings {
    int nCtsHandshake;
    int nSpareOption1;
    int nSpareOption2;
    int nDtrMode;  // 0 off, 1 on, 2 handshake
    int nRtsMode;  // 0 off, 1 on, 2 handshake
    int nXonXoff;
    int nLinkError;
    int nPort;
    int nInQueue;
    int nOutQueue;
    int nBaud;
    int nDataBits;
    char cParity;
    int nStopBits;
};

class COstrel : public CLinkHooks {
public:
    COstrel();

    // Binds the link to the host window; the message is always 0 (nothing is ever posted).
    // Clears the user-break flag. Returns 0 (success).
    int Bind(void* window, unsigned message);

    int Open(int port, int inQueue, int outQueue, int baud, int dataBits, char parity, int stopBits);
    void Close(int port, int drainSeconds, int unused);
    int Reopen(int port);

    CChrArr Read(int port, int count, int timeout);
    CChrArr ReadUntil(int port, unsigned char terminator, int maxLength, int timeout);
    int Write(int port, const CChrArr& data, int timeout);
    int Flush(int port, int timeout);
    void ClearInput(int port);
    void ClearOutput(int port);
    int GetInputCount(int port);
    short GetOutputCount(int port);
    int FindByte(int port, unsigned char b);
    int GetCts(int port);
    int GetModemStatus(int port);
    int GetError() const;
    static std::string GetErrorText(int code) { return GetSerialErrorText(code); }

    // Line options: each returns the old value; a change that needs it reopens the port.
    int SetCtsHandshake(int port, int value);
    int SetSpareOption1(int port, int value);
    int SetSpareOption2(int port, int value);
    int SetXonXoff(int port, int value);
    int SetDtrMode(int port, int mode);
    int SetRtsMode(int port, int mode);

    // Pauses seconds; a user break ends the pause within one 10 ms round and sets the last link
    // error to -7.
    void Delay(double seconds);

    int LinkError() const { return m_settings.nLinkError; }
    void SetLinkError(int code) { m_settings.nLinkError = code; }
    const SerialSettings& Settings() const { return m_settings; }
    bool IsOpen() const { return m_port.IsOpen(); }

private:
    int& Error() { return m_settings.nLinkError; }
    int OpenWithSettings();
    int SetOption(int port, int SerialSettings::*field, int value);
    // Seconds of the link's clock; deadlines are whole seconds.
    static long long NowSeconds();
    // Blocks until the port has what `events` asks (POLLIN data, POLLOUT room), a user break comes
    // (false, with -7) or the deadline of whole seconds has passed (deadline < 0: without limit).
    bool WaitPort(short events, long long deadline);
    // Blocks up to ms (and not past the deadline) unless a user break comes (false, with -7).
    bool WaitMs(long long ms, long long deadline);

    CTovaq_SComm m_port;
    CChrArr m_rx;  // bytes fetched by FindByte and not yet read
    // GetInputCount found no input, and nothing has looked since (a read then waits first).
    bool m_bInputLookedEmpty = false;
    SerialSettings m_settings{};
};
