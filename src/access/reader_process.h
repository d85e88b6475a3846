// The reader process's side of a conversion (dblayer/access_convert.h): the converter command,
// started as the reader process, reads the Access file here, in its own process, so that a crash
// or hang of libmdb ends the reader and not the program that started it.
#pragma once

#include <filesystem>

namespace dblayer {

// copy_access_to_sqlite(source, target). Returns the exit status of the reader process (0 done,
// 1 failed); a failure is written to stderr as one line "<kReaderFailureMark><number>\t
// <description>", which convert_access_file turns back into a Failure.
int read_access_in_this_process(const std::filesystem::path& source,
                                const std::filesystem::path& target);

}  // namespace dblayer
