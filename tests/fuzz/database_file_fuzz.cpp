// Opening and reading any file as a database through the program's database layer. Input: the
// file's bytes; or, when it starts with a line "--sql", an SQL script that plain SQLite runs to
// build the file (so that mutations explore table layouts, declared types and stored values as
// well as damaged files).
//
// Properties: no crash, no hang, and every failure is the layer's Failure: opening, walking the
// tables and their fields, reading every row of every table, writing a row's values back and
// closing either work or throw Failure.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "dblayer/database.h"
#include "fuzz/fuzz_support.h"
#include "platform/failure.h"

namespace {

constexpr const char* kMdb = "C:\\HMI\\Line1\\Quendrel\\Fuzz.mdb";
constexpr int kMaxRows = 200;

std::filesystem::path host() {
  return fuzzing::scratch_drive() / "HMI" / "Line1" / "Quendrel" / "Fuzz.mdb";
}

void make_file(std::string_view input) {
  std::error_code ignored;
  std::filesystem::remove(host(), ignored);
  std::filesystem::path journal = host();
  journal += "-journal";
  std::filesystem::remove(journal, ignored);
  if (input.starts_with("--sql\n")) {
    sqlite3* db = nullptr;
    if (sqlite3_open(host().c_str(), &db) == SQLITE_OK) {
      // Keeps a runaway script (a recursive query) from hanging the fuzzer.
      sqlite3_progress_handler(
          db, 100000, [](void*) { return 1; }, nullptr);
      sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
      std::string sql(input.substr(6));
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    return;
  }
  std::ofstream out(host(), std::ios::binary | std::ios::trunc);
  out.write(input.data(), static_cast<std::streamsize>(input.size()));
}

// Runs one operation of the layer; a Failure is an answer, anything else escapes and is found.
template <class Op>
bool attempt(Op&& op) {
  try {
    op();
    return true;
  } catch (const Failure&) {
    return false;
  }
}

void read_table(const dblayer::Database& db, const std::string& name) {
  dblayer::Recordset rs;
  if (!attempt([&] { rs = db.OpenRecordset(name); })) return;
  attempt([&] { (void)rs.RecordCount(); });
  bool wrote = false;
  for (int row = 0; row < kMaxRows && attempt([&] { (void)rs.Eof(); }) && !rs.Eof(); ++row) {
    attempt([&] {
      dblayer::FieldCollection fields = rs.Fields();
      for (int32_t i = 0; i < fields.Count(); ++i) {
        dblayer::Field field = fields[i];
        (void)field.Name();
        (void)field.Type();
        (void)field.Size();
        (void)field.Value().as_text();
      }
    });
    if (!wrote) {
      // The first row's values written back as they were read.
      wrote = true;
      attempt([&] {
        rs.Edit();
        dblayer::FieldCollection fields = rs.Fields();
        for (int32_t i = 0; i < fields.Count(); ++i) fields[i].SetValue(fields[i].Value());
        rs.Update();
      });
      attempt([&] { rs.CancelUpdate(); });
    }
    if (!attempt([&] { rs.MoveNext(); })) break;
  }
  attempt([&] { rs.Close(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::scratch_drive();
  make_file(std::string_view(reinterpret_cast<const char*>(data), size));

  dblayer::Database db;
  if (attempt([&] { db = dblayer::Database::Open(kMdb); })) {
    attempt([&] {
      for (const dblayer::TableDef& table : db.TableDefs()) {
        std::string name = table.Name();
        attempt([&] {
          for (const dblayer::Field& field : table.Fields()) {
            (void)field.Property("Name");
            (void)field.Property("Type");
            (void)field.Property("Size");
          }
        });
        read_table(db, name);
        attempt([&] { read_table(db, "SELECT * FROM [" + name + "]"); });
      }
    });
    attempt([&] { db.Close(); });
  }
  fuzzing::clear_logs();
  return 0;
}
