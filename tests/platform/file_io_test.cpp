/*
 * Exercises the file layer that maps drive-letter paths onto host folders set up by TempDrives:
 * appending lines, atomic writes and copies, create-only writes, reading, file times and folder
 * listings. A refusal arrives as a thrown Failure, whose number failure_number extracts. Each test
 * then checks the state left on disk. Several tests fork children and kill them in the middle of a
 * copy to show the target is the old or the new file whole. Mixed-case paths show that lookups
 * ignore letter case.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>

#include "platform/failure.h"
#include "platform/temp_files.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace fs = std::filesystem;
using testing_support::failure_of;
using testing_support::TempDrives;

namespace {

// Returns the number of the Failure the call throws, or 0 when it returns normally; any other
// exception propagates and fails the test.
int failure_number(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& f) {
    return f.number;
  }
  return 0;
}

// Clears every write bit and keeps read and execute bits, so a folder treated this way can still
// be listed and entered.
void make_read_only(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace

TEST(FileIo, AppendLineWritesCodePageBytesAndCrLf) {
  TempDrives drives("C");
  drives.make_dir("C:\\Logs");
  // The second call names the same file in other letter case and must append to it, not create a
  // second file. The \n and \r inside the text stay as they are; only the line end added is CR LF,
  // and € becomes the code page byte 0x80.
  quendrel::append_line("C:\\Logs\\a.txt", "Straße 1");
  quendrel::append_line("c:\\logs\\A.TXT", "zwei\n\rZeilen €");
  EXPECT_EQ(drives.read("C:\\Logs\\a.txt"),
            "Stra\xDF"
            "e 1\r\nzwei\n\rZeilen \x80\r\n");
}

TEST(FileIo, WritesThatCannotHappenFailAndChangeNothing) {
  TempDrives drives("C");
  drives.write("C:\\ro\\file.txt", "old");
  // Only the file loses its write bits and its folder stays writable, yet both writes to it below
  // must be refused with kPermissionDenied.
  make_read_only(drives.host("C:\\ro\\file.txt"));
  drives.make_dir("C:\\rodir");
  make_read_only(drives.host("C:\\rodir"));
  drives.make_dir("C:\\adir");

  EXPECT_EQ(failure_number([] { quendrel::write_file_atomic("C:\\ro\\file.txt", "new"); }),
            errnum::kPermissionDenied);
  EXPECT_EQ(failure_number([] { quendrel::append_line("C:\\ro\\file.txt", "new"); }),
            errnum::kPermissionDenied);
  EXPECT_EQ(failure_number([] { quendrel::write_file_atomic("C:\\rodir\\f.txt", "x"); }),
            errnum::kPermissionDenied);
  // A missing folder only has to fail with some number, not a particular one.
  EXPECT_NE(failure_number([] { quendrel::write_file_atomic("C:\\missing\\f.txt", "x"); }), 0);
  EXPECT_NE(failure_number([] { quendrel::append_line("C:\\missing\\f.txt", "x"); }), 0);
  // A folder where a file is expected is a path/file access error, not permission denied.
  EXPECT_EQ(failure_number([] { quendrel::write_file_atomic("C:\\adir", "x"); }),
            errnum::kPathFileAccess);
  // Drive Q: was never mapped by TempDrives, and that counts as a path/file access error too.
  EXPECT_EQ(failure_number([] { quendrel::append_line("Q:\\f.txt", "x"); }),
            errnum::kPathFileAccess);
  // A missing source yields kFileNotFound, a number distinct from the access errors above.
  EXPECT_EQ(failure_number([] { quendrel::copy_file_atomic("C:\\nothing.mdb", "C:\\ro\\x"); }),
            errnum::kFileNotFound);

  EXPECT_EQ(drives.read("C:\\ro\\file.txt"), "old");
  EXPECT_FALSE(drives.exists("C:\\rodir\\f.txt"));
  // No temporary file is left behind.
  size_t entries = 0;
  // C:\ro holds only file.txt, so exactly one entry means the refused writes left no temporary
  // file beside it.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(drives.host("C:\\ro"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(FileIo, CopyReplacesTheTargetWholeAndKeepsItsMode) {
  TempDrives drives("C");
  drives.write("C:\\a\\src.mdb", std::string(200000, 'n'));
  drives.write("C:\\a\\dst.mdb", "old contents that are longer than nothing");
  // The target gets mode 0640 first, so the check below can tell a kept mode from the one a
  // freshly created file would get.
  fs::permissions(drives.host("C:\\a\\dst.mdb"), fs::perms(0640));
  // SRC.mdb differs from src.mdb only in case, so the source, too, is found without regard to
  // letter case.
  quendrel::copy_file_atomic("C:\\a\\SRC.mdb", "C:\\a\\dst.mdb");
  EXPECT_EQ(drives.read("C:\\a\\dst.mdb"), std::string(200000, 'n'));
  EXPECT_EQ(fs::status(drives.host("C:\\a\\dst.mdb")).permissions(), fs::perms(0640));

  // A part of the file, and a part the file does not hold: that names the file copied from, and
  // the target stays as it was.
  quendrel::copy_file_atomic("C:\\a\\src.mdb", "C:\\a\\dst.mdb", 70000, "write");
  // With a length of 70000, only the first 70000 of the 200000 bytes are copied, and the longer
  // target shrinks to exactly that.
  EXPECT_EQ(drives.read("C:\\a\\dst.mdb"), std::string(70000, 'n'));
  // Asking for 300000 bytes from a 200000-byte source runs past its end. The failure names the
  // source and the phase "copy from", and the target keeps its 70000 bytes.
  Failure f = failure_of(
      [] { quendrel::copy_file_atomic("C:\\a\\src.mdb", "C:\\a\\dst.mdb", 300000, "write"); });
  EXPECT_EQ(f.description,
            "Path/File access error: C:\\a\\src.mdb (copy from: Input/output error)");
  EXPECT_EQ(drives.read("C:\\a\\dst.mdb"), std::string(70000, 'n'));
}

TEST(FileIo, ReadFindsNothingOnMissingFilesAndUnmappedDrives) {
  TempDrives drives("C");
  drives.make_dir("C:\\folder");
  // A missing file, an unmapped drive and a folder all give an empty optional instead of throwing.
  EXPECT_FALSE(quendrel::read_file("C:\\none.ini"));
  EXPECT_FALSE(quendrel::read_file("Q:\\none.ini"));
  EXPECT_FALSE(quendrel::read_file("C:\\folder"));
  drives.write("C:\\x.ini", std::string("a\0b", 3));
  // X.INI finds the file written as x.ini, and all three bytes come back.
  EXPECT_EQ(quendrel::read_file("C:\\X.INI"), std::string("a\0b", 3));
}

TEST(FileIo, LastWriteTimeRoundTripsAndZeroLeavesATimeAlone) {
  TempDrives drives("C");
  drives.write("C:\\t.mdb", "x");
  auto before = quendrel::read_file_times("C:\\t.mdb");
  ASSERT_TRUE(before);
  // A freshly written file has a non-zero last write time.
  EXPECT_NE(before->last_write, 0u);

  // Only last_write is set; last_access keeps its default and must stay as it was on disk.
  quendrel::FileTimes set;
  set.last_write = 130000000000000000ull;  // 2012-12-14
  ASSERT_TRUE(quendrel::write_file_times("C:\\t.mdb", set));
  auto after = quendrel::read_file_times("C:\\t.mdb");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->last_write, set.last_write);
  EXPECT_EQ(after->last_access, before->last_access);

  // A missing file gives an empty result on read and false on write, not a Failure.
  EXPECT_FALSE(quendrel::read_file_times("C:\\none.mdb"));
  EXPECT_FALSE(quendrel::write_file_times("C:\\none.mdb", set));
}

TEST(FileIo, ACopyKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
  TempDrives drives("C");
  // The old file is larger than the new one, so a target overwritten or truncated in place would
  // match neither.
  const std::string old_bytes(3 << 20, 'o');
  const std::string new_bytes(2 << 20, 'n');
  drives.write("C:\\a\\old.mdb", old_bytes);
  drives.write("C:\\a\\new.mdb", new_bytes);
  unsigned seed = 12345;
  // Each of the 20 rounds restores the old target, lets a child copy new and old over it endlessly
  // and kills it after 1 to about 31 ms. The fixed seed repeats the same delays on every run.
  for (int round = 0; round < 20; ++round) {
    drives.write("C:\\a\\target.mdb", old_bytes);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves the loop, and SIGKILL gives it no chance to clean up, so only the
    // order of the copy's own steps can keep the target whole.
    if (child == 0) {
      for (;;) {
        quendrel::copy_file_atomic("C:\\a\\new.mdb", "C:\\a\\target.mdb");
        quendrel::copy_file_atomic("C:\\a\\old.mdb", "C:\\a\\target.mdb");
      }
    }
    ::usleep(1000 + rand_r(&seed) % 30000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string target = drives.read("C:\\a\\target.mdb");
    EXPECT_TRUE(target == old_bytes || target == new_bytes)
        << "round " << round << ": " << target.size() << " bytes";
  }
}

TEST(FileIo, AFifoInAFilesPlaceIsRefusedAtOnceAndStaysAFifo) {
  TempDrives drives("C");
  drives.make_dir("C:\\a");
  drives.write("C:\\a\\plain.mdb", "x");
  const fs::path fifo = drives.host("C:\\a\\fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Each use names the FIFO as a file to read, append to, replace, copy from or copy over. Opening
  // a FIFO blocks until the other end is opened, so a use that did not refuse it first would hang.
  const std::function<void()> uses[] = {
      [] { quendrel::read_file("C:\\a\\fifo.ini"); },
      [] { quendrel::append_line("C:\\a\\fifo.ini", "x"); },
      [] { quendrel::write_file_atomic("C:\\a\\fifo.ini", "x"); },
      [] { quendrel::copy_file_atomic("C:\\a\\fifo.ini", "C:\\a\\copy.mdb"); },
      [] { quendrel::copy_file_atomic("C:\\a\\plain.mdb", "C:\\a\\fifo.ini"); },
  };
  ::alarm(30);  // a use that waits on the FIFO ends the test program instead of hanging
  for (const auto& use : uses) EXPECT_EQ(failure_number(use), errnum::kPathFileAccess);
  ::alarm(0);
  struct stat st {};
  // lstat examines the name itself, which must still be the FIFO and not a regular file put in its
  // place.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(drives.exists("C:\\a\\copy.mdb"));
}

// A replaced file stays what it was: its mode, its owner and group (root may set them), and a
// symlink stays a link whose target gets the new bytes, the temporary file written beside the
// target.
TEST(FileIo, AReplacedFileKeepsModeOwnerAndLink) {
  TempDrives drives("C");
  drives.write("C:\\real\\settings.ini", "old");
  drives.make_dir("C:\\links");
  const fs::path real = drives.host("C:\\real\\settings.ini");
  const fs::path link = drives.host("C:\\links\\settings.ini");
  // The link text is relative to the link's own folder, so it reaches C:\real\settings.ini;
  // read_symlink below checks the text is kept as written.
  fs::create_symlink("../real/settings.ini", link);
  fs::permissions(real, fs::perms(0640));
  // Changing the owner needs root, so the owner checks run only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
  }

  quendrel::write_file_atomic("C:\\links\\settings.ini", "new");
  // Here source and target are the same link, and the content must stay "new".
  quendrel::copy_file_atomic("C:\\links\\settings.ini", "C:\\links\\settings.ini");

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real/settings.ini");
  EXPECT_EQ(drives.read("C:\\real\\settings.ini"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // One entry in each folder: neither the write nor the copy left a temporary file in either
  // place.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), fs::directory_iterator()), 1);

  // A link whose target does not exist yet: the target is made, the link stays.
  fs::create_symlink("../real/later.ini", drives.host("C:\\links\\later.ini"));
  // The link dangles before this write; the write must create the file it points to, not replace
  // the link with a regular file.
  quendrel::write_file_atomic("C:\\links\\later.ini", "made");
  EXPECT_TRUE(fs::is_symlink(drives.host("C:\\links\\later.ini")));
  EXPECT_EQ(drives.read("C:\\real\\later.ini"), "made");
}

TEST(FileIo, NewFilesGetTheModeTheUmaskLeaves) {
  TempDrives drives("C");
  drives.make_dir("C:\\n");
  // A new file must get 0666 with the masked bits cleared: 022 gives 0644 and 077 gives 0600.
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    mode_t previous = ::umask(mask);
    quendrel::write_file_atomic("C:\\n\\written.ini", "x");
    quendrel::append_line("C:\\n\\log.txt", "x");
    ::umask(previous);
    for (const char* name : {"C:\\n\\written.ini", "C:\\n\\log.txt"}) {
      EXPECT_EQ(fs::status(drives.host(name)).permissions(), fs::perms(0666 & ~mask)) << name;
      // Both files are removed, so the next mask applies to newly created files rather than to
      // existing ones whose mode would be kept.
      fs::remove(drives.host(name));
    }
  }
}

TEST(FileIo, TemporaryFilesOfEndedProcessesAreRemovedBeforeAReplace) {
  TempDrives drives("C");
  drives.make_dir("C:\\d");
  // The child exits at once and is reaped, which yields the pid of a process that has ended.
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended);
  const std::string alive = std::to_string(::getpid());
  // These follow the temporary name pattern with the ended pid, one of them with a -journal ending
  // and two for other base names. A replace in the same folder must remove all three.
  const std::string stale[] = {".x.ini." + dead + ".3.tmp", ".Quendrel.mdb." + dead + ".0.tmp",
                               ".out.db." + dead + ".0.tmp-journal"};
  // These must survive: the pid of this live process, a name with no pid field, one without the
  // leading dot, and one with an extra .bak ending.
  const std::string kept[] = {".x.ini." + alive + ".99.tmp", ".x.ini.7.tmp",
                              "x.ini." + dead + ".0.tmp", ".x.ini." + dead + ".0.tmp.bak"};
  for (const auto& name : stale) drives.write("C:\\d\\" + name, "partial");
  for (const auto& name : kept) drives.write("C:\\d\\" + name, "other");

  quendrel::write_file_atomic("C:\\d\\x.ini", "x");

  for (const auto& name : stale) EXPECT_FALSE(fs::exists(drives.host("C:\\d\\" + name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(drives.host("C:\\d\\" + name))) << name;
}

// SIGTERM, SIGINT and SIGHUP in the middle of copies: the process dies of the signal, the target
// is the old or the new file, and no temporary file is left.
TEST(FileIo, ASignalledCopyLeavesNoTemporaryFile) {
  TempDrives drives("C");
  // Both files are several megabytes, so a copy takes long enough for the signal to arrive in the
  // middle of one.
  const std::string old_bytes(4 << 20, 'o');
  const std::string new_bytes(3 << 20, 'n');
  drives.write("C:\\a\\old.mdb", old_bytes);
  drives.write("C:\\a\\new.mdb", new_bytes);
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  unsigned seed = 4711;
  // The 12 rounds cycle through the three signals, four rounds each, with delays of 5 to about 45
  // ms.
  for (int round = 0; round < 12; ++round) {
    const int signal_number = kSignals[round % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal_number));
    drives.write("C:\\a\\target.mdb", old_bytes);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The handlers are installed only in the child. The checks below need them to leave no
      // temporary file and still let the process die of the very signal sent.
      quendrel::install_termination_handlers();
      for (;;) {
        quendrel::copy_file_atomic("C:\\a\\new.mdb", "C:\\a\\target.mdb");
        quendrel::copy_file_atomic("C:\\a\\old.mdb", "C:\\a\\target.mdb");
      }
    }
    ::usleep(5000 + rand_r(&seed) % 40000);
    ::kill(child, signal_number);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    std::string target = drives.read("C:\\a\\target.mdb");
    EXPECT_TRUE(target == old_bytes || target == new_bytes) << target.size() << " bytes";
    // Any name in the folder ending in .tmp would be a leftover temporary file.
    for (const auto& e : fs::directory_iterator(drives.host("C:\\a")))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

// A new file is written only where nothing has its name: an existing file, a symlink (also one
// to a file that does not exist yet) or a folder in the way refuses the write and stays as it
// was, and nothing is written through the link.
TEST(FileIo, ANewFileNeverGoesThroughANameInTheWay) {
  TempDrives drives("C");
  drives.write("C:\\outside\\victim.mdb", "victim");
  drives.write("C:\\a\\taken.mdb", "taken");
  drives.write("C:\\a\\source.mdb", "new bytes");
  drives.make_dir("C:\\a\\folder.mdb");
  fs::create_symlink(drives.host("C:\\outside\\victim.mdb"), drives.host("C:\\a\\link.mdb"));
  fs::create_symlink(drives.host("C:\\outside\\absent.mdb"), drives.host("C:\\a\\dangling.mdb"));
  // Each name stands for a different thing in the way: a regular file, a link to an existing file,
  // a link to a missing file and a folder.
  for (const char* name : {"taken.mdb", "link.mdb", "dangling.mdb", "folder.mdb"}) {
    const std::string path = std::string("C:\\a\\") + name;
    // Both the plain create-only write and a copy with kCreateNew must be refused for every such
    // name.
    EXPECT_NE(failure_number([&] { quendrel::write_new_file(path, "new bytes"); }), 0) << name;
    EXPECT_NE(failure_number([&] {
                quendrel::copy_file_atomic("C:\\a\\source.mdb", path, std::nullopt, "write",
                                           quendrel::WriteTarget::kCreateNew);
              }),
              0)
        << name;
  }
  EXPECT_EQ(drives.read("C:\\outside\\victim.mdb"), "victim");
  EXPECT_EQ(drives.read("C:\\a\\taken.mdb"), "taken");
  // The dangling link's target must not have been created by following the link.
  EXPECT_FALSE(fs::exists(drives.host("C:\\outside\\absent.mdb")));
  EXPECT_TRUE(fs::is_symlink(drives.host("C:\\a\\link.mdb")));

  quendrel::write_new_file("C:\\a\\fresh.txt", "fresh");
  quendrel::copy_file_atomic("C:\\a\\source.mdb", "C:\\a\\copy.mdb", std::nullopt, "write",
                             quendrel::WriteTarget::kCreateNew);
  EXPECT_EQ(drives.read("C:\\a\\fresh.txt"), "fresh");
  EXPECT_EQ(drives.read("C:\\a\\copy.mdb"), "new bytes");

  // The folder's listing tells a regular file from a link to one.
  std::optional<std::vector<quendrel::FolderEntry>> listed = quendrel::list_folder("C:\\a");
  ASSERT_TRUE(listed);
  std::vector<std::string> regular;
  std::vector<std::string> other;
  // regular is false for folders and for links of any kind, so link.mdb goes with the others
  // although it points at a regular file.
  for (const quendrel::FolderEntry& entry : *listed)
    (entry.regular ? regular : other).push_back(entry.name);
  EXPECT_EQ(regular,
            (std::vector<std::string>{"copy.mdb", "fresh.txt", "source.mdb", "taken.mdb"}));
  EXPECT_EQ(other, (std::vector<std::string>{"dangling.mdb", "folder.mdb", "link.mdb"}));
  // A missing folder gives an empty optional.
  EXPECT_FALSE(quendrel::list_folder("C:\\nothing"));
}
