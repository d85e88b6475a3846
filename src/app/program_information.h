// What the program says about itself without running: its usage (--help) and its version
// (--version). Each is asked for by being the whole command line; any other command line,
// "--help" among other words or in another letter case included, is an ordinary run whose
// keywords are looked up as always.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

enum class InformationRequest { None, Help, Version };

// What the command line asks for. Options of our own stand first; the rest are the usual
// keywords of a run. --help and --version count only as the whole command line; among other
// words they are the first keyword word, as they always were.
struct CommandOptions {
  enum class Action { Run, DryRun, History, Restore, Help, Version, BadUse };
  Action action = Action::Run;
  std::string restore_name;  // --restore NAME; "" for the newest entry
  std::string project;       // --project DIR: the host folder of the project; "" when absent
  std::vector<std::string> keywords;  // the words after the options
  std::string error;                  // BadUse: what is wrong
};

// The one reader of the options: --dry-run, --history and --restore [NAME], each at most once
// and only one of them; NAME is the word after --restore unless that is a keyword word
// ("/EXTERNAL...", "/LOGFILE...") or another of these options, so "/etc/passwd" is a NAME.
// --project DIR, at most once, combines with any of them; DIR is always the next word (a host
// path may well start with "/"). Bad use: any other word starting with "-" before the keywords
// ("-n", "--undo"), and any word starting with "--" after the first keyword word (an option
// placed after the keywords); the error then says that options stand first.
CommandOptions parse_command_options(int argc, const char* const* argv);

// The --help / --version part of parse_command_options. Decided from main's arguments alone, before
// the process identity is recorded, so that an answer reads no file, writes none, takes no lock and
// starts no toolkit.
InformationRequest information_request(int argc, const char* const* argv);

// The usage: run modes with their keywords, the drive map, the logs, the exit statuses and a
// pointer to the manual. Its first line starts "Usage: Quendrel_Config".
std::string usage_text();

// "Quendrel_Config 1.0.1", from the program version, with a line end.
std::string version_text();

// Writes the text asked for to `out` and returns the exit status: 0, or 1 with a message on
// `err` when `out` cannot take it (a closed pipe, a full disk), so that a lost answer never
// looks like a success.
int print_information(InformationRequest request, std::ostream& out, std::ostream& err);
