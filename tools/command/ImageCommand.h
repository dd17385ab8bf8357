// The command line's image side: `firstlight image ffs` and `image fv`
// (packing the modules, and the video table as a raw firmware file, as
// firmware integrators take them), `image insert` (putting firmware files
// into a platform's flash image), and what
// `firstlight run --image` adds to the report.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"

namespace CLI {
class App;
}

namespace fl::command {

// The platform's records the command speaks of.
using sim::BootResult;
using sim::PeImage;

class ImageCommand {
 public:
  // Adds `image ffs`, `image fv` and `image insert` to the command.
  explicit ImageCommand(CLI::App &app);
  bool parsed() const;
  int run(std::ostream &out, std::ostream &err) const;

 private:
  CLI::App *image_ = nullptr, *ffs_ = nullptr, *fv_ = nullptr, *insert_ = nullptr;
  std::string ffs_image_, ffs_output_, ffs_inf_, ffs_depex_, ffs_raw_, ffs_guid_;
  std::vector<std::string> fv_files_;
  std::string fv_output_;
  std::vector<std::string> insert_args_;  // FIRMWARE.fd FILE.ffs...
  std::string insert_output_, insert_volume_;
};

// The report of a run with --image: "image" (file, load address, size) and
// "fault" (null, or what the image did, with "fault_in" the call it ended;
// the statuses of that call and the later ones become null).
// With a platform module (a second image): "platform" and "hobs"
// (tools/report/HobReport).
void AddImageReport(nlohmann::ordered_json &report, const std::vector<PeImage> &images, const BootResult &boot);
// The text form of such a report: the run's, then the image's lines.
std::string ImageReportText(const nlohmann::ordered_json &report);

}  // namespace fl::command
