// Helpers every printer driver uses on the records of the printer API: the VAT-rate records and
// the receipt lines.
#pragma once

#include <array>

#include "core/chr_arr.h"
#include "fprn_records.h"

// The rates a status or VAT read starts from: slots 1-6 and 8 unused (-3.0), slot 7 the one that
// lines select with the rate -1.
void PresetVatRates(double (&rates)[8]);

// The eight rates into the host's record.
void CopyRates(FPrnVatRates& out, const double (&rates)[8]);

// The line's name, at most 47 characters: a name that fills the whole field without a NUL is cut
// there. The host's record is only read (its lines may sit in read-only memory).
CChrArr TakeLineName(const FPrnItem& line);

// The ten amounts of the totals, copied out: the record is packed to 4 bytes, so a host may hand one
// whose doubles are not 8-aligned, and they must not be read through a double pointer.
std::array<double, 10> TotalsAmounts(const FPrnBillTotals& totals);

// Line kinds 5-9: the voided lines.
constexpr bool IsVoidedLine(int kind) { return kind >= FPRN_LINE_VOID && kind <= FPRN_LINE_VOID + 4; }
