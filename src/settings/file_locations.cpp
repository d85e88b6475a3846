#include "settings/file_locations.h"

#include "core/identity.h"
#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/logs.h"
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

// The existence test as a guarded step. When the lookup itself fails the failure is reported
// and the file counts as present, so the caller goes on with its path.
bool exists_or_assumed(Guard& guard, const std::string& path) {
  bool exists = true;
  guard.step([&] { exists = quendrel::is_ordinary_file(path); });
  return exists;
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
  if (!exists_or_assumed(guard, path)) {
    guard.step([&] { ReportFault("File not found: \n\r" + quendrel::upper_path(path)); });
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
  // Here a failed lookup counts as a missing file, without a report.
  bool exists = false;
  guard.step_unreported([&] { exists = quendrel::is_ordinary_file(path); });
  return exists ? path : "";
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
