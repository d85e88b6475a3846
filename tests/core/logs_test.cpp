/*
 * Checks LogError's placement of the error log and the notice it returns. In integrated runs it
 * also checks that the log keeps the letter case the caller gave. ReportFault shows a box in
 * interactive runs and appends an entry to C:\BraskServicePack.log in silent runs. When a silent
 * run's fault log refuses a write, the fault goes to standard error and a Failure is thrown. Each
 * test maps its drives to scratch folders through TempDrives.
 */
#include "core/logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/identity.h"
#include "platform/failure.h"
#include "platform/toolkit.h"
#include "platform/win_path.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

using namespace quendrel;
using testing_support::TempDrives;
using testing_support::TestProgram;

TEST(Logs, ErrorLogPlacementInEveryRunMode) {
  TempDrives drives("CDE");
  drives.make_dir("C:\\Temp");
  struct Case {
    std::string program_file, command_line, log_path, notice_path;
  } cases[] = {
      {"D:\\Proj\\Quendrel\\Quendrel_Config.exe", "", "D:\\Proj\\Z4Rcfglog.txt",
       "D:\\PROJ\\Z4RCFGLOG.TXT"},
      {"E:\\Quendrel_Config.exe", "", "E:\\Z4Rcfglog.txt", "E:\\Z4RCFGLOG.TXT"},
      {"D:\\Proj\\Quendrel\\Quendrel_Config.exe", "/EXTERNAL=Z4RCFG /LOGFILE=C:\\Temp\\cfg.txt",
       "C:\\TEMP\\CFG.TXT", "C:\\TEMP\\CFG.TXT"},
      {"D:\\Proj\\Quendrel\\Quendrel_Config.exe", "/EXTERNAL=SILENT /LOGFILE=C:\\Temp\\cfg.txt",
       "D:\\Proj\\Z4Rcfglog.txt", "D:\\PROJ\\Z4RCFGLOG.TXT"},
  };
  // A standalone run puts the log in the project directory, and a program at a drive root puts it
  // at that root. An integrated run uses LOGFILE. A silent run ignores LOGFILE and uses the
  // standalone place.
  for (const Case& c : cases) {
    TestProgram program(c.program_file, c.command_line);
    drives.make_dir("D:\\Proj");
    GetStartModeIntegrated();
    // Only the upper-cased paths are compared, since the path returned may differ from the case's
    // spelling in letter case. The notice always carries the upper-cased path.
    EXPECT_EQ(upper_path(ErrorLogPath()), upper_path(c.log_path)) << c.command_line;
    std::string before = drives.read(c.log_path);
    EXPECT_EQ(LogError("line"), "Error logged to \n\r" + c.notice_path) << c.command_line;
    // The earlier content is read first, so the check proves that LogError appended "line" with CR
    // LF rather than overwriting the file.
    EXPECT_EQ(drives.read(c.log_path), before + "line\r\n") << c.command_line;
  }
}

// The caller names the log and reads it back by that name, on a file system that tells letter
// cases apart: a new log gets the caller's spelling, an existing one is found in any case. The
// notice keeps showing the upper-cased path.
TEST(Logs, TheIntegratedLogKeepsTheLetterCaseTheCallerGave) {
  struct Case {
    const char* existing;  // host name of a log already there, or nullptr
    const char* written;   // the one file in the folder afterwards
  } cases[] = {
      {nullptr, "integ.log"},
      {"INTEG.LOG", "INTEG.LOG"},
      {"Integ.Log", "Integ.Log"},
  };
  for (const Case& c : cases) {
    TempDrives drives("CD");
    drives.make_dir("D:\\Projects\\Int1");
    drives.make_dir("C:\\x");
    if (c.existing != nullptr)
      drives.write(std::string("D:\\Projects\\Int1\\") + c.existing, "old\r\n");
    TestProgram program("C:\\x\\Quendrel_Config",
                        "/EXTERNAL=Z4RCFG /LOGFILE=D:\\Projects\\Int1\\integ.log");
    GetStartModeIntegrated();
    EXPECT_EQ(GetPathLogfile(), "D:\\PROJECTS\\INT1\\INTEG.LOG");
    EXPECT_EQ(LogError("line"), "Error logged to \n\rD:\\PROJECTS\\INT1\\INTEG.LOG");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drives.host("D:\\Projects\\Int1")))
      names.push_back(entry.path().filename().string());
    // The folder holds exactly one file afterwards. A log already there in any letter case is
    // appended to, and none is created under the caller's spelling.
    EXPECT_EQ(names, std::vector<std::string>{c.written});
    EXPECT_EQ(drives.read(std::string("D:\\Projects\\Int1\\") + c.written),
              std::string(c.existing != nullptr ? "old\r\n" : "") + "line\r\n");
  }
}

TEST(Logs, ReportFaultShowsABoxInteractivelyAndLogsWhenSilent) {
  TempDrives drives("C");
  ScriptedToolkit boxes;
  ScopedToolkit installed(boxes);
  {
    TestProgram program("C:\\P\\Quendrel\\Quendrel_Config.exe");
    ReportFault("File not found: \n\rC:\\P\\QUENDREL\\QUENDREL.CFG");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The interactive box is titled with the program file name and has Ok and Stop. No fault-log
    // file is created.
    EXPECT_EQ(boxes.boxes[0],
              (MessageBox{"File not found: \n\rC:\\P\\QUENDREL\\QUENDREL.CFG", "Quendrel_Config",
                          BoxButtons::Ok, BoxIcon::Stop, false}));
    EXPECT_FALSE(drives.exists("C:\\BraskServicePack.log"));
  }
  {
    TestProgram program("C:\\P\\Quendrel\\Quendrel_Config.exe", "/EXTERNAL=SILENT");
    GetStartModeIntegrated();
    drives.write("C:\\BraskServicePack.log", "earlier\r\n");
    ReportFault("first");
    LogFault("second");
    EXPECT_EQ(boxes.boxes.size(), 1u);
    // The box count stays at the single box from the interactive block. Each silent entry is "!
    // Fault <program file name>: <text>" with CR LF, appended after the existing content.
    EXPECT_EQ(drives.read("C:\\BraskServicePack.log"),
              "earlier\r\n! Fault Quendrel_Config: first\r\n! Fault Quendrel_Config: second\r\n");
  }
}

// A silent run's fault that the fault log refuses still reaches standard error whole, and the
// refusal goes on to the caller (whose guard reports it).
TEST(Logs, AFaultTheFaultLogRefusesGoesToStandardError) {
  TempDrives drives("C");
  drives.make_dir("C:\\BraskServicePack.log");
  TestProgram program("C:\\P\\Quendrel\\Quendrel_Config.exe", "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  ::testing::internal::CaptureStderr();
  // A folder under the fault log's name makes the write fail. The text still reaches standard
  // error with "fault log not written: ", and ReportFault then throws Failure to its caller.
  EXPECT_THROW(ReportFault("File not found: \n\rC:\\P\\QUENDREL\\QUENDREL.CFG"), Failure);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("File not found: \n\rC:\\P\\QUENDREL\\QUENDREL.CFG"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("fault log not written: "), std::string::npos) << printed;
}
