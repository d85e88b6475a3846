/*
 * Checks translate_query, which rewrites query text for SQLite and reports facts about it, and
 * quote_identifier. Each test feeds literal inputs and compares fields of the returned
 * TranslatedQuery: the rewritten text, whether the statement is a select that yields one row per
 * table row, the offset where the field list begins, and a shape with its parameters. Broken input
 * must throw a Failure, caught by failure_of, whose number and source are fixed and whose
 * description quotes the input. The tests share no state.
 */
#include "dblayer/sql_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace dblayer {
namespace {

using testing::HasSubstr;
using testing_support::failure_of;

// Double-quoted literals become single-quoted with COLLATE NOCASE appended. Inside them a doubled
// double quote collapses to one and an apostrophe is doubled, so "it's" gives 'it''s'. Bracketed
// names become double-quoted, & becomes ||, and a trailing semicolon with spaces is dropped. A
// semicolon or bracket inside a literal stays as it is.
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
  for (const Case& c : cases) EXPECT_EQ(translate_query(c.input).text, c.output) << c.input;
}

// row_per_table_row turns false for a top-level DISTINCT, GROUP BY or UNION. It stays true for a
// DISTINCT inside a subquery and for GROUP inside a literal. A bare table name and a DELETE report
// false for both flags.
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

// after_select points just past SELECT, and past a following ALL, so the remaining text starts at
// the field list.
TEST(SqlTextTest, MarksWhereTheFieldListBegins) {
  TranslatedQuery plain = translate_query("SELECT a FROM T");
  EXPECT_EQ(plain.text.substr(plain.after_select), " a FROM T");
  TranslatedQuery all = translate_query("Select All a FROM T");
  EXPECT_EQ(all.text.substr(all.after_select), " a FROM T");
}

// Unclosed quotes or brackets fail with 3075, and text after the end of the statement fails with
// 3142. In the second case the final pair of double quotes reads as one escaped quote, so the
// literal never closes.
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
    EXPECT_THAT(f.description, HasSubstr(c.input));
  }
}

// Queries that differ only in the values of their conditions share one shape; literals whose
// place decides the result columns or the order (field list, ORDER BY positions) stay put.
TEST(SqlTextTest, ConditionValuesBecomeParametersOfTheShape) {
  // Parameters are numbered ?1, ?2, … in order of appearance and keep their Variant kind. A
  // leading minus stays in the text, so d = -7 becomes d = -?2 with parameter 7. Only plain whole
  // numbers that fit 64 bits are lifted out; 1.5, 1e3, .5, 2.e1 and a 20-digit number stay in the
  // text. Any ? already in the input leaves the shape empty.
  struct Case {
    const char* input;
    const char* shape;
    std::vector<Variant> parameters;
  } cases[] = {
      {"SELECT T.* From T  WHERE (((T.a)=\"M1\") AND ((T.b)=\"x\")  AND ((T.c)=42));",
       "SELECT T.* From T  WHERE (((T.a)=?1 COLLATE NOCASE) AND ((T.b)=?2 COLLATE NOCASE)  AND "
       "((T.c)=?3))",
       {Variant("M1"), Variant("x"), Variant(42)}},
      {"SELECT \"lit\", 7 FROM T WHERE a = 'it''s' ORDER BY 1",
       "SELECT 'lit' COLLATE NOCASE, 7 FROM T WHERE a = ?1 COLLATE NOCASE ORDER BY 1",
       {Variant("it's")}},
      {"SELECT a FROM T WHERE b IN (SELECT 5 FROM U WHERE c = 6) AND d = -7",
       "SELECT a FROM T WHERE b IN (SELECT 5 FROM U WHERE c = ?1) AND d = -?2",
       {Variant(6), Variant(7)}},
      // Numbers that are no plain whole numbers of 64 bits stay in the text.
      {"SELECT a FROM T WHERE b = 1.5 AND c = 1e3 AND d = 99999999999999999999 AND e = t2.f",
       "SELECT a FROM T WHERE b = 1.5 AND c = 1e3 AND d = 99999999999999999999 AND e = t2.f",
       {}},
      {"SELECT a FROM T WHERE b = .5 AND c = 2.e1 AND d = T.2",
       "SELECT a FROM T WHERE b = .5 AND c = 2.e1 AND d = T.2",
       {}},
      {"SELECT a FROM T JOIN U ON U.k = 3 WHERE a = \"v\" GROUP BY a HAVING count(*) > 2",
       "SELECT a FROM T JOIN U ON U.k = ?1 WHERE a = ?2 COLLATE NOCASE GROUP BY a HAVING "
       "count(*) > ?3",
       {Variant(3), Variant("v"), Variant(2)}},
      // A query with parameters of its own, and a statement that is no query, have no shape.
      {"SELECT a FROM T WHERE b = ? AND c = \"x\"", "", {}},
      {"DELETE FROM T WHERE a = 1", "", {}},
  };
  for (const Case& c : cases) {
    TranslatedQuery q = translate_query(c.input);
    EXPECT_EQ(q.shape, c.shape) << c.input;
    EXPECT_EQ(q.parameters, c.parameters) << c.input;
  }
}

// The name is wrapped in double quotes and any double quote inside it is doubled.
TEST(SqlTextTest, QuotesNames) {
  EXPECT_EQ(quote_identifier("PRESET_DEFS"), "\"PRESET_DEFS\"");
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace dblayer
