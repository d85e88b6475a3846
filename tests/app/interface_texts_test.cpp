/*
 * Tests how the interface texts find the language file beside the program, settle which language
 * is used, and give each window control its caption, tool tip and help text from that language's
 * section. Entries that are missing are appended to the file. Each test works on a temporary C
 * drive holding the program's folder. A scripted toolkit records any box, and the shared HelpTexts
 * table starts empty. The file is read back as ordered entries, so the tests check both the values
 * written and the order they were written in.
 */
#include "app/interface_texts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <optional>
#include <sstream>
#include <tuple>
#include <vector>

#include "app/main_window.h"
#include "core/error_dispatch.h"
#include "platform/failure.h"
#include "platform/toolkit.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

namespace {

using testing_support::TempDrives;
using testing_support::TestProgram;

// kLanguageFile is kProgram with ".ini" appended, which is the path LanguageFilePath is expected
// to return.
const char* const kProgram = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config";
const char* const kLanguageFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";

// One entry of an INI file, in file order.
using Entry = std::tuple<std::string, std::string, std::string>;  // section, key, value

// Only spaces are removed, not tabs. An empty or all-space text gives "". For "  a b ", first is 2
// and the last non-space is at 4, so substr(2, 3) gives "a b".
std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The entries of an INI file, blanks around keys and values left out.
std::vector<Entry> entries_of(const std::string& bytes) {
  std::vector<Entry> entries;
  std::string section;
  std::stringstream lines(bytes);
  std::string line;
  while (std::getline(lines, line)) {
    // getline splits only on '\n', so a CRLF line keeps its '\r'. It is dropped here, or every
    // value would end with it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The section name is the text between '[' and the first ']'. For "[1033]", substr(1, 5 - 1)
    // gives "1033".
    if (line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    // A line without '=' gives npos. The key is then the whole line, and npos + 1 wraps to 0, so
    // the value is the whole line too.
    size_t equals = line.find('=');
    entries.emplace_back(section, trimmed(line.substr(0, equals)),
                         trimmed(line.substr(equals + 1)));
  }
  return entries;
}

// Members are built in declaration order. The drive and program path exist before any test runs,
// and use_boxes_ installs boxes_ for the fixture's whole lifetime.
class InterfaceTexts : public ::testing::Test {
 protected:
  // HelpTexts is global state, so it is cleared on both construction and destruction. Without
  // that, one test's help texts would show up in the next.
  InterfaceTexts() {
    HelpTexts.clear();
    drives_.make_dir("C:\\HMI\\Line1\\Quendrel");  // the program's own folder
  }
  ~InterfaceTexts() override { HelpTexts.clear(); }

  std::vector<Entry> language_file() const { return entries_of(drives_.read(kLanguageFile)); }

  TempDrives drives_{"C"};
  TestProgram program_{kProgram};
  quendrel::ScriptedToolkit boxes_;
  quendrel::ScopedToolkit use_boxes_{boxes_};
};

TEST_F(InterfaceTexts, LanguageFileLiesBesideTheProgram) {
  EXPECT_EQ(LanguageFilePath(), kLanguageFile);

  // At a drive root the composed path doubles the backslash, which names the same file.
  TestProgram at_root("C:\\Quendrel_Config");
  EXPECT_EQ(LanguageFilePath(), "C:\\\\Quendrel_Config.ini");
  // GetLanguage writes the language entry into the file at the root path. The next line reads it
  // back under its single-backslash name.
  EXPECT_EQ(GetLanguage(), "1031");
  EXPECT_EQ(entries_of(drives_.read("C:\\Quendrel_Config.ini")),
            std::vector<Entry>({{"Language", "Language", "1031"}}));
}

// A missing file, an empty value or an all-blank value makes GetLanguage write the design
// language. A set value is returned and left as it stands. The lowercase section and key are still
// found and are not renamed.
TEST_F(InterfaceTexts, GetLanguageWritesTheDesignLanguageWhenNoneIsSet) {
  struct Case {
    const char* file;  // nullptr: no file
    const char* language;
    std::vector<Entry> after;
  } cases[] = {
      {nullptr, "1031", {{"Language", "Language", "1031"}}},
      {"[Language]\r\nLanguage=\r\n", "1031", {{"Language", "Language", "1031"}}},
      {"[Language]\r\nLanguage=   \r\n", "1031", {{"Language", "Language", "1031"}}},
      {"[Language]\r\nLanguage=1033\r\n", "1033", {{"Language", "Language", "1033"}}},
      {"[language]\r\nlanguage=1040\r\n", "1040", {{"language", "language", "1040"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    if (c.file != nullptr) {
      drives_.write(kLanguageFile, c.file);
    } else {
      // Removed for the no-file case, because an earlier case may have written the file.
      std::filesystem::remove(drives_.host(kLanguageFile));
    }
    EXPECT_EQ(GetLanguage(), c.language);
    EXPECT_EQ(language_file(), c.after);
  }
  EXPECT_EQ(ReportedFailureCount(), 0);
}

// For each control, in Controls() order, the caption entry comes first, then the help entry, then
// the tool tip. Under the design language the caption is the current one, and tool tips and help
// get "0". The buttons' captions are empty.
TEST_F(InterfaceTexts, FirstRunWritesEveryEntryOfTheMainWindow) {
  frm_Quendrel_Config_Exe window;
  LoadToolTipTexts(window.Controls());

  std::vector<Entry> expected = {
      {"Language", "Language", "1031"},
      {"1031", "Caption_CommandQuest_", ""},
      {"1031", "TTT_CommandQuest_", "0"},
      {"1031", "Caption_CommandCancel_", ""},
      {"1031", "Help2", "0"},
      {"1031", "TTT_CommandCancel_", "0"},
      {"1031", "Caption_CommandOK_", ""},
      {"1031", "Help1", "0"},
      {"1031", "TTT_CommandOK_", "0"},
      {"1031", "TTT_MainFrame_", "0"},
      {"1031", "Caption_Header_", "Quendrel - Konfiguration"},
      {"1031", "TTT_Header_", "0"},
  };
  EXPECT_EQ(language_file(), expected);
  EXPECT_EQ(window.Header().text(), "Quendrel - Konfiguration");
  // HelpTexts keeps what was read before the missing entries were written. So this run sees "",
  // and the next run sees the written "0".
  EXPECT_EQ(HelpTexts.at(1), "");  // exactly as read: the entry was missing
  EXPECT_EQ(HelpTexts.at(2), "");
  EXPECT_EQ(ReportedFailureCount(), 0);
  EXPECT_TRUE(boxes_.boxes.empty());

  // The next run finds every entry and leaves the file as it is.
  std::string first = drives_.read(kLanguageFile);
  frm_Quendrel_Config_Exe again;
  LoadToolTipTexts(again.Controls());
  EXPECT_EQ(drives_.read(kLanguageFile), first);
  EXPECT_EQ(HelpTexts.at(1), "0");
}

// With no section for the chosen language, every entry is written as "0". A "0" caption leaves the
// design caption in place, and a "0" tool tip leaves the tool tip empty.
TEST_F(InterfaceTexts, OtherLanguageWithoutItsSectionGetsZerosEverywhere) {
  drives_.write(kLanguageFile, "[Language]\r\nLanguage=1033\r\n");
  frm_Quendrel_Config_Exe window;
  LoadToolTipTexts(window.Controls());

  std::vector<Entry> expected = {
      {"Language", "Language", "1033"},
      {"1033", "Caption_CommandQuest_", "0"},
      {"1033", "TTT_CommandQuest_", "0"},
      {"1033", "Caption_CommandCancel_", "0"},
      {"1033", "Help2", "0"},
      {"1033", "TTT_CommandCancel_", "0"},
      {"1033", "Caption_CommandOK_", "0"},
      {"1033", "Help1", "0"},
      {"1033", "TTT_CommandOK_", "0"},
      {"1033", "TTT_MainFrame_", "0"},
      {"1033", "Caption_Header_", "0"},
      {"1033", "TTT_Header_", "0"},
  };
  EXPECT_EQ(language_file(), expected);
  EXPECT_EQ(window.Header().text(), "Quendrel - Konfiguration");
  EXPECT_EQ(window.CommandOK().toolTip(), "");
}

// Entries already present are applied and keep their place. Missing entries are appended after
// them in control order. The empty TTT_MainFrame_ is written back as "0".
TEST_F(InterfaceTexts, TranslationsAreAppliedAndKeptAsTheyStand) {
  drives_.write(kLanguageFile,
                "[Language]\r\nLanguage=1033\r\n"
                "[1033]\r\n"
                "Caption_Header_=Quendrel - Configuration\r\n"
                "Caption_CommandOK_=0\r\n"
                "TTT_CommandOK_=Start the configuration\r\n"
                "TTT_MainFrame_=\r\n"
                "Help1=Starts the configuration<crlf>of the component\r\n"
                "Help2=0\r\n");
  frm_Quendrel_Config_Exe window;
  LoadToolTipTexts(window.Controls());

  EXPECT_EQ(window.Header().text(), "Quendrel - Configuration");
  EXPECT_EQ(window.CommandOK().text(), "");  // "0": the file supplies no caption
  EXPECT_EQ(window.CommandOK().toolTip(), "Start the configuration");
  EXPECT_EQ(window.MainFrame().toolTip(), "");
  EXPECT_EQ(HelpTexts.at(1), "Starts the configuration<crlf>of the component");
  EXPECT_EQ(HelpTexts.at(2), "0");  // help texts are taken as they are, "0" included

  std::vector<Entry> expected = {
      {"Language", "Language", "1033"},
      {"1033", "Caption_Header_", "Quendrel - Configuration"},
      {"1033", "Caption_CommandOK_", "0"},
      {"1033", "TTT_CommandOK_", "Start the configuration"},
      {"1033", "TTT_MainFrame_", "0"},
      {"1033", "Help1", "Starts the configuration<crlf>of the component"},
      {"1033", "Help2", "0"},
      {"1033", "Caption_CommandQuest_", "0"},
      {"1033", "TTT_CommandQuest_", "0"},
      {"1033", "Caption_CommandCancel_", "0"},
      {"1033", "TTT_CommandCancel_", "0"},
      {"1033", "TTT_Header_", "0"},
  };
  EXPECT_EQ(language_file(), expected);
}

// Under the design language, a "0" caption is replaced by the control's current caption, while a
// "0" tool tip stays as it is.
TEST_F(InterfaceTexts, ZeroCaptionUnderTheDesignLanguageIsRewrittenWithTheCurrentCaption) {
  drives_.write(kLanguageFile,
                "[Language]\r\nLanguage=1031\r\n[1031]\r\nCaption_Header_=0\r\nTTT_Header_=0\r\n");
  frm_Quendrel_Config_Exe window;
  LoadToolTipTexts(window.Controls());
  EXPECT_EQ(window.Header().text(), "Quendrel - Konfiguration");
  std::vector<Entry> file = language_file();
  EXPECT_EQ(file.at(1), Entry("1031", "Caption_Header_", "Quendrel - Konfiguration"));
  EXPECT_EQ(file.at(2), Entry("1031", "TTT_Header_", "0"));
}

// A control of a window other than the main one, for the cases the main window does not have.
class FakeControl : public WindowControl {
 public:
  // A caption given as nullopt models a control without that property: reading or setting it
  // throws a Failure with kPropertyNotSupported.
  FakeControl(std::string type, std::string name, std::optional<int> index, std::string tag,
              std::optional<std::string> caption, int help_id)
      : type_(std::move(type)),
        name_(std::move(name)),
        index_(index),
        tag_(std::move(tag)),
        caption_(std::move(caption)),
        help_id_(help_id) {}

  std::string type_name() const override { return type_; }
  std::string name() const override { return name_; }
  std::optional<int> index() const override { return index_; }
  std::string tag() const override { return tag_; }
  std::string caption() const override {
    if (!caption_) throw Failure(errnum::kPropertyNotSupported, "test", "no caption");
    return *caption_;
  }
  void set_caption(const std::string& text) override {
    if (!caption_) throw Failure(errnum::kPropertyNotSupported, "test", "no caption");
    caption_ = text;
  }
  std::string tool_tip() const override { return tool_tip_; }
  void set_tool_tip(const std::string& text) override { tool_tip_ = text; }
  int help_id() const override { return help_id_; }

  // These fields are public so the test can check directly what LoadToolTipTexts set.
  std::string type_, name_;
  std::optional<int> index_;
  std::string tag_;
  std::optional<std::string> caption_;
  std::string tool_tip_;
  int help_id_;
};

TEST_F(InterfaceTexts, GroupsTagsAndHelpIdsOfOtherControls) {
  drives_.write(kLanguageFile,
                "[Language]\r\nLanguage=1031\r\n[1031]\r\n"
                "Caption_Big_=Applied\r\n"
                "TTT_Opt1_=Second option\r\n"
                "Help7=Seven\r\n");
  // The expected entries show the rules. An indexed name is keyed with its index (Opt0, Opt1), and
  // the tag ends the key. A tag holding "notTT" in either case gives no tool tip entry. Big's help
  // id 150 is outside the table, so Big keeps its applied caption and gets no tool tip. Neither
  // Pair entry appears, and neither does Go, whose caption cannot be read. The text box gets no
  // Help3 entry. Last is still handled, so abandoning one control does not stop the rest.
  FakeControl controls[] = {
      {"CheckBox", "Opt", 0, "", "Option A", 0},  // grouped: Opt0
      {"CHECKBOX", "Opt", 1, "", "Option B", 7},  // grouped: Opt1, help id 7
      {"CHECKBOX", "Single", std::nullopt, "", "Alone", 0},
      {"Label", "Note", std::nullopt, "x_notTT", "Remark", 0},   // no tool tip entry at all
      {"LABEL", "Big", std::nullopt, "", "Big label", 150},      // caption, then abandoned
      {"FRAME", "Box", std::nullopt, "NOTTT", std::nullopt, 0},  // neither caption nor tool tip
      {"TEXTBOX", "Edit", std::nullopt, "t1", std::nullopt, 3},  // tool tip only, no help
      {"LABEL", "Pair", std::nullopt, "", "First", 0},  // grouped but without index: abandoned
      {"LABEL", "Pair", std::nullopt, "", "Second", 0},
      {"COMMANDBUTTON", "Go", std::nullopt, "", std::nullopt, 0},  // no caption: abandoned
      {"LABEL", "Last", std::nullopt, "", "Last one", 0},
  };
  ControlList list;
  for (FakeControl& c : controls) list.push_back(&c);
  LoadToolTipTexts(list);

  std::vector<Entry> expected = {
      {"Language", "Language", "1031"},
      {"1031", "Caption_Big_", "Applied"},
      {"1031", "TTT_Opt1_", "Second option"},
      {"1031", "Help7", "Seven"},
      {"1031", "Caption_Opt0_", "Option A"},
      {"1031", "TTT_Opt0_", "0"},
      {"1031", "Caption_Opt1_", "Option B"},
      {"1031", "Caption_Single_", "Alone"},
      {"1031", "TTT_Single_", "0"},
      {"1031", "Caption_Note_x_notTT", "Remark"},
      {"1031", "TTT_Edit_t1", "0"},
      {"1031", "Caption_Last_", "Last one"},
      {"1031", "TTT_Last_", "0"},
  };
  EXPECT_EQ(language_file(), expected);

  // Entries already in the file are applied to the controls: Opt1 gets its tool tip and help text
  // 7.
  EXPECT_EQ(controls[1].tool_tip_, "Second option");
  EXPECT_EQ(HelpTexts.at(7), "Seven");
  EXPECT_EQ(controls[4].caption_, "Applied");
  EXPECT_EQ(controls[4].tool_tip_, "");
  // Abandoned controls raise no report and show no box.
  EXPECT_EQ(ReportedFailureCount(), 0);  // abandoned controls are not reported
  EXPECT_TRUE(boxes_.boxes.empty());
}

// at accepts ids 1 to 100 and throws a Failure with kSubscriptOutOfRange for any other id. clear
// empties every entry back to "".
TEST(HelpTextTable, IdsOutsideOneToHundredFail) {
  HelpTextTable table;
  table.at(1) = "first";
  table.at(100) = "last";
  EXPECT_EQ(table.at(1), "first");
  EXPECT_EQ(table.at(100), "last");
  for (int id : {0, 101, 150, -1}) {
    try {
      (void)table.at(id);
      ADD_FAILURE() << "help id " << id << " was accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, errnum::kSubscriptOutOfRange);
    }
  }
  table.clear();
  EXPECT_EQ(table.at(100), "");
}

}  // namespace
