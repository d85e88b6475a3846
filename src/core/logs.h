// The two logs. Each entry is opened, appended (Windows-1252, CR LF after it) and closed.
// None of these guards itself: a file that cannot be written throws a Failure to the caller.
#pragma once

#include <string>

// The error log's Windows path: the LOGFILE value in an integrated run, else the project
// directory followed by "\Z4Rcfglog.txt".
std::string ErrorLogPath();

// Appends the text to the error log and returns the notice
// "Error logged to " LF CR <upper-cased path>.
std::string LogError(const std::string& text);

// Appends "! Fault <program file name>: <text>" to the fault log "C:\BraskServicePack.log"
// (quendrel::kFaultLogPath).
void LogFault(const std::string& text);

// In a silent run: the fault-log entry for the text; otherwise a modal box with the text, the
// program file name as title, OK and the stop icon.
void ReportFault(const std::string& text);

// The Windows path of the log that holds what this run reported: the fault log once an entry of
// the run reached it, else the error log once one reached it; "" when no entry reached either.
std::string LogOfThisRun();

// How many reports ReportFault made in this run (they are not counted by the dispatcher).
int ReportedFaultCount();
