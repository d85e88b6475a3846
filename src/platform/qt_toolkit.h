// The real window toolkit: Qt message boxes, Qt's wait cursor and Qt's event processing.
// Needs a QApplication; a run that has none (a silent run) keeps the headless toolkit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/toolkit.h"

namespace quendrel {

class QtToolkit : public Toolkit {
 public:
  QtToolkit() = default;
  ~QtToolkit() override;
  QtToolkit(const QtToolkit&) = delete;
  QtToolkit& operator=(const QtToolkit&) = delete;

  // A modal QMessageBox: the text as plain text with its line breaks shown as line breaks, the
  // title, OK or Yes/No, the icon (stop = critical) and the default button. Escape or closing
  // the box answers No in a Yes/No box. The wait cursor is lifted while the box is open, so the
  // user is not shown an hourglass over a question.
  BoxAnswer show_message(const MessageBox& box) override;
  // Qt's wait cursor over the whole application; setting the same state twice changes nothing.
  void set_wait_cursor(bool waiting) override;
  // One pass of QApplication::processEvents().
  void process_events() override;

 private:
  bool waiting_ = false;
};

// The text of a box as it is shown: each line break the program composes (LF CR, CR LF, or a
// lone LF or CR) becomes one "\n", so no stray glyph and no doubled blank line appears.
std::string display_text(std::string_view text);

// Runs a handler that Qt calls from inside its event processing (a click, a close request).
// Nothing may unwind through Qt's own frames, so an exception leaving the handler is kept here
// and rethrown by the toolkit call that entered Qt's event processing (process_events,
// show_message) once Qt has returned; code that calls into Qt's event processing itself calls
// rethrow_kept_exception afterwards. While an exception is kept, further handlers are skipped:
// the program is on its way out and no further step may run.
void run_from_event(const std::function<void()>& handler);

// Rethrows the exception kept by run_from_event, if there is one, and forgets it.
void rethrow_kept_exception();

// True while run_from_event keeps an exception.
bool exception_kept();

}  // namespace quendrel
