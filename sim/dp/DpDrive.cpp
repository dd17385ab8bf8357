// PHY drive registers of the DisplayPort ports; see DpDrive.h.
#include "sim/dp/DpDrive.h"
#include "sim/machine/RegisterField.h"

#include <cmath>


namespace fl::sim {

namespace {
constexpr double kAmplitudeStepMv = 1000.0 / 128.0;
constexpr RegisterField kAmplitude{16, 8}, kDeemphasis{24, 8};
constexpr double kNoDeemphasis = 128.0;
}  // namespace

DpDriveRegisters DpDriveRegistersOf(unsigned port) {
  if (port == 2) return {0x8488, 0x848C, 0x8490, 0x8428};
  return {0x8288, 0x828C, 0x8290, 0x8228};
}

DpDrive DecodeDpDrive(uint32_t w1, uint32_t w3, const DpSwingClasses &classes) {
  DpDrive d;
  d.w1 = w1;
  d.w3 = w3;
  const uint32_t amplitude = kAmplitude.get(w1);
  const uint32_t ratio = kDeemphasis.get(w3);
  d.peak_mv = amplitude * kAmplitudeStepMv;
  // A ratio above 1 cannot raise the steady level above the peak.
  const double fraction = ratio >= kNoDeemphasis ? 1.0 : ratio / kNoDeemphasis;
  d.steady_mv = d.peak_mv * fraction;
  d.pre_emphasis_db = d.steady_mv > 0 ? 20.0 * std::log10(d.peak_mv / d.steady_mv) : 0.0;
  d.swing = -1;
  for (int level = 3; level >= 0; --level) {
    if (d.steady_mv >= classes.swing_mv[level] * DpSwingClasses::kSwingMargin) {
      d.swing = level;
      break;
    }
  }
  d.pre_emphasis = 0;
  for (int level = 3; level >= 0; --level) {
    if (d.pre_emphasis_db >= classes.pre_emphasis_db[level] - DpSwingClasses::kPreEmphasisMarginDb) {
      d.pre_emphasis = level;
      break;
    }
  }
  return d;
}

}  // namespace fl::sim
