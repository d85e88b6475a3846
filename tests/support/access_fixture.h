// The Access files of the conversion tests and the converter the build made.
//
//   TEST_F(..., ...) {
//     ACCESS_FIXTURES_OR_SKIP();
//     convert_access_file(*access_fixtures() / "mdb-reader/V2010_test.accdb", target,
//                         with_built_converter());
//     EXPECT_EQ(table_names(Database::Open(...)), ...);
//   }
//
// The fixtures are real Access files (QUENDREL_ACCESS_FIXTURES names their folder); a test that
// needs them or the built converter skips, saying so, when either is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dblayer/access_convert.h"
#include "dblayer/database.h"
#include "support/temp_drive.h"

namespace testing_support {

// The folder of the Access fixtures, or nullopt when QUENDREL_ACCESS_FIXTURES is not set.
std::optional<std::filesystem::path> access_fixtures();
// $QUENDREL_TEST_BIN_DIR/quendrel-import-access (ctest sets the variable); empty when unset.
std::filesystem::path built_converter();
// Conversion options that run the built converter with the usual time limit.
dblayer::ConvertOptions with_built_converter();

// Writes the bytes to a host file, creating its folders.
void write_file(const std::filesystem::path& host, const std::string& bytes);

std::vector<std::string> table_names(const dblayer::Database& db);
// "Name:Type:Size" of every column of a table, in order ("A:Text:50").
std::vector<std::string> columns_of(const dblayer::Database& db, const std::string& table);
int32_t row_count(const dblayer::Database& db, const std::string& table);

}  // namespace testing_support

#define ACCESS_FIXTURES_OR_SKIP()                                                \
  do {                                                                           \
    if (!testing_support::access_fixtures())                                     \
      GTEST_SKIP() << "QUENDREL_ACCESS_FIXTURES is not set: no Access fixtures"; \
    if (!std::filesystem::exists(testing_support::built_converter()))            \
      GTEST_SKIP() << "the converter command was not built";                     \
  } while (false)
