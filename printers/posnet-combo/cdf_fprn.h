// CCDF_FPRN: the printer-logic driver of the Posnet Combo DF printers (device types 242-249, 261,
// 263, 264, 279-282, 284). It turns each job step into requests of the Posnet Combo library
// through its protocol object CFPrnCombo and keeps the state of an open receipt between the jobs
// that build it.
//
// Sub-type by device type (handed to the protocol object at every open and re-attach):
//   261 -> 1    244, 245, 263, 264 -> 2    279-282, 284 -> 3    243, 246-249 -> 4    any other -> 0
// Types 263, 264, 279-282 and 284 choose the link by nConnection (device name, TCP, serial at
// nBaud); every other type opens the serial port at 9600.
//
// Header flags (the last int of FPrnBillHeader): bit 9 the footer barcode, bit 10 the invoice free
// text from szText, bit 11 an invoice with signature fields from szLine[6] and szLine[5].
//
// A failure inside a receipt, invoice, non-fiscal printout or programming job is reported with
// notice 6 and a 2 s pause; CancelBill, ReadStatus, ReadVAT, Report, CheckPLU, OpenDrawer and ToDo
// only copy the protocol's code and text. Unknown report kinds, non-fiscal kinds, programming and
// to-do numbers fail without a request and without a code.
//
// CheckPLU writes nSlot of every entry it looks up. The host's lines are written to, where the
// printer needs what they say put otherwise: the name is cut to 47 characters and the description
// to 255; in OpenBill a discount whose percentage and values disagree is rewritten as an amount, a
// line of kind 1-9 with no discount takes its discounted price and value, and a plain sale line a
// discount of 0. A field that already holds its value is not written.
#pragma once

#include "core/logic_fprn.h"
#include "printers/posnet-combo/fprn_combo.h"

class CCDF_FPRN : public CLogicFPrn {
public:
    CCDF_FPRN() = default;
    ~CCDF_FPRN() override;

    std::string ErrorText(int code) override { return CFPrnCombo::ErrorText(code); }
    int Open(int port, const FPrnConfig* config) override;
    int Reopen(int port, const FPrnConfig* config) override;
    int Close(int port) override;
    int OpenBill(int port, const FPrnItem* lines, int count, const FPrnBillHeader* header) override;
    int PrintItem(int port, const FPrnItem* item) override;
    int EndBill(int port, const FPrnBillTotals* totals, const FPrnBillFooter* footer) override;
    int CancelBill(int port) override;
    int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) override;
    int Report(int port, const FPrnReportRequest* request) override;
    int CheckPLU(int port, FPrnPlu* entries, int count) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;
    int OpenDrawer(int port) override;
    int ToDo(int port, int n) override;
    int Pgm(int port, int n, const FPrnPgmData* data) override;
    int ReadVAT(int port, FPrnVatRates* rates) override;

    // The buyer text of an invoice: one of at most 40 bytes with CR LF after it; a longer one line by
    // line, lines cut at 40 bytes, each with a line feed, ended by a lone line feed at the first
    // empty line.
    static CChrArr BuyerText(const CChrArr& buyer);
    // The footer info of Pgm 10: szLine[3] to [5], each trimmed and cut to 40, joined by line feeds.
    static CChrArr FooterInfo(const FPrnPgmData& data);

    // The sub-type of a device type.
    static int SubTypeOf(int deviceType);
    // Whether the type chooses its link by nConnection.
    static bool ChoosesLink(int deviceType);

    CFPrnCombo m_Combo;
    bool m_bInvoice = false;
    bool m_bPackagingLinePrinted = false;
    CChrArr m_strBuyerNip;
    bool m_bBuyerNipPending = false;
    bool m_bInvoiceTextPending = false;
    CChrArr m_strInvoiceText;
    bool m_bFooterBarcodePending = false;

private:
    // The protocol's code and text become the job's.
    void CopyError() { TakeError(m_Combo.m_nError); }
    // CopyError; always 0.
    int FailWithCode() {
        CopyError();
        return 0;
    }
    // The invoice start from the header's buyer fields.
    int BeginInvoice(const FPrnBillHeader& header, bool signatures);
    // The protocol's code and text, notice 6 with them, a 2 s pause; always 0.
    int FailureReport();
    // The failure report, then the receipt cancelled on the printer; always 0.
    int FailAndCancel();
    void Delay(double seconds);
    // A sale line of OpenBill or PrintItem on the sub-type's request.
    int SendSaleLine(const FPrnItem& line, int slot, bool voided, bool listPrice);
    // The line's name, cut to 47 characters in the host's record.
    CChrArr CutName(const FPrnItem& line);
    // The description of a sub-type-3 line, when descriptions are on: cut to 255 in the host's record.
    CChrArr Description(const FPrnItem& line);
};
