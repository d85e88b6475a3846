// The window of a run that shows nothing (silent or dry): the same controls, names, texts and
// help ids as the Qt window, held in memory, so that the workflow and the interface texts work on
// it exactly as on the shown window while the process never loads the window toolkit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config_window.h"
#include "app/window_controls.h"

class HeadlessWindow : public ConfigWindow {
 public:
  HeadlessWindow();
  ~HeadlessWindow() override;

  void set_title(const std::string& title) override { title_ = title; }
  std::string title() const override { return title_; }
  const ControlList& Controls() const override { return control_list_; }
  // Nobody can press a button of a window that is not shown: the state is not kept.
  void set_ok_enabled(bool /*enabled*/) override {}
  void set_cancel_enabled(bool /*enabled*/) override {}
  WindowControl& ok_control() const override { return *ok_; }
  WindowControl& cancel_control() const override { return *cancel_; }
  void show_help_mode(bool /*on*/) override {}

 private:
  WindowControl& add_control(const char* type_name, const char* name, bool has_caption,
                             const char* caption, int help_id);

  std::string title_ = kDesignTitle;
  std::vector<std::unique_ptr<WindowControl>> controls_;
  ControlList control_list_;
  WindowControl* ok_ = nullptr;
  WindowControl* cancel_ = nullptr;
};
