// The example commands of README.md and boards/README.md, read out of the
// documents and run as written, so that an example the command no longer
// takes, or whose file moved, fails here. Every `firstlight` line of a
// ```sh block is one command; the lines of the block that follow it (up to
// the next command) are what it prints, and each must appear in its output.
// A command exits 0 unless its comment says "exit status N". The commands
// of one document run in order in one scratch folder, so that a file one
// writes is there for the next.
//
// Paths are the documents' own, relative to the top of the checkout: the
// commands run in a scratch folder that links boards/, firmware/, this
// build's images as build/default/firmware/ and ../shared as they are there
// (a command that needs an absent `../shared`, image or file of the
// machine's own is skipped, saying so); `build/default/firstlight` is the command itself.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/command/Command.h"

using namespace fl::command;

namespace fl::sim {
namespace {

namespace fs = std::filesystem;

struct Example {
  int line = 0;
  std::string text;                  // as written
  std::vector<std::string> args;     // after `firstlight`
  int status = 0;
  std::vector<std::string> printed;  // lines the document shows it print
};

// Strips a trailing `# comment` (outside quotes) and returns it.
std::string SplitComment(std::string &line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ')) {
      std::string comment = line.substr(i + 1);
      line.erase(i);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return comment;
    }
  }
  return "";
}

// Words as the shell splits them (quotes kept together, no expansion).
std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<Example> ReadExamples(const fs::path &document) {
  std::ifstream in(document);
  EXPECT_TRUE(in) << document;
  std::vector<Example> examples;
  bool in_sh = false;
  int number = 0;
  const std::string command = "build/default/firstlight";
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string bare = line;
    while (!bare.empty() && bare.front() == ' ') bare.erase(bare.begin());
    if (bare.rfind("```", 0) == 0) {
      in_sh = !in_sh && bare == "```sh";
      continue;
    }
    if (!in_sh) continue;
    if (bare.rfind(command + " ", 0) == 0 || bare == command) {
      Example e;
      e.line = number;
      e.text = bare;
      const std::string comment = SplitComment(bare);
      std::smatch m;
      if (std::regex_search(comment, m, std::regex("exit status ([0-9])"))) e.status = std::stoi(m[1]);
      std::vector<std::string> words = Words(bare);
      e.args.assign(words.begin() + 1, words.end());
      examples.push_back(e);
    } else if (!examples.empty() && examples.back().line > 0 && !bare.empty() && bare.rfind("bash ", 0) != 0) {
      examples.back().printed.push_back(bare);
    }
  }
  EXPECT_FALSE(in_sh) << document << ": a ```sh block is not closed";
  return examples;
}

// Why an example cannot run in this build or checkout, or "".
std::string SkipReason(const std::vector<std::string> &args) {
  for (const std::string &a : args) {
    if (a.find("build/default/firmware/") != std::string::npos && std::string(FL_FIRMWARE_IMAGE).empty()) {
      return "this build has no firmware image";
    }
    // A file of the machine's own (a firmware image a Debian package
    // installs) that this machine lacks.
    if (!a.empty() && a[0] == '/' && !fs::exists(a)) return a + " is not on this machine";
    if (a.find("../shared/") != std::string::npos &&
        !fs::exists(fs::path(FL_SOURCE_DIR).parent_path() / "shared")) {
      return "../shared is not there beside this checkout";
    }
  }
  return "";
}

// A scratch folder laid out as the documents' commands expect their working
// folder: boards/ and firmware/ of the source tree, the build's firmware
// images under build/default/firmware/, and ../shared beside it.
fs::path MakeWorkFolder(const fs::path &scratch) {
  const fs::path source = FL_SOURCE_DIR;
  const fs::path work = scratch / "work";
  fs::create_directories(work / "build" / "default");
  fs::create_directory_symlink(source / "boards", work / "boards");
  fs::create_directory_symlink(source / "firmware", work / "firmware");
  if (!std::string(FL_FIRMWARE_IMAGE).empty()) {
    // The images sit side by side under the build's firmware folder.
    fs::create_directory_symlink(fs::path(FL_FIRMWARE_IMAGE).parent_path().parent_path(),
                                 work / "build" / "default" / "firmware");
  }
  if (fs::exists(source.parent_path() / "shared")) {
    fs::create_directory_symlink(source.parent_path() / "shared", scratch / "shared");
  }
  return work;
}

class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path &to) : before_(fs::current_path()) { fs::current_path(to); }
  ~CurrentFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

void RunExamples(const char *name, size_t at_least) {
  const fs::path document = fs::path(FL_SOURCE_DIR) / name;
  const std::vector<Example> examples = ReadExamples(document);
  ASSERT_GE(examples.size(), at_least) << name << ": fewer example commands than expected";
  const fs::path scratch = fs::temp_directory_path() / ("fl-examples-" + std::to_string(::getpid()) + "-" +
                                                        fs::path(name).parent_path().filename().string());
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path work = MakeWorkFolder(scratch);
  {
    CurrentFolder here(work);
    // What skipped examples would have written: a later one that reads it
    // is skipped too.
    std::vector<std::string> not_written;
    for (const Example &e : examples) {
      SCOPED_TRACE(std::string(name) + ":" + std::to_string(e.line) + ": " + e.text);
      std::string skip = SkipReason(e.args);
      for (const std::string &a : e.args) {
        if (skip.empty() && std::find(not_written.begin(), not_written.end(), a) != not_written.end()) {
          skip = "it needs " + a + ", which a skipped example writes";
        }
      }
      std::vector<std::string> args = e.args;
      if (!skip.empty()) {
        for (size_t i = 0; i + 1 < e.args.size(); ++i) {
          if (e.args[i] == "-o" || e.args[i] == "--output") not_written.push_back(e.args[i + 1]);
        }
        std::cout << "[ SKIPPED  ] " << name << ":" << e.line << ": " << skip << "\n";
        continue;
      }
      args.insert(args.begin(), "firstlight");
      std::ostringstream out, err;
      const int status = RunFirstlight(args, out, err);
      EXPECT_EQ(status, e.status) << err.str();
      const std::string printed = out.str() + err.str();
      for (const std::string &line : e.printed) {
        EXPECT_THAT(printed, ::testing::HasSubstr(line));
      }
    }
  }
  fs::remove_all(scratch);
}

TEST(DocumentExamples, EveryReadmeCommandRunsAsWritten) { RunExamples("README.md", 10); }

TEST(DocumentExamples, EveryBoardsReadmeCommandRunsAsWritten) { RunExamples("boards/README.md", 3); }

}  // namespace
}  // namespace fl::sim
