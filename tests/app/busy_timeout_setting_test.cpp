/*
 * Checks parse_busy_timeout against a table of texts. Only a plain run of decimal digits naming 1
 * to 2147483647 milliseconds gives a wait, and leading zeros are allowed. Every other text gives
 * no value.
 */
#include "app/busy_timeout_setting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

TEST(BusyTimeoutSetting, OnlyAPositiveWholeNumberOfMillisecondsThatFitsIsAWait) {
  using std::chrono::milliseconds;
  const struct Case {
    const char* text;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"200", milliseconds(200)},
      {"1", milliseconds(1)},
      {"0005000", milliseconds(5000)},
      {"2147483647", milliseconds(2147483647)},
      // Refused: nothing, zero, signs, blanks, units, fractions and exponents, too large.
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-200", std::nullopt},
      {"+200", std::nullopt},
      {" 200", std::nullopt},
      {"200 ", std::nullopt},
      {"200ms", std::nullopt},
      {"0.5", std::nullopt},
      {"1e3", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    // The text is streamed in quotes so that a failing case with a leading or trailing blank shows
    // where the blank is.
    EXPECT_EQ(parse_busy_timeout(c.text), c.wait) << '"' << c.text << '"';
  }
}

}  // namespace
