/*
 * Derives the run's component name, project directory, run mode and log path from the program file
 * name and the command line, and can place the program file onto a given project folder. Keyword
 * values are found in any letter case and cut at the next slash; upper-cased forms serve
 * comparisons and messages, as-given forms serve file access. Guarded procedures report a failure
 * and return an empty or false result, while component_name_of_program reports nothing.
 */
#include "core/identity.h"

#include <filesystem>
#include <system_error>

#include "core/guard.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/file_names.h"
#include "platform/process_identity.h"

bool IntegratedMode = false;
bool SilentMode = false;

namespace {

// Blanks only, as the command line and INI values are trimmed.
std::string trim_blanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  // All blanks, or empty text, has no first non-blank and gives an empty result.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The sub-folder of `dir` named `name`: the exact name when there is one, else the first (by
// name) that equals it regardless of ASCII letter case. nullopt when there is none; an error
// reading `dir` is left in `ec`.
std::optional<std::filesystem::path> folder_named(const std::filesystem::path& dir,
                                                  const std::string& name, std::error_code& ec) {
  namespace fs = std::filesystem;
  // The exact name wins; clearing ec afterwards keeps an error from this check from being taken
  // for an error reading dir.
  if (fs::is_directory(dir / name, ec)) return dir / name;
  ec.clear();
  std::optional<std::string> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::error_code kind_error;
    // An entry whose kind cannot be read is skipped, with its error kept apart from ec so the
    // listing goes on.
    if (quendrel::ascii_upper(entry) != quendrel::ascii_upper(name) ||
        !it->is_directory(kind_error))
      continue;
    // Keeping the smallest name makes the choice independent of listing order: of "Quendrel" and
    // "QUENDREL", the upper-case one wins.
    if (!found || entry < *found) found = entry;
  }
  if (ec || !found) return std::nullopt;
  return dir / *found;
}

}  // namespace

std::optional<std::string> place_run_on_project(const std::string& project_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = fs::absolute(project_dir, ec).lexically_normal();
  if (ec)
    return "the project folder " + project_dir + " cannot be looked at (" + ec.message() + ")";
  const fs::file_status status = fs::status(dir, ec);
  // This is tested before ec, so a missing folder gets its own message whatever ec holds.
  if (status.type() == fs::file_type::not_found)
    return "the project folder " + project_dir + " does not exist";
  if (ec)
    return "the project folder " + project_dir + " cannot be looked at (" + ec.message() + ")";
  if (status.type() != fs::file_type::directory)
    return "the project folder " + project_dir + " is not a folder";
  // Every check that can refuse runs before place_program_in, so a refusal leaves the identity
  // unchanged.
  const std::optional<std::string> component = component_name_of_program();
  if (!component || component->empty())
    return "the program file name " + quendrel::program_file_name() + " names no component";
  const std::optional<fs::path> folder = folder_named(dir, *component, ec);
  if (ec) return "the project folder " + project_dir + " cannot be read (" + ec.message() + ")";
  if (!folder)
    return "the project folder " + project_dir + " has no component folder " + *component +
           ": it is no HMI project with the " + *component + " component";
  quendrel::place_program_in(*folder);
  return std::nullopt;
}

std::optional<std::string> component_name_of_program() {
  return quendrel::component_of_program(quendrel::program_file_name());
}

std::string GetOCXName() {
  Guard guard("GetOCXName");
  std::string name;
  guard.step([&] {
    std::optional<std::string> component = component_name_of_program();
    // The failure is reported as GetOCXName and name stays empty, unlike
    // component_name_of_program, which reports nothing.
    if (!component)
      throw Failure(errnum::kInvalidArgument, quendrel::program_file_name(),
                    "Invalid procedure call or argument: the program file name \"" +
                        quendrel::program_file_name() + "\" is shorter than seven characters");
    name = *component;
  });
  return name;
}

std::string ProjectDirectory() {
  // The loop cuts back to the last backslash and then drops it: C:\HMI\Line1\Quendrel gives
  // C:\HMI\Line1, and a directory without any backslash gives an empty result.
  std::string dir = quendrel::program_directory();
  while (!dir.empty() && dir.back() != '\\') dir.pop_back();
  if (!dir.empty()) dir.pop_back();
  return dir;
}

std::string command_value_as_given(const std::string& text, const std::string& keyword) {
  Guard guard("ReadCommand");
  std::string value;
  size_t found = quendrel::ascii_upper(text).find(quendrel::ascii_upper(keyword));
  if (found == std::string::npos) return "";

  // Everything from one character after the keyword: that character is the separator,
  // whatever it is. A keyword at the very end leaves nothing to skip.
  guard.step([&] {
    // For "/EXTERNAL=Silent /LOGFILE=x" with EXTERNAL, found is 1 and start is 10, giving "Silent
    // /LOGFILE=x", which is cut at the slash to "Silent".
    size_t start = found + keyword.size() + 1;
    if (start > text.size())
      throw Failure(errnum::kInvalidArgument, quendrel::program_file_name(),
                    "Invalid procedure call or argument: keyword " + keyword +
                        " stands at the end of the command line without a value");
    value = text.substr(start);
  });
  // After a failed step value is still empty, so the result is empty too.
  value = trim_blanks(value);
  if (size_t slash = value.find('/'); slash != std::string::npos) {
    value = trim_blanks(value.substr(0, slash));
  }
  return value;
}

std::string ReadCommand(const std::string& text, const std::string& keyword) {
  return quendrel::ascii_upper(command_value_as_given(text, keyword));
}

bool GetStartModeIntegrated() {
  Guard guard("GetStartModeIntegrated");
  bool integrated = false;
  guard.step([&] {
    std::string value = quendrel::ascii_upper(ReadCommand(quendrel::command_line(), "EXTERNAL"));
    // value is already upper-case from ReadCommand; any other value, the empty one included,
    // leaves a standalone run.
    integrated = value == "Z4RCFG";
    IntegratedMode = integrated;
    SilentMode = value == "SILENT";
    if (SilentMode) {
      integrated = false;
      IntegratedMode = false;
    }
  });
  return integrated;
}

std::string GetPathLogfile() { return quendrel::ascii_upper(logfile_path_as_given()); }

std::string logfile_path_as_given() {
  Guard guard("GetPathLogfile");
  std::string path;
  // command_value_as_given reports its own failures as ReadCommand; this guard reports only what
  // escapes it, and path then stays empty.
  guard.step([&] { path = command_value_as_given(quendrel::command_line(), "LOGFILE"); });
  return path;
}
