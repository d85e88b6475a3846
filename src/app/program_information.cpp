#include "app/program_information.h"

#include <cstring>
#include <ostream>

#include "core/error_dispatch.h"
#include "platform/process_identity.h"

InformationRequest information_request(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return InformationRequest::None;
  if (std::strcmp(argv[1], "--help") == 0) return InformationRequest::Help;
  if (std::strcmp(argv[1], "--version") == 0) return InformationRequest::Version;
  return InformationRequest::None;
}

std::string usage_text() {
  return R"(Usage: Quendrel_Config [/EXTERNAL=Z4RCFG /LOGFILE=<path> | /EXTERNAL=SILENT]
       Quendrel_Config --help | --version

Rebuilds the preset database of the Quendrel display component for the HMI
project the program is placed in, and carries the values set on the machine
over into the new rows. Place the program, or a symlink to it, in the
component's folder: <project>/Quendrel/Quendrel_Config. The component name and
the project are derived from the path it was started by.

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

--help and --version, each alone on the command line, print this text or the
version and end with status 0; among other words they start an ordinary run.

Manual: man Quendrel_Config
)";
}

std::string version_text() {
  quendrel::ProgramVersion v = quendrel::program_version();
  return "Quendrel_Config " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.revision) + "\n";
}

int print_information(InformationRequest request, std::ostream& out, std::ostream& err) {
  out << (request == InformationRequest::Version ? version_text() : usage_text());
  out.flush();
  if (!out) {
    err << "Quendrel_Config: cannot write to standard output\n";
    return exitstatus::kEnded;
  }
  return exitstatus::kDone;
}
