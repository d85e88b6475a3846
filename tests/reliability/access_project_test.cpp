// Projects brought over from Windows: the built program on a project whose databases are Access
// files (real ones, from QUENDREL_ACCESS_FIXTURES). The run converts such a file first, keeps
// the original beside it, notes it in the error log, and then works as on any project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "presetdb/database_preparation.h"
#include "reliability/faulty_disk.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

void write_host(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An Access fixture by its name, or empty (and the test skips) when the fixtures are not there.
fs::path fixture(const std::string& name) {
  const char* dir = std::getenv("QUENDREL_ACCESS_FIXTURES");
  if (dir == nullptr || *dir == '\0') return {};
  return fs::path(dir) / "mdb-reader" / name;
}

#define NEEDS_FIXTURE(path)                \
  RELIABILITY_NEEDS_PROGRAM();             \
  if ((path).empty() || !fs::exists(path)) \
  GTEST_SKIP() << "QUENDREL_ACCESS_FIXTURES is not set: no Access files to run on"

// A copy of a fixture as a project holds it: writable (the fixtures themselves may be read-only).
void place(const fs::path& fixture_file, const fs::path& at) {
  fs::copy_file(fixture_file, at);
  fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

class AccessProject : public ::testing::Test {
 protected:
  // Machine Press1, one template row, and the given Access file as the component database.
  void lay_out(ProgramOnProject& p) {
    p.project.cfg({.for_machine = {{1, "true"}}});
    p.project.source_mdb(
        {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
         preset_table("Source_PRESET_DEFS",
                      {{"1", "###machine", "REAL", "1", "Speed", "1", "False", "4",
                        "Speed of ###machine", "Main", "0", "100", "10", "90", "1"}})});
  }
  Rows generated(const ProgramOnProject& p) const {
    return p.project.rows(HmiProject::kComponentMdb, "SELECT var_name FROM PRESET_DEFS");
  }
};

TEST_F(AccessProject, AnAccessComponentDatabaseIsConvertedOnceAndItsOriginalKept) {
  const fs::path access = fixture("V2010_test.accdb");
  NEEDS_FIXTURE(access);
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  lay_out(p);
  const fs::path component = p.host(HmiProject::kComponentMdb);
  place(access, component);

  ProcessRun first = testing_support::run_process(p.silent_start());
  ASSERT_TRUE(first.exited) << first.error_output;
  // The Access file holds no preset table of ours: the category lookup reports that, as for any
  // component database without one, and the new result goes in (no value can be lost).
  EXPECT_EQ(first.status, exitstatus::kDoneWithFailures) << p.project.error_log();
  EXPECT_TRUE(testing_support::file_bytes(component.string() + ".access") ==
              testing_support::file_bytes(access));
  EXPECT_EQ(integrity(component), "ok");
  EXPECT_EQ(generated(p), (Rows{{"Press1.Speed"}}));
  const std::string notice =
      "Converted the Access database C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb into the program's "
      "database form; the Access original is kept as "
      "C:\\HMI\\Line1\\Quendrel\\Quendrel.mdb.access.\r\n";
  EXPECT_EQ(p.project.error_log().rfind(notice, 0), 0u) << p.project.error_log();
  EXPECT_NE(p.project.error_log().find("CategorieNachCategoryID (Nr. 3265)"), std::string::npos);
  const std::string log_after_first = p.project.error_log();

  // The converted project is an ordinary one now: nothing more is converted or kept.
  const std::set<std::string> files = names_in(component.parent_path());
  ProcessRun second = testing_support::run_process(p.silent_start());
  ASSERT_TRUE(second.exited) << second.error_output;
  EXPECT_EQ(second.status, exitstatus::kDone) << p.project.error_log();
  EXPECT_EQ(names_in(component.parent_path()), files);
  EXPECT_EQ(p.project.error_log(), log_after_first);
  EXPECT_EQ(generated(p), (Rows{{"Press1.Speed"}}));
}

TEST_F(AccessProject, AnAccessFileThatCannotBeConvertedIsReportedAndKept) {
  const fs::path access = fixture("encryption_office-agile-4.2.accdb");
  NEEDS_FIXTURE(access);
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  lay_out(p);
  const fs::path component = p.host(HmiProject::kComponentMdb);
  place(access, component);

  ProcessRun run = testing_support::run_process(p.silent_start());
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDoneWithFailures);
  EXPECT_TRUE(testing_support::file_bytes(component) == testing_support::file_bytes(access));
  for (const std::string& name : names_in(component.parent_path())) {
    EXPECT_EQ(name.find(".access"), std::string::npos) << name;
    EXPECT_EQ(name.find("converting"), std::string::npos) << name;
  }
  EXPECT_EQ(p.project.reports(), (testing_support::Lines{"DAO.Database / WorkOnMDB (Nr. 3343)"}));
  EXPECT_NE(p.project.error_log().find("is an encrypted Access database and cannot be read"),
            std::string::npos)
      << p.project.error_log();
}

// A header that cannot be read (a failing disk, a file the system refuses) says nothing of what
// the file is: the run names the file and the reason, never "no Access file" (nor takes it for
// an SQLite database), and converts, replaces and keeps nothing.
struct UnreadableHeader {
  const char* name;
  const char* access_fixture;  // the component database's Access file; nullptr: an SQLite one
  const char* error;           // what the header's read fails with
  const char* reason;          // after the component database's path in the error log
};

void PrintTo(const UnreadableHeader& c, std::ostream* os) { *os << c.name; }

class UnreadableHeaders : public AccessProject,
                          public ::testing::WithParamInterface<UnreadableHeader> {};

TEST_P(UnreadableHeaders, AreReportedNamingTheFileAndChangeNothing) {
  RELIABILITY_NEEDS_PROGRAM();
  const UnreadableHeader& c = GetParam();
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  lay_out(p);
  const fs::path component = p.host(HmiProject::kComponentMdb);
  if (c.access_fixture != nullptr) {
    const fs::path access = fixture(c.access_fixture);
    NEEDS_FIXTURE(access);
    place(access, component);
  } else {
    p.project.component_mdb({preset_table(
        "PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Speed", "1", "False", "4",
                         "Speed of Press1", "Main", "1", "99", "20", "80", "7"}})});
  }
  const std::string before = testing_support::file_bytes(component);

  // The first read of the component database's bytes is that of its header.
  const FaultyDisk disk{.under = p.project.drives.root('C'),
                        .error = c.error,
                        .path_part = "Quendrel.mdb",
                        .calls = "pread"};
  ProcessRun run = testing_support::run_process(disk.failing(p.silent_start(), 1));
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDoneWithFailures) << p.project.error_log();
  EXPECT_TRUE(testing_support::file_bytes(component) == before);
  for (const std::string& name : names_in(component.parent_path())) {
    EXPECT_EQ(name.find(".access"), std::string::npos) << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  const std::string log = p.project.error_log();
  EXPECT_NE(log.find(std::string(HmiProject::kComponentMdb) + " (" + c.reason), std::string::npos)
      << log;
  EXPECT_EQ(log.find("not an Access database"), std::string::npos) << log;
  EXPECT_EQ(log.find("Unrecognized database format"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, UnreadableHeaders,
    ::testing::Values(
        UnreadableHeader{"SqliteEio", nullptr, "EIO", "reading the header: Input/output error)"},
        UnreadableHeader{"AccessEio", "V2010_test.accdb", "EIO",
                         "reading the header: Input/output error)"},
        UnreadableHeader{"AccessEacces", "V2010_test.accdb", "EACCES", "reading the header)"}),
    [](const ::testing::TestParamInfo<UnreadableHeader>& info) { return info.param.name; });

// The Jet 3 preset database made for these tests: PRESET_DEFS with the machine's values for
// Press1 (Temperature_Zone1: limits 10 to 380, range 60 to 230, password level 2), its data on
// the file's last page (61; pages of 2 KiB).
fs::path preset_fixture() {
  const char* dir = std::getenv("QUENDREL_ACCESS_FIXTURES");
  if (dir == nullptr || *dir == '\0') return {};
  return fs::path(dir) / "project" / "Quendrel_jet3.mdb";
}

constexpr size_t kJet3PageSize = 2048;
constexpr size_t kPresetDataPage = 61;

struct DamagedCopy {
  const char* what;
  std::string bytes;
};

// The preset database cut before its data page, and with that page zeroed: libmdb reads either
// as a table without rows.
std::vector<DamagedCopy> damaged_preset_databases(const std::string& intact) {
  std::string zeroed = intact;
  std::fill_n(zeroed.begin() + kPresetDataPage * kJet3PageSize, kJet3PageSize, '\0');
  return {{"last page cut off", intact.substr(0, kPresetDataPage * kJet3PageSize)},
          {"data page zeroed", zeroed}};
}

// The template of one preset the Access preset database holds values for.
void lay_out_template(const HmiProject& project) {
  project.source_mdb(
      {source_defs({{"VISIWIN32", "###machine.###Var_Name", "1"}}),
       preset_table("Source_PRESET_DEFS",
                    {{"1", "###machine", "REAL", "1", "Temperature_Zone1", "1", "False", "0",
                      "Zone 1 of ###machine", "Heating", "0", "400", "20", "250", "1"}})});
}

const char* const kTakenOverValues =
    "SELECT var_name, abs_min, abs_max, min, max, pass FROM PRESET_DEFS";

TEST_F(AccessProject, TheMachineValuesOfAnAccessPresetDatabaseAreCarriedOver) {
  const fs::path access = preset_fixture();
  NEEDS_FIXTURE(access);
  ProgramOnProject p;
  p.project.program_ini({"Press1"});
  p.project.cfg({.for_machine = {{1, "true"}}});
  lay_out_template(p.project);
  place(access, p.host(HmiProject::kComponentMdb));

  ProcessRun run = testing_support::run_process(p.silent_start());
  ASSERT_TRUE(run.exited) << run.error_output;
  EXPECT_EQ(run.status, exitstatus::kDone) << p.project.error_log();
  EXPECT_EQ(p.project.rows(HmiProject::kComponentMdb, kTakenOverValues),
            (Rows{{"Press1.Temperature_Zone1", "10", "380", "60", "230", "2"}}));
}

// A damaged Access component database is refused before anything is converted or replaced: it
// stays as it was, with no kept original and no temporary file beside it, and the run says why.
TEST_F(AccessProject, ADamagedAccessComponentDatabaseIsKeptAndReported) {
  const fs::path access = preset_fixture();
  NEEDS_FIXTURE(access);
  for (const DamagedCopy& damaged : damaged_preset_databases(testing_support::file_bytes(access))) {
    SCOPED_TRACE(damaged.what);
    ProgramOnProject p;
    p.project.program_ini({"Press1"});
    p.project.cfg({.for_machine = {{1, "true"}}});
    lay_out_template(p.project);
    const fs::path component = p.host(HmiProject::kComponentMdb);
    write_host(component, damaged.bytes);

    ProcessRun run = testing_support::run_process(p.silent_start());
    ASSERT_TRUE(run.exited) << run.error_output;
    EXPECT_EQ(run.status, exitstatus::kDoneWithFailures);
    EXPECT_TRUE(testing_support::file_bytes(component) == damaged.bytes);
    for (const std::string& name : names_in(component.parent_path())) {
      EXPECT_EQ(name.find(".access"), std::string::npos) << name;
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    EXPECT_EQ(p.project.reports(), (testing_support::Lines{"DAO.Database / WorkOnMDB (Nr. 3343)"}));
    EXPECT_NE(
        p.project.error_log().find(component.string() + ": the table 'PRESET_DEFS' is damaged"),
        std::string::npos)
        << p.project.error_log();
  }
}

// An Access machine copy is checked as an SQLite one is: a damaged one is not put in place, the
// component database keeps the machine's values, and the machine copy is left as it is.
TEST_F(AccessProject, ADamagedAccessMachineCopyIsNotPutInPlace) {
  const fs::path access = preset_fixture();
  NEEDS_FIXTURE(access);
  if (testing_support::built_program().empty()) GTEST_SKIP() << "no built converter";
  ::setenv("QUENDREL_ACCESS_CONVERTER",
           (testing_support::built_program().parent_path() / "quendrel-import-access").c_str(), 1);
  for (const DamagedCopy& damaged : damaged_preset_databases(testing_support::file_bytes(access))) {
    SCOPED_TRACE(damaged.what);
    HmiProject project(testing_support::RunMode::Integrated);
    project.hmi_ini({"Press1"});
    project.program_ini({"Press1"}, std::nullopt, HmiProject::kIntegratedProgramIni);
    project.cfg({.valid_machines = "ALL"});
    lay_out_template(project);
    project.component_mdb({preset_table(
        "PRESET_DEFS", {{"1", "Press1", "REAL", "1", "Press1.Temperature_Zone1", "1", "False", "0",
                         "Zone 1 of Press1", "Heating", "5", "300", "50", "200", "3"}})});
    const fs::path component = project.drives.host(HmiProject::kComponentMdb);
    const fs::path machine_copy = project.drives.host(HmiProject::kMachineCopy);
    write_host(machine_copy, damaged.bytes);
    const std::string component_before = testing_support::file_bytes(component);

    project.start();
    WorkOnMDB();

    EXPECT_TRUE(testing_support::file_bytes(component) == component_before);
    EXPECT_TRUE(testing_support::file_bytes(machine_copy) == damaged.bytes);
    EXPECT_EQ(names_in(machine_copy.parent_path()), std::set<std::string>{"Quendrel.mdb"});
    const testing_support::Lines reports = project.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), "DAO.Database / WorkOnMDB (Nr. 3343)");
    EXPECT_NE(
        project.error_log().find(machine_copy.string() + ": the table 'PRESET_DEFS' is damaged"),
        std::string::npos)
        << project.error_log();
  }
  ::unsetenv("QUENDREL_ACCESS_CONVERTER");
}

}  // namespace
}  // namespace reliability
