/*
 * Implements the Qt toolkit: modal message boxes, the application-wide wait cursor and event
 * processing, plus one file-wide slot for an exception thrown by a handler that Qt called.
 * run_from_event fills that slot, and show_message and process_events empty it through
 * rethrow_kept_exception once Qt has returned. The member waiting_ records whether this toolkit
 * has pushed an override cursor. set_wait_cursor, show_message and the destructor consult it so
 * that every push is matched by exactly one restore.
 */
#include "platform/qt_toolkit.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <exception>

namespace quendrel {
namespace {

// Shared by every toolkit and every handler; while it is set, run_from_event runs no handler.
std::exception_ptr kept_exception;

QMessageBox::Icon qt_icon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Stop:
      return QMessageBox::Critical;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::None:
      break;
  }
  // BoxIcon::None, and any value the switch does not name, shows no icon.
  return QMessageBox::NoIcon;
}

}  // namespace

QtToolkit::~QtToolkit() {
  // Qt keeps override cursors on a stack, so the one this toolkit pushed is popped once. That is
  // done only while an application object still exists to hold the stack.
  if (waiting_ && QGuiApplication::instance() != nullptr) QGuiApplication::restoreOverrideCursor();
}

std::string display_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r') {
      shown += c;
      continue;
    }
    // A pair of different break characters is one line break, in either order.
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c)
      ++i;
    shown += '\n';
  }
  return shown;
}

BoxAnswer QtToolkit::show_message(const MessageBox& box) {
  QMessageBox dialog(qt_icon(box.icon), QString::fromStdString(box.title),
                     QString::fromStdString(display_text(box.text)), QMessageBox::NoButton,
                     QApplication::activeWindow());
  // Texts hold paths and "<...>" pieces: never let Qt take them for rich text.
  dialog.setTextFormat(Qt::PlainText);
  if (box.buttons == BoxButtons::Ok) {
    dialog.setStandardButtons(QMessageBox::Ok);
    dialog.setDefaultButton(QMessageBox::Ok);
  } else {
    dialog.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    dialog.setDefaultButton(box.second_button_default ? QMessageBox::No : QMessageBox::Yes);
    dialog.setEscapeButton(QMessageBox::No);
  }

  // The state is taken before exec, so the cursor is pushed back only if it was popped here.
  bool lift_cursor = waiting_;
  if (lift_cursor) QGuiApplication::restoreOverrideCursor();
  dialog.exec();
  if (lift_cursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);

  BoxAnswer answer;
  QAbstractButton* clicked = dialog.clickedButton();
  if (box.buttons == BoxButtons::Ok) {
    answer = BoxAnswer::Ok;
  } else if (clicked != nullptr && clicked == dialog.button(QMessageBox::Yes)) {
    answer = BoxAnswer::Yes;
  } else {
    answer = BoxAnswer::No;
  }
  // An exception a handler threw while the box was open surfaces here, after the cursor is back;
  // the answer is then not returned.
  rethrow_kept_exception();
  return answer;
}

void QtToolkit::set_wait_cursor(bool waiting) {
  // Returning on an unchanged state keeps pushes and restores paired.
  if (waiting == waiting_) return;
  waiting_ = waiting;
  if (waiting) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

void QtToolkit::process_events() {
  QCoreApplication::processEvents();
  rethrow_kept_exception();
}

void run_from_event(const std::function<void()>& handler) {
  if (kept_exception || !handler) return;
  try {
    handler();
  } catch (...) {
    kept_exception = std::current_exception();
  }
}

void rethrow_kept_exception() {
  if (!kept_exception) return;
  // Cleared before rethrowing, so the exception surfaces once and handlers run again afterwards.
  std::exception_ptr kept = kept_exception;
  kept_exception = nullptr;
  std::rethrow_exception(kept);
}

bool exception_kept() { return static_cast<bool>(kept_exception); }

}  // namespace quendrel
