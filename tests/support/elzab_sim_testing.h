// Helpers for tests that run against the simulated Elzab printer.
#pragma once

#include <string>
#include <vector>

#include "sim/elzab/elzab_simulator.h"

// Every command the printer got, one a line, with the reason of each refusal.
inline std::string Describe(const std::vector<sim::ElzabFrame>& frames) {
    std::string out;
    for (const auto& f : frames) out += sim::DescribeFrame(f) + "\n";
    return out;
}

// The bytes the printer received for these frames, in order: what a host wrote, for byte-exact
// comparisons.
inline sim::Bytes Received(const std::vector<sim::ElzabFrame>& frames) {
    sim::Bytes out;
    for (const auto& f : frames) out.insert(out.end(), f.raw.begin(), f.raw.end());
    return out;
}
