-- The component source database of the sample project: the templates the program builds the
-- component database from. Columns are declared as the program's database layer declares them
-- (Access-style type names; text columns compare without regard to letter case).

-- How each HMI system names the component's variables, per part. "###machine" stands for the
-- machine's name, "###Var_Name" for the template row's own var_name.
CREATE TABLE "Source_DEFS" (
  "System" TEXT(50) COLLATE NOCASE,
  "Var_Name" TEXT(255) COLLATE NOCASE,
  "Part" LONG
);
INSERT INTO "Source_DEFS" VALUES
  ('VISIWIN32',     '###machine.###Var_Name',                1),
  ('VISIWIN32',     '###machine.Alarms.###Var_Name',         2),
  ('VISIWINSTUDIO', 'Ch1.###machine.Presets.###Var_Name',    1),
  ('VISIWINSTUDIO', 'Ch1.###machine.Alarms.###Var_Name',     2);

-- One row per preset of the component. ID orders the rows; part picks the naming pattern and
-- stands before var_name.
CREATE TABLE "Source_PRESET_DEFS" (
  "ID" LONG,
  "machine_type" TEXT(50) COLLATE NOCASE,
  "type" TEXT(20) COLLATE NOCASE,
  "part" LONG,
  "var_name" TEXT(255) COLLATE NOCASE,
  "category_id" LONG,
  "isBitArray" YESNO,
  "offset_or_bitno" LONG,
  "text" TEXT(255) COLLATE NOCASE,
  "page_name" TEXT(50) COLLATE NOCASE,
  "abs_min" DOUBLE,
  "abs_max" DOUBLE,
  "min" DOUBLE,
  "max" DOUBLE,
  "pass" LONG
);
INSERT INTO "Source_PRESET_DEFS" VALUES
  (10, '###machine', 'REAL', 1, 'Temperature_Zone1', 1, 0, 0, 'Zone 1 temperature of ###machine', 'Heating', 0, 400, 20, 250, 1),
  (20, '###machine', 'REAL', 1, 'Temperature_Zone2', 1, 0, 4, 'Zone 2 temperature of ###machine', 'Heating', 0, 400, 20, 250, 1),
  (30, '###machine', 'INT',  1, 'Cycle_Time_s',      2, 0, 8, 'Cycle time in seconds',            'Process', 1, 600, 5, 120, 2),
  (40, '###machine', 'BOOL', 2, 'Horn',              3, 1, 3, 'Alarm horn of ###machine',         'Alarms',  0, 1,   0, 1,   3);

-- The presets this template renamed or moved since the last one, so that a machine's old values
-- follow them: the cycle time now carries its unit in its name. Names as the template writes
-- them; an offset left empty stands for the other one, both empty for every offset.
CREATE TABLE "Source_RENAMES" (
  "old_var_name" TEXT(255) COLLATE NOCASE,
  "new_var_name" TEXT(255) COLLATE NOCASE,
  "old_offset_or_bitno" LONG,
  "new_offset_or_bitno" LONG
);
INSERT INTO "Source_RENAMES" VALUES
  ('Cycle_Time', 'Cycle_Time_s', NULL, NULL);
