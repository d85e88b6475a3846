#include "dblayer/access_convert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dblayer/access_file.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"

extern char** environ;

namespace dblayer {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDatabase = "DAO.Database";
constexpr const char* kConverterName = "quendrel-import-access";
// Variables that change what libmdb reads (file search path, character sets).
constexpr const char* kMdbVariables[] = {"MDBPATH", "MDBICONV", "MDB_JET3_CHARSET", "MDBOPTS"};
// Of the reader's stderr only this much is kept for a message.
constexpr size_t kMaxStderr = 64 * 1024;

[[noreturn]] void fail(int32_t number, std::string description) {
  throw Failure(number, kDatabase, std::move(description));
}

// The platform's one conversion of errno, for the host paths this module works with.
[[noreturn]] void fail_errno(int err, const fs::path& path, std::string_view what) {
  quendrel::throw_errno(err, path.string(), what, kDatabase);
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
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool drop = entry.starts_with(std::string(kReaderEnvironment) + "=");
    for (const char* name : kMdbVariables) drop |= entry.starts_with(std::string(name) + "=");
    if (!drop) env.emplace_back(entry);
  }
  env.push_back(std::string(kReaderEnvironment) + "=1");
  return env;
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
  return Failure(number, kDatabase, std::string(line.substr(tab + 1)));
}

// The last line libmdb or the system wrote, for a message about a reader that failed otherwise.
std::string last_line(const std::string& err) {
  std::string_view text(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// Runs the reader on `source` into the existing temporary file `temp`, within the time limit.
void run_reader(const fs::path& converter, const fs::path& source, const fs::path& temp,
                std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_errno(errno, converter, "pipe");
  quendrel::UniqueFd read_end(pipe_fds[0]);
  quendrel::UniqueFd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = converter.string();
  std::string source_arg = source.string();
  std::string temp_arg = temp.string();
  std::vector<char*> argv = {program.data(), source_arg.data(), temp_arg.data(), nullptr};
  std::vector<std::string> env = reader_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    fail_errno(rc, program, "the Access converter cannot be started");
  }
  write_end.reset();

  // Collect stderr until the reader closes it, then wait for its end; kill it at the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string err;
  bool pipe_open = true;
  int status = 0;
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
      fail(errnum::kUnrecognizedFormat,
           source.string() +
               " could not be converted: reading the Access database took longer "
               "than " +
               seconds + " seconds and was stopped.");
    }
    if (pipe_open) {
      pollfd pfd{read_end.get(), POLLIN, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
      if (ready > 0) {
        char buf[4096];
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n > 0) {
          err.append(buf, static_cast<size_t>(n));
          if (err.size() > kMaxStderr) err.erase(0, err.size() - kMaxStderr);
        } else if (n == 0 || errno != EINTR) {
          pipe_open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left.count(), 10)));
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) ended = true;
  }
  // Whatever the reader wrote just before it ended.
  for (;;) {
    char buf[4096];
    int flags = ::fcntl(read_end.get(), F_GETFL);
    ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (std::optional<Failure> reported = reported_failure(err)) throw *reported;
  std::string detail = last_line(err);
  if (WIFSIGNALED(status)) {
    fail(errnum::kUnrecognizedFormat,
         source.string() + " could not be converted: the Access reader stopped on signal " +
             std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
             "); the file is probably damaged." + (detail.empty() ? "" : " " + detail));
  }
  fail(errnum::kUnrecognizedFormat,
       source.string() + " could not be converted: the Access reader ended with status " +
           std::to_string(WEXITSTATUS(status)) + (detail.empty() ? "." : ": " + detail));
}

// A new, empty file beside `folder`/`name` under the platform's temporary name (".<name>.<pid>.
// <n>.tmp"), so that a later run removes it when this one is killed outright.
fs::path make_temp_file(const fs::path& folder, const std::string& name) {
  fs::path temp = quendrel::temp_path_beside(folder / name);
  quendrel::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) fail_errno(errno, temp, "creating a temporary file");
  return temp;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path default_access_converter() {
  if (const char* given = std::getenv(kConverterEnvironment); given != nullptr && *given != '\0')
    return given;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return kConverterName;
  return self.parent_path() / kConverterName;
}

std::chrono::milliseconds access_time_limit() {
  const char* text = std::getenv(kTimeLimitEnvironment);
  if (text && *text) {
    double seconds = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), seconds);
    if (ec == std::errc() && *end == '\0' && seconds > 0 && seconds < 1e6) {
      return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    }
  }
  return kDefaultTimeLimit;
}

void convert_access_file(const fs::path& source, const fs::path& target,
                         const ConvertOptions& options) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    fail(errnum::kFileAlreadyExists,
         "File already exists: " + target.string() + " (the converted database needs a new file).");
  }
  readable_access_header(source, source.string());

  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp = make_temp_file(folder, target.filename().string());
  RemoveOnExit remove_temp(temp);
  quendrel::RegisteredTempFile registered(temp);  // a stopped run removes it too
  run_reader(options.converter.empty() ? default_access_converter() : options.converter, source,
             temp, options.time_limit.value_or(access_time_limit()));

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
  sync_folder(folder);
}

std::optional<std::string> convert_access_in_place(std::string_view windows_path,
                                                   const ConvertOptions& options) {
  std::optional<fs::path> host = quendrel::windows_to_host(windows_path);
  if (!host || !read_access_header(*host)) return std::nullopt;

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
  sync_folder(folder);

  // ... and the converted file takes the original's place at once.
  quendrel::copy_file_atomic(win_folder + temp.filename().string(), win);
  remove_kept.release();
  return win_folder + kept;
}

bool convert_access_into(std::string_view source_windows, std::string_view target_windows,
                         const ConvertOptions& options) {
  std::optional<fs::path> source = quendrel::windows_to_host(source_windows);
  if (!source || !read_access_header(*source)) return false;
  const fs::path target = quendrel::host_path_or_throw(target_windows, "DAO.Database");

  std::string win(target_windows);
  size_t slash = win.find_last_of("\\/");
  std::string win_folder = slash == std::string::npos ? "" : win.substr(0, slash + 1);
  fs::path temp = make_temp_file(target.parent_path(), target.filename().string());
  ::unlink(temp.c_str());
  RemoveOnExit remove_temp(temp);
  quendrel::RegisteredTempFile registered(temp);  // a stopped run removes it too
  convert_access_file(*source, temp, options);
  quendrel::copy_file_atomic(win_folder + temp.filename().string(), win);
  return true;
}

}  // namespace dblayer
