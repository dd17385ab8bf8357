// What the packer reads from a module's .inf: the [Defines] it needs
// (BASE_NAME, FILE_GUID, MODULE_TYPE, VERSION_STRING) and the [Depex]
// expression, compiled to the binary form of the PI standard. Comments
// (from '#') and blank lines are skipped; keys and section names are
// matched as the .inf format has them (section names without case).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/image/pack/Guid.h"

namespace fl::sim {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ModuleInf {
  std::string path;
  std::map<std::string, std::string> defines;
  std::optional<std::string> depex;  // the [Depex] expression text, when the section is there
  std::string base_name() const;     // throws PackError when missing
  GuidBytes file_guid() const;       // throws PackError when missing or malformed
};

ModuleInf ReadModuleInf(const std::string &path);

// The binary dependency expression of an expression in .inf syntax: GUID
// names joined by AND, OR, NOT, parentheses, TRUE and FALSE. Names are the
// PI standard's PPI names the packer knows (gEfiPeiStallPpiGuid,
// gEfiPeiMemoryDiscoveredPpiGuid), the display module's service
// (gDisplayInitPpiGuid) or a GUID in text form. Throws PackError
// naming an unknown name or a syntax fault.
std::vector<uint8_t> CompileDepex(const std::string &expression);

// Checks a binary PEI dependency expression: known opcodes only (no
// BEFORE, AFTER or SOR, which PEI does not have), every PUSH complete, a
// stack that never runs dry, END as the last byte with one value left.
// Returns what is wrong, or "" when it is sound.
std::string CheckPeiDepex(const std::vector<uint8_t> &depex);
// A readable form, e.g. "PUSH 1F4C6F90-... PUSH F894643D-... AND END".
std::string DescribeDepex(const std::vector<uint8_t> &depex);

}  // namespace fl::sim
