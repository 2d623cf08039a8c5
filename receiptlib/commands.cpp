#include "receiptlib/commands.h"

#include <cstdio>
#include <cstring>

#include "receiptlib/engine.h"

namespace quorra {

namespace {

// name, answer length, time-out, delay, busy count, result ignored
constexpr QvCommandRow kCommands[] = {
    // Quick queries.
    {"+09", 2, 2000, 0, 0, false},    // paper and error number (the link probe uses 1000 ms)
    {"+0a", 74, 4000, 0, 0, false},   // status record
    {"+0b", 1, 0, 0, 0, false},       // cash drawer
    {"+0c", 8, 0, 0, 0, false},       // status bytes
    {"+07", 7, 2000, 0, 0, false},    // document state
    {"+76", -1, 1000, 0, 0, false},   // 'v' identification
    {"+36", 4, 2000, 0, 0, false},    // '6' firmware version
    {"+65", 2, 2000, 0, 0, false},    // 'e' extended error number
    {"+6f", -1, 2000, 0, 0, false},   // 'o' extended error text
    {"+66", -1, 1500, 0, 0, false},   // 'f' power status (at least 20 bytes)
    // Reads.
    {"L", 32, 0, 0, 0, false},
    {"LF", 5, 0, 0, 0, false},
    {"LN", 29, 0, 0, 0, false},
    {"LJ2", 32, 0, 0, 0, false},
    {"LP", -1, 0, 0, 0, false},
    {"LJ4", 32, 0, 0, 0, false},
    {"LJ3", 32, 0, 0, 0, false},
    {"LR", -1, 0, 0, 0, false},
    {"LH", -1, 0, 0, 0, false},
    {"LO4", 6, 0, 0, 0, false},
    {"LT", 12, 0, 0, 0, false},
    {"LM", -1, 0, 0, 0, false},
    {"Lc", -1, 0, 0, 0, false},
    {"Ln", -1, 0, 0, 0, false},
    {"%r", -1, 0, 0, 0, false},
    {"%s", -1, 0, 0, 0, false},
    {"%c", -1, 0, 0, 0, false},
    // Receipt, header and footer.
    {"A", 0, 0, 0, 0, false},
    {"h", 0, 0, 0, 0, false},
    {"tS", 0, 0, 0, 0, false},
    {"J", 0, 0, 0, 0, false},
    {"I", 0, 0, 0, 0, false},
    {"C", 0, 0, 0, 0, false},
    {"g0", 0, 0, 0, 0, true},
    {"g1", 0, 0, 0, 0, true},
    {"D", 0, 0, 0, 0, false},
    {"d", 0, 0, 0, 0, false},
    {"R", 0, 0, 0, 0, false},
    {"S", 0, 0, 0, 0, false},
    {"Q", 0, 0, 0, 0, false},
    {"F", 0, 0, 0, 0, false},
    {"f", 0, 0, 0, 0, false},
    {"T", 0, 0, 100, 0, false},       // receipt total
    {"T c", 0, 0, 0, 0, false},       // cancel the receipt
    {"O", -1, 0, 0, 0, false},
    {"j", 0, 0, 0, 0, true},
    {"i", 0, 0, 0, 0, true},
    {"q", 0, 3000, 0, 7, false},
    {"E", 0, 3000, 0, 20, false},     // 30000 without busy wait on model 52, 90000 after "j"
    {"B", 0, 60000, 1000, 0, false},
    {"BF", 0, 60000, 1000, 0, false},
    {"Hi", 0, 100000, 1000, 500, false},
    {"Hk", 0, 100000, 1000, 500, false},
    {"Hn", 0, 100000, 1000, 500, false},
    {"KD", 0, 60000, 0, 0, false},
    {"V", 0, 0, 0, 0, false},         // invoice payment and invoice steps (their own time-outs)
    {"Z", 0, 0, 0, 0, false},
    {"N", 0, 0, 0, 0, true},          // the caller's time-out
    {"t1", 0, 0, 0, 0, true},
    {"G", 0, 0, 0, 0, false},         // error query disarmed; the display reports some of its results
    {"X", 0, 0, 0, 0, false},
    {"gC", 0, 0, 0, 0, false},
    {"gCh", 0, 0, 0, 0, false},
    {"sC", 0, 0, 0, 0, false},
    {"sFB", 0, 0, 0, 0, false},
    {"(LB", -1, 0, 0, 0, false},
    {"(LD", -1, 0, 0, 0, false},
    {"(LA", -1, 2000, 0, 100, false},
    {"(E", -1, 0, 0, 0, true},
};

}  // namespace

const QvCommandRow* QvCommandOf(const char* name) {
    for (const QvCommandRow& row : kCommands)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

const QvCommandRow* QvCommandTable(int& count) {
    count = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);
    return kCommands;
}

int QvRun(const char* name, int timeoutMs) {
    const QvCommandRow* row = QvCommandOf(name);
    if (!row) return -6;
    QvSetExchange(timeoutMs ? timeoutMs : row->timeoutMs, row->delayMs, row->busyCount);
    const int r = QvExchangeChecked(row->answerLength);
    return row->resultIgnored ? 0 : r;
}

int QvQuickQuery(std::uint8_t byte, int timeoutMs) {
    char name[4];
    std::snprintf(name, sizeof name, "+%02x", byte);
    Frame().Query(byte);
    return QvRun(name, timeoutMs);
}

int QvSimpleCommand(const char* mnemonic, int timeoutMs) {
    Frame().Begin(mnemonic);
    Frame().End();
    return QvRun(mnemonic, timeoutMs);
}

}  // namespace quorra
