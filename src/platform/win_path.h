// Windows paths on the Linux host. Inside the program every path is a Windows text
// ("C:\HMI\Line1\Quendrel\Quendrel.mdb"); only this module turns one into a host path, at the
// moment a file is touched.
//
// Drive map: QUENDREL_DRIVES="C=/srv/hmi/c;D=/mnt/backup" (letters in any case). When a letter is
// not listed: Z -> "/", C -> ${XDG_STATE_HOME:-$HOME/.local/state}/quendrel/drive_c (created on
// first use); any other letter has no host directory, so its paths do not exist. The variable is
// read at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendrel {

// Host directory of a drive letter, or nullopt when the letter is not mapped.
std::optional<std::filesystem::path> drive_root(char letter);

// The Windows form of a host path: the mapped drive root that is the longest prefix wins;
// with no match the path lies on Z:. A drive root comes back as "C:\".
std::string host_to_windows(const std::filesystem::path& host);

// Whether a mapped drive holds the host path (its root a prefix of it). With Z: at its default
// "/" every absolute path lies on a drive; with Z: mapped elsewhere a path below no drive's root
// has no Windows form, and the one host_to_windows gives it names another host file.
bool on_a_drive(const std::filesystem::path& host);

// The Windows form of the current working directory.
std::string current_directory_windows();

// Makes a Windows path absolute: "\x" lies on the current directory's drive, "x" (no drive, no
// leading backslash) below the current directory, "C:x" below the root of C:. Forward slashes
// count as separators; "." and ".." are resolved. Result: "C:\a\b" or "C:\".
std::string absolute_windows(std::string_view win);

// The host path of a Windows path, or nullopt when its drive is not mapped. Each component is
// matched exactly first and otherwise against the directory's entries without regard to ASCII
// letter case; components that do not exist keep the spelling given (so a created file gets the
// program's name for it). A folder on the way that cannot be looked into (EIO, EACCES: anything
// but "not there") throws the os_file.h failure naming the path and the system's reason: a file
// that could not be looked for must never pass for one that is missing.
std::optional<std::filesystem::path> windows_to_host(std::string_view win);

// True when the path names an existing ordinary file: a regular file (links followed) whose name
// does not start with "." (hidden). Directories, unmapped drives and paths that do not exist
// (ENOENT, ENOTDIR) give false; any other error of the lookup throws (os_file.h), so that a disk
// that fails is reported instead of taken for a missing file.
bool is_ordinary_file(std::string_view win);

// What is wrong with QUENDREL_DRIVES, naming the entry, or nullopt when it is well-formed (or
// unset). An entry must be one letter A-Z (any case), "=", and an absolute folder; no letter may
// be listed twice; empty entries are allowed. A run checks this before it touches any file:
// a path mapped by a map that is half wrong could lead anywhere.
std::optional<std::string> drive_map_error();

// Upper-cased with ASCII rules, as paths appear in the program's notices.
std::string upper_path(std::string_view win);

}  // namespace quendrel
