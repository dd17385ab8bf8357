#include "driver/support/HardwareFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "entry/DisplayService.h"
#include "platform/Platform.h"

namespace fl::test {

namespace {

constexpr uint32_t kHotPlugStatus = 0x1E1114;
constexpr uint32_t kAuxControl[3] = {0x1E4110, 0x1E4210, 0x1E4310};
constexpr uint32_t kAuxBusy = 0x80000000;
constexpr uint32_t kDdcStatus = 0x185108;
constexpr uint32_t kDdcData = 0x18510C;
constexpr uint32_t kDdcHardwareReady = 0x0800;

bool ParseLine(const std::string &line, TraceAccess *access) {
  std::istringstream in(line);
  std::string op, address, value;
  if (!(in >> access->t_us >> access->bus >> op >> address >> value) || op.size() != 1) {
    return false;
  }
  access->op = op[0];
  access->address = std::stoull(address, nullptr, 16);
  access->value = std::stoull(value, nullptr, 16);
  return true;
}

}  // namespace

HardwareFixture::HardwareFixture() : machine_(sim::MachineConfig{}), scope_(machine_) {
  sim::RestoreModuleState();
  DisplayModuleEntry(nullptr, machine_.pei().services());
  mMmioBase = machine_.config().bar0;
  machine_.trace().attach_memory(&lines_);
}

HardwareFixture::~HardwareFixture() { machine_.trace().detach(); }

const std::vector<TraceAccess> &HardwareFixture::Accesses() const {
  for (; parsed_lines_ < lines_.size(); parsed_lines_++) {
    TraceAccess access;
    if (ParseLine(lines_[parsed_lines_], &access)) {
      parsed_.push_back(access);
    }
  }
  return parsed_;
}

std::vector<TraceAccess> HardwareFixture::RegisterAccesses(uint32_t first, uint32_t last) const {
  std::vector<TraceAccess> selected;
  for (TraceAccess access : Accesses()) {
    if (access.bus != "mmio" || access.address < bar0() + first || access.address > bar0() + last) {
      continue;
    }
    access.address -= bar0();
    selected.push_back(access);
  }
  return selected;
}

std::vector<uint32_t> HardwareFixture::Writes(uint32_t offset) const {
  std::vector<uint32_t> values;
  for (const TraceAccess &access : RegisterAccesses(offset, offset)) {
    if (access.op == 'w') {
      values.push_back(static_cast<uint32_t>(access.value));
    }
  }
  return values;
}

size_t HardwareFixture::Reads(uint32_t offset) const {
  size_t count = 0;
  for (const TraceAccess &access : RegisterAccesses(offset, offset)) {
    count += access.op == 'r';
  }
  return count;
}

size_t HardwareFixture::AccessesIn(uint32_t first, uint32_t last) const {
  return RegisterAccesses(first, last).size();
}

void HardwareFixture::SetHotPlugStatus(uint32_t value) { display().poke(kHotPlugStatus, value); }

void HardwareFixture::HoldAuxBusy(uint8_t channel) {
  uint32_t index = channel / 0x10u - 1u;
  ASSERT_LT(index, 3u) << "no AUX channel " << int(channel);
  display().poke(kAuxControl[index], display().peek(kAuxControl[index]) | kAuxBusy);
}

void HardwareFixture::HoldDdcStatus(uint32_t status) { display().poke(kDdcStatus, status); }

void HardwareFixture::HoldDdcReady(uint32_t data_word) {
  HoldDdcStatus(kDdcHardwareReady);
  display().poke(kDdcData, data_word);
}

// The sinks come with the AUX and DDC register models.
bool HardwareFixture::AttachDdcTarget(const DdcTargetSpec &) { return false; }
bool HardwareFixture::AttachAuxSink(const AuxSinkSpec &) { return false; }

// ---------------------------------------------------------------------------

namespace {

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
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.pop_back();
    }
    if (IsDashLine(line)) {
      break;
    }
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
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string LoadEdidDecode(const std::string &path) {
  std::string text = ReadFile(path);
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
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".txt") {
        files.push_back(entry.path().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace fl::test
