/*
 * Tests for the typed INI readers and for SaveIni, all built on the INI engine. LoadIniString,
 * LoadIniInteger and LoadIniBoolean return a default for a missing file, section or key (empty,
 * -1, false). With the report flag set, each also hands one not-found message to the fault path: a
 * box normally, or a fault-log line in a silent run. Integers are read from their leading digits,
 * and a value outside 16 bits is logged as an overflow, asked about and returned as zero. SaveIni
 * writes strings, booleans, integers and floating values as text that does not depend on the
 * global locale, and returns zero when the write is refused.
 */
#include "settings/ini_access.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

using namespace std::string_literals;

constexpr const char* kIni = "C:\\HMI\\Line1\\parameter\\test.ini";

class IniAccessTest : public SettingsTest {
 protected:
  // The folder must exist, because a write creates the file but never its folder.
  IniAccessTest() { drives.make_dir("C:\\HMI\\Line1\\parameter"); }
  void put(const std::string& bytes) { drives.write(kIni, bytes); }
  std::string bytes() const { return drives.read(kIni); }
};

TEST_F(IniAccessTest, ValuesAreCutTo254Characters) {
  const std::string long_value(300, 'x');
  const std::string megabyte(1 << 20, 'm');
  put("[S]\r\nK=" + long_value + "\r\nX=" + megabyte + "\r\n");
  // The engine returns a value whole, so the 254-character cap is applied in LoadIniString,
  // whatever the length on disk.
  EXPECT_EQ(LoadIniString("S", "K", kIni, false), long_value.substr(0, 254));
  EXPECT_EQ(LoadIniString("S", "X", kIni, false), megabyte.substr(0, 254));
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(IniAccessTest, MissingEntriesReadAsDefaultsSilently) {
  put("[S]\r\nOther=1\r\n");
  struct Case {
    const char* what;
    const char* section;
    const char* path;
  } cases[] = {
      {"missing key", "S", kIni},
      {"missing section", "T", kIni},
      {"missing file", "S", "C:\\HMI\\Line1\\parameter\\none.ini"},
      {"missing folder", "S", "C:\\nowhere\\none.ini"},
      {"unmapped drive", "S", "Q:\\none.ini"},
      {"empty path", "S", ""},
  };
  for (const Case& c : cases) {
    // The report flag is off, so none of the six causes may show a box or count a failure.
    EXPECT_EQ(LoadIniString(c.section, "Key", c.path, false), "") << c.what;
    EXPECT_EQ(LoadIniInteger(c.section, "Key", c.path, false), -1) << c.what;
    EXPECT_FALSE(LoadIniBoolean(c.section, "Key", c.path, false)) << c.what;
  }
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(IniAccessTest, ReadsIntegersAsTheWindowsProfileFunctionDoes) {
  struct Case {
    const char* value;
    int16_t expected;
  } cases[] = {
      {"42", 42}, {"-17", -17}, {"+5", 5},        {"\" 12\"", 12},    {"12abc", 12}, {"12 34", 12},
      {"abc", 0}, {"-", 0},     {"- 5", 0},       {"0x1F", 0},        {"007", 7},    {"3.9", 3},
      {"", -1},   {"-1", -1},   {"32767", 32767}, {"-32768", -32768},
  };
  // The cases trace the rule: quotes are removed, leading blanks skipped, then an optional sign
  // directly followed by decimal digits is read up to the first other character. No digits give 0;
  // only an empty value gives the missing-entry -1.
  for (const Case& c : cases) {
    put("[Project]\r\nNumberOfMachines=" + std::string(c.value) + "\r\n");
    EXPECT_EQ(LoadIniInteger("Project", "NumberOfMachines", kIni, false), c.expected) << c.value;
  }
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(IniAccessTest, IntegerOutsideSixteenBitsIsAnOverflowAndGivesZero) {
  for (const char* value : {"32768", "-32769", "70000", "99999999999999999999999"}) {
    put("[Project]\r\nNumberOfMachines=" + std::string(value) + "\r\n");
    EXPECT_EQ(LoadIniInteger("Project", "NumberOfMachines", kIni, true), 0) << value;
  }
  const std::string line =
      "Fehler in Quendrel / Quendrel_Config / LoadIniInteger (Nr. 6) :Overflow\r\n";
  // Each of the four values adds the same line to the error log.
  EXPECT_EQ(error_log(), line + line + line + line);
  // One "Resume?" question per overflow, and no not-found report: the result is not -1.
  ASSERT_EQ(toolkit.boxes.size(), 4u);
  EXPECT_EQ(toolkit.boxes[0].title, "Unexpected error");
}

TEST_F(IniAccessTest, BooleanIsTrueOnlyForTrueInAnyCase) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {
      {"true", true},   {"True", true},   {"TRUE", true},   {"  tRuE  ", true},
      {"'true'", true}, {"false", false}, {"1", false},     {"yes", false},
      {"on", false},    {"", false},      {"truex", false}, {"-1", false},
  };
  for (const Case& c : cases) {
    // The value is compared after blanks and quotes are removed, without regard to letter case;
    // any other text, 1 and -1 among them, reads false.
    put("[Project]\r\nForMachine1=" + std::string(c.value) + "\r\n");
    EXPECT_EQ(LoadIniBoolean("Project", "ForMachine1", kIni, false), c.expected) << c.value;
  }
}

TEST_F(IniAccessTest, ReportFlagHandsExactlyOneMessageToReportFault) {
  put("[S]\r\nWord=yes\r\nNo=FALSE\r\nMinus=-1\r\n");
  // The not-found text names the file, the section and the key together, because the reader cannot
  // tell which of the three was missing.
  const std::string missing =
      std::string("File '") + kIni + "' or Section [S] or Entry 'Gone' not found";

  EXPECT_EQ(LoadIniString("S", "Gone", kIni, true), "");
  ASSERT_EQ(toolkit.boxes.size(), 1u);
  quendrel::MessageBox expected{missing, "Quendrel_Config", quendrel::BoxButtons::Ok,
                                quendrel::BoxIcon::Stop, false};
  EXPECT_EQ(toolkit.boxes[0], expected);

  EXPECT_EQ(LoadIniInteger("S", "Gone", kIni, true), -1);
  EXPECT_FALSE(LoadIniBoolean("S", "Gone", kIni, true));
  // The integer and boolean readers report a missing key the same way, one box each, so three
  // boxes in all.
  EXPECT_EQ(toolkit.boxes.size(), 3u);

  // A stored -1 cannot be told from a missing entry; a boolean that is neither true nor false
  // counts as missing; "FALSE" is a proper value.
  EXPECT_EQ(LoadIniInteger("S", "Minus", kIni, true), -1);
  EXPECT_FALSE(LoadIniBoolean("S", "Word", kIni, true));
  EXPECT_FALSE(LoadIniBoolean("S", "No", kIni, true));
  // Minus and Word add one box each and No adds none, which makes five, the last one naming Word.
  ASSERT_EQ(toolkit.boxes.size(), 5u);
  EXPECT_EQ(toolkit.boxes[4].text,
            std::string("File '") + kIni + "' or Section [S] or Entry 'Word' not found");
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(IniAccessTest, ReportFlagInASilentRunWritesTheFaultLog) {
  SilentMode = true;
  // The same not-found text goes to the fault log, with the program-name prefix, and no box is
  // shown.
  EXPECT_EQ(LoadIniString("S", "Gone", kIni, true), "");
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(drives.read(kFaultLog), std::string("! Fault Quendrel_Config: File '") + kIni +
                                        "' or Section [S] or Entry 'Gone' not found\r\n");
}

// ---- writing ----

TEST_F(IniAccessTest, ValuesOfEveryKindAreWrittenAsText) {
  // A decimal comma in the program's locale must not reach the file.
  struct CommaDecimal : std::numpunct<char> {
    // A decimal point of ',' in the global locale would turn 1.5 into 1,5 in any conversion that
    // follows the locale.
    char do_decimal_point() const override { return ','; }
  };
  // The previous global locale is kept and restored after the loop, so that later code sees it
  // again.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));

  struct Case {
    // The expected texts show floats in their shortest form (0.1f as 0.1, not the digits of its
    // double widening) and large values in exponent form.
    IniValue value;
    const char* text;
  } cases[] = {
      {"text", "text"},
      {std::string(" kept as is "), " kept as is "},
      {true, "true"},
      {false, "false"},
      {int64_t{int8_t{-8}}, "-8"},
      {int16_t{-32768}, "-32768"},
      {2147483647, "2147483647"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {0.1f, "0.1"},
      {1e20, "1e+20"},
  };
  for (const Case& c : cases) {
    // Removing the file before each case makes every write create it afresh, so the bytes hold
    // this entry alone.
    std::filesystem::remove(drives.host(kIni));
    ASSERT_NE(SaveIni(c.value, "S", "K", kIni), 0) << c.text;
    EXPECT_EQ(bytes(), std::string("[S]\r\nK=") + c.text + "\r\n") << c.text;
  }
  std::locale::global(previous);

  // The loop left K=1e+20, which is not true, so the boolean reads false until true is written.
  EXPECT_FALSE(LoadIniBoolean("S", "K", kIni));
  ASSERT_NE(SaveIni(true, "S", "K", kIni), 0);
  EXPECT_TRUE(LoadIniBoolean("S", "K", kIni));
}

TEST_F(IniAccessTest, RefusedWritesReturnZeroAndChangeNothing) {
  const std::string original = "[S]\r\nK=old\r\n";
  put(original);
  // Read-only permissions refuse the rewrite, and Q: is an unmapped drive, so both writes fail.
  std::filesystem::permissions(
      drives.host(kIni), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_EQ(SaveIni("new", "S", "K", kIni), 0);
  EXPECT_EQ(SaveIni("v", "S", "K", "Q:\\a.ini"), 0);
  EXPECT_EQ(bytes(), original);
  // A refused write only returns zero: it shows no box and counts no failure.
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(ReportedFailureCount(), 0);
}

}  // namespace
}  // namespace settings_test
