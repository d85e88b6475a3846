// Conversion between the program's UTF-8 texts and the Windows-1252 bytes of INI files and logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quendrel {

// UTF-8 to Windows-1252. A character the code page cannot hold becomes "?"; so does an
// invalid UTF-8 sequence.
std::string utf8_to_cp1252(std::string_view utf8);

// Windows-1252 to UTF-8. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become "?".
std::string cp1252_to_utf8(std::string_view cp1252);

// Bytes of a Windows code page (1252, 1250, 932 ...) to UTF-8, as texts of old database files
// are stored. A byte sequence the code page leaves undefined becomes "?". nullopt when the code
// page is not known here.
std::optional<std::string> codepage_to_utf8(std::string_view bytes, unsigned code_page);

// ASCII-only upper-casing, used for keywords, keys and paths.
inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace quendrel
