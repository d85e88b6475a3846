// The INI reader and writer on any file. Input: section, key and value on the first three
// lines, the file's bytes after them.
//
// The file is read, one entry is written, and the file is read back. Properties: no crash; a
// write that succeeds makes the entry read back as written (for a value that survives the
// trip: printable ASCII, no blanks or quotes at its ends); every other entry (probed by the
// names that stand in the file) reads back exactly as before the write; a write that is refused
// leaves the file's bytes as they were.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "settings/ini_file.h"

namespace {

constexpr const char* kIni = "C:\\HMI\\Line1\\Quendrel\\Fuzz.ini";
constexpr size_t kMaxNames = 12;

std::string host_bytes() {
  std::ifstream in(fuzzing::scratch_drive() / "HMI" / "Line1" / "Quendrel" / "Fuzz.ini",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Without the blanks the reader drops around names.
std::string_view blank_trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool plain_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Names as they appear in the file: section headers and the text before "=" of other lines,
// blanks removed. Only plain ASCII ones: they mean the same in every encoding.
void names_in(const std::string& bytes, std::vector<std::string>& sections,
              std::vector<std::string>& keys) {
  std::istringstream lines(bytes);
  std::string line;
  auto trimmed = [](std::string text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  };
  while (std::getline(lines, line) && (sections.size() + keys.size()) < 2 * kMaxNames) {
    std::string text = trimmed(line);
    if (text.starts_with("[") && text.rfind(']') != std::string::npos) {
      std::string name = trimmed(text.substr(1, text.rfind(']') - 1));
      if (plain_ascii(name) && sections.size() < kMaxNames) sections.push_back(name);
    } else if (size_t eq = text.find('='); eq != std::string::npos) {
      std::string name = trimmed(text.substr(0, eq));
      if (plain_ascii(name) && !name.empty() && keys.size() < kMaxNames) keys.push_back(name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::scratch_drive();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string section(fuzzing::take_line(input));
  std::string key(fuzzing::take_line(input));
  std::string value(fuzzing::take_line(input));
  {
    std::ofstream out(fuzzing::scratch_drive() / "HMI" / "Line1" / "Quendrel" / "Fuzz.ini",
                      std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  std::vector<std::string> sections{section}, keys{key};
  names_in(std::string(input), sections, keys);
  std::vector<std::optional<std::string>> before;
  for (const std::string& s : sections) {
    for (const std::string& k : keys) before.push_back(quendrel::read_ini_value(kIni, s, k));
  }

  std::string old_bytes = host_bytes();
  bool written = quendrel::write_ini_value(kIni, section, key, value);
  if (!written) {
    FUZZ_CHECK(host_bytes() == old_bytes, "a refused write changed the file");
    return 0;
  }

  std::optional<std::string> entry = quendrel::read_ini_value(kIni, section, key);
  FUZZ_CHECK(entry.has_value(), "the written entry cannot be read back");
  bool survives = plain_ascii(value) && plain_ascii(section) && plain_ascii(key) &&
                  (value.empty() || (value.front() != ' ' && value.back() != ' ' &&
                                     value.front() != '"' && value.front() != '\''));
  if (survives) FUZZ_CHECK(*entry == value, *entry + " <> " + value);

  size_t i = 0;
  for (const std::string& s : sections) {
    for (const std::string& k : keys) {
      // Names that read as the written entry (blanks around them are not part of a name).
      bool same_entry = quendrel::iequals_ascii(blank_trimmed(s), blank_trimmed(section)) &&
                        quendrel::iequals_ascii(blank_trimmed(k), blank_trimmed(key));
      if (!same_entry) {
        std::optional<std::string> after = quendrel::read_ini_value(kIni, s, k);
        FUZZ_CHECK(after == before[i], "[" + s + "] " + k +
                                           " changed: " + before[i].value_or("(none)") + " -> " +
                                           after.value_or("(none)"));
      }
      ++i;
    }
  }
  return 0;
}
