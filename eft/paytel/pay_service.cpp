#include "eft/paytel/pay_service.h"

#include <algorithm>
#include <cstring>

#include "core/chr_arr.h"
#include "core/cp1250_literal.h"
#include "core/fprn_record_helpers.h"
#include "platform/ui.h"

using namespace dl::literals;

namespace {

constexpr auto& kPairingQuestion =
    "Jeżeli wymagane jest przeprowadzenie operacji sparowania terminala z programem:\n\n"
    "- na terminalu wchodzimy w aplikację Idle ECR,\n"
    "- wybieramy w menu Protokół ECR-EFT,\n"
    "- wybieramy parowanie z ECR.\n\n"
    "Po wygenerowaniu kluczy terminal będzie czekał na parowanie ze strony aplikacji.\n\n"
    "Czy chcesz sparować urządzenie ?"_w1250;

constexpr int kItcardType = 905;
constexpr int kModelLength = 31;

}  // namespace

int CPAY_Service::Open(int port, const FPrnConfig*) {
    // Both links are needed: the socket carries TCP, the serial link the pauses and notices.
    if (!m_pSerial || !m_pSocket || !m_pJob) return 0;
    FPrnConfig& config = m_pJob->config;
    if (!PrepareOpen(config)) return 0;
    // Notices of the TCP link reach the same host callback.
    m_pSocket->SetProgressFn(m_pSerial->ProgressFn());
    const int variant = config.nDeviceType == kItcardType ? PAYTEL_VARIANT_ITCARD : PAYTEL_VARIANT_PAYTEL;
    m_Protocol.m_nVariant = variant;
    // The terminals listen on their own port only, whatever the host gave.
    config.nTcpPort = variant == PAYTEL_VARIANT_ITCARD ? CPayTel_EFT::kItcardTcpPort : CPayTel_EFT::kPayTelTcpPort;
    // The coder comes before the link: a library that lacks a function fails the open without a
    // code of its own; no library at all leaves PayTel plain.
    m_Protocol.m_nError = 0;
    if (m_Protocol.LoadCoder() != 1) return Finish(0);
    if (config.nConnection == FPRN_CONNECTION_TCP && config.nPort == 0) {
        // No connection by host name: the open fails at once without a code of its own.
        return Finish(0);
    }
    return Finish(Connect(port, config));
}

int CPAY_Service::Refused() {
    const int code = m_Protocol.m_nError != 0 ? m_Protocol.m_nError : FPRN_GENERIC_ERROR;
    TakeError(code);
    return 0;
}

bool CPAY_Service::AskToPair() {
    dl::platform::MessageBoxRequest box;
    box.text = std::string(kPairingQuestion);
    box.icon = dl::platform::kIconQuestion;
    box.buttons = dl::platform::kButtonsYesNo;
    box.defaultAnswer = dl::platform::kAnswerNo;
    return dl::platform::ShowMessageBox(box) == dl::platform::kAnswerYes;
}

int CPAY_Service::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    // A terminal has no VAT rates. (The host's record is packed: it is written whole.)
    if (rates) {
        double none[8];
        std::fill(std::begin(none), std::end(none), -3.0);
        CopyRates(*rates, none);
    }
    Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
    const bool payTel = m_Protocol.IsPayTel();
    std::string model = payTel ? "PayTel ?" : "ITCARD ?";
    int number = 0;
    auto write = [&]() {
        if (!status) return;
        CopyTerminated(status->szModel, model.c_str(), kModelLength);
        status->nCounter[1] = number;
    };
    if (m_Protocol.CheckTerminal() != 1) {
        write();
        return Refused();
    }
    Notify(FPRN_PROGRESS_TEXT, "", 100, 0);
    model = payTel ? "PayTel TID: " : "ITCARD TID: ";
    number = 1;
    if (payTel) {
        int busy = 0;
        CChrArr identifier;
        // The first coded query only wakes the terminal's coding up; the second one counts.
        m_Protocol.QueryStatus(busy, identifier, true);
        if (m_Protocol.QueryStatus(busy, identifier, true) == 1) {
            model += MakeCString(identifier);
        } else if (AskToPair()) {
            m_Protocol.Pair();
        }
        m_Protocol.m_nError = 0;
    } else {
        model += MakeCString(m_Protocol.m_TerminalIdentifier);
    }
    write();
    if (m_pSerial) m_pSerial->Delay(0.5);
    return 1;
}

int CPAY_Service::Report(int, const FPrnReportRequest* request) {
    if (!request || request->nKind != FPRN_REPORT_DAILY) return 0;
    return m_Protocol.Settlement() == 1 ? 1 : Refused();
}

int CPAY_Service::PrintNoFisc(int port, const FPrnNoFiscRequest* request) {
    if (request && request->nKind == EFT_KIND_STATUS_CHECK) {
        Notify(FPRN_PROGRESS_PHASE, "", 0, 0);
        return m_Protocol.CheckTerminal() == 1 ? 1 : Refused();
    }
    return CEftService::PrintNoFisc(port, request);
}
