/*
 * Escapes one field value character by character; because a backslash is doubled, an input
 * backslash followed by 't' becomes "\\\\t" and reads back unchanged.
 */
#include "platform/tab_separated.h"

namespace quendrel {

std::string tab_separated_field(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quendrel
