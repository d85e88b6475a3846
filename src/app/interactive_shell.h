// The part of the program that shows itself: the window toolkit, its message boxes and the shown
// window. It lives in a module of its own (quendrel-window.so), which the program opens only
// when a run shows something, so that a silent run, a dry run, --help and --version never load
// the toolkit and its libraries.
#pragma once

#include <memory>

#include "app/config_window.h"
#include "platform/toolkit.h"

class InteractiveShell {
 public:
  enum class Start { Shown, NoDisplay, NoScreen };

  virtual ~InteractiveShell() = default;
  // Opens the display (Qt sees only `argv0`). NoDisplay when the toolkit fell back to a
  // platform that draws nowhere; NoScreen, after saying so on stderr, when the platform found no
  // screen; a display that cannot be opened at all ends the process with exit status 4 and says
  // so on stderr.
  virtual Start start(char* argv0) = 0;
  // The toolkit's boxes, wait cursor and event pass (after start).
  virtual quendrel::Toolkit& toolkit() = 0;
  // The shown window; it must be gone before the shell is.
  virtual std::unique_ptr<ConfigWindow> make_window() = 0;
  // Rethrows an end of the program raised by a handler the toolkit ran from its events.
  virtual void rethrow_kept_exception() = 0;
};

// The module's one entry point: a new shell, owned by the caller.
extern "C" InteractiveShell* quendrel_new_interactive_shell();
using NewInteractiveShell = InteractiveShell* (*)();
inline constexpr const char* kNewInteractiveShellSymbol = "quendrel_new_interactive_shell";
