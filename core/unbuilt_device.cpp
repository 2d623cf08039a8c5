/*
 * Codes of zero or below get the serial link's texts; any other code gets one generic text.
 */
#include "core/unbuilt_device.h"

#include "core/cp1250_literal.h"

using namespace dl::literals;

std::string CUnbuiltDevice::ErrorText(int code) {
    if (code <= 0) return GetSerialErrorText(code);
    return std::string("Nieokreślony błąd"_w1250);
}
