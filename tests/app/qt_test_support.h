// Qt helpers for the window tests: the application (offscreen), and a helper that answers the
// next real message box the way a user would.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

namespace qt_testing {

// What a message box showed when it was answered.
struct SeenBox {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  Qt::TextFormat text_format = Qt::AutoText;
  Qt::CursorShape cursor_while_open = Qt::ArrowCursor;  // the override cursor, arrow when none
};

// How the user answers.
struct Answer {
  enum Kind { Click, PressReturn, PressEscape } kind = PressReturn;
  QMessageBox::StandardButton button = QMessageBox::NoButton;  // for Click

  static Answer click(QMessageBox::StandardButton b) { return {Click, b}; }
  static Answer press_return() { return {PressReturn, QMessageBox::NoButton}; }
  static Answer press_escape() { return {PressEscape, QMessageBox::NoButton}; }
};

// Watches for the next modal message box from now on, records it and answers it. When no box
// turns up within a few seconds it gives up; a box that cannot be answered is closed, so that a
// test fails instead of hanging.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(Answer answer);
  ~BoxAnswerer() override;

  std::optional<SeenBox> seen;

 private:
  void poll();

  Answer answer_;
  QTimer timer_;
  int polls_ = 0;
};

}  // namespace qt_testing
