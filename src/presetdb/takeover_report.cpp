#include "presetdb/takeover_report.h"

#include <ctime>

#include "core/identity.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "platform/process_identity.h"
#include "platform/tab_separated.h"

namespace presetdb {

namespace {

std::vector<std::pair<std::string, std::string>>& switches() {
  static std::vector<std::pair<std::string, std::string>> recorded;
  return recorded;
}

// A value as one cell of a tab-separated line, escaped so that it can be put back exactly.
std::string cell(const std::string& value) { return quendrel::tab_separated_field(value); }

void append_rows(std::string& out, const std::vector<TakeoverOutcome::OldRow>& rows) {
  out += "machine_type\tvar_name\toffset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass\n";
  for (const TakeoverOutcome::OldRow& row : rows) {
    out += cell(row.machine_type) + "\t" + cell(row.var_name) + "\t" + cell(row.offset_or_bitno);
    for (const std::string& value : row.values) out += "\t" + cell(value);
    out += "\n";
  }
}

}  // namespace

void RecordNameSwitch(const std::string& old_name, const std::string& new_name) {
  switches().emplace_back(old_name, new_name);
}

void ResetNameSwitches() { switches().clear(); }

const std::vector<std::pair<std::string, std::string>>& NameSwitches() { return switches(); }

std::string TakeoverReportPath() {
  return ProjectDirectory() + "\\" + GetOCXName() + "_Takeover.txt";
}

TakeoverReportHeader CurrentTakeoverReportHeader(const std::string& component_database,
                                                 const std::string& machine_copy) {
  TakeoverReportHeader header;
  quendrel::ProgramVersion v = quendrel::program_version();
  header.version =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
  header.run_mode =
      std::string(IntegratedMode ? "Integrated" : "Standalone") + (SilentMode ? ", silent" : "");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  header.date_time = text;
  header.component_database = component_database;
  if (IntegratedMode) header.machine_copy = machine_copy;
  return header;
}

std::string TakeoverReportText(const TakeoverReportHeader& header, const TakeoverOutcome& outcome,
                               const std::vector<std::pair<std::string, std::string>>& switched) {
  std::string out = GetOCXName() + " takeover report\n";
  out += "Program: " + quendrel::program_file_name() + " " + header.version + "\n";
  out += "Run mode: " + header.run_mode + "\n";
  out += "Date: " + header.date_time + "\n";
  out += "Component database: " + header.component_database + "\n";
  if (!header.machine_copy.empty()) out += "Machine copy: " + header.machine_copy + "\n";
  out += std::string("Component database replaced: ") + (header.replaced ? "yes" : "no") + "\n";
  if (header.replaced) {
    out += "Replaced component database kept in the history as: " +
           (header.kept_as.empty() ? std::string("(none kept)") : header.kept_as) + "\n";
  }
  out += "\n";
  out += "Old rows: " + std::to_string(outcome.old_rows) +
         "; new rows: " + std::to_string(outcome.new_rows) +
         "; carried over: " + std::to_string(outcome.carried_over) +
         "; dropped: " + std::to_string(outcome.dropped.size()) +
         "; new rows with template values: " + std::to_string(outcome.kept_template_values) +
         "; names switched: " + std::to_string(switched.size()) +
         "; overwritten by a later old row: " + std::to_string(outcome.overwritten.size()) + "\n";
  out +=
      "\nDropped old rows (no new row has their key, or a row without a name whose key does not "
      "single out one new row; their values were not carried over):\n";
  append_rows(out, outcome.dropped);
  out += "\nSwitched names:\nold name\tnew name\n";
  for (const auto& [old_name, new_name] : switched)
    out += cell(old_name) + "\t" + cell(new_name) + "\n";
  out += "\nOld rows overwritten by a later old row with the same key:\n";
  append_rows(out, outcome.overwritten);
  return out;
}

void WriteTakeoverReport(const TakeoverReportHeader& header, const TakeoverOutcome& outcome) {
  WriteTakeoverReport(header, outcome, TakeoverReportPath());
}

void WriteTakeoverReport(const TakeoverReportHeader& header, const TakeoverOutcome& outcome,
                         const std::string& path) {
  std::string text = TakeoverReportText(header, outcome, NameSwitches());
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  quendrel::write_file_atomic(path, quendrel::utf8_to_cp1252(bytes));
}

}  // namespace presetdb
