// The customer display hanging on the printer (printer command "G"): a one-line numeric display or a
// two-line alphanumeric one, as the printer's status reports. Item lines, sums, summaries and the idle
// text; the printer's error query is disarmed for these exchanges. Results as the exports'.
#pragma once

#include <string>

namespace quorra {

// The profile's display (kind 0 only, else 1).
struct QvDisplayInfo {
    std::string name;
    int width = 0;
    int lines = 0;
    std::string characters;
    int suppressNames = 0;
    int spare = 0;
};
int QvParFiscDisp(int kind, QvDisplayInfo& info);

int QvDispTicketLine(const char* name, long quantity, long amount);
int QvDispSum(const char* text, long amount);
int QvDispSummary(const char* text1, long amount1, const char* text2, long amount2);

// The texts as they reach the display, for tests: a host text cut to the active width with the
// characters the display cannot show as blanks, and an amount text packed for a numeric display.
std::string QvPrepareDisplayText(const char* text);
std::string QvDotPack(const std::string& text);

}  // namespace quorra
