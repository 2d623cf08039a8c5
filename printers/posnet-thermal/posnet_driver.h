// CPosnetDriver: what the Posnet thermal drivers share. The driver of the newer command set repeats
// many operations of the older one's unchanged; they live here once, on the protocol object the
// driver embeds, with the steps that vary as virtual hooks:
//   - the error copy, the receipt failure sequence and the drawer after a receipt;
//   - Close, CancelBill, OpenDrawer, ToDo, Pgm, ErrorText;
//   - Report (the daily report by the model's row), CheckPLU (hook: the rate read), PrintNoFisc
//     (hook: kinds beyond the shared ones), ReadStatus (hooks: the mode command, the status read,
//     the model name and what follows it).
#pragma once

#include <string>

#include "core/logic_fprn.h"
#include "printers/posnet-thermal/posnet_thermal.h"

class CPosnetDriver : public CLogicFPrn {
public:
    // The protocol object is the derived driver's member: it is bound here and used only once the
    // driver is built.
    explicit CPosnetDriver(CPosnetThermal& posnet) : m_rPosnet(posnet) {}

    std::string ErrorText(int code) override;
    int Close(int port) override;
    int CancelBill(int port) override;
    int ReadStatus(int port, FPrnStatus* status, FPrnVatRates* rates) override;
    int Report(int port, const FPrnReportRequest* request) override;
    int CheckPLU(int port, FPrnPlu* entries, int count) override;
    int PrintNoFisc(int port, const FPrnNoFiscRequest* request) override;
    int OpenDrawer(int port) override;
    int ToDo(int port, int n) override;
    int Pgm(int port, int n, const FPrnPgmData* data) override;

protected:
    // ---- hooks ----

    // The mode command before receipts and status reads, where the model wants it, with a second
    // try; false when both failed.
    virtual bool PrepareMode();
    // The printer status of ReadStatus.
    virtual int ReadPrinterStatus(PosnetStatusInfo& info) { return m_rPosnet.ReadPrinterStatus(info); }
    // The model name of ReadStatus; `name` holds the fixed name on entry. 0 on failure.
    virtual int ReadModelName(CChrArr& name) = 0;
    // After the notice that the model name is known, before the clock is read.
    virtual void AfterModelName() {}
    // The rates CheckPLU finds the slots in.
    virtual int ReadRates(double (&rates)[8]) { return m_rPosnet.ReadVatRates(rates); }
    // A non-fiscal kind the shared ones do not serve: 0, nothing sent, unless the driver knows it.
    virtual int PrintOtherNoFisc(const FPrnNoFiscRequest&) { return 0; }

    // ---- shared steps ----

    // The buyer lines of a receipt opening: szBuyer[i] when nHeaderKind (unsigned) is at least
    // i + 1, else empty.
    static void BuyerLines(const FPrnBillHeader& header, CChrArr (&lines)[3]);
    // The footer lines of the closes that take lines: szLine[i] when nExtraLines (unsigned) is at
    // least i + 1, else empty.
    static void FooterLines(const FPrnBillFooter& footer, CChrArr (&lines)[3]);
    // The closing records from the host's totals and footer: the amounts paid, the payment forms,
    // the deposits and the extra amount; the footer's ends, lines and form names (lines 7-9).
    // dTotal and the rest stay 0 or empty for the close to fill.
    static void FillCloseRecords(const FPrnBillTotals& totals, const FPrnBillFooter& footer,
                                 PosnetCloseTotals& closeTotals, PosnetCloseFooter& closeFooter);
    // The packaging number a line's name starts with (up to six digits); 1 when outside 1-9999.
    static int PackagingNumber(const CChrArr& name);

    // The protocol's error code and its text become the job's.
    void CopyError();
    // Code 6 with the printer's text, a 2 s pause, the receipt cancelled; always 0.
    int ReceiptFailure();
    // The drawer after a receipt, with the back-off the footer's delay asks for.
    void DrawerAfterReceipt(int delayMs);
    // A pause on the serial link (a user break ends it early).
    void Delay(double seconds);
    const PosnetModel& Model() const { return m_rPosnet.Model(); }

private:
    CPosnetThermal& m_rPosnet;
};
