/*
 * Checks the database layer's Date and Variant values through their public calls: parsing and
 * printing dates, serial day numbers, the text of each Variant kind, equality across kinds, number
 * and yes/no conversions, their failures, and parse_number. Most tests walk a table of cases and
 * stream the input into each assertion so a failing row names itself. Failures are caught with
 * failure_of and compared by number and description.
 */
#include "dblayer/variant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace dblayer {
namespace {

using testing_support::failure_of;

TEST(DateTest, ReadsTheAcceptedFormsAndPrintsThem) {
  struct Case {
    const char* input;
    const char* storage;
    const char* text;
  } cases[] = {
      {"2024-01-31", "2024-01-31 00:00:00", "2024-01-31"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59", "2024-02-29 23:59:59"},
      {" 1999-12-31T08:05 ", "1999-12-31 08:05:00", "1999-12-31 08:05:00"},
      {"0100-01-01", "0100-01-01 00:00:00", "0100-01-01"},
      {"9999-12-31 23:59:59", "9999-12-31 23:59:59", "9999-12-31 23:59:59"},
      {"1969-12-31 23:59:59", "1969-12-31 23:59:59", "1969-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    std::optional<Date> d = Date::parse(c.input);
    ASSERT_TRUE(d) << c.input;
    // The storage form always carries a time, while the text drops it at midnight: "2024-01-31" is
    // stored as "2024-01-31 00:00:00" but printed without the time.
    EXPECT_EQ(d->storage_text(), c.storage) << c.input;
    EXPECT_EQ(d->text(), c.text) << c.input;
    // Parsing the storage text must give back an equal Date, so the stored form round-trips.
    EXPECT_EQ(Date::parse(d->storage_text()), d) << c.input;
  }
  // Rejected inputs include 29 February of the non-leap 2023, month 13, a one-digit month, hour
  // 24, minute 60, a year below 0100, trailing text, day-first order and a fourth time part.
  for (const char* bad :
       {"", "2023-02-29", "2024-13-01", "2024-1-31", "2024-01-31 24:00:00", "2024-01-31 08:60",
        "0099-12-31", "2024-01-31x", "31.01.2024", "2024-01-31 08:00:00:00"}) {
    EXPECT_FALSE(Date::parse(bad)) << bad;
  }
}

TEST(DateTest, SerialDaysCountFromTheEndOf1899) {
  // Day 0 is 1899-12-30, so noon on 2024-01-31 is day 45322 plus half a day, 45322.5.
  EXPECT_EQ(Date::from_civil(1899, 12, 30).serial(), 0.0);
  EXPECT_EQ(Date::from_serial(45322.5), Date::from_civil(2024, 1, 31, 12));
  EXPECT_EQ(Date::from_civil(2024, 1, 31, 12).serial(), 45322.5);
  // A serial this large lies past 9999-12-31, the latest date the parse test accepts, and gives no
  // Date.
  EXPECT_FALSE(Date::from_serial(1e9));
}

TEST(VariantTest, PlainTextOfEachKind) {
  struct Case {
    Variant value;
    const char* text;
  } cases[] = {
      {Variant(), ""},
      {Variant("M1.Speed"), "M1.Speed"},
      {Variant(-42), "-42"},
      {Variant(1.5), "1.5"},
      {Variant(0.1), "0.1"},
      {Variant(3.0), "3"},
      {Variant(1e20), "1E+20"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(Date::from_civil(2024, 1, 31)), "2024-01-31"},
      {Variant(Date::from_civil(2024, 1, 31, 8, 5, 9)), "2024-01-31 08:05:09"},
      // Binary data is described, never spelled out as characters.
      {Variant(Binary{std::string("\0\xFF"
                                  "abc",
                                  5)}),
       "[binary, 5 bytes]"},
      {Variant(Binary{}), "[binary, 0 bytes]"},
  };
  // Reals print in their shortest form with no ".0", switching to exponent form at 1e20, and
  // yes/no values print as True and False.
  for (const Case& c : cases) EXPECT_EQ(c.value.as_text(), c.text);
}

TEST(VariantTest, KindsStayApart) {
  // Equality compares the kind as well as the value, so 1 and 1.0 differ; a 16-bit integer is
  // still a Whole.
  EXPECT_NE(Variant(1), Variant(1.0));
  EXPECT_NE(Variant(1), Variant("1"));
  EXPECT_NE(Variant(true), Variant(1));
  EXPECT_NE(Variant(""), Variant());
  EXPECT_NE(Variant(Binary{"1"}), Variant("1"));
  EXPECT_EQ(Variant(Binary{"1"}), Variant(Binary{"1"}));
  EXPECT_EQ(Variant(int16_t{7}).kind(), Variant::Kind::Whole);
}

TEST(VariantTest, NumberConversionsRoundHalfToEven) {
  struct Case {
    Variant value;
    int64_t whole;
  } cases[] = {
      {Variant(2.5), 2},      {Variant(3.5), 4},   {Variant(-2.5), -2},   {Variant(" 12 "), 12},
      {Variant("1e3"), 1000}, {Variant(true), -1}, {Variant("-7.5"), -8},
  };
  // Halves go to the even neighbour (2.5 gives 2, 3.5 gives 4, -7.5 gives -8), true converts to
  // -1, and text is trimmed and may use an exponent.
  for (const Case& c : cases) EXPECT_EQ(c.value.as_whole(), c.whole) << c.value.as_text();
  EXPECT_EQ(Variant("0.25").as_real(), 0.25);
}

TEST(VariantTest, ConversionsThatCannotBeMadeFail) {
  struct Case {
    std::function<void()> convert;
    int32_t number;
  } cases[] = {
      {[] { Variant().as_whole(); }, 94},
      {[] { Variant().as_yes_no(); }, 94},
      {[] { Variant("abc").as_whole(); }, 13},
      {[] { Variant("").as_real(); }, 13},
      {[] { Variant("12abc").as_real(); }, 13},
      {[] { Variant("maybe").as_yes_no(); }, 13},
      {[] { Variant(Date::from_civil(2024, 1, 1)).as_whole(); }, 13},
      {[] { Variant(1e300).as_whole(); }, 6},
      {[] { Variant(Binary{"12"}).as_whole(); }, 13},
      {[] { Variant(Binary{"12"}).as_real(); }, 13},
      {[] { Variant(Binary{"1"}).as_yes_no(); }, 13},
  };
  // An empty Variant gives 94, text, date or binary that cannot be converted gives 13, and 1e300
  // as a whole number gives 6.
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.convert).number, c.number);
  EXPECT_EQ(failure_of([] { Variant(Binary{"12"}).as_whole(); }).description,
            "Type mismatch: the Binary value \"[binary, 2 bytes]\" cannot be used as a whole "
            "number.");
}

TEST(VariantTest, YesNoFromTexts) {
  // Any nonzero number text counts as yes, for example "2", and the words match ignoring letter
  // case.
  for (const char* yes : {"True", "yes", "ON", "-1", "2"}) EXPECT_TRUE(Variant(yes).as_yes_no());
  for (const char* no : {"false", "No", "off", "0"}) EXPECT_FALSE(Variant(no).as_yes_no());
}

TEST(VariantTest, ParseNumberKeepsWholeNumbersWhole) {
  EXPECT_EQ(parse_number("42"), Variant(42));
  EXPECT_EQ(parse_number("+42"), Variant(42));
  EXPECT_EQ(parse_number("-0.5"), Variant(-0.5));
  // Whole-number text stays Whole, but a value too large for it becomes the real 1e20.
  EXPECT_EQ(parse_number("99999999999999999999"), Variant(1e20));
  for (const char* bad : {"", " ", "-", "+-1", "1,5", "0x10", "inf", "nan", "1 2"}) {
    EXPECT_FALSE(parse_number(bad)) << bad;
  }
}

}  // namespace
}  // namespace dblayer
