// `firstlight image ffs|fv` and the report lines of `run --image`; see
// ImageCommand.h.
#include "tools/command/ImageCommand.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "tools/command/Command.h"
#include "tools/command/Messages.h"
#include "tools/report/HobReport.h"
#include "tools/report/RunReport.h"
#include "sim/image/pack/FirmwareFile.h"
#include "sim/image/pack/FirmwareVolume.h"
#include "sim/image/pack/ModuleInf.h"
#include "sim/machine/FileRead.h"
#include "sim/table/TableLayout.h"
#if FL_IMAGE_MODE
#include "sim/image/cpu/ImageBoot.h"
#endif

namespace fl::command {

using namespace fl::sim;

namespace {

// What `image` reads besides the image and the .inf, each within its limit:
// a dependency expression is a few opcodes and GUIDs; a firmware file's
// size field is 24 bits.
constexpr size_t kMaxDepexBytes = 64u << 10;
constexpr size_t kMaxFirmwareFileBytes = 0xFFFFFF;

std::vector<uint8_t> ReadBytes(const std::string &path, size_t max_bytes, const char *what) {
  try {
    return ReadRegularFile(path, max_bytes, what);
  } catch (const FileReadError &e) {
    throw PackError(e.what());
  }
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw PackError(path + ": cannot write (" + std::strerror(errno) + ")");
  file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the last test flushes the stream's buffer, so a disk that fills up late is
  // noticed here and not lost in the destructor.
  file.close();
  if (!file) throw PackError(path + ": writing failed");
}

// The file beside `path` with another extension.
std::string Beside(const std::string &path, const char *extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

int PackFfs(const std::string &image_path, const std::string &output, std::string inf_path, std::string depex_path,
            std::ostream &out) {
  const PeImage image = ReadPeImageFile(image_path);
  if (inf_path.empty()) inf_path = Beside(image_path, ".inf");
  const ModuleInf inf = ReadModuleInf(inf_path);
  auto type = inf.defines.find("MODULE_TYPE");
  if (type == inf.defines.end() || type->second != "PEIM")
    throw PackError(inf_path + ": MODULE_TYPE is " + (type == inf.defines.end() ? "missing" : "'" + type->second + "'") +
                    "; image ffs packs PEI modules (PEIM)");

  // The binary expression (the .depex beside the image, or --depex) must
  // say what the .inf's [Depex] says; with no .depex the [Depex] is used.
  PeimFileParts parts;
  parts.name = inf.file_guid();
  parts.ui_name = inf.base_name();
  parts.version = inf.version_string();
  const bool explicit_depex = !depex_path.empty();
  if (!explicit_depex) depex_path = Beside(image_path, ".depex");
  std::optional<std::vector<uint8_t>> from_inf;
  if (inf.depex) {
    try {
      from_inf = CompileDepex(*inf.depex);
    } catch (const PackError &e) {
      throw PackError(inf_path + ": [Depex]: " + e.what());
    }
  }
  if (explicit_depex || std::filesystem::exists(depex_path)) {
    parts.depex = ReadBytes(depex_path, kMaxDepexBytes, "a dependency expression");
    const std::string problem = CheckPeiDepex(parts.depex);
    if (!problem.empty()) throw PackError(depex_path + ": not a sound PEI dependency expression: " + problem);
    if (from_inf && *from_inf != parts.depex)
      throw PackError(depex_path + " (" + DescribeDepex(parts.depex) + ") does not say what " + inf_path +
                      "'s [Depex] says (" + DescribeDepex(*from_inf) + ")");
  } else if (from_inf) {
    parts.depex = *from_inf;
  } else {
    throw PackError("no dependency expression: neither " + depex_path + " nor a [Depex] section in " + inf_path);
  }

  const std::vector<uint8_t> file = BuildPeimFile(image, parts);
  WriteBytes(output, file);
  out << output << ": " << file.size() << " bytes, PEIM " << GuidText(parts.name) << " (" << parts.ui_name << " "
      << parts.version << "): PEI_DEPEX [" << DescribeDepex(parts.depex) << "], PE32 (" << image.bytes.size()
      << " bytes, data aligned to " << FileDataAlignment(file[19])
      << " bytes in a volume: the image's section alignment), USER_INTERFACE, VERSION\n";
  return kExitOk;
}

// A video table as the raw section of a freeform file: what the platform
// module looks for by name. Only a table is packed: bytes the driver would
// refuse (or read past) are refused here, where the mistake is made.
int PackRaw(const std::string &data_path, const std::string &guid_text, const std::string &output, std::ostream &out) {
  const std::string guid_shown = guid_text.empty() ? kVideoTableFileGuidText : guid_text;
  const std::optional<GuidBytes> name = ParseGuid(guid_shown);
  if (!name) throw PackError("--guid " + guid_shown + ": not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  namespace tf = table_format;
  const std::vector<uint8_t> table = ReadBytes(data_path, tf::kMaxTableSize, "a video table");
  if (table.size() < tf::kFirstBlockOffset)
    throw PackError(data_path + ": " + std::to_string(table.size()) + " bytes, shorter than a video table's " +
                    std::to_string(tf::kFirstBlockOffset) + "-byte header (`firstlight table build BOARD -o TABLE` writes one)");
  const unsigned sum = table[0] + table[1] + table[2] + table[3];
  if (sum != tf::kSignatureSum)
    throw PackError(data_path + ": not a video table: its first four bytes sum to " + std::to_string(sum) + ", not " +
                    std::to_string(tf::kSignatureSum) + " (`firstlight table build BOARD -o TABLE` writes one)");
  const size_t stated = table[tf::kSizeOffset] | table[tf::kSizeOffset + 1] << 8;
  if (stated > table.size())
    throw PackError(data_path + ": the table's size field says " + std::to_string(stated) + " bytes, but the file has " +
                    std::to_string(table.size()));
  const std::vector<uint8_t> file = BuildRawDataFile(table, *name);
  WriteBytes(output, file);
  out << output << ": " << file.size() << " bytes, FREEFORM " << GuidText(*name) << ": RAW (the video table, "
      << table.size() << " bytes)\n";
  return kExitOk;
}

int PackFv(const std::vector<std::string> &paths, const std::string &output, std::ostream &out) {
  std::vector<std::vector<uint8_t>> files;
  for (const std::string &path : paths) files.push_back(ReadBytes(path, kMaxFirmwareFileBytes, "a firmware file"));
  const std::vector<uint8_t> fv = BuildFirmwareVolume(files, paths);
  WriteBytes(output, fv);
  out << output << ": " << fv.size() << " bytes, firmware volume (FFS2, erase polarity 1) with " << files.size()
      << " file" << (files.size() == 1 ? "" : "s") << "\n";
  return kExitOk;
}

// A flash image is at most this large (the largest flash parts are 64 MiB).
constexpr size_t kMaxFlashImageBytes = 64u << 20;

int Insert(const std::vector<std::string> &args, const std::string &output, const std::string &volume,
           std::ostream &out) {
  if (args.size() < 2) throw PackError("image insert needs the firmware image and at least one firmware file");
  InsertRequest request;
  if (!volume.empty()) {
    request.volume = ParseGuid(volume);
    if (!request.volume)
      throw PackError("--volume " + volume + ": not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  const std::vector<uint8_t> image = ReadBytes(args[0], kMaxFlashImageBytes, "a flash image");
  for (size_t i = 1; i < args.size(); ++i) {
    request.files.push_back(ReadBytes(args[i], kMaxFirmwareFileBytes, "a firmware file"));
    request.names.push_back(args[i]);
  }
  InsertResult result;
  try {
    result = InsertFiles(image, request);
  } catch (const PackError &e) {
    throw PackError(args[0] + ": " + e.what());
  }
  WriteBytes(output, result.image);
  out << output << ": " << result.image.size() << " bytes; into " << result.volume << " (" << result.volume_size
      << " bytes, " << result.free_before << " free before, " << result.free_after << " after):\n";
  for (const PlacedFile &f : result.placed) {
    char at[32];
    std::snprintf(at, sizeof at, "0x%" PRIX64, f.offset);
    out << "  " << GuidText(f.name) << " (" << f.who << "): " << f.size << " bytes at " << at << ", data aligned to "
        << f.alignment;
    if (f.pad_before != 0) out << ", after a pad file of " << f.pad_before << " bytes";
    out << "\n";
  }
  for (const std::string &r : result.recompressed) out << "  recompressed " << r << "\n";
  return kExitOk;
}

}  // namespace

ImageCommand::ImageCommand(CLI::App &app) {
  image_ = app.add_subcommand("image", "Pack the driver's PE32 image as firmware integrators take it, and insert it into a flash image");
  image_->require_subcommand(1);
  ffs_ = image_->add_subcommand("ffs", "Write a module's firmware file (PEIM: PEI_DEPEX, PE32, USER_INTERFACE, VERSION), "
                                       "or with --raw the video table's (FREEFORM: RAW). The PE32 section's "
                                       "data lands aligned to the image's section alignment, and the file asks a "
                                       "volume for that data alignment (the FFS steps 1, 16, 128, 512 ... bytes; "
                                       "128 for the driver), so that the image runs in place from flash");
  ffs_->footer("Exit status: 0 the file was written, 1 an image, .inf, dependency expression or table that cannot "
               "be used or a file that could not be written, 2 a usage error.\n");
  CLI::Option *ffs_image = ffs_->add_option("image", ffs_image_, "The module's PE32 image (.efi)");
  ffs_->add_option("-o,--output", ffs_output_, "Firmware file to write (.ffs)")->required();
  ffs_->add_option("--inf", ffs_inf_, "The module's .inf (FILE_GUID, BASE_NAME, VERSION_STRING, [Depex]); default: beside the image");
  ffs_->add_option("--depex", ffs_depex_, "Binary dependency expression; default: the .depex beside the image, else the .inf's [Depex]");
  CLI::Option *raw = ffs_->add_option("--raw", ffs_raw_,
                                      "Pack this video table (from `table build`) as the raw section of a freeform file instead of a module");
  ffs_->add_option("--guid", ffs_guid_,
                   std::string("The raw file's name (with --raw); default: ") + kVideoTableFileGuidText +
                       ", the file the platform module FirstlightPlatform looks for")
      ->needs(raw);
  raw->excludes(ffs_image);
  ffs_->get_option("--inf")->excludes(raw);
  ffs_->get_option("--depex")->excludes(raw);
  fv_ = image_->add_subcommand("fv", "Write a firmware volume (FFS2, erase polarity 1) holding firmware files; "
                                     "a file that is no firmware file (.ffs) is refused, saying so");
  fv_->footer("Exit status: 0 the volume was written, 1 a file that is no firmware file or cannot be read, or a "
              "volume that could not be written, 2 a usage error.\n");
  fv_->add_option("files", fv_files_, "Firmware files (.ffs)")->required();
  fv_->add_option("-o,--output", fv_output_, "Firmware volume to write (.fv)")->required();
  insert_ = image_->add_subcommand(
      "insert", "Put firmware files into a flash image's PEI volume (also inside an LZMA section), recompressing");
  insert_->footer("Exit status: 0 the flash image was written, 1 a flash image or firmware file that cannot be "
                  "used (no room, a name already there, a damaged volume) or an output that could not be written, "
                  "2 a usage error.\n");
  insert_->add_option("firmware", insert_args_, "The flash image (.fd), then the firmware files (.ffs)")
      ->required()
      ->expected(2, -1);
  insert_->add_option("-o,--output", insert_output_, "Flash image to write (.fd)")->required();
  insert_->add_option("--volume", insert_volume_,
                      "The volume to insert into, by its name GUID; default: the volume holding the PEI core");
}

bool ImageCommand::parsed() const { return image_->parsed(); }

int ImageCommand::run(std::ostream &out, std::ostream &err) const {
  try {
    if (ffs_->parsed() && !ffs_raw_.empty()) return PackRaw(ffs_raw_, ffs_guid_, ffs_output_, out);
    if (ffs_->parsed() && ffs_image_.empty()) {
      err << "firstlight: image ffs needs a module's image (.efi) or --raw TABLE\n";
      return kExitUsage;
    }
    if (ffs_->parsed()) return PackFfs(ffs_image_, ffs_output_, ffs_inf_, ffs_depex_, out);
    if (fv_->parsed()) return PackFv(fv_files_, fv_output_, out);
    if (insert_->parsed()) return Insert(insert_args_, insert_output_, insert_volume_, out);
  } catch (const PackError &e) {
    return Fail(err, kExitInputError, e.what());
  } catch (const ImageError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  return Fail(err, kExitUsage, "image needs ffs, fv or insert");
}

void AddImageReport(nlohmann::ordered_json &report, const std::vector<PeImage> &images, const BootResult &boot) {
  const PeImage &image = images.front();
  nlohmann::ordered_json i = nlohmann::ordered_json::object();
  i["file"] = image.name;
  i["bytes"] = image.bytes.size();
#if FL_IMAGE_MODE
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, kImageLoadAddress);
  i["load_address"] = text;
#endif
  report["image"] = i;
  if (images.size() > 1) {
    report["platform"] = RunReportPlatform(boot);
    report["hobs"] = RunReportHobs(boot);
  }
  report["fault"] = boot.fault ? nlohmann::ordered_json(*boot.fault) : nlohmann::ordered_json(nullptr);
  if (boot.fault) {
    // The call that faulted, and the ones after it, answered nothing.
    report["fault_in"] = boot.fault_in;
    const bool entry = boot.fault_in == "entry point";
    if (entry) report["entry_status"] = nullptr;
    if (entry || boot.fault_in == "DisplayInit" || boot.fault_in == "platform module") report["init_status"] = nullptr;
    report["get_mode_status"] = nullptr;
    report["mode"] = nullptr;
  }
}

std::string ImageReportText(const nlohmann::ordered_json &report) {
  nlohmann::ordered_json shown = report;
  if (!shown["fault"].is_null() && shown["hang"].is_null()) {
    for (const char *status : {"entry_status", "init_status", "get_mode_status"})
      if (shown[status].is_null()) shown[status] = "none (the image faulted)";
  }
  const auto &i = report["image"];
  std::string text = RunReportText(shown) + "image       " + i["file"].get<std::string>() + " (" + std::to_string(i["bytes"].get<size_t>()) +
                     " bytes, IA32 PE32 on an emulated processor";
  if (i.contains("load_address")) text += ", loaded at " + i["load_address"].get<std::string>();
  text += ")\n";
  text += HobReportText(report);
  if (!report["fault"].is_null())
    text += "fault       in " + report["fault_in"].get<std::string>() + ": " + report["fault"].get<std::string>() + "\n";
  return text;
}

}  // namespace fl::command
