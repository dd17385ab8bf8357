// The command's error lines and a run's findings; see Messages.h.
#include "tools/command/Messages.h"

#include <ostream>

#include "tools/report/RunReport.h"

namespace fl::command {

void Warn(std::ostream &err, const std::string &message) { err << "firstlight: " << EscapeControls(message) << "\n"; }

int Fail(std::ostream &err, int code, const std::string &message) {
  Warn(err, message);
  return code;
}

bool RunFindings::say(std::ostream &err) const {
  for (const std::string &warning : warnings_) Warn(err, warning);
  for (const std::string &failure : output_failures_) Warn(err, failure);
  return !output_failures_.empty();
}

}  // namespace fl::command
