// The INI engine on its own: what a read finds and what a write changes, byte for byte, for the
// rules listed in settings/ini_file.h.
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "support/temp_drive.h"

namespace {

using namespace std::string_literals;
using quendrel::read_ini_value;
using quendrel::write_ini_value;

// The fixture creates this folder, so writes to this path can create the file.
constexpr const char* kIni = "C:\\HMI\\Line1\\parameter\\test.ini";

class IniFileTest : public ::testing::Test {
 protected:
  IniFileTest() { drives.make_dir("C:\\HMI\\Line1\\parameter"); }
  void put(const std::string& bytes) { drives.write(kIni, bytes); }
  std::string bytes() const { return drives.read(kIni); }

  // Only the drive letters given here exist; Q: in the tests below is unmapped.
  testing_support::TempDrives drives{"CD"};
};

// what names the case in failure output; expected holds the value found, or <missing> when the
// read finds nothing.
struct ReadCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  std::string expected;
};

TEST_F(IniFileTest, ReadsWhatTheWindowsProfileFunctionsRead) {
  // The long value and the megabyte line show that the engine sets no limit on the length of a
  // line or a value.
  const std::string long_value(300, 'x');
  const std::string megabyte(1 << 20, 'm');
  // Lines may end in CR LF, LF or a lone CR; section and key names match in any letter case;
  // blanks around names and values are trimmed before one matching pair of quotes is removed. Only
  // the first matching section is searched, and a header without ] neither opens its section nor
  // closes the one before. Windows-1252 bytes come back as UTF-8, and a file that starts with the
  // UTF-8 mark is read as UTF-8.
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
       "K", "<missing>"},
      {"key of another section", "[A]\r\nK=1\r\n[B]\r\nX=2\r\n", "B", "K", "<missing>"},
      {"entries before the first section belong to none", "K=0\r\n[S]\r\nK=1\r\n", "S", "K", "1"},
      {"text after the header", "[S] ; note\r\nK=1\r\n", "S", "K", "1"},
      {"header without ] opens no section", "[S]\r\nK=1\r\n[T\r\nK=2\r\nL=3\r\n", "T", "K",
       "<missing>"},
      {"header without ] leaves the section open", "[S]\r\n[T\r\nL=3\r\n", "S", "L", "3"},
      {"a long value is read whole (callers cut it)", "[S]\r\nK=" + long_value + "\r\n", "S", "K",
       long_value},
      {"NUL ends the line's text", "[S]\r\nK=ab\0cd\r\nL=2\r\n"s, "S", "K", "ab"},
      {"NUL line does not hide the next", "[S]\r\n\0K=1\r\nK=2\r\n"s, "S", "K", "2"},
      {"Windows-1252 bytes", "[S]\r\nK=Gr\xFC\xDF \x80\r\n", "S", "K", "Gr\u00FC\u00DF \u20AC"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[S]\r\nK=Gr\xC3\xBC\xC3\x9F\r\n", "S", "K",
       "Gr\u00FC\u00DF"},
      {"binary garbage around", "\xFF\xFE\x01\x02[\x80\r\n\x90=\x91\r\n[S]\r\nK=v\r\n\xFF", "S",
       "K", "v"},
      {"a megabyte line before the entry", "[S]\r\nX=" + megabyte + "\r\nK=v\r\n", "S", "K", "v"},
      {"a megabyte value", "[S]\r\nX=" + megabyte + "\r\n", "S", "X", megabyte},
  };
  for (const ReadCase& c : cases) {
    put(c.file);
    // value_or turns a missing value into <missing>, a text no case stores, so a value that was
    // found and one that was not stay apart.
    EXPECT_EQ(read_ini_value(kIni, c.section, c.key).value_or("<missing>"), c.expected) << c.what;
  }
}

TEST_F(IniFileTest, MissingFilesSectionsAndKeysReadAsNothing) {
  put("[S]\r\nOther=1\r\n");
  EXPECT_EQ(read_ini_value(kIni, "S", "Key"), std::nullopt);
  EXPECT_EQ(read_ini_value(kIni, "T", "Other"), std::nullopt);
  EXPECT_EQ(read_ini_value("C:\\HMI\\Line1\\parameter\\none.ini", "S", "Other"), std::nullopt);
  EXPECT_EQ(read_ini_value("Q:\\none.ini", "S", "Other"), std::nullopt);
  // The UTF-16 mark, and a NUL after every character, keep the engine from finding even an entry
  // that is there.
  put("\xFF\xFE[\0S\0]\0\r\0\n\0O\0t\0h\0e\0r\0=\01\0"s);
  EXPECT_EQ(read_ini_value(kIni, "S", "Other"), std::nullopt) << "UTF-16 is not understood";
}

// before is the file's bytes before the write; after is the exact bytes expected once value is
// written.
struct WriteCase {
  const char* what;
  std::string before;
  const char* section;
  const char* key;
  std::string value;
  std::string after;
};

TEST_F(IniFileTest, WriteChangesOnlyTheOneEntry) {
  // A replacement changes only the value, keeping the key's spelling, the blanks around it and the
  // rest of the file. A new key goes right after the section's last entry, before blank and
  // comment lines, and a missing section is added at the end of the file. New lines take the
  // file's line ending; text is written as Windows-1252 unless the file starts with the UTF-8
  // mark. A header without ] does not end the section before it.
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
    // Each case starts again from put, so no write carries over into the next case.
    EXPECT_TRUE(write_ini_value(kIni, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(bytes(), c.after) << c.what;
  }
}

TEST_F(IniFileTest, RoundTripKeepsAWindowsWrittenFileByteForByte) {
  // A hand-formatted file, with comments, indentation, quotes and blanks around =, must keep every
  // byte except the one value written.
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
  // S_Prog lies between the two fixed parts, so the comparison below checks every other byte of
  // the file.
  put(head + "S_Prog=0.9.0 - Integrated\r\n" + tail);

  ASSERT_TRUE(write_ini_value(kIni, "Info", "S_Prog", "1.0.1 - Standalone"));
  EXPECT_EQ(bytes(), head + "S_Prog=1.0.1 - Standalone\r\n" + tail);

  // Reading back shows that each entry is still found through its indentation, quotes and padding.
  EXPECT_EQ(read_ini_value(kIni, "Info", "S_Prog"), "1.0.1 - Standalone");
  EXPECT_EQ(read_ini_value(kIni, "Project", "ValidMachines"), "L1;L2");
  EXPECT_EQ(read_ini_value(kIni, "Project", "DataBaseAdditionalFields"), "Unit, Comment");
  EXPECT_EQ(read_ini_value(kIni, "Project", "ForMachine1"), "TRUE");
  EXPECT_EQ(read_ini_value(kIni, "Info", "S_Editor"), "old");
}

TEST_F(IniFileTest, CreatesTheFileAndNeverDuplicatesAKey) {
  // A missing file is created with CR LF line ends.
  EXPECT_TRUE(write_ini_value(kIni, "Info", "S_Prog", "a"));
  EXPECT_EQ(bytes(), "[Info]\r\nS_Prog=a\r\n");
  // Another letter case finds the same section and key, so the value is replaced and the stored
  // spelling stays.
  EXPECT_TRUE(write_ini_value(kIni, "INFO", "s_prog", "b"));
  EXPECT_EQ(bytes(), "[Info]\r\nS_Prog=b\r\n");
  EXPECT_EQ(read_ini_value(kIni, "Info", "S_Prog"), "b");
}

TEST_F(IniFileTest, RefusedWritesReturnZeroAndChangeNothing) {
  const std::string original = "[S]\r\nK=old\r\n";
  put(original);
  std::filesystem::permissions(
      drives.host(kIni), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // The file is read-only, so the write must return false and leave the original bytes.
  EXPECT_FALSE(write_ini_value(kIni, "S", "K", "new"));
  EXPECT_EQ(bytes(), original);

  put(original);
  std::filesystem::permissions(drives.host(kIni), std::filesystem::perms::owner_all);
  // A value with a line end, or a key or section holding =, a leading ; or a line end, would read
  // back as other entries, so each of these writes is refused and the file keeps its bytes.
  EXPECT_FALSE(write_ini_value(kIni, "S", "K", "two\r\nlines"));
  EXPECT_FALSE(write_ini_value(kIni, "S", "K=x", "v"));
  EXPECT_FALSE(write_ini_value(kIni, "S", ";K", "v"));
  EXPECT_FALSE(write_ini_value(kIni, "S\n[T]", "K", "v"));
  EXPECT_EQ(bytes(), original);

  // No folder is created for a missing path: the write fails and C:\no is still absent.
  EXPECT_FALSE(write_ini_value("C:\\no\\such\\folder\\a.ini", "S", "K", "v"));
  EXPECT_FALSE(drives.exists("C:\\no"));
  EXPECT_FALSE(write_ini_value("Q:\\a.ini", "S", "K", "v"));
  EXPECT_FALSE(write_ini_value("", "S", "K", "v"));

  const std::string utf16 = "\xFF\xFE[\0S\0]\0\r\0\n\0"s;
  put(utf16);
  // A UTF-16 file is refused rather than rewritten, so its bytes stay as they were.
  EXPECT_FALSE(write_ini_value(kIni, "S", "K", "v"));
  EXPECT_EQ(bytes(), utf16);

  drives.make_dir("C:\\HMI\\folder.ini");
  // A folder with an .ini name is no file, so it cannot be written.
  EXPECT_FALSE(write_ini_value("C:\\HMI\\folder.ini", "S", "K", "v"));
}

// A batch must give the file exactly what the same writes one by one would have given it, in at
// most one replacement, and every read within it must see the writes before it.
TEST_F(IniFileTest, ABatchWritesWhatSingleWritesWouldInOneReplacement) {
  // The original already holds TTT_A_=tip, so one of the four writes below changes nothing.
  const std::string original = "[Language]\r\nLanguage=1031\r\n[1031]\r\nTTT_A_=tip\r\n";
  const char* single = "C:\\HMI\\Line1\\parameter\\single.ini";
  drives.write(single, original);
  put(original);
  auto edit = [](const char* path) {
    EXPECT_TRUE(write_ini_value(path, "1031", "Caption_A_", "A"));
    EXPECT_TRUE(write_ini_value(path, "1031", "TTT_A_", "tip"));  // holds it already
    EXPECT_TRUE(write_ini_value(path, "1033", "Help1", "0"));
    EXPECT_TRUE(write_ini_value(path, "1031", "Caption_A_", "B"));
  };
  // The same edits on a second file, one write at a time, give the bytes the batch must match.
  edit(single);
  {
    // While the batch lives, reads and writes of kIni go to its copy in memory, and commit puts
    // that copy on disk.
    quendrel::IniFileBatch batch(kIni);
    edit(kIni);
    EXPECT_EQ(read_ini_value(kIni, "1031", "Caption_A_"), "B");
    EXPECT_EQ(read_ini_value(kIni, "1033", "help1"), "0");
    EXPECT_EQ(bytes(), original);  // nothing on disk before the commit
    // Other files are read and written as ever.
    EXPECT_EQ(read_ini_value(single, "1031", "Caption_A_"), "B");
    EXPECT_TRUE(batch.commit());
    EXPECT_EQ(bytes(), drives.read(single));
  }
  // Ending the scope after a commit writes nothing more: the bytes stay the same.
  EXPECT_EQ(bytes(), drives.read(single));
}

// A replacement gives the file a new inode; a batch whose writes all found their values already
// there must not replace the file at all.
TEST_F(IniFileTest, ABatchThatChangesNothingLeavesTheFileAlone) {
  put("[S]\r\nK=v\r\nZero=0\r\n");
  // Fails the test if stat fails, and returns the inode number so that it can be compared before
  // and after the batch.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(drives.host(kIni).c_str(), &st), 0);
    return st.st_ino;
  };
  const auto before = inode();
  {
    quendrel::IniFileBatch batch(kIni);
    // Both writes match the stored entries, apart from the letter case of the names, so the batch
    // holds no change.
    EXPECT_TRUE(write_ini_value(kIni, "s", "k", "v"));
    EXPECT_TRUE(write_ini_value(kIni, "S", "Zero", "0"));
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(bytes(), "[S]\r\nK=v\r\nZero=0\r\n");
}

TEST_F(IniFileTest, ABatchLeftWithoutCommitStillWritesAndAnUnreadableFileStartsNone) {
  {
    quendrel::IniFileBatch batch(kIni);  // the file is missing: an empty one
    EXPECT_EQ(read_ini_value(kIni, "S", "K"), std::nullopt);
    EXPECT_TRUE(write_ini_value(kIni, "S", "K", "v"));
    // The write stays in the batch, so the file does not exist until the batch ends.
    EXPECT_FALSE(drives.exists(kIni));
  }
  // Without a commit, the end of the batch still writes its contents to the file.
  EXPECT_EQ(bytes(), "[S]\r\nK=v\r\n");

  // A link to itself is there but cannot be read (ELOOP).
  std::filesystem::create_symlink("loop.ini", drives.host("C:\\HMI\\loop.ini"));
  // Opening a batch reads the file; ELOOP makes that read fail, and the constructor throws Failure
  // instead of starting an empty batch as it does for a missing file.
  EXPECT_THROW(quendrel::IniFileBatch("C:\\HMI\\loop.ini"), Failure);
  // No batch is left behind: a write goes straight to the file.
  EXPECT_TRUE(write_ini_value(kIni, "S", "K", "w"));
  EXPECT_EQ(bytes(), "[S]\r\nK=w\r\n");
}

}  // namespace
