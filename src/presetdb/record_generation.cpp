#include "presetdb/record_generation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/guard.h"
#include "dblayer/row_access.h"
#include "dblayer/row_buffer.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "platform/toolkit.h"
#include "presetdb/component_lookups.h"
#include "presetdb/preset_tables.h"
#include "settings/machine_list.h"

namespace {

using dblayer::Field;
using dblayer::Recordset;
using dblayer::RowInserter;
using dblayer::Variant;
using presetdb::kIdColumn;
using presetdb::kPartColumn;
using presetdb::kVarNameColumn;

constexpr const char* kTemplateQuery =
    "SELECT Source_PRESET_DEFS.* From Source_PRESET_DEFS ORDER BY Source_PRESET_DEFS.ID";
// Only machine 1 of the machine list is generated, however many machines the project has.
constexpr int kMachine = 1;

[[noreturn]] void overflow() {
  throw Failure(errnum::kOverflow, quendrel::program_file_name(), "Overflow");
}

// A column of the new rows looked up by name once; a missing column fails at every use, as a
// lookup at every use would.
class NamedColumn {
 public:
  NamedColumn(const RowInserter& rows, const char* name) {
    try {
      column_ = rows.ColumnIndex(name);
    } catch (const Failure& failure) {
      missing_ = failure;
    }
  }
  int32_t get() const {
    if (!column_) throw *missing_;
    return *column_;
  }

 private:
  std::optional<int32_t> column_;
  std::optional<Failure> missing_;
};

// Where `search` first occurs in `text`, ASCII letter case ignored. Most texts hold no
// placeholder, so the first character is looked for alone before the rest is compared.
size_t find_ignoring_case(std::string_view text, std::string_view search) {
  if (search.empty()) return 0;
  if (search.size() > text.size()) return std::string::npos;
  const char first = quendrel::ascii_upper(search.front());
  const size_t last = text.size() - search.size();
  // A search that starts with no letter (the placeholders start with "#") finds its candidates
  // by that character alone.
  const bool first_is_letter = first >= 'A' && first <= 'Z';
  for (size_t at = 0; at <= last; ++at) {
    if (!first_is_letter) {
      at = text.find(first, at);
      if (at == std::string::npos || at > last) return std::string::npos;
    } else if (quendrel::ascii_upper(text[at]) != first) {
      continue;
    }
    if (quendrel::iequals_ascii(text.substr(at, search.size()), search)) return at;
  }
  return std::string::npos;
}

// The 1-based character position of a byte offset, counted in UTF-16 units as a text's
// positions are counted where they must fit 16 bits.
size_t character_position(std::string_view text, size_t byte_offset) {
  size_t units = 0;
  for (size_t i = 0; i < byte_offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;  // a lead byte; 4-byte ones are pairs
  }
  return units + 1;
}

// Where ReplaceSearchItem replaces in `text`: the byte offset of the first occurrence of
// `search`, or npos when there is none (an empty text has none). Failure 6 when the occurrence
// starts beyond the 32767th character: its position is a 16-bit number.
size_t search_item_at(std::string_view text, std::string_view search) {
  if (text.empty()) return std::string::npos;
  size_t at = find_ignoring_case(text, search);
  if (at != std::string::npos && at >= static_cast<size_t>(INT16_MAX) &&
      character_position(text, at) > INT16_MAX) {
    overflow();
  }
  return at;
}

// Runs the work of one ReplaceSearchItem call as the one step of its guard: a failure is
// reported under "ReplaceSearchItem" exactly as a Guard of that name reports a failed step (the
// failure is thrown again inside such a step). The Guard is made only then, so that a call costs
// no more than its work: it is made for every value of every generated row. False after a
// failure.
template <class Work>
bool replace_search_item_step(Work&& work) {
  try {
    work();
    return true;
  } catch (const std::exception&) {
    Guard("ReplaceSearchItem").step([] { throw; });
    return false;
  }
}

// ReplaceSearchItem for a text that is kept: the text with the replacement made, written into
// `out` (whose room serves row after row), or false when `search` does not occur (or its position
// was reported as a failure), so that a text without the placeholder is not copied.
bool replaced_search_item(std::string_view text, std::string_view search,
                          std::string_view replacement, std::string& out) {
  bool replaced = false;
  replace_search_item_step([&] {
    size_t at = search_item_at(text, search);
    if (at == std::string::npos) return;
    out.assign(text.substr(0, at)).append(replacement).append(text.substr(at + search.size()));
    replaced = true;
  });
  return replaced;
}

// ReplaceSearchItem on `text` in place; after a failure the text is as it was (a string's
// replace changes nothing when it fails).
void replace_search_item_in(std::string& text, std::string_view search,
                            std::string_view replacement) {
  replace_search_item_step([&] {
    size_t at = search_item_at(text, search);
    if (at != std::string::npos) text.replace(at, search.size(), replacement);
  });
}

// GeneratedVarName written into `name`, whose room serves row after row.
void generated_var_name_into(std::string& name, int system, int64_t part,
                             std::string_view template_name, std::string_view machine) {
  const std::string& pattern = presetdb::VarNamePatterns.at(system, part);
  if (!replaced_search_item(pattern, presetdb::kVarNamePlaceholder, template_name, name)) {
    name.assign(pattern);
  }
  // Up to two machine placeholders per pattern.
  replace_search_item_in(name, presetdb::kMachinePlaceholder, machine);
  replace_search_item_in(name, presetdb::kMachinePlaceholder, machine);
}

std::vector<Field> fields_of(const Recordset& rs) {
  std::vector<Field> fields;
  for (Field field : rs.Fields()) fields.push_back(field);
  return fields;
}

// The template rows in ascending ID, every value as read (its kind kept), held compactly. A
// value that cannot be read is reported and stays empty. A position outside it is Failure 9.
using TemplateBuffer = dblayer::RowBuffer;

// Reads whole template rows into the buffer in passes of a few dozen, with the event pass offered
// between them, up to `max_rows` rows or up to a row that does not read whole. Returns the rows
// read.
size_t read_template_rows(Guard& guard, Recordset& templates, size_t max_rows,
                          TemplateBuffer& buffer) {
  constexpr size_t kRowsPerPass = 64;
  size_t read = 0;
  while (read < max_rows) {
    quendrel::yield_to_events();
    size_t pass = 0;
    guard.step_unreported(
        [&] { pass = templates.ReadRows(buffer, std::min(kRowsPerPass, max_rows - read)); });
    read += pass;
    if (pass == 0) break;
  }
  return read;
}

// Appends the current template row to the buffer: the whole row in one read; when that fails,
// value by value, so that each value that cannot be read is reported on its own and stays empty.
void read_template_row(Guard& guard, const Recordset& templates, const std::vector<Field>& fields,
                       TemplateBuffer& buffer) {
  if (guard.step_unreported([&] { templates.ReadRow(buffer); })) return;
  std::vector<Variant> row(fields.size());
  for (size_t column = 0; column < fields.size(); ++column) {
    guard.step([&] { row[column] = fields[column].Value(); });
  }
  buffer.Append(row);
}

// PRESET_DEFS of `db`, ready to take rows; not open after a reported failure.
RowInserter insert_rows(Guard& guard, const dblayer::Database& db) {
  RowInserter rows;
  guard.step([&] { rows = db.InsertRows(presetdb::kPresetDefsTable); });
  return rows;
}

// Generates the rows of one machine into PRESET_DEFS. Each value is set as a step of its own, so
// that a value that cannot be set is reported on its own and the rest of its row still goes in;
// the row is stored as one step.
class RowGenerator {
 public:
  RowGenerator(Guard& guard, const dblayer::Database& db, std::string machine)
      : guard_(guard),
        rows_(insert_rows(guard, db)),
        machine_(std::move(machine)),
        id_(rows_, kIdColumn),
        part_(rows_, kPartColumn) {
    if (!rows_.IsOpen()) return;
    columns_ = rows_.ColumnCount();
    for (int32_t column = 0; column < columns_; ++column) {
      is_var_name_.push_back(quendrel::iequals_ascii(rows_.ColumnName(column), kVarNameColumn));
    }
  }

  void generate(const TemplateBuffer& buffer) {
    if (!rows_.IsOpen()) return;
    for (size_t row = 0; row < buffer.Rows(); ++row) {
      quendrel::yield_to_events();
      rows_.Clear();
      // The generated rows are numbered from 1 in template order, whatever IDs the template has.
      guard_.step([&] { rows_.Set(id_.get(), Variant(next_id_)); });
      ++next_id_;
      // The first column, ID, is never copied. A text is taken as a view into the buffer.
      for (int32_t column = 1; column < columns_; ++column) {
        std::optional<std::string_view> text;
        Variant value;
        if (!guard_.step([&] {
              text = buffer.Text(row, static_cast<size_t>(column));
              if (!text) value = buffer.Value(row, static_cast<size_t>(column));
            })) {
          continue;
        }
        if (text) {
          write_text(column, *text);
        } else {
          guard_.step([&] { rows_.Set(column, value); });
        }
      }
      guard_.step([&] { rows_.Insert(); });
    }
  }

 private:
  void write_text(int32_t column, std::string_view text) {
    if (is_var_name_[static_cast<size_t>(column)]) {
      write_var_name(column, text);
      return;
    }
    const bool replaced =
        replaced_search_item(text, presetdb::kMachinePlaceholder, machine_, replaced_);
    guard_.step([&] { rows_.SetText(column, replaced ? std::string_view(replaced_) : text); });
  }

  // The variable name under both naming systems, from the pattern of the row's part. The old
  // rows of the component database are switched to the project's naming, and the row gets the
  // project's name. A name whose pattern cannot be looked up (no part value yet, a part outside
  // 1 to 50) is reported and left out: the row keeps an empty var_name, which no takeover
  // matches, and no old row is renamed after it.
  void write_var_name(int32_t column, std::string_view template_name) {
    std::array<bool, 2> named{};
    for (int system = 0; system < 2; ++system) {
      guard_.step([&] {
        candidate_name(candidates_[system], system, template_name);
        named[system] = true;
      });
    }
    if (named[0] && named[1]) VarNameInQuelleErsetzen(candidates_[0], candidates_[1]);
    guard_.step([&] {
      int16_t system = presetdb::SystemIndex;
      if (system < 0 || system > 1) {
        throw Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                      "Subscript out of range");
      }
      if (named[system]) rows_.SetText(column, candidates_[system]);
    });
  }

  // The row being built must already hold its part: part stands before var_name.
  void candidate_name(std::string& name, int system, std::string_view template_name) {
    const Variant& part = rows_.Value(part_.get());
    generated_var_name_into(name, system, part.as_whole(), template_name, machine_);
  }

  Guard& guard_;
  RowInserter rows_;
  std::string machine_;
  NamedColumn id_;
  NamedColumn part_;
  int32_t columns_ = 0;
  std::vector<bool> is_var_name_;
  // Room for the texts made for a row, kept from row to row: a text with its placeholder
  // replaced, and the var_name under each naming system.
  std::string replaced_;
  std::array<std::string, 2> candidates_;
  // Wider than the 16-bit row count, so that counting on after the last row of a 32767-row
  // template is no overflow.
  int32_t next_id_ = 1;
};

}  // namespace

std::string ReplaceSearchItem(std::string text, std::string_view search,
                              std::string_view replacement) {
  replace_search_item_in(text, search, replacement);
  return text;
}

std::string GeneratedVarName(int system, int64_t part, const std::string& template_name,
                             const std::string& machine) {
  std::string name;
  generated_var_name_into(name, system, part, template_name, machine);
  return name;
}

void CreateRecordSets(const dblayer::Database& db) {
  Guard guard("CreateRecordSets");

  std::string valid_machines = GetValidMachines();

  Recordset presets;
  Recordset templates;
  // The destination, opened as a recordset to find it; its rows go in through a RowInserter.
  guard.step([&] { presets = db.OpenRecordset(presetdb::kPresetDefsTable); });
  guard.step([&] { templates = db.OpenRecordset(kTemplateQuery); });
  if (!presets.IsOpen() || !templates.IsOpen()) return;

  // The row count is a 16-bit number: a larger template is reported and generates nothing.
  int16_t count = 0;
  guard.step([&] {
    int32_t n = templates.RecordCount();
    if (n > INT16_MAX) overflow();
    count = static_cast<int16_t>(n);
  });
  if (count <= 0) return;

  // Read once; every row is generated from the buffer.
  std::vector<Field> template_fields;
  guard.step([&] { template_fields = fields_of(templates); });
  TemplateBuffer buffer(template_fields.size());
  buffer.Reserve(static_cast<size_t>(count));
  guard.step([&] { templates.MoveFirst(); });
  for (size_t row = 0; row < static_cast<size_t>(count);) {
    row += read_template_rows(guard, templates, static_cast<size_t>(count) - row, buffer);
    if (row == static_cast<size_t>(count)) break;
    quendrel::yield_to_events();
    read_template_row(guard, templates, template_fields, buffer);
    guard.step([&] { templates.MoveNext(); });
    ++row;
  }

  // The template's pages are not read again: their memory goes to the rows being generated.
  guard.step_unreported([&] { db.ReleaseReadPages(); });

  bool enabled = false;
  guard.step([&] { enabled = quendrel::machine_enabled(kMachine, valid_machines); });
  if (!enabled) return;
  std::string machine;
  if (!guard.step([&] { machine = ExistingMachines.name(kMachine); })) return;

  // The old rows of the component database are switched through one open database for the
  // whole generation instead of one open per row.
  ComponentDatabaseSession component_database;
  RowGenerator(guard, db, machine).generate(buffer);
  component_database.close();
}
