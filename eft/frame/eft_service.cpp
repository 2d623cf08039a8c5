/*
 * Carries out the service slots by handing each one to the embedded protocol and turning its
 * result into the service's error and response texts. Open prepares the protocol and then connects
 * as the configuration says. ReadStatus, Report and the check kinds of PrintNoFisc pass the
 * protocol's result through Finish, while card transactions copy the result texts. The protocol's
 * m_nError is the only route by which a failure code reaches the service.
 */
#include "eft/frame/eft_service.h"

#include <algorithm>
#include <cstddef>

#include "core/chr_arr.h"
#include "core/fprn_record_helpers.h"

// ReadStatus writes the terminal's number at byte 156 of the status record.
static_assert(offsetof(FPrnStatus, nCounter) + sizeof(int) == 156);

// A missing configuration or serial link fails with 0 and no error code.
int CEftService::Open(int port, const FPrnConfig* config) {
    if (!config || !PrepareOpen(*config)) return 0;
    return Finish(Connect(port, *config));
}

bool CEftService::PrepareOpen(const FPrnConfig& config) {
    CEftProtocol& protocol = Protocol();
    // Both link pointers are handed over before the serial check, so the protocol holds them even
    // when this returns false.
    protocol.m_pSerial = m_pSerial;
    protocol.m_pSocket = m_pSocket;
    if (!m_pSerial) return false;
    ClearResponses();
    protocol.m_strFolder = m_strFolder;
    protocol.m_strTerminalId = MakeCString(FieldText(config.szDeviceId));
    return true;
}

int CEftService::Connect(int port, const FPrnConfig& config) {
    CEftProtocol& protocol = Protocol();
    if (config.nConnection == FPRN_CONNECTION_TCP) {
        // A non-zero nPort is taken as the TCP address itself; with 0, the configured host name is
        // used instead.
        if (config.nPort != 0) return protocol.OpenTcp(static_cast<std::uint32_t>(config.nPort), config.nTcpPort);
        return protocol.OpenHost(MakeCString(FieldText(config.szHost)), config.nTcpPort);
    }
    return protocol.OpenSerial(port, config.nBaud);
}

int CEftService::Finish(int result) {
    if (result == 1) return 1;
    // A failure that left m_nError at 0 sets no service error here.
    if (const int code = Protocol().m_nError; code != 0) TakeError(code);
    return 0;
}

int CEftService::Reopen(int, const FPrnConfig*) {
    // Hands the serial link over again without reopening anything.
    Protocol().m_pSerial = m_pSerial;
    return m_pSerial ? 1 : 0;
}

int CEftService::Close(int) {
    // The protocol's close result is ignored, so closing always reports 1.
    Protocol().CloseConnection();
    return 1;
}

void CEftService::ClearResponses() {
    // Slot 2 is not a transaction slot and is left as it is.
    for (const int slot :
         {EFT_RESPONSE_AUTHORISATION, EFT_RESPONSE_REFERENCE, EFT_RESPONSE_FIRST_AMOUNT, EFT_RESPONSE_SECOND_AMOUNT})
        m_strResponse[static_cast<std::size_t>(slot)].clear();
}

void CEftService::TakeResponses() {
    const CEftProtocol& protocol = Protocol();
    m_strResponse[EFT_RESPONSE_AUTHORISATION] = protocol.m_strAuthorisation;
    m_strResponse[EFT_RESPONSE_REFERENCE] = protocol.m_strReference;
    m_strResponse[EFT_RESPONSE_FIRST_AMOUNT] = protocol.m_strFirstAmount;
    m_strResponse[EFT_RESPONSE_SECOND_AMOUNT] = protocol.m_strSecondAmount;
}

int CEftService::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    // A terminal has no VAT rates. (The host's record is packed: it is written whole, never
    // through a double reference.)
    if (rates) {
        double none[8];
        std::fill(std::begin(none), std::end(none), -3.0);
        CopyRates(*rates, none);
    }
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    std::string model;
    int number = 0;
    // On failure the status record is left untouched.
    if (Finish(Protocol().QueryIdentity(model, number)) != 1) return 0;
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    if (status) {
        // The model is cut to leave room for the terminator; the number goes into nCounter[1], at
        // byte 156 as the assert above checks.
        CopyTerminated(status->szModel, model.c_str(), static_cast<int>(sizeof status->szModel) - 1);
        status->nCounter[1] = number;
    }
    if (m_pSerial) m_pSerial->Delay(0.5);
    return 1;
}

int CEftService::Report(int, const FPrnReportRequest* request) {
    // Only the daily report runs; any other kind fails with no error set.
    if (!request || request->nKind != FPRN_REPORT_DAILY) return 0;
    return Finish(Protocol().RunReport());
}

int CEftService::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    if (!request) return 0;
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    double amount = request->dAmount;
    double cashBack = request->dCashBack;
    const std::string text40 = MakeCString(FieldText(request->szText1));
    const std::string text16 = MakeCString(FieldText(request->szText3));
    switch (request->nKind) {
        case EFT_KIND_SALE: cashBack = 0.0; break;
        case EFT_KIND_REFUND:
            // A refund is passed on as a negative amount: 12.50 becomes -12.50, with cash-back 0.
            amount = -amount;
            cashBack = 0.0;
            break;
        case EFT_KIND_SALE_CASHBACK: break;
        case EFT_KIND_STATUS_CHECK: return Finish(Protocol().TerminalCheck(text40, text16));
        case EFT_KIND_NO_OPERATION: return Finish(Protocol().NoOperation(text40, text16));
        default: return 0;
    }
    CEftProtocol& protocol = Protocol();
    const int result = protocol.Transaction(amount, cashBack);
    if (result == 1) {
        TakeResponses();
    } else {
        // Transaction always leaves a non-zero m_nError on failure, and the stale result texts are
        // cleared.
        TakeError(protocol.m_nError);
        ClearResponses();
    }
    return result;
}
