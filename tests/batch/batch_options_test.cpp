/*
 * Checks that parse_batch_options reads a word list into a BatchOptions: the action it picks, the
 * dry run, jobs, summary file and format, and the project folders, or on bad use the exact error
 * text. Each case lists only the words a user would type, and the helper below supplies the
 * program name in front.
 */
#include "batch/batch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

BatchOptions parse(std::vector<const char*> words) {
  // argv[0] is the program name, so the parser must see it before the user's words.
  words.insert(words.begin(), "quendrel-batch");
  return parse_batch_options(static_cast<int>(words.size()), words.data());
}

TEST(BatchOptions, OptionsThenFolders) {
  struct Case {
    std::vector<const char*> words;
    bool dry_run;
    unsigned jobs;
    std::string summary;
    SummaryFormat format;
    // An empty projects list marks a case that must end in BadUse. Jobs 0 means no --jobs was
    // given. The summary format follows the file's ending in any letter case, as "OUT.JSON" shows.
    std::vector<std::string> projects;
  } cases[] = {
      {{"a"}, false, 0, "", SummaryFormat::None, {"a"}},
      {{"--dry-run", "--jobs", "2", "a", "b"}, true, 2, "", SummaryFormat::None, {"a", "b"}},
      {{"--summary", "out.tsv", "a"}, false, 0, "out.tsv", SummaryFormat::Tsv, {"a"}},
      {{"--summary", "OUT.JSON", "--jobs", "1024", "a"},
       false,
       1024,
       "OUT.JSON",
       SummaryFormat::Json,
       {"a"}},
      // "--" ends the options; after the first folder every word is a folder.
      {{"--", "--dry-run"}, false, 0, "", SummaryFormat::None, {"--dry-run"}},
      {{"a", "--dry-run"}, false, 0, "", SummaryFormat::None, {"a", "--dry-run"}},
      {{"--help", "a"}, false, 0, "", SummaryFormat::None, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    BatchOptions options = parse(c.words);
    // This branch is only the "--help" then "a" case, which is bad use rather than help.
    if (c.projects.empty()) {
      EXPECT_EQ(options.action, BatchOptions::Action::BadUse);
      continue;
    }
    EXPECT_EQ(options.action, BatchOptions::Action::Run) << options.error;
    EXPECT_EQ(options.dry_run, c.dry_run);
    EXPECT_EQ(options.jobs, c.jobs);
    EXPECT_EQ(options.summary_file, c.summary);
    EXPECT_EQ(options.summary_format, c.format);
    EXPECT_EQ(options.projects, c.projects);
  }
  // --help and --version count only when they stand alone.
  EXPECT_EQ(parse({"--help"}).action, BatchOptions::Action::Help);
  EXPECT_EQ(parse({"--version"}).action, BatchOptions::Action::Version);
}

// The jobs range is 1 to 1024 both ways, so 0, 1025, -1 and "2x" all fail. A bare ".tsv" fails
// too, since the name needs text before its ending.
TEST(BatchOptions, BadUseSaysWhatIsWrong) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{}, "no project folder given"},
      {{"--dry-run"}, "no project folder given"},
      {{"--jobs", "0", "a"}, "--jobs needs a whole number from 1 to 1024, not \"0\""},
      {{"--jobs", "1025", "a"}, "--jobs needs a whole number from 1 to 1024, not \"1025\""},
      {{"--jobs", "2x", "a"}, "--jobs needs a whole number from 1 to 1024, not \"2x\""},
      {{"--jobs", "-1", "a"}, "--jobs needs a whole number from 1 to 1024, not \"-1\""},
      {{"--jobs"}, "--jobs needs a number"},
      {{"--summary", "out.csv", "a"},
       "the summary file out.csv must end in .tsv (tab-separated text) or .json"},
      {{"--summary", ".tsv", "a"},
       "the summary file .tsv must end in .tsv (tab-separated text) or .json"},
      {{"--summary"}, "--summary needs a file name ending in .tsv or .json"},
      {{"--project", "a"}, "unknown option --project"},
      {{"-j2", "a"}, "unknown option -j2"},
  };
  for (const auto& [words, error] : cases) {
    BatchOptions options = parse(words);
    EXPECT_EQ(options.action, BatchOptions::Action::BadUse) << error;
    EXPECT_EQ(options.error, error);
    // No bad use may leave projects behind for a run to pick up.
    EXPECT_TRUE(options.projects.empty());
  }
}

}  // namespace
