// Runs a program for a test and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace rpctest {

struct ChildResult {
    int exitCode = -1;   // -1 when it did not end normally
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (a path) with argv, the environment plus extraEnv ("NAME=value"), and input on its
// standard input (which then ends). A child that has not ended after two minutes is killed: a safety
// net for a broken build, not a measurement.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::vector<std::string>& extraEnv = {});

}  // namespace rpctest
