/*
 * Runs the projects on up to `jobs` threads that each take the next index from a shared atomic
 * counter. Each project is therefore handed out once, in the order given, and its result lands in
 * its own slot of a vector filled beforehand. Each ended run is passed to the ProgressSink under a
 * mutex; ProgressLine, one such sink, counts runs and failures and redraws its line. Slots never
 * reached keep their not-started row and get the stop note.
 */
#include "batch/batch_pool.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

// The row of a project the batch did not start because it was stopped first.
ProjectResult not_started(const std::string& project) {
  ProjectResult row;
  row.project = project;
  row.status = 2;
  row.started = false;
  return row;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, std::size_t total, bool shown)
    : out_(out), total_(total), shown_(shown) {
  show();
}

void ProgressLine::run_ended(const ProjectResult& result) {
  ++done_;
  if (result.status != 0) ++failed_;
  show();
}

void ProgressLine::finish() {
  if (shown_) out_ << "\n" << std::flush;
}

void ProgressLine::show() {
  if (!shown_) return;
  out_ << "\r" << done_ << " / " << total_ << " done, " << failed_ << " failed" << std::flush;
}

std::vector<ProjectResult> run_projects(const std::vector<std::string>& projects, unsigned jobs,
                                        const ProjectRunner& run, ProgressSink& progress,
                                        const std::atomic<int>& stop_signal) {
  std::vector<ProjectResult> results;
  results.reserve(projects.size());
  // Every slot is filled first, so a project never taken keeps this row; threads only overwrite
  // the slot of the index they took.
  for (const std::string& project : projects) results.push_back(not_started(project));
  std::atomic<std::size_t> next{0};
  std::mutex progress_mutex;
  auto worker = [&] {
    // The stop is checked before an index is taken, so once it is set no new run starts, while
    // runs already under way finish.
    for (std::size_t i; stop_signal.load() == 0 && (i = next.fetch_add(1)) < projects.size();) {
      results[i] = run(projects[i], i);
      const std::lock_guard lock(progress_mutex);
      progress.run_ended(results[i]);
    }
  };
  std::vector<std::jthread> workers;
  // One thread per job, at least one and never more than there are projects: jobs 0 gives 1
  // thread, and jobs 8 with 3 projects gives 3.
  for (unsigned j = 0; j < std::max(jobs, 1u) && j < projects.size(); ++j)
    workers.emplace_back(worker);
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
