#include "app/workflow.h"

#include "app/interface_texts.h"
#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "platform/codepage.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "presetdb/database_preparation.h"
#include "settings/edit_record.h"
#include "settings/file_locations.h"
#include "settings/machine_list.h"

bool HelpMode = false;

namespace {

// The line break a help text's marker stands for: carriage return, then line feed.
constexpr const char* kHelpBreak = "\r\n";
constexpr const char* kHelpMarker = "<CRLF>";

constexpr const char* kTitlePrefix = "Erweiterte Konfiguration ";
constexpr const char* kCancelledLogLine = "Konfigurations-EXE wurde abgebrochen:     ";

// The window's handlers, bound to a workflow held by `flow` (a plain pointer, or a shared
// pointer that keeps the workflow alive as long as the handlers).
template <class Holder>
void fill_events(ConfigWindow::Events& events, Holder flow) {
  events.Form_Load = [flow] { flow->Form_Load(); };
  events.Form_Activate = [flow] { flow->Form_Activate(); };
  events.Form_Resize = [flow] { flow->Form_Resize(); };
  events.Form_QueryUnload = [flow](bool& cancel, UnloadMode mode) {
    flow->Form_QueryUnload(cancel, mode);
  };
  events.CommandOK_Click = [flow] { flow->CommandOK_Click(); };
  events.CommandCancel_Click = [flow] { flow->CommandCancel_Click(); };
  events.CommandQuest_Click = [flow] { flow->CommandQuest_Click(); };
}

}  // namespace

std::string cancel_question_text() {
  std::string text = std::string("Cancel edits?") + kMessageBreak + "Remark:" + kMessageBreak +
                     "Until now no changes have been taken over ";
  if (IntegratedMode) {
    text += std::string(kMessageBreak) + "\"" + GetOCXName() + "\" has to be configured again in " +
            "\"standalone-mode\" via " + kMessageBreak + "\"" + quendrel::program_directory() +
            "\\" + quendrel::program_file_name() + ".exe\"";
  }
  return text;
}

bool ConfirmCancel(Guard& asker) {
  std::string text = cancel_question_text();
  if (SilentMode) {
    asker.step([&] { LogFault(text); });
    return true;
  }
  quendrel::MessageBox box;
  box.text = text;
  box.title = "Cancel?";
  box.buttons = quendrel::BoxButtons::YesNo;
  box.icon = quendrel::BoxIcon::Warning;
  box.second_button_default = true;
  if (quendrel::toolkit().show_message(box) != quendrel::BoxAnswer::Yes) return false;
  asker.step([] { LogError(kCancelledLogLine + GetOCXName()); });
  return true;
}

std::string expand_line_breaks(const std::string& text) {
  const std::string marker = kHelpMarker;
  std::string rest = text;
  std::string result;
  for (size_t found; (found = quendrel::ascii_upper(rest).find(marker)) != std::string::npos;) {
    result += rest.substr(0, found) + kHelpBreak;
    rest.erase(0, found + marker.size());
  }
  return result + rest;
}

void ShowContextHelp(const WindowControl& control) {
  if (!HelpMode) return;
  // Each step that fails is passed over without a report: the help must never get in the way.
  Guard guard("ShowContextHelp");
  std::string text;
  guard.step_unreported([&] { text = HelpTexts.at(control.help_id()); });
  guard.step_unreported([&] { text = expand_line_breaks(text); });
  guard.step_unreported([&] {
    quendrel::MessageBox box;
    box.text = text;
    box.title = "Info:";
    box.buttons = quendrel::BoxButtons::Ok;
    box.icon = quendrel::BoxIcon::Information;
    quendrel::toolkit().show_message(box);
  });
}

void ConfigWorkflow::connect() { fill_events(window_.events, this); }

void connect_workflow(ConfigWindow& window) {
  fill_events(window.events, std::make_shared<ConfigWorkflow>(window));
}

void ConfigWorkflow::Form_Load() {
  Guard guard("Form_Load");
  guard.step([&] { LoadToolTipTexts(window_.Controls()); });
  guard.step([&] { z4r_configuration_ini_path_ = GetZ4RConfigurationIniPath(); });
  bool integrated = false;
  guard.step([&] { integrated = GetStartModeIntegrated(); });
  guard.step([&] {
    window_.set_title(kTitlePrefix + GetFileNameOnly(quendrel::program_directory()) +
                      (integrated ? " - integriert" : " - standalone"));
  });
  guard.step([&] { GetExistingMachines(z4r_configuration_ini_path_); });
  guard.step([&] { SetupUserInterFace(); });
  if (!SilentMode) {
    guard.step([&] { window_.set_ok_enabled(true); });
    guard.step([&] { window_.set_cancel_enabled(true); });
  } else {
    // Nobody will press OK in a silent run: run its action now. It ends the program.
    guard.step([&] { CommandOK_Click(); });
  }
  // The work is done inside the load event: the window never waits for input.
  guard.step([&] { CloseMe(); });
}

void ConfigWorkflow::Form_Activate() { Guard guard("Form_Activate"); }

void ConfigWorkflow::Form_Resize() { Guard guard("Form_Resize"); }

void ConfigWorkflow::Form_QueryUnload(bool& cancel, UnloadMode /*mode*/) {
  Guard guard("Form_QueryUnload");
  // Only a confirmed answer lets the window close; a question that failed confirms nothing.
  bool confirmed = false;
  guard.step([&] { confirmed = ConfirmCancel(guard); });
  if (!confirmed) {
    cancel = true;
    return;
  }
  // The window is the program's only one: closing it ends the program.
  EndProgramWithStatus(exitstatus::kCancelled);
}

void ConfigWorkflow::CommandOK_Click() {
  Guard guard("CommandOK_Click");
  if (HelpMode) {
    guard.step([&] { ShowContextHelp(window_.ok_control()); });
    return;
  }
  guard.step([&] { window_.set_ok_enabled(false); });
  guard.step([&] { window_.set_cancel_enabled(false); });
  guard.step([&] { CloseMe(); });
}

void ConfigWorkflow::CommandCancel_Click() {
  Guard guard("CommandCancel_Click");
  if (HelpMode) {
    guard.step([&] { ShowContextHelp(window_.cancel_control()); });
    return;
  }
  bool confirmed = false;
  guard.step([&] { confirmed = ConfirmCancel(guard); });
  // Nothing is prepared or written after a confirmed cancel.
  if (confirmed) EndProgramWithStatus(exitstatus::kCancelled);
}

void ConfigWorkflow::CommandQuest_Click() {
  HelpMode = !HelpMode;
  window_.show_help_mode(HelpMode);
}

void ConfigWorkflow::SetupUserInterFace() {
  Guard guard("SetupUserInterFace");
  guard.step([] { (void)GetProgramIniPath(1); });
  // The window has no control per machine, so walking the machines up to the highest one and
  // from there up to 5 sets nothing up. The walks still read the list's highest slot, which
  // fails, once per walk, when no machine was found: the run reports that twice.
  guard.step([] { (void)ExistingMachines.highest_slot(); });
  guard.step([] { (void)ExistingMachines.highest_slot(); });
}

void ConfigWorkflow::CloseMe() {
  Guard guard("CloseMe");
  // Window events already queued (a click on Cancel) run before the work starts.
  guard.step([] { quendrel::toolkit().process_events(); });
  guard.step([] { quendrel::toolkit().set_wait_cursor(true); });
  guard.step([] { WorkOnMDB(); });
  guard.step([&] { WriteInputs(); });
  guard.step([] { quendrel::toolkit().set_wait_cursor(false); });
  EndProgramWithStatus(normal_end_status());
}

void ConfigWorkflow::WriteInputs() {
  Guard guard("WriteInputs");
  guard.step([] { WriteEditInfo(); });
}
