// What the tests read back from the simulated Dravo printer and from the library's trace.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sim/dravo/dravo_simulator.h"

// How many times the trace holds the entry.
inline int Count(const std::vector<std::string>& trace, const std::string& what) {
    return static_cast<int>(std::count(trace.begin(), trace.end(), what));
}

// The fields of the commands of one mnemonic, in order.
inline std::vector<std::string> FieldsOf(const sim::DravoSimulator& printer, const std::string& mnemonic) {
    std::vector<std::string> out;
    for (const auto& f : printer.Frames())
        if (f.kind == sim::DravoFrame::Kind::Command && f.mnemonic == mnemonic)
            out.emplace_back(f.fields.begin(), f.fields.end());
    return out;
}
