// CDravoDF: the Dravo protocol that can hand every frame to libquorra instead of the serial link, as
// the networked DF models (types 268-270 over TCP) need.
//
// libquorra is loaded by file name (beside this library first, then by the loader's own search),
// once per process; its six entry points must all be found. A session is started with qvStart4 once
// per printer address (port 6090) and kept for later jobs; another address stops that session and
// loads the library afresh. Each frame goes through qvAnyCommand, whose reply stands in for the
// serial answer (a bare ACK or NAK comes back as that one byte); replies to queries get the reply
// header the serial parsers read.
#pragma once

#include <cstdint>

#include "printers/dravo/dravo.h"

class CDravoDF : public CDravo {
public:
    static constexpr int kSessionPort = 6090;
    static constexpr int kReplyCapacity = 1024;
    static constexpr int kTimeoutMs = 5000;
    static constexpr const char* kLibraryFile = "libquorra.so";
    // Only logged by the library.
    static constexpr const char* kProgramTitle = "Norrat";

    enum Mode { kSerial = 0, kLibraryCom = 1, kLibraryTcp = 3 };

    CDravoDF() = default;

    int Open(int port, int option) override;
    int StartTcp(std::uint32_t address, int option);
    int StartByHost(const CChrArr& host, int option);
    int StartCom(int port, int option);
    int Resume(int port, int option);
    int Close();

    int SendCommand(unsigned char letter, const CChrArr& data) override;
    int Send(const CChrArr& bytes) override;
    CChrArr Receive(int n) override;

    // The session address text "a.b.c.d:6090".
    static CChrArr AddressText(std::uint32_t address);
    // The reply header of a library reply of `length` bytes.
    static CChrArr ReplyHeader(int length);
    // The text shown for a library result; empty when none is shown.
    static const char* ResultText(int result);

    int m_nMode = kSerial;
    CChrArr m_Reply;
    CChrArr m_Request;

private:
    // Loads and binds the library when needed; false when either fails.
    bool Bind();
};
