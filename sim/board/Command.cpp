// The firstlight command; see Command.h.
#include "sim/board/Command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "sim/board/Board.h"
#include "sim/board/Console.h"
#include "sim/board/RunReport.h"
#include "sim/board/Sweep.h"
#include "sim/board/TableDump.h"
#include "sim/machine/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/scanout/Scanout.h"

namespace fl::sim {

namespace {

// The options of "run" as the parser fills them in. An empty string or list means that the option
// was not given.
struct RunArgs {
  std::string board;
  std::string table;
  std::vector<std::string> sinks;
  bool json = false;
  std::string trace;
  std::string png_dir;
};

// Prints one line with the program name in front and hands the code back, so that a caller can
// report and leave in a single return statement.
int Fail(std::ostream &err, int code, const std::string &message) {
  err << "firstlight: " << message << "\n";
  return code;
}

// The sinks of --sink: replaces the board's displays; "none" attaches none.
std::vector<SinkConfig> ParseSinkArguments(const std::vector<std::string> &wanted_list) {
  std::vector<SinkConfig> sinks;
  // "none" is looked for before anything is parsed, since it is not in PORT:KIND form and must not
  // reach ParseSinkSpec.
  const bool none = std::find(wanted_list.begin(), wanted_list.end(), "none") != wanted_list.end();
  if (none) {
    if (wanted_list.size() > 1) throw BoardError("--sink none attaches no display and cannot be mixed with other --sink");
    return sinks;
  }
  for (const std::string &wanted : wanted_list) {
    SinkConfig sink = ParseSinkSpec(wanted);
    // One port can hold one display, so "1:hdmi" followed by "1:dp" is refused at the second
    // argument instead of the later one winning.
    for (const SinkConfig &other : sinks) {
      if (other.port == sink.port) {
        throw BoardError("--sink " + wanted + ": port " + std::to_string(sink.port) + " is already given a display");
      }
    }
    sinks.push_back(std::move(sink));
  }
  return sinks;
}

// Works in stages: settle the board, open the trace, boot and collect results while the machine
// exists, close the trace, then print. A failure to read input or write a file returns before any
// report is printed.
int CommandRun(const RunArgs &args, std::ostream &out, std::ostream &err) {
  Board board;
  try {
    board = args.board.empty() ? DefaultBoard() : LoadBoardFile(args.board);
    // The replacements come after the board is loaded, so they win over the board file.
    // table_source is changed along with the bytes so that it names where the table really came
    // from.
    if (!args.table.empty()) {
      board.table = ReadBinaryFile(args.table);
      if (board.table.empty()) throw BoardError(args.table + ": the table file is empty");
      board.table_source = args.table;
    }
    // Without --sink the board keeps its displays. "--sink none" still enters here, because the
    // argument list is not empty, and replaces them with an empty list.
    if (!args.sinks.empty()) board.sinks = ParseSinkArguments(args.sinks);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }

  // Opened before the machine is made, so a path that cannot be written fails before time is spent
  // on a boot.
  std::FILE *trace = nullptr;
  if (!args.trace.empty()) {
    trace = std::fopen(args.trace.c_str(), "w");
    if (trace == nullptr) {
      return Fail(err, kExitInputError, args.trace + ": cannot write the trace (" + std::strerror(errno) + ")");
    }
  }

  BootResult boot;
  // These start as an empty array and object because a hung boot skips the code that fills them,
  // and the report is built from them even then.
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  nlohmann::ordered_json verdicts = nlohmann::ordered_json::object();
  std::vector<std::string> console_findings;
  std::vector<std::string> pictures;
  std::string picture_failure;
  {
    // The machine lives only inside this block. The outputs, verdicts and images have to be
    // gathered before it ends.
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    if (trace != nullptr) machine->trace().attach_file(trace);
    try {
      // On HangError the assignment does not happen, so boot keeps its initial values and only the
      // hang text is added.
      boot = RunBoot(*machine, board.table);
    } catch (const HangError &e) {
      boot.hang = e.what();
    }
    // Detached here so that the trace holds the boot alone, without the console drawing and
    // scanout that follow, and so that the machine has let go of the file before it is closed.
    machine->trace().detach();
    if (!boot.hang) {
      // What a firmware console would draw, then what each lit display shows.
      if (boot.mode_valid) {
        // Drawing comes before Scanout so that the captured images include the console. A failure
        // is kept as a finding for the text report and does not fail the run.
        std::string console_error;
        if (!DrawConsole(*machine, boot, &console_error)) console_findings.push_back(console_error);
      }
      outputs = RunReportOutputs(*machine);
      verdicts = RunReportSinkVerdicts(*machine);
      for (const ScanoutImage &image : Scanout(*machine)) {
        // Pipe index 0 becomes "A", 1 becomes "B". The letter names the PNG file and is also
        // matched against the "pipe" value of each output.
        const std::string pipe(1, static_cast<char>('A' + image.pipe));
        nlohmann::ordered_json picture = nlohmann::ordered_json::object();
        picture["width"] = image.width;
        picture["height"] = image.height;
        picture["findings"] = image.findings;
        if (!args.png_dir.empty()) {
          // The error code form does not throw, and its result is not looked at: if the folder
          // could not be made, WritePng fails and supplies the message.
          std::error_code ec;
          std::filesystem::create_directories(args.png_dir, ec);
          const std::string path = (std::filesystem::path(args.png_dir) / ("pipe-" + pipe + ".png")).string();
          std::string png_error;
          if (WritePng(image, path, &png_error)) {
            picture["png"] = path;
            pictures.push_back(path);
          } else if (picture_failure.empty()) {
            // Only the first failure is kept, and the loop goes on with the remaining pipes. The
            // run then ends with this message after the trace has been closed.
            picture_failure = png_error;
          }
        }
        // Outputs and images are joined by pipe letter. An output without a pipe is skipped, and
        // two outputs fed by one pipe both receive the picture.
        for (auto &output : outputs) {
          if (!output.contains("pipe") || output["pipe"] != pipe) continue;
          output["picture"] = picture;
          // What the monitor shows is only as whole as what the plane could
          // fetch: a part read from no memory is said with the verdict.
          if (output["verdict"] == "shows image") {
            std::string verdict = "shows image";
            for (const std::string &finding : image.findings) verdict += "; " + finding;
            output["verdict"] = verdict;
          }
        }
      }
    }
  }
  if (trace != nullptr) {
    // The error flag has to be read before fclose, after which the stream may not be used. fclose
    // is checked as well, because buffered data may first reach the disk there.
    const bool failed = std::ferror(trace) != 0;
    if (std::fclose(trace) != 0 || failed) return Fail(err, kExitInputError, args.trace + ": writing the trace failed");
  }

  if (!picture_failure.empty()) return Fail(err, kExitInputError, picture_failure);

  const nlohmann::ordered_json report = RunReportJson(board, boot, outputs, verdicts);
  if (args.json) {
    out << report.dump(2) << "\n";
  } else {
    out << RunReportText(report);
    for (const std::string &path : pictures) out << "picture     " << path << "\n";
    for (const std::string &finding : console_findings) out << "console     " << finding << "\n";
  }
  // The hang is reported after the report is printed, so the caller still gets the details on the
  // output stream along with the separate exit status.
  if (boot.hang) return Fail(err, kExitHang, "the boot hung: " + HangMessage(boot));
  return kExitOk;
}

// Loads the board just as "run" does and writes board.table unchanged. The table is complete
// before the output is opened, so a bad board leaves an existing file untouched.
int CommandTableBuild(const std::string &board_path, const std::string &output, std::ostream &out,
                      std::ostream &err) {
  Board board;
  try {
    board = LoadBoardFile(board_path);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  // Binary mode keeps table bytes that look like line ends from being translated on platforms that
  // do so.
  std::FILE *file = std::fopen(output.c_str(), "wb");
  if (file == nullptr) return Fail(err, kExitInputError, output + ": cannot write (" + std::strerror(errno) + ")");
  const size_t written = std::fwrite(board.table.data(), 1, board.table.size(), file);
  // The file is closed before the byte count is judged, so it is released on the failure path too.
  // A failed close also counts as a failed write.
  const bool closed = std::fclose(file) == 0;
  if (written != board.table.size() || !closed) return Fail(err, kExitInputError, output + ": writing the table failed");
  out << output << ": " << board.table.size() << " bytes, the video table of " << board.name << "\n";
  return kExitOk;
}

int CommandTableDump(const std::string &path, std::ostream &out, std::ostream &err) {
  std::vector<uint8_t> table;
  try {
    table = ReadBinaryFile(path);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  const TableDumpResult dump = DumpVideoTable(table);
  out << dump.text;
  // Adds a line end only where the dump text lacks one; an empty dump prints nothing.
  if (!dump.text.empty() && dump.text.back() != '\n') out << "\n";
  return kExitOk;
}

}  // namespace

// Expects the program name as args[0], as in main. Parsing only fills the variables below; the
// command itself runs afterwards, chosen by the subcommand that was parsed.
int RunFirstlight(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  CLI::App app{"The display driver on the virtual platform: boot it on a board, build and decode video tables.",
               "firstlight"};
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 done (a run that completed, whatever DisplayInit returned), 1 a value, file or board that "
      "cannot be used, 2 a usage error, 3 a boot that hung.\n");

  // The parser keeps references to these variables, so they must stay alive until parse() has
  // returned.
  RunArgs run_args;
  CLI::App *run = app.add_subcommand("run", "Boot the driver on a board and report what it did");
  run->add_option("board", run_args.board, "Board file (JSON); the built-in default board when omitted");
  run->add_option("--table", run_args.table, "Binary video table that replaces the board's table");
  // Each --sink takes one value, so that a board path after it is not swallowed as a second
  // display. TakeAll keeps the values of repeated options, which ParseSinkArguments then checks
  // together.
  run->add_option("--sink", run_args.sinks,
                  "PORT:KIND[:EDID] display that replaces the board's displays (PORT 1-3, KIND hdmi, dvi or dp, "
                  "EDID a binary or edid-decode hex file); repeatable; 'none' attaches no display")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_flag("--json", run_args.json, "Print the report as one JSON object");
  run->add_option("--trace", run_args.trace, "Write the access trace to this file");
  run->add_option("--png", run_args.png_dir, "Write one PNG per lit display into this folder");

  SweepArgs sweep_args;
  CLI::App *sweep = app.add_subcommand("sweep", "Boot a board once per EDID file, on every core, and summarise");
  sweep->add_option("--board", sweep_args.board, "Board file (JSON); the built-in default board when omitted");
  sweep->add_option("--kind", sweep_args.kind,
                    "Kind of display the EDIDs are attached as (hdmi, dvi, dp); default: the board's display's. "
                    "dp: DisplayPort sinks answer AUX; the ones the driver does not light count as refused")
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

  // Holds pointers into the strings of args, which outlive the parse. An empty list gets a program
  // name, because the parser takes the first entry as that and not as an argument.
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  if (argv.empty()) argv.push_back("firstlight");
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError &e) {
    // A request for help also arrives as a ParseError, with exit code 0, and counts as success.
    // The parser's other codes are folded into kExitUsage.
    const int code = app.exit(e, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }

  // Catches what the commands do not handle themselves, so that an exception ends in a message and
  // an exit status.
  try {
    if (run->parsed()) return CommandRun(run_args, out, err);
    if (sweep->parsed()) return CommandSweep(sweep_args, out, err);
    if (build->parsed()) return CommandTableBuild(build_board, build_output, out, err);
    if (dump->parsed()) return CommandTableDump(dump_file, out, err);
  } catch (const std::exception &e) {
    return Fail(err, kExitInputError, std::string("error: ") + e.what());
  }
  return Fail(err, kExitUsage, "no command given (run, sweep, table build, table dump)");
}

}  // namespace fl::sim
