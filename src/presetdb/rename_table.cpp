#include "presetdb/rename_table.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/guard.h"
#include "dblayer/row_access.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "presetdb/preset_tables.h"
#include "presetdb/record_generation.h"
#include "presetdb/takeover_key_index.h"
#include "settings/machine_list.h"

using dblayer::Database;
using dblayer::FieldType;
using dblayer::Variant;

namespace presetdb {

namespace {

// Only machine 1 is generated (record_generation.h), so only its records are renamed.
constexpr int kMachine = 1;

// A stored number as the whole number it equals; nullopt for anything else.
std::optional<int64_t> whole_of(const Variant& value) { return TakeoverWholeValue(value); }

// The offset an old record's lookup writes, as the number a whole-number column compares it
// with; nullopt when the lookup cannot be written or equals no whole number.
std::optional<int64_t> lookup_offset(const Variant& offset) {
  std::optional<std::string> literal = TakeoverOffsetLiteral(offset);
  if (!literal) return std::nullopt;
  std::optional<Variant> number = dblayer::parse_number(*literal);
  return number ? whole_of(*number) : std::nullopt;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string folded_key(std::string_view machine_type, std::string_view var_name, int64_t offset) {
  std::string out = quendrel::ascii_upper(std::string(machine_type));
  out.push_back('\0');
  out += quendrel::ascii_upper(std::string(var_name));
  out.push_back('\0');
  out += std::to_string(offset);
  return out;
}

bool overlap(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  return !a || !b || *a == *b;
}

// One row of the rename table. An offset given on one side only stands for both.
struct Rule {
  size_t row = 0;  // from 1, in the table's stored order
  std::string old_name, new_name;
  std::optional<int64_t> old_offset, new_offset;
};

std::string at_offset(const std::optional<int64_t>& offset) {
  return offset ? " at " + std::to_string(*offset) : "";
}

std::string described(const Rule& rule) {
  return "row " + std::to_string(rule.row) + " of " + kSourceRenamesTable + " (\"" + rule.old_name +
         "\"" + at_offset(rule.old_offset) + " -> \"" + rule.new_name + "\"" +
         at_offset(rule.new_offset) + ")";
}

[[noreturn]] void refuse(int32_t number, const std::string& what) {
  throw Failure(number, quendrel::program_file_name(),
                "The rename table cannot be used: " + what +
                    ". None of its rows was used, so the old values of renamed presets were not "
                    "carried over.");
}

// The rename table's name as the database spells it; nullopt when there is none.
std::optional<std::string> rename_table_name(const Database& source) {
  for (const dblayer::TableDef& table : source.TableDefs())
    if (quendrel::iequals_ascii(table.Name(), kSourceRenamesTable)) return table.Name();
  return std::nullopt;
}

bool is_text_kind(FieldType type) { return type == FieldType::Text || type == FieldType::Memo; }

bool is_number_kind(FieldType type) {
  return type == FieldType::Byte || type == FieldType::Integer || type == FieldType::Long ||
         type == FieldType::Currency || type == FieldType::Single || type == FieldType::Double;
}

// The position of a column by name (letter case ignored); -1 when missing.
int32_t column_of(const dblayer::RowReader& rows, const char* name) {
  for (int32_t c = 0; c < rows.ColumnCount(); ++c)
    if (quendrel::iequals_ascii(rows.ColumnName(c), name)) return c;
  return -1;
}

std::vector<Rule> read_rules(const Database& source, const std::string& table) {
  dblayer::RowReader rows = source.ReadRows(table);
  const int32_t old_name = column_of(rows, kRenameOldNameColumn);
  const int32_t new_name = column_of(rows, kRenameNewNameColumn);
  const int32_t old_offset = column_of(rows, kRenameOldOffsetColumn);
  const int32_t new_offset = column_of(rows, kRenameNewOffsetColumn);
  for (auto [column, name] :
       {std::pair{old_name, kRenameOldNameColumn}, std::pair{new_name, kRenameNewNameColumn}}) {
    if (column < 0) refuse(errnum::kItemNotFound, table + " has no column " + name);
    if (!is_text_kind(rows.ColumnType(column)))
      refuse(errnum::kTypeMismatch, "its column " + std::string(name) + " is of the kind " +
                                        dblayer::field_type_name(rows.ColumnType(column)) +
                                        ", not a text");
  }
  for (auto [column, name] : {std::pair{old_offset, kRenameOldOffsetColumn},
                              std::pair{new_offset, kRenameNewOffsetColumn}}) {
    if (column >= 0 && !is_number_kind(rows.ColumnType(column)))
      refuse(errnum::kTypeMismatch, "its column " + std::string(name) + " is of the kind " +
                                        dblayer::field_type_name(rows.ColumnType(column)) +
                                        ", not a number");
  }

  std::vector<Rule> rules;
  while (rows.Next()) {
    Rule rule;
    rule.row = rules.size() + 1;
    const std::string where = "row " + std::to_string(rule.row) + " of " + table;
    auto name_of = [&](int32_t column, const char* name) {
      Variant value = rows.Value(column);
      if (!value.is_text() || value.text().empty())
        refuse(errnum::kTypeMismatch,
               where + ": its " + name + " is " +
                   (value.is_null() ? std::string("empty") : "\"" + value.as_text() + "\"") +
                   ", not the name of a preset");
      return value.text();
    };
    auto offset_of = [&](int32_t column, const char* name) -> std::optional<int64_t> {
      if (column < 0) return std::nullopt;
      Variant value = rows.Value(column);
      if (value.is_null()) return std::nullopt;
      std::optional<int64_t> whole = whole_of(value);
      if (!whole)
        refuse(errnum::kTypeMismatch,
               where + ": its " + name + " \"" + value.as_text() + "\" is no whole number");
      return whole;
    };
    rule.old_name = name_of(old_name, kRenameOldNameColumn);
    rule.new_name = name_of(new_name, kRenameNewNameColumn);
    rule.old_offset = offset_of(old_offset, kRenameOldOffsetColumn);
    rule.new_offset = offset_of(new_offset, kRenameNewOffsetColumn);
    if (!rule.old_offset) rule.old_offset = rule.new_offset;
    if (!rule.new_offset) rule.new_offset = rule.old_offset;
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::string folded(const std::string& name) { return quendrel::ascii_upper(name); }

// Each old name (at an offset) goes to one new name, and straight to the last one. The rules are
// found by their old name, so that a long table is checked in one pass.
void check_rules(const std::vector<Rule>& rules) {
  std::unordered_map<std::string, std::vector<size_t>> by_old_name;
  for (size_t i = 0; i < rules.size(); ++i) {
    std::vector<size_t>& same = by_old_name[folded(rules[i].old_name)];
    for (size_t j : same)
      if (overlap(rules[i].old_offset, rules[j].old_offset))
        refuse(errnum::kInvalidArgument, described(rules[i]) + " maps an old name that " +
                                             described(rules[j]) + " maps already");
    same.push_back(i);
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    auto renamed_again = by_old_name.find(folded(rule.new_name));
    if (renamed_again == by_old_name.end()) continue;
    for (size_t j : renamed_again->second) {
      if (!overlap(rule.new_offset, rules[j].old_offset)) continue;
      if (i == j) refuse(errnum::kInvalidArgument, described(rule) + " maps a name to itself");
      const bool cycle = quendrel::iequals_ascii(rules[j].new_name, rule.old_name) &&
                         overlap(rules[j].new_offset, rule.old_offset);
      refuse(errnum::kInvalidArgument,
             described(rule) + " and " + described(rules[j]) +
                 (cycle ? " form a cycle"
                        : " form a chain: the first row's new name is renamed again") +
                 "; each old name must go straight to its last new name");
    }
  }
}

// A template row: its name and offset.
struct TemplateRow {
  std::optional<std::string> name;  // a text var_name
  std::optional<int64_t> offset;
};

std::vector<TemplateRow> template_rows(const Database& source) {
  std::vector<TemplateRow> rows;
  dblayer::RowReader reader = source.ReadRows(
      "SELECT Source_PRESET_DEFS.var_name, Source_PRESET_DEFS.offset_or_bitno From "
      "Source_PRESET_DEFS ORDER BY Source_PRESET_DEFS.ID");
  while (reader.Next()) {
    TemplateRow row;
    Variant name = reader.Value(0);
    if (name.is_text()) row.name = name.text();
    row.offset = whole_of(reader.Value(1));
    rows.push_back(std::move(row));
  }
  return rows;
}

void check_new_names_held(const std::vector<Rule>& rules, const std::vector<TemplateRow>& rows) {
  std::unordered_map<std::string, std::vector<std::optional<int64_t>>> offsets_by_name;
  for (const TemplateRow& row : rows)
    if (row.name) offsets_by_name[folded(*row.name)].push_back(row.offset);
  for (const Rule& rule : rules) {
    bool held = false;
    auto named = offsets_by_name.find(folded(rule.new_name));
    if (named != offsets_by_name.end())
      for (const std::optional<int64_t>& offset : named->second)
        held = held || !rule.new_offset || offset == rule.new_offset;
    if (!held)
      refuse(errnum::kItemNotFound, described(rule) + ": the template " + kSourcePresetDefsTable +
                                        " holds no preset named \"" + rule.new_name + "\"" +
                                        at_offset(rule.new_offset));
  }
}

// A generated record with what the rename table needs of it.
struct NewRecord {
  int64_t rowid = 0;
  Variant machine_type;
  std::optional<int64_t> part;
  std::string var_name;
  Variant offset;
  std::optional<std::string> template_name;  // the template row's var_name, when a text
};

// The generated records of PRESET_DEFS in stored order, each with the name of the template row
// it was made from (the n-th template row in ascending ID gives the record with ID n).
std::vector<NewRecord> new_records(const Database& source, const std::vector<TemplateRow>& rows) {
  std::vector<NewRecord> records;
  dblayer::RowReader reader = source.ReadRows(
      "SELECT rowid, ID, machine_type, part, var_name, offset_or_bitno FROM PRESET_DEFS "
      "ORDER BY rowid");
  while (reader.Next()) {
    NewRecord record;
    record.rowid = reader.Value(0).as_whole();
    std::optional<int64_t> id = whole_of(reader.Value(1));
    if (id && *id >= 1 && static_cast<uint64_t>(*id) <= rows.size())
      record.template_name = rows[static_cast<size_t>(*id - 1)].name;
    record.machine_type = reader.Value(2);
    record.part = whole_of(reader.Value(3));
    record.var_name = reader.Value(4).as_text();
    record.offset = reader.Value(5);
    records.push_back(std::move(record));
  }
  return records;
}

// The naming systems in the order an old record's name is looked for: the project's first.
std::array<int, 2> systems() {
  const int project = SystemIndex == 1 ? 1 : 0;
  return {project, 1 - project};
}

// The name the generation gives a template name for a record of this part; nullopt when the
// pattern cannot be used.
std::optional<std::string> generated_name(int system, int64_t part, const std::string& name,
                                          const std::string& machine) {
  try {
    return GeneratedVarName(system, part, name, machine);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

RenamedKeys keys_of(const std::vector<Rule>& rules, const std::vector<NewRecord>& records,
                    const std::string& machine) {
  RenamedKeys keys;
  std::unordered_map<std::string, std::vector<const NewRecord*>> by_template_name;
  for (const NewRecord& record : records)
    if (record.template_name) by_template_name[folded(*record.template_name)].push_back(&record);
  for (const Rule& rule : rules) {
    auto named = by_template_name.find(folded(rule.new_name));
    if (named == by_template_name.end()) continue;
    for (const NewRecord* found : named->second) {
      const NewRecord& record = *found;
      std::optional<int64_t> offset = whole_of(record.offset);
      if (!offset || (rule.new_offset && *rule.new_offset != *offset)) continue;
      if (!record.machine_type.is_text() || !record.part) continue;
      const int64_t old_offset = rule.old_offset ? *rule.old_offset : *offset;
      RenamedKeys::Target target{record.rowid, rule.row, record.var_name, std::to_string(*offset)};
      for (int system : systems()) {
        // A system without a pattern for the part names nothing: the name switch leaves such
        // names alone too.
        std::optional<std::string> old_name =
            generated_name(system, *record.part, rule.old_name, machine);
        if (!old_name || old_name->empty()) continue;
        if (keys.Add(record.machine_type.text(), *old_name, old_offset, target)) continue;
        const RenamedKeys::Target* first =
            keys.Find(record.machine_type, Variant(*old_name), Variant(old_offset));
        if (first != nullptr && first->rule != rule.row)
          refuse(errnum::kInvalidArgument, described(rule) + " maps the old name \"" + *old_name +
                                               "\" at " + std::to_string(old_offset) +
                                               ", which row " + std::to_string(first->rule) +
                                               " maps already");
      }
    }
  }
  return keys;
}

// Template names back from generated ones: per part, the text each naming system's pattern puts
// before and after the template name, worked out once.
class NameReader {
 public:
  explicit NameReader(std::string machine) : machine_(std::move(machine)) {}

  // The template name whose generated name for a record of this part is `var_name`, under
  // either naming system; nullopt when neither pattern gives it.
  std::optional<std::string> template_name(const std::string& var_name, int64_t part) {
    for (const Around& around : around_of(part)) {
      if (var_name.size() <= around.prefix.size() + around.suffix.size()) continue;
      if (!quendrel::iequals_ascii(var_name.substr(0, around.prefix.size()), around.prefix) ||
          !quendrel::iequals_ascii(var_name.substr(var_name.size() - around.suffix.size()),
                                   around.suffix))
        continue;
      std::string name = var_name.substr(
          around.prefix.size(), var_name.size() - around.prefix.size() - around.suffix.size());
      // A pattern whose machine placeholder would also act on the name does not give it back.
      std::optional<std::string> again = generated_name(around.system, part, name, machine_);
      if (again && quendrel::iequals_ascii(*again, var_name)) return name;
    }
    return std::nullopt;
  }

 private:
  struct Around {
    int system;
    std::string prefix, suffix;
  };

  const std::vector<Around>& around_of(int64_t part) {
    auto known = parts_.find(part);
    if (known != parts_.end()) return known->second;
    static const std::string kMarker = "\x01";
    std::vector<Around> arounds;
    for (int system : systems()) {
      std::optional<std::string> marked = generated_name(system, part, kMarker, machine_);
      if (!marked) continue;
      const size_t at = marked->find(kMarker);
      if (at == std::string::npos) continue;
      arounds.push_back({system, marked->substr(0, at), marked->substr(at + kMarker.size())});
    }
    return parts_.emplace(part, std::move(arounds)).first->second;
  }

  std::string machine_;
  std::unordered_map<int64_t, std::vector<Around>> parts_;
};

}  // namespace

bool RenamedKeys::Add(std::string_view machine_type, std::string_view var_name, int64_t offset,
                      const Target& target) {
  if (holds_nul(machine_type) || holds_nul(var_name)) return true;  // never found
  return targets_.emplace(folded_key(machine_type, var_name, offset), target).second;
}

const RenamedKeys::Target* RenamedKeys::Find(const Variant& machine_type, const Variant& var_name,
                                             const Variant& offset_or_bitno) const {
  if (targets_.empty()) return nullptr;
  std::optional<int64_t> offset = lookup_offset(offset_or_bitno);
  if (!offset) return nullptr;
  const std::string machine = machine_type.as_text();
  const std::string name = var_name.as_text();
  if (holds_nul(machine) || holds_nul(name)) return nullptr;
  auto found = targets_.find(folded_key(machine, name, *offset));
  return found == targets_.end() ? nullptr : &found->second;
}

RenameTable ReadRenameTable(const Database& source) {
  RenameTable table;
  Guard guard("ReadRenameTable");
  guard.step([&] {
    std::optional<std::string> name = rename_table_name(source);
    if (!name) return;
    std::vector<Rule> rules = read_rules(source, *name);
    if (rules.empty()) return;
    check_rules(rules);
    std::vector<TemplateRow> rows = template_rows(source);
    check_new_names_held(rules, rows);
    std::vector<NewRecord> records = new_records(source, rows);
    // Without a machine 1 nothing was generated, and nothing can be renamed.
    RenamedKeys keys;
    if (!records.empty()) keys = keys_of(rules, records, ExistingMachines.name(kMachine));
    table.keys = std::move(keys);
    table.present = true;
  });
  return table;
}

std::vector<TakeoverOutcome::RenameSuggestion> SuggestRenames(
    const Database& source, const std::vector<TakeoverOutcome::OldRow>& dropped,
    const std::vector<int64_t>& written) {
  std::vector<TakeoverOutcome::RenameSuggestion> suggestions;
  if (dropped.empty()) return suggestions;
  std::vector<NewRecord> open;
  std::string machine;
  try {
    machine = ExistingMachines.name(kMachine);
    for (NewRecord& record : new_records(source, template_rows(source)))
      if (!std::binary_search(written.begin(), written.end(), record.rowid))
        open.push_back(std::move(record));
  } catch (const std::exception&) {
    return suggestions;  // the report goes without suggestions
  }
  // The records without values by machine and offset, and by machine, part and template name.
  auto at_offset_key = [](const std::string& machine_type, int64_t offset) {
    return folded(machine_type) + '\0' + std::to_string(offset);
  };
  auto named_key = [](const std::string& machine_type, int64_t part, const std::string& name) {
    return folded(machine_type) + '\0' + std::to_string(part) + '\0' + folded(name);
  };
  std::unordered_map<std::string, std::vector<const NewRecord*>> at_offset, named;
  std::unordered_set<int64_t> parts;
  for (const NewRecord& record : open) {
    std::optional<int64_t> offset = whole_of(record.offset);
    if (!record.machine_type.is_text() || !offset) continue;
    at_offset[at_offset_key(record.machine_type.text(), *offset)].push_back(&record);
    if (!record.part || !record.template_name) continue;
    parts.insert(*record.part);
    named[named_key(record.machine_type.text(), *record.part, *record.template_name)].push_back(
        &record);
  }

  NameReader names(machine);
  for (const TakeoverOutcome::OldRow& old : dropped) {
    if (old.var_name.empty()) continue;
    std::optional<int64_t> old_offset = lookup_offset(Variant(old.offset_or_bitno));
    if (!old_offset) continue;
    // Every record without values that shares the offset, or the name at another offset.
    std::vector<const NewRecord*> candidates;
    auto same_offset = at_offset.find(at_offset_key(old.machine_type, *old_offset));
    if (same_offset != at_offset.end()) candidates = same_offset->second;
    for (int64_t part : parts) {
      if (candidates.size() > 1) break;
      std::optional<std::string> name = names.template_name(old.var_name, part);
      if (!name) continue;
      auto same_name = named.find(named_key(old.machine_type, part, *name));
      if (same_name == named.end()) continue;
      for (const NewRecord* record : same_name->second)
        if (*whole_of(record->offset) != *old_offset) candidates.push_back(record);
    }
    if (candidates.size() != 1) continue;
    const NewRecord& only = *candidates.front();
    if (!only.part || !only.template_name) continue;
    std::optional<std::string> old_name = names.template_name(old.var_name, *only.part);
    if (!old_name) continue;
    suggestions.push_back({*old_name, *only.template_name, std::to_string(*old_offset),
                           std::to_string(*whole_of(only.offset))});
  }
  return suggestions;
}

}  // namespace presetdb
