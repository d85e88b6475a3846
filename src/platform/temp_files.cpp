#include "platform/temp_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>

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

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void remove_temp_files_and_die(int signal_number) {
  int saved_errno = errno;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) ::unlink(slot.path);
  }
  // SA_RESETHAND has put the default action back; the signal stays blocked while this handler
  // runs, so the one raised here ends the process as soon as the handler returns.
  ::raise(signal_number);
  errno = saved_errno;
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The pid in ".<name>.<pid>.<n>.tmp", or 0 when the name is not of that form. The rollback
// journal SQLite keeps beside a temporary database (".<name>.<pid>.<n>.tmp-journal") belongs to
// the same process: a run stopped while it wrote one leaves both.
pid_t pid_of_temp_name(std::string_view name) {
  constexpr std::string_view kJournal = "-journal";
  if (name.ends_with(kJournal)) name.remove_suffix(kJournal.size());
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kSuffix)) return 0;
  name.remove_suffix(kSuffix.size());
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) return 0;
  name = name.substr(0, dot);
  dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !all_digits(name.substr(dot + 1))) return 0;
  long long pid = std::stoll(std::string(name.substr(dot + 1)));
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool process_runs(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

fs::path temp_path_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
          std::to_string(counter++) + ".tmp");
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

void remove_stale_temp_files(const fs::path& folder) noexcept {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    pid_t pid = pid_of_temp_name(name);
    if (pid == 0 || process_runs(pid)) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::regular) ::unlink(it->path().c_str());
  }
}

}  // namespace quendrel
