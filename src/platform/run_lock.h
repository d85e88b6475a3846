// The lock that keeps two runs of the program off the same project at once.
//
// Every run works on the same few files of its component folder (the databases, the component
// configuration file), and a run writes them in several steps. Two runs interleaving those steps
// would mix their work, so a run holds an exclusive advisory lock (flock) on a lock file in the
// component folder from its start to its end; a second run waits for the first to finish and
// then runs. The lock goes with the process: a run that is killed releases it at once, and the
// file it leaves behind locks nothing.
//
//   quendrel::RunLock lock = quendrel::RunLock::acquire("C:\\HMI\\Line1\\Quendrel\\Quendrel.lock",
//                                                       quendrel::run_lock_timeout());
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_file.h"

namespace quendrel {

class RunLock {
 public:
  RunLock() = default;  // holds nothing
  // Moving hands the lock over; destroying the holder releases it (closing the descriptor).

  // Takes the lock on the file at the Windows path, creating the (empty) file when it is
  // missing, and waits while another process holds it, up to `timeout` (on quendrel::clock()). The
  // file is opened for reading only, which is all a lock needs, so a lock file that another user's
  // run left behind serves as well; a new one is readable by everyone for that reason. Throws
  // Failure, with the program file name as source:
  //   75 the lock is still held by another run when the time is up, or the file cannot be used
  //      (a folder, a FIFO or device, a symlink, an unmapped drive);
  //   70 the folder is read-only for this process (may_write of os_file.h, for root too): a
  //      run could not write its files there anyway;
  //   76 the folder does not exist.
  // Without `create` (a dry run, which writes nothing into the project) a missing lock file is
  // not made: no run holds a lock then (every run makes the file before it works), and the
  // RunLock returned holds nothing.
  static RunLock acquire(std::string_view win_path, std::chrono::milliseconds timeout,
                         bool create = true);

  bool held() const { return static_cast<bool>(fd_); }

 private:
  explicit RunLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// How long a run waits for the lock: QUENDREL_LOCK_TIMEOUT_SECONDS when it holds a whole
// number of seconds (0 up to a year), else one minute.
std::chrono::milliseconds run_lock_timeout();

// The message for a QUENDREL_LOCK_TIMEOUT_SECONDS that is set but holds no such number (a typo
// would otherwise turn into the minute's wait unnoticed); nothing when it is unset, empty or
// good. A run checks this at its start, as it checks the drive map.
std::optional<std::string> lock_timeout_error();

}  // namespace quendrel
