#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "support/failure_of.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using testing_support::failure_of;

constexpr std::chrono::seconds kGenerous{60};

ChildStart shell(std::string script) {
  return {.program = "/bin/sh",
          .arguments = {"-c", std::move(script)},
          .environment = {"PATH=/usr/bin:/bin"},
          .what = "the test shell cannot be started",
          .source = "Test"};
}

ChildEnd run(const ChildStart& start, std::chrono::milliseconds limit = kGenerous) {
  ChildProcess child(start);
  return child.wait(steady_clock::now() + limit);
}

// True when `pid` is no child of this process any more: neither running nor a zombie.
bool reaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ChildProcess, ReportsHowTheChildEndedWithItsErrorOutput) {
  struct Case {
    const char* script;
    ChildEnd::How how;
    int code;
    const char* error_output;
  } cases[] = {
      {"exit 0", ChildEnd::How::Exited, 0, ""},
      {"echo 'broken page' >&2; exit 3", ChildEnd::How::Exited, 3, "broken page\n"},
      // Standard output goes nowhere; only standard error is collected.
      {"echo out; echo err >&2", ChildEnd::How::Exited, 0, "err\n"},
      {"echo dying >&2; kill -SEGV $$", ChildEnd::How::Signalled, SIGSEGV, "dying\n"},
      // The child gets exactly the environment given.
      {"echo \"$PATH ${HOME-no home}\" >&2", ChildEnd::How::Exited, 0, "/usr/bin:/bin no home\n"},
      // The last piece, without a line end, written just before the end.
      {"exec 1>&-; printf last >&2", ChildEnd::How::Exited, 0, "last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildEnd end = run(shell(c.script));
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.error_output, c.error_output);
  }
}

TEST(ChildProcess, StandardOutputGoesIntoTheOutputFileWhole) {
  const fs::path dir = fs::temp_directory_path() / ("child-output-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "out.txt";
  // An old file of that name is emptied, not appended to; the output is kept however long.
  { std::ofstream(file) << "left from before, longer than what follows\n"; }
  ChildStart start = shell("echo first; seq 1 20000 | tail -n 1; echo err >&2");
  start.output_file = file;
  ChildEnd end = run(start);
  EXPECT_EQ(end.how, ChildEnd::How::Exited);
  EXPECT_EQ(end.error_output, "err\n");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first\n20000\n");

  // A file that cannot be made (its folder is missing) is a start that fails.
  start.output_file = dir / "missing" / "out.txt";
  EXPECT_THROW(ChildProcess{start}, Failure);
  fs::remove_all(dir);
}

TEST(ChildProcess, KeepsOnlyTheLastBytesOfALongErrorOutput) {
  ChildStart start = shell("head -c 100000 /dev/zero | tr '\\0' x >&2; echo end >&2");
  start.error_output_limit = 1000;
  ChildEnd end = run(start);
  EXPECT_EQ(end.how, ChildEnd::How::Exited);
  ASSERT_EQ(end.error_output.size(), 1000u);
  EXPECT_EQ(end.error_output, std::string(996, 'x') + "end\n");
}

TEST(ChildProcess, TheDeadlineKillsAndReapsTheChild) {
  // The second closes its standard error first: the deadline holds without it.
  for (const char* script : {"exec sleep 30", "exec 2>&-; exec sleep 30"}) {
    SCOPED_TRACE(script);
    ChildProcess child(shell(script));
    ChildEnd end = child.wait(steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(end.how, ChildEnd::How::TimedOut);
    EXPECT_TRUE(reaped(child.pid()));
  }
}

TEST(ChildProcess, AProcessStartedByTheChildDoesNotHoldUpTheWait) {
  // The background sleep keeps the error pipe open after the child itself has ended.
  ChildEnd end = run(shell("sleep 600 & echo $! >&2; exit 4"));
  EXPECT_EQ(end.how, ChildEnd::How::Exited);
  EXPECT_EQ(end.code, 4);
  ::kill(std::stoi(end.error_output), SIGKILL);
}

TEST(ChildProcess, AnOwnerLeftByAnExceptionKillsAndReapsItsChild) {
  int descriptors = open_descriptors();
  pid_t pid = -1;
  try {
    ChildProcess child(shell("exec sleep 30"));
    pid = child.pid();
    throw std::runtime_error("a failure between the start and the wait");
  } catch (const std::runtime_error&) {
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(ChildProcess, AChildThatEndedLeavesNoDescriptorOpen) {
  int descriptors = open_descriptors();
  EXPECT_EQ(run(shell("echo x >&2")).error_output, "x\n");
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(ChildProcess, AMissingProgramIsAFailureNamingIt) {
  ChildStart start = shell("");
  start.program = "/nonexistent/converter";
  int descriptors = open_descriptors();
  Failure f = failure_of([&] { ChildProcess child(start); });
  EXPECT_EQ(f.number, errnum::kFileNotFound);
  EXPECT_EQ(f.source, "Test");
  EXPECT_EQ(f.description,
            "File not found: /nonexistent/converter (the test shell cannot be started)");
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(ChildProcess, AWaitUntilAMomentLeavesTheChildForASignalOrTellsItsEnd) {
  // Still running at the moment: nothing is killed, and the signal sent then ends it.
  ChildProcess sleeper(shell("echo started >&2; exec sleep 600"));
  EXPECT_FALSE(sleeper.wait_until(steady_clock::now() + std::chrono::milliseconds(100)));
  sleeper.send_signal(SIGTERM);
  ChildEnd stopped = sleeper.wait(steady_clock::now() + kGenerous);
  EXPECT_EQ(stopped.how, ChildEnd::How::Signalled);
  EXPECT_EQ(stopped.code, SIGTERM);
  EXPECT_EQ(stopped.error_output, "started\n");

  // Ended before the moment: wait() then tells how, and a signal sent after it reaches no one.
  ChildProcess quick(shell("echo done >&2; exit 5"));
  EXPECT_TRUE(quick.wait_until(steady_clock::now() + kGenerous));
  quick.send_signal(SIGKILL);
  ChildEnd ended = quick.wait(steady_clock::now());
  EXPECT_EQ(ended.how, ChildEnd::How::Exited);
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(ended.error_output, "done\n");
}

TEST(ChildProcess, StartsInTheWorkingDirectoryGiven) {
  const fs::path dir = fs::canonical(fs::temp_directory_path());
  ChildStart start = shell("pwd >&2");
  start.working_directory = dir;
  EXPECT_EQ(run(start).error_output, dir.string() + "\n");
  // A folder that is not there: the child does not start at all, rather than elsewhere.
  start.working_directory = dir / "no-such-folder";
  EXPECT_EQ(failure_of([&] { run(start); }).number, errnum::kFileNotFound);
}

// The environment a child gets: this process's, less the variables removed or set, then those
// set, in their order. Only the variables of this test are compared; every other entry passes
// through unchanged and in its place.
TEST(ChildEnvironment, CopiesThisEnvironmentLessTheRemovedWithTheSetLast) {
  const std::string prefix = "QUENDREL_CHILD_ENV_";
  ::setenv((prefix + "KEPT").c_str(), "kept", 1);
  ::setenv((prefix + "GONE").c_str(), "gone", 1);
  ::setenv((prefix + "NEW").c_str(), "old=value", 1);
  auto split = [&](const std::vector<std::string>& entries) {
    std::pair<std::vector<std::string>, std::vector<std::string>> parts;
    for (const std::string& entry : entries)
      (entry.starts_with(prefix) ? parts.first : parts.second).push_back(entry);
    return parts;
  };
  const std::vector<std::string> others = split(child_environment()).second;
  struct Case {
    std::vector<EnvironmentVariable> set;
    std::vector<std::string> removed;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {}, {prefix + "KEPT=kept", prefix + "GONE=gone", prefix + "NEW=old=value"}},
      {{{prefix + "NEW", "new"}}, {prefix + "GONE"}, {prefix + "KEPT=kept", prefix + "NEW=new"}},
      // A name is matched whole: neither a prefix of it nor an entry with its value removes it.
      {{{prefix + "ADDED", ""}, {prefix + "KEPT", "again"}},
       {prefix + "GON", prefix + "NEW=old=value", prefix + "MISSING"},
       {prefix + "GONE=gone", prefix + "NEW=old=value", prefix + "ADDED=", prefix + "KEPT=again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    const auto [ours, rest] = split(child_environment(c.set, c.removed));
    EXPECT_EQ(ours, c.expected);
    EXPECT_EQ(rest, others);
  }
  for (const char* name : {"KEPT", "GONE", "NEW"}) ::unsetenv((prefix + name).c_str());
}

// Started with SIGCHLD ignored, a process has its ended children reaped by the system: the exit
// status is gone, and a wait that cannot learn it must not pass for an exit with status 0.
TEST(ChildProcess, AnEndThatCannotBeLearntIsAFailureUntilSigchldIsRestored) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  for (const char* script : {"exit 0", "exit 1", "sleep 0.2; exit 1"}) {
    SCOPED_TRACE(script);
    // The child may be gone before its process descriptor is made: then the start fails.
    Failure f = failure_of([&] { run(shell(script)); });
    EXPECT_EQ(f.source, "Test");
    EXPECT_NE(f.description.find("/bin/sh ("), std::string::npos) << f.description;
  }
  restore_child_signal_default();
  EXPECT_EQ(run(shell("exit 1")).code, 1);
  ::sigaction(SIGCHLD, &before, nullptr);
}

}  // namespace
}  // namespace quendrel
