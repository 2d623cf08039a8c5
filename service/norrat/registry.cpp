#include "service/norrat/registry.h"

#include "printers/orhmet/oh_fprn.h"
#include "printers/posnet-thermal/pt_fprn.h"

void BuildNorratDevices(CDeviceRegistry& registry) {
    // In DriverId order; a class not built yet leaves its types refused like unknown ones.
    registry.Emplace<CPT_FPRN>(DriverId::PT);
    registry.Emplace<COH_FPRN>(DriverId::OH);
}
