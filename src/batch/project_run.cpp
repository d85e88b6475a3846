#include "batch/project_run.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>

#include "platform/child_process.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace {

// A file's identity at a moment: its times, or nothing when it is not there. A report replaced
// by a run is a new file (written beside the old one and renamed over it), with times of its own.
std::optional<quendrel::FileTimes> file_identity(const std::optional<std::string>& win_path) {
  if (!win_path) return std::nullopt;
  return quendrel::read_file_times(*win_path);
}

bool same_identity(const std::optional<quendrel::FileTimes>& a,
                   const std::optional<quendrel::FileTimes>& b) {
  if (!a || !b) return !a && !b;
  return a->creation == b->creation && a->last_write == b->last_write;
}

std::string read_host_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first line of a text that holds anything but blanks, without its line end.
std::string first_line(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') != std::string::npos) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// The takeover report of a run on the project: <project>/<component>_Takeover.txt, as a Windows
// path through the drive map, as the run itself names it. None for a folder whose path holds a
// backslash: as a Windows path it would name another folder's report, and the program runs on
// no such folder.
std::optional<std::string> report_path(const ProjectRunSettings& settings,
                                       const std::string& project) {
  const std::optional<std::string> component =
      quendrel::component_of_program(settings.program.filename().string());
  if (!component) return std::nullopt;
  std::error_code ec;
  fs::path dir = fs::absolute(project, ec).lexically_normal();
  if (ec || dir.string().find('\\') != std::string::npos) return std::nullopt;
  return quendrel::host_to_windows(dir / quendrel::takeover_report_name(*component));
}

// Takes the last line that is not blank off the text and returns it; "" when there is none.
std::string last_line(std::string& text) {
  size_t end = text.find_last_not_of(" \r\n");
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = text.substr(start, end + 1 - start);
  text.erase(start);
  return line;
}

// "2 values dropped"; for a run that carried nothing over although the machine had values, the
// words the run's own report uses.
std::string dropped_note(const TakeoverCounts& counts) {
  std::string all = quendrel::all_values_dropped_note(counts.carried_over, counts.dropped);
  if (!all.empty()) return all;
  return std::to_string(counts.dropped) + (counts.dropped == 1 ? " value" : " values") + " dropped";
}

// Where a run's failures are told, when it did not say so on its standard error.
std::string where_to_look(int status, const ProjectRunSettings& settings) {
  if (status != exitstatus::kEnded && status != exitstatus::kDoneWithFailures) return "";
  if (settings.dry_run) return "";
  return "see the project's error log " + std::string(quendrel::kErrorLogName) +
         " and the fault log";
}

}  // namespace

ProjectResult run_project(const ProjectRunSettings& settings, const std::string& project,
                          size_t index) {
  ProjectResult result;
  result.project = project;
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::optional<std::string> report = report_path(settings, project);
    const auto report_before = settings.dry_run ? std::nullopt : file_identity(report);
    const fs::path output = settings.scratch / quendrel::batch_run_output_name(index);

    std::vector<std::string> arguments;
    if (settings.dry_run) arguments.emplace_back("--dry-run");
    arguments.insert(arguments.end(), {"--project", project, "/EXTERNAL=SILENT"});
    quendrel::ChildProcess child({.program = settings.program,
                                  .arguments = arguments,
                                  .environment = settings.environment,
                                  .output_file = settings.dry_run ? output : fs::path(),
                                  .what = "the run cannot be started",
                                  .source = "quendrel-batch"});
    const quendrel::ChildEnd end = child.wait(std::chrono::steady_clock::time_point::max());
    result.status = end.how == quendrel::ChildEnd::How::Signalled
                        ? exitstatus::kKilledBySignal + end.code
                        : end.code;
    // A run that got going ends with a line that sums it up (what it did to the component
    // database, where its failures are logged). The table has columns for what it did, so the
    // note is what the run said before, or that line for a run that failed and said nothing else.
    std::string said = end.error_output;
    std::string summary;
    if (result.status == exitstatus::kDone || result.status == exitstatus::kEnded ||
        result.status == exitstatus::kDoneWithFailures)
      summary = last_line(said);
    result.note = first_line(said);
    if (result.note.empty() && result.status != exitstatus::kDone) result.note = summary;
    // The program names itself first in what it says; the table says which program ran.
    const std::string prefix = settings.program.filename().string() + ": ";
    if (result.note.starts_with(prefix)) result.note.erase(0, prefix.size());

    if (settings.dry_run) {
      result.counts = quendrel::parse_takeover_counts(read_host_file(output));
      std::error_code ignored;
      fs::remove(output, ignored);
    } else if (const auto report_after = file_identity(report);
               report_after && !same_identity(report_before, report_after)) {
      // Only a report this run wrote tells of this run; one left by an earlier run does not.
      if (std::optional<std::string> text = quendrel::read_file(*report)) {
        result.counts = quendrel::parse_takeover_counts(*text);
        if (std::optional<fs::path> host = quendrel::windows_to_host(*report))
          result.report = host->string();
      }
    }
    if (result.counts && result.counts->dropped > 0) {
      std::string dropped = dropped_note(*result.counts);
      if (!result.report.empty()) dropped += ", see " + result.report;
      result.note = result.note.empty() ? dropped : dropped + "; " + result.note;
    }
    if (result.note.empty()) result.note = where_to_look(result.status, settings);
  } catch (const std::exception& e) {
    result.status = exitstatus::kCannotStart;
    result.note = e.what();
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}
