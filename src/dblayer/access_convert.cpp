#include "dblayer/access_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/access_file.h"
#include "dblayer/failure_sources.h"
#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "platform/process_identity.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"

namespace dblayer {
namespace fs = std::filesystem;
namespace {

constexpr const char* kConverterName = "quendrel-import-access";
// Variables that change what libmdb reads (file search path, character sets).
constexpr const char* kMdbVariables[] = {"MDBPATH", "MDBICONV", "MDB_JET3_CHARSET", "MDBOPTS"};
// The longest time limit QUENDREL_ACCESS_TIME_LIMIT may set, in seconds (over eleven days).
constexpr int kMaxTimeLimitSeconds = 1000000;
// Of the reader's stderr only this much is kept for a message.
constexpr size_t kMaxStderr = 64 * 1024;

[[noreturn]] void fail(int32_t number, std::string description) {
  throw Failure(number, kSourceDatabase, std::move(description));
}

// The platform's one conversion of errno, for the host paths this module works with.
[[noreturn]] void fail_errno(int err, const fs::path& path, std::string_view what) {
  quendrel::throw_errno(err, path.string(), what, kSourceDatabase);
}

// Removes a file when it leaves scope, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// The environment of the reader: ours without libmdb's variables, plus the reader's mark.
std::vector<std::string> reader_environment() {
  return quendrel::child_environment({{kReaderEnvironment, "1"}},
                                     {std::begin(kMdbVariables), std::end(kMdbVariables)});
}

// The reader's failure report in its stderr, or nullopt.
std::optional<Failure> reported_failure(const std::string& err) {
  size_t at = err.rfind(kReaderFailureMark);
  if (at == std::string::npos) return std::nullopt;
  std::string_view line = std::string_view(err).substr(at + kReaderFailureMark.size());
  line = line.substr(0, line.find('\n'));
  size_t tab = line.find('\t');
  int32_t number = errnum::kUnrecognizedFormat;
  if (tab == std::string_view::npos ||
      std::from_chars(line.data(), line.data() + tab, number).ec != std::errc()) {
    return std::nullopt;
  }
  return Failure(number, kSourceDatabase, std::string(line.substr(tab + 1)));
}

// The last line libmdb or the system wrote, for a message about a reader that failed otherwise.
std::string last_line(const std::string& err) {
  std::string_view text(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// How the reader process is started: the converter command on `source` and the existing
// temporary file `temp`.
quendrel::ChildStart reader_start(const fs::path& converter, const fs::path& source,
                                  const fs::path& temp) {
  return {.program = converter,
          .arguments = {source.string(), temp.string()},
          .environment = reader_environment(),
          .error_output_limit = kMaxStderr,
          .what = "the Access converter cannot be started",
          .source = kSourceDatabase};
}

// The time limit as a message shows it, in seconds ("60", "0.3").
std::string seconds_text(std::chrono::milliseconds limit) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
  return seconds;
}

// Throws the Failure of a reader that did not end well: its own report when it made one, else
// what became of it, with the last line libmdb or the system wrote.
void check_reader_end(const quendrel::ChildEnd& end, const fs::path& source,
                      std::chrono::milliseconds limit) {
  using How = quendrel::ChildEnd::How;
  if (end.how == How::Exited && end.code == 0) return;
  if (end.how == How::TimedOut) {
    fail(errnum::kUnrecognizedFormat,
         source.string() +
             " could not be converted: reading the Access database took longer than " +
             seconds_text(limit) + " seconds and was stopped.");
  }
  if (std::optional<Failure> reported = reported_failure(end.error_output)) throw *reported;
  std::string detail = last_line(end.error_output);
  if (end.how == How::Signalled) {
    fail(errnum::kUnrecognizedFormat,
         source.string() + " could not be converted: the Access reader stopped on signal " +
             std::to_string(end.code) + " (" + strsignal(end.code) +
             "); the file is probably damaged." + (detail.empty() ? "" : " " + detail));
  }
  fail(errnum::kUnrecognizedFormat,
       source.string() + " could not be converted: the Access reader ended with status " +
           std::to_string(end.code) + (detail.empty() ? "." : ": " + detail));
}

// Runs the reader on `source` into the existing temporary file `temp`, within the time limit.
void run_reader(const fs::path& converter, const fs::path& source, const fs::path& temp,
                std::chrono::milliseconds limit) {
  quendrel::ChildProcess reader(reader_start(converter, source, temp));
  quendrel::ChildEnd end = reader.wait(std::chrono::steady_clock::now() + limit);
  check_reader_end(end, source, limit);
}

// The time limit a text of decimal seconds ("60", "2.5", ".5") gives, rounded up to whole
// milliseconds; nullopt for anything else (signs, exponents, "inf", spaces), for zero and for more
// than kMaxTimeLimitSeconds.
std::optional<std::chrono::milliseconds> time_limit_of(std::string_view text) {
  bool decimal =
      std::count(text.begin(), text.end(), '.') <= 1 &&
      std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::all_of(text.begin(), text.end(),
                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!decimal) return std::nullopt;
  double seconds = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (seconds <= 0 || seconds > kMaxTimeLimitSeconds) return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

// A new, empty file beside `folder`/`name` under the platform's temporary name (".<name>.<pid>.
// <n>.tmp"), so that a later run removes it when this one is killed outright.
fs::path make_temp_file(const fs::path& folder, const std::string& name) {
  fs::path temp = quendrel::temp_path_beside(folder / name);
  quendrel::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) fail_errno(errno, temp, "creating a temporary file");
  return temp;
}

}  // namespace

std::string reader_failure_line(int32_t number, std::string_view description) {
  std::string line = "\n" + std::string(kReaderFailureMark) + std::to_string(number) + "\t";
  for (char c : description) line += c == '\n' || c == '\r' ? ' ' : c;
  return line + "\n";
}

fs::path default_access_converter() {
  if (const char* given = std::getenv(kConverterEnvironment); given != nullptr && *given != '\0')
    return given;
  std::optional<fs::path> self = quendrel::own_executable();
  if (!self) return kConverterName;
  return self->parent_path() / kConverterName;
}

std::chrono::milliseconds access_time_limit() {
  const char* text = std::getenv(kTimeLimitEnvironment);
  if (text == nullptr || *text == '\0') return kDefaultTimeLimit;
  std::optional<std::chrono::milliseconds> limit = time_limit_of(text);
  if (!limit) {
    fail(errnum::kInvalidArgument,
         std::string(kTimeLimitEnvironment) + " holds \"" + text +
             "\", which is not a time limit: give a positive number of seconds up to " +
             std::to_string(kMaxTimeLimitSeconds) + ", such as 60 or 2.5.");
  }
  return *limit;
}

void convert_access_file(const fs::path& source, const fs::path& target,
                         const ConvertOptions& options) {
  // A limit set wrongly is refused before any file is touched.
  std::chrono::milliseconds limit = options.time_limit ? *options.time_limit : access_time_limit();
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    fail(errnum::kFileAlreadyExists,
         "File already exists: " + target.string() + " (the converted database needs a new file).");
  }
  readable_access_header(source, source.string());

  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp = make_temp_file(folder, target.filename().string());
  // The reader writes the temporary database with a rollback journal beside it; a reader that
  // fails, is stopped at its time limit or crashes leaves both, and neither may stay.
  const fs::path journal = temp.string() + "-journal";
  RemoveOnExit remove_temp(temp);
  RemoveOnExit remove_journal(journal);
  quendrel::RegisteredTempFile registered(temp);  // a stopped run removes it too
  quendrel::RegisteredTempFile registered_journal(journal);
  run_reader(options.converter.empty() ? default_access_converter() : options.converter, source,
             temp, limit);

  // A new file gets the usual permissions, not the temporary file's private ones.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp.c_str(), 0666 & ~mask);
  // link() never replaces: a target made meanwhile is refused, not overwritten.
  if (::link(temp.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) {
      fail(errnum::kFileAlreadyExists, "File already exists: " + target.string() +
                                           " (the converted database needs a new file).");
    }
    fail_errno(errno, target, "creating the converted database");
  }
  (void)quendrel::sync_folder(folder);
}

std::optional<std::string> convert_access_in_place(std::string_view windows_path,
                                                   const ConvertOptions& options) {
  std::optional<fs::path> host = quendrel::windows_to_host(windows_path);
  if (!host || !read_access_header(*host, windows_path)) return std::nullopt;

  std::string win(windows_path);
  size_t slash = win.find_last_of("\\/");
  std::string win_folder = slash == std::string::npos ? "" : win.substr(0, slash + 1);
  fs::path folder = host->parent_path();
  std::string name = host->filename().string();

  // The converted file is made beside the original under a name of its own ...
  fs::path temp = make_temp_file(folder, name);
  ::unlink(temp.c_str());
  RemoveOnExit remove_temp(temp);
  quendrel::RegisteredTempFile registered(temp);  // a stopped run removes it too
  convert_access_file(*host, temp, options);
  if (options.check_result) options.check_result(win_folder + temp.filename().string());

  // ... the original keeps a second name that says what it is ...
  std::string kept;
  for (int n = 0;; ++n) {
    std::string suffix = n == 0 ? ".access" : ".access." + std::to_string(n);
    // The file itself gets the second name, also when the path is a symbolic link to it.
    if (::linkat(AT_FDCWD, host->c_str(), AT_FDCWD, (folder / (name + suffix)).c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      kept = name + suffix;
      break;
    }
    if (errno != EEXIST) fail_errno(errno, folder / (name + suffix), "keeping the Access original");
  }
  RemoveOnExit remove_kept(folder / kept);
  (void)quendrel::sync_folder(folder);

  // ... and the converted file takes the original's place at once.
  quendrel::copy_file_atomic(win_folder + temp.filename().string(), win);
  remove_kept.release();
  return win_folder + kept;
}

bool convert_access_into(std::string_view source_windows, std::string_view target_windows,
                         const ConvertOptions& options) {
  std::optional<fs::path> source = quendrel::windows_to_host(source_windows);
  if (!source || !read_access_header(*source, source_windows)) return false;
  const fs::path target = quendrel::host_path_or_throw(target_windows, kSourceDatabase);

  std::string win(target_windows);
  size_t slash = win.find_last_of("\\/");
  std::string win_folder = slash == std::string::npos ? "" : win.substr(0, slash + 1);
  fs::path temp = make_temp_file(target.parent_path(), target.filename().string());
  ::unlink(temp.c_str());
  RemoveOnExit remove_temp(temp);
  quendrel::RegisteredTempFile registered(temp);  // a stopped run removes it too
  convert_access_file(*source, temp, options);
  if (options.check_result) options.check_result(win_folder + temp.filename().string());
  quendrel::copy_file_atomic(win_folder + temp.filename().string(), win);
  return true;
}

}  // namespace dblayer
