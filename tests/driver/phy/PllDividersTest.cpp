// The port PLL divider search. The search is pure: each expected row is
// worked out by hand from the PLL's relations
//   VCO = 200000 kHz * M2 (M1 = 2, N = 1),   port clock * 5 = VCO / (P1 * P2),
// with VCO in 4800000..6480000 kHz, M2 kept to 1/10000 and its fraction
// given as a 22-bit binary fraction rounded up.
#include <gtest/gtest.h>

#include "phy/PortPll.h"

namespace fl::test {
namespace {

struct DividerCase {
  uint32_t clock;
  uint32_t vco;
  uint32_t dividers;
  uint32_t fraction;
  uint32_t post;
};

TEST(PllDividers, MatchTheHandWorkedTable) {
  const DividerCase cases[] = {
      // T = 1350000. P1 4, P2 1: VCO 5400000, M2 = 27 exactly.
      {270000, 5400000, 0x001B0201, 0, 0x0401},
      // T = 810000. P1 4, P2 2: VCO 6480000, M2 = 32.4; 0.4 * 2^22 =
      // 1677721.6, rounded up 0x19999A.
      {162000, 6480000, 0x00200201, 0x19999A, 0x0402},
      // T = 742500. P1 4, P2 2: VCO 5940000, M2 = 29.7; 0.7 * 2^22 =
      // 2936012.8 -> 0x2CCCCD.
      {148500, 5940000, 0x001D0201, 0x2CCCCD, 0x0402},
      // T = 125875. Products that fit the VCO range: 48 (4 x 12 and 3 x 16,
      // the first in loop order wins): VCO 6042000, M2 = 30.21; 0.21 * 2^22
      // = 880803.84 -> 880804 = 0xD70A4.
      {25175, 6042000, 0x001E0201, 0xD70A4, 0x040C},
      // T = 1215000. P1 x P2 = 6 gives 7290000 (too high), 4 gives 4860000:
      // M2 = 24.3; 0.3 * 2^22 = 1258291.2 -> 0x133334.
      {243000, 4860000, 0x00180201, 0x133334, 0x0401},
      // T = 540000. 4 x 3 = 12 gives 6480000 exactly; 2 x 6 = 12 is not
      // larger, 2 x 5 = 10 (5400000) is smaller.
      {108000, 6480000, 0x00200201, 0x19999A, 0x0403},
  };
  for (const DividerCase &c : cases) {
    SCOPED_TRACE(c.clock);
    PLL_DIVIDERS found{};
    EXPECT_EQ(SearchPllDividers(c.clock, &found), EFI_SUCCESS);
    EXPECT_EQ(found.Vco, c.vco);
    EXPECT_EQ(found.Dividers, c.dividers);
    EXPECT_EQ(found.M2Fraction, c.fraction);
    EXPECT_EQ(found.PostDividers, c.post);
  }
}

TEST(PllDividers, ClocksOutOfReachHaveNoCandidate) {
  // The smallest product is 2, so a port clock above 6480000 / 10 = 648000
  // cannot reach the VCO range; 0 has no VCO at all. Values near 2^32 / 10
  // would wrap a 32-bit product. No product is 5: between the products 4
  // and 6 lie clocks 216001..239999 (6 x 5 x clock above 6480000, 4 x 5 x
  // clock below 4800000), between 2 and 3 clocks up to 479999 (432001 still
  // reaches 6480000 because M2 is truncated to 1/10000).
  for (uint32_t clock : {0u, 216001u, 222750u, 239999u, 432002u, 450000u, 479999u, 648100u, 700000u,
                         1296001u, 429496730u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(clock);
    PLL_DIVIDERS found{};
    found.Vco = 123;
    EXPECT_EQ(SearchPllDividers(clock, &found), EFI_NOT_FOUND);
    EXPECT_EQ(found.Vco, 0u);
  }
}

TEST(PllDividers, EveryFoundSetReproducesTheClock) {
  // Across the range of port clocks the outputs use, the dividers must give
  // a VCO in range and a port clock within 10 ppm of the one asked for.
  for (uint32_t clock = 25000; clock <= 600000; clock += 997) {
    PLL_DIVIDERS found{};
    bool in_gap = (clock > 216000 && clock < 240000) || (clock > 432000 && clock < 480000);
    ASSERT_EQ(SearchPllDividers(clock, &found), in_gap ? EFI_NOT_FOUND : EFI_SUCCESS) << clock;
    if (in_gap) continue;
    uint32_t p1 = found.PostDividers >> 8, p2 = found.PostDividers & 0xFF;
    uint32_t m2 = found.Dividers >> 16;
    ASSERT_GE(found.Vco, 4800000u) << clock;
    ASSERT_LE(found.Vco, 6480000u) << clock;
    double vco = 200000.0 * (m2 + found.M2Fraction / double(1u << 22));
    EXPECT_NEAR(vco, found.Vco, 1.0) << clock;
    double produced = vco / (p1 * p2) / 5.0;
    EXPECT_LT(std::abs(produced - clock) / clock, 10e-6) << clock;
  }
}

}  // namespace
}  // namespace fl::test
