// What every fuzz target shares: a scratch drive C: for the files a target writes, the program
// identity of a program in C:\HMI\Line1\Quendrel, a silent run (a reported failure goes to the
// logs and the run goes on, as it does in automation), and a check that stops the fuzzer with a
// message when a property does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/identity.h"
#include "platform/process_identity.h"

namespace fuzzing {

inline constexpr const char* kComponentDir = "C:\\HMI\\Line1\\Quendrel";

// The host folder of drive C:, made once per process.
inline const std::filesystem::path& scratch_drive() {
  static const std::filesystem::path root = [] {
    // Memory-backed when the machine has it: every database commit syncs its file.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quendrel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "HMI" / "Line1" / "Quendrel");
    ::setenv("QUENDREL_DRIVES", ("C=" + dir.string()).c_str(), 1);
    quendrel::set_program_file_for_tests("C:\\HMI\\Line1\\Quendrel\\Quendrel_Config.exe");
    SilentMode = true;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_drive(), ignored);
    });
    return dir;
  }();
  return root;
}

// The logs grow with every reported failure; a fuzzer runs millions of inputs.
inline void clear_logs() {
  std::error_code ignored;
  std::filesystem::remove(scratch_drive() / "BraskServicePack.log", ignored);
  std::filesystem::remove(scratch_drive() / "HMI" / "Line1" / "Z4Rcfglog.txt", ignored);
}

[[noreturn]] inline void property_failed(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

#define FUZZ_CHECK(condition, detail)                                   \
  do {                                                                  \
    if (!(condition)) ::fuzzing::property_failed(#condition, (detail)); \
  } while (0)

// Splits "first\nrest": the first line (without its line feed) and what follows.
inline std::string_view take_line(std::string_view& input) {
  size_t end = input.find('\n');
  if (end == std::string_view::npos) {
    std::string_view line = input;
    input = {};
    return line;
  }
  std::string_view line = input.substr(0, end);
  input.remove_prefix(end + 1);
  return line;
}

}  // namespace fuzzing
