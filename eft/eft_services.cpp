#include "eft/eft_services.h"

#include "eft/eservice/mcx_service.h"

void BuildEftServices(CDeviceRegistry& registry) { registry.Emplace<CMCX_Service>(DriverId::MCX); }
