#include "app/project_lock.h"

#include "core/identity.h"
#include "core/error_dispatch.h"
#include "core/guard.h"
#include "platform/failure.h"
#include "platform/process_identity.h"

quendrel::RunLock lock_project_for_run() {
  // The component name as the paths of the run derive it, without a report: a name that cannot
  // be derived gives no component folder, and the run reports that itself.
  std::optional<std::string> component = component_name_of_program();
  if (!component) return {};
  std::string path = ProjectDirectory() + "\\" + *component + "\\" + *component + ".lock";

  quendrel::RunLock lock;
  try {
    lock = quendrel::RunLock::acquire(path, quendrel::run_lock_timeout());
    return lock;
  } catch (const Failure& failure) {
    if (failure.number == errnum::kPathNotFound) return {};
    // The run mode decides where the report goes; the load sequence has not read it yet, and
    // will not run now.
    GetStartModeIntegrated();
    Guard guard("LockProject");
    guard.set_fatal(true);
    guard.report(failure);
  }
  EndProgram();
}
