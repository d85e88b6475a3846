// The program's one INI reader and writer. The HMI projects' INI files are written on Windows by
// the profile functions, so this module reads and writes them the way those functions do:
//
// - A line is ended by CR LF, LF or a lone CR; a line's text ends at its first NUL byte.
// - "[name]" (blanks allowed around it and the name) opens a section; the name runs to the last
//   "]" of the line. A "[" line without "]" is neither a section nor an entry.
// - "key=value" is an entry; key and value lose the blanks around them, and a value enclosed in
//   matching single or double quotes loses them too. Lines starting with ";" are comments; other
//   lines without "=" are ignored.
// - Section and key names match without regard to ASCII letter case. The first section of the
//   requested name is the one that counts (a later section of the same name is never looked
//   into), and in it the first entry of the requested key.
// - Bytes are Windows-1252; a file that starts with a UTF-8 byte-order mark is read and written
//   as UTF-8 instead, and the mark stays. Texts in and out of this module are UTF-8. UTF-16
//   files are not understood: reads find nothing in them and writes are refused.
//
// Nothing is cached outside an IniFileBatch: each call reads the file afresh, so a write is seen
// by the next read. Within a batch, the batch's file is read once and kept in memory, and the
// writes to it change that copy, so a write is seen there too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendrel {

// The value of the entry `key` in section `section` of the INI file at the Windows path, or
// nullopt when the file (or its drive) is missing, or the section or the entry is missing. A file
// that is there but cannot be found or read (EIO, EACCES, a read that ends early) throws the
// failure of platform/os_file.h naming the path and the system's reason: an unreadable file is
// never taken for a missing one. Never throws for the file's contents, whatever bytes it holds.
std::optional<std::string> read_ini_value(std::string_view win_path, std::string_view section,
                                          std::string_view key);

// Sets the entry `key` in section `section` of the INI file to `value`, as written text
// key=value. Only that one entry changes; every other byte of the file stays as it was:
// - an existing entry (the one read_ini_value finds) gets the new value in place of the old one,
//   keeping the key's spelling and the blanks around "=";
// - a missing entry is added after the last entry of the section, with the file's line end;
// - a missing section is added at the end of the file, followed by the entry;
// - a missing file is created with CR LF line ends.
// The file is replaced atomically (write_file_atomic). Returns false, and changes nothing, when
// the write is refused: a read-only file or folder, a missing folder, an unmapped drive, a file
// that exists but cannot be read, a UTF-16 file, or names and value that cannot be written as
// one entry line (a line break or NUL anywhere, an empty key, a key holding "=" or starting
// with ";" or "[").
bool write_ini_value(std::string_view win_path, std::string_view section, std::string_view key,
                     std::string_view value);

// Sets several entries of one section, each as write_ini_value sets one, in one replacement of the
// file: afterwards it holds all of them or, when the write is refused (false), none.
using IniEntry = std::pair<std::string, std::string>;  // key, value
bool write_ini_values(std::string_view win_path, std::string_view section,
                      const std::vector<IniEntry>& entries);

// Many reads and writes of one file (the language file, read entry by entry and completed with
// the entries it lacks) at the cost of one read and at most one replacement. While a batch is
// alive, read_ini_value and write_ini_value(s) on its path (the same Windows path text) work on
// the copy in memory; commit() writes the copy in one replacement when a write changed it (an
// entry set to the value it already holds changes nothing). One batch at a time.
class IniFileBatch {
 public:
  // Reads the file (a missing file is an empty one). A file that is there but cannot be read
  // throws the failure read_ini_value throws, and no batch is started.
  explicit IniFileBatch(std::string win_path);
  // Commits what is left; a refused write is not reported, as a refused write_ini_value is not.
  ~IniFileBatch();
  IniFileBatch(const IniFileBatch&) = delete;
  IniFileBatch& operator=(const IniFileBatch&) = delete;

  // Writes the changed copy in one replacement. False when the write is refused (the copy is
  // then written no more); true when it was written or nothing changed.
  bool commit();
};

}  // namespace quendrel
