#include "access/reader_process.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include "access/access_reader.h"
#include "dblayer/access_convert.h"
#include "platform/failure.h"

namespace dblayer {

int read_access_in_this_process(const std::filesystem::path& source,
                                const std::filesystem::path& target) {
  // The reader ends with the process that started it: a converter stopped by a signal removes
  // the temporary file, and no reader may go on writing it.
  const pid_t starter = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != starter) return 1;
  try {
    copy_access_to_sqlite(source, target);
    return 0;
  } catch (const Failure& f) {
    std::cerr << reader_failure_line(f.number, f.description) << std::flush;
  } catch (const std::exception& e) {
    std::cerr << reader_failure_line(errnum::kUnrecognizedFormat,
                                     source.string() + " could not be converted: " + e.what())
              << std::flush;
  }
  return 1;
}

}  // namespace dblayer
