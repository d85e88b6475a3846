// The batch's pool on a fake runner that starts no process: the order of the results, the bound
// on runs at a time, the progress line, and a stop in the middle.
#include "batch/batch_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> projects_named(int count) {
  std::vector<std::string> projects;
  projects.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) projects.push_back("P" + std::to_string(i));
  return projects;
}

// A run that ends at once: status 0 for an even place, 3 for an odd one.
ProjectResult quick_run(const std::string& project, size_t index) {
  ProjectResult row;
  row.project = project;
  row.status = index % 2 == 0 ? 0 : 3;
  row.note = "run " + std::to_string(index);
  return row;
}

// Sees the runs end, in the order they do.
struct RecordedProgress : ProgressSink {
  void run_ended(const ProjectResult& result) override { ended.push_back(result.project); }
  std::vector<std::string> ended;
};

TEST(BatchPool, ResultsStandInTheOrderGivenWhateverOrderTheRunsEnd) {
  for (unsigned jobs : {1u, 3u, 8u}) {
    SCOPED_TRACE(jobs);
    const std::vector<std::string> projects = projects_named(6);
    // The first run holds until every other has ended, so the runs end out of order whenever
    // more than one runs at a time.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<size_t> end_order;
    const ProjectRunner run = [&](const std::string& project, size_t index) {
      std::unique_lock lock(mutex);
      if (index == 0 && jobs > 1) {
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return end_order.size() == projects.size() - 1; }));
      }
      end_order.push_back(index);
      changed.notify_all();
      return quick_run(project, index);
    };
    RecordedProgress progress;
    const std::atomic<int> no_stop{0};
    const std::vector<ProjectResult> rows = run_projects(projects, jobs, run, progress, no_stop);
    ASSERT_EQ(rows.size(), projects.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].project, projects[i]);
      EXPECT_EQ(rows[i].note, "run " + std::to_string(i));
      EXPECT_TRUE(rows[i].started);
    }
    EXPECT_EQ(progress.ended.size(), projects.size());
    // The runs did end out of order: the first one last. (The progress line may hear of the
    // ends in yet another order, as the workers report them.)
    if (jobs > 1) {
      EXPECT_EQ(end_order.back(), 0U);
    }
  }
}

TEST(BatchPool, NeverRunsMoreThanTheJobsAtATimeAndRunsThatManyTogether) {
  for (unsigned jobs : {1u, 2u, 4u}) {
    SCOPED_TRACE(jobs);
    const std::vector<std::string> projects = projects_named(12);
    std::mutex mutex;
    std::condition_variable changed;
    unsigned running = 0;
    unsigned most = 0;
    unsigned first_wave = 0;
    const ProjectRunner run = [&](const std::string& project, size_t index) {
      std::unique_lock lock(mutex);
      most = std::max(most, ++running);
      // The first `jobs` runs wait for one another: they end only once all of them run.
      if (index < jobs) {
        ++first_wave;
        changed.notify_all();
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_wave == jobs; }));
      }
      --running;
      return quick_run(project, index);
    };
    RecordedProgress progress;
    const std::atomic<int> no_stop{0};
    run_projects(projects, jobs, run, progress, no_stop);
    EXPECT_EQ(most, jobs);
    EXPECT_EQ(progress.ended.size(), projects.size());
  }
}

TEST(BatchPool, AStopLetsTheStartedRunsEndAndListsTheRestAsNotStarted) {
  struct Case {
    int signal_number;
    const char* note;
  } cases[] = {
      {SIGTERM, "quendrel-batch was stopped by SIGTERM before this run started"},
      {SIGINT, "quendrel-batch was stopped by SIGINT before this run started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::vector<std::string> projects = projects_named(5);
    std::atomic<int> stop{0};
    // The signal comes while the third run runs, on a batch of one run at a time.
    const ProjectRunner run = [&](const std::string& project, size_t index) {
      if (index == 2) stop = c.signal_number;
      return quick_run(project, index);
    };
    RecordedProgress progress;
    const std::vector<ProjectResult> rows = run_projects(projects, 1, run, progress, stop);
    ASSERT_EQ(rows.size(), projects.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(projects[i]);
      EXPECT_EQ(rows[i].project, projects[i]);
      EXPECT_EQ(rows[i].started, i <= 2);
      if (i <= 2) {
        EXPECT_EQ(rows[i].note, "run " + std::to_string(i));
      } else {
        EXPECT_EQ(rows[i].status, 2);
        EXPECT_EQ(rows[i].note, c.note);
        EXPECT_FALSE(rows[i].counts);
      }
    }
    EXPECT_EQ(progress.ended, (std::vector<std::string>{"P0", "P1", "P2"}));
  }
}

TEST(BatchPool, AStopBeforeTheStartRunsNothing) {
  const std::atomic<int> stop{SIGTERM};
  RecordedProgress progress;
  const ProjectRunner run = [](const std::string& project, size_t index) {
    ADD_FAILURE() << "ran " << project;
    return quick_run(project, index);
  };
  const std::vector<ProjectResult> rows = run_projects(projects_named(3), 2, run, progress, stop);
  ASSERT_EQ(rows.size(), 3u);
  for (const ProjectResult& row : rows) EXPECT_FALSE(row.started);
  EXPECT_TRUE(progress.ended.empty());
}

TEST(ProgressLine, CountsTheRunsDoneAndFailedInPlaceOnlyWhenShown) {
  std::ostringstream shown_text;
  std::ostringstream hidden_text;
  ProgressLine shown(shown_text, 3, true);
  ProgressLine hidden(hidden_text, 3, false);
  for (int status : {0, 3, 130}) {
    ProjectResult row;
    row.status = status;
    shown.run_ended(row);
    hidden.run_ended(row);
  }
  shown.finish();
  hidden.finish();
  EXPECT_EQ(shown_text.str(),
            "\r0 / 3 done, 0 failed\r1 / 3 done, 0 failed\r2 / 3 done, 1 failed"
            "\r3 / 3 done, 2 failed\n");
  EXPECT_EQ(hidden_text.str(), "");
}

}  // namespace
