// The exit statuses of Quendrel_Config that automation reads, and what each means in a few
// words. The program ends with them (core/error_dispatch.h); the batch reads them back from its
// runs and names them in its table.
#pragma once

#include <string>

namespace exitstatus {
inline constexpr int kDone = 0;       // the closing action ended the run, no failure reported
inline constexpr int kEnded = 1;      // EndProgram: No to a question, fatal report, ...
inline constexpr int kCancelled = 2;  // the user confirmed Cancel or closing the window
inline constexpr int kDoneWithFailures = 3;  // the closing action ended the run after failures
inline constexpr int kCannotStart = 4;       // e.g. an interactive run without a display
// A run killed by signal N is told as status kKilledBySignal + N (as a shell tells it).
inline constexpr int kKilledBySignal = 128;
}  // namespace exitstatus

namespace quendrel {

// "done", "ended early", "cancelled", "done, failures reported", "could not start",
// "killed by signal N" (for 128 + N), "unknown status".
std::string exit_status_meaning(int status);

}  // namespace quendrel
