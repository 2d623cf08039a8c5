// Parsers of the two host texts that carry structured receipt data: the FPRN_PAYMENTS block that
// the free text of FPrnBillTotals may hold, and the ';'-separated top-up voucher text of a
// non-fiscal request of kind 12.
//
// Payments block:
//   <FPRN_PAYMENTS>
//   <PAYMENT desc= "Karta" amount= "12.50" currency_code= "PLN" currency_rate= "1" currency_amount= "12.50"></PAYMENT>
//   <PAYMENT>desc= "Gotówka" amount= "7.50" ...</PAYMENT>
//   </FPRN_PAYMENTS>
// Each attribute is its name, '=', exactly one blank and the value in double quotes.
//
// Every host field must reach these functions bounded by its width (FieldText), since a host may
// fill a char[n] field without a NUL; the overloads taking a plain char pointer are deleted for that
// reason.
#pragma once

#include "core/chr_arr.h"
#include "core/receipt_records.h"

// Finds the first "<tag>" and the first "</tag>" after it: true with value = the text between
// them; otherwise false with value empty.
bool ReadElement(const CChrArr& text, const CChrArr& tag, CChrArr& value);

// Cuts the next element from text: the one whose opening, "<tag>" or "<tag " (attributes inside
// the opening tag), comes first. "<tag>" runs to the next "</tag>"; "<tag " runs to the next
// "></tag>". Returns the element from its opening to the end of its closing tag and removes
// everything up to there from text (text before the element goes with it). With no complete
// element, returns empty and leaves text unchanged.
CChrArr TakeElement(CChrArr& text, const CChrArr& tag);

// Finds the attribute name as a whole word (at the start of the element or after a blank, tab, line
// break or the '>' that closes the opening tag) followed by '=', one blank and '"': true with value
// = the bytes up to the next '"'; otherwise false with value empty.
bool ReadAttribute(const CChrArr& element, const CChrArr& name, CChrArr& value);

// Reads the payments of the FPRN_PAYMENTS block in text into payments and returns their count,
// also stored in count. 0 when there is no block, when a PAYMENT element lacks one of the five
// attributes, when the block holds more than kFPrnMaxPayments of them (nothing is written past
// the last record) or when handling the text fails. Descriptions keep at most 63 characters,
// currency codes 15; numbers are read with ParseDouble.
int ParsePayments(FPrnPayment (&payments)[kFPrnMaxPayments], int& count, const CChrArr& text) noexcept;
int ParsePayments(FPrnPayment (&payments)[kFPrnMaxPayments], int& count, const char* text) = delete;

// Fills voucher from a top-up voucher text whose field 0 is exactly "GSM"; any other text leaves
// the record untouched. Fields 1..8 go to szField1, szField2, dAmount, szField4, szField5,
// szDate/szTime (bytes 1-10 and 12-19 of field 6), szField7 and szField8, each cut to its field;
// missing fields give empty texts and amount 0. If handling the text fails, the record is left
// untouched.
void ParseGsmVoucher(FPrnGsmVoucher& voucher, const CChrArr& text) noexcept;
void ParseGsmVoucher(FPrnGsmVoucher& voucher, const char* text) = delete;

// The text up to the first ';', removed from text together with that ';'. With no ';' the whole
// text is the field and text becomes empty.
CChrArr TakeField(CChrArr& text);
