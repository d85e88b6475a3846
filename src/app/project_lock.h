// The run lock of the project: one run at a time works on a component's files.
#pragma once

#include "platform/run_lock.h"

// Takes the lock file <project>\<component>\<component>.lock for the whole run, waiting for a
// run that holds it (up to quendrel::run_lock_timeout()). When the lock cannot be had, the
// failure is reported as every failure of the program is (error log; in a silent run the fault
// log, otherwise the fatal-error box) and the program ends with status 1 before it has touched
// any file. Without a component folder there is nothing to guard: the run goes on unlocked and
// finds no component configuration file. Under the lock, temporary files of killed runs are
// removed from the component folder.
//
// A dry run (`dry_run`) changes nothing: it makes no lock file (a missing one is held by no run),
// removes nothing, and when the lock cannot be had its report goes where all its log entries go
// (stderr) and the reason becomes the last line of its result (dry_run_result.h).
quendrel::RunLock lock_project_for_run(bool dry_run = false);
