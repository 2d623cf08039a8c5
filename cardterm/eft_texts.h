// The operator messages of the terminal program's step results and states, in Windows-1250.
#pragma once

#include <string_view>

// EftStepResult: "" for 0, the parameter text for 101-103 and 201, the texts of 999996-999999,
// the unspecified-error text for any other code.
std::string_view StepResultText(int code);
// EftTerminalState: the state's text; any state without one, the unknown-state text. State 170
// has no text of its own (the terminal program's description is shown).
std::string_view TerminalStateText(int state);
// The message of a failed exchange with the terminal program (step result 999999).
std::string_view CommunicationErrorText();
