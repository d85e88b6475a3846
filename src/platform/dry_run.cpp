#include "platform/dry_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

#include "platform/failure.h"
#include "platform/file_names.h"
#include "platform/os_file.h"
#include "platform/temp_files.h"

namespace fs = std::filesystem;

namespace quendrel {

namespace {

struct Overlay {
  bool active = false;
  bool copying = false;
  ScratchFolder scratch;
  UniqueFd scratch_lock;  // the flock that tells a later dry run this folder is in use
  std::unique_ptr<RegisteredScratchFolder> registration;
  std::set<fs::path> used;
  std::vector<fs::path> order;  // of first use
  std::vector<UniqueFd> mirrored_locks;
};

Overlay& overlay() {
  static Overlay state;
  return state;
}

// SQLite's locks on a database in rollback-journal mode: byte ranges of the file, far beyond its
// data, locked with POSIX record locks.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

bool is_rollback_mode_database(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[20] = {};
  if (!in.read(header, sizeof header)) return false;
  // Bytes 18 and 19 are 2 for a database in write-ahead-log mode, whose locks live elsewhere.
  return std::memcmp(header, "SQLite format 3", 16) == 0 && header[18] != 2;
}

// Another program's locks on the original, taken on the copy through locks of our own open file
// description: those conflict with the engine's record locks in this process as another
// process's would, so the run waits for the copy as it would have waited for the original.
void mirror_database_locks(const fs::path& original, const fs::path& copy) {
  if (!is_rollback_mode_database(original)) return;
  UniqueFd probe(::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  UniqueFd mirror(::open(copy.c_str(), O_RDWR | O_CLOEXEC));
  if (!probe || !mirror) return;
  bool held = false;
  const std::pair<off_t, off_t> ranges[] = {
      {kPendingByte, 1}, {kReservedByte, 1}, {kSharedFirst, kSharedSize}};
  for (const auto& [start, length] : ranges) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(probe.get(), F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) continue;
    struct flock taken {};
    taken.l_type = lock.l_type;
    taken.l_whence = SEEK_SET;
    taken.l_start = start;
    taken.l_len = length;
    if (::fcntl(mirror.get(), F_OFD_SETLK, &taken) == 0) held = true;
  }
  if (held) overlay().mirrored_locks.push_back(std::move(mirror));
}

[[noreturn]] void fail_scratch(const std::string& what, int err) {
  throw ScratchSpaceFailure{"the dry run's scratch space " + scratch_space_text() +
                            " cannot be used: " + what + " (" + std::strerror(err) +
                            "); set TMPDIR to a writable folder with room for copies of the "
                            "project's files"};
}

[[noreturn]] void fail_copy(const fs::path& path, int err) {
  fail_scratch("could not make the copy " + path.string(), err);
}

// Runs `make` in the scratch folder `dir` with its owner's write bit set for the moment, so that
// a copy of a read-only folder can still take the copies made into it.
template <class Make>
void inside_folder(const fs::path& dir, Make make) {
  struct stat st {};
  const bool known = ::stat(dir.c_str(), &st) == 0;
  if (known) ::chmod(dir.c_str(), st.st_mode | S_IRWXU);
  make();
  if (known) ::chmod(dir.c_str(), st.st_mode & 07777);
}

void copy_times(const struct stat& from, const fs::path& to) {
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

// An original that cannot be read fails the dry run as it would fail the run; a copy that cannot
// be written is the scratch space's failure.
void copy_regular(const fs::path& original, const fs::path& copy, const struct stat& st) {
  auto unreadable = [&](int err) {
    throw Failure(errnum::kPathFileAccess, "",
                  "Path/File access error: the dry run could not read " + original.string() +
                      " to copy it (" + std::strerror(err) + ").");
  };
  UniqueFd in(::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) unreadable(errno);
  UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) fail_copy(copy, errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) unreadable(errno);
    if (n == 0) break;
    if (!write_all(out.get(), buffer, static_cast<size_t>(n))) fail_copy(copy, errno);
  }
  if (const int err = out.close(); err != 0) fail_copy(copy, err);
  ::chmod(copy.c_str(), st.st_mode & 07777);
  copy_times(st, copy);
}

}  // namespace

void begin_dry_run() {
  Overlay& state = overlay();
  // Dry runs killed outright left their copies here; nobody else removes them.
  remove_stale_scratch_folders(scratch_space(), kDryRunScratchPrefix);
  ScratchFolder scratch(std::string(kDryRunScratchPrefix) + "." + std::to_string(::getpid()) + ".");
  if (!scratch)
    fail_scratch("could not make the folder " + scratch.tried().string(), scratch.error());
  state = Overlay{};
  state.scratch = std::move(scratch);
  const fs::path& folder = state.scratch.path();
  state.registration = std::make_unique<RegisteredScratchFolder>(folder);
  state.scratch_lock.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state.scratch_lock || ::flock(state.scratch_lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    const std::string name = folder.string();
    end_dry_run();
    fail_scratch("could not lock the folder " + name, err);
  }
  state.active = true;
}

void dry_run_use_copies() { overlay().copying = overlay().active; }

void check_scratch_space(int err, const std::string& what) {
  if (overlay().active && (err == ENOSPC || err == EDQUOT)) fail_scratch(what, err);
}

bool dry_run_active() { return overlay().active; }

fs::path dry_run_host(const fs::path& original_path) {
  Overlay& state = overlay();
  if (!state.copying) return original_path;
  const fs::path original = original_path.lexically_normal();
  fs::path copy = state.scratch.path() / original.relative_path();
  if (!state.used.insert(original).second) return copy;
  state.order.push_back(original);
  if (original == original.root_path()) {
    std::error_code ec;
    fs::create_directories(copy, ec);
    if (ec) fail_copy(copy, ec.value());
    return copy;
  }

  struct stat st {};
  if (::stat(original.c_str(), &st) != 0) {
    // Missing (or unreadable): it stays so in the copy; its folder is there when the original's is.
    struct stat parent {};
    if (::stat(original.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
      dry_run_host(original.parent_path());
    return copy;
  }
  const fs::path folder = dry_run_host(original.parent_path());
  inside_folder(folder, [&] {
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
      fs::create_directory(copy, ec);
      if (ec) fail_copy(copy, ec.value());
      ::chmod(copy.c_str(), st.st_mode & 07777);
      copy_times(st, copy);
    } else if (S_ISREG(st.st_mode)) {
      for (const char* companion : {"-journal", "-wal"}) {
        fs::path from = original;
        from += companion;
        fs::path to = copy;
        to += companion;
        struct stat companion_st {};
        if (::stat(from.c_str(), &companion_st) == 0 && S_ISREG(companion_st.st_mode))
          copy_regular(from, to, companion_st);
      }
      copy_regular(original, copy, st);
      mirror_database_locks(original, copy);
    } else {
      // A FIFO, device or socket: the run refuses it as it would refuse the original.
      fs::create_symlink(original, copy, ec);
      if (ec) fail_copy(copy, ec.value());
    }
  });
  return copy;
}

std::vector<DryRunChange> dry_run_changes() {
  auto contents = [](const fs::path& file) -> std::optional<std::string> {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  Overlay& state = overlay();
  std::vector<DryRunChange> changes;
  for (const fs::path& original : state.order) {
    std::optional<std::string> before = contents(original);
    std::optional<std::string> after = contents(state.scratch.path() / original.relative_path());
    if (before != after) changes.push_back({original, std::move(before), std::move(after)});
  }
  return changes;
}

void end_dry_run() noexcept {
  Overlay& state = overlay();
  if (!state.scratch) return;
  state.mirrored_locks.clear();
  state.scratch.remove();
  state = Overlay{};
}

}  // namespace quendrel
