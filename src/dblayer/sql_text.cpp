#include "dblayer/sql_text.h"

#include <cstdint>
#include <optional>

#include "dblayer/failure_sources.h"
#include "platform/codepage.h"
#include "platform/failure.h"

namespace dblayer {
namespace {

bool is_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// A word in upper case when it is short enough to be one of the keywords looked for (the
// longest is DISTINCTROW); longer words are names and come back empty.
class KeywordText {
 public:
  explicit KeywordText(std::string_view word) {
    if (word.size() > sizeof buffer_) return;
    for (size_t i = 0; i < word.size(); ++i) {
      buffer_[i] = quendrel::ascii_upper(word[i]);
    }
    size_ = word.size();
  }
  std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[11] = {};
  size_t size_ = 0;
};
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void unterminated(std::string_view sql, const char* what) {
  throw Failure(errnum::kQuerySyntax, kSourceDatabase,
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
    if (c == '\'') out += '\'';
    out += c;
  }
  out += "' COLLATE NOCASE";
  return out;
}

// Where a literal stands, for the shape of a query: in a condition (WHERE, ON, HAVING) its value
// can be a parameter; elsewhere (the field list, FROM, ORDER BY where a number is a column's
// position, LIMIT) it stays in the text. Each level of parentheses starts with its parent's
// clause; a SELECT inside one starts a field list there.
enum class Clause { Other, Condition };

Clause clause_after(std::string_view upper_word, Clause current) {
  static constexpr std::string_view kConditions[] = {"WHERE", "ON", "HAVING"};
  static constexpr std::string_view kOthers[] = {"SELECT", "FROM",   "JOIN",  "ORDER",     "GROUP",
                                                 "LIMIT",  "OFFSET", "UNION", "INTERSECT", "EXCEPT",
                                                 "WINDOW", "VALUES", "SET"};
  for (std::string_view w : kConditions)
    if (upper_word == w) return Clause::Condition;
  for (std::string_view w : kOthers)
    if (upper_word == w) return Clause::Other;
  return current;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of a number starting at sql[i] (a digit): digits, a fraction, an exponent, and any
// letters stuck to them.
size_t number_end(std::string_view sql, size_t i, bool& whole) {
  size_t end = i;
  while (end < sql.size() && is_digit(sql[end])) ++end;
  whole = true;
  if (end < sql.size() && sql[end] == '.') {
    whole = false;
    ++end;
    while (end < sql.size() && is_digit(sql[end])) ++end;
  }
  if (end < sql.size() && (sql[end] == 'e' || sql[end] == 'E')) {
    size_t exp = end + 1;
    if (exp < sql.size() && (sql[exp] == '+' || sql[exp] == '-')) ++exp;
    if (exp < sql.size() && is_digit(sql[exp])) {
      whole = false;
      end = exp;
      while (end < sql.size() && is_digit(sql[end])) ++end;
    }
  }
  while (end < sql.size() && is_word_char(sql[end])) {
    whole = false;
    ++end;
  }
  return end;
}

// A decimal whole number that fits 64 bits; nullopt otherwise (it then stays in the text).
std::optional<int64_t> whole_number(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    int d = c - '0';
    if (value > (INT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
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
  std::string& shape = out.shape;
  text.reserve(sql.size() + 32);
  shape.reserve(sql.size() + 32);
  std::vector<Clause> clauses{Clause::Other};
  bool own_parameters = false;
  auto both = [&](std::string_view piece) {
    text.append(piece);
    shape.append(piece);
  };
  auto parameter = [&](Variant value, const std::string& literal, std::string_view suffix) {
    text += literal;
    if (clauses.back() == Clause::Condition) {
      out.parameters.push_back(std::move(value));
      shape += "?" + std::to_string(out.parameters.size());
      shape.append(suffix);
    } else {
      shape += literal;
    }
  };
  int depth = 0;
  bool first_word = true;
  bool grouped_or_compound = false;
  bool after_select_pending = false;  // just saw the leading SELECT; ALL may follow

  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '"' || c == '\'') {
      std::string content = read_quoted(sql, i, c, "a quoted text");
      parameter(Variant(content), sqlite_text_literal(content), " COLLATE NOCASE");
      first_word = false;
      after_select_pending = false;
    } else if (c == '[') {
      size_t end = sql.find(']', i + 1);
      if (end == std::string_view::npos) unterminated(sql, "a [name]");
      both(quote_identifier(sql.substr(i + 1, end - i - 1)));
      i = end + 1;
      first_word = false;
      after_select_pending = false;
    } else if (c == '&') {
      both("||");
      ++i;
    } else if (c == '(') {
      ++depth;
      clauses.push_back(clauses.back());
      both(std::string_view(&c, 1));
      ++i;
    } else if (c == ')') {
      --depth;
      if (clauses.size() > 1) clauses.pop_back();
      both(std::string_view(&c, 1));
      ++i;
    } else if (is_digit(c) && (i == 0 || (sql[i - 1] != '.' && !is_word_char(sql[i - 1])))) {
      bool whole = false;
      size_t end = number_end(sql, i, whole);
      std::string_view number = sql.substr(i, end - i);
      std::optional<int64_t> value = whole ? whole_number(number) : std::nullopt;
      if (value) {
        parameter(Variant(*value), std::string(number), "");
      } else {
        both(number);
      }
      i = end;
      first_word = false;
      after_select_pending = false;
    } else if (c == ';') {
      size_t rest = i + 1;
      while (rest < sql.size() && is_blank(sql[rest])) ++rest;
      if (rest != sql.size()) {
        throw Failure(errnum::kTrailingCharacters, kSourceDatabase,
                      "Characters found after end of SQL statement: '" + std::string(sql) + "'.");
      }
      i = sql.size();
    } else if (is_word_start(c)) {
      size_t end = i;
      while (end < sql.size() && is_word_char(sql[end])) ++end;
      std::string_view word = sql.substr(i, end - i);
      KeywordText keyword(word);
      std::string_view upper = keyword.view();
      both(word);
      i = end;
      clauses.back() = clause_after(upper, clauses.back());
      if (first_word) {
        out.is_select = upper == "SELECT";
        after_select_pending = out.is_select;
        if (out.is_select) out.after_select = text.size();
        first_word = false;
        continue;
      }
      if (after_select_pending && upper == "ALL") {
        out.after_select = text.size();
      }
      after_select_pending = false;
      if (depth == 0 &&
          (upper == "DISTINCT" || upper == "DISTINCTROW" || upper == "GROUP" || upper == "HAVING" ||
           upper == "UNION" || upper == "INTERSECT" || upper == "EXCEPT")) {
        grouped_or_compound = true;
      }
    } else {
      // Blanks, operators and punctuation pass as they are, a run of them at a time.
      // (The first one may be a digit stuck to a name or a number: it is taken as it is.)
      size_t end = i;
      for (; end < sql.size(); ++end) {
        char d = sql[end];
        if (end > i && (d == '"' || d == '\'' || d == '[' || d == '&' || d == '(' || d == ')' ||
                        d == ';' || is_word_start(d) || is_digit(d))) {
          break;
        }
        if (!is_blank(d)) {
          first_word = false;
          after_select_pending = false;
        }
        if (d == '?' || d == ':' || d == '@' || d == '$') own_parameters = true;
      }
      both(sql.substr(i, end - i));
      i = end;
    }
  }
  while (!text.empty() && is_blank(text.back())) text.pop_back();
  while (!shape.empty() && is_blank(shape.back())) shape.pop_back();
  out.row_per_table_row = out.is_select && !grouped_or_compound;
  if (!out.is_select || own_parameters) {
    shape.clear();
    out.parameters.clear();
  }
  return out;
}

}  // namespace dblayer
