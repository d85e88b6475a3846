// The value of one database field, as the preset tables hand it around: a text, a whole number,
// a floating-point number, a yes/no value, a date, binary data, or empty (null). A value read from
// a column keeps its kind, so a template row copied value by value lands unchanged in the new
// table.
//
// Conversions that cannot be made (a text that is no number, an empty value where a number is
// needed) raise Failure 13 (type mismatch) or 94 (invalid use of null); a number that does not
// fit raises Failure 6. Their source is the program file name, as for any failed step of ours.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace dblayer {

// A point in time without a time zone, to the second, as a date column holds it.
// Valid from 0100-01-01 to 9999-12-31 23:59:59.
struct Date {
  int64_t seconds = 0;  // since 1970-01-01 00:00:00

  static Date from_civil(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                         int second = 0);
  // Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" ("T" may separate date and
  // time; blanks around are ignored). nullopt for anything else or an impossible date.
  static std::optional<Date> parse(std::string_view text);
  // Days since 1899-12-30 with the time of day as fraction, the count Windows programs use.
  static std::optional<Date> from_serial(double days);
  double serial() const;

  // "YYYY-MM-DD HH:MM:SS": the form a date column stores.
  std::string storage_text() const;
  // "YYYY-MM-DD" at midnight, else "YYYY-MM-DD HH:MM:SS": the form messages and SQL texts show.
  std::string text() const;

  auto operator<=>(const Date&) const = default;
};

// Bytes kept as they are (what SQLite calls a BLOB): never read as a text or a number, so they
// reach the new table byte for byte.
struct Binary {
  std::string bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};

class Variant {
 public:
  enum class Kind { Null, Text, Whole, Real, YesNo, Date, Binary };

  Variant() = default;  // empty (null)
  Variant(std::string text) : value_(std::move(text)) {}
  Variant(std::string_view text) : value_(std::string(text)) {}
  Variant(const char* text) : value_(std::string(text)) {}
  template <std::integral Int>
  requires(!std::same_as<Int, bool> && !std::same_as<Int, char>) Variant(Int whole)
      : value_(static_cast<int64_t>(whole)) {}
  Variant(double real) : value_(real) {}
  Variant(bool yes) : value_(yes) {}
  Variant(Date date) : value_(date) {}
  Variant(Binary data) : value_(std::move(data)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_whole() const { return kind() == Kind::Whole; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_number() const { return is_whole() || is_real(); }
  bool is_yes_no() const { return kind() == Kind::YesNo; }
  bool is_date() const { return kind() == Kind::Date; }
  bool is_binary() const { return kind() == Kind::Binary; }

  // The stored alternative itself; throw std::bad_variant_access for another kind.
  const std::string& text() const { return std::get<std::string>(value_); }
  int64_t whole() const { return std::get<int64_t>(value_); }
  double real() const { return std::get<double>(value_); }
  bool yes_no() const { return std::get<bool>(value_); }
  const dblayer::Date& date() const { return std::get<dblayer::Date>(value_); }
  const dblayer::Binary& binary() const { return std::get<dblayer::Binary>(value_); }

  // Makes the value the text `text`, reusing the room of the text it holds already: a value
  // refilled row after row allocates only when a text outgrows the ones before.
  void set_text(std::string_view text) {
    if (auto* held = std::get_if<std::string>(&value_)) {
      held->assign(text.data(), text.size());
    } else {
      value_.emplace<std::string>(text);
    }
  }

  // The plain text of the value: a text as it is, a number in decimal (shortest form that reads
  // back the same; "1.5", "42", "1E+20"), yes/no as "True"/"False", a date as Date::text(),
  // binary data as "[binary, <n> bytes]" (never its bytes), empty as "". Never fails.
  std::string as_text() const;
  // A whole number: numbers round half to even, "True" is -1, a text must read as a number;
  // binary data is no number (Failure 13), nor a yes/no value.
  int64_t as_whole() const;
  double as_real() const;
  // A yes/no value: a number is true when not 0; a text may be True/False, Yes/No, On/Off or a
  // number.
  bool as_yes_no() const;

  // Same kind and same value (a whole 1 is not the real 1.0, nor the text "1").
  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, std::string, int64_t, double, bool, dblayer::Date, dblayer::Binary>
      value_;
};

// A kind's name for messages: "Null", "Text", "Whole", "Real", "YesNo", "Date", "Binary".
const char* kind_name(Variant::Kind kind);

// Reads a whole or decimal number ("12", "-3.5", " 1e3 "); nullopt when the text is no number.
std::optional<Variant> parse_number(std::string_view text);

// For test output.
void PrintTo(const Variant& value, std::ostream* os);
void PrintTo(const Date& value, std::ostream* os);

}  // namespace dblayer
