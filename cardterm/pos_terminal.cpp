/*
 * Drives the terminal program through automation objects. Init creates the terminal and
 * authorization objects, and creates the fiscal-printer object only once. StartTransaction puts
 * fixed properties and the amount, then calls start. GetStatus refreshes the status and copies
 * state-specific results into the caller's record. Every automation call is wrapped, so an
 * exception returns 0; in the two transaction calls it also sets the communication-error step
 * result and its text. Results are 1 on success and 0 otherwise.
 */
#include "cardterm/pos_terminal.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>

#include "cardterm/eft_texts.h"

namespace {

using dl::platform::DispatchObject;

constexpr const char kTerminalProgId[] = "OICEFTerminal.OEFTTerminal.1";
constexpr const char kAuthorizationProgId[] = "OICFiscalPrinterLib.OICFPEFTAuthorization";
constexpr const char kFiscalPrinterProgId[] = "OICFiscalPrinterLib.OICFiscalPrinter";

// Terminal methods (each takes the named object and answers with a Boolean).
constexpr std::int32_t kStartTransaction = 1;  // authorization
constexpr std::int32_t kRefreshStatus = 2;     // authorization
constexpr std::int32_t kTakePrinter = 3;       // fiscal printer
constexpr std::int32_t kMinimize = 7;          // none

// Authorization properties. 201, 202, 203 and 206 carry fixed values whose meaning is the
// terminal program's own.
constexpr std::int32_t kProperty201 = 201;
constexpr std::int32_t kProperty202 = 202;
constexpr std::int32_t kProperty203 = 203;
constexpr std::int32_t kProperty206 = 206;
constexpr std::int32_t kAmount = 207;       // put: grosz as decimal text
constexpr std::int32_t kStartResult = 211;  // get: text
constexpr std::int32_t kFailureText = 214;  // get: text
constexpr std::int32_t kErrorNumber = 215;  // get: integer
constexpr std::int32_t kState = 216;        // get: integer, EftTerminalState
constexpr std::int32_t kFlags = 217;        // get: integer

// Only the first byte is cleared; a later SetMessage overwrites the whole field.
void EmptyMessage(PosTerminalTransaction& t) { t.szMessage[0] = '\0'; }

// At most 255 bytes of the text, the rest of the field NUL.
void SetMessage(PosTerminalTransaction& t, std::string_view text) {
    // One byte is always left for the NUL, and the memset clears the tail so no bytes of an
    // earlier message remain.
    const std::size_t n = std::min(text.size(), sizeof t.szMessage - 1);
    if (n) std::memcpy(t.szMessage, text.data(), n);
    std::memset(t.szMessage + n, 0, sizeof t.szMessage - n);
}

void SetStepResult(PosTerminalTransaction& t, int code) {
    t.nStepResult = code;
    // The message becomes the text that belongs to the step code.
    SetMessage(t, StepResultText(code));
}

}  // namespace

std::optional<std::string> AmountInGroszText(double amount) {
    // Every comparison with NaN is false, so NaN fails this test along with negatives.
    if (!(amount >= 0.0)) return std::nullopt;  // negative, or not a number
    // The 0.1 absorbs binary rounding. For example, 0.29 x 100 is 28.999999999999996; adding 0.1
    // and truncating gives 29 rather than 28.
    const double grosz = std::trunc(amount * 100.0 + 0.1);
    // The largest amount accepted is 42949672.95, which gives 4294967295; infinity fails here as
    // well.
    if (!(grosz <= 4294967295.0)) return std::nullopt;
    char text[16];
    // Sixteen characters hold the ten digits of any 32-bit value.
    const auto end = std::to_chars(text, text + sizeof text, static_cast<std::uint32_t>(grosz)).ptr;
    return std::string(text, end);
}

int ReadStepResult(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The value is clamped at INT_MAX + 1, so long long never overflows, and "-2147483648"
        // still yields INT_MIN. "99999999999" gives INT_MAX, and "-" alone gives 0.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int CPosTerminal::Init() {
    // The caller closes before it initialises again; if it did not, the objects of the earlier
    // Init are released here rather than dropped unreleased.
    m_AuthorizationDispatch.Release();
    m_TerminalDispatch.Release();
    try {
        m_TerminalDispatch = DispatchObject::Create(kTerminalProgId);
        m_AuthorizationDispatch = DispatchObject::Create(kAuthorizationProgId);
        // The flag keeps later Inits from creating a second fiscal-printer object. It is atomic
        // because ReleaseFiscalPrinter reads it at unload.
        if (!m_bFiscalPrinterCreated.load()) {
            m_FiscalPrinterDispatch = DispatchObject::Create(kFiscalPrinterProgId);
            m_bFiscalPrinterCreated.store(true);
        }
    } catch (const std::exception&) {
        // When a Create throws, objects assigned before it stay held until Close or the next Init.
        return 0;
    }
    return 1;
}

int CPosTerminal::StartTransaction(PosTerminalTransaction& t) {
    EmptyMessage(t);
    const double amount = t.dAmount;
    const std::optional<std::string> amountText = AmountInGroszText(amount);
    if (!amountText) {  // nothing is sent for an amount the terminal program cannot be given
        SetStepResult(t, EFT_STEP_BAD_PARAMETER_101);
        return 0;
    }
    try {
        // All five properties go onto the authorization object before it is passed to the start
        // call.
        m_AuthorizationDispatch.PutText(kProperty201, "01");
        m_AuthorizationDispatch.PutText(kProperty202, "AA");
        m_AuthorizationDispatch.PutText(kProperty203, "P/0001");
        m_AuthorizationDispatch.PutText(kProperty206, "P");
        m_AuthorizationDispatch.PutText(kAmount, *amountText);
        // On success the message stays empty. Otherwise the start result text becomes the step
        // code, so "  -12abc" gives -12.
        if (m_TerminalDispatch.CallMethod(kStartTransaction, m_AuthorizationDispatch)) return 1;
        SetStepResult(t, ReadStepResult(m_AuthorizationDispatch.GetText(kStartResult)));
        return 0;
    } catch (const std::exception&) {
        SetStepResult(t, EFT_STEP_COMMUNICATION_ERROR);
        return 0;
    }
}

int CPosTerminal::GetStatus(PosTerminalTransaction& t) {
    EmptyMessage(t);
    try {
        if (!m_TerminalDispatch.CallMethod(kRefreshStatus, m_AuthorizationDispatch)) {
            SetStepResult(t, EFT_STEP_COMMUNICATION_ERROR);
            return 0;
        }
        // The state's own text is the default message. Only the approved, declined and failed
        // states read further fields; other states leave nFlags and nErrorNumber as they were.
        const int state = m_AuthorizationDispatch.GetInt32(kState);
        t.nTerminalState = state;
        std::string programText;
        std::string_view message = TerminalStateText(state);
        switch (state) {
            case EFT_STATE_APPROVED: t.nFlags = m_AuthorizationDispatch.GetInt32(kFlags); break;
            case EFT_STATE_DECLINED:
                t.nFlags = m_AuthorizationDispatch.GetInt32(kFlags);
                t.nErrorNumber = m_AuthorizationDispatch.GetInt32(kErrorNumber);
                break;
            case EFT_STATE_FAILED:
                // The program's failure text replaces the state text. programText lives outside
                // the switch so the view stays valid until SetMessage.
                programText = m_AuthorizationDispatch.GetText(kFailureText);
                message = programText;
                t.nErrorNumber = m_AuthorizationDispatch.GetInt32(kErrorNumber);
                break;
            default: break;
        }
        SetMessage(t, message);
        return 1;
    } catch (const std::exception&) {
        SetStepResult(t, EFT_STEP_COMMUNICATION_ERROR);
        return 0;
    }
}

int CPosTerminal::YieldPrinter() {
    try {
        return m_TerminalDispatch.CallMethod(kTakePrinter, m_FiscalPrinterDispatch) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int CPosTerminal::Minimize() {
    try {
        return m_TerminalDispatch.CallMethod(kMinimize) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int CPosTerminal::Close() {
    // Close leaves the fiscal-printer object alone; only ReleaseFiscalPrinter releases it.
    m_AuthorizationDispatch.Release();
    m_TerminalDispatch.Release();
    return 1;
}

void CPosTerminal::ReleaseFiscalPrinter() {
    if (m_bFiscalPrinterCreated.load()) m_FiscalPrinterDispatch.Release();
}
