// File operations on Windows paths. Every operation maps its path through win_path.h and turns
// an OS error into a Failure through os_file.h (number 53 file not found, 70 permission denied,
// 75 path/file access error, 76 path not found: the folder is missing) whose source is the
// program file name. Only regular files are opened: a FIFO, device, socket or folder in a file's
// place is refused at once (75), never waited on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel {

// Appends one entry: the UTF-8 text converted to Windows-1252, then CR LF. The file is created
// when missing, opened, written and closed for this one entry.
void append_line(std::string_view win_path, std::string_view text);

// The whole file's bytes, or nullopt when it does not exist (ENOENT, ENOTDIR, or its drive is not
// mapped). Every other error while finding, opening or reading it throws, a read that ends before
// the file's size included (75, "Input/output error").
std::optional<std::string> read_file(std::string_view win_path);

// Replaces the file's contents atomically: writes a temporary file in the same folder, flushes
// it and the folder to disk and renames it over the target, then flushes the folder again. An
// interrupted write leaves the old or the new file, also after a power cut.
// A symlink is followed: its target is replaced (the temporary file beside it) and the link
// stays. An existing target keeps its permission bits and, where the process may set them, its
// owner and group; a new file gets 0666 less the umask. Temporary files that ended processes
// left in the folder are removed first (temp_files.h). Throws on any failure; the target then
// stays as it was.
void write_file_atomic(std::string_view win_path, std::string_view bytes);
// The same for a host path, used exactly as given: no drive map, no lookup of names in another
// letter case, a backslash is part of a name (a relative path starts at the current folder). The
// reports name the path as given.
void write_host_file_atomic(const std::filesystem::path& host, std::string_view bytes);

// What a write does with a file that already has the target's name.
enum class WriteTarget {
  kReplace,    // replaces it (through a symlink: its target), as write_file_atomic says
  kCreateNew,  // refuses (58, file already exists): a new file only, never through a name in
               // the way, whatever that is (a file, a symlink, a folder)
};

// write_file_atomic for a file that must not exist yet: written whole beside it and flushed, then
// given its name only when nothing has that name (the new file gets 0666 less the umask).
void write_new_file(std::string_view win_path, std::string_view bytes);

// Copies a file over another, atomically as write_file_atomic does, a piece at a time. With
// `size`, only the file's first `size` bytes, which it must hold. `what` names the operation in
// the reports of the target.
void copy_file_atomic(std::string_view from_win, std::string_view to_win,
                      std::optional<uint64_t> size = std::nullopt,
                      std::string_view what = "copy to",
                      WriteTarget target = WriteTarget::kReplace);

// Makes the folder when it does not exist (its parent must), and flushes its parent, so that the
// folder is on disk before anything put in it is relied on. Throws on any other failure (a failed
// flush included), and when something other than a folder has the name.
void make_directory(std::string_view win_path);

// One name in a folder. `regular` only for a regular file itself: a symlink is not followed,
// whatever it points to.
struct FolderEntry {
  std::string name;
  bool regular = false;
};

// Every name in a folder, of whatever kind, sorted by name; nullopt when the folder does not
// exist. Throws when it cannot be read.
std::optional<std::vector<FolderEntry>> list_folder(std::string_view win_path);

// Removes a file; one that is already gone is no failure. Throws on any other failure.
void remove_file(std::string_view win_path);

// The size of a regular file in bytes; nullopt when it does not exist. Throws on any other
// failure.
std::optional<uint64_t> file_size(std::string_view win_path);

// File times as Windows counts them: 100-nanosecond ticks since 1601-01-01 UTC; 0 means "not
// known" when read and "leave unchanged" when written.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t last_access = 0;
  uint64_t last_write = 0;
};

// Reads the times of a file; nullopt when it cannot be opened. Linux keeps no settable creation
// time: the birth time is reported where the file system has one, else the change time.
std::optional<FileTimes> read_file_times(std::string_view win_path);

// Sets the last-access and last-write times that are nonzero. The creation time cannot be set
// on Linux and is ignored. Returns false when the file cannot be changed.
bool write_file_times(std::string_view win_path, const FileTimes& times);

}  // namespace quendrel
