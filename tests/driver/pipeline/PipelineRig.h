// A machine with the driver's module state restored, the PEI services set,
// the register base and revision the driver would have after bring-up, and a
// trace of every access kept in memory. Tests call driver operations
// directly and check what the hardware saw: register accesses, the
// messages that went through the sideband mailbox, and the PHY bytes they
// wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "sim/boot/Boot.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "sim/display/PlatformModels.h"
#include "support/TraceRecorder.h"

namespace fl::test {

// One message through the mailbox, as the driver put it on the registers.
struct MailboxMessage {
  uint32_t doorbell = 0;
  uint32_t address = 0;
  std::optional<uint32_t> data_written;  // data register written before the doorbell
  std::optional<uint32_t> data_read;     // data register read after the doorbell
  uint32_t busy_polls = 0;               // doorbell reads after the doorbell write

  uint8_t opcode() const { return static_cast<uint8_t>(doorbell >> 16); }
  uint8_t port() const { return static_cast<uint8_t>(doorbell >> 8); }
  uint8_t byte_enables() const { return static_cast<uint8_t>((doorbell >> 4) & 0xF); }
};

// A PHY byte written through the mailbox (one per enabled byte lane).
struct PhyByteWrite {
  uint8_t port = 0;  // sideband port of the PHY group
  uint32_t address = 0;
  uint8_t value = 0;
};

inline constexpr uint8_t kOpPhyRead = 0x00;
inline constexpr uint8_t kOpPhyWrite = 0x01;
inline constexpr uint8_t kOpRegRead = 0x06;
inline constexpr uint8_t kOpRegWrite = 0x07;
inline constexpr uint8_t kPortPmu = 0x04;
inline constexpr uint8_t kPortClockUnit = 0x14;
inline constexpr uint8_t kPortPhy0 = 0x1A;
inline constexpr uint8_t kPortPhy1 = 0x12;

class PipelineRig {
 public:
  explicit PipelineRig(const sim::PlatformConfig &config = sim::PlatformConfig{});
  ~PipelineRig();
  PipelineRig(const PipelineRig &) = delete;
  PipelineRig &operator=(const PipelineRig &) = delete;

  sim::Machine &machine() { return machine_; }
  // The register models of the machine, for state queries.
  sim::PlatformModels &models() { return sim::models(machine_); }
  uint32_t bar0() const { return machine_.config().bar0; }

  // Trace since the last ClearTrace.
  const std::vector<TraceAccess> &Accesses() const { return trace_.Accesses(); }
  void ClearTrace() { trace_.Clear(); }

  // MMIO accesses to BAR0 + Offset: the values written in order, the reads.
  std::vector<uint32_t> Writes(uint32_t offset) const { return trace_.Writes(offset); }
  size_t Reads(uint32_t offset) const { return trace_.Reads(offset); }
  // MMIO accesses of any kind to BAR0 offsets [first, last].
  size_t AccessesIn(uint32_t first, uint32_t last) const;
  // Every MMIO access to the BAR0 window.
  size_t Bar0Accesses() const;

  std::vector<MailboxMessage> Messages() const;
  std::vector<MailboxMessage> Messages(uint8_t opcode, uint8_t port) const;
  std::vector<PhyByteWrite> PhyWrites() const;
  // Last byte written at a PHY address of a group's port, if any.
  std::optional<uint8_t> LastPhyByte(uint8_t port, uint32_t address) const;
  // Values written to a register of a sideband unit (register messages).
  std::vector<uint32_t> SidebandWrites(uint8_t port, uint32_t reg) const;

  // Register access through the bus without leaving a trace line (set-up
  // and final-state checks).
  uint32_t Read(uint32_t offset);
  void Write(uint32_t offset, uint32_t value);
  // Lets virtual time pass (models advance with it).
  void Wait(uint64_t microseconds);

  uint64_t stalled_us() const { return machine_.stalled_ns() / 1000; }

 private:
  sim::VirtualPlatform machine_;
  sim::MachineScope scope_;
  TraceRecorder trace_{machine_};
};

// A configuration with one field changed, for table-driven cases.
inline sim::PlatformConfig ConfigWith(void (*change)(sim::PlatformConfig &)) {
  sim::PlatformConfig config;
  change(config);
  return config;
}

// A device record with its port or panel data, owned by the test.
struct TestDevice {
  DISPLAY_DEVICE device{};
  PANEL_INFO panel{};
  PORT_INFO port{};
  uint8_t dsi_config[DSI_CONFIG_SIZE]{};

  // External connector (HandleClass 3) of a kind on a port.
  static TestDevice External(uint32_t kind, uint32_t port_id, uint32_t class_index = 0);
  // Built-in panel (HandleClass 4).
  static TestDevice Panel(uint32_t kind, uint32_t port_id);
  TestDevice() = default;
  TestDevice(const TestDevice &other);
  TestDevice &operator=(const TestDevice &other);

 private:
  void Rewire();
};

}  // namespace fl::test
