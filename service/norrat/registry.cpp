#include "service/norrat/registry.h"

#include "printers/posnet-thermal/pt_fprn.h"
#include "printers/posnet-thermal/pth_fprn.h"

void BuildNorratDevices(CDeviceRegistry& registry) {
    // In DriverId order; a class not built yet leaves its types refused like unknown ones.
    registry.Emplace<CPT_FPRN>(DriverId::PT);
    registry.Emplace<CPTH_FPRN>(DriverId::PTH);
}
