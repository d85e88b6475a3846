// The program's one window, frm_Quendrel_Config_Exe, as designed: a header label, an empty
// frame and three picture buttons (context help, OK, Cancel) on light grey.
//
// The window only builds its controls and forwards its events to the handlers in `events`, which
// the workflow fills in; it reads and writes no file. Events that Qt delivers (clicks, close
// requests, activation, resizing) run through run_from_event (platform/qt_toolkit.h): an
// exception leaving a handler, such as the end of the program, is kept and rethrown by the
// toolkit call that was processing events. Load() is called directly and lets exceptions through.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/config_window.h"
#include "app/window_controls.h"

class QCloseEvent;
class QColor;
class QFrame;
class QLabel;
class QPushButton;

// Colours as the design writes them, &H00BBGGRR (blue in the high byte, red in the low one).
inline constexpr uint32_t kColourLightGrey = 0x00C0C0C0;
inline constexpr uint32_t kColourGreen = 0x0000FF00;
QColor colour_from_bgr(uint32_t bgr);

// The design's measure: 15 twips to a pixel.
constexpr int twips(int value) { return value / 15; }

class frm_Quendrel_Config_Exe : public QWidget, public ConfigWindow {
  Q_OBJECT

 public:
  explicit frm_Quendrel_Config_Exe(QWidget* parent = nullptr);
  ~frm_Quendrel_Config_Exe() override;

  // Asks the window to close as the program would (Form_QueryUnload with FormCode) and returns
  // true when it closed. An exception from the handler is rethrown here.
  bool request_close();

  void set_title(const std::string& title) override;
  std::string title() const override;
  void set_ok_enabled(bool enabled) override;
  void set_cancel_enabled(bool enabled) override;
  WindowControl& ok_control() const override;
  WindowControl& cancel_control() const override;
  // The help button green while the context help is on, light grey otherwise.
  void show_help_mode(bool on) override;

  // Sets a control's back colour from a design colour (&H00BBGGRR).
  static void set_back_colour(QWidget& control, uint32_t bgr);
  static uint32_t back_colour(const QWidget& control);

  QLabel& Header() const { return *header_; }
  QFrame& MainFrame() const { return *main_frame_; }
  QPushButton& CommandQuest() const { return *command_quest_; }
  QPushButton& CommandOK() const { return *command_ok_; }
  QPushButton& CommandCancel() const { return *command_cancel_; }

  // The controls in the window's design order: CommandQuest, CommandCancel, CommandOK,
  // MainFrame, Header.
  const ControlList& Controls() const override { return control_list_; }
  // The entry of the control list for one of the window's widgets (for the context help of a
  // button). Throws a Failure for a widget that is not one of the controls.
  WindowControl& control_of(const QWidget& widget) const;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPushButton* add_picture_button(const char* name, int left, int top, int width, int height,
                                  const QPixmap& picture, std::function<void()> Events::*handler);
  void add_control(QWidget* widget, int help_id);

  QLabel* header_ = nullptr;
  QFrame* main_frame_ = nullptr;
  QPushButton* command_quest_ = nullptr;
  QPushButton* command_ok_ = nullptr;
  QPushButton* command_cancel_ = nullptr;
  std::vector<std::unique_ptr<WindowControl>> controls_;
  ControlList control_list_;
};
