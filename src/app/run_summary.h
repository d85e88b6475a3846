// The last line of a run that shows nothing (silent run, dry run): what happened to the component
// database and where to look, with host paths a shell can open. It only describes: the logs and
// the exit status are what they are without it.
//
//   Quendrel_Config: replaced /srv/hmi/c/HMI/Line1/Quendrel/Quendrel.mdb: 4 rows, 3 values
//   carried over, 0 dropped; report /srv/.../Quendrel_Takeover.txt; replaced database kept as
//   /srv/.../History/20261213T050000Z.mdb
//   Quendrel_Config: kept /srv/.../Quendrel.mdb as it was: 2 failures reported, see
//   /srv/hmi/c/BraskServicePack.log
#pragma once

#include <string>

// The line for the run that just ended (without its line break). In a dry run it says what a run
// would have done; call it after the scratch overlay has ended, so that the paths are the
// project's own.
std::string run_summary_line(bool dry_run);

// The host path of a Windows path, or the Windows path itself when it has none.
std::string host_path_text(const std::string& windows_path);
