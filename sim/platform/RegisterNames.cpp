// Names of the display controller's registers, for hang reports: each
// taken from the model that owns the register, at the offsets that model
// declares ("DDC status" at 0x185108).
#include "sim/platform/RegisterNames.h"

#include <cstdio>

#include "sim/ports/AuxChannel.h"
#include "sim/display/CoreClockStatus.h"
#include "sim/ports/DdcController.h"
#include "sim/ports/HdmiPort.h"
#include "sim/ports/HotPlug.h"
#include "sim/display/PanelPowerLock.h"
#include "sim/phy/PhyControl.h"
#include "sim/display/Pipes.h"
#include "sim/display/Planes.h"
#include "sim/phy/PortPll.h"
#include "sim/display/Vga.h"
#include "sim/sideband/Mailbox.h"

namespace fl::sim {

// An offset is turned into a name in three passes: a switch for registers that exist once, a loop
// over the three-entry register arrays, and a loop over the two panel power sequencers. The first
// match returns, and an offset that matches nothing yields an empty string.
std::string DisplayRegisterName(uint32_t o) {
  static const char *const kPipe[3] = {"A", "B", "C"};
  // Case labels must be distinct constants, so two models declaring the same offset here would
  // fail to compile. The loops below have no such check: there the earlier test wins.
  switch (o) {
    case DdcController::kPinSelect:
      return "DDC pin pair select";
    case DdcController::kCommand:
      return "DDC command";
    case DdcController::kStatus:
      return "DDC status";
    case DdcController::kData:
      return "DDC data";
    case SidebandMailbox::kDoorbell:
      return "sideband mailbox doorbell";
    case SidebandMailbox::kData:
      return "sideband mailbox data";
    case SidebandMailbox::kAddress:
      return "sideband mailbox address";
    case CoreClockStatus::kStatus:
      return "core display clock status";
    case PhyControl::kControl:
      return "display PHY control";
    case PhyControl::kStatus:
      return "display PHY status";
    case PortPll::kPort3LaneStatus:
      return "port 3 lane status";
    case HotPlug::kEnable:
      return "hot-plug enable";
    case HotPlug::kStatus:
      return "hot-plug status";
    case Vga::kVgaControl:
      return "VGA control";
    default:
      break;
  }
  for (unsigned i = 0; i < 3; ++i) {
    // A std::string is needed here, since the names below are joined with + and two character
    // pointers cannot be added.
    const std::string pipe = kPipe[i];
    if (o == PortPll::kControl[i]) return "port PLL " + pipe + " control";
    if (o == Pipes::kConfig[i]) return "pipe " + pipe + " configuration";
    if (o == Pipes::kStatus[i]) return "pipe " + pipe + " status";
    // Plane registers are declared as offsets within a block, so the block's base is added before
    // comparing.
    if (o == Planes::kBase[i] + Planes::kControl) return "plane " + pipe + " control";
    if (o == Planes::kBase[i] + Planes::kSurface) return "plane " + pipe + " surface";
    // Ports count from 1 while the arrays count from 0: index 2 gives "HDMI port 3".
    if (o == HdmiPorts::kPortRegister[i]) return "HDMI port " + std::to_string(i + 1);
    if (o == HdmiPorts::kInfoControl[i]) return "video infoframe control, pipe " + pipe;
    if (o == HdmiPorts::kInfoData[i]) return "video infoframe data, pipe " + pipe;
    if (o == AuxChannels::kControl[i]) {
      char text[40];
      // The channel is named by its identifier in hex, not by its index; the size argument keeps
      // the text within the buffer.
      std::snprintf(text, sizeof text, "AUX channel 0x%02X control", AuxChannels::kChannelId[i]);
      return text;
    }
  }
  for (unsigned i = 0; i < 2; ++i) {
    // Sequencers keep their zero-based index in the name, unlike the ports above.
    const std::string sequencer = "panel power sequencer " + std::to_string(i);
    if (o == PanelPowerLock::kBlock[i] + PanelPowerLock::kStatus) return sequencer + " status";
    if (o == PanelPowerLock::kBlock[i] + PanelPowerLock::kControl) return sequencer + " control";
  }
  return {};
}

}  // namespace fl::sim
