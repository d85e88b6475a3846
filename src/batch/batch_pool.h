// The runs of a batch: each project run by the function given, a few at a time on threads of
// their own, until the batch is asked to stop; and the progress line a terminal shows meanwhile.
//
//   ProgressLine progress(std::cerr, projects.size(), ::isatty(STDERR_FILENO) == 1);
//   std::vector<ProjectResult> rows = run_projects(projects, jobs, runner, progress, stop);
//   progress.finish();
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "batch/project_run.h"

// Learns of each run as it ends; called by one run at a time, on the thread that ran it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void run_ended(const ProjectResult& result) = 0;
};

// The line "<done> / <total> done, <failed> failed" on a terminal, written at once and rewritten
// in place ("\r") after each run; a run failed when its status is not 0. Writes nothing at all
// when not shown.
class ProgressLine : public ProgressSink {
 public:
  ProgressLine(std::ostream& out, std::size_t total, bool shown);
  void run_ended(const ProjectResult& result) override;
  // Ends the line, so that what follows starts on a line of its own.
  void finish();

 private:
  void show();

  std::ostream& out_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool shown_;
};

// Runs one project: the folder as given and its place in the batch (0, 1 ...). Must not throw.
using ProjectRunner = std::function<ProjectResult(const std::string& project, std::size_t index)>;

// Runs every project through `run`, at most `jobs` at a time (at least one), taking them in the
// order given, and tells `progress` of each run that ends. Once `stop_signal` holds a signal's
// number (SIGTERM or SIGINT; 0 while none asks), no further run starts and those started go on to
// their end. The results stand in the order of `projects`; a project never started has status 2,
// started false and the note "quendrel-batch was stopped by SIGTERM before this run started"
// (or SIGINT).
std::vector<ProjectResult> run_projects(const std::vector<std::string>& projects, unsigned jobs,
                                        const ProjectRunner& run, ProgressSink& progress,
                                        const std::atomic<int>& stop_signal);
