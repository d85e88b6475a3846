// The program: wires the process identity and turns the end of the run into its exit status.
#include "errors/error_dispatch.h"
#include "platform/process_identity.h"

int main(int argc, char** argv, char** envp) {
  quendrel::init_process_identity(argc, argv, envp);
  try {
    // The window and its workflow run here.
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return ReportedFailureCount() > 0 ? exitstatus::kDoneWithFailures : exitstatus::kDone;
}
