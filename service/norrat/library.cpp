// libnorrat's objects, built when the library loads: the application object, the serial link and
// the socket, then one singleton per driver and service class in the fixed order of DriverId.
#include "service/norrat/registry.h"

namespace {

const std::unique_ptr<CFrontEnd> g_frontEnd = MakeFrontEnd(ServiceKind::Norrat, BuildNorratDevices);

}  // namespace

CFrontEnd* TheFrontEnd() { return g_frontEnd.get(); }
