/*
 * Runs the card operations of libjunomat and turns what the terminal reports into the common
 * transaction flow's states. Bind loads the library once and fills the entry points, and
 * Initialize opens a session over them; Sell, VersionAndTest and EodReport then call those entry
 * points and leave the library's code in m_nError. OnPhase and OnResult write one process-wide
 * record under a mutex from the library's thread. CheckProgress copies that record on the worker
 * thread, maps it to a state and uses m_nLastState to turn an approval or a decline into a final
 * state on the following call.
 */
#include "eft/junomat-client/junomat_eft.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/cp1250_literal.h"
#include "platform/code_page.h"
#include "platform/ui.h"

using namespace dl::literals;

namespace {

// Initialize compares the start of the connection text with this prefix: "interface=RS port=COM3
// ..." matches and skips synchronize, while "interface=ETH ..." does not.
constexpr auto& kSerialInterface = "interface=RS";
constexpr auto& kExchanging = "Wymiana danych z terminalem płatniczym"_w1250;
// AnswerCurrencyOffer appends the offered currency and ") ?" to this text.
constexpr auto& kCurrencyQuestion =
    "Oczekiwanie na decyzję sprzedawcy (operatora terminala).\nCzy płatność za transakcję ma zostać wykonana w "
    "walucie ("_w1250;

// The library's ordinals of the functions the client calls.
enum : unsigned {
    kOrdinalClose = 7,
    kOrdinalConnectionTest = 8,
    kOrdinalGetVersion = 31,
    kOrdinalInitialization = 40,
    kOrdinalDccDecision = 49,
    kOrdinalEodReportRequest = 50,
    kOrdinalPayAppRefund = 56,
    kOrdinalPayAppSell = 59,
    kOrdinalSynchronize = 60
};

// What the library's callbacks last reported, shared by the process: the callbacks write it on the
// library's thread, the job's worker thread reads a copy. Every access holds the mutex, and the mutex
// is never held while a library function runs or a box is shown.
struct CallbackRecord {
    // The last phase number from OnPhase; only ResetAll clears it.
    int phase = 0;
    // Set by OnPhase and cleared only by ResetAll, so CheckProgress's "no phase" failure means
    // nothing has come since Initialize, not since the current sale.
    bool phaseArrived = false;
    bool resultArrived = false;
    // Which callback came last: CheckProgress acts on a result only while no phase has followed
    // it.
    bool lastWasResult = false;
    // Set by OnResult for a conversion offer and cleared by AnswerCurrencyOffer, which gives one
    // question per offer.
    bool currencyOffer = false;
    int status = JUNOMAT_STATUS_GENERAL_ERROR;  // no result yet
    // The first bytes of the result record's dialogId, handed back to dccDecision.
    std::uint32_t decisionId = 0;
    std::string result;  // the authorisation code, Windows-1250
    std::string firstAmount;
    std::string secondAmount;
    std::string currency;  // Windows-1250
};

std::mutex g_mutex;
CallbackRecord g_record;

// Called by Initialize before the session opens, so that no phase or result from an earlier
// session reaches CheckProgress.
void ResetAll() {
    std::lock_guard lock(g_mutex);
    g_record = CallbackRecord{};
}

// What a new sale, refund or report starts from: no result, no offer.
void ResetResult() {
    // Keeps phase, phaseArrived and lastWasResult. If lastWasResult is still true from the
    // previous result, CheckProgress changes nothing in the flow record until this operation's
    // first callback arrives.
    std::lock_guard lock(g_mutex);
    g_record.status = JUNOMAT_STATUS_GENERAL_ERROR;
    g_record.resultArrived = false;
    g_record.currencyOffer = false;
    g_record.decisionId = 0;
    g_record.result.clear();
    g_record.firstAmount.clear();
    g_record.secondAmount.clear();
    g_record.currency.clear();
}

// A wide text of a record's field: up to its NUL, never past the field.
template <std::size_t N>
std::string WideFieldText(const JunomatWChar (&field)[N]) {
    // Counts units up to the first NUL or N; a field with no NUL converts all N units.
    std::size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return dl::platform::Utf16ToCp1250(std::u16string_view(field, n));
}

std::string GroszText(std::uint32_t grosz) {
    char text[40];
    // Width 14 with two decimals: 12345 grosz gives "123.45" with eight leading blanks. The
    // largest value, 4294967295, gives "42949672.95", which fits the buffer.
    std::snprintf(text, sizeof text, "%14.2f", static_cast<double>(grosz) / 100.0);
    return text;
}

// The library beside the one holding this code (or in the install folder), else through the system's
// search for the bare name; an empty handle when there is none, or it does not load.
dl::platform::DynLib OpenLibrary() {
    using dl::platform::DynLib;
    // An address inside this library; FolderOf and OpenBeside use it to find the library's own
    // folder.
    static const int anchor = 0;
    std::error_code ignored;
    for (const std::string& folder : {DynLib::FolderOf(&anchor), std::string(DynLib::InstallFolder())}) {
        // Only absolute folders are tried, so an empty or relative folder, and with it the working
        // folder, is never searched.
        if (folder.empty() || folder.front() != '/') continue;
        // A folder without the file is passed over, and the next folder or the bare-name search is
        // tried.
        if (!std::filesystem::exists(std::filesystem::path(folder) / CJunomat_EFT::kLibraryFile, ignored)) continue;
        try {
            // Unload::Never keeps the library, and the callbacks it holds, loaded for the rest of
            // the process.
            return DynLib::OpenBeside(&anchor, CJunomat_EFT::kLibraryFile, DynLib::Unload::Never);
        } catch (const dl::platform::DynLibError&) {
            // A file that is present but fails to load gives an empty handle, with no fall back to
            // the system's search.
            return DynLib();
        }
    }
    try {
        // Neither folder has the file: the system's search for the bare name decides.
        return DynLib::Open(CJunomat_EFT::kLibraryFile, DynLib::Unload::Never);
    } catch (const dl::platform::DynLibError&) {
        return DynLib();
    }
}

// The terminal state a phase stands for.
int StateOfPhase(int phase) {
    // Phase 11 gives 100, phases 12 to 19 give 101, and phases 1 and 3 fall to the default of 20.
    // Phase 9 gives EFT_STATE_COMPLETED (160) directly.
    switch (phase) {
        case 0: return 0;
        case 2: return 90;
        case 4: return 110;
        case 5: return 130;
        case 9: return EFT_STATE_COMPLETED;
        case 11: return 100;
        default: return phase >= 12 && phase <= 19 ? 101 : 20;
    }
}

// Only these statuses become the record's nErrorNumber in CheckProgress; any other failing status
// leaves it 0.
bool IsFailureStatus(int status) {
    return (status >= 32 && status <= 37) || (status >= 64 && status <= 67) || status == 128 || status == 129;
}

}  // namespace

// ---- the library ----

bool CJunomat_EFT::Bind() {
    // A failed load leaves m_Library closed, so the next Bind tries to load it again.
    if (!m_Library.IsOpen()) m_Library = OpenLibrary();
    if (!m_Library.IsOpen()) return false;
    try {
        // ELF has no ordinals: the library's table names the function of each.
        const auto* table = static_cast<const JunomatOrdinal*>(m_Library.Symbol("JunomatOrdinalTable"));
        std::vector<dl::platform::DynLibOrdinal> ordinals;
        for (int i = 0; i < JUNOMAT_ORDINAL_COUNT; ++i)
            if (table[i].name) ordinals.push_back({table[i].ordinal, table[i].name});
        // The entry points are bound into a local copy and stored only after all nine succeed, so
        // a failure leaves m_Entries as it was and m_bBound false.
        EntryPoints e;
        m_Library.BindOrdinal(ordinals, kOrdinalClose, e.close);
        m_Library.BindOrdinal(ordinals, kOrdinalInitialization, e.initialization);
        m_Library.BindOrdinal(ordinals, kOrdinalSynchronize, e.synchronize);
        m_Library.BindOrdinal(ordinals, kOrdinalPayAppSell, e.payAppSell);
        m_Library.BindOrdinal(ordinals, kOrdinalPayAppRefund, e.payAppRefund);
        m_Library.BindOrdinal(ordinals, kOrdinalGetVersion, e.getVersion);
        m_Library.BindOrdinal(ordinals, kOrdinalConnectionTest, e.connectionTest);
        m_Library.BindOrdinal(ordinals, kOrdinalDccDecision, e.dccDecision);
        m_Library.BindOrdinal(ordinals, kOrdinalEodReportRequest, e.eodReportRequest);
        m_Entries = e;
    } catch (const dl::platform::DynLibError&) {
        return false;
    }
    m_bBound = true;
    return true;
}

// ---- the operations ----

int CJunomat_EFT::Initialize(const std::string& connection) {
    m_nError = 0;
    // A library or function that cannot be bound gives 0 with m_nError still 0.
    if (!m_bBound && !Bind()) return 0;
    using dl::platform::Cp1250ToUtf16;
    // The text is cut to 255 bytes before conversion, and the terminal id below to 15.
    const std::u16string connection16 = Cp1250ToUtf16(std::string_view(connection).substr(0, kConnectionBytes));
    const std::u16string terminalId16 = Cp1250ToUtf16(std::string_view(m_strTerminalId).substr(0, kTerminalIdBytes));
    // A path: the library must open the very folder this service uses.
    const std::u16string folder16 = dl::platform::Utf8ToUtf16(m_strFolder);
    // Cleared before the session opens, because OnPhase may be called as soon as initialization
    // runs.
    ResetAll();
    if (const int code = m_Entries.initialization(folder16.c_str(), connection16.c_str(), terminalId16.c_str(),
                                                  &CJunomat_EFT::OnPhase, kTimeoutSeconds, kLogSwitch, kRetentionDays);
        code != 0) {
        m_nError = code;
        return 0;
    }
    // A serial line goes to one terminal; over the network the terminal is found and held first.
    if (connection.compare(0, std::strlen(kSerialInterface), kSerialInterface) != 0) {
        if (const int code = m_Entries.synchronize(); code != 0) {
            m_Entries.close();
            m_nError = code;
            return 0;
        }
    }
    return 1;
}

// Never bound means no session exists: 1 without calling the library.
int CJunomat_EFT::Close() {
    m_nError = 0;
    if (!m_bBound) return 1;
    if (const int code = m_Entries.close(); code != 0) {
        m_nError = code;
        return 0;
    }
    return 1;
}

bool CJunomat_EFT::ToGrosz(double value, std::uint32_t& grosz) {
    // The 0.1 absorbs binary error: 19.99 × 100 is 1998.99999…, plus 0.1 gives 1999.0999…, which
    // truncates to 1999.
    const double scaled = std::trunc(value * 100.0 + 0.1);
    // Computed wide and checked: an amount past 32 bits would wrap to another amount.
    if (!(scaled >= 0.0 && scaled <= 4294967295.0)) return false;
    grosz = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
    return true;
}

int CJunomat_EFT::Sell(double amount, double cashBack) {
    m_nError = 0;
    ResetResult();
    std::uint32_t grosz = 0;
    std::uint32_t cashBackGrosz = 0;
    // A refund's amount is made positive. Cash-back is converted only when above 0 and otherwise
    // goes to the library as 0.
    if (!ToGrosz(amount < 0 ? -amount : amount, grosz) || (cashBack > 0 && !ToGrosz(cashBack, cashBackGrosz))) {
        m_nError = JUNOMAT_INVALID_ARGUMENT;
        return 0;
    }
    // The amount is checked before the binding, so an unbound library gives 0 with m_nError 0.
    if (!m_bBound) return 0;
    // A refund takes no cash-back, so dCashBack is ignored for negative amounts.
    const int code = amount < 0 ? m_Entries.payAppRefund(&CJunomat_EFT::OnResult, grosz, kSellFlags, kNoOperator)
                                : m_Entries.payAppSell(&CJunomat_EFT::OnResult, grosz, cashBackGrosz, nullptr,
                                                       kSellFlags, kNoOperator);
    m_nError = code;
    return code == 0 ? 1 : 0;
}

int CJunomat_EFT::VersionAndTest(int& number) {
    m_nError = 0;
    number = 0;
    if (!m_bBound) return 0;
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
    // The version numbers are read and discarded; only the return code counts.
    if (const int code = m_Entries.getVersion(&major, &minor, &build, &revision); code != 0) {
        m_nError = code;
        return 0;
    }
    if (const int code = m_Entries.connectionTest(JUNOMAT_APP_PAYMENT, nullptr); code != 0) {
        m_nError = code;
        return 0;
    }
    number = 1;
    return 1;
}

int CJunomat_EFT::EodReport() {
    m_nError = 0;
    // The report's outcome arrives through OnResult, like a sale's.
    ResetResult();
    if (!m_bBound) return 0;
    const int code = m_Entries.eodReportRequest(&CJunomat_EFT::OnResult, kNoOperator);
    m_nError = code;
    return code == 0 ? 1 : 0;
}

// ---- texts ----

std::string CJunomat_EFT::ErrorText(int code) {
    // The library's return codes; unlisted codes such as 5 get the generic text.
    switch (code) {
        case 1: return std::string("Nastąpił timeout wywołania"_w1250);
        case 2: return std::string("Nieprawidłowe dane odesłane przez terminal POS"_w1250);
        case 3: return std::string("Terminal wywłaszczony przez innego hosta"_w1250);
        case 4: return std::string("Nieprawidłowe parametry przekazane do funkcji"_w1250);
        case 8: return std::string("Błąd dostępu do zasobów systemowych"_w1250);
        case 9: return std::string("Ogólny błąd wywołania"_w1250);
        case 10: return std::string("Biblioteka niezainicjowana"_w1250);
        default: return std::string("Nieokreślony błąd"_w1250);
    }
}

std::string CJunomat_EFT::JunomatStatusText(int status) {
    switch (status) {
        case 0: return "Autoryzowany";
        case 1: return std::string("Transakcja przyjęta - oczekiwanie na potwierdzenie"_w1250);
        case 2: return std::string("Transakcja w trakcie - oczekiwanie na decyzję kasjera"_w1250);
        case 3: return std::string("Transakcja w trakcie - pobieranie danych raportu"_w1250);
        case 16: return "Transakcja odrzucona przez hosta";
        case 17: return std::string("Transakcja odrzucona w wyniku nieprawidłowych danych"_w1250);
        case 18: return std::string("Transakcja odrzucona z nieokreślonego powodu"_w1250);
        case 19: return std::string("Transakcja odrzucona, ostatnia transakcja nie została zakończona"_w1250);
        case 20: return std::string("Transakcja odrzucona - cash-back nieobsługiwany"_w1250);
        case 21: return std::string("Transakcja odrzucona - niewystarczająca ilość parametrów"_w1250);
        case 22: return std::string("Transakcja odrzucona - nieprawidłowy typ płatności"_w1250);
        case 23: return std::string("Transakcja odrzucona - zapłata za rachunki nie powiodła się"_w1250);
        case 24: return std::string("Transakcja odrzucona - niewystarczające środki"_w1250);
        case 25: return std::string("Transakcja odrzucona - karta nieważna (przeterminowana)"_w1250);
        case 32: return std::string("Błąd karty"_w1250);
        case 33: return std::string("Błąd autoryzacji kodu PIN"_w1250);
        case 34: return std::string("Karta nieobsługiwana"_w1250);
        case 35: return std::string("Brak papieru w drukarce"_w1250);
        case 36: return std::string("Błąd - nieustalony klucz sesji kryptograficznej"_w1250);
        case 37: return std::string("Błąd – problem z wykonaniem operacji wewnętrznej"_w1250);
        case 64: return std::string("Operacja przerwana przez użytkownika"_w1250);
        case 65: return "Timeout operacji";
        case 66: return std::string("Raport zamknięcia dnia nie został pobrany"_w1250);
        case 67: return std::string("Nieobsługiwana funkcja"_w1250);
        case 128: return std::string("Transakcja odrzucona - nierozpoznany kod błędu"_w1250);
        case 129: return std::string("Transakcja odrzucona - błąd ogólny"_w1250);
        default: return std::string("Status transakcji nieokreślony"_w1250);
    }
}

// The cases follow StateOfPhase's ranges, so a text and its state always describe the same phase.
std::string CJunomat_EFT::PhaseText(int phase) {
    switch (phase) {
        case 0: return std::string("Analiza pakietu, wybór aplikacji do uruchomienia"_w1250);
        case 1: return std::string("Uruchomienie aplikacji płatniczej i oczekiwanie na odczyt karty"_w1250);
        case 2: return std::string("Weryfikacja autentyczności użytkownika"_w1250);
        case 3: return "Drukowanie odcinka";
        case 4: return std::string("Głosowa autoryzacja transakcji"_w1250);
        case 5: return std::string("Oczekiwanie na usunięcie karty procesorowej z czytnika"_w1250);
        case 9: return std::string("Ostateczne zakończenie przetwarzania transakcji"_w1250);
        case 11: return std::string("Łączenie z hostem i autoryzacja transakcji."_w1250);
        default:
            if (phase >= 12 && phase <= 19)
                return std::string("Kolejne łączenie z hostem i autoryzacja transakcji."_w1250);
            return std::string("Nieokreślona faza transakcji"_w1250);
    }
}

// ---- the callbacks ----

void DL_STDCALL CJunomat_EFT::OnPhase(std::int32_t, std::int32_t phase, const JunomatWChar*) {
    // The application id and the library's own text are ignored; only the phase number is kept.
    std::lock_guard lock(g_mutex);
    g_record.phase = phase;
    g_record.phaseArrived = true;
    // A phase after a result turns CheckProgress back to showing phases.
    g_record.lastWasResult = false;
}

void DL_STDCALL CJunomat_EFT::OnResult(std::int32_t status, const void* result) {
    // The record is valid only during this call: everything wanted is copied out of it.
    const auto* payment = static_cast<const PayAppResult*>(result);
    std::lock_guard lock(g_mutex);
    if (payment && status == JUNOMAT_STATUS_AUTHORISED) {
        g_record.result = WideFieldText(payment->authorisationCode);
        g_record.firstAmount = GroszText(payment->amount);
        g_record.secondAmount = GroszText(payment->cashBackAmount);
    } else if (payment && status == JUNOMAT_STATUS_DIALOG && payment->currencyConversionOffered == 1) {
        g_record.currencyOffer = true;
        // Copies as many bytes of dialogId as the 32-bit decision id holds.
        std::memcpy(&g_record.decisionId, payment->dialogId, sizeof g_record.decisionId);
        g_record.currency = WideFieldText(payment->currency);
    }
    // Recorded for every result, including ones with a null record or a status not handled above.
    g_record.status = status;
    g_record.resultArrived = true;
    g_record.lastWasResult = true;
}

// ---- the steps of the transaction flow ----

int CJunomat_EFT::StartTransaction(EftTransactionState& record) {
    record.nState = 0;
    record.nStepResult = EFT_STEP_COMMUNICATION;
    // Cleared so that the previous transaction's approval or decline cannot finish this one on the
    // first check.
    m_nLastState = 0;
    if (Sell(record.dAmount, record.dCashBack) != 1) {
        SetMessage(record, ErrorText(m_nError));
        switch (m_nError) {
            case JUNOMAT_TIMEOUT: record.nStepResult = EFT_STEP_NOT_READY; break;
            case JUNOMAT_HELD_BY_OTHER: record.nStepResult = EFT_STEP_BUSY; break;
            // A refused amount becomes 101, one of the parameter errors IsEftParameterError
            // recognises.
            case JUNOMAT_INVALID_ARGUMENT: record.nStepResult = 101; break;
            case JUNOMAT_NOT_INITIALISED: record.nStepResult = EFT_STEP_NOT_INITIALISED; break;
            default: record.nStepResult = EFT_STEP_COMMUNICATION; break;
        }
        return 0;
    }
    record.nState = EFT_STATE_STARTED;
    record.nStepResult = EFT_STEP_STARTED;
    // The first check runs right away; its return of 0 means no phase or result has come yet.
    if (CheckProgress(record) == 0) {
        // Nothing from the terminal yet: the flow asks again after the pause.
        record.nState = 0;
        record.nStepResult = EFT_STEP_COMMUNICATION;
        Pause(1.0);
    }
    return 1;
}

int CJunomat_EFT::CheckProgress(EftTransactionState& record) {
    // Every exit goes through done, so the next call knows the state this call left in the record.
    const auto done = [&](int result) {
        m_nLastState = record.nState;
        return result;
    };
    // A break by the operator ends the transaction as aborted, whatever the terminal has reported.
    if (UserBroke()) {
        record.nState = EFT_STATE_FAILED;
        record.nStepResult = EFT_STEP_COMMUNICATION;
        record.nErrorNumber = JUNOMAT_STATUS_ABORTED;
        SetMessage(record, JunomatStatusText(JUNOMAT_STATUS_ABORTED));
        return done(1);
    }
    // An approval is shown for one call and becomes EFT_STATE_COMPLETED on the next; a decline
    // likewise becomes EFT_STATE_FAILED.
    if (m_nLastState == EFT_STATE_APPROVED) {
        record.nState = EFT_STATE_COMPLETED;
        return done(1);
    }
    if (m_nLastState == EFT_STATE_DECLINED) {
        record.nState = EFT_STATE_FAILED;
        return done(1);
    }
    CallbackRecord seen;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock and read afterwards, so the lock is not held while answering an
        // offer.
        seen = g_record;
    }
    if (seen.resultArrived && seen.lastWasResult) {
        // A result acts even when no phase came before it: a terminal may send its outcome alone.
        record.nStepResult = EFT_STEP_STARTED;
        record.nErrorNumber = 0;
        SetMessage(record, JunomatStatusText(seen.status));
        const int status = seen.status;
        // Worked case: status 24 (insufficient funds) gives EFT_STATE_DECLINED (150) now and
        // EFT_STATE_FAILED (170) on the next call.
        if (status == JUNOMAT_STATUS_AUTHORISED) {
            record.nState = EFT_STATE_APPROVED;
            // The authorisation code and amounts are kept only for an authorised result.
            m_strAuthorisation = seen.result;
            m_strFirstAmount = seen.firstAmount;
            m_strSecondAmount = seen.secondAmount;
        } else if (status == JUNOMAT_STATUS_ACCEPTED) {
            record.nState = 20;
        } else if (status == JUNOMAT_STATUS_DIALOG || status == JUNOMAT_STATUS_REPORT_DATA) {
            // 40 counts as in progress; for a dialog the offer, if any, is answered on this
            // thread.
            record.nState = 40;
            if (status == JUNOMAT_STATUS_DIALOG) AnswerCurrencyOffer();
        } else if (status >= 16 && status <= 25) {
            record.nState = EFT_STATE_DECLINED;
        } else {
            record.nState = EFT_STATE_FAILED;
            if (IsFailureStatus(status)) record.nErrorNumber = status;
        }
        return done(1);
    }
    // Neither a latest result nor any phase: the check fails and returns 0, which StartTransaction
    // treats as nothing having arrived yet.
    if (!seen.phaseArrived) {
        record.nState = EFT_STATE_FAILED;
        record.nStepResult = EFT_STEP_COMMUNICATION;
        record.nErrorNumber = JUNOMAT_STATUS_INTERNAL_FAILURE;
        SetMessage(record, JunomatStatusText(JUNOMAT_STATUS_INTERNAL_FAILURE));
        return done(0);
    }
    // When a result and a phase have both arrived, the phase is the later one and is shown.
    if (!seen.lastWasResult) {
        record.nStepResult = EFT_STEP_STARTED;
        record.nErrorNumber = 0;
        SetMessage(record, PhaseText(seen.phase));
        record.nState = StateOfPhase(seen.phase);
    }
    return done(1);
}

void CJunomat_EFT::AnswerCurrencyOffer() {
    std::uint32_t decisionId = 0;
    std::string currency;
    {
        // Taken under the lock, so that one offer is asked about once.
        std::lock_guard lock(g_mutex);
        // No offer pending, or already taken by an earlier call: no question is shown.
        if (!g_record.currencyOffer) return;
        g_record.currencyOffer = false;
        decisionId = g_record.decisionId;
        currency = g_record.currency;
    }
    dl::platform::MessageBoxRequest box;
    box.text = std::string(kCurrencyQuestion) + currency + ") ?";
    box.icon = dl::platform::kIconQuestion;
    box.buttons = dl::platform::kButtonsYesNo;
    box.defaultAnswer = dl::platform::kAnswerNo;
    // Shown without the lock held, so the callbacks can still write while the cashier decides; No
    // is the default answer.
    const bool yes = dl::platform::ShowMessageBox(box) == dl::platform::kAnswerYes;
    // A failed decision is kept only in m_nError; the flow's record is not changed.
    if (const int code = m_Entries.dccDecision(static_cast<std::int32_t>(decisionId), yes ? 1 : 0); code != 0)
        m_nError = code;
}

// ---- the service's operations ----

int CJunomat_EFT::QueryIdentity(std::string& model, int& number) {
    // The model is set only after a successful version read and connection test.
    if (VersionAndTest(number) != 1) return 0;
    model = kModel;
    return 1;
}

// Fails only when the request fails. A break ends the waiting early but still gives 1.
int CJunomat_EFT::RunReport() {
    if (EodReport() != 1) return 0;
    // The library delivers the report on its own; the terminal is given the rounds to send it.
    for (int round = 0; round < kReportRounds; ++round) {
        Pause(kReportRoundPause);
        if (UserBroke()) break;
        // The progress shown goes 0, 10, …, 90 over the ten rounds.
        Show(kExchanging, 10 * round);
    }
    return 1;
}
