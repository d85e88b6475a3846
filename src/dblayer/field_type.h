// Column kinds of the preset databases and how values are stored in them.
//
// A column is declared with an Access-style type name ("TEXT(50)", "LONG", "SHORT", "DOUBLE",
// "YESNO", "DATETIME", "LONGTEXT" ...), and its Type and Size are read back from that
// declaration, so a table copied column by column (Name, Type, Size) gets columns of the same
// kind. Text columns are declared COLLATE NOCASE: their comparisons and sort order ignore ASCII
// letter case, as the program expects of its database.
//
// Type codes are the field type numbers Windows database programs use (Long = 4, Text = 10 ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/variant.h"

namespace dblayer {

enum class FieldType : int32_t {
  Boolean = 1,      // YESNO; holds yes/no values
  Byte = 2,         // BYTE; whole numbers 0 to 255
  Integer = 3,      // SHORT; whole numbers -32768 to 32767
  Long = 4,         // LONG; 32-bit whole numbers
  Currency = 5,     // CURRENCY; numbers rounded to four decimals
  Single = 6,       // SINGLE; floating-point numbers (held in double precision here)
  Double = 7,       // DOUBLE
  Date = 8,         // DATETIME
  Text = 10,        // TEXT(size); up to `size` characters, 1 to 255
  LongBinary = 11,  // LONGBINARY; also any column whose declaration names no known kind
  Memo = 12,        // LONGTEXT (also read from MEMO); texts of any length
};

// The column kind a field type code stands for; false for an unknown code.
bool field_type_from_code(int64_t code, FieldType& out);
// "Text", "Long" ... for messages.
const char* field_type_name(FieldType type);

struct ColumnKind {
  FieldType type = FieldType::LongBinary;
  int32_t size = 0;  // characters for Text, bytes for the fixed kinds, 0 for Memo/LongBinary
};

// The kind of a column from its declared type, e.g. "TEXT(50)" -> Text 50, "LONG" -> Long 4,
// "integer" -> Long 4, "" -> LongBinary 0. Access synonyms and the usual SQL names are known;
// anything else is judged by its affinity (a name containing INT is a whole number ...).
ColumnKind parse_declared_type(std::string_view declared);

// The affinity SQLite gives a column declared with `declared` (letter case ignored), which
// decides how the column turns a value before storing or comparing it. SQLite's rules, in their
// order: a type containing INT has integer affinity; else one containing CHAR, CLOB or TEXT text
// affinity; else one containing BLOB, or no type at all, none (blob); else one containing REAL,
// FLOA or DOUB real affinity; anything else numeric affinity.
enum class Affinity { Integer, Text, Blob, Real, Numeric };
Affinity column_affinity(std::string_view declared);

// Size a field of this type has when none is asked for (50 for Text).
int32_t default_size(FieldType type);

// The declaration of a column, e.g. "\"var_name\" TEXT(50) COLLATE NOCASE".
// Throws Failure 5 for a Text size outside 1..255.
std::string column_definition(std::string_view name, FieldType type, int32_t size);

// Makes a value fit a column, as writing it into the field does: numbers become texts in a text
// column, texts that read as numbers become numbers, yes/no and dates follow their columns;
// binary data stays as it is in every column.
// Throws Failure 13 (source `source`) when the value cannot become the column's kind, 6 when a
// number does not fit, 3163 when a text is longer than the field's size.
Variant coerce_for_column(const Variant& value, const ColumnKind& kind, std::string_view field,
                          const char* source);

// A text column's part of coerce_for_column for a text: Failure 3163 (source `source`) when the
// text is longer than the field's size; a text goes into a text or memo column as it is.
void check_text_fits(std::string_view text, const ColumnKind& kind, std::string_view field,
                     const char* source);
// Whether a text goes into a column of this kind as it is (a text or memo column).
inline bool takes_text_as_is(const ColumnKind& kind) {
  return kind.type == FieldType::Text || kind.type == FieldType::Memo;
}

// How a column delivers a value the file holds, by the kind the value is stored as (text, whole,
// real, binary or null as SQLite keeps it) and the column's kind: a text column gives a text, a
// yes/no column a yes/no value, a date column a date (when the stored text is one), number
// columns numbers. A stored value that does not fit its column is delivered as it is. Every way
// of reading values (a value at a time, or a row into a row buffer) follows this one rule.
enum class Delivery {
  AsStored,        // the value as the file holds it
  AsText,          // a number in a text column: its text
  AsReal,          // a number in a Currency, Single or Double column: a real number
  AsYesNo,         // a number in a yes/no column
  YesNoIfItReads,  // a text in a yes/no column: yes/no when it reads as one, else the text
  DateIfItReads,   // a text in a date column: the date when it reads as one, else the text
};
Delivery delivery_of(Variant::Kind stored, FieldType type);

// The value a column delivers for what the file holds, by delivery_of.
Variant from_stored(Variant stored, FieldType type);

}  // namespace dblayer
