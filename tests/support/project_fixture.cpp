/*
 * Builds the files of a project on scratch drives and reads back what a run left there. The
 * constructor and destructor clear the process-wide run state, so one test never sees another's
 * machines, patterns or fields. Each INI writer composes CR LF ended lines and writes them through
 * TempDrives; the database writers hand the tables to make_database at the host path. start()
 * reads the files already written, so it goes after them and before the procedures under test;
 * reports() builds on error_log_lines(), which builds on error_log().
 */
#include "support/project_fixture.h"

#include "core/identity.h"
#include "presetdb/additional_fields.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/machine_list.h"

namespace testing_support {
namespace {

// AdditionalFields, its SQL and its count are cleared together so that none is left describing
// fields the others no longer hold.
void clear_run_state() {
  ExistingMachines.clear();
  ProgramIniPath.clear();
  presetdb::SystemIndex = 0;
  presetdb::VarNamePatterns.clear();
  AdditionalFields.reset();
  AdditionalFieldsSql.clear();
  AdditionalFieldCount = 0;
}

std::string line(const std::string& key, const std::string& value) {
  return key + "=" + value + "\r\n";
}

}  // namespace

// The closing return is reached only for a value outside the three enumerators.
std::string command_line_for(RunMode mode) {
  switch (mode) {
    case RunMode::Standalone:
      return "";
    case RunMode::Integrated:
      return std::string("/EXTERNAL=Z4RCFG /LOGFILE=") + HmiProject::kIntegratedErrorLog;
    case RunMode::Silent:
      return "/EXTERNAL=SILENT";
  }
  return "";
}

// drives is declared first, so it is built first and QUENDREL_DRIVES already maps C: when make_dir
// runs.
HmiProject::HmiProject(RunMode mode) : program(kProgramFile, command_line_for(mode)), mode_(mode) {
  // The program's own folder is there from the start, as the program is.
  drives.make_dir(kComponentDir);
  clear_run_state();
}

HmiProject::~HmiProject() { clear_run_state(); }

void HmiProject::hmi_ini(const std::vector<std::string>& machines,
                         const std::string& save_and_restore) const {
  std::string text = "[Common]\r\n";
  // Names are numbered from 1: {"M1", "M2"} gives NameM1=M1 then NameM2=M2.
  for (size_t n = 0; n < machines.size(); ++n) {
    text += line("NameM" + std::to_string(n + 1), machines[n]);
  }
  if (!save_and_restore.empty()) text += line("SaveAndRestore", save_and_restore);
  drives.write(kHmiIni, text);
}

void HmiProject::program_ini(const std::vector<std::string>& machines,
                             std::optional<bool> vw_studio, const std::string& path) const {
  // For {"A"} with vw_studio true: "[Project]", "NumberOfMachines=1", "VWStudio=true",
  // "[Machine1]", "MachineName=A", each CR LF ended.
  std::string text = "[Project]\r\n" + line("NumberOfMachines", std::to_string(machines.size()));
  if (vw_studio) text += line("VWStudio", *vw_studio ? "true" : "false");
  for (size_t n = 0; n < machines.size(); ++n) {
    text += "[Machine" + std::to_string(n + 1) + "]\r\n" + line("MachineName", machines[n]);
  }
  drives.write(path, text);
}

void HmiProject::cfg(const Cfg& cfg) const {
  std::string text = "[Project]\r\n";
  if (cfg.valid_machines) text += line("ValidMachines", *cfg.valid_machines);
  // std::map keeps the keys sorted, so ForMachine entries come out in ascending number whatever
  // order the test listed them in.
  for (const auto& [number, value] : cfg.for_machine) {
    text += line("ForMachine" + std::to_string(number), value);
  }
  if (cfg.additional_fields) text += line("DataBaseAdditionalFields", *cfg.additional_fields);
  // more is appended unchanged, so it must end its own lines with CR LF.
  text += cfg.more;
  drives.write(kCfg, text);
}

void HmiProject::source_mdb(const std::vector<Table>& tables) const {
  make_database(drives.host(kSourceMdb), tables);
}

void HmiProject::component_mdb(const std::vector<Table>& tables) const {
  make_database(drives.host(kComponentMdb), tables);
}

void HmiProject::machine_copy(const std::vector<Table>& tables) const {
  // The machine copy lies below D:\Backup\Quendrel, so that folder is made first.
  drives.make_dir("D:\\Backup\\Quendrel");
  make_database(drives.host(kMachineCopy), tables);
}

void HmiProject::start() const {
  GetStartModeIntegrated();
  GetExistingMachines(GetZ4RConfigurationIniPath());
}

// lookup rather than host, so a file the program wrote in other letter case is still found.
Rows HmiProject::rows(const std::string& windows_path, const std::string& table_or_sql) const {
  return read_rows(drives.lookup(windows_path), table_or_sql);
}

std::vector<Column> HmiProject::columns(const std::string& windows_path,
                                        const std::string& table) const {
  return read_columns(drives.lookup(windows_path), table);
}

std::string HmiProject::error_log() const {
  // The log chosen depends on the mode given at construction, not on the command line later in
  // force.
  return drives.read(mode_ == RunMode::Integrated ? kIntegratedErrorLog : kErrorLog);
}

std::string HmiProject::fault_log() const { return drives.read(kFaultLog); }

Lines HmiProject::error_log_lines() const {
  Lines lines;
  std::string text = error_log();
  size_t start = 0;
  // Splits on CR LF only: "a\r\nb" gives {"a", "b"}, and "a\r\n" gives just {"a"}, since no empty
  // tail is added.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

Lines HmiProject::reports() const {
  // "Fehler in <component> / <source> / <procedure> (Nr. <n>) :<description>"
  Lines out;
  for (const std::string& entry : error_log_lines()) {
    size_t from = entry.find(" / ");
    size_t to = entry.find(") :");
    if (from == std::string::npos || to == std::string::npos || to < from) {
      out.push_back(entry);
    } else {
      // Keeps the text from after the first " / " up to and including the ")": "Fehler in Quendrel
      // / DAO.Field / Proc (Nr. 3) :x" gives "DAO.Field / Proc (Nr. 3)". An entry without both
      // markers, or with ") :" before " / ", is kept whole.
      out.push_back(entry.substr(from + 3, to + 1 - (from + 3)));
    }
  }
  return out;
}

}  // namespace testing_support
