// quendrel-batch: Quendrel_Config run silently on many HMI projects, a few at a time, each in a
// process of its own, and one table of what each run did.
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
#include "platform/file_io.h"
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
        (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) +
        "/quendrel-batch-XXXXXX";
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

// Runs every project, `jobs` at a time; the results in the order the projects were given.
std::vector<ProjectResult> run_all(const ProjectRunSettings& settings,
                                   const std::vector<std::string>& projects, unsigned jobs,
                                   Progress& progress) {
  std::vector<ProjectResult> results(projects.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < projects.size();) {
      results[i] = run_project(settings, projects[i], i);
      progress.run_ended(results[i]);
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned j = 0; j < jobs && j < projects.size(); ++j) workers.emplace_back(worker);
  workers.clear();  // joins them
  return results;
}

// The summary file, replaced whole; nullopt when written, else why not.
std::optional<std::string> write_summary(const BatchOptions& options,
                                         const std::vector<ProjectResult>& rows) {
  const std::string text = options.summary_format == SummaryFormat::Json
                               ? table_json(rows, options.dry_run)
                               : table_tsv(rows);
  try {
    std::error_code ec;
    const fs::path file = fs::absolute(options.summary_file, ec).lexically_normal();
    if (ec) return ec.message();
    quendrel::write_file_atomic(quendrel::host_to_windows(file), text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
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
