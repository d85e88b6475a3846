/*
 * Reads the program's command line into CommandOptions and prints the help or version text.
 * parse_command_options first lets read_information_request answer a help or version request. It
 * then takes leading options: --project with its folder, and at most one of --dry-run, --history
 * and --restore, the last with an optional NAME. Every word from the first non-option on is kept
 * as a keyword for the run to search. information_request reduces the parse to Help, Version or
 * None, and print_information writes the matching text and turns a failed write into an exit
 * status.
 */
#include "app/program_information.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <ostream>

#include "core/error_dispatch.h"
#include "platform/codepage.h"
#include "platform/option_words.h"
#include "platform/process_identity.h"

InformationRequest information_request(int argc, const char* const* argv) {
  // Every action other than Help and Version, whatever parse_command_options recorded, maps to
  // None.
  switch (parse_command_options(argc, argv).action) {
    case CommandOptions::Action::Help:
      return InformationRequest::Help;
    case CommandOptions::Action::Version:
      return InformationRequest::Version;
    default:
      return InformationRequest::None;
  }
}

namespace {

bool is_option_word(const std::string& word) {
  // Only these four words stop the word after --restore from being taken as NAME. --help and
  // --version are not among them.
  return word == "--project" || word == "--dry-run" || word == "--history" || word == "--restore";
}

// A word in which the run finds one of its keywords where the HMI writes them: "/EXTERNAL" or
// "/LOGFILE" in any letter case, followed by its separator or nothing. Other words holding
// those letters ("/srv/LOGFILES") are no keyword, so that such a word after --restore is taken
// for the NAME it is and refused when unknown, never dropped in favour of the newest entry.
bool is_keyword_word(const std::string& word) {
  // Comparing in upper case makes "/external=silent" match just like "/EXTERNAL=SILENT".
  const std::string upper = quendrel::ascii_upper(word);
  for (std::string keyword : {"/EXTERNAL", "/LOGFILE"}) {
    if (!upper.starts_with(keyword)) continue;
    // A bare "/LOGFILE" counts. Otherwise the next character decides: "/EXTERNAL=SILENT" has '='
    // and matches, while "/LOGFILES" has 'S' and "/LOGFILE_A" has '_', so neither matches.
    if (upper.size() == keyword.size()) return true;
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127, which a plain char
    // may hold as negative values.
    const unsigned char next = static_cast<unsigned char>(upper[keyword.size()]);
    if (std::isalnum(next) == 0 && next != '_') return true;
  }
  return false;
}

}  // namespace

CommandOptions parse_command_options(int argc, const char* const* argv) {
  CommandOptions options;
  quendrel::OptionWords words(argc, argv);
  // When the words make a help or version request, options are returned as
  // read_information_request left them, and nothing else is checked.
  if (quendrel::read_information_request(words, options)) return options;
  // Every refusal names the problem and repeats where options belong, for example "--project given
  // twice; options stand first, before the keywords".
  auto bad_use = [](const std::string& error) {
    return quendrel::refused_command_line<CommandOptions>(
        error + "; options stand first, before the keywords");
  };
  while (words.at_option()) {
    // --help and --version after other options are left for the keywords, where only the first
    // keyword may start with "--". So "--project DIR --help" keeps --help as that first keyword,
    // while "--dry-run X --help" is refused below.
    if (words.peek() == "--help" || words.peek() == "--version") break;
    const std::string word = words.take();
    if (word == "--project") {
      // A second --project is refused rather than letting the later folder win.
      if (!options.project.empty()) return bad_use("--project given twice");
      const std::optional<std::string> folder = words.take_value();
      // A missing folder and an empty one, as from --project "", are both refused.
      if (!folder || folder->empty())
        return bad_use("--project needs the folder of an HMI project");
      options.project = *folder;
      continue;
    }
    CommandOptions::Action action;
    if (word == "--dry-run") {
      action = CommandOptions::Action::DryRun;
    } else if (word == "--history") {
      action = CommandOptions::Action::History;
    } else if (word == "--restore") {
      action = CommandOptions::Action::Restore;
    } else {
      return bad_use(quendrel::unknown_option(word));
    }
    // Once one of the three actions is recorded, any further one is refused. For example,
    // "--dry-run --history" fails and names --history.
    if (options.action != CommandOptions::Action::Run) {
      return bad_use("--dry-run, --history and --restore cannot be combined (" + word + ")");
    }
    options.action = action;
    // Any word after --restore but a keyword or another option is the NAME, whatever it looks
    // like: "/etc/passwd" or "-x" is an unknown name (refused), never the newest entry.
    const bool named =
        !words.at_end() && !is_keyword_word(words.peek()) && !is_option_word(words.peek());
    // Only --restore takes the next word. "--restore old" sets restore_name to old, while
    // "--restore /EXTERNAL=SILENT" leaves it empty and keeps the keyword in place.
    if (action == CommandOptions::Action::Restore && named) options.restore_name = words.take();
  }
  // Everything from the first word that is not an option on is kept unchanged for the run to
  // search.
  options.keywords = words.rest();
  // The run finds its keywords anywhere in the command line and a keyword's value runs to the
  // next "/": an option among or after them would be read as part of a value
  // ("/EXTERNAL=SILENT --dry-run" a standalone run of mode "SILENT --DRY-RUN"), so it is refused.
  // Only the first keyword word may be --help or --version, as it always could.
  for (size_t later = 1; later < options.keywords.size(); ++later) {
    // The check starts at the second keyword, so a leading --help or --version left by the loop
    // still starts an ordinary run. "/EXTERNAL=SILENT --dry-run" is refused here, because
    // --dry-run is the second keyword.
    if (options.keywords[later].starts_with("--"))
      return bad_use(options.keywords[later] + " stands after the keywords");
  }
  return options;
}

std::string usage_text() {
  // Printed unchanged by print_information for every request other than Version.
  return R"(Usage: Quendrel_Config [/EXTERNAL=Z4RCFG /LOGFILE=<path> | /EXTERNAL=SILENT]
       Quendrel_Config --dry-run [keywords]
       Quendrel_Config --history | --restore [NAME]
       Quendrel_Config --project DIR [--dry-run | --history | --restore [NAME]]
                       [keywords]
       Quendrel_Config --help | --version

Rebuilds the preset database of the Quendrel display component for the HMI
project the program is placed in, and carries the values set on the machine
over into the new rows. Place the program, or a symlink to it, in the
component's folder: <project>/Quendrel/Quendrel_Config. The component name and
the project are derived from the path it was started by.

  --project DIR         runs on the HMI project whose root is the host folder
                        DIR exactly as if the program had been placed in its
                        component folder (DIR/Quendrel/Quendrel_Config); no
                        link is needed. A DIR that does not exist or has no
                        component folder ends the run with status 4. It
                        combines with the options below.
  Many projects at once: quendrel-batch (man quendrel-batch).

Run modes (keywords are found anywhere on the command line, in any letter case;
a value runs to the next "/"):
  (no keyword)                      standalone: machines and naming from
                                    <project>\parameter\Program.ini; message
                                    boxes ask the user
  /EXTERNAL=Z4RCFG /LOGFILE=<path>  integrated, as the HMI's configuration
                                    program starts it: machines from
                                    <project>\parameter\z4rconfiguration.ini
  /EXTERNAL=SILENT                  silent: as standalone, but nothing is
                                    shown; every message goes to the fault log
Standalone and integrated runs need a display on which their message boxes can
be answered (DISPLAY or WAYLAND_DISPLAY; QT_QPA_PLATFORM=offscreen or minimal
count as none); a silent run needs none. Any other EXTERNAL value is named on
stderr and runs standalone.

Drive map: inside the program every path is a Windows path. QUENDREL_DRIVES
maps drive letters onto host folders, e.g. "C=/srv/hmi/c;D=/mnt/backup".
Unlisted letters: Z: is /, C: is
${XDG_STATE_HOME:-$HOME/.local/state}/quendrel/drive_c, any other letter does
not exist.

Logs (appended):
  <project>\Z4Rcfglog.txt   error log of standalone and silent runs
  LOGFILE                   error log of integrated runs
  C:\BraskServicePack.log   fault log (map C: to a folder the program may write)

Exit status:
  0  the run ended normally and no failure was reported
  1  the program was ended early (No to a question, a fatal report, a missing
     configuration file, a refused takeover, another run holding the project
     for more than a minute, a component folder that may not be written)
  2  cancelled by the user
  3  the run ended normally after at least one reported failure
  4  could not start (for example an interactive run without a display)

Before and after a run (options stand first, before the keywords):
  --dry-run [keywords]  does the whole run on scratch copies below TMPDIR and
                        changes no file: prints the takeover report it
                        would write on stdout, the failures it would log on
                        stderr, and a last line saying what it would change
                        (or why it could not start); its exit status is the
                        run's (4 when TMPDIR cannot hold the copies).
                        Questions take their default answer; no box is
                        shown, no display is needed.
  --history             lists the kept component databases
                        (<project>\Quendrel\History), newest first
  --restore [NAME]      undoes one replacement: each call without NAME steps
                        one run further back (--history marks the entry it
                        takes); NAME (with or without .mdb) puts that entry
                        back. The current database is kept first. Any word
                        after it but a keyword is NAME
  The newest 10 are kept; [History] Keep=N in Quendrel.cfg, 0 to 1000 (0 keeps
  none).

--help and --version, each alone on the command line, print this text or the
version and end with status 0; as the first of other words they start an
ordinary run.

Manual: man Quendrel_Config
)";
}

std::string version_text() {
  quendrel::ProgramVersion v = quendrel::program_version();
  // Built from the three numbers of program_version as major.minor.revision, with a trailing
  // newline so print_information need add none.
  return "Quendrel_Config " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.revision) + "\n";
}

int print_information(InformationRequest request, std::ostream& out, std::ostream& err) {
  // Any request other than Version, None included, prints the usage text.
  out << (request == InformationRequest::Version ? version_text() : usage_text());
  // Flushing first makes a write error on a closed or full standard output show up in the stream
  // state before it is tested.
  out.flush();
  if (!out) {
    // The complaint goes to err, since out has already failed, and the caller receives kEnded
    // instead of kDone.
    err << "Quendrel_Config: cannot write to standard output\n";
    return exitstatus::kEnded;
  }
  return exitstatus::kDone;
}
