// The error dispatcher every procedure reports to, and the end of the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exit_status.h"

// The line break inside the messages the program composes (reports, questions, warnings):
// line feed, then carriage return. Logs keep it as it is; a box shows it as one line break.
inline constexpr const char* kMessageBreak = "\n\r";

// The dispatcher's decision.
inline constexpr int kDecisionEndProgram = 1;
inline constexpr int kDecisionGoOn = 2;

// Writes the report to the error log, then in a silent run to the fault log (and goes on);
// otherwise asks the user "Resume?" (Yes goes on, No ends) or, for a fatal report, tells the
// user and ends. Never throws and never recurses: a piece that cannot be produced (the
// component name, the error-log notice) is left out and the report still reaches the box or the
// fault log.
int ErrorSub(int32_t number, const std::string& source, const std::string& description,
             const std::string& procedure, bool fatal);

// Exit statuses that automation reads: exitstatus::kDone ... (platform/exit_status.h).

// Thrown to end the program at once. No guard catches it; main turns it into the exit status
// after every open file and database has been closed on the way out. Not a std::exception, so
// that no handler for ordinary failures can swallow it.
struct ProgramEnd {
  int status;
};

// Ends the program at once with status kEnded. Does not return.
[[noreturn]] void EndProgram();

// Ends the program at once with the given status (the closing action, a confirmed cancel).
[[noreturn]] void EndProgramWithStatus(int status);

// How many failures the dispatcher has reported in this run (for the exit status).
int ReportedFailureCount();
// The description of the failure reported as number `index` (0 for the first of the run); "" when
// fewer were reported.
std::string ReportedFailureDescription(int index);
// The status of a run that the closing action ends: 3 when a failure was reported, else 0.
int normal_end_status();
void ResetReportedFailureCount();  // for tests; also forgets the unreadable inputs below

// A file the run reads its settings from (an INI file, found by a path procedure) was there but
// could not be found or read; the failure itself is reported where it happened. The run's result
// then rests on defaults in place of the file's values (no machine, empty names, template values),
// so the component database, which holds the machine's values, is not replaced by it.
void NoteUnreadableInput();
bool InputWasUnreadable();
