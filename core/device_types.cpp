/*
 * Maps each device type code to the driver that serves it and the model variant that driver
 * receives, using one table of inclusive code ranges scanned in order. LookupDeviceType returns
 * the entry or none, and DriverVariant narrows that to one driver, returning a fallback otherwise.
 */
#include "core/device_types.h"

namespace {

// One inclusive span of codes that share a driver and a variant; a single code has first equal to
// last.
struct Range {
    int first;
    int last;
    DriverId driver;
    int variant;
};

// DriverVariant returns N as it stands, so DriverVariant(205, DriverId::TL, 7) gives -1, not 7.
constexpr int N = kNoVariant;
// The ranges ascend and never overlap, so the first match is the only one. Codes 225, 256, 285 to
// 899 and above 905 have no entry. For example, 208 falls in 207..208 and gives PT with variant 5.
constexpr Range kTable[] = {
    {200, 200, DriverId::PT, 1},
    {201, 201, DriverId::PT, 2},
    {202, 202, DriverId::PT, 1},
    {203, 203, DriverId::F6, 1},
    {204, 204, DriverId::F6, 0},
    {205, 205, DriverId::TL, N},
    {206, 206, DriverId::PT, 12},
    {207, 208, DriverId::PT, 5},
    {209, 209, DriverId::PT, 6},
    {210, 212, DriverId::OH, N},
    {213, 214, DriverId::PT, 1},
    {215, 216, DriverId::PT, 3},
    {217, 217, DriverId::TL, N},
    {218, 218, DriverId::PT, 12},
    {219, 219, DriverId::PT, 4},
    {220, 220, DriverId::PT, 7},
    {221, 221, DriverId::PT, 9},
    {222, 222, DriverId::PTH, 8},
    {223, 223, DriverId::PTH, 10},
    {224, 224, DriverId::PTH, 11}, /* 225 refused */
    {226, 226, DriverId::PTH, 9},
    {227, 227, DriverId::PTH, 13},
    {228, 228, DriverId::F6, 0},
    {229, 230, DriverId::PTH, 10},
    {231, 231, DriverId::GIGA, 0},
    {232, 232, DriverId::Dravo, 0},
    {233, 234, DriverId::PTH, 10},
    {235, 235, DriverId::PTH, 13},
    {236, 236, DriverId::SP, N},
    {237, 237, DriverId::FS, N},
    {238, 238, DriverId::PTH, 10},
    {239, 239, DriverId::PTH, 23},
    {240, 240, DriverId::F6, 3},
    {241, 241, DriverId::PTH, 14},
    {242, 242, DriverId::CDF, 0},
    {243, 243, DriverId::CDF, 4},
    {244, 245, DriverId::CDF, 2},
    {246, 249, DriverId::CDF, 4},
    {250, 251, DriverId::PTH, 10},
    {252, 253, DriverId::PTH, 17},
    {254, 254, DriverId::PT, 4},
    {255, 255, DriverId::Dravo, 0},
    /* 256 refused */ {257, 257, DriverId::PTH, 9},
    {258, 258, DriverId::PTH, 15},
    {259, 260, DriverId::MERA, 3},
    {261, 261, DriverId::CDF, 1},
    {262, 262, DriverId::PTH, 16},
    {263, 264, DriverId::CDF, 2},
    {265, 265, DriverId::PTH, 17},
    {266, 266, DriverId::PTH, 19},
    {267, 267, DriverId::PTH, 18},
    {268, 270, DriverId::Dravo, 1},
    {271, 271, DriverId::GIGA, 1},
    {272, 273, DriverId::MERA, 5},
    {274, 274, DriverId::MERA, 6},
    {275, 275, DriverId::PTH, 20},
    {276, 276, DriverId::PTH, 21},
    {277, 277, DriverId::PTH, 22},
    {278, 278, DriverId::MERA, 8},
    {279, 282, DriverId::CDF, 3},
    {283, 283, DriverId::MERA, 8},
    {284, 284, DriverId::CDF, 3},
    {900, 900, DriverId::EFT, N},
    {901, 901, DriverId::JNM, N},
    {902, 902, DriverId::MCX, N},
    {903, 903, DriverId::FD, N},
    {904, 905, DriverId::PAY, N},
};

}  // namespace

std::optional<DeviceTypeEntry> LookupDeviceType(int deviceType) {
    // This is a linear scan; any code outside every range, negative ones included, ends in none.
    for (const Range& r : kTable)
        if (deviceType >= r.first && deviceType <= r.last) return DeviceTypeEntry{r.driver, r.variant};
    return std::nullopt;
}

int DriverVariant(int deviceType, DriverId driver, int fallback) {
    const auto entry = LookupDeviceType(deviceType);
    // The driver must match too: DriverVariant(208, DriverId::PTH, 0) finds PT and returns 0.
    return entry && entry->driver == driver ? entry->nVariant : fallback;
}
