// The cash drawer: one kind selected per session, opened and its sensor read either through the
// printer's drawer port (printer command "X", sensor in the printer's status) or through the PC's own
// ports (port_io.h) on PC-based POS hardware. Results as the exports' (0, -1, -2 with the last error
// set, 1 for a kind this library cannot drive).
#pragma once

#include <string>

namespace quorra {

// The name and count of a kind the host may select: 0 for an available kind (count 1) and kind 0
// (empty name, count 0), 1 for an unavailable kind or one outside 0-9.
int QvParDrawer(int kind, std::string& name, int& count);
// Opens the selected drawer; 0 whatever the printer answered (the sensor tells).
int QvDrawerOpen();
// The sensor of the selected drawer: 1 open, 0 closed (or not known).
int QvDrawerIsOpen(int& state);

}  // namespace quorra
