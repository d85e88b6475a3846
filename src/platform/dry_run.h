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
// removes the scratch folder). It starts in two steps, so that a run that cannot start changes
// nothing either: begin_dry_run makes the scratch folder and from then on sends log entries to
// stderr, while paths still mean the originals (the run lock is taken on the project's own lock
// file); dry_run_use_copies then turns the copies on.
//
// The scratch space is TMPDIR's (or /tmp). When it cannot take the scratch folder, a copy or a
// write of the run (not writable, full, over quota), that is no fault of the project: the run
// ends with ScratchSpaceFailure, which no guard catches, and the program with status 4.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendrel {

// Thrown when the scratch space fails the dry run. Not a std::exception, so that no guard takes
// it for a failure of the run. `reason` names TMPDIR, the folder or file and the system's reason.
struct ScratchSpaceFailure {
  std::string reason;
};

// Makes a new scratch folder below TMPDIR (or /tmp), first removing the scratch folders of dry
// runs whose process is gone (temp_files.h), and sends log entries to stderr from now on. The
// termination handlers remove the folder when the run is stopped. Throws ScratchSpaceFailure.
void begin_dry_run();

// Turns the copies on: from now on every path the mapper gives out lies in the scratch folder.
void dry_run_use_copies();

// True while the overlay is on (from begin_dry_run to end_dry_run).
bool dry_run_active();

// The copy an original host path stands for while the copies are on (the path as it is
// otherwise). Copies the original at its first use, as described above.
std::filesystem::path dry_run_host(const std::filesystem::path& original);

// Throws ScratchSpaceFailure when a dry run is on and `err` says that a disk is full (ENOSPC,
// EDQUOT): every file a dry run writes lies in the scratch folder, so the full disk is TMPDIR's.
// `what` names what was being written. Does nothing otherwise.
void check_scratch_space(int err, const std::string& what);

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
