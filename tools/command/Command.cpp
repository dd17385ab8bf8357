// The firstlight command; see Command.h.
#include "tools/command/Command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "sim/board/Board.h"
#include "tools/command/Console.h"
#include "tools/report/DsiReport.h"
#include "tools/report/EdpReport.h"
#include "sim/board/JsonCursor.h"
#include "tools/report/RunReport.h"
#include "tools/command/Sweep.h"
#include "tools/command/ImageCommand.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/scanout/Scanout.h"
#include "sim/table/TableDump.h"
#include "sim/table/VideoTableBuilder.h"

namespace fl::sim {

namespace {

struct RunArgs {
  std::string board;
  std::string table;
  std::vector<std::string> sinks;
  bool json = false;
  std::string trace;
  std::string png_dir;
  // --image: boot these PE32 images instead of the library: the driver's,
  // then platform modules' (which find the table and call DisplayInit).
  std::vector<std::string> images;
};

int Fail(std::ostream &err, int code, const std::string &message) {
  err << "firstlight: " << message << "\n";
  return code;
}

// A run is handed only tables the driver can walk: at least the header, and
// at least as long as its own size field says. The driver takes no length,
// so a shorter buffer would be read past its end.
void CheckTableLength(const std::vector<uint8_t> &table, const std::string &source) {
  namespace tf = table_format;
  if (table.size() < tf::kFirstBlockOffset) {
    throw BoardError(source + ": the table is " + std::to_string(table.size()) + " bytes, shorter than its " +
                     std::to_string(tf::kFirstBlockOffset) + "-byte header");
  }
  const size_t stated = table[tf::kSizeOffset] | table[tf::kSizeOffset + 1] << 8;
  if (stated > table.size()) {
    throw BoardError(source + ": the table's size field says " + std::to_string(stated) + " bytes, but only " +
                     std::to_string(table.size()) + " are there (`firstlight table dump` shows the rest)");
  }
}

// Text as valid UTF-8: a byte that is no part of a well-formed sequence (a
// file name of another encoding) is written as \xNN.
std::string Utf8Escaped(const std::string &text) {
  std::string out;
  const auto *b = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t length = b[i] < 0x80 ? 1 : (b[i] >> 5) == 0x6 ? 2 : (b[i] >> 4) == 0xE ? 3 : (b[i] >> 3) == 0x1E ? 4 : 0;
    bool ok = length != 0 && i + length <= n;
    for (size_t k = 1; ok && k < length; ++k) ok = (b[i + k] & 0xC0) == 0x80;
    if (ok && length > 1) {
      // No over-long forms, no surrogates, nothing past U+10FFFF.
      const unsigned c = length == 2 ? (b[i] & 0x1Fu) << 6 | (b[i + 1] & 0x3Fu)
                         : length == 3 ? (b[i] & 0x0Fu) << 12 | (b[i + 1] & 0x3Fu) << 6 | (b[i + 2] & 0x3Fu)
                                       : (b[i] & 0x07u) << 18 | (b[i + 1] & 0x3Fu) << 12 | (b[i + 2] & 0x3Fu) << 6 |
                                             (b[i + 3] & 0x3Fu);
      const unsigned least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      ok = c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!ok) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", b[i]);
      out += code;
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

void EscapeStrings(nlohmann::ordered_json &value) {
  if (value.is_string()) {
    value = Utf8Escaped(value.get<std::string>());
  } else if (value.is_structured()) {
    for (auto &child : value) EscapeStrings(child);
  }
}

// The first bytes of a file, to tell what kind of file it probably is.
std::string FileStart(const std::string &path, size_t count) {
  std::string start(count, '\0');
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  start.resize(std::fread(start.data(), 1, count, file));
  std::fclose(file);
  return start;
}

bool LooksLikeJson(const std::string &start) {
  const size_t first = start.find_first_not_of(" \t\r\n");
  return first != std::string::npos && (start[first] == '{' || start[first] == '[');
}

// A board argument that is no file but reads like a --sink value.
bool LooksLikeSinkArgument(const std::string &text) {
  return text.size() >= 3 && text[0] >= '1' && text[0] <= '3' && text[1] == ':';
}

// Before loading a board file: the mix-ups that are easy to make, said with
// the command that was probably meant.
void CheckBoardArgument(const std::string &path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (LooksLikeSinkArgument(path)) {
      throw BoardError(CutToken(path) + ": no such board file; did you mean --sink " + CutToken(path) +
                       "? (each --sink takes one value: repeat --sink for more displays)");
    }
    return;  // the loader says it cannot open it
  }
  if (!std::filesystem::is_regular_file(path, ec)) return;
  const std::string start = FileStart(path, 64);
  if (start.empty() || LooksLikeJson(start)) return;
  unsigned sum = 0;
  for (size_t i = 0; i < 4 && i < start.size(); ++i) sum += static_cast<uint8_t>(start[i]);
  const bool binary = start.find('\0') != std::string::npos || sum == table_format::kSignatureSum;
  if (binary) {
    throw BoardError(path + ": a binary file, not a board (JSON); a video table is run with `firstlight run --table " +
                     path + "`");
  }
}

// The sinks of --sink: replaces the board's displays; "none" attaches none.
std::vector<SinkConfig> ParseSinkArguments(const std::vector<std::string> &wanted_list) {
  std::vector<SinkConfig> sinks;
  const bool none = std::find(wanted_list.begin(), wanted_list.end(), "none") != wanted_list.end();
  if (none) {
    if (wanted_list.size() > 1) throw BoardError("--sink none attaches no display and cannot be mixed with other --sink");
    return sinks;
  }
  for (const std::string &wanted : wanted_list) {
    SinkConfig sink = ParseSinkArgument(wanted);
    for (const SinkConfig &other : sinks) {
      if (other.port == sink.port) {
        throw BoardError("--sink " + wanted + ": port " + std::to_string(sink.port) + " is already given a display");
      }
    }
    sinks.push_back(std::move(sink));
  }
  return sinks;
}

int CommandRun(const RunArgs &args, std::ostream &out, std::ostream &err) {
  Board board;
  try {
    if (!args.board.empty()) CheckBoardArgument(args.board);
    board = args.board.empty() ? DefaultBoard() : LoadBoardFile(args.board);
    if (!args.table.empty()) {
      board.table = ReadBinaryFile(args.table, kMaxTableFileBytes, "a video table");
      if (board.table.empty()) throw BoardError(args.table + ": the table file is empty");
      board.table_source = args.table;
    }
    if (!args.sinks.empty()) board.sinks = ParseSinkArguments(args.sinks);
    CheckTableLength(board.table, board.table_source);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }

  std::vector<PeImage> images;
  try {
    for (const std::string &path : args.images) images.push_back(ReadPeImageFile(path));
  } catch (const ImageError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  const PeImage *image = images.empty() ? nullptr : &images.front();
  ImageBootSetup setup;
  for (const PeImage &i : images) setup.images.push_back(&i);

  // An output that cannot be written does not stop the run: the report
  // still comes out, and the exit status says what was lost.
  std::string output_failure;
  std::FILE *trace = nullptr;
  if (!args.trace.empty()) {
    trace = std::fopen(args.trace.c_str(), "w");
    if (trace == nullptr) {
      output_failure = args.trace + ": cannot write the trace (" + std::strerror(errno) + ")";
    }
  }

  BootResult boot;
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  nlohmann::ordered_json core_clock = nullptr;
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  nlohmann::ordered_json verdicts = nlohmann::ordered_json::object();
  nlohmann::ordered_json dsi_sinks = nlohmann::ordered_json::array();
  std::vector<std::string> console_findings;
  std::vector<std::string> pictures;
  std::string picture_failure;
  {
    std::unique_ptr<Machine> machine;
    try {
      machine = MakeBoardMachine(board);
    } catch (const std::invalid_argument &e) {
      if (trace != nullptr) std::fclose(trace);
      return Fail(err, kExitInputError, board.source + ": the machine cannot be built: " + e.what());
    }
    if (trace != nullptr) machine->trace().attach_file(trace);
    try {
      boot = image ? RunBoot(*machine, board.table, setup) : RunBoot(*machine, board.table);
    } catch (const HangError &e) {
      boot.hang = e.what();
    } catch (const ImageError &e) {
      machine->trace().detach();
      if (trace != nullptr) std::fclose(trace);
      return Fail(err, kExitInputError, e.what());
    }
    machine->trace().detach();
    if (!boot.hang && !boot.fault) {
      // What a firmware console would draw, then what each lit display shows.
      if (boot.mode_valid) {
        std::string console_error;
        if (!DrawConsole(*machine, boot, &console_error)) console_findings.push_back(console_error);
      }
      outputs = RunReportOutputs(*machine);
      verdicts = RunReportSinkVerdicts(*machine);
      AppendDsiOutputs(outputs, *machine);
      dsi_sinks = RunReportDsiSinks(board, *machine);
      for (ScanoutImage &image : Scanout(*machine)) {
        ApplyPanelBacklight(*machine, image);  // a built-in panel shows it through its backlight
        ApplyDsiPanelBacklight(*machine, image);
        const std::string pipe(1, static_cast<char>('A' + image.pipe));
        nlohmann::ordered_json picture = nlohmann::ordered_json::object();
        picture["width"] = image.width;
        picture["height"] = image.height;
        picture["findings"] = image.findings;
        if (!args.png_dir.empty()) {
          std::error_code ec;
          std::filesystem::create_directories(args.png_dir, ec);
          const std::string path = (std::filesystem::path(args.png_dir) / ("pipe-" + pipe + ".png")).string();
          std::string png_error;
          if (WritePng(image, path, &png_error)) {
            picture["png"] = path;
            pictures.push_back(path);
          } else if (picture_failure.empty()) {
            picture_failure = png_error;
          }
        }
        for (auto &output : outputs) {
          if (!output.contains("pipe") || output["pipe"] != pipe) continue;
          output["picture"] = picture;
          // What the monitor shows is only as whole as what the plane could
          // fetch: a part read from no memory is said with the verdict.
          if (output["verdict"].is_string() &&
              output["verdict"].get<std::string>().rfind("shows image", 0) == 0) {
            std::string verdict = output["verdict"].get<std::string>();
            for (const std::string &finding : image.findings) verdict += "; " + finding;
            output["verdict"] = verdict;
          }
        }
      }
    }
    devices = RunReportDevices(*machine, board, boot, outputs);
    core_clock = RunReportCoreClock(*machine);
  }
  if (trace != nullptr) {
    const bool failed = std::ferror(trace) != 0;
    if ((std::fclose(trace) != 0 || failed) && output_failure.empty()) {
      output_failure = args.trace + ": writing the trace failed";
    }
  }
  if (output_failure.empty()) output_failure = picture_failure;

  nlohmann::ordered_json report = RunReportJson(board, boot, outputs, verdicts);
  AppendDsiSinks(report, dsi_sinks);
  report["devices"] = devices;
  report["core_clock"] = core_clock;
  if (image) AddImageReport(report, images, boot);
  EscapeStrings(report);
  if (args.json) {
    out << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    out << (image ? ImageReportText(report) : RunReportText(report));
    for (const std::string &path : pictures) out << "picture     " << path << "\n";
    for (const std::string &finding : console_findings) out << "console     " << finding << "\n";
  }
  if (boot.hang || boot.fault) {
    if (!output_failure.empty()) err << "firstlight: " << output_failure << "\n";
    return Fail(err, kExitHang, boot.hang ? "the boot hung: " + HangMessage(boot) : *boot.fault);
  }
  if (!output_failure.empty()) return Fail(err, kExitInputError, output_failure);
  return kExitOk;
}

int CommandTableBuild(const std::string &board_path, const std::string &output, std::ostream &out,
                      std::ostream &err) {
  Board board;
  try {
    board = LoadBoardFile(board_path);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  std::FILE *file = std::fopen(output.c_str(), "wb");
  if (file == nullptr) return Fail(err, kExitInputError, output + ": cannot write (" + std::strerror(errno) + ")");
  const size_t written = std::fwrite(board.table.data(), 1, board.table.size(), file);
  const bool closed = std::fclose(file) == 0;
  if (written != board.table.size() || !closed) return Fail(err, kExitInputError, output + ": writing the table failed");
  out << output << ": " << board.table.size() << " bytes, the video table of " << board.name << "\n";
  return kExitOk;
}

// The example boards: one line each, the file and its description.
int CommandBoards(const std::string &folder, std::ostream &out, std::ostream &err) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  if (ec) return Fail(err, kExitInputError, folder + ": cannot list the boards (" + ec.message() + ")");
  std::sort(files.begin(), files.end());
  size_t width = 0;
  for (const auto &file : files) width = std::max(width, file.filename().string().size());
  for (const auto &file : files) {
    std::string description;
    try {
      const std::vector<uint8_t> bytes = ReadBinaryFile(file);
      const nlohmann::json board = ParseBoardJson(std::string_view(reinterpret_cast<const char *>(bytes.data()),
                                                                   bytes.size()), file.string());
      if (board.is_object() && board.contains("description") && board["description"].is_string()) {
        description = board["description"].get<std::string>();
      }
    } catch (const BoardError &e) {
      description = std::string("(cannot be read: ") + e.what() + ")";
    }
    std::string name = file.filename().string();
    name.resize(width, ' ');
    out << name << "  " << (description.empty() ? "(no description)" : description) << "\n";
  }
  if (files.empty()) out << folder << ": no board files\n";
  return kExitOk;
}

int CommandTableDump(const std::string &path, std::ostream &out, std::ostream &err) {
  std::vector<uint8_t> table;
  try {
    if (LooksLikeJson(FileStart(path, 64))) {
      throw BoardError(path + ": a board file (JSON), not a binary video table; `firstlight table build " + path +
                       " -o TABLE` writes its table, `firstlight run " + path + "` boots it");
    }
    table = ReadBinaryFile(path, kMaxTableFileBytes, "a video table");
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  const TableDumpResult dump = DumpVideoTable(table);
  out << dump.text;
  if (!dump.text.empty() && dump.text.back() != '\n') out << "\n";
  return kExitOk;
}

int RunFirstlightCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  CLI::App app{"The display driver on the virtual platform: boot it on a board, build and decode video tables, pack its image.",
               "firstlight"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("firstlight ") + kFirstlightVersion);
  app.footer(
      "Exit status: 0 done (a run that completed, whatever DisplayInit returned), 1 a value, file or board that "
      "cannot be used (or an output that could not be written), 2 a usage error, 3 a boot that hung or an image "
      "that faulted.\n");

  RunArgs run_args;
  CLI::App *run = app.add_subcommand("run", "Boot the driver on a board and report what it did");
  run->add_option("board", run_args.board, "Board file (JSON); the built-in default board when omitted");
  run->add_option("--table", run_args.table, "Binary video table that replaces the board's table");
  run->add_option("--sink", run_args.sinks,
                  "PORT:KIND[:EDID] display that replaces the board's displays (PORT 1-3, KIND hdmi, dvi or dp, "
                  "EDID a binary or edid-decode hex file); one value per --sink, repeat it for more displays; "
                  "'none' attaches no display")
      ->type_name("PORT:KIND[:EDID]")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_flag("--json", run_args.json, "Print the report as one JSON object");
  run->add_option("--trace", run_args.trace, "Write the access trace to this file");
  run->add_option("--png", run_args.png_dir, "Write one PNG per lit display into this folder");
  run->add_option("--image", run_args.images,
                  "Boot this IA32 PE32 image of the driver on an emulated processor instead of the built-in library; "
                  "a second --image is a platform module (FirstlightPlatform.efi) that finds the table in the "
                  "board's firmware volume, calls DisplayInit and builds the graphics HOBs")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  ImageCommand image_command(app);

  SweepArgs sweep_args;
  CLI::App *sweep = app.add_subcommand("sweep", "Boot a board once per EDID file, on every core, and summarise");
  sweep->add_option("--board", sweep_args.board, "Board file (JSON); the built-in default board when omitted");
  sweep->add_option("--kind", sweep_args.kind,
                    "Kind of display the EDIDs are attached as (hdmi, dvi, dp); default: the board's display's. "
                    "dp lights on a connector that carries DisplayPort (a dp, dp-dvi or dp-hdmi-dvi child device "
                    "of the output set that is lit), not on the built-in board's HDMI connector")
      ->check(CLI::IsMember({"hdmi", "dvi", "dp"}));
  sweep->add_option("-j,--jobs", sweep_args.jobs, "Worker processes (default: one per core)")
      ->check(CLI::Range(1u, 1024u));
  sweep->add_option("--json", sweep_args.json, "Write every outcome and the summary to this file as JSON");
  sweep->add_option("edids", sweep_args.inputs,
                    "EDID files (binary or edid-decode hex text) and folders of them (.txt, .bin, .edid, .raw, "
                    ".hex, or no extension)")
      ->required();

  CLI::App *table = app.add_subcommand("table", "Build or decode binary video tables");
  table->require_subcommand(1);
  std::string build_board, build_output, dump_file;
  CLI::App *build = table->add_subcommand("build", "Write the video table of a board");
  build->add_option("board", build_board, "Board file (JSON)")->required();
  build->add_option("-o,--output", build_output, "Table file to write")->required();
  CLI::App *dump = table->add_subcommand("dump", "Decode a binary video table, naming every field and flaw");
  dump->add_option("file", dump_file, "Binary table file")->required();

  std::string boards_dir = std::string(FL_SOURCE_DIR) + "/boards";
  CLI::App *boards = app.add_subcommand("boards", "List the example boards with what each one is");
  boards->add_option("folder", boards_dir, "Folder of board files (default: the example boards)");

  // A first word that is no option and no command.
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
    const std::string &word = args[1];
    bool known = false;
    for (const CLI::App *sub : app.get_subcommands({})) known = known || sub->get_name() == word;
    if (!known) {
      return Fail(err, kExitUsage, "unknown command '" + CutToken(word) + "' (commands: run, table build, table dump, boards; "
                                   "see firstlight --help)");
    }
  }

  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  if (argv.empty()) argv.push_back("firstlight");
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
    // The library's message, with any long token it quotes cut.
    std::string message = e.what();
    std::string shown;
    size_t word_start = 0;
    for (size_t i = 0; i <= message.size(); ++i) {
      if (i == message.size() || message[i] == ' ' || message[i] == '\n') {
        shown += CutToken(std::string_view(message).substr(word_start, i - word_start), 200);
        if (i < message.size()) shown += message[i];
        word_start = i + 1;
      }
    }
    err << "firstlight: " << shown << "\n";
    // A second value after --sink: each --sink takes one.
    for (size_t i = 2; i < args.size(); ++i) {
      if (LooksLikeSinkArgument(args[i]) && args[i - 1] != "--sink" && message.find(args[i]) != std::string::npos) {
        err << "firstlight: each --sink takes one value; for more displays repeat it: --sink " << CutToken(args[i])
            << "\n";
        break;
      }
    }
    err << "Run with --help for more information.\n";
    return kExitUsage;
  }

  try {
    if (run->parsed()) return CommandRun(run_args, out, err);
    if (sweep->parsed()) return CommandSweep(sweep_args, out, err);
    if (build->parsed()) return CommandTableBuild(build_board, build_output, out, err);
    if (dump->parsed()) return CommandTableDump(dump_file, out, err);
    if (boards->parsed()) return CommandBoards(boards_dir, out, err);
    if (image_command.parsed()) return image_command.run(out, err);
  } catch (const std::exception &e) {
    return Fail(err, kExitInputError, std::string("error: ") + e.what());
  }
  return Fail(err, kExitUsage, "no command given (run, sweep, table build, table dump, boards, image ffs, image fv)");
}

}  // namespace

int RunFirstlight(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  const int status = RunFirstlightCommand(args, out, err);
  // A report that did not reach its reader is a failure too (a full disk,
  // a closed pipe).
  out.flush();
  if (!out) {
    err << "firstlight: writing to standard output failed\n";
    return status == kExitOk ? kExitInputError : status;
  }
  return status;
}

}  // namespace fl::sim
