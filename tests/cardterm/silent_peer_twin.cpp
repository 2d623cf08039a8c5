// Linked only into the test build of libbrisko: from the moment the library is loaded, its waits
// run on the silent-peer clock, so that the PED's time-outs of minutes end at once when the PED
// sends nothing. Never installed or shipped.
#include "tests/cardterm/silent_peer_clock.h"

namespace {

ScopedSilentPeerClock g_silentPeerClock;

}  // namespace
