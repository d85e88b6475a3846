// ReadCommand on any command line and any keyword. Input: the keyword on the first line, the
// command line after it.
//
// Properties: no crash; a keyword that does not occur gives ""; a value is upper case, holds no
// "/" and no blank at either end; a value is a piece of the upper-cased command line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::scratch_drive();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string keyword(fuzzing::take_line(input));
  std::string text(input);

  std::string value = ReadCommand(text, keyword);

  std::string upper_text = quendrel::ascii_upper(text);
  if (upper_text.find(quendrel::ascii_upper(keyword)) == std::string::npos) {
    FUZZ_CHECK(value.empty(), value);
  }
  FUZZ_CHECK(value == quendrel::ascii_upper(value), value);
  FUZZ_CHECK(value.find('/') == std::string::npos, value);
  FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '), value);
  FUZZ_CHECK(upper_text.find(value) != std::string::npos, value);
  fuzzing::clear_logs();
  return 0;
}
