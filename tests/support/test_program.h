// The program's identity and run state for one test.
#pragma once

#include <string>

namespace testing_support {

// Sets the program's identity for one test: program file and command line; restored to empty
// afterwards. Also resets the run-mode flags and the reported-failure count.
class TestProgram {
 public:
  explicit TestProgram(const std::string& windows_program_file,
                       const std::string& command_line = "");
  ~TestProgram();
};

}  // namespace testing_support
