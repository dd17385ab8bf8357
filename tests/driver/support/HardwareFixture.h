// A machine with the driver's module state restored, the PEI services and
// register base set, and a trace of every access kept in memory, for tests
// that call driver operations directly and check what the hardware saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "sim/boot/Boot.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "support/TraceRecorder.h"

namespace fl::test {

// What a sink on a DDC pin pair answers: a target at one address byte whose
// memory is read from an index, or a target that never acknowledges.
struct WantedDdcTarget {
  uint8_t pins = 0;
  uint8_t address = 0xA0;
  std::vector<uint8_t> memory;
  bool never_acknowledge = false;
};

// What a DisplayPort sink behind an AUX channel answers.
struct WantedAuxSink {
  uint8_t channel = 0x10;
  std::map<uint16_t, uint8_t> dpcd;
  std::vector<uint8_t> edid;          // behind I2C address 0x50
  uint32_t defer_first = 0;           // DEFER the first N requests (UINT32_MAX: every one)
  uint32_t max_reply_bytes = 0;       // short replies: at most N data bytes (0: as asked)
  uint32_t extra_reply_bytes = 0;     // replies carry N bytes more than asked
  bool native_nack = false;           // NACK every native request
  uint8_t nack_bytes_written = 0;     // with native_nack on a write: the count it reports
  uint32_t empty_transfers = 0;       // the first N transfers end done with nothing received
};
// A sink on the DDC bus at an address other than the EDID memory's: the
// first byte written selects a register, further bytes are stored from it
// on, reads give the memory from the selected register.
class DdcRegisterTarget;

class HardwareFixture : public ::testing::Test {
 protected:
  HardwareFixture();
  ~HardwareFixture() override;

  sim::Machine &machine() { return machine_; }
  sim::DisplayController &display() { return machine_.display(); }

  // The trace recorded since the last ClearTrace.
  const std::vector<TraceAccess> &Accesses() const { return trace_.Accesses(); }
  void ClearTrace() { trace_.Clear(); }
  // MMIO accesses to BAR0 + Offset: the values written, in order, and the
  // number of reads.
  std::vector<uint32_t> Writes(uint32_t offset) const { return trace_.Writes(offset); }
  size_t Reads(uint32_t offset) const { return trace_.Reads(offset); }
  // Accesses of any kind to BAR0 offsets [first, last].
  size_t AccessesIn(uint32_t first, uint32_t last) const;
  // Register accesses (BAR0 offset, op, value) in order, limited to the
  // offsets in [first, last].
  std::vector<TraceAccess> RegisterAccesses(uint32_t first, uint32_t last) const {
    return trace_.RegisterAccesses(first, last);
  }

  // --- Device state through the models -----------------------------------
  // The hot-plug, AUX, DDC and infoframe registers belong to their models:
  // these bring the models into a state by the models' own means (sinks
  // attached and detached, transfers run, register writes that reach the
  // model without a trace line), so the driver meets that state as it would
  // on the hardware.
  //
  // The hot-plug status reads Value: a sink drives the line of each port
  // whose live bit is set, no sink drives the others, and exactly the event
  // bits of Value are pending. Detection stays enabled as it was.
  void SetHotPlugStatus(uint32_t value);
  // The hot-plug enable register, written through its model.
  void SetHotPlugEnable(uint32_t value);
  // A register owned by a model, written through it without a trace line.
  void ModelWrite(uint32_t offset, uint32_t value);
  // The AUX channel's control register reads Value: its kept bits as
  // written, its done, time-out and receive-error flags set by transfers
  // that ended that way (channel without a sink).
  void SetAuxControl(uint8_t channel, uint32_t value);
  // The channel's busy bit never drops: a sink whose channel sticks is
  // attached behind it and a transfer is started.
  void HoldAuxBusy(uint8_t channel);
  // A DDC cycle was started and never released: the controller is in use.
  void LeaveDdcInUse();
  // A DDC cycle on pin pair 1 went unacknowledged and was released: the
  // missing acknowledge is still flagged.
  void LeaveDdcNoAcknowledge();

  // --- Sinks ---------------------------------------------------------------
  // A target at address byte 0xA0 is the EDID memory of an HDMI sink on the
  // port of its pin pair (1..3; it drives that port's hot-plug line); a
  // target at another address is a register memory on the pin pair's bus.
  // False when the pin pair has no bus.
  bool AttachDdcTarget(const WantedDdcTarget &wanted);
  // A DisplayPort sink on the channel's port. False for a wanted the sink
  // model cannot show (see WantedAuxSink).
  bool AttachAuxSink(const WantedAuxSink &wanted);

  uint64_t bar0() const { return machine_.config().bar0; }

 private:
  sim::VirtualPlatform machine_;
  sim::MachineScope scope_;
  std::vector<std::unique_ptr<DdcRegisterTarget>> targets_;
  TraceRecorder trace_{machine_};
};

// Bytes of the first hex block of an EDID file in the edid-decode text form
// (the hex lines before the first line of dashes).
std::vector<uint8_t> LoadEdidHex(const std::string &path);
// The text of the file after the first line of dashes.
std::string LoadEdidDecode(const std::string &path);
// Files of the real-monitor EDID corpus (sorted), or empty when absent.
std::vector<std::string> RealEdidFiles();

}  // namespace fl::test
