/*
 * Maps declared column types to the layer's field types and back, and converts values on their way
 * into and out of columns. parse_declared_type looks a declaration up in the synonym table and
 * otherwise falls back to the affinity rules of column_affinity. column_definition writes the
 * declaration for a new column in spellings that parse_declared_type reads back as the same type.
 * coerce_for_column turns a value into what its field type holds before it is stored, raising
 * type-mismatch, overflow or field-too-small failures. delivery_of and from_stored decide how a
 * stored value is handed back for a field type.
 */
#include "dblayer/field_type.h"

#include <cmath>
#include <utility>
#include <vector>

#include "dblayer/failure_sources.h"
#include "dblayer/sql_text.h"
#include "platform/codepage.h"
#include "platform/failure.h"

namespace dblayer {
namespace {

// A declared type name and its field type. The name is matched upper-cased with spaces and tabs
// removed, so "long text" matches LONGTEXT.
struct Synonym {
  const char* name;
  FieldType type;
};

// Type names of Access table definitions and their usual SQL spellings.
constexpr Synonym kSynonyms[] = {
    {"YESNO", FieldType::Boolean},
    {"BIT", FieldType::Boolean},
    {"BOOLEAN", FieldType::Boolean},
    {"LOGICAL", FieldType::Boolean},
    {"LOGICAL1", FieldType::Boolean},
    {"BYTE", FieldType::Byte},
    {"TINYINT", FieldType::Byte},
    {"INTEGER1", FieldType::Byte},
    {"SHORT", FieldType::Integer},
    {"SMALLINT", FieldType::Integer},
    {"INTEGER2", FieldType::Integer},
    {"LONG", FieldType::Long},
    {"INT", FieldType::Long},
    {"INTEGER", FieldType::Long},
    {"INTEGER4", FieldType::Long},
    {"COUNTER", FieldType::Long},
    {"AUTOINCREMENT", FieldType::Long},
    {"CURRENCY", FieldType::Currency},
    {"MONEY", FieldType::Currency},
    {"SINGLE", FieldType::Single},
    {"REAL", FieldType::Single},
    {"FLOAT4", FieldType::Single},
    {"IEEESINGLE", FieldType::Single},
    {"DOUBLE", FieldType::Double},
    {"FLOAT", FieldType::Double},
    {"FLOAT8", FieldType::Double},
    {"IEEEDOUBLE", FieldType::Double},
    {"NUMBER", FieldType::Double},
    {"NUMERIC", FieldType::Double},
    {"DECIMAL", FieldType::Double},
    {"DATETIME", FieldType::Date},
    {"DATE", FieldType::Date},
    {"TIME", FieldType::Date},
    {"TIMESTAMP", FieldType::Date},
    {"TEXT", FieldType::Text},
    {"CHAR", FieldType::Text},
    {"VARCHAR", FieldType::Text},
    {"NVARCHAR", FieldType::Text},
    {"CHARACTER", FieldType::Text},
    {"STRING", FieldType::Text},
    {"ALPHANUMERIC", FieldType::Text},
    {"MEMO", FieldType::Memo},
    {"LONGTEXT", FieldType::Memo},
    {"LONGCHAR", FieldType::Memo},
    {"NOTE", FieldType::Memo},
    {"NTEXT", FieldType::Memo},
    {"CLOB", FieldType::Memo},
    {"LONGBINARY", FieldType::LongBinary},
    {"OLEOBJECT", FieldType::LongBinary},
    {"GENERAL", FieldType::LongBinary},
    {"BLOB", FieldType::LongBinary},
    {"BINARY", FieldType::LongBinary},
    {"VARBINARY", FieldType::LongBinary},
};

// The most characters a Text field holds. It is also the size a Text declaration gets when its
// number is absent or out of range.
constexpr int32_t kMaxTextSize = 255;

// Number of characters of a UTF-8 text.
size_t char_count(std::string_view utf8) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each multi-byte
  // character counts once: "é" is two bytes but one character. Malformed UTF-8 is not checked.
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Always throws a type mismatch naming the value's kind and text, the field's type and the field.
[[noreturn]] void mismatch(const Variant& value, const ColumnKind& kind, std::string_view field,
                           const char* source) {
  throw Failure(errnum::kTypeMismatch, source,
                "Data type mismatch: the " + std::string(kind_name(value.kind())) + " value \"" +
                    value.as_text() + "\" cannot be stored in the " + field_type_name(kind.type) +
                    " field '" + std::string(field) + "'.");
}

// Whole-number fields: Byte takes 0 to 255, Integer takes -32768 to 32767, and any other type
// takes the 32-bit range. An overflow inside as_whole is turned into high + 1, so it fails the
// range check below with the field's limits in the message. Any other failure is a type mismatch.
// Example: 300 for a Byte field throws an overflow ending "(0 to 255)".
int64_t whole_in_range(const Variant& value, const ColumnKind& kind, std::string_view field,
                       const char* source) {
  int64_t low = 0, high = 0;
  switch (kind.type) {
    case FieldType::Byte:
      low = 0, high = 255;
      break;
    case FieldType::Integer:
      low = -32768, high = 32767;
      break;
    default:
      low = INT32_MIN, high = INT32_MAX;
      break;
  }
  int64_t whole = 0;
  try {
    whole = value.as_whole();
  } catch (const Failure& f) {
    if (f.number == errnum::kOverflow)
      whole = high + 1;
    else
      mismatch(value, kind, field, source);
  }
  if (whole < low || whole > high) {
    throw Failure(errnum::kOverflow, source,
                  "Overflow: " + value.as_text() + " does not fit the " +
                      field_type_name(kind.type) + " field '" + std::string(field) + "' (" +
                      std::to_string(low) + " to " + std::to_string(high) + ").");
  }
  return whole;
}

// Dates are refused even though they could read as numbers. Any failure of as_real becomes a type
// mismatch.
double real_of(const Variant& value, const ColumnKind& kind, std::string_view field,
               const char* source) {
  if (value.is_date()) mismatch(value, kind, field, source);
  try {
    return value.as_real();
  } catch (const Failure&) {
    mismatch(value, kind, field, source);
  }
}

}  // namespace

// Accepts 1 to 8 and 10 to 12 and turns each into the FieldType of that value; 9 and anything else
// return false. `out` is written only when true is returned.
bool field_type_from_code(int64_t code, FieldType& out) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
      out = static_cast<FieldType>(code);
      return true;
    default:
      return false;
  }
}

// Type names as the failure messages of this file show them. "?" is returned only for a value that
// is none of the enumerators.
const char* field_type_name(FieldType type) {
  switch (type) {
    case FieldType::Boolean:
      return "Yes/No";
    case FieldType::Byte:
      return "Byte";
    case FieldType::Integer:
      return "Integer";
    case FieldType::Long:
      return "Long";
    case FieldType::Currency:
      return "Currency";
    case FieldType::Single:
      return "Single";
    case FieldType::Double:
      return "Double";
    case FieldType::Date:
      return "Date/Time";
    case FieldType::Text:
      return "Text";
    case FieldType::LongBinary:
      return "Binary";
    case FieldType::Memo:
      return "Memo";
  }
  return "?";
}

// The size a type gets when a declaration carries none. Memo and LongBinary get 0;
// parse_declared_type does not use it for Text.
int32_t default_size(FieldType type) {
  switch (type) {
    case FieldType::Boolean:
      return 1;
    case FieldType::Byte:
      return 1;
    case FieldType::Integer:
      return 2;
    case FieldType::Long:
      return 4;
    case FieldType::Currency:
      return 8;
    case FieldType::Single:
      return 4;
    case FieldType::Double:
      return 8;
    case FieldType::Date:
      return 8;
    case FieldType::Text:
      return 50;
    case FieldType::LongBinary:
      return 0;
    case FieldType::Memo:
      return 0;
  }
  return 0;
}

// Example: "varchar (40)" gives the name "VARCHAR" and the number 40, so {Text, 40}. "TEXT(300)"
// gives {Text, 255}, because sizes above 255 are cut. Only Text uses the number; other synonyms
// take default_size.
ColumnKind parse_declared_type(std::string_view declared) {
  std::string upper = quendrel::ascii_upper(declared);
  // Split "NAME (n[, m])" into the name words and the first number.
  std::string name;
  int32_t number = -1;
  size_t paren = upper.find('(');
  std::string words = upper.substr(0, paren);
  for (char c : words) {
    if (c != ' ' && c != '\t') name += c;
  }
  if (paren != std::string::npos) {
    // Reads from after '(' to the first ',' or ')', so "DECIMAL(10,2)" reads 10. Without either
    // character, substr takes the rest. The number counts only when it is whole and between 1 and
    // INT32_MAX.
    std::optional<Variant> n = parse_number(
        std::string_view(upper).substr(paren + 1, upper.find_first_of(",)", paren) - paren - 1));
    if (n && n->is_whole() && n->whole() > 0 && n->whole() <= INT32_MAX) {
      number = static_cast<int32_t>(n->whole());
    }
  }
  for (const Synonym& s : kSynonyms) {
    if (name == s.name) {
      if (s.type == FieldType::Text) {
        return {FieldType::Text, number > 0 && number <= kMaxTextSize ? number : kMaxTextSize};
      }
      return {s.type, default_size(s.type)};
    }
  }
  // Declarations made by other tools: the kind that holds what the column's affinity keeps.
  switch (column_affinity(name)) {
    case Affinity::Integer:
      return {FieldType::Long, 4};
    case Affinity::Text:
      return {FieldType::Memo, 0};
    case Affinity::Blob:
      return {FieldType::LongBinary, 0};
    case Affinity::Real:
    case Affinity::Numeric:
      return {FieldType::Double, 8};
  }
  return {FieldType::Double, 8};
}

// The tests run in a fixed order, and the first match wins. "CHARINT" is Integer because INT is
// tested before CHAR. An empty declaration is Blob, and anything unmatched is Numeric.
Affinity column_affinity(std::string_view declared) {
  const std::string upper = quendrel::ascii_upper(declared);
  auto holds = [&](const char* part) { return upper.find(part) != std::string::npos; };
  if (holds("INT")) return Affinity::Integer;
  if (holds("CHAR") || holds("CLOB") || holds("TEXT")) return Affinity::Text;
  if (upper.empty() || holds("BLOB")) return Affinity::Blob;
  if (holds("REAL") || holds("FLOA") || holds("DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

// Writes the synonym that parse_declared_type maps back to the same type. Text and Memo compare
// under NOCASE, which in SQLite folds only ASCII letters. "LONGTEXT COLLATE NOCASE" matches no
// synonym once its spaces are removed, but it holds TEXT and so still reads back as Memo.
std::string column_definition(std::string_view name, FieldType type, int32_t size) {
  std::string out = quote_identifier(name) + " ";
  switch (type) {
    case FieldType::Boolean:
      return out + "YESNO";
    case FieldType::Byte:
      return out + "BYTE";
    case FieldType::Integer:
      return out + "SHORT";
    case FieldType::Long:
      return out + "LONG";
    case FieldType::Currency:
      return out + "CURRENCY";
    case FieldType::Single:
      return out + "SINGLE";
    case FieldType::Double:
      return out + "DOUBLE";
    case FieldType::Date:
      return out + "DATETIME";
    case FieldType::Text:
      // A Text size outside 1 to 255 is refused here, before any SQL is made.
      if (size < 1 || size > kMaxTextSize) {
        throw Failure(errnum::kInvalidArgument, kSourceField,
                      "Invalid size " + std::to_string(size) + " for the Text field '" +
                          std::string(name) + "': a Text field holds 1 to 255 characters.");
      }
      return out + "TEXT(" + std::to_string(size) + ") COLLATE NOCASE";
    // LONGTEXT rather than MEMO: SQLite gives "...TEXT" names text affinity, so a memo holding
    // "012" is never turned into the number 12.
    case FieldType::Memo:
      return out + "LONGTEXT COLLATE NOCASE";
    case FieldType::LongBinary:
      return out + "LONGBINARY";
  }
  return out;
}

// Counts characters rather than bytes, so 255 multi-byte characters fit a field of size 255. Memo
// fields and size 0 are not checked.
void check_text_fits(std::string_view text, const ColumnKind& kind, std::string_view field,
                     const char* source) {
  if (kind.type == FieldType::Text && kind.size > 0 &&
      char_count(text) > static_cast<size_t>(kind.size)) {
    throw Failure(errnum::kFieldTooSmall, source,
                  "The field '" + std::string(field) + "' is too small for the text \"" +
                      std::string(text) + "\": it holds at most " + std::to_string(kind.size) +
                      " characters.");
  }
}

Variant coerce_for_column(const Variant& value, const ColumnKind& kind, std::string_view field,
                          const char* source) {
  // Binary data goes into any column as the bytes it is: turned into a text or a number it
  // would lose them.
  if (value.is_null() || value.is_binary()) return value;
  switch (kind.type) {
    case FieldType::Text:
    case FieldType::Memo: {
      // Any kind of value becomes its text and is then length-checked, so 12 stored in a Text(1)
      // field fails.
      std::string text = value.as_text();
      check_text_fits(text, kind, field, source);
      return Variant(std::move(text));
    }
    case FieldType::Boolean:
      if (value.is_date()) mismatch(value, kind, field, source);
      // Dates are refused first. A value that as_yes_no cannot read then becomes a type mismatch.
      try {
        return Variant(value.as_yes_no());
      } catch (const Failure&) {
        mismatch(value, kind, field, source);
      }
    case FieldType::Byte:
    case FieldType::Integer:
    case FieldType::Long:
      if (value.is_date()) mismatch(value, kind, field, source);
      return Variant(whole_in_range(value, kind, field, source));
    case FieldType::Currency:
      // Rounds to four decimal places: 1.23456 becomes 12345.6, then 12346 under the current
      // rounding mode, which is round-to-nearest-even by default, and finally 1.2346.
      return Variant(std::nearbyint(real_of(value, kind, field, source) * 10000.0) / 10000.0);
    case FieldType::Single:
    case FieldType::Double:
      return Variant(real_of(value, kind, field, source));
    case FieldType::Date: {
      // A text is parsed as a date and a number is read as a date serial. Any other kind, or a
      // text that does not parse, is a type mismatch.
      if (value.is_date()) return value;
      std::optional<Date> date;
      if (value.is_text())
        date = Date::parse(value.text());
      else if (value.is_number())
        date = Date::from_serial(value.as_real());
      if (!date) mismatch(value, kind, field, source);
      return Variant(*date);
    }
    case FieldType::LongBinary:
      return value;
  }
  return value;
}

// A text stored in a Boolean or Date field is converted only when it reads as one. A number is
// delivered as text for Text and Memo fields, as yes/no for Boolean, and as a real for Currency,
// Single and Double. Numbers in the other field types come back as stored.
Delivery delivery_of(Variant::Kind stored, FieldType type) {
  switch (stored) {
    case Variant::Kind::Text:
      if (type == FieldType::Boolean) return Delivery::YesNoIfItReads;
      if (type == FieldType::Date) return Delivery::DateIfItReads;
      return Delivery::AsStored;
    case Variant::Kind::Whole:
    case Variant::Kind::Real:
      switch (type) {
        case FieldType::Text:
        case FieldType::Memo:
          return Delivery::AsText;
        case FieldType::Boolean:
          return Delivery::AsYesNo;
        case FieldType::Currency:
        case FieldType::Single:
        case FieldType::Double:
          return Delivery::AsReal;
        default:
          return Delivery::AsStored;
      }
    default:  // null, and binary data, which stays binary in any column
      return Delivery::AsStored;
  }
}

// YesNoIfItReads and DateIfItReads fall back to the stored text when it does not read. AsYesNo has
// no such fallback, so a failure of as_yes_no propagates.
Variant from_stored(Variant stored, FieldType type) {
  switch (delivery_of(stored.kind(), type)) {
    case Delivery::AsStored:
      return stored;
    case Delivery::AsText:
      return Variant(stored.as_text());
    case Delivery::AsReal:
      return Variant(stored.as_real());
    case Delivery::AsYesNo:
      return Variant(stored.as_yes_no());
    case Delivery::YesNoIfItReads:
      try {
        return Variant(stored.as_yes_no());
      } catch (const Failure&) {
        return stored;
      }
    case Delivery::DateIfItReads:
      if (std::optional<Date> d = Date::parse(stored.text())) return Variant(*d);
      return stored;
  }
  return stored;
}

}  // namespace dblayer
