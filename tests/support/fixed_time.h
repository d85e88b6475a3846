// A run of the built program at a time the test sets: the tests' preload library
// (tests/reliability/fault_injection.cpp, QUENDREL_FAKE_TIME) answers the program's reads of the
// wall clock, and TZ=UTC0 makes its local time that UTC time. The names and dates the run writes
// (history entries, the takeover report's date) are then known to the test. A test target that
// uses it defines QUENDREL_FAULT_LIBRARY, the library's path.
//
//   ProcessRun run = run_process(at_time(p.silent_start(), kMay1st));
#pragma once

#include <ctime>
#include <string>

#include "support/program_process.h"

namespace testing_support {

// 2024-05-01 11:55:30 UTC: history entry 20240501T115530Z, report date 2024-05-01 11:55:30.
inline constexpr std::time_t kMay1st = 1714564530;

inline ProcessStart at_time(ProcessStart start, std::time_t time) {
  start.variables["LD_PRELOAD"] = QUENDREL_FAULT_LIBRARY;
  // A sanitizer build wants its runtime first; ours comes first here, which is harmless.
  start.variables["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  start.variables["QUENDREL_FAKE_TIME"] = std::to_string(time);
  start.variables["TZ"] = "UTC0";
  return start;
}

}  // namespace testing_support
