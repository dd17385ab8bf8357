// A PHY group powered when the boot ends has a user: an enabled port of the
// group. One left powered with no port enabled (a detection that acquired
// it and never gave it back) is refused; powered down, or powered under a
// lit port, it is not.
#include <gtest/gtest.h>

#include <string>

#include "sim/platform/VirtualPlatform.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

TEST(PhyGroupUsers, GroupLeftPoweredWithoutAnEnabledPortIsRefused) {
  struct Case {
    const char *name;
    unsigned group;
    bool powered;
    uint32_t enable_register;  // a port register to enable (0: none)
    bool refused;
  } cases[] = {
      {"PoweredDown", 0, false, 0, false},
      {"PoweredFromResetNeverAskedFor", 0, false, 0, false},
      {"PoweredUnderALitDpPort", 0, true, 0x1E4200, false},
      {"PoweredUnderALitHdmiPort", 0, true, 0x1E1140, false},
      {"PoweredWithNoUser", 0, true, 0, true},
      {"Group1WithNoUser", 1, true, 0, true},
      // Port 1 is in group 0: group 1 has no user.
      {"Group1WithAUserOfGroup0", 1, true, 0x1E4100, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModelBus bus;
    if (std::string(c.name) != "PoweredFromResetNeverAskedFor") bus.set_group_power(c.group, false);
    if (c.powered) bus.set_group_power(c.group, true);
    if (c.enable_register != 0) bus.write(c.enable_register, 1u << 31);
    bus.machine().boot_ended();
    const std::string unit = "phy" + std::to_string(c.group);
    EXPECT_EQ(bus.machine().notes().count(NoteSeverity::Refused, unit, "PHY group"), c.refused ? 1u : 0u);
  }
}

}  // namespace
}  // namespace fl::sim::test
