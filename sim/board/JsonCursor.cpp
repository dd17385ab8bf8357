// Validated reading of board JSON; see JsonCursor.h.
#include "sim/board/JsonCursor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fl::sim {

using nlohmann::json;

namespace {

// RFC 6901 escaping of one reference token.
std::string EscapePointerToken(std::string_view token) {
  // Each input character is escaped once and the output is never rescanned, so the '~' of a
  // replacement is not escaped again: "a/b~c" becomes "a~1b~0c".
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Levenshtein distance in a single row: after round i, row[j] is the number of insertions,
// deletions and substitutions that turn the first i characters of a into the first j of b. Swapped
// letters count as two edits, so "tpye" is 2 away from "type".
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal neighbour of the next column, so it is saved before it is
      // overwritten.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string JoinNames(const std::vector<std::string_view> &names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Gives "a", "a or b" or "a, b, or c"; an empty list gives an empty string.
    if (i > 0) out += (i + 1 == names.size()) ? (names.size() > 2 ? ", or " : " or ") : ", ";
    out += names[i];
  }
  return out;
}

// Where the parser is: one frame per open object or array.
struct ParseFrame {
  bool array = false;
  size_t index = 0;  // of the next element of an array
  std::string key;   // the last key of an object
};

// Each frame contributes the child being read, not the container itself: an object frame with key
// "table" above an array frame at index 1 gives "/table/1".
std::string FramesPointer(const std::vector<ParseFrame> &frames) {
  std::string pointer;
  for (const ParseFrame &frame : frames) {
    pointer += "/";
    pointer += frame.array ? std::to_string(frame.index) : EscapePointerToken(frame.key);
  }
  return pointer.empty() ? "/" : pointer;
}

// Builds the document from the parser's events in one pass: time and memory
// grow with the text, nesting stops at kMaxJsonDepth, and every refusal
// names the key path it happened at.
class BoardJsonBuilder : public json::json_sax_t {
 public:
  // The origin is held by reference, so the string must outlive the builder.
  explicit BoardJsonBuilder(const std::string &origin) : origin_(origin) {}

  // Moves the document out, so it is good for one call, after the parse has finished.
  json take() { return std::move(root_); }

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  // The parser reports only numbers written with a minus sign here. Storing -0 as unsigned lets
  // unsigned_value take it like any other zero.
  bool number_integer(number_integer_t value) override {
    // -0 is zero.
    return value == 0 ? add(json(number_unsigned_t{0})) : add(json(value));
  }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  bool number_float(number_float_t value, const string_t &) override { return add(json(value)); }
  bool string(string_t &value) override { return add(json(std::move(value))); }
  bool binary(binary_t &value) override { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(json::object(), false); }
  bool key(string_t &key) override {
    ParseFrame &frame = frames_.back();
    // Set before the duplicate check so that the error path ends in the repeated key:
    // {"a":1,"a":2} fails at "/a". The check has to come here, since storing the second value
    // would silently replace the first.
    frame.key = key;
    if (stack_.back()->contains(key)) fail(FramesPointer(frames_) + ": key given twice in the same object");
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array(), true); }
  bool end_array() override { return close(); }

  // Both ways out go through fail, which throws, so the parser never gets a false back from this
  // builder.
  bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e) override {
    std::string what = e.what();
    // Keep the library's description, not its error-code prefix.
    const size_t start = what.find("] ");
    if (start != std::string::npos) what = what.substr(start + 2);
    if (e.id == 406) {
      // A number the parser cannot hold (1e400): said at its key path.
      fail(ValuePointer() + ": the number is out of range (" + CutToken(what) + ")");
    }
    (void)position;  // the library's message gives line and column
    fail("invalid JSON: " + CutToken(what, 300) + " (at " + ValuePointer() + ")");
  }

 private:
  [[noreturn]] void fail(const std::string &why) const { throw BoardError(origin_ + ": " + why); }

  // The path of the value being read.
  std::string ValuePointer() const { return FramesPointer(frames_); }

  bool add(json value) {
    // No open container means that the whole document is one scalar.
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    json &parent = *stack_.back();
    ParseFrame &frame = frames_.back();
    if (frame.array) {
      parent.push_back(std::move(value));
      // Advanced only after the element is stored, so while a value is being read the index is its
      // own.
      ++frame.index;
    } else {
      parent[frame.key] = std::move(value);
    }
    return true;
  }

  bool open(json value, bool array) {
    // Checked before the container is created: 64 open levels are accepted and the 65th is
    // refused.
    if (stack_.size() >= kMaxJsonDepth) {
      fail(ValuePointer() + ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    json *slot;
    if (stack_.empty()) {
      root_ = std::move(value);
      slot = &root_;
    } else {
      json &parent = *stack_.back();
      ParseFrame &frame = frames_.back();
      if (frame.array) {
        parent.push_back(std::move(value));
        slot = &parent.back();
      } else {
        // The assignment yields a reference to the stored element, so slot points into the tree
        // and not at the moved-from argument.
        slot = &(parent[frame.key] = std::move(value));
      }
    }
    stack_.push_back(slot);
    frames_.push_back(ParseFrame{array, 0, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    frames_.pop_back();
    // A nested container counts as an element of its parent array only once it is closed, so
    // errors inside it still carry its own index: in [[1],[2,x the bad token is reported at
    // "/1/1".
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }

  const std::string &origin_;
  json root_;
  // Pointers into root_, outermost container first, kept in step with frames_. They stay valid
  // because a container receives nothing new while one of its children is open, so the storage
  // holding an open child is not reallocated.
  std::vector<json *> stack_;
  std::vector<ParseFrame> frames_;
};

}  // namespace

std::string DescribeJson(const json &value) {
  // The replace handler substitutes invalid UTF-8; the default one would throw a library exception
  // while an error message is being built.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // Up to 48 bytes are shown whole. A 60-byte text becomes its first 45 bytes and "... (60
  // characters)"; the length is taken before text is reassigned.
  if (text.size() > 48) text = text.substr(0, 45) + "... (" + std::to_string(text.size()) + " characters)";
  return text;
}

std::string CutToken(std::string_view token, size_t max_length) {
  if (token.size() <= max_length) return std::string(token);
  return std::string(token.substr(0, max_length)) + "... (" + std::to_string(token.size()) + " bytes)";
}

json ParseBoardJson(std::string_view text, const std::string &origin) {
  BoardJsonBuilder builder(origin);
  // The result can be ignored because every refusal throws. The library's default strict mode also
  // makes text after the top-level value a syntax error.
  json::sax_parse(text.begin(), text.end(), &builder);
  return builder.take();
}

// The cursor keeps a pointer to root, so the document must outlive it and every cursor derived
// from it. The origin is shared, so children do not copy the string.
JsonCursor::JsonCursor(const nlohmann::json &root, std::string origin)
    : value_(&root), origin_(std::make_shared<const std::string>(std::move(origin))) {}

void JsonCursor::fail(const std::string &why) const { throw BoardError(*origin_ + ": " + path() + ": " + why); }

void JsonCursor::expect_object(const std::vector<std::string_view> &allowed) const {
  if (!value_->is_object()) fail("expected an object; got " + DescribeJson(*value_));
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    const std::string &key = it.key();
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    const std::vector<std::string_view> &names = allowed;
    std::string why = "unknown key";
    std::string_view nearest;
    // Only names at distance 2 or less are suggested; on a tie the earlier name in the list wins.
    size_t best = 3;
    for (std::string_view name : names) {
      const size_t d = EditDistance(key, name);
      if (d < best) {
        best = d;
        nearest = name;
      }
    }
    if (!nearest.empty()) why += " (did you mean \"" + std::string(nearest) + "\"?)";
    why += names.empty() ? "; this object takes no keys" : "; expected one of " + JoinNames(names);
    // Fails through a cursor for the offending member, so the path names the key. The key is cut
    // before it is escaped, so the cut cannot split a "~1" sequence.
    JsonCursor(&it.value(), pointer_ + "/" + EscapePointerToken(CutToken(key)), origin_).fail(why);
  }
}

// A value that is not an object gives false here, whereas find throws.
bool JsonCursor::has(std::string_view key) const { return value_->is_object() && value_->contains(key); }

// An absent key gives nullopt, but a key whose value is null gives a cursor to that null.
std::optional<JsonCursor> JsonCursor::find(std::string_view key) const {
  if (!value_->is_object()) fail("expected an object; got " + DescribeJson(*value_));
  auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return JsonCursor(&*it, pointer_ + "/" + EscapePointerToken(key), origin_);
}

JsonCursor JsonCursor::required(std::string_view key) const {
  auto child = find(key);
  if (!child) {
    // There is no child to point at, so the temporary cursor borrows the parent's value; only its
    // path reaches the message.
    JsonCursor(value_, pointer_ + "/" + EscapePointerToken(key), origin_).fail("required key missing");
  }
  return *child;
}

size_t JsonCursor::expect_array(size_t min_length, size_t max_length) const {
  if (!value_->is_array()) fail("expected an array; got " + DescribeJson(*value_));
  const size_t n = value_->size();
  if (n < min_length || n > max_length) {
    std::string range = min_length == max_length ? std::to_string(min_length)
                                                  : std::to_string(min_length) + " to " + std::to_string(max_length);
    fail("expected " + range + " entries; got " + std::to_string(n));
  }
  return n;
}

// Call expect_array first and stay below the length it returns: a bad index or a value that is not
// an array raises the library's exception here, not BoardError.
JsonCursor JsonCursor::at(size_t index) const {
  return JsonCursor(&value_->at(index), pointer_ + "/" + std::to_string(index), origin_);
}

// Takes non-negative integers and "0x" strings, with both bounds inclusive. Floating-point numbers
// are refused even when whole, such as 1.0.
uint64_t JsonCursor::unsigned_value(uint64_t min_value, uint64_t max_value) const {
  auto range_text = [&] {
    auto hex = [](uint64_t v) {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(v));
      return std::string(buffer);
    };
    // In the base the value is written in: hex strings get a hex range.
    const bool big = value_->is_string();
    return "from " + (big ? hex(min_value) : std::to_string(min_value)) + " to " +
           (big ? hex(max_value) : std::to_string(max_value));
  };
  uint64_t value = 0;
  // Tested before is_number_integer, which is true of unsigned numbers as well.
  if (value_->is_number_unsigned()) {
    value = value_->get<uint64_t>();
  } else if (value_->is_number_integer() && value_->get<int64_t>() == 0) {
    value = value_->get<uint64_t>();
  } else if (value_->is_number_integer()) {
    fail("expected an integer " + range_text() + "; got " + DescribeJson(*value_));
  } else if (value_->is_string()) {
    const std::string &text = value_->get_ref<const std::string &>();
    // At least one digit must follow the prefix, so "0x" alone is refused, as is a decimal string
    // such as "31".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!hex) {
      fail("expected an integer (a number, or a hex string such as \"0x1F\"); got " + DescribeJson(*value_));
    }
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        fail("\"" + text + "\" is not a hex number (bad digit '" + std::string(1, c) + "')");
      }
      const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
      // Tested before the shift, which would drop the top four bits. Sixteen significant digits
      // fit, a seventeenth fails, and leading zeros cost nothing.
      if (value > (UINT64_MAX >> 4)) fail("expected an integer " + range_text() + "; got " + text);
      // "0x1F" goes 0, 1, then 1 * 16 + 15 = 31.
      value = (value << 4) | digit;
    }
  } else {
    fail("expected an integer (a number, or a hex string such as \"0x1F\"); got " + DescribeJson(*value_));
  }
  if (value < min_value || value > max_value) {
    fail("expected an integer " + range_text() + "; got " + DescribeJson(*value_));
  }
  return value;
}

bool JsonCursor::boolean() const {
  if (!value_->is_boolean()) fail("expected true or false; got " + DescribeJson(*value_));
  return value_->get<bool>();
}

std::string JsonCursor::string() const {
  if (!value_->is_string()) fail("expected a string; got " + DescribeJson(*value_));
  return value_->get<std::string>();
}

size_t JsonCursor::one_of(const std::vector<std::string_view> &names, bool allow_number, uint64_t max_number,
                          uint64_t *number) const {
  std::vector<std::string_view> choices = names;
  if (allow_number) choices.push_back("a number");
  const std::string expected = "expected one of " + JoinNames(choices);
  if (value_->is_string()) {
    const std::string &text = value_->get_ref<const std::string &>();
    for (size_t i = 0; i < names.size(); ++i) {
      if (text == names[i]) return i;
    }
    if (!(allow_number && text.rfind("0x", 0) == 0)) {
      // A name written in another case or with blanks around it is the
      // likely mistake: say which one was meant.
      std::string folded;
      const size_t first = text.find_first_not_of(" \t");
      const size_t last = text.find_last_not_of(" \t");
      if (first != std::string::npos) {
        for (char ch : text.substr(first, last - first + 1)) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      for (std::string_view name : names) {
        if (folded == name) fail(expected + "; got " + DescribeJson(*value_) + " (names are written exactly: \"" + std::string(name) + "\")");
      }
      fail(expected + "; got " + DescribeJson(*value_));
    }
  } else if (!(allow_number && value_->is_number())) {
    fail(expected + "; got " + DescribeJson(*value_));
  }
  const uint64_t value = unsigned_value(0, max_number);
  if (number != nullptr) *number = value;
  return names.size();
}

std::vector<uint8_t> JsonCursor::bytes(size_t min_length, size_t max_length) const {
  std::vector<uint8_t> out;
  if (value_->is_array()) {
    expect_array(min_length, max_length);
    // Each element is read through its own cursor, so a value above 255 fails at that element's
    // path.
    for (size_t i = 0; i < value_->size(); ++i) out.push_back(at(i).as_unsigned<uint8_t>());
    return out;
  }
  if (!value_->is_string()) {
    fail("expected bytes (an array of integers 0 to 255, or a string of hex pairs); got " + DescribeJson(*value_));
  }
  const std::string &text = value_->get_ref<const std::string &>();
  // The pending first digit of a pair, or -1 when none is waiting.
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      // Whitespace may separate pairs but not split one: "12 34" gives 0x12 and 0x34, while "1 2"
      // fails at position 1.
      if (high >= 0) fail("hex bytes are written as pairs of digits; a lone digit before position " + std::to_string(i));
      continue;
    }
    if (!std::isxdigit(c)) fail("bad hex digit '" + std::string(1, static_cast<char>(c)) + "' at position " + std::to_string(i));
    const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) fail("hex bytes are written as pairs of digits; the last digit has no pair");
  // The limits count decoded bytes, not characters, so a string can be checked only after
  // decoding.
  if (out.size() < min_length || out.size() > max_length) {
    std::string range = min_length == max_length ? std::to_string(min_length)
                                                  : std::to_string(min_length) + " to " + std::to_string(max_length);
    fail("expected " + range + " bytes; got " + std::to_string(out.size()));
  }
  return out;
}

}  // namespace fl::sim
