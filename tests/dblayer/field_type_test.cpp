/*
 * Tests how declared column types map to field kinds, sizes and SQLite affinities, how numeric
 * type codes map back to kinds, how values are coerced to fit a column, which failure numbers
 * values that do not fit raise, and the text of a column definition. Each test is a table of cases
 * walked in a loop. The declared text or value is streamed into every expectation, so a failing
 * case names itself. The coercion tests pass a field name and a source, and the failures must
 * carry both.
 */
#include "dblayer/field_type.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace dblayer {
namespace {

using testing_support::failure_of;

// A bare TEXT gets 255 as its size. A size in parentheses is taken whatever the letter case or
// blanks, so "text (20)" gives 20. MEMO, LONGTEXT, NVARCHAR2 and the empty declaration carry size
// 0.
TEST(FieldTypeTest, KindFromDeclaredType) {
  struct Case {
    const char* declared;
    FieldType type;
    int32_t size;
  } cases[] = {
      {"TEXT(50)", FieldType::Text, 50},    {"text (20)", FieldType::Text, 20},
      {"VARCHAR(10)", FieldType::Text, 10}, {"TEXT", FieldType::Text, 255},
      {"LONG", FieldType::Long, 4},         {"INTEGER", FieldType::Long, 4},
      {"COUNTER", FieldType::Long, 4},      {"SHORT", FieldType::Integer, 2},
      {"BYTE", FieldType::Byte, 1},         {"YESNO", FieldType::Boolean, 1},
      {"BIT", FieldType::Boolean, 1},       {"DOUBLE", FieldType::Double, 8},
      {"FLOAT", FieldType::Double, 8},      {"SINGLE", FieldType::Single, 4},
      {"CURRENCY", FieldType::Currency, 8}, {"DATETIME", FieldType::Date, 8},
      {"MEMO", FieldType::Memo, 0},         {"LONGTEXT", FieldType::Memo, 0},
      {"", FieldType::LongBinary, 0},       {"BIGINT", FieldType::Long, 4},
      {"NVARCHAR2", FieldType::Memo, 0},
  };
  for (const Case& c : cases) {
    ColumnKind kind = parse_declared_type(c.declared);
    EXPECT_EQ(kind.type, c.type) << c.declared;
    EXPECT_EQ(kind.size, c.size) << c.declared;
  }
}

// SQLite's rules in their order: INT before the text words, the text words before BLOB, an
// empty declaration like BLOB, the real words before the numeric rest.
TEST(FieldTypeTest, AffinityFollowsSqlitesRules) {
  // Worked cases: "CHARINT" contains INT, and so does "FLOATING POINT" in POINT, so both are
  // Integer before any text or real word is tried. "LONG" and "LONGBINARY" contain none of the
  // words and fall to Numeric.
  struct Case {
    const char* declared;
    Affinity affinity;
  } cases[] = {
      {"LONG", Affinity::Numeric},
      {"INTEGER", Affinity::Integer},
      {"bigint", Affinity::Integer},
      {"CHARINT", Affinity::Integer},
      {"TEXT(50)", Affinity::Text},
      {"nvarchar(10)", Affinity::Text},
      {"CLOB", Affinity::Text},
      {"LONGTEXT", Affinity::Text},
      {"TEXT BLOB", Affinity::Text},
      {"", Affinity::Blob},
      {"LONGBINARY", Affinity::Numeric},
      {"BLOB", Affinity::Blob},
      {"DOUBLE", Affinity::Real},
      {"FLOAT", Affinity::Real},
      {"FLOATING POINT", Affinity::Integer},
      {"REAL", Affinity::Real},
      {"SINGLE", Affinity::Numeric},
      {"DATETIME", Affinity::Numeric},
      {"YESNO", Affinity::Numeric},
      {"BLOB DOUBLE", Affinity::Blob},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_affinity(c.declared), c.affinity) << '"' << c.declared << '"';
  }
}

// Code 10 gives Text. Codes 9 and 0 make the call return false.
TEST(FieldTypeTest, TypeCodes) {
  FieldType t{};
  EXPECT_TRUE(field_type_from_code(10, t));
  EXPECT_EQ(t, FieldType::Text);
  EXPECT_FALSE(field_type_from_code(9, t));
  EXPECT_FALSE(field_type_from_code(0, t));
}

// A boolean true in a whole-number column is stored as -1. 1.23456 in a Currency column becomes
// 1.2346, four decimals. Numbers in text or memo columns become their text, and "012" keeps its
// leading zero. A null value stays null.
TEST(FieldTypeTest, ValuesAreMadeToFitTheirColumn) {
  struct Case {
    Variant value;
    ColumnKind kind;
    Variant stored;
  } cases[] = {
      {Variant("12"), {FieldType::Long, 4}, Variant(12)},
      {Variant(2.5), {FieldType::Long, 4}, Variant(2)},
      {Variant(true), {FieldType::Integer, 2}, Variant(-1)},
      {Variant(12), {FieldType::Text, 50}, Variant("12")},
      {Variant(1.5), {FieldType::Memo, 0}, Variant("1.5")},
      {Variant("012"), {FieldType::Memo, 0}, Variant("012")},
      {Variant(7), {FieldType::Double, 8}, Variant(7.0)},
      {Variant(1.23456), {FieldType::Currency, 8}, Variant(1.2346)},
      {Variant("True"), {FieldType::Boolean, 1}, Variant(true)},
      {Variant(0), {FieldType::Boolean, 1}, Variant(false)},
      {Variant("2024-01-31"), {FieldType::Date, 8}, Variant(Date::from_civil(2024, 1, 31))},
      {Variant(std::string(50, 'x')), {FieldType::Text, 50}, Variant(std::string(50, 'x'))},
      // Characters count, not bytes: 50 umlauts fit a TEXT(50).
      {Variant([] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\xC3\xA4";
         return s;
       }()),
       {FieldType::Text, 50},
       Variant([] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\xC3\xA4";
         return s;
       }())},
      {Variant(), {FieldType::Long, 4}, Variant()},
  };
  for (const Case& c : cases) {
    // "f" and "DAO.Field" matter only when coercion fails, and every case here must succeed.
    EXPECT_EQ(coerce_for_column(c.value, c.kind, "f", "DAO.Field"), c.stored)
        << c.value.as_text() << " into " << field_type_name(c.kind.type);
  }
}

// Numbers out of the column's range (70000 into Integer, 256 and -1 into Byte, 3e9 and 1e300 into
// Long) expect 6. Texts that cannot be read as the kind, and dates or booleans put into other
// kinds, expect 13. 51 characters into TEXT(50) expect 3163.
TEST(FieldTypeTest, ValuesThatDoNotFitFail) {
  struct Case {
    Variant value;
    ColumnKind kind;
    int32_t number;
  } cases[] = {
      {Variant("abc"), {FieldType::Long, 4}, 13},
      {Variant(70000), {FieldType::Integer, 2}, 6},
      {Variant(256), {FieldType::Byte, 1}, 6},
      {Variant(-1), {FieldType::Byte, 1}, 6},
      {Variant(3e9), {FieldType::Long, 4}, 6},
      {Variant(1e300), {FieldType::Long, 4}, 6},
      {Variant(std::string(51, 'x')), {FieldType::Text, 50}, 3163},
      {Variant("maybe"), {FieldType::Boolean, 1}, 13},
      {Variant("31.01.2024"), {FieldType::Date, 8}, 13},
      {Variant(Date::from_civil(2024, 1, 31)), {FieldType::Long, 4}, 13},
      {Variant(Date::from_civil(2024, 1, 31)), {FieldType::Double, 8}, 13},
      {Variant(true), {FieldType::Date, 8}, 13},
  };
  for (const Case& c : cases) {
    Failure f = failure_of([&] { coerce_for_column(c.value, c.kind, "abs_min", "DAO.Field"); });
    EXPECT_EQ(f.number, c.number) << c.value.as_text() << " into " << field_type_name(c.kind.type);
    EXPECT_EQ(f.source, "DAO.Field");
    // The description must quote the field name, so a refusal names its column.
    EXPECT_THAT(f.description, testing::HasSubstr("'abs_min'"));
  }
}

// Sizes 256 and 0 are refused with 5. A usable size builds the quoted name, TEXT with the size,
// and a NOCASE collation.
TEST(FieldTypeTest, TextSizeMustBeUsable) {
  EXPECT_EQ(failure_of([] { column_definition("a", FieldType::Text, 256); }).number, 5);
  EXPECT_EQ(failure_of([] { column_definition("a", FieldType::Text, 0); }).number, 5);
  EXPECT_EQ(column_definition("var_name", FieldType::Text, 50),
            "\"var_name\" TEXT(50) COLLATE NOCASE");
}

}  // namespace
}  // namespace dblayer
