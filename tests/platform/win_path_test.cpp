/*
 * Tests the mapping between Windows paths and host paths, driven by the QUENDREL_DRIVES list of
 * letter=folder entries. host_to_windows picks the drive whose folder is the longest prefix of a
 * host path, and Z: covers the root for everything else. windows_to_host resolves each component
 * against the host file system without regard to case. absolute_windows resolves relative and
 * drive-rooted forms against the current drive and directory. TempDrives provides the mapped
 * folders; a changed QUENDREL_DRIVES takes effect on the next call, as the switch between two maps
 * shows.
 */
#include "platform/win_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/file_io.h"
#include "support/temp_drive.h"

namespace fs = std::filesystem;
using quendrel::absolute_windows;
using quendrel::host_to_windows;
using quendrel::is_ordinary_file;
using quendrel::windows_to_host;
using testing_support::TempDrives;

TEST(WinPath, HostToWindowsTakesTheLongestMappedPrefix) {
  TempDrives drives("CD");
  // D: maps inside C:'s folder: the longer prefix must win.
  fs::path nested = drives.root('C') / "HMI" / "deep";
  fs::create_directories(nested);
  // The letters are given as "C" and "d", so the list takes either case.
  std::string map = "C=" + drives.root('C').string() + ";d=" + nested.string();
  ::setenv("QUENDREL_DRIVES", map.c_str(), 1);

  struct Case {
    fs::path host;
    std::string windows;
  } cases[] = {
      {drives.root('C') / "HMI" / "Line1" / "Quendrel", "C:\\HMI\\Line1\\Quendrel"},
      {drives.root('C'), "C:\\"},
      {drives.root('C') / "", "C:\\"},
      {nested / "x.mdb", "D:\\x.mdb"},
      {nested, "D:\\"},
      {"/usr/bin/env", "Z:\\usr\\bin\\env"},
      {"/", "Z:\\"},
  };
  // A root with a trailing separator also gives the bare "C:\\", and a host path outside every
  // mapped folder falls to Z:.
  for (const Case& c : cases) EXPECT_EQ(host_to_windows(c.host), c.windows) << c.host;

  // Mapped again under another map, the same host paths give that map's Windows paths.
  std::string other = "C=" + nested.string();
  ::setenv("QUENDREL_DRIVES", other.c_str(), 1);
  EXPECT_EQ(host_to_windows(nested / "x.mdb"), "C:\\x.mdb");
  // Under the second map the old C: folder is no longer mapped, so its paths fall back to Z:.
  EXPECT_TRUE(host_to_windows(drives.root('C') / "HMI" / "Line1").starts_with("Z:\\"));
  ::setenv("QUENDREL_DRIVES", map.c_str(), 1);
  EXPECT_EQ(host_to_windows(nested / "x.mdb"), "D:\\x.mdb");
}

// The process sits in D:\Proj\Sub, so a rooted path with no letter takes D:, a relative one is
// joined to D:\Proj\Sub, and ".." climbs to D:\Proj. Forward slashes, doubled and trailing
// separators, "." and a lower-case letter are all normalised.
TEST(WinPath, AbsoluteFormsOfRelativeAndRootedPaths) {
  TempDrives drives("CD");
  drives.make_dir("D:\\Proj\\Sub");
  drives.chdir_to("D:\\Proj\\Sub");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\HMI\\Line1", "C:\\HMI\\Line1"},
      {"c:/HMI//Line1/", "C:\\HMI\\Line1"},
      {"C:\\", "C:\\"},
      {"C:", "C:\\"},
      {"\\Quendrel\\Quendrel.mdb", "D:\\Quendrel\\Quendrel.mdb"},  // the current drive
      {"a.txt", "D:\\Proj\\Sub\\a.txt"},                           // the current directory
      {"..\\b.txt", "D:\\Proj\\b.txt"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
  };
  for (const Case& c : cases) EXPECT_EQ(absolute_windows(c.in), c.out) << c.in;
}

TEST(WinPath, LooksUpEachComponentWithoutRegardToCase) {
  TempDrives drives("C");
  drives.write("C:\\HMI\\Line1\\parameter\\Program.ini", "x");
  // Matching ignores case for each component, but the host path returned carries the spelling
  // found on disk.
  auto host = windows_to_host("c:\\hmi\\LINE1\\Parameter\\program.INI");
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, drives.root('C') / "HMI" / "Line1" / "parameter" / "Program.ini");
  EXPECT_TRUE(is_ordinary_file("C:\\HMI\\LINE1\\PARAMETER\\PROGRAM.INI"));

  // A missing component keeps the spelling the program gave it, below the matched part.
  host = windows_to_host("C:\\hmi\\New\\File.txt");
  ASSERT_TRUE(host);
  // Components that match keep the disk's spelling ("HMI"); the missing ones keep the caller's
  // ("New", "File.txt").
  EXPECT_EQ(*host, drives.root('C') / "HMI" / "New" / "File.txt");
}

// An ordinary file here is a regular file, reached through a symlink if need be, whose name does
// not start with a dot. Folders, dangling links, missing files, unmapped drives and the empty path
// are not ordinary files.
TEST(WinPath, OrdinaryFileTest) {
  TempDrives drives("C");
  drives.write("C:\\dir\\plain.mdb", "x");
  drives.write("C:\\dir\\.hidden.mdb", "x");
  drives.make_dir("C:\\dir\\folder.mdb");
  fs::create_symlink(drives.host("C:\\dir\\plain.mdb"), drives.host("C:\\dir\\link.mdb"));
  fs::create_symlink(drives.host("C:\\dir\\gone.mdb"), drives.host("C:\\dir\\dangling.mdb"));

  struct Case {
    std::string path;
    bool ordinary;
  } cases[] = {
      {"C:\\dir\\plain.mdb", true},
      {"C:\\DIR\\PLAIN.MDB", true},
      {"C:\\dir\\link.mdb", true},
      {"C:\\dir\\.hidden.mdb", false},
      {"C:\\dir\\folder.mdb", false},
      {"C:\\dir\\dangling.mdb", false},
      {"C:\\dir\\missing.mdb", false},
      {"Q:\\dir\\plain.mdb", false},  // Q: is not mapped
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ordinary_file(c.path), c.ordinary) << c.path;
}

TEST(WinPath, UnmappedDrivesAndDefaults) {
  TempDrives drives("C");
  EXPECT_FALSE(windows_to_host("Q:\\x.txt"));
  // A UNC path names no drive letter, so no drive maps it.
  EXPECT_FALSE(windows_to_host("\\\\server\\share\\x.txt"));
  // The string is six bytes with a NUL as the fifth; a path holding a NUL is refused.
  EXPECT_FALSE(windows_to_host(std::string("C:\\a\0b", 6)));
  EXPECT_EQ(quendrel::drive_root('z'), fs::path("/"));

  // Without a listing, C: is a folder below the state directory, made on first use.
  ::unsetenv("QUENDREL_DRIVES");
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string old_state = state != nullptr ? state : "";
  ::setenv("XDG_STATE_HOME", (drives.base() / "state").c_str(), 1);
  auto c = quendrel::drive_root('C');
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, drives.base() / "state" / "quendrel" / "drive_c");
  EXPECT_TRUE(fs::is_directory(*c));
  // XDG_STATE_HOME is restored, or unset if it was unset or empty before, so later tests see the
  // starting environment.
  if (old_state.empty())
    ::unsetenv("XDG_STATE_HOME");
  else
    ::setenv("XDG_STATE_HOME", old_state.c_str(), 1);
}

// A well-formed list may be empty or have empty entries between or after semicolons. Every refused
// entry is quoted after the fixed prefix, and duplicate letters are found regardless of case: "c"
// repeats "C".
TEST(WinPath, AMalformedDriveMapIsNamedByItsEntry) {
  TempDrives drives("C");
  struct Case {
    const char* map;
    const char* error;  // nullptr: well-formed
  } cases[] = {
      {"C=/srv/c;d=/mnt/d", nullptr},
      {"", nullptr},
      {"C=/srv/c;", nullptr},
      {"C=/srv/c;;D=/", nullptr},
      {"C=/srv/c;D", "entry \"D\" has no \"=\""},
      {"C=/srv/c;D=", "entry \"D=\" names no folder"},
      {"D=srv/d", "entry \"D=srv/d\" names a relative folder"},
      {"C=/a;c=/b", "entry \"c=/b\" lists drive C: a second time"},
      {"1=/a", "entry \"1=/a\" does not start with one drive letter A-Z"},
      {"CD=/a", "entry \"CD=/a\" does not start with one drive letter A-Z"},
      {"=/a", "entry \"=/a\" does not start with one drive letter A-Z"},
      {"\xC3\x84=/a", "does not start with one drive letter A-Z"},
      {" C=/a", "entry \" C=/a\" does not start with one drive letter A-Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    ::setenv("QUENDREL_DRIVES", c.map, 1);
    std::optional<std::string> error = quendrel::drive_map_error();
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->rfind("QUENDREL_DRIVES is malformed: ", 0), 0u) << *error;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
}
