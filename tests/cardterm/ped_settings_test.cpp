// What the Elavon half keeps of its two settings: the address (and its parts, read as decimal) and
// the TLS switch. The exports only answer 0 or 3; these tests look at what stays behind.
#include <gtest/gtest.h>

#include "cardterm/ped_settings.h"
#include "tests/cardterm/terminal_address_cases.h"

namespace {

TEST(PedSettings, TerminalAddressIsKeptOnlyWhenValid) {
    for (const TerminalAddressCase& c : kTerminalAddressCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        CPedSettings settings;
        ASSERT_EQ(settings.PedSetTerminalIpAddress("192.168.1.10"), 0);
        EXPECT_EQ(settings.PedSetTerminalIpAddress(c.text), c.parts ? 0 : 3);
        EXPECT_EQ(settings.Target().address, c.parts);
        EXPECT_EQ(ParseTerminalAddress(c.text), c.parts);
    }
}

TEST(PedSettings, TlsSwitchTakesTheLowByte) {
    struct Case {
        int enable;
        int result;
        bool on;  // the switch after an accepted value; a refused one leaves it as it was
    };
    const Case cases[] = {{0, 0, false},         {1, 0, true},  {257, 0, true}, {256, 0, false},
                          {0x7FFFFF01, 0, true}, {2, 3, false}, {-1, 3, false}, {255, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable);
        for (const bool before : {false, true}) {
            CPedSettings settings;
            ASSERT_EQ(settings.PedSetSslEnablement(before ? 1 : 0), 0);
            EXPECT_EQ(settings.PedSetSslEnablement(c.enable), c.result);
            EXPECT_EQ(settings.Target().tls, c.result == 0 ? c.on : before);
        }
    }
}

TEST(PedSettings, NothingIsSetAtStart) {
    const CPedSettings settings;
    EXPECT_FALSE(settings.Target().address);
    EXPECT_FALSE(settings.Target().tls);
}

}  // namespace
