/*
 * Resolves a job error code to Windows-1250 text in three steps. First it searches the raw-number
 * table, then it maps codes 1001-1255 to status error n. Any other code goes to
 * COstrelECR::GetErrorText. Texts are string_views over _w1250 literals and are copied into
 * std::string on return.
 */
#include "core/shamal_errors.h"

#include <string_view>

#include "core/cp1250_literal.h"
#include "core/ostrel_ecr.h"

using namespace dl::literals;

namespace {

// A code-text pair. string_view lets the tables be constexpr.
struct Row {
    int code;
    std::string_view text;
};

// The raw printer numbers with texts of their own (101 has none).
constexpr Row kRawTexts[] = {
    {101, ""},
    {102, "Błąd w nazwie towaru"_w1250},
    {103, "Błąd w stawce podatkowej towaru"_w1250},
    {104, "Brak miejsca na opakowanie (maks. 64 opakowań)"_w1250},
    {105, "Błędny numer towaru"_w1250},
    {107, "Brak miejsca w buforze na towary wiązane (maks. 256 wiązań)"_w1250},
    {108, "Za duży kod kreskowy"_w1250},
    {109, "Za duża cena"_w1250},
    {110, "Numer grupy towarowej poza dozwolonym zakresem"_w1250},
    {111, "Numer jednostki miary poza dozwolonym zakresem"_w1250},
    {112, "Błędna ilość miejsc po przecinku"_w1250},
    {113, "Błąd w informacji o blokadzie towaru (nie 0 lub 1)"_w1250},
    {114, "Błąd w informacji o opakowaniu (nie 0 lub 1)"_w1250},
    {115, "Numer płatności poza dozwolonym zakresem"_w1250},
    {200, "Pod podanym numerem towaru jest nowa nazwa lub stawka"_w1250},
    {201, "Nie możliwe do wykonania ponieważ nie wszytkie dane zostały przeczytane"_w1250},
    {202, "Pod podanym numerem towar nie zdefiniowany"_w1250},
    {203, "Numer kasjera poza dozwolonym zakresem"_w1250},
    {204, "Pod podanym numerem kasjer nie zdefiniowany"_w1250},
    {205, "Kasjer do skasowania ma otwartą zmianę"_w1250},
    {206, "W ciągu który ma być znakami tekstu jest kod mniejszy od 20 HEX"_w1250},
    {207, "Zbyt duży rabat"_w1250},
    {208, "Parametr N poza zakresem"_w1250},
    {209, "Towar do skasowania lub zastąpienia ma niezerowe obroty lub zwroty"_w1250},
    {210, "Liczba wierszy do wysunięcia jest poza dozwolonym zakresem"_w1250},
};

// Status errors 1-16.
constexpr std::string_view kStatusTexts[] = {
    "Brak wolnego miejsca w bazie kontrolnej nazw i stawek"_w1250,
    "W pamięci znajduje się dokument do wydrukowania"_w1250,
    "W pamięci fiskalnej zostało mniej niż 30 rekordów do zapisania"_w1250,
    "Nie został wykonany raport dobowy za poprzedni dzień sprzedaży"_w1250,
    "Błąd w pamięci CMOS"_w1250,
    "Nastąpiło zablokowanie nazwy towaru w paragonie"_w1250,
    "Brak wyświetlacza klienta"_w1250,
    "Brak komunikacji z kontrolerem drukarki"_w1250,
    "W buforze drukowania są znaki do wydrukowania"_w1250,
    "Brak papieru"_w1250,
    "Awaria drukarki"_w1250,
    "Za niskie napięcie akumulatora - powiadom serwis"_w1250,
    "Nastąpiło unieważnienie paragonu"_w1250,
    "W pamięci paragonu pozostało mniej niż 1kB miejsca"_w1250,
    "Wydruk dokumentu zatrzymany z powodu braku papieru"_w1250,
    "Brak komunikacji z kontrolerem drukarki"_w1250,
};

// A printer status error n arrives as kStatusBase + n.
constexpr int kStatusBase = 1000;
// Together with kStatusBase, this accepts codes 1001 through 1255.
constexpr int kStatusLast = 255;

}  // namespace

std::string ShamalStatusErrorText(int n) {
    // The count comes from the table, 16 entries, so adding a text widens the range by itself.
    constexpr int known = static_cast<int>(std::size(kStatusTexts));
    // n is 1-based. For example, code 1010 gives n 10, index 9, the paper-out text.
    if (n >= 1 && n <= known) return std::string(kStatusTexts[n - 1]);
    // n of 0 or less, or from 17 to 255, gets the generic text.
    return std::string("Nieokreślony błąd"_w1250);
}

std::string ShamalErrorText(int code) {
    // This is a linear scan of 25 rows. Code 101 matches and returns an empty text instead of
    // falling through.
    for (const Row& row : kRawTexts)
        if (row.code == code) return std::string(row.text);
    // Exactly 1000 is outside the range and goes to the base table, as does 1256.
    if (code > kStatusBase && code <= kStatusBase + kStatusLast) return ShamalStatusErrorText(code - kStatusBase);
    // Negative codes and any other unlisted numbers are read here.
    return COstrelECR::GetErrorText(code);
}
