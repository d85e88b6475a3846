--sql
CREATE TABLE "PRESET_DEFS" ("ID" LONG, "machine_type" TEXT(50) COLLATE NOCASE, "var_name" TEXT(255) COLLATE NOCASE, "isBitArray" YESNO, "abs_min" DOUBLE, "changed" DATETIME, "text" MEMO COLLATE NOCASE);
INSERT INTO "PRESET_DEFS" VALUES (1, 'Press1', 'Press1.Speed', 0, 1.5, '2024-01-31 08:00:00', 'Speed');
INSERT INTO "PRESET_DEFS" VALUES (2, NULL, 'x"y', 1, -7, NULL, x'00ff');
