// Converting Access databases into this layer's SQLite form, safely.
//
// The reading (access/access_reader.h) runs in a separate reader process with a time limit: libmdb
// is not hardened against damaged files, and its crash or hang must become a clear failure of ours,
// not of the program. The reader process is the converter command `quendrel-import-access`,
// started with kReaderEnvironment set; it writes a temporary file beside the target, and only a
// complete result is put in place. Nothing is created when a conversion fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dblayer {

// Set (to "1") in the environment of the reader process: the converter command then reads
// SOURCE into the existing temporary file TARGET itself and reports a failure as one line on
// stderr (access/reader_process.h).
inline constexpr const char* kReaderEnvironment = "QUENDREL_ACCESS_READER";
// Marks the reader process's report of a failure on its stderr, among whatever else libmdb writes
// there: one line "<mark><number>\t<description>", turned back into a Failure by
// convert_access_file.
inline constexpr std::string_view kReaderFailureMark = "quendrel-access-failure\t";
// The reader's report line of a failure: a line break (whatever libmdb wrote before it ends
// there), the mark, the number, a tab and the description on one line.
std::string reader_failure_line(int32_t number, std::string_view description);
// Overrides the reader's time limit, in seconds (a decimal number).
inline constexpr const char* kTimeLimitEnvironment = "QUENDREL_ACCESS_TIME_LIMIT";
inline constexpr std::chrono::milliseconds kDefaultTimeLimit{60000};

// Names the converter command where it is not beside the program (a path).
inline constexpr const char* kConverterEnvironment = "QUENDREL_ACCESS_CONVERTER";

// The converter command: kConverterEnvironment when set, else the one beside the running program
// (the folder of the file this process runs, whatever link started it).
std::filesystem::path default_access_converter();
// The reader's time limit: kTimeLimitEnvironment when set (seconds, a positive decimal number up
// to 1000000), else 60 s. Throws Failure 5 (source "DAO.Database") naming the variable and its
// value when it holds anything else; a variable set empty counts as not set.
std::chrono::milliseconds access_time_limit();

struct ConvertOptions {
  std::filesystem::path converter;                      // empty: default_access_converter()
  std::optional<std::chrono::milliseconds> time_limit;  // empty: access_time_limit()
  // For the conversions of a run: called with the Windows path of the converted database
  // before it takes any place; a Failure it throws fails the conversion (nothing is replaced).
  std::function<void(const std::string& converted)> check_result;
};

// Converts the Access file `source` into the new SQLite file `target` (host paths). Refuses a
// `target` that exists (Failure 58) and, without a time limit in `options`, a time limit set
// wrongly (see access_time_limit). Failure (source "DAO.Database") when the source is no
// Access file, is encrypted or password-protected, when the reader fails, crashes or runs out of
// time, and for a column that cannot be converted (naming table and column). On failure nothing
// is created and the source is unchanged.
void convert_access_file(const std::filesystem::path& source, const std::filesystem::path& target,
                         const ConvertOptions& options = {});

// For a database the run works on: when the file at `windows_path` is an Access file, converts
// it, keeps the Access original beside it as "<name>.access" (or "<name>.access.1", ".2" ...,
// never overwriting an earlier one) and replaces the file atomically with the converted
// database (platform/file_io.h). Returns the Windows path of the kept original, or nullopt when
// the file is no Access file (or missing) and nothing was done. Throws Failure when the
// conversion fails; the file is then unchanged and no copy is left behind.
std::optional<std::string> convert_access_in_place(std::string_view windows_path,
                                                   const ConvertOptions& options = {});

// For a database the run puts in place of another (the machine copy of an integrated run): when
// the file at `source_windows` is an Access file, converts it straight into the place of
// `target_windows`, which is replaced atomically; the source is never changed (it stays where it
// is as the original). Returns false, doing nothing, when the source is no Access file. Throws
// Failure when the conversion fails; the target is then unchanged.
bool convert_access_into(std::string_view source_windows, std::string_view target_windows,
                         const ConvertOptions& options = {});

}  // namespace dblayer
