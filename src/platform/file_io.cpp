#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/codepage.h"
#include "platform/dry_run.h"
#include "platform/failure.h"
#include "platform/os_file.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace quendrel {
namespace {

std::string in_parentheses(std::string_view what) { return " (" + std::string(what) + ")"; }

void check_writable_target(const fs::path& host, std::string_view win_path, std::string_view what,
                           WriteTarget kind = WriteTarget::kReplace) {
  struct stat st {};
  if (kind == WriteTarget::kReplace && ::stat(host.c_str(), &st) == 0) {
    check_regular(st.st_mode, win_path, what);
    if (!may_write(host, st)) throw_read_only(win_path, in_parentheses(what));
  }
  struct stat dir {};
  fs::path parent = host.parent_path();
  if (::stat(parent.c_str(), &dir) != 0)
    throw_errno(errno == ENOENT ? ENOTDIR : errno, win_path, what);
  if (!S_ISDIR(dir.st_mode)) throw_errno(ENOTDIR, win_path, what);
  if (!may_write(parent, dir)) throw_read_only(parent.string(), in_parentheses(what));
}

// The file a path finally names: a symlink is followed to its target (also one that does not
// exist yet), so that a replace writes the target and the link stays a link.
fs::path through_links(fs::path path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows before ELOOP
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path to = fs::read_symlink(path, ec);
    if (ec) return path;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return path;
}

// The replaced file keeps the owner and group it had where this process may set them (root may;
// another user may keep the group when a member of it). Where it may not, the new file is the
// writer's, as a file the writer creates would be.
void keep_owner(int fd, const struct stat& old) {
  if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

// Gives the flushed temporary file the name `target` only when nothing has that name: no
// rename over it, and no symlink of that name followed.
int give_new_name(const fs::path& temp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the exclusive rename: a hard link fails the same way on a name in use.
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// Writes a temporary file beside the file `target` names (its link target, for a symlink)
// through `fill`, flushes it, and renames it over that file (kCreateNew: gives it that name only
// when the name is free). The result keeps the old file's mode
// and, where it may, owner and group; a new file gets 0666 less the umask. On any failure the
// temporary file is removed and the target is untouched; a stopped run's handlers remove it too.
template <class Fill>
void replace_atomically(const fs::path& target, std::string_view win_path, std::string_view what,
                        Fill&& fill, WriteTarget kind = WriteTarget::kReplace) {
  remove_stale_temp_files(target.parent_path());
  fs::path temp = temp_path_beside(target);
  struct stat old {};
  bool existed = kind == WriteTarget::kReplace && ::stat(target.c_str(), &old) == 0;

  RegisteredTempFile registered(temp);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666));
  if (!fd) throw_errno(errno, win_path, what);
  auto cleanup_and_fail = [&](int err) {
    ::unlink(temp.c_str());
    throw_errno(err, win_path, what);
  };
  if (int err = fill(fd.get()); err != 0) cleanup_and_fail(err);
  if (existed) {
    keep_owner(fd.get(), old);
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) cleanup_and_fail(errno);
  }
  if (::fsync(fd.get()) != 0) cleanup_and_fail(errno);
  if (int err = fd.close(); err != 0) cleanup_and_fail(err);
  // The folder's earlier changes go to disk before the new file takes the name: a power cut
  // could otherwise keep the rename and lose one of them, such as the removal of a rollback
  // journal of the file being replaced, which would then lie beside the new file as if it were
  // that file's own.
  if (int err = sync_folder(target.parent_path()); err != 0) cleanup_and_fail(err);
  if (kind == WriteTarget::kCreateNew) {
    if (int err = give_new_name(temp, target); err != 0) cleanup_and_fail(err);
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    cleanup_and_fail(errno);
  }

  // Make the rename itself durable. The new file is in place already, so a failed flush is not
  // reported: the run cannot take the rename back.
  (void)sync_folder(target.parent_path());
}

// Replaces the file at `host` (its link target, for a symlink) by `bytes`; reports name it `named`.
void write_atomically(const fs::path& host, std::string_view named, std::string_view bytes) {
  fs::path target = through_links(host);
  check_writable_target(target, named, "write");
  replace_atomically(target, named, "write",
                     [&](int fd) { return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno; });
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
  ts.tv_sec =
      static_cast<time_t>(ticks / kTicksPerSecond) - static_cast<time_t>(kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
  return ts;
}

}  // namespace

void append_line(std::string_view win_path, std::string_view text) {
  // A dry run changes no log: what the log would get goes to stderr.
  if (dry_run_active()) {
    std::cerr << text << "\n";
    return;
  }
  fs::path host = host_path_or_throw(win_path);
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    check_regular(st.st_mode, win_path, "append");
    if (!may_write(host, st)) throw_read_only(win_path, " (append)");
  }
  UniqueFd fd = open_regular(host, O_WRONLY | O_APPEND | O_CREAT, 0666, win_path, "append");
  std::string bytes = utf8_to_cp1252(text);
  bytes += "\r\n";
  if (!write_all(fd.get(), bytes.data(), bytes.size())) throw_errno(errno, win_path, "append");
  if (int err = fd.close(); err != 0) throw_errno(err, win_path, "append");
}

void make_directory(std::string_view win_path) {
  fs::path host = host_path_or_throw(win_path);
  if (::mkdir(host.c_str(), 0777) != 0) {
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw_errno(err == EEXIST ? ENOTDIR : err, win_path, "make the folder");
  }
  // What a caller puts in the folder is there to be relied on (the history's copy of the database
  // a run replaces next), so the folder's own entry must reach the disk before anything is
  // replaced: its parent is flushed. Also when the folder was there already: a run stopped
  // between the two calls may have left it made but not flushed.
  if (int err = sync_folder(host.parent_path()); err != 0)
    throw_errno(err, win_path, "make the folder");
}

std::optional<std::vector<FolderEntry>> list_folder(std::string_view win_path) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (!host) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*host, ec);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
    return std::nullopt;
  if (ec) throw_errno(ec.value(), win_path, "list");
  std::vector<FolderEntry> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code kind_error;
    const bool regular = it->symlink_status(kind_error).type() == fs::file_type::regular;
    names.push_back({it->path().filename().string(), regular && !kind_error});
  }
  if (ec) throw_errno(ec.value(), win_path, "list");
  std::sort(names.begin(), names.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return names;
}

void remove_file(std::string_view win_path) {
  fs::path host = host_path_or_throw(win_path);
  if (::unlink(host.c_str()) != 0 && errno != ENOENT) throw_errno(errno, win_path, "remove");
}

std::optional<uint64_t> file_size(std::string_view win_path) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (!host) return std::nullopt;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    if (errno_means_missing(errno)) return std::nullopt;
    throw_errno(errno, win_path, "size");
  }
  check_regular(st.st_mode, win_path, "size");
  return static_cast<uint64_t>(st.st_size);
}

std::optional<std::string> read_file(std::string_view win_path) {
  std::optional<fs::path> host = windows_to_host(win_path);
  if (!host) return std::nullopt;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    if (errno_means_missing(errno)) return std::nullopt;
    throw_errno(errno, win_path, "read");
  }
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  UniqueFd fd = open_regular(*host, O_RDONLY, 0, win_path, "read");
  if (::fstat(fd.get(), &st) != 0) throw_errno(errno, win_path, "read");
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, win_path, "read");
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  // The file ended before the size it had when it was opened: what was read is not all of it.
  if (data.size() < static_cast<uint64_t>(st.st_size)) throw_errno(EIO, win_path, "read");
  return data;
}

void write_file_atomic(std::string_view win_path, std::string_view bytes) {
  write_atomically(host_path_or_throw(win_path), win_path, bytes);
}

void write_host_file_atomic(const fs::path& host, std::string_view bytes) {
  const std::string named = host.string();
  std::error_code ec;
  // Only the current folder is put before a relative path: nothing in it is resolved or merged.
  const fs::path absolute = host.is_absolute() ? host : fs::current_path(ec) / host;
  if (ec) throw_errno(ec.value(), named, "write");
  write_atomically(absolute, named, bytes);
}

void write_new_file(std::string_view win_path, std::string_view bytes) {
  fs::path target = host_path_or_throw(win_path);
  check_writable_target(target, win_path, "write", WriteTarget::kCreateNew);
  replace_atomically(
      target, win_path, "write",
      [&](int fd) { return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno; },
      WriteTarget::kCreateNew);
}

void copy_file_atomic(std::string_view from_win, std::string_view to_win,
                      std::optional<uint64_t> size, std::string_view what, WriteTarget target) {
  fs::path from = host_path_or_throw(from_win);
  fs::path to = host_path_or_throw(to_win);
  if (target == WriteTarget::kReplace) to = through_links(to);
  UniqueFd in = open_regular(from, O_RDONLY, 0, from_win, "copy from");
  check_writable_target(to, to_win, what, target);
  // A failed read is the source's fault and is reported naming it; the target stays as it was.
  int read_error = 0;
  try {
    replace_atomically(
        to, to_win, what,
        [&](int out) {
          char buffer[1 << 16];
          uint64_t left = size.value_or(UINT64_MAX);
          while (left > 0) {
            ssize_t n = ::read(in.get(), buffer,
                               static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (n == 0 && size)) {
              read_error =
                  n < 0 ? errno : EIO;  // EIO: the file ended before the bytes it was to hold
              return read_error;
            }
            if (n == 0) return 0;
            if (!write_all(out, buffer, static_cast<size_t>(n))) return errno;
            left -= static_cast<uint64_t>(n);
          }
          return 0;
        },
        target);
  } catch (const Failure&) {
    if (read_error != 0) throw_errno(read_error, from_win, "copy from");
    throw;
  }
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
  if (::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !may_write(*host, st))
    return false;
  struct timespec both[2] = {from_file_time(times.last_access), from_file_time(times.last_write)};
  return ::utimensat(AT_FDCWD, host->c_str(), both, 0) == 0;
}

}  // namespace quendrel
