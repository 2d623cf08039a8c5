// The device singletons of libnorrat.
#pragma once

#include "core/front_end.h"

// Builds every driver and payment-terminal service of libnorrat that is part of the build,
// in DriverId order. A type whose class is missing is refused like an unknown type.
void BuildNorratDevices(CDeviceRegistry& registry);
