// The interactive shell of the window module: QApplication, the Qt toolkit and the Qt window.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/interactive_shell.h"
#include "app/main_window.h"
#include "app/program.h"
#include "core/error_dispatch.h"
#include "platform/process_identity.h"
#include "platform/qt_toolkit.h"

namespace {

// While Qt opens the display, a failure there is a fatal Qt message that would abort the
// process (and leave a core dump). Turn it into the program's own "cannot start" end instead.
void startup_message_handler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
  std::string text = qFormatLogMessage(type, context, message).toStdString();
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  print_cannot_start(
      "the display could not be opened; set DISPLAY or WAYLAND_DISPLAY to a running display "
      "server, or start a silent run with /EXTERNAL=SILENT\n" +
      text);
  std::cerr.flush();
  std::fflush(stderr);
  std::_Exit(exitstatus::kCannotStart);
}

class QtShell : public InteractiveShell {
 public:
  Start start(char* argv0) override {
    static char fallback_name[] = "Quendrel_Config";
    argv_[0] = argv0 != nullptr ? argv0 : fallback_name;
    QtMessageHandler previous = qInstallMessageHandler(startup_message_handler);
    application_.emplace(argc_, argv_);
    qInstallMessageHandler(previous);
    // Qt falls back along a list of platforms ("wayland;offscreen"): the one it took decides.
    const std::string platform = QGuiApplication::platformName().toStdString();
    if (headless_platform(platform)) return Start::NoDisplay;
    // A platform that found no screen (linuxfb without a frame buffer) would fail at the first
    // box, and Qt aborts then: nothing can be shown, so the run cannot start.
    if (QGuiApplication::primaryScreen() == nullptr) {
      print_cannot_start("the window platform " + platform +
                         " found no screen to show the window and its message boxes on; set "
                         "DISPLAY or WAYLAND_DISPLAY to a running display server, or start a "
                         "silent run with /EXTERNAL=SILENT");
      return Start::NoScreen;
    }
    toolkit_.emplace();
    return Start::Shown;
  }

  quendrel::Toolkit& toolkit() override { return *toolkit_; }

  std::unique_ptr<ConfigWindow> make_window() override {
    return std::make_unique<frm_Quendrel_Config_Exe>();
  }

  void rethrow_kept_exception() override { quendrel::rethrow_kept_exception(); }

 private:
  // QApplication keeps a reference to argc and the argv array for its whole life.
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::optional<QApplication> application_;
  std::optional<quendrel::QtToolkit> toolkit_;  // declared last: gone before the application
};

}  // namespace

extern "C" InteractiveShell* quendrel_new_interactive_shell() { return new QtShell(); }
