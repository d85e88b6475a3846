/*
 * Tests the scratch-space helpers: which folder TMPDIR selects, and ScratchFolder, which makes a
 * private, uniquely named folder below it and removes that folder with its contents when its last
 * owner goes. Two RAII helpers set up each test. ScopedTmpdir swaps TMPDIR for a test's life.
 * TestFolder gives each process a base folder that is emptied before use and removed afterwards.
 * In the ScratchFolder tests TestFolder is declared first, so the ScratchFolder goes first, then
 * TMPDIR is put back, and the base folder is removed last.
 */
#include "platform/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace quendrel {
namespace {

namespace fs = std::filesystem;

// Sets TMPDIR (nullopt: unsets it) for the test's life, and puts the old value back.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::optional<std::string>& value) {
    // The earlier value is read before anything changes so the destructor can restore it; if
    // TMPDIR was unset, old_ stays nullopt and it is unset again.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> old_;
};

// A folder of this test's own below the system's temporary folder, gone when the test ends.
class TestFolder {
 public:
  // The process id in the name keeps concurrent test processes apart; remove_all first clears
  // anything a killed earlier run left under the same name.
  TestFolder() : path_(fs::temp_directory_path() / ("scratch-test-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TestFolder() { fs::remove_all(path_); }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An unset TMPDIR and an empty one both fall back to /tmp, and the message text says so, so a user
// can see which folder was tried.
TEST(ScratchSpace, IsTmpdirOrTmpAndSaysWhichInMessages) {
  struct Case {
    std::optional<std::string> tmpdir;
    const char* space;
    const char* text;
  } cases[] = {
      {"/srv/scratch", "/srv/scratch", "TMPDIR=/srv/scratch"},
      {std::nullopt, "/tmp", "TMPDIR (not set, so /tmp)"},
      {"", "/tmp", "TMPDIR (not set, so /tmp)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedTmpdir tmpdir(c.tmpdir);
    EXPECT_EQ(scratch_space(), c.space);
    EXPECT_EQ(scratch_space_text(), c.text);
  }
}

TEST(ScratchFolder, IsMadePrivateBelowTmpdirAndGoesWithEverythingInItButNoLinkedFile) {
  TestFolder base;
  ScopedTmpdir tmpdir(base.path().string());
  const fs::path outside = base.path() / "outside.txt";
  std::ofstream(outside) << "kept";
  fs::path made;
  {
    ScratchFolder scratch("quendrel-batch-");
    ASSERT_TRUE(scratch) << std::strerror(scratch.error());
    made = scratch.path();
    EXPECT_EQ(made.parent_path(), base.path());
    // The name is as long as the prefix plus a six-character XXXXXX template.
    EXPECT_EQ(made.filename().string().size(), std::string("quendrel-batch-XXXXXX").size());
    EXPECT_TRUE(made.filename().string().starts_with("quendrel-batch-"));
    EXPECT_EQ(scratch.tried(), made);
    EXPECT_EQ(scratch.error(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // Only the owner may read, write or enter the folder: mode 0700 with no special bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // What the runs leave in it, a read-only folder and a link out of it included.
    fs::create_directories(made / "run" / "locked");
    std::ofstream(made / "run" / "locked" / "out.txt") << "output";
    // Removal must still get past a folder that has lost its write bit, along with the file inside
    // it.
    fs::permissions(made / "run" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Links must be removed as links; following them would delete outside.txt, or the whole base
    // folder through "up".
    fs::create_symlink(outside, made / "run" / "link");
    fs::create_directory_symlink(base.path(), made / "up");
  }
  // symlink_status is used so that a link left in the folder's place would also count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  std::ifstream in(outside);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

// When TMPDIR does not exist, no folder is made: the object is false, holds no path and keeps
// errno ENOENT, while tried() still gives the full name it attempted, for the message.
TEST(ScratchFolder, OneThatCannotBeMadeSaysWhyAndWhere) {
  TestFolder base;
  ScopedTmpdir tmpdir((base.path() / "missing").string());
  ScratchFolder scratch("quendrel-dry-run.1.");
  EXPECT_FALSE(scratch);
  EXPECT_TRUE(scratch.path().empty());
  EXPECT_EQ(scratch.error(), ENOENT);
  EXPECT_EQ(scratch.tried().parent_path(), base.path() / "missing");
  EXPECT_TRUE(scratch.tried().filename().string().starts_with("quendrel-dry-run.1."));
}

// A move hands over the folder and leaves the source empty, so the directory is removed once, by
// whichever object holds it last. Move-assigning over a held folder removes that folder first, and
// remove() deletes it at once and empties the object.
TEST(ScratchFolder, HandedOverItIsRemovedOnceByItsLastOwner) {
  TestFolder base;
  ScopedTmpdir tmpdir(base.path().string());
  ScratchFolder first("handed-");
  const fs::path made = first.path();
  ScratchFolder second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the state after the move is the point
  EXPECT_EQ(second.path(), made);
  ScratchFolder third;
  third = std::move(second);
  EXPECT_TRUE(fs::is_directory(made));
  // Taking another folder removes the one held.
  third = ScratchFolder("other-");
  EXPECT_FALSE(fs::exists(made));
  const fs::path other = third.path();
  third.remove();
  EXPECT_FALSE(third);
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace quendrel
