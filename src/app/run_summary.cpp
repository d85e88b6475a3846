#include "app/run_summary.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>

#include "core/error_dispatch.h"
#include "core/logs.h"
#include "platform/process_identity.h"
#include "platform/takeover_counts.h"
#include "platform/win_path.h"
#include "presetdb/database_preparation.h"
#include "presetdb/takeover_report.h"

namespace {

std::string counted(int64_t count, const std::string& one, const std::string& more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

// "2 failures reported, see <log>"; "" when none was.
std::string failures_text(bool dry_run) {
  const int failures = ReportedFailureCount() + ReportedFaultCount();
  if (failures == 0) return "";
  std::string text = counted(failures, "failure", "failures") + " reported";
  // A dry run writes its log entries to stderr in place of the logs.
  if (dry_run) return text + " above";
  const std::string log = LogOfThisRun();
  return text + (log.empty() ? " (no log took them; see above)" : ", see " + host_path_text(log));
}

std::string replaced_text(const PreparationOutcome& outcome, bool dry_run) {
  std::string text =
      (dry_run ? "would replace " : "replaced ") + host_path_text(outcome.component_database);
  if (outcome.took_over) {
    text += ": " + counted(outcome.new_rows, "row", "rows") + ", " +
            counted(outcome.carried_over, "value", "values") + " carried over, " +
            std::to_string(outcome.dropped) + " dropped";
    const std::string all_dropped =
        quendrel::all_values_dropped_note(outcome.carried_over, outcome.dropped);
    if (!all_dropped.empty()) text += " (" + all_dropped + ")";
  }
  // What a dry run wrote lies in its scratch folder, which is gone now.
  if (dry_run) return text;
  if (!outcome.report.empty()) text += "; report " + host_path_text(outcome.report);
  if (!outcome.kept_in_history.empty())
    text += "; replaced database kept as " + host_path_text(outcome.kept_in_history.back());
  return text;
}

// The file is there now; a file that cannot be looked at counts as there (it was not replaced).
bool there(const std::string& windows_path) {
  try {
    return quendrel::is_ordinary_file(windows_path);
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

std::string host_path_text(const std::string& windows_path) {
  try {
    if (std::optional<std::filesystem::path> host = quendrel::windows_to_host(windows_path))
      return host->string();
  } catch (const std::exception&) {
    // A folder on the way that cannot be looked into: the Windows path still names the file.
  }
  return windows_path;
}

std::string run_summary_line(bool dry_run) {
  const PreparationOutcome& outcome = LastPreparationOutcome();
  std::string line = quendrel::program_file_name() + ": ";
  if (dry_run) line += "dry run, nothing was changed: ";
  std::string what;
  if (outcome.replaced) {
    what = replaced_text(outcome, dry_run);
  } else if (!outcome.component_database.empty() && there(outcome.component_database)) {
    what = (dry_run ? "would keep " : "kept ") + host_path_text(outcome.component_database) +
           " as it was";
  } else if (!outcome.component_database.empty()) {
    what = "no component database " + host_path_text(outcome.component_database) +
           (dry_run ? " would be made" : " was made");
  } else {
    what = dry_run ? "the run would end before the component database"
                   : "ended before the component database";
  }
  const std::string failures = failures_text(dry_run);
  return line + what + (failures.empty() ? "" : (outcome.replaced ? "; " : ": ") + failures);
}
