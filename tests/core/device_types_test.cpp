// The device type table: which class and variant each code selects.
#include <gtest/gtest.h>

#include "core/device_types.h"

namespace {

// Each row fixes one code to the driver and variant its table entry must hold. Several codes share
// a driver and differ only in variant, so a swapped variant fails a single row. kNoVariant marks
// entries that carry no variant.
TEST(DeviceTypes, CodesSelectTheirDriverAndVariant) {
    struct Case {
        int type;
        DriverId driver;
        int variant;
    };
    const Case table[] = {
        {200, DriverId::PT, 1},           {201, DriverId::PT, 2},           {203, DriverId::F6, 1},
        {204, DriverId::F6, 0},           {205, DriverId::TL, kNoVariant},  {208, DriverId::PT, 5},
        {212, DriverId::OH, kNoVariant},  {219, DriverId::PT, 4},           {254, DriverId::PT, 4},
        {239, DriverId::PTH, 23},         {224, DriverId::PTH, 11},         {226, DriverId::PTH, 9},
        {231, DriverId::GIGA, 0},         {271, DriverId::GIGA, 1},         {232, DriverId::Dravo, 0},
        {255, DriverId::Dravo, 0},        {268, DriverId::Dravo, 1},        {270, DriverId::Dravo, 1},
        {236, DriverId::SP, kNoVariant},  {237, DriverId::FS, kNoVariant},  {242, DriverId::CDF, 0},
        {249, DriverId::CDF, 4},          {261, DriverId::CDF, 1},          {284, DriverId::CDF, 3},
        {259, DriverId::MERA, 3},         {274, DriverId::MERA, 6},         {283, DriverId::MERA, 8},
        {900, DriverId::EFT, kNoVariant}, {901, DriverId::JNM, kNoVariant}, {902, DriverId::MCX, kNoVariant},
        {903, DriverId::FD, kNoVariant},  {904, DriverId::PAY, kNoVariant}, {905, DriverId::PAY, kNoVariant},
    };
    for (const Case& c : table) {
        // The trace tags every failure inside the loop with the code under test, so a bad row can
        // be named.
        SCOPED_TRACE(c.type);
        const auto entry = LookupDeviceType(c.type);
        // A failed ASSERT returns from the whole test, so the dereferences below never touch an
        // empty optional.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->driver, c.driver);
        EXPECT_EQ(entry->nVariant, c.variant);
    }
}

// Inside 200..284, only 225 and 256 are refused. The second loop probes codes just outside that
// range (199, 285) and just outside 900..905 (899, 906), plus negative, zero and unrelated values.
TEST(DeviceTypes, EveryCodeBetweenTheRefusedOnesIsServed) {
    for (int type = 200; type <= 284; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(LookupDeviceType(type).has_value(), type != 225 && type != 256);
    }
    for (int type : {-1, 0, 199, 285, 500, 899, 906, 1000}) EXPECT_FALSE(LookupDeviceType(type).has_value()) << type;
}

}  // namespace
