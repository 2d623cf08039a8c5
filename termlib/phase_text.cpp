/*
 * Turns an application number and a processing phase into the text shown for it. An exact row of
 * the table is looked up first. Failing that, phases 10 to 19 become a connection attempt number
 * for applications 1, 4, 5, 7, 8, 9 and 10, and phases 256 to 511 become a dialog option for
 * applications 1 and 10. Anything else falls back to a generic text with the phase number.
 */
#include "termlib/phase_text.h"

#include "termlib/exception.h"

namespace junomat {

namespace {

// One row of the table: an application number, a phase and the text for that pair.
struct PhaseRow {
    int app;
    int phase;
    const char16_t* text;
};

// The texts as the terminals' hosts have always shown them (their spelling included).
constexpr PhaseRow kPhases[] = {
    {1, 0, u"Analiza pakietu, wybór aplikcaji PAYOPT do uruchomienia"},
    {1, 1, u"Uruchamianie aplikacji płatniczej i oczekiwanie na odczyt karty"},
    {1, 2, u"Weryfikacja autentyczności użytkownika"},
    {1, 3, u"Drukowanie odcinka"},
    {1, 4, u"Głosowa autoryzacja użytkownika"},
    {1, 5, u"Oczekiwanie na usunięcie karty procesorowej z czytnika"},
    {1, 9, u"Ostateczne zakończenie przetwarzania transakcji"},
    {2, 0, u"Analiza pakietu, wybór aplikcaji UTAOPT do uruchomienia"},
    {2, 1, u"Uruchamianie aplikacji flotowej i oczekiwanie na odczyt karty"},
    {2, 2, u"Wprowadznie kodu PIN"},
    {2, 5, u"Oczekiwanie na usunięcie karty procesorowej z czytnika"},
    {4, 0, u"Analiza pakietu, wybór aplikcaji EVOPT do uruchomienia"},
    {4, 1, u"Uruchamianie aplikacji eVoucher. Określanie operatora i kwoty"},
    {4, 2, u"Realizacja płatności za usługę deładowania eVoucher"},
    {4, 3, u"Drukowanie odcinka"},
    {4, 4, u"Unieważnienie ostatniej płatności kartą"},
    {4, 5, u"Dodatkowe informacje marketingowe"},
    {5, 0, u"Analiza pakietu, wybór aplikcaji BILLOPT do uruchomienia"},
    {5, 1, u"Oczekiwanie na żadanie przyjęcia nowego rachunku"},
    {5, 2, u"Wprowadzanie danych nowego rachunku"},
    {5, 3, u"Realizacja płatności"},
    {5, 4, u"Akceptacja rachunków oraz pobieranie szczegółów płatności"},
    {5, 5, u"Drukowanie odcinka"},
    {5, 6, u"Unieważnienie ostatniej płatności kartą"},
    {6, 0, u"Analiza pakietu, wybór aplikcaji DEVSRV do uruchomienia"},
    {7, 0, u"Analiza pakietu, wybór aplikcaji LOYOPT do uruchomienia"},
    {7, 1, u"Uruchamianie aplikacji lojalnościowej i oczekiwanie na odczyt karty"},
    {7, 2, u"Wprowadzanie danych"},
    {7, 3, u"Drukowanie odcinka"},
    {8, 0, u"Analiza pakietu, wybór aplikcaji BILLBB do uruchomienia"},
    {8, 1, u"Oczekiwanie na żądanie przyjęcia produktu, akceptację przyjętych aktualnie produktów bądź ich anulowanie"},
    {8, 2, u"Wprowadzenie dodatkowych danych transakcji"},
    {8, 3, u"Realizacja płatności"},
    {8, 4, u"Autoryzacja transakcji"},
    {8, 5, u"Drukowanie odcinka"},
    {8, 6, u"Unieważnienie ostatniej płatności kartą"},
    {9, 0, u"Analiza pakietu, wybór aplikcaji COUPAPP do uruchomienia"},
    {9, 2, u"Wprowadzenie danych"},
    {9, 3, u"Drukowanie odcinka"},
    {10, 0, u"Analiza pakietu, wybór aplikcaji GIFTAPP do uruchomienia"},
    {10, 2, u"Wprowadzenie danych"},
    {10, 3, u"Drukowanie odcinka"},
};

}  // namespace

// The table is searched linearly. For example, (1, 12) matches no row, so it gives the
// authorisation text with attempt 2, and (7, 13) gives the connection text with attempt 3. (6, 11)
// falls to the generic text with 11, since application 6 has no range, and (10, 300) gives dialog
// option 44.
std::u16string PhaseText(int appId, int phase) {
    for (const PhaseRow& row : kPhases)
        if (row.app == appId && row.phase == phase) return row.text;
    const bool paymentOrGift = appId == 1 || appId == 10;
    if (phase >= 10 && phase <= 19) {
        if (paymentOrGift) return u"Łączenie z hostem i autoryzacja transakcji. Próba nr: " + Dec(phase % 10);
        if (appId == 4 || appId == 5 || appId == 7 || appId == 8 || appId == 9)
            return u"Łączenie z hostem. Próba nr: " + Dec(phase % 10);
    }
    if (paymentOrGift && phase >= 256 && phase <= 511)
        return u"Zatwierdzenie wyboru dialogu. Wybór opcji: " + Dec(phase % 256);
    return u"Faza przetwarzania: " + Dec(phase);
}

}  // namespace junomat
