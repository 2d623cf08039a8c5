#include "service/norrat/registry.h"

#include "printers/posnet-thermal/pt_fprn.h"
#include "printers/shamal/fs_fprn.h"

void BuildNorratDevices(CDeviceRegistry& registry) {
    // In DriverId order; a class not built yet leaves its types refused like unknown ones.
    registry.Emplace<CPT_FPRN>(DriverId::PT);
    registry.Emplace<CFS_FPRN>(DriverId::FS);
}
