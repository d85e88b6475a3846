// The workflow of the main window: the load sequence that runs the whole configuration, the
// closing action that prepares the database and ends the program, the button and close-request
// handlers, the cancel question and the context help.
//
// The whole work runs inside the load event and ends the program from there, in every run mode:
//
//   Form_Load   interface texts, HMI configuration ini, run mode and title, machine list,
//               SetupUserInterFace; OK and Cancel enabled (silent run: CommandOK_Click at once)
//   CloseMe     pending events, hourglass, WorkOnMDB, WriteInputs (the edit record), default
//               pointer, end of the program with status 0 (or 3 when a failure was reported)
//
// Every window procedure guards its steps under its own name (core/guard.h); ConfirmCancel and
// CommandQuest_Click have no guard, ShowContextHelp skips a failed step without a report.
// The workflow works on the window only through its public interface, so that tests can drive
// it on a window of their own with a scripted toolkit.
#pragma once

#include <memory>
#include <string>

#include "app/config_window.h"
#include "app/window_controls.h"
#include "core/guard.h"

// Process-wide: while on, OK and Cancel show their help texts instead of acting. Switched by the
// context-help button; false at start.
extern bool HelpMode;

// Asks whether to cancel and returns true when cancelling is confirmed. A silent run does not
// ask: the question goes to the fault log and counts as confirmed. On Yes the error log records
// "Konfigurations-EXE wurde abgebrochen:     " and the component name. No guard of its own: a
// failure goes to the guard of the handler that asked (`asker`). A log entry that cannot be
// written is reported there as a failed step, and the cancel the user confirmed still stands.
bool ConfirmCancel(Guard& asker);

// The text of the cancel question for the current run mode.
std::string cancel_question_text();

// Shows the control's help text in an "Info:" box while HelpMode is on; "<CRLF>" in any letter
// case becomes a line break. A help id outside 1..100 gives an empty text. A failed step is
// skipped without a report.
void ShowContextHelp(const WindowControl& control);

// A help text as shown: each "<CRLF>" (any letter case) replaced by CR LF.
std::string expand_line_breaks(const std::string& text);

// The code of the window frm_Quendrel_Config_Exe: its event handlers and methods.
class ConfigWorkflow {
 public:
  explicit ConfigWorkflow(ConfigWindow& window) : window_(window) {}

  // Fills the window's event slots with this workflow's handlers. The workflow must outlive the
  // window's events (see connect_workflow for one that lives as long as the window).
  void connect();

  void Form_Load();
  void Form_Activate();
  void Form_Resize();
  void Form_QueryUnload(bool& cancel, UnloadMode mode);
  void CommandOK_Click();
  void CommandCancel_Click();
  void CommandQuest_Click();

  void SetupUserInterFace();
  void CloseMe();
  void WriteInputs();

  // The HMI configuration ini as the load sequence found it ("" when there is none).
  const std::string& z4r_configuration_ini_path() const { return z4r_configuration_ini_path_; }

 private:
  ConfigWindow& window_;
  std::string z4r_configuration_ini_path_;
};

// Gives the window a workflow that lives as long as the window's handlers: the program's way of
// connecting it (run_program's ConnectWindow).
void connect_workflow(ConfigWindow& window);
