/*
 * Helpers for the Access conversion tests. Two environment variables locate the fixture folder and
 * the built converter. Small readers sum up a converted database as table names, column
 * descriptions and row counts, so tests can compare these with expected lists.
 */
#include "support/access_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dblayer/field_type.h"

namespace testing_support {
namespace fs = std::filesystem;

std::optional<fs::path> access_fixtures() {
  const char* dir = std::getenv("QUENDREL_ACCESS_FIXTURES");
  // An empty value counts the same as an unset one.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

fs::path built_converter() {
  const char* dir = std::getenv("QUENDREL_TEST_BIN_DIR");
  // The empty path returned when the variable is unset does not exist, so ACCESS_FIXTURES_OR_SKIP
  // skips.
  return dir != nullptr ? fs::path(dir) / "quendrel-import-access" : fs::path();
}

dblayer::ConvertOptions with_built_converter() {
  return {.converter = built_converter(), .time_limit = std::nullopt, .check_result = {}};
}

void write_file(const fs::path& host, const std::string& bytes) {
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
}

std::vector<std::string> table_names(const dblayer::Database& db) {
  std::vector<std::string> names;
  for (dblayer::TableDef t : db.TableDefs()) names.push_back(t.Name());
  return names;
}

std::vector<std::string> columns_of(const dblayer::Database& db, const std::string& table) {
  std::vector<std::string> out;
  // Each column becomes "Name:Type:Size", with the type written through field_type_name.
  for (dblayer::Field f : db.TableDefs()[table].Fields()) {
    out.push_back(f.Name() + ":" + dblayer::field_type_name(f.Type()) + ":" +
                  std::to_string(f.Size()));
  }
  return out;
}

int32_t row_count(const dblayer::Database& db, const std::string& table) {
  int32_t n = 0;
  // Rows are counted by walking the recordset to Eof.
  for (dblayer::Recordset rs = db.OpenRecordset(table); !rs.Eof(); rs.MoveNext()) ++n;
  return n;
}

}  // namespace testing_support
