// The requests outside receipts and invoices: display, reports, cash operations, the cashier, the
// clock, paper feed, footer texts and forms with the top-up voucher, and the requests the driver
// does not issue itself.
//
// Arguments the printer could not take (a date or time of the wrong length, an unknown kind, a
// negative amount, number or paper feed) fail before any request, with 0.
#include "core/cp1250_literal.h"
#include "printers/posnet-combo/fprn_combo.h"
#include "printers/posnet-combo/fprn_combo_params.h"

using namespace dl::literals;
using namespace combo_params;

namespace {

// Form and header numbers for PrintTopUpVoucher.
constexpr int kVoucherForm = 200;
constexpr int kVoucherHeader = 43;
// Form number for PrintBarcodeForm.
constexpr int kBarcodeForm = 3;
// Only this command number makes FormCommand send and check a "ty" entry.
constexpr int kFormCommandWithType = 255;
// Byte limit for both SetFooterInfo and SetHeader.
constexpr int kFooterInfoBytes = 123;

// A date "dd?mm?yy" (any separators; a blank first digit counts as 0) in the template
// "2000-01-01": the template keeps its century. False for any other length.
bool DateText(const CChrArr& input, CChrArr& out) {
    // The length is checked on the raw input, and bytes 2 and 5 are never read. Example:
    // "31.12.24" gives "2024-12-31", and " 1.02.24" gives "2024-02-01".
    if (input.GetLength() != 8) return false;
    CChrArr in = CFPrnCombo::BlankControlBytes(input);
    if (input[0] == ' ') in[0] = '0';
    out = "2000-01-01";
    out[2] = in[6], out[3] = in[7];
    out[5] = in[3], out[6] = in[4];
    out[8] = in[0], out[9] = in[1];
    return true;
}

// A time "hh?mm" in the template "00:01" around its own colon. False for any other length.
bool TimeText(const CChrArr& input, CChrArr& out) {
    // Byte 2 is never read. Example: "09.30" gives "09:30".
    if (input.GetLength() != 5) return false;
    const CChrArr in = CFPrnCombo::BlankControlBytes(input);
    out = "00:01";
    out[0] = in[0], out[1] = in[1];
    out[3] = in[3], out[4] = in[4];
    return true;
}

// A number the printer takes as a zero-padded field; false for a negative one.
bool Padded(int value, int width, CChrArr& out) {
    if (value < 0) return false;
    out = CFPrnCombo::ZeroPadded(static_cast<unsigned>(value), width);
    return true;
}

// Same negative check as Padded, with width 0.
bool Decimal(int value, CChrArr& out) { return Padded(value, 0, out); }

}  // namespace

// Called with the result of the closing request, which is always sent. On success the close's own
// result is returned. After an earlier failure, m_nError is set back to that first error, since
// the close may have overwritten it.
int CFPrnCombo::AfterClosing(bool ok, int firstError, int closed) {
    if (ok) return closed;
    m_nError = firstError;
    return 0;
}

// ---- display and reports ----

int CFPrnCombo::DisplayCommand() { return SendRequestEx("dspcmd", "id,1\nst,2", 0); }

int CFPrnCombo::DailyReport(const CChrArr& date) {
    CChrArr da;
    if (!DateText(date, da)) return Refused();
    CChrArr params;
    Add(params, "da", da);
    return SendRequestEx("dailyrep", params, 0);
}

int CFPrnCombo::PeriodicReportByDates(int kind, const CChrArr& from, const CChrArr& to) {
    CChrArr fd, td;
    // Only kinds 6 and 7 are accepted, and kind 7 alone sends "su,T". Both dates must convert
    // before anything is sent.
    if ((kind != 6 && kind != 7) || !DateText(from, fd) || !DateText(to, td)) return Refused();
    CChrArr params;
    Add(params, "fd", fd);
    Add(params, "td", td);
    Add(params, "su", kind == 7 ? "T" : "N");
    return SendRequestEx("periodicrepbydates", params, 0);
}

int CFPrnCombo::PeriodicReportByNumbers(int kind, int from, int to) {
    CChrArr fn, tn;
    // Kinds 7 and 16 are accepted here, and kind 7 alone sends "su,T". Both numbers are
    // zero-padded to six.
    if ((kind != 7 && kind != 16) || !Padded(from, 6, fn) || !Padded(to, 6, tn)) return Refused();
    CChrArr params;
    Add(params, "fn", fn);
    Add(params, "tn", tn);
    Add(params, "su", kind == 7 ? "T" : "N");
    return SendRequestEx("periodicrepbynumbers", params, 0);
}

int CFPrnCombo::CashReport(int kind) {
    // Only kinds 9 and 19 name a request.
    if (kind == 9) return SendRequest("cashrep");
    if (kind == 19) return SendRequest("cashstaterep");
    return Refused();
}

int CFPrnCombo::ShiftReport(const CChrArr& text, int flag) {
    CChrArr params;
    Add(params, "sh", BlankControlBytes(text));
    // Only flag 1 sends "T"; any other value sends "N".
    Add(params, "dr", flag == 1 ? "T" : "N");
    return SendRequestEx("shiftrep", params, 0);
}

// ---- cash and the cashier ----

int CFPrnCombo::CashOperation(int type, double amount) {
    const char* name;
    switch (type) {
        // Types 1 and 2 both send "cash" and differ only in "wp". Types 6 and 7 send no "wp".
        case 1:
        case 2: name = "cash"; break;
        case 6: name = "stocash"; break;
        case 7: name = "packret"; break;
        default: return Refused();
    }
    CChrArr kw;
    if (!Hundredths(amount, kw)) return Refused();
    CChrArr params;
    Add(params, "kw", kw);
    if (type == 1) Add(params, "wp", "T");
    if (type == 2) Add(params, "wp", "N");
    return SendRequestEx(name, params, 0);
}

int CFPrnCombo::CashierSession(const CChrArr& name, const CChrArr& number, bool logout) {
    CChrArr params;
    Add(params, "na", BlankControlBytes(name));
    Add(params, "nk", BlankControlBytes(number));
    // "dr,T" is added only on login.
    if (!logout) Add(params, "dr", "T");
    return SendRequestEx(logout ? "logout" : "login", params, 0);
}

// ---- clock, paper, footer texts ----

int CFPrnCombo::SetClock(const CChrArr& date, const CChrArr& time) {
    CChrArr da, hm;
    if (!DateText(date, da) || !TimeText(time, hm)) return Refused();
    CChrArr params;
    // Date and time share one entry, for example "da,2024-12-31,09:30".
    Add(params, "da", da + "," + hm);
    return SendRequestEx("rtcset", params, 0);
}

int CFPrnCombo::ReadClock(CChrArr& date, CChrArr& time) {
    // These defaults stay in place whenever the call returns 0.
    date = "01.01.01";
    time = "00:00";
    if (SendRequest("rtcget") != 1) return 0;
    CChrArr da;
    if (ReadValue("da", da) != 1 || da.GetLength() < 10) return 0;
    // "yyyy-mm-dd,hh:mm": a shorter value gives what it has, never a byte beyond it.
    date = ExtractBytes(da, 9, 2) + "." + ExtractBytes(da, 6, 2) + "." + ExtractBytes(da, 3, 2);
    // Example: "2024-12-31,09:30" gives the date "31.12.24" and the time "09:30".
    time = ExtractBytes(da, 12, 5);
    return 1;
}

int CFPrnCombo::FeedPaper(int lines) {
    // Only negative counts are refused; 0 is sent.
    if (lines < 0) return Refused();
    CChrArr params;
    Add(params, "ln", FormatInt(lines, 2));
    return SendRequestEx("papfeed", params, 0);
}

int CFPrnCombo::SetFooterInfo(const CChrArr& text) {
    // The text is a pushed value: it is trimmed and cut to 123 bytes, but its control bytes pass
    // unchanged.
    return SendRequestParam("ftrinfoset", "lb,T", "tx", ExtractBytes(TrimByte(text, ' '), 1, kFooterInfoBytes));
}

// ---- forms ----

int CFPrnCombo::FormStart(int form, int header) {
    CChrArr fn, fh;
    if (!Padded(form, 3, fn) || !Padded(header, 3, fh)) return Refused();
    CChrArr params;
    Add(params, "fn", fn);
    Add(params, "fh", fh);
    return SendRequestEx("formstart", params, 0);
}

int CFPrnCombo::FormLine(int form, int line, const CChrArr& text) {
    CChrArr fn, fl;
    if (!Decimal(form, fn) || !Decimal(line, fl)) return Refused();
    CChrArr params;
    Add(params, "fn", fn);
    Add(params, "fl", fl);
    // Model 2 gets "sw,N" and "sh,N" as well. The line text itself is pushed unchanged, line feeds
    // included.
    if (IsModel(2)) {
        Add(params, "sw", "N");
        Add(params, "sh", "N");
    }
    return SendRequestParam("formline", params, "s1", text);
}

int CFPrnCombo::FormCommand(int form, int command, int type) {
    CChrArr fn, cm, ty;
    if (!Padded(form, 3, fn) || !Padded(command, 3, cm)) return Refused();
    CChrArr params;
    Add(params, "fn", fn);
    Add(params, "cm", cm);
    // For any other command the type is ignored, even a negative one.
    if (command == kFormCommandWithType) {
        if (!Padded(type, 3, ty)) return Refused();
        Add(params, "ty", ty);
    }
    return SendRequestEx("formcmd", params, 0);
}

int CFPrnCombo::FormEnd(int form) {
    CChrArr fn;
    if (!Padded(form, 3, fn)) return Refused();
    CChrArr params;
    Add(params, "fn", fn);
    return SendRequestEx("formend", params, 0);
}

int CFPrnCombo::PrintTopUpVoucher(const FPrnGsmVoucher& voucher) {
    // If the start fails, no FormEnd is sent. Once it succeeds, FormEnd is always sent.
    if (FormStart(kVoucherForm, kVoucherHeader) != 1) return 0;
    bool ok = true;
    int firstError = 0;
    // After the first failure, no further line or command is sent, and the error of that failure
    // is kept for AfterClosing.
    const auto check = [&](int result) {
        if (ok && result != 1) {
            ok = false;
            firstError = m_nError;
        }
    };
    const auto line = [&](int id, const CChrArr& text) {
        if (ok) check(FormLine(kVoucherForm, id, text));
    };
    const auto command = [&] {
        if (ok) check(FormCommand(kVoucherForm, 0, 0));
    };
    line(269, PadRight("TELEKARTA Plus", 33, ' '));
    // The three fields go in one pushed value, separated by line feeds.
    line(111, FieldText(voucher.szDate) + "\n" + FieldText(voucher.szTime) + "\n" + FieldText(voucher.szField1));
    line(0, FieldText(voucher.szField2));
    command();
    line(272, FormatDouble(voucher.dAmount, 11, 2));
    line(280, PadRight(FieldText(voucher.szField4), 14, ' '));
    command();
    line(282, PadRight(FieldText(voucher.szField5), 19, ' '));
    command();
    // Padding and then trimming cuts the field to 25 bytes with no trailing blanks.
    line(279, TrimByte(PadRight(FieldText(voucher.szField7), 25, ' '), ' '));
    line(102, TrimByte(PadRight(FieldText(voucher.szField8), 15, ' '), ' '));
    command();
    line(487, "Aby zasilić konto wybierz jeden"_w1250.c_str());
    line(593, "ze sposobów:"_w1250.c_str());
    command();
    for (const char* text : {"Sposób <NA RAZ, DWA, TRZY>"_w1250.c_str(), "W telefonie wpisz: *123*TELEKOD#",
                             "naciśnij <zadzwoń> - zaczekaj na"_w1250.c_str(), "potwierdzenie zasilenia (SMS).",
                             "Wyłącz a następnie ponownie"_w1250.c_str(), "włącz telefon."_w1250.c_str()})
        line(593, text);
    command();
    // The byte 0x98 goes to the printer as it stands.
    line(593, "Sposób <NA PIĄTKĘ"_w1250.c_str() + CChrArr(0x98, 1) + ">");
    for (const char* text :
         {"Zadzwoń ze swojego telefonu"_w1250.c_str(), "pod numer 5555 - zastosuj się"_w1250.c_str(),
          "do nagranych instrukcji,", "wprowadz TELEKOD - zaczekaj na", "potwierdzenie zasilenia (SMS).",
          "Wyłącz a następnie ponownie"_w1250.c_str(), "włącz telefon."_w1250.c_str()})
        line(593, text);
    return AfterClosing(ok, firstError, FormEnd(kVoucherForm));
}

// ---- requests the driver does not issue ----

int CFPrnCombo::ReadFooterInfo(CChrArr& text) { return Query("ftrinfoget", {{"tx", &text}}); }

int CFPrnCombo::SetHeader(const CChrArr& text) {
    return SendRequestParam("hdrset", "pr,T", "tx", ExtractBytes(TrimByte(text, ' '), 1, kFooterInfoBytes));
}

int CFPrnCombo::ShowSubtotal() { return SendRequest("showsubtota"); }

int CFPrnCombo::BeginPackagingPrintout() { return SendRequest("trpackinit"); }

// trftrend follows only when asked for and when trpackprnend succeeded.
int CFPrnCombo::EndPackagingPrintout(double amount, bool withFooterEnd) {
    CChrArr pr;
    if (!Hundredths(amount, pr)) return Refused();
    CChrArr params;
    Add(params, "pr", pr);
    if (SendRequestEx("trpackprnend", params, 0) != 1) return 0;
    return withFooterEnd ? SendRequest("trftrend") : 1;
}

int CFPrnCombo::FormBarcode(int form, const CChrArr& text) {
    CChrArr fn;
    if (!Padded(form, 3, fn)) return Refused();
    CChrArr params;
    Add(params, "fn", fn);
    Add(params, "bc", PaddedField(text, 30));
    return SendRequestEx("formbarcode", params, 0);
}

int CFPrnCombo::PrintBarcodeForm(int header, const CChrArr& text) {
    if (FormStart(kBarcodeForm, header) != 1) return 0;
    const bool ok = FormBarcode(kBarcodeForm, text) == 1;
    // The error is read before FormEnd can replace it.
    const int firstError = m_nError;
    return AfterClosing(ok, firstError, FormEnd(kBarcodeForm));
}

void CFPrnCombo::ClearLink() {
    // Without a serial link there is nothing to clear, and no error is set.
    if (!m_pSerial) return;
    m_pSerial->ClearInput(m_nPort);
    m_pSerial->ClearOutput(m_nPort);
}
