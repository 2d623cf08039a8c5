// What the simulated terminal refuses of the requests of its device-services (6), eVoucher (4) and
// fleet-card (2) applications. Written from the protocol's description, never from the library.
#pragma once

#include <string>
#include <vector>

#include "sim/junomat-terminal/junomat_terminal_simulator.h"

namespace sim {

// Empty when the request is good (or belongs to another application), else why it is refused:
// - (6, 1): no text; DF60 alone, 01 or 02.
// - (6, 2): no text; DF61 (01, 02 or 04), DF62 (packed 1-999), in this order.
// - (6, 3): no text; a chip exchange DF62 (1-999), DF70 (00, 02, 04, 06), DF64 02 and DF65 (at most
//   128 bytes) exactly when DF70 has bit 02; a stripe read DF62, DF70 05, DF64 01, DF66 (01-07); a
//   bar-code start or stop DF64 04, DF62 00, DF70 01 or 04.
// - (6, 4): no text; DF69 alone, 1-256 characters from 0x20-0x7E.
// - (6, 5): DF71 alone: 04 with no text, or 02 with 01 and 04 allowed beside it and a text of 1-768
//   characters from 0x20-0x7E.
// - (4, 1): text '0' and an upper-case hexadecimal digit; DF49 (packed, at least 1), DF28 (1-50
//   bytes), DF05 (packed 1-9999), in this order, only DF49 required.
// - (4, 3), (4, 4): nothing at all. (4, 5): text "00" or "01", DF2F alone and not empty.
// - (2, 1): text '0' and a decimal digit; DF02 alone or nothing.
std::string DeviceVoucherRequestFault(int app, int op, const std::string& text,
                                      const std::vector<JunomatField>& fields);

}  // namespace sim
