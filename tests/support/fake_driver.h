// A device object for tests of the job model. It reaches no device: what it does is scripted by
// words in the configuration's szDeviceId, so that tests driving a library only through its C
// exports can script it as well as tests that link the core:
//   open-fail=<code>    Open fails with the code        reopen-fail=<code>  Reopen fails with the code
//   fail=<code>         every device step fails with the code (0: fails without a code)
//   bill-fail=<code>    OpenBill fails with the code    throw               the step throws
//   open-throw          Open throws
//   hold                the step waits in the link's Delay until a user break ends it (-7)
// Reopen succeeds only while a link opened by Open or Reopen has not been closed.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logic_fprn.h"

class CFakeDriver final : public CLogicFPrn {
public:
    struct Call {
        std::string name;
        std::thread::id thread;
    };

    ~CFakeDriver() override { StopAndJoin(); }

    std::string ErrorText(int code) override;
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

    std::vector<Call> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();
    bool LinkOpen() const { return m_bLinkOpen; }

    // The rates the fake device holds.
    static constexpr double kRates[8] = {23.0, 8.0, 5.0, 0.0, 0.0, -1.0, -3.0, -3.0};

private:
    struct Script {
        bool openFail = false;
        int openCode = 0;
        bool reopenFail = false;
        int reopenCode = 0;
        bool stepFail = false;
        int stepCode = 0;
        bool billFail = false;
        int billCode = 0;
        bool hold = false;
        bool raise = false;
        bool openThrows = false;
    };
    static Script Parse(const char* words);
    void Record(std::string name);
    int Fail(int code);
    // The common part of every step: hold, throw or fail as scripted; 1 to go on.
    int Step(const std::string& name);

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    Script m_script;
    bool m_bLinkOpen = false;
};
