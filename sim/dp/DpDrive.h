// The drive the display PHY really puts on a DisplayPort port's lanes, read
// from the PHY drive registers of the port's group, and the DisplayPort
// voltage-swing and pre-emphasis levels a receiver sees in it.
//
// PHY drive registers (dwords in the port's PHY group, reached through the
// sideband PHY access; ports 1 and 3 use the same offsets in groups 0 and 1):
//   port 1, 3: W1 0x8288, W2 0x828C, W3 0x8290, W4 0x8228
//   port 2:    W1 0x8488, W2 0x848C, W3 0x8490, W4 0x8428
//   W1 bits 23:16  peak differential amplitude, in steps of 1000/128 mV
//                  (0x34 = 406 mV, 0x9A = 1203 mV)
//   W3 bits 31:24  de-emphasis: the steady (non-transition) level as a
//                  fraction of the peak, in 1/128 (0x80 = none, 0x55 = 3.5
//                  dB, 0x40 = 6 dB, 0x2B = 9.5 dB)
// The steady level is the swing; peak over steady is the pre-emphasis. One
// setting drives every lane of the port.
// How unclear points were read: W2, W4 and the other bits of W1 and W3 are
// kept by the PHY and not interpreted (W2 repeats the amplitude, W4 is a
// sequencing word); the amplitude and the de-emphasis ratio are this
// model's reading of the two fields the drive settings vary together.
// Levels: a receiver classes the steady level against the nominal swings
// (DisplayPort: 400, 600, 800, 1200 mV) with 15 % margin below each, and the
// pre-emphasis against the nominal 0, 3.5, 6, 9.5 dB with 1 dB margin; a
// steady level below the lowest class is level -1 (too weak to lock).
#pragma once

#include <cstdint>

namespace fl::sim {

struct DpDriveRegisters {
  uint32_t w1, w2, w3, w4;  // dword offsets in the group
};

struct DpSwingClasses {
  double swing_mv[4] = {400, 600, 800, 1200};
  double pre_emphasis_db[4] = {0, 3.5, 6, 9.5};
  static constexpr double kSwingMargin = 0.85;
  static constexpr double kPreEmphasisMarginDb = 1.0;
};

struct DpDrive {
  uint32_t w1 = 0, w3 = 0;  // as the PHY holds them
  double peak_mv = 0;
  double steady_mv = 0;
  double pre_emphasis_db = 0;
  int swing = -1;        // level 0..3; -1 below level 0
  int pre_emphasis = 0;  // level 0..3
};

// The drive registers of a digital port (1..3).
DpDriveRegisters DpDriveRegistersOf(unsigned port);
// Decodes a W1/W3 pair against the receiver's classes.
DpDrive DecodeDpDrive(uint32_t w1, uint32_t w3, const DpSwingClasses &classes = {});

}  // namespace fl::sim
