#include "core/fprn_record_helpers.h"

#include <algorithm>
#include <iterator>

void PresetVatRates(double (&rates)[8]) {
    std::fill(std::begin(rates), std::end(rates), -3.0);
    rates[6] = -1.0;
}

void CopyRates(FPrnVatRates& out, const double (&rates)[8]) {
    std::copy(std::begin(rates), std::end(rates), out.dRate);
}

CChrArr TakeLineName(const FPrnItem& line) { return FieldText(line.szName, sizeof line.szName - 1); }
