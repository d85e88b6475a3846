// The commands around a run: --history lists the component databases the history keeps, and
// --restore puts one back. Neither shows a window or a box; each prints what it did (stdout) or
// why it did nothing (stderr) and returns the exit status: 0 done, 1 nothing changed (an empty
// history, an unknown name, a damaged entry, a file that could not be written).
#pragma once

#include <iosfwd>
#include <string>

// One line per entry, newest first: name, time (UTC), rows in PRESET_DEFS ("-" when it has none
// or cannot be read), size in bytes.
int list_history(std::ostream& out, std::ostream& err);

// Under the project's run lock: checks the newest entry (or the one named) as a machine copy is
// checked, keeps the current component database in the history, and puts the entry in its place
// with the atomic replacement. A damaged entry is refused and nothing changes.
int restore_from_history(const std::string& name, std::ostream& out, std::ostream& err);
