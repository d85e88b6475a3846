/*
 * Checks Guard, which runs the steps of a named procedure. step returns true when the callable
 * finishes and false when it threw a failure that was reported under the guard's name. The guard
 * stays usable for later steps. A No answer, or a guard set fatal, turns the failure into a
 * ProgramEnd thrown out of step. step_unreported swallows a failure without a box. Standard
 * exceptions are reported with the program's own numbers.
 */
#include "core/guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "core/logs.h"
#include "platform/toolkit.h"
#include "support/dispatch_fixture.h"
#include "support/test_program.h"

using namespace quendrel;
using testing_support::TestProgram;

namespace {

using GuardTest = testing_support::DispatchTest;
using testing_support::kErrorLog;
using testing_support::kProgram;

}  // namespace

TEST_F(GuardTest, ReportsUnderItsOwnNameAndGoesOnWithTheNextStep) {
  TestProgram program(kProgram);
  boxes.answers = {BoxAnswer::Yes};
  std::vector<int> ran;
  Guard guard("Form_Load");
  EXPECT_FALSE(guard.step([&] {
    ran.push_back(1);
    throw Failure(53, "DAO.Database", "File not found");
  }));
  EXPECT_TRUE(guard.step([&] { ran.push_back(2); }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The log takes the source from the Failure, but the procedure name comes from the guard, not
  // from where the throw happened.
  EXPECT_EQ(drives.read(kErrorLog),
            "Fehler in Quendrel / DAO.Database / Form_Load (Nr. 53) :File not found\r\n");
}

TEST_F(GuardTest, NoEndsAtOnceAndNothingAfterItRuns) {
  TestProgram program(kProgram);
  boxes.answers = {BoxAnswer::No};
  bool after = false;
  auto procedure = [&] {
    Guard guard("WorkOnMDB");
    // ProgramEnd passes through step and procedure(), so `after = true` never runs. The catch
    // receives status kEnded.
    guard.step([] { throw Failure(3011, "DAO.Database", "Object not found"); });
    after = true;
  };
  try {
    procedure();
    FAIL() << "the program should have ended";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, exitstatus::kEnded);
  }
  EXPECT_FALSE(after);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(GuardTest, FailureInAnUnguardedCalleeIsReportedWithTheCallersName) {
  TestProgram program(kProgram);
  auto unguarded = [] {
    LogError("x");
    throw Failure(75, "Quendrel_Config", "Path/File access error");
  };
  // A temporary guard is enough. The callee's LogError line and the report both reach the log, and
  // the report carries the caller's name.
  Guard("ConfirmCancel_caller").step(unguarded);
  EXPECT_NE(drives.read(kErrorLog).find("/ ConfirmCancel_caller (Nr. 75)"), std::string::npos);
}

TEST_F(GuardTest, FatalGuardEndsAndUnreportedStepsStayQuiet) {
  TestProgram program(kProgram);
  Guard guard("TakeoverMachineCopyMDBData");
  EXPECT_FALSE(
      guard.step_unreported([] { throw Failure(3021, "DAO.Recordset", "No current record"); }));
  EXPECT_TRUE(boxes.boxes.empty());
  guard.set_fatal(true);
  // After set_fatal(true), the next failing step shows one "Fatal error" box and then throws
  // ProgramEnd instead of returning false.
  EXPECT_THROW(guard.step([] { throw Failure(9999, "Quendrel_Config", "fatal"); }), ProgramEnd);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Fatal error");
}

TEST_F(GuardTest, ForeignExceptionsAreReportedWithTheProgramsNumbers) {
  TestProgram program(kProgram, "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  Guard guard("CreateRecordSets");
  EXPECT_FALSE(guard.step([] { throw std::bad_alloc(); }));
  EXPECT_FALSE(guard.step([] { throw std::out_of_range("row 9"); }));
  EXPECT_FALSE(guard.step([] { throw std::runtime_error("odd"); }));
  const std::string log = drives.read(kErrorLog);
  // bad_alloc becomes number 7 "Out of memory". out_of_range becomes 9, with its text after
  // "Subscript out of range: ". Any other std::exception becomes 5 with its own text.
  for (const char* line : {"/ CreateRecordSets (Nr. 7) :Out of memory\r\n",
                           "/ CreateRecordSets (Nr. 9) :Subscript out of range: row 9\r\n",
                           "/ CreateRecordSets (Nr. 5) :odd\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  EXPECT_TRUE(boxes.boxes.empty());
}
