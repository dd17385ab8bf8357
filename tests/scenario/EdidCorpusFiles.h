// The EDID corpus as the corpus tests walk it: the folder (tests/data/edid/
// corpus, or the one the environment variable FL_EDID_CORPUS_ALL names), its
// .txt files in name order, a file's text, a test name made of a file's
// name, and the figures of a run printed once at its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fl::sim {

inline std::filesystem::path CorpusFolder() {
  if (const char *all = std::getenv("FL_EDID_CORPUS_ALL"); all != nullptr && *all != '\0') {
    return std::filesystem::path(all);
  }
  return std::filesystem::path(FL_SOURCE_DIR) / "tests/data/edid/corpus";
}

// The names of the folder's .txt files, sorted; none when it cannot be read.
inline std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(CorpusFolder(), error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string ReadCorpusText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's stem with every character but letters and digits made '_'.
inline std::string CorpusTestName(const ::testing::TestParamInfo<std::string> &info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Registers Print to run once when the test program ends (after every test,
// so that it sees the figures of the whole run).
inline ::testing::Environment *PrintAtEnd(std::function<void()> print) {
  class Printer : public ::testing::Environment {
   public:
    explicit Printer(std::function<void()> print) : print_(std::move(print)) {}
    void TearDown() override { print_(); }

   private:
    std::function<void()> print_;
  };
  return ::testing::AddGlobalTestEnvironment(new Printer(std::move(print)));
}

}  // namespace fl::sim
