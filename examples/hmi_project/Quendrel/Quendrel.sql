-- The component database as the previous configuration run left it. The machine's operators
-- have since changed some limits and passwords: the program carries abs_min, abs_max, min, max
-- and pass of each row over into the newly generated row with the same machine_type, var_name
-- and offset_or_bitno. The second row still carries the VISIWINSTUDIO name of its variable; the
-- program renames it to the project's naming (VISIWIN32) before taking its values over. The
-- third row's preset is called Cycle_Time_s in the new template; its rename table sends the
-- row's values there.
CREATE TABLE "PRESET_DEFS" (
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
INSERT INTO "PRESET_DEFS" VALUES
  (1, 'Press1', 'REAL', 1, 'Press1.Temperature_Zone1',              1, 0, 0, 'Zone 1 temperature of Press1', 'Heating', 10, 380, 60, 230, 2),
  (2, 'Press1', 'REAL', 1, 'Ch1.Press1.Presets.Temperature_Zone2',  1, 0, 4, 'Zone 2 temperature of Press1', 'Heating', 10, 380, 55, 225, 2),
  (3, 'Press1', 'INT',  1, 'Press1.Cycle_Time',                     2, 0, 8, 'Cycle time in seconds',        'Process', 2, 300, 10, 90,  4);
