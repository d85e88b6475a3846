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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_table.h"
#include "batch/project_run.h"
#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kCannotStart = 4;
constexpr int kSummaryLost = 3;

// The done / total line of a batch on a terminal, rewritten in place after each run.
class Progress {
 public:
  Progress(size_t total, bool shown) : total_(total), shown_(shown) { show(); }

  void run_ended(const ProjectResult& result) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (result.status != 0) ++failed_;
    show();
  }

  void finish() {
    if (shown_) std::cerr << "\n" << std::flush;
  }

 private:
  void show() {
    if (!shown_) return;
    std::cerr << "\r" << done_ << " / " << total_ << " done, " << failed_ << " failed"
              << std::flush;
  }

  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
  bool shown_;
};

// A private folder for the runs' standard output, removed with everything in it when it goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) + "/" +
        quendrel::kBatchScratchPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Quendrel_Config beside this program.
fs::path program_beside_this_one() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "Quendrel_Config";
}

std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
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

// The row of a project the batch did not start because it was stopped first.
ProjectResult not_started(const std::string& project) {
  ProjectResult row;
  row.project = project;
  row.status = 2;
  row.started = false;
  return row;
}

// Runs every project, `jobs` at a time, until the batch is asked to stop; the results in the
// order the projects were given, those never started among them.
std::vector<ProjectResult> run_all(const ProjectRunSettings& settings,
                                   const std::vector<std::string>& projects, unsigned jobs,
                                   Progress& progress) {
  std::vector<ProjectResult> results;
  results.reserve(projects.size());
  for (const std::string& project : projects) results.push_back(not_started(project));
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; stop_signal.load() == 0 && (i = next.fetch_add(1)) < projects.size();) {
      results[i] = run_project(settings, projects[i], i);
      progress.run_ended(results[i]);
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned j = 0; j < jobs && j < projects.size(); ++j) workers.emplace_back(worker);
  workers.clear();  // joins them
  if (const int signal_number = stop_signal.load(); signal_number != 0) {
    const std::string why = std::string("quendrel-batch was stopped by ") +
                            (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") +
                            " before this run started";
    for (ProjectResult& row : results)
      if (!row.started) row.note = why;
  }
  return results;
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

// The batch once its command line is read: every run, the table and the summary. Its scratch
// folder is gone when it returns.
int run_batch(const BatchOptions& options, int argc, char** argv) {
  // Every run would refuse a malformed drive map; it is said once, before any run.
  if (std::optional<std::string> error = quendrel::drive_map_error()) {
    std::cerr << "quendrel-batch: cannot start: " << *error << "\n";
    return kCannotStart;
  }
  quendrel::init_process_identity(argc, argv);
  ProjectRunSettings settings{.program = program_beside_this_one(),
                              .dry_run = options.dry_run,
                              .environment = this_environment()};
  if (::access(settings.program.c_str(), X_OK) != 0) {
    std::cerr << "quendrel-batch: cannot start: the program " << settings.program.string()
              << " is not there or may not be run\n";
    return kCannotStart;
  }
  const ScratchFolder scratch;
  if (options.dry_run && scratch.path().empty()) {
    std::cerr << "quendrel-batch: cannot start: no scratch folder can be made below TMPDIR\n";
    return kCannotStart;
  }
  settings.scratch = scratch.path();

  const unsigned jobs =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  Progress progress(options.projects.size(), ::isatty(STDERR_FILENO) == 1);
  const std::vector<ProjectResult> rows =
      in_table_order(run_all(settings, options.projects, jobs, progress));
  progress.finish();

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
      return kCannotStart;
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
