// Helpers every printer driver uses on the records of the printer API: the VAT-rate records and
// the receipt lines.
#pragma once

#include "core/chr_arr.h"
#include "fprn_records.h"

// The rates a status or VAT read starts from: slots 1-6 and 8 unused (-3.0), slot 7 the one that
// lines select with the rate -1.
void PresetVatRates(double (&rates)[8]);

// The eight rates into the host's record.
void CopyRates(FPrnVatRates& out, const double (&rates)[8]);

// The line's name. The host's name is cut to 47 characters in the host's own record: the driver
// tells the host what the printer got.
CChrArr TakeLineName(const FPrnItem& line);

// Line kinds 5-9: the voided lines.
constexpr bool IsVoidedLine(int kind) { return kind >= FPRN_LINE_VOID && kind <= FPRN_LINE_VOID + 4; }
