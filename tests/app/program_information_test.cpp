/*
 * Checks the command-line front end. information_request answers Help or Version only when the
 * whole command line is exactly "--help" or "--version". print_information writes the version or a
 * usage text to the given output stream and returns 0, or returns 1 with a message on the error
 * stream when writing fails. parse_command_options takes options before keywords: --restore takes
 * an optional name and --project a required folder, and misuse gives BadUse with an error text
 * that always ends by saying options stand first.
 */
#include "app/program_information.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The vector is taken by value, given the program name as argv[0] and counted before the
// terminating nullptr is added, so argc covers only real words: {"--help"} becomes argc 2 and
// {name, "--help", nullptr}.
InformationRequest request_for(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Quendrel_Config");
  int argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  return information_request(argc, arguments.data());
}

TEST(InformationRequest, OnlyTheWholeCommandLineAsks) {
  using enum InformationRequest;
  struct Case {
    std::vector<const char*> arguments;
    InformationRequest request;
  } cases[] = {
      {{"--help"}, Help},
      {{"--version"}, Version},
      {{}, None},
      // Any other command line is an ordinary run, its keywords looked up as always.
      {{"--HELP"}, None},
      {{"--Version"}, None},
      {{"-h"}, None},
      {{"help"}, None},
      {{"--help="}, None},
      {{"--help "}, None},
      {{"--help", ""}, None},
      {{"--help", "/EXTERNAL=SILENT"}, None},
      {{"/EXTERNAL=SILENT", "--version"}, None},
      {{"--version", "--help"}, None},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make empty and space-padded arguments visible in a failure: {"--help", ""} shows as
    // "[--help][]".
    for (const char* a : c.arguments) shown += std::string("[") + a + "]";
    EXPECT_EQ(request_for(c.arguments), c.request) << shown;
  }
  const char* no_arguments[] = {nullptr};
  // An argc of 0, with only the terminator in argv, must also give None.
  EXPECT_EQ(information_request(0, no_arguments), None);
}

TEST(PrintInformation, TheVersionAndAUsageThatNamesWhatAUserNeeds) {
  std::ostringstream out, err;
  EXPECT_EQ(print_information(InformationRequest::Version, out, err), 0);
  // The version line names the program and its version, followed by a newline.
  EXPECT_EQ(out.str(), "Quendrel_Config 1.0.1\n");
  EXPECT_EQ(err.str(), "");

  // Only out is cleared; err keeps accumulating, so the next check covers both calls.
  out.str("");
  EXPECT_EQ(print_information(InformationRequest::Help, out, err), 0);
  const std::string usage = out.str();
  // rfind starting at position 0 is a prefix test: the usage must start with "Usage: " and the
  // program name.
  EXPECT_EQ(usage.rfind("Usage: Quendrel_Config ", 0), 0u) << usage;
  EXPECT_EQ(err.str(), "");
  // Each fragment names something a user needs: both run modes, the drive variable, the log file
  // names, the manual page, and the statuses 0 to 4, each at the start of a line indented by two
  // spaces.
  for (const char* needed : {"/EXTERNAL=Z4RCFG /LOGFILE=", "/EXTERNAL=SILENT", "QUENDREL_DRIVES",
                             "Z4Rcfglog.txt", "C:\\BraskServicePack.log", "\n  0  ", "\n  1  ",
                             "\n  2  ", "\n  3  ", "\n  4  ", "man Quendrel_Config"}) {
    EXPECT_NE(usage.find(needed), std::string::npos) << needed;
  }
  // It reads in an 80-column terminal.
  std::istringstream lines(usage);
  // getline drops the newline, so each size is the visible length of one line.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(PrintInformation, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  for (InformationRequest request : {InformationRequest::Help, InformationRequest::Version}) {
    std::ostringstream out, err;
    // With badbit set every write fails, so print_information must report failure with 1 and name
    // the problem on err.
    out.setstate(std::ios::badbit);  // as a full disk or a closed pipe leaves standard output
    EXPECT_EQ(print_information(request, out, err), 1);
    EXPECT_EQ(err.str(), "Quendrel_Config: cannot write to standard output\n");
  }
}

}  // namespace

// Option words come first; from the first word that is no option, the rest are keywords, kept word
// for word. --restore takes the next word as its name unless that word is a known keyword in any
// letter case, with '=', ':' or nothing after it, or is one of the program's own options.
TEST(CommandOptions, OptionsStandFirstAndTheRestAreKeywords) {
  using Action = CommandOptions::Action;
  struct Case {
    std::vector<const char*> words;
    Action action;
    std::string restore_name;
    std::vector<std::string> keywords;
  };
  const Case cases[] = {
      {{}, Action::Run, "", {}},
      {{"/EXTERNAL=SILENT"}, Action::Run, "", {"/EXTERNAL=SILENT"}},
      {{"--dry-run", "/EXTERNAL=SILENT"}, Action::DryRun, "", {"/EXTERNAL=SILENT"}},
      {{"--history"}, Action::History, "", {}},
      {{"--restore"}, Action::Restore, "", {}},
      {{"--restore", "20240501T101530Z"}, Action::Restore, "20240501T101530Z", {}},
      // A keyword after --restore is no name, in any letter case and with any separator.
      {{"--restore", "/EXTERNAL=SILENT"}, Action::Restore, "", {"/EXTERNAL=SILENT"}},
      {{"--restore", "/logfile:x.txt"}, Action::Restore, "", {"/logfile:x.txt"}},
      {{"--restore", "/EXTERNAL"}, Action::Restore, "", {"/EXTERNAL"}},
      // Any other word is the NAME, also one that looks like a host path or an option.
      {{"--restore", "/etc/passwd"}, Action::Restore, "/etc/passwd", {}},
      {{"--restore", "/srv/LOGFILES/x"}, Action::Restore, "/srv/LOGFILES/x", {}},
      {{"--restore", "-x"}, Action::Restore, "-x", {}},
      {{"--restore", "--help"}, Action::Restore, "--help", {}},
      {{"--restore", "20240501T101530Z.mdb", "/EXTERNAL=SILENT"},
       Action::Restore,
       "20240501T101530Z.mdb",
       {"/EXTERNAL=SILENT"}},
      // ... but our own options stay options.
      {{"--restore", "--project", "p"}, Action::Restore, "", {}},
      // Among other words --help and --version are the first keyword word, as before.
      {{"--help", "x"}, Action::Run, "", {"--help", "x"}},
      {{"--dry-run", "--version"}, Action::DryRun, "", {"--version"}},
      // Words starting with one "-" among the keywords are part of values.
      {{"/LOGFILE=C:\\a", "-", "b.txt"}, Action::Run, "", {"/LOGFILE=C:\\a", "-", "b.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"Quendrel_Config"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    CommandOptions options = parse_command_options(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
    // Streaming options.error shows the parser's message when a case unexpectedly becomes BadUse.
    EXPECT_EQ(options.action, c.action) << options.error;
    EXPECT_EQ(options.restore_name, c.restore_name);
    EXPECT_EQ(options.keywords, c.keywords);
  }
}

TEST(CommandOptions, BadUseSaysWhatIsWrong) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"--undo"}, "unknown option --undo"},
      {{"--Dry-Run"}, "unknown option --Dry-Run"},
      {{"--dry-run", "--history"}, "cannot be combined (--history)"},
      {{"--restore", "--restore"}, "cannot be combined (--restore)"},
      // A first word starting with "-" that is no option.
      {{"-n", "/EXTERNAL=SILENT"}, "unknown option -n"},
      {{"-"}, "unknown option -"},
      {{"--dry-run", "-n"}, "unknown option -n"},
      // An option after the keywords would be read as part of a keyword's value.
      {{"/EXTERNAL=SILENT", "--dry-run"}, "--dry-run stands after the keywords"},
      {{"--dry-run", "/EXTERNAL=SILENT", "--history"}, "--history stands after the keywords"},
      {{"/EXTERNAL=SILENT", "--version"}, "--version stands after the keywords"},
      {{"--help", "/EXTERNAL=SILENT", "--dry-run"}, "--dry-run stands after the keywords"},
      {{"--version", "--help"}, "--help stands after the keywords"},
  };
  // Every case has at least one word, so words[0] in the message below is always valid.
  for (const auto& [words, error] : cases) {
    std::vector<const char*> argv = {"Quendrel_Config"};
    argv.insert(argv.end(), words.begin(), words.end());
    CommandOptions options = parse_command_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.action, CommandOptions::Action::BadUse) << words[0];
    EXPECT_NE(options.error.find(error), std::string::npos) << options.error;
    // Every error message also tells the user that options stand first.
    EXPECT_NE(options.error.find("options stand first"), std::string::npos) << options.error;
  }
}

// --project always takes the next word as its folder, whatever it looks like, and may stand before
// or after the action option.
TEST(CommandOptions, ProjectTakesTheNextWordAndCombinesWithEachAction) {
  using Action = CommandOptions::Action;
  struct Case {
    std::vector<const char*> words;
    Action action;
    std::string project;
    std::string restore_name;
    std::vector<std::string> keywords;
  };
  const Case cases[] = {
      {{"--project", "/srv/hmi/Line1", "/EXTERNAL=SILENT"},
       Action::Run,
       "/srv/hmi/Line1",
       "",
       {"/EXTERNAL=SILENT"}},
      // The folder is always the next word, also one that looks like a keyword or an option.
      {{"--project", "/EXTERNAL=SILENT"}, Action::Run, "/EXTERNAL=SILENT", "", {}},
      {{"--project", "--dry-run"}, Action::Run, "--dry-run", "", {}},
      {{"--project", "p", "--dry-run", "/EXTERNAL=SILENT"},
       Action::DryRun,
       "p",
       "",
       {"/EXTERNAL=SILENT"}},
      {{"--dry-run", "--project", "p"}, Action::DryRun, "p", "", {}},
      {{"--project", "p", "--history"}, Action::History, "p", "", {}},
      {{"--restore", "20240501T101530Z", "--project", "p"},
       Action::Restore,
       "p",
       "20240501T101530Z",
       {}},
      {{"--project", "p", "--restore", "/EXTERNAL=SILENT"},
       Action::Restore,
       "p",
       "",
       {"/EXTERNAL=SILENT"}},
      // --help after it is the first keyword word, as after any option.
      {{"--project", "p", "--help"}, Action::Run, "p", "", {"--help"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"Quendrel_Config"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    CommandOptions options = parse_command_options(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    for (const char* w : c.words) shown += std::string("[") + w + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(options.action, c.action) << options.error;
    EXPECT_EQ(options.project, c.project);
    EXPECT_EQ(options.restore_name, c.restore_name);
    EXPECT_EQ(options.keywords, c.keywords);
  }

  const std::vector<std::pair<std::vector<const char*>, std::string>> bad = {
      {{"--project"}, "--project needs the folder of an HMI project"},
      {{"--project", ""}, "--project needs the folder of an HMI project"},
      {{"--project", "a", "--project", "b"}, "--project given twice"},
      {{"--project", "a", "--dry-run", "--history"},
       "--dry-run, --history and --restore cannot be combined (--history)"},
  };
  for (const auto& [words, error] : bad) {
    std::vector<const char*> argv = {"Quendrel_Config"};
    argv.insert(argv.end(), words.begin(), words.end());
    CommandOptions options = parse_command_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.action, CommandOptions::Action::BadUse) << words.size();
    // The whole error must match exactly: the specific message followed by "; options stand first,
    // before the keywords".
    EXPECT_EQ(options.error, error + "; options stand first, before the keywords");
    // On BadUse the project stays empty, even when one was given before the error, as in
    // {"--project", "a", "--project", "b"}.
    EXPECT_EQ(options.project, "");
  }
}
