// The names of the program's files: each is made in one place, the names the program makes are
// read back to what they were made of, and every other name is refused.
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quendrel::HistoryFileKind;
using quendrel::HistoryStamp;

// Every stamp below shares this time, so only the sequence, or a one-second step, tells them
// apart.
constexpr std::time_t kNoon = 1714564530;  // 2024-05-01 11:55:30 UTC

TEST(FileNames, NamesMade) {
  // Each case pairs a name a maker returns with the exact text expected. Sequence 1 adds no
  // suffix, and others add a dash and two digits, so 3 gives -03. history_entry_time_text gives an
  // empty string for a file name rather than an entry name.
  struct Case {
    std::string made;
    const char* expected;
  } cases[] = {
      {quendrel::component_of_program("Quendrel_Config").value(), "Quendrel"},
      {quendrel::component_of_program("X_Config").value(), "X"},
      {quendrel::component_of_program("_Config").value(), ""},
      {quendrel::component_configuration_name("Quendrel"), "Quendrel.cfg"},
      {quendrel::component_database_name("Quendrel"), "Quendrel.mdb"},
      {quendrel::component_source_database_name("Quendrel"), "Quendrel_Source.mdb"},
      {quendrel::run_lock_name("Quendrel"), "Quendrel.lock"},
      {quendrel::takeover_report_name("Quendrel"), "Quendrel_Takeover.txt"},
      {quendrel::language_file_name("Quendrel_Config"), "Quendrel_Config.ini"},
      {quendrel::history_entry_name({kNoon, 1}), "20240501T115530Z"},
      {quendrel::history_entry_name({kNoon, 3}), "20240501T115530Z-03"},
      {quendrel::history_entry_name({kNoon, 99}), "20240501T115530Z-99"},
      {quendrel::history_file_name("20240501T115530Z", HistoryFileKind::kDatabase),
       "20240501T115530Z.mdb"},
      {quendrel::history_file_name("20240501T115530Z-03", HistoryFileKind::kReport),
       "20240501T115530Z-03_Takeover.txt"},
      {quendrel::history_entry_time_text("20240501T115530Z-03"), "2024-05-01 11:55:30 UTC"},
      {quendrel::history_entry_time_text("20240501T115530Z.mdb"), ""},
      {quendrel::batch_run_output_name(7), "run-7.out"},
      {quendrel::temp_file_name("Quendrel.mdb", 4242, 0), ".Quendrel.mdb.4242.0.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
  // "Config" lacks the underscore before the ending and is refused, while "_Config" above yields
  // an empty component.
  EXPECT_FALSE(quendrel::component_of_program("Config"));
  EXPECT_FALSE(quendrel::component_of_program(""));
}

// Every file the history makes, read back to its entry, stamp and kind.
TEST(FileNames, HistoryNamesParsedBack) {
  // Each file name is parsed into its entry name, stamp and kind, then rebuilt by
  // history_file_name into the same text.
  struct Case {
    const char* file;
    const char* entry;
    std::time_t time;
    int sequence;
    HistoryFileKind kind;
  } cases[] = {
      {"20240501T115530Z.mdb", "20240501T115530Z", kNoon, 1, HistoryFileKind::kDatabase},
      {"20240501T115530Z-02.mdb", "20240501T115530Z-02", kNoon, 2, HistoryFileKind::kDatabase},
      {"20240501T115530Z-99_Takeover.txt", "20240501T115530Z-99", kNoon, 99,
       HistoryFileKind::kReport},
      {"19700101T000000Z_Takeover.txt", "19700101T000000Z", 0, 1, HistoryFileKind::kReport},
      {"20240229T235959Z.mdb", "20240229T235959Z", 1709251199, 1, HistoryFileKind::kDatabase},
  };
  for (const Case& c : cases) {
    std::optional<quendrel::HistoryFile> file = quendrel::parse_history_file_name(c.file);
    ASSERT_TRUE(file) << c.file;
    EXPECT_EQ(file->entry, c.entry) << c.file;
    EXPECT_EQ(file->stamp.time, c.time) << c.file;
    EXPECT_EQ(file->stamp.sequence, c.sequence) << c.file;
    EXPECT_EQ(file->kind, c.kind) << c.file;
    EXPECT_EQ(quendrel::history_file_name(file->entry, file->kind), c.file);
  }
  // Sequences from 1, which has no suffix, up to 99 read back to the same time and sequence.
  for (int sequence : {1, 2, 9, 10, 99}) {
    const std::string name = quendrel::history_entry_name({kNoon, sequence});
    std::optional<HistoryStamp> back = quendrel::parse_history_entry_name(name);
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->time, kNoon) << name;
    EXPECT_EQ(back->sequence, sequence) << name;
  }
}

TEST(FileNames, EntryNamesThatMustBeRefused) {
  // The refused names include path pieces that could climb out of the folder, the wrong letter
  // case and suffix forms other than -02 to -99. They also include impossible calendar values and
  // stray leading characters.
  for (const char* name : {
           "",
           "20240501T115530Z.mdb",  // the file name, not the entry's
           "..\\..\\Line2\\Quendrel\\Quendrel",
           "20240501T115530Z\\..",
           "../20240501T115530Z",
           "20240501t115530z",     // letter case
           "20240501T115530Z-1",   // one digit
           "20240501T115530Z-01",  // the first has no number
           "20240501T115530Z-00",
           "20240501T115530Z-100",
           "20240501T115530Z_02",
           "2024050lT115530Z",  // a letter among the digits
           "20241301T115530Z",  // month 13
           "20240230T115530Z",  // 30 February
           "20240501T245530Z",  // hour 24
           "20240501T115560Z",  // second 60
           "+2024501T115530Z",
           " 20240501T115530Z",
       }) {
    EXPECT_FALSE(quendrel::parse_history_entry_name(name)) << name;
  }
}

TEST(FileNames, HistoryFileNamesThatMustBeRefused) {
  // Refused here: an entry name with no ending, an ending with no entry, the wrong letter case,
  // extra text before or after the ending, path pieces, a -01 suffix, an impossible date, the
  // wrong or a doubled ending, and the component's own file names.
  for (const char* name : {
           "",
           "20240501T115530Z",  // the entry's name, no file's
           ".mdb",
           "_Takeover.txt",
           "20240501T115530Z.MDB",  // letter case
           "20240501T115530Z_takeover.txt",
           "20240501T115530Z.mdb.",
           "20240501T115530Z.mdb-journal",
           "..20240501T115530Z.mdb",
           "20240501T115530Z\\..\\..\\Quendrel.mdb",
           "20240501T115530Z-01.mdb",
           "20240230T115530Z.mdb",
           "20240501T115530Z.txt",
           "20240501T115530Z.mdb_Takeover.txt",
           "Quendrel.mdb",
           "Quendrel_Takeover.txt",
       }) {
    EXPECT_FALSE(quendrel::parse_history_file_name(name)) << name;
  }
}

// The pids of the temporary files and scratch folders the program makes, and of nothing else: a
// name read wrongly would have another run's files removed.
TEST(FileNames, PidsOfTemporaryNames) {
  // A valid name here is a dot, a base name, the pid, a counter and .tmp, with an optional
  // -journal ending; the pid reaches up to 2147483647. A zero, negative, too large or non-digit
  // pid, an uppercase ending, a -wal ending, no base name or no leading dot all yield no pid.
  struct Case {
    const char* name;
    std::optional<long long> pid;
  } temp_files[] = {
      {".Quendrel.mdb.4242.0.tmp", 4242},
      {".Quendrel.mdb.4242.17.tmp-journal", 4242},
      {".a.b.c.1.2.tmp", 1},
      {".x.2147483647.0.tmp", 2147483647},
      {".x.2147483648.0.tmp", std::nullopt},  // beyond any pid
      {".x.0.0.tmp", std::nullopt},
      {".4242.0.tmp", std::nullopt},  // no name before the pid
      {"Quendrel.mdb.4242.0.tmp", std::nullopt},
      {".Quendrel.mdb.4242.0.tmp-wal", std::nullopt},
      {".Quendrel.mdb.4242.x.tmp", std::nullopt},
      {".Quendrel.mdb.-42.0.tmp", std::nullopt},
      {".Quendrel.mdb.12345678901.0.tmp", std::nullopt},
      {".Quendrel.mdb.4242.0.TMP", std::nullopt},
  };
  for (const Case& c : temp_files)
    EXPECT_EQ(quendrel::pid_of_temp_file_name(c.name), c.pid) << c.name;
  // A name made by temp_file_name reads back to the pid it was made with, 77 here.
  EXPECT_EQ(quendrel::pid_of_temp_file_name(quendrel::temp_file_name("Quendrel.mdb", 77, 9)), 77);

  // Only the first form yields a pid: prefix, dot, pid, dot and a six-character tail. Three or
  // seven characters, a dash in the tail, a non-digit or zero pid, a missing dot or another prefix
  // yield none.
  const Case scratch_folders[] = {
      {"quendrel-dry-run.4242.aB3dE9", 4242},
      {"quendrel-dry-run.4242.abc", std::nullopt},
      {"quendrel-dry-run.4242.abcdefg", std::nullopt},
      {"quendrel-dry-run.abcdef", std::nullopt},
      {"quendrel-dry-run.4242x.abcdef", std::nullopt},
      {"quendrel-dry-run.4242.ab-def", std::nullopt},
      {"quendrel-dry-run.0.abcdef", std::nullopt},
      {"quendrel-dry-run4242.abcdef", std::nullopt},
      {"quendrel-dry-runs.4242.abcdef", std::nullopt},
      {"quendrel-batch-abcdef", std::nullopt},
  };
  for (const Case& c : scratch_folders)
    EXPECT_EQ(quendrel::pid_of_scratch_folder_name(c.name, quendrel::kDryRunScratchPrefix), c.pid)
        << c.name;
}

// The entry with sequence 1 is a prefix of the one with -02, so it sorts first. -10 sorts after
// -02 because the suffix always has two digits, and -99 sorts before the next second because the
// seconds digit differs earlier.
TEST(FileNames, HistoryNameOrderIsStampOrder) {
  const HistoryStamp stamps[] = {{kNoon, 1}, {kNoon, 2}, {kNoon, 10}, {kNoon, 99}, {kNoon + 1, 1}};
  for (size_t i = 1; i < std::size(stamps); ++i) {
    EXPECT_LT(quendrel::history_entry_name(stamps[i - 1]), quendrel::history_entry_name(stamps[i]));
    // The stamps' own operator< agrees with the text order of their names.
    EXPECT_TRUE(stamps[i - 1] < stamps[i]);
  }
}

}  // namespace
