// Projects brought over from Windows: the built program on a project whose databases are Access
// files (real ones, from QUENDREL_ACCESS_FIXTURES). The run converts such a file first, keeps
// the original beside it, notes it in the error log, and then works as on any project.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/error_dispatch.h"
#include "reliability/program_on_project.h"
#include "support/db_fixture.h"

namespace reliability {
namespace {

using testing_support::preset_table;
using testing_support::Rows;
using testing_support::source_defs;

std::string read_host(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  EXPECT_TRUE(read_host(component.string() + ".access") == read_host(access));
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
  EXPECT_TRUE(read_host(component) == read_host(access));
  for (const std::string& name : names_in(component.parent_path())) {
    EXPECT_EQ(name.find(".access"), std::string::npos) << name;
    EXPECT_EQ(name.find("converting"), std::string::npos) << name;
  }
  EXPECT_EQ(p.project.reports(), (testing_support::Lines{"DAO.Database / WorkOnMDB (Nr. 3343)"}));
  EXPECT_NE(p.project.error_log().find("is an encrypted Access database and cannot be read"),
            std::string::npos)
      << p.project.error_log();
}

}  // namespace
}  // namespace reliability
