/*
 * Checks how a list of project results becomes the batch's report: in_table_order puts the failed
 * runs first, batch_status picks the batch's exit status, and table_text, table_tsv and table_json
 * turn the ordered rows into the terminal table, the tab-separated summary and the JSON summary.
 * Each test builds its rows from sample_results and orders them before formatting, so the expected
 * texts follow that order.
 */
#include "batch/batch_table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "batch/project_run.h"

namespace {

// Each result gives the project, its status, the takeover counts when there are any, the seconds
// and a note; two results also set a flag and a report path. The counts fill the columns rows old,
// rows new, carried over, dropped and names switched, in that order.
std::vector<ProjectResult> sample_results() {
  return {
      {"/p/Line1", 0, TakeoverCounts{3, 4, 3, 0, 1}, 0.25, ""},
      {"/p/Empty", 4, std::nullopt, 0.01, "the project folder /p/Empty has no component folder"},
      {"/p/Line2", 0, TakeoverCounts{10, 12, 9, 1, 0}, 1.5, ""},
      {"/p/Held\tone", 3, TakeoverCounts{3, 4, 0, 3, 0}, 5.125, "see the error log\r\nand more",
       true, "/p/Held\tone/Quendrel_Takeover.txt"},
      {"/p/Crash", 137, std::nullopt, 2, ""},
      // A folder named in Windows-1252 (0xE9 is an e with an accent), a backslash in its name.
      {"/p/Caf\xE9\\Line", 0, TakeoverCounts{1, 1, 1, 0, 0}, 0.5, ""},
      {"/p/Later", 2, std::nullopt, 0, "quendrel-batch was stopped by SIGTERM", false},
  };
}

TEST(BatchTable, FailedRunsFirstAndTheHighestStatus) {
  // Runs with a nonzero status keep their given order and come first, so 4, 3, 137 and 2 are not
  // sorted by status; the runs with status 0 follow, also in their given order.
  const std::vector<ProjectResult> rows = in_table_order(sample_results());
  std::vector<std::string> order;
  order.reserve(rows.size());
  for (const ProjectResult& r : rows) order.push_back(r.project);
  EXPECT_EQ(order, (std::vector<std::string>{"/p/Empty", "/p/Held\tone", "/p/Crash", "/p/Later",
                                             "/p/Line1", "/p/Line2", "/p/Caf\xE9\\Line"}));
  // The statuses are 0, 4, 0, 3, 137, 0 and 2, so the highest is 137; with only zeros, or with no
  // rows at all, the status is 0.
  EXPECT_EQ(batch_status(rows), 137);
  EXPECT_EQ(batch_status({sample_results()[0], sample_results()[2]}), 0);
  EXPECT_EQ(batch_status({}), 0);
}

TEST(BatchTable, TheTerminalTableShowsEachRowOnOneLine) {
  const std::vector<ProjectResult> rows = in_table_order(sample_results());
  // The meaning comes from the status and the counts: 137 reads as killed by signal 9. A missing
  // count shows as "-", and the seconds have two decimals, so 5.125 prints as 5.12. The tab in a
  // name and the CR LF in a note print as spaces, which keeps each row on one line. The last line
  // counts 3 runs with status 0 and 4 without.
  EXPECT_EQ(table_text(rows),
            "project       status  meaning                  rows old  rows new  carried over  "
            "dropped  names switched  seconds  note\n"
            "/p/Empty           4  could not start                 -         -             -  "
            "      -               -     0.01  the project folder /p/Empty has no component "
            "folder\n"
            "/p/Held one        3  done, failures reported         3         4             0  "
            "      3               0     5.12  see the error log  and more\n"
            "/p/Crash         137  killed by signal 9              -         -             -  "
            "      -               -     2.00\n"
            "/p/Later           2  not started                     -         -             -  "
            "      -               -     0.00  quendrel-batch was stopped by SIGTERM\n"
            "/p/Line1           0  done                            3         4             3  "
            "      0               1     0.25\n"
            "/p/Line2           0  done                           10        12             9  "
            "      1               0     1.50\n"
            "/p/Caf\xE9\\Line       0  done                            1         1             1  "
            "      0               0     0.50\n"
            "7 projects: 3 ended with status 0, 4 did not; status 137\n");
}

// The tab-separated summary keeps every field whole and every byte of it: a backslash, a tab and
// a line break are escaped, a name in another encoding stays as it is.
TEST(BatchTable, TheTabSeparatedSummaryEscapesWhatWouldBreakItsLines) {
  const std::vector<ProjectResult> rows = in_table_order(sample_results());
  // Unlike the terminal table, this adds a report column. A missing count or report leaves its
  // field empty, and a backslash is doubled.
  EXPECT_EQ(table_tsv(rows),
            "project\tstatus\tmeaning\trows old\trows new\tcarried over\tdropped\tnames "
            "switched\tseconds\tnote\treport\n"
            "/p/Empty\t4\tcould not start\t\t\t\t\t\t0.01\tthe project folder /p/Empty has no "
            "component folder\t\n"
            "/p/Held\\tone\t3\tdone, failures reported\t3\t4\t0\t3\t0\t5.12\tsee the error log"
            "\\r\\nand more\t/p/Held\\tone/Quendrel_Takeover.txt\n"
            "/p/Crash\t137\tkilled by signal 9\t\t\t\t\t\t2.00\t\t\n"
            "/p/Later\t2\tnot started\t\t\t\t\t\t0.00\tquendrel-batch was stopped by SIGTERM\t\n"
            "/p/Line1\t0\tdone\t3\t4\t3\t0\t1\t0.25\t\t\n"
            "/p/Line2\t0\tdone\t10\t12\t9\t1\t0\t1.50\t\t\n"
            "/p/Caf\xE9\\\\Line\t0\tdone\t1\t1\t1\t0\t0\t0.50\t\t\n");
}

// The JSON summary is valid whatever the folder names: a byte that is no part of a UTF-8
// character becomes U+FFFD.
TEST(BatchTable, TheJsonSummaryIsValidForAnyFolderName) {
  using Json = nlohmann::ordered_json;
  const std::vector<ProjectResult> rows = in_table_order(sample_results());
  // Rows 1, 3 and 6 of the ordered list are Held, Later and Caf, whose statuses are 3, 2 and 0, so
  // the top-level status is 3. Missing counts and an empty report become null, and 5.125 seconds
  // becomes 5.12.
  EXPECT_EQ(Json::parse(table_json({rows[1], rows[3], rows[6]}, true)), Json::parse(R"({
    "dry_run": true, "status": 3, "projects": [
      {"project": "/p/Held\tone", "status": 3, "meaning": "done, failures reported",
       "rows_old": 3, "rows_new": 4, "carried_over": 0, "dropped": 3, "names_switched": 0,
       "seconds": 5.12, "note": "see the error log\r\nand more",
       "report": "/p/Held\tone/Quendrel_Takeover.txt"},
      {"project": "/p/Later", "status": 2, "meaning": "not started", "rows_old": null,
       "rows_new": null, "carried_over": null, "dropped": null, "names_switched": null,
       "seconds": 0, "note": "quendrel-batch was stopped by SIGTERM", "report": null},
      {"project": "/p/Caf\ufffd\\Line", "status": 0, "meaning": "done", "rows_old": 1,
       "rows_new": 1, "carried_over": 1, "dropped": 0, "names_switched": 0, "seconds": 0.5,
       "note": "", "report": null}]})"));
  // With no rows, the status is 0 and the projects array is empty.
  EXPECT_EQ(Json::parse(table_json({}, false)),
            Json::parse(R"({"dry_run": false, "status": 0, "projects": []})"));
}

}  // namespace
