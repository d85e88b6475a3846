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
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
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

testing_support::ProcessRun run_converter(const fs::path& source, const fs::path& target) {
  testing_support::ProcessStart start;
  start.program = testing_support::built_converter();
  start.arguments = {source.string(), target.string()};
  return testing_support::run_process(start);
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

    testing_support::ProcessRun run = run_converter(source, target);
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

// The pages of an Access file as far as a rewritten page reference needs them. A data page (kind
// 1) names the page of its table's definition at byte 4 and lists its rows after a row count
// (Jet 3 at byte 8, later ones at byte 12): each row's start in the low 13 bits, a row ending
// where the one before it starts. A table's definition (kind 2) names the row that holds its
// usage map (a row number, then a three-byte page number; Jet 3 at byte 35, later ones at 55);
// a map of kind 0 is a first page number and then one bit per page from there.
class JetPages {
 public:
  explicit JetPages(std::string bytes) : bytes_(std::move(bytes)) {
    const bool jet3 = bytes_.at(0x14) == 0;
    page_size_ = jet3 ? 2048 : 4096;
    row_count_at_ = jet3 ? 8 : 12;
    usage_map_at_ = jet3 ? 35 : 55;
  }

  const std::string& bytes() const { return bytes_; }
  unsigned char kind(uint32_t page) const { return byte(page, 0); }

  // The data pages of the table whose definition is on page `definition`, in file order.
  std::vector<uint32_t> data_pages_of(uint32_t definition) const {
    std::vector<uint32_t> pages;
    for (uint32_t page = 1; page < bytes_.size() / page_size_; ++page) {
      if (kind(page) == 1 && le32(page, 4) == definition) pages.push_back(page);
    }
    return pages;
  }

  // Makes the first row of the table's first data page a moved row's pointer to row 0 of `to`.
  void point_first_row_to(uint32_t definition, uint32_t to) {
    const uint32_t page = data_pages_of(definition).at(0);
    const size_t entry = row_count_at_ + 2;
    const uint16_t offset = le16(page, entry);
    ASSERT_EQ(offset & 0xC000, 0) << "the first row is deleted or moved already";
    set_le16(page, entry, offset | 0x4000);
    const size_t start = offset & 0x1FFF;
    const unsigned char pointer[4] = {0, static_cast<unsigned char>(to & 0xFF),
                                      static_cast<unsigned char>((to >> 8) & 0xFF),
                                      static_cast<unsigned char>(to >> 16)};
    for (size_t i = 0; i < 4; ++i) at(page, start + i) = static_cast<char>(pointer[i]);
  }

  // Lists page `to` in the table's usage map in place of the table's first data page.
  void map_first_page_to(uint32_t definition, uint32_t to) {
    const uint32_t own = data_pages_of(definition).at(0);
    const uint32_t map_page = le32(definition, usage_map_at_) >> 8;
    const unsigned map_row = byte(definition, usage_map_at_);
    const size_t start = le16(map_page, row_count_at_ + 2 + 2 * map_row) & 0x1FFF;
    ASSERT_EQ(byte(map_page, start), 0) << "a usage map of another kind";
    const uint32_t first = le32(map_page, start + 1);
    auto bit = [&](uint32_t page) -> char& { return at(map_page, start + 5 + (page - first) / 8); };
    bit(own) = static_cast<char>(bit(own) & ~(1 << ((own - first) % 8)));
    bit(to) = static_cast<char>(bit(to) | (1 << ((to - first) % 8)));
  }

 private:
  char& at(uint32_t page, size_t offset) { return bytes_.at(page * page_size_ + offset); }
  unsigned char byte(uint32_t page, size_t offset) const {
    return static_cast<unsigned char>(bytes_.at(page * page_size_ + offset));
  }
  uint16_t le16(uint32_t page, size_t offset) const {
    return static_cast<uint16_t>(byte(page, offset) | (byte(page, offset + 1) << 8));
  }
  uint32_t le32(uint32_t page, size_t offset) const {
    return le16(page, offset) | (static_cast<uint32_t>(le16(page, offset + 2)) << 16);
  }
  void set_le16(uint32_t page, size_t offset, unsigned value) {
    at(page, offset) = static_cast<char>(value & 0xFF);
    at(page, offset + 1) = static_cast<char>(value >> 8);
  }

  std::string bytes_;
  size_t page_size_;
  size_t row_count_at_;
  size_t usage_map_at_;
};

enum class Reference { MovedRow, UsageMap };

// The page of the definition of the list of tables (MSysObjects), the same in every file.
constexpr uint32_t kListOfTables = 2;

struct Redirect {
  const char* name;
  const char* fixture;
  const char* table;
  uint32_t definition;  // the page of the table's definition
  Reference reference;
  uint32_t into;  // the definition page of the other table, whose first data page it points to
};

// A page reference rewritten to point into a data page of another table: a moved row's pointer,
// or a usage map that lists such a page in place of one of the table's own. libmdb reads
// whatever data page it is pointed at; the reader must refuse the file, naming it, the table and
// the page, and never take another table's rows (the list of tables' "Tables" row as a preset
// row) for the table's own.
TEST(AccessDamage, APageReferenceIntoAnotherTablesDataIsRefused) {
  ACCESS_FIXTURES_OR_SKIP();
  const Redirect cases[] = {
      {"moved row into the list of tables", "project/Quendrel_jet3.mdb", "PRESET_DEFS", 59,
       Reference::MovedRow, kListOfTables},
      {"moved row into another table", "project/Quendrel_jet3.mdb", "PRESET_DEFS", 59,
       Reference::MovedRow, 29},
      {"usage map into the list of tables", "project/Quendrel_jet3.mdb", "PRESET_DEFS", 59,
       Reference::UsageMap, kListOfTables},
      {"moved row into the list of tables, Jet 4", "mdb-reader/V2010_test.accdb", "Table1", 74,
       Reference::MovedRow, kListOfTables},
      {"usage map into the list of tables, Jet 4", "mdb-reader/V2010_test.accdb", "Table1", 74,
       Reference::UsageMap, kListOfTables},
  };
  testing_support::TempDrives drives{"C"};
  const fs::path folder = drives.host("C:\\damage");
  fs::create_directories(folder);
  for (const Redirect& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.fixture);
    JetPages pages(file_bytes(*access_fixtures() / c.fixture));
    ASSERT_EQ(pages.kind(c.definition), 2) << "no table definition on page " << c.definition;
    const uint32_t foreign = pages.data_pages_of(c.into).at(0);
    if (c.reference == Reference::MovedRow) {
      pages.point_first_row_to(c.definition, foreign);
    } else {
      pages.map_first_page_to(c.definition, foreign);
    }
    ASSERT_FALSE(HasFatalFailure());
    const fs::path source = folder / fs::path(c.fixture).filename();
    const fs::path target = folder / "result.db";
    write_file(source, pages.bytes());

    testing_support::ProcessRun run = run_converter(source, target);
    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, 1) << run.error_output;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_THAT(run.error_output, HasSubstr(source.string() + ": the table '" + c.table + "'"));
    EXPECT_THAT(run.error_output, HasSubstr("page " + std::to_string(foreign) + " "));
    fs::remove(target);
    fs::remove(source);
  }
}

}  // namespace
}  // namespace dblayer
