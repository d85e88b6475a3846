#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/failure.h"
#include "support/temp_drive.h"

namespace fs = std::filesystem;
using testing_support::TempDrives;

namespace {

int failure_number(const std::function<void()>& run) {
  try {
    run();
  } catch (const Failure& f) {
    return f.number;
  }
  return 0;
}

void make_read_only(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

}  // namespace

TEST(FileIo, AppendLineWritesCodePageBytesAndCrLf) {
  TempDrives drives("C");
  drives.make_dir("C:\\Logs");
  quendrel::append_line("C:\\Logs\\a.txt", "Straße 1");
  quendrel::append_line("c:\\logs\\A.TXT", "zwei\n\rZeilen €");
  EXPECT_EQ(drives.read("C:\\Logs\\a.txt"), "Stra\xDF" "e 1\r\nzwei\n\rZeilen \x80\r\n");
}

TEST(FileIo, WritesThatCannotHappenFailAndChangeNothing) {
  TempDrives drives("C");
  drives.write("C:\\ro\\file.txt", "old");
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
  EXPECT_NE(failure_number([] { quendrel::write_file_atomic("C:\\missing\\f.txt", "x"); }), 0);
  EXPECT_NE(failure_number([] { quendrel::append_line("C:\\missing\\f.txt", "x"); }), 0);
  EXPECT_EQ(failure_number([] { quendrel::write_file_atomic("C:\\adir", "x"); }),
            errnum::kPathFileAccess);
  EXPECT_EQ(failure_number([] { quendrel::append_line("Q:\\f.txt", "x"); }),
            errnum::kPathFileAccess);
  EXPECT_EQ(failure_number([] { quendrel::copy_file_atomic("C:\\nothing.mdb", "C:\\ro\\x"); }),
            errnum::kFileNotFound);

  EXPECT_EQ(drives.read("C:\\ro\\file.txt"), "old");
  EXPECT_FALSE(drives.exists("C:\\rodir\\f.txt"));
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(drives.host("C:\\ro"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(FileIo, CopyReplacesTheTargetWholeAndKeepsItsMode) {
  TempDrives drives("C");
  drives.write("C:\\a\\src.mdb", std::string(200000, 'n'));
  drives.write("C:\\a\\dst.mdb", "old contents that are longer than nothing");
  fs::permissions(drives.host("C:\\a\\dst.mdb"), fs::perms(0640));
  quendrel::copy_file_atomic("C:\\a\\SRC.mdb", "C:\\a\\dst.mdb");
  EXPECT_EQ(drives.read("C:\\a\\dst.mdb"), std::string(200000, 'n'));
  EXPECT_EQ(fs::status(drives.host("C:\\a\\dst.mdb")).permissions(), fs::perms(0640));
}

TEST(FileIo, ReadFindsNothingOnMissingFilesAndUnmappedDrives) {
  TempDrives drives("C");
  drives.make_dir("C:\\folder");
  EXPECT_FALSE(quendrel::read_file("C:\\none.ini"));
  EXPECT_FALSE(quendrel::read_file("Q:\\none.ini"));
  EXPECT_FALSE(quendrel::read_file("C:\\folder"));
  drives.write("C:\\x.ini", std::string("a\0b", 3));
  EXPECT_EQ(quendrel::read_file("C:\\X.INI"), std::string("a\0b", 3));
}

TEST(FileIo, LastWriteTimeRoundTripsAndZeroLeavesATimeAlone) {
  TempDrives drives("C");
  drives.write("C:\\t.mdb", "x");
  auto before = quendrel::read_file_times("C:\\t.mdb");
  ASSERT_TRUE(before);
  EXPECT_NE(before->last_write, 0u);

  quendrel::FileTimes set;
  set.last_write = 130000000000000000ull;  // 2012-12-14
  ASSERT_TRUE(quendrel::write_file_times("C:\\t.mdb", set));
  auto after = quendrel::read_file_times("C:\\t.mdb");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->last_write, set.last_write);
  EXPECT_EQ(after->last_access, before->last_access);

  EXPECT_FALSE(quendrel::read_file_times("C:\\none.mdb"));
  EXPECT_FALSE(quendrel::write_file_times("C:\\none.mdb", set));
}

TEST(FileIo, ACopyKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
  TempDrives drives("C");
  const std::string old_bytes(3 << 20, 'o');
  const std::string new_bytes(2 << 20, 'n');
  drives.write("C:\\a\\old.mdb", old_bytes);
  drives.write("C:\\a\\new.mdb", new_bytes);
  unsigned seed = 12345;
  for (int round = 0; round < 20; ++round) {
    drives.write("C:\\a\\target.mdb", old_bytes);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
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
    EXPECT_TRUE(target == old_bytes || target == new_bytes) << "round " << round << ": "
                                                            << target.size() << " bytes";
  }
}
