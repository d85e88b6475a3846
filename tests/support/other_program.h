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
  OtherProgram(const std::filesystem::path& database, const std::vector<std::string>& statements,
               const std::filesystem::path& ready);
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Whether the shell said it had run the statements.
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testing_support
