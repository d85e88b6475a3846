// The command line of quendrel-batch:
//
//   quendrel-batch [--dry-run] [--jobs N] [--summary FILE] [--] DIR...
//
// Options stand before the project folders; "--" ends them, so that a folder whose name starts
// with "-" can be given.
#pragma once

#include <string>
#include <vector>

enum class SummaryFormat { None, Tsv, Json };

struct BatchOptions {
  enum class Action { Run, Help, Version, BadUse };
  Action action = Action::Run;
  bool dry_run = false;
  unsigned jobs = 0;  // 0: as many as there are processors
  std::string summary_file;
  SummaryFormat summary_format = SummaryFormat::None;
  std::vector<std::string> projects;  // the folders as given, in order
  std::string error;                  // BadUse: what is wrong
};

// Reads the command line. --help and --version count only as the whole command line. N is a
// whole number from 1 to 1024; FILE must end in ".tsv" or ".json" (in any letter case), which
// chooses the format. At least one folder must be given. Anything else is bad use, with the
// reason in `error`.
BatchOptions parse_batch_options(int argc, const char* const* argv);

// The usage; its first line starts "Usage: quendrel-batch".
std::string batch_usage_text();
