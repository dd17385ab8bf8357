// A machine with the driver's module state restored, the PEI services and
// register base set, and a trace of every access kept in memory, for tests
// that call driver operations directly and check what the hardware saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "sim/machine/Boot.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"

namespace fl::test {

struct TraceAccess {
  double t_us = 0;
  std::string bus;  // mmio io pci sb phy aux ddc i2c dsi
  char op = 0;      // 'r' or 'w'
  uint64_t address = 0;
  uint64_t value = 0;
};

// What a sink on a DDC pin pair answers: a target at one address byte whose
// memory is read from an index, or a target that never acknowledges.
struct DdcTargetSpec {
  uint8_t pins = 0;
  uint8_t address = 0xA0;
  std::vector<uint8_t> memory;
  bool never_acknowledge = false;
};

// What a DisplayPort sink behind an AUX channel answers.
struct AuxSinkSpec {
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

class HardwareFixture : public ::testing::Test {
 protected:
  HardwareFixture();
  ~HardwareFixture() override;

  sim::Machine &machine() { return machine_; }
  sim::DisplayController &display() { return machine_.display(); }

  // The trace recorded since the last ClearTrace.
  const std::vector<TraceAccess> &Accesses() const;
  void ClearTrace() {
    lines_.clear();
    parsed_.clear();
    parsed_lines_ = 0;
  }
  // MMIO accesses to BAR0 + Offset: the values written, in order, and the
  // number of reads.
  std::vector<uint32_t> Writes(uint32_t offset) const;
  size_t Reads(uint32_t offset) const;
  // Accesses of any kind to BAR0 offsets [first, last].
  size_t AccessesIn(uint32_t first, uint32_t last) const;
  // Register accesses (BAR0 offset, op, value) in order, limited to the
  // offsets in [first, last].
  std::vector<TraceAccess> RegisterAccesses(uint32_t first, uint32_t last) const;

  // --- Device stand-ins ----------------------------------------------------
  // The hot-plug logic, the AUX channels and the DDC controller have no
  // register models yet: the register file keeps what is written. These put
  // into it what the devices would show, so that the driver's handling of
  // that state can be checked now; each moves onto the models' own switches
  // when they land.
  void SetHotPlugStatus(uint32_t value);  // live-state and event bits, 0x1E1114
  void HoldAuxBusy(uint8_t channel);      // the channel's busy bit never drops
  // The DDC controller's status register reads Status on every read.
  void HoldDdcStatus(uint32_t status);
  // The DDC controller reports ready with no missing acknowledge, and the
  // data register gives the same word on every read.
  void HoldDdcReady(uint32_t data_word);

  // --- Sinks (need the AUX/DDC models) -------------------------------------
  // Attach a device to the machine; false until the models exist.
  bool AttachDdcTarget(const DdcTargetSpec &spec);
  bool AttachAuxSink(const AuxSinkSpec &spec);

  uint64_t bar0() const { return machine_.config().bar0; }

 private:
  sim::Machine machine_;
  sim::MachineScope scope_;
  std::vector<std::string> lines_;
  // Lines already parsed, kept so that repeated queries parse each once.
  mutable std::vector<TraceAccess> parsed_;
  mutable size_t parsed_lines_ = 0;
};

// Bytes of the first hex block of an EDID file in the edid-decode text form
// (the hex lines before the first line of dashes).
std::vector<uint8_t> LoadEdidHex(const std::string &path);
// The text of the file after the first line of dashes.
std::string LoadEdidDecode(const std::string &path);
// Files of the real-monitor EDID corpus (sorted), or empty when absent.
std::vector<std::string> RealEdidFiles();

}  // namespace fl::test
