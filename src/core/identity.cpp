#include "core/identity.h"

#include "core/guard.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"

bool IntegratedMode = false;
bool SilentMode = false;

namespace {

// Blanks only, as the command line and INI values are trimmed.
std::string trim_blanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> component_name_of_program() {
  // "_Config" is seven characters: Quendrel_Config -> Quendrel.
  constexpr size_t kSuffixLength = 7;
  std::string file = quendrel::program_file_name();
  if (file.size() < kSuffixLength) return std::nullopt;
  return file.substr(0, file.size() - kSuffixLength);
}

std::string GetOCXName() {
  Guard guard("GetOCXName");
  std::string name;
  guard.step([&] {
    std::optional<std::string> component = component_name_of_program();
    if (!component)
      throw Failure(errnum::kInvalidArgument, quendrel::program_file_name(),
                    "Invalid procedure call or argument: the program file name \"" +
                        quendrel::program_file_name() + "\" is shorter than seven characters");
    name = *component;
  });
  return name;
}

std::string ProjectDirectory() {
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
    size_t start = found + keyword.size() + 1;
    if (start > text.size())
      throw Failure(errnum::kInvalidArgument, quendrel::program_file_name(),
                    "Invalid procedure call or argument: keyword " + keyword +
                        " stands at the end of the command line without a value");
    value = text.substr(start);
  });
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
  guard.step([&] { path = command_value_as_given(quendrel::command_line(), "LOGFILE"); });
  return path;
}
