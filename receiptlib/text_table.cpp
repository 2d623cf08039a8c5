/*
 * Holds the numbered messages and receipt labels that other code fetches by number, in five fixed
 * ranges that each have a maximum width. The built-in texts are written in UTF-8 and converted to
 * code page 852 by Utf8To852 when TheTables is first reached. QvText reads entries and QvSetText
 * replaces them under one mutex, so callers may override a label at run time. QvClassTextOf and
 * QvDetailTextOf turn a library result code into the number of its message.
 */
#include "receiptlib/text_table.h"

#include <array>
#include <cstring>
#include <mutex>

#include "core/polish_letters.h"

namespace quorra {

namespace {

// The code points of the 18 letters in the order of PolishLettersCp852.
constexpr char32_t kLetters[kPolishLetterCount] = {0x104, 0x106, 0x118, 0x141, 0x143, 0xD3, 0x15A, 0x179, 0x17B,
                                                   0x105, 0x107, 0x119, 0x142, 0x144, 0xF3, 0x15B, 0x17A, 0x17C};

// An inclusive number range. Width is the most characters QvSetText keeps for it and the value
// QvTextWidth reports.
struct Range {
    int first;
    int last;
    int width;  // characters
};
// Numbers between ranges, such as 105 to 199, are unknown: QvText gives *** and QvSetText refuses
// them.
constexpr Range kRanges[] = {{100, 104, 38}, {200, 250, 38}, {300, 326, 25}, {400, 451, 38}, {500, 504, 25}};

struct Builtin {
    int number;
    const char* text;
};
// Written readably; turned into code page 852 when the tables are first used.
constexpr Builtin kBuiltin[] = {
    {100, "Wykonanie poprawne"}, {101, "Inny błąd"}, {102, "Błąd krytyczny"}, {103, "Błąd niekrytyczny"},
    {104, "Błąd w czasie pracy"},
    {200, "Błąd fiskalny drukarki"}, {201, "Wyczerpane zasoby drukarki fiskalnej"},
    {202, "Drukarka fiskalna niezainicjalizowana"}, {203, "Błąd wyświetlacza drukarki fiskalnej"},
    {204, "Błąd komunikacji z drukarką fiskalną"}, {205, "Błąd baterii w drukarce fiskalnej"},
    {206, "Wyczerpane zasoby w drukarce fiskalnej"}, {207, "Błąd niefiskalny drukarki"},
    {208, "Błąd inicjalizacji drukarki fiskalnej"}, {209, "Inny błąd drukarki fiskalnej"},
    {210, "Zła kolejność funkcji"}, {211, "Przekrocz. zakresu"}, {212, "Zła stawka podatkowa"},
    {213, "Towar zablokowany"}, {214, "Towar nie może być zdefiniowany"}, {215, "Błąd zmiany zegara"},
    {216, "Zły nr seryjny"}, {217, "Doba fisk. otwarta"}, {218, "Doba fisk. zamknięta"}, {219, "Paragon w druku"},
    {220, "Paragon nie w druku"}, {221, "Limit zmian wyczerpany"}, {222, "Brak denominacji"}, {223, "Błąd dysku"},
    {224, "Brak papieru"}, {225, "Nieznany rozkaz"}, {226, "Błąd sumy kontrolnej ramki"},
    {227, "Brak danych pod adresem"}, {228, "Klucz sesyjny został już ustalony"}, {229, "Zła długość podpisu MD5"},
    {230, "Klucz sesyjny nie jest ustalony"}, {231, "Rożne podpisy przesłanych danych"},
    {232, "Odczyt statusu przy zamkniętym bloku"}, {233, "Nieznany typ pamięci"},
    {234, "Niedozwolona operacja na pamięci"}, {235, "Log nie został poprawnie otwarty"},
    {236, "Nie ma danych w logu"}, {237, "Zła długość podpisu SHA"}, {238, "Rożne podpisy SHA"},
    {239, "Błąd przy przesyłaniu ramki"}, {240, "Brak danych do zrzutu"}, {241, "Suma zwrotu za duża"},
    {242, "Rabat lub podwyższenie niedozwolone"}, {243, "Rabat niedozwolony"},
    {244, "Przekroczono dobowy limit paragonów"}, {245, "Proszę czekać"}, {246, "Drukarka zajęta. Sprawdź drukarkę"},
    {247, "Niepoprawny format pliku"}, {248, "Niepoprawny rozmiar pliku"}, {249, "Błąd odczytu pliku"},
    {250, "Błąd wydruku grafiki"},
    {300, "RAZEM WARTOŚĆ"}, {301, "RABAT"}, {302, "UWZGLĘDNIONO NARZUT"}, {303, "UWZGLĘDNIONO RABAT"},
    {304, "DO ZAPŁATY"}, {305, "PTU"}, {306, "ZWOL"}, {307, "Brutto"}, {308, "Podatek"}, {309, "ZAPŁACONO"},
    {310, "RESZTA"}, {311, "NR TRANSAKCJI"}, {312, "KASJER"}, {313, "PARAGON UNIEWAŻNIONY"}, {314, "SUMA"},
    {315, "KAUCJA"}, {316, "ZWROT KAUCJI"}, {317, "DO ZWROTU"}, {318, "STOLIK"}, {319, "ODBIORCA"}, {320, "ZWROT"},
    {321, "ANUL.ZWROTU"}, {322, "RABAT"}, {323, "ANUL.RABATU"}, {324, "NARZUT"}, {325, "ANUL.NARZUTU"},
    {326, "NUMER REJ."},
    {400, "POKWITOWANIE WPŁATY"}, {401, "POKWITOWANIE WYPŁATY"}, {402, "NUMER"}, {403, "WPŁACAJĄCY"},
    {404, "WYPŁACAJĄCY"}, {405, "TYTUŁ"}, {406, "KWOTA"}, {407, "DATA"}, {408, "PODPIS"},
    {409, "ROZLICZENIE KASJERA"}, {410, "ROZLICZENIE ZMIANY"}, {411, "KWIT ZAMÓWIENIA"}, {412, "ZAMAWIAJĄCY"},
    {413, "KWIT ZWROTU"}, {414, "ZWROT TOWARU"}, {415, "MODYFIKATOR"}, {416, "NAZWA"}, {417, "NAZWISKO"},
    {418, "ILOŚĆ"}, {419, "WPŁ."}, {420, "WYP."}, {421, "Płat."}, {422, "W tym"}, {423, "ZLICZONO"}, {424, "KASA"},
    {425, "RÓŻNICA"}, {426, "POCZĄTEK ZMIANY"}, {427, "KONIEC ZMIANY"}, {428, "DOKUMENT UNIEWAŻNIONY"},
    {429, "RAPORT"}, {430, "Data transakcji"}, {431, "Nr dowodu sprz"}, {432, "Kasa"}, {433, "Do paragonu"},
    {434, "TID"}, {435, "UID"}, {436, "PosId"}, {437, "Kasjer"}, {438, "Karta"}, {439, ""}, {440, "Ważna do"},
    {441, "Nr autoryzacji"}, {442, "Sprzedaż"}, {443, "Uznanie"}, {444, "Słownie"},
    {445, "Proszę obciążyć moje konto."}, {446, "I agree to pay the total"}, {447, "amount shown above"},
    {448, "Podpis okaziciela karty"}, {449, "Signature of cardholder"}, {450, "SKLEP"}, {451, "PARAGON PO ZWROCIE"},
    {500, "RAZEM DO ZAPŁATY"}, {501, "UNIEWAŻNIONO"}, {502, "------------"}, {503, "Skasowany"},
    {504, "RAZEM DO ZWROTU"},
};

const Range* RangeOf(int number) {
    for (const Range& r : kRanges)
        if (number >= r.first && number <= r.last) return &r;
    return nullptr;
}

struct Tables {
    std::mutex mutex;
    // Indexed directly by number, so 600 slots cover the highest number, 504; slots outside the
    // ranges stay empty.
    std::array<std::string, 600> entries;  // by number
    // Runs once, inside the first call to TheTables, so every built-in text is converted before
    // any read.
    Tables() {
        for (const Builtin& b : kBuiltin) entries[static_cast<std::size_t>(b.number)] = Utf8To852(b.text);
    }
};

Tables& TheTables() {
    // A function-local static is initialised once, and thread-safely, on first use; the mutex then
    // guards later reads and writes.
    static Tables tables;
    return tables;
}

}  // namespace

std::string Utf8To852(const char* utf8) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        char32_t cp = *p;
        int len = 1;
        // Two-byte sequences are decoded. A lead byte followed directly by the terminator falls
        // through to the next branch.
        if ((*p & 0xE0) == 0xC0 && p[1]) {
            cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            len = 2;
        } else if (*p >= 0x80) {
            cp = U'?';
            while (p[len] && (p[len] & 0xC0) == 0x80) ++len;
        }
        p += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // Code points outside the 18 letters, such as other accented letters, print as '?'.
        char c = '?';
        for (int i = 0; i < kPolishLetterCount; ++i)
            if (kLetters[i] == cp) c = static_cast<char>(PolishLettersCp852[i]);
        out += c;
    }
    return out;
}

std::string QvText(int number) {
    // The range is checked before locking. A copy is returned, so later QvSetText calls don't
    // change a caller's text.
    if (!RangeOf(number)) return "***";
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    return t.entries[static_cast<std::size_t>(number)];
}

int QvTextWidth(int number) {
    const Range* r = RangeOf(number);
    // 0 for numbers outside every range.
    return r ? r->width : 0;
}

bool QvSetText(int number, const char* text) {
    const Range* r = RangeOf(number);
    if (!r) return false;
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    // Stored byte for byte, without the UTF-8 conversion the built-in texts get, and cut to the
    // range's width: 300 to 326 keep 25 characters. A null text empties the entry.
    t.entries[static_cast<std::size_t>(number)] = text ? std::string(text, strnlen(text, r->width)) : std::string();
    return true;
}

int QvClassTextOf(int code) {
    // Zero and negative codes both map to 100.
    if (code == 0) return 100;
    if (code < 0) return 100;
    // The high byte picks the class: 514 gives 2 and so 103, and anything above 3 falls back to
    // 100.
    switch (code >> 8) {
    case 0: return 101;
    case 1: return 102;
    case 2: return 103;
    case 3: return 104;
    default: return 100;
    }
}

int QvDetailTextOf(int code) {
    struct Row {
        int from, to, text;
    };
    static constexpr Row kRows[] = {
        {0, 0, 100},     {257, 257, 200}, {258, 258, 201}, {259, 259, 202}, {513, 513, 203}, {514, 514, 204},
        {515, 515, 205}, {516, 516, 206}, {517, 517, 207}, {518, 518, 208}, {769, 769, 209}, {770, 770, 210},
        {771, 771, 211}, {772, 772, 212}, {773, 784, 213}, {785, 785, 225}, {786, 794, 226}, {796, 803, 235},
        {804, 804, 244}, {805, 805, 245}, {811, 811, 243}, {812, 812, 246}, {813, 813, 247}, {814, 814, 248},
        {815, 815, 249}, {1025, 1025, 250}};
    // Within a row the numbers run on: 775 lies in 773 to 784 and gives 213 + 2 = 215, and 790
    // gives 230. Codes in no row, such as 795, give 100.
    for (const Row& r : kRows)
        if (code >= r.from && code <= r.to) return r.text + (code - r.from);
    return 100;
}

}  // namespace quorra
