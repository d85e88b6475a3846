// The program: wires the process identity, starts the window with its workflow and turns the end
// of the run into its exit status (0 done, 1 ended early, 2 cancelled, 3 done after reported
// failures, 4 could not start; see core/error_dispatch.h).
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/program.h"
#include "app/program_information.h"
#include "app/workflow.h"
#include "core/error_dispatch.h"
#include "platform/process_identity.h"
#include "platform/run_lock.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"

namespace {

// What the environment sets for the whole run and a typo would silently change: the drive map
// (a wrong entry could send any path of the run anywhere) and the lock's time limit. Checked
// before anything is looked up, so no file (not even the default drive C:'s folder) is touched.
std::optional<std::string> start_environment_error() {
  if (std::optional<std::string> error = quendrel::drive_map_error()) return error;
  return quendrel::lock_timeout_error();
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer before anything else happens: no file is looked at, no lock
  // taken, no toolkit started, so they work anywhere, also without a display.
  if (InformationRequest request = information_request(argc, argv);
      request != InformationRequest::None) {
    return print_information(request, std::cout, std::cerr);
  }
  // The program names itself from argv[0] here, because its Windows name would need the map.
  if (std::optional<std::string> error = start_environment_error()) {
    std::string name = argc > 0 && argv[0] != nullptr
                           ? std::filesystem::path(argv[0]).stem().string()
                           : std::string("Quendrel_Config");
    std::cerr << name << ": cannot start: " << *error << "\n";
    return exitstatus::kCannotStart;
  }
  // SIGTERM, SIGINT and SIGHUP end a run as a kill would, less the temporary files.
  quendrel::install_termination_handlers();
  quendrel::init_process_identity(argc, argv);
  try {
    // The window's load event runs the whole workflow and ends the program from there.
    return run_program(argv[0], connect_workflow);
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const std::exception& unexpected) {
    // Every procedure guards its steps; this is only reached by a fault of the program itself.
    std::cerr << quendrel::program_file_name() << ": " << unexpected.what() << "\n";
    return exitstatus::kEnded;
  }
}
