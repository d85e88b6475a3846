/*
 * Checks ErrorSub byte for byte: the line it appends to the error log, the message box it raises
 * and the decision it returns. The cases cover interactive, fatal, silent and failing-log runs.
 * Each test builds a TestProgram that sets the program file and command line. The DispatchTest
 * fixture supplies the scripted box answers and the drives the tests read back. Tests that depend
 * on the run mode call GetStartModeIntegrated before reporting, so the mode is taken from the
 * command line first.
 */
#include "core/error_dispatch.h"

#include <gtest/gtest.h>

#include "core/guard.h"
#include "core/identity.h"
#include "core/logs.h"
#include "platform/toolkit.h"
#include "support/dispatch_fixture.h"
#include "support/test_program.h"

using namespace quendrel;
using testing_support::TestProgram;

namespace {

using Fixture = testing_support::DispatchTest;
using testing_support::kErrorLog;
using testing_support::kProgram;

}  // namespace

using ErrorSubTest = Fixture;

TEST_F(ErrorSubTest, WorkedExampleLogLineAndBoxByteForByte) {
  TestProgram program(kProgram);
  boxes.answers = {BoxAnswer::Yes};
  // A Yes answer gives kDecisionGoOn. The log line is laid out as "Fehler in <component> /
  // <source> / <procedure> (Nr. <number>) :<description>" and ends with CR LF.
  EXPECT_EQ(ErrorSub(13, "SRC", "DESC", "WorkOnMDB", false), kDecisionGoOn);
  EXPECT_EQ(drives.read(kErrorLog), "Fehler in Quendrel / SRC / WorkOnMDB (Nr. 13) :DESC\r\n");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The box text joins "Unexpected error!", the description, the notice LogError returned (with
  // the log path upper-cased) and "Resume?". Each piece is separated by "\n\r", which is LF then
  // CR, not CR LF.
  EXPECT_EQ(
      boxes.boxes[0],
      (MessageBox{"Unexpected error!\n\rDESC\n\rError logged to \n\rC:\\HMI\\LINE1\\Z4RCFGLOG.TXT"
                  "\n\rResume?",
                  "Unexpected error", BoxButtons::YesNo, BoxIcon::Stop, false}));
}

TEST_F(ErrorSubTest, LogLinesForOddNumbersAndEmptyPieces) {
  TestProgram program(kProgram);
  ErrorSub(-12, "S", "D", "P", false);
  ErrorSub(5, "", "", "ReadCommand", false);
  // A negative number keeps its sign. Empty source and description leave "/  /" and nothing after
  // the colon. Each call counts once, so there are two reported failures.
  EXPECT_EQ(drives.read(kErrorLog),
            "Fehler in Quendrel / S / P (Nr. -12) :D\r\n"
            "Fehler in Quendrel /  / ReadCommand (Nr. 5) :\r\n");
  EXPECT_EQ(ReportedFailureCount(), 2);
}

TEST_F(ErrorSubTest, NoEndsTheProgramFatalTellsAndEnds) {
  TestProgram program(kProgram);
  boxes.answers = {BoxAnswer::No};
  EXPECT_EQ(ErrorSub(1, "s", "d", "p", false), kDecisionEndProgram);
  // A fatal report ends the program whatever the answer. Its box has an Ok button only, the title
  // "Fatal error" and no "Resume?" line.
  EXPECT_EQ(ErrorSub(9999, "Quendrel_Config", "Database-Error - Contact Administrator!",
                     "TakeoverMachineCopyMDBData", true),
            kDecisionEndProgram);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1],
            (MessageBox{"Unexpected error!\n\rDatabase-Error - Contact Administrator!\n\r"
                        "Error logged to \n\rC:\\HMI\\LINE1\\Z4RCFGLOG.TXT",
                        "Fatal error", BoxButtons::Ok, BoxIcon::Stop, false}));
}

TEST_F(ErrorSubTest, SilentRunLogsTwiceAndNeverShowsABoxEvenWhenFatal) {
  TestProgram program(kProgram, "/EXTERNAL=SILENT /LOGFILE=D:\\ignored.txt");
  GetStartModeIntegrated();
  EXPECT_EQ(ErrorSub(13, "SRC", "DESC", "WorkOnMDB", true), kDecisionGoOn);
  EXPECT_EQ(ErrorSub(14, "SRC", "MORE", "WorkOnMDB", false), kDecisionGoOn);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_FALSE(drives.exists("D:\\ignored.txt"));  // silent runs use the standalone log
  // The LOGFILE value is ignored in a silent run. The line goes to the standalone log, and each
  // report adds a fault-log entry holding the box text without "Resume?".
  EXPECT_EQ(drives.read(kErrorLog),
            "Fehler in Quendrel / SRC / WorkOnMDB (Nr. 13) :DESC\r\n"
            "Fehler in Quendrel / SRC / WorkOnMDB (Nr. 14) :MORE\r\n");
  EXPECT_EQ(drives.read("C:\\BraskServicePack.log"),
            "! Fault Quendrel_Config: Unexpected error!\n\rDESC\n\rError logged to \n\r"
            "C:\\HMI\\LINE1\\Z4RCFGLOG.TXT\r\n"
            "! Fault Quendrel_Config: Unexpected error!\n\rMORE\n\rError logged to \n\r"
            "C:\\HMI\\LINE1\\Z4RCFGLOG.TXT\r\n");
}

TEST_F(ErrorSubTest, AnUnwritableErrorLogStillLetsTheReportThrough) {
  // Integrated without LOGFILE: the error log has no path at all.
  TestProgram program(kProgram, "/EXTERNAL=Z4RCFG");
  GetStartModeIntegrated();
  EXPECT_EQ(ErrorSub(13, "SRC", "DESC", "WorkOnMDB", false), kDecisionGoOn);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // With no log path, the notice in the box is replaced by "Error log not written: " and a reason
  // that mentions LOGFILE. The run still goes on.
  EXPECT_EQ(boxes.boxes[0].text.rfind("Unexpected error!\n\rDESC\n\rError log not written: ", 0),
            0u);
  EXPECT_NE(boxes.boxes[0].text.find("LOGFILE"), std::string::npos);

  // Silent, with the project folder missing: the fault log still gets the report.
  TestProgram silent("C:\\Gone\\Quendrel\\Quendrel_Config", "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  EXPECT_EQ(ErrorSub(13, "SRC", "DESC", "WorkOnMDB", false), kDecisionGoOn);
  EXPECT_NE(drives.read("C:\\BraskServicePack.log").find("DESC\n\rError log not written: "),
            std::string::npos);
  // The entry carries the whole log line: number and procedure are nowhere else.
  EXPECT_NE(drives.read("C:\\BraskServicePack.log")
                .find("\n\rFehler in Quendrel / SRC / WorkOnMDB (Nr. 13) :DESC\r\n"),
            std::string::npos);
}

TEST_F(ErrorSubTest, WhenNeitherLogTakesTheReportStandardErrorGetsTheWholeLine) {
  TestProgram silent("C:\\Gone\\Quendrel\\Quendrel_Config", "/EXTERNAL=SILENT");
  GetStartModeIntegrated();
  // A folder under the fault log's name makes that log unwritable as well. Standard error is then
  // the only place left for the line, and the decision is still to go on.
  drives.make_dir("C:\\BraskServicePack.log");  // a folder: the fault log cannot be written
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ErrorSub(13, "SRC", "DESC", "WorkOnMDB", false), kDecisionGoOn);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Fehler in Quendrel / SRC / WorkOnMDB (Nr. 13) :DESC"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("fault log not written"), std::string::npos) << printed;
}

TEST_F(ErrorSubTest, KeywordAtTheEndInsideTheLogPathLookupDoesNotRecurse) {
  // Looking up the error log's path fails the same way as the failure being reported.
  TestProgram program(kProgram, "/EXTERNAL=Z4RCFG /LOGFILE");
  GetStartModeIntegrated();
  EXPECT_TRUE(IntegratedMode);
  // A bare "/LOGFILE" fails while the log path is being looked up, and that failure is itself
  // reported. The test passes only if this report ends, with an empty path and a box shown,
  // instead of calling itself again.
  EXPECT_EQ(GetPathLogfile(), "");
  EXPECT_FALSE(boxes.boxes.empty());
}
