// quendrel-import-access SOURCE TARGET: converts one Access database (.mdb, .accdb) into a new
// SQLite database of the program's form. Paths are host paths. Exit status 0 when TARGET was
// made, 1 when the conversion failed (message on stderr; nothing created), 2 for a wrong command
// line.
//
// The same program is also the reader process of every conversion (dblayer/access_convert.h):
// started with QUENDREL_ACCESS_READER=1 it reads SOURCE into the temporary file TARGET itself.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "access/reader_process.h"
#include "dblayer/access_convert.h"
#include "platform/failure.h"
#include "platform/temp_files.h"

#ifndef QUENDREL_VERSION_TEXT
#error "QUENDREL_VERSION_TEXT must be defined by the build"
#endif

namespace {

constexpr const char* kName = "quendrel-import-access";

void print_usage(std::ostream& out) {
  out << "Usage: " << kName << " SOURCE TARGET\n"
      << "Converts the Access database SOURCE (Jet 3 or Jet 4 .mdb, ACE .accdb) into the new\n"
      << "SQLite database TARGET, with every user table, column kind and value. TARGET must not\n"
      << "exist. Encrypted and password-protected files, attachment and calculated columns and\n"
      << "numbers a Double cannot hold exactly are refused with a message.\n"
      << "Exit status: 0 converted; 1 not converted (nothing created); 2 wrong command line.\n"
      << "       " << kName << " --help | --version\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* reader = std::getenv(dblayer::kReaderEnvironment);
  if (reader && std::strcmp(reader, "1") == 0 && argc == 3) {
    return dblayer::read_access_in_this_process(argv[1], argv[2]);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    print_usage(std::cout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << kName << " " << QUENDREL_VERSION_TEXT << "\n";
    return 0;
  }
  if (argc != 3) {
    print_usage(std::cerr);
    return 2;
  }
  // A converter stopped by SIGTERM, SIGINT or SIGHUP removes its temporary database first.
  quendrel::install_termination_handlers();
  try {
    dblayer::convert_access_file(argv[1], argv[2]);
    return 0;
  } catch (const Failure& f) {
    std::cerr << kName << ": " << f.description << "\n";
  } catch (const std::exception& e) {
    std::cerr << kName << ": " << e.what() << "\n";
  }
  return 1;
}
