// Helpers for tests that run against the simulated Posnet printer.
#pragma once

#include <string>
#include <vector>

#include "sim/posnet/posnet_simulator.h"
#include "tests/support/peer_log.h"
#include "tests/support/progress_recorder.h"

// Every frame the printer got, one a line, with the reason of each refusal.
inline std::string Describe(const std::vector<sim::PosnetFrame>& frames) {
    std::string out;
    for (const auto& f : frames) out += sim::DescribeFrame(f) + (f.accepted ? "" : "  <- " + f.note) + "\n";
    return out;
}

// The mnemonic and parameters of every frame, e.g. "$l 001".
inline std::vector<std::string> Commands(const std::vector<sim::PosnetFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.mnemonic + " " + f.parameters);
    return out;
}

// The texts of the notices with one code.
inline std::vector<std::string> Texts(const std::vector<Notice>& notices, int code) {
    std::vector<std::string> out;
    for (const Notice& n : notices)
        if (n.code == code) out.push_back(n.text);
    return out;
}
