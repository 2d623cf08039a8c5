/*
 * Opens the library device, runs named requests and encodes texts and numbers for them. Every open
 * passes MayOpen and then OpenDevice, which creates a library handle, sets the link's parameters
 * and opens it, keeping the device in m_hDevice. Run is the common body of the four SendRequest
 * forms: it creates the request, pushes its pairs, posts it, waits and checks its status, leaving
 * the library's code in m_nError. ReadValue and ReadVatRates read the request still held in
 * m_hRequest, so they must follow the request whose values they want.
 */
#include "printers/posnet-combo/fprn_combo.h"

#include <cmath>
#include <cstdio>

#include "standin/poscombo/poscmbth.h"

namespace {

// Each library argument is copied into a buffer of this many bytes plus the NUL, so a longer text
// reaches the library cut.
constexpr int kNameBytes = 31;
constexpr int kParamsBytes = 511;
constexpr int kPushNameBytes = 15;
constexpr int kPushValueBytes = 511;
constexpr int kValueBuffer = 250;
// The wait for completion used whenever a caller gives no timeout of its own.
constexpr int kDefaultWaitMs = 5000;

// The text of a buffer the library filled: up to its NUL, never past the buffer.
CChrArr BufferText(const char (&buffer)[kValueBuffer]) { return FieldText(buffer, kValueBuffer); }

// The text as a NUL-terminated copy of at most n bytes.
template <std::size_t N>
const char* Copy(char (&buffer)[N], const CChrArr& text) {
    // N - 1 bytes leave the last byte of the buffer for the terminator.
    CopyToBuffer(buffer, text, static_cast<int>(N) - 1);
    return buffer;
}

}  // namespace

// ---- the device ----

int CFPrnCombo::Open(int port, int subType) { return OpenSerial(port, 9600, subType); }

// m_nError is cleared first, so a number out of range reports 0. A held device is checked before
// the numbers, so it reports LINK_PORT_IN_USE even when the numbers are also bad.
bool CFPrnCombo::MayOpen(bool numbersValid, int subType) {
    m_nError = 0;
    if (HasDevice()) {
        m_nError = LINK_PORT_IN_USE;
        return false;
    }
    if (!numbersValid) return false;
    m_nSubType = subType;
    return true;
}

int CFPrnCombo::OpenSerial(int port, int speed, int subType) {
    if (!MayOpen(port >= 0 && speed >= 0, subType)) return 0;
    char text[64];
    // Port 3 at 9600 gives "COM3,9600,8,N,1,H"; the port number also goes on as the value that
    // becomes m_nPort.
    std::snprintf(text, sizeof text, "COM%d,%d,8,N,1,H", port, speed);
    return OpenDevice(POS_LINK_SERIAL, static_cast<std::uint32_t>(port), text, {});
}

int CFPrnCombo::OpenUsb(const char* deviceName, int subType) {
    if (!MayOpen(true, subType)) return 0;
    // The value 0 sets m_nPort to 0 for a device-name link.
    return OpenDevice(POS_LINK_DEVICE, 0, deviceName, {});
}

int CFPrnCombo::OpenTcp(std::uint32_t ipv4, int tcpPort, int subType) {
    if (!MayOpen(tcpPort >= 0 && tcpPort <= 65535, subType)) return 0;
    char port[16];
    std::snprintf(port, sizeof port, "%d", tcpPort);
    // The address goes as a number with no host text; OpenDevice turns it into dotted form.
    return OpenDevice(POS_LINK_TCP, ipv4, {}, port);
}

int CFPrnCombo::OpenTcpHost(const char* host, int tcpPort, int subType) {
    if (!MayOpen(tcpPort >= 0 && tcpPort <= 65535, subType)) return 0;
    char port[16];
    std::snprintf(port, sizeof port, "%d", tcpPort);
    // The value 0 makes OpenDevice take the host text as the address.
    return OpenDevice(POS_LINK_TCP, 0, host, port);
}

int CFPrnCombo::OpenDevice(int linkKind, std::uint32_t value, const CChrArr& text, const CChrArr& portText) {
    m_nError = 0;
    if (HasDevice()) {
        // Opening again would leave the receipt's device (and its port) held by nobody.
        m_nError = LINK_PORT_IN_USE;
        return 0;
    }
    // m_nPort is set before the handle exists, so even a failed open leaves it changed.
    m_nPort = static_cast<int>(value);
    void* const handle = POS_CreateDeviceHandle(linkKind);
    m_hDeviceHandle = handle;
    // A handle the library could not create fails the open with m_nError still 0.
    if (!handle) return 0;
    POS_SetDebugLevel(handle, -1);
    char buffer[kParamsBytes + 1];
    switch (linkKind) {
        case POS_LINK_SERIAL: POS_SetDeviceParam(handle, POS_PARAM_SERIAL, Copy(buffer, text)); break;
        case POS_LINK_DEVICE: POS_SetDeviceParam(handle, POS_PARAM_DEVICE_NAME, Copy(buffer, text)); break;
        case POS_LINK_TCP: {
            CChrArr address = text;
            if (value != 0) {
                char dotted[20];
                std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                              (value >> 8) & 0xFFu, value & 0xFFu);
                address = dotted;
            }
            POS_SetDeviceParam(handle, POS_PARAM_TCP_ADDRESS, Copy(buffer, address));
            POS_SetDeviceParam(handle, POS_PARAM_TCP_PORT, Copy(buffer, portText));
            break;
        }
        // An unknown link kind fails without opening, and the created handle stays in
        // m_hDeviceHandle.
        default: return 0;
    }
    void* const device = POS_OpenDevice(handle);
    m_hDevice = device;
    if (!device) {
        // There is no request at this point, so the code is asked of the library with a null
        // handle.
        m_nError = POS_GetError(nullptr);
        return 0;
    }
    return 1;
}

// The port is ignored: a re-attach only checks that the device is still open and takes the new
// sub-type.
int CFPrnCombo::Reattach(int, int subType) {
    m_nError = 0;
    if (!HasDevice()) {
        m_nError = LINK_NOT_OPEN;
        return 0;
    }
    m_nSubType = subType;
    return 1;
}

int CFPrnCombo::Close() {
    m_nError = 0;
    if (m_hDevice) POS_CloseDevice(m_hDevice);
    m_hDevice = nullptr;
    // With the request forgotten, a later ReadValue fails instead of reading from a closed device.
    m_hRequest = nullptr;
    return 1;
}

bool CFPrnCombo::IsModel(int n) const {
    switch (n) {
        case 2: return m_nSubType == 2 || m_nSubType == 3;
        case 3: return m_nSubType == 3;
        case 4: return m_nSubType == 4;
        default: return false;
    }
}

// ---- requests ----

int CFPrnCombo::SendRequest(const CChrArr& name) { return Run(name, nullptr, nullptr, 0, kDefaultWaitMs); }

int CFPrnCombo::SendRequestEx(const CChrArr& name, const CChrArr& params, int timeoutMs) {
    return Run(name, &params, nullptr, 0, timeoutMs == 0 ? kDefaultWaitMs : timeoutMs);
}

int CFPrnCombo::SendRequestParam(const CChrArr& name, const CChrArr& params, const CChrArr& pushName,
                                 const CChrArr& pushValue) {
    // The pairs are laid out as name, value, name, value; the count passed on is the number of
    // pairs.
    const CChrArr pushed[] = {pushName, pushValue};
    return Run(name, &params, pushed, 1, kDefaultWaitMs);
}

int CFPrnCombo::SendRequestParams(const CChrArr& name, const CChrArr& params, const CChrArr& name1,
                                  const CChrArr& value1, const CChrArr& name2, const CChrArr& value2) {
    const CChrArr pushed[] = {name1, value1, name2, value2};
    return Run(name, &params, pushed, 2, kDefaultWaitMs);
}

int CFPrnCombo::Run(const CChrArr& name, const CChrArr* params, const CChrArr* pushed, int pushedCount, int timeoutMs) {
    m_nError = 0;
    char nameBuffer[kNameBytes + 1];
    Copy(nameBuffer, name);
    void* request;
    if (params) {
        char paramsBuffer[kParamsBytes + 1];
        request = POS_CreateRequestEx(m_hDevice, nameBuffer, Copy(paramsBuffer, *params));
    } else {
        request = POS_CreateRequest(m_hDevice, nameBuffer);
    }
    m_hRequest = request;
    if (!request) return 0;
    for (int i = 0; i < pushedCount; ++i) {
        const CChrArr& pushName = pushed[2 * i];
        // A pair with an empty name is skipped without an error, so the request goes out with
        // fewer pairs.
        if (pushName.IsEmpty()) continue;
        char pushNameBuffer[kPushNameBytes + 1];
        char pushValueBuffer[kPushValueBytes + 1];
        const int result =
            POS_PushRequestParam(request, Copy(pushNameBuffer, pushName), Copy(pushValueBuffer, pushed[2 * i + 1]));
        if (result != 0) {
            m_nError = result;
            // A request that failed before posting is destroyed and forgotten, so no value can be
            // read from it.
            POS_DestroyRequest(request);
            m_hRequest = nullptr;
            return 0;
        }
    }
    int result = POS_PostRequest(request, 0);
    if (result != 0) {
        m_nError = result;
        POS_DestroyRequest(request);
        m_hRequest = nullptr;
        return 0;
    }
    // After a failed wait or status the request is kept in m_hRequest and is not destroyed.
    result = POS_WaitForRequestCompleted(request, timeoutMs);
    if (result != 0) {
        m_nError = result;
        return 0;
    }
    result = POS_GetRequestStatus(request);
    if (result != 0) {
        m_nError = result;
        return 0;
    }
    m_nError = 0;
    return 1;
}

// The output is emptied first, so any failure leaves it empty; m_nError is not touched here.
int CFPrnCombo::ReadValue(const char* valueName, CChrArr& value) {
    value.RemoveAll();
    if (!m_hRequest) return 0;
    char buffer[kValueBuffer] = {};
    if (POS_GetResponseValue(m_hRequest, valueName, buffer, kValueBuffer) != 0) return 0;
    value = BufferText(buffer);
    return 1;
}

int CFPrnCombo::ReadVatRates(double (&rates)[8]) {
    for (double& rate : rates) rate = -3.0;
    rates[6] = -1.0;
    if (SendRequest("vatget") != 1) return 0;
    // A count of -1 fails with m_nError still 0, because Run succeeded.
    if (POS_GetResponseValueCount(m_hRequest) == -1) return 0;
    // A library that never says "no more" must not hold the job for ever: far more pairs than
    // any printer has rates end the reading as a failure.
    constexpr int kMostPairs = 1000;
    int read = 0;
    char name[kValueBuffer];
    char value[kValueBuffer];
    for (int pairs = 0;; ++pairs) {
        if (pairs == kMostPairs) return 0;
        name[0] = value[0] = '\0';
        // A non-zero result of the pop is the end of the list.
        if (POS_PopResponseValue(m_hRequest, name, value, kValueBuffer) != 0) break;
        const CChrArr nameText = BufferText(name);
        const CChrArr valueText = BufferText(value);
        // The second byte of the name, 'a' to 'g', picks index 0 to 6, so index 7 is never filled
        // from the response. For example, name "xc" with value "23" sets rates[2] to 23.
        if (nameText.IsEmpty() || valueText.IsEmpty() || nameText.GetLength() < 2) return 0;
        const unsigned char letter = nameText[1];
        if (letter < 'a' || letter > 'g') return 0;
        double rate = ParseDouble(valueText);
        // These two values are stored as the same -3.0 and -1.0 that the presets use.
        if (rate == 101.0) rate = -3.0;
        else if (rate == 100.0) rate = -1.0;
        rates[letter - 'a'] = rate;
        ++read;
    }
    // A successful request that gave no pair still fails.
    return read > 0 ? 1 : 0;
}

// ---- texts ----

CChrArr TakeUntilByte(CChrArr& text, unsigned char b) {
    // The position counts from 1 and 0 means no b. For "ab\ncd", p is 3, so the line is "ab" and
    // the text becomes "cd".
    const int p = FindBytePos(CChrArr(b, 1), text);
    if (p == 0) {
        CChrArr all = text;
        text.RemoveAll();
        return all;
    }
    CChrArr line = text.Left(p - 1);
    text = text.Mid(p);
    return line;
}

CChrArr CFPrnCombo::TakeLine(CChrArr& text) { return TakeUntilByte(text, '\n'); }

CChrArr CFPrnCombo::BlankControlBytes(const CChrArr& text) {
    CChrArr out = text;
    for (int i = 0; i < out.GetLength(); ++i)
        if (out[i] < 32) out[i] = ' ';
    return out;
}

bool CFPrnCombo::Hundredths(double amount, CChrArr& out) {
    out.RemoveAll();
    if (!(amount >= 0.0)) return false;  // negative or not a number
    // The 0.1 absorbs binary error: 12.34 * 100 is just under 1234, and adding 0.1 before floor
    // gives 1234 rather than 1233.
    const double hundredths = std::floor(amount * 100.0 + 0.1);
    if (!(hundredths <= 4294967295.0)) return false;
    // The number is padded with blanks to width 10 and then trimmed, so 1234 is sent as "1234".
    out = TrimByte(FormatUnsigned(static_cast<unsigned>(hundredths), 10, 10, ' '), ' ');
    return true;
}

CChrArr CFPrnCombo::Quantity(double quantity, bool withPoint) {
    // A whole 3.0 formats as "3.0", which becomes "3", or "3.0" again when withPoint is set.
    if (quantity == std::ceil(quantity)) {
        CChrArr text = TrimByte(FormatDouble(quantity, 11, 1), ' ');
        if (text.GetLength() >= 2 && text[text.GetLength() - 2] == '.' && text[text.GetLength() - 1] == '0')
            text = text.Left(text.GetLength() - 2);
        if (withPoint) text += ".0";
        return text;
    }
    // At most three trailing zeros go, and only when the text is longer than 5 bytes: 2.5 gives
    // "2.5000" and then "2.5", while 1.25 gives "1.25".
    CChrArr text = TrimByte(FormatDouble(quantity, 11, 4), ' ');
    if (text.GetLength() > 5)
        for (int i = 0; i < 3 && text[text.GetLength() - 1] == '0'; ++i) text = text.Left(text.GetLength() - 1);
    return text;
}

// The value is padded with zeros on the left to the width, so 7 with width 3 gives "007".
CChrArr CFPrnCombo::ZeroPadded(unsigned value, int width) { return FormatUnsigned(value, 10, width, '0'); }

int CFPrnCombo::Refused() {
    m_nError = 0;
    return 0;
}
