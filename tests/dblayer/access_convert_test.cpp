// Converting Access files from a run: the reader process stopped when it hangs or crashes, its
// environment, the refused target, the conversion in place keeping the original, and the time
// limit taken from the environment. The reader itself is tested in tests/access.
#include "dblayer/access_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "dblayer/database.h"
#include "platform/failure.h"
#include "support/access_fixture.h"
#include "support/failure_of.h"
#include "support/temp_drive.h"

namespace dblayer {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::access_fixtures;
using testing_support::failure_of;
using testing_support::file_bytes;
using testing_support::row_count;
using testing_support::table_names;
using testing_support::TempDrives;
using testing_support::with_built_converter;
using testing_support::write_file;

// Sets an environment variable for one test and puts the earlier value back.
class ScopedVariable {
 public:
  // The earlier value is kept only when the variable was set, so the destructor knows whether to
  // restore it or unset it. The final argument 1 overwrites any current value.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted so that two destructors cannot both restore, or unset, the same variable.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is stored, so the name must outlive this object. String literals, as used
  // here, do.
  const char* name_;
  std::optional<std::string> previous_;
};

class AccessConvertTest : public testing::Test {
 protected:
  // Each test gets its own drive C on a fresh TempDrives, so files left by one test are not seen
  // by the next.
  TempDrives drives_{"C"};
};

TEST_F(AccessConvertTest, AReaderThatHangsOrCrashesIsStoppedAndLeavesNothing) {
  ACCESS_FIXTURES_OR_SKIP();
  fs::path source = *access_fixtures() / "mdb-reader/V2010_test.accdb";
  struct Stub {
    const char* script;
    const char* message;
  };
  // Each stub stands in for the reader and gets the same arguments. The cases are: one sleeps past
  // the limit, one kills itself with SIGSEGV, and one writes to stderr and exits with status 3.
  // The journal cases also leave "$2-journal" beside the temporary database given as the second
  // argument.
  const Stub stubs[] = {
      {"#!/bin/sh\nexec sleep 30\n", "took longer than 0.3"},
      {"#!/bin/sh\nkill -SEGV $$\n", "stopped on signal 11"},
      {"#!/bin/sh\necho 'libmdb: broken page' >&2\nexit 3\n", "ended with status 3: libmdb"},
      // A reader stopped in the middle of writing leaves the temporary database's journal.
      {"#!/bin/sh\n: > \"$2-journal\"\nexec sleep 30\n", "took longer than 0.3"},
      {"#!/bin/sh\n: > \"$2-journal\"\nkill -SEGV $$\n", "stopped on signal 11"},
  };
  for (const Stub& s : stubs) {
    SCOPED_TRACE(s.script);
    fs::path stub = drives_.host("C:\\bin\\stub.sh");
    write_file(stub, s.script);
    fs::permissions(stub, fs::perms::owner_all);
    fs::path target = drives_.host("C:\\out\\result.db");
    fs::create_directories(target.parent_path());
    auto started = std::chrono::steady_clock::now();
    Failure f = failure_of([&] {
      // The options are the converter, the time limit and the result check. Here they are the
      // stub, 300 ms and none.
      convert_access_file(source, target, {stub, std::chrono::milliseconds(300), {}});
    });
    // Finishing under 10 s shows that the hanging stub was stopped rather than waited for through
    // its 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_THAT(f.description, HasSubstr(s.message));
    // An empty folder means no target, temporary database or journal was left behind on any of the
    // failures.
    EXPECT_TRUE(fs::is_empty(target.parent_path()));
  }
}

// Started with SIGCHLD ignored, a process has its children reaped by the system the moment they
// end, and their exit status is lost: a reader that wrote something and then crashed must not
// pass for a conversion that went well.
TEST_F(AccessConvertTest, AReaderWhoseEndCannotBeLearntIsAFailedConversion) {
  ACCESS_FIXTURES_OR_SKIP();
  fs::path source = *access_fixtures() / "mdb-reader/V2010_test.accdb";
  fs::path stub = drives_.host("C:\\bin\\stub.sh");
  // The stub creates its second argument and then crashes after 0.2 s. The file on disk must not
  // be taken as the result, because the exit status cannot be read.
  write_file(stub, "#!/bin/sh\n: > \"$2\"\nsleep 0.2\nkill -SEGV $$\n");
  fs::permissions(stub, fs::perms::owner_all);
  fs::path target = drives_.host("C:\\out\\result.db");
  fs::create_directories(target.parent_path());
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The earlier disposition is saved in `before` and put back right after the conversion, so later
  // tests reap their children normally.
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  failure_of([&] { convert_access_file(source, target, {stub, std::chrono::seconds(60), {}}); });
  ::sigaction(SIGCHLD, &before, nullptr);
  EXPECT_TRUE(fs::is_empty(target.parent_path()));
}

TEST_F(AccessConvertTest, LibmdbVariablesOfTheCallerChangeNothing) {
  ACCESS_FIXTURES_OR_SKIP();
  // An MDBPATH makes libmdb look for a missing file along it, and MDBICONV changes its texts.
  ScopedVariable path("MDBPATH", "/nonexistent:/tmp");
  ScopedVariable iconv("MDBICONV", "ISO-8859-1");
  fs::path target = drives_.host("C:\\out\\unicode.db");
  fs::create_directories(target.parent_path());
  convert_access_file(*access_fixtures() / "jackcess/testUnicodeCompV2003.mdb", target,
                      with_built_converter());
  Recordset rs = Database::Open("C:\\out\\unicode.db").OpenRecordset("Table");
  rs.MoveNext();
  rs.MoveNext();
  EXPECT_EQ(rs.Fields()["Unicode"].Value(), Variant("Мир"));
  Failure missing = failure_of([&] {
    convert_access_file(drives_.host("C:\\in\\missing.mdb"), drives_.host("C:\\out\\m.db"),
                        with_built_converter());
  });
  EXPECT_EQ(missing.number, errnum::kFileNotFound);
}

TEST_F(AccessConvertTest, AnExistingTargetIsRefusedAndKept) {
  ACCESS_FIXTURES_OR_SKIP();
  fs::path target = drives_.host("C:\\out\\result.db");
  write_file(target, "mine");
  Failure f = failure_of([&] {
    convert_access_file(*access_fixtures() / "mdb-reader/V2010_test.accdb", target,
                        with_built_converter());
  });
  // An existing target gives kFileAlreadyExists. Its bytes are unchanged and the folder still
  // holds only that one file, so no temporary was left beside it.
  EXPECT_EQ(f.number, errnum::kFileAlreadyExists);
  EXPECT_EQ(file_bytes(target), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(AccessConvertTest, InPlaceTheOriginalIsKeptUnderANewNameEveryTime) {
  ACCESS_FIXTURES_OR_SKIP();
  const std::string path = "C:\\HMI\\Quendrel\\Quendrel.mdb";
  std::string first = file_bytes(*access_fixtures() / "mdb-reader/V2010_test.accdb");
  std::string second = file_bytes(*access_fixtures() / "mdb-reader/V1997_test.mdb");
  drives_.write(path, first);

  // The original is moved to path + ".access" and the converted database takes its name. The row
  // count shows the new file opens as a database.
  EXPECT_EQ(convert_access_in_place(path, with_built_converter()), path + ".access");
  EXPECT_EQ(drives_.read(path + ".access"), first);
  EXPECT_EQ(row_count(Database::Open(path), "Table1"), 2);
  // A converted file is no Access file: nothing more to do.
  EXPECT_EQ(convert_access_in_place(path, with_built_converter()), std::nullopt);
  EXPECT_EQ(convert_access_in_place("C:\\HMI\\Quendrel\\missing.mdb", with_built_converter()),
            std::nullopt);

  // A later Access file never overwrites the original kept before.
  drives_.write(path, second);
  // With ".access" already taken, the next free name is ".access.1". The first original stays
  // untouched and the path now holds the second file's four tables.
  EXPECT_EQ(convert_access_in_place(path, with_built_converter()), path + ".access.1");
  EXPECT_EQ(drives_.read(path + ".access"), first);
  EXPECT_EQ(drives_.read(path + ".access.1"), second);
  EXPECT_EQ(table_names(Database::Open(path)),
            (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
}

TEST_F(AccessConvertTest, InPlaceAFailedConversionChangesNothing) {
  ACCESS_FIXTURES_OR_SKIP();
  const std::string path = "C:\\HMI\\Quendrel\\Quendrel.mdb";
  std::string encrypted =
      file_bytes(*access_fixtures() / "mdb-reader/encryption_office-agile-4.2.accdb");
  drives_.write(path, encrypted);
  Failure f = failure_of([&] { convert_access_in_place(path, with_built_converter()); });
  // An encrypted file is refused with this description. The file keeps its bytes and nothing is
  // added beside it.
  EXPECT_THAT(f.description, HasSubstr("is an encrypted Access database and cannot be read"));
  EXPECT_EQ(drives_.read(path), encrypted);
  EXPECT_EQ(std::distance(fs::directory_iterator(drives_.host("C:\\HMI\\Quendrel")),
                          fs::directory_iterator()),
            1);
}

TEST(AccessTimeLimit, ComesFromTheEnvironmentInDecimalSeconds) {
  struct Case {
    const char* text;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"60", std::chrono::milliseconds(60000)},
      {"2.5", std::chrono::milliseconds(2500)},
      {".5", std::chrono::milliseconds(500)},
      {"007", std::chrono::milliseconds(7000)},
      // Rounded up: a tiny limit is still a limit, never none at all.
      {"0.0001", std::chrono::milliseconds(1)},
      {"1000000", std::chrono::milliseconds(1000000000)},
      // Set empty counts as not set.
      {"", kDefaultTimeLimit},
  };
  // Each value is read as decimal seconds and rounded up to whole milliseconds. For example, "2.5"
  // gives 2500 ms and "0.0001" gives 1 ms. 1000000 s is the largest value accepted, and an empty
  // value gives kDefaultTimeLimit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedVariable limit(kTimeLimitEnvironment, c.text);
    EXPECT_EQ(access_time_limit(), c.limit);
  }
}

TEST(AccessTimeLimit, AnythingElseIsRefusedNamingTheVariableAndItsValue) {
  // The refused values are zero, signs, exponents, inf and nan, surrounding spaces, units, extra
  // dots, a lone dot, values above 1000000 and numbers too long to hold.
  for (const char* text : {"abc", "0", "0.0", "-5", "+5", "1e3", "inf", "nan", " 60", "60 ", "60s",
                           "1.2.3", ".", "1000000.5", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    ScopedVariable limit(kTimeLimitEnvironment, text);
    Failure f = failure_of([] { access_time_limit(); });
    EXPECT_EQ(f.number, errnum::kInvalidArgument);
    EXPECT_EQ(f.source, "DAO.Database");
    // The description quotes the raw value and gives the accepted range, so the variable can be
    // fixed from the message alone.
    EXPECT_EQ(f.description, std::string("QUENDREL_ACCESS_TIME_LIMIT holds \"") + text +
                                 "\", which is not a time limit: give a positive number of "
                                 "seconds up to 1000000, such as 60 or 2.5.");
  }
}

TEST_F(AccessConvertTest, AConversionRefusesATimeLimitSetWronglyBeforeMakingAnything) {
  fs::path source = drives_.host("C:\\in\\any.mdb");
  write_file(source, "not read at all");
  fs::path target = drives_.host("C:\\out\\result.db");
  fs::create_directories(target.parent_path());
  ScopedVariable limit(kTimeLimitEnvironment, "abc");
  Failure f = failure_of([&] { convert_access_file(source, target, with_built_converter()); });
  EXPECT_EQ(f.number, errnum::kInvalidArgument);
  EXPECT_THAT(f.description, HasSubstr("QUENDREL_ACCESS_TIME_LIMIT holds \"abc\""));
  // The bad limit is refused before anything is written into the target folder.
  EXPECT_TRUE(fs::is_empty(target.parent_path()));
  // A limit the caller gives leaves the variable unread.
  Failure no_access = failure_of([&] {
    convert_access_file(
        source, target,
        {.converter = {}, .time_limit = std::chrono::seconds(1), .check_result = {}});
  });
  // The source is not an Access file, so kUnrecognizedFormat shows the conversion went past the
  // limit check. The variable set to "abc" was not consulted, because the caller gave its own
  // limit.
  EXPECT_EQ(no_access.number, errnum::kUnrecognizedFormat);
}

}  // namespace
}  // namespace dblayer
