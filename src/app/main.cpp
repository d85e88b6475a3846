// The program: wires the process identity, starts the window and turns the end of the run into
// its exit status.
#include <exception>
#include <iostream>

#include "app/program.h"
#include "errors/error_dispatch.h"
#include "platform/process_identity.h"

int main(int argc, char** argv, char** envp) {
  quendrel::init_process_identity(argc, argv, envp);
  try {
    // The workflow's handlers are connected here once they exist.
    return run_program(argv[0], {});
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const std::exception& unexpected) {
    // Every procedure guards its steps; this is only reached by a fault of the program itself.
    std::cerr << quendrel::program_file_name() << ": " << unexpected.what() << "\n";
    return exitstatus::kEnded;
  }
}
