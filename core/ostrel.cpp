#include "core/ostrel.h"

#include "core/cp1250_literal.h"

using namespace dl::literals;

std::string GetSerialErrorText(int code) {
    switch (code) {
        case 0: return std::string("Bez błędu"_w1250);
        case -1: return std::string("Błąd obsługi portu szeregowego: niewłaściwy parametr"_w1250);
        case -2: return std::string("Port szeregowy o danym numerze nie istnieje"_w1250);
        case -3: return std::string("Port szeregowy nie został aktywowany"_w1250);
        case -4: return std::string("Port szeregowy o danym numerze jest już w użyciu"_w1250);
        case -5: return std::string("Błąd obsługi portu szeregowego: czas oczekiwania upłynął"_w1250);
        case -6: return std::string("Błąd obsługi portu szeregowego: utrata połączenia"_w1250);
        case -7: return std::string("Transmisja przerwana przez użytkownika"_w1250);
        case -8: return std::string("Błąd obsługi portu szeregowego: przepełnienie bufora wejściowego"_w1250);
        case -9: return std::string("Błąd obsługi portu szeregowego: transmisja została przerwana"_w1250);
        case -10: return std::string("Błąd obsługi portu szeregowego: brak zasobów"_w1250);
        default: return std::string("Nieokreślony błąd #"_w1250);
    }
}

int COstrel::Bind(void* window, unsigned message) {
    BindWindow(window, message);
    return 0;
}

void COstrel::Delay(double seconds) {
    if (!PauseUnlessBroken(seconds)) m_nLinkError = LINK_USER_BREAK;
}
