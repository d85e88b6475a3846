/*
 * Builds the batch table in three forms from one set of rows. cells_of turns a row into the ten
 * texts that both the aligned terminal table and the tab-separated file print. The JSON form keeps
 * counts and seconds as numbers and an unknown count as null. Seconds pass through the same
 * two-decimal text in every form, so the forms agree.
 */
#include "batch/batch_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/exit_status.h"
#include "platform/tab_separated.h"

namespace {

// Cells and the alignment flags in table_text both hold this many columns, in the order of
// kHeader.
constexpr size_t kColumns = 10;
using Cells = std::array<std::string, kColumns>;

const Cells kHeader = {"project",      "status",  "meaning",        "rows old", "rows new",
                       "carried over", "dropped", "names switched", "seconds",  "note"};

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

std::string meaning_of(const ProjectResult& r) {
  // A row never started reads "not started" rather than the meaning of its status 2.
  return r.started ? quendrel::exit_status_meaning(r.status) : "not started";
}

// The row's fields as texts; an unknown number is `unknown`.
Cells cells_of(const ProjectResult& r, const std::string& unknown) {
  // A pointer to member lets one lambda read each of the five counts. Without counts, every one is
  // `unknown`: "-" in the terminal table, "" in the TSV.
  auto count = [&](long long TakeoverCounts::*field) {
    return r.counts ? std::to_string((*r.counts).*field) : unknown;
  };
  return {r.project,
          std::to_string(r.status),
          meaning_of(r),
          count(&TakeoverCounts::old_rows),
          count(&TakeoverCounts::new_rows),
          count(&TakeoverCounts::carried_over),
          count(&TakeoverCounts::dropped),
          count(&TakeoverCounts::names_switched),
          seconds_text(r.seconds),
          r.note};
}

// Tabs and line breaks become blanks, so a field can neither split a column nor start a new line.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

std::vector<ProjectResult> in_table_order(std::vector<ProjectResult> results) {
  // The partition is stable, so each group keeps the given order: statuses 0, 3, 0, 4 come out as
  // 3, 4, 0, 0.
  std::stable_partition(results.begin(), results.end(),
                        [](const ProjectResult& r) { return r.status != 0; });
  return results;
}

int batch_status(const std::vector<ProjectResult>& results) {
  int status = 0;
  // The highest status wins, so a run killed by a signal (128 + N) outranks 4; an empty batch
  // gives 0.
  for (const ProjectResult& r : results) status = std::max(status, r.status);
  return status;
}

std::string table_text(const std::vector<ProjectResult>& rows) {
  std::vector<Cells> lines = {kHeader};
  for (const ProjectResult& r : rows) lines.push_back(cells_of(r, "-"));
  std::array<size_t, kColumns> width{};
  // The header counts toward each width, and widths are measured on the same one-line text that is
  // printed, so the pad below never needs a negative size.
  for (const Cells& line : lines)
    for (size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], one_line(line[i]).size());
  // Texts to the left, numbers to the right; the note, last, is not padded.
  const std::array<bool, kColumns> left = {true,  false, true,  false, false,
                                           false, false, false, false, true};
  std::string out;
  for (const Cells& line : lines) {
    std::string text;
    for (size_t i = 0; i < kColumns; ++i) {
      const std::string cell = one_line(line[i]);
      const std::string pad(width[i] - cell.size(), ' ');
      if (i > 0) text += "  ";
      // The note is never padded; other texts get blanks on the right and numbers on the left, so
      // width 6 and status "3" give "     3". Blanks left at a line's end, as after an empty note,
      // are trimmed next.
      text += i + 1 == kColumns ? cell : left[i] ? cell + pad : pad + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  const size_t failed = static_cast<size_t>(std::count_if(
      rows.begin(), rows.end(), [](const ProjectResult& r) { return r.status != 0; }));
  // Three rows, one of them with status 3, give "3 projects: 2 ended with status 0, 1 did not;
  // status 3".
  out += std::to_string(rows.size()) + (rows.size() == 1 ? " project: " : " projects: ") +
         std::to_string(rows.size() - failed) + " ended with status 0, " + std::to_string(failed) +
         " did not; status " + std::to_string(batch_status(rows)) + "\n";
  return out;
}

std::string table_tsv(const std::vector<ProjectResult>& rows) {
  std::string out;
  // The report's path, a column of the summary files only: the terminal's table names it in the
  // note where the run dropped values.
  auto add = [&](const Cells& cells, const std::string& report) {
    for (size_t i = 0; i < kColumns; ++i)
      out += (i > 0 ? "\t" : "") + quendrel::tab_separated_field(cells[i]);
    // The report path follows the ten cells as an eleventh field.
    out += "\t" + quendrel::tab_separated_field(report) + "\n";
  };
  add(kHeader, "report");
  for (const ProjectResult& r : rows) add(cells_of(r, ""), r.report);
  return out;
}

std::string table_json(const std::vector<ProjectResult>& rows, bool dry_run) {
  using Json = nlohmann::ordered_json;
  auto number = [](const ProjectResult& r, long long TakeoverCounts::*field) {
    return r.counts ? Json((*r.counts).*field) : Json(nullptr);
  };
  Json projects = Json::array();
  for (const ProjectResult& r : rows) {
    // Seconds go through the same "%.2f" text as the table, so 1.234 is 1.23 in JSON too; an empty
    // report path becomes null.
    projects.push_back({{"project", r.project},
                        {"status", r.status},
                        {"meaning", meaning_of(r)},
                        {"rows_old", number(r, &TakeoverCounts::old_rows)},
                        {"rows_new", number(r, &TakeoverCounts::new_rows)},
                        {"carried_over", number(r, &TakeoverCounts::carried_over)},
                        {"dropped", number(r, &TakeoverCounts::dropped)},
                        {"names_switched", number(r, &TakeoverCounts::names_switched)},
                        {"seconds", std::strtod(seconds_text(r.seconds).c_str(), nullptr)},
                        {"note", r.note},
                        {"report", r.report.empty() ? Json(nullptr) : Json(r.report)}});
  }
  // ordered_json keeps keys in insertion order, so the summary reads dry_run, status, projects,
  // and each project's keys follow the table's columns.
  const Json summary = {
      {"dry_run", dry_run}, {"status", batch_status(rows)}, {"projects", std::move(projects)}};
  // Texts are UTF-8 as they stand; a byte that is no part of a UTF-8 character (a folder named
  // in another code page) becomes U+FFFD, so that the file is valid JSON whatever the names.
  return summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
