#include "app/program.h"

#include <dlfcn.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/headless_window.h"
#include "app/interactive_shell.h"
#include "app/project_lock.h"
#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/codepage.h"
#include "platform/dry_run.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"

namespace {

void print_no_display() {
  print_cannot_start(
      "no display available for the window and its message boxes (the Qt platforms offscreen "
      "and minimal show no box anyone could answer); set DISPLAY or WAYLAND_DISPLAY to a running "
      "display server, or start a silent run with /EXTERNAL=SILENT");
}

// The window module: beside the program in the build, in the library folder once installed.
std::filesystem::path window_module_path() {
  std::filesystem::path folder =
      quendrel::own_executable().value_or(std::filesystem::path()).parent_path();
  std::filesystem::path beside = folder / QUENDREL_WINDOW_MODULE;
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  return folder / QUENDREL_WINDOW_MODULE_FROM_BIN / QUENDREL_WINDOW_MODULE;
}

// Opens the window module; nothing, after saying why on stderr, when it cannot be loaded.
std::unique_ptr<InteractiveShell> load_interactive_shell() {
  std::filesystem::path module = window_module_path();
  // Kept open for the rest of the process: its code runs until the program ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = handle != nullptr ? ::dlsym(handle, kNewInteractiveShellSymbol) : nullptr;
  if (entry == nullptr) {
    const char* reason = ::dlerror();
    print_cannot_start("the window module " + module.string() +
                       " could not be loaded: " + (reason != nullptr ? reason : "no entry point"));
    return nullptr;
  }
  return std::unique_ptr<InteractiveShell>(reinterpret_cast<NewInteractiveShell>(entry)());
}

// A run that shows nothing works on the headless window and keeps the headless toolkit, so that
// not even a mistaken box could wait for an answer nobody can give.
int run_unseen(const ConnectWindow& connect, bool dry_run) {
  // The toolkit of a shown run takes the environment's locale at start; a run that shows
  // nothing takes the same one, so that both treat texts alike.
  std::setlocale(LC_ALL, "");
  // A dry run makes its scratch folder first, so that a scratch space it cannot use starts
  // nothing, and from then on writes its log entries to stderr, the report of a lock it cannot
  // have included.
  if (dry_run) quendrel::begin_dry_run();
  // One run at a time on a project: held until the program ends, after every file is closed.
  quendrel::RunLock run_lock = lock_project_for_run(dry_run);
  if (dry_run) quendrel::dry_run_use_copies();
  HeadlessWindow window;
  if (connect) connect(window);
  window.Load();
  return normal_end_status();
}

// A run that shows itself: the window module's toolkit and window on the display.
int run_shown(char* argv0, const ConnectWindow& connect) {
  std::unique_ptr<InteractiveShell> shell = load_interactive_shell();
  if (!shell) return exitstatus::kCannotStart;
  switch (shell->start(argv0)) {
    case InteractiveShell::Start::NoDisplay:
      print_no_display();
      return exitstatus::kCannotStart;
    case InteractiveShell::Start::NoScreen:
      return exitstatus::kCannotStart;
    case InteractiveShell::Start::Shown:
      break;
  }
  quendrel::ScopedToolkit use_toolkit(shell->toolkit());
  quendrel::RunLock run_lock = lock_project_for_run();
  std::unique_ptr<ConfigWindow> window = shell->make_window();
  if (connect) connect(*window);
  window->Load();
  // An end asked for by an event handler that ran outside the toolkit's calls is not lost.
  shell->rethrow_kept_exception();
  return normal_end_status();
}

}  // namespace

bool headless_platform(const std::string& name) { return name == "offscreen" || name == "minimal"; }

void print_cannot_start(const std::string& reason) {
  std::cerr << quendrel::program_file_name() << ": cannot start: " << reason << "\n";
}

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
  if (silent) return run_unseen(connect, dry_run);
  if (!display_available(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                         std::getenv("QT_QPA_PLATFORM"))) {
    print_no_display();
    return exitstatus::kCannotStart;
  }
  return run_shown(argv0, connect);
}
