/*
 * Builds and writes the takeover report: a header naming the program, run mode, local time and
 * databases, then a line of counts and tab-separated sections of dropped, switched, overwritten
 * and renamed rows. Name switches gather in one buffer shared by the whole process:
 * RecordNameSwitch adds to it, ResetNameSwitches empties it, and WriteTakeoverReport reads it
 * through NameSwitches, so the switches must be recorded before the report is written.
 * TakeoverReportText builds UTF-8 text with LF line ends, and WriteTakeoverReport turns it into CR
 * LF and Windows-1252 before writing it as a whole.
 */
#include "presetdb/takeover_report.h"

#include <ctime>

#include "core/identity.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dry_run.h"
#include "platform/file_io.h"
#include "platform/process_identity.h"
#include "platform/tab_separated.h"
#include "platform/takeover_counts.h"
#include "settings/file_locations.h"

namespace presetdb {

namespace {

// One row (old name, new name) per renamed old row.
dblayer::RowBuffer& switches() {
  // A function-local static, built on first use and shared by every call; each row has two text
  // columns.
  static dblayer::RowBuffer recorded(2);
  return recorded;
}

// A value as one cell of a tab-separated line, escaped so that it can be put back exactly.
std::string cell(const std::string& value) { return quendrel::tab_separated_field(value); }

// The column line is written even for an empty vector, so a section without rows still shows its
// columns.
void append_rows(std::string& out, const std::vector<TakeoverOutcome::OldRow>& rows) {
  out += "machine_type\tvar_name\toffset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass\n";
  for (const TakeoverOutcome::OldRow& row : rows) {
    out += cell(row.machine_type) + "\t" + cell(row.var_name) + "\t" + cell(row.offset_or_bitno);
    for (const std::string& value : row.values) out += "\t" + cell(value);
    out += "\n";
  }
}

// The sections of the rename table (presetdb/rename_table.h): what it carried over, when the
// template has one, and the lines that would carry the dropped rows over, when there are any. A
// run with neither writes the report without them.
void append_renames(std::string& out, const TakeoverOutcome& outcome) {
  // A rename table that was used but renamed nothing still gets its heading and column line.
  if (outcome.rename_table) {
    out +=
        "\nCarried over by the rename table (the old row's values went to the new row the "
        "table names):\n";
    out +=
        "machine_type\told var_name\told offset_or_bitno\tnew var_name\t"
        "new offset_or_bitno\tabs_min\tabs_max\tmin\tmax\tpass\n";
    for (const TakeoverOutcome::RenamedRow& row : outcome.renamed) {
      const TakeoverOutcome::OldRow& old = row.old_row;
      out += cell(old.machine_type) + "\t" + cell(old.var_name) + "\t" + cell(old.offset_or_bitno) +
             "\t" + cell(row.new_var_name) + "\t" + cell(row.new_offset_or_bitno);
      for (const std::string& value : old.values) out += "\t" + cell(value);
      out += "\n";
    }
  }
  if (!outcome.suggestions.empty()) {
    out +=
        "\nSuggested rename table rows (a dropped old row and the one new row of its machine "
        "without values that has its offset, or its name at another offset; a line copied "
        "into Source_RENAMES carries the values over on the next run):\n";
    out += "old_var_name\tnew_var_name\told_offset_or_bitno\tnew_offset_or_bitno\n";
    for (const TakeoverOutcome::RenameSuggestion& line : outcome.suggestions)
      out += cell(line.old_var_name) + "\t" + cell(line.new_var_name) + "\t" +
             cell(line.old_offset_or_bitno) + "\t" + cell(line.new_offset_or_bitno) + "\n";
  }
}

}  // namespace

void RecordNameSwitch(std::string_view old_name, std::string_view new_name) {
  // Old name first, new name second: TakeoverReportText prints column 0 as the old name and column
  // 1 as the new one.
  switches().AppendText(old_name);
  switches().AppendText(new_name);
}

// The buffer is replaced by a new two-column one rather than emptied row by row.
void ResetNameSwitches() { switches() = dblayer::RowBuffer(2); }

const dblayer::RowBuffer& NameSwitches() { return switches(); }

TakeoverReportHeader CurrentTakeoverReportHeader(const std::string& component_database,
                                                 const std::string& machine_copy) {
  TakeoverReportHeader header;
  quendrel::ProgramVersion v = quendrel::program_version();
  // Version 1, 2, 3 gives "1.2.3".
  header.version =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
  header.run_mode =
      std::string(IntegratedMode ? "Integrated" : "Standalone") + (SilentMode ? ", silent" : "");
  // The time comes from the program's clock, converted to local time and formatted into 19
  // characters plus the terminator, which fits the 32 bytes.
  const std::time_t now = quendrel::clock().now();
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  header.date_time = text;
  header.component_database = component_database;
  // Outside integrated mode the field stays empty, and TakeoverReportText then leaves out the
  // "Machine copy" line.
  if (IntegratedMode) header.machine_copy = machine_copy;
  return header;
}

std::string TakeoverReportText(const TakeoverReportHeader& header, const TakeoverOutcome& outcome,
                               const dblayer::RowBuffer& switched) {
  std::string out = GetOCXName() + " takeover report\n";
  out += "Program: " + quendrel::program_file_name() + " " + header.version + "\n";
  out += "Run mode: " + header.run_mode + "\n";
  out += "Date: " + header.date_time + "\n";
  out += "Component database: " + header.component_database + "\n";
  if (!header.machine_copy.empty()) out += "Machine copy: " + header.machine_copy + "\n";
  // A dry run's report tells what a run would do: nothing it says has happened.
  const bool preview = quendrel::dry_run_active();
  out += std::string(preview ? "Component database would be replaced: "
                             : "Component database replaced: ") +
         (header.replaced ? "yes" : "no") + "\n";
  if (header.replaced) {
    out += std::string(preview ? "Replaced component database would be kept in the history as: "
                               : "Replaced component database kept in the history as: ") +
           (header.kept_as.empty() ? std::string("(none kept)") : header.kept_as) + "\n";
  }
  const std::string all_dropped = quendrel::all_values_dropped_note(
      outcome.carried_over, static_cast<long long>(outcome.dropped.size()));
  // An empty note means no warning line.
  if (!all_dropped.empty()) out += "Warning: " + all_dropped + "\n";
  out += "\n";
  // The last count is the number of switched names, taken from the buffer passed in and not from
  // the outcome.
  const quendrel::TakeoverCounts counts{outcome.old_rows, outcome.new_rows, outcome.carried_over,
                                        static_cast<long long>(outcome.dropped.size()),
                                        static_cast<long long>(switched.Rows())};
  out += quendrel::takeover_count_line(counts, outcome.kept_template_values,
                                       static_cast<long long>(outcome.overwritten.size())) +
         "\n";
  out +=
      "\nDropped old rows (no new row has their key, or a row without a name whose key does not "
      "single out one new row; their values were not carried over):\n";
  append_rows(out, outcome.dropped);
  // One line per recorded switch, in the order RecordNameSwitch was called.
  out += "\nSwitched names:\nold name\tnew name\n";
  for (size_t row = 0; row < switched.Rows(); ++row)
    out += cell(switched.Value(row, 0).as_text()) + "\t" + cell(switched.Value(row, 1).as_text()) +
           "\n";
  out += "\nOld rows overwritten by a later old row with the same key:\n";
  append_rows(out, outcome.overwritten);
  append_renames(out, outcome);
  return out;
}

void WriteTakeoverReport(const TakeoverReportHeader& header, const TakeoverOutcome& outcome) {
  // Writes to the report path the file locations give for the current project and component.
  WriteTakeoverReport(header, outcome, GetTakeoverReportPath());
}

void WriteTakeoverReport(const TakeoverReportHeader& header, const TakeoverOutcome& outcome,
                         const std::string& path) {
  std::string text = TakeoverReportText(header, outcome, NameSwitches());
  std::string bytes;
  // Room for one CR per 16 bytes: 1600 bytes of text reserve 1700; denser line ends just make the
  // string grow again.
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  // The CR bytes are added before the code-page conversion, and the file is replaced as a whole.
  quendrel::write_file_atomic(path, quendrel::utf8_to_cp1252(bytes));
}

}  // namespace presetdb
