/*
 * Tests translate_query and quote_identifier. The translation turns double-quoted literals into
 * single-quoted ones followed by COLLATE NOCASE. It turns bracketed names into double-quoted names
 * and & into ||, and drops a trailing semicolon, leaving other text as written. Each
 * TranslatedQuery also says whether the text is a SELECT, whether each result row stands for one
 * table row, and where the field list starts. Broken texts throw a Failure that carries a number,
 * the source "DAO.Database" and the input.
 */
#include "presetdb/sql_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "presetdb/failure_of.h"

namespace presetdb {
namespace {

using testing::HasSubstr;
using testing_support::failure_of;

TEST(SqlTextTest, RewritesLiteralsNamesAndJoinsOnly) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"SELECT Source_PRESET_DEFS.* From Source_PRESET_DEFS ORDER BY Source_PRESET_DEFS.ID",
       "SELECT Source_PRESET_DEFS.* From Source_PRESET_DEFS ORDER BY Source_PRESET_DEFS.ID"},
      {"SELECT T.* From T WHERE (((T.Var_Name)=\"M1.Speed\"))",
       "SELECT T.* From T WHERE (((T.Var_Name)='M1.Speed' COLLATE NOCASE))"},
      {"SELECT * FROM T WHERE a=\"text\";", "SELECT * FROM T WHERE a='text' COLLATE NOCASE"},
      {"SELECT * FROM T WHERE a=\"say \"\"hi\"\"\"",
       "SELECT * FROM T WHERE a='say \"hi\"' COLLATE NOCASE"},
      {"SELECT * FROM T WHERE a=\"it's\"", "SELECT * FROM T WHERE a='it''s' COLLATE NOCASE"},
      {"SELECT * FROM T WHERE a=''''", "SELECT * FROM T WHERE a='''' COLLATE NOCASE"},
      {"SELECT * FROM T WHERE a=\"\"", "SELECT * FROM T WHERE a='' COLLATE NOCASE"},
      {"SELECT * FROM T WHERE a=\"x;y\" ; ", "SELECT * FROM T WHERE a='x;y' COLLATE NOCASE"},
      {"SELECT [my col] FROM [my table]", "SELECT \"my col\" FROM \"my table\""},
      {"SELECT a & \"b\" FROM T", "SELECT a || 'b' COLLATE NOCASE FROM T"},
      {"SELECT * FROM T WHERE a=\"[x]\"", "SELECT * FROM T WHERE a='[x]' COLLATE NOCASE"},
  };
  // Streaming the input into the message makes a failing case name itself.
  for (const Case& c : cases) EXPECT_EQ(translate_query(c.input).text, c.output) << c.input;
}

// DISTINCT, GROUP BY or UNION make a result row stand for more than one table row. They count only
// at the top level: inside a subquery or a literal such as "GROUP" the answer stays true.
TEST(SqlTextTest, TellsWhichQueriesStandForTableRows) {
  struct Case {
    const char* input;
    bool is_select;
    bool row_per_table_row;
  } cases[] = {
      {"SELECT T.* From T ORDER BY T.ID", true, true},
      {"  select a FROM T WHERE a IN (SELECT DISTINCT b FROM U)", true, true},
      {"SELECT DISTINCT a FROM T", true, false},
      {"SELECT a, count(*) FROM T GROUP BY a", true, false},
      {"SELECT a FROM T UNION SELECT b FROM U", true, false},
      {"SELECT a FROM T WHERE a=\"GROUP\"", true, true},
      {"DELETE FROM T", false, false},
      {"PRESET_DEFS", false, false},
  };
  for (const Case& c : cases) {
    TranslatedQuery q = translate_query(c.input);
    EXPECT_EQ(q.is_select, c.is_select) << c.input;
    EXPECT_EQ(q.row_per_table_row, c.row_per_table_row) << c.input;
  }
}

TEST(SqlTextTest, MarksWhereTheFieldListBegins) {
  TranslatedQuery plain = translate_query("SELECT a FROM T");
  // after_select is an offset into the translated text, so the substring starts right after
  // SELECT.
  EXPECT_EQ(plain.text.substr(plain.after_select), " a FROM T");
  TranslatedQuery all = translate_query("Select All a FROM T");
  // A following ALL is skipped as well, so both forms leave " a FROM T".
  EXPECT_EQ(all.text.substr(all.after_select), " a FROM T");
}

TEST(SqlTextTest, BrokenTextsFail) {
  struct Case {
    const char* input;
    int32_t number;
    const char* says;
  } cases[] = {
      {"SELECT * FROM T WHERE a=\"open", 3075, "quoted text is not closed"},
      {"SELECT * FROM T WHERE a=\"x\"\"", 3075, "quoted text is not closed"},
      {"SELECT * FROM T WHERE a='open", 3075, "quoted text is not closed"},
      {"SELECT [a FROM T", 3075, "[name] is not closed"},
      {"SELECT * FROM T; DROP TABLE T", 3142, "after end of SQL statement"},
  };
  for (const Case& c : cases) {
    Failure f = failure_of([&] { translate_query(c.input); });
    EXPECT_EQ(f.number, c.number) << c.input;
    EXPECT_EQ(f.source, "DAO.Database");
    EXPECT_THAT(f.description, HasSubstr(c.says)) << c.input;
    // The description quotes the whole input, not just the broken part.
    EXPECT_THAT(f.description, HasSubstr(c.input));
  }
}

TEST(SqlTextTest, QuotesNames) {
  EXPECT_EQ(quote_identifier("PRESET_DEFS"), "\"PRESET_DEFS\"");
  // A quote inside a name is doubled: a"b becomes "a""b".
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace presetdb
