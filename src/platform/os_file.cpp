#include "platform/os_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/dry_run.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"

namespace quendrel {
namespace {

std::string source_or_program(std::string source) {
  if (source.empty()) return program_file_name();
  return source;
}

// " (what)", or nothing when no operation is named.
std::string operation(std::string_view what) {
  return what.empty() ? std::string() : " (" + std::string(what) + ")";
}

// " (what: reason)", or " (reason)" when no operation is named.
std::string operation_and_reason(std::string_view what, std::string_view reason) {
  return what.empty() ? " (" + std::string(reason) + ")"
                      : " (" + std::string(what) + ": " + std::string(reason) + ")";
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  int rc = ::close(release());
  // On Linux the descriptor is gone even when close reports EINTR; it must not be closed again.
  return rc == 0 || errno == EINTR ? 0 : errno;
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

int sync_folder(const std::filesystem::path& folder) noexcept {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

void throw_errno(int err, std::string_view win_path, std::string_view what, std::string source) {
  std::string path(win_path);
  // Everything a dry run writes lies in its scratch folder: a full disk there is no fault of the
  // file the run meant.
  check_scratch_space(err, "writing the copy of " + path + operation(what));
  source = source_or_program(std::move(source));
  switch (err) {
    case ENOENT:
      throw Failure(errnum::kFileNotFound, source, "File not found: " + path + operation(what));
    case ENOTDIR:
      throw Failure(errnum::kPathNotFound, source, "Path not found: " + path + operation(what));
    case EACCES:
    case EPERM:
    case EROFS:
      throw Failure(errnum::kPermissionDenied, source,
                    "Permission denied: " + path + operation(what));
    default:
      throw Failure(
          errnum::kPathFileAccess, source,
          "Path/File access error: " + path + operation_and_reason(what, std::strerror(err)));
  }
}

void throw_not_mapped(std::string_view win_path, std::string source) {
  std::string drive = absolute_windows(win_path).substr(0, 2);
  throw Failure(errnum::kPathFileAccess, source_or_program(std::move(source)),
                "Path/File access error: " + std::string(win_path) + " (drive " + drive +
                    " is not mapped; see QUENDREL_DRIVES)");
}

void throw_read_only(std::string_view subject, std::string_view rest, std::string source) {
  throw Failure(errnum::kPermissionDenied, source_or_program(std::move(source)),
                "Permission denied: " + std::string(subject) + " is read-only" + std::string(rest));
}

bool may_write(const std::filesystem::path& host, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  int wanted = S_ISDIR(st.st_mode) ? (W_OK | X_OK) : W_OK;
  return ::faccessat(AT_FDCWD, host.c_str(), wanted, AT_EACCESS) == 0;
}

std::filesystem::path host_path_or_throw(std::string_view win_path, std::string source) {
  std::optional<std::filesystem::path> host = windows_to_host(win_path);
  if (!host) throw_not_mapped(win_path, std::move(source));
  return *host;
}

void check_regular(mode_t mode, std::string_view win_path, std::string_view what,
                   std::string source) {
  if (S_ISREG(mode)) return;
  if (S_ISDIR(mode)) throw_errno(EISDIR, win_path, what, std::move(source));
  throw Failure(
      errnum::kPathFileAccess, source_or_program(std::move(source)),
      "Path/File access error: " + std::string(win_path) +
          operation_and_reason(what, std::string(kind_of(mode)) + ", not a regular file"));
}

struct stat stat_regular(const std::filesystem::path& host, std::string_view win_path,
                         std::string_view what, std::string source) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) throw_errno(errno, win_path, what, std::move(source));
  check_regular(st.st_mode, win_path, what, std::move(source));
  return st;
}

UniqueFd open_regular(const std::filesystem::path& host, int flags, mode_t mode,
                      std::string_view win_path, std::string_view what, std::string source) {
  // A FIFO opened for reading waits for a writer, and for writing fails (ENXIO) or waits for a
  // reader; a device may wait on hardware. Non-blocking, the open returns at once and fstat
  // tells what was opened. O_NOCTTY keeps a terminal in a file's place from becoming ours.
  UniqueFd fd(::open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) {
    int err = errno;
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) check_regular(st.st_mode, win_path, what, source);
    // With O_CREAT a missing file is made; ENOENT then means that its folder is missing.
    if (err == ENOENT && (flags & O_CREAT) != 0) err = ENOTDIR;
    throw_errno(err, win_path, what, std::move(source));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno(errno, win_path, what, source);
  check_regular(st.st_mode, win_path, what, source);
  // Regular files ignore the flag; it is cleared so that later reads and writes are plain ones.
  if ((flags & O_NONBLOCK) == 0)
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace quendrel
