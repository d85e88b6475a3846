// quendrel-batch: Quendrel_Config run silently on many HMI projects, a few at a time, each in a
// process of its own, and one table of what each run did.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_pool.h"
#include "batch/batch_table.h"
#include "batch/project_run.h"
#include "platform/child_process.h"
#include "platform/exit_status.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/process_identity.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace {

// A summary that could not be written is a failure reported after the runs were done.
constexpr int kSummaryLost = exitstatus::kDoneWithFailures;

// Quendrel_Config beside this program.
fs::path program_beside_this_one() {
  const std::optional<fs::path> self = quendrel::own_executable();
  return (self ? self->parent_path() : fs::path(".")) / "Quendrel_Config";
}

// The signal (SIGTERM or SIGINT) that asked the batch to stop; 0 while none has.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void request_stop(int signal_number) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal_number);
}

// From now on SIGTERM and SIGINT stop the batch gently: the runs started go on to their end and
// no other starts. A signal the starter chose to ignore (as a shell does for SIGINT of a job in
// the background) stays ignored.
void stop_gently_on_signals() {
  for (int signal_number : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// The summary file, replaced whole; nullopt when written, else why not. FILE is a host path,
// used exactly as given.
std::optional<std::string> write_summary(const BatchOptions& options,
                                         const std::vector<ProjectResult>& rows) {
  const std::string text = options.summary_format == SummaryFormat::Json
                               ? table_json(rows, options.dry_run)
                               : table_tsv(rows);
  try {
    quendrel::write_host_file_atomic(options.summary_file, text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

// What every run shares: the program beside this one and this environment; nullopt, after saying
// why on stderr, when the batch cannot start.
std::optional<ProjectRunSettings> settings_of_runs(const BatchOptions& options, int argc,
                                                   char** argv) {
  // Every run would refuse a malformed drive map; it is said once, before any run.
  if (std::optional<std::string> error = quendrel::drive_map_error()) {
    std::cerr << "quendrel-batch: cannot start: " << *error << "\n";
    return std::nullopt;
  }
  quendrel::init_process_identity(argc, argv);
  ProjectRunSettings settings{.program = program_beside_this_one(),
                              .dry_run = options.dry_run,
                              .environment = quendrel::child_environment()};
  if (::access(settings.program.c_str(), X_OK) != 0) {
    std::cerr << "quendrel-batch: cannot start: the program " << settings.program.string()
              << " is not there or may not be run\n";
    return std::nullopt;
  }
  return settings;
}

// Every run, with the progress line on a terminal; the rows in the table's order.
std::vector<ProjectResult> run_every_project(const BatchOptions& options,
                                             const ProjectRunSettings& settings) {
  const unsigned jobs =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  ProgressLine progress(std::cerr, options.projects.size(), ::isatty(STDERR_FILENO) == 1);
  const ProjectRunner runner = [&settings](const std::string& project, size_t index) {
    return run_project(settings, project, index);
  };
  std::vector<ProjectResult> rows =
      run_projects(options.projects, jobs, runner, progress, stop_signal);
  progress.finish();
  return in_table_order(std::move(rows));
}

// The table on stdout and the summary file; the batch's exit status.
int report(const BatchOptions& options, const std::vector<ProjectResult>& rows) {
  std::cout << table_text(rows) << std::flush;
  int status = batch_status(rows);
  if (!options.summary_file.empty()) {
    if (std::optional<std::string> error = write_summary(options, rows)) {
      std::cerr << "quendrel-batch: the summary " << options.summary_file
                << " was not written: " << *error << "\n";
      status = std::max(status, kSummaryLost);
    }
  }
  return status;
}

// The batch once its command line is read: every run, the table and the summary. Its scratch
// folder is gone when it returns.
int run_batch(const BatchOptions& options, int argc, char** argv) {
  std::optional<ProjectRunSettings> settings = settings_of_runs(options, argc, argv);
  if (!settings) return exitstatus::kCannotStart;
  // A private folder for the runs' standard output, gone with everything in it when the batch is.
  const quendrel::ScratchFolder scratch(quendrel::kBatchScratchPrefix);
  if (options.dry_run && !scratch) {
    std::cerr << "quendrel-batch: cannot start: no scratch folder can be made below TMPDIR\n";
    return exitstatus::kCannotStart;
  }
  settings->scratch = scratch.path();
  return report(options, run_every_project(options, *settings));
}

}  // namespace

int main(int argc, char** argv) {
  // Started with SIGCHLD ignored, the runs' exit statuses would be lost.
  quendrel::restore_child_signal_default();
  const BatchOptions options = parse_batch_options(argc, argv);
  switch (options.action) {
    case BatchOptions::Action::Help:
      std::cout << batch_usage_text() << std::flush;
      return std::cout ? 0 : 1;
    case BatchOptions::Action::Version: {
      const quendrel::ProgramVersion v = quendrel::program_version();
      std::cout << "quendrel-batch " << v.major << "." << v.minor << "." << v.revision << "\n"
                << std::flush;
      return std::cout ? 0 : 1;
    }
    case BatchOptions::Action::BadUse:
      std::cerr << "quendrel-batch: " << options.error
                << "; quendrel-batch --help shows the usage\n";
      return exitstatus::kCannotStart;
    case BatchOptions::Action::Run:
      break;
  }
  stop_gently_on_signals();
  const int status = run_batch(options, argc, argv);
  if (const int signal_number = stop_signal.load(); signal_number != 0) {
    // The table and the summary are written and the scratch folder is gone: the batch now ends
    // by the signal, as whoever sent it expects.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  return status;
}
