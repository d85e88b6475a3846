#include "app/program.h"

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/main_window.h"
#include "app/project_lock.h"
#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/codepage.h"
#include "platform/dry_run.h"
#include "platform/process_identity.h"
#include "platform/qt_toolkit.h"
#include "platform/toolkit.h"

namespace {

// Qt platforms that need no display server.
bool headless_platform(const std::string& name) { return name == "offscreen" || name == "minimal"; }

// A silent run prints nothing of its own; Qt's notes about the environment (a missing runtime
// folder, fonts) would only clutter the output automation collects. Critical and fatal messages
// still come through.
bool quiet_qt_notes = false;

bool quiet(QtMsgType type) {
  return quiet_qt_notes && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg);
}

void run_message_handler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (quiet(type)) return;
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

void print_cannot_start(const std::string& reason) {
  std::cerr << quendrel::program_file_name() << ": cannot start: " << reason << "\n";
}

void print_no_display() {
  print_cannot_start(
      "no display available for the window and its message boxes (the Qt platforms offscreen "
      "and minimal show no box anyone could answer); set DISPLAY or WAYLAND_DISPLAY to a running "
      "display server, or start a silent run with /EXTERNAL=SILENT");
}

// While Qt opens the display, a failure there is a fatal Qt message that would abort the
// process (and leave a core dump). Turn it into the program's own "cannot start" end instead.
void startup_message_handler(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
  std::string text = qFormatLogMessage(type, context, message).toStdString();
  if (type != QtFatalMsg) {
    if (!quiet(type)) std::fprintf(stderr, "%s\n", text.c_str());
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

}  // namespace

std::optional<std::string> run_mode_value(const std::string& command_line) {
  const std::string keyword = "EXTERNAL";
  size_t found = quendrel::ascii_upper(command_line).find(keyword);
  if (found == std::string::npos) return std::nullopt;
  // A keyword at the very end has no value; reading it would be a reported failure, which the
  // load sequence reports in its own time.
  if (found + keyword.size() >= command_line.size()) return std::nullopt;
  return ReadCommand(command_line, keyword);
}

bool silent_run_requested(const std::string& command_line) {
  return run_mode_value(command_line) == "SILENT";
}

std::optional<std::string> unknown_run_mode_note(const std::string& command_line) {
  std::optional<std::string> value = run_mode_value(command_line);
  if (!value || *value == "Z4RCFG" || *value == "SILENT") return std::nullopt;
  return "run mode \"" + *value + "\" (EXTERNAL) is neither Z4RCFG nor SILENT; this is a " +
         "standalone run";
}

bool display_available(const char* display, const char* wayland_display,
                       const char* qt_qpa_platform) {
  if (qt_qpa_platform != nullptr) {
    // A list of platforms to try, each possibly with options: "offscreen:fontengine=freetype".
    // The first is the one Qt takes when it can.
    std::string first(qt_qpa_platform);
    first = first.substr(0, first.find(';'));
    if (headless_platform(first.substr(0, first.find(':')))) return false;
  }
  auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  return set(display) || set(wayland_display);
}

int run_program(char* argv0, const ConnectWindow& connect, bool dry_run) {
  bool silent = dry_run || silent_run_requested(quendrel::command_line());
  if (std::optional<std::string> note = unknown_run_mode_note(quendrel::command_line())) {
    std::cerr << quendrel::program_file_name() << ": " << *note << "\n";
  }
  if (silent) {
    // Nothing is ever shown: the offscreen platform needs no display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else if (!display_available(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                std::getenv("QT_QPA_PLATFORM"))) {
    print_no_display();
    return exitstatus::kCannotStart;
  }

  int qt_argc = 1;
  char fallback_name[] = "Quendrel_Config";
  char* qt_argv[] = {argv0 != nullptr ? argv0 : fallback_name, nullptr};
  quiet_qt_notes = silent;
  QtMessageHandler previous = qInstallMessageHandler(startup_message_handler);
  QApplication application(qt_argc, qt_argv);
  qInstallMessageHandler(silent ? run_message_handler : previous);
  // Qt falls back along a list of platforms ("wayland;offscreen"): the one it took decides.
  if (!silent && headless_platform(QGuiApplication::platformName().toStdString())) {
    print_no_display();
    return exitstatus::kCannotStart;
  }

  // A silent run keeps the headless toolkit, so that not even a mistaken box could wait for an
  // answer nobody can give.
  std::optional<quendrel::QtToolkit> qt_toolkit;
  std::optional<quendrel::ScopedToolkit> use_qt_toolkit;
  if (!silent) {
    qt_toolkit.emplace();
    use_qt_toolkit.emplace(*qt_toolkit);
  }

  // One run at a time on a project: held until the program ends, after every file is closed.
  quendrel::RunLock run_lock = lock_project_for_run(!dry_run);
  if (dry_run) quendrel::begin_dry_run();
  frm_Quendrel_Config_Exe window;
  if (connect) connect(window);
  window.Load();
  // An end asked for by an event handler that ran outside the toolkit's calls is not lost.
  quendrel::rethrow_kept_exception();
  return normal_end_status();
}
