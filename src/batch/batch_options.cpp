/*
 * Turns the command line into BatchOptions in one pass over quendrel::OptionWords. A help or
 * version request is settled first. After that, option words are taken one at a time until a word
 * that is no option, or "--", and the words left over become the project folders. When an option
 * is given twice, the last one counts. The first fault ends the parse, returning what
 * quendrel::refused_command_line makes of a reason text.
 */
#include "batch/batch_options.h"

#include <charconv>
#include <optional>

#include "platform/codepage.h"
#include "platform/option_words.h"

namespace {

// The upper bound for --jobs, used both by the check and by its error text, so the two cannot
// disagree.
constexpr unsigned kMaxJobs = 1024;

bool ends_with_ignoring_case(const std::string& text, const std::string& end) {
  // The text must be strictly longer than the ending, so something has to come before it: "a.TSV"
  // (5 > 4, tail ".TSV") matches, while ".json" alone (5, not > 5) does not. Both sides go through
  // ascii_upper, so letter case does not matter.
  return text.size() > end.size() &&
         quendrel::ascii_upper(text.substr(text.size() - end.size())) == quendrel::ascii_upper(end);
}

}  // namespace

BatchOptions parse_batch_options(int argc, const char* const* argv) {
  BatchOptions options;
  quendrel::OptionWords words(argc, argv);
  // When read_information_request takes the words as a help or version request, it fills the
  // options itself, and nothing else on the command line is read.
  if (quendrel::read_information_request(words, options)) return options;
  auto bad_use = quendrel::refused_command_line<BatchOptions>;
  // Options must come first: the first word that OptionWords does not count as an option ends the
  // loop, and that word and all after it are folders.
  while (words.at_option()) {
    const std::string word = words.take();
    // "--" is taken and dropped; every word after it is a folder, even one starting with "-".
    if (word == "--") break;
    if (word == "--dry-run") {
      options.dry_run = true;
    } else if (word == "--jobs") {
      const std::optional<std::string> text = words.take_value();
      if (!text) return bad_use("--jobs needs a number");
      unsigned jobs = 0;
      // from_chars must use up the whole text and give a value from 1 to kMaxJobs. "" and "abc"
      // fail with an error code, "8x" stops short of the end, and "0" and "2048" are out of range.
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), jobs);
      if (ec != std::errc() || end != text->data() + text->size() || jobs < 1 || jobs > kMaxJobs)
        return bad_use("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) +
                       ", not \"" + *text + "\"");
      options.jobs = jobs;
    } else if (word == "--summary") {
      const std::optional<std::string> file = words.take_value();
      if (!file) return bad_use("--summary needs a file name ending in .tsv or .json");
      // The name is stored before its ending is checked, so the error text can quote it. The
      // format comes from the ending alone, with ".tsv" tried first.
      options.summary_file = *file;
      if (ends_with_ignoring_case(options.summary_file, ".tsv")) {
        options.summary_format = SummaryFormat::Tsv;
      } else if (ends_with_ignoring_case(options.summary_file, ".json")) {
        options.summary_format = SummaryFormat::Json;
      } else {
        return bad_use("the summary file " + options.summary_file +
                       " must end in .tsv (tab-separated text) or .json");
      }
    } else {
      return bad_use(quendrel::unknown_option(word));
    }
  }
  // The remaining words, in the order given, are the folders; at least one is required, even after
  // "--".
  options.projects = words.rest();
  if (options.projects.empty()) return bad_use("no project folder given");
  return options;
}

std::string batch_usage_text() {
  return R"(Usage: quendrel-batch [--dry-run] [--jobs N] [--summary FILE] [--] DIR...
       quendrel-batch --help | --version

Runs Quendrel_Config silently on each HMI project folder DIR, as
"Quendrel_Config --project DIR /EXTERNAL=SILENT" would, each in a process of its
own, N at a time, and prints a table of the runs at the end: project, exit
status and its meaning, rows old and new, carried over, dropped, names
switched, seconds, and a note; the projects that failed come first. On a
terminal a progress line shows the runs done and the failures so far.

  --dry-run       runs "Quendrel_Config --dry-run": nothing in any project
                  changes; the numbers are those the runs would have
  --jobs N        runs N projects at a time (1 to 1024; default: the number
                  of processors)
  --summary FILE  also writes the table to FILE, a path used exactly as given
                  (no drive map): tab-separated text for a name ending in .tsv
                  (backslash, tab and line breaks escaped), JSON for .json
                  (bytes that are not UTF-8 become U+FFFD)

Quendrel_Config is the one beside this program. The runs share the
environment of this one (QUENDREL_DRIVES included) and the fault log.

Exit status: 0 when every run ended with 0, otherwise the highest status met
(1 ended early, 3 failures reported, 4 could not start, which is also the
status of a folder that is no project; 128+N for a run killed by signal N).
Bad use of quendrel-batch is status 4; a summary file that cannot be written
makes it at least 3. SIGTERM or SIGINT lets the started runs end, starts no
other (listed as "not started"), writes the table and the summary, and then
ends the batch by that signal.

Manual: man quendrel-batch
)";
}
