/*
 * Gives device protocols a serial or TCP link, the last error in m_nError, error texts, a VAT-slot
 * lookup, traffic dumps and a trace log. COstrelECR drives the serial link and sends dumps and
 * trace entries either to the free dump functions or through one CMaskedTraffic object, made on
 * first use, when card numbers must be masked. COstrelEth drives a socket: Connect starts a
 * connection and WaitConnected must confirm it before every read or write. Reads pull data through
 * ReceiveBefore into m_RxBuffer, which keeps any surplus for the next read. COstrelFPrn picks one
 * link per job through m_bUseTcp and routes each primitive to the serial link or the socket,
 * taking m_nError from that link afterwards.
 */
#include "core/ostrel_ecr.h"

#include <poll.h>

#include <algorithm>

#include "core/cp1250_literal.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace dl::literals;

namespace {

// Whole seconds on the platform clock; every deadline in this file is compared against this value,
// so a deadline of now + t seconds ends between t and t + 1 seconds later, depending on where in
// the current second it was set.
long long NowSeconds() { return static_cast<long long>(dl::platform::CurrentClock().NowMs() / 1000); }

}  // namespace

// ---- COstrelECR ----

int COstrelECR::Open(int port) { return Open(port, 9600); }

// m_nPort is stored before the serial check, so Close and later calls use this port even when the
// open fails. The result is 1 on success, or 0 with LINK_NOT_OPEN when there is no serial object,
// or 0 with the open's own nonzero result.
int COstrelECR::Open(int port, int baud) {
    m_nError = 0;
    m_nPort = port;
    if (!m_pSerial) {
        m_nError = LINK_NOT_OPEN;
        return 0;
    }
    const int result = m_pSerial->Open(port, 1024, 1024, baud, 8, 'N', 1);
    if (result != 0) {
        m_nError = result;
        return 0;
    }
    // Only after a successful open: bytes still queued in either direction are thrown away, so the
    // first exchange starts clean.
    m_pSerial->ClearOutput(port);
    m_pSerial->ClearInput(port);
    return 1;
}

int COstrelECR::Close() {
    m_nError = 0;
    // Held traffic is handed over before the serial check, so it is released even when there is no
    // serial link.
    ReleaseHeldTraffic();
    if (!m_pSerial) return LINK_NOT_OPEN;
    m_pSerial->Close(m_nPort, 1, 0);
    // The result is the link's own error after the close, not m_nError, which was just cleared.
    return m_pSerial->LinkError();
}

void COstrelECR::Notify(int code, std::string_view text, int percent, int error) {
    // Without a serial link the notice is dropped.
    if (m_pSerial) m_pSerial->Notify(code, text, percent, error);
}

std::string COstrelECR::GetErrorText(int code) {
    if (code < 0) return GetSerialErrorText(code);
    switch (code) {
        case 0: return std::string("System kas fiskalnych - Tovaq v1.0"_w1250);
        case 19: return std::string("Numer kasy poza zakresem"_w1250);
        case 20: return std::string("Przekroczony czas nadawania"_w1250);
        case 21: return std::string("Przekroczony czas odbierania"_w1250);
        case 22: return std::string("Pod podanym skojarzeniem kasa o innym numerze"_w1250);
        case 23: return std::string("Niepoprawna odpowiedź z kasy"_w1250);
        case 24: return std::string("Kasa odpowiedziała NAK na sekwencję sterującą"_w1250);
        case 25: return std::string("Rozkaz niedostępny w tej wersji programu kasy"_w1250);
        case 26: return std::string("Nie włączona opcja <serwis z PC>"_w1250);
        case 103: return std::string("Błąd w stawce podatkowej towaru"_w1250);
        case 202: return std::string("Pod podanym numerem towar nie zdefiniowany"_w1250);
        default: return std::string("Nieokreślony błąd"_w1250);
    }
}

int COstrelECR::FindVatSlot(double rate, const double (&rates)[8]) {
    m_nError = 103;
    if (rate == -3.0 || rate == -2.0) return 0;
    const bool secondZero = rate == -4.0;
    bool skipped = false;
    for (int i = 0; i < 8; ++i) {
        if (secondZero) {
            if (rates[i] != 0.0) continue;
            // The first zero-rate slot is passed over once; the next zero slot is the one
            // returned.
            if (!skipped) {
                skipped = true;
                continue;
            }
        } else if (rates[i] != rate) {
            continue;
        }
        m_nError = 0;
        return i + 1;
    }
    return 0;
}

CMaskedTraffic& COstrelECR::MaskedTraffic() {
    // One object serves both the masked dumps and the trace, so both keep their held traffic in
    // the same place.
    if (!m_pMasked) m_pMasked = std::make_unique<CMaskedTraffic>();
    return *m_pMasked;
}

// The flag is cleared and any running trace is ended first, so a failed open leaves no trace
// active. The name has second resolution, so two logs opened within the same second share a path.
void COstrelECR::OpenTraceLog() {
    m_bTraceLog = 0;
    if (m_pMasked) m_pMasked->EndTrace();
    const std::string folder = dl::platform::TempFolder();
    if (folder.empty()) return;
    const std::string path = folder + "/TQDATA_" + dl::platform::FormatLocalTime("%m%d_%H%M%S") + ".txt";
    // Created (or emptied) now, so that the caller knows whether there is a log; the entries follow
    // through the dump writer (after what an earlier log of the same second still had queued).
    FlushTrafficDumps();
    // If the file cannot be made, m_bTraceLog stays 0 and TraceBytes drops every entry.
    if (!dl::platform::CreatePrivateFile(path)) return;
    MaskedTraffic().StartTrace(path);
    m_bTraceLog = 1;
}

void COstrelECR::CloseTraceLog() {
    // Acts only when OpenTraceLog succeeded. The trace is ended before the dump writer is flushed.
    if (m_bTraceLog != 1) return;
    m_bTraceLog = 0;
    if (m_pMasked) m_pMasked->EndTrace();
    FlushTrafficDumps();
}

void COstrelECR::TraceBytes(const CChrArr& data, char direction) {
    // Entries are dropped unless a log is open; the check on m_pMasked also keeps a missing object
    // from being dereferenced.
    if (m_bTraceLog != 1 || !m_pMasked) return;
    m_pMasked->Trace(data, direction);
}

// When masking, every kind goes to the masked object. Otherwise it goes to the free function of
// the same name. The :: prefix is needed because the member functions carry those names and would
// otherwise call themselves.
void COstrelECR::Dump(TrafficDump kind, const CChrArr& data) {
    if (m_bMaskCardNumbers) {
        MaskedTraffic().Dump(kind, data);
        return;
    }
    switch (kind) {
        case TrafficDump::Sent: ::DumpSent(data); break;
        case TrafficDump::Received: ::DumpReceived(data); break;
        case TrafficDump::Trace: ::DumpTrace(data); break;
        case TrafficDump::ReadUntil: ::DumpReadUntil(data); break;
    }
}

void COstrelECR::DumpSent(const CChrArr& data) { Dump(TrafficDump::Sent, data); }
void COstrelECR::DumpReceived(const CChrArr& data) { Dump(TrafficDump::Received, data); }
void COstrelECR::DumpTrace(const CChrArr& data) { Dump(TrafficDump::Trace, data); }
void COstrelECR::DumpReadUntil(const CChrArr& data) { Dump(TrafficDump::ReadUntil, data); }

void COstrelECR::ReleaseHeldTraffic() {
    if (m_pMasked) m_pMasked->Release();
}

// ---- COstrelEth ----

bool COstrelEth::StartedConnect(int result) {
    // A start result of 0 means the connect is under way. Any other code is shown to the user and
    // kept in m_nError.
    if (result == 0) return true;
    ShowMessageText(GetErrorText(result).c_str());
    m_nError = result;
    return false;
}

// The receive buffer is emptied, so bytes from an earlier connection cannot reach a read on the
// new one. The flags that WaitConnected and the reads poll are reset as well.
bool COstrelEth::ResetForConnect() {
    m_nError = 0;
    m_RxBuffer.RemoveAll();
    if (!m_pSocket) {
        m_nError = LINK_NOT_OPEN;
        return false;
    }
    m_pSocket->m_bDataArrived = false;
    m_pSocket->m_bConnected = false;
    return true;
}

bool COstrelEth::Connect(std::uint32_t address, int port) {
    if (!ResetForConnect()) return false;
    // Address 0 and ports outside 1..65535 are refused before the socket is asked to connect.
    if (address == 0 || port <= 0 || port > 65535) return false;
    return StartedConnect(m_pSocket->Client().StartConnect(address, static_cast<std::uint16_t>(port)));
}

bool COstrelEth::Connect(const char* host, int port) {
    if (!ResetForConnect()) return false;
    if (!host || !*host || port <= 0 || port > 65535) return false;
    // The host name is passed on as given; resolving it is left to the socket client.
    return StartedConnect(m_pSocket->Client().StartConnect(std::string(host), static_cast<std::uint16_t>(port)));
}

// Every Read, ReadUntil, Write and GetInputCount starts here, so each exchange first confirms that
// the link is up.
bool COstrelEth::WaitConnected() {
    m_nError = 0;
    if (!m_pSocket || !m_pSocket->Client().IsOpen()) {
        m_nError = LINK_NOT_OPEN;
        return false;
    }
    m_pSocket->ClearConnectError();
    const auto& client = m_pSocket->Client();
    if (!client.IsConnecting() && !client.IsConnected()) {  // the connect has already failed
        // The socket's own last error is preferred; without one the result is LINK_NOT_OPEN.
        m_nError = m_pSocket->LastError() != 0 ? m_pSocket->LastError() : LINK_NOT_OPEN;
        return false;
    }
    auto& clock = dl::platform::CurrentClock();
    const auto start = clock.NowMs();
    for (;;) {
        m_pSocket->PumpEvents();
        // m_bConnected is set by PumpEvents, so the flag is checked only after events have been
        // pumped.
        if (m_pSocket->m_bConnected) return true;
        if (m_pSocket->GetError() != 0) break;  // the connect failed: no need to wait out the 5 s
        if (m_pSocket->BreakFlag().load(std::memory_order_acquire)) {
            m_nError = LINK_USER_BREAK;
            return false;
        }
        // The poll gets only what is left of the 5 s. Example: after 1200 ms it waits at most 3800
        // ms, so the whole wait stays at 5 s.
        const auto waited = clock.NowMs() - start;
        if (waited >= 5000) break;
        // Only a connect in progress has something to wake us; a socket whose peer has gone stays
        // writable and would turn the wait into a spin.
        WaitOnSocket(client.IsConnecting() ? POLLOUT : 0, static_cast<int>(5000 - waited));
    }
    // A socket error reported during the wait is preferred over a plain timeout.
    m_nError = m_pSocket->GetError() != 0 ? m_pSocket->GetError() : LINK_TIMEOUT;
    return false;
}

// Always returns 1. Held and queued dumps are flushed, so nothing stays pending once the link is
// closed.
int COstrelEth::Disconnect() {
    if (m_pSocket) {
        m_pSocket->Client().Close();
        m_pSocket->m_bConnected = false;
        m_pSocket->m_bDataArrived = false;
    }
    ReleaseHeldTraffic();
    FlushTrafficDumps();
    return 1;
}

// Receive returns a byte count, 0 when the peer closed, or a negated error code. The arrival flag
// is cleared on each call, so the next PumpEvents has to raise it again. A would-block returns
// true with nothing appended.
bool COstrelEth::ReceiveInto(CChrArr& out) {
    std::uint8_t buf[1024];
    const long n = m_pSocket->Client().Receive(buf, sizeof buf);
    m_pSocket->m_bDataArrived = false;
    if (n > 0) {
        const int at = out.GetLength();
        // The new bytes go after the existing ones. Example: out holds 10 bytes and n is 5, so it
        // grows to 15 with the new bytes at 10..14.
        out.SetSize(at + static_cast<int>(n));
        std::copy(buf, buf + n, out.GetData() + at);
        return true;
    }
    if (n == 0) {  // the peer closed the connection: nothing more will come
        m_pSocket->m_bConnected = false;
        m_nError = LINK_CONNECTION_LOST;
        return false;
    }
    if (-n != dl::platform::kWsaEWouldBlock) {
        // The system code is kept on the socket, while m_nError takes LINK_BAD_PARAMETER, which
        // Read and ReadUntil treat as the end of the read.
        m_pSocket->SetLastError(static_cast<int>(-n));
        m_nError = LINK_BAD_PARAMETER;
        return false;
    }
    return true;
}

bool COstrelEth::ReceiveNow() {
    // No waiting: when nothing has arrived, this returns true and leaves the buffer unchanged.
    m_pSocket->PumpEvents();
    if (!m_pSocket->m_bDataArrived) return true;
    return ReceiveInto(m_RxBuffer);
}

// A timeout below 1 is raised to 1, so the deadline is at least the next second.
CChrArr COstrelEth::ReceivePending(int timeout) { return ReceiveBefore(NowSeconds() + std::max(timeout, 1)); }

// At most one Receive's worth is returned (up to 1024 bytes): the loop stops as soon as data is
// flagged, then a single ReceiveInto takes it.
CChrArr COstrelEth::ReceiveBefore(long long deadline) {
    m_nError = 0;
    CChrArr received;
    if (!m_pSocket) {
        m_nError = LINK_NOT_OPEN;
        return received;
    }
    auto& clock = dl::platform::CurrentClock();
    for (;;) {
        m_pSocket->PumpEvents();
        if (m_pSocket->m_bDataArrived) break;
        if (m_pSocket->BreakFlag().load(std::memory_order_acquire)) {
            m_nError = LINK_USER_BREAK;
            return received;
        }
        // The comparison is strict, so the deadline second itself is still waited through.
        if (NowSeconds() > deadline) {
            m_nError = LINK_TIMEOUT;
            return received;
        }
        // The poll runs to the end of the deadline second. Example: deadline 100 s and now 99 400
        // ms gives 1600 ms. The clamp keeps the wait between 1 ms and one hour, so it never
        // becomes 0 and fits an int.
        const long long left = (deadline + 1) * 1000 - static_cast<long long>(clock.NowMs());
        WaitOnSocket(POLLIN, static_cast<int>(std::clamp(left, 1LL, 3600LL * 1000)));
    }
    // The false result is not checked here; ReceiveInto has already put its error in m_nError for
    // the caller.
    ReceiveInto(received);
    return received;
}

// A count of 0 means any bytes and a positive count means exactly that many. A timeout of 0 takes
// one look without waiting. A positive timeout sets a deadline in seconds. A negative timeout
// waits in one-second slices until enough data comes or the link fails or breaks.
CChrArr COstrelEth::Read(int, int count, int timeout) {
    if (!WaitConnected()) return {};
    CChrArr result;
    if (count < 0) {
        m_nError = LINK_BAD_PARAMETER;
        return result;
    }
    // What is already buffered first; a surplus stays for the next read.
    if (count != 0 && m_RxBuffer.GetLength() > count) {
        // Example: with 10 bytes buffered and a count of 4, the result gets 4 and the buffer keeps
        // 6.
        result = m_RxBuffer.Left(count);
        m_RxBuffer = m_RxBuffer.Mid(count);
    } else {
        result = m_RxBuffer;
        m_RxBuffer.RemoveAll();
    }
    const auto enough = [&] { return count == 0 ? !result.IsEmpty() : result.GetLength() >= count; };
    const long long deadline = NowSeconds() + std::max(timeout, 0);
    while (!enough()) {
        if (timeout == 0) {
            // With no wait allowed, one look without waiting decides the result.
            if (!ReceiveNow()) break;
            result += m_RxBuffer;
            m_RxBuffer.RemoveAll();
            if (!enough()) m_nError = LINK_TIMEOUT;
            break;
        }
        if (timeout > 0 && NowSeconds() > deadline) {
            m_nError = LINK_TIMEOUT;
            break;
        }
        // A negative timeout has no deadline of its own, so each slice ends at the next second and
        // the loop ends only on enough data or an error.
        CChrArr piece = ReceiveBefore(timeout > 0 ? deadline : NowSeconds() + 1);
        result += piece;
        // A slice's LINK_TIMEOUT does not end the loop; the loop checks its own deadline on the
        // next pass.
        if (m_nError == LINK_USER_BREAK || m_nError == LINK_CONNECTION_LOST || m_nError == LINK_BAD_PARAMETER) break;
    }
    if (count != 0 && result.GetLength() > count) {
        // The surplus goes back in front of anything buffered meanwhile, so byte order is kept.
        // Example: count 4 and 7 bytes read puts 3 back.
        m_RxBuffer = result.Mid(count) + m_RxBuffer;
        result = result.Left(count);
    }
    // A full result clears errors left by earlier slices, but a user break still reports
    // LINK_USER_BREAK.
    if (enough()) {
        m_nError = 0;
        if (IsBreak()) m_nError = LINK_USER_BREAK;
    }
    return result;
}

CChrArr COstrelEth::ReadUntil(int, unsigned char terminator, int maxLength, int timeout) {
    if (!WaitConnected()) return {};
    if (maxLength < 0) {
        m_nError = LINK_BAD_PARAMETER;
        return {};
    }
    const long long deadline = NowSeconds() + std::max(timeout, 0);
    for (;;) {
        const int at = m_RxBuffer.Find(terminator);
        // A terminator counts only if the line fits in maxLength. Example: with maxLength 5 and
        // "abcdef\n" buffered, the terminator is at 6 and 7 > 5, so the overflow check below
        // returns all 7 bytes.
        if (at >= 0 && at + 1 <= maxLength) {
            CChrArr line = m_RxBuffer.Left(at + 1);
            m_RxBuffer = m_RxBuffer.Mid(at + 1);
            m_nError = 0;
            return line;
        }
        // With maxLength 0 this always holds, so the call returns the whole buffer, even an empty
        // one, with LINK_INPUT_OVERFLOW.
        if (m_RxBuffer.GetLength() >= maxLength) {
            CChrArr all = m_RxBuffer;
            m_RxBuffer.RemoveAll();
            m_nError = LINK_INPUT_OVERFLOW;
            return all;
        }
        if (timeout == 0) {
            const int before = m_RxBuffer.GetLength();
            // Without a wait, the loop goes on only while new bytes keep arriving. An error set by
            // ReceiveNow is kept; otherwise the result is LINK_TIMEOUT.
            if (ReceiveNow() && m_RxBuffer.GetLength() > before) continue;
            if (m_nError == 0) m_nError = LINK_TIMEOUT;
            return {};
        }
        if (IsBreak()) {
            m_nError = LINK_USER_BREAK;
            return {};
        }
        if (timeout > 0 && NowSeconds() > deadline) {
            m_nError = LINK_TIMEOUT;
            return {};
        }
        // Not past the read's own deadline: a wait of t seconds ends within t + 1.
        m_RxBuffer += ReceiveBefore(timeout > 0 ? deadline : NowSeconds() + 1);
        if (m_nError == LINK_USER_BREAK || m_nError == LINK_CONNECTION_LOST || m_nError == LINK_BAD_PARAMETER)
            return {};
    }
}

int COstrelEth::Write(int, const CChrArr& data, int) {
    // Empty data is refused before the connection is checked. The result is the byte count on
    // success and 0 otherwise.
    if (data.IsEmpty()) {
        m_nError = LINK_BAD_PARAMETER;
        return 0;
    }
    if (!WaitConnected()) return 0;
    SendBytes(data);
    return m_nError == 0 ? data.GetLength() : 0;
}

void COstrelEth::SendBytes(const CChrArr& data) {
    const long sent = m_pSocket->Client().Send(data.GetData(), static_cast<std::size_t>(data.GetLength()));
    // There is no retry of the remainder: a short send is reported as kWsaEWouldBlock, and a
    // failed send as its negated code.
    if (sent == data.GetLength()) return;
    const int error = sent < 0 ? static_cast<int>(-sent) : dl::platform::kWsaEWouldBlock;
    ShowMessageText(GetErrorText(error).c_str());
    m_nError = error;
}

int COstrelEth::FindByte(int, unsigned char b) {
    // The result is the 1-based position, or 0 when the byte is still missing after one wait of at
    // least 1 s.
    int at = m_RxBuffer.Find(b);
    if (at < 0) {
        m_RxBuffer += ReceivePending(1);
        at = m_RxBuffer.Find(b);
    }
    return at + 1;
}

int COstrelEth::GetInputCount(int) {
    // Whatever made WaitConnected fail is replaced by LINK_NOT_OPEN.
    if (!WaitConnected()) {
        m_nError = LINK_NOT_OPEN;
        return 0;
    }
    // WaitConnected has just looked at the socket's events: what arrived is taken without a second look.
    if (m_pSocket->m_bDataArrived) ReceiveInto(m_RxBuffer);
    return m_RxBuffer.GetLength();
}

void COstrelEth::ClearInput(int) {
    // The buffer is emptied even when the link is down.
    m_RxBuffer.RemoveAll();
    if (!m_pSocket || !m_pSocket->m_bConnected) m_nError = LINK_NOT_OPEN;
}

// The socket has no output queue of its own here; only the error is reset.
void COstrelEth::ClearOutput(int) { m_nError = 0; }

int COstrelEth::Flush(int, int) {
    m_nError = 0;
    return 0;
}

void COstrelEth::WaitOnSocket(short events, int timeoutMs) {
    // Without a break event (the system gave no descriptor) a break is seen within 100 ms.
    if (m_pSocket->BreakFd() < 0) timeoutMs = std::min(timeoutMs, 100);
    // With events 0 the socket entry gets fd -1, which poll skips, so only the break descriptor
    // can wake the wait before the timeout.
    pollfd fds[2] = {{events != 0 ? m_pSocket->Client().Fd() : -1, events, 0}, {m_pSocket->BreakFd(), POLLIN, 0}};
    dl::platform::CurrentClock().Poll(fds, 2, timeoutMs);
}

// The flag alone: every wait of this link blocks in poll on the break event, so nothing here needs
// the processor given away to let a break in (on a loaded machine a yield costs a switch away and
// back on every look).
bool COstrelEth::IsBreak() const { return m_pSocket && m_pSocket->BreakFlag().load(std::memory_order_acquire); }

void COstrelEth::Notify(int code, std::string_view text, int percent, int error) {
    // Without a socket the notice is dropped.
    if (m_pSocket) m_pSocket->Notify(code, text, percent, error);
}

std::string COstrelEth::GetErrorText(int code) {
    // Codes -1 to -10 are this link's own texts, and the listed positive codes are socket error
    // texts; anything else goes to COstrelSocket.
    switch (code) {
        case -1: return std::string("Błąd obsługi połączenia: niewłaściwy parametr"_w1250);
        case -2: return std::string("Połączenie o danym numerze nie istnieje"_w1250);
        case -3: return std::string("Połączenie nie zostało aktywowane"_w1250);
        case -4: return std::string("Połączenie o danym numerze jest już w użyciu"_w1250);
        case -5: return std::string("Błąd obsługi połączenia: czas oczekiwania upłynął"_w1250);
        case -6: return std::string("Błąd obsługi połączenia: utrata połączenia"_w1250);
        case -7: return std::string("Transmisja przerwana przez użytkownika"_w1250);
        case -8: return std::string("Błąd obsługi połączenia: przepełnienie bufora wejściowego"_w1250);
        case -9: return std::string("Błąd obsługi połączenia: transmisja została przerwana"_w1250);
        case -10: return std::string("Błąd obsługi połączenia: brak zasobów"_w1250);
        case 10022: return "The socket has not been bound with Bind.";
        case 10024: return "No more file descriptors are available.";
        case 10035: return "The socket is marked as nonblocking and the Receive operation would block.";
        case 10036: return "A blocking Windows Sockets operation is in progress.";
        case 10038: return "The descriptor is not a socket.";
        case 10040: return "The datagram was too large to fit into the specified buffer and was truncated.";
        case 10041: return "The specified port is the wrong type for this socket.";
        case 10043: return "The specified port is not supported.";
        case 10044: return "The specified socket type is not supported in this address family.";
        case 10045: return "MSG_OOB was specified, but the socket is not of type SOCK_STREAM.";
        case 10047: return "The specified address family is not supported.";
        case 10049: return "The requested address is not valid in its context.";
        case 10050: return "The Windows Sockets implementation detected that the network subsystem failed.";
        case 10053: return "The virtual circuit was aborted due to timeout or other failure.";
        case 10054: return "The virtual circuit was reset by the remote side.";
        case 10055: return "No buffer space is available. The socket cannot be created.";
        case 10057: return "The socket is not connected.";
        case 10058:
            return "The socket has been shut down; it is not possible to call Receive on a socket after ShutDown "
                   "has been invoked with nHow set to 0 or 2.";
        case 10093: return "A successful AfxSocketInit must occur before using this API.";
        default: return COstrelSocket::GetErrorText(code);
    }
}

// ---- COstrelFPrn ----

int COstrelFPrn::OpenSerialLink(int port, int baud, int dataBits, char parity, int stopBits) {
    // The choice of link is made before the serial check, so even a failed serial open leaves TCP
    // switched off.
    m_bUseTcp = false;
    if (!m_pSerial) {
        m_nError = LINK_NOT_OPEN;
        return 0;
    }
    const int result = m_pSerial->Open(port, 1024, 1024, baud, dataBits, parity, stopBits);
    if (result != 0) {
        m_nError = result;
        return 0;
    }
    return 1;
}

int COstrelFPrn::AttachLink(int port) {
    if (m_bUseTcp) return 1;
    if (!m_pSerial) {
        m_nError = LINK_NOT_OPEN;
        return 0;
    }
    // Not ClearSerialQueues: an error an earlier job left on the link (a read that timed out) is
    // not this job's, so only the clears themselves are judged.
    m_pSerial->ClearOutput(port);
    // The error is read after each clear, and the first nonzero one stops the sequence.
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    m_pSerial->ClearInput(port);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    return 1;
}

// m_pSerial must be set. Unlike AttachLink, an error already on the link before the clears also
// fails here.
int COstrelFPrn::ClearSerialQueues(int port) {
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    m_pSerial->ClearOutput(port);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    m_pSerial->ClearInput(port);
    if ((m_nError = m_pSerial->GetError()) != 0) return 0;
    return 1;
}

int COstrelFPrn::OpenTcpLink(std::uint32_t address, int tcpPort) {
    m_bUseTcp = true;
    // The IPv4 address stands in for m_nPort; the socket primitives ignore the port argument
    // anyway.
    m_nPort = static_cast<int>(address);
    return Connect(address, tcpPort) ? 1 : 0;
}

int COstrelFPrn::CloseLink() {
    if (m_bUseTcp) return Disconnect();
    // The serial close's own result is discarded, and the call always reports 1.
    COstrelECR::Close();
    return 1;
}

int COstrelFPrn::LinkFlush(int timeout) {
    if (m_bUseTcp) return COstrelEth::Flush(m_nPort, timeout);
    // Without a serial link this returns LINK_NOT_OPEN rather than 0.
    if (!m_pSerial) return LINK_NOT_OPEN;
    return m_pSerial->Flush(m_nPort, timeout);
}

int COstrelFPrn::LinkInputCount() {
    if (m_bUseTcp) return COstrelEth::GetInputCount(m_nPort);
    // Without a serial link the count is 0.
    return m_pSerial ? m_pSerial->GetInputCount(m_nPort) : 0;
}

void COstrelFPrn::LinkClearInput() {
    if (m_bUseTcp) COstrelEth::ClearInput(m_nPort);
    else if (m_pSerial) m_pSerial->ClearInput(m_nPort);
}

void COstrelFPrn::LinkClearOutput() {
    if (m_bUseTcp) COstrelEth::ClearOutput(m_nPort);
    else if (m_pSerial) m_pSerial->ClearOutput(m_nPort);
}

int COstrelFPrn::LinkLastError() const {
    if (m_bUseTcp) return m_nError;
    // On serial the link's own error is used, not m_nError.
    return m_pSerial ? m_pSerial->LinkError() : LINK_NOT_OPEN;
}

CChrArr COstrelFPrn::LinkRead(int count, int timeout) {
    CChrArr read;
    if (m_bUseTcp) read = COstrelEth::Read(m_nPort, count, timeout);
    else if (m_pSerial) read = m_pSerial->Read(m_nPort, count, timeout);
    // Any link error empties the read, so bytes read before a failure reach the caller as an empty
    // result. The dump follows even when it is empty.
    if ((m_nError = LinkLastError()) != 0) read.RemoveAll();
    if (!m_bNoDumps) DumpReceived(read);
    return read;
}

CChrArr COstrelFPrn::LinkReadUntil(unsigned char terminator, int maxLength, int timeout) {
    CChrArr read;
    if (m_bUseTcp) read = COstrelEth::ReadUntil(m_nPort, terminator, maxLength, timeout);
    else if (m_pSerial) read = m_pSerial->ReadUntil(m_nPort, terminator, maxLength, timeout);
    if ((m_nError = LinkLastError()) != 0) read.RemoveAll();
    if (!m_bNoDumps) DumpReceived(read);
    return read;
}

int COstrelFPrn::LinkSend(const CChrArr& bytes, int timeout, int shortWriteError) {
    // The dump comes before the empty check, so empty sends are dumped too; an empty send returns
    // 1 without touching the link.
    if (!m_bNoDumps) DumpSent(bytes);
    if (bytes.IsEmpty()) return 1;
    int written = 0;
    if (m_bUseTcp) {
        written = COstrelEth::Write(m_nPort, bytes, timeout);
    } else if (m_pSerial) {
        written = m_pSerial->Write(m_nPort, bytes, timeout);
    }
    if ((m_nError = LinkLastError()) != 0) return 0;
    // Example: 10 bytes to send, 6 written and no link error gives shortWriteError.
    if (written < bytes.GetLength()) {
        m_nError = shortWriteError;
        return 0;
    }
    // The serial link's write drains the output after its last chunk itself (its error is the
    // drain's): a second drain would only ask the driver again. TCP has no output to drain.
    return 1;
}

void COstrelFPrn::Pause(double seconds) {
    // The serial link is used whenever it exists, even when the printer runs on TCP.
    if (m_pSerial) m_pSerial->Delay(seconds);
    else if (m_pSocket) m_pSocket->Delay(seconds);
}

void COstrelFPrn::NotifyHost(int code, std::string_view text, int percent, int error) {
    // The job installs the host's callback in the serial link; the socket has one only when the
    // driver copied it there. A notice must not be lost, nor reach an earlier job's callback left
    // in the socket, so the socket speaks only for a printer on TCP.
    if (m_bUseTcp && m_pSocket && (m_pSocket->ProgressFn() || !m_pSerial))
        COstrelEth::Notify(code, text, percent, error);
    else COstrelECR::Notify(code, text, percent, error);
}

bool COstrelFPrn::UserBroke() const {
    // The serial link's break flag takes priority whenever a serial object exists, even on TCP.
    if (m_pSerial) return m_pSerial->BreakFlag().load(std::memory_order_acquire);
    return m_pSocket && m_pSocket->BreakFlag().load(std::memory_order_acquire);
}
