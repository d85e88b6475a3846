// Reading an Access database (Jet 3, Jet 4, ACE) with mdbtools' libmdb and writing its user
// tables into an SQLite database of the database layer's form.
//
// This is the work of the reader process only (see dblayer/access_convert.h): libmdb is not
// hardened against damaged files and may crash or hang on them, so the program never calls this in
// its own process. The reader decodes the stored bytes of every value itself and uses libmdb only
// to find the tables, their columns and the bytes of each row; libmdb's value strings lose data
// (doubles cut to 16 digits, two-digit years, memo texts cut at a buffer size, binary cut at a zero
// byte, locale-dependent numbers).
//
// What becomes of each Access column kind:
// clang-format off
//   Text(n)                  TEXT(n), n in characters
//   Memo, Hyperlink          LONGTEXT (the whole text)
//   Byte                     BYTE
//   Integer                  SHORT
//   Long Integer             LONG
//   Single                   SINGLE (the value Access shows)
//   Double                   DOUBLE
//   Currency                 CURRENCY (to four decimals)
//   Date/Time                DATETIME (to the second)
//   Yes/No                   YESNO (never empty)
//   Replication ID           TEXT(38) "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
//   Binary, OLE              LONGBINARY (all bytes)
//   Decimal, Large Number    DOUBLE, when every value of the column has at most 15 significant
//                            digits (a double then holds it exactly); else the conversion fails
//   attachments and other complex columns, calculated columns, unknown kinds: the conversion fails
// clang-format on
// Texts become UTF-8: Jet 3 texts from the file's code page, Jet 4 and ACE texts from UTF-16
// (also in their compressed form). Empty values stay empty (null), empty texts stay empty texts.
#pragma once

#include <filesystem>

namespace dblayer {

// Writes every user table of the Access file `source` (system tables left out), with its columns
// in order and its rows in stored order, into a new database of the layer in the file `target`
// (Database::CreateNew: missing or empty), saved in one go at the end. Throws Failure (source
// "DAO.Database") naming the file, and for a value or column that cannot be converted the table
// and the column; a target that cannot be written fails as the layer reports it. `target` is
// then the caller's to remove.
void copy_access_to_sqlite(const std::filesystem::path& source,
                           const std::filesystem::path& target);

}  // namespace dblayer
