/*
 * Reads a wait in milliseconds from QUENDREL_BUSY_TIMEOUT_MS and passes it to the database layer;
 * an unset or empty variable leaves the wait unchanged, and a malformed one is reported as a
 * message instead of being applied.
 */
#include "app/busy_timeout_setting.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "dblayer/database.h"

namespace {
constexpr const char* kVariable = "QUENDREL_BUSY_TIMEOUT_MS";
// The engine takes the wait as an int of milliseconds.
constexpr int64_t kLongest = std::numeric_limits<int32_t>::max();
}  // namespace

std::optional<std::chrono::milliseconds> parse_busy_timeout(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
    // Checked after every digit, so ms never exceeds kLongest times ten plus nine and cannot
    // overflow; "2147483648" fails here.
    if (ms > kLongest) return std::nullopt;
  }
  // Zero, written as "0" or "000", is refused.
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::optional<std::string> apply_busy_timeout_setting() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::optional<std::chrono::milliseconds> timeout = parse_busy_timeout(value);
  if (!timeout) {
    return std::string(kVariable) + " is malformed: \"" + value +
           "\" is not a positive whole number of milliseconds (1 to " + std::to_string(kLongest) +
           ").";
  }
  dblayer::SetBusyTimeout(*timeout);
  return std::nullopt;
}
