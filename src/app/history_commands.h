// The commands around a run: --history lists the component databases the history keeps, and
// --restore puts one back. Neither shows a window or a box; each prints what it did (stdout) or
// why it did nothing (stderr) and returns the exit status: 0 done, 1 nothing changed (an empty
// history, an unknown name, a damaged entry, a bad [History] Keep, a component database held by
// another program, a file that could not be written).
#pragma once

#include <iosfwd>
#include <string>

// One line per entry, newest first: name, time (UTC), rows in PRESET_DEFS ("-" when it has none
// or cannot be read), size in bytes, and a note: "next --restore" on the entry that --restore
// without a name takes, "kept by --restore of NAME" on an entry a restore kept.
int list_history(std::ostream& out, std::ostream& err);

// An undo, under the project's run lock: without a name, the entry presetdb::NextToRestore
// gives (each call steps one replacement further back); with one, that entry (as --history lists
// it, with or without ".mdb"). The entry is checked as a machine copy is checked, and put in place
// of the component database through the one replacement (presetdb::ReplaceComponentDatabase),
// which keeps the current database in the history with a note naming the entry restored. A
// damaged entry is refused and nothing changes.
int restore_from_history(const std::string& name, std::ostream& out, std::ostream& err);
