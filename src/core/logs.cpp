/*
 * Writes entries to the error log and the fault log, and shows or logs fault reports, while
 * remembering which log this run reached and how many faults it reported, for LogOfThisRun and
 * ReportedFaultCount.
 */
#include "core/logs.h"

#include <exception>
#include <iostream>

#include "core/identity.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "platform/win_path.h"

namespace {
// Each stays empty until an entry reaches its log, then holds the path written to.
std::string fault_log_written;
std::string error_log_written;
int reported_faults = 0;
}  // namespace

int ReportedFaultCount() { return reported_faults; }

std::string LogOfThisRun() {
  return !fault_log_written.empty() ? fault_log_written : error_log_written;
}

std::string ErrorLogPath() {
  // An integrated run writes where LOGFILE says, in the caller's letter case; a missing LOGFILE
  // gives an empty path, which LogError refuses.
  if (IntegratedMode) return logfile_path_as_given();
  return ProjectDirectory() + "\\" + std::string(quendrel::kErrorLogName);
}

std::string LogError(const std::string& text) {
  std::string path = ErrorLogPath();
  if (path.empty())
    throw Failure(errnum::kBadFileName, quendrel::program_file_name(),
                  "Bad file name: the error log has no path (integrated run without LOGFILE)");
  quendrel::append_line(path, text);
  // Only the first path the run wrote to is kept.
  if (error_log_written.empty()) error_log_written = path;
  return "Error logged to \n\r" + quendrel::upper_path(path);
}

void LogFault(const std::string& text) {
  quendrel::append_line(quendrel::kFaultLogPath,
                        "! Fault " + quendrel::program_file_name() + ": " + text);
  fault_log_written = quendrel::kFaultLogPath;
}

void ReportFault(const std::string& text) {
  // Counted before the entry is attempted, so a report whose fault-log entry is refused still
  // counts.
  ++reported_faults;
  if (SilentMode) {
    try {
      LogFault(text);
    } catch (const std::exception& e) {
      // The fault log is where a silent run's reports go; when it refuses one, standard error
      // still gets it, and the refusal goes on to the caller's guard.
      std::cerr << quendrel::program_file_name() << ": " << text << "\n"
                << "  fault log not written: " << e.what() << "\n";
      throw;
    }
    return;
  }
  quendrel::MessageBox box;
  box.text = text;
  box.title = quendrel::program_file_name();
  box.buttons = quendrel::BoxButtons::Ok;
  box.icon = quendrel::BoxIcon::Stop;
  quendrel::toolkit().show_message(box);
}
