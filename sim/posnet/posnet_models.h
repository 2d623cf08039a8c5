// What sets one Posnet model apart from another, as the simulated printer sees it: one row per model,
// each property named. Internal to the simulator.
#pragma once

#include <vector>

namespace sim::posnet {

struct ModelRules {
    int model;
    const char* statusQuery;       // the model's status query: "#s", or "#u" on model 5
    const char* statusParameters;  // what that query carries: "1", "7", "0" or ""
    bool unitQuantities;           // a sale line's quantity is followed by its unit part
    char seventhLetter;            // the letter of the seventh VAT slot: 'G' or 'Z'
    bool unusedMark;               // the host reads a rate of 99.99 as a slot not in use
    bool fixedTail;                // the host fixes slots E, F and the seventh (exempt, 0 %, not in use)
    bool checkedPackaging;         // packaging "$d" 6;1, 7, 10 and 11 carry a check byte too
    bool printout;                 // knows "#w"
    bool cashCoversTotal;          // cash above 0 but below the total is refused
    bool shortPeriodicReport;      // "#o" takes six dates and an optional "1" instead of a flag
};

// The row of a model 1-23 (others: the caller checks first).
const ModelRules& RulesOf(int model);
bool KnownModel(int model);

// The rates the status reply lists before the host sets any (see DefaultRates in the .cpp).
std::vector<double> DefaultRates(const ModelRules& rules);

}  // namespace sim::posnet
