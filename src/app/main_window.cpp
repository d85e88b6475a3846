/*
 * Builds the configuration window at fixed design geometry and presents its widgets to the
 * interface texts as WindowControl entries. The constructor creates the header label, the boxed
 * frame and three picture buttons. It converts design twips to pixels and design BBGGRR colours to
 * QColor, then registers the widgets in design order. Button clicks, activation, resizing and
 * close requests are each passed to the matching handler in `events` through run_from_event. The
 * handler is looked up only when the event arrives, so the workflow may fill the handlers in after
 * construction. control_of maps a widget back to its entry for the context help.
 */
#include "app/main_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "app/button_pictures.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/qt_toolkit.h"

namespace {

// The toolkit's type names, matched to the names the interface texts look for.
std::string type_name_of(const QWidget& widget) {
  // A widget that matches none of the four casts, such as a bare QWidget, is reported as CONTROL.
  if (qobject_cast<const QCheckBox*>(&widget) != nullptr) return "CHECKBOX";
  if (qobject_cast<const QPushButton*>(&widget) != nullptr) return "COMMANDBUTTON";
  if (qobject_cast<const QLabel*>(&widget) != nullptr) return "LABEL";  // a QLabel is a QFrame
  if (qobject_cast<const QFrame*>(&widget) != nullptr) return "FRAME";
  return "CONTROL";
}

// One widget of the window seen as a control. None of the window's controls belongs to a group
// or has a tag text.
class WidgetControl : public WindowControl {
 public:
  WidgetControl(QWidget& widget, int help_id) : widget_(widget), help_id_(help_id) {}

  const QWidget& widget() const { return widget_; }

  std::string type_name() const override { return type_name_of(widget_); }
  std::string name() const override { return widget_.objectName().toStdString(); }
  std::optional<int> index() const override { return std::nullopt; }
  std::string tag() const override { return ""; }

  // Only labels and buttons have a caption. For the frame, the one other widget the window
  // registers, reading or writing Caption throws property_not_supported.
  std::string caption() const override {
    if (const auto* label = qobject_cast<const QLabel*>(&widget_))
      return label->text().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget_))
      return button->text().toStdString();
    throw property_not_supported("Caption");
  }

  void set_caption(const std::string& text) override {
    if (auto* label = qobject_cast<QLabel*>(&widget_)) {
      label->setText(QString::fromStdString(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(&widget_)) {
      button->setText(QString::fromStdString(text));
    } else {
      throw property_not_supported("Caption");
    }
  }

  std::string tool_tip() const override { return widget_.toolTip().toStdString(); }
  void set_tool_tip(const std::string& text) override {
    widget_.setToolTip(QString::fromStdString(text));
  }
  // Fixed at construction from the value add_control was given.
  int help_id() const override { return help_id_; }

 private:
  QWidget& widget_;
  int help_id_;
};

}  // namespace

// Unpacks &H00BBGGRR: the low byte is red, the next is green, the third is blue, and the top byte
// is ignored. kColourGreen 0x0000FF00 gives red 0, green 255, blue 0.
QColor colour_from_bgr(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

frm_Quendrel_Config_Exe::frm_Quendrel_Config_Exe(QWidget* parent) : QWidget(parent) {
  setObjectName("frm_Quendrel_Config_Exe");
  setWindowTitle(kDesignTitle);
  // twips divides by 15 with integer truncation, so the 11880 by 8595 twip design becomes a fixed
  // 792 by 573 pixel window that cannot be resized.
  setFixedSize(twips(11880), twips(8595));
  set_back_colour(*this, kColourLightGrey);

  header_ = new QLabel(kDesignHeaderCaption, this);
  header_->setObjectName("Header");
  header_->setGeometry(twips(30), twips(30), twips(11775), twips(360));
  // The style hint lets Qt fall back to a sans-serif family where MS Sans Serif is not installed.
  // The fractional 13.5 points needs setPointSizeF.
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(13.5);
  font.setBold(true);
  header_->setFont(font);
  set_back_colour(*header_, kColourLightGrey);

  main_frame_ = new QFrame(this);
  main_frame_->setObjectName("MainFrame");
  // The frame starts at 390 twips (26 px), directly below the header, which sits at 2 px and is 24
  // px high.
  main_frame_->setGeometry(twips(0), twips(390), twips(11880), twips(7260));
  main_frame_->setFrameShape(QFrame::Box);
  set_back_colour(*main_frame_, kColourLightGrey);

  // All three buttons sit on one row at 7710 twips (514 px) and are 855 twips (57 px) tall. Each
  // handler is passed as a pointer to a member of Events, not as a copy of the function.
  command_quest_ = add_picture_button("CommandQuest", 7350, 7710, 975, 855, context_help_picture(),
                                      &Events::CommandQuest_Click);
  command_ok_ = add_picture_button("CommandOK", 8400, 7710, 1695, 855, ok_picture(),
                                   &Events::CommandOK_Click);
  command_cancel_ = add_picture_button("CommandCancel", 10170, 7710, 1695, 855, cancel_picture(),
                                       &Events::CommandCancel_Click);

  // The design's order of the controls, which the interface texts walk.
  add_control(command_quest_, 0);
  // Cancel is registered before OK, unlike the order of creation. Controls() and control_of see
  // the entries in this registration order.
  add_control(command_cancel_, 2);
  add_control(command_ok_, 1);
  add_control(main_frame_, 0);
  add_control(header_, 0);
}

frm_Quendrel_Config_Exe::~frm_Quendrel_Config_Exe() = default;

QPushButton* frm_Quendrel_Config_Exe::add_picture_button(const char* name, int left, int top,
                                                         int width, int height,
                                                         const QPixmap& picture,
                                                         std::function<void()> Events::*handler) {
  // Created as a child of the window, so Qt deletes it with the window and the pointer kept in the
  // member stays valid for the window's life.
  auto* button = new QPushButton(this);
  button->setObjectName(name);
  button->setGeometry(twips(left), twips(top), twips(width), twips(height));
  button->setIcon(QIcon(picture));
  // Draws the icon at the picture's own pixel size rather than at Qt's default icon size.
  button->setIconSize(picture.size());
  set_back_colour(*button, kColourLightGrey);
  // The lambda reads events.*handler only when the button is clicked, so a handler assigned later
  // by the workflow is the one that runs. run_from_event keeps any exception the handler throws
  // instead of letting it cross the event loop.
  connect(button, &QPushButton::clicked, this,
          [this, handler] { quendrel::run_from_event(events.*handler); });
  return button;
}

void frm_Quendrel_Config_Exe::add_control(QWidget* widget, int help_id) {
  // The unique_ptr owns the entry and keeps its address stable as the vector grows, so the pointer
  // appended to control_list_ stays valid. The two vectors always hold the same entries in the
  // same order.
  controls_.push_back(std::make_unique<WidgetControl>(*widget, help_id));
  control_list_.push_back(controls_.back().get());
}

WindowControl& frm_Quendrel_Config_Exe::control_of(const QWidget& widget) const {
  for (const auto& control : controls_) {
    // Compares addresses, so only the very widget that was registered matches. The downcast holds
    // because add_control is the only place entries are added, and it adds only WidgetControl.
    // Example: ok_control finds command_ok_ as the third entry.
    if (&static_cast<const WidgetControl&>(*control).widget() == &widget) return *control;
  }
  throw Failure(errnum::kItemNotFound, quendrel::program_file_name(),
                "Item not found in this collection: " + widget.objectName().toStdString());
}

bool frm_Quendrel_Config_Exe::request_close() {
  // close() sends the close event synchronously, so closeEvent and Form_QueryUnload have already
  // run when it returns. The event is not spontaneous, so the handler sees FormCode. Any exception
  // the handler threw was kept and is rethrown only after close() returns.
  bool closed = close();
  quendrel::rethrow_kept_exception();
  return closed;
}

void frm_Quendrel_Config_Exe::set_title(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

std::string frm_Quendrel_Config_Exe::title() const { return windowTitle().toStdString(); }

void frm_Quendrel_Config_Exe::set_ok_enabled(bool enabled) { command_ok_->setEnabled(enabled); }

void frm_Quendrel_Config_Exe::set_cancel_enabled(bool enabled) {
  command_cancel_->setEnabled(enabled);
}

WindowControl& frm_Quendrel_Config_Exe::ok_control() const { return control_of(*command_ok_); }

WindowControl& frm_Quendrel_Config_Exe::cancel_control() const {
  return control_of(*command_cancel_);
}

void frm_Quendrel_Config_Exe::show_help_mode(bool on) {
  set_back_colour(*command_quest_, on ? kColourGreen : kColourLightGrey);
}

void frm_Quendrel_Config_Exe::set_back_colour(QWidget& control, uint32_t bgr) {
  QColor colour = colour_from_bgr(bgr);
  QPalette palette = control.palette();
  // Both roles are set so that plain widgets (Window) and buttons (Button) take the colour.
  // Without autoFillBackground, a child widget would leave its background unpainted.
  palette.setColor(QPalette::Window, colour);
  palette.setColor(QPalette::Button, colour);
  control.setPalette(palette);
  control.setAutoFillBackground(true);
}

uint32_t frm_Quendrel_Config_Exe::back_colour(const QWidget& control) {
  // Reads only the Window role, which set_back_colour writes alongside Button, and repacks it as
  // &H00BBGGRR. After set_back_colour(w, kColourLightGrey), it returns 0x00C0C0C0 again.
  QColor colour = control.palette().color(QPalette::Window);
  return static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8 |
         static_cast<uint32_t>(colour.blue()) << 16;
}

bool frm_Quendrel_Config_Exe::event(QEvent* event) {
  // Form_Activate runs before the base class sees the event, and the base class's result is
  // returned, so activation is still processed normally.
  if (event->type() == QEvent::WindowActivate) quendrel::run_from_event(events.Form_Activate);
  return QWidget::event(event);
}

void frm_Quendrel_Config_Exe::closeEvent(QCloseEvent* event) {
  bool cancel = false;
  // A close started by the user through the window system arrives as a spontaneous event and is
  // reported as FormControlMenu. A close from close(), as in request_close, is reported as
  // FormCode.
  UnloadMode mode = event->spontaneous() ? UnloadMode::FormControlMenu : UnloadMode::FormCode;
  // With no handler set, cancel stays false and the window closes.
  if (events.Form_QueryUnload)
    quendrel::run_from_event([&] { events.Form_QueryUnload(cancel, mode); });
  // When the handler ended the program, the window goes with it.
  event->setAccepted(!cancel || quendrel::exception_kept());
}

void frm_Quendrel_Config_Exe::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  quendrel::run_from_event(events.Form_Resize);
}
