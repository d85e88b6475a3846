#include "core/error_dispatch.h"

#include <iostream>
#include <vector>

#include "core/identity.h"
#include "core/logs.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"

namespace {

int reported_failures = 0;
std::vector<std::string> reported_descriptions;
bool unreadable_input = false;
bool dispatching = false;

// The component name for a report. Derived here without a guard: a name that cannot be derived
// is left out, because reporting that failure would need this very report.
std::string component_name_quietly() { return component_name_of_program().value_or(""); }

std::string what_of(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const Failure*>(&e)) return failure->description;
  return e.what();
}

}  // namespace

int ErrorSub(int32_t number, const std::string& source, const std::string& description,
             const std::string& procedure, bool fatal) {
  ++reported_failures;
  reported_descriptions.push_back(description);
  std::string message = "Fehler in " + component_name_quietly() + " / " + source + " / " +
                        procedure + " (Nr. " + std::to_string(number) + ") :" + description;

  // A failure raised while a report is being made (for example while the error log's path is
  // looked up) must not start a report of its own: that would never end.
  if (dispatching) {
    std::cerr << quendrel::program_file_name() << ": " << message << "\n";
    return kDecisionGoOn;
  }
  dispatching = true;
  struct Reset {
    ~Reset() { dispatching = false; }
  } reset;

  std::string notice;
  try {
    notice = LogError(message);
  } catch (const std::exception& e) {
    // The error log could not take the report; say so where the report still goes, and carry
    // the log line itself (number and procedure are in no other part of the report).
    notice = "Error log not written: " + what_of(e) + kMessageBreak + message;
  }
  std::string report =
      std::string("Unexpected error!") + kMessageBreak + description + kMessageBreak + notice;

  if (SilentMode) {
    try {
      LogFault(report);
    } catch (const std::exception& e) {
      std::cerr << quendrel::program_file_name() << ": " << message << "\n"
                << "  fault log not written: " << what_of(e) << "\n";
    }
    return kDecisionGoOn;
  }

  quendrel::MessageBox box;
  box.icon = quendrel::BoxIcon::Stop;
  if (!fatal) {
    box.text = report + kMessageBreak + "Resume?";
    box.title = "Unexpected error";
    box.buttons = quendrel::BoxButtons::YesNo;
    return quendrel::toolkit().show_message(box) == quendrel::BoxAnswer::Yes ? kDecisionGoOn
                                                                             : kDecisionEndProgram;
  }
  box.text = report;
  box.title = "Fatal error";
  box.buttons = quendrel::BoxButtons::Ok;
  quendrel::toolkit().show_message(box);
  return kDecisionEndProgram;
}

void EndProgram() { throw ProgramEnd{exitstatus::kEnded}; }

void EndProgramWithStatus(int status) { throw ProgramEnd{status}; }

int normal_end_status() {
  return ReportedFailureCount() > 0 ? exitstatus::kDoneWithFailures : exitstatus::kDone;
}

int ReportedFailureCount() { return reported_failures; }

std::string ReportedFailureDescription(int index) {
  if (index < 0 || static_cast<size_t>(index) >= reported_descriptions.size()) return "";
  return reported_descriptions[static_cast<size_t>(index)];
}

void ResetReportedFailureCount() {
  reported_failures = 0;
  reported_descriptions.clear();

  unreadable_input = false;
}

void NoteUnreadableInput() { unreadable_input = true; }

bool InputWasUnreadable() { return unreadable_input; }
