// CPosnetThermal outside the receipt: the status, version, clock and VAT-rate queries with their
// reply parsers, the article-name check, reports, cash in and out, cashier and shift commands, the
// packaging return slip, the form printout and the settings (clock, level, mode).
//
// Query replies: ESC 'P' body ESC '\', the body an echo of three bytes (digit, '#', letter) and the
// values, in parts separated by '/' and fields inside a part separated by ';'.
#include <climits>
#include <cmath>
#include <string>

#include "core/cp1250_literal.h"
#include "core/fprn_record_helpers.h"
#include "printers/posnet-thermal/posnet_thermal.h"
#include "printers/posnet-thermal/posnet_frame_fields.h"

using namespace dl::literals;
using namespace posnet_fields;

namespace {

// Counts the bytes equal to b; the rate parsers use the number of '/' separators left in a reply
// to know how many fields to read before reading any.
int CountByte(const CChrArr& text, unsigned char b) {
    int n = 0;
    for (int i = 0; i < text.GetLength(); ++i)
        if (text.GetAt(i) == b) ++n;
    return n;
}

// The two characters of a date or time pair from a reply field: a one-digit field fills only the
// second position (the first keeps what the caller put there); a longer field is cut to two.
void PutPair(CChrArr& text, int index, const CChrArr& field) {
    // A one-digit field leaves the caller's preset '0' in front: month "5" at index 3 of
    // "00.00.00" gives "00.05.00". Every caller rejects an empty field before it gets here.
    if (field.GetLength() == 1) {
        text.SetAt(index + 1, field.GetAt(0));
    } else {
        text.SetAt(index, field.GetAt(0));
        text.SetAt(index + 1, field.GetAt(1));
    }
}

// A reply number as an int, fraction dropped; values outside the int range are held at its ends.
int IntegerPart(double value) {
    // NaN has no integer value and becomes 0; the bounds are tested before the cast because
    // converting an out-of-range double to int is undefined.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// The pairs of a "DD.MM.YY" date as parameters: year, month and day, `between` after the first two
// and `last` after the day; a blank first day digit goes out as '0'.
CChrArr DatePairs(const CChrArr& date, const char* between, const char* last) {
    // With between ";" and last ";" a "DD.MM.YY" date becomes "YY;MM;DD;", and a day written " 7"
    // goes out as "07".
    CChrArr day = date.Mid(0, 2);
    if (day.GetAt(0) == ' ') day.SetAt(0, '0');
    return date.Mid(6, 2) + between + date.Mid(3, 2) + between + day + last;
}

}  // namespace

// ---- queries ----

int CPosnetThermal::ReadStatusText(CChrArr& text) {
    // Each query clears m_nError first, so an error left by an earlier command does not remain
    // after this one.
    m_nError = 0;
    text.RemoveAll();
    CChrArr reply;
    // The reply must begin with the echo "1#X"; text gets only the bytes after those three, e.g. a
    // body "1#Xa/b" leaves "a/b". On any failure text stays empty.
    if (!ExchangeWithRetry(Model().pszStatusParameters, Model().pszStatusQuery, reply, 3)) return 0;
    if (!StartsWith(reply, "1#X")) return 0;
    text = reply.Mid(3);
    return 1;
}

int CPosnetThermal::ReadVersion(CChrArr& text) {
    m_nError = 0;
    text.RemoveAll();
    CChrArr reply;
    if (!ExchangeWithRetry(CChrArr(), "#v", reply, 1)) return 0;
    // Only models marked bVersionEchoAnyLine also accept an echo that starts with line digit 2 or
    // 3.
    const bool echo = StartsWith(reply, "1#R") ||
                      (Model().bVersionEchoAnyLine && (StartsWith(reply, "2#R") || StartsWith(reply, "3#R")));
    if (!echo) return 0;
    text = reply.Mid(3);
    return 1;
}

int CPosnetThermal::ReadClock(CChrArr& date, CChrArr& time) {
    m_nError = 0;
    date = "00.00.00";
    time.RemoveAll();
    // A model without the clock query reports success with date "00.00.00" and an empty time, so a
    // return of 1 does not by itself mean the clock was read.
    if (!Model().bClockQuery) return 1;
    CChrArr reply;
    if (!ExchangeWithRetry(CChrArr(), "#c", reply, 1)) return 0;
    if (!StartsWith(reply, "1#C")) return 0;
    CChrArr rest = reply.Mid(3);
    CChrArr fields[6];
    // All six semicolon fields must be non-empty, though only the first five are used (year,
    // month, day, hour, minute); a missing one fails the read and leaves the preset date and the
    // empty time.
    for (CChrArr& field : fields) {
        field = TakeSemicolonField(rest);
        if (field.IsEmpty()) return 0;
    }
    CChrArr newDate("00.00.00");
    PutPair(newDate, 6, fields[0]);
    PutPair(newDate, 3, fields[1]);
    PutPair(newDate, 0, fields[2]);
    CChrArr newTime("00:00");
    PutPair(newTime, 0, fields[3]);
    PutPair(newTime, 3, fields[4]);
    // date and time are assigned only after every field has been checked, so a failed read never
    // leaves a half-built value.
    date = newDate;
    time = newTime;
    return 1;
}

// Consumes three semicolon fields from the front of text, so the caller's reply loses them; on
// failure date stays "00.00.00", but the fields already taken are gone.
int CPosnetThermal::ParseDate(CChrArr& text, CChrArr& date) {
    date = "00.00.00";
    const CChrArr year = TakeSemicolonField(text);
    const CChrArr month = TakeSemicolonField(text);
    const CChrArr day = TakeSemicolonField(text);
    if (year.IsEmpty() || month.IsEmpty() || day.IsEmpty()) return 0;
    PutPair(date, 6, year);
    PutPair(date, 3, month);
    PutPair(date, 0, day);
    return 1;
}

// Reads one value for each separator except the last: "1/2/3/V/T" has 4 slashes, gives 3 values
// and leaves "V/T" for the caller. Too many fields fail before anything is written, and slots past
// n keep what the caller put there.
int CPosnetThermal::ParseRates(CChrArr& text, double (&values)[8]) {
    const int slashes = CountByte(text, '/');
    if (slashes < 2) return 0;
    const int n = slashes - 1;
    if (n > (Model().bEightRates ? 8 : 7)) return 0;
    for (int i = 0; i < n; ++i) {
        const CChrArr field = TakeSlashField(text);
        if (field.IsEmpty()) return 0;
        values[i] = ParseDouble(field);
    }
    return 1;
}

// The rate count comes from the separators left in text: (slashes − 3) / 2, so 17 slashes give 7
// rates and 16 give 6. Below 3 slashes, or above the model's maximum of 7 or 6, nothing is
// written.
int CPosnetThermal::ParseStatusRates(CChrArr& text, double (&rates)[8]) {
    const int slashes = CountByte(text, '/');
    if (slashes < 3) return 0;
    const int n = (slashes - 3) / 2;
    const PosnetModel& model = Model();
    if (n > (model.bEightRates ? 7 : 6)) return 0;
    const bool unusedMarked = model.bRate9999Unused;
    for (int i = 0; i < n; ++i) {
        const CChrArr field = TakeSlashField(text);
        if (field.IsEmpty()) return 0;
        const double rate = ParseDouble(field);
        // On models that mark unused slots with 99.99 such a slot reads as -3.0, the value
        // ReadPrinterStatus presets for slots the printer does not use.
        rates[i] = unusedMarked && rate == 99.99 ? -3.0 : rate;
    }
    // Applied after parsing: on such models a seventh rate of 0 becomes -1.0, and bFixedLastSlots
    // overwrites slots 5 to 7 whatever the reply said.
    if (model.bExemptReadAsZero && n == 7 && rates[6] == 0.0) rates[6] = -1.0;
    if (model.bFixedLastSlots) {
        rates[4] = -1.0;
        rates[5] = 0.0;
        rates[6] = -3.0;
    }
    return 1;
}

// info is reset first, so on a 0 return the fields read so far keep their values and the rest stay
// at their defaults.
int CPosnetThermal::ReadPrinterStatus(PosnetStatusInfo& info) {
    m_nError = 0;
    info = PosnetStatusInfo{};
    // Slot 8 is never reported: it counts as a slot the printer does not use, as the first seven
    // do until the reply names them.
    for (double& rate : info.dStatusRates) rate = -3.0;

    // The DLE byte is read before the text query; if it fails, 0 is returned before any text query
    // is sent.
    if (Model().bDleInStatus) {
        unsigned char dle = 0;
        if (!ReadDleStatus(dle)) return 0;
        info.nOnline = DleOnline(dle);
        info.nPaperOut = DlePaperOut(dle);
        info.nMechanismError = DleMechanismError(dle);
    }

    CChrArr reply;
    if (!ReadStatusText(reply) || reply.IsEmpty()) return 0;

    // The first slash part holds ';' fields: a one-byte field 1, three flags where only '1' counts
    // as set, a one-byte field 5, field 6 of which only the first byte is kept, then year, month
    // and day.
    CChrArr status = TakeSlashField(reply);
    if (status.IsEmpty()) return 0;
    const CChrArr field1 = TakeSemicolonField(status);
    if (field1.GetLength() != 1) return 0;
    info.nStatusField1 = field1.GetAt(0);
    int* const flags[3] = {&info.bStatusField2, &info.bStatusField3, &info.bStatusField4};
    for (int* flag : flags) {
        const CChrArr field = TakeSemicolonField(status);
        if (field.GetLength() != 1) return 0;
        *flag = field.GetAt(0) == '1' ? 1 : 0;
    }
    const CChrArr field5 = TakeSemicolonField(status);
    if (field5.GetLength() != 1) return 0;
    info.nStatusField5 = field5.GetAt(0);
    const CChrArr field6 = TakeSemicolonField(status);
    if (field6.IsEmpty()) return 0;
    info.nStatusField6 = field6.GetAt(0);
    CChrArr date;
    if (!ParseDate(status, date)) return 0;
    // One byte less than the buffer's size is passed, which leaves room for the terminator.
    CopyToBuffer(info.szStatusDate, date, sizeof info.szStatusDate - 1);

    // The parts after the status part are read in this order: rates, a number kept as its integer
    // part, amounts, a value and a text; the value and the text must not be empty.
    if (!ParseStatusRates(reply, info.dStatusRates)) return 0;
    info.nStatusNumber = IntegerPart(ParseDouble(TakeSlashField(reply)));
    if (!ParseRates(reply, info.dStatusAmounts)) return 0;
    const CChrArr value = TakeSlashField(reply);
    if (value.IsEmpty()) return 0;
    info.dStatusValue = ParseDouble(value);
    const CChrArr text = TakeSlashField(reply);
    if (text.IsEmpty()) return 0;
    CopyToBuffer(info.szStatusText, text, sizeof info.szStatusText - 1);
    return 1;
}

// PresetVatRates fills rates first, so slots the reply does not name keep their preset values,
// even when this returns 0.
int CPosnetThermal::ReadVatRates(double (&rates)[8]) {
    m_nError = 0;
    PresetVatRates(rates);
    CChrArr reply;
    if (!ReadStatusText(reply) || reply.IsEmpty()) return 0;
    // The status part is skipped unparsed; the only check is that it is present.
    if (TakeSlashField(reply).IsEmpty()) return 0;
    return ParseStatusRates(reply, rates);
}

// ---- article names ----

int CPosnetThermal::CheckItemNames(const FPrnPlu* entries, int count) {
    // With count > 0 a null list fails with m_nError still 0. The check is a sequence: "0" opens
    // it, one "1" command goes per name and "2" ends it; a failure midway returns 0 without
    // sending the ending command.
    m_nError = 0;
    if (count > 0 && !entries) return 0;
    if (!ExchangeCommand("0", "#b", CChrArr())) return 0;
    for (int i = 0; i < count; ++i) {
        const CChrArr name = FieldText(entries[i].szName);
        // Widened to long long so that (i + 1) * 100 cannot overflow int; for 3 names the steps
        // are 33, 66 and 100.
        const int percent = static_cast<int>((static_cast<long long>(i) + 1) * 100 / count);
        NotifyHost(FPRN_PROGRESS_PERCENT, std::string("Nazwa - ") + MakeCString(name), percent, 0);
        const int slot = entries[i].nSlot;
        // Only slots 1 to 7 have a VAT letter here; any other slot stops the check with
        // POSNET_BAD_VAT.
        if (slot < 1 || slot > 7) {
            m_nError = POSNET_BAD_VAT;
            return 0;
        }
        CChrArr data = MazoviaLine(name);
        data += VatLetter(slot);
        data += "/";
        if (!ExchangeCommand("1", "#b", data)) return 0;
    }
    return ExchangeCommand("2", "#b", CChrArr());
}

// ---- reports ----

int CPosnetThermal::DailyReport(const CChrArr& date) {
    m_nError = 0;
    if (date.GetLength() != 8) return 0;
    // The parameters read "1;YY;MM;DD"; a date that is not exactly 8 bytes sends nothing.
    return ExchangeCommand("1;" + DatePairs(date, ";", ""), "#r", CChrArr());
}

int CPosnetThermal::SimpleReport(int kind) {
    m_nError = 0;
    // Only kinds 9 and 12 have a command, both sent with parameter "0"; any other kind returns 0
    // without printer traffic.
    const char* mnemonic = kind == 9 ? "#r" : kind == 12 ? "#t" : nullptr;
    if (!mnemonic) return 0;
    return ExchangeCommand("0", mnemonic, CChrArr());
}

int CPosnetThermal::PeriodicReport(int kind, const CChrArr& fromDate, const CChrArr& toDate) {
    m_nError = 0;
    if (kind != 10 && kind != 11) return 0;
    if (fromDate.GetLength() != 8 || toDate.GetLength() != 8) return 0;
    // Short form: "YY;MM;DD;YY;MM;DD" for kind 10, with ";1" added for kind 11. Long form: the
    // same two dates, always followed by ";0" or ";1".
    CChrArr parameters = DatePairs(fromDate, ";", ";");
    if (Model().bShortPeriodicReport) {
        parameters += DatePairs(toDate, ";", "");
        if (kind == 11) parameters += ";1";
    } else {
        parameters += DatePairs(toDate, ";", ";");
        parameters += kind == 10 ? "0" : "1";
    }
    return ExchangeCommand(parameters, "#o", CChrArr());
}

// ---- cash, cashiers, shifts ----

int CPosnetThermal::CashInOut(int kind, double amount) {
    m_nError = 0;
    // The amount is formatted once for every kind; kind 5 sends empty parameters instead of "0",
    // and any other kind sends nothing and returns 0.
    const CChrArr data = AmountField(amount);
    switch (kind) {
        case 2: return ExchangeCommand("0", "#i", data);
        case 3: return ExchangeCommand("0", "#d", data);
        case 5: return ExchangeCommand(CChrArr(), "#z", data);
        default: return 0;
    }
}

int CPosnetThermal::CashierLogin(const CChrArr& text1, const CChrArr& text2) {
    m_nError = 0;
    return ExchangeCommand("0", "#p", MazoviaLine(text1) + MazoviaLine(text2));
}

int CPosnetThermal::CashierLogout(const CChrArr& text1, const CChrArr& text2) {
    m_nError = 0;
    return ExchangeCommand("0", "#q", MazoviaLine(text1) + MazoviaLine(text2));
}

int CPosnetThermal::ShiftReport(const CChrArr& text1, const CChrArr& text2) {
    m_nError = 0;
    // Unlike login and logout, the shift report sends text2's line before text1's.
    return ExchangeCommand("0", "#k", MazoviaLine(text2) + MazoviaLine(text1));
}

// ---- packaging return slip ----

int CPosnetThermal::PackagingReturnSlip(const CChrArr& text, double amount) {
    m_nError = 0;
    if (!Model().bPackagingSlipAsReceipt)
        return ExchangeCommand("0", "#w", AmountText(amount) + Line(TrimByte(FrameSafe(text), ' ')));

    // A printer without the slip takes the return on a receipt of its own.
    if (!BeginReceipt()) return 0;
    // The return is entered as packaging number 0 with quantity 1.0, and the receipt closes with
    // both amounts 0.0. A failed BeginReceipt returned just before, with nothing to cancel.
    if (PackagingReturn(0, 1.0, amount) && CloseReceipt(0.0, 0.0)) return 1;
    // Keep the reason of the failure, not that of the cancel.
    const int error = m_nError;
    CancelTransaction();
    m_nError = error;
    return 0;
}

// ---- form printout ----

int CPosnetThermal::FormPrintout(const PosnetFormData& form) {
    m_nError = 0;
    // Each count owns one digit position (0, 2, 4) of "0;0;0;"; an out-of-range count leaves '0'
    // there, so counts 3, 9 and 2 give "3;0;2;".
    CChrArr parameters("0;0;0;");
    if (form.nFormCount1 >= 1 && form.nFormCount1 <= 8)
        parameters.SetAt(0, static_cast<unsigned char>('0' + form.nFormCount1));
    if (form.nFormCount2 >= 1 && form.nFormCount2 <= 4)
        parameters.SetAt(2, static_cast<unsigned char>('0' + form.nFormCount2));
    if (form.nFormCount3 >= 1 && form.nFormCount3 <= 4)
        parameters.SetAt(4, static_cast<unsigned char>('0' + form.nFormCount3));

    // The data order is fixed: text2 before text1, then the three line groups, the two stamps, the
    // amounts and the three numbers.
    CChrArr data = MazoviaLine(FieldText(form.szFormText2)) + MazoviaLine(FieldText(form.szFormText1));
    for (const auto& line : form.szFormLines1) data += MazoviaLine(FieldText(line));
    for (const auto& line : form.szFormLines2) data += MazoviaLine(FieldText(line));
    for (const auto& line : form.szFormLines3) data += MazoviaLine(FieldText(line));

    for (const auto* stamp : {&form.szFormFrom, &form.szFormTo}) {
        CChrArr text = FieldText(*stamp);
        ShowMessageBytes(text);
        // Each stamp must be exactly 14 bytes or the printout returns 0 before sending. Bytes 3
        // and 6 become '-', so "DD.MM.YY HH:MM" goes out as "DD-MM-YY HH:MM".
        if (text.GetLength() != 14) return 0;
        text.SetAt(2, '-');
        text.SetAt(5, '-');
        data += Line(FrameSafe(text));
    }

    data += AmountField(form.dFormValue1) + AmountField(form.dFormValue2);
    for (double value : form.dFormValues1) data += AmountField(value);
    for (double value : form.dFormValues2) data += AmountField(value);
    for (double value : form.dFormValues3) data += AmountField(value);
    for (double value : {form.dFormValue3, form.dFormValue4, form.dFormValue5, form.dFormValue6, form.dFormValue7})
        data += AmountField(value);
    for (int number : {form.nFormNumber1, form.nFormNumber2, form.nFormNumber3})
        data += Line(MakeChrArr(std::to_string(number)));

    return ExchangeCommand(parameters, "#f", data);
}

// ---- settings ----

int CPosnetThermal::SetClock(const CChrArr& date, const CChrArr& time) {
    m_nError = 0;
    if (date.GetLength() != 8 || time.GetLength() != 5) return 0;
    // Seconds are always sent as "00": "DD.MM.YY" and "HH:MM" become "YY;MM;DD;HH;MM;00;". Only
    // the two lengths are checked, not the separators or the digits.
    const CChrArr parameters = DatePairs(date, ";", ";") + time.Mid(0, 2) + ";" + time.Mid(3, 2) + ";00;";
    return ExchangeCommand(parameters, "$c", CChrArr());
}

int CPosnetThermal::SetLevel(int n) {
    m_nError = 0;
    // A value outside 0 to 20 returns 0 without sending.
    if (n < 0 || n > 20) return 0;
    return ExchangeCommand(FormatInt(n, 2), "#l", CChrArr());
}

int CPosnetThermal::SetMode(int n) {
    m_nError = 0;
    // Only modes 0 to 3 are sent, each as a single digit.
    if (n < 0 || n > 3) return 0;
    return ExchangeCommand(Digit(n), "#e", CChrArr());
}
