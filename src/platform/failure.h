// The program's one failure type. Every foreign error source (SQLite, errno, iconv, our own
// checks) becomes a Failure at exactly one conversion point; guards catch it, report it through
// the dispatcher and go on with the next step.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Every error number the program raises, in one table. The numbers are those the Windows
// runtime and the original database engine used for the same conditions, so that an error log
// reads the same whichever engine produced it.
namespace errnum {
inline constexpr int32_t kInvalidArgument = 5;  // invalid procedure call or argument
inline constexpr int32_t kOverflow = 6;         // a value does not fit its 16-bit home
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kSubscriptOutOfRange = 9;  // an index outside an array's bounds
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kBadFileName = 52;
inline constexpr int32_t kFileNotFound = 53;
inline constexpr int32_t kFileAlreadyExists = 58;
inline constexpr int32_t kPermissionDenied = 70;
inline constexpr int32_t kPathFileAccess = 75;
inline constexpr int32_t kPathNotFound = 76;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kPropertyNotSupported = 438;  // a control without that property
// The database engine's numbers.
inline constexpr int32_t kTableExists = 3010;
inline constexpr int32_t kObjectNotFound = 3011;
inline constexpr int32_t kUpdateWithoutEdit = 3020;  // Update without AddNew or Edit
inline constexpr int32_t kNoCurrentRecord = 3021;
inline constexpr int32_t kDuplicateKey = 3022;  // a unique index refused the row
inline constexpr int32_t kReadOnly = 3027;      // the recordset or field cannot be updated
inline constexpr int32_t kQuerySyntax = 3075;
inline constexpr int32_t kTrailingCharacters = 3142;  // text after the end of the statement
inline constexpr int32_t kFieldTooSmall = 3163;       // a text longer than its field's size
inline constexpr int32_t kRecordDeleted = 3167;
inline constexpr int32_t kDuplicateField = 3191;
inline constexpr int32_t kInvalidOperation = 3219;
inline constexpr int32_t kLocked = 3260;          // another user holds a lock
inline constexpr int32_t kNoFieldDefined = 3264;  // a table definition without fields
inline constexpr int32_t kItemNotFound = 3265;
inline constexpr int32_t kPropertyNotFound = 3270;
inline constexpr int32_t kUnrecognizedFormat = 3343;  // the file is no database we can read
inline constexpr int32_t kObjectClosed = 3420;        // the object was closed or never opened
inline constexpr int32_t kProgramFatal = 9999;        // the program's own fatal report
}  // namespace errnum

struct Failure : std::runtime_error {
  Failure(int32_t number, std::string source, std::string description)
      : std::runtime_error(description),
        number(number),
        source(std::move(source)),
        description(std::move(description)) {}

  int32_t number;
  std::string source;       // the engine or layer that raised it; may be empty
  std::string description;  // what a person reads in the report
};
