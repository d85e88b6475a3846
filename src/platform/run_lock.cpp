#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/os_file.h"
#include "platform/process_identity.h"

namespace quendrel {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{60};
// How often a waiting run tries again: short against a run's length, long enough to cost
// nothing.
constexpr std::chrono::milliseconds kRetryInterval{50};

std::string seconds_text(std::chrono::milliseconds timeout) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

}  // namespace

RunLock RunLock::acquire(std::string_view win_path, std::chrono::milliseconds timeout,
                         bool create) {
  std::string path(win_path);
  std::filesystem::path host = host_path_or_throw(win_path);
  std::filesystem::path folder = host.parent_path();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    throw Failure(errnum::kPathNotFound, program_file_name(),
                  "Path not found: " + path + " (its folder does not exist)");
  }
  if (!may_write(folder, dir)) {
    throw_read_only("the folder of " + path, "; the program cannot work on the files in it");
  }

  // O_NOFOLLOW: a symlink in the lock file's place could point a lock at any file.
  struct stat existing {};
  bool exists = ::lstat(host.c_str(), &existing) == 0;
  if (!exists && !create && errno_means_missing(errno)) return {};
  int flags = O_RDONLY | O_NOFOLLOW | (exists || !create ? 0 : O_CREAT);
  UniqueFd fd = open_regular(host, flags, 0666, path, "the lock file");
  if (!exists) {
    struct stat created {};
    if (::fstat(fd.get(), &created) == 0) ::fchmod(fd.get(), (created.st_mode & 07777) | 0444);
  }

  Clock& time = clock();
  const auto deadline = time.steady_now() + timeout;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return RunLock(std::move(fd));
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) throw_errno(err, path, "locking the lock file");
    const auto now = time.steady_now();
    if (now >= deadline) {
      throw Failure(
          errnum::kPathFileAccess, program_file_name(),
          "Path/File access error: another run of the program is working on this project (" + path +
              " is locked); gave up waiting after " + seconds_text(timeout) +
              " seconds. Start the program again when the other run has ended.");
    }
    time.sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryInterval, deadline - now));
  }
}

namespace {

// Up to a year: anything longer is a mistake, and keeps the arithmetic far from overflow.
constexpr long long kLongestTimeoutSeconds = 366LL * 24 * 3600;

constexpr const char* kTimeoutVariable = "QUENDREL_LOCK_TIMEOUT_SECONDS";

// The seconds a value of the variable holds: nothing for anything but a whole number from 0 to a
// year's seconds (digits only).
std::optional<long long> timeout_seconds(const char* text) {
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds > kLongestTimeoutSeconds) return std::nullopt;
  return seconds;
}

// The variable's value; nothing when it is unset or empty.
const char* timeout_text() {
  const char* text = std::getenv(kTimeoutVariable);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

}  // namespace

std::optional<std::string> lock_timeout_error() {
  const char* text = timeout_text();
  if (text == nullptr || timeout_seconds(text)) return std::nullopt;
  return std::string(kTimeoutVariable) + "=\"" + text +
         "\" is not a whole number of seconds from 0 to " + std::to_string(kLongestTimeoutSeconds);
}

std::chrono::milliseconds run_lock_timeout() {
  const char* text = timeout_text();
  std::optional<long long> seconds = text != nullptr ? timeout_seconds(text) : std::nullopt;
  return seconds ? std::chrono::milliseconds(std::chrono::seconds(*seconds)) : kDefaultTimeout;
}

}  // namespace quendrel
