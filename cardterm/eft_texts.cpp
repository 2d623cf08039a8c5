/*
 * Maps the terminal program's step results and states to the operator's Polish messages, each
 * literal converted by the _w1250 suffix into the Windows-1250 bytes the header promises. The
 * three functions are independent lookups with no shared state, and StepResultText reuses
 * CommunicationErrorText so that both give the same message for a failed exchange.
 */
#include "cardterm/eft_texts.h"

#include "brisko.h"
#include "core/cp1250_literal.h"

using namespace dl::literals;

// Returned both on its own and for EFT_STEP_COMMUNICATION_ERROR, so the two paths always show
// identical text.
std::string_view CommunicationErrorText() {
    return "Błąd komunikacji z programem Celto S1 - skontaktuj się z serwisem."_w1250;
}

// Unlisted codes fall to the default, so a new result code from the terminal program still yields
// a message instead of nothing.
std::string_view StepResultText(int code) {
    switch (code) {
        // Success has no message.
        case EFT_STEP_OK: return "";
        case EFT_STEP_BAD_PARAMETER_101:
        case EFT_STEP_BAD_PARAMETER_102:
        case EFT_STEP_BAD_PARAMETER_103:
        // The four parameter codes share one text; the operator is not told which parameter was
        // rejected.
        case EFT_STEP_BAD_PARAMETER_201: return "Błąd parametrów transakcji płatniczej"_w1250;
        case EFT_STEP_NOT_INITIALISED: return "Terminal nie jest zainicjowany"_w1250;
        case EFT_STEP_BUSY: return "Terminal jest zajęty wykonywaniem innej operacji"_w1250;
        case EFT_STEP_WAITING_FOR_PROGRAM: return "Oczekiwanie na uruchomienie CELTO S1"_w1250;
        // Delegates so this text and the exported communication-error text cannot drift apart.
        case EFT_STEP_COMMUNICATION_ERROR: return CommunicationErrorText();
        // Any code without a case, including negative ones, ends here.
        default: return "Nieokreślony błąd"_w1250;
    }
}

// Uses a plain switch, so each state constant must be distinct; a duplicate value would not
// compile.
std::string_view TerminalStateText(int state) {
    switch (state) {
        case EFT_STATE_STARTING: return "Terminal w trakcie uruchamiania"_w1250;
        case EFT_STATE_READY: return "Terminal gotowy"_w1250;
        case EFT_STATE_BUSY: return "Terminal zajęty"_w1250;
        case EFT_STATE_NOT_INITIALISED: return "Terminal niezainicjowany"_w1250;
        case EFT_STATE_STARTED: return "Transakcja rozpoczęta"_w1250;
        case EFT_STATE_WAITING_FOR_CARD: return "Oczekiwanie na dane karty płatniczej"_w1250;
        case EFT_STATE_CHECKING_CARD_NUMBER: return "Sprawdzanie zgodności numeru karty"_w1250;
        case EFT_STATE_WAITING_FOR_MERCHANT_ID: return "Oczekiwanie na identyfikator sprzedawcy"_w1250;
        case EFT_STATE_CHECKING_SUPERVISOR_PASSWORD: return "Weryfikacja hasła Szefa"_w1250;
        case EFT_STATE_WAITING_FOR_AMOUNT: return "Oczekiwanie na wprowadzenie kwoty transakcji"_w1250;
        case EFT_STATE_WAITING_FOR_PREVIOUS_AMOUNT: return "Oczekiwanie na poprzednią kwotę transakcji"_w1250;
        case EFT_STATE_WAITING_FOR_PREVIOUS_AUTH_CODE: return "Oczekiwanie na poprzedni kod autoryzacji"_w1250;
        case EFT_STATE_WAITING_FOR_PIN: return "Oczekiwanie na wprowadzenie kodu PIN"_w1250;
        case EFT_STATE_CONNECTING: return "Łączenie z hostem autoryzacyjnym"_w1250;
        case EFT_STATE_CONNECTING_SECOND_TRY: return "Łączenie z hostem autoryzacyjnym - próba 2"_w1250;
        case EFT_STATE_CONNECTING_THIRD_TRY: return "Łączenie z hostem autoryzacyjnym - próba 3"_w1250;
        case EFT_STATE_VOICE_AUTHORISATION: return "Autoryzacja głosowa"_w1250;
        case EFT_STATE_CHECKING_SIGNATURE: return "Sprawdzanie podpisu klienta"_w1250;
        case EFT_STATE_CHECKING_IDENTITY: return "Sprawdzanie tożsamości klienta"_w1250;
        case EFT_STATE_APPROVED: return "Drukowanie potwierdzenia (pozytywna autoryzacja)"_w1250;
        case EFT_STATE_DECLINED: return "Drukowanie potwierdzenia (odmowa lub błąd)"_w1250;
        case EFT_STATE_PRINTING_COPY: return "Drukowanie kopii potwierdzenia"_w1250;
        case EFT_STATE_COMPLETED: return "Transakcja zakończona poprawnie"_w1250;
        case EFT_STATE_CANCELLING: return "Unieważnienie bieżącej transakcji"_w1250;
        case EFT_STATE_PRINTING_CANCELLATION: return "Drukowanie potwierdzenia unieważnienia"_w1250;
        // Covers every state without its own case; the header names 170 as one such state, where
        // callers show the terminal program's own description.
        default: return "Terminal zgłasza nieokreślony błąd - skontaktuj się z serwisem."_w1250;
    }
}
