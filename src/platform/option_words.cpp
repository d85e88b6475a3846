/*
 * Copies the command-line words once into a vector and reads them with one cursor, next_. take and
 * take_value move it forward by one, and rest moves it to the end. Past the end, peek and take
 * give an empty text and take_value gives nullopt, so the cursor never goes past the vector.
 */
#include "platform/option_words.h"

#include <iterator>

namespace quendrel {

OptionWords::OptionWords(int argc, const char* const* argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) words_.emplace_back(argv[i]);
}

bool OptionWords::only(std::string_view word) const {
  return words_.size() == 1 && words_[0] == word;
}

bool OptionWords::at_option() const { return !at_end() && words_[next_].starts_with("-"); }

const std::string& OptionWords::peek() const {
  // The empty string is static, so the returned reference stays valid after the call.
  static const std::string none;
  return at_end() ? none : words_[next_];
}

std::string OptionWords::take() { return at_end() ? std::string() : words_[next_++]; }

std::optional<std::string> OptionWords::take_value() {
  if (at_end()) return std::nullopt;
  return take();
}

std::vector<std::string> OptionWords::rest() {
  std::vector<std::string> left(std::next(words_.begin(), static_cast<std::ptrdiff_t>(next_)),
                                words_.end());
  next_ = words_.size();
  return left;
}

std::string unknown_option(std::string_view word) { return "unknown option " + std::string(word); }

}  // namespace quendrel
