/*
 * Composes a dry run's closing output from the changes the scratch overlay recorded: the takeover
 * report's new text first, then one line on the component database, the edit record, the language
 * file and the report. A start failure recorded earlier replaces all of that with a single reason
 * line. Changes are matched to the project's files by comparing the upper_path forms of their
 * Windows paths.
 */
#include "app/dry_run_result.h"

#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/interface_texts.h"
#include "platform/codepage.h"
#include "platform/dry_run.h"
#include "platform/win_path.h"
#include "presetdb/database_preparation.h"
#include "presetdb/takeover_report.h"
#include "settings/file_locations.h"

namespace {

// Only the first reason recorded is kept; once set, print_dry_run_result prints that reason and
// nothing else.
std::optional<std::string> start_failure;

// Dropping every CR makes CRLF text split by getline into the same lines as LF text, and keeps
// stray returns out of the printed report.
std::string without_carriage_returns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// The change to the file at the Windows path, if the run made one.
const quendrel::DryRunChange* change_of(const std::vector<quendrel::DryRunChange>& changes,
                                        const std::string& win_path) {
  // The first change whose original path, turned into a Windows path, matches; nullptr means the
  // run left that file alone.
  for (const quendrel::DryRunChange& change : changes) {
    if (quendrel::upper_path(quendrel::host_to_windows(change.original)) ==
        quendrel::upper_path(win_path))
      return &change;
  }
  return nullptr;
}

// Lines of the file after the run that it did not hold before: the entries a run adds.
int new_lines(const quendrel::DryRunChange& change) {
  std::set<std::string> old_lines;
  std::string line;
  if (change.before) {
    std::istringstream in(without_carriage_returns(*change.before));
    while (std::getline(in, line)) old_lines.insert(line);
  }
  int added = 0;
  std::istringstream in(without_carriage_returns(change.after.value_or("")));
  // Only lines holding '=' count, so section headers and blank lines never do, and a line already
  // present before is not new. Example: before holds [1031] and A=1, after holds [1031], A=1 and
  // B=0, giving 1.
  while (std::getline(in, line))
    if (line.find('=') != std::string::npos && old_lines.count(line) == 0) ++added;
  return added;
}

std::string component_sentence() {
  const PreparationOutcome& outcome = LastPreparationOutcome();
  const std::string component = GetPathOCXMDB();
  if (!outcome.replaced) return "the component database " + component + " would be kept as it is";
  std::string text = "the component database " + component + " would be replaced";
  if (!outcome.kept_in_history.empty()) {
    text += " (the replaced one kept in the history as " + outcome.kept_in_history.back() + ")";
  }
  return text;
}

}  // namespace

void dry_run_could_not_start(const std::string& reason) {
  if (!start_failure) start_failure = reason;
}

void print_dry_run_result(std::ostream& out) {
  if (start_failure) {
    out << "Dry run, nothing was changed: the run could not start: " << *start_failure << "\n";
    return;
  }
  const std::vector<quendrel::DryRunChange> changes = quendrel::dry_run_changes();
  const std::string report_path = GetTakeoverReportPath();
  const quendrel::DryRunChange* report = change_of(changes, report_path);
  // A report the run removed has no after text and prints nothing here, yet it still counts as
  // replaced in the last line.
  if (report != nullptr && report->after) {
    out << without_carriage_returns(quendrel::cp1252_to_utf8(*report->after));
  }

  std::string line = "Dry run, nothing was changed: " + component_sentence() + "; ";
  // The component configuration file is changed only by the edit record.
  const std::string cfg = GetCFGPathUnchecked();
  line += change_of(changes, cfg) != nullptr
              ? "the edit record in " + cfg + " would be written; "
              : "the edit record in " + cfg + " would stay as it is; ";
  const std::string language = LanguageFilePath();
  const quendrel::DryRunChange* texts = change_of(changes, language);
  // A language file the run never touched counts as 0 entries.
  line += std::to_string(texts != nullptr ? new_lines(*texts) : 0) +
          " entries would be written to the language file " + language;
  line += report != nullptr ? "; the takeover report " + report_path + " would be replaced."
                            : "; the takeover report " + report_path + " would stay as it is.";
  out << line << "\n";
}
