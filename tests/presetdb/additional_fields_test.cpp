/*
 * Tests how the DataBaseAdditionalFields entry of the project's configuration becomes the list of
 * extra PRESET_DEFS columns. GetAdditionalFieldsMDB only returns the list. GetAddFields stores it
 * in AdditionalFields, builds AdditionalFieldsSql with one ", PRESET_DEFS.<name>" per name after
 * the empty first entry, and sets AdditionalFieldCount to the number of those names. In every case
 * the list starts with "" and then "part", whatever the entry holds. HmiProject supplies the
 * configuration and the scripted toolkit whose event passes are counted.
 */
#include "presetdb/additional_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "support/project_fixture.h"

namespace {

using testing_support::HmiProject;
using Names = std::vector<std::string>;

// Splitting happens at every comma, with no trimming and no removal of repeats, so empty names and
// duplicates reach the SQL unchanged.
TEST(AdditionalFieldsTest, NamesAreTakenExactlyAsTheEntryListsThem) {
  struct Case {
    const char* what;
    std::optional<std::string> entry;  // nullopt: no DataBaseAdditionalFields key at all
    Names names;                       // without entry 0, which is always ""
    std::string sql;
  } cases[] = {
      {"entry missing", std::nullopt, {"part"}, ", PRESET_DEFS.part"},
      {"entry empty", "", {"part"}, ", PRESET_DEFS.part"},
      {"two names",
       "alpha,beta",
       {"part", "alpha", "beta"},
       ", PRESET_DEFS.part, PRESET_DEFS.alpha, PRESET_DEFS.beta"},
      // (Blanks around the whole value are the INI reader's to remove.)
      {"blanks around a comma and letter case are kept",
       "alpha , Beta",
       {"part", "alpha ", " Beta"},
       ", PRESET_DEFS.part, PRESET_DEFS.alpha , PRESET_DEFS. Beta"},
      {"a comma at the end adds an empty name",
       "alpha,",
       {"part", "alpha", ""},
       ", PRESET_DEFS.part, PRESET_DEFS.alpha, PRESET_DEFS."},
      {"two commas in a row add an empty name between",
       "a,,b",
       {"part", "a", "", "b"},
       ", PRESET_DEFS.part, PRESET_DEFS.a, PRESET_DEFS., PRESET_DEFS.b"},
      {"a lone comma gives two empty names",
       ",",
       {"part", "", ""},
       ", PRESET_DEFS.part, PRESET_DEFS., PRESET_DEFS."},
      {"part named again comes twice",
       "part,x",
       {"part", "part", "x"},
       ", PRESET_DEFS.part, PRESET_DEFS.part, PRESET_DEFS.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiProject project;
    project.cfg({.additional_fields = c.entry});
    Names expected{""};
    expected.insert(expected.end(), c.names.begin(), c.names.end());

    EXPECT_EQ(GetAdditionalFieldsMDB(), expected);
    EXPECT_FALSE(AdditionalFields.has_value()) << "GetAdditionalFieldsMDB sets nothing";

    GetAddFields();
    ASSERT_TRUE(AdditionalFields.has_value());
    EXPECT_EQ(*AdditionalFields, expected);
    EXPECT_EQ(AdditionalFieldsSql, c.sql);
    // The count leaves out entry 0: "alpha,beta" gives part, alpha and beta, a count of 3.
    EXPECT_EQ(AdditionalFieldCount, static_cast<int16_t>(c.names.size()));

    // A second call replaces the values instead of adding to them.
    GetAddFields();
    EXPECT_EQ(*AdditionalFields, expected);
    EXPECT_EQ(AdditionalFieldsSql, c.sql);
    EXPECT_EQ(AdditionalFieldCount, static_cast<int16_t>(c.names.size()));
    EXPECT_EQ(ReportedFailureCount(), 0);
  }
}

// The second call replaces the first call's values rather than merging them: after "a,b,c" and
// then "z", only "part" and "z" remain.
TEST(AdditionalFieldsTest, AChangedEntryReplacesTheWholeList) {
  HmiProject project;
  project.cfg({.additional_fields = "a,b,c"});
  GetAddFields();
  project.cfg({.additional_fields = "z"});
  GetAddFields();
  EXPECT_EQ(*AdditionalFields, (Names{"", "part", "z"}));
  EXPECT_EQ(AdditionalFieldsSql, ", PRESET_DEFS.part, PRESET_DEFS.z");
  EXPECT_EQ(AdditionalFieldCount, 2);
}

TEST(AdditionalFieldsTest, TheEntryIsCutWhereTheIniReaderCutsIt) {
  HmiProject project;
  std::string long_name(300, 'x');
  project.cfg({.additional_fields = "a," + long_name});
  GetAddFields();
  // "a," plus 252 characters make the 254 the reader keeps.
  EXPECT_EQ(*AdditionalFields, (Names{"", "part", "a", std::string(252, 'x')}));
}

// The names "part", "a" and "b" give the three event passes.
TEST(AdditionalFieldsTest, LetsTheWindowProcessEventsOncePerName) {
  HmiProject project;
  project.cfg({.additional_fields = "a,b"});
  GetAdditionalFieldsMDB();
  EXPECT_EQ(project.toolkit.events_processed, 3);
}

// In silent mode with no configuration file, GetAddFields throws ProgramEnd, and the three globals
// keep their empty starting values.
TEST(AdditionalFieldsTest, AMissingConfigurationFileEndsTheProgramBeforeAnythingIsSet) {
  HmiProject project(testing_support::RunMode::Silent);
  project.start();
  EXPECT_THROW(GetAddFields(), ProgramEnd);
  EXPECT_FALSE(AdditionalFields.has_value());
  EXPECT_EQ(AdditionalFieldsSql, "");
  EXPECT_EQ(AdditionalFieldCount, 0);
}

}  // namespace
