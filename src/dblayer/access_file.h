// Recognising Access database files (Jet 3 and Jet 4 .mdb, ACE .accdb) by their first page, and
// refusing the ones that cannot be read: encrypted or password-protected files. This reads the
// file's header with plain file reads, never through the Access reader, so it is safe on any
// file and is what decides whether the reader runs at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dblayer {

enum class AccessVersion { Jet3, Jet4, Ace };

struct AccessHeader {
  AccessVersion version = AccessVersion::Jet3;
  uint16_t code_page = 0;  // of Jet 3 texts; 0 means the system's, read as 1252
  bool encrypted = false;  // the pages are encoded (RC4 or Office encryption)
  bool password = false;   // a database password is set
};

// The header of an Access file, or nullopt when the file does not start like one ("Standard Jet
// DB" or "Standard ACE DB" at byte 4, a version byte we know). A file shorter than its first page
// is no Access file, and so is anything but a regular file. Throws Failure (errno-based, source
// "DAO.Database", naming `shown_path`) when the file exists but cannot be opened or its first
// page cannot be read; a missing file is nullopt.
std::optional<AccessHeader> read_access_header(const std::filesystem::path& host,
                                               std::string_view shown_path);

// The header of a file that is to be converted; Failure 3343 (source "DAO.Database") naming
// `shown_path` when it is no Access file, is encrypted ("<path> is an encrypted Access database
// and cannot be read") or protected by a password.
AccessHeader readable_access_header(const std::filesystem::path& host, std::string_view shown_path);

}  // namespace dblayer
