// The window toolkit operations the program needs beyond its own window: modal message boxes,
// the wait cursor and one pass of pending events. The Qt implementation is the real one; tests
// use a scripted one that records every box and answers from a queue.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace quendrel {

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Stop, Warning, Information };
enum class BoxAnswer { Ok, Yes, No };

struct MessageBox {
  std::string text;  // line breaks as the program composes them (LF CR or CR LF)
  std::string title;
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::None;
  bool second_button_default = false;
  bool operator==(const MessageBox&) const = default;
};

// The button a box answers with when nobody presses one: the default button.
BoxAnswer default_answer(const MessageBox& box);

// For test failure messages.
void PrintTo(const MessageBox& box, std::ostream* out);

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Shows a modal box and returns the button pressed.
  virtual BoxAnswer show_message(const MessageBox& box) = 0;
  // The hourglass (true) or the default arrow (false).
  virtual void set_wait_cursor(bool waiting) = 0;
  // Processes the pending window events once.
  virtual void process_events() = 0;
  // The clock yield_to_events measures its 20 ms by: the system's monotonic clock, unless a
  // toolkit keeps time of its own (a test's toolkit advances it by hand).
  virtual std::chrono::steady_clock::time_point now() const;
};

// The toolkit in use. Until one is installed, a headless toolkit serves: it writes each box to
// stderr and answers the default button without waiting, so nothing ever blocks.
Toolkit& toolkit();
// Installs a toolkit (not owned); nullptr restores the headless one.
void set_toolkit(Toolkit* toolkit);

// Lets the window process its pending events during a long loop. Called once per step of the
// loop; it passes the call on to the toolkit at most every 20 ms (the first call after a toolkit
// is installed always), so the window stays responsive without slowing the loop down. It looks at
// the toolkit's clock (Toolkit::now) only at every 16th call, so a pass may come a few calls after
// the 20 ms.
void yield_to_events();

// Installs a toolkit for one scope and restores the previous one afterwards.
class ScopedToolkit {
 public:
  explicit ScopedToolkit(Toolkit& toolkit);
  ~ScopedToolkit();
  ScopedToolkit(const ScopedToolkit&) = delete;
  ScopedToolkit& operator=(const ScopedToolkit&) = delete;

 private:
  Toolkit* previous_;
};

}  // namespace quendrel
