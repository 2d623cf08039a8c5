// The record of one running card transaction: the flow puts the amounts in, the protocol's steps
// fill in how the terminal is getting on.
#pragma once

// EftStepResult: how the last start attempt ended.
enum EftStepResult {
    EFT_STEP_STARTED = 0,
    EFT_STEP_NOT_INITIALISED = 999996,
    EFT_STEP_BUSY = 999997,       // busy with another operation: the operator is asked
    EFT_STEP_NOT_READY = 999998,  // not ready yet: the start is tried again
    EFT_STEP_COMMUNICATION = 999999
};
// Parameter errors a terminal may give for a start (101-103, 201).
constexpr bool IsEftParameterError(int stepResult) {
    return stepResult == 101 || stepResult == 102 || stepResult == 103 || stepResult == 201;
}

// EftTerminalState: where a transaction stands (the values between are in progress).
enum EftTerminalState {
    EFT_STATE_STARTED = 10,
    EFT_STATE_APPROVED = 140,
    EFT_STATE_DECLINED = 150,
    EFT_STATE_COPY = 155,
    EFT_STATE_COMPLETED = 160,
    EFT_STATE_FAILED = 170
};

// Flag bit 0: the terminal wants the printer handed over (YieldPrinter) before it finishes.
inline constexpr int kEftFlagYieldPrinter = 1;

inline constexpr int kEftMessageSize = 256;

struct EftTransactionState {
    double dAmount;                   // złoty; negative for a refund
    double dCashBack;                 // złoty; 0 when none
    int nStepResult;                  // EftStepResult
    char szMessage[kEftMessageSize];  // Windows-1250, NUL-terminated, shown to the operator
    int nErrorNumber;                 // the terminal's error number, shown in hexadecimal
    int nState;                       // EftTerminalState
    int nFlags;
};
