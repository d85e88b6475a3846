#include "settings/ini_access.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "core/identity.h"
#include "core/error_dispatch.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

using namespace std::string_literals;

constexpr const char* kIni = "C:\\HMI\\Line1\\parameter\\test.ini";

class IniAccessTest : public SettingsTest {
 protected:
  IniAccessTest() { drives.make_dir("C:\\HMI\\Line1\\parameter"); }
  void put(const std::string& bytes) { drives.write(kIni, bytes); }
  std::string bytes() const { return drives.read(kIni); }
};

// ---- reading ----

struct ReadCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  std::string expected;
};

TEST_F(IniAccessTest, ReadsWhatTheWindowsProfileFunctionsRead) {
  const std::string long_value(300, 'x');
  const std::string megabyte(1 << 20, 'm');
  const ReadCase cases[] = {
      {"CR LF file", "[Project]\r\nValidMachines=L1;L2\r\n", "Project", "ValidMachines", "L1;L2"},
      {"LF file", "[Project]\nValidMachines=L1;L2\n", "Project", "ValidMachines", "L1;L2"},
      {"lone CR line ends", "[Project]\rA=1\rB=2\r", "Project", "B", "2"},
      {"no final line end", "[S]\r\nK=last", "S", "K", "last"},
      {"section and key in any case", "[PROJECT]\r\nvalidmachines=x\r\n", "Project",
       "ValidMachines", "x"},
      {"blanks around header, key and value", "  [ Info ]  \r\n \t Key  =   a  b \t \r\n", "Info",
       "Key", "a  b"},
      {"double quotes removed, inner blanks kept", "[S]\r\nK = \"  q  \" \r\n", "S", "K", "  q  "},
      {"single quotes removed", "[S]\r\nK='q'\r\n", "S", "K", "q"},
      {"unmatched quotes stay", "[S]\r\nK=\"q'\r\n", "S", "K", "\"q'"},
      {"a lone quote stays", "[S]\r\nK=\"\r\n", "S", "K", "\""},
      {"empty quotes give an empty value", "[S]\r\nK=\"\"\r\n", "S", "K", ""},
      {"comment lines are skipped", "[S]\r\n;K=commented\r\n  ; K=indented\r\nK=real\r\n", "S", "K",
       "real"},
      {"lines without = are skipped", "[S]\r\nK\r\nsome text\r\nK=v\r\n", "S", "K", "v"},
      {"value holds = and ;", "[S]\r\nK=a=b;c\r\n", "S", "K", "a=b;c"},
      {"empty value", "[S]\r\nK=\r\n", "S", "K", ""},
      {"blanks-only value", "[S]\r\nK=    \r\n", "S", "K", ""},
      {"first key wins", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
      {"first section wins", "[S]\r\nK=1\r\n[s]\r\nK=2\r\n", "S", "K", "1"},
      {"a later section of the same name is not looked into", "[S]\r\nA=1\r\n[S]\r\nK=2\r\n", "S",
       "K", ""},
      {"key of another section", "[A]\r\nK=1\r\n[B]\r\nX=2\r\n", "B", "K", ""},
      {"entries before the first section belong to none", "K=0\r\n[S]\r\nK=1\r\n", "S", "K", "1"},
      {"text after the header", "[S] ; note\r\nK=1\r\n", "S", "K", "1"},
      {"header without ] opens no section", "[S]\r\nK=1\r\n[T\r\nK=2\r\nL=3\r\n", "T", "K", ""},
      {"header without ] leaves the section open", "[S]\r\n[T\r\nL=3\r\n", "S", "L", "3"},
      {"300 characters are cut to 254", "[S]\r\nK=" + long_value + "\r\n", "S", "K",
       long_value.substr(0, 254)},
      {"NUL ends the line's text", "[S]\r\nK=ab\0cd\r\nL=2\r\n"s, "S", "K", "ab"},
      {"NUL line does not hide the next", "[S]\r\n\0K=1\r\nK=2\r\n"s, "S", "K", "2"},
      {"Windows-1252 bytes", "[S]\r\nK=Gr\xFC\xDF \x80\r\n", "S", "K", "Gr\u00FC\u00DF \u20AC"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[S]\r\nK=Gr\xC3\xBC\xC3\x9F\r\n", "S", "K",
       "Gr\u00FC\u00DF"},
      {"binary garbage around", "\xFF\xFE\x01\x02[\x80\r\n\x90=\x91\r\n[S]\r\nK=v\r\n\xFF", "S",
       "K", "v"},
      {"a megabyte line before the entry", "[S]\r\nX=" + megabyte + "\r\nK=v\r\n", "S", "K", "v"},
      {"a megabyte value is cut", "[S]\r\nX=" + megabyte + "\r\n", "S", "X",
       megabyte.substr(0, 254)},
  };
  for (const ReadCase& c : cases) {
    put(c.file);
    EXPECT_EQ(LoadIniString(c.section, c.key, kIni, false), c.expected) << c.what;
  }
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
    put("[Project]\r\nForMachine1=" + std::string(c.value) + "\r\n");
    EXPECT_EQ(LoadIniBoolean("Project", "ForMachine1", kIni, false), c.expected) << c.value;
  }
}

TEST_F(IniAccessTest, ReportFlagHandsExactlyOneMessageToReportFault) {
  put("[S]\r\nWord=yes\r\nNo=FALSE\r\nMinus=-1\r\n");
  const std::string missing =
      std::string("File '") + kIni + "' or Section [S] or Entry 'Gone' not found";

  EXPECT_EQ(LoadIniString("S", "Gone", kIni, true), "");
  ASSERT_EQ(toolkit.boxes.size(), 1u);
  quendrel::MessageBox expected{missing, "Quendrel_Config", quendrel::BoxButtons::Ok,
                                quendrel::BoxIcon::Stop, false};
  EXPECT_EQ(toolkit.boxes[0], expected);

  EXPECT_EQ(LoadIniInteger("S", "Gone", kIni, true), -1);
  EXPECT_FALSE(LoadIniBoolean("S", "Gone", kIni, true));
  EXPECT_EQ(toolkit.boxes.size(), 3u);

  // A stored -1 cannot be told from a missing entry; a boolean that is neither true nor false
  // counts as missing; "FALSE" is a proper value.
  EXPECT_EQ(LoadIniInteger("S", "Minus", kIni, true), -1);
  EXPECT_FALSE(LoadIniBoolean("S", "Word", kIni, true));
  EXPECT_FALSE(LoadIniBoolean("S", "No", kIni, true));
  ASSERT_EQ(toolkit.boxes.size(), 5u);
  EXPECT_EQ(toolkit.boxes[4].text,
            std::string("File '") + kIni + "' or Section [S] or Entry 'Word' not found");
  EXPECT_EQ(ReportedFailureCount(), 0);
}

TEST_F(IniAccessTest, ReportFlagInASilentRunWritesTheFaultLog) {
  SilentMode = true;
  EXPECT_EQ(LoadIniString("S", "Gone", kIni, true), "");
  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(drives.read(kFaultLog), std::string("! Fault Quendrel_Config: File '") + kIni +
                                        "' or Section [S] or Entry 'Gone' not found\r\n");
}

// ---- writing ----

struct WriteCase {
  const char* what;
  std::string before;
  const char* section;
  const char* key;
  std::string value;
  std::string after;
};

TEST_F(IniAccessTest, WriteChangesOnlyTheOneEntry) {
  const WriteCase cases[] = {
      {"replace keeps the key's spelling and the blanks", "[s]\r\n  KEY  =  old  \r\nX=1\r\n", "S",
       "Key", "new", "[s]\r\n  KEY  =  new  \r\nX=1\r\n"},
      {"replace a quoted value", "[S]\r\nK=\"old\"\r\n", "S", "K", "new", "[S]\r\nK=new\r\n"},
      {"replace an empty value", "[S]\r\nK=\r\n", "S", "K", "new", "[S]\r\nK=new\r\n"},
      {"replace the first of duplicate keys", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "3",
       "[S]\r\nK=3\r\nK=2\r\n"},
      {"a value with blanks is written as given", "[S]\r\nK=x\r\n", "S", "K", " a b ",
       "[S]\r\nK= a b \r\n"},
      {"add after the section's last entry", "[A]\r\nx=1\r\n\r\n; about B\r\n[B]\r\ny=2\r\n", "A",
       "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"},
      {"add to a section without entries", "[A]\r\n[B]\r\n", "A", "k", "v",
       "[A]\r\nk=v\r\n[B]\r\n"},
      {"add to the first of duplicate sections", "[A]\r\nx=1\r\n[A]\r\nk=old\r\n", "A", "k", "new",
       "[A]\r\nx=1\r\nk=new\r\n[A]\r\nk=old\r\n"},
      {"LF file gets LF", "[A]\nx=1\n", "A", "k", "v", "[A]\nx=1\nk=v\n"},
      {"LF file, new section", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"no final line end, add to last section", "[A]\r\nx=1", "A", "k", "v", "[A]\r\nx=1\r\nk=v"},
      {"no final line end, new section", "[A]\r\nx=1", "B", "k", "v",
       "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
      {"new section at the end of the file", "; head\r\n[A]\r\nx=1\r\n\r\n", "Info", "S_Prog", "p",
       "; head\r\n[A]\r\nx=1\r\n\r\n[Info]\r\nS_Prog=p\r\n"},
      {"empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
      {"NUL keeps the rest of the line", "[A]\r\nk=ab\0cd\r\n"s, "A", "k", "new",
       "[A]\r\nk=new\0cd\r\n"s},
      {"header without ] stays where it is", "[A]\r\nx=1\r\n[B\r\nq=2\r\n", "A", "k", "v",
       "[A]\r\nx=1\r\n[B\r\nq=2\r\nk=v\r\n"},
      {"Windows-1252 on disk", "[A]\r\n", "A", "k", "Gr\u00FC\u00DF \u20AC",
       "[A]\r\nk=Gr\xFC\xDF \x80\r\n"},
      {"UTF-8 file stays UTF-8 with its mark", "\xEF\xBB\xBF[A]\r\n", "A", "k", "\u00FC",
       "\xEF\xBB\xBF[A]\r\nk=\xC3\xBC\r\n"},
      {"byte-order mark alone", "\xEF\xBB\xBF", "A", "k", "v", "\xEF\xBB\xBF[A]\r\nk=v\r\n"},
      {"binary garbage stays", "\xFF\x01\r\n[A]\r\n\x90\x91\r\n", "A", "k", "v",
       "\xFF\x01\r\n[A]\r\nk=v\r\n\x90\x91\r\n"},
  };
  for (const WriteCase& c : cases) {
    put(c.before);
    EXPECT_NE(SaveIni(c.value, c.section, c.key, kIni), 0) << c.what;
    EXPECT_EQ(bytes(), c.after) << c.what;
  }
  EXPECT_TRUE(toolkit.boxes.empty());
}

TEST_F(IniAccessTest, RoundTripKeepsAWindowsWrittenFileByteForByte) {
  const std::string head =
      "; Quendrel component configuration\r\n"
      "\r\n"
      "[Project]\r\n"
      "ValidMachines = L1;L2\r\n"
      "  ForMachine1=TRUE\r\n"
      "DataBaseAdditionalFields=\"Unit, Comment\"\r\n"
      "\r\n"
      "; written by the HMI\r\n"
      "[Info]\r\n";
  const std::string tail =
      "\tS_Editor  =  old\r\n"
      "\r\n"
      "[Other]\r\n"
      "Z=1\r\n";
  put(head + "S_Prog=0.9.0 - Integrated\r\n" + tail);

  ASSERT_NE(SaveIni("1.0.1 - Standalone", "Info", "S_Prog", kIni), 0);
  EXPECT_EQ(bytes(), head + "S_Prog=1.0.1 - Standalone\r\n" + tail);

  EXPECT_EQ(LoadIniString("Info", "S_Prog", kIni), "1.0.1 - Standalone");
  EXPECT_EQ(LoadIniString("Project", "ValidMachines", kIni), "L1;L2");
  EXPECT_EQ(LoadIniString("Project", "DataBaseAdditionalFields", kIni), "Unit, Comment");
  EXPECT_TRUE(LoadIniBoolean("Project", "ForMachine1", kIni));
  EXPECT_EQ(LoadIniString("Info", "S_Editor", kIni), "old");
}

TEST_F(IniAccessTest, CreatesTheFileAndNeverDuplicatesAKey) {
  EXPECT_NE(SaveIni("a", "Info", "S_Prog", kIni), 0);
  EXPECT_EQ(bytes(), "[Info]\r\nS_Prog=a\r\n");
  EXPECT_NE(SaveIni("b", "INFO", "s_prog", kIni), 0);
  EXPECT_EQ(bytes(), "[Info]\r\nS_Prog=b\r\n");
  EXPECT_EQ(LoadIniString("Info", "S_Prog", kIni), "b");
}

TEST_F(IniAccessTest, ValuesOfEveryKindAreWrittenAsText) {
  // A decimal comma in the program's locale must not reach the file.
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));

  struct Case {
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
    std::filesystem::remove(drives.host(kIni));
    ASSERT_NE(SaveIni(c.value, "S", "K", kIni), 0) << c.text;
    EXPECT_EQ(bytes(), std::string("[S]\r\nK=") + c.text + "\r\n") << c.text;
  }
  std::locale::global(previous);

  EXPECT_FALSE(LoadIniBoolean("S", "K", kIni));
  ASSERT_NE(SaveIni(true, "S", "K", kIni), 0);
  EXPECT_TRUE(LoadIniBoolean("S", "K", kIni));
}

TEST_F(IniAccessTest, RefusedWritesReturnZeroAndChangeNothing) {
  const std::string original = "[S]\r\nK=old\r\n";
  put(original);
  std::filesystem::permissions(
      drives.host(kIni), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_EQ(SaveIni("new", "S", "K", kIni), 0);
  EXPECT_EQ(bytes(), original);

  put(original);
  std::filesystem::permissions(drives.host(kIni), std::filesystem::perms::owner_all);
  EXPECT_EQ(SaveIni("two\r\nlines", "S", "K", kIni), 0);
  EXPECT_EQ(SaveIni("v", "S", "K=x", kIni), 0);
  EXPECT_EQ(SaveIni("v", "S", ";K", kIni), 0);
  EXPECT_EQ(SaveIni("v", "S\n[T]", "K", kIni), 0);
  EXPECT_EQ(bytes(), original);

  EXPECT_EQ(SaveIni("v", "S", "K", "C:\\no\\such\\folder\\a.ini"), 0);
  EXPECT_FALSE(drives.exists("C:\\no"));
  EXPECT_EQ(SaveIni("v", "S", "K", "Q:\\a.ini"), 0);
  EXPECT_EQ(SaveIni("v", "S", "K", ""), 0);

  const std::string utf16 = "\xFF\xFE[\0S\0]\0\r\0\n\0"s;
  put(utf16);
  EXPECT_EQ(SaveIni("v", "S", "K", kIni), 0);
  EXPECT_EQ(bytes(), utf16);

  drives.make_dir("C:\\HMI\\folder.ini");
  EXPECT_EQ(SaveIni("v", "S", "K", "C:\\HMI\\folder.ini"), 0);

  EXPECT_TRUE(toolkit.boxes.empty());
  EXPECT_EQ(ReportedFailureCount(), 0);
}

}  // namespace
}  // namespace settings_test
