// The takeover report's line of counts, written by the run (presetdb/takeover_report.h) and read
// back by the batch from the report a run left or printed:
//
//   Old rows: 3; new rows: 4; carried over: 2; dropped: 1; new rows with template values: 2;
//   names switched: 1; overwritten by a later old row: 0
//
// (one line). Both sides use this pair, so the batch reads what the run writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendrel {

// The numbers of the line that a reader of the report needs.
struct TakeoverCounts {
  long long old_rows = 0;
  long long new_rows = 0;
  long long carried_over = 0;
  long long dropped = 0;
  long long names_switched = 0;
  bool operator==(const TakeoverCounts&) const = default;
};

// The line (without its line end); `template_values` and `overwritten` are the report's own:
// new rows no old row was carried into, and old rows a later old row with the same key wrote
// over.
std::string takeover_count_line(const TakeoverCounts& counts, long long template_values,
                                long long overwritten);

// The counts of a report's text (CR LF or LF line ends): the first line starting "Old rows: ",
// with every one of the five numbers above; nothing when the text holds no such line, or that
// line lacks one of them.
std::optional<TakeoverCounts> parse_takeover_counts(std::string_view report);

// "all 3 of the machine's values were dropped" ("the machine's only value ..." for one) for a
// takeover that carried nothing over although the machine had values (a configuration that names
// no machine, a machine without a name); "" otherwise. The report's header, the run's last line
// and the batch say it in the same words.
std::string all_values_dropped_note(long long carried_over, long long dropped);

}  // namespace quendrel
