#include "driver/support/HardwareFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "entry/DisplayService.h"
#include "platform/Platform.h"
#include "support/Edid.h"
#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"

namespace fl::test {

namespace {

using sim::AuxChannels;
using sim::DdcController;
using sim::HotPlug;

// 32 ms of virtual time: longer than any AUX time-out or DDC cycle the
// helpers below start.
constexpr uint64_t kSettleNs = 32'000'000;

}  // namespace

// The module state is restored before the entry point runs on it, and recording starts last, so
// register accesses made by the entry point stay out of the trace.
HardwareFixture::HardwareFixture() : machine_(sim::PlatformConfig{}), scope_(machine_) {
  sim::RestoreModuleState();
  DisplayModuleEntry(nullptr, machine_.pei().services());
  mMmioBase = machine_.config().bar0;
  trace_.Start();
}

HardwareFixture::~HardwareFixture() = default;

size_t HardwareFixture::AccessesIn(uint32_t first, uint32_t last) const {
  return RegisterAccesses(first, last).size();
}

class DdcRegisterTarget : public sim::I2cTarget {
 public:
  // Exactly 256 bytes are kept, so the 8-bit index cannot leave the buffer: shorter input is
  // padded with 0xFF, longer input is cut, and the index wraps from 255 to 0.
  explicit DdcRegisterTarget(std::vector<uint8_t> memory) : memory_(std::move(memory)) { memory_.resize(256, 0xFF); }
  // Only the flag is reset here, not index_, so a read after a repeated start continues from the
  // register selected by the preceding write.
  bool start(bool) override {
    expect_index_ = true;
    return true;
  }
  bool write(uint8_t byte) override {
    if (expect_index_) {
      index_ = byte;
      expect_index_ = false;
    } else {
      memory_[index_++] = byte;
    }
    return true;
  }
  uint8_t read() override { return memory_[index_++]; }
  void stop() override {}

 private:
  std::vector<uint8_t> memory_;
  uint8_t index_ = 0;
  bool expect_index_ = false;
};

void HardwareFixture::ModelWrite(uint32_t offset, uint32_t value) {
  sim::SinkModels &models = sim::sinks(machine_);
  // Each range is inclusive, and an offset outside the first three goes to the HDMI model, so that
  // branch also receives offsets that belong to none of them.
  if (offset >= HotPlug::kEnable && offset <= HotPlug::kStatus) {
    models.hot_plug().write(offset, value);
  } else if (offset >= DdcController::kPinSelect && offset <= DdcController::kData) {
    models.ddc().write(offset, value);
  } else if (offset >= AuxChannels::kControl[0] && offset <= AuxChannels::kControl[2] + 4 * AuxChannels::kDataCount) {
    models.aux().write(offset, value);
  } else {
    models.hdmi().write(offset, value);
  }
}

void HardwareFixture::SetHotPlugEnable(uint32_t value) { ModelWrite(HotPlug::kEnable, value); }

void HardwareFixture::SetHotPlugStatus(uint32_t value) {
  sim::SinkModels &models = sim::sinks(machine_);
  const uint32_t enable = models.hot_plug().enable();
  // Events are recorded only while detection is on.
  SetHotPlugEnable(enable | HotPlug::kLive.mask());
  for (unsigned port = 1; port <= 3; ++port) {
    const bool live = (value & HotPlug::kPortBit[port - 1]) != 0;
    // A sink already there stays (with its EDID); others get a plain one.
    sim::SinkDescription sink;
    sink.port = port;
    sink.type = sim::SinkType::Dvi;
    if (const sim::SinkDescription *attached = models.sink(port); attached != nullptr && live) {
      sink = *attached;
      sink.hot_plug_low = false;
    }
    // From a low line, toggle it so that it ends in the state asked for
    // with both events of the port recorded; the ones not asked for are
    // cleared below.
    models.detach(port);
    models.attach(sink);
    models.detach(port);
    if (live) models.attach(sink);
  }
  ModelWrite(HotPlug::kStatus, HotPlug::kEvents.mask() & ~value);
  SetHotPlugEnable(enable);
  const uint32_t shown = models.hot_plug().status();
  const uint32_t expected = value & (HotPlug::kEvents.mask() | (enable & HotPlug::kLive.mask()));
  ASSERT_EQ(shown & (HotPlug::kEvents.mask() | HotPlug::kLive.mask()), expected)
      << "the hot-plug model cannot show status 0x" << std::hex << value;
}

void HardwareFixture::SetAuxControl(uint8_t channel, uint32_t value) {
  const uint32_t index = channel / 0x10u - 1u;
  ASSERT_TRUE(channel % 0x10u == 0 && index < 3u) << "no AUX channel " << int(channel);
  const uint32_t control = AuxChannels::kControl[index];
  sim::sinks(machine_).detach(index + 1);
  const uint32_t flags = AuxChannels::kDone | AuxChannels::kTimeoutError | AuxChannels::kReceiveError;
  const uint32_t kept = value & ~(flags | AuxChannels::kSendBusy);
  const uint32_t size_field = AuxChannels::kSize.mask();
  // Clear the flags, then end transfers that set the ones asked for.
  ModelWrite(control, flags);
  if (value & AuxChannels::kReceiveError) {
    ModelWrite(control, (kept & ~size_field) | AuxChannels::kSendBusy);  // message size 0
    machine_.clock().advance_ns(kSettleNs);
  }
  if (value & AuxChannels::kTimeoutError) {
    // A one-byte message at a decodable bit clock that nobody answers.
    ModelWrite(control, (kept & ~(size_field | AuxChannels::kDivider.mask())) | AuxChannels::kSize.put(1) | 100u |
                            AuxChannels::kSendBusy);
    machine_.clock().advance_ns(kSettleNs);
  }
  ModelWrite(control, kept | (flags & ~value));
  ASSERT_EQ(sim::sinks(machine_).aux().state(index).control, value)
      << "the AUX model cannot show control 0x" << std::hex << value;
}

void HardwareFixture::HoldAuxBusy(uint8_t channel) {
  const uint32_t index = channel / 0x10u - 1u;
  ASSERT_TRUE(channel % 0x10u == 0 && index < 3u) << "no AUX channel " << int(channel);
  sim::SinkDescription sink;
  sink.port = index + 1;
  sink.type = sim::SinkType::Dp;
  sink.aux.busy_stuck = true;
  sim::sinks(machine_).attach(sink);
  const uint32_t control = AuxChannels::kControl[index];
  ModelWrite(control + AuxChannels::kData0, 0x90000000);  // native read of DPCD 0x000
  ModelWrite(control, AuxChannels::kSize.put(4) | 100u | AuxChannels::kSendBusy);
  machine_.clock().advance_ns(kSettleNs);
  ASSERT_TRUE(sim::sinks(machine_).aux().state(index).busy);
}

void HardwareFixture::LeaveDdcInUse() {
  // A one-byte read on pin pair 1, where nobody answers: the cycle ends
  // unacknowledged and the controller stays in use until released.
  ModelWrite(DdcController::kPinSelect, 1);
  ModelWrite(DdcController::kCommand, DdcController::kSoftwareReady | DdcController::kStopBit |
                                          DdcController::kCount.put(1) | 0xA1u);
  machine_.clock().advance_ns(kSettleNs);
  ASSERT_NE(sim::sinks(machine_).ddc().state().status & DdcController::kInUse, 0u);
}

void HardwareFixture::LeaveDdcNoAcknowledge() {
  LeaveDdcInUse();
  // Writing the in-use bit back releases the controller without touching the missing-acknowledge
  // flag, which the assertion below relies on.
  ModelWrite(DdcController::kStatus, DdcController::kInUse);
  ModelWrite(DdcController::kPinSelect, 0);
  const uint32_t status = sim::sinks(machine_).ddc().state().status;
  ASSERT_EQ(status & (DdcController::kInUse | DdcController::kNoAck), DdcController::kNoAck);
}

bool HardwareFixture::AttachDdcTarget(const WantedDdcTarget &wanted) {
  // A sink attached anew is read anew, as by the next DisplayInit.
  ForgetEdidReads();
  sim::SinkModels &models = sim::sinks(machine_);
  const unsigned pin = wanted.pins;
  if (models.ddc().bus(pin) == nullptr) return false;
  if (wanted.address == 0xA0) {
    sim::SinkDescription sink;
    sink.port = pin;
    sink.type = sim::SinkType::Hdmi;
    sink.edid = wanted.memory;
    sink.ddc_nack = wanted.never_acknowledge;
    models.attach(sink);
    return true;
  }
  // A target that never acknowledges needs no object: nothing is attached at its address, and the
  // call still succeeds.
  if (!wanted.never_acknowledge) {
    // The bus is given a raw pointer, so targets_ owns the object; holding it by unique_ptr keeps
    // its address fixed when the vector grows.
    targets_.push_back(std::make_unique<DdcRegisterTarget>(wanted.memory));
    // The bus takes the 7-bit address, so address byte 0x80 is attached at 0x40.
    models.ddc().bus(pin)->attach(wanted.address >> 1, targets_.back().get());
  }
  return true;
}

bool HardwareFixture::AttachAuxSink(const WantedAuxSink &wanted) {
  ForgetEdidReads();
  const uint32_t index = wanted.channel / 0x10u - 1u;
  if (wanted.channel % 0x10u != 0 || index >= 3u) return false;
  // The sink model shows no written-byte count in a NACK.
  if (wanted.nack_bytes_written != 0) return false;
  sim::SinkDescription sink;
  sink.port = index + 1;
  sink.type = sim::SinkType::Dp;
  sink.edid = wanted.edid;
  sink.aux.defer_count = wanted.defer_first;
  sink.aux.short_reply_bytes = wanted.max_reply_bytes;
  sink.aux.nack = wanted.native_nack;
  sink.aux.extra_reply_bytes = wanted.extra_reply_bytes;
  sink.aux.empty_transfers = wanted.empty_transfers;
  // Addresses absent from the map keep the defaults of the sink description. An unsupported one,
  // such as 0x004, returns before attach, so no partly configured sink reaches the port.
  for (const auto &[address, value] : wanted.dpcd) {
    switch (address) {
      case 0x000: sink.dp.revision = value; break;
      case 0x001: sink.dp.max_link_rate = value; break;
      case 0x002: sink.dp.max_lane_count = value; break;
      case 0x003: sink.dp.max_downspread = value; break;
      case 0x005: sink.dp.downstream_port_present = value; break;
      default: return false;  // the receiver capabilities are all it is given
    }
  }
  sim::sinks(machine_).attach(sink);
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// A file that cannot be opened yields an empty string, which makes LoadEdidHex return no bytes and
// LoadEdidDecode no text.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsDashLine(const std::string &line) {
  return line.size() >= 16 && line.find_first_not_of('-') == std::string::npos;
}

bool IsHexLine(const std::string &line) {
  return !line.empty() && line.find_first_not_of("0123456789abcdefABCDEF ") == std::string::npos;
}

}  // namespace

std::vector<uint8_t> LoadEdidHex(const std::string &path) {
  // Before the dashes: one or two hex dumps, each under a "... (hex):" line;
  // the last one (the spaced edid-decode form) is taken.
  std::istringstream in(ReadFile(path));
  std::string line;
  std::string hex;
  bool in_dump = false;
  while (std::getline(in, line)) {
    // The file is read in binary mode, so CRLF line ends leave a carriage return that would make
    // the hex and label checks fail.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.pop_back();
    }
    if (IsDashLine(line)) {
      break;
    }
    // Each label discards the digits gathered so far, which is how the last dump wins. Lines
    // before the first label are ignored even if they look like hex.
    if (line.size() > 6 && line.compare(line.size() - 6, 6, "(hex):") == 0) {
      hex.clear();
      in_dump = true;
      continue;
    }
    if (in_dump && IsHexLine(line)) {
      for (char c : line) {
        if (c != ' ') {
          hex.push_back(c);
        }
      }
    }
  }
  std::vector<uint8_t> bytes;
  // Digits are taken in pairs and an odd one at the end is dropped: "00FFF" gives 0x00 and 0xFF.
  // IsHexLine has let only hex digits through, so stoul cannot throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string LoadEdidDecode(const std::string &path) {
  std::string text = ReadFile(path);
  // The match includes the preceding newline, so dashes on the very first line are not found.
  // Skipping that newline makes the result begin with the dash line itself.
  size_t dashes = text.find("\n----------------");
  return dashes == std::string::npos ? std::string() : text.substr(dashes + 1);
}

std::vector<std::string> RealEdidFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::vector<fs::path> directories = {fs::path(FL_SOURCE_DIR) / "tests/driver/support/edid"};
  if (const char *corpus = std::getenv("FL_EDID_CORPUS")) {
    directories.emplace_back(corpus);
  }
  for (const fs::path &directory : directories) {
    // With the error code, a directory that is absent gives an empty iteration instead of an
    // exception. Subdirectories are not searched.
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".txt") {
        files.push_back(entry.path().string());
      }
    }
  }
  // Directory iteration order is unspecified; sorting by full path keeps the order of test cases
  // stable between runs.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace fl::test
