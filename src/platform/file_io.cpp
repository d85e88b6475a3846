#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace quendrel {
namespace {

// The one place where an OS error on a file becomes a Failure.
[[noreturn]] void fail_errno(int err, std::string_view win_path, std::string_view what) {
  std::string path(win_path);
  std::string reason = std::strerror(err);
  switch (err) {
    case ENOENT:
      throw Failure(errnum::kFileNotFound, program_file_name(),
                    "File not found: " + path + " (" + std::string(what) + ")");
    case ENOTDIR:
      throw Failure(errnum::kPathNotFound, program_file_name(),
                    "Path not found: " + path + " (" + std::string(what) + ")");
    case EACCES:
    case EPERM:
    case EROFS:
      throw Failure(errnum::kPermissionDenied, program_file_name(),
                    "Permission denied: " + path + " (" + std::string(what) + ")");
    default:
      throw Failure(errnum::kPathFileAccess, program_file_name(),
                    "Path/File access error: " + path + " (" + std::string(what) + ": " + reason +
                        ")");
  }
}

[[noreturn]] void fail_read_only(std::string_view win_path, std::string_view what) {
  throw Failure(errnum::kPermissionDenied, program_file_name(),
                "Permission denied: " + std::string(win_path) + " is read-only (" +
                    std::string(what) + ")");
}

fs::path host_or_fail(std::string_view win_path) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (host) return *host;
  std::string abs = absolute_windows(win_path);
  throw Failure(errnum::kPathFileAccess, program_file_name(),
                "Path/File access error: " + std::string(win_path) + " (drive " + abs.substr(0, 2) +
                    " is not mapped; see QUENDREL_DRIVES)");
}

// Windows refuses to write a file marked read-only whoever asks; Linux lets root write anything.
// Checking the write bits keeps the behaviour the same for every user.
bool has_write_bits(const struct stat& st) { return (st.st_mode & 0222) != 0; }

void check_writable_target(const fs::path& host, std::string_view win_path, std::string_view what) {
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail_errno(EISDIR, win_path, what);
    if (!has_write_bits(st)) fail_read_only(win_path, what);
  }
  struct stat dir {};
  fs::path parent = host.parent_path();
  if (::stat(parent.c_str(), &dir) != 0) fail_errno(errno == ENOENT ? ENOTDIR : errno, win_path, what);
  if (!S_ISDIR(dir.st_mode)) fail_errno(ENOTDIR, win_path, what);
  if (!has_write_bits(dir)) fail_read_only(parent.string(), what);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes a temporary file beside `target` through `fill`, flushes it, and renames it over the
// target. On any failure the temporary file is removed and the target is untouched.
template <class Fill>
void replace_atomically(const fs::path& target, std::string_view win_path, std::string_view what,
                        Fill&& fill) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = target.parent_path() / ("." + target.filename().string() + "." +
                                          std::to_string(::getpid()) + "." +
                                          std::to_string(counter++) + ".tmp");
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail_errno(errno, win_path, what);
  auto cleanup_and_fail = [&](int err) {
    ::unlink(temp.c_str());
    fail_errno(err, win_path, what);
  };
  if (int err = fill(fd.get()); err != 0) cleanup_and_fail(err);
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) cleanup_and_fail(errno);
  if (::close(fd.release()) != 0) cleanup_and_fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) cleanup_and_fail(errno);

  // Make the rename itself durable.
  Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kSecondsFrom1601To1970 = 11'644'473'600;

uint64_t to_file_time(int64_t seconds, int64_t nanoseconds) {
  if (seconds < -static_cast<int64_t>(kSecondsFrom1601To1970)) return 0;
  return (static_cast<uint64_t>(seconds + static_cast<int64_t>(kSecondsFrom1601To1970)) *
          kTicksPerSecond) +
         static_cast<uint64_t>(nanoseconds) / 100;
}

struct timespec from_file_time(uint64_t ticks) {
  struct timespec ts {};
  if (ticks == 0) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  ts.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond) -
              static_cast<time_t>(kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
  return ts;
}

}  // namespace

void append_line(std::string_view win_path, std::string_view text) {
  fs::path host = host_or_fail(win_path);
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !has_write_bits(st))
    fail_read_only(win_path, "append");
  Fd fd(::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail_errno(errno == ENOENT ? ENOTDIR : errno, win_path, "append");
  std::string bytes = utf8_to_cp1252(text);
  bytes += "\r\n";
  if (!write_all(fd.get(), bytes.data(), bytes.size())) fail_errno(errno, win_path, "append");
  if (::close(fd.release()) != 0) fail_errno(errno, win_path, "append");
}

std::optional<std::string> read_file(std::string_view win_path) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (!host) return std::nullopt;
  Fd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail_errno(errno, win_path, "read");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno, win_path, "read");
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void write_file_atomic(std::string_view win_path, std::string_view bytes) {
  fs::path host = host_or_fail(win_path);
  check_writable_target(host, win_path, "write");
  replace_atomically(host, win_path, "write", [&](int fd) {
    return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
  });
}

void copy_file_atomic(std::string_view from_win, std::string_view to_win) {
  fs::path from = host_or_fail(from_win);
  fs::path to = host_or_fail(to_win);
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail_errno(errno, from_win, "copy from");
  struct stat st {};
  if (::fstat(in.get(), &st) == 0 && S_ISDIR(st.st_mode)) fail_errno(EISDIR, from_win, "copy from");
  check_writable_target(to, to_win, "copy to");
  replace_atomically(to, to_win, "copy to", [&](int out) {
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (!write_all(out, buffer, static_cast<size_t>(n))) return errno;
    }
  });
}

std::optional<FileTimes> read_file_times(std::string_view win_path) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (!host) return std::nullopt;
  struct statx sx {};
  if (::statx(AT_FDCWD, host->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  if (!S_ISREG(sx.stx_mode)) return std::nullopt;
  FileTimes times;
  const struct statx_timestamp& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  times.creation = to_file_time(birth.tv_sec, birth.tv_nsec);
  times.last_access = to_file_time(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  times.last_write = to_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return times;
}

bool write_file_times(std::string_view win_path, const FileTimes& times) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (!host) return false;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !has_write_bits(st)) return false;
  struct timespec both[2] = {from_file_time(times.last_access), from_file_time(times.last_write)};
  return ::utimensat(AT_FDCWD, host->c_str(), both, 0) == 0;
}

}  // namespace quendrel
