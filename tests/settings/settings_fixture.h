// The stage for the settings tests: drives C: and D: in a scratch folder, the program at
// C:\HMI\Line1\Quendrel\Quendrel_Config.exe (component Quendrel, project directory C:\HMI\Line1),
// a standalone run, and a scripted toolkit that records every box.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/toolkit.h"
#include "settings/machine_list.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

namespace settings_test {

inline constexpr const char* kProgramFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
inline constexpr const char* kErrorLog = "C:\\HMI\\Line1\\Z4Rcfglog.txt";
inline constexpr const char* kFaultLog = "C:\\BraskServicePack.log";
inline constexpr const char* kCfg = "C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg";
inline constexpr const char* kHmiIni = "C:\\HMI\\Line1\\parameter\\z4rconfiguration.ini";

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    ExistingMachines.clear();
    ProgramIniPath.clear();
  }
  ~SettingsTest() override {
    ExistingMachines.clear();
    ProgramIniPath.clear();
  }

  std::string error_log() const { return drives.read(kErrorLog); }

  testing_support::TempDrives drives{"CD"};
  testing_support::TestProgram program{kProgramFile};
  quendrel::ScriptedToolkit toolkit;
  quendrel::ScopedToolkit scoped_toolkit{toolkit};
};

}  // namespace settings_test
