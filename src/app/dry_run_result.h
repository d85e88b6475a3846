// What a dry run shows at its end: the takeover report it would have written (stdout, as the
// report's text) and a last line saying what a run would change.
#pragma once

#include <iosfwd>

// Called after the workflow ended, while the scratch overlay is still on.
void print_dry_run_result(std::ostream& out);
