// libtendra's objects, built when the library loads: the application object, the serial link and
// the socket, then the payment-terminal services in the fixed order of DriverId.
#include "core/front_end.h"

namespace {

void BuildTendraDevices(CDeviceRegistry& /*registry*/) {
    // No payment-terminal service is part of the build yet.
}

const std::unique_ptr<CFrontEnd> g_frontEnd = MakeFrontEnd(ServiceKind::Tendra, BuildTendraDevices);

}  // namespace

CFrontEnd* TheFrontEnd() { return g_frontEnd.get(); }
