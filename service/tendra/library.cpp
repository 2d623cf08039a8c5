// libtendra's objects, built when the library loads: the application object, the serial link and
// the socket, then the payment-terminal services in the fixed order of DriverId.
#include "core/front_end.h"
#include "eft/eft_services.h"

namespace {

const std::unique_ptr<CFrontEnd> g_frontEnd = MakeFrontEnd(ServiceKind::Tendra, BuildEftServices);

}  // namespace

CFrontEnd* TheFrontEnd() { return g_frontEnd.get(); }
