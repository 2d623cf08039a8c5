// The printer's requests as libquorra sends them: one row per quick query and framed command, with the
// answer it reads and the exchange settings that go with it (answer time-out, delay after, busy-wait
// count). A builder fills the frame buffer and runs its row through QvRun; rows whose settings depend
// on the caller or the model (the end of a receipt, a non-fiscal printout's end) are adjusted by the
// caller before the run.
#pragma once

#include <cstdint>
#include <string>

namespace quorra {

struct QvCommandRow {
    const char* name;    // "+09" for quick queries, else the mnemonic (a variant after a blank)
    int answerLength;    // 0 ACK, -1 any length, else the data bytes
    int timeoutMs;       // 0: the default 10000
    int delayMs;
    int busyCount;
    bool resultIgnored;  // the caller never fails by it
};

// The row of a request; nullptr for an unknown name.
const QvCommandRow* QvCommandOf(const char* name);
// The whole table, for tests.
const QvCommandRow* QvCommandTable(int& count);

// Sets the row's exchange settings and runs the frame built in the buffer: QvExchangeChecked's
// result (0 for an ignored result). timeoutMs overrides the row's time-out when not 0.
int QvRun(const char* name, int timeoutMs = 0);
// A quick query: ESC '+' and its byte, run by its row ("+09" ...).
int QvQuickQuery(std::uint8_t byte, int timeoutMs = 0);
// A framed command without fields.
int QvSimpleCommand(const char* mnemonic, int timeoutMs = 0);

}  // namespace quorra
