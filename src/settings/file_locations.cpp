#include "settings/file_locations.h"

#include <optional>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/win_path.h"
#include "settings/ini_access.h"

namespace {

// <project>\<component>\<component><suffix>
std::string component_file(const std::string& suffix) {
  std::string component = GetOCXName();
  return ProjectDirectory() + "\\" + component + "\\" + component + suffix;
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
  guard.step([&] { path = component_file(".mdb"); });
  return path;
}

std::string GetPathSourceOCXMDB() {
  Guard guard("GetPathSourceOCXMDB");
  std::string path;
  guard.step([&] { path = component_file("_Source.mdb"); });
  return exists_or_assumed(guard, path) ? path : "";
}

std::string GetZ4RConfigurationIniPath() {
  Guard guard("GetZ4RConfigurationIniPath");
  std::string path;
  guard.step([&] { path = ProjectDirectory() + "\\parameter\\z4rconfiguration.ini"; });
  return exists_or_assumed(guard, path) ? path : "";
}

std::string GetCFGPath() {
  Guard guard("GetCFGPath");
  std::string path;
  guard.step([&] { path = component_file(".cfg"); });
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
      path = dir + (dir.ends_with('\\') ? "parameter\\program.ini" : "\\parameter\\program.ini");
    } else {
      path = ProjectDirectory() + "\\parameter\\Program.ini";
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
    path = dir + component + "\\" + component + ".mdb";
  });
  // A machine copy that could not be looked for is no missing one: taken for missing, an
  // integrated run would go on without the machine's values. Reported like the other lookups.
  return exists_or_assumed(guard, path) ? path : "";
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
