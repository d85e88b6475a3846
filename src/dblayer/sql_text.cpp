#include "dblayer/sql_text.h"

#include <cctype>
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

// `content` between two `quote` characters, each of them inside it doubled.
std::string quoted(std::string_view content, char quote) {
  std::string out(1, quote);
  for (char c : content) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string sqlite_text_literal(std::string_view content) {
  return quoted(content, '\'') + " COLLATE NOCASE";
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

bool is_name_char(char c) { return is_word_char(c) && c != '$'; }

// Reads a query of the program's dialect token by token and writes its SQLite text and its
// shape side by side (see TranslatedQuery).
class QueryTranslator {
 public:
  explicit QueryTranslator(std::string_view sql) : sql_(sql) {
    out_.text.reserve(sql.size() + 32);
    out_.shape.reserve(sql.size() + 32);
  }

  TranslatedQuery translate() {
    while (i_ < sql_.size()) next_token();
    return finish();
  }

 private:
  void next_token() {
    const char c = sql_[i_];
    if (c == '"' || c == '\'') {
      quoted_text(c);
    } else if (c == '[') {
      bracketed_name();
    } else if (c == '&') {
      both("||");
      ++i_;
    } else if (c == '(' || c == ')') {
      parenthesis(c);
    } else if (is_digit(c) && (i_ == 0 || (sql_[i_ - 1] != '.' && !is_word_char(sql_[i_ - 1])))) {
      number();
    } else if (c == ';') {
      statement_end();
    } else if (is_word_start(c)) {
      word();
    } else {
      punctuation();
    }
  }

  // A piece that stands in the text and in the shape alike.
  void both(std::string_view piece) {
    out_.text.append(piece);
    out_.shape.append(piece);
  }

  // A literal: in the text as written (made SQLite's), in the shape a parameter where it stands
  // in a condition.
  void literal(Variant value, const std::string& written, std::string_view suffix) {
    out_.text += written;
    if (clauses_.back() == Clause::Condition) {
      out_.parameters.push_back(std::move(value));
      out_.shape += "?" + std::to_string(out_.parameters.size());
      out_.shape.append(suffix);
    } else {
      out_.shape += written;
    }
  }

  // Something other than the leading SELECT [ALL] has been seen.
  void past_the_start() {
    first_word_ = false;
    after_select_pending_ = false;
  }

  void quoted_text(char quote) {
    std::string content = read_quoted(sql_, i_, quote, "a quoted text");
    literal(Variant(content), sqlite_text_literal(content), " COLLATE NOCASE");
    past_the_start();
  }

  void bracketed_name() {
    size_t end = sql_.find(']', i_ + 1);
    if (end == std::string_view::npos) unterminated(sql_, "a [name]");
    both(quote_identifier(sql_.substr(i_ + 1, end - i_ - 1)));
    i_ = end + 1;
    past_the_start();
  }

  // Each level of parentheses starts in its parent's clause.
  void parenthesis(char c) {
    if (c == '(') {
      ++depth_;
      clauses_.push_back(clauses_.back());
    } else {
      --depth_;
      if (clauses_.size() > 1) clauses_.pop_back();
    }
    both(std::string_view(&c, 1));
    ++i_;
  }

  void number() {
    bool whole = false;
    size_t end = number_end(sql_, i_, whole);
    std::string_view digits = sql_.substr(i_, end - i_);
    std::optional<int64_t> value = whole ? whole_number(digits) : std::nullopt;
    if (value) {
      literal(Variant(*value), std::string(digits), "");
    } else {
      both(digits);
    }
    i_ = end;
    past_the_start();
  }

  // One ";" may end the statement; anything but blanks after it is a second statement.
  void statement_end() {
    size_t rest = i_ + 1;
    while (rest < sql_.size() && is_blank(sql_[rest])) ++rest;
    if (rest != sql_.size()) {
      throw Failure(errnum::kTrailingCharacters, kSourceDatabase,
                    "Characters found after end of SQL statement: '" + std::string(sql_) + "'.");
    }
    i_ = sql_.size();
  }

  // A keyword or a name: it passes as written, and a keyword tells the clause, whether the query
  // is a SELECT and whether its rows can stand for table rows.
  void word() {
    size_t end = i_;
    while (end < sql_.size() && is_word_char(sql_[end])) ++end;
    std::string_view written = sql_.substr(i_, end - i_);
    KeywordText keyword(written);
    std::string_view upper = keyword.view();
    both(written);
    i_ = end;
    clauses_.back() = clause_after(upper, clauses_.back());
    if (first_word_) {
      out_.is_select = upper == "SELECT";
      if (out_.is_select) out_.after_select = out_.text.size();
      first_word_ = false;
      after_select_pending_ = out_.is_select;
      return;
    }
    if (after_select_pending_ && upper == "ALL") out_.after_select = out_.text.size();
    after_select_pending_ = false;
    if (depth_ == 0 &&
        (upper == "DISTINCT" || upper == "DISTINCTROW" || upper == "GROUP" || upper == "HAVING" ||
         upper == "UNION" || upper == "INTERSECT" || upper == "EXCEPT")) {
      grouped_or_compound_ = true;
    }
  }

  // Blanks, operators and punctuation pass as they are, a run of them at a time. (The first one
  // may be a digit stuck to a name or a number: it is taken as it is.)
  void punctuation() {
    size_t end = i_;
    for (; end < sql_.size(); ++end) {
      char d = sql_[end];
      if (end > i_ && (d == '"' || d == '\'' || d == '[' || d == '&' || d == '(' || d == ')' ||
                       d == ';' || is_word_start(d) || is_digit(d))) {
        break;
      }
      if (!is_blank(d)) past_the_start();
      if (d == '?' || d == ':' || d == '@' || d == '$') own_parameters_ = true;
    }
    both(sql_.substr(i_, end - i_));
    i_ = end;
  }

  TranslatedQuery finish() {
    while (!out_.text.empty() && is_blank(out_.text.back())) out_.text.pop_back();
    while (!out_.shape.empty() && is_blank(out_.shape.back())) out_.shape.pop_back();
    out_.row_per_table_row = out_.is_select && !grouped_or_compound_;
    // A query with parameters of its own cannot take more; only a SELECT is kept as a shape.
    if (!out_.is_select || own_parameters_) {
      out_.shape.clear();
      out_.parameters.clear();
    }
    return std::move(out_);
  }

  std::string_view sql_;
  size_t i_ = 0;
  TranslatedQuery out_;
  std::vector<Clause> clauses_{Clause::Other};
  int depth_ = 0;
  bool first_word_ = true;
  bool after_select_pending_ = false;  // just saw the leading SELECT; ALL may follow
  bool grouped_or_compound_ = false;
  bool own_parameters_ = false;
};

}  // namespace

std::string quote_identifier(std::string_view name) { return quoted(name, '"'); }

TranslatedQuery translate_query(std::string_view sql) { return QueryTranslator(sql).translate(); }

std::string with_rowid_first(const std::string& form, size_t after_select) {
  return form.substr(0, after_select) + " _rowid_," + form.substr(after_select);
}

std::optional<std::string> rowid_only_form(const std::string& form, size_t after_select) {
  std::string upper = form;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t order = upper.find("ORDER BY");
  if (order == std::string::npos || upper.find_first_of("0123456789", order) != std::string::npos) {
    return std::nullopt;
  }
  size_t at = after_select;
  auto skip_blanks = [&] {
    while (at < form.size() && std::isspace(static_cast<unsigned char>(form[at]))) ++at;
  };
  skip_blanks();
  if (at < form.size() && form[at] != '*') {  // a table's name and a dot first
    if (form[at] == '"') {
      at = form.find('"', at + 1);
      if (at == std::string::npos) return std::nullopt;
      ++at;
    } else {
      while (at < form.size() && is_name_char(form[at])) ++at;
    }
    if (at >= form.size() || form[at] != '.') return std::nullopt;
    ++at;
  }
  if (at >= form.size() || form[at] != '*') return std::nullopt;
  ++at;
  const size_t star_end = at;
  skip_blanks();
  if (at == star_end || upper.compare(at, 4, "FROM") != 0 || at + 4 >= form.size() ||
      is_name_char(form[at + 4])) {
    return std::nullopt;
  }
  return form.substr(0, after_select) + " _rowid_ " + form.substr(at);
}

std::string_view trim_source(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n' || text.back() == ';')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace dblayer
