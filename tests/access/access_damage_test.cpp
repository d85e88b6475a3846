// Damaged Access files through the converter command: copies of the fixtures cut short at a page
// boundary or with one page zeroed. libmdb takes a page it cannot read for the end of the data,
// so without the reader's own checks such a file converts into fewer tables or rows. Each damaged
// copy must either be refused (status 1, no TARGET, a message naming the file and the table or
// the list of tables) or convert into exactly what the undamaged file gives: the same tables,
// declarations, rows and values (a page that holds nothing the conversion reads, such as an
// index page, may be damaged without harm).
//
// Every page of every fixture is some 3,000 conversions, minutes on a CI machine; the test takes
// a fixed, seeded sample of pages per fixture (some 200 cases, well under a minute), plus the
// cases that once lost rows or tables with status 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dblayer/database.h"
#include "platform/win_path.h"
#include "support/access_fixture.h"
#include "support/program_process.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::access_fixtures;
using testing_support::file_bytes;
using testing_support::write_file;

// Everything a conversion gives: tables in order, each with its declaration and rows.
struct Contents {
  std::vector<std::string> tables;
  std::map<std::string, std::vector<std::string>> columns;
  std::map<std::string, std::vector<std::vector<Variant>>> rows;
  friend bool operator==(const Contents&, const Contents&) = default;
};

Contents contents_of(const fs::path& host) {
  Database db = Database::OpenReadOnly(quendrel::host_to_windows(host));
  Contents out;
  out.tables = testing_support::table_names(db);
  for (const std::string& table : out.tables) {
    out.columns[table] = testing_support::columns_of(db, table);
    for (Recordset rs = db.OpenRecordset(table); !rs.Eof(); rs.MoveNext()) {
      std::vector<Variant> row;
      for (const Field& field : rs.Fields()) row.push_back(field.Value());
      out.rows[table].push_back(std::move(row));
    }
  }
  return out;
}

enum class Damage { Cut, Zeroed };

struct DamageCase {
  std::string fixture;
  Damage damage;
  size_t page;  // cut before this page, or this page zeroed
};

std::string damaged(const std::string& bytes, size_t page_size, const DamageCase& c) {
  if (c.damage == Damage::Cut) return bytes.substr(0, c.page * page_size);
  std::string out = bytes;
  std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(c.page * page_size), page_size, '\0');
  return out;
}

std::string name_of(const DamageCase& c) {
  return c.fixture + (c.damage == Damage::Cut ? " cut before page " : " with page ") +
         std::to_string(c.page) + (c.damage == Damage::Zeroed ? " zeroed" : "");
}

// The fixtures that convert (the refused ones are tested elsewhere).
const char* const kConvertible[] = {
    "mdb-reader/V1997_test.mdb",
    "mdb-reader/V2003_empty.mdb",
    "mdb-reader/V2003_numeric.mdb",
    "mdb-reader/V2007_test.accdb",
    "mdb-reader/V2010_test.accdb",
    "mdb-reader/V2016_bigint.accdb",
    "mdb-reader/V2016_currency.accdb",
    "mdb-reader/V2016_longtext.accdb",
    "mdb-reader/V2016_withdeletedcol.accdb",
    "jackcess/delColTestV2003.mdb",
    "jackcess/fixedNumericTestV2003.mdb",
    "jackcess/oldDatesV2007.accdb",
    "jackcess/overflowTestV2003.mdb",
    "jackcess/testEmoticonsV2010.accdb",
    "jackcess/testUnicodeCompV2003.mdb",
    "jackcess/testV1997.mdb",
    "project/Quendrel_jet3.mdb",
};

constexpr int kSampledPagesPerDamage = 6;

// Jet 3 files have pages of 2 KiB (version byte 0 at offset 0x14), later ones of 4 KiB.
size_t page_size_of(const std::string& bytes) { return bytes.at(0x14) == 0 ? 2048 : 4096; }

std::vector<DamageCase> sampled_cases(const std::string& fixture, size_t pages, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<size_t> all;
  for (size_t page = 1; page < pages; ++page) all.push_back(page);
  std::vector<DamageCase> out;
  for (Damage damage : {Damage::Cut, Damage::Zeroed}) {
    std::shuffle(all.begin(), all.end(), random);
    for (int i = 0; i < kSampledPagesPerDamage && i < static_cast<int>(all.size()); ++i)
      out.push_back({fixture, damage, all[static_cast<size_t>(i)]});
  }
  return out;
}

TEST(AccessDamage, EachDamagedCopyIsRefusedOrConvertsToExactlyTheUndamagedResult) {
  ACCESS_FIXTURES_OR_SKIP();
  testing_support::TempDrives drives{"C"};
  const fs::path folder = drives.host("C:\\damage");
  fs::create_directories(folder);

  std::vector<DamageCase> cases = {
      // Once: no table at all, and a table of 0 of its 80 rows, each with status 0.
      {"mdb-reader/V2010_test.accdb", Damage::Cut, 16},
      {"jackcess/testEmoticonsV2010.accdb", Damage::Cut, 86},
      {"jackcess/testEmoticonsV2010.accdb", Damage::Zeroed, 85},
      // The list of tables (the definition of MSysObjects) and the last page.
      {"project/Quendrel_jet3.mdb", Damage::Zeroed, 2},
      {"project/Quendrel_jet3.mdb", Damage::Cut, 61},
  };
  std::map<std::string, std::string> bytes;
  unsigned seed = 2026;
  for (const char* fixture : kConvertible) {
    bytes[fixture] = file_bytes(*access_fixtures() / fixture);
    ASSERT_FALSE(bytes[fixture].empty()) << fixture;
    size_t pages = bytes[fixture].size() / page_size_of(bytes[fixture]);
    for (DamageCase& c : sampled_cases(fixture, pages, seed++)) cases.push_back(std::move(c));
  }

  std::map<std::string, Contents> undamaged;
  for (const char* fixture : kConvertible) {
    fs::path target = folder / "undamaged.db";
    convert_access_file(*access_fixtures() / fixture, target,
                        testing_support::with_built_converter());
    undamaged[fixture] = contents_of(target);
    fs::remove(target);
  }

  int refused = 0;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(name_of(c));
    const std::string& good = bytes[c.fixture];
    const fs::path source = folder / fs::path(c.fixture).filename();
    const fs::path target = folder / "result.db";
    write_file(source, damaged(good, page_size_of(good), c));

    testing_support::ProcessStart start;
    start.program = testing_support::built_converter();
    start.arguments = {source.string(), target.string()};
    testing_support::ProcessRun run = testing_support::run_process(start);
    ASSERT_TRUE(run.exited) << run.error_output;
    if (run.status == 0) {
      EXPECT_TRUE(contents_of(target) == undamaged[c.fixture]) << "converted into other contents";
    } else {
      ++refused;
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(fs::exists(target));
      EXPECT_THAT(run.error_output, HasSubstr(source.string()));
      EXPECT_TRUE(run.error_output.find("the table '") != std::string::npos ||
                  run.error_output.find("the list of tables") != std::string::npos)
          << run.error_output;
    }
    fs::remove(target);
    fs::remove(source);
    // No temporary database or journal of a refused conversion is left.
    EXPECT_TRUE(fs::is_empty(folder));
  }
  // The sample must exercise the refusals, not only harmless pages.
  EXPECT_GT(refused, static_cast<int>(cases.size()) / 4);
}

}  // namespace
}  // namespace dblayer
