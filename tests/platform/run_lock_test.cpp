#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/failure.h"
#include "support/temp_drive.h"

namespace fs = std::filesystem;
using testing_support::TempDrives;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLock = "C:\\HMI\\Quendrel\\Quendrel.lock";

std::optional<Failure> failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& f) {
    return f;
  }
  return std::nullopt;
}

}  // namespace

// flock locks belong to an open file, so two acquisitions in one process exclude each other
// exactly as two processes do.
TEST(RunLock, IsExclusiveUntilReleased) {
  TempDrives drives("C");
  drives.make_dir("C:\\HMI\\Quendrel");
  quendrel::RunLock first = quendrel::RunLock::acquire(kLock, 0ms);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(drives.exists(kLock));

  // The waits pass on a clock of the test's own: no test time goes by while the lock waits.
  quendrel::FakeClock clock;
  quendrel::ScopedClock using_clock(clock);
  const auto started = clock.steady_now();
  std::optional<Failure> busy = failure_of([] { quendrel::RunLock::acquire(kLock, 300ms); });
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->number, errnum::kPathFileAccess);
  EXPECT_NE(busy->description.find("another run of the program is working on this project"),
            std::string::npos)
      << busy->description;
  EXPECT_GE(clock.steady_now() - started, 300ms);

  // A waiting run gets the lock as soon as the holder lets go: here, 200 ms into its wait.
  const auto waiting = clock.steady_now();
  clock.on_sleep([&] {
    if (clock.steady_now() - waiting >= 200ms) first = quendrel::RunLock();
  });
  quendrel::RunLock second = quendrel::RunLock::acquire("c:\\hmi\\quendrel\\QUENDREL.LOCK", 10s);
  EXPECT_TRUE(second.held());
  EXPECT_FALSE(first.held());
  EXPECT_GE(clock.steady_now() - waiting, 200ms);
  EXPECT_LT(clock.steady_now() - waiting, 10s);
}

TEST(RunLock, ALockFileWithoutWriteBitsStillLocks) {
  TempDrives drives("C");
  drives.write(kLock, "");
  fs::permissions(drives.host(kLock), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(quendrel::RunLock::acquire(kLock, 0ms).held());
}

TEST(RunLock, PlacesWhereNoLockCanBeTakenFailWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(TempDrives&)> arrange;
    const char* path;
    int32_t number;
  };
  const Case cases[] = {
      // Write bits decide, for root too: a run could not write its files there anyway.
      {"read-only folder",
       [](TempDrives& d) {
         d.make_dir("C:\\HMI\\Quendrel");
         fs::permissions(d.host("C:\\HMI\\Quendrel"),
                         fs::perms::owner_read | fs::perms::owner_exec);
       },
       kLock, errnum::kPermissionDenied},
      {"lock file is a folder", [](TempDrives& d) { d.make_dir(kLock); }, kLock,
       errnum::kPathFileAccess},
      // Refused at once: opened as it was, a FIFO would wait for a writer.
      {"lock file is a FIFO",
       [](TempDrives& d) {
         d.make_dir("C:\\HMI\\Quendrel");
         ASSERT_EQ(::mkfifo(d.host(kLock).c_str(), 0666), 0);
       },
       kLock, errnum::kPathFileAccess},
      {"lock file is a symlink",
       [](TempDrives& d) {
         d.write("C:\\HMI\\Quendrel\\other.txt", "");
         fs::create_symlink("other.txt", d.host(kLock));
       },
       kLock, errnum::kPathFileAccess},
      {"folder missing", [](TempDrives&) {}, kLock, errnum::kPathNotFound},
      {"unmapped drive", [](TempDrives&) {}, "Q:\\HMI\\Quendrel\\Quendrel.lock",
       errnum::kPathFileAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrives drives("C");
    c.arrange(drives);
    std::optional<Failure> failure = failure_of([&] { quendrel::RunLock::acquire(c.path, 0ms); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, c.number) << failure->description;
    EXPECT_NE(failure->description.find(c.path), std::string::npos) << failure->description;
    // Make the scratch folder removable again.
    std::error_code ignored;
    fs::permissions(drives.host("C:\\HMI\\Quendrel"), fs::perms::owner_all, fs::perm_options::add,
                    ignored);
  }
}

// A value that is no whole number of seconds is refused at the start (the run never waits with
// the minute a typo would otherwise give).
TEST(RunLock, TimeoutComesFromTheEnvironmentAndAMalformedOneIsRefused) {
  struct Case {
    const char* value;  // nullptr: unset
    std::chrono::milliseconds timeout;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, 60s, false},
      {"", 60s, false},
      {"5", 5s, false},
      {"0", 0s, false},
      {"31622400", 31622400s, false},
      {"-1", 60s, true},
      {"2x", 60s, true},
      {"1.5", 60s, true},
      {" 5", 60s, true},
      {"+5", 60s, true},
      {"31622401", 60s, true},
      {"99999999999999999999", 60s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("QUENDREL_LOCK_TIMEOUT_SECONDS", c.value, 1);
    } else {
      ::unsetenv("QUENDREL_LOCK_TIMEOUT_SECONDS");
    }
    EXPECT_EQ(quendrel::run_lock_timeout(), c.timeout);
    std::optional<std::string> error = quendrel::lock_timeout_error();
    EXPECT_EQ(error.has_value(), c.refused);
    if (error) {
      EXPECT_EQ(*error, std::string("QUENDREL_LOCK_TIMEOUT_SECONDS=\"") + c.value +
                            "\" is not a whole number of seconds from 0 to 31622400");
    }
  }
  ::unsetenv("QUENDREL_LOCK_TIMEOUT_SECONDS");
}

// A lock file that a run of another user left behind (here: root's, made under umask 077) serves
// a later run of an unprivileged user: a lock needs only read access, and a new lock file is
// readable by everyone.
TEST(RunLock, ALockFileLeftByAnotherUsersRunDoesNotBlock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part of the test as user nobody";
  TempDrives drives("C");
  drives.make_dir("C:\\HMI\\Quendrel");
  for (fs::path p = drives.host("C:\\HMI\\Quendrel"); p != drives.base().parent_path();
       p = p.parent_path()) {
    fs::permissions(p, fs::perms::all);
  }
  mode_t previous = ::umask(077);
  { quendrel::RunLock root_run = quendrel::RunLock::acquire(kLock, 0ms); }
  ::umask(previous);
  EXPECT_EQ(fs::status(drives.host(kLock)).permissions(), fs::perms(0644));

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    try {
      ::_exit(quendrel::RunLock::acquire(kLock, 0ms).held() ? 0 : 3);
    } catch (...) {
      ::_exit(4);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: cannot become nobody, 4: the lock was refused";
}

// A dry run makes no lock file: a missing one is held by no run, and an existing one is waited
// for as a run waits for it.
TEST(RunLock, WithoutCreateMakesNoFileAndStillWaitsForAHolder) {
  TempDrives drives("C");
  drives.make_dir("C:\\HMI\\Quendrel");
  quendrel::RunLock nothing = quendrel::RunLock::acquire(kLock, 0ms, false);
  EXPECT_FALSE(nothing.held());
  EXPECT_FALSE(drives.exists(kLock));

  quendrel::RunLock first = quendrel::RunLock::acquire(kLock, 0ms);
  std::optional<Failure> busy = failure_of([] { quendrel::RunLock::acquire(kLock, 0ms, false); });
  ASSERT_TRUE(busy.has_value());
  EXPECT_NE(busy->description.find("another run of the program is working on this project"),
            std::string::npos)
      << busy->description;
  first = quendrel::RunLock();
  EXPECT_TRUE(quendrel::RunLock::acquire(kLock, 0ms, false).held());
}
