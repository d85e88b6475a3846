#include "app/project_lock.h"

#include "app/dry_run_result.h"
#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/temp_files.h"
#include "platform/win_path.h"
#include "settings/file_locations.h"

quendrel::RunLock lock_project_for_run(bool dry_run) {
  // Named without a report: a program file name that names no component gives no component
  // folder, and the run reports that itself.
  const std::optional<std::string> lock_path = GetRunLockPath();
  if (!lock_path) return {};
  const std::string& path = *lock_path;
  const std::string folder = path.substr(0, path.rfind('\\'));

  quendrel::RunLock lock;
  try {
    lock = quendrel::RunLock::acquire(path, quendrel::run_lock_timeout(), !dry_run);
    // Under the lock no other run of this project writes here: what temporary files a killed
    // run left in the component folder are removed before this run starts its work.
    if (dry_run) return lock;
    if (std::optional<std::filesystem::path> host = quendrel::windows_to_host(folder))
      quendrel::remove_stale_temp_files(*host);
    return lock;
  } catch (const Failure& failure) {
    if (failure.number == errnum::kPathNotFound) return {};
    if (dry_run) dry_run_could_not_start(failure.description);
    // The run mode decides where the report goes; the load sequence has not read it yet, and
    // will not run now.
    GetStartModeIntegrated();
    Guard guard("LockProject");
    guard.set_fatal(true);
    guard.report(failure);
  }
  EndProgram();
}
