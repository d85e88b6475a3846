#include "batch/project_run.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>

#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace {

// "_Config" ends the program file name; the component is what stands before it.
constexpr std::string_view kProgramSuffix = "_Config";

// The number after "<name>: " in a "; "-separated line of counts.
std::optional<long long> count_named(std::string_view line, std::string_view name) {
  const std::string key = std::string(name) + ": ";
  size_t at = 0;
  while ((at = line.find(key, at)) != std::string_view::npos) {
    // The name must start the line or follow "; ", so "rows" never matches "new rows".
    if (at == 0 || (at >= 2 && line.substr(at - 2, 2) == "; ")) break;
    ++at;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = line.data() + at + key.size();
  const char* end = line.data() + line.size();
  long long value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || (stop != end && *stop != ';' && *stop != '\r')) return std::nullopt;
  return value;
}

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
  std::string name = settings.program.filename().string();
  if (name.ends_with(kProgramSuffix)) name.erase(name.size() - kProgramSuffix.size());
  std::error_code ec;
  fs::path dir = fs::absolute(project, ec).lexically_normal();
  if (ec || dir.string().find('\\') != std::string::npos) return std::nullopt;
  return quendrel::host_to_windows(dir / (name + "_Takeover.txt"));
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
  if (counts.carried_over == 0 && counts.dropped == 1)
    return "the machine's only value was dropped";
  if (counts.carried_over == 0)
    return "all " + std::to_string(counts.dropped) + " of the machine's values were dropped";
  return std::to_string(counts.dropped) + (counts.dropped == 1 ? " value" : " values") + " dropped";
}

// Where a run's failures are told, when it did not say so on its standard error.
std::string where_to_look(int status, const ProjectRunSettings& settings) {
  if (status != 1 && status != 3) return "";
  if (settings.dry_run) return "";
  return "see the project's error log Z4Rcfglog.txt and the fault log";
}

}  // namespace

std::optional<TakeoverCounts> takeover_counts(std::string_view report) {
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    std::string_view line = report.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.starts_with("Old rows: ")) {
      auto old_rows = count_named(line, "Old rows");
      auto new_rows = count_named(line, "new rows");
      auto carried = count_named(line, "carried over");
      auto dropped = count_named(line, "dropped");
      auto switched = count_named(line, "names switched");
      if (!old_rows || !new_rows || !carried || !dropped || !switched) return std::nullopt;
      return TakeoverCounts{*old_rows, *new_rows, *carried, *dropped, *switched};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string status_meaning(int status) {
  switch (status) {
    case 0:
      return "done";
    case 1:
      return "ended early";
    case 2:
      return "cancelled";
    case 3:
      return "done, failures reported";
    case 4:
      return "could not start";
    default:
      if (status > 128) return "killed by signal " + std::to_string(status - 128);
      return "unknown status";
  }
}

ProjectResult run_project(const ProjectRunSettings& settings, const std::string& project,
                          size_t index) {
  ProjectResult result;
  result.project = project;
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::optional<std::string> report = report_path(settings, project);
    const auto report_before = settings.dry_run ? std::nullopt : file_identity(report);
    const fs::path output = settings.scratch / ("run-" + std::to_string(index) + ".out");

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
    result.status = end.how == quendrel::ChildEnd::How::Signalled ? 128 + end.code : end.code;
    // A run that got going ends with a line that sums it up (what it did to the component
    // database, where its failures are logged). The table has columns for what it did, so the
    // note is what the run said before, or that line for a run that failed and said nothing else.
    std::string said = end.error_output;
    std::string summary;
    if (result.status == 0 || result.status == 1 || result.status == 3) summary = last_line(said);
    result.note = first_line(said);
    if (result.note.empty() && result.status != 0) result.note = summary;
    // The program names itself first in what it says; the table says which program ran.
    const std::string prefix = settings.program.filename().string() + ": ";
    if (result.note.starts_with(prefix)) result.note.erase(0, prefix.size());

    if (settings.dry_run) {
      result.counts = takeover_counts(read_host_file(output));
      std::error_code ignored;
      fs::remove(output, ignored);
    } else if (const auto report_after = file_identity(report);
               report_after && !same_identity(report_before, report_after)) {
      // Only a report this run wrote tells of this run; one left by an earlier run does not.
      if (std::optional<std::string> text = quendrel::read_file(*report)) {
        result.counts = takeover_counts(*text);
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
    result.status = 4;
    result.note = e.what();
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}
