// The project's machines and which of them the component serves.
//
// GetExistingMachines fills ExistingMachines and ProgramIniPath once, in the main window's load
// event; nothing changes them afterwards. Where the names come from depends on the run mode:
// integrated runs read NameM1..NameM5 of the HMI configuration ini, standalone (and silent) runs
// read NumberOfMachines and Machine<n>\MachineName of program.ini.
#pragma once

#include <string>
#include <vector>

namespace quendrel {

// Machine names by number. Slot 0 is never used and stays empty; slots 1..n hold the names in
// the order read. A list into which nothing was read has no slots at all, not even slot 0, so
// asking it for its highest slot or for any name is a failure.
class MachineList {
 public:
  // False while nothing was read.
  bool has_slots() const { return !slots_.empty(); }

  // The number of the highest slot (the number of machines). Throws Failure 9 "Subscript out of
  // range" when the list has no slots.
  int highest_slot() const;

  // The name in a slot. Throws Failure 9 "Subscript out of range" for a slot the list does not
  // have.
  const std::string& name(int slot) const;

  // Stores a name in slot n (n >= 1), giving the list exactly the slots 0..n and keeping the
  // names already in slots below n.
  void store(int slot, std::string name);

  void clear() { slots_.clear(); }

  // Every slot, slot 0 included; empty when the list has no slots.
  const std::vector<std::string>& slots() const { return slots_; }

 private:
  std::vector<std::string> slots_;
};

// Whether the component serves machine number n, the rule preset generation applies:
// - integrated run (IntegratedMode, as GetStartModeIntegrated set it): yes when the
//   valid-machines text (GetValidMachines) is "ALL" in any letter case, or when the machine's
//   name (ExistingMachines slot n) occurs anywhere in that text, ignoring ASCII letter case; so
//   "L10" serves a machine named L1 too. An empty name occurs nowhere.
// - standalone run: yes when the entry ForMachine<n> of section "Project" of the component
//   configuration file is true; the valid-machines text does not count.
// Not guarded: a failure (no slot n in an integrated run: Failure 9) goes to the caller's guard.
// In a standalone run a missing configuration file ends the program (GetCFGPath).
bool machine_enabled(int machine_number, const std::string& valid_machines);

}  // namespace quendrel

// The machine list; see quendrel::MachineList.
extern quendrel::MachineList ExistingMachines;

// The program.ini of this run (GetProgramIniPath(1)), "" when it was not found.
extern std::string ProgramIniPath;

// Sets ProgramIniPath and fills ExistingMachines. `ini` is the HMI configuration ini as
// GetZ4RConfigurationIniPath returned it, possibly "". A source that yields no name leaves the
// list as it was.
void GetExistingMachines(const std::string& ini);

// The entry ValidMachines of section "Project" of the component configuration file: "ALL" or a
// text in which the valid machines' names occur (at most 254 characters). A missing
// configuration file ends the program (GetCFGPath).
std::string GetValidMachines();
