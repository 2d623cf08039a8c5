/*
 * Small copy helpers between the drivers' own arrays and the printer API's VAT-rate, totals and
 * line records.
 */
#include "core/fprn_record_helpers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

void PresetVatRates(double (&rates)[8]) {
    std::fill(std::begin(rates), std::end(rates), -3.0);
    // Index 6 is slot 7, the rate that lines select with -1.
    rates[6] = -1.0;
}

void CopyRates(FPrnVatRates& out, const double (&rates)[8]) {
    std::copy(std::begin(rates), std::end(rates), out.dRate);
}

std::array<double, 10> TotalsAmounts(const FPrnBillTotals& totals) {
    std::array<double, 10> amounts;
    // This assertion ties the array to the field's size, so if either changes the build fails
    // instead of copying short.
    static_assert(sizeof amounts == sizeof totals.dAmount);
    std::memcpy(amounts.data(), reinterpret_cast<const unsigned char*>(&totals) + offsetof(FPrnBillTotals, dAmount),
                sizeof amounts);
    return amounts;
}

CChrArr TakeLineName(const FPrnItem& line) { return FieldText(line.szName, sizeof line.szName - 1); }
