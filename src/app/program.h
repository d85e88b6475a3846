// The start of the program: how a run can show itself, the toolkit it uses and the window.
//
// An interactive run (standalone or integrated) shows Qt message boxes and needs a display on
// which someone can answer them: a display server (DISPLAY, WAYLAND_DISPLAY). The Qt platforms
// offscreen and minimal draw nowhere, so a box there would wait for ever: they count as no
// display. Without one the run ends at once with exit status 4 and a message on stderr.
// A silent run never shows anything: it never loads the window toolkit (the shown window and
// the Qt toolkit live in the window module, app/interactive_shell.h), works on a headless window,
// keeps the headless toolkit (no box can ever block it) and needs no display server at all.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/config_window.h"

// True when the command line asks for a silent run (EXTERNAL=SILENT), decided the way the run
// mode is decided later, but quietly: nothing is reported and the run-mode flags stay as they
// are, because at start they must still be false.
bool silent_run_requested(const std::string& command_line);

// The run-mode value of the command line (EXTERNAL), read as the run mode is read but quietly;
// nothing when the keyword is absent or stands at the very end without a value.
std::optional<std::string> run_mode_value(const std::string& command_line);

// The one-line note for a run-mode value that is neither Z4RCFG nor SILENT (a typo such as
// SILNET would otherwise start a full standalone run unnoticed); nothing for a known value or
// none. The run itself goes on as a standalone run.
std::optional<std::string> unknown_run_mode_note(const std::string& command_line);

// True when an interactive run can open boxes someone can answer, judged from the environment
// values given (nullptr for an unset variable): a display server is named and the first Qt
// platform asked for is not one that draws nowhere.
bool display_available(const char* display, const char* wayland_display,
                       const char* qt_qpa_platform);

// True for the Qt platforms that need no display server and draw nowhere.
bool headless_platform(const std::string& name);

// "<program>: cannot start: <reason>" on stderr.
void print_cannot_start(const std::string& reason);

// Fills in the window's handlers before it is loaded.
using ConnectWindow = std::function<void(ConfigWindow& window)>;

// Starts the toolkit and the window (the headless window for a run that shows nothing), lets
// `connect` fill in the handlers and loads the window.
// Returns the exit status of a run that ends without EndProgram (4 when an interactive run has
// no display or the display cannot be opened); EndProgram's ProgramEnd passes through to the
// caller after the window and the toolkit are gone. Qt sees only argv[0]: the program takes no
// Qt options, so none on the command line can change how it shows itself.
//
// A dry run (`dry_run`) shows nothing, as a silent run does, whatever its run mode: it needs no
// display and every question takes its default answer. It takes the project's run lock and
// then works on scratch copies (platform/dry_run.h) until the program ends.
int run_program(char* argv0, const ConnectWindow& connect, bool dry_run = false);
