#include "settings/file_locations.h"

#include <optional>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/win_path.h"
#include "settings/ini_access.h"

namespace {

// <project>\<component>\<the file's name>, the name made from the component name.
std::string component_file(std::string (*name_of)(std::string_view component)) {
  std::string component = GetOCXName();
  return ProjectDirectory() + "\\" + component + "\\" + name_of(component);
}

// <folder>parameter\<name>; `folder` ends with its backslash.
std::string parameter_file(const std::string& folder, std::string_view name) {
  return folder + std::string(quendrel::kParameterFolderName) + "\\" + std::string(name);
}

std::string save_and_restore_directory(const std::string& ini) {
  return LoadIniString("Common", "SaveAndRestore", ini, false);
}

// The existence test as a guarded step. When the lookup itself fails (a disk error, a folder that
// may not be looked into: anything but "not there") the failure is reported and the file counts
// as present, so the caller goes on with its path and its reads report what is wrong with it.
bool exists_or_assumed(Guard& guard, const std::string& path) {
  bool exists = true;
  guard.step([&] {
    try {
      exists = quendrel::is_ordinary_file(path);
    } catch (const Failure&) {
      NoteUnreadableInput();
      throw;
    }
  });
  return exists;
}

// The component configuration file must be there and readable: without its settings no run can
// go on. The failure that keeps it from being read, or nothing when it reads.
std::optional<Failure> unreadable(const std::string& path) {
  try {
    quendrel::read_file(path);
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure;
  }
}

}  // namespace

std::string GetPathOCXMDB() {
  Guard guard("GetPathOCXMDB");
  std::string path;
  guard.step([&] { path = component_file(quendrel::component_database_name); });
  return path;
}

std::string GetPathSourceOCXMDB() {
  Guard guard("GetPathSourceOCXMDB");
  std::string path;
  guard.step([&] { path = component_file(quendrel::component_source_database_name); });
  return exists_or_assumed(guard, path) ? path : "";
}

std::string GetZ4RConfigurationIniPath() {
  Guard guard("GetZ4RConfigurationIniPath");
  std::string path;
  guard.step([&] {
    path = parameter_file(ProjectDirectory() + "\\", quendrel::kHmiConfigurationIniName);
  });
  return exists_or_assumed(guard, path) ? path : "";
}

std::string GetCFGPath() {
  Guard guard("GetCFGPath");
  std::string path;
  guard.step([&] { path = component_file(quendrel::component_configuration_name); });
  std::optional<Failure> failure;
  bool exists = false;
  try {
    exists = quendrel::is_ordinary_file(path);
  } catch (const Failure& lookup) {
    failure = lookup;
  }
  if (!exists && !failure) {
    guard.step([&] { ReportFault("File not found: \n\r" + quendrel::upper_path(path)); });
    EndProgram();
  }
  if (!failure) failure = unreadable(path);
  // A file that is there but cannot be read ends the run as a missing one does, saying why.
  if (failure) {
    guard.step([&] {
      ReportFault("File could not be read: \n\r" + quendrel::upper_path(path) + "\n\r" +
                  failure->description);
    });
    EndProgram();
  }
  return path;
}

std::string GetProgramIniPath(int number) {
  Guard guard("GetProgramIniPath");
  std::string path;
  guard.step([&] {
    if (number == 1 && IntegratedMode) {
      std::string dir = save_and_restore_directory(GetZ4RConfigurationIniPath());
      if (!dir.ends_with('\\')) dir += '\\';
      path = parameter_file(dir, quendrel::kIntegratedProgramIniName);
    } else {
      path = parameter_file(ProjectDirectory() + "\\", quendrel::kStandaloneProgramIniName);
    }
  });
  return exists_or_assumed(guard, path) ? path : "";
}

std::string GetPathMachineCopyMDB(const std::string& ini) {
  Guard guard("GetPathMachineCopyMDB");
  std::string path;
  guard.step([&] {
    std::string dir = save_and_restore_directory(ini);
    if (!dir.ends_with('\\')) dir += '\\';
    std::string component = GetOCXName();
    path = dir + component + "\\" + quendrel::component_database_name(component);
  });
  // A machine copy that could not be looked for is no missing one: taken for missing, an
  // integrated run would go on without the machine's values. Reported like the other lookups.
  return exists_or_assumed(guard, path) ? path : "";
}

std::string GetCFGPathUnchecked() {
  Guard guard("GetCFGPathUnchecked");
  std::string path;
  guard.step([&] { path = component_file(quendrel::component_configuration_name); });
  return path;
}

std::string GetTakeoverReportPath() {
  return ProjectDirectory() + "\\" + quendrel::takeover_report_name(GetOCXName());
}

std::string GetHistoryFolderPath() {
  const std::string component = GetOCXName();
  return ProjectDirectory() + "\\" + component + "\\" + std::string(quendrel::kHistoryFolderName);
}

std::optional<std::string> GetRunLockPath() {
  std::optional<std::string> component = component_name_of_program();
  if (!component) return std::nullopt;
  return ProjectDirectory() + "\\" + *component + "\\" + quendrel::run_lock_name(*component);
}

std::string GetFileNameOnly(const std::string& path) {
  Guard guard("GetFileNameOnly");
  std::string name = path;
  guard.step([&] {
    size_t slash = path.rfind('\\');
    if (slash != std::string::npos) name = path.substr(slash + 1);
  });
  return name;
}
