// What sets one Posnet model apart from another, as the simulated printer sees it: one row per model,
// each property named. Internal to the simulator.
#pragma once

#include <vector>

namespace sim::posnet {

// What the newer command set of models 8-11 and 13-23 adds (the models the newer host drives).
struct NewerRules {
    enum class Marks { Keep, Marks9999, Marks101 };
    int model;
    bool newerReply;         // "#s" "23" answered "2#X", as many day's totals as rates
    Marks marks;             // which listed rates the host reads as markers (see DefaultRates)
    bool seventhExempt;      // an unlisted seventh slot is the host's exempt slot
    bool fixedEF;            // the host fixes E as exempt and F as 0 % (9 and 15)
    bool descriptions;       // "$l" with a description
    int descriptionLimit;    // its longest description
    int nameLimit;           // the longest name of a "$l" with a description
    bool invoices;           // "$h" opens an invoice
    bool oneFieldAddress;    // the invoice carries the address once more as one field
    bool taxCommand;         // "$z"
    bool style16;            // "$r", "$w" lines as code parameters, 'G' in description lines
    bool closePrintoutTail;  // "$w" closes with one more ";0"
    bool numberedPackaging;  // "$d" 6, 7, 10, 11 with number and quantity but no ";1"
    bool paymentList;        // "$y" may carry the host's payment list (form numbers 0-7)
    bool taxOnClose;         // "$y" carries "NIP:" and the number in its second field
};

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
    const NewerRules* newer;       // nullptr: the model knows only the older command set
};

// The row of a model 1-23 (others: the caller checks first).
const ModelRules& RulesOf(int model);
bool KnownModel(int model);

// The rates the status reply lists before the host sets any (see DefaultRates in the .cpp).
std::vector<double> DefaultRates(const ModelRules& rules);

}  // namespace sim::posnet
