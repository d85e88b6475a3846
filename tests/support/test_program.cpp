/*
 * Sets the program file and command line that the identity code reports, and clears the run-mode
 * flags and the reported-failure count both on construction and on destruction; the destructor
 * empties the command line but leaves the program file as last set.
 */
#include "support/test_program.h"

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/process_identity.h"

namespace testing_support {

TestProgram::TestProgram(const std::string& windows_program_file, const std::string& command_line) {
  quendrel::set_program_file_for_tests(windows_program_file);
  quendrel::set_command_line_for_tests(command_line);
  IntegratedMode = false;
  SilentMode = false;
  ResetReportedFailureCount();
}

TestProgram::~TestProgram() {
  quendrel::set_command_line_for_tests("");
  IntegratedMode = false;
  SilentMode = false;
  ResetReportedFailureCount();
}

}  // namespace testing_support
