/*
 * Maps terminal error codes, transaction result codes and terminal states to texts for the
 * operator and for callers. Each mapping is a plain switch, and codes not listed fall to a general
 * text. Texts with Polish letters go through the _w1250 literal; plain-ASCII texts are ordinary
 * literals.
 */
#include "eft/frame/eft_texts.h"

#include "core/cp1250_literal.h"
#include "core/ostrel_ecr.h"

using namespace dl::literals;

// Codes 0 to 11 and 64 have their own texts; any other code takes COstrelEth::GetErrorText's text.
std::string EftTerminalErrorText(int code) {
    switch (code) {
        case 0: return "Function processed successfully";
        case 1: return "Generic error";
        case 2: return "Function code unknown";
        case 3: return "Wrong function arguments";
        case 4: return "Security breach";
        case 5: return "Try again";
        case 6: return "Incorrect cash register number";
        case 7: return "Wrong order of calls (function not possible to call in current terminal state)";
        case 8: return "Requested data not available";
        case 9: return "Not enough memory to process request";
        case 10: return "Application choice unsuccessful";
        case 11: return "Low battery level, transaction denied";
        case 64: return "Transaction of different type in progress (wrong order of calls)";
        default: return COstrelEth::GetErrorText(code);
    }
}

// Only 0, 1, 2 and 7 are known; every other code, negative codes included, gives the same text as
// an unknown terminal state.
std::string EftTransactionResultText(int code) {
    switch (code) {
        case 0: return "Autoryzowany";
        case 1: return std::string("Transakcja odrzucona (odmowa lub błąd)"_w1250);
        case 2: return std::string("Brak połączenia z terminalem"_w1250);
        case 7: return std::string("Operacja przerwana przez użytkownika"_w1250);
        default: return std::string("Status transakcji nieokreślony"_w1250);
    }
}

// The states go in steps of ten from 10 to 190, with 101, 102 and 155 in between; 0 to 3 describe
// the terminal rather than a transaction. MarkStarted takes the record's message from state 10's
// text.
std::string EftTerminalStateText(int state) {
    switch (state) {
        case 0: return "Terminal w trakcie uruchamiania";
        case 1: return "Terminal gotowy";
        case 2: return std::string("Terminal zajęty"_w1250);
        case 3: return "Terminal niezainicjowany";
        case 10: return std::string("Transakcja rozpoczęta"_w1250);
        case 20: return std::string("Oczekiwanie na dane karty płatniczej"_w1250);
        case 30: return std::string("Sprawdzanie zgodności numeru karty"_w1250);
        case 40: return "Oczekiwanie na identyfikator sprzedawcy";
        case 50: return std::string("Weryfikacja hasła Szefa"_w1250);
        case 60: return "Oczekiwanie na wprowadzenie kwoty transakcji";
        case 70: return std::string("Oczekiwanie na poprzednią kwotę transakcji"_w1250);
        case 80: return "Oczekiwanie na poprzedni kod autoryzacji";
        case 90: return "Oczekiwanie na wprowadzenie kodu PIN";
        case 100: return std::string("Łączenie z hostem autoryzacyjnym"_w1250);
        case 101: return std::string("Łączenie z hostem autoryzacyjnym - próba 2"_w1250);
        case 102: return std::string("Łączenie z hostem autoryzacyjnym - próba 3"_w1250);
        case 110: return std::string("Autoryzacja głosowa"_w1250);
        case 120: return "Sprawdzanie podpisu klienta";
        case 130: return std::string("Sprawdzanie tożsamości klienta"_w1250);
        case 140: return "Drukowanie potwierdzenia (pozytywna autoryzacja)";
        case 150: return std::string("Drukowanie potwierdzenia (odmowa lub błąd)"_w1250);
        case 155: return "Drukowanie kopii potwierdzenia";
        case 160: return std::string("Transakcja zakończona poprawnie"_w1250);
        case 170: return std::string("Transakcja zakończona z błędem"_w1250);
        case 180: return std::string("Unieważnienie bieżącej transakcji"_w1250);
        case 190: return std::string("Drukowanie potwierdzenia unieważnienia"_w1250);
        default: return std::string("Status transakcji nieokreślony"_w1250);
    }
}
