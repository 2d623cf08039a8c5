/*
 * Stands in for a device driver in job-model tests: each operation records its name and thread,
 * then behaves as the words parsed from the configuration's szDeviceId tell it. Open and Reopen
 * parse that script again, so every later step follows the configuration last opened with. Every
 * step runs through Step, which records first and then throws, holds or fails. A failure goes
 * through Fail, which stores the code and its text and returns 0. Open and Close keep the link
 * flag that Reopen checks.
 */
#include "tests/support/fake_driver.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "core/cp1250_literal.h"

using namespace dl::literals;

// Unknown words are ignored. A word without "=" or with a non-numeric value yields code 0, so
// "fail" alone fails without a code. For example, "fail=3 hold" sets stepFail with stepCode 3 and
// also sets hold.
CFakeDriver::Script CFakeDriver::Parse(const char* words) {
    Script s;
    std::istringstream in(words);
    std::string w;
    while (in >> w) {
        const auto eq = w.find('=');
        const std::string key = w.substr(0, eq);
        const int value = eq == std::string::npos ? 0 : std::atoi(w.c_str() + eq + 1);
        if (key == "open-fail") s.openFail = true, s.openCode = value;
        else if (key == "reopen-fail") s.reopenFail = true, s.reopenCode = value;
        else if (key == "fail") s.stepFail = true, s.stepCode = value;
        else if (key == "bill-fail") s.billFail = true, s.billCode = value;
        else if (key == "hold") s.hold = true;
        else if (key == "throw") s.raise = true;
        else if (key == "open-throw") s.openThrows = true;
    }
    return s;
}

// Codes of zero or below take the serial link's text. Positive codes other than the generic one
// carry their number, so code 5 gives the device text followed by "5".
std::string CFakeDriver::ErrorText(int code) {
    if (code <= 0) return GetSerialErrorText(code);
    if (code == FPRN_GENERIC_ERROR) return std::string("Nieokreślony błąd"_w1250);
    return std::string("Błąd urządzenia testowego "_w1250) + std::to_string(code);
}

void CFakeDriver::Record(std::string name) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({std::move(name), std::this_thread::get_id()});
}

std::vector<CFakeDriver::Call> CFakeDriver::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> CFakeDriver::CallNames() const {
    std::vector<std::string> names;
    for (const Call& c : Calls()) names.push_back(c.name);
    return names;
}

void CFakeDriver::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// Returns 0 so that a caller can return its result directly as the step's failure.
int CFakeDriver::Fail(int code) {
    m_nError = code;
    m_strError = ErrorText(code);
    return 0;
}

// The throw is checked before the scripted failure, and the link is marked open only when Open
// succeeds, so a failed Open leaves a later Reopen failing with LINK_NOT_OPEN.
int CFakeDriver::Open(int port, const FPrnConfig* config) {
    Record("Open(" + std::to_string(port) + ")");
    m_script = Parse(config->szDeviceId);
    if (m_script.openThrows) throw std::runtime_error("scripted open failure");
    if (m_script.openFail) return Fail(m_script.openCode);
    m_bLinkOpen = true;
    return 1;
}

// The scripted failure wins over the link check, so it fails even while a link is open.
int CFakeDriver::Reopen(int port, const FPrnConfig* config) {
    Record("Reopen(" + std::to_string(port) + ")");
    m_script = Parse(config->szDeviceId);
    if (m_script.reopenFail) return Fail(m_script.reopenCode);
    if (!m_bLinkOpen) return Fail(LINK_NOT_OPEN);
    return 1;
}

int CFakeDriver::Close(int port) {
    Record("Close(" + std::to_string(port) + ")");
    m_bLinkOpen = false;
    return 1;
}

// The call is recorded before anything can fail, so a thrown or failed step still appears in
// Calls. Throwing is checked before hold, and hold before the scripted failure.
int CFakeDriver::Step(const std::string& name) {
    Record(name);
    if (m_script.raise) throw std::runtime_error("scripted failure");
    if (m_script.hold) {
        m_pSerial->Delay(30.0);
        // Reports the link's own error when the delay left one, for example a user break, and
        // otherwise the generic code.
        return Fail(m_pSerial->LinkError() ? m_pSerial->LinkError() : FPRN_GENERIC_ERROR);
    }
    if (m_script.stepFail) return Fail(m_script.stepCode);
    return 1;
}

// Logged as, for example, "OpenBill(2,Chleb,Mleko;header text)". The bill failure is checked only
// after the common step succeeds. Progress then rises with each line: with 4 lines it reports 25,
// 50, 75 and 100. With a count of 0 no progress is sent.
int CFakeDriver::OpenBill(int, const FPrnItem* lines, int count, const FPrnBillHeader* header) {
    std::string name = "OpenBill(" + std::to_string(count);
    for (int i = 0; i < count; ++i)
        name += std::string(",") + std::string(lines[i].szName, strnlen(lines[i].szName, 48));
    name += std::string(";") + std::string(header->szText, strnlen(header->szText, sizeof header->szText)) + ")";
    if (Step(name) != 1) return 0;
    if (m_script.billFail) return Fail(m_script.billCode);
    for (int i = 0; i < count; ++i) Notify(FPRN_PROGRESS_PERCENT, "", (i + 1) * 100 / count, 0);
    m_nItemCount = count;
    return 1;
}

int CFakeDriver::PrintItem(int, const FPrnItem* item) {
    return Step("PrintItem(" + std::string(item->szName, strnlen(item->szName, 48)) + ")");
}

int CFakeDriver::EndBill(int, const FPrnBillTotals* totals, const FPrnBillFooter* footer) {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", totals->dAmount[0]);
    return Step(std::string("EndBill(") + amount + ";" +
                std::string(footer->szLine[0], strnlen(footer->szLine[0], 64)) +
                ";session=" + std::to_string(m_Session.nDeviceType) + ")");
}

int CFakeDriver::CancelBill(int) { return Step("CancelBill"); }

// The model, status and rates are written only when the step succeeds.
int CFakeDriver::ReadStatus(int, FPrnStatus* status, FPrnVatRates* rates) {
    if (Step("ReadStatus") != 1) return 0;
    std::snprintf(status->szModel, sizeof status->szModel, "FAKE-1");
    status->nStatus1 = 42;
    for (int i = 0; i < 8; ++i) rates->dRate[i] = kRates[i];
    return 1;
}

int CFakeDriver::Report(int, const FPrnReportRequest* request) {
    return Step("Report(" + std::to_string(request->nKind) + ")");
}

// Each entry gets the 1-based index of the first rate in kRates that equals its rate exactly, or 0
// when none does. A rate of 0.0 gives slot 4 and a rate of -3.0 gives slot 7.
int CFakeDriver::CheckPLU(int, FPrnPlu* entries, int count) {
    if (Step("CheckPLU(" + std::to_string(count) + ")") != 1) return 0;
    for (int i = 0; i < count; ++i) {
        entries[i].nSlot = 0;
        for (int s = 0; s < 8; ++s)
            if (kRates[s] == entries[i].dVatRate) {
                entries[i].nSlot = s + 1;
                break;
            }
    }
    return 1;
}

int CFakeDriver::PrintNoFisc(int, const FPrnNoFiscRequest* request) {
    if (Step("PrintNoFisc(" + std::to_string(request->nKind) + ")") != 1) return 0;
    // Fills every response slot with its own index, giving "R0", "R1" and so on.
    for (std::size_t i = 0; i < m_strResponse.size(); ++i) m_strResponse[i] = "R" + std::to_string(i);
    return 1;
}

int CFakeDriver::OpenDrawer(int) { return Step("OpenDrawer"); }

int CFakeDriver::ToDo(int, int n) { return Step("ToDo(" + std::to_string(n) + ")"); }

int CFakeDriver::Pgm(int, int n, const FPrnPgmData* data) {
    return Step("Pgm(" + std::to_string(n) + "," + std::string(data->szText1, strnlen(data->szText1, 16)) + ")");
}

int CFakeDriver::ReadVAT(int, FPrnVatRates* rates) {
    if (Step("ReadVAT") != 1) return 0;
    for (int i = 0; i < 8; ++i) rates->dRate[i] = kRates[i];
    return 1;
}
