/*
 * Fills the global machine list from the HMI configuration ini or from program.ini, depending on
 * IntegratedMode, and answers which machine numbers the component serves. MachineList keeps names
 * by slot number and throws Failure 9 for a slot it lacks. In integrated runs machine_enabled
 * reads ExistingMachines, so GetExistingMachines must have run first.
 */
#include "settings/machine_list.h"

#include "core/guard.h"
#include "core/identity.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/win_path.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

quendrel::MachineList ExistingMachines;
std::string ProgramIniPath;

namespace quendrel {
namespace {

[[noreturn]] void subscript_out_of_range() {
  throw Failure(errnum::kSubscriptOutOfRange, program_file_name(), "Subscript out of range");
}

}  // namespace

int MachineList::highest_slot() const {
  if (slots_.empty()) subscript_out_of_range();
  return static_cast<int>(slots_.size()) - 1;
}

const std::string& MachineList::name(int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= slots_.size()) subscript_out_of_range();
  return slots_[static_cast<size_t>(slot)];
}

void MachineList::store(int slot, std::string name) {
  if (slot < 1) subscript_out_of_range();
  // Resize can also shrink: store(3) followed by store(1) leaves only slots 0..1.
  slots_.resize(static_cast<size_t>(slot) + 1);
  slots_[static_cast<size_t>(slot)] = std::move(name);
}

bool machine_enabled(int machine_number, const std::string& valid_machines) {
  if (!IntegratedMode) {
    return LoadIniBoolean("Project", "ForMachine" + std::to_string(machine_number), GetCFGPath(),
                          false);
  }
  std::string valid = ascii_upper(valid_machines);
  if (valid == "ALL") return true;
  std::string name = ascii_upper(ExistingMachines.name(machine_number));
  // A plain substring test: valid "L10,L2" and name "L1" match at position 0, so machine 1 is
  // served.
  return !name.empty() && valid.find(name) != std::string::npos;
}

}  // namespace quendrel

void GetExistingMachines(const std::string& ini) {
  Guard guard("GetExistingMachines");
  guard.step([&] { ProgramIniPath = GetProgramIniPath(1); });

  if (IntegratedMode) {
    if (ini.empty()) return;
    bool exists = true;  // a failed lookup goes on as if the file were there
    guard.step([&] { exists = quendrel::is_ordinary_file(ini); });
    if (!exists) return;
    for (int n = 1; n <= 5; ++n) {
      std::string name;
      guard.step([&] { name = LoadIniString("Common", "NameM" + std::to_string(n), ini, false); });
      // An empty or "-" name ends the scan, so names after a gap are never read and at most five
      // are stored.
      if (name.empty() || name == "-") break;
      guard.step([&] { ExistingMachines.store(n, name); });
    }
    return;
  }

  // Stays -1 when the step fails; LoadIniInteger gives -1 for a missing entry and 0 on overflow,
  // so in each of these cases the loop stores nothing.
  int count = -1;
  guard.step([&] { count = LoadIniInteger("Project", "NumberOfMachines", ProgramIniPath, false); });
  for (int n = 1; n <= count; ++n) {
    guard.step([&] {
      ExistingMachines.store(
          n, LoadIniString("Machine" + std::to_string(n), "MachineName", ProgramIniPath, false));
    });
  }
}

std::string GetValidMachines() {
  Guard guard("GetValidMachines");
  std::string valid;
  guard.step([&] { valid = LoadIniString("Project", "ValidMachines", GetCFGPath(), false); });
  return valid;
}
