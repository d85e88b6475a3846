// The takeover report's line of counts: what the run writes, the batch reads back.
#include "platform/takeover_counts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quendrel::TakeoverCounts;

// Each case is checked three ways: the written line must match the text exactly, parsing it must
// give back the same counts, and so must parsing it inside a report with a heading and CRLF line
// ends. The template-value and overwritten numbers appear in the line but are not part of the
// parsed counts, so only the text checks them.
TEST(TakeoverCounts, TheLineReadsBackAsWritten) {
  struct Case {
    TakeoverCounts counts;
    long long template_values, overwritten;
    // 123456789012 does not fit in 32 bits, so the third case shows that the counts are written
    // and read back without narrowing.
    const char* line;
  } cases[] = {
      {{3, 4, 2, 1, 1},
       2,
       0,
       "Old rows: 3; new rows: 4; carried over: 2; dropped: 1; new rows with template values: 2; "
       "names switched: 1; overwritten by a later old row: 0"},
      {{0, 0, 0, 0, 0},
       0,
       0,
       "Old rows: 0; new rows: 0; carried over: 0; dropped: 0; new rows with template values: 0; "
       "names switched: 0; overwritten by a later old row: 0"},
      {{123456789012, 7, 0, 123456789012, 5},
       7,
       3,
       "Old rows: 123456789012; new rows: 7; carried over: 0; dropped: 123456789012; new rows "
       "with template values: 7; names switched: 5; overwritten by a later old row: 3"},
  };
  for (const Case& c : cases) {
    const std::string line =
        quendrel::takeover_count_line(c.counts, c.template_values, c.overwritten);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(quendrel::parse_takeover_counts(line), c.counts) << line;
    EXPECT_EQ(quendrel::parse_takeover_counts("Quendrel takeover report\r\n\r\n" + line + "\r\n"),
              c.counts)
        << line;
  }
}

// The parser finds the line with CRLF, LF or no line end, and after other report lines. It gives
// nullopt when the line is cut short, holds a non-number, or the report is empty.
TEST(TakeoverCounts, FromTheReportsLineOfCounts) {
  const std::string line =
      "Old rows: 3; new rows: 4; carried over: 2; dropped: 1; new rows with template values: 2; "
      "names switched: 1; overwritten by a later old row: 0";
  struct Case {
    std::string report;
    std::optional<TakeoverCounts> counts;
  } cases[] = {
      {"Quendrel takeover report\r\nDate: 2024-05-01\r\n\r\n" + line + "\r\n\r\nDropped ...\r\n",
       TakeoverCounts{3, 4, 2, 1, 1}},
      {line + "\n", TakeoverCounts{3, 4, 2, 1, 1}},
      {line, TakeoverCounts{3, 4, 2, 1, 1}},
      // A line that only mentions the words further on is no line of counts.
      {"Note: Old rows: 3; new rows: 4\n", std::nullopt},
      {"Old rows: 3; new rows: 4; carried over: 2\n", std::nullopt},
      {"Old rows: x; new rows: 4; carried over: 2; dropped: 1; names switched: 1\n", std::nullopt},
      {"", std::nullopt},
      // A dry run's output: the report, then the line saying what would change.
      {line + "\n\nDry run, nothing was changed: ...\n", TakeoverCounts{3, 4, 2, 1, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quendrel::parse_takeover_counts(c.report), c.counts) << c.report;
}

// The note is non-empty only when nothing was carried over and at least one value was dropped. A
// single dropped value gets the singular wording; with 0 carried over and 3 dropped the note names
// the count.
TEST(TakeoverCounts, AllValuesDroppedOnlyWhenNothingWasCarriedOver) {
  struct Case {
    long long carried_over, dropped;
    const char* note;
  } cases[] = {
      {0, 0, ""},
      {0, 1, "the machine's only value was dropped"},
      {0, 3, "all 3 of the machine's values were dropped"},
      {1, 3, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quendrel::all_values_dropped_note(c.carried_over, c.dropped), c.note)
        << c.carried_over << " " << c.dropped;
}

}  // namespace
