/*
 * Tests for WriteEditInfo, which writes two entries into the [Info] section of the component
 * configuration file: S_Prog, the program build with the current mode, and S_Editor, an encoded
 * form of the login name. Each test sets the login name, runs the writer against files on the
 * fixture's temporary drives and then compares the file byte for byte. The expected bytes show
 * that other sections stay as they were and that entries already there are replaced where they
 * stand, not added again. A missing file ends the program with one message box, and a refused
 * write is reported once and leaves the file unchanged.
 */
#include "settings/edit_record.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/process_identity.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

class EditRecordTest : public SettingsTest {
 protected:
  // Resets the login name with nullptr, so that a name set by run() does not carry over into later
  // tests.
  ~EditRecordTest() override { quendrel::set_login_name_for_tests(nullptr); }

  void run(const std::string& login_name) {
    quendrel::set_login_name_for_tests(login_name.c_str());
    WriteEditInfo();
  }
};

TEST_F(EditRecordTest, WritesTheInfoSectionAndKeepsTheRest) {
  const std::string project = "[Project]\r\nValidMachines=ALL\r\n";
  drives.write(kCfg, project);
  run("abc");
  // A file without [Info] gets the section added after the existing text, with S_Prog before
  // S_Editor; Standalone appears because IntegratedMode is not set in this test.
  EXPECT_EQ(drives.read(kCfg),
            project + "[Info]\r\nS_Prog=1.0.1 - Standalone\r\nS_Editor=666768\r\n");
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(EditRecordTest, EditorIsTheEncodedLoginName) {
  struct Case {
    const char* entry;
    const char* editor;
  } cases[] = {
      {"abc", "666768"}, {"a-b_c", "666768"}, {"0", "35"},
      {"A", "46"},       {"\u00FF", "104"},  // code 255
      {"\u00FB", "100"},                     // code 251
      {"\u20AC", "85"},                      // the euro sign is code 128 in Windows-1252
      {"a=b", "664267"},                     // a name is encoded whole: nothing separates at "="
      {"", ""},          {"-_-", ""},
  };
  // The file starts empty once, and every later run replaces the two entries that the first run
  // wrote, so each comparison sees exactly one pair; "a-b_c" encodes like "abc", and "-_-" gives
  // the same empty S_Editor as an empty name.
  drives.write(kCfg, "");
  for (const Case& c : cases) {
    run(c.entry);
    EXPECT_EQ(drives.read(kCfg),
              std::string("[Info]\r\nS_Prog=1.0.1 - Standalone\r\nS_Editor=") + c.editor + "\r\n")
        << c.entry;
  }
}

TEST_F(EditRecordTest, SecondRunReplacesBothEntries) {
  drives.write(kCfg, "; cfg\r\n[Info]\r\nS_Editor=old\r\n\r\n[Project]\r\nX=1\r\n");
  run("abc");
  // The mode changes between the runs, so S_Prog must be rewritten from the current mode. S_Editor
  // keeps its place in the file, and S_Prog is added after it, before the blank line that closes
  // the section.
  IntegratedMode = true;
  run("0");
  EXPECT_EQ(
      drives.read(kCfg),
      "; cfg\r\n[Info]\r\nS_Editor=35\r\nS_Prog=1.0.1 - Integrated\r\n\r\n[Project]\r\nX=1\r\n");
}

TEST_F(EditRecordTest, MissingConfigurationFileEndsTheProgramBeforeAnyWrite) {
  // ProgramEnd is thrown before anything is written, so the file must still be absent, and the
  // message box is the only report.
  EXPECT_THROW(run("abc"), ProgramEnd);
  EXPECT_FALSE(drives.exists(kCfg));
  EXPECT_EQ(toolkit.boxes.size(), 1u);
}

// A record that was not written must not pass for one that was: the refusal is reported once,
// for the record, and the file stays as it was.
TEST_F(EditRecordTest, RefusedWriteIsReportedOnce) {
  drives.write(kCfg, "[Info]\r\n");
  // Owner-read-only permissions make the write fail while the file stays readable, so its bytes
  // can be checked afterwards.
  std::filesystem::permissions(drives.host(kCfg), std::filesystem::perms::owner_read);
  run("abc");
  EXPECT_EQ(drives.read(kCfg), "[Info]\r\n");
  EXPECT_EQ(ReportedFailureCount(), 1);
  EXPECT_NE(error_log().find("WriteEditInfo (Nr. 75) :Path/File access error: the edit record "
                             "(section [Info]) could not be written to " +
                             std::string(kCfg) + "; the file is read-only or cannot be replaced."),
            std::string::npos)
      << error_log();
}

}  // namespace
}  // namespace settings_test
