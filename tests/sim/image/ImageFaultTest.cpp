// Faults of an image on the emulated processor end the boot with a message
// naming the kind, the address and the last bus accesses; the interrupt flag
// around PCI configuration accesses is checked. The code of each case is
// the image's entry point (loaded at 0x200000, code at RVA 0x1000). Each
// case runs twice: with every access exact, and as the command runs it
// (without, the fault named by booting again on a fresh machine); the two
// messages are the same.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "MiniImage.h"
#include "tools/command/Command.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

using namespace fl::command;  // the command and its report

namespace fl::sim::image_test {
namespace {

using ::testing::HasSubstr;

enum class Naming { kExactAccesses, kBootAgain };

BootResult Boot(std::vector<uint8_t> code, Naming naming = Naming::kExactAccesses) {
  MiniImage mini;
  mini.code = std::move(code);
  const PeImage image = ParsePeImage(mini.build(), "mini.efi");
  ImageBootSetup setup;
  setup.images = {&image};
  if (naming == Naming::kBootAgain)
    setup.fresh_machine = [] { return std::make_unique<VirtualPlatform>(PlatformConfig{}); };
  VirtualPlatform machine{PlatformConfig{}};
  return RunBoot(machine, {}, setup);
}

// in al, 0x3C4 (a VGA port): one bus access before the fault.
const std::vector<uint8_t> kPortRead = {0xBA, 0xC4, 0x03, 0x00, 0x00,  // mov edx, 0x3C4
                                        0xEC};                         // in al, dx
std::vector<uint8_t> AfterPortRead(std::vector<uint8_t> code) {
  code.insert(code.begin(), kPortRead.begin(), kPortRead.end());
  return code;
}

TEST(ImageFault, EachKindEndsTheBootWithItsAddressAndTheLastAccesses) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    std::vector<const char *> message;
  };
  const Case cases[] = {
      {"invalid instruction", AfterPortRead({0x0F, 0x0B}),  // ud2 at +6
       {"image fault: invalid instruction at 0x00201006 (mini.efi+0x1006 in .text)",
        "last bus accesses (T_US BUS OP ADDRESS VALUE): [0.000 io r 0x3c4 0x0]"}},
      {"access outside any mapped range", AfterPortRead({0xA1, 0x00, 0x00, 0x00, 0x40, 0xC3}),  // mov eax, [0x40000000]
       {"image fault: read of 4 bytes at 0x40000000, outside any mapped range, by 0x00201006", "io r 0x3c4"}},
      {"write outside any mapped range", AfterPortRead({0x40,                                // inc eax
                                                        0xA3, 0x00, 0x00, 0x00, 0x40, 0xC3}),  // mov [0x40000000], eax
       {"image fault: write of 4 bytes at 0x40000000, outside any mapped range, by 0x00201007", "io r 0x3c4"}},
      {"write through a null pointer", AfterPortRead({0x31, 0xC9,         // xor ecx, ecx
                                                      0x89, 0x41, 0x08}),  // mov [ecx+8], eax
       {"image fault: write through a null pointer at 0x00000008, by 0x00201008", "io r 0x3c4"}},
      {"register read of a width the bus does not carry", AfterPortRead({0xA0, 0x00, 0x00, 0x00, 0xD0}),  // mov al, [0xD0000000]
       {"image fault: 8-bit read of register address 0xD0000000 (the bus carries 16- and 32-bit accesses) by 0x00201006",
        "io r 0x3c4"}},
      {"stack overflow", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF},  // call $ (forever)
       {"image fault: stack overflow: write at 0x00103FFC below the stack (0x00104000 to 0x00144000), by 0x00201000 "
        "(mini.efi+0x1000 in .text), stack pointer 0x00104000",
        "no bus access before it"}},
      {"call through a null pointer", AfterPortRead({0x31, 0xC0, 0xFF, 0xD0}),  // xor eax, eax; call eax
       {"image fault: call through a null pointer: execution reached 0x00000000, called from 0x00201009", "io r 0x3c4"}},
      {"interrupts left disabled after a configuration access",
       {0xFA, 0xBA, 0xFC, 0x0C, 0x00, 0x00, 0xED, 0xC3},  // cli; mov edx, 0xCFC; in eax, dx; ret
       {"image fault: the interrupt flag was not restored after a PCI configuration access", "io r 0xcfc"}},
      {"endless loop", AfterPortRead({0xEB, 0xFE}),  // jmp $
       {"image fault: endless loop: 200000000 blocks of code ran without a bus access or a service call, the last at "
        "0x00201006",
        "io r 0x3c4"}},
      {"configuration access with interrupts enabled", {0xBA, 0xFC, 0x0C, 0x00, 0x00, 0xED, 0xC3},
       {"image fault: PCI configuration port 0xCFC accessed with interrupts enabled"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const BootResult r = Boot(c.code);
    ASSERT_TRUE(r.fault.has_value());
    for (const char *part : c.message) EXPECT_THAT(*r.fault, HasSubstr(part));
    EXPECT_FALSE(r.hang);
    const BootResult again = Boot(c.code, Naming::kBootAgain);
    EXPECT_EQ(again.fault, r.fault);
    EXPECT_EQ(again.fault_in, r.fault_in);
    EXPECT_EQ(again.accesses, r.accesses);
  }
  // The configuration access done right: interrupts off around it, back on.
  const BootResult right = Boot({0xFA, 0xBA, 0xFC, 0x0C, 0x00, 0x00, 0xED, 0xFB, 0xC3});  // ... sti; ret
  EXPECT_FALSE(right.fault) << *right.fault;
}

// A fault the processor places only in its block of code, where booting
// again cannot name the instruction: the message says which block, and why.
TEST(ImageFault, WithoutABootAgainTheBlockOfCodeIsNamed) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  MiniImage mini;
  mini.code = AfterPortRead({0xA1, 0x00, 0x00, 0x00, 0x40, 0xC3});  // mov eax, [0x40000000]
  const PeImage image = ParsePeImage(mini.build(), "mini.efi");
  ImageBootSetup setup;
  setup.images = {&image};
  setup.fresh_machine = []() -> std::unique_ptr<Machine> { throw std::invalid_argument("no machine to be had"); };
  VirtualPlatform machine{PlatformConfig{}};
  const BootResult r = RunBoot(machine, {}, setup);
  ASSERT_TRUE(r.fault);
  EXPECT_THAT(*r.fault, HasSubstr("read of 4 bytes at 0x40000000, outside any mapped range, by an instruction of the "
                                  "block of code at 0x00201000 (mini.efi+0x1000 in .text)"));
  EXPECT_THAT(*r.fault, HasSubstr("(booting again with exact accesses to name the instruction: no machine to be had)"));
}

// Through the command: the report, then the fault with exit status 3; an
// image the loader refuses is an unusable file (exit status 1).
TEST(ImageFault, CommandExitsWithStatusThree) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("fl-image-fault-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return (dir / name).string();
  };
  MiniImage ud2;
  ud2.code = {0x0F, 0x0B};
  std::vector<uint8_t> cut = ud2.build();
  cut.resize(0x100);
  auto run = [](const std::string &image, std::string &out_text, std::string &err_text) {
    std::ostringstream out, err;
    const int status = RunFirstlight({"firstlight", "run", "--image", image}, out, err);
    out_text = out.str();
    err_text = err.str();
    return status;
  };
  std::string out, err;
  EXPECT_EQ(run(write("ud2.efi", ud2.build()), out, err), kExitHang);
  EXPECT_THAT(err, HasSubstr("firstlight: image fault: invalid instruction at 0x00201000 (ud2.efi+0x1000 in .text)"));
  EXPECT_THAT(out, HasSubstr("fault       in entry point: image fault: invalid instruction"));
  std::ostringstream json_out, json_err;
  EXPECT_EQ(RunFirstlight({"firstlight", "run", "--json", "--image", (dir / "ud2.efi").string()}, json_out, json_err),
            kExitHang);
  const nlohmann::json report = nlohmann::json::parse(json_out.str());
  EXPECT_EQ(report["fault_in"], "entry point");
  EXPECT_TRUE(report["entry_status"].is_null());  // the entry point never returned
  EXPECT_TRUE(report["init_status"].is_null());
  EXPECT_THAT(report["fault"].get<std::string>(), HasSubstr("invalid instruction"));
  EXPECT_EQ(run(write("cut.efi", cut), out, err), kExitInputError);
  EXPECT_THAT(err, HasSubstr("cut.efi: truncated header"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fl::sim::image_test
