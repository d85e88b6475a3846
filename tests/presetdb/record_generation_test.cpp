/*
 * Tests ReplaceSearchItem and CreateRecordSets. ReplaceSearchItem replaces the first
 * case-insensitive occurrence of a search text, limits the occurrence's character position to 16
 * bits and hands its text back without a copy. CreateRecordSets copies the rows of
 * Source_PRESET_DEFS into PRESET_DEFS, numbered from one, replacing machine one's placeholder in
 * text cells and building var_name from the pattern of the row's part for SystemIndex. HmiProject
 * prepares ini files, cfg, run mode and databases and collects the reports. generate() runs the
 * generation as the preparation does, and failures appear as "source / procedure (Nr. n)" reports.
 */
#include "presetdb/record_generation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "dblayer/database.h"
#include "presetdb/preset_tables.h"
#include "support/project_fixture.h"

namespace {

using testing::Each;
using testing::IsEmpty;
using testing_support::Cfg;
using testing_support::Column;
using testing_support::HmiProject;
using testing_support::Lines;
using testing_support::Rows;
using testing_support::RunMode;
using testing_support::Table;

constexpr const char* kSource = HmiProject::kSourceMdb;
constexpr const char* kComponent = HmiProject::kComponentMdb;

// ---- ReplaceSearchItem ----

TEST(ReplaceSearchItemTest, ReplacesTheFirstOccurrenceFoundWithoutRegardToCase) {
  struct Case {
    std::string text, search, replacement, expected;
  } cases[] = {
      {"###machine.Speed", "###machine", "M1", "M1.Speed"},
      {"a###MACHINE b ###Machine", "###machine", "M1", "aM1 b ###Machine"},
      {"Speed@###MaChInE", "###machine", "M1", "Speed@M1"},
      {"Speed", "###machine", "M1", "Speed"},
      {"", "###machine", "M1", ""},
      {"x###Var_Name", "###VAR_NAME", "###var_name", "x###var_name"},  // no second round
      {"ÄÖ###machineü", "###machine", "Straße", "ÄÖStraßeü"},
      {"keep Case ###m", "###M", "", "keep Case "},
      {"##machine#", "###machine", "M1", "##machine#"},                // near misses only
      {"# ##machine###machine", "###machine", "M1", "# ##machineM1"},  // after a near miss
      {"xspeed", "Speed", "Rate", "xRate"},  // a search starting with a letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceSearchItem(c.text, c.search, c.replacement), c.expected) << c.text;
  }
}

TEST(ReplaceSearchItemTest, AnOccurrenceBeyondCharacter32767IsAReportedFailure) {
  HmiProject project;
  // The occurrence starts at character 32767: still within 16 bits.
  std::string at_limit = std::string(32766, 'a') + "###machine";
  EXPECT_EQ(ReplaceSearchItem(at_limit, "###machine", "M1"), std::string(32766, 'a') + "M1");
  EXPECT_THAT(project.reports(), IsEmpty());

  // Characters count, not bytes: 16383 two-byte characters put it at 16384.
  std::string wide = "";
  for (int i = 0; i < 16383; ++i) wide += "ä";
  EXPECT_EQ(ReplaceSearchItem(wide + "###machine", "###machine", "M1"), wide + "M1");

  // At character 32768 it fails; the text comes back as it was.
  std::string beyond = std::string(32767, 'a') + "###machine";
  EXPECT_EQ(ReplaceSearchItem(beyond, "###machine", "M1"), beyond);
  EXPECT_EQ(project.reports(), (Lines{"Quendrel_Config / ReplaceSearchItem (Nr. 6)"}));
}

// A text handed over comes back as the same string, changed in place, so that the texts of a
// generation are not copied for each placeholder looked for.
TEST(ReplaceSearchItemTest, AHandedOverTextIsGivenBackWithoutACopy) {
  for (const char* text : {"a text without the placeholder, longer than a short string",
                           "###machine in a text longer than a short string"}) {
    // Both texts are longer than a short-string buffer, so the characters sit on the heap, and an
    // equal data pointer after the move shows the buffer was reused.
    std::string handed(text);
    // Where its characters are, as a number: the string is handed over.
    const auto bytes = reinterpret_cast<uintptr_t>(handed.data());
    std::string back = ReplaceSearchItem(std::move(handed), "###machine", "M1");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(back.data()), bytes) << text;
  }
}

// ---- CreateRecordSets ----

// The small layout most cases need: part before var_name, and a text column.
std::vector<Column> small_columns() {
  // part is at index 2 and var_name at 3; the tests read these positions in the generated rows.
  return {{"ID", "LONG"},
          {"machine_type", "TEXT(50)"},
          {"part", "LONG"},
          {"var_name", "TEXT(50)"},
          {"text", "TEXT(100)"}};
}

// The template rows and the empty PRESET_DEFS with the same columns, as the database preparation
// leaves them for the generation.
std::vector<Table> templates(const std::vector<Column>& columns, const Rows& rows) {
  // The target has the template's columns but no rows, so generated rows are the only ones read
  // back.
  return {Table{"Source_PRESET_DEFS", columns, rows}, Table{"PRESET_DEFS", columns, {}}};
}

// The two naming systems' patterns used unless a test sets others.
void usual_patterns() {
  // For part 1, system 0 joins machine and name with a dot and system 1 with an underscore.
  presetdb::VarNamePatterns.set(0, 1, "###machine.###Var_Name");
  presetdb::VarNamePatterns.set(1, 1, "###machine_###Var_Name");
}

// Runs the generation on the component source database, as the preparation calls it, and
// returns the generated rows.
Rows generate(const HmiProject& project) {
  project.start();
  dblayer::Database db = dblayer::Database::Open(kSource);
  CreateRecordSets(db);
  db.Close();
  return project.rows(kSource, "PRESET_DEFS");
}

// An integrated run of a project with machine M1, for which the component is enabled.
struct IntegratedProject : HmiProject {
  IntegratedProject() : HmiProject(RunMode::Integrated) {
    hmi_ini({"M1"});
    cfg({.valid_machines = "ALL"});
    usual_patterns();
  }
};

// Template IDs 30, 10 and 20 come out in ID order as 1, 2 and 3. The placeholder is replaced in
// machine_type and text, and var_name follows the pattern ("A" becomes "M1.A"). Nulls, booleans,
// numbers and dates are copied as they are.
TEST(CreateRecordSetsTest, CopiesEachTemplateRowInIdOrderNumberedFromOne) {
  IntegratedProject project;
  std::vector<Column> columns = {{"ID", "LONG"},          {"machine_type", "TEXT(50)"},
                                 {"part", "LONG"},        {"var_name", "TEXT(50)"},
                                 {"isBitArray", "YESNO"}, {"abs_min", "DOUBLE"},
                                 {"changed", "DATETIME"}, {"text", "TEXT(100)"}};
  project.source_mdb(templates(
      columns,
      {{"30", "###machine", "1", "C", "False", "-1.5", "2024-01-31 08:00:00", "three"},
       {"10", "Saw", "1", "A", "True", "2", std::nullopt, "one ###machine"},
       {"20", std::nullopt, "1", "B", std::nullopt, std::nullopt, "2023-12-24", "###machine"}}));

  EXPECT_EQ(generate(project),
            (Rows{{"1", "Saw", "1", "M1.A", "True", "2", std::nullopt, "one M1"},
                  {"2", std::nullopt, "1", "M1.B", std::nullopt, std::nullopt, "2023-12-24", "M1"},
                  {"3", "M1", "1", "M1.C", "False", "-1.5", "2024-01-31 08:00:00", "three"}}));
  EXPECT_THAT(project.reports(), IsEmpty());
  EXPECT_GT(project.toolkit.events_processed, 0) << "the window gets its events processed";
}

// An empty template generates no rows and must not look anything up.
TEST(CreateRecordSetsTest, AnEmptyTemplateGeneratesNothingAndLooksNothingUp) {
  IntegratedProject project;
  project.source_mdb(templates(small_columns(), {}));
  // Any lookup would be reported: this component database has no PRESET_DEFS.
  project.component_mdb({Table{"Other", {{"x", "LONG"}}, {}}});
  EXPECT_THAT(generate(project), IsEmpty());
  EXPECT_THAT(project.reports(), IsEmpty());
}

// Integrated runs look only at the validity text: "ALL" or the machine name found anywhere in it,
// in any case, with ForMachine1 ignored. Standalone and silent runs look only at ForMachine1, read
// as true in any case.
TEST(CreateRecordSetsTest, GeneratesOnlyWhenTheComponentServesMachineOne) {
  struct Case {
    const char* what;
    RunMode mode;
    Cfg cfg;
    bool generated;
  } cases[] = {
      {"integrated, ALL in lower case", RunMode::Integrated, {.valid_machines = "all"}, true},
      {"integrated, the name inside a longer word",
       RunMode::Integrated,
       {.valid_machines = "XM1Y"},
       true},
      {"integrated, the name in lower case", RunMode::Integrated, {.valid_machines = "m1"}, true},
      {"integrated, empty validity text", RunMode::Integrated, {.valid_machines = ""}, false},
      {"integrated, no validity entry", RunMode::Integrated, {}, false},
      {"integrated, another machine only", RunMode::Integrated, {.valid_machines = "M2"}, false},
      {"integrated, ForMachine1 does not count",
       RunMode::Integrated,
       {.valid_machines = "M2", .for_machine = {{1, "true"}}},
       false},
      {"standalone, ForMachine1 true", RunMode::Standalone, {.for_machine = {{1, "TRUE"}}}, true},
      {"standalone, ForMachine1 missing", RunMode::Standalone, {.valid_machines = "ALL"}, false},
      {"standalone, ForMachine1 false",
       RunMode::Standalone,
       {.valid_machines = "ALL", .for_machine = {{1, "false"}}},
       false},
      {"silent follows the standalone rule: missing",
       RunMode::Silent,
       {.valid_machines = "ALL"},
       false},
      {"silent follows the standalone rule: true",
       RunMode::Silent,
       {.for_machine = {{1, "true"}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiProject project(c.mode);
    project.hmi_ini({"M1"});
    project.program_ini({"M1"});
    project.cfg(c.cfg);
    usual_patterns();
    project.source_mdb(templates(small_columns(), {{"1", "t", "1", "Speed", "###machine"}}));

    Rows expected;
    if (c.generated) expected = {{"1", "t", "1", "M1.Speed", "M1"}};
    EXPECT_EQ(generate(project), expected);
    EXPECT_THAT(project.reports(), IsEmpty());
  }
}

// With two enabled machines, only the first, Saw, is used for the placeholder.
TEST(CreateRecordSetsTest, TwoEnabledMachinesGenerateMachineOneOnly) {
  HmiProject project(RunMode::Integrated);
  project.hmi_ini({"Saw", "Press"});
  project.cfg({.valid_machines = "Saw;Press"});
  usual_patterns();
  project.source_mdb(
      templates(small_columns(), {{"1", "t", "1", "A", "x"}, {"2", "t", "1", "B", "y"}}));
  EXPECT_EQ(generate(project),
            (Rows{{"1", "t", "1", "Saw.A", "x"}, {"2", "t", "1", "Saw.B", "y"}}));
}

// Each text cell gets at most one replacement; "pre###Machine###post" keeps its second,
// differently placed marker.
TEST(CreateRecordSetsTest, OnlyTheFirstMachinePlaceholderOfATextIsReplaced) {
  IntegratedProject project;
  project.source_mdb(
      templates(small_columns(), {{"1", "###MACHINE", "1", "A", "###MACHINE and ###MACHINE"},
                                  {"2", "x", "1", "B", "pre###Machine###post"}}));
  EXPECT_EQ(generate(project), (Rows{{"1", "M1", "1", "M1.A", "M1 and ###MACHINE"},
                                     {"2", "x", "1", "M1.B", "preM1###post"}}));
}

// The pattern is applied with the machine placeholder replaced up to twice and the name once, so a
// third machine marker stays. An empty pattern gives an empty text. A null template name is copied
// as null without using the pattern.
TEST(CreateRecordSetsTest, BuildsVarNameFromThePatternOfThePartForTheProjectsSystem) {
  struct Case {
    const char* what;
    std::string pattern;  // part 1 of the project's system
    int16_t system;
    testing_support::Cell template_name;
    testing_support::Cell expected;
  } cases[] = {
      {"machine, dot, name", "###machine.###Var_Name", 0, "Speed", "M1.Speed"},
      {"the other system", "###Var_Name_###machine", 1, "Speed", "Speed_M1"},
      {"placeholders in any case", "###MACHINE.###var_name", 0, "Speed", "M1.Speed"},
      {"machine twice", "###machine.###machine.###Var_Name", 1, "Speed", "M1.M1.Speed"},
      {"machine three times: the third stays", "###machine###machine###machine", 0, "Speed",
       "M1M1###machine"},
      {"no placeholder", "Fixed", 0, "Speed", "Fixed"},
      {"no pattern for the part", "", 1, "Speed", ""},
      {"an empty name is still a text", "###machine.###Var_Name", 0, "", "M1."},
      {"no name: copied empty, no pattern", "###machine.###Var_Name", 0, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntegratedProject project;
    presetdb::VarNamePatterns.set(c.system, 1, c.pattern);
    // SystemIndex picks which system's pattern for part 1 is used.
    presetdb::SystemIndex = c.system;
    project.source_mdb(templates(small_columns(), {{"1", "t", "1", c.template_name, "x"}}));
    EXPECT_EQ(generate(project), (Rows{{"1", "t", "1", c.expected, "x"}}));
    EXPECT_THAT(project.reports(), IsEmpty());
  }
}

// The var_name column is found whatever its letter case.
TEST(CreateRecordSetsTest, TheVarNameColumnIsFoundWhateverItsLetterCase) {
  for (const char* name : {"Var_Name", "VAR_NAME", "var_name"}) {
    SCOPED_TRACE(name);
    IntegratedProject project;
    project.source_mdb(
        templates({{"ID", "LONG"}, {"part", "LONG"}, {name, "TEXT(50)"}}, {{"1", "1", "Speed"}}));
    EXPECT_EQ(generate(project), (Rows{{"1", "1", "M1.Speed"}}));
  }
}

// The component database's old rows with the generated name in the other system's form are
// rewritten to the project's form. Under system 1, "M1.Speed" becomes "M1_Speed", while
// "M1.Other", which no template row produces, stays.
TEST(CreateRecordSetsTest, OldRowsAreSwitchedToTheProjectsNamingOnTheWay) {
  struct Case {
    const char* what;
    int16_t system;
    Rows old_rows;
    Rows expected_old_rows;
  } cases[] = {
      {"VISIWINSTUDIO project",
       1,
       {{"1", "M1.Speed"}, {"2", "M1_Speed"}, {"3", "M1.Other"}},
       {{"1", "M1_Speed"}, {"2", "M1_Speed"}, {"3", "M1.Other"}}},
      {"VISIWIN32 project",
       0,
       {{"1", "M1.Speed"}, {"2", "M1_Speed"}, {"3", "M1_Other"}},
       {{"1", "M1.Speed"}, {"2", "M1.Speed"}, {"3", "M1_Other"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntegratedProject project;
    presetdb::SystemIndex = c.system;
    project.source_mdb(templates(small_columns(), {{"1", "t", "1", "Speed", "x"}}));
    project.component_mdb(
        {Table{"PRESET_DEFS", {{"ID", "LONG"}, {"var_name", "TEXT(50)"}}, c.old_rows}});
    Rows rows = generate(project);
    EXPECT_EQ(rows[0][3], c.system == 0 ? "M1.Speed" : "M1_Speed");
    EXPECT_EQ(project.rows(kComponent, "PRESET_DEFS"), c.expected_old_rows);
    EXPECT_THAT(project.reports(), IsEmpty());
  }
}

// Names "A" and "" are texts and each cause a lookup; the null name causes none. Both lookups fail
// on the missing PRESET_DEFS, giving two reports of 3011.
TEST(CreateRecordSetsTest, OneLookupPerRowWithATextVarName) {
  IntegratedProject project;
  project.source_mdb(templates(
      small_columns(),
      {{"1", "t", "1", "A", "x"}, {"2", "t", "1", std::nullopt, "y"}, {"3", "t", "1", "", "z"}}));
  // Every lookup in this component database fails, so each one shows in the log.
  project.component_mdb({Table{"Other", {{"x", "LONG"}}, {}}});
  generate(project);
  EXPECT_EQ(project.reports(), (Lines{"DAO.Database / VarNameInQuelleErsetzen (Nr. 3011)",
                                      "DAO.Database / VarNameInQuelleErsetzen (Nr. 3011)"}));
}

// When part cannot select a pattern, whether it comes after var_name, is missing, null or out of
// bounds, each row gets var_name null and two reports, four for two rows. The text cells are still
// generated.
TEST(CreateRecordSetsTest, APartThatCannotSelectAPatternIsReportedTwicePerRow) {
  struct Case {
    const char* what;
    std::vector<Column> columns;
    Rows templ;
    Rows expected;
    std::string report;
  } cases[] = {
      {"part after var_name",
       {{"ID", "LONG"}, {"var_name", "TEXT(50)"}, {"part", "LONG"}, {"text", "TEXT(50)"}},
       {{"1", "A", "1", "###machine"}, {"2", "B", "1", "y"}},
       {{"1", std::nullopt, "1", "M1"}, {"2", std::nullopt, "1", "y"}},
       "Quendrel_Config / CreateRecordSets (Nr. 94)"},
      {"no part column",
       {{"ID", "LONG"}, {"var_name", "TEXT(50)"}, {"text", "TEXT(50)"}},
       {{"1", "A", "###machine"}, {"2", "B", "y"}},
       {{"1", std::nullopt, "M1"}, {"2", std::nullopt, "y"}},
       "DAO.Fields / CreateRecordSets (Nr. 3265)"},
      {"part empty",
       small_columns(),
       {{"1", "t", std::nullopt, "A", "x"}, {"2", "t", std::nullopt, "B", "y"}},
       {{"1", "t", std::nullopt, std::nullopt, "x"}, {"2", "t", std::nullopt, std::nullopt, "y"}},
       "Quendrel_Config / CreateRecordSets (Nr. 94)"},
      {"part 0 and 51",
       small_columns(),
       {{"1", "t", "0", "A", "x"}, {"2", "t", "51", "B", "y"}},
       {{"1", "t", "0", std::nullopt, "x"}, {"2", "t", "51", std::nullopt, "y"}},
       "Quendrel_Config / CreateRecordSets (Nr. 9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IntegratedProject project;
    // A lookup would switch this row to the empty name: none must happen.
    project.component_mdb(
        {Table{"PRESET_DEFS", {{"ID", "LONG"}, {"var_name", "TEXT(50)"}}, {{"1", ""}}}});
    project.source_mdb(templates(c.columns, c.templ));
    EXPECT_EQ(generate(project), c.expected);
    Lines reports = project.reports();
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_THAT(reports, Each(c.report));
  }
}

// "AVeryLongMachineName" does not fit TEXT(10). That cell stays null with one 3163 report, while
// the rest of the row and the next row are stored.
TEST(CreateRecordSetsTest, AValueThatDoesNotFitIsReportedAndTheRestIsGenerated) {
  HmiProject project(RunMode::Integrated);
  project.hmi_ini({"AVeryLongMachineName"});
  project.cfg({.valid_machines = "ALL"});
  presetdb::VarNamePatterns.set(0, 1, "###Var_Name");
  project.source_mdb(
      templates({{"ID", "LONG"}, {"part", "LONG"}, {"var_name", "TEXT(50)"}, {"short", "TEXT(10)"}},
                {{"1", "1", "A", "###machine"}, {"2", "1", "B", "ok"}}));
  EXPECT_EQ(generate(project), (Rows{{"1", "1", "A", std::nullopt}, {"2", "1", "B", "ok"}}));
  EXPECT_EQ(project.reports(), (Lines{"DAO.Field / CreateRecordSets (Nr. 3163)"}));
}

// A row the table refuses is reported when it is stored; the rows after it go in.
TEST(CreateRecordSetsTest, ARowTheTableRefusesIsReportedAndTheRestIsGenerated) {
  IntegratedProject project;
  project.source_mdb(templates(
      small_columns(),
      {{"1", "t", "1", "A", "same"}, {"2", "t", "1", "B", "same"}, {"3", "t", "1", "C", "other"}}));
  // The unique index on text makes the second "same" row fail when stored. The third row keeps ID
  // 3, so numbering follows the template rows, not the rows stored.
  testing_support::exec_sql(project.drives.lookup(kSource),
                            "CREATE UNIQUE INDEX one_text ON PRESET_DEFS (text)");
  EXPECT_EQ(generate(project),
            (Rows{{"1", "t", "1", "M1.A", "same"}, {"3", "t", "1", "M1.C", "other"}}));
  EXPECT_EQ(project.reports(), (Lines{"DAO.Recordset / CreateRecordSets (Nr. 3022)"}));
}

// Without any machine, both modes report failure 9 once and generate no rows.
TEST(CreateRecordSetsTest, NoMachineOneIsReportedOnceAndGeneratesNothing) {
  for (RunMode mode : {RunMode::Integrated, RunMode::Standalone}) {
    HmiProject project(mode);
    project.hmi_ini({});
    project.program_ini({});
    project.cfg({.valid_machines = "ALL", .for_machine = {{1, "true"}}});
    usual_patterns();
    project.source_mdb(templates(small_columns(), {{"1", "t", "1", "A", "###machine"}}));
    EXPECT_THAT(generate(project), IsEmpty());
    EXPECT_EQ(project.reports(), (Lines{"Quendrel_Config / CreateRecordSets (Nr. 9)"}));
  }
}

// The recursive insert fills the template with IDs 1 through n, part 1 and names "v1" onward.
// 32767 rows all arrive with a highest ID of 32767. One more row generates nothing, so count is 0
// and max is null, and failure 6 is reported.
TEST(CreateRecordSetsTest, UpTo32767TemplateRowsAreGeneratedAndMoreAreReported) {
  struct Case {
    int rows;
    Rows generated;  // count and highest ID
    Lines reported;
  } cases[] = {
      {32767, {{"32767", "32767"}}, {}},
      {32768, {{"0", std::nullopt}}, {"Quendrel_Config / CreateRecordSets (Nr. 6)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    IntegratedProject project;
    std::vector<Column> columns = {{"ID", "LONG"}, {"part", "LONG"}, {"var_name", "TEXT(50)"}};
    project.source_mdb(templates(columns, {}));
    testing_support::exec_sql(project.drives.lookup(kSource),
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < " +
                                  std::to_string(c.rows) +
                                  ") "
                                  "INSERT INTO Source_PRESET_DEFS SELECT i, 1, 'v' || i FROM n");
    generate(project);
    EXPECT_EQ(project.rows(kSource, "SELECT count(*), max(ID) FROM PRESET_DEFS"), c.generated);
    EXPECT_EQ(project.reports(), c.reported);
  }
}

}  // namespace
