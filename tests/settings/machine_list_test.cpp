/*
 * Tests how the machine list is filled and queried. GetExistingMachines fills the shared
 * ExistingMachines slots in one of two ways: in an integrated run from the [Common] NameM entries
 * of the HMI ini, and in a standalone run from the [Project] and [MachineN] sections of
 * Program.ini. machine_enabled then decides, machine by machine, from a valid-machines text or
 * from a ForMachineN entry. Each test first writes ini files on the fixture's scratch drives, then
 * calls the code under test. It then checks the slots, ProgramIniPath, the reported failure count
 * and the recorded boxes.
 */
#include "settings/machine_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_dispatch.h"
#include "core/identity.h"
#include "platform/failure.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

using Slots = std::vector<std::string>;

// Where a standalone run finds Program.ini; after GetExistingMachines, ProgramIniPath must equal
// this text exactly.
constexpr const char* kStandaloneProgramIni = "C:\\HMI\\Line1\\parameter\\Program.ini";

class MachineListTest : public SettingsTest {};

// Checks the empty list from every side: has_slots is false, highest_slot throws the
// subscript-out-of-range Failure with its number and text, and name rejects both slot 1 and slot
// 0.
void expect_no_slots() {
  EXPECT_FALSE(ExistingMachines.has_slots());
  try {
    ExistingMachines.highest_slot();
    ADD_FAILURE() << "highest_slot of a list without slots";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, errnum::kSubscriptOutOfRange);
    EXPECT_EQ(failure.description, "Subscript out of range");
  }
  EXPECT_THROW(ExistingMachines.name(1), Failure);
  EXPECT_THROW(ExistingMachines.name(0), Failure);
}

// Slots are compared with an empty entry at index 0, so slot n sits at index n. Six names yield
// only five slots. A missing NameM1, or one of only blanks, leaves no slots at all, not even the
// empty slot 0.
TEST_F(MachineListTest, IntegratedRunReadsNamesUpToTheFirstDashOrGap) {
  IntegratedMode = true;
  struct Case {
    const char* what;
    std::string common;
    Slots expected;
  } cases[] = {
      {"a dash ends the list",
       "NameM1=L1\r\nNameM2=L2\r\nNameM3=-\r\nNameM4=L4\r\n",
       {"", "L1", "L2"}},
      {"five at most",
       "NameM1=A\r\nNameM2=B\r\nNameM3=C\r\nNameM4=D\r\nNameM5=E\r\nNameM6=F\r\n",
       {"", "A", "B", "C", "D", "E"}},
      {"an empty name ends the list", "NameM1=A\r\nNameM2=\r\nNameM3=C\r\n", {"", "A"}},
      {"no NameM1", "NameM2=B\r\n", {}},
      {"empty NameM1", "NameM1=  \r\nNameM2=B\r\n", {}},
  };
  // The list is shared, so it is cleared before each case; otherwise names from the previous case
  // could hide a wrong result.
  for (const Case& c : cases) {
    ExistingMachines.clear();
    drives.write(kHmiIni, "[Common]\r\n" + c.common);
    GetExistingMachines(kHmiIni);
    EXPECT_EQ(ExistingMachines.slots(), c.expected) << c.what;
  }
  ExistingMachines.clear();
  // An empty path and a file that does not exist both leave no slots, and neither reports a
  // failure.
  GetExistingMachines("");
  expect_no_slots();
  GetExistingMachines("C:\\HMI\\Line1\\parameter\\missing.ini");
  expect_no_slots();
  EXPECT_EQ(ReportedFailureCount(), 0);
}

// ProgramIniPath is built from SaveAndRestore: D:\Backup plus \parameter\program.ini gives the
// path checked below.
TEST_F(MachineListTest, ProgramIniPathIsSetEvenWhenNoNameIsRead) {
  IntegratedMode = true;
  drives.write(kHmiIni, "[Common]\r\nSaveAndRestore=D:\\Backup\r\n");
  drives.write("D:\\Backup\\parameter\\program.ini", "[Project]\r\nNumberOfMachines=2\r\n");
  GetExistingMachines(kHmiIni);
  EXPECT_EQ(ProgramIniPath, "D:\\Backup\\parameter\\program.ini");
  expect_no_slots();  // an integrated run never reads the machines of program.ini
}

// Machine2 has no MachineName, so slot 2 stays empty while slot 3 still holds Press. The NameM1 of
// the HMI ini plays no part in a standalone run.
TEST_F(MachineListTest, StandaloneRunReadsProgramIni) {
  drives.write(kStandaloneProgramIni,
               "[Project]\r\nNumberOfMachines=3\r\n"
               "[Machine1]\r\nMachineName=Saw\r\n"
               "[Machine2]\r\nOther=x\r\n"
               "[Machine3]\r\nMachineName=Press\r\n");
  drives.write(kHmiIni, "[Common]\r\nNameM1=Ignored\r\n");
  GetExistingMachines(kHmiIni);
  EXPECT_EQ(ProgramIniPath, kStandaloneProgramIni);
  EXPECT_EQ(ExistingMachines.slots(), (Slots{"", "Saw", "", "Press"}));
  EXPECT_EQ(ExistingMachines.highest_slot(), 3);
  EXPECT_EQ(ExistingMachines.name(3), "Press");
  EXPECT_THROW(ExistingMachines.name(4), Failure);
}

TEST_F(MachineListTest, StandaloneRunWithoutMachinesLeavesNoSlots) {
  GetExistingMachines("");
  EXPECT_EQ(ProgramIniPath, "");
  expect_no_slots();

  // A missing count, zero, a negative number and a non-number all leave no slots, and none of them
  // reports a failure.
  for (const char* count :
       {"", "NumberOfMachines=0\r\n", "NumberOfMachines=-4\r\n", "NumberOfMachines=abc\r\n"}) {
    drives.write(kStandaloneProgramIni, std::string("[Project]\r\n") + count);
    GetExistingMachines("");
    expect_no_slots();
  }
  EXPECT_EQ(ReportedFailureCount(), 0);

  // A count beyond 16 bits is the reader's reported overflow; it reads as 0 machines.
  drives.write(kStandaloneProgramIni, "[Project]\r\nNumberOfMachines=40000\r\n");
  GetExistingMachines("");
  expect_no_slots();
  // Exactly one failure, so only the overflowing count reports anything.
  EXPECT_EQ(ReportedFailureCount(), 1);
}

// Names compare without regard to case. A text equal to ALL enables any name; otherwise the name
// need only occur inside the text, so "L10" enables L1. " ALL" with a leading blank and "ALL;L2"
// are not ALL and do not contain L1, so both leave L1 disabled.
TEST_F(MachineListTest, IntegratedValidityIsAnAllOrSubstringTest) {
  IntegratedMode = true;
  struct Case {
    const char* valid;
    const char* name;
    bool enabled;
  } cases[] = {
      {"ALL", "L1", true},   {"all", "L1", true},     {"All", "Anything", true},
      {"L1;L2", "L1", true}, {"L1;L2", "L2", true},   {"L1;L2", "L3", false},
      {"L10", "L1", true},   {"l1", "L1", true},      {"L1", "l1", true},
      {"", "L1", false},     {"ALL;L2", "L1", false}, {" ALL", "L1", false},
  };
  for (const Case& c : cases) {
    ExistingMachines.clear();
    ExistingMachines.store(1, c.name);
    EXPECT_EQ(quendrel::machine_enabled(1, c.valid), c.enabled) << c.valid << " / " << c.name;
  }
  // Without a machine 1 the name cannot be read: the caller's guard reports it.
  ExistingMachines.clear();
  EXPECT_THROW(quendrel::machine_enabled(1, "L1"), Failure);
}

// In a standalone run the valid text passed in is ignored. Only a ForMachineN entry whose value is
// true, in any case, enables machine N; "1" does not count.
TEST_F(MachineListTest, StandaloneValidityIsTheForMachineEntry) {
  ExistingMachines.store(1, "L1");
  struct Case {
    const char* project;
    bool enabled;
  } cases[] = {
      {"ForMachine1=true\r\n", true},   {"formachine1=TRUE\r\n", true},
      {"ForMachine1=false\r\n", false}, {"ForMachine1=1\r\n", false},
      {"ValidMachines=ALL\r\n", false}, {"ForMachine2=true\r\n", false},
  };
  for (const Case& c : cases) {
    drives.write(kCfg, std::string("[Project]\r\n") + c.project);
    EXPECT_EQ(quendrel::machine_enabled(1, "ALL"), c.enabled) << c.project;
  }
  drives.write(kCfg, "[Project]\r\nForMachine2=true\r\n");
  // Machine 2 is enabled even though the list holds only slot 1 and the valid text is empty.
  EXPECT_TRUE(quendrel::machine_enabled(2, ""));
}

TEST_F(MachineListTest, ValidMachinesComesFromTheConfigurationFile) {
  // Blanks around the key, the = sign and the value are dropped, giving "L1;L2".
  drives.write(kCfg, "[Project]\r\nValidMachines = L1;L2 \r\n");
  EXPECT_EQ(GetValidMachines(), "L1;L2");
  drives.write(kCfg, "[Project]\r\n");
  EXPECT_EQ(GetValidMachines(), "");
  EXPECT_TRUE(toolkit.boxes.empty());
}

// A missing configuration file shows one box naming the upper-cased path, then ends the program.
TEST_F(MachineListTest, ValidMachinesWithoutConfigurationFileEndsTheProgram) {
  EXPECT_THROW(GetValidMachines(), ProgramEnd);
  ASSERT_EQ(toolkit.boxes.size(), 1u);
  EXPECT_EQ(toolkit.boxes[0].text, "File not found: \n\rC:\\HMI\\LINE1\\QUENDREL\\QUENDREL.CFG");
}

}  // namespace
}  // namespace settings_test
