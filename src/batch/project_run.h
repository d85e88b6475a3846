// One project's run in a batch: Quendrel_Config started as a child process on the project
// folder (--project DIR /EXTERNAL=SILENT, with --dry-run first for a dry batch), and what the
// batch learns of it from what the run leaves: its exit status, and the numbers of the takeover
// report it wrote (for a dry run, the report it printed on its standard output). Which files
// those are comes from platform/file_names.h, as in the run itself; its exit statuses and what
// they mean from platform/exit_status.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/takeover_counts.h"

// The numbers of a takeover report's line of counts, read by quendrel::parse_takeover_counts.
using quendrel::TakeoverCounts;

struct ProjectResult {
  std::string project;                   // the folder as given
  int status = 0;                        // the exit status; 128 + N for a run killed by signal N
  std::optional<TakeoverCounts> counts;  // nullopt: the run wrote (or printed) no report
  double seconds = 0;
  std::string note;  // why a run failed, where to look, what it dropped, when the batch knows
  // False for a project the batch never started (it was stopped first); its status is then 2,
  // as for a run that was cancelled before it changed anything.
  bool started = true;
  std::string report = {};  // host path of the takeover report the run wrote; "" when it wrote none
};

struct ProjectRunSettings {
  std::filesystem::path program;  // Quendrel_Config
  bool dry_run = false;
  std::vector<std::string> environment;  // the child's whole environment
  std::filesystem::path scratch = {};    // a private folder for the children's standard output
};

// Runs the program on one project and waits for its end (there is no time limit: the program
// bounds its own waits). Never throws: a run that cannot be started is status 4 with the reason
// in the note. `index` names the run's scratch files.
ProjectResult run_project(const ProjectRunSettings& settings, const std::string& project,
                          size_t index);
