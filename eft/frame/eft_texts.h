// The texts the terminal protocols share (Windows-1250): the terminals' result codes, the
// transaction results and the transaction states.
#pragma once

#include <string>

// EftTerminalError: codes 0-11 and 64 have the terminals' own texts; any other code the TCP link's
// text for it.
std::string EftTerminalErrorText(int code);
// EftTransactionResult: the text of a transaction result, used as the message of a failed step.
std::string EftTransactionResultText(int code);
// EftTerminalState: the text of a transaction state.
std::string EftTerminalStateText(int state);
