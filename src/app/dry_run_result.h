// What a dry run shows at its end: the takeover report it would have written (stdout, as the
// report's text) and a last line saying what a run would change.
#pragma once

#include <iosfwd>
#include <string>

// Called after the workflow ended, while the scratch overlay is still on. After
// dry_run_could_not_start only the last line is printed, saying why.
void print_dry_run_result(std::ostream& out);

// Records why the run a dry run stands for could not start (the run lock; the scratch space):
// the last line then says so instead of what would change.
void dry_run_could_not_start(const std::string& reason);
