#include "settings/ini_access.h"

#include <charconv>
#include <limits>

#include "core/error_dispatch.h"
#include "core/guard.h"
#include "core/logs.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "settings/ini_file.h"

namespace {

// The readers' buffer holds 255 characters including the terminating NUL.
constexpr size_t kMaxValueCharacters = 254;

// The first `count` characters of a UTF-8 text (a character is one code point, as it is one
// byte in the Windows-1252 file).
std::string first_characters(const std::string& text, size_t count) {
  size_t pos = 0;
  for (size_t seen = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == count) break;
    ++seen;
  }
  return text.substr(0, pos);
}

// The entry's value; a file that is there but cannot be read throws, and the run knows that its
// settings are not whole.
std::optional<std::string> read_entry(const std::string& section, const std::string& key,
                                      const std::string& path) {
  try {
    return quendrel::read_ini_value(path, section, key);
  } catch (const Failure&) {
    NoteUnreadableInput();
    throw;
  }
}

std::string read_value(const std::string& section, const std::string& key,
                       const std::string& path) {
  return first_characters(read_entry(section, key, path).value_or(""), kMaxValueCharacters);
}

void report_missing(const std::string& section, const std::string& key, const std::string& path) {
  ReportFault("File '" + path + "' or Section [" + section + "] or Entry '" + key + "' not found");
}

// A whole number as the profile functions read it. Digits beyond what a 32-bit number holds
// saturate instead of wrapping around, so that a huge number is an overflow, not a random value.
int64_t parse_profile_integer(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr int64_t kCeiling = int64_t{1} << 40;
  int64_t magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    if (magnitude < kCeiling) magnitude = magnitude * 10 + (text[pos] - '0');
  }
  return negative ? -magnitude : magnitude;
}

template <class Number>
std::string shortest_decimal(Number value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string text_of(const IniValue& value) {
  struct Visitor {
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(int64_t number) const { return std::to_string(number); }
    std::string operator()(float number) const { return shortest_decimal(number); }
    std::string operator()(double number) const { return shortest_decimal(number); }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

std::string LoadIniString(const std::string& section, const std::string& key,
                          const std::string& path, bool report) {
  Guard guard("LoadIniString");
  std::string value;
  guard.step([&] { value = read_value(section, key, path); });
  if (value.empty() && report) guard.step([&] { report_missing(section, key, path); });
  return value;
}

int16_t LoadIniInteger(const std::string& section, const std::string& key, const std::string& path,
                       bool report) {
  Guard guard("LoadIniInteger");
  int64_t read = -1;
  int16_t result = 0;
  guard.step([&] {
    std::optional<std::string> text = read_entry(section, key, path);
    // An empty value reads like a missing one, as the profile function gives its default then.
    if (text && !text->empty()) read = parse_profile_integer(*text);
  });
  bool narrowed = guard.step([&] {
    if (read < std::numeric_limits<int16_t>::min() || read > std::numeric_limits<int16_t>::max())
      throw Failure(errnum::kOverflow, quendrel::program_file_name(), "Overflow");
    result = static_cast<int16_t>(read);
  });
  if (narrowed && result == -1 && report) guard.step([&] { report_missing(section, key, path); });
  return result;
}

bool LoadIniBoolean(const std::string& section, const std::string& key, const std::string& path,
                    bool report) {
  Guard guard("LoadIniBoolean");
  std::string value;
  guard.step([&] { value = quendrel::ascii_upper(read_value(section, key, path)); });
  if (report && value != "TRUE" && value != "FALSE")
    guard.step([&] { report_missing(section, key, path); });
  return value == "TRUE";
}

int16_t SaveIni(const IniValue& value, const std::string& section, const std::string& key,
                const std::string& path) {
  Guard guard("SaveIni");
  int16_t result = 0;
  guard.step(
      [&] { result = quendrel::write_ini_value(path, section, key, text_of(value)) ? 1 : 0; });
  return result;
}

int16_t SaveIniEntries(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::string& section, const std::string& path) {
  Guard guard("SaveIni");
  int16_t result = 0;
  guard.step([&] { result = quendrel::write_ini_values(path, section, entries) ? 1 : 0; });
  return result;
}
