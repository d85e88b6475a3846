// What the running program knows of itself: its file, directory, name, version, command line
// and the user who runs it. Captured once from main's arguments; the Windows forms are derived
// from the host path at every call, through the drive map.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quendrel {

// Records argv[0] and the arguments. argv[0] is made absolute against the
// current directory (or found on PATH when it has no slash); its final symlink is NOT resolved,
// so a link placed in an HMI project acts like a copy placed there. Falls back to /proc/self/exe.
void init_process_identity(int argc, char** argv);

// The host path of the file this process runs, as the system knows it (/proc/self/exe, every
// link resolved). nullopt when the system cannot say (no /proc mounted, a file since removed
// from its place): a failure, never an empty path, so that each caller chooses what stands in.
std::optional<std::filesystem::path> own_executable();

// Places the program in an absolute host folder: from now on its file is `host_folder`/<its file
// name>, as if a copy of it or a link to it had been started there. The file need not exist.
void place_program_in(const std::filesystem::path& host_folder);

// Why the program's place cannot be read as a Windows path: a host folder (or the file itself)
// whose name holds a backslash, which inside the program separates folders, so that
// ".../HMI/Evil\..\Line1/Quendrel" would stand for the project Line1, or a folder below no
// drive of the drive map (Z: mapped elsewhere). Nothing when the place is sound. A run checks this
// before it looks at any file of the project.
std::optional<std::string> program_place_error();

// Windows path of the program file, e.g. "C:\HMI\Line1\Quendrel\Quendrel_Config".
std::string program_file();

// Directory of the program file without trailing backslash, except a drive root ("C:\").
std::string program_directory();

// File name without directory and without extension ("Quendrel_Config").
std::string program_file_name();

struct ProgramVersion {
  int major;
  int minor;
  int revision;
};
ProgramVersion program_version();

// The arguments joined with single blanks, without the program file.
std::string command_line();

// The login name of the real user id (the user who started the program, whatever a set-user-id
// bit lends it), from the user database; the user id in decimal when the database has no
// entry for it. Never taken from the environment, which anyone starting the program sets at
// will and which may hold secrets. Throws the Failure of os_file.h (70 or 75, naming "the user
// database") when the database cannot be read.
std::string login_name();

// Test hooks: replace what init_process_identity recorded.
void set_program_file_for_tests(const std::string& windows_path);
void set_command_line_for_tests(const std::string& text);
// Replaces the login name; nothing asks the user database again until it is reset (nullptr).
void set_login_name_for_tests(const char* name);

}  // namespace quendrel
