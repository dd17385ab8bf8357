// The firstlight command; see Command.h.
#include "tools/command/Command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "sim/board/Board.h"
#include "sim/board/JsonCursor.h"
#include "sim/table/TableDump.h"
#include "tools/command/Arguments.h"
#include "tools/command/ImageCommand.h"
#include "tools/command/Messages.h"
#include "tools/command/RunCommand.h"
#include "tools/command/Sweep.h"

namespace fl::command {

using namespace fl::sim;

namespace {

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
  // The file is closed before either result is judged, so a short write does not leave it open,
  // and an error while flushing the last bytes is noticed.
  const bool closed = std::fclose(file) == 0;
  if (written != board.table.size() || !closed) return Fail(err, kExitInputError, output + ": writing the table failed");
  out << output << ": " << board.table.size() << " bytes, the video table of " << board.name << "\n";
  return kExitOk;
}

// The example boards: one line each, the file and its description; then
// those of the folder's scenarios/ (one small board per path of the
// driver), named scenarios/FILE.
int CommandBoards(const std::string &folder, std::ostream &out, std::ostream &err) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  if (ec) return Fail(err, kExitInputError, folder + ": cannot list the boards (" + ec.message() + ")");
  std::sort(files.begin(), files.end());
  const std::filesystem::path scenarios = std::filesystem::path(folder) / "scenarios";
  std::vector<std::filesystem::path> scenario_files;
  if (std::filesystem::is_directory(scenarios, ec)) {
    for (const auto &entry : std::filesystem::directory_iterator(scenarios, ec)) {
      if (entry.path().extension() == ".json") scenario_files.push_back(entry.path());
    }
    if (ec) return Fail(err, kExitInputError, scenarios.string() + ": cannot list the boards (" + ec.message() + ")");
    std::sort(scenario_files.begin(), scenario_files.end());
  }
  auto shown_name = [&scenarios](const std::filesystem::path &file) {
    return file.parent_path() == scenarios ? "scenarios/" + file.filename().string() : file.filename().string();
  };
  files.insert(files.end(), scenario_files.begin(), scenario_files.end());
  size_t width = 0;
  for (const auto &file : files) width = std::max(width, shown_name(file).size());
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
    std::string name = shown_name(file);
    name.resize(width, ' ');
    out << name << "  " << (description.empty() ? "(no description)" : description) << "\n";
  }
  if (files.empty()) out << folder << ": no board files\n";
  return kExitOk;
}

int CommandTableDump(const std::string &path, std::ostream &out, std::ostream &err) {
  std::vector<uint8_t> table;
  try {
    // The reverse of the mix-up caught in CheckBoardArgument. A file that cannot be opened gives
    // an empty start, passes this test and is reported by ReadBinaryFile.
    if (LooksLikeJson(FileStart(path, 64))) {
      throw BoardError(path + ": a board file (JSON), not a binary video table; `firstlight table build " + path +
                       " -o TABLE` writes its table, `firstlight run " + path + "` boots it");
    }
    table = ReadBinaryFile(path, kMaxTableFileBytes, "a video table");
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  // The length check of a run is not made here, since the dump is where a user is sent to look at
  // a table that is too short.
  const TableDumpResult dump = DumpVideoTable(table);
  out << dump.text;
  if (!dump.text.empty() && dump.text.back() != '\n') out << "\n";
  return kExitOk;
}

// Every command, as the parser has them: "run, sweep, table build, ...".
std::string CommandList(CLI::App &app) {
  std::string list;
  for (CLI::App *command : app.get_subcommands({})) {
    const std::vector<CLI::App *> parts = command->get_subcommands({});
    // A command that runs without a subcommand of its own is one too
    // ("sweep" beside "sweep merge").
    if (parts.empty() || command->get_require_subcommand_min() == 0) {
      list += (list.empty() ? "" : ", ") + command->get_name();
    }
    if (parts.empty()) continue;
    for (const CLI::App *part : parts) list += (list.empty() ? "" : ", ") + command->get_name() + " " + part->get_name();
  }
  return list;
}

// A file or folder name that must not be empty (an empty one names nothing
// to write, and would silently write nothing).
CLI::Validator NonEmptyName(const std::string &what) {
  return CLI::Validator(
      [what](std::string &value) { return value.empty() ? "the " + what + " name is empty" : std::string(); },
      what == "file" ? "FILE" : "FOLDER");
}

int RunFirstlightCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  CLI::App app{"The display driver on the virtual platform: boot it on a board, build and decode video tables, pack its image.",
               "firstlight"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("firstlight ") + kFirstlightVersion);
  app.footer(
      "Exit status: 0 done (a run that completed, whatever DisplayInit returned), 1 a value, file or board that "
      "cannot be used (or an output that could not be written, or a sweep that booted nothing, or a --strict run or "
      "sweep that did not pass), 2 a usage error, "
      "3 a boot that hung, an image that faulted, or a boot in which DisplayInit was never called. "
      "Each command's --help gives its own.\n");

  RunArgs run_args;
  CLI::App *run = app.add_subcommand("run", "Boot the driver on a board and report what it did");
  run->footer(
      "Exit status: 0 the run completed (whatever DisplayInit returned, unless --strict), 1 a value, file, image or "
      "board that cannot be used, a --png, --trace or standard output that could not be written, or a --strict run "
      "that did not pass, 2 a usage error, 3 a boot that hung, an image that faulted, or a boot in which "
      "DisplayInit was never called.\n");
  run->add_option("board", run_args.board, "Board file (JSON); the built-in default board when omitted");
  run->add_option("--table", run_args.table, "Binary video table that replaces the board's table");
  run->add_option("--sink", run_args.sinks,
                  "PORT:KIND[:EDID] display that replaces the board's displays (PORT 1-3, KIND hdmi, dvi, dp or edp, "
                  "EDID a binary or edid-decode hex file such as boards/edid/hdmi-monitor-1080p.txt; an edp panel "
                  "without one answers with an EDID made from the table's panel); one value per --sink, repeat it for more displays; "
                  "'none' attaches no display")
      ->type_name("PORT:KIND[:EDID]")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_flag("--json", run_args.json, "Print the report as one JSON object");
  run->add_flag("--strict", run_args.strict,
                "Exit 1 unless DisplayInit succeeded, every lit display shows the whole picture and no device "
                "refused anything the driver did");
  run->add_flag("--verbose", run_args.verbose, "Also list what the models do not model (the unmodelled notes)");
  run->add_option("--trace", run_args.trace, "Write the access trace to this file")->check(NonEmptyName("file"));
  run->add_option("--trace-limit", run_args.trace_limit,
                  "The most bytes the trace may take (default 256MiB; 0: no limit); a cut trace ends with a line that "
                  "says so")
      ->transform(CLI::AsSizeValue(true));
  run->add_option("--png", run_args.png_dir, "Write one PNG per lit display into this folder")
      ->check(NonEmptyName("folder"));
  run->add_option("--timeline", run_args.timeline,
                  "Write the boot on one time axis as SVG: the profile's steps, each stall, each hot-plug line, each "
                  "DisplayPort link's training states, the panel supplies and backlights, each PWM, each pipe's "
                  "video and vertical blanks")
      ->check(NonEmptyName("file"));
  run->add_option("--vcd", run_args.vcd, "Write the timeline's signals as a value change dump (VCD) for a waveform viewer")
      ->check(NonEmptyName("file"));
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
  sweep->footer(
      "Exit status: 0 the sweep ran (whatever each boot showed, unless --strict), 1 a board, file or folder that "
      "cannot be used, a sweep that booted nothing, a --json file that could not be written, or a --strict sweep "
      "that did not pass, 2 a usage error.\n");
  sweep->add_option("--board", sweep_args.board, "Board file (JSON); the built-in default board when omitted");
  sweep->add_option("--kind", sweep_args.kind,
                    "Kind of display the EDIDs are attached as (hdmi, dvi, dp); default: the board's display's. "
                    "dp lights on a connector that carries DisplayPort (a dp, dp-dvi or dp-hdmi-dvi child device "
                    "of the output set that is lit), not on the built-in board's HDMI connector")
      ->check(CLI::IsMember({"hdmi", "dvi", "dp"}));
  sweep->add_option("-j,--jobs", sweep_args.jobs, "Worker processes (default: one per core)")
      ->check(CLI::Range(1u, 1024u));
  sweep->add_flag("--strict", sweep_args.strict,
                  "Exit 1 unless every file lit its monitor with the whole picture, DisplayInit succeeded and no "
                  "device refused anything");
  sweep->add_option("--json", sweep_args.json, "Write every outcome and the summary to this file as JSON");
  std::string shard_text;
  sweep->add_option("--shard", shard_text,
                    "Sweep only the K-th of N deterministic slices of the files (K/N, K from 1: every N-th file "
                    "from the K-th on); `sweep merge` joins the shards' --json files into the whole sweep")
      ->check(CLI::Validator(
          [](std::string &text) {
            return ParseShard(text) ? std::string() : "--shard takes K/N with 1 <= K <= N, not " + text;
          },
          "K/N"));
  sweep->add_option("edids", sweep_args.inputs,
                    "EDID files (binary or edid-decode hex text) and folders of them (.txt, .bin, .edid, .raw, "
                    ".hex, or no extension)");
  SweepMergeArgs merge_args;
  CLI::App *merge = sweep->add_subcommand(
      "merge", "Merge sweeps' --json files (the N shards of one sweep, or sweeps of different files) into one");
  merge->add_option("sweeps", merge_args.inputs, "The sweeps' --json files")->required();
  merge->add_option("-o,--output", merge_args.output, "The merged JSON file to write")->required();

  CLI::App *table = app.add_subcommand("table", "Build or decode binary video tables");
  table->require_subcommand(1);
  std::string build_board, build_output, dump_file;
  CLI::App *build = table->add_subcommand("build", "Write the video table of a board");
  build->footer("Exit status: 0 the table was written, 1 a board that cannot be used or a file that could not be "
                "written, 2 a usage error.\n");
  build->add_option("board", build_board, "Board file (JSON)")->required();
  build->add_option("-o,--output", build_output, "Table file to write")->required();
  CLI::App *dump = table->add_subcommand("dump", "Decode a binary video table, naming every field and flaw");
  dump->footer("Exit status: 0 the table was decoded (also with findings), 1 a file that cannot be read, 2 a usage "
               "error.\n");
  dump->add_option("file", dump_file, "Binary table file")->required();

  std::string boards_dir = std::string(FL_SOURCE_DIR) + "/boards";
  CLI::App *boards = app.add_subcommand("boards", "List the example boards with what each one is");
  boards->footer("Exit status: 0 listed, 1 a folder or board that cannot be read, 2 a usage error.\n");
  boards->add_option("folder", boards_dir, "Folder of board files (default: the example boards)");

  // A first word that is no option and no command.
  if (args.size() > 1 && !args[1].empty() && args[1][0] != '-') {
    const std::string &word = args[1];
    bool known = false;
    for (const CLI::App *sub : app.get_subcommands({})) known = known || sub->get_name() == word;
    if (!known) {
      return Fail(err, kExitUsage, "unknown command '" + CutToken(word) + "' (commands: " + CommandList(app) +
                                       "; see firstlight --help)");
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
    // One error line per line of the library's message.
    for (size_t start = 0; start <= shown.size();) {
      const size_t end = std::min(shown.find('\n', start), shown.size());
      if (end > start) Warn(err, shown.substr(start, end - start));
      start = end + 1;
    }
    // A second value after --sink: each --sink takes one.
    for (size_t i = 2; i < args.size(); ++i) {
      if (LooksLikeSinkArgument(args[i]) && args[i - 1] != "--sink" && message.find(args[i]) != std::string::npos) {
        Warn(err, "each --sink takes one value; for more displays repeat it: --sink " + CutToken(args[i]));
        break;
      }
    }
    err << "Run with --help for more information.\n";
    return kExitUsage;
  }

  try {
    if (run->parsed()) return CommandRun(run_args, out, err);
    if (merge->parsed()) return CommandSweepMerge(merge_args, out, err);
    if (sweep->parsed()) {
      if (sweep_args.inputs.empty()) {
        Warn(err, "sweep: no EDID files or folders given (or `sweep merge` and the sweeps' --json files)");
        err << "Run with --help for more information.\n";
        return kExitUsage;
      }
      if (!shard_text.empty()) sweep_args.shard = ParseShard(shard_text);
      return CommandSweep(sweep_args, out, err);
    }
    if (build->parsed()) return CommandTableBuild(build_board, build_output, out, err);
    if (dump->parsed()) return CommandTableDump(dump_file, out, err);
    if (boards->parsed()) return CommandBoards(boards_dir, out, err);
    if (image_command.parsed()) return image_command.run(out, err);
  } catch (const std::exception &e) {
    return Fail(err, kExitInputError, std::string("error: ") + e.what());
  }
  return Fail(err, kExitUsage, "no command given (" + CommandList(app) + ")");
}

}  // namespace

int RunFirstlight(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  const int status = RunFirstlightCommand(args, out, err);
  // A report that did not reach its reader is a failure too (a full disk,
  // a closed pipe).
  out.flush();
  if (!out) {
    Warn(err, "writing to standard output failed");
    return status == kExitOk ? kExitInputError : status;
  }
  return status;
}

}  // namespace fl::command
