// The workflow of the main window, driven in-process on a real window with a scripted toolkit:
// every box is recorded and answered from a queue, nothing is shown.
#include "app/workflow.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/interface_texts.h"
#include "app/main_window.h"
#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/process_identity.h"
#include "platform/qt_toolkit.h"
#include "platform/toolkit.h"
#include "settings/machine_list.h"
#include "support/scripted_toolkit.h"
#include "support/temp_drive.h"
#include "support/test_program.h"

namespace {

using quendrel::BoxAnswer;
using quendrel::BoxButtons;
using quendrel::BoxIcon;
using quendrel::MessageBox;
using testing_support::TempDrives;
using testing_support::TestProgram;

// The program's folder on the temporary C drive holds the configuration and language files.
// Program.ini and z4rconfiguration.ini sit in the project's parameter folder, and the error log
// sits at the project root.
constexpr const char* kProgramFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe";
constexpr const char* kCfg = "C:\\HMI\\Line1\\Quendrel\\Quendrel.cfg";
constexpr const char* kLanguageFile = "C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.ini";
constexpr const char* kProgramIni = "C:\\HMI\\Line1\\parameter\\Program.ini";
constexpr const char* kHmiIni = "C:\\HMI\\Line1\\parameter\\z4rconfiguration.ini";
constexpr const char* kErrorLog = "C:\\HMI\\Line1\\Z4Rcfglog.txt";
// This is the same path as the /LOGFILE argument of kIntegrated; in integrated mode the cancel
// line goes here instead of kErrorLog.
constexpr const char* kIntegratedLog = "C:\\Logs\\cfg.txt";
// The silent run writes what would have been a box to this file, at the drive root.
constexpr const char* kFaultLog = "C:\\BraskServicePack.log";

// An empty command line is a standalone run.
constexpr const char* kStandalone = "";
constexpr const char* kIntegrated = "/EXTERNAL=Z4RCFG /LOGFILE=C:\\Logs\\cfg.txt";
constexpr const char* kSilent = "/EXTERNAL=SILENT";

// Composed with LF CR breaks; the trailing space is part of the text. The integrated question adds
// a paragraph naming kProgramFile.
const std::string kStandaloneQuestion =
    "Cancel edits?\n\rRemark:\n\rUntil now no changes have been taken over ";
const std::string kIntegratedQuestion =
    kStandaloneQuestion +
    "\n\r\"Quendrel\" has to be configured again in \"standalone-mode\" via \n\r"
    "\"C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe\"";

// The log entries of a file: each ends with CR LF.
std::vector<std::string> entries(const std::string& bytes) {
  // A final CR LF adds no empty entry, because start jumps past it to the end. For example,
  // "a\r\nb\r\n" gives {"a", "b"} and an empty file gives none.
  std::vector<std::string> out;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find("\r\n", start);
    // A last entry without CR LF still counts.
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// A small HMI project with the program in its component folder, a window with the workflow
// connected, and a scripted toolkit. The process-wide values a run sets start cleared.
class WorkflowTest : public ::testing::Test {
 protected:
  // A run sets these process-wide globals and the tests share one process, so they start cleared.
  // The login name is pinned for the test, and connect wires the window's events to the workflow.
  void SetUp() override {
    HelpMode = false;
    HelpTexts.clear();
    ExistingMachines.clear();
    ProgramIniPath.clear();
    quendrel::set_login_name_for_tests("abc");
    flow_.connect();
  }
  // Cleared again and the login name released, so no later test inherits this test's state.
  void TearDown() override {
    quendrel::set_login_name_for_tests(nullptr);
    HelpMode = false;
    HelpTexts.clear();
    ExistingMachines.clear();
    ProgramIniPath.clear();
  }

  // Starts a run with this command line; the project has machine M1 in both run modes' sources
  // and a component configuration file.
  void start(const std::string& command_line, bool with_machines = true) {
    // emplace replaces any earlier TestProgram, so the program file and command line seen by the
    // run are this call's.
    program_.emplace(kProgramFile, command_line);
    drives_.write(kCfg, "[Project]\r\nForMachine1=true\r\n");
    // Without both machine sources, machine lookup fails; the failure tests rely on that.
    if (with_machines) {
      drives_.write(kProgramIni,
                    "[Project]\r\nNumberOfMachines=1\r\n[Machine1]\r\nMachineName=M1\r\n");
      drives_.write(kHmiIni, "[Common]\r\nNameM1=M1\r\nNameM2=-\r\n");
    }
  }

  // Raises the load event, which must end the program; returns the exit status.
  int load() {
    // Load must end the program by throwing ProgramEnd. If it returns, that is a failure, and -1
    // is returned in place of a status.
    try {
      window_.Load();
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    ADD_FAILURE() << "the load event returned without ending the program";
    return -1;
  }

  // Runs a handler that must end the program; returns the exit status.
  template <class Handler>
  std::optional<int> end_status_of(Handler&& handler) {
    // The handler may throw ProgramEnd itself, or a handler run through run_from_event may keep
    // it. rethrow_kept_exception brings out the kept one, and std::nullopt means the program did
    // not end.
    try {
      handler();
      quendrel::rethrow_kept_exception();
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return std::nullopt;
  }

  // Members are built in declaration order and destroyed in reverse. ScopedToolkit must follow the
  // toolkit it installs, and ConfigWorkflow must follow the window it refers to.
  TempDrives drives_{"C"};
  std::optional<TestProgram> program_;
  quendrel::ScriptedToolkit toolkit_;
  quendrel::ScopedToolkit use_toolkit_{toolkit_};
  frm_Quendrel_Config_Exe window_;
  ConfigWorkflow flow_{window_};
};

// Each case builds its own drives, window, workflow and toolkit, so the three command lines share
// no state.
TEST_F(WorkflowTest, LoadRunsTheWholeWorkflowWithoutWaitingAndEnds) {
  struct Case {
    const char* command_line;
    const char* title;
    bool buttons_enabled;
    const char* s_prog;
  } cases[] = {
      {kStandalone, "Erweiterte Konfiguration Quendrel - standalone", true, "1.0.1 - Standalone"},
      {kIntegrated, "Erweiterte Konfiguration Quendrel - integriert", true, "1.0.1 - Integrated"},
      {kSilent, "Erweiterte Konfiguration Quendrel - standalone", false, "1.0.1 - Standalone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    TempDrives drives("C");
    frm_Quendrel_Config_Exe window;
    ConfigWorkflow flow(window);
    flow.connect();
    quendrel::ScriptedToolkit toolkit;
    quendrel::ScopedToolkit use(toolkit);
    TestProgram program(kProgramFile, c.command_line);
    ExistingMachines.clear();
    drives.write(kCfg, "[Project]\r\nForMachine1=true\r\n");
    drives.write(kProgramIni,
                 "[Project]\r\nNumberOfMachines=1\r\n[Machine1]\r\nMachineName=M1\r\n");
    drives.write(kHmiIni, "[Common]\r\nNameM1=M1\r\nNameM2=-\r\n");
    // Both buttons start disabled, so the checks below show that Load enables them in standalone
    // and integrated runs but not in a silent one.
    window.CommandOK().setEnabled(false);
    window.CommandCancel().setEnabled(false);

    std::optional<int> status;
    try {
      window.Load();
    } catch (const ProgramEnd& end) {
      status = end.status;
    }

    EXPECT_EQ(status, exitstatus::kDone);
    // A whole run without failures asks nothing.
    EXPECT_TRUE(toolkit.boxes.empty()) << toolkit.boxes.size() << " boxes";
    EXPECT_EQ(window.title(), c.title);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.CommandOK().isEnabled(), c.buttons_enabled);
    EXPECT_EQ(window.CommandCancel().isEnabled(), c.buttons_enabled);
    EXPECT_EQ(flow.z4r_configuration_ini_path(), kHmiIni);
    ASSERT_TRUE(ExistingMachines.has_slots());
    EXPECT_EQ(ExistingMachines.name(1), "M1");
    // The closing action: pending events first, the hourglass around the work.
    EXPECT_GE(toolkit.events_processed, 1);
    // Exactly one hourglass, on and then off around the work.
    EXPECT_EQ(toolkit.cursor_changes, (std::vector<bool>{true, false}));
    // The interface texts were loaded first: the language file lists the window's entries.
    EXPECT_NE(drives.read(kLanguageFile).find("Caption_Header_=Quendrel - Konfiguration"),
              std::string::npos);
    std::string cfg = drives.read(kCfg);
    // The Info section records the run mode in S_Prog.
    EXPECT_NE(cfg.find(std::string("[Info]\r\nS_Prog=") + c.s_prog + "\r\nS_Editor=666768\r\n"),
              std::string::npos)
        << cfg;
    // A clean run writes none of the three logs.
    EXPECT_FALSE(drives.exists(kErrorLog));
    EXPECT_FALSE(drives.exists(kIntegratedLog));
    EXPECT_FALSE(drives.exists(kFaultLog));
  }
}

// With no machine sources, the lookup fails twice under SetupUserInterFace. Each failure raises
// one resume question, answered Yes, and writes one log line; the run then still completes and
// ends with failures.
TEST_F(WorkflowTest, NoMachineIsReportedTwiceAndTheRunEndsWithFailures) {
  const std::string line =
      "Fehler in Quendrel / Quendrel_Config / SetupUserInterFace (Nr. 9) :Subscript out of range";
  {
    SCOPED_TRACE("standalone: two questions answered Yes");
    start(kStandalone, /*with_machines=*/false);
    EXPECT_EQ(load(), exitstatus::kDoneWithFailures);
    ASSERT_EQ(toolkit_.boxes.size(), 2u);
    for (const MessageBox& box : toolkit_.boxes) {
      EXPECT_EQ(box.title, "Unexpected error");
      EXPECT_EQ(box.buttons, BoxButtons::YesNo);
    }
    EXPECT_EQ(entries(drives_.read(kErrorLog)), (std::vector<std::string>{line, line}));
    EXPECT_NE(drives_.read(kCfg).find("S_Prog=1.0.1 - Standalone"), std::string::npos);
  }
  {
    // A silent run raises no box for the same two failures. Each is also written to the fault log,
    // starting with the box text after the fault prefix.
    SCOPED_TRACE("silent: two fault-log entries, no box");
    TempDrives drives("C");
    TestProgram program(kProgramFile, kSilent);
    quendrel::ScriptedToolkit toolkit;
    quendrel::ScopedToolkit use(toolkit);
    frm_Quendrel_Config_Exe window;
    ConfigWorkflow flow(window);
    flow.connect();
    drives.write(kCfg, "[Project]\r\nForMachine1=true\r\n");
    std::optional<int> status;
    try {
      window.Load();
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    EXPECT_EQ(status, exitstatus::kDoneWithFailures);
    EXPECT_TRUE(toolkit.boxes.empty());
    EXPECT_EQ(entries(drives.read(kErrorLog)), (std::vector<std::string>{line, line}));
    std::vector<std::string> faults = entries(drives.read(kFaultLog));
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(
        faults[0].rfind("! Fault Quendrel_Config: Unexpected error!\n\rSubscript out of range", 0),
        0u)
        << faults[0];
    // Even after the failures, the closing action still records S_Prog.
    EXPECT_NE(drives.read(kCfg).find("S_Prog=1.0.1 - Standalone"), std::string::npos);
  }
}

// Answering No to the first resume question ends the run at once with kEnded, before the second
// failure.
TEST_F(WorkflowTest, NoToResumeEndsTheProgramWithNothingAfterIt) {
  start(kStandalone, /*with_machines=*/false);
  toolkit_.answers = {BoxAnswer::No};
  std::string cfg_before = drives_.read(kCfg);

  EXPECT_EQ(load(), exitstatus::kEnded);

  ASSERT_EQ(toolkit_.boxes.size(), 1u);  // the second walk is never reached
  EXPECT_EQ(toolkit_.boxes[0].title, "Unexpected error");
  EXPECT_EQ(entries(drives_.read(kErrorLog)).size(), 1u);
  EXPECT_EQ(window_.title(), "Erweiterte Konfiguration Quendrel - standalone");
  // The closing action never ran: no hourglass, no edit record.
  EXPECT_TRUE(toolkit_.cursor_changes.empty());
  EXPECT_EQ(toolkit_.events_processed, 0);
  // The configuration file keeps its bytes because nothing after the end ran.
  EXPECT_EQ(drives_.read(kCfg), cfg_before);
}

// A toolkit that clicks a button the first time the pending window events are processed, as a
// click that was waiting in the queue would run then.
class QueuedClick : public quendrel::ScriptedToolkit {
 public:
  // std::exchange clears the button on first use, so the queued click happens once even though
  // process_events is called again.
  QPushButton* button = nullptr;
  void process_events() override {
    ScriptedToolkit::process_events();
    if (QPushButton* queued = std::exchange(button, nullptr)) {
      queued->click();
      // The click runs the cancel handler through run_from_event, which keeps a thrown end;
      // rethrowing here hands it to the closing action's caller.
      quendrel::rethrow_kept_exception();  // as the real toolkit does after Qt returns
    }
  }
};

// The closing action processes pending events before setting the hourglass. A queued Cancel,
// confirmed Yes, therefore ends the run with kCancelled before any work starts.
TEST_F(WorkflowTest, ACancelWaitingWhenTheClosingActionStartsEndsTheRunBeforeAnyWork) {
  start(kStandalone);
  std::string cfg_before = drives_.read(kCfg);
  QueuedClick toolkit;
  quendrel::ScopedToolkit use(toolkit);
  toolkit.button = &window_.CommandCancel();
  toolkit.answers = {BoxAnswer::Yes};

  EXPECT_EQ(load(), exitstatus::kCancelled);

  ASSERT_EQ(toolkit.boxes.size(), 1u);
  EXPECT_EQ(toolkit.boxes[0].title, "Cancel?");
  EXPECT_TRUE(toolkit.cursor_changes.empty());  // no hourglass: the work never started
  EXPECT_EQ(drives_.read(kCfg), cfg_before);
  // The error log holds only the cancel line and its CR LF.
  EXPECT_EQ(drives_.read(kErrorLog), "Konfigurations-EXE wurde abgebrochen:     Quendrel\r\n");
}

TEST_F(WorkflowTest, CancelQuestionAnsweredNoKeepsTheWindowAndLogsNothing) {
  struct Case {
    const char* command_line;
    const std::string& text;
  } cases[] = {{kStandalone, kStandaloneQuestion}, {kIntegrated, kIntegratedQuestion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    start(c.command_line);
    // The wording of the question depends on the run mode read here. The boxes from earlier
    // iterations are cleared so the check sees only this one.
    GetStartModeIntegrated();
    toolkit_.boxes.clear();
    toolkit_.answers = {BoxAnswer::No};

    // No keeps the program running. The box is a Yes/No warning whose default is the second
    // button, No.
    EXPECT_EQ(end_status_of([&] { window_.CommandCancel().click(); }), std::nullopt);
    EXPECT_EQ(
        toolkit_.boxes,
        (std::vector<MessageBox>{{c.text, "Cancel?", BoxButtons::YesNo, BoxIcon::Warning, true}}));
    EXPECT_FALSE(drives_.exists(kErrorLog));
    EXPECT_FALSE(drives_.exists(kIntegratedLog));

    // The close request is cancelled the same way: the window stays.
    toolkit_.answers = {BoxAnswer::No};
    // request_close returns false, so the window does not close.
    EXPECT_EQ(end_status_of([&] { EXPECT_FALSE(window_.request_close()); }), std::nullopt);
    EXPECT_EQ(toolkit_.boxes.size(), 2u);
    EXPECT_FALSE(drives_.exists(kErrorLog));
    // A refused cancel counts as no failure.
    EXPECT_EQ(ReportedFailureCount(), 0);
  }
}

TEST_F(WorkflowTest, CancelConfirmedLogsTheCancelLineAndEndsCancelled) {
  struct Case {
    const char* what;
    const char* command_line;
    bool close_request;  // the window's close button instead of Cancel
    const char* error_log;
    bool log_writable;  // false: the LOGFILE folder does not exist
  } cases[] = {
      {"standalone, Cancel", kStandalone, false, kErrorLog, true},
      {"integrated, Cancel", kIntegrated, false, kIntegratedLog, true},
      {"standalone, close request", kStandalone, true, kErrorLog, true},
      {"integrated, close request", kIntegrated, true, kIntegratedLog, true},
      // The user's decision stands; the log failure is reported under the asking handler.
      {"integrated, Cancel, log not writable", kIntegrated, false, kIntegratedLog, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDrives drives("C");
    TestProgram program(kProgramFile, c.command_line);
    drives.write(kCfg, "[Project]\r\n");
    // Without C:\Logs the integrated log cannot be written; the standalone cases never use that
    // folder.
    if (c.log_writable) drives.make_dir("C:\\Logs");
    std::string cfg_before = drives.read(kCfg);
    GetStartModeIntegrated();
    frm_Quendrel_Config_Exe window;
    ConfigWorkflow flow(window);
    flow.connect();
    quendrel::ScriptedToolkit toolkit;
    quendrel::ScopedToolkit use(toolkit);
    // The first Yes confirms the cancel. The second answers the error question raised if the log
    // write fails.
    toolkit.answers = {BoxAnswer::Yes, BoxAnswer::Yes};

    std::optional<int> status = end_status_of([&] {
      if (c.close_request) {
        window.request_close();
      } else {
        window.CommandCancel().click();
      }
    });

    EXPECT_EQ(status, exitstatus::kCancelled);
    if (c.log_writable) {
      EXPECT_EQ(toolkit.boxes.size(), 1u);
      EXPECT_EQ(drives.read(c.error_log), "Konfigurations-EXE wurde abgebrochen:     Quendrel\r\n");
    } else {
      // The second box reports the failed log write as one failure; the status is still
      // kCancelled.
      ASSERT_EQ(toolkit.boxes.size(), 2u);
      EXPECT_EQ(toolkit.boxes[1].title, "Unexpected error");
      EXPECT_EQ(ReportedFailureCount(), 1);
      EXPECT_FALSE(drives.exists(c.error_log));
    }
    // Nothing was prepared or written.
    EXPECT_TRUE(toolkit.cursor_changes.empty());
    EXPECT_EQ(drives.read(kCfg), cfg_before);
    EXPECT_FALSE(drives.exists(kFaultLog));
  }
}

TEST_F(WorkflowTest, SilentCancelIsConfirmedWithoutAskingAndGoesToTheFaultLog) {
  start(kSilent);
  GetStartModeIntegrated();
  // In a silent run ConfirmCancel confirms without a box. It writes the standalone question, with
  // its LF CR breaks, to the fault log after the fault prefix.
  Guard asker("CommandCancel_Click");
  EXPECT_TRUE(ConfirmCancel(asker));
  EXPECT_TRUE(toolkit_.boxes.empty());
  EXPECT_EQ(drives_.read(kFaultLog), "! Fault Quendrel_Config: " + kStandaloneQuestion + "\r\n");
  EXPECT_FALSE(drives_.exists(kErrorLog));
}

TEST_F(WorkflowTest, HelpModeShowsTheButtonsHelpInsteadOfActing) {
  start(kStandalone);
  // Help texts 1 and 2 belong to OK and Cancel. The <crlf> marker appears as CR LF in the box
  // checked below.
  HelpTexts.at(1) = "OK starts the configuration<crlf>and ends the program";
  HelpTexts.at(2) = "Cancel ends without changes";
  std::string cfg_before = drives_.read(kCfg);

  window_.CommandQuest().click();
  EXPECT_TRUE(HelpMode);
  // The help button is green while help mode is on and light grey after it is turned off.
  EXPECT_EQ(frm_Quendrel_Config_Exe::back_colour(window_.CommandQuest()), kColourGreen);

  // In help mode OK and Cancel each show their help text in an Info box and do not end the
  // program.
  EXPECT_EQ(end_status_of([&] { window_.CommandOK().click(); }), std::nullopt);
  EXPECT_EQ(end_status_of([&] { window_.CommandCancel().click(); }), std::nullopt);
  EXPECT_EQ(toolkit_.boxes,
            (std::vector<MessageBox>{{"OK starts the configuration\r\nand ends the program",
                                      "Info:", BoxButtons::Ok, BoxIcon::Information, false},
                                     {"Cancel ends without changes", "Info:", BoxButtons::Ok,
                                      BoxIcon::Information, false}}));
  EXPECT_TRUE(HelpMode);  // stays on until the help button is pressed again
  // Neither button acted: no work, no question, both still enabled.
  EXPECT_TRUE(toolkit_.cursor_changes.empty());
  EXPECT_TRUE(window_.CommandOK().isEnabled());
  EXPECT_TRUE(window_.CommandCancel().isEnabled());
  EXPECT_EQ(drives_.read(kCfg), cfg_before);

  window_.CommandQuest().click();
  EXPECT_FALSE(HelpMode);
  EXPECT_EQ(frm_Quendrel_Config_Exe::back_colour(window_.CommandQuest()), kColourLightGrey);

  // With help mode off, OK does its work: it disables both buttons and runs the closing action.
  GetExistingMachines("");
  // ExistingMachines was cleared in SetUp and no load ran, so the line above fills it before OK
  // does its work. The help boxes are cleared so the check covers only OK.
  toolkit_.boxes.clear();
  EXPECT_EQ(end_status_of([&] { window_.CommandOK().click(); }), exitstatus::kDone);
  EXPECT_TRUE(toolkit_.boxes.empty());
  EXPECT_FALSE(window_.CommandOK().isEnabled());
  EXPECT_FALSE(window_.CommandCancel().isEnabled());
  EXPECT_NE(drives_.read(kCfg).find("S_Prog=1.0.1 - Standalone"), std::string::npos);
}

// A control with a help id of the test's choosing.
class HelpControl : public WindowControl {
 public:
  // Only help_id matters to context help; every other member returns a fixed value.
  explicit HelpControl(int id) : id_(id) {}
  std::string type_name() const override { return "COMMANDBUTTON"; }
  std::string name() const override { return "Test"; }
  std::optional<int> index() const override { return std::nullopt; }
  std::string tag() const override { return ""; }
  std::string caption() const override { return ""; }
  void set_caption(const std::string&) override {}
  std::string tool_tip() const override { return ""; }
  void set_tool_tip(const std::string&) override {}
  int help_id() const override { return id_; }

 private:
  int id_;
};

TEST_F(WorkflowTest, ContextHelpTextsAndIds) {
  // Ids 1 to 100 index HelpTexts. The text "0" is shown as it is, not taken as empty.
  HelpTexts.at(1) = "first<CRLF>second";
  HelpTexts.at(7) = "0";
  HelpTexts.at(100) = "last";
  struct Case {
    int id;
    const char* shown;
  } cases[] = {
      {1, "first\r\nsecond"},
      {7, "0"},
      {100, "last"},
      {3, ""},
      {0, ""},
      {101, ""},
      {150, ""},
      {-1, ""},
  };
  // An unset id inside the range, such as 3, and ids outside it (0, 101, 150, -1) all still show
  // an Info box, with empty text.
  HelpMode = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    toolkit_.boxes.clear();
    ShowContextHelp(HelpControl(c.id));
    EXPECT_EQ(
        toolkit_.boxes,
        (std::vector<MessageBox>{{c.shown, "Info:", BoxButtons::Ok, BoxIcon::Information, false}}));
  }
  EXPECT_EQ(ReportedFailureCount(), 0);  // an id outside 1..100 is passed over silently

  // With help mode off, context help shows nothing.
  HelpMode = false;
  toolkit_.boxes.clear();
  ShowContextHelp(HelpControl(1));
  EXPECT_TRUE(toolkit_.boxes.empty());
}

// The marker matches in any letter case. In "<<CRLF>>" only the inner marker is replaced, and an
// unfinished "<CRLF" is left as it is.
TEST(ExpandLineBreaks, TheMarkerInAnyLetterCaseBecomesCrLf) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"no marker", "no marker"},
      {"one<crlf>two", "one\r\ntwo"},
      {"a<CrLf>b<CRLF>c", "a\r\nb\r\nc"},
      {"<CRLF><CRLF>", "\r\n\r\n"},
      {"<<CRLF>>", "<\r\n>"},
      {"cut <CRLF", "cut <CRLF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_line_breaks(c.text), c.shown) << c.text;
  }
}

}  // namespace
