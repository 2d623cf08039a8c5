// The description of a terminal phase, as the phase callback hands it to the host.
#pragma once

#include <string>

namespace junomat {

std::u16string PhaseText(int appId, int phase);

}  // namespace junomat
