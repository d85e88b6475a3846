// The window of a run that shows nothing must look to the workflow and the interface texts
// exactly like the shown one, or a silent run would write a different language file.
#include "app/headless_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/failure.h"

namespace {

// What the interface texts can see of a control; a caption it does not have is its failure text.
struct Seen {
  std::string type_name, name, tag, caption, tool_tip;
  std::optional<int> index;
  int help_id = 0;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const ControlList& controls) {
  std::vector<Seen> result;
  for (const WindowControl* control : controls) {
    Seen s{control->type_name(), control->name(),  control->tag(),    "",
           control->tool_tip(),  control->index(), control->help_id()};
    try {
      s.caption = control->caption();
    } catch (const Failure& failure) {
      s.caption = std::to_string(failure.number) + " " + failure.what();
    }
    result.push_back(s);
  }
  return result;
}

TEST(HeadlessWindow, ShowsTheWorkflowTheControlsOfTheShownWindow) {
  frm_Quendrel_Config_Exe shown;
  HeadlessWindow headless;
  EXPECT_EQ(seen(headless.Controls()), seen(shown.Controls()));
  EXPECT_EQ(headless.title(), shown.title());
  EXPECT_EQ(headless.ok_control().name(), shown.ok_control().name());
  EXPECT_EQ(headless.cancel_control().name(), shown.cancel_control().name());
}

TEST(HeadlessWindow, KeepsWhatTheTextsWriteAndRefusesWhatTheShownWindowRefuses) {
  frm_Quendrel_Config_Exe shown;
  HeadlessWindow headless;
  for (ConfigWindow* window : std::vector<ConfigWindow*>{&shown, &headless}) {
    for (WindowControl* control : window->Controls()) {
      control->set_tool_tip("tip of " + control->name());
      try {
        control->set_caption("caption of " + control->name());
      } catch (const Failure&) {
      }
    }
    window->set_title("Erweiterte Konfiguration Line1 - standalone");
  }
  EXPECT_EQ(seen(headless.Controls()), seen(shown.Controls()));
  EXPECT_EQ(headless.title(), shown.title());
}

}  // namespace
