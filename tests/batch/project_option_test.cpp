// The built program on a project given with --project against the same program placed in the
// project's component folder: the same status, output, messages and files, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "batch/sample_projects.h"
#include "support/fixed_time.h"
#include "support/program_process.h"

namespace batch_testing {
namespace {

using testing_support::ProcessRun;
using testing_support::ProcessStart;
using testing_support::run_process;

// Every run at the same time, so that two runs that did the same wrote the same.
ProcessStart silent_run(const SampleDrive& drive, std::vector<std::string> arguments) {
  return testing_support::at_time({.program = built("Quendrel_Config"),
                                   .arguments = std::move(arguments),
                                   .variables = {{"QUENDREL_DRIVES", drive.drives()}},
                                   .removed = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                   .first_entry = "USER=tester",
                                   .working_directory = drive.root()},
                                  testing_support::kMay1st);
}

TEST(ProjectOption, RunsAsTheProgramPlacedInTheProjectDoes) {
  BATCH_NEEDS_PROGRAMS();
  struct Case {
    const char* name;
    std::function<void(const fs::path& project)> fault;
    std::vector<std::string> options;  // before the keywords
    int status;
  } cases[] = {
      {"the sample project", [](const fs::path&) {}, {}, 0},
      {"a missing component configuration file",
       [](const fs::path& p) { fs::remove(p / "Quendrel" / "Quendrel.cfg"); },
       {},
       1},
      {"a template that is no database",
       [](const fs::path& p) { write_host(p / "Quendrel" / "Quendrel_Source.mdb", "no db"); },
       {},
       3},
      {"a dry run of the sample project", [](const fs::path&) {}, {"--dry-run"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same project at the same Windows path C:\HMI\Line1 on two drives.
    SampleDrive placed_drive;
    SampleDrive option_drive;
    const fs::path placed_project = placed_drive.project("Line1");
    const fs::path option_project = option_drive.project("Line1");
    c.fault(placed_project);
    c.fault(option_project);

    const fs::path link = placed_project / "Quendrel" / "Quendrel_Config";
    fs::create_symlink(built("Quendrel_Config"), link);
    ProcessStart placed_start = silent_run(placed_drive, c.options);
    placed_start.program = link;
    placed_start.arguments.emplace_back("/EXTERNAL=SILENT");
    placed_start.working_directory = placed_project;
    const ProcessRun placed = run_process(placed_start);
    fs::remove(link);

    std::vector<std::string> arguments = {"--project", option_project.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.emplace_back("/EXTERNAL=SILENT");
    const ProcessRun option = run_process(silent_run(option_drive, arguments));

    EXPECT_EQ(placed.status, c.status) << placed.error_output;
    EXPECT_EQ(option.status, placed.status);
    EXPECT_EQ(option.output, placed.output);
    // The last line names the project's files by their host paths, on each drive its own.
    auto on_drive = [](std::string text, const SampleDrive& drive) {
      const std::string root = drive.root().string();
      for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.replace(at, root.size(), "<drive>");
      return text;
    };
    EXPECT_EQ(on_drive(option.error_output, option_drive),
              on_drive(placed.error_output, placed_drive));
    EXPECT_EQ(option_drive.tree(), placed_drive.tree());
  }
}

TEST(ProjectOption, AFolderThatIsNoProjectStartsNothing) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  fs::create_directories(drive.host("Empty") / "parameter");
  write_host(drive.root() / "a file", "");
  const std::string hmi = (drive.root() / "HMI").string();
  struct Case {
    std::string project;
    std::string message;
  } cases[] = {
      {hmi + "/Missing", "the project folder " + hmi + "/Missing does not exist"},
      {(drive.root() / "a file").string(),
       "the project folder " + (drive.root() / "a file").string() + " is not a folder"},
      {hmi + "/Empty", "the project folder " + hmi +
                           "/Empty has no component folder Quendrel: it is no HMI project with "
                           "the Quendrel component"},
  };
  const auto before = drive.tree();
  for (const Case& c : cases) {
    for (const char* option : {"--dry-run", "--history"}) {
      SCOPED_TRACE(c.project + " " + option);
      const ProcessRun run =
          run_process(silent_run(drive, {"--project", c.project, option, "/EXTERNAL=SILENT"}));
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.error_output, "Quendrel_Config: cannot start: " + c.message + "\n");
    }
  }
  // Nothing was written: no log, no lock file, no drive C: folder content.
  EXPECT_EQ(drive.tree(), before);
}

TEST(ProjectOption, TheHistoryAndTheRestoreOfTheProjectGiven) {
  BATCH_NEEDS_PROGRAMS();
  SampleDrive drive;
  const fs::path project = drive.project("Line1");
  const std::string old_database = read_host(project / "Quendrel" / "Quendrel.mdb");
  const std::string dir = project.string();
  ASSERT_EQ(run_process(silent_run(drive, {"--project", dir, "/EXTERNAL=SILENT"})).status, 0);
  EXPECT_NE(read_host(project / "Quendrel" / "Quendrel.mdb"), old_database);

  const ProcessRun history = run_process(silent_run(drive, {"--project", dir, "--history"}));
  EXPECT_EQ(history.status, 0) << history.error_output;
  // A header line and the one entry the run kept, with the three rows of the old database,
  // marked as the one the next --restore takes.
  const std::string size =
      std::to_string(fs::file_size(project / "Quendrel" / "History" / "20240501T115530Z.mdb"));
  EXPECT_EQ(history.output,
            "name\ttime\trows\tsize\tnote\n"
            "20240501T115530Z\t2024-05-01 11:55:30 UTC\t3\t" +
                size + "\tnext --restore\n");

  const ProcessRun restore = run_process(silent_run(drive, {"--restore", "--project", dir}));
  EXPECT_EQ(restore.status, 0) << restore.error_output;
  EXPECT_EQ(read_host(project / "Quendrel" / "Quendrel.mdb"), old_database);
}

}  // namespace
}  // namespace batch_testing
