// Message boxes. The libraries ask the operator questions and show some failures in modal boxes on
// the job's thread. Here a box goes to a handler: by default it is written to stderr and answered
// with the answer the calling code names as its default; tests and hosts install their own handler.
#pragma once

#include <functional>
#include <string>

namespace dl::platform {

// Answers, with the values hosts know from the Windows message-box API.
enum MessageBoxAnswer {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerAbort = 3,
    kAnswerRetry = 4,
    kAnswerIgnore = 5,
    kAnswerYes = 6,
    kAnswerNo = 7
};

// Button sets.
enum MessageBoxButtons {
    kButtonsOk = 0,
    kButtonsOkCancel = 1,
    kButtonsAbortRetryIgnore = 2,
    kButtonsYesNoCancel = 3,
    kButtonsYesNo = 4,
    kButtonsRetryCancel = 5
};

// Icons.
enum MessageBoxIcon {
    kIconNone = 0,
    kIconError = 0x10,
    kIconQuestion = 0x20,
    kIconWarning = 0x30,
    kIconInformation = 0x40
};

struct MessageBoxRequest {
    std::string text;     // Windows-1250
    std::string caption;  // Windows-1250
    int icon = kIconNone;
    int buttons = kButtonsOk;
    int defaultAnswer = kAnswerOk;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Shows a box and returns the answer.
int ShowMessageBox(const MessageBoxRequest& request);

// Installs a handler (an empty one restores the default) and returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace dl::platform
