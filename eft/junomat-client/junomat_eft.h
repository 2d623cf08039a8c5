// CJunomat_EFT: the client of libjunomat, the multi-application terminal library. It loads the
// library at the first job (beside the loading library first, else by the system's search for a
// bare name; never from the working folder), binds nine of its functions by ordinal through the
// library's own ordinal table, and keeps both for the life of the process.
//
// Each job opens a library session (Initialize) and its close ends it. A sale or refund is started
// with the library; what the terminal reports comes back through two callbacks on the library's own
// thread into one record shared by the process, which the job's worker thread reads: CheckProgress
// turns it into the states of the common transaction flow and asks the cashier the currency question
// of a conversion offer once per offer.
//
// Texts: the connection text and the terminal id go over from Windows-1250, the working folder (a
// file-system path) from UTF-8, whole; the authorisation code and the currency come back to
// Windows-1250. Never through the C locale.
#pragma once

#include <cstdint>
#include <string>

#include "eft/frame/eft_protocol.h"
#include "junomat.h"
#include "platform/dynlib.h"

class CJunomat_EFT final : public CEftProtocol {
public:
    static constexpr const char* kLibraryFile = "libjunomat.so";
    static constexpr const char* kModel = "Tervane iCT220 EFT Terminal";
    // Initialization: time-out in seconds, logging on, the journal kept for days.
    static constexpr int kTimeoutSeconds = 30;
    static constexpr int kLogSwitch = 1;
    static constexpr int kRetentionDays = 7;
    // Sales and refunds: without the terminal's own receipt confirmation, the result record wanted.
    static constexpr std::uint32_t kSellFlags = 0x8002;
    static constexpr int kNoOperator = -1;
    // The terminal id goes over cut to this many bytes, the connection text to this many.
    static constexpr std::size_t kTerminalIdBytes = 15;
    static constexpr std::size_t kConnectionBytes = 255;
    static constexpr double kPauseBeforeStart = 3.0;
    // The end-of-day report: rounds of a pause while the terminal delivers it.
    static constexpr int kReportRounds = 10;
    static constexpr double kReportRoundPause = 1.0;

    // The library's functions the client calls.
    struct EntryPoints {
        std::int32_t(DL_STDCALL* close)() = nullptr;
        std::int32_t(DL_STDCALL* initialization)(const JunomatWChar*, const JunomatWChar*, const JunomatWChar*,
                                                 JunomatPhaseFn, std::int32_t, std::int32_t, std::int32_t) = nullptr;
        std::int32_t(DL_STDCALL* synchronize)() = nullptr;
        std::int32_t(DL_STDCALL* payAppSell)(JunomatResultFn, std::uint32_t, std::uint32_t, const JunomatWChar*,
                                             std::uint32_t, std::int32_t) = nullptr;
        std::int32_t(DL_STDCALL* payAppRefund)(JunomatResultFn, std::uint32_t, std::uint32_t, std::int32_t) = nullptr;
        std::int32_t(DL_STDCALL* getVersion)(std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*) = nullptr;
        std::int32_t(DL_STDCALL* connectionTest)(std::int32_t, JunomatWChar*) = nullptr;
        std::int32_t(DL_STDCALL* dccDecision)(std::int32_t, std::int32_t) = nullptr;
        std::int32_t(DL_STDCALL* eodReportRequest)(JunomatResultFn, std::int32_t) = nullptr;
    };

    // ---- the operations ----
    // Binds the library when not yet bound, opens its session on the connection text (Windows-1250)
    // and, except on a serial link, binds the terminal: 1; else 0 with the library's code (0 when the
    // library or one of its functions is missing).
    int Initialize(const std::string& connection);
    // Ends the library session: 1, or 0 with the library's code.
    int Close();
    // Starts a sale of the amount with the cash-back, or a refund of a negative amount: 1; else 0 with
    // the library's code (4 for an amount the library cannot be given).
    int Sell(double amount, double cashBack);
    // The library's version, then its connection test of the payment application: 1 with number 1;
    // else 0 with the code (number 0 when the test failed).
    int VersionAndTest(int& number);
    // Asks the terminal for its end-of-day report: 1, or 0 with the code.
    int EodReport();

    // Grosz of an amount in złoty (the integer part of value × 100 + 0.1): false when it is no
    // amount the library's 32 bits can carry.
    static bool ToGrosz(double value, std::uint32_t& grosz);

    // ---- texts ----
    std::string ErrorText(int code) override;
    // The texts of the JunomatStatus codes.
    static std::string JunomatStatusText(int status);
    // The client's own texts of the terminal's phases (not the library's).
    static std::string PhaseText(int phase);

    // ---- the callbacks the library calls, on its own thread ----
    static void DL_STDCALL OnPhase(std::int32_t appId, std::int32_t phase, const JunomatWChar* text);
    static void DL_STDCALL OnResult(std::int32_t status, const void* result);

    // ---- the steps of the transaction flow ----
    int StartTransaction(EftTransactionState& record) override;
    int CheckProgress(EftTransactionState& record) override;
    int CheckReady() override {
        int number = 0;
        return VersionAndTest(number);
    }
    double PauseBeforeStart() const override { return kPauseBeforeStart; }

    // ---- the service's operations ----
    int CloseConnection() override { return Close(); }
    int QueryIdentity(std::string& model, int& number) override;
    // The end-of-day report, then the rounds while the terminal delivers it (a break ends them).
    int RunReport() override;
    int TerminalCheck(const std::string&, const std::string&) override { return 1; }

    // The library: written only by Initialize, on the job's calling thread.
    dl::platform::DynLib m_Library;
    EntryPoints m_Entries;
    bool m_bBound = false;

private:
    bool Bind();
    // Asks the cashier about a currency-conversion offer not yet asked about, and tells the library.
    void AnswerCurrencyOffer();

    int m_nLastState = 0;  // the state CheckProgress last left in the record
};
