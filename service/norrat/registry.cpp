#include "service/norrat/registry.h"

#include "eft/eft_services.h"
#include "printers/dravo/dravo_fprn.h"
#include "printers/elzab/f6_fprn.h"
#include "printers/elzab/mera_fprn.h"
#include "printers/giga/giga_fprn.h"
#include "printers/orhmet/oh_fprn.h"
#include "printers/posnet-combo/cdf_fprn.h"
#include "printers/posnet-thermal/pt_fprn.h"
#include "printers/posnet-thermal/pth_fprn.h"
#include "printers/shamal/fs_fprn.h"
#include "printers/spark/sp_fprn.h"
#include "printers/tpline/tl_fprn.h"

void BuildNorratDevices(CDeviceRegistry& registry) {
    // In DriverId order; a class not built yet leaves its types refused like unknown ones. The
    // FP-600 driver comes first: it is also the library's default device object.
    registry.Emplace<CF6_FPRN>(DriverId::F6);
    registry.Emplace<CMERA_FPRN>(DriverId::MERA);
    registry.Emplace<CPT_FPRN>(DriverId::PT);
    registry.Emplace<CTL_FPRN>(DriverId::TL);
    registry.Emplace<COH_FPRN>(DriverId::OH);
    registry.Emplace<CPTH_FPRN>(DriverId::PTH);
    registry.Emplace<CDravo_FPRN>(DriverId::Dravo);
    registry.Emplace<CGIGA_FPRN>(DriverId::GIGA);
    registry.Emplace<CSP_FPRN>(DriverId::SP);
    registry.Emplace<CFS_FPRN>(DriverId::FS);
    registry.Emplace<CCDF_FPRN>(DriverId::CDF);
    BuildEftServices(registry);
}
