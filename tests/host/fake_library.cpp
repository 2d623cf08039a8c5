// The objects of the host-test build of libnorrat: the scriptable device object stands in the
// slot of the older Posnet driver (types 200, 202, ...) and of the Elavon service (type 900).
#include "core/front_end.h"
#include "tests/support/fake_driver.h"

namespace {

void BuildDevices(CDeviceRegistry& registry) {
    registry.Emplace<CFakeDriver>(DriverId::PT);
    registry.Emplace<CFakeDriver>(DriverId::EFT);
}

const std::unique_ptr<CFrontEnd> g_frontEnd = MakeFrontEnd(ServiceKind::Norrat, BuildDevices);

}  // namespace

CFrontEnd* TheFrontEnd() { return g_frontEnd.get(); }
