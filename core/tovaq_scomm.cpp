/*
 * Wraps a platform serial port with settings that are only stored until SetPortOpen turns them
 * into a SerialLine, so they must be set before opening. Input passes through the byte buffer
 * m_input: FetchInput appends what the port holds, and TakeInput removes bytes from the front.
 * Failures are recorded as numbers in m_lLastError or m_nSio_Error. OutputCount caches an
 * empty-output state in m_bOutputEmpty.
 */
#include "core/tovaq_scomm.h"

#include <cstdio>

#include "core/chr_arr.h"

void CTovaq_SComm::SetPortNumber(int port) {
    // The range 1-255 is the same one SetPortOpen checks.
    if (port <= 0 || port > 255) {
        m_nSio_Error = -1;
        return;
    }
    // While the port is open, a valid number is dropped without any error being set.
    if (!IsOpen()) m_nPort = port;
}

bool CTovaq_SComm::SetSettings(const std::string& text) {
    int baud = 0, data = 0, stop = 0;
    char parity = 0;
    // For example, "9600,N,8,1" gives baud 9600, parity 'N', 8 data bits and 1 stop bit. A text
    // with fewer fields returns false and changes none of the four.
    if (std::sscanf(text.c_str(), "%d,%c,%d,%d", &baud, &parity, &data, &stop) != 4) return false;
    m_nBaud = baud;
    m_cParity = parity;
    m_nDataBits = data;
    m_nStopBits = stop;
    return true;
}

void CTovaq_SComm::SetQueueSizes(int input, int output) {
    m_nInQueue = input;
    m_nOutQueue = output;
}

void CTovaq_SComm::SetLineModes(int dtrMode, int rtsMode) {
    m_nDtrMode = dtrMode;
    m_nRtsMode = rtsMode;
}

bool CTovaq_SComm::SetPortOpen(bool open) {
    // The cached empty state is cleared on every open or close, so it never carries over.
    m_bOutputEmpty = false;
    if (!open) {
        m_port.Close();
        m_input.clear();
        return true;
    }
    if (IsOpen()) {
        // The code and the message name the same condition.
        m_lLastError = 1247;
        ShowMessageText("m_lLastError = ERROR_ALREADY_INITIALIZED");
        return false;
    }
    if (m_nPort <= 0 || m_nPort > 255) {
        m_nSio_Error = -1;
        ShowMessageText(" m_nSio_Error = OE_PARAM");
        return false;
    }
    dl::platform::SerialLine line;
    line.baud = m_nBaud;
    line.dataBits = m_nDataBits;
    line.parity = m_cParity;
    line.stopBits = m_nStopBits;
    switch (m_nHandshaking) {
        case kHandshakeXonXoff:
        // Both XON/XOFF modes use software flow, and RTS is not added for the combined mode.
        case kHandshakeRtsXonXoff: line.flow = dl::platform::SerialFlow::XonXoff; break;
        case kHandshakeRts: line.flow = dl::platform::SerialFlow::RtsCts; break;
        default: line.flow = dl::platform::SerialFlow::None; break;
    }
    // Modes 1 and 2 turn the line on, and every other mode leaves it off.
    line.dtr = m_nDtrMode == 1 || m_nDtrMode == 2;
    line.rts = m_nRtsMode == 1 || m_nRtsMode == 2;
    if (m_port.Open(dl::platform::SerialPort::PathOfPort(m_nPort), line) != dl::platform::SerialStatus::Ok) {
        m_lLastError = 5;
        ShowMessageText("CSerial::Open - Unable to open port");
        return false;
    }
    m_lLastError = 0;
    m_input.clear();
    return true;
}

int CTovaq_SComm::FetchInput() {
    if (!IsOpen()) {
        m_lLastError = 6;
        return -1;
    }
    // Reads at most 1<<20 bytes per call. The result is the whole buffered size, not just the new
    // bytes.
    if (m_port.ReadAvailable(m_input, 1 << 20) < 0) return -1;
    return static_cast<int>(m_input.size());
}

std::vector<std::uint8_t> CTovaq_SComm::TakeInput(std::size_t count) {
    // A count of 0 takes everything. A count larger than the buffer takes nothing and returns
    // empty.
    if (count == 0) count = m_input.size();
    if (count > m_input.size()) return {};
    std::vector<std::uint8_t> taken(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(count));
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

void CTovaq_SComm::DiscardInput() {
    m_input.clear();
    // Both the buffer here and the port's own input are emptied.
    m_port.PurgeInput();
}

long CTovaq_SComm::WriteSome(const std::uint8_t* data, std::size_t size) {
    if (!IsOpen()) {
        m_lLastError = 6;
        return -1;
    }
    // A nonzero write invalidates the cached empty state.
    if (size > 0) m_bOutputEmpty = false;
    return m_port.WriteSome(data, size);
}

int CTovaq_SComm::OutputCount() const {
    // While the cache says empty and the port is open, the port is not asked. Only a write, purge
    // or open/close resets this.
    if (m_bOutputEmpty && IsOpen()) return 0;
    const int n = m_port.OutputCount();
    m_bOutputEmpty = n == 0;
    return n;
}

void CTovaq_SComm::PurgeOutput() {
    m_bOutputEmpty = false;
    m_port.PurgeOutput();
}

int CTovaq_SComm::ModemStatus() const {
    const int bits = m_port.ModemStatus();
    int status = 0;
    // The platform's modem bits are translated into this class's kModem flags; other bits are
    // dropped.
    if (bits & 0x020) status |= kModemCts;   // TIOCM_CTS
    if (bits & 0x100) status |= kModemDsr;   // TIOCM_DSR
    if (bits & 0x080) status |= kModemRing;  // TIOCM_RNG
    if (bits & 0x040) status |= kModemRlsd;  // TIOCM_CAR
    return status;
}
