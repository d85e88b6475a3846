#include "access/reader_process.h"

#include <exception>
#include <iostream>
#include <string>

#include "access/access_reader.h"
#include "dblayer/access_convert.h"
#include "platform/failure.h"

namespace dblayer {

int read_access_in_this_process(const std::filesystem::path& source,
                                const std::filesystem::path& target) {
  try {
    copy_access_to_sqlite(source, target);
    return 0;
  } catch (const Failure& f) {
    std::string description = f.description;
    for (char& c : description) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::cerr << "\n" << kReaderFailureMark << f.number << "\t" << description << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "\n"
              << kReaderFailureMark << errnum::kUnrecognizedFormat << "\t" << source.string()
              << " could not be converted: " << e.what() << std::endl;
  }
  return 1;
}

}  // namespace dblayer
