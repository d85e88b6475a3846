/*
 * Translates query text into the SQL the database layer runs, in one left-to-right pass. Quoted
 * texts become single-quoted literals compared with COLLATE NOCASE, [names] become double-quoted
 * identifiers, & becomes || and a final semicolon is dropped. The pass also records whether the
 * statement is a SELECT, the output position just after SELECT (or SELECT ALL), and whether each
 * result row stands for one table row. Unclosed quotes or brackets, or text after the semicolon,
 * throw Failure.
 */
#include "presetdb/sql_text.h"

#include <cctype>

#include "platform/codepage.h"
#include "platform/failure.h"
#include "presetdb/engine_errors.h"

namespace presetdb {
namespace {

constexpr const char* kSource = "DAO.Database";

bool is_word_start(char c) {
  // Bytes from 0x80 up count as letters, so a name written in a multibyte encoding stays one word.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_word_char(char c) {
  return is_word_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void unterminated(std::string_view sql, const char* what) {
  throw Failure(errnum::kQuerySyntax, kSource,
                std::string("Syntax error in query expression '") + std::string(sql) +
                    "': " + what + " is not closed.");
}

// Reads a literal quoted by `quote` starting at sql[i] (the opening quote). Returns its content
// with doubled quotes made single, and moves i past the closing quote.
std::string read_quoted(std::string_view sql, size_t& i, char quote, const char* what) {
  std::string content;
  size_t pos = i + 1;
  for (;;) {
    size_t end = sql.find(quote, pos);
    if (end == std::string_view::npos) unterminated(sql, what);
    content.append(sql.substr(pos, end - pos));
    // A doubled quote stands for one quote: 'it''s' reads as it's, and the scan goes on past both
    // quotes.
    if (end + 1 < sql.size() && sql[end + 1] == quote) {
      content += quote;
      pos = end + 2;
      continue;
    }
    i = end + 1;
    return content;
  }
}

std::string sqlite_text_literal(std::string_view content) {
  std::string out = "'";
  for (char c : content) {
    // Single quotes are doubled in the output, so "it's" becomes 'it''s' COLLATE NOCASE whichever
    // quote the input used.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += "' COLLATE NOCASE";
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

TranslatedQuery translate_query(std::string_view sql) {
  TranslatedQuery out;
  std::string& text = out.text;
  text.reserve(sql.size() + 32);
  int depth = 0;
  bool first_word = true;
  bool grouped_or_compound = false;
  bool after_select_pending = false;  // just saw the leading SELECT; ALL may follow

  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '"' || c == '\'') {
      text += sqlite_text_literal(read_quoted(sql, i, c, "a quoted text"));
      first_word = false;
      after_select_pending = false;
    } else if (c == '[') {
      // The first ']' always ends the name, so a ']' cannot appear inside one.
      size_t end = sql.find(']', i + 1);
      if (end == std::string_view::npos) unterminated(sql, "a [name]");
      text += quote_identifier(sql.substr(i + 1, end - i - 1));
      i = end + 1;
      first_word = false;
      after_select_pending = false;
    } else if (c == '&') {
      text += "||";
      ++i;
    } else if (c == '(') {
      ++depth;
      text += c;
      ++i;
    } else if (c == ')') {
      --depth;
      text += c;
      ++i;
    } else if (c == ';') {
      // Only blanks may follow the semicolon, which is itself not copied.
      size_t rest = i + 1;
      while (rest < sql.size() && is_blank(sql[rest])) ++rest;
      if (rest != sql.size()) {
        throw Failure(engine_errors::kTrailingCharacters, kSource,
                      "Characters found after end of SQL statement: '" + std::string(sql) + "'.");
      }
      i = sql.size();
    } else if (is_word_start(c)) {
      size_t end = i;
      while (end < sql.size() && is_word_char(sql[end])) ++end;
      std::string_view word = sql.substr(i, end - i);
      // The word is copied as written; the upper-case form serves only the keyword checks.
      std::string upper = quendrel::ascii_upper(word);
      text.append(word);
      i = end;
      if (first_word) {
        out.is_select = upper == "SELECT";
        after_select_pending = out.is_select;
        // after_select is an output length: "SELECT a" gives 6, and a following ALL moves it past
        // ALL.
        if (out.is_select) out.after_select = text.size();
        first_word = false;
        continue;
      }
      if (after_select_pending && upper == "ALL") {
        out.after_select = text.size();
      }
      after_select_pending = false;
      // Only keywords outside parentheses count, so a DISTINCT or GROUP inside a subquery leaves
      // row_per_table_row alone.
      if (depth == 0 &&
          (upper == "DISTINCT" || upper == "DISTINCTROW" || upper == "GROUP" || upper == "HAVING" ||
           upper == "UNION" || upper == "INTERSECT" || upper == "EXCEPT")) {
        grouped_or_compound = true;
      }
    } else {
      // Leading blanks keep first_word set, so " SELECT" is still seen as a SELECT.
      if (!is_blank(c)) {
        first_word = false;
        after_select_pending = false;
      }
      text += c;
      ++i;
    }
  }
  while (!text.empty() && is_blank(text.back())) text.pop_back();
  out.row_per_table_row = out.is_select && !grouped_or_compound;
  return out;
}

}  // namespace presetdb
