// A library loaded into the built program (LD_PRELOAD) that fails one I/O call of a run on
// purpose, the way a failing disk would. Only calls on files below one folder count (the test's
// project), so the loader's and the libraries' own reads before main never do.
//
//   QUENDREL_FAULT_UNDER=/tmp/x     the folder whose files count (required; nothing counts without)
//   QUENDREL_FAULT_KIND=read|write  which calls count: finding, opening for reading and reading;
//                                   or creating, opening for writing, writing, flushing, renaming
//                                   and removing
//   QUENDREL_FAULT_AT=N             the Nth counted call fails (1 is the first); unset: none fails
//   QUENDREL_FAULT_ERRNO=EIO|ENOSPC|EACCES   what it fails with (EIO when unset)
//                       =SHORT|EOF  or, for reads, no error at all: the file ends early, as a
//                                   file cut short under its reader would. Only reads that find
//                                   bytes count; the chosen one gives half of them (SHORT) or
//                                   none (EOF), and every later read of that descriptor finds
//                                   the end of the file.
//   QUENDREL_FAULT_COUNT=/tmp/n     at exit, the number of counted calls is written there
//   QUENDREL_FAULT_PATH=text        optional: only files whose path contains the text count
//   QUENDREL_FAULT_SKIP=text        optional: files whose path contains the text never count
//   QUENDREL_FAULT_CALLS=open,read  optional: only these functions count (by name: open, openat,
//                                   read, pread, readv, stat, lstat, write, pwrite, fsync, ...)
//   QUENDREL_FAULT_ONWARDS=1        optional: the Nth counted call and every later one fail
//
// It also sets the time of a run, so that a test knows the names and dates a run writes:
//
//   QUENDREL_FAKE_TIME=S            optional: the wall clock (clock_gettime of CLOCK_REALTIME,
//                                   and time) stands still at S seconds after 1970-01-01
//                                   00:00:00 UTC; the monotonic clocks run as ever
#undef _FORTIFY_SOURCE  // its inline wrappers of open() and read() would clash with ours
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// The definitions below stand in for the C library's functions of the same names; they name
// their parameters as this file does, not with the library headers' reserved names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

enum { kMaxFds = 4096 };

static const char* under = nullptr;
static size_t under_length;
static const char* path_part = nullptr;
static const char* skip_part = nullptr;
static const char* call_names = nullptr;
static int onwards;
static int counts_writes;
static long fail_at;
static int fail_errno = EIO;
enum EarlyEnd { kNoEarlyEnd, kShort, kNone };
static EarlyEnd early_end = kNoEarlyEnd;
static long counted;
static unsigned char watched[kMaxFds];  // descriptors opened on files that count
static unsigned char ended[kMaxFds];    // descriptors whose file ended early
static long long fake_time = -1;        // QUENDREL_FAKE_TIME; -1: the wall clock runs

static void count_file_at_exit(void) {
  const char* out = getenv("QUENDREL_FAULT_COUNT");
  if (out == nullptr) return;
  FILE* file = fopen(out, "w");
  if (file == nullptr) return;
  fprintf(file, "%ld\n", counted);
  fclose(file);
}

__attribute__((constructor)) static void configure(void) {
  under = getenv("QUENDREL_FAULT_UNDER");
  under_length = under == nullptr ? 0 : strlen(under);
  path_part = getenv("QUENDREL_FAULT_PATH");
  skip_part = getenv("QUENDREL_FAULT_SKIP");
  call_names = getenv("QUENDREL_FAULT_CALLS");
  onwards = getenv("QUENDREL_FAULT_ONWARDS") != nullptr;
  const char* kind = getenv("QUENDREL_FAULT_KIND");
  counts_writes = kind != nullptr && strcmp(kind, "write") == 0;
  const char* at = getenv("QUENDREL_FAULT_AT");
  fail_at = at == nullptr ? 0 : atol(at);
  const char* err = getenv("QUENDREL_FAULT_ERRNO");
  if (err != nullptr && strcmp(err, "ENOSPC") == 0) fail_errno = ENOSPC;
  if (err != nullptr && strcmp(err, "EACCES") == 0) fail_errno = EACCES;
  if (err != nullptr && strcmp(err, "SHORT") == 0) early_end = kShort;
  if (err != nullptr && strcmp(err, "EOF") == 0) early_end = kNone;
  const char* time_text = getenv("QUENDREL_FAKE_TIME");
  if (time_text != nullptr && *time_text >= '0' && *time_text <= '9') fake_time = atoll(time_text);
  atexit(count_file_at_exit);
}

// Whether a path names a file that counts. Relative paths are taken against the current folder.
static int watched_path(const char* path) {
  if (under_length == 0 || path == nullptr) return 0;
  char absolute[8192];
  if (path[0] != '/') {
    if (getcwd(absolute, sizeof absolute - 1) == nullptr) return 0;
    size_t used = strlen(absolute);
    snprintf(absolute + used, sizeof absolute - used, "/%s", path);
    path = absolute;
  }
  if (strncmp(path, under, under_length) != 0 || (path[under_length] != '/' && path[under_length]))
    return 0;
  if (skip_part != nullptr && strstr(path, skip_part) != nullptr) return 0;
  return path_part == nullptr || strstr(path, path_part) != nullptr;
}

static int watched_fd(int fd) { return fd >= 0 && fd < kMaxFds && watched[fd]; }

// Whether the function's name is in the comma-separated list of QUENDREL_FAULT_CALLS.
static int named(const char* name) {
  if (call_names == nullptr) return 1;
  size_t length = strlen(name);
  for (const char* at = call_names; (at = strstr(at, name)) != nullptr; at += length) {
    if ((at == call_names || at[-1] == ',') && (at[length] == ',' || at[length] == '\0')) return 1;
  }
  return 0;
}

// Counts one call of the given kind; nonzero when it is to fail.
static int fails(int is_write, const char* name) {
  if (is_write != counts_writes || !named(name)) return 0;
  ++counted;
  return fail_at > 0 && (counted == fail_at || (onwards && counted > fail_at));
}

#define REAL(name) (reinterpret_cast<decltype(&(name))>(dlsym(RTLD_NEXT, #name)))

static int opens_for_writing(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0; }

static int after_open(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxFds) {
    watched[fd] = static_cast<unsigned char>(watched_path(path));
    ended[fd] = 0;
  }
  return fd;
}

static int open_checked(int dirfd, const char* path, int flags, mode_t mode) {
  if (watched_path(path) && fails(opens_for_writing(flags), "open")) {
    errno = fail_errno;
    return -1;
  }
  return after_open(REAL(openat)(dirfd, path, flags, mode), path);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // The list is started on the line above; the analyzer loses sight of that in an interposed
  // definition of the C library's own function.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_checked(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  // The list is started on the line above; the analyzer loses sight of that in an interposed
  // definition of the C library's own function.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  // Paths relative to another folder's descriptor are taken as they come (the program opens
  // its files by whole paths).
  return open_checked(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int close(int fd) {
  if (fd >= 0 && fd < kMaxFds) watched[fd] = ended[fd] = 0;
  return REAL(close)(fd);
}

#define FAIL_IF(condition, failed) \
  do {                             \
    if (condition) {               \
      errno = fail_errno;          \
      return failed;               \
    }                              \
  } while (0)

// In the early-end modes only reads that found bytes count, so that the chosen one always ends
// the file before its end: it gives half of them (SHORT) or none (EOF), and the descriptor's
// later reads find nothing.
static ssize_t ending_early(int fd, const char* name, ssize_t got) {
  if (got <= 0 || !fails(0, name)) return got;
  ended[fd] = 1;
  return early_end == kShort ? got / 2 : 0;
}

#define READ_ENDING_EARLY(name, real_call)            \
  do {                                                \
    if (early_end != kNoEarlyEnd && watched_fd(fd)) { \
      if (ended[fd]) return 0;                        \
      return ending_early(fd, name, real_call);       \
    }                                                 \
  } while (0)

ssize_t read(int fd, void* buffer, size_t size) {
  READ_ENDING_EARLY("read", REAL(read)(fd, buffer, size));
  FAIL_IF(watched_fd(fd) && fails(0, "read"), -1);
  return REAL(read)(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  READ_ENDING_EARLY("pread", REAL(pread)(fd, buffer, size, offset));
  FAIL_IF(watched_fd(fd) && fails(0, "pread"), -1);
  return REAL(pread)(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) __attribute__((alias("pread")));
ssize_t readv(int fd, const struct iovec* parts, int count) {
  READ_ENDING_EARLY("readv", REAL(readv)(fd, parts, count));
  FAIL_IF(watched_fd(fd) && fails(0, "readv"), -1);
  return REAL(readv)(fd, parts, count);
}

int stat(const char* path, struct stat* out) {
  FAIL_IF(watched_path(path) && fails(0, "stat"), -1);
  return REAL(stat)(path, out);
}
int lstat(const char* path, struct stat* out) {
  FAIL_IF(watched_path(path) && fails(0, "lstat"), -1);
  return REAL(lstat)(path, out);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  FAIL_IF(watched_fd(fd) && fails(1, "write"), -1);
  return REAL(write)(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  FAIL_IF(watched_fd(fd) && fails(1, "pwrite"), -1);
  return REAL(pwrite)(fd, buffer, size, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset)
    __attribute__((alias("pwrite")));
int fsync(int fd) {
  FAIL_IF(watched_fd(fd) && fails(1, "fsync"), -1);
  return REAL(fsync)(fd);
}
int fdatasync(int fd) {
  FAIL_IF(watched_fd(fd) && fails(1, "fdatasync"), -1);
  return REAL(fdatasync)(fd);
}
int ftruncate(int fd, off_t length) {
  FAIL_IF(watched_fd(fd) && fails(1, "ftruncate"), -1);
  return REAL(ftruncate)(fd, length);
}
int ftruncate64(int fd, off_t length) __attribute__((alias("ftruncate")));
int rename(const char* from, const char* to) {
  FAIL_IF(watched_path(to) && fails(1, "rename"), -1);
  return REAL(rename)(from, to);
}
int unlink(const char* path) {
  FAIL_IF(watched_path(path) && fails(1, "unlink"), -1);
  return REAL(unlink)(path);
}

static int is_wall_clock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}
int clock_gettime(clockid_t clock, struct timespec* now) {
  if (fake_time < 0 || !is_wall_clock(clock)) return REAL(clock_gettime)(clock, now);
  now->tv_sec = static_cast<time_t>(fake_time);
  now->tv_nsec = 0;
  return 0;
}
time_t time(time_t* now) {
  if (fake_time < 0) return REAL(time)(now);
  if (now != nullptr) *now = static_cast<time_t>(fake_time);
  return static_cast<time_t>(fake_time);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
