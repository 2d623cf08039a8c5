#include "service/norrat/registry.h"

void BuildNorratDevices(CDeviceRegistry& /*registry*/) {
    // No printer driver or payment-terminal service is part of the build yet.
}
