// CPosTerminal: the PosTerminal_ half, which drives the outside terminal program "Celto S1" through
// three of its automation objects: the terminal (start, status, printer hand-over, minimise), the
// authorization that carries one transaction's properties and results, and the fiscal printer that
// is handed to the program for its printouts. The terminal and authorization objects live from
// Init to Close; the fiscal-printer object is created once and kept until the library unloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brisko.h"
#include "platform/automation/dispatch_object.h"

// The amount in grosz as decimal text (integer part of amount x 100 + 0.1), or nothing for an
// amount that the unsigned 32-bit text cannot carry (negative, too large, not a number).
std::optional<std::string> AmountInGroszText(double amount);
// The terminal program's start result: a decimal integer at the start of the text after blanks,
// with optional sign; text that is no number gives 0, beyond 32 bits it stops at the limit.
int ReadStepResult(std::string_view text);

class CPosTerminal {
public:
    int Init();
    int StartTransaction(PosTerminalTransaction& t);
    int GetStatus(PosTerminalTransaction& t);
    int YieldPrinter();
    int Minimize();
    int Close();
    // At unload: releases the fiscal-printer object when it was created.
    void ReleaseFiscalPrinter();

private:
    dl::platform::DispatchObject m_TerminalDispatch;
    dl::platform::DispatchObject m_AuthorizationDispatch;
    dl::platform::DispatchObject m_FiscalPrinterDispatch;
    std::atomic<bool> m_bFiscalPrinterCreated{false};
};
