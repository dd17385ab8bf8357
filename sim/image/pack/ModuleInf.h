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
  // BASE_NAME: 1 to kMaxBaseNameLength letters, digits, '_', '-' and
  // '.' (it names the module's files and its user-interface section).
  std::string base_name() const;  // throws PackError when missing or refused
  // VERSION_STRING: 1 to kMaxVersionLength printable ASCII characters (the
  // version section holds it as a NUL-terminated UCS-2 string).
  std::string version_string() const;  // throws PackError when missing or refused
  GuidBytes file_guid() const;       // throws PackError when missing or malformed
};

inline constexpr size_t kMaxBaseNameLength = 64;
inline constexpr size_t kMaxVersionLength = 128;

// Reads a regular file of at most kMaxInfBytes; throws PackError.
inline constexpr size_t kMaxInfBytes = 1u << 20;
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
