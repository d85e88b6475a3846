// The scratch overlay of a dry run: the whole run happens on copies, and no file of the project,
// of the save-and-restore folder or of the logs changes.
//
// While the overlay is on, every host path that the path mapper (win_path.h) gives out lies in a
// scratch folder of the run's own: the first time a path is mapped, an existing regular file is
// copied there (with its mode and times, and with the rollback journal or write-ahead log SQLite
// keeps beside it), a folder is made there, and a path that does not exist stays missing there
// too (its folder is made when the original folder exists, so that a file can be created as in a
// real run). From then on the path always means the copy, so a file the run removes or replaces
// stays removed or replaced for the rest of the run. A database that another program holds
// locked is copied with that program's lock mirrored onto the copy, so the run waits for it and
// reports it as a real run would. Log entries (append_line) are written to stderr instead of the
// log file, as the text the log would get.
//
// The overlay is process-wide and meant for one run: began once, ended by end_dry_run (which
// removes the scratch folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendrel {

// Starts the overlay with a new scratch folder below TMPDIR (or /tmp). Throws Failure (75) when
// the folder cannot be made.
void begin_dry_run();

// True while the overlay is on.
bool dry_run_active();

// The copy an original host path stands for while the overlay is on (the path as it is when the
// overlay is off). Copies the original at its first use, as described above.
std::filesystem::path dry_run_host(const std::filesystem::path& original);

// A file the run changed: its original host path, and the contents before and after the run
// (nullopt where it was not there, or was removed).
struct DryRunChange {
  std::filesystem::path original;
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// The regular files whose copies differ from their originals (contents, or there or not), in the
// order they were first used.
std::vector<DryRunChange> dry_run_changes();

// Ends the overlay and removes the scratch folder with everything in it.
void end_dry_run() noexcept;

}  // namespace quendrel
