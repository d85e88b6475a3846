// Error numbers the database layer raises beyond the program-wide ones of platform/failure.h.
// They are the numbers the original database engine used for the same conditions, so that an
// error log reads the same whichever engine produced it.
#pragma once

#include <cstdint>

namespace dblayer::engine_errors {
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kUpdateWithoutEdit = 3020;   // Update without AddNew or Edit
inline constexpr int32_t kDuplicateKey = 3022;        // a unique index refused the row
inline constexpr int32_t kReadOnly = 3027;            // the recordset or field cannot be updated
inline constexpr int32_t kTrailingCharacters = 3142;  // text after the end of the statement
inline constexpr int32_t kFieldTooSmall = 3163;       // a text longer than its field's size
inline constexpr int32_t kRecordDeleted = 3167;
inline constexpr int32_t kInvalidOperation = 3219;
inline constexpr int32_t kLocked = 3260;          // another user holds a lock
inline constexpr int32_t kNoFieldDefined = 3264;  // a table definition without fields
inline constexpr int32_t kPropertyNotFound = 3270;
inline constexpr int32_t kUnrecognizedFormat = 3343;  // the file is no database we can read
inline constexpr int32_t kObjectClosed = 3420;        // the object was closed or never opened
}  // namespace dblayer::engine_errors
