// Fields of tab-separated text, as the takeover report and the batch's summary write them.
#pragma once

#include <string>
#include <string_view>

namespace quendrel {

// A value as one field of a tab-separated line: a backslash, a tab, a line feed and a carriage
// return inside it become \\, \t, \n and \r, so that each row stays one line of the same columns
// and the value reads back exactly. Every other byte stays as it is.
std::string tab_separated_field(std::string_view value);

}  // namespace quendrel
