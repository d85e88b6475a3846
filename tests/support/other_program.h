// Another program with a database open, for tests of held databases: the sqlite3 shell runs the
// given statements (BEGIN IMMEDIATE; ...), says it is ready and then keeps its connection, and
// the lock or read transaction it holds, until the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class OtherProgram {
 public:
  // Waits (at most ten seconds) until the shell has run `statements` on `database`; `ready` is a
  // scratch file name the shell touches then.
  // With `then`, the shell keeps what it took for `hold_seconds` only, then runs `then` (a
  // COMMIT ...) and ends on its own; wait() gives its exit status.
  OtherProgram(const std::filesystem::path& database, const std::vector<std::string>& statements,
               const std::filesystem::path& ready, const std::vector<std::string>& then = {},
               int hold_seconds = 300);
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Whether the shell said it had run the statements.
  bool ready() const { return ready_; }

  // Waits for the shell to end; its exit status, or -1 when it did not end by itself.
  int wait();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testing_support
