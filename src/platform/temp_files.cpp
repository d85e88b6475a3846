#include "platform/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_names.h"

namespace fs = std::filesystem;

namespace quendrel {
namespace {

// The registered paths, readable from a signal handler: fixed storage and lock-free flags.
constexpr int kSlots = 8;
enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the flags");

Slot scratch_slot;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Deeper than any path a dry run copies; a deeper folder is left (and its parents with it).
constexpr int kDeepestFolder = 64;

// Removes the entry `name` of the folder open as `parent_fd`: a folder with everything in it,
// anything else (a symlink included) by unlinking it. Only system calls, so that a signal handler
// may use it; the entries are read with getdents64 into a buffer on the stack.
void remove_entry_at(int parent_fd, const char* name, int depth) {
  if (::unlinkat(parent_fd, name, 0) == 0) return;
  if (errno != EISDIR && errno != EPERM) return;
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // A copy of a read-only folder keeps its mode; its owner may give the write bit back.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, S_IRWXU);
  if (depth < kDeepestFolder) {
    alignas(8) char buffer[2048];
    // Entries removed while a folder is read may make the reading skip others: read it again from
    // the start until a pass removes nothing more.
    for (bool removed_any = true; removed_any;) {
      removed_any = false;
      ::lseek(fd, 0, SEEK_SET);
      for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
          at += entry->d_reclen;
          const char* child = entry->d_name;
          if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0')))
            continue;
          remove_entry_at(fd, child, depth + 1);
          struct stat gone {};
          if (::fstatat(fd, child, &gone, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            removed_any = true;
        }
      }
    }
  }
  ::close(fd);
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

extern "C" void remove_temp_files_and_die(int signal_number) {
  int saved_errno = errno;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) ::unlink(slot.path);
  }
  if (scratch_slot.state.load(std::memory_order_acquire) == kReady)
    remove_entry_at(AT_FDCWD, scratch_slot.path, 0);
  // SA_RESETHAND has put the default action back; the signal stays blocked while this handler
  // runs, so the one raised here ends the process as soon as the handler returns.
  ::raise(signal_number);
  errno = saved_errno;
}

bool process_runs(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

fs::path temp_path_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / temp_file_name(target.filename().string(), ::getpid(), counter++);
}

RegisteredTempFile::RegisteredTempFile(const fs::path& path) noexcept {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
      slots[i].state.store(kReady, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
}

RegisteredTempFile::~RegisteredTempFile() {
  if (slot_ >= 0) slots[slot_].state.store(kFree, std::memory_order_release);
}

void install_termination_handlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int signal_number : kSignals) {
    struct sigaction current {};
    // A signal the starter chose to ignore (nohup ignores SIGHUP) stays ignored.
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = remove_temp_files_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

RegisteredScratchFolder::RegisteredScratchFolder(const fs::path& path) noexcept {
  const std::string& text = path.native();
  int expected = kFree;
  if (text.size() >= PATH_MAX ||
      !scratch_slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
    return;
  std::memcpy(scratch_slot.path, text.c_str(), text.size() + 1);
  scratch_slot.state.store(kReady, std::memory_order_release);
  registered_ = true;
}

RegisteredScratchFolder::~RegisteredScratchFolder() {
  if (registered_) scratch_slot.state.store(kFree, std::memory_order_release);
}

void remove_folder_tree(const fs::path& folder) noexcept {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  remove_entry_at(AT_FDCWD, folder.c_str(), 0);
}

fs::path scratch_space() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
}

std::string scratch_space_text() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return std::string("TMPDIR=") + tmp;
  return "TMPDIR (not set, so /tmp)";
}

ScratchFolder::ScratchFolder(std::string_view stem) {
  std::string pattern = scratch_space().native() + "/" + std::string(stem) + "XXXXXX";
  const bool made = ::mkdtemp(pattern.data()) != nullptr;
  const int err = errno;
  tried_ = pattern;
  if (!made) {
    error_ = err;
    return;
  }
  path_ = std::move(pattern);
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      tried_(std::move(other.tried_)),
      error_(std::exchange(other.error_, 0)) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    tried_ = std::move(other.tried_);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

void ScratchFolder::remove() noexcept {
  if (path_.empty()) return;
  remove_folder_tree(path_);
  path_.clear();
}

void remove_stale_scratch_folders(const fs::path& parent, std::string_view prefix) noexcept {
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "<prefix>.<pid>.<XXXXXX>", the name begin of a dry run makes, exactly.
    const std::optional<long long> pid = pid_of_scratch_folder_name(name, prefix);
    if (!pid || process_runs(static_cast<pid_t>(*pid))) continue;
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    // A running dry run holds its folder's flock, also one whose pid this process cannot see.
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_entry_at(parent_fd, name.c_str(), 0);
    ::close(fd);
  }
  ::close(parent_fd);
}

void remove_stale_temp_files(const fs::path& folder) noexcept {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    const std::optional<long long> pid = pid_of_temp_file_name(name);
    if (!pid || process_runs(static_cast<pid_t>(*pid))) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::regular) ::unlink(it->path().c_str());
  }
}

}  // namespace quendrel
