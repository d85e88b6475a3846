// The setting of the error dispatcher and guard tests: the program in a project folder on drive C:,
// message boxes answered from a script.
#pragma once

#include <gtest/gtest.h>

#include "platform/toolkit.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"

namespace testing_support {

inline constexpr const char* kProgram = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
inline constexpr const char* kErrorLog = "C:\\HMI\\Line1\\Z4Rcfglog.txt";

struct DispatchTest : ::testing::Test {
  DispatchTest() { drives.make_dir("C:\\HMI\\Line1\\Quendrel"); }
  TempDrives drives{"CD"};
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit installed{boxes};
};

}  // namespace testing_support
