// How the simulated terminal reads the requests of its bill-payment (5, 8), loyalty (7), coupon (9)
// and gift-card (10) applications: each field where its request and type allow it, in its order,
// with a value of its kind.
#pragma once

#include <string>
#include <vector>

#include "sim/junomat-terminal/junomat_terminal_simulator.h"

namespace sim {

// What is wrong with the request; empty when it is good (or not one of these applications').
std::string AppRequestFault(int app, int op, const std::string& text, const std::vector<JunomatField>& fields);

}  // namespace sim
