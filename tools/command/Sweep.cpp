// `firstlight sweep`; see Sweep.h.
#include "tools/command/Sweep.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/board/BoardTable.h"
#include "tools/command/Command.h"
#include "tools/command/Messages.h"
#include "tools/report/Judgement.h"
#include "tools/report/RunReport.h"
#include "sim/boot/Boot.h"
#include "sim/machine/FileRead.h"
#include "sim/table/TableLayout.h"
#include "sim/table/TableSummary.h"

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Files of a folder that can hold an EDID.
bool LooksLikeEdidFile(const fs::path &path) {
  // The match is exact, so `.BIN` is passed over, while the empty string lets in files with no
  // extension. The filter applies to folder contents alone; a file named on the command line is
  // taken whatever its name.
  static const char *const kExtensions[] = {".txt", ".bin", ".edid", ".raw", ".hex", ""};
  const std::string ext = path.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char *e) { return ext == e; });
}

// What stands at Path when it is no regular file or folder, as a refusal;
// "" for a regular file.
std::string NotAFile(const std::string &path) {
  const std::string kind = NonRegularFileKind(path);
  if (!kind.empty()) return path + ": " + kind + ", not a file";
  std::error_code ec;
  if (fs::exists(path, ec)) return "";
  if (fs::is_symlink(path, ec)) {
    std::error_code loop;
    (void)fs::status(path, loop);
    if (loop && loop != std::errc::no_such_file_or_directory) return path + ": cannot be read (" + loop.message() + ")";
    return path + ": a symbolic link to nothing (" + fs::read_symlink(path, ec).string() + " does not exist)";
  }
  return path + ": no such file or folder";
}

// The files of the inputs: a regular file given by name, and in each
// folder (and below) every entry with an EDID's extension that is no
// folder. A name that is no regular file is refused; in a folder such an
// entry (a named pipe, a device, a dangling link) is kept, to be counted
// unusable with the reason, not skipped without a word.
std::vector<std::string> CollectFiles(const std::vector<std::string> &inputs) {
  std::vector<std::string> files;
  for (const std::string &input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      std::vector<std::string> found;
      for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) && LooksLikeEdidFile(it->path())) found.push_back(it->path().string());
      }
      if (ec) throw BoardError(input + ": cannot read the folder (" + ec.message() + ")");
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
      continue;
    }
    const std::string refused = NotAFile(input);
    if (!refused.empty()) throw BoardError(refused);
    files.push_back(input);
  }
  return files;
}

struct Target {
  Board board;
  unsigned port = 1;
  SinkType kind = SinkType::Hdmi;
};

// One boot with the EDID of `file` on the target's connector.
json SweepOne(const Target &target, const std::string &file) {
  json o;
  o["file"] = file;
  Board board = target.board;
  SinkConfig sink;
  sink.port = target.port;
  sink.type = target.kind;
  sink.edid_source = file;
  try {
    sink.edid = ReadEdidFile(file);
  } catch (const BoardError &e) {
    o["outcome"] = "unusable";
    o["reason"] = e.what();
    return o;
  }
  // The monitor takes the connector's place; the board's other displays
  // (a built-in panel, say) stay.
  bool placed = false;
  for (SinkConfig &s : board.sinks) {
    if (s.port == target.port && s.type != SinkType::Edp && !placed) {
      s = sink;
      placed = true;
    }
  }
  if (!placed) board.sinks.push_back(sink);
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  const std::optional<std::string> not_called = InitNotCalled(boot);
  o["init_status"] = boot.hang || not_called ? json(nullptr) : json(StatusName(boot.init_status));
  o["boot_time_us"] = std::round(boot.boot_time_us * 1000.0) / 1000.0;
  o["accesses"] = boot.accesses;
  if (boot.hang) {
    o["outcome"] = "hang";
    o["reason"] = "hang: " + HangMessage(boot, board);
    return o;
  }
  const json outputs = RunReportOutputs(*machine);
  const json verdicts = RunReportSinkVerdicts(*machine);
  const std::string port = std::to_string(target.port);
  const std::optional<std::string> verdict =
      verdicts.contains(port) ? std::optional<std::string>(JudgedVerdict(verdicts[port].get<std::string>()))
                              : std::nullopt;
  o["verdict"] = verdict ? json(*verdict) : json(nullptr);
  json refused = json::array();
  for (const Note &n : machine->notes().entries()) {
    if (n.severity == NoteSeverity::Refused) refused.push_back(n.text());
  }
  o["refused"] = refused;
  if (verdict && VerdictLit(*verdict)) {
    o["outcome"] = "lit";
    for (const json &out : outputs) {
      if (out["port"] != target.port) continue;
      const json &t = out["timing"];
      o["mode"] = std::to_string(t["h_active"].get<uint32_t>()) + "x" + std::to_string(t["v_active"].get<uint32_t>()) +
                  "@" + std::to_string(std::llround(t["refresh_mhz"].get<double>() / 1000.0)) + " " +
                  out["kind"].get<std::string>();
    }
    if (*verdict != "shows image") o["reason"] = *verdict;
    return o;
  }
  o["outcome"] = "refused";
  std::string reason;
  // Where the report says why the driver found nothing to drive, that is
  // the reason.
  for (const json &d : not_called ? json::array() : RunReportDevices(*machine, board, boot, outputs)) {
    const std::string line = d.value("reason", std::string());
    const size_t at = line.find("no timing fits: ");
    if (d.value("port", 0u) != target.port || at == std::string::npos) continue;
    const size_t end = line.find("; the monitor says", at);
    o["reason"] = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return o;
  }
  if (not_called) {
    reason = "DisplayInit was not called: " + *not_called;
  } else if (!boot.mode_valid) {
    reason = "DisplayInit returned " + StatusName(boot.init_status) + ", nothing lit";
  }
  if (verdict) {
    reason += reason.empty() ? *verdict : "; the monitor: " + *verdict;
  } else if (target.kind == SinkType::Dp) {
    reason += reason.empty() ? "no verdict (DisplayPort sink)" : "; no verdict (DisplayPort sink)";
  }
  o["reason"] = reason;
  return o;
}

// Progress on the error stream.
class Progress {
 public:
  Progress(std::ostream &err, size_t total, bool show, bool terminal)
      : err_(err), total_(total), show_(show), terminal_(terminal), start_(Clock::now()), last_(start_) {}
  // Prints at most every 100 ms on a terminal and every 2 s in a log, except that the last file
  // always prints. last_ moves only when something was printed, so skipped calls do not push the
  // next print back.
  void update(size_t done) {
    if (!show_) return;
    const auto now = Clock::now();
    if (terminal_) {
      if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
      constexpr size_t kWidth = 40;
      // 25 of 200 files fill 25 * 40 / 200 = 5 of the 40 cells; a total of 0 counts as full, which
      // avoids a division by zero.
      const size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
      err_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << done << "/" << total_
           << " files" << std::flush;
      if (done == total_) err_ << "\n";
    } else {
      if (done != total_ && now - last_ < std::chrono::seconds(2)) return;
      err_ << "sweep: " << done << " of " << total_ << " files done (" << (total_ ? done * 100 / total_ : 100)
           << "%)\n"
           << std::flush;
    }
    last_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream &err_;
  size_t total_;
  bool show_, terminal_;
  Clock::time_point start_, last_;
};

// A write to a pipe can take part of the text or be interrupted by a signal, so it goes on from
// `at` until all is out; any other failure returns false.
bool WriteAll(int fd, const std::string &text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Boots every file in worker processes; outcomes in file order.
std::vector<json> RunWorkers(const Target &target, const std::vector<std::string> &files, unsigned jobs,
                             Progress &progress) {
  std::vector<json> outcomes(files.size());
  std::vector<bool> have(files.size(), false);
  size_t done = 0;
  // No more workers than files, and at most 1 for an empty list, which then returns an empty
  // vector by the in-process path below.
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(files.size(), 1)));
  if (jobs <= 1) {
    for (size_t i = 0; i < files.size(); ++i) {
      outcomes[i] = SweepOne(target, files[i]);
      progress.update(++done);
    }
    return outcomes;
  }
  struct Worker {
    pid_t pid = -1;
    int fd = -1;
    // Bytes received after the last newline, kept until the rest of the line comes.
    std::string pending;
  };
  std::vector<Worker> workers(jobs);
  // Empties the stdio buffers before forking; a child would otherwise inherit a copy of unwritten
  // output and could print it a second time.
  std::fflush(nullptr);
  for (unsigned k = 0; k < jobs; ++k) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
    if (pid == 0) {
      ::close(fds[0]);
      for (const Worker &w : workers) {
        if (w.fd >= 0) ::close(w.fd);
      }
      // Worker k takes every jobs-th file: with 4 workers, worker 1 boots files 1, 5, 9 and so on.
      // The parent relies on the same split when a worker dies.
      for (size_t i = k; i < files.size(); i += jobs) {
        json line;
        // An exception becomes this file's outcome, so the worker goes on with its remaining files
        // and the child does not unwind into the code that called RunWorkers.
        try {
          line = SweepOne(target, files[i]);
        } catch (const std::exception &e) {
          line = {{"file", files[i]}, {"outcome", "unusable"}, {"reason", std::string("error: ") + e.what()}};
        }
        line["index"] = i;
        // dump() escapes newlines inside strings and, without an indent, writes none of its own,
        // so one newline marks the end of one outcome.
        if (!WriteAll(fds[1], line.dump() + "\n")) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, before the next fork, so this worker holds the only
    // one and its exit shows as end of file on the pipe.
    workers[k].pid = pid;
    workers[k].fd = fds[0];
  }
  size_t open = jobs;
  while (open > 0) {
    std::vector<pollfd> polled;
    std::vector<size_t> which;
    for (size_t k = 0; k < workers.size(); ++k) {
      if (workers[k].fd >= 0) {
        polled.push_back({workers[k].fd, POLLIN, 0});
        which.push_back(k);
      }
    }
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) break;
    for (size_t p = 0; p < polled.size(); ++p) {
      if (polled[p].revents == 0) continue;
      Worker &w = workers[which[p]];
      char buffer[65536];
      const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(w.fd);
        w.fd = -1;
        --open;
        continue;
      }
      w.pending.append(buffer, static_cast<size_t>(n));
      size_t newline;
      // One read can bring several lines or part of one, so complete lines are taken off the front
      // and the rest waits in pending.
      while ((newline = w.pending.find('\n')) != std::string::npos) {
        json line = json::parse(w.pending.substr(0, newline), nullptr, false);
        w.pending.erase(0, newline + 1);
        if (line.is_discarded() || !line.contains("index")) continue;
        const size_t i = line["index"].get<size_t>();
        line.erase("index");
        if (i < outcomes.size() && !have[i]) {
          outcomes[i] = std::move(line);
          have[i] = true;
          progress.update(++done);
        }
      }
    }
  }
  std::map<pid_t, std::string> ended;
  // Each worker is waited for, so that none is left as a zombie, and a signal that ended one is
  // kept for the message below.
  for (Worker &w : workers) {
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    if (WIFSIGNALED(status)) ended[w.pid] = std::string("the worker was stopped by signal ") + std::to_string(WTERMSIG(status));
  }
  // A worker that died takes its unfinished files with it: say so.
  for (size_t i = 0; i < files.size(); ++i) {
    if (have[i]) continue;
    // i % jobs names the worker that was given file i: with 4 workers, file 9 belonged to worker
    // 1.
    const pid_t pid = workers[i % jobs].pid;
    outcomes[i] = {{"file", files[i]},
                   {"outcome", "unusable"},
                   {"reason", "the worker ended without an outcome" + (ended.count(pid) ? " (" + ended[pid] + ")" : std::string())}};
    progress.update(++done);
  }
  return outcomes;
}

// The inputs as a message names them: "a, b and c".
std::string InputsText(const std::vector<std::string> &inputs) {
  std::string text;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i != 0) text += i + 1 == inputs.size() ? " and " : ", ";
    text += inputs[i];
  }
  return text;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// A monitor lights only on a connector of the board's table that carries
// its kind on the port it is attached to: without one every boot of the
// sweep would be refused, so the sweep is refused before any boot, naming
// the board, the port, the kind and the connectors the table has.
void CheckConnector(const Target &target) {
  const std::string kind = SinkTypeName(target.kind);
  std::vector<std::string> connectors;
  std::vector<std::string> kinds_here;
  for (const TableSummary::Child &c : SummarizeTable(target.board.table).child_devices) {
    const std::vector<const char *> kinds = ChildDeviceKinds(c.type);
    const unsigned port = ChildDevicePort(c.port);
    if (kinds.empty()) continue;
    if (port == target.port && std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return;
    std::string carries;
    for (const char *k : kinds) carries += (carries.empty() ? "" : ", ") + std::string(k);
    const char *type = ChildDeviceTypeName(c.type);
    connectors.push_back(std::string(type != nullptr ? type : "a connector") + " on " +
                         (port != 0 ? "port " + std::to_string(port) : "port byte " + std::to_string(c.port)) +
                         " (carries " + carries + ")");
    if (port == target.port) {
      for (const char *k : kinds) {
        if (std::string_view(k) == "hdmi" || std::string_view(k) == "dvi" || std::string_view(k) == "dp")
          kinds_here.push_back(k);
      }
    }
  }
  std::string listed;
  for (const std::string &c : connectors) listed += (listed.empty() ? "" : "; ") + c;
  std::string message = target.board.source + ": board " + target.board.name + " has no connector on port " +
                        std::to_string(target.port) + " that carries " + kind + ", so no monitor of the sweep could " +
                        "light (the table's connectors: " + (listed.empty() ? "none" : listed) + ")";
  if (!kinds_here.empty()) {
    std::string others;
    for (const std::string &k : kinds_here) others += (others.empty() ? "" : " or ") + k;
    message += "; port " + std::to_string(target.port) + " takes --kind " + others;
  }
  throw BoardError(message);
}

// The board and the connector the EDIDs are attached to: the first
// external display of the board (a built-in panel is not a connector a
// monitor plugs into), as the kind given. Throws BoardError.
Target SweepTarget(const SweepArgs &args) {
  Target target;
  target.board = args.board.empty() ? DefaultBoard() : LoadBoardFile(args.board);
  for (const SinkConfig &s : target.board.sinks) {
    if (s.type == SinkType::Edp) continue;
    target.port = s.port;
    target.kind = s.type;
    break;
  }
  if (args.kind == "hdmi") target.kind = SinkType::Hdmi;
  if (args.kind == "dvi") target.kind = SinkType::Dvi;
  if (args.kind == "dp") target.kind = SinkType::Dp;
  CheckConnector(target);
  return target;
}

// Outcomes of one cause, counted, with the first one's reason and file.
struct Group {
  size_t count = 0;
  std::string example, file;
};

// What the outcomes add up to.
struct SweepSummary {
  size_t files = 0, lit = 0, clean = 0, refused = 0, hung = 0, unusable = 0;
  std::vector<std::pair<std::string, size_t>> modes;  // most common first
  std::map<std::string, Group> refusals, findings;    // keyed by VerdictGroup
  std::vector<const json *> by_time;                  // slowest boot first
};

SweepSummary Summarise(const std::vector<json> &outcomes) {
  SweepSummary summary;
  summary.files = outcomes.size();
  std::map<std::string, size_t> modes;
  for (const json &o : outcomes) {
    const std::string outcome = o.value("outcome", "unusable");
    auto group = [&](std::map<std::string, Group> &into) {
      const std::string reason = o.value("reason", "");
      Group &g = into[outcome == "unusable" ? reason : VerdictGroup(reason)];
      if (g.count++ == 0) g.example = reason, g.file = o["file"].get<std::string>();
    };
    if (outcome == "lit") {
      ++summary.lit;
      modes[o.value("mode", "?")]++;
      if (o.contains("reason")) {
        group(summary.findings);
      } else {
        ++summary.clean;
      }
    } else if (outcome == "refused") {
      ++summary.refused;
      group(summary.refusals);
    } else if (outcome == "hang") {
      ++summary.hung;
      group(summary.refusals);
    } else {
      ++summary.unusable;
      group(summary.refusals);
    }
    if (o.contains("boot_time_us")) summary.by_time.push_back(&o);
  }
  std::sort(summary.by_time.begin(), summary.by_time.end(), [](const json *a, const json *b) {
    return (*a)["boot_time_us"].get<double>() > (*b)["boot_time_us"].get<double>();
  });
  summary.modes.assign(modes.begin(), modes.end());
  std::stable_sort(summary.modes.begin(), summary.modes.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  return summary;
}

// What a summary names the sweep by: the board, the port and the kind.
struct SweepPlace {
  std::string board;
  unsigned port = 1;
  std::string kind;
};

SweepPlace PlaceOf(const Target &target) { return {target.board.name, target.port, SinkTypeName(target.kind)}; }

std::string SummaryText(const SweepSummary &summary, const SweepPlace &target, unsigned jobs, double seconds) {
  std::string text;
  auto line = [&text](const std::string &label, const std::string &body) {
    std::string padded = label;
    padded.resize(12, ' ');
    text += padded + EscapeControls(body) + "\n";
  };
  // Counts right-aligned to the width of the number of files.
  const int width = static_cast<int>(std::to_string(summary.files).size());
  auto count_text = [width](size_t n) {
    std::string t = std::to_string(n);
    return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(t.size()))), ' ') + t;
  };
  const double rate = seconds > 0 ? summary.files / seconds : 0;
  line("swept", std::to_string(summary.files) + " files on port " + std::to_string(target.port) + " of " +
                    target.board + " as " + target.kind + ", " + std::to_string(jobs) +
                    " workers, " + Fixed(seconds, 2) + " s (" + Fixed(rate, 0) + " files per second)");
  line("lit", std::to_string(summary.lit) + " (" + std::to_string(summary.clean) + " exactly as sent, " +
                  std::to_string(summary.lit - summary.clean) + " with findings)");
  // The ten most common modes, then how many more.
  constexpr size_t kModesShown = 10;
  size_t rest_files = 0;
  for (size_t i = 0; i < summary.modes.size(); ++i) {
    if (i < kModesShown) {
      line("", count_text(summary.modes[i].second) + "  " + summary.modes[i].first);
    } else {
      rest_files += summary.modes[i].second;
    }
  }
  if (summary.modes.size() > kModesShown) {
    line("", count_text(rest_files) + "  in " + std::to_string(summary.modes.size() - kModesShown) +
                 " other modes (all in --json)");
  }
  // Groups, largest first; a group of one shows its own reason.
  auto groups = [&](const std::map<std::string, Group> &from) {
    std::vector<std::pair<std::string, Group>> list(from.begin(), from.end());
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.second.count > b.second.count; });
    for (const auto &[key, g] : list) {
      line("", count_text(g.count) + "  " + (g.count == 1 ? g.example : key) + " (" +
                   (g.count == 1 ? "" : "e.g. ") + fs::path(g.file).filename().string() + ")");
    }
  };
  if (!summary.findings.empty()) {
    line("findings", "of the lit ones:");
    groups(summary.findings);
  }
  line("refused", std::to_string(summary.refused) +
                      (summary.hung ? ", " + std::to_string(summary.hung) + " hung" : std::string()) +
                      (summary.unusable ? ", " + std::to_string(summary.unusable) + " unusable" : std::string()));
  groups(summary.refusals);
  for (size_t i = 0; i < std::min<size_t>(5, summary.by_time.size()); ++i) {
    const json &o = *summary.by_time[i];
    std::string outcome = o.value("outcome", "");
    if (o.contains("mode")) {
      outcome += ' ';
      outcome += o["mode"].get<std::string>();
    }
    line(i == 0 ? "slowest" : "", Fixed(o["boot_time_us"].get<double>() / 1000.0, 1) + " ms virtual, " +
                                      std::to_string(o["accesses"].get<uint64_t>()) + " accesses: " +
                                      fs::path(o["file"].get<std::string>()).filename().string() + " (" + outcome +
                                      ")");
  }
  return text;
}

json SummaryJson(const SweepSummary &summary, const SweepPlace &target, unsigned jobs, double seconds,
                 const std::vector<json> &outcomes) {
  json report;
  report["board"] = target.board;
  report["port"] = target.port;
  report["kind"] = target.kind;
  report["files"] = summary.files;
  report["workers"] = jobs;
  report["seconds"] = seconds;
  report["files_per_second"] = seconds > 0 ? summary.files / seconds : 0;
  report["lit"] = summary.lit;
  report["lit_as_sent"] = summary.clean;
  report["refused"] = summary.refused;
  report["hung"] = summary.hung;
  report["unusable"] = summary.unusable;
  json mode_json = json::object();
  for (const auto &[mode, count] : summary.modes) mode_json[mode] = count;
  report["modes"] = mode_json;
  json groups_json = json::array();
  for (const auto &[key, g] : summary.refusals) {
    groups_json.push_back({{"reason", key}, {"count", g.count}, {"example", g.file}});
  }
  report["refusals"] = groups_json;
  report["outcomes"] = outcomes;
  return report;
}

// The K-th of N slices of the files: every N-th file from the K-th on
// (K counted from 1), so that the slices are deterministic, of sizes that
// differ by one at most, and every slice gets some of every folder.
std::vector<std::string> ShardFiles(const std::vector<std::string> &files, const SweepShard &shard) {
  std::vector<std::string> slice;
  for (size_t i = shard.index - 1; i < files.size(); i += shard.count) slice.push_back(files[i]);
  return slice;
}

std::string ShardText(const SweepShard &shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

}  // namespace

std::optional<SweepShard> ParseShard(const std::string &text) {
  static const std::regex kShard(R"(([0-9]{1,9})/([0-9]{1,9}))");
  std::smatch m;
  if (!std::regex_match(text, m, kShard)) return std::nullopt;
  SweepShard shard{static_cast<unsigned>(std::stoul(m[1])), static_cast<unsigned>(std::stoul(m[2]))};
  if (shard.count == 0 || shard.index == 0 || shard.index > shard.count) return std::nullopt;
  return shard;
}

std::string VerdictGroup(const std::string &verdict) {
  // The hexadecimal form comes first; otherwise "0x1F" would turn into "NxNF" instead of "N".
  // "1920x1080" becomes "NxN" and "59.94" a single N, so verdicts that differ in numbers alone
  // fall into one group.
  static const std::regex kNumber(R"((0x[0-9A-Fa-f]+|[0-9]+(\.[0-9]+)?))");
  return std::regex_replace(verdict, kNumber, "N");
}

int CommandSweep(const SweepArgs &args, std::ostream &out, std::ostream &err) {
  Target target;
  std::vector<std::string> files;
  try {
    target = SweepTarget(args);
    files = CollectFiles(args.inputs);
  } catch (const BoardError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  const size_t all_files = files.size();
  if (args.shard) files = ShardFiles(files, *args.shard);
  std::ofstream json_file;
  if (!args.json.empty()) {
    json_file.open(args.json);
    if (!json_file) return Fail(err, kExitInputError, args.json + ": cannot write (" + std::strerror(errno) + ")");
  }

  const unsigned jobs = args.jobs != 0 ? args.jobs : std::max(1u, std::thread::hardware_concurrency());
  const bool terminal = args.terminal.value_or(&err == &std::cerr && ::isatty(STDERR_FILENO));
  Progress progress(err, files.size(), args.progress, terminal);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<json> outcomes = RunWorkers(target, files, jobs, progress);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const SweepSummary summary = Summarise(outcomes);
  if (args.shard) {
    out << "shard       " << ShardText(*args.shard) << ": " << files.size() << " of " << all_files << " files\n";
  }
  out << SummaryText(summary, PlaceOf(target), jobs, seconds);
  // --strict: each file must light its monitor with the whole picture,
  // DisplayInit succeed and no device refuse anything.
  size_t strict_failed = 0;
  for (const json &o : outcomes) {
    const bool whole = o.value("outcome", "") == "lit" && o.contains("verdict") && o["verdict"].is_string() &&
                       VerdictShowsImage(o["verdict"].get<std::string>()) &&
                       o.value("init_status", json()) == "EFI_SUCCESS";
    if (!whole || (o.contains("refused") && !o["refused"].empty())) ++strict_failed;
  }
  if (args.strict) {
    out << "strict      "
        << (strict_failed == 0 ? std::string("every file shows the whole picture, nothing refused")
                               : std::to_string(strict_failed) + " of " + std::to_string(outcomes.size()) +
                                     " files fail: not the whole picture, DisplayInit failed or a device refused")
        << "\n";
  }
  if (json_file.is_open()) {
    json report = SummaryJson(summary, PlaceOf(target), jobs, seconds, outcomes);
    if (args.shard) {
      // Where each outcome stands in the whole sweep, for the merge.
      report["shard"] = {{"index", args.shard->index}, {"count", args.shard->count}, {"all_files", all_files}};
      json &list = report["outcomes"];
      for (size_t i = 0; i < list.size(); ++i) list[i]["index"] = args.shard->index - 1 + i * args.shard->count;
    }
    json_file << report.dump(2) << "\n";
    json_file.close();
    if (!json_file) return Fail(err, kExitInputError, args.json + ": writing failed");
  }
  // A sweep that booted nothing did not do its job (an empty shard of a
  // small collection did it: another shard has the files).
  if (args.shard && summary.files == 0 && all_files != 0) return kExitOk;
  if (summary.files == 0) {
    return Fail(err, kExitInputError, "nothing was swept: no EDID file (.txt, .bin, .edid, .raw, .hex, or no extension) in " +
                                          InputsText(args.inputs));
  }
  // One shard's files may all be unusable; the merge judges the whole.
  if (summary.unusable == summary.files && !args.shard) {
    return Fail(err, kExitInputError, "nothing was swept: none of the " + std::to_string(summary.files) +
                                          " files is an EDID that could be attached (all unusable)");
  }
  if (args.strict && strict_failed != 0) {
    return Fail(err, kExitInputError, "--strict: " + std::to_string(strict_failed) + " of " +
                                          std::to_string(outcomes.size()) + " files did not show the whole picture");
  }
  return kExitOk;
}

namespace {

// A merge input that cannot be used: the file and what is wrong.
struct MergeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json ReadSweepJson(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw MergeError(path + ": cannot be read (" + std::strerror(errno) + ")");
  json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw MergeError(path + ": not a JSON object (a sweep's --json file)");
  for (const char *key : {"board", "kind"}) {
    if (!j.contains(key) || !j[key].is_string()) throw MergeError(path + ": no \"" + std::string(key) + "\" string: not a sweep's --json file");
  }
  if (!j.contains("port") || !j["port"].is_number_unsigned()) throw MergeError(path + ": no \"port\" number: not a sweep's --json file");
  if (!j.contains("outcomes") || !j["outcomes"].is_array()) throw MergeError(path + ": no \"outcomes\" list: not a sweep's --json file");
  for (const json &o : j["outcomes"]) {
    if (!o.is_object() || !o.contains("file") || !o["file"].is_string() || !o.contains("outcome") ||
        !o["outcome"].is_string() || (o.contains("boot_time_us") && !o["boot_time_us"].is_number()) ||
        (o.contains("accesses") && !o["accesses"].is_number_unsigned())) {
      throw MergeError(path + ": an outcome without its file and outcome (or with a boot time or access count that is no number)");
    }
  }
  if (j.contains("shard")) {
    const json &sh = j["shard"];
    if (!sh.is_object() || !sh.contains("index") || !sh["index"].is_number_unsigned() || !sh.contains("count") ||
        !sh["count"].is_number_unsigned() || !sh.contains("all_files") || !sh["all_files"].is_number_unsigned() ||
        sh["index"].get<uint64_t>() == 0 || sh["index"].get<uint64_t>() > sh["count"].get<uint64_t>()) {
      throw MergeError(path + ": its \"shard\" is not an index, a count and the number of all files");
    }
    for (const json &o : j["outcomes"]) {
      if (!o.contains("index") || !o["index"].is_number_unsigned()) throw MergeError(path + ": a shard's outcome without its index");
    }
  }
  return j;
}

}  // namespace

int CommandSweepMerge(const SweepMergeArgs &args, std::ostream &out, std::ostream &err) {
  std::vector<json> parts;
  try {
    for (const std::string &path : args.inputs) parts.push_back(ReadSweepJson(path));
  } catch (const MergeError &e) {
    return Fail(err, kExitInputError, e.what());
  }
  if (parts.empty()) return Fail(err, kExitUsage, "nothing to merge: give the sweeps' --json files");
  const json &first = parts.front();
  const SweepPlace place{first["board"].get<std::string>(), first["port"].get<unsigned>(), first["kind"].get<std::string>()};
  const bool sharded = first.contains("shard");
  const uint64_t count = sharded ? first["shard"]["count"].get<uint64_t>() : 0;
  const uint64_t all_files = sharded ? first["shard"]["all_files"].get<uint64_t>() : 0;
  std::map<uint64_t, std::string> shard_files;  // shard index -> the file that holds it
  unsigned workers = 0;
  double seconds = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const json &p = parts[i];
    const std::string &path = args.inputs[i];
    if (p["board"] != first["board"] || p["port"] != first["port"] || p["kind"] != first["kind"]) {
      return Fail(err, kExitInputError, path + ": swept " + p["board"].get<std::string>() + " port " +
                                            std::to_string(p["port"].get<unsigned>()) + " as " + p["kind"].get<std::string>() +
                                            ", " + args.inputs[0] + " " + place.board + " port " + std::to_string(place.port) +
                                            " as " + place.kind + ": not parts of one sweep");
    }
    if (p.contains("shard") != sharded) {
      return Fail(err, kExitInputError, path + ": " + (sharded ? "no shard" : "a shard") + ", " + args.inputs[0] + " " +
                                            (sharded ? "a shard" : "no shard") + ": not parts of one sweep");
    }
    if (sharded) {
      const json &sh = p["shard"];
      if (sh["count"].get<uint64_t>() != count || sh["all_files"].get<uint64_t>() != all_files) {
        return Fail(err, kExitInputError, path + ": shard " + std::to_string(sh["index"].get<uint64_t>()) + "/" +
                                              std::to_string(sh["count"].get<uint64_t>()) + " of " +
                                              std::to_string(sh["all_files"].get<uint64_t>()) + " files, " + args.inputs[0] +
                                              " of " + std::to_string(count) + " shards of " + std::to_string(all_files) +
                                              " files: not parts of one sweep");
      }
      const uint64_t k = sh["index"].get<uint64_t>();
      if (!shard_files.emplace(k, path).second) {
        return Fail(err, kExitInputError, path + ": shard " + std::to_string(k) + "/" + std::to_string(count) +
                                              " again (also in " + shard_files[k] + ")");
      }
    }
    if (p.contains("workers") && p["workers"].is_number_unsigned()) workers += p["workers"].get<unsigned>();
    if (p.contains("seconds") && p["seconds"].is_number()) seconds += p["seconds"].get<double>();
  }

  std::vector<json> outcomes;
  if (sharded) {
    std::string missing;
    for (uint64_t k = 1; k <= count; ++k) {
      if (!shard_files.count(k)) missing += (missing.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(count);
    }
    if (!missing.empty()) return Fail(err, kExitInputError, "shards missing: " + missing + " (every shard of the sweep is needed)");
    outcomes.resize(all_files);
    std::vector<bool> have(all_files, false);
    for (size_t i = 0; i < parts.size(); ++i) {
      for (json o : parts[i]["outcomes"]) {
        const uint64_t at = o["index"].get<uint64_t>();
        const uint64_t k = parts[i]["shard"]["index"].get<uint64_t>();
        if (at >= all_files || at % count != k - 1 || have[at]) {
          return Fail(err, kExitInputError, args.inputs[i] + ": an outcome at index " + std::to_string(at) +
                                                " that is not its shard's (or given twice)");
        }
        o.erase("index");
        outcomes[at] = std::move(o);
        have[at] = true;
      }
    }
    for (uint64_t at = 0; at < all_files; ++at) {
      if (!have[at]) {
        return Fail(err, kExitInputError, shard_files[at % count + 1] + ": the outcome at index " + std::to_string(at) +
                                              " is missing (a shard cut short?)");
      }
    }
  } else {
    // Sweeps of different files: one after the other, in the order given.
    std::map<std::string, std::string> seen;  // file -> the JSON it is in
    for (size_t i = 0; i < parts.size(); ++i) {
      for (const json &o : parts[i]["outcomes"]) {
        const std::string file = o["file"].get<std::string>();
        if (!seen.emplace(file, args.inputs[i]).second) {
          return Fail(err, kExitInputError, args.inputs[i] + ": " + file + " was swept in " + seen[file] +
                                                " too (it would count twice)");
        }
        outcomes.push_back(o);
      }
    }
  }

  const SweepSummary summary = Summarise(outcomes);
  out << "merged      " << parts.size() << " sweeps" << (sharded ? " (" + std::to_string(count) + " shards)" : std::string())
      << "\n";
  out << SummaryText(summary, place, workers, seconds);
  std::ofstream file(args.output);
  if (!file) return Fail(err, kExitInputError, args.output + ": cannot write (" + std::strerror(errno) + ")");
  file << SummaryJson(summary, place, workers, seconds, outcomes).dump(2) << "\n";
  file.close();
  if (!file) return Fail(err, kExitInputError, args.output + ": writing failed");
  if (summary.files != 0 && summary.unusable == summary.files) {
    return Fail(err, kExitInputError, "nothing was swept: none of the " + std::to_string(summary.files) +
                                          " files is an EDID that could be attached (all unusable)");
  }
  return kExitOk;
}

}  // namespace fl::command
