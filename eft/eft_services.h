// The payment-terminal services both service libraries hold.
#pragma once

#include "core/device_registry.h"

// Builds the singleton of every payment-terminal service that is part of the build, in DriverId
// order. A type whose service is missing is refused like an unknown type.
void BuildEftServices(CDeviceRegistry& registry);
