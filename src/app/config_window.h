// The program's one window as the workflow sees it, free of the window toolkit: its event slots,
// its controls, its title, its two action buttons and the context-help button's state. The Qt
// window (app/main_window.h) is the one an interactive run shows; a run that shows nothing
// (silent or dry) works on a headless one (app/headless_window.h), so that it never loads the
// toolkit.
#pragma once

#include <functional>
#include <string>

#include "app/window_controls.h"

// The window's design-time title and header caption, which the interface texts may replace.
inline constexpr const char* kDesignTitle = "Base Z4RCFG-Erweiterung";
inline constexpr const char* kDesignHeaderCaption = "Quendrel - Konfiguration";

// The failure of a control asked for a property it does not have (a frame's caption).
struct Failure;
Failure property_not_supported(const std::string& property);

// Why the window is asked to close, as handed to Form_QueryUnload: the user closed it through
// its window frame, or the program asked it to close.
enum class UnloadMode { FormControlMenu = 0, FormCode = 1 };

// Handlers the workflow provides; an empty one means the event does nothing.
struct WindowEvents {
  std::function<void()> Form_Load;
  std::function<void()> Form_Activate;
  std::function<void()> Form_Resize;
  // Set cancel to true to keep the window open.
  std::function<void(bool& cancel, UnloadMode mode)> Form_QueryUnload;
  std::function<void()> CommandOK_Click;
  std::function<void()> CommandCancel_Click;
  std::function<void()> CommandQuest_Click;
};

class ConfigWindow {
 public:
  using Events = WindowEvents;

  ConfigWindow() = default;
  virtual ~ConfigWindow();
  ConfigWindow(const ConfigWindow&) = delete;
  ConfigWindow& operator=(const ConfigWindow&) = delete;

  Events events;

  // Loads the window: raises Form_Load. The window is not shown; the workflow runs inside the
  // load event and ends the program from there. Exceptions from the handler pass to the caller.
  void Load();

  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() const = 0;

  // The controls in the window's design order: CommandQuest, CommandCancel, CommandOK,
  // MainFrame, Header.
  virtual const ControlList& Controls() const = 0;

  // OK and Cancel: whether they can be pressed, and each as a control (for its context help).
  virtual void set_ok_enabled(bool enabled) = 0;
  virtual void set_cancel_enabled(bool enabled) = 0;
  virtual WindowControl& ok_control() const = 0;
  virtual WindowControl& cancel_control() const = 0;

  // Shows whether the context help is on (the help button turns green) or off (light grey).
  virtual void show_help_mode(bool on) = 0;
};
