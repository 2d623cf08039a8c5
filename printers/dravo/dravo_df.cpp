/*
 * Routes the Dravo protocol's frames either to the serial base class or, in the two library modes,
 * through a dynamically loaded library's qvAnyCommand. The library's reply is buffered in m_Reply,
 * and Receive hands it out as the serial answer would be. One process-wide QuorraLibrary holds the
 * loaded library, its entry points and the address of the running TCP session. StartTcp, StartCom
 * and Send each take one shared mutex to guard it. Bind must succeed before any entry point is
 * called, and StartTcp or StartCom sets the mode that Send, Receive, SendCommand and Close check.
 */
#include "printers/dravo/dravo_df.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "dl_abi.h"
#include "platform/dynlib.h"
#include "platform/ui.h"

namespace {

using dl::platform::DynLib;
using dl::platform::DynLibError;

using QvStart = int DL_STDCALL(const char*, int);
using QvStart4 = int DL_STDCALL(const char*, const char*);
using QvStop = int DL_STDCALL();
using QvAnyCommand = int DL_STDCALL(int, const unsigned char*, int, unsigned char*, int*, int);
using QvError = int DL_STDCALL();
using QvParMessage = int DL_STDCALL(int, char*, char*);

// The library and its entry points: one per process, as the library keeps one session per process.
struct QuorraLibrary {
    DynLib lib;
    // Set only once all six entry points were found; Release clears it.
    bool bound = false;
    std::uint32_t address = 0;  // of the running session; 0: none
    QvStart* start = nullptr;
    QvStart4* start4 = nullptr;
    QvStop* stop = nullptr;
    QvAnyCommand* anyCommand = nullptr;
    QvError* error = nullptr;
    QvParMessage* parMessage = nullptr;

    QuorraLibrary() = default;
    QuorraLibrary(const QuorraLibrary&) = delete;
    QuorraLibrary& operator=(const QuorraLibrary&) = delete;
    // At unload too: a running session must not outlive its code.
    ~QuorraLibrary() { Release(); }

    // Leaves every member as after construction, so a later Bind loads and binds from scratch; a
    // second call finds no session and stops nothing.
    void Release() {
        // The session's threads run inside the library: it is stopped before the code goes away.
        if (bound && address != 0 && stop) stop();
        lib.Close();
        bound = false;
        address = 0;
        start = nullptr;
        start4 = nullptr;
        stop = nullptr;
        anyCommand = nullptr;
        error = nullptr;
        parMessage = nullptr;
    }
};

// Function-local static: built on first use and destroyed at unload, which runs Release.
QuorraLibrary& Quorra() {
    static QuorraLibrary library;
    return library;
}

// Serializes Bind, session start and each qvAnyCommand call across every CDravoDF instance, since
// they all share the one library.
std::mutex& QuorraLock() {
    static std::mutex lock;
    return lock;
}

// Only its address is used: it lies inside this library, and Bind hands it to OpenBeside to look
// for the file beside this library.
const int kAnchor = 0;

}  // namespace

CChrArr CDravoDF::AddressText(std::uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%d", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, kSessionPort);
    return CChrArr(text);
}

// Four bytes: ESC, 'r', then the length split base 255, so a 300-byte reply gives 1 and 45 and a
// 12-byte reply gives 0 and 12.
CChrArr CDravoDF::ReplyHeader(int length) {
    CChrArr header;
    header += kEsc;
    header += static_cast<unsigned char>('r');
    header += static_cast<unsigned char>(length / 255);
    header += static_cast<unsigned char>(length % 255);
    return header;
}

// Codes without a text, including any positive code other than 1, give nullptr, and Send then
// fails without a message box.
const char* CDravoDF::ResultText(int result) {
    switch (result) {
        case 1: return "Function not implemented";
        case -4: return "connection function can't startin this moment";
        case -3: return "CONNECTION FUNCTION NOT IMPLEMENTED FOR THIS FISCAL PRINTER";
        case -1: return "Aplication error";
        case -2: return "incorrect call-out of funkcion";
        default: return nullptr;
    }
}

// A plain Open always returns to the serial link and leaves any library session as it is.
int CDravoDF::Open(int port, int option) {
    m_nMode = kSerial;
    m_bUseTcp = false;
    return CDravo::Open(port, option);
}

// Called with QuorraLock held. An open library is kept, and one that is open but not bound is
// bound again; a failed lookup clears every pointer but leaves the library open.
bool CDravoDF::Bind() {
    QuorraLibrary& q = Quorra();
    if (!q.lib.IsOpen()) {
        try {
            q.lib = DynLib::OpenBeside(&kAnchor, kLibraryFile);
        } catch (const DynLibError&) {
            try {
                q.lib = DynLib::Open(kLibraryFile);
            } catch (const DynLibError&) {
                return false;
            }
        }
    }
    if (q.bound) return true;
    try {
        q.lib.Bind("qvStart", q.start);
        q.lib.Bind("qvStart4", q.start4);
        q.lib.Bind("qvStop", q.stop);
        q.lib.Bind("qvAnyCommand", q.anyCommand);
        q.lib.Bind("qvError", q.error);
        q.lib.Bind("qvParMessage", q.parMessage);
    } catch (const DynLibError&) {
        q.start = nullptr;
        q.start4 = nullptr;
        q.stop = nullptr;
        q.anyCommand = nullptr;
        q.error = nullptr;
        q.parMessage = nullptr;
        return false;
    }
    q.bound = true;
    return true;
}

// Reuses the running session when the address matches; a new address releases the old session and
// library first, so Bind reloads them. Address 0 still loads the library but starts nothing and
// returns 0. qvStart4 must return 0 for the session to be kept.
int CDravoDF::StartTcp(std::uint32_t address, int option) {
    std::lock_guard<std::mutex> hold(QuorraLock());
    QuorraLibrary& q = Quorra();
    if (address != q.address && (q.lib.IsOpen() || q.bound)) q.Release();
    m_nError = 0;
    m_nPort = 0;
    m_nOption = option;
    m_nMode = kLibraryTcp;
    m_bUseTcp = false;
    if (address == q.address && q.lib.IsOpen() && q.bound) return 1;
    if (!Bind()) return 0;
    if (address == 0) return 0;
    const int result = q.start4(kProgramTitle, MakeCString(AddressText(address)).c_str());
    m_nError = 0;
    if (result != 0) return 0;
    q.address = address;
    return 1;
}

int CDravoDF::StartByHost(const CChrArr&, int option) {
    m_nOption = option;
    m_nMode = kLibraryTcp;
    return 0;
}

// Starts a session on serial port `port` through qvStart, 1 when it returns 0; q.address is left
// as it was, so a later StartTcp still compares against the last TCP address.
int CDravoDF::StartCom(int port, int option) {
    std::lock_guard<std::mutex> hold(QuorraLock());
    m_nMode = kLibraryCom;
    m_nPort = port;
    m_nError = 0;
    m_nOption = option;
    if (!Bind()) return 0;
    return Quorra().start(kProgramTitle, port) == 0 ? 1 : 0;
}

// In the library modes the session stays as it is and only port and option are recorded.
int CDravoDF::Resume(int port, int option) {
    if (m_nMode == kSerial) return Attach(port, option);
    m_nPort = port;
    m_nOption = option;
    m_nError = 0;
    return 1;
}

// Library sessions are not stopped here: they stay for later jobs and end only in Release.
int CDravoDF::Close() {
    if (m_nMode != kSerial) {
        m_nError = 0;
        return 1;
    }
    COstrelECR::Close();
    return 1;
}

int CDravoDF::SendCommand(unsigned char letter, const CChrArr& data) {
    if (m_nMode == kSerial) return CDravo::SendCommand(letter, data);
    // Both buffers are emptied first, so a frame that fails leaves no stale reply for Receive.
    m_Reply.RemoveAll();
    m_Request.RemoveAll();
    return Send(BuildFrame(letter, data));
}

int CDravoDF::Send(const CChrArr& bytes) {
    if (m_nMode == kSerial) return CDravo::Send(bytes);
    DumpSent(bytes);
    // An empty frame counts as sent without calling the library.
    if (bytes.IsEmpty()) return 1;
    m_Request = bytes;
    unsigned char reply[kReplyCapacity];
    int length = 0;
    int result = -2;
    {
        std::lock_guard<std::mutex> hold(QuorraLock());
        QuorraLibrary& q = Quorra();
        // Returning here releases the lock through the guard.
        if (!q.bound || !q.anyCommand) return 0;
        result = q.anyCommand(bytes.GetLength(), bytes.GetData(), kReplyCapacity, reply, &length, kTimeoutMs);
    }
    // Any nonzero library result fails the frame; only codes that ResultText knows show a box.
    if (result != 0) {
        if (const char* text = ResultText(result)) {
            dl::platform::MessageBoxRequest box;
            box.text = std::string(text) + "\n";
            dl::platform::ShowMessageBox(box);
        }
        return 0;
    }
    m_Reply.RemoveAll();
    // A reply of no bytes, or a reported length past the buffer, leaves m_Reply empty yet counts
    // as sent.
    if (length < 1 || length > kReplyCapacity) return 1;
    for (int i = 0; i < length; ++i) m_Reply += reply[i];
    // Queries are ESC '+' or ESC 0x80 'L'; their replies get the header the serial parsers read,
    // so a 12-byte reply becomes ESC 'r' 0 12 followed by the 12 bytes.
    const bool query =
        bytes.GetLength() >= 2 && bytes.GetAt(0) == kEsc &&
        (bytes.GetAt(1) == '+' || (bytes.GetLength() >= 3 && bytes.GetAt(1) == 0x80 && bytes.GetAt(2) == 'L'));
    if (query) m_Reply = ReplyHeader(length) + m_Reply;
    return 1;
}

CChrArr CDravoDF::Receive(int n) {
    if (m_nMode == kSerial) return CDravo::Receive(n);
    CChrArr out;
    // Hands out n bytes only when at least n are buffered; otherwise it returns empty and keeps
    // the buffer, so with 3 bytes held, n = 4 gives nothing.
    if (!m_Reply.IsEmpty() && m_Reply.GetLength() >= n) {
        out = m_Reply.Left(n);
        m_Reply = m_Reply.Mid(n);
    }
    DumpReceived(out);
    return out;
}
