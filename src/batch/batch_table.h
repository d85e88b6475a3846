// The results of a batch as a table: for the terminal (aligned columns), as tab-separated text
// and as JSON. Every form holds the same rows in the same order, the failed runs first.
#pragma once

#include <string>
#include <vector>

#include "batch/project_run.h"

// The rows in the order the table shows them: runs that did not end with status 0 first, each
// group in the order the projects were given.
std::vector<ProjectResult> in_table_order(std::vector<ProjectResult> results);

// The batch's exit status: 0 when every run ended with 0, otherwise the highest status met.
int batch_status(const std::vector<ProjectResult>& results);

// Aligned columns under a header line, then a line of totals; tabs and line breaks inside a
// field show as blanks. A project that was not started reads "not started".
std::string table_text(const std::vector<ProjectResult>& rows);

// A header line and one line per row, fields separated by tabs, LF line ends; an unknown number
// is an empty field. Last comes the column "report": the host path of the takeover report the
// run wrote, empty when it wrote none (JSON: "report", null). A backslash, tab or line break inside
// a field is escaped (platform/tab_separated.h); other bytes, folder names in any encoding, stay as
// they are.
std::string table_tsv(const std::vector<ProjectResult>& rows);

// {"dry_run": ..., "status": ..., "projects": [{...}, ...]}, indented; an unknown number is null.
// Valid JSON whatever the texts: a byte that is no part of a UTF-8 character becomes U+FFFD.
std::string table_json(const std::vector<ProjectResult>& rows, bool dry_run);
