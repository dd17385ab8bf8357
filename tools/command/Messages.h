// How the command speaks on the error stream, and what a run finds along
// the way.
//
// Every line the command writes to the error stream about an input, an
// output or a boot starts with "firstlight: "; Fail and Warn are the only
// places that write it.
//
// RunFindings is the one place a run puts what it finds beside the boot's
// result, in the order found: findings about what the boot left (the
// console picture that could not be drawn), printed with the text report;
// warnings (a trace cut at its limit), said on the error stream; and
// outputs that could not be written (a PNG, the trace), said on the error
// stream and making the exit status 1. The report still comes out.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace fl::command {

// Writes "firstlight: MESSAGE" and a new line, MESSAGE on one line with its
// control characters shown as \xNN (it quotes paths and values from
// outside, which must not move the cursor or forge a line); Fail returns
// Code.
void Warn(std::ostream &err, const std::string &message);
int Fail(std::ostream &err, int code, const std::string &message);

class RunFindings {
 public:
  struct Finding {
    std::string area;  // the report's label: "console"
    std::string text;
  };

  void finding(std::string area, std::string text) { findings_.push_back({std::move(area), std::move(text)}); }
  void warning(std::string text) { warnings_.push_back(std::move(text)); }
  void output_failure(std::string text) { output_failures_.push_back(std::move(text)); }

  const std::vector<Finding> &findings() const { return findings_; }
  const std::vector<std::string> &output_failures() const { return output_failures_; }
  // Says every warning and output failure on the error stream; true when
  // an output failed.
  bool say(std::ostream &err) const;

 private:
  std::vector<Finding> findings_;
  std::vector<std::string> warnings_;
  std::vector<std::string> output_failures_;
};

}  // namespace fl::command
