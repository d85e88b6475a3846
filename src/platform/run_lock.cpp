#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"

namespace quendrel {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{60};
// How often a waiting run tries again: short against a run's length, long enough to cost
// nothing.
constexpr std::chrono::milliseconds kRetryInterval{50};

[[noreturn]] void fail(int32_t number, const std::string& description) {
  throw Failure(number, program_file_name(), description);
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

}  // namespace

RunLock::~RunLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RunLock RunLock::acquire(std::string_view win_path, std::chrono::milliseconds timeout) {
  std::string path(win_path);
  std::optional<std::filesystem::path> host = windows_to_host(win_path);
  if (!host) {
    fail(errnum::kPathFileAccess,
         "Path/File access error: " + path + " (its drive is not mapped; see QUENDREL_DRIVES)");
  }
  std::filesystem::path folder = host->parent_path();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    fail(errnum::kPathNotFound, "Path not found: " + path + " (its folder does not exist)");
  }
  if ((dir.st_mode & 0222) == 0) {
    fail(errnum::kPermissionDenied,
         "Permission denied: the folder of " + path +
             " is read-only; the program cannot work on the files in it");
  }

  // Read access is all flock needs, so a lock file without write bits serves as well.
  int fd = ::open(host->c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      fail(errnum::kPermissionDenied, "Permission denied: " + path + " (the lock file: " +
                                          std::strerror(err) + ")");
    }
    fail(errnum::kPathFileAccess,
         "Path/File access error: " + path + " (the lock file: " + std::strerror(err) + ")");
  }
  RunLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(errnum::kPathFileAccess,
         "Path/File access error: " + path + " (the lock file is not an ordinary file)");
  }

  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      fail(errnum::kPathFileAccess,
           "Path/File access error: " + path + " cannot be locked (" + std::strerror(err) + ")");
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      fail(errnum::kPathFileAccess,
           "Path/File access error: another run of the program is working on this project (" +
               path + " is locked); gave up waiting after " + seconds_text(timeout) +
               " seconds. Start the program again when the other run has ended.");
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kRetryInterval, deadline - now));
  }
}

std::chrono::milliseconds run_lock_timeout() {
  const char* text = std::getenv("QUENDREL_LOCK_TIMEOUT_SECONDS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(text, &end, 10);
    // Up to a year: anything longer is a mistake, and keeps the arithmetic far from overflow.
    if (errno == 0 && *end == '\0' && seconds >= 0 && seconds <= 366LL * 24 * 3600) {
      return std::chrono::seconds(seconds);
    }
  }
  return kDefaultTimeout;
}

}  // namespace quendrel
