// The built program on a disk that fails one I/O call: the fault-injection library
// (fault_injection.cpp) loaded into it, configured through the run's environment.
//
//   FaultyDisk disk{.under = project_folder, .kind = "read", .error = "EIO"};
//   long calls = disk.count(start);               // how many read calls a fault-free run makes
//   ProcessRun run = run_process(disk.failing(start, 7));   // the 7th fails with EIO
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/program_process.h"

namespace reliability {

struct FaultyDisk {
  std::filesystem::path under;  // only files below this folder count
  std::string kind = "read";    // "read" or "write"
  std::string error = "EIO";    // "EIO", "ENOSPC" or "EACCES"; for reads "SHORT" or "EOF"
  std::string path_part = "";   // when set: only files whose path holds it count
  std::string skip_part = "";   // when set: files whose path holds it never count
  std::string calls = "";       // when set: only these functions count ("open,read")
  bool onwards = false;         // the chosen call and every later one fail

  // The start with the library loaded and the faults configured; at = 0 fails nothing.
  testing_support::ProcessStart failing(testing_support::ProcessStart start, long at) const {
    start.variables["LD_PRELOAD"] = QUENDREL_FAULT_LIBRARY;
    // A sanitizer build wants its runtime first; ours comes first here, which is harmless.
    start.variables["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    start.variables["QUENDREL_FAULT_UNDER"] = under.string();
    start.variables["QUENDREL_FAULT_KIND"] = kind;
    start.variables["QUENDREL_FAULT_ERRNO"] = error;
    if (at > 0) start.variables["QUENDREL_FAULT_AT"] = std::to_string(at);
    if (!path_part.empty()) start.variables["QUENDREL_FAULT_PATH"] = path_part;
    if (!skip_part.empty()) start.variables["QUENDREL_FAULT_SKIP"] = skip_part;
    if (!calls.empty()) start.variables["QUENDREL_FAULT_CALLS"] = calls;
    if (onwards) start.variables["QUENDREL_FAULT_ONWARDS"] = "1";
    return start;
  }

  // The number of counted calls a run without a fault makes (-1 when the count was not written).
  long count(testing_support::ProcessStart start, const std::filesystem::path& count_file) const {
    start = failing(std::move(start), 0);
    start.variables["QUENDREL_FAULT_COUNT"] = count_file.string();
    testing_support::run_process(start);
    std::ifstream in(count_file);
    long calls = -1;
    in >> calls;
    return calls;
  }
};

}  // namespace reliability
