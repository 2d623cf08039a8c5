// The program: one copy at a time, the command line, the security settings, and the console run
// until quit or a signal.
#pragma once

namespace dl::vexlo {

class CVexloApp {
public:
    // The program's exit status: 0 after quit, a signal or when another copy runs; 1 with "/s" when
    // the libraries cannot be loaded or the server cannot listen; 2 for a port above 65535 or a
    // setting of the environment that is not understood (VEXLO_ADDRESS, VEXLO_MIN_AUTH_LEVEL).
    int InitInstance(int argc, const char* const* argv);
};

}  // namespace dl::vexlo
