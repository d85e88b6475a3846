#include "presetdb/record_generation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/guard.h"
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

// A field of the new row looked up by name once; a missing field fails at every use, as a
// lookup at every use would.
class NamedField {
 public:
  NamedField(const Recordset& rs, const char* name) {
    try {
      field_ = rs.Fields()[name];
    } catch (const Failure& failure) {
      missing_ = failure;
    }
  }
  Field& get() {
    if (!field_) throw *missing_;
    return *field_;
  }

 private:
  std::optional<Field> field_;
  std::optional<Failure> missing_;
};

// Where `search` first occurs in `text`, ASCII letter case ignored.
size_t find_ignoring_case(const std::string& text, const std::string& search) {
  auto at = std::search(text.begin(), text.end(), search.begin(), search.end(), [](char a, char b) {
    return quendrel::ascii_upper(a) == quendrel::ascii_upper(b);
  });
  return at == text.end() && !search.empty() ? std::string::npos
                                             : static_cast<size_t>(at - text.begin());
}

// The 1-based character position of a byte offset, counted in UTF-16 units as a text's
// positions are counted where they must fit 16 bits.
size_t character_position(const std::string& text, size_t byte_offset) {
  size_t units = 0;
  for (size_t i = 0; i < byte_offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;  // a lead byte; 4-byte ones are pairs
  }
  return units + 1;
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

// Generates the rows of one machine into PRESET_DEFS.
class RowGenerator {
 public:
  RowGenerator(Guard& guard, Recordset& presets, std::string machine)
      : guard_(guard),
        presets_(presets),
        machine_(std::move(machine)),
        id_(presets, kIdColumn),
        part_(presets, kPartColumn) {
    guard_.step([&] { fields_ = fields_of(presets_); });
    for (const Field& field : fields_) {
      is_var_name_.push_back(quendrel::iequals_ascii(field.Name(), kVarNameColumn));
    }
  }

  void generate(const TemplateBuffer& buffer) {
    for (size_t row = 0; row < buffer.Rows(); ++row) {
      quendrel::yield_to_events();
      guard_.step([&] { presets_.AddNew(); });
      // The generated rows are numbered from 1 in template order, whatever IDs the template has.
      guard_.step([&] { id_.get().SetValue(next_id_); });
      ++next_id_;
      // The first column, ID, is never copied.
      for (size_t column = 1; column < fields_.size(); ++column) {
        Variant value;
        if (!guard_.step([&] { value = buffer.Value(row, column); })) continue;
        write_value(column, value);
      }
      guard_.step([&] { presets_.Update(); });
    }
  }

 private:
  void write_value(size_t column, const Variant& value) {
    Field& field = fields_[column];
    if (value.is_text() && is_var_name_[column]) {
      write_var_name(field, value.text());
    } else if (value.is_text()) {
      guard_.step([&] {
        field.SetValue(ReplaceSearchItem(value.text(), presetdb::kMachinePlaceholder, machine_));
      });
    } else {
      guard_.step([&] { field.SetValue(value); });
    }
  }

  // The variable name under both naming systems, from the pattern of the row's part. The old
  // rows of the component database are switched to the project's naming, and the row gets the
  // project's name. A name whose pattern cannot be looked up (no part value yet, a part outside
  // 1 to 50) is reported and left out: the row keeps an empty var_name, which no takeover
  // matches, and no old row is renamed after it.
  void write_var_name(Field& field, const std::string& template_name) {
    std::array<std::optional<std::string>, 2> candidates;
    for (int system = 0; system < 2; ++system) {
      guard_.step([&] { candidates[system] = candidate_name(system, template_name); });
    }
    if (candidates[0] && candidates[1]) VarNameInQuelleErsetzen(*candidates[0], *candidates[1]);
    guard_.step([&] {
      int16_t system = presetdb::SystemIndex;
      if (system < 0 || system > 1) {
        throw Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                      "Subscript out of range");
      }
      if (candidates[system]) field.SetValue(*candidates[system]);
    });
  }

  // The row being built must already hold its part: part stands before var_name.
  std::string candidate_name(int system, const std::string& template_name) {
    Variant part = part_.get().Value();
    const std::string& pattern = presetdb::VarNamePatterns.at(system, part.as_whole());
    std::string name = ReplaceSearchItem(pattern, presetdb::kVarNamePlaceholder, template_name);
    // Up to two machine placeholders per pattern.
    name = ReplaceSearchItem(name, presetdb::kMachinePlaceholder, machine_);
    return ReplaceSearchItem(name, presetdb::kMachinePlaceholder, machine_);
  }

  Guard& guard_;
  Recordset& presets_;
  std::string machine_;
  NamedField id_;
  NamedField part_;
  std::vector<Field> fields_;
  std::vector<bool> is_var_name_;
  // Wider than the 16-bit row count, so that counting on after the last row of a 32767-row
  // template is no overflow.
  int32_t next_id_ = 1;
};

}  // namespace

std::string ReplaceSearchItem(const std::string& text, const std::string& search,
                              const std::string& replacement) {
  Guard guard("ReplaceSearchItem");
  // After a failure the text comes back as it was: nothing of it is lost.
  std::string result = text;
  guard.step([&] {
    if (text.empty()) return;
    size_t at = find_ignoring_case(text, search);
    if (at == std::string::npos) return;
    // The position of the occurrence is a 16-bit number.
    if (at >= static_cast<size_t>(INT16_MAX) && character_position(text, at) > INT16_MAX) {
      overflow();
    }
    result = text.substr(0, at) + replacement + text.substr(at + search.size());
  });
  return result;
}

void CreateRecordSets(const dblayer::Database& db) {
  Guard guard("CreateRecordSets");

  std::string valid_machines = GetValidMachines();

  Recordset presets;
  Recordset templates;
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
  RowGenerator(guard, presets, machine).generate(buffer);
  component_database.close();
}
