/*
 * Converts dates, kept as whole seconds counted from 1970-01-01, to and from "YYYY-MM-DD HH:MM:SS"
 * text and to and from serial day numbers counted from day 0 at 1899-12-30, and converts Variant
 * values to text, whole numbers, reals and yes/no. parse and from_serial accept only dates between
 * the first moment of year 100 and the last second of year 9999. A conversion that cannot be made
 * throws Failure under the program file's name: Invalid use of Null for a null, Type mismatch for
 * a kind or text that cannot be read, and Overflow for a real beyond 64 bits. Text becomes a
 * number through parse_number, which tries a whole number before a real.
 */
#include "dblayer/variant.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"

namespace dblayer {
namespace {

namespace chr = std::chrono;

constexpr int64_t kSecondsPerDay = 86400;
// 1899-12-30, day 0 of the serial day count, relative to 1970-01-01.
constexpr int64_t kSerialEpochDays = -25569;

// The two ends of the accepted range; in_range checks both for parse and for from_serial.
const Date kFirstDate = Date::from_civil(100, 1, 1);
const Date kLastDate = Date::from_civil(9999, 12, 31, 23, 59, 59);

bool in_range(const Date& d) { return d >= kFirstDate && d <= kLastDate; }

// Removes only spaces and tabs; line breaks stay and make a date or number unreadable.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads exactly `width` digits at `pos`, or fails.
bool read_digits(std::string_view s, size_t& pos, size_t width, int& out) {
  // On failure neither `pos` nor `out` is changed.
  if (pos + width > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

[[noreturn]] void mismatch(const Variant& v, const char* wanted) {
  throw Failure(errnum::kTypeMismatch, quendrel::program_file_name(),
                std::string("Type mismatch: the ") + kind_name(v.kind()) + " value \"" +
                    v.as_text() + "\" cannot be used as " + wanted + ".");
}

[[noreturn]] void null_use(const char* wanted) {
  throw Failure(
      errnum::kInvalidUseOfNull, quendrel::program_file_name(),
      std::string("Invalid use of Null: an empty value cannot be used as ") + wanted + ".");
}

// Pads to two digits, so 7 gives "07"; the values passed are hours, minutes and seconds, which
// always fit the buffer.
std::string two(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

// Counts the days since 1970-01-01 and adds the time of day, so day 1 at 12:00:00 is 86400 + 43200
// = 129600 seconds. parse checks the calendar date before it calls this.
Date Date::from_civil(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  chr::sys_days days{chr::year{year} / chr::month{month} / chr::day{day}};
  return Date{static_cast<int64_t>(days.time_since_epoch().count()) * kSecondsPerDay + hour * 3600 +
              minute * 60 + second};
}

// Accepts a trimmed "YYYY-MM-DD" with an optional time of "HH:MM" or "HH:MM:SS" after a blank or a
// 'T', and nothing after that. Missing seconds count as 0, and a missing time counts as midnight.
std::optional<Date> Date::parse(std::string_view text) {
  std::string_view s = trim(text);
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!read_digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' ||
      !read_digits(s, pos, 2, mo) || pos >= s.size() || s[pos++] != '-' ||
      !read_digits(s, pos, 2, d)) {
    return std::nullopt;
  }
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' ||
        !read_digits(s, pos, 2, mi)) {
      return std::nullopt;
    }
    if (pos < s.size()) {
      if (s[pos++] != ':' || !read_digits(s, pos, 2, se)) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
  }
  chr::year_month_day ymd{chr::year{y}, chr::month{static_cast<unsigned>(mo)},
                          chr::day{static_cast<unsigned>(d)}};
  // ok() refuses a day beyond the month's length; read_digits never yields negatives, so only the
  // upper bounds need checking.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  Date out = from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, se);
  if (!in_range(out)) return std::nullopt;
  return out;
}

// Rounds to the nearest second, so 1.5 days is 129600 seconds after serial day 0. The 1e15 bound
// keeps the cast to int64 defined before the range check, and a NaN or infinity gives nothing.
std::optional<Date> Date::from_serial(double days) {
  if (!std::isfinite(days)) return std::nullopt;
  double secs = std::nearbyint(days * kSecondsPerDay);
  if (std::fabs(secs) > 1e15) return std::nullopt;
  Date out{static_cast<int64_t>(secs) + kSerialEpochDays * kSecondsPerDay};
  if (!in_range(out)) return std::nullopt;
  return out;
}

// The inverse of from_serial: the first moment of 1970-01-01 gives 25569.0.
double Date::serial() const {
  return static_cast<double>(seconds - kSerialEpochDays * kSecondsPerDay) / kSecondsPerDay;
}

std::string Date::storage_text() const {
  // Rounds the day count down for negative seconds: -1 gives day -1 with 86399 seconds left, which
  // is 23:59:59 of the day before.
  int64_t day_count =
      seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  int64_t rest = seconds - day_count * kSecondsPerDay;
  chr::year_month_day ymd{chr::sys_days{chr::days{day_count}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf) + " " + two(static_cast<int>(rest / 3600)) + ":" +
         two(static_cast<int>(rest / 60 % 60)) + ":" + two(static_cast<int>(rest % 60));
}

std::string Date::text() const {
  std::string full = storage_text();
  // A date at midnight keeps only its first 10 characters, the "YYYY-MM-DD" part.
  if (full.ends_with(" 00:00:00")) full.resize(10);
  return full;
}

const char* kind_name(Variant::Kind kind) {
  switch (kind) {
    case Variant::Kind::Null:
      return "Null";
    case Variant::Kind::Text:
      return "Text";
    case Variant::Kind::Whole:
      return "Whole";
    case Variant::Kind::Real:
      return "Real";
    case Variant::Kind::YesNo:
      return "YesNo";
    case Variant::Kind::Date:
      return "Date";
    case Variant::Kind::Binary:
      return "Binary";
  }
  return "?";
}

// Allows a single leading '+', which is dropped, and a '-' followed by digits; "+-5", "++5" and
// "-" alone are refused. "42" becomes Whole 42. "4.2", "1e3", and a whole number too large for 64
// bits such as 99999999999999999999 become Real. The whole string must be consumed, and infinity
// and NaN are refused.
std::optional<Variant> parse_number(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  bool plus = s.front() == '+';
  std::string_view digits = plus ? s.substr(1) : s;
  if (digits.empty() || digits.front() == '+' ||
      (digits.front() == '-' && (plus || digits.size() == 1))) {
    return std::nullopt;
  }
  int64_t whole = 0;
  auto [wend, werr] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  if (werr == std::errc() && wend == digits.data() + digits.size()) return Variant(whole);
  double real = 0;
  auto [rend, rerr] = std::from_chars(digits.data(), digits.data() + digits.size(), real,
                                      std::chars_format::general);
  if (rerr == std::errc() && rend == digits.data() + digits.size() && std::isfinite(real)) {
    return Variant(real);
  }
  return std::nullopt;
}

std::string Variant::as_text() const {
  switch (kind()) {
    case Kind::Null:
      return "";
    case Kind::Text:
      return text();
    case Kind::Whole:
      return std::to_string(whole());
    case Kind::Real: {
      char buf[64];
      // to_chars writes the shortest text that reads back as the same double; the exponent letter
      // is then upper-cased, so 1e+20 becomes "1E+20".
      auto [end, err] = std::to_chars(buf, buf + sizeof buf, real());
      std::string out(buf, err == std::errc() ? end : buf);
      for (char& c : out) {
        if (c == 'e') c = 'E';
      }
      return out;
    }
    case Kind::YesNo:
      return yes_no() ? "True" : "False";
    case Kind::Date:
      return date().text();
    case Kind::Binary:
      return "[binary, " + std::to_string(binary().bytes.size()) + " bytes]";
  }
  return "";
}

int64_t Variant::as_whole() const {
  switch (kind()) {
    case Kind::Null:
      // null_use and mismatch never return, so no case falls through into the next.
      null_use("a number");
    case Kind::Whole:
      return whole();
    case Kind::YesNo:
      return yes_no() ? -1 : 0;
    case Kind::Real: {
      double r = std::nearbyint(real());  // the default rounding mode rounds half to even
      // 9.2233720368547758e18 is 2^63, so r must lie in [-2^63, 2^63) for the cast to be defined;
      // a NaN fails both comparisons and counts as an overflow.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
        throw Failure(errnum::kOverflow, quendrel::program_file_name(),
                      "Overflow: " + as_text() + " does not fit a whole number.");
      }
      return static_cast<int64_t>(r);
    }
    case Kind::Text: {
      std::optional<Variant> n = parse_number(text());
      if (!n) mismatch(*this, "a number");
      return n->as_whole();
    }
    case Kind::Date:
      mismatch(*this, "a whole number");
    case Kind::Binary:
      mismatch(*this, "a whole number");
  }
  return 0;
}

double Variant::as_real() const {
  switch (kind()) {
    case Kind::Null:
      null_use("a number");
    case Kind::Whole:
      return static_cast<double>(whole());
    case Kind::Real:
      return real();
    case Kind::YesNo:
      return yes_no() ? -1.0 : 0.0;
    case Kind::Text: {
      std::optional<Variant> n = parse_number(text());
      if (!n) mismatch(*this, "a number");
      return n->as_real();
    }
    case Kind::Date:
      // A date is given as its serial day number.
      return date().serial();
    case Kind::Binary:
      mismatch(*this, "a number");
  }
  return 0;
}

// Text is trimmed and compared without regard to case with TRUE/YES/ON and FALSE/NO/OFF, and
// otherwise read as a number, where anything but zero counts as yes. "0" gives no, "-1" gives yes,
// and "maybe" throws a type mismatch.
bool Variant::as_yes_no() const {
  switch (kind()) {
    case Kind::Null:
      null_use("a yes/no value");
    case Kind::YesNo:
      return yes_no();
    case Kind::Whole:
      return whole() != 0;
    case Kind::Real:
      return real() != 0.0;
    case Kind::Text: {
      std::string t = quendrel::ascii_upper(trim(text()));
      if (t == "TRUE" || t == "YES" || t == "ON") return true;
      if (t == "FALSE" || t == "NO" || t == "OFF") return false;
      std::optional<Variant> n = parse_number(t);
      if (!n) mismatch(*this, "a yes/no value");
      return n->as_yes_no();
    }
    case Kind::Date:
    case Kind::Binary:
      mismatch(*this, "a yes/no value");
  }
  return false;
}

// Prints the kind, followed by the value's text in parentheses unless the value is null, for
// example Whole(42) or just Null.
void PrintTo(const Variant& value, std::ostream* os) {
  *os << kind_name(value.kind());
  if (!value.is_null()) *os << "(" << value.as_text() << ")";
}

void PrintTo(const Date& value, std::ostream* os) { *os << value.storage_text(); }

}  // namespace dblayer
