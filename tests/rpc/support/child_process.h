// Runs a program for a test and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace rpctest {

struct ChildResult {
    int exitCode = -1;   // -1 when it did not end normally
    std::string output;  // standard output and standard error together
};

// A program started with pipes on its standard input and output (standard error goes with the
// output). pid < 0 when it could not be started; error then says why.
struct SpawnedChild {
    int pid = -1;
    int in = -1;   // the write end of its standard input
    int out = -1;  // the read end of its standard output and error
    std::string error;
};
SpawnedChild SpawnWithPipes(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Runs argv[0] (a path) with argv, the environment plus extraEnv ("NAME=value"), and input on its
// standard input (which then ends). A child that has not ended after two minutes is killed: a safety
// net for a broken build, not a measurement.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::vector<std::string>& extraEnv = {});

}  // namespace rpctest
