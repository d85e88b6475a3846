// The program: wires the process identity, starts the window with its workflow and turns the end
// of the run into its exit status (0 done, 1 ended early, 2 cancelled, 3 done after reported
// failures, 4 could not start; see core/error_dispatch.h).
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/busy_timeout_setting.h"
#include "app/dry_run_result.h"
#include "app/history_commands.h"
#include "app/program.h"
#include "app/program_information.h"
#include "app/run_summary.h"
#include "app/workflow.h"
#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/child_process.h"
#include "platform/dry_run.h"
#include "platform/process_identity.h"
#include "platform/run_lock.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"

namespace {

// A run that shows nothing (silent, dry run) ends with one line on stderr saying what happened
// and where to look. A dry run first shows what the run would have done, then gives its scratch
// copies up, so that the line's paths are the project's own.
int finish(bool dry_run, int status) {
  const bool silent = dry_run || silent_run_requested(quendrel::command_line());
  if (dry_run) {
    try {
      print_dry_run_result(std::cout);
    } catch (const std::exception& e) {
      std::cerr << quendrel::program_file_name() << ": " << e.what() << "\n";
    }
    std::cout.flush();
    quendrel::end_dry_run();
  }
  // A run that could not start has said why on its "cannot start" line.
  if (silent && status != exitstatus::kCannotStart) {
    try {
      std::cerr << run_summary_line(dry_run) << "\n";
    } catch (const std::exception& e) {
      std::cerr << quendrel::program_file_name() << ": " << e.what() << "\n";
    }
  }
  return status;
}

// What the environment sets for the whole run and a typo would silently change: the drive map
// (a wrong entry could send any path of the run anywhere), the lock's time limit and the wait for
// held databases. Checked before anything is looked up, so no file (not even the default drive
// C:'s folder) is touched.
std::optional<std::string> start_environment_error() {
  if (std::optional<std::string> error = quendrel::drive_map_error()) return error;
  if (std::optional<std::string> error = quendrel::lock_timeout_error()) return error;
  return apply_busy_timeout_setting();
}

}  // namespace

int main(int argc, char** argv) {
  quendrel::restore_child_signal_default();  // else the Access reader's exit status is lost
  // --help and --version answer before anything else happens: no file is looked at, no lock
  // taken, no toolkit started, so they work anywhere, also without a display.
  const CommandOptions options = parse_command_options(argc, argv);
  switch (options.action) {
    case CommandOptions::Action::Help:
      return print_information(InformationRequest::Help, std::cout, std::cerr);
    case CommandOptions::Action::Version:
      return print_information(InformationRequest::Version, std::cout, std::cerr);
    case CommandOptions::Action::BadUse:
      std::cerr << "Quendrel_Config: " << options.error
                << "; Quendrel_Config --help shows the usage\n";
      return exitstatus::kCannotStart;
    default:
      break;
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
  // The run sees its keywords only: the options are not part of its command line.
  std::vector<char*> run_argv = {argv[0]};
  for (const std::string& keyword : options.keywords)
    run_argv.push_back(const_cast<char*>(keyword.c_str()));
  run_argv.push_back(nullptr);
  quendrel::init_process_identity(static_cast<int>(run_argv.size() - 1), run_argv.data());
  // A run placed on a project by --project is from here on the run of a program placed in that
  // project's component folder; a folder that is no such project starts nothing.
  if (!options.project.empty()) {
    if (std::optional<std::string> error = place_run_on_project(options.project)) {
      std::cerr << quendrel::program_file_name() << ": cannot start: " << *error << "\n";
      return exitstatus::kCannotStart;
    }
  }
  // A folder name with a backslash would be read as several Windows folders: another project.
  if (std::optional<std::string> error = quendrel::program_place_error()) {
    std::cerr << quendrel::program_file_name() << ": cannot start: " << *error << "\n";
    return exitstatus::kCannotStart;
  }
  const bool dry_run = options.action == CommandOptions::Action::DryRun;
  try {
    if (options.action == CommandOptions::Action::History)
      return list_history(std::cout, std::cerr);
    if (options.action == CommandOptions::Action::Restore)
      return restore_from_history(options.restore_name, std::cout, std::cerr);
    // The window's load event runs the whole workflow and ends the program from there.
    return finish(dry_run, run_program(argv[0], connect_workflow, dry_run));
  } catch (const ProgramEnd& end) {
    return finish(dry_run, end.status);
  } catch (const quendrel::ScratchSpaceFailure& failure) {
    // The dry run's own space failed it, not the project: nothing was done, as at a start that
    // cannot be made.
    std::cerr << quendrel::program_file_name() << ": cannot start: " << failure.reason << "\n";
    dry_run_could_not_start(failure.reason);
    return finish(dry_run, exitstatus::kCannotStart);
  } catch (const std::exception& unexpected) {
    // Every procedure guards its steps; this is only reached by a fault of the program itself.
    std::cerr << quendrel::program_file_name() << ": " << unexpected.what() << "\n";
    return exitstatus::kEnded;
  }
}
