#include "batch/batch_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

namespace {

constexpr size_t kColumns = 10;
using Cells = std::array<std::string, kColumns>;

const Cells kHeader = {"project",      "status",  "meaning",        "rows old", "rows new",
                       "carried over", "dropped", "names switched", "seconds",  "note"};

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// The row's fields as texts; an unknown number is `unknown`.
Cells cells_of(const ProjectResult& r, const std::string& unknown) {
  auto count = [&](long long TakeoverCounts::*field) {
    return r.counts ? std::to_string((*r.counts).*field) : unknown;
  };
  return {r.project,
          std::to_string(r.status),
          status_meaning(r.status),
          count(&TakeoverCounts::old_rows),
          count(&TakeoverCounts::new_rows),
          count(&TakeoverCounts::carried_over),
          count(&TakeoverCounts::dropped),
          count(&TakeoverCounts::names_switched),
          seconds_text(r.seconds),
          r.note};
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<ProjectResult> in_table_order(std::vector<ProjectResult> results) {
  std::stable_partition(results.begin(), results.end(),
                        [](const ProjectResult& r) { return r.status != 0; });
  return results;
}

int batch_status(const std::vector<ProjectResult>& results) {
  int status = 0;
  for (const ProjectResult& r : results) status = std::max(status, r.status);
  return status;
}

std::string table_text(const std::vector<ProjectResult>& rows) {
  std::vector<Cells> lines = {kHeader};
  for (const ProjectResult& r : rows) lines.push_back(cells_of(r, "-"));
  std::array<size_t, kColumns> width{};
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
      text += i + 1 == kColumns ? cell : left[i] ? cell + pad : pad + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  const size_t failed = static_cast<size_t>(std::count_if(
      rows.begin(), rows.end(), [](const ProjectResult& r) { return r.status != 0; }));
  out += std::to_string(rows.size()) + (rows.size() == 1 ? " project: " : " projects: ") +
         std::to_string(rows.size() - failed) + " ended with status 0, " + std::to_string(failed) +
         " did not; status " + std::to_string(batch_status(rows)) + "\n";
  return out;
}

std::string table_tsv(const std::vector<ProjectResult>& rows) {
  std::string out;
  auto add = [&](const Cells& cells) {
    for (size_t i = 0; i < kColumns; ++i) out += (i > 0 ? "\t" : "") + one_line(cells[i]);
    out += "\n";
  };
  add(kHeader);
  for (const ProjectResult& r : rows) add(cells_of(r, ""));
  return out;
}

std::string table_json(const std::vector<ProjectResult>& rows, bool dry_run) {
  auto number = [](const ProjectResult& r, long long TakeoverCounts::*field) {
    return r.counts ? std::to_string((*r.counts).*field) : std::string("null");
  };
  std::string out = std::string("{\"dry_run\": ") + (dry_run ? "true" : "false") +
                    ", \"status\": " + std::to_string(batch_status(rows)) + ", \"projects\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    const ProjectResult& r = rows[i];
    out += i > 0 ? ",\n  " : "\n  ";
    out += "{\"project\": " + json_string(r.project) + ", \"status\": " + std::to_string(r.status) +
           ", \"meaning\": " + json_string(status_meaning(r.status)) +
           ", \"rows_old\": " + number(r, &TakeoverCounts::old_rows) +
           ", \"rows_new\": " + number(r, &TakeoverCounts::new_rows) +
           ", \"carried_over\": " + number(r, &TakeoverCounts::carried_over) +
           ", \"dropped\": " + number(r, &TakeoverCounts::dropped) +
           ", \"names_switched\": " + number(r, &TakeoverCounts::names_switched) +
           ", \"seconds\": " + seconds_text(r.seconds) + ", \"note\": " + json_string(r.note) + "}";
  }
  out += rows.empty() ? "]}\n" : "\n]}\n";
  return out;
}
