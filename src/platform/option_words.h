// The words of a command line, read front to back: the skeleton of every command line of ours.
// Options of our own stand first: each is a word starting with "-", and an option that takes a
// value takes the word after it, whatever that word looks like ("--summary -x.tsv"). The words
// left once the options end are the program's to read as it reads them (folders, keywords).
//
//   OptionWords words(argc, argv);
//   if (words.only("--help")) ...
//   while (words.at_option()) {
//     const std::string word = words.take();
//     if (word == "--jobs") { std::optional<std::string> n = words.take_value(); ... }
//     else return bad_use(unknown_option(word));
//   }
//   std::vector<std::string> folders = words.rest();
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel {

class OptionWords {
 public:
  // The words after the program's name: argv[1] to argv[argc - 1], up to a null entry.
  OptionWords(int argc, const char* const* argv);

  // Whether the command line is this one word and nothing else (as --help and --version count).
  bool only(std::string_view word) const;

  // Whether a word is left and starts with "-".
  bool at_option() const;
  // Whether a word is left.
  bool at_end() const { return next_ == words_.size(); }
  // The next word, left in place; "" when none is left.
  const std::string& peek() const;

  // Takes the next word; "" when none is left.
  std::string take();
  // Takes the next word as the value of the option just taken; nullopt, taking nothing, when the
  // command line ends there.
  std::optional<std::string> take_value();
  // Takes every word left, in order.
  std::vector<std::string> rest();

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

// "unknown option <word>": how a word that starts with "-" but names no option is refused.
std::string unknown_option(std::string_view word);

// The two ends every command line of ours shares, for an Options struct with `action` (an enum
// Action with Help, Version and BadUse) and `error`:

// --help or --version as the whole command line: sets the action and returns true (there is
// nothing more to read). False, changing nothing, for any other command line.
template <class Options>
bool read_information_request(const OptionWords& words, Options& options) {
  if (words.only("--help")) {
    options.action = Options::Action::Help;
  } else if (words.only("--version")) {
    options.action = Options::Action::Version;
  } else {
    return false;
  }
  return true;
}

// A command line refused: nothing of what was read stays, only the action BadUse and `error`.
template <class Options>
Options refused_command_line(const std::string& error) {
  Options options{};
  options.action = Options::Action::BadUse;
  options.error = error;
  return options;
}

}  // namespace quendrel
