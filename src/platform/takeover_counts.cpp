/*
 * Writes and reads the report's "; "-separated line of named counts. takeover_count_line writes
 * seven "name: value" pairs in the order of the constants below. parse_takeover_counts finds the
 * first line starting "Old rows: " and picks out five counts by name through count_named, so their
 * order does not matter when reading, and the two report-only counts are passed over.
 * all_values_dropped_note builds the shared wording for a takeover that kept nothing.
 */
#include "platform/takeover_counts.h"

#include <charconv>

namespace quendrel {

namespace {

// The names of the counts in the line, in its order.
constexpr std::string_view kOldRows = "Old rows";
constexpr std::string_view kNewRows = "new rows";
constexpr std::string_view kCarriedOver = "carried over";
constexpr std::string_view kDropped = "dropped";
// Starts with "new rows" but has no colon after it, so the key "new rows: " never matches here.
constexpr std::string_view kTemplateValues = "new rows with template values";
constexpr std::string_view kNamesSwitched = "names switched";
constexpr std::string_view kOverwritten = "overwritten by a later old row";

// The number after "<name>: " in a "; "-separated line of counts.
std::optional<long long> count_named(std::string_view line, std::string_view name) {
  const std::string key = std::string(name) + ": ";
  size_t at = 0;
  while ((at = line.find(key, at)) != std::string_view::npos) {
    // The name must start the line or follow "; ", so "rows" never matches "new rows".
    if (at == 0 || (at >= 2 && line.substr(at - 2, 2) == "; ")) break;
    // A match inside another name is skipped by searching again from one byte further on.
    ++at;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = line.data() + at + key.size();
  const char* end = line.data() + line.size();
  long long value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  // After the number only the line end, ';' or the '\r' of a CR LF line may follow, so "dropped:
  // 1x" gives nothing; from_chars also takes a leading '-'.
  if (ec != std::errc() || (stop != end && *stop != ';' && *stop != '\r')) return std::nullopt;
  return value;
}

}  // namespace

std::string takeover_count_line(const TakeoverCounts& counts, long long template_values,
                                long long overwritten) {
  std::string line;
  auto add = [&](std::string_view name, long long value) {
    if (!line.empty()) line += "; ";
    line.append(name).append(": ").append(std::to_string(value));
  };
  add(kOldRows, counts.old_rows);
  add(kNewRows, counts.new_rows);
  add(kCarriedOver, counts.carried_over);
  add(kDropped, counts.dropped);
  add(kTemplateValues, template_values);
  add(kNamesSwitched, counts.names_switched);
  add(kOverwritten, overwritten);
  return line;
}

std::optional<TakeoverCounts> parse_takeover_counts(std::string_view report) {
  const std::string start = std::string(kOldRows) + ": ";
  size_t begin = 0;
  while (begin < report.size()) {
    size_t end = report.find('\n', begin);
    // A last line without '\n' runs to the end of the report.
    std::string_view line = report.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (line.starts_with(start)) {
      auto old_rows = count_named(line, kOldRows);
      auto new_rows = count_named(line, kNewRows);
      auto carried = count_named(line, kCarriedOver);
      auto dropped = count_named(line, kDropped);
      auto switched = count_named(line, kNamesSwitched);
      // Only the first "Old rows: " line counts: if it lacks a number, later lines are not tried.
      if (!old_rows || !new_rows || !carried || !dropped || !switched) return std::nullopt;
      return TakeoverCounts{*old_rows, *new_rows, *carried, *dropped, *switched};
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return std::nullopt;
}

std::string all_values_dropped_note(long long carried_over, long long dropped) {
  // (0, 3) gives "all 3 of the machine's values were dropped", (0, 1) the singular form, and (2,
  // 1) or (0, 0) give "".
  if (carried_over != 0 || dropped <= 0) return "";
  if (dropped == 1) return "the machine's only value was dropped";
  return "all " + std::to_string(dropped) + " of the machine's values were dropped";
}

}  // namespace quendrel
