-- The run's transformation as set-based SQL, for the sqlite3 shell: the yardstick the benchmark
-- measures the program against. Run in the component folder with the component source database
-- as the main database (bench/baseline does that, and then copies the file):
--
--   sqlite3 Quendrel_Source.mdb < bench/baseline.sql
--
-- It covers what a silent run of a benchmark project does to the databases: machine 1 is
-- "Press1" and enabled, the project names its variables the VISIWIN32 way (@system 0), and the
-- old rows' keys (machine_type, var_name, offset_or_bitno) are unique, as in the generated
-- projects. The layout of PRESET_DEFS is the benchmark template's (bench/make_project).
.bail on
.parameter init
.parameter set @machine "'Press1'"
.parameter set @system 0

ATTACH 'Quendrel.mdb' AS old;
BEGIN;

-- 1. PRESET_DEFS made anew, column by column as Source_PRESET_DEFS declares them.
DROP TABLE IF EXISTS main.PRESET_DEFS;
CREATE TABLE main."PRESET_DEFS" ("ID" LONG, "machine_type" TEXT(50) COLLATE NOCASE, "type" TEXT(20) COLLATE NOCASE, "part" LONG, "var_name" TEXT(255) COLLATE NOCASE, "category_id" LONG, "isBitArray" YESNO, "offset_or_bitno" LONG, "text" TEXT(255) COLLATE NOCASE, "page_name" TEXT(50) COLLATE NOCASE, "abs_min" DOUBLE, "abs_max" DOUBLE, "min" DOUBLE, "max" DOUBLE, "pass" LONG, "unit" TEXT(20) COLLATE NOCASE, "scale" DOUBLE, "visible" YESNO);

-- 2. Every template row's variable name under both naming systems: the part's pattern with its
-- first "###Var_Name" replaced by the template's var_name, then its first two "###machine" by
-- the machine name (placeholders found without regard to letter case). A later pattern row for
-- the same system and part replaces an earlier one.
CREATE TEMP TABLE pattern AS
  SELECT CASE upper(System) WHEN 'VISIWIN32' THEN 0 ELSE 1 END AS system, Part AS part,
         Var_Name AS text
  FROM main.Source_DEFS
  WHERE rowid IN (SELECT max(rowid) FROM main.Source_DEFS
                  WHERE upper(System) IN ('VISIWIN32', 'VISIWINSTUDIO')
                  GROUP BY upper(System), Part);

CREATE TEMP TABLE candidate AS
  WITH step1(id, system, text) AS (
    SELECT s.ID, p.system,
           CASE WHEN instr(upper(p.text), '###VAR_NAME') = 0 THEN p.text
                ELSE substr(p.text, 1, instr(upper(p.text), '###VAR_NAME') - 1) || s.var_name ||
                     substr(p.text, instr(upper(p.text), '###VAR_NAME') + 11) END
    FROM main.Source_PRESET_DEFS AS s JOIN temp.pattern AS p ON p.part = s.part
    WHERE typeof(s.var_name) = 'text'),
  step2(id, system, text) AS (
    SELECT id, system,
           CASE WHEN instr(upper(text), '###MACHINE') = 0 THEN text
                ELSE substr(text, 1, instr(upper(text), '###MACHINE') - 1) || @machine ||
                     substr(text, instr(upper(text), '###MACHINE') + 10) END
    FROM step1),
  step3(id, system, text) AS (
    SELECT id, system,
           CASE WHEN instr(upper(text), '###MACHINE') = 0 THEN text
                ELSE substr(text, 1, instr(upper(text), '###MACHINE') - 1) || @machine ||
                     substr(text, instr(upper(text), '###MACHINE') + 10) END
    FROM step2)
  SELECT a.id AS id, a.text AS name0, b.text AS name1,
         -- the name an old row of the other system carries, and the project's name for it
         CASE @system WHEN 0 THEN b.text ELSE a.text END AS search,
         CASE @system WHEN 0 THEN a.text ELSE b.text END AS project_name
  FROM step3 AS a JOIN step3 AS b ON b.id = a.id AND b.system = 1
  WHERE a.system = 0;
CREATE INDEX temp.candidate_id ON candidate(id);

-- 3. The generated rows: IDs 1, 2, 3 ... in template order; the first "###machine" of every
-- other text replaced by the machine name; var_name named the project's way.
INSERT INTO main.PRESET_DEFS
  SELECT row_number() OVER (ORDER BY s.ID),
         CASE WHEN typeof(s.machine_type) <> 'text' OR instr(upper(s.machine_type), '###MACHINE') = 0 THEN s.machine_type
              ELSE substr(s.machine_type, 1, instr(upper(s.machine_type), '###MACHINE') - 1) || @machine ||
                   substr(s.machine_type, instr(upper(s.machine_type), '###MACHINE') + 10) END,
         CASE WHEN typeof(s.type) <> 'text' OR instr(upper(s.type), '###MACHINE') = 0 THEN s.type
              ELSE substr(s.type, 1, instr(upper(s.type), '###MACHINE') - 1) || @machine ||
                   substr(s.type, instr(upper(s.type), '###MACHINE') + 10) END,
         s.part,
         CASE WHEN typeof(s.var_name) <> 'text' THEN s.var_name
              ELSE c.project_name END,
         s.category_id, s.isBitArray, s.offset_or_bitno,
         CASE WHEN typeof(s.text) <> 'text' OR instr(upper(s.text), '###MACHINE') = 0 THEN s.text
              ELSE substr(s.text, 1, instr(upper(s.text), '###MACHINE') - 1) || @machine ||
                   substr(s.text, instr(upper(s.text), '###MACHINE') + 10) END,
         CASE WHEN typeof(s.page_name) <> 'text' OR instr(upper(s.page_name), '###MACHINE') = 0 THEN s.page_name
              ELSE substr(s.page_name, 1, instr(upper(s.page_name), '###MACHINE') - 1) || @machine ||
                   substr(s.page_name, instr(upper(s.page_name), '###MACHINE') + 10) END,
         s.abs_min, s.abs_max, s.min, s.max, s.pass,
         CASE WHEN typeof(s.unit) <> 'text' OR instr(upper(s.unit), '###MACHINE') = 0 THEN s.unit
              ELSE substr(s.unit, 1, instr(upper(s.unit), '###MACHINE') - 1) || @machine ||
                   substr(s.unit, instr(upper(s.unit), '###MACHINE') + 10) END,
         s.scale, s.visible
  FROM main.Source_PRESET_DEFS AS s LEFT JOIN temp.candidate AS c ON c.id = s.ID
  ORDER BY s.ID;

-- 4. The old rows named the other system's way get the project's name.
CREATE INDEX temp.candidate_search ON candidate(search COLLATE NOCASE);
UPDATE old.PRESET_DEFS
  SET var_name = c.project_name
  FROM temp.candidate AS c
  WHERE old.PRESET_DEFS.var_name = c.search;

-- 5. The old rows' limits and passwords go into the new rows with the same key.
UPDATE main.PRESET_DEFS
  SET abs_min = o.abs_min, abs_max = o.abs_max, min = o.min, max = o.max, pass = o.pass
  FROM old.PRESET_DEFS AS o
  WHERE main.PRESET_DEFS.machine_type = o.machine_type AND main.PRESET_DEFS.var_name = o.var_name
    AND main.PRESET_DEFS.offset_or_bitno = o.offset_or_bitno;

COMMIT;
DETACH old;
