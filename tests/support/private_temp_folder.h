// Every test of a program linked with dl_test_temp runs with TMPDIR pointing at a fresh folder of
// its own, so that the traffic dumps and trace logs it makes land there and not in the shared one,
// and parallel tests cannot read each other's files. The folder is removed after the test, unless
// the test failed: then it is kept for a look and its path is printed.
#pragma once

#include <string>

// The folder of the running test (empty outside a test).
std::string TestTempFolder();
