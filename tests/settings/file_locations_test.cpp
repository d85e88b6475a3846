/*
 * Tests for the path lookups that find the component databases, the configuration files and the
 * parameter file from the program file's location on the fixture's temporary drives. The program
 * file is set by a test hook; each lookup then checks that its file exists and, if so, returns the
 * path as the lookup builds it, whatever letter case the file has on disk, and otherwise an empty
 * string. The component database path comes back even when the file is absent, and a missing
 * component configuration file ends the program with one message: a box, or a fault-log line in a
 * silent run. In integrated mode the parameter file and the machine copy of the database are
 * looked for below the SaveAndRestore directory named in the HMI configuration file.
 */
#include "settings/file_locations.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/process_identity.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

class FileLocationsTest : public SettingsTest {
 protected:
  void save_and_restore(const std::string& dir) {
    // Writes the HMI configuration file with dir as the [Common] SaveAndRestore setting, which the
    // integrated-mode lookups read.
    drives.write(kHmiIni, "[Common]\r\nSaveAndRestore=" + dir + "\r\n");
  }
};

TEST_F(FileLocationsTest, ComponentFilesLieBelowTheProjectDirectory) {
  for (const char* file :
       {"C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb", "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb",
        kCfg, kHmiIni, "C:\\HMI\\Line1\\parameter\\Program.ini"}) {
    // All five files must exist, because every lookup except the component database returns an
    // empty path for a missing file.
    drives.write(file, "");
  }
  // The program file may also lie in another folder of the project: the paths stay the same.
  for (const char* program_file : {kProgramFile, "C:\\HMI\\Line1\\Tools\\Quendrel_Config.exe"}) {
    quendrel::set_program_file_for_tests(program_file);
    EXPECT_EQ(GetPathOCXMDB(), "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb");
    EXPECT_EQ(GetPathSourceOCXMDB(), "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb");
    EXPECT_EQ(GetCFGPath(), kCfg);
    EXPECT_EQ(GetZ4RConfigurationIniPath(), kHmiIni);
    EXPECT_EQ(GetProgramIniPath(1), "C:\\HMI\\Line1\\parameter\\Program.ini");
  }
  EXPECT_TRUE(toolkit.boxes.empty());
}

TEST_F(FileLocationsTest, DriveRootProgramDirectory) {
  // With the program file at a drive root, the component files are looked for under C:\Quendrel,
  // and the HMI configuration file, which is never written here, gives an empty path.
  quendrel::set_program_file_for_tests("C:\\Quendrel_Config.exe");
  drives.write("C:\\Quendrel\\Quendrel.cfg", "");
  EXPECT_EQ(GetPathOCXMDB(), "C:\\Quendrel\\Quendrel.mdb");
  EXPECT_EQ(GetCFGPath(), "C:\\Quendrel\\Quendrel.cfg");
  EXPECT_EQ(GetZ4RConfigurationIniPath(), "");
}

TEST_F(FileLocationsTest, MissingFilesGiveEmptyPathsExceptTheComponentDatabase) {
  // Nothing has been written yet, and still the database path comes back; every other lookup needs
  // its file, and a machine copy with no HMI configuration path gives an empty path.
  EXPECT_EQ(GetPathOCXMDB(), "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb");
  EXPECT_EQ(GetPathSourceOCXMDB(), "");
  EXPECT_EQ(GetZ4RConfigurationIniPath(), "");
  EXPECT_EQ(GetProgramIniPath(1), "");
  EXPECT_EQ(GetPathMachineCopyMDB(""), "");

  // A folder is no file for the existence test.
  drives.make_dir("C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb");
  EXPECT_EQ(GetPathSourceOCXMDB(), "");
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(FileLocationsTest, NamesMatchWithoutRegardToLetterCase) {
  drives.write("C:\\hmi\\line1\\PARAMETER\\PROGRAM.INI", "");
  drives.write("C:\\hmi\\line1\\quendrel\\QUENDREL_SOURCE.MDB", "");
  // Both files exist only in other letter case, yet the returned paths use the spelling the
  // lookups build.
  EXPECT_EQ(GetProgramIniPath(1), "C:\\HMI\\Line1\\parameter\\Program.ini");
  EXPECT_EQ(GetPathSourceOCXMDB(), "C:\\HMI\\Line1\\Quendrel\\Quendrel_Source.mdb");
}

TEST_F(FileLocationsTest, SaveAndRestoreDirectoryWithOrWithoutBackslash) {
  drives.write("D:\\Backup\\Quendrel\\Quendrel.mdb", "");
  drives.write("D:\\Backup\\parameter\\program.ini", "");
  IntegratedMode = true;
  for (const char* dir : {"D:\\Backup", "D:\\Backup\\"}) {
    save_and_restore(dir);
    // A trailing backslash in the setting must not double up: both spellings lead to the same
    // D:\Backup paths.
    EXPECT_EQ(GetPathMachineCopyMDB(kHmiIni), "D:\\Backup\\Quendrel\\Quendrel.mdb") << dir;
    EXPECT_EQ(GetProgramIniPath(1), "D:\\Backup\\parameter\\program.ini") << dir;
  }
  // Only the number 1 looks below the save-and-restore directory; a standalone run never does.
  EXPECT_EQ(GetProgramIniPath(2), "");
  IntegratedMode = false;
  EXPECT_EQ(GetProgramIniPath(1), "");

  drives.write("D:\\Backup\\Quendrel\\Quendrel.mdb", "");
  save_and_restore("D:\\Elsewhere");
  // The copy is still under D:\Backup, so the empty result shows that the lookup follows the
  // current setting and keeps nothing from the earlier one.
  EXPECT_EQ(GetPathMachineCopyMDB(kHmiIni), "");
}

TEST_F(FileLocationsTest, MissingHmiConfigurationIniPointsAtTheCurrentDriveRoot) {
  drives.make_dir("C:\\HMI\\Line1\\Quendrel");
  drives.chdir_to("C:\\HMI\\Line1\\Quendrel");
  IntegratedMode = true;
  // Without the HMI configuration file its path is empty, and so is the SaveAndRestore directory
  // read from it.
  ASSERT_EQ(GetZ4RConfigurationIniPath(), "");
  EXPECT_EQ(GetPathMachineCopyMDB(GetZ4RConfigurationIniPath()), "");
  EXPECT_EQ(GetProgramIniPath(1), "");

  drives.write("C:\\Quendrel\\Quendrel.mdb", "");
  drives.write("C:\\parameter\\program.ini", "");
  // An empty directory makes the lookups build paths from the root of the current drive: the
  // results start with a backslash and no drive letter, and they point at the files only because
  // the current directory is on C:.
  EXPECT_EQ(GetPathMachineCopyMDB(GetZ4RConfigurationIniPath()), "\\Quendrel\\Quendrel.mdb");
  EXPECT_EQ(GetProgramIniPath(1), "\\parameter\\program.ini");
  EXPECT_TRUE(toolkit.boxes.empty());
}

TEST_F(FileLocationsTest, MissingConfigurationFileEndsTheProgramWithOneMessage) {
  try {
    GetCFGPath();
    FAIL() << "GetCFGPath returned";
  } catch (const ProgramEnd& end) {
    // The missing configuration file must end the program with the status exitstatus::kEnded.
    EXPECT_EQ(end.status, exitstatus::kEnded);
  }
  ASSERT_EQ(toolkit.boxes.size(), 1u);
  // The box is the only report: it names the path in capitals, after the \n\r pair, and nothing
  // goes to the error log or the failure count.
  quendrel::MessageBox expected{"File not found: \n\rC:\\HMI\\LINE1\\QUENDREL\\QUENDREL.CFG",
                                "Quendrel_Config", quendrel::BoxButtons::Ok,
                                quendrel::BoxIcon::Stop, false};
  EXPECT_EQ(toolkit.boxes[0], expected);
  EXPECT_EQ(ReportedFailureCount(), 0);
  EXPECT_EQ(error_log(), "");
}

TEST_F(FileLocationsTest, MissingConfigurationFileInASilentRunGoesToTheFaultLog) {
  SilentMode = true;
  // In a silent run the same text goes to the fault log, after the program-name prefix, and no box
  // is shown.
  EXPECT_THROW(GetCFGPath(), ProgramEnd);
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(
      drives.read(kFaultLog),
      "! Fault Quendrel_Config: File not found: \n\rC:\\HMI\\LINE1\\QUENDREL\\QUENDREL.CFG\r\n");
}

TEST_F(FileLocationsTest, FileNameOnlyIsTheTextAfterTheLastBackslash) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\HMI\\Line1\\Quendrel", "Quendrel"}, {"Quendrel", "Quendrel"}, {"C:\\", ""}, {"", ""},
      {"\\\\server\\share\\x.ini", "x.ini"},
  };
  // Only the last backslash counts: a path ending in a backslash, or an empty path, gives an empty
  // name, and a text with no backslash is its own name.
  for (const Case& c : cases) EXPECT_EQ(GetFileNameOnly(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace settings_test
