/*
 * Builds file and folder names by adding fixed suffixes to a component, program or entry name, and
 * parses back the history entry, history file, temporary file and scratch folder names. A history
 * entry name is a UTC time formatted by strftime, with an optional two-digit sequence. Its parser
 * reads the digits by position and accepts a name only when formatting the parsed time gives the
 * same name. Temporary file and scratch folder names are split at their dots, and the pid in them
 * must be positive and fit in an int.
 */
#include "platform/file_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace quendrel {

namespace {

// "_Config" is seven characters: Quendrel_Config -> Quendrel.
constexpr size_t kProgramSuffixLength = 7;

constexpr std::string_view kDatabaseExtension = ".mdb";
constexpr std::string_view kReportSuffix = "_Takeover.txt";
constexpr size_t kStampLength = 16;  // "20240501T101530Z"
constexpr std::string_view kTempSuffix = ".tmp";
// SQLite's rollback journal beside a database is named after it with this added.
constexpr std::string_view kJournalSuffix = "-journal";

std::string joined(std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(first.size() + second.size());
  out.append(first).append(second);
  return out;
}

// The value of `digits` decimal digits at `at`, or -1 when one of them is no digit.
int digits_at(std::string_view text, size_t at, size_t digits) {
  int value = 0;
  // Callers check the length first: the indexes are not bounded here.
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = (value * 10) + (text[i] - '0');
  }
  return value;
}

// Up to ten digits, nothing else: the size of any pid, far from overflow.
bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The number of a pid's digits, or nothing for 0 and for one beyond what a pid can be.
std::optional<long long> pid_of_digits(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  long long pid = 0;
  for (char c : digits) pid = (pid * 10) + (c - '0');
  // Ten digits can reach 9999999999, beyond int's maximum 2147483647, so the range is checked
  // after the sum, which long long holds without overflow.
  if (pid <= 0 || pid > std::numeric_limits<int>::max()) return std::nullopt;
  return pid;
}

std::string utc_text(std::time_t time, const char* format) {
  std::tm utc{};
  // The empty text goes to the caller: history_entry_name then has no time part, which the round
  // trip in parse_history_entry_name never matches.
  if (gmtime_r(&time, &utc) == nullptr) return "";
  std::array<char, 32> text{};
  if (std::strftime(text.data(), text.size(), format, &utc) == 0) return "";
  return text.data();
}

}  // namespace

std::optional<std::string> component_of_program(std::string_view program_file_name) {
  // A name of exactly seven characters gives an empty component, not nothing.
  if (program_file_name.size() < kProgramSuffixLength) return std::nullopt;
  return std::string(program_file_name.substr(0, program_file_name.size() - kProgramSuffixLength));
}

std::string component_configuration_name(std::string_view component) {
  return joined(component, ".cfg");
}

std::string component_database_name(std::string_view component) {
  return joined(component, kDatabaseExtension);
}

std::string component_source_database_name(std::string_view component) {
  return joined(component, "_Source.mdb");
}

std::string run_lock_name(std::string_view component) { return joined(component, ".lock"); }

std::string takeover_report_name(std::string_view component) {
  return joined(component, kReportSuffix);
}

std::string language_file_name(std::string_view program_file_name) {
  return joined(program_file_name, ".ini");
}

std::string history_entry_name(const HistoryStamp& stamp) {
  std::string name = utc_text(stamp.time, "%Y%m%dT%H%M%SZ");
  // Sequence 1 adds nothing; 5 gives "-05" and 12 gives "-12", so the names made within one second
  // sort in sequence order.
  if (stamp.sequence > 1) {
    name += stamp.sequence < 10 ? "-0" : "-";
    name += std::to_string(stamp.sequence);
  }
  return name;
}

std::optional<HistoryStamp> parse_history_entry_name(std::string_view name) {
  // Only the bare 16-character stamp or the stamp with "-NN" (19 characters) passes, and these
  // lengths keep every index read below inside the name.
  if (name.size() != kStampLength && name.size() != kStampLength + 3) return std::nullopt;
  if (name[8] != 'T' || name[15] != 'Z') return std::nullopt;
  HistoryStamp stamp;
  if (name.size() > kStampLength) {
    // A missing dash or a non-digit gives -1, and "-00" or "-01" gives less than 2; all are
    // refused, because sequence 1 is written without a suffix.
    stamp.sequence = name[16] == '-' ? digits_at(name, 17, 2) : -1;
    if (stamp.sequence < 2) return std::nullopt;
  }
  std::tm utc{};
  utc.tm_year = digits_at(name, 0, 4) - 1900;
  utc.tm_mon = digits_at(name, 4, 2) - 1;
  utc.tm_mday = digits_at(name, 6, 2);
  utc.tm_hour = digits_at(name, 9, 2);
  utc.tm_min = digits_at(name, 11, 2);
  utc.tm_sec = digits_at(name, 13, 2);
  // A -1 from digits_at shows up here as year -1901, month -2 or a field of -1, and any of these
  // refuses the name.
  if (utc.tm_year < -1900 || utc.tm_mon < -1 || utc.tm_mday < 0 || utc.tm_hour < 0 ||
      utc.tm_min < 0 || utc.tm_sec < 0)
    return std::nullopt;
  stamp.time = timegm(&utc);
  // Only a real calendar time: the name made from it again is the name itself.
  if (history_entry_name({stamp.time, 1}) != name.substr(0, kStampLength)) return std::nullopt;
  return stamp;
}

std::string history_file_name(std::string_view entry, HistoryFileKind kind) {
  return joined(entry, kind == HistoryFileKind::kDatabase ? kDatabaseExtension : kReportSuffix);
}

std::optional<HistoryFile> parse_history_file_name(std::string_view name) {
  for (HistoryFileKind kind : {HistoryFileKind::kDatabase, HistoryFileKind::kReport}) {
    const std::string_view suffix =
        kind == HistoryFileKind::kDatabase ? kDatabaseExtension : kReportSuffix;
    // The database suffix is tried first, then the report suffix; bytes must match exactly, so
    // ".MDB" is refused.
    if (!name.ends_with(suffix)) continue;
    const std::string_view entry = name.substr(0, name.size() - suffix.size());
    if (std::optional<HistoryStamp> stamp = parse_history_entry_name(entry))
      return HistoryFile{std::string(entry), *stamp, kind};
  }
  return std::nullopt;
}

std::string history_entry_time_text(std::string_view entry) {
  std::optional<HistoryStamp> stamp = parse_history_entry_name(entry);
  return stamp ? utc_text(stamp->time, "%Y-%m-%d %H:%M:%S UTC") : "";
}

// Target "Quendrel.mdb", pid 4321 and n 7 give ".Quendrel.mdb.4321.7.tmp", which
// pid_of_temp_file_name reads back.
std::string temp_file_name(std::string_view target_name, long long pid, unsigned long long n) {
  std::string name = ".";
  name.append(target_name).append(".").append(std::to_string(pid)).append(".");
  name.append(std::to_string(n)).append(kTempSuffix);
  return name;
}

std::optional<long long> pid_of_temp_file_name(std::string_view name) {
  // For ".Quendrel.mdb.4321.7.tmp-journal", "-journal" and ".tmp" come off, the part after the
  // last dot ("7") must be all digits, and the part before it ("4321") is the pid.
  if (name.ends_with(kJournalSuffix)) name.remove_suffix(kJournalSuffix.size());
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTempSuffix)) return std::nullopt;
  name.remove_suffix(kTempSuffix.size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return std::nullopt;
  name = name.substr(0, dot);
  dot = name.rfind('.');
  // A dot at index 0 would mean an empty target name, as in ".4321.7.tmp", so such a name is
  // refused.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return pid_of_digits(name.substr(dot + 1));
}

std::optional<long long> pid_of_scratch_folder_name(std::string_view name,
                                                    std::string_view prefix) {
  // For "quendrel-dry-run.1234.aB3xYz", rest is "1234.aB3xYz"; it is split at its first dot into
  // the pid and the six letters or digits.
  if (!name.starts_with(prefix) || name.substr(prefix.size(), 1) != ".") return std::nullopt;
  std::string_view rest = name.substr(prefix.size() + 1);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view unique = rest.substr(dot + 1);
  if (unique.size() != 6 || !std::all_of(unique.begin(), unique.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      }))
    return std::nullopt;
  return pid_of_digits(rest.substr(0, dot));
}

// Index 3 gives "run-3.out"; there is no padding, so "run-10.out" sorts before "run-9.out" as
// text.
std::string batch_run_output_name(size_t index) { return "run-" + std::to_string(index) + ".out"; }

}  // namespace quendrel
