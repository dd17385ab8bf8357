/*
 * Sets up a simulated machine with the driver's globals prepared, and turns the raw access trace
 * into things a test can compare. Messages rebuilds mailbox transactions from register accesses;
 * PhyWrites, LastPhyByte and SidebandWrites are filters on top of it, and each call walks the
 * trace again from the last ClearTrace. Accesses made by the test itself through Read and Write
 * stay out of that trace. The TestDevice part builds device records whose internal pointers must
 * follow the object when it is copied.
 */
#include "PipelineRig.h"

#include <cstdio>
#include <cstring>

#include "entry/DisplayService.h"
#include "platform/Platform.h"

namespace fl::test {

// The module's load state is restored before the machine exists, so that
// nothing a previous test left in the driver's globals is seen.
PipelineRig::PipelineRig(const sim::PlatformConfig &config)
    : machine_((sim::RestoreModuleState(), config)), scope_(machine_) {
  // Hands the driver its PEI services, which its stalls and allocations go through, so it comes
  // before any other driver call. The globals set next must follow the state restore, which would
  // otherwise undo them, and the trace starts last so that set-up leaves nothing in it.
  DisplayModuleEntry(nullptr, machine_.pei().services());
  mMmioBase = config.bar0;
  mRevisionId = config.revision_id;
  trace_.Start();
}

PipelineRig::~PipelineRig() = default;

// Both ends of the range are included.
size_t PipelineRig::AccessesIn(uint32_t first, uint32_t last) const {
  return trace_.RegisterAccesses(first, last).size();
}

size_t PipelineRig::Bar0Accesses() const { return AccessesIn(0, 0xFFFFFF); }

// Follows the mailbox protocol: an address write opens a message, a data write fills it, and the
// doorbell write completes it. Reads after that belong to the message just completed, until the
// next address write.
std::vector<MailboxMessage> PipelineRig::Messages() const {
  const uint64_t doorbell = uint64_t(bar0()) + 0x182100;
  const uint64_t data = uint64_t(bar0()) + 0x182104;
  const uint64_t address = uint64_t(bar0()) + 0x182108;
  std::vector<MailboxMessage> out;
  MailboxMessage pending;
  bool in_flight = false;
  for (const TraceAccess &a : Accesses()) {
    if (a.bus != "mmio") continue;
    if (a.op == 'w' && a.address == address) {
      // From here on reads no longer count towards the previous message.
      in_flight = false;
      pending = MailboxMessage{};
      pending.address = static_cast<uint32_t>(a.value);
    } else if (a.op == 'w' && a.address == data) {
      pending.data_written = static_cast<uint32_t>(a.value);
    } else if (a.op == 'w' && a.address == doorbell) {
      pending.doorbell = static_cast<uint32_t>(a.value);
      // The pending message is not reset, so a second doorbell without a new address write would
      // repeat the same address and data.
      out.push_back(pending);
      in_flight = true;
    } else if (in_flight && a.op == 'r' && a.address == doorbell) {
      out.back().busy_polls++;
    } else if (in_flight && a.op == 'r' && a.address == data) {
      // If the data register is read more than once, the last value stays.
      out.back().data_read = static_cast<uint32_t>(a.value);
    }
  }
  return out;
}

std::vector<MailboxMessage> PipelineRig::Messages(uint8_t opcode, uint8_t port) const {
  std::vector<MailboxMessage> out;
  for (const MailboxMessage &m : Messages()) {
    if (m.opcode() == opcode && m.port() == port) out.push_back(m);
  }
  return out;
}

std::vector<PhyByteWrite> PipelineRig::PhyWrites() const {
  std::vector<PhyByteWrite> out;
  for (const MailboxMessage &m : Messages()) {
    if (m.opcode() != kOpPhyWrite || !m.data_written) continue;
    for (unsigned lane = 0; lane < 4; lane++) {
      if (m.byte_enables() & (1u << lane)) {
        // Each enabled lane becomes a write of its own: byte enables 0x2 with address 0x8134 and
        // data 0x1100 give the byte 0x11 at 0x8135.
        out.push_back(PhyByteWrite{m.port(), m.address + lane, static_cast<uint8_t>(*m.data_written >> (8 * lane))});
      }
    }
  }
  return out;
}

// Scans to the end so that later writes win; the result is empty if the address was never written
// on that port.
std::optional<uint8_t> PipelineRig::LastPhyByte(uint8_t port, uint32_t address) const {
  std::optional<uint8_t> last;
  for (const PhyByteWrite &w : PhyWrites()) {
    if (w.port == port && w.address == address) last = w.value;
  }
  return last;
}

std::vector<uint32_t> PipelineRig::SidebandWrites(uint8_t port, uint32_t reg) const {
  std::vector<uint32_t> out;
  for (const MailboxMessage &m : Messages(kOpRegWrite, port)) {
    if (m.address == reg && m.data_written) out.push_back(*m.data_written);
  }
  return out;
}

// Goes over the bus, so the register models see it like an access by the driver; only the
// recording is suspended.
uint32_t PipelineRig::Read(uint32_t offset) {
  return trace_.Unrecorded([&] { return machine_.bus().mmio_read32(uint64_t(bar0()) + offset); });
}

void PipelineRig::Write(uint32_t offset, uint32_t value) {
  trace_.Unrecorded([&] { machine_.bus().mmio_write32(uint64_t(bar0()) + offset, value); });
}

void PipelineRig::Wait(uint64_t microseconds) { machine_.stall(microseconds); }

// ---------------------------------------------------------------------------
TestDevice TestDevice::External(uint32_t kind, uint32_t port_id, uint32_t class_index) {
  TestDevice d;
  d.device.Signature = DISPLAY_DEVICE_SIGNATURE;
  d.device.HandleClass = HANDLE_CLASS_EXTERNAL;
  d.device.OutputKind = kind;
  d.device.PortId = port_id;
  d.device.ClassIndex = class_index;
  d.port.BitsPerPixel = 24;
  // Has to come after HandleClass is set, since that field decides which record PanelInfo points
  // to.
  d.Rewire();
  return d;
}

TestDevice TestDevice::Panel(uint32_t kind, uint32_t port_id) {
  TestDevice d;
  d.device.Signature = DISPLAY_DEVICE_SIGNATURE;
  d.device.HandleClass = HANDLE_CLASS_PANEL;
  d.device.OutputKind = kind;
  d.device.PortId = port_id;
  d.panel.BitsPerPixel = 24;
  d.Rewire();
  return d;
}

// A plain member-wise copy would leave PanelInfo and DsiConfig pointing into the other object,
// which may be a temporary that is about to go away.
TestDevice::TestDevice(const TestDevice &other)
    : device(other.device), panel(other.panel), port(other.port) {
  std::memcpy(dsi_config, other.dsi_config, sizeof dsi_config);
  Rewire();
}

TestDevice &TestDevice::operator=(const TestDevice &other) {
  device = other.device;
  panel = other.panel;
  port = other.port;
  std::memcpy(dsi_config, other.dsi_config, sizeof dsi_config);
  Rewire();
  return *this;
}

// Any class other than the panel's gets the port record. Changing HandleClass later does not move
// the pointer.
void TestDevice::Rewire() {
  if (device.HandleClass == HANDLE_CLASS_PANEL) {
    device.PanelInfo = &panel;
    device.PanelInfoSize = sizeof panel;
    panel.DsiConfig = dsi_config;
  } else {
    device.PanelInfo = &port;
    device.PanelInfoSize = sizeof port;
  }
}

}  // namespace fl::test
