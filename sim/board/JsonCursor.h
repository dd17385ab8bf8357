// Reading validated values out of a board's JSON. A cursor is a value plus
// its key path (a JSON pointer such as /table/child_devices/1/type); every
// check that fails throws BoardError with "ORIGIN: PATH: reason".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"

namespace fl::sim {

// Parses JSON text in one pass (time and memory linear in the text); a
// syntax error, a key given twice in one object, a number out of range or
// nesting deeper than kMaxJsonDepth throws BoardError naming the origin and
// the key path.
inline constexpr size_t kMaxJsonDepth = 64;
nlohmann::json ParseBoardJson(std::string_view text, const std::string &origin);

class JsonCursor {
 public:
  JsonCursor(const nlohmann::json &root, std::string origin);

  const nlohmann::json &json() const { return *value_; }
  // The key path; "/" for the top level.
  std::string path() const { return pointer_.empty() ? "/" : pointer_; }
  const std::string &origin() const { return *origin_; }

  [[noreturn]] void fail(const std::string &why) const;

  bool is_null() const { return value_->is_null(); }
  bool is_object() const { return value_->is_object(); }
  bool is_array() const { return value_->is_array(); }
  bool is_string() const { return value_->is_string(); }

  // Objects. expect_object checks the type and that every key is one of
  // Allowed (an unknown key fails at its own path).
  void expect_object(std::initializer_list<std::string_view> allowed) const {
    expect_object(std::vector<std::string_view>(allowed));
  }
  void expect_object(const std::vector<std::string_view> &allowed) const;
  bool has(std::string_view key) const;
  std::optional<JsonCursor> find(std::string_view key) const;
  JsonCursor required(std::string_view key) const;

  // Arrays: checks the type and the length, returns the length.
  size_t expect_array(size_t min_length, size_t max_length) const;
  JsonCursor at(size_t index) const;

  // Scalars.
  uint64_t unsigned_value(uint64_t min_value, uint64_t max_value) const;
  bool boolean() const;
  std::string string() const;
  // Index of the name in Names, or of nothing: the value may also be an
  // integer up to MaxNumber when AllowNumber; then *Number receives it and
  // the result is Names.size().
  size_t one_of(const std::vector<std::string_view> &names, bool allow_number = false,
                uint64_t max_number = 0, uint64_t *number = nullptr) const;
  // Bytes: an array of integers 0..255 or a string of hex byte pairs
  // (whitespace between pairs allowed), with a length in [Min, Max].
  std::vector<uint8_t> bytes(size_t min_length, size_t max_length) const;

  template <class T>
  T as_unsigned(uint64_t max_value = std::numeric_limits<T>::max()) const {
    return static_cast<T>(unsigned_value(0, max_value));
  }

  // Optional members: Target is left alone when the key is absent.
  template <class T>
  void read(std::string_view key, T &target) const {
    auto child = find(key);
    if (!child) return;
    if constexpr (std::is_same_v<T, bool>) {
      target = child->boolean();
    } else {
      static_assert(std::is_unsigned_v<T>, "read() takes bool or unsigned integers");
      target = child->as_unsigned<T>();
    }
  }
  // An unsigned field narrower than its type.
  template <class T>
  void read_bits(std::string_view key, T &target, uint64_t max_value) const {
    auto child = find(key);
    if (child) target = child->as_unsigned<T>(max_value);
  }

 private:
  JsonCursor(const nlohmann::json *value, std::string pointer, std::shared_ptr<const std::string> origin)
      : value_(value), pointer_(std::move(pointer)), origin_(std::move(origin)) {}
  const nlohmann::json *value_;
  std::string pointer_;
  std::shared_ptr<const std::string> origin_;
};

// A short rendering of a JSON value for messages ("vga" quoted, long values cut).
std::string DescribeJson(const nlohmann::json &value);

// A token from the input as a message shows it: whole when short, else its
// start and its length ("abc... (1048576 bytes)").
std::string CutToken(std::string_view token, size_t max_length = 64);

}  // namespace fl::sim
