// The .inf reader and the dependency-expression compiler and checker; see
// ModuleInf.h. Opcodes of a dependency expression (PI volume 1): BEFORE
// 0x00, AFTER 0x01, PUSH 0x02 (followed by a 16-byte GUID), AND 0x03, OR
// 0x04, NOT 0x05, TRUE 0x06, FALSE 0x07, END 0x08, SOR 0x09.
#include "sim/image/pack/ModuleInf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sstream>

#include "sim/machine/FileRead.h"

namespace fl::sim {

namespace {

// Turns a module's .inf text into its defines and dependency expression, and turns that expression
// into opcode bytes that can be checked and printed. ReadModuleInf gathers the raw text;
// CompileDepex splits it into tokens, has DepexCompiler emit them in postfix order and appends
// END. CheckPeiDepex works on bytes alone, so it can judge an expression from elsewhere, and
// BuildPeimFile runs it before packing. The reader and compiler report failure by throwing
// PackError, while the checker returns a message that is empty when the expression is sound.
enum Opcode : uint8_t { kBefore = 0x00, kAfter = 0x01, kPush = 0x02, kAnd = 0x03, kOr = 0x04, kNot = 0x05,
                        kTrue = 0x06, kFalse = 0x07, kEnd = 0x08, kSor = 0x09 };

std::string Trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  // The cast matters because std::tolower is undefined for negative char values other than EOF.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<GuidBytes> KnownPpi(const std::string &name) {
  if (name == "gEfiPeiStallPpiGuid") return ParseGuid(kStallPpiGuidText);
  if (name == "gEfiPeiMemoryDiscoveredPpiGuid") return ParseGuid(kMemoryDiscoveredPpiGuidText);
  if (name == "gDisplayInitPpiGuid") return ParseGuid(kDisplayInitPpiGuidText);
  return ParseGuid(name);
}

// Recursive descent over the tokens: or := and (OR and)*; and := not (AND
// not)*; not := NOT not | ( or ) | TRUE | FALSE | name.
struct DepexCompiler {
  std::vector<std::string> tokens;
  size_t at = 0;
  std::vector<uint8_t> out;

  [[noreturn]] void fail(const std::string &why) const { throw PackError("dependency expression: " + why); }
  // Consumes the token only on an exact, case-sensitive match, so a lower-case "and" is not an
  // operator.
  bool take(const char *word) {
    if (at < tokens.size() && tokens[at] == word) {
      ++at;
      return true;
    }
    return false;
  }
  // Each operator is emitted after both operands, and AND binds tighter: "TRUE OR FALSE AND TRUE"
  // becomes TRUE FALSE TRUE AND OR.
  void parse_or() {
    parse_and();
    while (take("OR")) {
      parse_and();
      out.push_back(kOr);
    }
  }
  void parse_and() {
    parse_not();
    while (take("AND")) {
      parse_not();
      out.push_back(kAnd);
    }
  }
  void parse_not() {
    if (at >= tokens.size()) fail("ends where a name, NOT, TRUE, FALSE or '(' was expected");
    if (take("NOT")) {
      parse_not();
      out.push_back(kNot);
    } else if (take("(")) {
      parse_or();
      if (!take(")")) fail("a '(' is not closed");
    } else if (take("TRUE")) {
      out.push_back(kTrue);
    } else if (take("FALSE")) {
      out.push_back(kFalse);
    } else {
      const std::string &name = tokens[at++];
      // Reached by input such as "()" or "TRUE AND OR", where an operand is missing.
      if (name == ")" || name == "AND" || name == "OR") fail("'" + name + "' where a name was expected");
      const std::optional<GuidBytes> guid = KnownPpi(name);
      if (!guid)
        fail("unknown name '" + name + "' (known: gEfiPeiStallPpiGuid, gEfiPeiMemoryDiscoveredPpiGuid, or a GUID "
             "in text form)");
      out.push_back(kPush);
      out.insert(out.end(), guid->begin(), guid->end());
    }
  }
};

}  // namespace

namespace {

// The first character of Text that Allowed refuses, as a message; "" when
// every one is allowed.
template <typename Allowed>
std::string FirstRefused(const std::string &text, Allowed allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (allowed(c)) continue;
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", c);
    return std::string(c == 0 ? "a NUL byte" : c < 0x20 || c == 0x7F ? "the control byte " : c >= 0x80 ? "the non-ASCII byte " : "the character ") +
           (c == 0 ? "" : c < 0x20 || c >= 0x7F ? code : std::string("'") + static_cast<char>(c) + "'") +
           " at character " + std::to_string(i + 1);
  }
  return "";
}

}  // namespace

std::string ModuleInf::base_name() const {
  auto it = defines.find("BASE_NAME");
  if (it == defines.end() || it->second.empty()) throw PackError(path + ": [Defines] has no BASE_NAME");
  const std::string &name = it->second;
  if (name.size() > kMaxBaseNameLength)
    throw PackError(path + ": BASE_NAME is " + std::to_string(name.size()) + " characters; at most " +
                    std::to_string(kMaxBaseNameLength) + " are packed");
  const std::string refused = FirstRefused(name, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  });
  if (!refused.empty())
    throw PackError(path + ": BASE_NAME holds " + refused + "; a base name is letters, digits, '_', '-' and '.'");
  return name;
}

std::string ModuleInf::version_string() const {
  auto it = defines.find("VERSION_STRING");
  if (it == defines.end() || it->second.empty()) throw PackError(path + ": [Defines] has no VERSION_STRING");
  const std::string &version = it->second;
  if (version.size() > kMaxVersionLength)
    throw PackError(path + ": VERSION_STRING is " + std::to_string(version.size()) + " characters; at most " +
                    std::to_string(kMaxVersionLength) + " are packed");
  const std::string refused = FirstRefused(version, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
  if (!refused.empty())
    throw PackError(path + ": VERSION_STRING holds " + refused + "; a version is printable ASCII");
  return version;
}

GuidBytes ModuleInf::file_guid() const {
  auto it = defines.find("FILE_GUID");
  if (it == defines.end()) throw PackError(path + ": [Defines] has no FILE_GUID");
  const std::optional<GuidBytes> guid = ParseGuid(it->second);
  if (!guid) throw PackError(path + ": FILE_GUID '" + it->second + "' is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  return *guid;
}

ModuleInf ReadModuleInf(const std::string &path) {
  std::istringstream file;
  try {
    const std::vector<uint8_t> bytes = ReadRegularFile(path, kMaxInfBytes, "a module's .inf");
    file.str(std::string(bytes.begin(), bytes.end()));
  } catch (const FileReadError &e) {
    throw PackError(e.what());
  }
  ModuleInf inf;
  inf.path = path;
  std::string section, line;
  while (std::getline(file, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = Lower(Trim(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1)));
      // [Depex.IA32] and the like count as [Depex].
      if (section.rfind("depex.", 0) == 0) section = "depex";
      if (section == "depex" && !inf.depex) inf.depex = "";
      continue;
    }
    if (section == "defines") {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) inf.defines[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    } else if (section == "depex") {
      *inf.depex += (inf.depex->empty() ? "" : " ") + line;
    }
  }
  return inf;
}

std::vector<uint8_t> CompileDepex(const std::string &expression) {
  DepexCompiler c;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) c.tokens.push_back(word);
    word.clear();
  };
  for (char ch : expression) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      // Parentheses end a word without needing spaces, so "(TRUE)AND" gives four tokens.
      flush();
    } else if (ch == '(' || ch == ')') {
      flush();
      c.tokens.emplace_back(1, ch);
    } else {
      word += ch;
    }
  }
  flush();
  if (c.tokens.empty()) c.fail("is empty");
  c.parse_or();
  // parse_or stops at the first token it cannot use, so "TRUE FALSE" is caught here instead of
  // losing its second operand.
  if (c.at != c.tokens.size()) c.fail("'" + c.tokens[c.at] + "' after the end of the expression");
  c.out.push_back(kEnd);
  return c.out;
}

// Replays the bytes while tracking only how many values the evaluation stack would hold.
std::string CheckPeiDepex(const std::vector<uint8_t> &d) {
  size_t depth = 0;
  for (size_t i = 0; i < d.size();) {
    const uint8_t op = d[i];
    const std::string where = " at byte " + std::to_string(i);
    switch (op) {
      case kPush:
        if (d.size() - i < 17) return "PUSH" + where + " has " + std::to_string(d.size() - i - 1) + " of its 16 GUID bytes";
        ++depth;
        i += 17;
        // Skips the single-byte step after the switch, since the opcode and its GUID were already
        // passed.
        continue;
      case kAnd:
      case kOr:
        if (depth < 2) return std::string(op == kAnd ? "AND" : "OR") + where + " with fewer than two values";
        // Two values are popped and one result pushed, a net loss of one.
        --depth;
        break;
      case kNot:
        if (depth < 1) return "NOT" + where + " with no value";
        break;
      case kTrue:
      case kFalse:
        ++depth;
        break;
      case kEnd:
        if (i + 1 != d.size()) return "END" + where + " is not the last byte (" + std::to_string(d.size()) + " bytes)";
        // TRUE TRUE END fails here with 2 values, and a lone END with 0.
        if (depth != 1) return "END leaves " + std::to_string(depth) + " values, expected 1";
        return "";
      case kBefore:
      case kAfter:
      case kSor:
        return "opcode " + std::to_string(op) + where + " (BEFORE, AFTER or SOR) has no meaning in a PEI dependency expression";
      default:
        return "unknown opcode " + std::to_string(op) + where;
    }
    ++i;
  }
  // Empty input also ends up here.
  return "no END opcode";
}

std::string DescribeDepex(const std::vector<uint8_t> &d) {
  // Indexed by opcode value, so the order must match Opcode.
  static const char *const kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  std::string text;
  for (size_t i = 0; i < d.size();) {
    if (!text.empty()) text += ' ';
    text += d[i] < 10 ? kNames[d[i]] : "?";
    // Input need not be sound: a PUSH cut short prints without a GUID, and its remaining bytes are
    // then read as opcodes.
    if (d[i] == kPush && d.size() - i >= 17) {
      GuidBytes g;
      std::copy(d.begin() + static_cast<std::ptrdiff_t>(i + 1), d.begin() + static_cast<std::ptrdiff_t>(i + 17), g.begin());
      text += ' ';
      text += GuidText(g);
      i += 17;
    } else {
      ++i;
    }
  }
  return text;
}

}  // namespace fl::sim
