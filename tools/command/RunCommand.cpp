// `firstlight run`; see RunCommand.h.
//
// A run goes in steps: the inputs (the board with --table and --sink
// applied, the image), the machine and the trace file, the boot, what a
// console draws and the pictures the lit pipes show, then the report, built
// once from the boot's result and the machine, and printed; the exit status
// follows from the boot and from what the run could not write.
#include "tools/command/RunCommand.h"

#include <fstream>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "sim/board/Board.h"
#include "sim/board/JsonCursor.h"
#include "sim/boot/Boot.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/machine/Machine.h"
#include "sim/scanout/Scanout.h"
#include "sim/table/TableLayout.h"
#include "tools/command/Arguments.h"
#include "tools/command/Command.h"
#include "tools/command/Console.h"
#include "tools/command/ImageCommand.h"
#include "tools/command/Messages.h"
#include "tools/report/Timeline.h"
#include "tools/report/DsiReport.h"
#include "tools/report/EdpReport.h"
#include "tools/report/Judgement.h"
#include "tools/report/RunReport.h"

namespace fl::command {

using namespace fl::sim;
using json = nlohmann::ordered_json;

namespace {

// --- The inputs ---------------------------------------------------------------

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

// What a run boots.
struct RunInputs {
  Board board;
  std::vector<PeImage> images;  // the driver's, then platform modules'
};

// The board of the arguments, with --table and --sink applied. Throws
// BoardError.
Board LoadRunBoard(const RunArgs &args) {
  if (!args.board.empty()) CheckBoardArgument(args.board);
  Board board = args.board.empty() ? DefaultBoard() : LoadBoardFile(args.board);
  if (!args.table.empty()) {
    board.table = ReadBinaryFile(args.table, kMaxTableFileBytes, "a video table");
    if (board.table.empty()) throw BoardError(args.table + ": the table file is empty");
    board.table_source = args.table;
  }
  if (!args.sinks.empty()) board.sinks = ParseSinkArguments(args.sinks);
  CheckTableLength(board.table, board.table_source);
  return board;
}

// --- The trace file -------------------------------------------------------------

// The --trace file, open for the boot, written up to its size limit: at the
// limit the trace stops at the end of a whole line and the file ends with a
// line that says it was cut and how many lines were not written (the boot
// goes on). What cannot be opened or written is a finding of the run; the
// boot goes on without it.
class TraceFile {
 public:
  TraceFile(const std::string &path, uint64_t limit, RunFindings &findings)
      : path_(path), limit_(limit), findings_(findings) {
    if (path.empty()) return;
    real_ = std::fopen(path.c_str(), "w");
    if (real_ == nullptr) {
      findings_.output_failure(path + ": cannot write the trace (" + std::strerror(errno) + ")");
      return;
    }
    static const cookie_io_functions_t kFunctions = {nullptr, &TraceFile::Write, nullptr, &TraceFile::Close};
    file_ = fopencookie(this, "w", kFunctions);
    if (file_ == nullptr) {
      std::fclose(real_);
      real_ = nullptr;
      findings_.output_failure(path + ": cannot write the trace (" + std::strerror(errno) + ")");
    }
  }
  ~TraceFile() { close(); }
  TraceFile(const TraceFile &) = delete;
  TraceFile &operator=(const TraceFile &) = delete;

  void attach(Machine &machine) {
    if (file_ != nullptr) machine.trace().attach_file(file_);
  }
  // Closes the file; a failed write is a finding unless one was said.
  void close() {
    if (file_ == nullptr) return;
    const bool failed = std::ferror(file_) != 0;
    if ((std::fclose(file_) != 0 || failed) && findings_.output_failures().empty()) {
      findings_.output_failure(path_ + ": writing the trace failed");
    }
    file_ = nullptr;
  }
  // Whether the trace reached its limit, and the lines not written.
  bool cut() const { return cut_; }
  uint64_t lines_not_written() const { return dropped_lines_; }
  uint64_t limit() const { return limit_; }

 private:
  static ssize_t Write(void *cookie, const char *data, size_t size) {
    auto *self = static_cast<TraceFile *>(cookie);
    size_t keep = size;
    if (!self->cut_ && self->limit_ != 0 && self->written_ + size > self->limit_) {
      // The whole lines that fit, then nothing more.
      const size_t room = static_cast<size_t>(self->limit_ - self->written_);
      keep = 0;
      for (size_t i = room; i > 0; --i) {
        if (data[i - 1] == '\n') {
          keep = i;
          break;
        }
      }
      self->cut_ = true;
      self->dropped_lines_ += static_cast<uint64_t>(std::count(data + keep, data + size, '\n'));
    } else if (self->cut_) {
      self->dropped_lines_ += static_cast<uint64_t>(std::count(data, data + size, '\n'));
      keep = 0;
    }
    if (keep != 0 && std::fwrite(data, 1, keep, self->real_) != keep) return -1;
    self->written_ += keep;
    return static_cast<ssize_t>(size);
  }
  static int Close(void *cookie) {
    auto *self = static_cast<TraceFile *>(cookie);
    if (self->cut_) {
      std::fprintf(self->real_,
                   "# trace cut: it reached its limit of %llu bytes (--trace-limit); %llu more lines were not written\n",
                   static_cast<unsigned long long>(self->limit_), static_cast<unsigned long long>(self->dropped_lines_));
    }
    const bool failed = std::ferror(self->real_) != 0;
    const bool closed = std::fclose(self->real_) == 0;
    self->real_ = nullptr;
    return failed || !closed ? -1 : 0;
  }

  std::string path_;
  uint64_t limit_ = 0;  // 0: none
  RunFindings &findings_;
  std::FILE *real_ = nullptr;  // the file on disk
  std::FILE *file_ = nullptr;  // what the trace writes to: real_ up to the limit
  uint64_t written_ = 0;
  bool cut_ = false;
  uint64_t dropped_lines_ = 0;
};

// --- What the boot left on the screens ------------------------------------------

// What each lit pipe shows, as a built-in panel shows it through its
// backlight; with a --png folder each picture is written there too.
std::vector<RunPicture> TakePictures(Machine &machine, const std::string &png_dir, RunFindings &findings) {
  std::vector<RunPicture> pictures;
  for (ScanoutImage &image : Scanout(machine)) {
    ApplyPanelBacklight(machine, image);
    ApplyDsiPanelBacklight(machine, image);
    RunPicture picture;
    picture.pipe = std::string(1, static_cast<char>('A' + image.pipe));
    picture.width = image.width;
    picture.height = image.height;
    picture.findings = image.findings;
    if (!png_dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(png_dir, ec);
      const std::string path = (std::filesystem::path(png_dir) / ("pipe-" + picture.pipe + ".png")).string();
      std::string png_error;
      if (WritePng(image, path, &png_error)) {
        picture.png = path;
      } else {
        findings.output_failure(png_error);
      }
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// --- The report -------------------------------------------------------------------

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

void EscapeStrings(json &value) {
  if (value.is_string()) {
    value = Utf8Escaped(value.get<std::string>());
  } else if (value.is_structured()) {
    for (auto &child : value) EscapeStrings(child);
  }
}

// The lit outputs after a DisplayInit, with what the pictures show said in
// their verdicts.
json LitOutputs(Machine &machine, const std::vector<RunPicture> &pictures) {
  json outputs = RunReportOutputs(machine);
  AppendDsiOutputs(outputs, machine);
  RunReportPictures(outputs, pictures);
  return outputs;
}

// The report of one run, from the boot's result and the machine it ran on
// (RunReport.h): what lit and what each display says (of a boot that
// completed, and of one its budget stopped: what the displays showed when
// it stopped), the pictures, the display-device records, the core clock,
// the notes the models kept, each call of a board with `then`, and with
// --image the image and its fault. Board: the displays as the last call
// found them.
json BuildRunReport(Machine &machine, const RunInputs &inputs, const Board &board, const BootResult &boot,
                    const std::vector<RunPicture> &pictures, json calls) {
  json outputs = json::array();
  json verdicts = json::object();
  json dsi_sinks = json::array();
  if (!boot.fault) {
    outputs = LitOutputs(machine, pictures);
    verdicts = RunReportSinkVerdicts(machine);
    dsi_sinks = RunReportDsiSinks(board, machine);
    // The display on the port of a lit output says what the output's
    // verdict says (the picture's findings with it).
    for (const json &output : outputs) {
      if (!output.contains("port") || !output["port"].is_number() || !output["verdict"].is_string()) continue;
      const std::string port = std::to_string(output["port"].get<unsigned>());
      if (verdicts.contains(port)) verdicts[port] = output["verdict"];
    }
  }
  json report = RunReportJson(board, boot, outputs, verdicts);
  AppendDsiSinks(report, dsi_sinks);
  report["devices"] = RunReportDevices(machine, board, boot, outputs);
  const json output_sets = RunReportOutputSets(board, boot, outputs, report["devices"]);
  report["table"]["chosen_output_set"] = output_sets["chosen"];
  report["table"]["output_sets"] = output_sets["sets"];
  report["core_clock"] = RunReportCoreClock(machine);
  report["notes"] = RunReportNotes(machine, board, outputs);
  if (!inputs.board.then.empty()) {
    calls.push_back(CallReport(calls.empty() ? "first call" : inputs.board.then[calls.size() - 1].text, boot, outputs));
    report["calls"] = std::move(calls);
  }
  JudgeReportVerdicts(report);
  if (!inputs.images.empty()) AddImageReport(report, inputs.images, boot);
  EscapeStrings(report);
  return report;
}

void PrintRunReport(const json &report, const RunArgs &args, const std::vector<RunPicture> &pictures,
                    const RunFindings &findings, std::ostream &out) {
  if (args.json) {
    out << report.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    return;
  }
  out << (report.contains("image") ? ImageReportText(report) : RunReportText(report));
  out << CallsText(report) << NotesText(report, args.verbose);
  for (const RunPicture &picture : pictures) {
    if (!picture.png.empty()) out << "picture     " << EscapeControls(picture.png) << "\n";
  }
  for (const RunFindings::Finding &finding : findings.findings()) {
    std::string label = finding.area;
    label.resize(12, ' ');
    out << label << EscapeControls(finding.text) << "\n";
  }
}

// What the run found is said first; a boot that hung, faulted or never
// reached DisplayInit says so last; with --strict, then each cause the run
// does not pass.
int RunExitStatus(const BootResult &boot, const Board &board, const RunFindings &findings, const json &report,
                  bool strict, std::ostream &err) {
  const bool lost_output = findings.say(err);
  if (boot.hang) return Fail(err, kExitHang, "the boot hung: " + HangMessage(boot, board));
  if (boot.fault) return Fail(err, kExitHang, *boot.fault);
  if (const std::optional<std::string> not_called = InitNotCalled(boot)) {
    return Fail(err, kExitHang, "DisplayInit was not called: " + *not_called);
  }
  if (lost_output) return kExitInputError;
  if (strict) {
    const std::vector<std::string> failures = StrictFailures(report);
    for (size_t i = 0; i + 1 < failures.size(); ++i) Warn(err, "--strict: " + failures[i]);
    if (!failures.empty()) return Fail(err, kExitInputError, "--strict: " + failures.back());
  }
  return kExitOk;
}

}  // namespace

int CommandRun(const RunArgs &args, std::ostream &out, std::ostream &err) {
  RunInputs inputs;
  try {
    inputs.board = LoadRunBoard(args);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  try {
    for (const std::string &path : args.images) inputs.images.push_back(ReadPeImageFile(path));
  } catch (const ImageError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  if (!inputs.images.empty() && !inputs.board.then.empty()) {
    return Fail(err, kExitInputError,
                inputs.board.source + ": /then: the board calls DisplayInit again, which a run with --image does not "
                                      "do; run it without --image");
  }

  // An output that cannot be written does not stop the run: the report
  // still comes out, and the exit status says what was lost.
  RunFindings findings;
  TraceFile trace(args.trace, args.trace_limit, findings);
  std::unique_ptr<Machine> machine;
  try {
    machine = MakeBoardMachine(inputs.board);
  } catch (const std::invalid_argument &e) {
    return Fail(err, kExitInputError, inputs.board.source + ": the machine cannot be built: " + e.what());
  }

  BootResult boot;
  trace.attach(*machine);
  try {
    ImageBootSetup setup;
    for (const PeImage &image : inputs.images) setup.images.push_back(&image);
    setup.fresh_machine = [&inputs] { return MakeBoardMachine(inputs.board); };
    boot = setup.images.empty() ? RunBoot(*machine, inputs.board.table) : RunBoot(*machine, inputs.board.table, setup);
  } catch (const HangError &e) {
    boot.hang = e.what();
  } catch (const ImageError &e) {
    machine->trace().detach();
    return Fail(err, kExitInputError, e.what());
  }
  // A board with `then`: what each call left lit (after the console drew on
  // it), then the change and the next call. The report's status, mode and
  // outputs are the last call's; its boot time and profile the first's.
  json calls = json::array();
  Board reported = inputs.board;  // the displays as the last call found them
  for (size_t step = 0; step < inputs.board.then.size() && !boot.hang; ++step) {
    std::string console_error;
    if (boot.mode_valid && !DrawConsole(*machine, boot, &console_error)) findings.finding("console", console_error);
    RunFindings unwritten;  // pictures of a call before the last are not written
    calls.push_back(CallReport(step == 0 ? "first call" : inputs.board.then[step - 1].text, boot,
                               LitOutputs(*machine, TakePictures(*machine, std::string(), unwritten))));
    ApplyBoardStep(*machine, inputs.board.then[step]);
    BootResult again;
    try {
      again = RunDisplayInitAgain(*machine, inputs.board.table);
    } catch (const HangError &e) {
      again.hang = e.what();
    }
    boot.init_status = again.init_status;
    boot.get_mode_status = again.get_mode_status;
    boot.mode_valid = again.mode_valid;
    boot.mode = again.mode;
    boot.info = again.info;
    boot.hang = again.hang;
    reported.sinks = BoardSinksAfter(inputs.board, step + 1);
  }
  machine->trace().detach();

  std::vector<RunPicture> pictures;
  if (!boot.fault) {
    std::string console_error;
    if (boot.mode_valid && !DrawConsole(*machine, boot, &console_error)) findings.finding("console", console_error);
    pictures = TakePictures(*machine, args.png_dir, findings);
  }
  const json report = BuildRunReport(*machine, inputs, reported, boot, pictures, std::move(calls));
  if (!args.timeline.empty() || !args.vcd.empty()) {
    const Timeline timeline = BuildTimeline(*machine, boot);
    auto write = [&findings](const std::string &path, const std::string &text) {
      if (path.empty()) return;
      std::ofstream file(path);
      file << text;
      file.close();
      if (!file) findings.output_failure(path + ": cannot write (" + std::strerror(errno) + ")");
    };
    write(args.timeline, TimelineSvg(timeline));
    write(args.vcd, TimelineVcd(timeline));
  }
  machine.reset();
  trace.close();
  if (trace.cut()) {
    findings.warning(args.trace + ": the trace was cut at its limit of " + std::to_string(trace.limit()) +
                     " bytes (--trace-limit); " + std::to_string(trace.lines_not_written()) +
                     " more lines were not written");
  }

  PrintRunReport(report, args, pictures, findings, out);
  return RunExitStatus(boot, inputs.board, findings, report, args.strict, err);
}

}  // namespace fl::command
