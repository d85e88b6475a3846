/*
 * Checks how the program's identity is derived: its directory, file name, component, project
 * directory, command line, version and login name. It also checks how the EXTERNAL and LOGFILE
 * keywords choose the run mode, and how place_run_on_project moves a run into a project's
 * component folder. Most tests set the identity through TestProgram. Tests that call
 * init_process_identity directly end by building a TestProgram, which resets the identity for the
 * tests after them.
 */
#include "core/identity.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

using testing_support::TempDrives;
using testing_support::TestProgram;

TEST(Identity, NamesAndDirectoriesFromTheProgramFile) {
  struct Case {
    std::string program_file, directory, file_name, component, project;
  } cases[] = {
      {"C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe", "C:\\HMI\\Line1\\Quendrel",
       "Quendrel_Config", "Quendrel", "C:\\HMI\\Line1"},
      {"C:\\HMI\\Line1\\Tools\\Quendrel_Config", "C:\\HMI\\Line1\\Tools", "Quendrel_Config",
       "Quendrel", "C:\\HMI\\Line1"},
      {"C:\\Quendrel_Config", "C:\\", "Quendrel_Config", "Quendrel", "C:"},
      {"E:\\x\\Other_Config.exe", "E:\\x", "Other_Config", "Other", "E:"},
  };
  // The component is the file name before its underscore, and ".exe" is dropped. The project is
  // the parent of the program directory. For example, "C:\Quendrel_Config" gives directory "C:\"
  // and project "C:".
  for (const Case& c : cases) {
    TestProgram program(c.program_file);
    EXPECT_EQ(quendrel::program_directory(), c.directory) << c.program_file;
    EXPECT_EQ(quendrel::program_file_name(), c.file_name) << c.program_file;
    EXPECT_EQ(GetOCXName(), c.component) << c.program_file;
    EXPECT_EQ(ProjectDirectory(), c.project) << c.program_file;
  }
}

TEST(Identity, ProgramLocationComesFromTheHostPathThroughTheDriveMap) {
  TempDrives drives("C");
  drives.write("C:\\HMI\\Line1\\Quendrel\\real", "");
  auto link = drives.host("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config");
  std::filesystem::create_symlink("/bin/true", link);
  std::string arg0 = link.string();
  char* argv[] = {arg0.data(), const_cast<char*>("/EXTERNAL=SILENT"), const_cast<char*>("x"),
                  nullptr};
  // argc is 3 and argv[3] is the terminating null. The host path of the link is mapped back
  // through the drive map to a C: path.
  quendrel::init_process_identity(3, argv);
  // The link is not resolved: a link placed in a project acts like a copy placed there.
  EXPECT_EQ(quendrel::program_file(), "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config");
  EXPECT_EQ(GetOCXName(), "Quendrel");
  // The arguments after argv[0] are joined with single spaces.
  EXPECT_EQ(quendrel::command_line(), "/EXTERNAL=SILENT x");
  auto version = quendrel::program_version();
  // The version parts are packed as major*10000 + minor*100 + revision, so 1.0.1, for example,
  // gives 10001.
  EXPECT_EQ(version.major * 10000 + version.minor * 100 + version.revision, 10001);
  TestProgram reset("C:\\x\\Quendrel_Config");
}

// The user is who the system says runs the program: variables anyone can set, and the first
// entry of the environment (which may be a token), name nobody.
TEST(Identity, LoginNameComesFromTheUserDatabaseNotFromTheEnvironment) {
  // The expected name comes from the passwd entry for the real uid. When there is no entry, it is
  // the uid in decimal.
  struct passwd* entry = ::getpwuid(::getuid());
  const std::string expected = entry != nullptr ? entry->pw_name : std::to_string(::getuid());
  // Each variable is set to "impostor" and then restored, or unset if it was absent, so later
  // tests see the environment unchanged.
  for (const char* variable : {"USER", "LOGNAME", "USERNAME"}) {
    const char* was = std::getenv(variable);
    std::optional<std::string> kept =
        was != nullptr ? std::optional<std::string>(was) : std::nullopt;
    ::setenv(variable, "impostor", 1);
    EXPECT_EQ(quendrel::login_name(), expected) << variable;
    if (kept) {
      ::setenv(variable, kept->c_str(), 1);
    } else {
      ::unsetenv(variable);
    }
  }
  // The test override wins while it is set. Passing nullptr clears it, and the passwd name comes
  // back.
  quendrel::set_login_name_for_tests("abc");
  EXPECT_EQ(quendrel::login_name(), "abc");
  quendrel::set_login_name_for_tests(nullptr);
  EXPECT_EQ(quendrel::login_name(), expected);
}

TEST(Identity, ShortProgramFileNameIsReportedAndGivesAnEmptyComponent) {
  TempDrives drives("C");
  drives.make_dir("C:\\HMI\\P");
  TestProgram program("C:\\HMI\\P\\Cfg.exe", "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  // "Cfg" has no underscore, so the component is empty. A failure numbered 5 from GetOCXName is
  // reported, and the log line shows the empty component as "Fehler in  /".
  EXPECT_EQ(GetOCXName(), "");
  // The report completed without a component name: one error-log line and one fault entry.
  EXPECT_EQ(
      drives.read("C:\\HMI\\Z4Rcfglog.txt").rfind("Fehler in  / Cfg / GetOCXName (Nr. 5) :", 0),
      0u);
  EXPECT_NE(drives.read("C:\\BraskServicePack.log").find("! Fault Cfg: Unexpected error!"),
            std::string::npos);
}

TEST(Identity, CommandLineKeywordsAndRunModes) {
  enum Mode { kStandalone, kIntegrated, kSilent };
  struct Case {
    std::string command_line;
    std::string external;
    Mode mode;
  } cases[] = {
      {"/EXTERNAL=Z4RCFG /LOGFILE=C:\\Logs\\run.txt", "Z4RCFG", kIntegrated},
      {"/external=z4rcfg", "Z4RCFG", kIntegrated},
      {"EXTERNAL Z4RCFG", "Z4RCFG", kIntegrated},
      {"EXTERNAL:Z4RCFG", "Z4RCFG", kIntegrated},
      {"EXTERNALZ4RCFG", "4RCFG", kStandalone},
      {"/EXTERNAL = Z4RCFG", "= Z4RCFG", kStandalone},
      {"EXTERNAL=Z4RCFG LOGFILE=C:\\x.txt", "Z4RCFG LOGFILE=C:\\X.TXT", kStandalone},
      {"/LOGFILE=D:\\EXTERNAL\\A.TXT /EXTERNAL=Z4RCFG", "A.TXT", kStandalone},
      {"/EXTERNAL=", "", kStandalone},
      {"/EXTERNAL=SILENT", "SILENT", kSilent},
      {"/EXTERNAL=silent /LOGFILE=C:\\l.txt", "SILENT", kSilent},
      {"", "", kStandalone},
  };
  for (const Case& c : cases) {
    TestProgram program("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe", c.command_line);
    // ReadCommand finds the keyword in any letter case and skips exactly one character after it.
    // It returns the upper-cased rest up to the next "/", without the space before that slash. For
    // example, "EXTERNALZ4RCFG" gives "4RCFG", and "D:\EXTERNAL\A.TXT /..." gives "A.TXT" because
    // the first match is inside the path.
    EXPECT_EQ(ReadCommand(c.command_line, "EXTERNAL"), c.external) << c.command_line;
    bool integrated = GetStartModeIntegrated();
    EXPECT_EQ(integrated, c.mode == kIntegrated) << c.command_line;
    EXPECT_EQ(IntegratedMode, c.mode == kIntegrated) << c.command_line;
    // Only the exact value Z4RCFG makes a run integrated, and only SILENT makes it silent. Every
    // other value, including empty, leaves the run standalone.
    EXPECT_EQ(SilentMode, c.mode == kSilent) << c.command_line;
  }
}

TEST(Identity, LogfileValues) {
  struct Case {
    std::string command_line;
    std::string logfile;
  } cases[] = {
      {"/EXTERNAL=Z4RCFG /LOGFILE=C:\\Logs\\run.txt", "C:\\LOGS\\RUN.TXT"},
      {"/LOGFILE=C:\\My Logs\\a.txt", "C:\\MY LOGS\\A.TXT"},
      {"/LOGFILE=C:/temp/a.txt", "C:"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TestProgram program("C:\\HMI\\Quendrel\\Quendrel_Config.exe", c.command_line);
    // The value is upper-cased and inner spaces are kept. It stops at the first "/", so a path
    // written with forward slashes is cut down to "C:".
    EXPECT_EQ(GetPathLogfile(), c.logfile) << c.command_line;
  }
}

TEST(Identity, KeywordAtTheVeryEndIsAReportedFailureThenEmpty) {
  TempDrives drives("C");
  drives.make_dir("C:\\HMI\\Line1\\Quendrel");
  quendrel::ScriptedToolkit boxes;
  quendrel::ScopedToolkit installed(boxes);
  TestProgram program("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe", "/EXTERNAL");
  // With nothing after the keyword, ReadCommand reports a failure (one box and a log line numbered
  // 5) and then acts as if the value were empty. The run is therefore neither integrated nor
  // silent.
  EXPECT_FALSE(GetStartModeIntegrated());
  EXPECT_FALSE(IntegratedMode);
  EXPECT_FALSE(SilentMode);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Unexpected error");
  EXPECT_EQ(drives.read("C:\\HMI\\Line1\\Z4Rcfglog.txt")
                .rfind("Fehler in Quendrel / Quendrel_Config / ReadCommand (Nr. 5) :", 0),
            0u);
}

TEST(Identity, ARunPlacedOnAProjectActsAsAProgramPlacedInItsComponentFolder) {
  TempDrives drives("C");
  drives.make_dir("C:\\HMI\\Line1\\Quendrel");
  drives.make_dir("C:\\HMI\\Lower\\quendrel");
  drives.make_dir("C:\\HMI\\Empty\\Other");
  drives.write("C:\\HMI\\Lower\\Quendrel", "a file of the component's name is no folder");
  drives.write("C:\\HMI\\AFile", "");
  const std::string hmi = drives.host("C:\\HMI").string();
  // The installed program, started from anywhere.
  drives.make_dir("C:\\bin");
  std::string installed = drives.host("C:\\bin\\Quendrel_Config").string();
  std::filesystem::create_symlink("/bin/true", installed);
  struct Case {
    std::string project;
    std::optional<std::string> error;
    std::string program_file;  // after the placement; the one before when refused
  } cases[] = {
      {hmi + "/Line1", std::nullopt, "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config"},
      {hmi + "/Line1/", std::nullopt, "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config"},
      {hmi + "/Empty/../Line1", std::nullopt, "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config"},
      // The folder in another letter case, as the run finds files.
      {hmi + "/Lower", std::nullopt, "C:\\HMI\\Lower\\quendrel\\Quendrel_Config"},
      {hmi + "/Missing", "the project folder " + hmi + "/Missing does not exist",
       "C:\\bin\\Quendrel_Config"},
      {hmi + "/AFile", "the project folder " + hmi + "/AFile is not a folder",
       "C:\\bin\\Quendrel_Config"},
      {hmi + "/Empty",
       "the project folder " + hmi +
           "/Empty has no component folder Quendrel: it is no HMI project with the Quendrel "
           "component",
       "C:\\bin\\Quendrel_Config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    char* argv[] = {installed.data(), nullptr};
    // Each case starts from the installed program in C:\bin. When the placement is refused, the
    // program file stays there.
    quendrel::init_process_identity(1, argv);
    // The project path may carry a trailing slash or "..". The component folder is found in any
    // letter case, and a plain file with the exact name is passed over. A refusal comes back as a
    // message, and success comes back as nullopt.
    EXPECT_EQ(place_run_on_project(c.project), c.error);
    EXPECT_EQ(quendrel::program_file(), c.program_file);
    if (!c.error) {
      EXPECT_EQ(GetOCXName(), "Quendrel");
      const std::string folder = c.program_file.substr(0, c.program_file.rfind('\\'));
      // After placement the project directory is two levels above the program file, the same as
      // for a program copied into the component folder.
      EXPECT_EQ(ProjectDirectory(), folder.substr(0, folder.rfind('\\')));
    }
  }
  TestProgram reset("C:\\x\\Quendrel_Config");
}
